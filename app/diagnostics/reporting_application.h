#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

namespace kestrovan {

// The application object of the editor and of the tests: an exception that escapes an event
// handler reaches the installed error hook (crash reporting) instead of unwinding through Qt.
class ReportingApplication : public QApplication {
public:
    ReportingApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    using ErrorHook = std::function<void(std::exception_ptr error, const QString& stackTrace)>;
    // Installs `hook` (none: the default presentation, a log line) and answers a token naming it.
    static int setErrorHook(ErrorHook hook);
    static ErrorHook errorHook();
    static int errorHookToken();
    // Puts back a hook read earlier together with its token.
    static void restoreErrorHook(ErrorHook hook, int token);
    // What happens to an escaped exception without a hook.
    static void presentError(const std::exception_ptr& error);
};

}  // namespace kestrovan
