#pragma once

// The timeline's context menus: a popup list at the pointer whose entries are 48 px rows (an optional
// 16 px icon, an 8 px gap and the text) and 16 px dividers; a disabled entry shows in white at 38 %.
// A menu answers the value of the chosen entry, or none when it closed without a choice. Tests and
// headless callers replace the presenter.

#include <QPoint>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace kestrovan {

struct TimelineMenuEntry {
    bool divider = false;
    QString value;
    QString text;
    QString icon;  // a shell icon name (":/kestrovan/icons/<name>.svg"); empty for none
    bool enabled = true;
    bool checkable = false;  // shows a tick when checked
    bool checked = false;
    // A custom row (the kind menus' preview rows); the text is then its accessible name.
    std::function<QWidget*(QWidget* parent)> content;

    static TimelineMenuEntry item(QString value, QString text, QString icon = {}, bool enabled = true);
    static TimelineMenuEntry tick(QString value, QString text, bool checked, QString icon = {});
    static TimelineMenuEntry separator();
};

struct TimelineMenuOptions {
    // Rows sized to their content instead of the 48 px rows.
    bool compactRows = false;
    // The widget whose window hosts the menu; none for a top-level popup.
    QWidget* context = nullptr;
};

using TimelineMenuPresenter = std::function<QCoro::Task<std::optional<QString>>(
    std::vector<TimelineMenuEntry> entries, QPoint globalPosition, TimelineMenuOptions options)>;

// Replaces how menus are shown (tests); an empty presenter restores the popup menu.
void setTimelineMenuPresenter(TimelineMenuPresenter presenter);

// Shows the entries at the global position and answers the chosen value.
QCoro::Task<std::optional<QString>> showTimelineMenu(std::vector<TimelineMenuEntry> entries, QPoint globalPosition,
                                                     TimelineMenuOptions options = {});

// The popup menu itself (the default presenter), for tests that drive a real menu with keys.
QCoro::Task<std::optional<QString>> showTimelinePopupMenu(std::vector<TimelineMenuEntry> entries,
                                                          QPoint globalPosition, TimelineMenuOptions options);

}  // namespace kestrovan
