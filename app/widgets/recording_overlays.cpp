/*
 * Sets up a fixed-width panel that paints its own rounded card, and an overlay that lets mouse
 * input through to what lies beneath.
 */
#include "app/widgets/recording_overlays.h"

#include <QPainter>

namespace kestrovan {

RecordingTeleprompterPanel::RecordingTeleprompterPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recording-teleprompter"));
    setFixedWidth(panelWidth);
}

void RecordingTeleprompterPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(255, 255, 255, 24));
    painter.setBrush(QColor(0x0F, 0x15, 0x20));
    // The half-pixel inset centres the one-pixel outline on pixels, keeping it sharp and inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

RecordingCountdownOverlay::RecordingCountdownOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recording-countdown"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

}  // namespace kestrovan
