/*
 * Each change of item or text hides the old tip and restarts a single-shot timer, whose timeout
 * shows the stored text at the newest pointer position.
 */
#include "app/widgets/timeline_panel/timeline_hover_tooltip.h"

#include <QTimer>
#include <QToolTip>
#include <QWidget>

namespace kestrovan {

TimelineHoverTooltip::TimelineHoverTooltip(QWidget* owner) : QObject(owner), owner_(owner), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(restDelayMs);
    connect(timer_, &QTimer::timeout, this, &TimelineHoverTooltip::showNow);
}

void TimelineHoverTooltip::hover(const QString& key, const QString& text, QPoint globalPosition) {
    global_ = globalPosition;
    // The position is stored before this return, so small moves update where the tip opens without
    // restarting the wait.
    if (key == key_ && text == text_) return;
    clear();
    key_ = key;
    text_ = text;
    timer_->start();
}

void TimelineHoverTooltip::clear() {
    timer_->stop();
    key_.clear();
    text_.clear();
    if (!shown_.isEmpty()) {
        shown_.clear();
        QToolTip::hideText();
    }
}

void TimelineHoverTooltip::showNow() {
    if (!owner_ || key_.isEmpty()) return;
    shown_ = text_;
    QToolTip::showText(global_, text_, owner_);
}

}  // namespace kestrovan
