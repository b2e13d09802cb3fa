#include "app/overlays/kinds/overlay_kind.h"
#include "app/overlays/kinds/route_kinds.h"

#include "app/overlays/elevation_profile_painter.h"
#include "app/overlays/track_outline_painter.h"

namespace kestrovan {
namespace route_kinds {

// The ride's whole route: its outline and its elevation profile, each with the rider's place on it.
std::vector<OverlayKind> kinds() {
    return {
        {
            .definition = {.id = QString::fromLatin1(routeKindId::trackOutline),
                           .category = OverlayCategoryId::dirtbike,
                           .label = QStringLiteral("Track Outline"),
                           .description = QStringLiteral("Top-down route trace with current position marker."),
                           .drawsTrack = true,
                           .defaultSize = {0.34, 0.32},
                           .previewAspectRatio = 17.0 / 16.0},
            .rank = 120,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                return std::make_unique<TrackOutlinePainter>(r.trackPoints, r.snapshot);
            },
            .icon = QStringLiteral("map"),
        },
        {
            .definition = {.id = QString::fromLatin1(routeKindId::altitudeGraph),
                           .category = OverlayCategoryId::dirtbike,
                           .label = QStringLiteral("Elevation Profile"),
                           .description = QStringLiteral("Full-ride elevation graph with moving rider marker and live readouts."),
                           .drawsTrack = true,
                           .defaultSize = {0.4, 0.22},
                           .previewAspectRatio = 0.4 / 0.22},
            .rank = 130,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                const AviationOverlaySettings& s = r.settings;
                return std::make_unique<DirtbikeAltitudeGraphPainter>(
                    r.snapshot, r.trackPoints, r.altitudeProfile, s.dirtbikeAltitudeFillColor, s.dirtbikeAltitudeFillOpacity,
                    s.dirtbikeAltitudeFillMode, s.dirtbikeAltitudeUnit, s.dirtbikeAltitudeSpeedUnit,
                    s.dirtbikeAltitudeShowAltitudeReadout, s.dirtbikeAltitudeShowSpeedReadout);
            },
            .icon = QStringLiteral("terrain"),
            .swatchInsets = {4, 8, 4, 8},
            .card = {.family = QStringLiteral("dirtbike"), .variant = QStringLiteral("altitudeGraph")},
        },
    };
}

KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace route_kinds
}  // namespace kestrovan
