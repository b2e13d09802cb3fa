/*
 * Turns zoom, anchor and input deltas into scroll offsets, zoom values and axis choices, with no
 * state of its own. Numbers that are not finite are caught before they can reach a scroll offset
 * or the first zoom.
 */
#include "app/timeline/timeline_zoom.h"

#include "app/timeline/timeline_geometry.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

double anchoredScrollOffset(double anchorMs, double anchorViewportX, double pxPerMs, double endMs,
                            double viewportWidth) {
    const double width = std::isfinite(viewportWidth) ? viewportWidth : 0.0;
    // Never below 0, because std::clamp needs its lower bound not to exceed the upper one.
    const double maxOffset = std::max(0.0, timelineContentWidth(pxPerMs, endMs) - width);
    const double offset = anchorMs * pxPerMs + headerColumnWidth - anchorViewportX;
    if (!std::isfinite(offset)) return 0;
    return std::clamp(offset, 0.0, maxOffset);
}

double fitFirstClipZoom(double clipDurationMs, double panelWidth, double minPxPerMs) {
    const double usable = std::max(0.0, std::isfinite(panelWidth) ? panelWidth - headerColumnWidth : 0.0);
    // The negated comparison also catches NaN, which a plain test for 0 or less would let through.
    if (!(clipDurationMs > 0) || !std::isfinite(clipDurationMs) || usable <= 0) return minPxPerMs;
    // A 10000 ms clip with 800 usable pixels gets 0.02 pixels per ms, so it is drawn 200 wide.
    return std::max(minPxPerMs, usable * 0.25 / clipDurationMs);
}

TimelineScrollStep wheelScrollStep(double dx, double dy, bool tracksScrollable) {
    if (std::abs(dx) > std::abs(dy)) return {TimelineScrollAxis::timeline, dx};
    if (tracksScrollable) return {TimelineScrollAxis::tracks, dy};
    return {TimelineScrollAxis::timeline, dy};
}

TimelineScrollStep panScrollStep(double px, double py) {
    if (std::abs(px) > std::abs(py)) {
        if (px != 0) return {TimelineScrollAxis::timeline, -px};
        return {};
    }
    if (py != 0) return {TimelineScrollAxis::tracks, -py};
    return {};
}

bool isPinchZoomStep(double scale, double lastScale) {
    return scale > 0 && std::abs(scale - lastScale) > pinchScaleEpsilon;
}

}  // namespace kestrovan
