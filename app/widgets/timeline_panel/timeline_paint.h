#pragma once

// Small drawing helpers the timeline's lanes share.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <algorithm>

namespace kestrovan {

// The colour with its alpha replaced (clamped to 0..1).
inline QColor rgba(QRgb rgb, double alpha = 1.0) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// One line of text, elided at the right to fit the rectangle; nothing in an empty rectangle.
inline void drawElidedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                           const QColor& color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    if (rect.width() <= 0) return;
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, int(align), QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width()));
}

}  // namespace kestrovan
