/*
 * Renders a drawing into a transparent layer, blurs it and puts it back on the canvas. The
 * callback runs at most once, and not at all when the area misses the device.
 */
#include "app/widgets/blurred_pass.h"

#include "app/widgets/image_blur.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace kestrovan {

void paintBlurred(QPainter& canvas, const QRectF& localBounds, double sigma, const std::function<void(QPainter&)>& draw) {
    const QTransform transform = canvas.combinedTransform();
    // The determinant is an area factor, so its root is the length scale: at 2x zoom it is 4, and
    // sigma 3 becomes 6 with a margin of 18.
    const double scale = std::sqrt(std::abs(transform.determinant()));
    const double deviceSigma = sigma * scale;
    // The negated comparison also catches NaN; such input is drawn unblurred.
    if (!(deviceSigma > 0) || !std::isfinite(deviceSigma)) {
        draw(canvas);
        return;
    }
    const int margin = static_cast<int>(std::ceil(3 * deviceSigma));
    QRect area = transform.mapRect(localBounds).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (const QPaintDevice* device = canvas.device()) area &= QRect(0, 0, device->width(), device->height());
    if (area.isEmpty()) return;

    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-area.topLeft());
        // Combining puts the canvas transform first and the shift to the layer's origin second.
        painter.setTransform(transform, true);
        draw(painter);
    }
    gaussianBlurImage(layer, deviceSigma);
    canvas.save();
    // The layer already includes the transform, which would otherwise apply twice.
    canvas.resetTransform();
    canvas.drawImage(area.topLeft(), layer);
    canvas.restore();
}

}  // namespace kestrovan
