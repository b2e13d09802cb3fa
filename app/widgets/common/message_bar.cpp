/*
 * Shows short messages in a bar laid over the bottom of a window. showOn dismisses the bar on
 * show, makes a new one as a direct child of the window, places it and, when it has no action,
 * starts the timer that dismisses it. The bar filters the window's events to follow its size.
 * Dismissing hides at once and deletes later, so lookups skip hidden bars.
 */
#include "app/widgets/common/message_bar.h"

#include "app/widgets/common/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace kestrovan {
namespace {

// Used both to find the bar in current() and, spelled out, as the selector in the style sheets, so
// the two must change together.
const QString barName = QStringLiteral("message-bar");

}  // namespace

MessageBar* MessageBar::showOn(QWidget* view, const QString& text, const std::optional<QString>& actionLabel,
                             std::function<void()> onAction) {
    if (!view) return nullptr;
    QWidget* host = view->window();
    if (MessageBar* shown = current(host)) shown->dismiss();
    auto* bar = new MessageBar(host, text, actionLabel, std::move(onAction));
    bar->place();
    bar->show();
    bar->raise();
    // The bar is the timer's context object, so the call is dropped if the bar is deleted first.
    if (!bar->persistent()) QTimer::singleShot(standardDurationMs, bar, &MessageBar::dismiss);
    return bar;
}

MessageBar* MessageBar::showFailureOn(QWidget* view, const QString& text) {
    MessageBar* bar = showOn(view, text);
    if (!bar) return nullptr;
    bar->failure_ = true;
    // This replaces the constructor's style sheet as a whole, so the radius has to be repeated
    // here.
    bar->setStyleSheet(QStringLiteral("#message-bar { background: %1; border-radius: %2px; }"
                                      "#message-bar QLabel { color: %3; }")
                           .arg(themeCss(kThemeErrorDeepRgb)).arg(kThemeRadiusSmall).arg(themeCss(kThemeErrorBarTextRgb)));
    return bar;
}

MessageBar* MessageBar::current(const QWidget* widget) {
    if (!widget) return nullptr;
    const QList<MessageBar*> bars = widget->window()->findChildren<MessageBar*>(barName, Qt::FindDirectChildrenOnly);
    for (MessageBar* bar : bars) {
        // isHidden() asks about the bar itself, so a bar shown in a window that is not on screen
        // still counts.
        if (!bar->isHidden()) return bar;
    }
    return nullptr;
}

MessageBar::MessageBar(QWidget* host, const QString& text, const std::optional<QString>& actionLabel,
                       std::function<void()> onAction)
    : QFrame(host), label_(new QLabel(text, this)), onAction_(std::move(onAction)) {
    setObjectName(barName);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#message-bar { background: %1; border-radius: %2px; }"
                                 "#message-bar QLabel { color: %3; }")
                      .arg(themeCss(kThemeDividerRgb)).arg(kThemeRadiusSmall).arg(themeCss(kThemeTextRgb)));
    label_->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    layout->addWidget(label_, 1);
    if (actionLabel) {
        action_ = new QPushButton(*actionLabel, this);
        action_->setFlat(true);
        connect(action_, &QPushButton::clicked, this, [this] {
            // The callback is copied and the bar dismissed before it runs, so the action can show
            // a bar of its own and no longer depends on this one.
            std::function<void()> run = onAction_;
            dismiss();
            if (run) run();
        });
        layout->addWidget(action_);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("message-bar-close"));
        close->setText(QStringLiteral("\u2715"));
        close->setAutoRaise(true);
        connect(close, &QToolButton::clicked, this, &MessageBar::dismiss);
        layout->addWidget(close);
    }
    host->installEventFilter(this);
}

QString MessageBar::text() const { return label_->text(); }

void MessageBar::dismiss() {
    hide();
    // Deletion waits for the event loop because this can run inside a click of the bar's own
    // button.
    deleteLater();
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    return QFrame::eventFilter(watched, event);
}

void MessageBar::place() {
    const QWidget* host = parentWidget();
    // The width leaves 16 on either side, within 120 to 560: a host 400 wide gives 368, one 1000
    // wide gives 560.
    const int width = std::min(560, std::max(120, host->width() - 32));
    // Wrapped text grows taller as the bar narrows, so the height is worked out for the chosen
    // width, with the size hint as the lower bound.
    const int height = std::max(sizeHint().height(), heightForWidth(width));
    setGeometry((host->width() - width) / 2, host->height() - height - 16, width, height);
}

}  // namespace kestrovan
