/*
 * Turns a handler's exception into a false result for that one event, after passing on the
 * exception with the stack trace taken in the catch block.
 */
#include "app/main/reporting_application.h"

#include "app/diagnostics/escaped_error_hook.h"
#include "app/util/stack_trace.h"

namespace kestrovan {

ReportingApplication::ReportingApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ReportingApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        EscapedErrorHook::deliver(std::current_exception(), currentStackTrace());
        return false;
    }
}

}  // namespace kestrovan
