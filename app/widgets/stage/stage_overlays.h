#pragma once

// Which overlays the preview stage draws at a time, and where: the effective playhead, the overlay
// clips active at it, and a card's pixel box on the stage (the frame rectangle starts 32 pixels in).

#include "app/models/overlay_catalog.h"
#include "app/timeline/overlay_clip.h"

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringView>

#include <vector>

namespace kestrovan {

class ProjectState;
struct PlaybackViewState;

// The frame rectangle's distance from the stage's top-left corner.
inline constexpr double kStageFrameMargin = 32;

// One overlay clip active at the playhead with its catalogue entry; built on every rebuild.
struct TimelineOverlayPlacement {
    OverlayClip clip;
    OverlayDefinition definition;
};

// The timeline time the stage shows, the one time source of the overlays, the framing tools and the
// audio preview: the scrub preview time, else the playhead while the timeline is scrubbed, else the
// published timeline time clamped to the timeline's end. (The player's position is a time in the
// current source file, which only equals the timeline time on a first clip that starts at its
// source's beginning.)
double effectivePlayheadMs(const ProjectState& project, const PlaybackViewState& view);

// The overlay clips drawn on the video the export would draw (from the preview list while one is set):
// those with start <= t < end, by row, without hidden rows and ids the catalogue does not know.
// Later entries draw above earlier ones.
std::vector<TimelineOverlayPlacement> overlayPlacementsAt(const ProjectState& project, double t);

// The overlay clips the stage plans from: the timeline panel's preview list while one is set.
const std::vector<OverlayClip>& stageOverlaySourceClips(const ProjectState& project);

// A card's box on the stage and the parts of it outside the frame rectangle.
struct OverlayCardLayout {
    double left = 0, top = 0, width = 0, height = 0;
    QMarginsF clipInsets;

    QRectF rect() const { return {left, top, width, height}; }
    bool operator==(const OverlayCardLayout&) const = default;
};

// Square-locked ids take max(w·W, h·H) for both sides. `margin` is 32 on the stage, 0 in full screen.
OverlayCardLayout overlayCardLayout(QPointF offset, QSizeF size, QStringView overlayId, double frameWidth,
                                    double frameHeight, double margin = kStageFrameMargin);

// The visible part of a box of `box` size with the given insets, in the box's coordinates.
QRectF insetClipRect(QSizeF box, const QMarginsF& insets);

}  // namespace kestrovan
