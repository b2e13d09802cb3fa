#include "app/models/overlay_placement.h"

#include <array>

namespace kestrovan {

namespace {

// Unlike std::clamp this tolerates lo > hi and lets a NaN through unchanged.
double clampBetween(double value, double lo, double hi) {
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

bool isFourByFourGauge(QStringView id) {
    return id == u"fourByFourPitch" || id == u"fourByFourRoll";
}

// Lowest offset is a quarter of the extent outside; the highest leaves three quarters inside.
double clampAxis(double position, double extent) {
    const double lowest = -0.25 * extent;
    const double highest = clampBetween(1 - 0.75 * extent, lowest, 1);
    return clampBetween(position, lowest, highest);
}

}  // namespace

bool isSquareLockedOverlayId(QStringView overlayId) {
    static constexpr std::array<QStringView, 8> squareIds{u"airspeed",      u"attitude",        u"altitude",       u"heading",
                                                          u"turnCoordinator", u"verticalSpeed", u"fourByFourPitch", u"fourByFourRoll"};
    for (const auto id : squareIds) {
        if (id == overlayId) return true;
    }
    return false;
}

QSizeF minOverlaySizeOnVideo(QStringView id) {
    if (isFourByFourGauge(id)) return {0.14, 0.14};
    if (isSquareLockedOverlayId(id)) return {0.16, 0.16};
    if (id == u"dirtbikeCompass") return {0.22, 0.11};
    if (id == u"dirtbikeTrip") return {0.2, 0.09};
    if (id == u"dirtbikeEndurance") return {0.24, 0.1};
    if (id == u"snowDescentRail") return {0.12, 0.34};
    if (id == u"snowDescentRate") return {0.16, 0.3};
    if (id == u"snowSlopeAngle") return {0.16, 0.16};
    if (id == u"fighterHud") return {0.34, 0.24};
    return {0.12, 0.1};
}

QSizeF minOverlaySizeSecondary(QStringView id) {
    return isSquareLockedOverlayId(id) ? QSizeF(0.1, 0.1) : QSizeF(0.12, 0.08);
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

    double width = clampBetween(right - left, minSize.width(), kMaxOverlayExtent);
    double height = clampBetween(bottom - top, minSize.height(), kMaxOverlayExtent);
    if (isSquareLockedOverlayId(overlayId)) {
        const double side = clampBetween(width > height ? width : height, minSize.width(), kMaxOverlayExtent);
        width = side;
        height = side;
    }

    // The edges opposite the handle hold where they were.
    if (movesLeft) left = right - width;
    if (movesTop) top = bottom - height;

    const QSizeF size(width, height);
    return {clampOverlayOffset({left, top}, size), size};
}

QPointF clampOverlayOffset(QPointF offset, QSizeF size) {
    return {clampAxis(offset.x(), size.width()), clampAxis(offset.y(), size.height())};
}

}  // namespace kestrovan
