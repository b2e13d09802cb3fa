#pragma once

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestrovan {

// The finished run of an ffmpeg child.
struct FfmpegRunResult {
    int exitCode = 0;  // a child ended by a signal gives the negative signal number
    QByteArray standardOutput;
    QByteArray standardError;
};

// Finds ffmpeg for background decoding, searching again on every call: FFMPEG_BINARY_PATH as
// given, the bundled copy, then the search path. Throws std::runtime_error
// "Could not locate ffmpeg binary." when there is none.
QString locateFfmpegForLowPriority();

// The arguments that name a media file as ffmpeg's input: read through the file protocol alone (a
// name such as "concat:a|b" or "http://…" is refused rather than followed) and with frames beyond
// the pixel limit of media_frame_limits.h refused by the decoder before it allocates them.
QStringList ffmpegLocalInputArguments(const QString& path);

// Runs ffmpeg with `arguments` under "nice -n 15" so it does not compete with playback and
// export. A run that fails under nice is run once more at normal priority, and that second
// result is returned whatever its exit code.
QCoro::Task<FfmpegRunResult> runLowPriorityFfmpeg(QStringList arguments);

// Starts ffmpeg under "nice -n 15" in a process group of its own and hands over the running
// process, whose output the caller reads. No fallback: a start failure throws std::runtime_error with the system's text.
std::unique_ptr<QProcess> startLowPriorityFfmpeg(const QStringList& arguments);

}  // namespace kestrovan
