#pragma once

// The timeline's own tooltips: shown once the pointer has rested on one item for 450 ms (not the
// platform's delay), hidden as soon as it leaves the item.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QTimer;
class QWidget;

namespace kestrovan {

class TimelineHoverTooltip : public QObject {
    Q_OBJECT
public:
    static constexpr int restDelayMs = 450;

    explicit TimelineHoverTooltip(QWidget* owner);

    // The pointer rests on the item `key`; moving within the same item keeps the running wait.
    void hover(const QString& key, const QString& text, QPoint globalPosition);
    void clear();

    // The text on screen now (empty when none) and the item waited on.
    QString shownText() const { return shown_; }
    QString pendingKey() const { return key_; }

private:
    void showNow();

    QPointer<QWidget> owner_;
    QTimer* timer_;
    QString key_, text_, shown_;
    QPoint global_;
};

}  // namespace kestrovan
