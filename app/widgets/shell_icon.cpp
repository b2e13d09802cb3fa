/*
 * Renders a named SVG drawing from the Qt resources into a square, transparent pixmap in one given
 * colour.
 */
#include "app/widgets/shell_icon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace kestrovan {

QPixmap shellIcon(const QString& name, int side, const QColor& color, qreal devicePixelRatio) {
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/kestrovan/icons/%1.svg").arg(name));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // The drawings are white; the colour replaces them where they cover.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    // Set after painting, so the drawing fills raw pixels: side 18 at ratio 1.5 is a 27 pixel
    // pixmap.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace kestrovan
