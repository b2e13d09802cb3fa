/*
 * Settles what the preview stage draws over the picture at one moment, and where. The effective
 * playhead gives the time, and the placement step keeps the source clips showing then, with their
 * catalogue entries. The layout turns frame fractions into stage pixels and measures the overhang,
 * which insetClipRect turns into the visible part. No state is kept between calls.
 */
#include "app/widgets/stage/stage_overlays.h"

#include "app/export/timeline_composite_frame.h"
#include "app/state/project_state.h"
#include "app/widgets/stage/stage_source.h"

#include <algorithm>

namespace kestrovan {

double effectivePlayheadMs(const ProjectState& project, const PlaybackViewState& view) {
    if (const std::optional<double> scrub = project.scrubPreviewMs()) return *scrub;
    if (project.isScrubbing()) return project.playheadMs();
    // An end of 0 leaves the published time as it is, since clamping would pin it to 0; with an
    // end of 10000, 10250 becomes 10000.
    const double end = project.timeline().endMs();
    return end > 0 ? std::clamp(view.timelineMs, 0.0, end) : view.timelineMs;
}

// A preview list that is set but empty still wins over the timeline's clips.
const std::vector<OverlayClip>& stageOverlaySourceClips(const ProjectState& project) {
    return project.overlayPreviewClips() ? *project.overlayPreviewClips() : project.timeline().overlayClips;
}

std::vector<TimelineOverlayPlacement> overlayPlacementsAt(const ProjectState& project, double t) {
    // The export's own choice of clips; placements need no painters and no data range.
    ExportOverlayKinds kinds(OverlayPainterMakers{});
    std::vector<TimelineOverlayPlacement> placements;
    for (const ExportedOverlayClip& exported :
         exportedOverlayClips(stageOverlaySourceClips(project), project.document(), kinds, MapViewMode::follow)) {
        if (overlayClipShowsAt(exported.clip, t)) placements.push_back({exported.clip, *exported.kind->definition});
    }
    return placements;
}

OverlayCardLayout overlayCardLayout(QPointF offset, QSizeF size, QStringView overlayId, double frameWidth,
                                    double frameHeight, double margin) {
    double pw = size.width() * frameWidth;
    double ph = size.height() * frameHeight;
    if (isSquareLockedOverlayId(overlayId)) pw = ph = std::max(pw, ph);
    OverlayCardLayout layout;
    layout.left = offset.x() * frameWidth + margin;
    layout.top = offset.y() * frameHeight + margin;
    layout.width = pw;
    layout.height = ph;
    const auto inset = [](double outside, double extent) { return std::clamp(outside, 0.0, std::max(extent, 0.0)); };
    // With a frame 1000 wide and a margin of 32, a card 200 wide at x 0.9 starts at 932, so its
    // right inset is 932 + 200 - 1032 = 100.
    layout.clipInsets = QMarginsF(inset(margin - layout.left, pw), inset(margin - layout.top, ph),
                                  inset(layout.left + pw - (frameWidth + margin), pw),
                                  inset(layout.top + ph - (frameHeight + margin), ph));
    return layout;
}

QRectF insetClipRect(QSizeF box, const QMarginsF& insets) {
    const double bw = box.width(), bh = box.height();
    const double left = std::clamp(insets.left(), 0.0, std::max(bw, 0.0));
    const double top = std::clamp(insets.top(), 0.0, std::max(bh, 0.0));
    // The right edge stops at the left one, so insets of 70 and 50 on a width of 100 give an empty
    // rectangle at 70, not a negative width.
    const double right = std::clamp(bw - insets.right(), left, std::max(bw, left));
    const double bottom = std::clamp(bh - insets.bottom(), top, std::max(bh, top));
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

}  // namespace kestrovan
