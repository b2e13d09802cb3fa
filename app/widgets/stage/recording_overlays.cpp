#include "app/widgets/stage/recording_overlays.h"

#include "app/recording/recording_controller.h"
#include "app/util/design_font.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/stage/teleprompter_display.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrovan {

namespace {

TeleprompterInputs teleprompterInputsOf(const RecordingController* controller) {
    if (!controller) return {};
    return {.script = controller->teleprompterScript(),
            .wordsPerMinute = controller->wordsPerMinute(),
            .isScrolling = controller->phase() == RecordingPhase::recording,
            .isCountdown = controller->phase() == RecordingPhase::countdown};
}


}  // namespace

RecordingTeleprompterPanel::RecordingTeleprompterPanel(QWidget* parent)
    : QWidget(parent), display_(new TeleprompterDisplay({}, this)) {
    setObjectName(QStringLiteral("recording-teleprompter"));
    setFixedWidth(panelWidth);
}

void RecordingTeleprompterPanel::setController(RecordingController* controller) {
    if (controller == controller_) return;
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller) connect(controller, &RecordingController::changed, this, &RecordingTeleprompterPanel::follow);
    follow();
}

void RecordingTeleprompterPanel::follow() { display_->setInputs(teleprompterInputsOf(controller_)); }

void RecordingTeleprompterPanel::resizeEvent(QResizeEvent*) { display_->setGeometry(rect()); }

RecordingCountdownOverlay::RecordingCountdownOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recording-countdown"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void RecordingCountdownOverlay::setController(RecordingController* controller) {
    if (controller == controller_) return;
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller) {
        connect(controller, &RecordingController::changed, this, qOverload<>(&QWidget::update));
        // A take that ended or came back by itself is told over the preview, whatever panel is open.
        connect(controller, &RecordingController::noticeRaised, this, [this](const QString& text, bool failure) {
            if (failure) MessageBar::showFailureOn(this, text);
            else MessageBar::showOn(this, text);
        });
    }
    update();
}

bool RecordingCountdownOverlay::wantsToShow() const {
    if (!controller_) return false;
    return controller_->phase() == RecordingPhase::countdown || controller_->phase() == RecordingPhase::recording;
}

void RecordingCountdownOverlay::paintEvent(QPaintEvent*) {
    if (!controller_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (controller_->phase() == RecordingPhase::countdown && controller_->countdownNumber() > 0) {
        painter.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.45 + 0.5)));
        painter.setFont(designFont(96, QFont::ExtraBold));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(controller_->countdownNumber()));
        return;
    }
    if (controller_->phase() != RecordingPhase::recording) return;
    QFont font = designFont(kThemeFontBodyLarge, QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    const QString label = QStringLiteral("REC");
    const int textWidth = QFontMetrics(font).horizontalAdvance(label);
    const int pillHeight = 30;
    const int pillWidth = 14 + 10 + 8 + textWidth + 14;
    const QRectF pill((width() - pillWidth) / 2.0, 72, pillWidth, pillHeight);
    QPainterPath path;
    path.addRoundedRect(pill, pillHeight / 2.0, pillHeight / 2.0);
    painter.fillPath(path, QColor::fromRgba(themeWithAlpha(kThemeTeleprompterRgb, 215)));
    painter.setPen(QPen(kThemeError, 1.2));
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kThemeError);
    painter.drawEllipse(QRectF(pill.left() + 14, pill.center().y() - 5, 10, 10));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(pill.left() + 32, pill.top(), textWidth + 4, pillHeight), Qt::AlignVCenter | Qt::AlignLeft, label);
}

}  // namespace kestrovan
