#include "host/app_delegate.h"
#include "host/main_host_window.h"
#include "app/main/reporting_application.h"
#include "app/main/kestrovan_desktop_app.h"
#include "engine/engine.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

using namespace kestrovan;

namespace {

// The native alert of "showNativeDialog": an information box with one OK button; the reply waits
// until it is closed.
void presentDialog(const NativeDialogRequest& request, std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Information, request.title, request.message, QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)] { dismissed(); });
    box->open();
}

}  // namespace

// The host program: the application, the engine stand-in, the main window running the UI library,
// and the application delegate with its menus and menu channel.
int main(int argc, char** argv) {
    ReportingApplication app(argc, argv);
    KestrovanDesktopApp::applyApplicationSettings(app);
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    Engine engine;
    AppDelegate delegate(&presentDialog);
    MainHostWindow window({.engine = &engine, .about = [] {
                               presentDialog({QStringLiteral("About Kestrovan"),
                                              QStringLiteral("Kestrovan %1").arg(QApplication::applicationVersion())},
                                             [] {});
                           }});
    delegate.setMainWindow(&window);
    delegate.setApplicationMenu(window.applicationMenu());
    window.awake(app.arguments().mid(1));
    // Launching ends once the event loop runs.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });

    qInfo("Kestrovan started");
    const int status = app.exec();
    return status;
}
