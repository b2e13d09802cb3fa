/*
 * Computes overlay sizes and positions in fractions of the frame. A resize moves two edges, limits
 * the resulting size, places the moved edges again from the fixed ones and finally clamps the
 * offset. The caller supplies the minimum size for a resize, while the square rule comes from the
 * catalog. Of the two offset rules, one allows a partial overhang and the other allows none unless
 * the overlay is larger than the frame.
 */
#include "app/models/overlay_placement.h"

namespace kestrovan {

namespace {

// Unlike std::clamp this tolerates lo > hi and lets a NaN through unchanged.
double clampBetween(double value, double lo, double hi) {
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

// Lowest offset is a quarter of the extent outside; the highest leaves three quarters inside.
double clampAxis(double position, double extent) {
    const double lowest = -0.25 * extent;
    // For an extent of 0.4 the position may run from -0.1 to 0.7; at 0.7, 0.3 of the overlay is
    // still inside. The inner clamp keeps the two limits in order for extents above 2.
    const double highest = clampBetween(1 - 0.75 * extent, lowest, 1);
    return clampBetween(position, lowest, highest);
}

}  // namespace

QSizeF minOverlaySizeOnVideo(QStringView id) {
    const OverlayDefinition* definition = overlayDefinitionById(id);
    return definition ? definition->minSizeOnVideo : kDefaultMinOverlaySizeOnVideo;
}

QSizeF minOverlaySizeSecondary(QStringView id) {
    const OverlayDefinition* definition = overlayDefinitionById(id);
    return definition ? definition->minSizeSecondary : kDefaultMinOverlaySizeSecondary;
}

OverlayPlacementGeometry resizeOverlayPlacement(QPointF delta, OverlayResizeHandle handle, QSizeF minSize, QPointF currentOffset,
                                                QSizeF currentSize, QStringView overlayId) {
    double left = currentOffset.x();
    double top = currentOffset.y();
    double right = left + currentSize.width();
    double bottom = top + currentSize.height();

    const bool movesLeft = handle == OverlayResizeHandle::topLeft || handle == OverlayResizeHandle::bottomLeft;
    const bool movesTop = handle == OverlayResizeHandle::topLeft || handle == OverlayResizeHandle::topRight;
    (movesLeft ? left : right) += delta.x();
    (movesTop ? top : bottom) += delta.y();

    // Dragging past the opposite edge makes the difference negative, which the lower limit turns
    // into the minimum width.
    double width = clampBetween(right - left, minSize.width(), kMaxOverlayExtent);
    double height = clampBetween(bottom - top, minSize.height(), kMaxOverlayExtent);
    if (isSquareLockedOverlayId(overlayId)) {
        // The larger side wins, so 0.3 by 0.2 becomes 0.3 by 0.3. The minimum height already
        // counts, because height was clamped above.
        const double side = clampBetween(width > height ? width : height, minSize.width(), kMaxOverlayExtent);
        width = side;
        height = side;
    }

    // The edges opposite the handle hold where they were.
    if (movesLeft) left = right - width;
    if (movesTop) top = bottom - height;

    const QSizeF size(width, height);
    // The offset is clamped last because its limits depend on the final size. This can shift the
    // whole box, including the edges held above.
    return {clampOverlayOffset({left, top}, size), size};
}

QPointF clampOverlayOffset(QPointF offset, QSizeF size) {
    return {clampAxis(offset.x(), size.width()), clampAxis(offset.y(), size.height())};
}

QPointF overlayOffsetInsideFrame(QPointF offset, QSizeF size) {
    const auto inside = [](double position, double extent) {
        // The negated test also sends NaN this way. An extent of 1.25 gives -0.125, an equal
        // overhang on both sides.
        if (!(extent < 1)) return (1 - extent) / 2;
        return clampBetween(position, 0, 1 - extent);
    };
    return {inside(offset.x(), size.width()), inside(offset.y(), size.height())};
}

}  // namespace kestrovan
