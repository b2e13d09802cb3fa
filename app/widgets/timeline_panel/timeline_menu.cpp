/*
 * Turns a list of entries into a popup QMenu and its signals into one awaitable answer: the chosen
 * entry's value, or none. showTimelineMenu asks the installed presenter and falls back to
 * showTimelinePopupMenu when the slot is empty. There the signal handlers share one promise, and
 * the first of them to settle it decides the answer. Rows built from a custom widget get an event
 * filter, so that a click on them takes the same triggered path as a text row.
 */
#include "app/widgets/timeline_panel/timeline_menu.h"

#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QAction>
#include <QFuture>
#include <QIcon>
#include <QEvent>
#include <QMenu>
#include <QPromise>
#include <QPointer>
#include <QTimer>
#include <QWidgetAction>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <utility>

namespace kestrovan {

namespace {

TimelineMenuPresenter& presenterSlot() {
    static TimelineMenuPresenter presenter;
    return presenter;
}

QIcon entryIcon(const QString& name) {
    QIcon icon;
    icon.addPixmap(shellIcon(name, 16, QColor(255, 255, 255, 222)), QIcon::Normal);
    icon.addPixmap(shellIcon(name, 16, QColor(255, 255, 255, 97)), QIcon::Disabled);  // 38 %
    return icon;
}

// A custom row chooses its entry when clicked, as a text row does.
class RowClick : public QObject {
public:
    // Owned by the menu, as the action is, so the raw pointers need no guard of their own.
    RowClick(QWidgetAction* action, QMenu* menu) : QObject(menu), action_(action), menu_(menu) {}

protected:
    // Hiding first makes the menu announce its close before the choice, but that handler only
    // queues its empty answer, so the trigger that follows still settles first. A release on a
    // disabled row passes through and leaves the menu open.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && action_->isEnabled()) {
            menu_->hide();
            action_->trigger();
            return true;
        }
        return false;
    }

private:
    QWidgetAction* action_;
    QMenu* menu_;
};

QString menuStyle(bool compact) {
    const QString item = compact ? QStringLiteral("padding: 6px 16px 6px 12px;")
                                 : QStringLiteral("min-height: 48px; max-height: 48px; padding: 0 16px 0 12px;");
    // Each arg call fills the lowest numbered markers still left, so the order of the calls
    // matters: two colours, the radius as %3, three more colours, and the item rule last as %7.
    return QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: 4px 0; "
                          "color: %4; font-size: 13px; }"
                          "QMenu::item { %7 }"
                          "QMenu::item:selected { background: %5; }"
                          "QMenu::item:disabled { color: %6; }"
                          "QMenu::icon { padding-left: 4px; }"
                          "QMenu::separator { height: 1px; background: %2; margin: 7px 0; }")
               .arg(themeCss(kThemeTileRgb), themeCss(kThemeMenuBorderRgb))
               .arg(kThemeRadiusControl)
               .arg(themeCss(kThemeWhiteRgb, 0.87), themeCss(kThemeAccentRgb, 0.14), themeCss(kThemeWhiteRgb, 0.38))
        .arg(item);
}

}  // namespace

TimelineMenuEntry TimelineMenuEntry::item(QString value, QString text, QString icon, bool enabled) {
    TimelineMenuEntry e;
    e.value = std::move(value);
    e.text = std::move(text);
    e.icon = std::move(icon);
    e.enabled = enabled;
    return e;
}

TimelineMenuEntry TimelineMenuEntry::tick(QString value, QString text, bool checked, QString icon) {
    TimelineMenuEntry e = item(std::move(value), std::move(text), std::move(icon));
    e.checkable = true;
    e.checked = checked;
    return e;
}

TimelineMenuEntry TimelineMenuEntry::separator() {
    TimelineMenuEntry e;
    e.divider = true;
    return e;
}

void setTimelineMenuPresenter(TimelineMenuPresenter presenter) { presenterSlot() = std::move(presenter); }

QCoro::Task<std::optional<QString>> showTimelineMenu(std::vector<TimelineMenuEntry> entries, QPoint globalPosition,
                                                     TimelineMenuOptions options) {
    // The presenter is copied into the coroutine's frame, so replacing it while a menu is awaited
    // does not destroy the one in use.
    if (const TimelineMenuPresenter presenter = presenterSlot()) {
        auto shown = presenter(std::move(entries), globalPosition, options);
        std::optional<QString> chosen = co_await shown;
        co_return chosen;
    }
    auto shown = showTimelinePopupMenu(std::move(entries), globalPosition, options);
    std::optional<QString> chosen = co_await shown;
    co_return chosen;
}

QCoro::Task<std::optional<QString>> showTimelinePopupMenu(std::vector<TimelineMenuEntry> entries,
                                                          QPoint globalPosition, TimelineMenuOptions options) {
    auto* menu = new QMenu(options.context);
    menu->setObjectName(QStringLiteral("timeline-menu"));
    // The menu outlives this call's first suspension and deletes itself once it closes; nothing
    // here may delete it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(menuStyle(options.compactRows));
    // Shared because the handlers below are copied, while a QPromise can only be moved.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    // Choice, hide and destruction may all call this. The exchange returns the old flag, so the
    // first caller sees false and delivers; later ones see true and leave, which keeps a second
    // result out of the future.
    auto settle = [promise, settled](std::optional<QString> value) {
        if (std::exchange(*settled, true)) return;
        promise->addResult(std::move(value));
        promise->finish();
    };
    for (auto& entry : entries) {
        if (entry.divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (entry.content) {
            auto* widgetAction = new QWidgetAction(menu);
            QWidget* row = entry.content(menu);
            row->setAccessibleName(entry.text);
            widgetAction->setDefaultWidget(row);
            row->installEventFilter(new RowClick(widgetAction, menu));
            widgetAction->setText(entry.text);
            menu->addAction(widgetAction);
            action = widgetAction;
        } else {
            action = menu->addAction(entry.text);
            if (!entry.icon.isEmpty()) action->setIcon(entryIcon(entry.icon));
        }
        action->setEnabled(entry.enabled);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        // The triggered handler reads the answer back from here, so it needs no link to the
        // entries.
        action->setData(entry.value);
    }
    QObject::connect(menu, &QMenu::triggered, menu, [settle](QAction* action) { settle(action->data().toString()); });
    // A choice arrives after the menu hides; the close without one is settled once that had its turn.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [settle, menu] {
        QTimer::singleShot(0, [settle] { settle(std::nullopt); });
        // Deletion hangs on a close, and a plain hide such as RowClick's is not one.
        menu->close();
    });
    // A menu destroyed along with its parent may not announce a hide first; the answer is then
    // still settled as none.
    QObject::connect(menu, &QObject::destroyed, [settle] { QTimer::singleShot(0, [settle] { settle(std::nullopt); }); });
    // Returns at once, without a nested event loop; the coroutine waits on the future instead.
    menu->popup(globalPosition);
    QFuture<std::optional<QString>> future = promise->future();
    std::optional<QString> chosen = co_await future;
    co_return chosen;
}

}  // namespace kestrovan
