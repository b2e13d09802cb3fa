#pragma once

// Small coroutine helpers the screens share: the text of a failure, and tasks that run on without
// anyone waiting for them.

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <stdexcept>

namespace kestrovan::workspace_tasks {

inline QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

inline QCoro::Task<void> runLogged(QCoro::Task<void> task, const char* label) {
    try {
        co_await std::move(task);
    } catch (...) {
        qWarning("%s failed: %s", label, qPrintable(errorText(std::current_exception())));
    }
}

// Runs a task that nobody waits for; its failure is only logged.
inline void detach(QCoro::Task<void> task, const char* what) { runLogged(std::move(task), what); }

}  // namespace kestrovan::workspace_tasks
