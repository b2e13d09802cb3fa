#pragma once

#include <QApplication>

namespace kestrovan {

// The application object of the editor and of the tests: an exception that escapes an event
// handler reaches the installed EscapedErrorHook (crash reporting) instead of unwinding through Qt.
class ReportingApplication : public QApplication {
public:
    ReportingApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kestrovan
