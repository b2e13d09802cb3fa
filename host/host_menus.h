#pragma once

// The menu items the host adds after launch, installed by the rules the application delegate
// follows: the File menu's project commands and the application menu's update command. Menus are
// Qt's menu widgets (a QMenuBar or a QMenu); an item's delegate action is kept in its "hostAction"
// property, so a second install finds the first one's items.

#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace kestrovan {

// The delegate actions the menu items run, by name: "newProjectFromMenu", "openProjectFromMenu",
// "renameProjectFromMenu", "checkForUpdatesFromMenu".
using HostMenuAction = std::function<void(const QString& action)>;

// The action name an item runs; empty for other items.
QString hostActionOf(const QAction* item);

// Adds "New Project" (Ctrl+N), "Open Project…" (Ctrl+O), a separator and "Rename Project…" to the end
// of the File menu: the submenu of the first item titled "File", or a new "File" menu inserted at
// index min(items, 1) when there is no such item or it has no submenu. Nothing without a bar, or when
// the File menu already runs "newProjectFromMenu".
void installProjectFileMenu(QMenuBar* mainMenu, const HostMenuAction& run);

// Inserts "Check for Updates…" at index min(items, 2) of the application menu: `applicationMenu`, or
// else the submenu of the main menu's first item. Nothing when neither exists or the menu already runs
// "checkForUpdatesFromMenu".
void installCheckForUpdatesMenuItem(QMenuBar* mainMenu, QMenu* applicationMenu, const HostMenuAction& run);

}  // namespace kestrovan
