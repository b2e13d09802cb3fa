/*
 * Settles which part of a recording an overlay draws. A linear scan of eight ids tells which
 * overlays honour the clip's own range.
 */
#include "app/widgets/overlay_data_range.h"

#include <array>

namespace kestrovan {

bool overlaySupportsDataRange(QStringView overlayId) {
    static constexpr std::array<QStringView, 8> ranged{
        u"map",     u"dirtbikeTrip",     u"dirtbikeEndurance", u"trackOutline", u"dirtbikeAltitudeGraph",
        u"snowDescentRail", u"snowDescentRate", u"snowSlopeAngle"};
    for (QStringView id : ranged) {
        if (id == overlayId) return true;
    }
    return false;
}

OverlayDataRange effectiveOverlayDataRange(QStringView overlayId, OverlayDataRange clipRange, MapViewMode mapMode) {
    // An id outside the list ignores the stored range: "carSpeed" with overlaySpan still gets
    // fullRecording.
    if (!overlaySupportsDataRange(overlayId)) return OverlayDataRange::fullRecording;
    // A following map shows only the surroundings, never the span's outline.
    if (overlayId == u"map" && mapMode != MapViewMode::overview) return OverlayDataRange::fullRecording;
    return clipRange;
}

}  // namespace kestrovan
