/*
 * Paints through a swappable painter into a cached pixmap, so repaints that change neither
 * painter, size nor pixel ratio only copy the picture.
 */
#include "app/widgets/paint_surface.h"

#include <QPainter>

namespace kestrovan {

PaintSurface::PaintSurface(std::unique_ptr<CanvasPainter> painter, bool keepSquare, QWidget* parent)
    : QWidget(parent), painter_(std::move(painter)), keepSquare_(keepSquare) {
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(keepSquare);
    setSizePolicy(policy);
}

bool PaintSurface::setPainter(std::unique_ptr<CanvasPainter> painter) {
    // A missing painter on either side counts as a change, which also keeps shouldRepaint from
    // being called through null.
    const bool repaint = !painter_ || !painter || painter->shouldRepaint(*painter_);
    painter_ = std::move(painter);
    if (repaint) {
        pictureValid_ = false;
        update();
    }
    return repaint;
}

void PaintSurface::paintEvent(QPaintEvent*) {
    if (!painter_ || width() <= 0 || height() <= 0) return;
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // The pixmap is sized in device pixels: 100 by 50 at ratio 2 gives 200 by 100, while the
    // painter still works in logical units.
    if (!pictureValid_ || picture_.size() != pixels || picture_.devicePixelRatio() != dpr) {
        if (picture_.size() != pixels) picture_ = QPixmap(pixels);
        picture_.setDevicePixelRatio(dpr);
        picture_.fill(Qt::transparent);
        QPainter onPicture(&picture_);
        painter_->paint(onPicture, QSizeF(size()));
        pictureValid_ = true;
    }
    QPainter canvas(this);
    canvas.drawPixmap(0, 0, picture_);
}

}  // namespace kestrovan
