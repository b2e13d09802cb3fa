#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QProcess;

namespace kestrovan {

// Resumes at the process's next state change (and, with `writeProgress`, its next write progress), or
// after `timeout`. Every connection ends with the call. QCoro's own signal awaiters are not used for
// processes: their queued connection can deliver a second signal (a child that starts and exits at
// once changes state twice) to an awaiter that is already gone, and one with a time-out keeps its
// connection after timing out.
QCoro::Task<void> nextProcessEvent(QProcess* process, bool writeProgress, std::optional<std::chrono::milliseconds> timeout);

// Waits until the process is not running, at most `limit`; answers whether it ended.
QCoro::Task<bool> waitUntilNotRunning(QProcess* process, std::chrono::milliseconds limit);

}  // namespace kestrovan
