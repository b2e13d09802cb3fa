#pragma once

// Single frames read straight from a file, without a player: the paused preview of a stitched source
// and still snapshots, which reframe such frames and write them as JPEG files in batches. Reads,
// renders and writes are synchronous, run on the caller's thread and keep no state.

#include "host/native/bgra_frame_buffer.h"
#include "host/native/spherical_view_values.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace kestrovan {

class NativePreviewTexture;

// One requested still of a batch.
struct NativeSphericalStillSnapshotFrame {
    double sourceTimeMs = 0;  // at least 0
    QString outputPath;       // not empty
    SphericalViewportPayload viewport;

    bool operator==(const NativeSphericalStillSnapshotFrame&) const = default;
};

// A "snapshotStills" request: one recording, its lenses, and the stills in request order (an entry
// that could not be read stays as an absent element, so the results line up with the request).
struct NativeSphericalStillBatch {
    QString sourceUrl;
    std::optional<QString> pairedUrl;
    NativeSphericalSourceKind sourceKind = NativeSphericalSourceKind::dualFisheye;
    int width = 228;
    int height = 128;
    FisheyeCalibrationPayload calibration;
    std::vector<std::optional<NativeSphericalStillSnapshotFrame>> frames;

    // None when the arguments are not a map, "sourcePath" is not a string or "frames" not a list.
    static std::optional<NativeSphericalStillBatch> fromArguments(const QVariant& arguments);
};

class NativeSphericalStillSnapshotter {
public:
    NativeSphericalStillSnapshotter() = delete;

    // The frame shown at `sourceTimeMs` (negative times read the first frame) of the `trackIndex`-th
    // video stream, as a private copy; null when the stream does not exist or nothing decodes.
    // A time past the end, or within its last 0.05 s, reads the frame 0.05 s before the end; a file
    // without a stated duration is read in a 2 s window from the time.
    static BgraFrameBuffer decodeStill(const QString& path, int trackIndex, double sourceTimeMs);

    // The same pixels in a new buffer, whatever the rows' padding on either side; null for no pixels.
    static BgraFrameBuffer copyPixelBuffer(const BgraPixelsView& source);

    // decodeStill of the first video stream with a 1 s window for files without a duration: the
    // preview texture's direct read of its front source.
    static BgraFrameBuffer readFrontStill(const QString& path, double sourceTimeMs);

    // Reads one frame: (path, video stream index, source time in ms). decodeStill unless a test says.
    using FrameDecoder = std::function<BgraFrameBuffer(const QString& path, int trackIndex, double sourceTimeMs)>;

    // Makes every still of the batch in order, each with its frames freed before the next: true for a
    // still whose JPEG was written. Never fails as a whole.
    static std::vector<bool> runBatch(const NativeSphericalStillBatch& batch, const FrameDecoder& decode = {});
    // The reframed frame of one still, before it is written: the front frame (video stream 0) at the
    // time, the back one for the two-lens kinds from the paired file, else stream 1 of the source.
    // Null without a front frame or when nothing could be rendered.
    static BgraFrameBuffer renderStill(const NativeSphericalStillBatch& batch, const NativeSphericalStillSnapshotFrame& frame,
                                       NativePreviewTexture& texture, const FrameDecoder& decode = {});

    // Writes the frame as an sRGB-tagged JPEG at quality 82, making the missing folders above it. The
    // file appears whole or not at all: true when it was written.
    static bool writeJpeg(const BgraFrameBuffer& frame, const QString& path);
    static constexpr int kJpegQuality = 82;

private:
    static BgraFrameBuffer read(const QString& path, int trackIndex, double sourceTimeMs, double fallbackWindowSeconds);
};

}  // namespace kestrovan
