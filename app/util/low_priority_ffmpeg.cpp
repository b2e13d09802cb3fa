#include "app/util/low_priority_ffmpeg.h"

#include "app/util/ffmpeg_resolver.h"
#include "app/util/media_frame_limits.h"
#include "app/util/process_start_failure.h"

#include <qcoro/qcoroprocess.h>

#include <stdexcept>

#include <unistd.h>

namespace kestrovan {
namespace {

QStringList niceArguments(const QString& ffmpeg, const QStringList& arguments) {
    return QStringList{QStringLiteral("-n"), QStringLiteral("15"), ffmpeg} + arguments;
}

int exitCodeOf(const QProcess& process) {
    if (process.exitStatus() == QProcess::CrashExit) return process.exitCode() > 0 ? -process.exitCode() : -1;
    return process.exitCode();
}

// Runs the program to its end; nothing when it could not be started.
QCoro::Task<std::optional<FfmpegRunResult>> runToEnd(QString program, QStringList arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) co_return std::nullopt;
    if (process.state() != QProcess::NotRunning) co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    co_return FfmpegRunResult{exitCodeOf(process), process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace

QString locateFfmpegForLowPriority() {
    // The variable is taken as given here (a relative value stays relative to the working folder).
    if (!qEnvironmentVariableIsEmpty("FFMPEG_BINARY_PATH")) {
        const QString value = qEnvironmentVariable("FFMPEG_BINARY_PATH");
        if (isExistingFile(value)) return value;
    }
    if (isExistingFile(packagedFfmpegPath())) return packagedFfmpegPath();
    if (const auto onPath = findOnSearchPath(QStringLiteral("ffmpeg"))) return *onPath;
    throw std::runtime_error("Could not locate ffmpeg binary.");
}

QStringList ffmpegLocalInputArguments(const QString& path) {
    return {QStringLiteral("-max_pixels"), QString::number(kMaxMediaFramePixels), QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file"), QStringLiteral("-i"), path};
}

QCoro::Task<FfmpegRunResult> runLowPriorityFfmpeg(QStringList arguments) {
    const QString ffmpeg = locateFfmpegForLowPriority();
    const auto niced = co_await runToEnd(QStringLiteral("nice"), niceArguments(ffmpeg, arguments));
    if (niced && niced->exitCode == 0) co_return *niced;
    // Whatever failed under nice, ffmpeg itself or nice, gets one run at normal priority.
    auto plain = co_await runToEnd(ffmpeg, arguments);
    if (!plain) throw ProcessStartFailure("Could not start ffmpeg: " + ffmpeg, std::nullopt);
    co_return *plain;
}

std::unique_ptr<QProcess> startLowPriorityFfmpeg(const QStringList& arguments) {
    const QString ffmpeg = locateFfmpegForLowPriority();
    auto process = std::make_unique<QProcess>();
    // A group of its own, so a signal meant for "nice" and ffmpeg can go to the group without
    // reaching the editor.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->start(QStringLiteral("nice"), niceArguments(ffmpeg, arguments));
    if (!process->waitForStarted(-1)) throw ProcessStartFailure(process->errorString(), processStartErrorCode(*process));
    return process;
}

}  // namespace kestrovan
