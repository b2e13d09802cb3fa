/*
 * Links menu items to the UI by name: the installers receive a callback that carries an action
 * string, runMenuAction turns it into a command, and sendMenuCommand passes it to the channel. The
 * window and application menu must be set before applicationDidFinishLaunching, which reads them
 * at once. Each command tries again to make the channel, so a UI that appears late is still
 * reached.
 */
#include "host/app_delegate.h"

#include "host/host_menus.h"
#include "host/main_host_window.h"
#include "engine/engine.h"

#include <QMenu>
#include <QMenuBar>

namespace kestrovan {

AppDelegate::AppDelegate(HostMenuChannel::PresentDialog presentDialog, QObject* parent)
    : QObject(parent), presentDialog_(std::move(presentDialog)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    installProjectFileMenu();
    installCheckForUpdatesMenuItem();
    configureMenuChannelIfPossible();
}

void AppDelegate::installProjectFileMenu() {
    QMenuBar* bar = mainWindow_ ? mainWindow_->menuBar() : nullptr;
    // The namespace prefix is needed: without it the name would find this member instead of the
    // free function.
    kestrovan::installProjectFileMenu(bar, [this](const QString& action) { runMenuAction(action); });
}

void AppDelegate::installCheckForUpdatesMenuItem() {
    QMenuBar* bar = mainWindow_ ? mainWindow_->menuBar() : nullptr;
    kestrovan::installCheckForUpdatesMenuItem(bar, applicationMenu_, [this](const QString& action) { runMenuAction(action); });
}

void AppDelegate::configureMenuChannelIfPossible() {
    if (menuChannel_) return;
    if (!mainWindow_ || !mainWindow_->showsUserInterface() || !mainWindow_->engine()) return;
    menuChannel_ = std::make_unique<HostMenuChannel>(mainWindow_->engine()->messenger(), presentDialog_);
}

void AppDelegate::runMenuAction(const QString& action) {
    if (action == QLatin1String("newProjectFromMenu")) newProjectFromMenu();
    else if (action == QLatin1String("openProjectFromMenu")) openProjectFromMenu();
    else if (action == QLatin1String("renameProjectFromMenu")) renameProjectFromMenu();
    else if (action == QLatin1String("checkForUpdatesFromMenu")) checkForUpdatesFromMenu();
}

void AppDelegate::sendMenuCommand(const QString& method) {
    configureMenuChannelIfPossible();
    // With no channel yet, the command is dropped, not queued for later.
    if (menuChannel_) menuChannel_->sendMenuCommand(method);
}

}  // namespace kestrovan
