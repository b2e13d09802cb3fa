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
    const bool repaint = !painter_ || !painter || painter->shouldRepaint(*painter_);
    painter_ = std::move(painter);
    if (repaint) update();
    return repaint;
}

void PaintSurface::paintEvent(QPaintEvent*) {
    if (!painter_) return;
    QPainter canvas(this);
    painter_->paint(canvas, QSizeF(size()));
}

}  // namespace kestrovan
