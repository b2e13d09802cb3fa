#pragma once

// Work that runs on without anyone waiting for it, under one rule for its failures: nothing that
// escapes it is swallowed.

#include "app/util/error_hook_slot.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace kestrovan {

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

// Where a failure that escaped background work goes besides the log. Crash reporting installs its
// hook here while it runs; without a hook the log line is all.
ErrorHookSlot& backgroundFailureHook();

// Logs and hands on a failure as runInBackground does; nothing for a cancellation.
void reportBackgroundFailure(const std::exception_ptr& error, const QString& what);

// The text of a failure: what() of a std::exception, else "unknown error".
QString exceptionText(const std::exception_ptr& error);

}  // namespace kestrovan
