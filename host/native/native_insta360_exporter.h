#pragma once

// The host's native base-video export: every output frame of a 360-degree clip's range is decoded from
// its lens streams, reframed along the clip's viewport path by the CPU renderers and encoded into an
// H.264 MP4 file with one video stream and nothing else.

#include "host/native/lens_frame_reader.h"
#include "host/native/spherical_view_values.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrovan {

struct NativeInsta360ExportRequest {
    QString sourcePath;                     // the recording, as kestrovanPlayableVideoUrl gives it
    std::optional<QString> pairedLensPath;  // the file of the back lens, when the lenses lie in two files
    QString outputPath;
    int64_t width = 1920;
    int64_t height = 1080;
    int64_t fps = 30;
    double sourceInMs = 0;
    double durationMs = 0;
    NativeSphericalSourceKind sourceKind = NativeSphericalSourceKind::dualFisheye;
    std::vector<SphericalViewportPayload> viewportSamples;  // the viewport of output frame 0, 1, 2 …
    FisheyeCalibrationPayload calibration;

    bool operator==(const NativeInsta360ExportRequest&) const = default;
};

// ceil(durationMs / 1000 × fps) as a double, before the at-least-one rule.
double nativeExportRawFrames(double durationMs, int64_t fps);
// Progress is reported after every `stride`-th frame: 1 below 120 frames, frameCount / 120 up to
// 3,600, then 30.
int64_t nativeExportProgressStride(double rawFrames, int64_t frameCount);
// Average bits per second of the H.264 stream: max(20,000,000, width × height × 12).
int64_t nativeExportBitRate(int64_t width, int64_t height);

// Where an export's time goes, for the benchmark.
// The stages overlap, so their times add up to more than the export's own.
struct NativeExportTimings {
    LensReadTimings reads;  // decoding and BGRA conversion of both lenses, on their own threads
    double reframeSeconds = 0;  // the reframe into the encoder's yuv420p frame
    double encodeSeconds = 0;  // H.264 and the muxer (the reframe writes yuv420p itself), on its own thread
    double lensWaitSeconds = 0;  // the reframe waiting for lens frames not yet decoded
    double encoderWaitSeconds = 0;  // the reframe waiting for an encoder frame to come free
};

class NativeInsta360Exporter {
public:
    using Progress = std::function<void(double)>;

    // Writes the file, blocking the calling thread (never the UI thread) until it is finished. Throws
    // NativeExportFailure. `stop`, when given, is checked between frames: once set, the partial file is
    // removed and the export fails as canceled.
    static void exportVideo(const NativeInsta360ExportRequest& request, const Progress& onProgress,
                            const std::atomic<bool>* stop = nullptr, NativeExportTimings* timings = nullptr);
};

}  // namespace kestrovan
