#pragma once

// Telling a stalled ffmpeg from a slow one. An export's ffmpeg that takes no input, writes nothing
// and uses no processor time for a while (stopped, or hung on a device) would hold the export for
// good: the watch notices it, and the run ends with a failure that says so.

#include "app/diagnostics/failure_detail_carrier.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <stdexcept>

class QProcess;

namespace kestrovan {

// Far above the longest a working ffmpeg goes without any sign of progress: even a frame that takes
// many seconds to encode uses processor time all along.
inline constexpr std::chrono::milliseconds kFfmpegStallDeadline{15'000};

// An export's ffmpeg made no progress for the deadline and was ended. Its what() is the user text.
class FfmpegStalled : public std::runtime_error, public FailureDetailCarrier {
public:
    explicit FfmpegStalled(std::chrono::milliseconds deadline);

    std::optional<FailureReason> failureReason() const override { return FailureReason::timeout; }
    std::optional<FailureStage> failureStage() const override { return FailureStage::runtime; }
};

// Watches one running ffmpeg from its construction: progress is input taken from its standard
// input, anything on its output streams, and any change of its processor time or of the bytes it has
// read and written (from /proc). Lives on the process's thread.
class FfmpegProgressWatch {
public:
    FfmpegProgressWatch(QProcess& process, std::chrono::milliseconds deadline);
    ~FfmpegProgressWatch();
    FfmpegProgressWatch(const FfmpegProgressWatch&) = delete;
    FfmpegProgressWatch& operator=(const FfmpegProgressWatch&) = delete;

    // Starts the deadline anew (a wait on the process begins).
    void restart();
    // Whether the deadline has passed since the last progress; looks at the process's counters first.
    bool stalled();
    // How long to wait before asking again: a second at most, and never past the deadline.
    std::chrono::milliseconds nextCheck() const;

    std::chrono::milliseconds deadline() const { return deadline_; }

private:
    struct Counters;
    void noteProgress();

    QProcess& process_;
    std::chrono::milliseconds deadline_;
    std::chrono::steady_clock::time_point lastProgress_;
    std::unique_ptr<Counters> counters_;
    QObject context_;
};

// Waits for `process` to end. When the watch finds it stalled, kills it, waits briefly for the exit
// and throws FfmpegStalled.
QCoro::Task<void> waitForFfmpegExit(QProcess* process, FfmpegProgressWatch& watch);

// Kills a stalled process, waits briefly for its exit and throws FfmpegStalled.
QCoro::Task<void> endStalledFfmpeg(QProcess* process, std::chrono::milliseconds deadline);

}  // namespace kestrovan
