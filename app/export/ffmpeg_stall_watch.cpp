/*
 * Decides whether a running ffmpeg still does anything, and ends it when it does not. The watch
 * keeps the time of the last progress, which the process's signals move forward, as does stalled()
 * when the /proc counters differ from its last snapshot. waitForFfmpegExit alternates that check
 * with a wait bounded by nextCheck(), until the process ends or endStalledFfmpeg throws.
 */
#include "app/export/ffmpeg_stall_watch.h"

#include "app/util/process_event_wait.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Rounded to whole seconds and never below one: 1500 ms reads "2 seconds", 400 ms reads "a
// second".
QString deadlineWords(std::chrono::milliseconds deadline) {
    const long long seconds = std::max<long long>(1, std::llround(double(deadline.count()) / 1000.0));
    return seconds == 1 ? QStringLiteral("a second") : QStringLiteral("%1 seconds").arg(seconds);
}

// Gives an empty array when the file cannot be opened, for instance because the process is gone;
// the parsers below turn that into zeros.
QByteArray readProcFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(4096);
}

// User and system time in clock ticks, the 14th and 15th fields of /proc/<pid>/stat (counted after
// the command name, which may hold spaces and parentheses).
unsigned long long processorTicks(const QByteArray& stat) {
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0) return 0;
    // Skipping the parenthesis and the space puts field 3, the process state, at index 0, so
    // fields 14 and 15 are at 11 and 12.
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    if (fields.size() < 13) return 0;
    return fields[11].toULongLong() + fields[12].toULongLong();
}

// `name` includes the colon. A missing line gives 0 at each check, so unreadable counters by
// themselves never look like progress.
unsigned long long ioField(const QByteArray& io, const QByteArray& name) {
    for (const QByteArray& line : io.split('\n'))
        if (line.startsWith(name)) return line.mid(name.size()).trimmed().toULongLong();
    return 0;
}

}  // namespace

FfmpegStalled::FfmpegStalled(std::chrono::milliseconds deadline)
    : std::runtime_error((QStringLiteral("The export stopped because FFmpeg made no progress for ") + deadlineWords(deadline) +
                          QStringLiteral(". Nothing was saved; try exporting again."))
                             .toStdString()) {}

struct FfmpegProgressWatch::Counters {
    unsigned long long ticks = 0, readBytes = 0, writtenBytes = 0;
    bool operator==(const Counters&) const = default;
};

// The connections use `context_` as their receiver, so they end with the watch and no lambda runs
// on a destroyed one.
FfmpegProgressWatch::FfmpegProgressWatch(QProcess& process, std::chrono::milliseconds deadline)
    : process_(process), deadline_(deadline), lastProgress_(std::chrono::steady_clock::now()),
      counters_(std::make_unique<Counters>()) {
    QObject::connect(&process_, &QIODevice::bytesWritten, &context_, [this] { noteProgress(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, &context_, [this] { noteProgress(); });
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &context_, [this] { noteProgress(); });
    stalled();  // takes the counters as they are now
    restart();
}

// Defined here because unique_ptr needs the complete Counters type to delete it, and the header
// only declares it.
FfmpegProgressWatch::~FfmpegProgressWatch() = default;

void FfmpegProgressWatch::noteProgress() { lastProgress_ = std::chrono::steady_clock::now(); }

void FfmpegProgressWatch::restart() { noteProgress(); }

// Counters are compared before the clock is read, so work done since the last check resets the
// deadline first. Without a process id only the signals count.
bool FfmpegProgressWatch::stalled() {
    const qint64 pid = process_.processId();
    if (pid > 0) {
        const QByteArray io = readProcFile(pid, "io");
        const Counters now{processorTicks(readProcFile(pid, "stat")), ioField(io, "rchar:"), ioField(io, "wchar:")};
        if (!(now == *counters_)) {
            *counters_ = now;
            noteProgress();
        }
    }
    return std::chrono::steady_clock::now() - lastProgress_ >= deadline_;
}

// With a 15 s deadline and progress 14.6 s ago this gives 400 ms; with progress 3 s ago, 1 s. The
// lower bound keeps the wait positive once the deadline has passed.
std::chrono::milliseconds FfmpegProgressWatch::nextCheck() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastProgress_ + deadline_ - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
}

QCoro::Task<void> endStalledFfmpeg(QProcess* process, std::chrono::milliseconds deadline) {
    // A stopped process takes no other signal until it goes on.
    process->kill();
    // The wait is bounded because a process hung in a device call may not exit at once even when
    // killed. The exception follows either way.
    co_await waitUntilNotRunning(process, std::chrono::milliseconds(2000));
    throw FfmpegStalled(deadline);
}

// `process` and `watch` must outlive the returned task. The restart keeps idle time before this
// wait from counting against the deadline.
QCoro::Task<void> waitForFfmpegExit(QProcess* process, FfmpegProgressWatch& watch) {
    watch.restart();
    while (process->state() != QProcess::NotRunning) {
        if (watch.stalled()) co_await endStalledFfmpeg(process, watch.deadline());
        co_await nextProcessEvent(process, false, watch.nextCheck());
    }
}

}  // namespace kestrovan
