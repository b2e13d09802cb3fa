#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace kestrovan {

// What the resolved ffmpeg offers the export.
struct FfmpegCapabilities {
    // The hardware H.264 encoder that completed a test encode on this machine ("h264_vaapi",
    // "h264_nvenc" or "h264_qsv"), or none: then every export runs libx264.
    std::optional<QString> hardwareH264Encoder;

    bool operator==(const FfmpegCapabilities&) const = default;
};

// Where DRM render nodes are looked for: /dev/dri, or the folder a test set (empty: /dev/dri again).
QString defaultRenderNodeDirectory();
void setRenderNodeDirectoryForTesting(const QString& directory);

// Knobs of the encoder probe that tests turn.
struct EncoderProbeOptions {
    QString renderNodeDirectory = defaultRenderNodeDirectory();
    std::chrono::milliseconds testEncodeLimit{15000};
};

// Path of an ffmpeg to run: FFMPEG_BINARY_PATH when it names a file, then the copy packaged with the
// install, then the first executable found on PATH. Throws std::runtime_error "Could not locate
// ffmpeg. Install ffmpeg or set FFMPEG_BINARY_PATH." when there is none.
QString resolveFfmpegPath();

// Where the install carries its own ffmpeg: <prefix>/libexec/kestrovan/ffmpeg.
QString packagedFfmpegRuntimePath();

// The first DRM render node (renderD128 and up) in `directory`, or none.
std::optional<QString> firstRenderNode(const QString& directory);

// Lists ffmpeg's encoders and test-encodes with each hardware H.264 encoder it names, in the order
// vaapi, nvenc, qsv. Throws the process error when ffmpeg cannot start.
QCoro::Task<FfmpegCapabilities> probeEncoders(QString ffmpegPath, EncoderProbeOptions options);
// The same with the default options. An overload, not a default argument: awaited by a coroutine,
// GCC 12 mishandles a default argument's temporary (the probe's answer was lost, the heap damaged).
QCoro::Task<FfmpegCapabilities> probeEncoders(QString ffmpegPath);

}  // namespace kestrovan
