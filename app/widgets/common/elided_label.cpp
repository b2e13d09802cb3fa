/*
 * Paints a label's text on one line, cut with an ellipsis at the current width, while the stored
 * text stays whole.
 */
#include "app/widgets/common/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace kestrovan {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Ignored makes layouts disregard the width hint, so a long text cannot hold the label wide.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

QString ElidedLabel::shownText() const {
    const QRect area = contentsRect();
    return fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    // Without a vertical flag the text is centred vertically.
    painter.drawText(area, (alignment() & Qt::AlignHorizontal_Mask) | (vertical ? vertical : Qt::AlignVCenter), shownText());
}

}  // namespace kestrovan
