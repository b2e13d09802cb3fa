#include "app/widgets/common/shell_icon.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace kestrovan {

QPixmap shellIcon(const QString& name, int side, const QColor& color, qreal devicePixelRatio) {
    // Lists draw the same icon once per row: each drawing is made once.
    const QString key = QStringLiteral("kestrovan-icon:%1:%2:%3:%4").arg(name).arg(side).arg(color.rgba()).arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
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
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace kestrovan
