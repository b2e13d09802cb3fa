/*
 * Table test of how an overlay's id, the range asked for on its clip and the map view mode
 * together decide the stretch of data it draws from.
 */
#include "app/overlays/overlay_data_range.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(OverlayDataRange, RangeFollowsTheOverlayKind) {
    struct Case {
        const char16_t* id;
        OverlayDataRange clipRange;
        MapViewMode mapMode;
        OverlayDataRange expected;
    } cases[] = {
        {u"trackOutline", OverlayDataRange::overlaySpan, MapViewMode::follow, OverlayDataRange::overlaySpan},
        {u"snowSlopeAngle", OverlayDataRange::fullRecording, MapViewMode::overview, OverlayDataRange::fullRecording},
        {u"map", OverlayDataRange::overlaySpan, MapViewMode::overview, OverlayDataRange::overlaySpan},
        {u"map", OverlayDataRange::overlaySpan, MapViewMode::follow, OverlayDataRange::fullRecording},
        {u"airspeed", OverlayDataRange::overlaySpan, MapViewMode::overview, OverlayDataRange::fullRecording},
        {u"Map", OverlayDataRange::overlaySpan, MapViewMode::overview, OverlayDataRange::fullRecording},
    };
    // Asking for overlaySpan is not enough: "airspeed" still gets fullRecording, and so does "map"
    // in follow mode. "Map" with a capital gets it too, even in overview, because ids match
    // exactly.
    for (const Case& c : cases) {
        EXPECT_EQ(effectiveOverlayDataRange(QStringView(c.id), c.clipRange, c.mapMode), c.expected)
            << QStringView(c.id).toString().toStdString();
    }
}

}  // namespace
}  // namespace kestrovan
