#pragma once

// The host program's application delegate: after launch it adds the project commands to the File
// menu and the update command to the application menu, and it keeps the menu channel, made once the
// UI library shows in the main window. Menu commands go to the UI without waiting for an answer.

#include "app/main/host_menu_channel.h"

#include <QObject>
#include <QMenu>
#include <QPointer>

#include <memory>

namespace kestrovan {

class MainHostWindow;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(HostMenuChannel::PresentDialog presentDialog, QObject* parent = nullptr);
    ~AppDelegate() override;

    void setMainWindow(MainHostWindow* window) { mainWindow_ = window; }
    void setApplicationMenu(QMenu* menu) { applicationMenu_ = menu; }

    // Installs the File items and the update item, then the menu channel.
    void applicationDidFinishLaunching();
    void installProjectFileMenu();
    void installCheckForUpdatesMenuItem();
    // Makes the menu channel once, when the main window shows the UI library.
    void configureMenuChannelIfPossible();
    HostMenuChannel* menuChannel() const { return menuChannel_.get(); }

    void newProjectFromMenu() { sendMenuCommand(QStringLiteral("newProject")); }
    void openProjectFromMenu() { sendMenuCommand(QStringLiteral("openProject")); }
    void renameProjectFromMenu() { sendMenuCommand(QStringLiteral("renameProject")); }
    void checkForUpdatesFromMenu() { sendMenuCommand(QStringLiteral("checkForUpdates")); }

    // Runs a menu item's action by its name ("newProjectFromMenu" …).
    void runMenuAction(const QString& action);

    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

private:
    void sendMenuCommand(const QString& method);

    HostMenuChannel::PresentDialog presentDialog_;
    QPointer<MainHostWindow> mainWindow_;
    QPointer<QMenu> applicationMenu_;
    std::unique_ptr<HostMenuChannel> menuChannel_;
};

}  // namespace kestrovan
