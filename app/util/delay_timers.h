#pragma once

// Single-shot delays on the UI thread behind a small seam, so that tests can move time by hand
// instead of sleeping.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrovan {

class DelayTimers {
public:
    // Dropping the handle before the delay is over cancels the call.
    using Handle = std::shared_ptr<void>;

    virtual ~DelayTimers() = default;

    // Calls `fire` once, `delayMs` from now, on the calling thread's event loop.
    virtual Handle start(int delayMs, std::function<void()> fire) = 0;

    // Single-shot QTimers.
    static DelayTimers& system();
};

// Completes `delayMs` from now. The timers must outlive the wait.
QCoro::Task<void> waitFor(DelayTimers& timers, int delayMs);

}  // namespace kestrovan
