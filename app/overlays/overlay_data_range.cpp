#include "app/overlays/overlay_data_range.h"

#include "app/models/overlay_catalog.h"
#include "app/overlays/overlay_kind_rules.h"

namespace kestrovan {

bool overlaySupportsDataRange(QStringView overlayId) { return overlayDrawsTrack(overlayId); }

OverlayDataRange effectiveOverlayDataRange(QStringView overlayId, OverlayDataRange clipRange, MapViewMode mapMode) {
    if (!overlaySupportsDataRange(overlayId)) return OverlayDataRange::fullRecording;
    // A following map shows only the surroundings, never the span's outline.
    if (overlayKindRules(overlayId).dataRangeOnlyInOverview && mapMode != MapViewMode::overview) return OverlayDataRange::fullRecording;
    return clipRange;
}

}  // namespace kestrovan
