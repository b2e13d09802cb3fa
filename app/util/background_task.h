#pragma once

// Work that runs on without anyone waiting for it, under one rule for its failures: nothing that
// escapes it is swallowed.

#include "app/util/error_hook_slot.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace kestrovan {

class WorkCancellation;

// Goes on with `task` without waiting for it. A failure it ends with (a std::exception or any other
// thrown value) is logged as "<what> failed: <text>" and handed to backgroundFailureHook() with the
// stack trace, on the application's thread. A cancellation (WorkCancelled) is the user's choice, no
// failure: it ends the task quietly.
void runInBackground(QCoro::Task<void> task, QString what);

template <typename T>
void runInBackground(QCoro::Task<T> task, QString what) {
    runInBackground([](QCoro::Task<T> running) -> QCoro::Task<void> { co_await std::move(running); }(std::move(task)),
                    std::move(what));
}

// The background work of one owner (a workspace part, a controller, a transport): each task runs as
// runInBackground runs it and is counted while it runs, so that the owner can wait for what it started,
// or cancel it, before it goes. Lives on the owner's thread (the UI thread). The count is shared with
// the running tasks, so a task that outlives its tracker finishes without touching it.
class BackgroundWork {
public:
    // `owner` names the owner in the log line of work still running when it goes.
    explicit BackgroundWork(QString owner);
    // Cancels the token; work still running is logged and runs on unwaited for.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    void run(QCoro::Task<void> task, QString what);
    template <typename T>
    void run(QCoro::Task<T> task, QString what) {
        run([](QCoro::Task<T> running) -> QCoro::Task<void> { co_await std::move(running); }(std::move(task)), std::move(what));
    }

    // How many tasks started here have not ended yet.
    int running() const;
    // The token the owner's work watches; cancel() and the tracker's end cancel it. Work that ends
    // with WorkCancelled ends quietly.
    WorkCancellation cancellation() const;
    void cancel();
    bool isCancelled() const;

    // Waits until nothing started here runs any more, or `bound` has passed; true when nothing runs.
    QCoro::Task<bool> settle(std::chrono::milliseconds bound);
    // The same for code that cannot await (a destructor): runs the event loop, without user input,
    // until nothing runs or `bound` has passed. Returns at once when nothing runs.
    bool settleNow(std::chrono::milliseconds bound);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Where a failure that escaped background work goes besides the log. Crash reporting installs its
// hook here while it runs; without a hook the log line is all.
ErrorHookSlot& backgroundFailureHook();

// Logs and hands on a failure as runInBackground does; nothing for a cancellation.
void reportBackgroundFailure(const std::exception_ptr& error, const QString& what);

// The text of a failure: what() of a std::exception, else "unknown error".
QString exceptionText(const std::exception_ptr& error);

}  // namespace kestrovan
