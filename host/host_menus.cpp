/*
 * Adds the host's own commands to Qt menus. Each install function finds or chooses its menu, stops
 * if the command is already there, and otherwise inserts items built by makeItem. An item hands
 * its stored action name to the caller's callback when triggered.
 */
#include "host/host_menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace kestrovan {
namespace {

constexpr const char* kActionProperty = "hostAction";

// Looks at the menu's direct items only, not into submenus.
bool runsAction(const QWidget* menu, const QString& action) {
    for (const QAction* item : menu->actions()) {
        if (hostActionOf(item) == action) return true;
    }
    return false;
}

// The menu owns the item but does not show it until the caller adds it. The callback is copied
// into the connection, so the caller's own may go away.
QAction* makeItem(QWidget* menu, const QString& title, const QString& action, const QKeySequence& key, const HostMenuAction& run) {
    auto* item = new QAction(title, menu);
    item->setProperty(kActionProperty, action);
    if (!key.isEmpty()) item->setShortcut(key);
    QObject::connect(item, &QAction::triggered, menu, [run, action] {
        if (run) run(action);
    });
    return item;
}

// The item at `index`, or null past the end (Qt inserts before null, that is at the end).
QAction* itemAt(const QWidget* menu, qsizetype index) {
    const QList<QAction*> items = menu->actions();
    return index < items.size() ? items[index] : nullptr;
}

}  // namespace

QString hostActionOf(const QAction* item) { return item ? item->property(kActionProperty).toString() : QString(); }

void installProjectFileMenu(QMenuBar* mainMenu, const HostMenuAction& run) {
    if (!mainMenu) return;
    QMenu* file = nullptr;
    for (QAction* item : mainMenu->actions()) {
        // The match is exact, so a title with a mnemonic such as "&File" is passed over.
        if (item->text() != QLatin1String("File")) continue;
        file = item->menu();
        break;
    }
    if (!file) {
        file = new QMenu(QStringLiteral("File"), mainMenu);
        const qsizetype index = std::min<qsizetype>(mainMenu->actions().size(), 1);
        mainMenu->insertMenu(itemAt(mainMenu, index), file);
    }
    // The first command stands for all three, which are added together.
    if (runsAction(file, QStringLiteral("newProjectFromMenu"))) return;
    file->addAction(makeItem(file, QStringLiteral("New Project"), QStringLiteral("newProjectFromMenu"),
                             QKeySequence(Qt::CTRL | Qt::Key_N), run));
    file->addAction(makeItem(file, QStringLiteral("Open Project\u2026"), QStringLiteral("openProjectFromMenu"),
                             QKeySequence(Qt::CTRL | Qt::Key_O), run));
    file->addSeparator();
    file->addAction(makeItem(file, QStringLiteral("Rename Project\u2026"), QStringLiteral("renameProjectFromMenu"), {}, run));
}

void installCheckForUpdatesMenuItem(QMenuBar* mainMenu, QMenu* applicationMenu, const HostMenuAction& run) {
    QMenu* target = applicationMenu;
    if (!target) {
        if (!mainMenu || mainMenu->actions().isEmpty()) return;
        target = mainMenu->actions().first()->menu();
        if (!target) return;
    }
    if (runsAction(target, QStringLiteral("checkForUpdatesFromMenu"))) return;
    // With five items the new one goes before the third; with one, the index is past the end and
    // it is appended.
    const qsizetype index = std::min<qsizetype>(target->actions().size(), 2);
    target->insertAction(itemAt(target, index),
                         makeItem(target, QStringLiteral("Check for Updates\u2026"), QStringLiteral("checkForUpdatesFromMenu"), {}, run));
}

}  // namespace kestrovan
