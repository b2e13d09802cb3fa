#pragma once

// What an overlay kind does differently from the rest once it is on the timeline and the stage:
// where and how large a new clip of it starts, what content the clip carries, how long it runs, how
// it is removed, and what the export prepares for it. The catalog row says what the kind is; these
// rules are the one place that says how it behaves, so that the timeline, the stage and the export
// read them instead of comparing ids of their own.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrovan {

struct OverlayKindRules {
    // Where a new clip of the kind starts, where the caller chose no place (fractions of the frame).
    std::optional<QPointF> newClipOffset{};
    // The size a new clip starts at, where the caller chose none.
    std::optional<QSizeF> newClipSize{};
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
    // Follows its clip's data range only while it shows the whole track (a map in overview); in any
    // other view it draws from the whole recording.
    bool dataRangeOnlyInOverview = false;
    // Offers its data range in its own settings card, not among the clip's common settings.
    bool dataRangeInOwnCard = false;
    // While the kind is on, the playback bar shows its reset markers: the trip's, or the odometer's and
    // the ride timer's.
    bool showsTripResetMarkers = false;
    bool showsOdometerResetMarkers = false;
};

// The rules of an overlay id, as its kind says them; an id no kind has behaves as the generic overlay.
const OverlayKindRules& overlayKindRules(QStringView overlayId);
const OverlayKindRules& overlayKindRules(const QString& overlayId);  // the same, without a copy of the id

// The size a new clip of the kind starts at on a canvas of `canvasAspect` (width / height), or none
// where the kind has no size of its own.
std::optional<QSizeF> newOverlayClipSize(const OverlayKindRules& rules, double canvasAspect);

}  // namespace kestrovan
