#include "app/host/native_preview_bridge.h"
#include "app/main/desktop_main.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/host_menu_channel.h"
#include "engine/engine.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

using namespace kestrovan;

// The host program: the application, the engine stand-in, the menu channel's host side with its
// native alerts and File menu, the native preview service, then the UI library's start-up.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    KestrovanDesktopApp::applyApplicationSettings(app);

    Engine engine;
    HostMenuChannel menuChannel(engine.messenger(), [](const NativeDialogRequest& request, std::function<void()> dismissed) {
        auto* box = new QMessageBox(QMessageBox::Information, request.title, request.message, QMessageBox::Ok,
                                    QApplication::activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)] { dismissed(); });
        box->open();
    });

    // Serves "kestrovan/native_preview" for the program's lifetime.
    NativePreviewBridge nativePreview(engine.messenger(), engine.textureRegistry());

    DesktopMain desktop({.messenger = engine.messenger()});
    desktop.start(app.arguments().mid(1));

    if (desktop.mode() == LaunchMode::editor) {
        QMenu* file = desktop.window()->menuBar()->addMenu(QStringLiteral("&File"));
        const auto command = [&menuChannel](const QString& method) {
            return [&menuChannel, method] { menuChannel.sendMenuCommand(method); };
        };
        QObject::connect(file->addAction(QStringLiteral("New Project")), &QAction::triggered, command(QStringLiteral("newProject")));
        QObject::connect(file->addAction(QStringLiteral("Open Project…")), &QAction::triggered,
                         command(QStringLiteral("openProject")));
        QObject::connect(file->addAction(QStringLiteral("Rename Project…")), &QAction::triggered,
                         command(QStringLiteral("renameProject")));
        QMenu* help = desktop.window()->menuBar()->addMenu(QStringLiteral("&Help"));
        QObject::connect(help->addAction(QStringLiteral("Check for Updates…")), &QAction::triggered,
                         command(QStringLiteral("checkForUpdates")));
    }
    qInfo("Kestrovan started");
    return app.exec();
}
