/*
 * Paints a widget through a replaceable painter whose output is kept in a pixmap. A paint event
 * hands the picture a callback, which runs only when the picture is invalid or its pixel size or
 * ratio has changed. A new paint box, or a painter that asks for a repaint, invalidates the
 * picture before calling update, since update alone would copy the old pixels again.
 */
#include "app/widgets/common/paint_surface.h"

#include <QPainter>

namespace kestrovan {

void CachedPicture::draw(QPainter& canvas, QSize size, qreal devicePixelRatio,
                         const std::function<void(QPainter&)>& paint) {
    // Device pixels, rounded: 101 by 50 at ratio 1.5 gives 152 by 75.
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    if (pixels.isEmpty()) return;
    if (!valid_ || picture_.size() != pixels || picture_.devicePixelRatio() != devicePixelRatio) {
        if (picture_.size() != pixels) picture_ = QPixmap(pixels);
        // Set before the painter opens, so that `paint` works in logical coordinates.
        picture_.setDevicePixelRatio(devicePixelRatio);
        picture_.fill(Qt::transparent);
        QPainter onPicture(&picture_);
        paint(onPicture);
        valid_ = true;
    }
    canvas.drawPixmap(0, 0, picture_);
}

PaintSurface::PaintSurface(std::unique_ptr<CanvasPainter> painter, bool keepSquare, QWidget* parent)
    : QWidget(parent), painter_(std::move(painter)), keepSquare_(keepSquare) {
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(keepSquare);
    setSizePolicy(policy);
}

bool PaintSurface::setPainter(std::unique_ptr<CanvasPainter> painter) {
    // Must run before the move below, because the new painter compares itself with the old one.
    const bool repaint = !painter_ || !painter || painter->shouldRepaint(*painter_);
    painter_ = std::move(painter);
    if (repaint) {
        picture_.invalidate();
        update();
    }
    return repaint;
}

void PaintSurface::setPaintBox(std::optional<QRectF> box) {
    if (box == paintBox_) return;
    paintBox_ = box;
    picture_.invalidate();
    update();
}

void PaintSurface::paintEvent(QPaintEvent*) {
    if (!painter_ || width() <= 0 || height() <= 0) return;
    QPainter canvas(this);
    picture_.draw(canvas, size(), devicePixelRatioF(), [this](QPainter& p) {
        if (!paintBox_) return painter_->paint(p, QSizeF(size()));
        // The box shifts the origin without clipping, so drawing beyond it still shows, up to the
        // widget's edge.
        p.translate(paintBox_->topLeft());
        painter_->paint(p, paintBox_->size());
    });
}

}  // namespace kestrovan
