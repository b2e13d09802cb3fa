#pragma once

// The arithmetic of zooming and scrolling the timeline: where the content must scroll so that an
// anchor time keeps its screen x, the zoom of the first imported clip, and how wheel and trackpad
// deltas are routed between the two scroll positions.

namespace kestrovan {

// Zoom buttons multiply the stored zoom by these.
inline constexpr double timelineZoomInFactor = 1.3;
inline constexpr double timelineZoomOutFactor = 0.7;
// Pinch updates closer than this to the previous scale scroll instead of zooming.
inline constexpr double pinchScaleEpsilon = 0.001;

// The horizontal offset that shows `anchorMs` at viewport x `anchorViewportX` at the zoom `pxPerMs`,
// clamped to the content's scroll range.
double anchoredScrollOffset(double anchorMs, double anchorViewportX, double pxPerMs, double endMs,
                            double viewportWidth);

// The first clip fills a quarter of the width right of the header column; never below the floor.
double fitFirstClipZoom(double clipDurationMs, double panelWidth, double minPxPerMs);

// Which scroll position a delta moves.
enum class TimelineScrollAxis { none, timeline, tracks };
struct TimelineScrollStep {
    TimelineScrollAxis axis = TimelineScrollAxis::none;
    double delta = 0;
};

// A mouse wheel: sideways when mostly horizontal or when the tracks fit, else the tracks.
TimelineScrollStep wheelScrollStep(double dx, double dy, bool tracksScrollable);
// A trackpad pan: finger movement, so the content moves against it.
TimelineScrollStep panScrollStep(double px, double py);
// Whether a pan-zoom update with cumulative scale s changes the zoom.
bool isPinchZoomStep(double scale, double lastScale);

}  // namespace kestrovan
