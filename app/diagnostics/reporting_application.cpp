/*
 * Turns an exception that leaves an event handler into a call of the installed hook, or into a
 * warning when there is none. Hook and token sit in one function-local static shared by the static
 * methods, and notify reads it afresh for each failure. To swap hooks for a while, read errorHook
 * and errorHookToken first and hand both to restoreErrorHook.
 */
#include "app/diagnostics/reporting_application.h"

#include "app/util/stack_trace.h"

#include <QDebug>

namespace kestrovan {
namespace {

struct InstalledErrorHook {
    ReportingApplication::ErrorHook hook;
    int token = 0;
    // Grows with each installed hook and is untouched by a restore: A gets 1, B gets 2, restoring
    // A brings back 1, and the next install gets 3.
    int lastToken = 0;
};

InstalledErrorHook& installedErrorHook() {
    static InstalledErrorHook installed;
    return installed;
}

}  // namespace

ReportingApplication::ReportingApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ReportingApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The copy keeps the running function alive even if the hook installs another one.
        const ErrorHook hook = installedErrorHook().hook;
        if (hook) hook(error, currentStackTrace());
        else presentError(error);
        return false;
    }
}

int ReportingApplication::setErrorHook(ErrorHook hook) {
    InstalledErrorHook& installed = installedErrorHook();
    installed.hook = std::move(hook);
    installed.token = installed.hook ? ++installed.lastToken : 0;
    return installed.token;
}

void ReportingApplication::restoreErrorHook(ErrorHook hook, int token) {
    InstalledErrorHook& installed = installedErrorHook();
    installed.hook = std::move(hook);
    installed.token = installed.hook ? token : 0;
}

ReportingApplication::ErrorHook ReportingApplication::errorHook() { return installedErrorHook().hook; }

int ReportingApplication::errorHookToken() { return installedErrorHook().token; }

void ReportingApplication::presentError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning().noquote() << "An event handler failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "An event handler failed with an unknown error";
    }
}

}  // namespace kestrovan
