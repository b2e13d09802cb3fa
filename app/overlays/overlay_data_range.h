#pragma once

#include "app/models/map_overlay_settings.h"
#include "app/timeline/timeline_clips.h"

#include <QStringView>

namespace kestrovan {

// Overlays that draw a track or a series and so can follow either their own span or the whole
// recording.
bool overlaySupportsDataRange(QStringView overlayId);

// The range an overlay's telemetry is drawn from: the clip's own choice where the overlay supports
// one (for the map only while it shows the whole track), else the whole recording.
OverlayDataRange effectiveOverlayDataRange(QStringView overlayId, OverlayDataRange clipRange, MapViewMode mapMode);

}  // namespace kestrovan
