#pragma once

// Whether a file has sound, and its duration, rate and channels, from ffprobe's JSON report with
// ffmpeg's text report as fallback.

#include <qcoro/qcorotask.h>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrovan {

struct AudioProbeResult {
    bool hasAudio = false;
    int64_t durationMs = 0;
    int sampleRate = 48000;
    int channels = 2;
    bool operator==(const AudioProbeResult&) const = default;
};

// The probes find ffmpeg and ffprobe through FfmpegResolver.
class AudioProbe {
public:
    // Never fails: anything that goes wrong gives the default result.
    static QCoro::Task<AudioProbeResult> probe(QString path);
    // The result ffprobe's standard output describes; none when it is not a JSON object.
    static std::optional<AudioProbeResult> fromFfprobeOutput(const QByteArray& output);
};

// Runs ffmpeg "-hide_banner -i <path>" and answers its error output, a line feed and its standard
// output. Throws when the program cannot start.
QCoro::Task<QString> ffmpegInputReport(QString ffmpeg, QString path);

}  // namespace kestrovan
