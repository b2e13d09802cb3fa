/*
 * Paints a clip's edge grips and turns raw pointer positions into a start, update, end sequence.
 * grab() stores the callbacks and the press point, pointerMove() reports steps once the slop is
 * passed, and pointerUp() closes the drag.
 */
#include "app/widgets/timeline_panel/overlay_trim_handle.h"

#include <QPainter>

#include <cmath>

namespace kestrovan {

void OverlayTrimHandle::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillRect(rect, QColor(0, 0, 0, int(0.12 * 255)));
    const QRectF inner = rect.adjusted(2, 0, -2, 0);
    // With a rect from 0 to 10 the padded span is 2 to 8, so the 2 px grip starts at 2 on the left
    // or at 6 on the right.
    const double gripX = alignment == Alignment::left ? inner.left() : inner.right() - 2;
    QColor grip = color;
    grip.setAlphaF(grip.alphaF() * 0.9f);
    painter.setBrush(grip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(gripX, inner.center().y() - 7, 2, 14), 1, 1);
    painter.restore();
}

void OverlayTrimHandle::paintPair(QPainter& painter, const QRectF& leftRect, const QRectF& rightRect, const QColor& color) {
    OverlayTrimHandle left, right;
    left.alignment = Alignment::left;
    right.alignment = Alignment::right;
    left.color = right.color = color;
    left.paint(painter, leftRect);
    right.paint(painter, rightRect);
}

void OverlayTrimHandle::grab(bool leftEdge, QPointF position, std::function<void()> start,
                             std::function<void(double dx)> update, std::function<void()> end) {
    alignment = leftEdge ? Alignment::left : Alignment::right;
    onDragStart = std::move(start);
    onDragUpdate = std::move(update);
    onDragEnd = std::move(end);
    pointerDown(position);
}

void OverlayTrimHandle::pointerDown(QPointF position) {
    down_ = position;
    lastX_ = position.x();
    dragging_ = false;
}

void OverlayTrimHandle::pointerMove(QPointF position) {
    if (!down_) return;
    if (!dragging_) {
        if (std::abs(position.x() - down_->x()) < dragSlopPx) return;
        dragging_ = true;
        if (onDragStart) onDragStart();
    }
    // On the first step lastX_ still holds the press position, so the slop is not lost: a press at
    // 100 that moves to 103 reports 3.
    const double dx = position.x() - lastX_;
    lastX_ = position.x();
    if (dx != 0 && onDragUpdate) onDragUpdate(dx);
}

void OverlayTrimHandle::pointerUp() {
    // State is cleared before the callback, so dragging() is already false when onDragEnd runs; a
    // press that never became a drag ends silently.
    const bool wasDragging = dragging_;
    down_.reset();
    dragging_ = false;
    if (wasDragging && onDragEnd) onDragEnd();
}

void OverlayTrimHandle::cancel() { pointerUp(); }

}  // namespace kestrovan
