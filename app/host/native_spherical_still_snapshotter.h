#pragma once

// Single frames read straight from a file, without a player: the paused preview of a stitched source
// and still snapshots. Reads are synchronous, run on the caller's thread and keep no state.

#include "app/host/bgra_frame_buffer.h"

#include <QString>

namespace kestrovan {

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

private:
    static BgraFrameBuffer read(const QString& path, int trackIndex, double sourceTimeMs, double fallbackWindowSeconds);
};

}  // namespace kestrovan
