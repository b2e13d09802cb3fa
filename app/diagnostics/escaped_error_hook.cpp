/*
 * Passes an exception that escaped an event handler to the hook installed in one process-wide
 * slot, or logs its text as a warning when no hook is set.
 */
#include "app/diagnostics/escaped_error_hook.h"

#include "app/util/background_task.h"

#include <QDebug>

namespace kestrovan {

ErrorHookSlot& EscapedErrorHook::slot() {
    static ErrorHookSlot installed;
    return installed;
}

void EscapedErrorHook::deliver(const std::exception_ptr& error, const QString& stackTrace) {
    // Works on its own copy, so replacing the hook while it runs does not destroy the callable
    // being executed.
    const Hook hook = slot().current();
    if (hook) hook(error, stackTrace);
    else present(error);
}

void EscapedErrorHook::present(const std::exception_ptr& error) {
    qWarning().noquote() << "An event handler failed:" << exceptionText(error);
}

}  // namespace kestrovan
