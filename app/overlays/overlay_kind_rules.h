#pragma once

// What an overlay kind does differently from the rest once it is on the timeline and the stage:
// where and how large a new clip of it starts, what content the clip carries, how long it runs, how
// it is removed, and what the export prepares for it. The catalog row says what the kind is; these
// rules are the one place that says how it behaves, so that the timeline, the stage and the export
// read them instead of comparing ids of their own.

#include <QPointF>
#include <QSizeF>
#include <QStringView>

#include <optional>

namespace kestrovan {

struct OverlayKindRules {
    // Where a new clip of the kind starts, where the caller chose no place (fractions of the frame).
    std::optional<QPointF> newClipOffset;
    // The size a new clip starts at, where the caller chose none.
    std::optional<QSizeF> newClipSize;
    // A new clip is square on screen, whatever the canvas's shape (its size follows the aspect).
    bool newClipSquareOnScreen = false;
    // A new clip added before the video's end runs to that end.
    bool runsToVideoEnd = false;
    // Each clip is an overlay of its own with its own content (text, stopwatch marks): removing one from
    // the stage removes that clip, not every clip of the kind.
    bool contentPerClip = false;
    // Clips carry a stopwatch; one that brings none gets the defaults.
    bool carriesStopwatch = false;
    // Clips carry text, drawn with the clip's own timing.
    bool carriesText = false;
    // Paints over a basemap that is leased for each frame it draws.
    bool drawsMapBasemap = false;
};

// The rules of an overlay id; an id without rules of its own (any gauge, or an id outside the
// catalog) behaves as the generic overlay.
const OverlayKindRules& overlayKindRules(QStringView overlayId);

// The size a new clip of the kind starts at on a canvas of `canvasAspect` (width / height), or none
// where the kind has no size of its own.
std::optional<QSizeF> newOverlayClipSize(const OverlayKindRules& rules, double canvasAspect);

}  // namespace kestrovan
