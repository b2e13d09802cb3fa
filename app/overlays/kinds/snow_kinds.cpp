#include "app/overlays/kinds/overlay_kind.h"
#include "app/overlays/kinds/snow_kinds.h"

#include "app/overlays/snow_descent_rail_painter.h"
#include "app/overlays/snow_descent_rate_painter.h"
#include "app/overlays/snow_slope_angle_painter.h"

namespace kestrovan {
namespace snow_kinds {

OverlaySettingsCardKey card(const char* variant) { return {QStringLiteral("snow"), QString::fromLatin1(variant)}; }

std::vector<OverlayKind> kinds() {
    const QMargins rail(5, 4, 5, 4);
    return {
        {
            .definition = {.id = QString::fromLatin1(snowKindId::descentRail),
                           .category = OverlayCategoryId::snowboarding,
                           .label = QStringLiteral("Descent Rail"),
                           .description = QStringLiteral(
                               "Full-run vertical drop rail with live speed/elevation marker and max-speed ghost."),
                           .drawsTrack = true,
                           .defaultSize = {0.18, 0.86},
                           .minSizeOnVideo = {0.12, 0.34},
                           .previewAspectRatio = 0.18 / 0.86},
            .rank = 220,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                const AviationOverlaySettings& s = r.settings;
                return std::make_unique<SnowDescentRailPainter>(
                    r.snapshot, r.trackPoints, r.altitudeProfile, s.snowDescentRailSpeedUnit, s.snowDescentRailAltitudeUnit,
                    s.snowDescentRailShowSpeedReadout, s.snowDescentRailShowAltitudeReadout, s.snowDescentRailVisualIntensity,
                    s.snowDescentRailReadoutsSide, s.snowDescentRailShowTopSpeedBurst, s.snowDescentRailShowVertDropCounter,
                    s.snowDescentRailShowSnowSprayTail, s.snowDescentRailShowTerrainEnergyGlow,
                    s.snowDescentRailShowDifficultyZones, s.snowDescentRailShowLiftLineGates);
            },
            .icon = QStringLiteral("terrain"),
            .swatchInsets = rail,
            .card = card("descentRail"),
        },
        {
            .definition = {.id = QString::fromLatin1(snowKindId::descentRate),
                           .category = OverlayCategoryId::snowboarding,
                           .label = QStringLiteral("Descent Rate"),
                           .description = QStringLiteral("Descent-focused vertical speed bar for skiing/snowboarding."),
                           .drawsTrack = true,
                           .defaultSize = {0.14, 0.78},
                           .minSizeOnVideo = {0.16, 0.3},
                           .previewAspectRatio = 7.0 / 39.0},
            .rank = 230,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                return std::make_unique<SnowDescentRatePainter>(r.snapshot, r.altitudeProfile, r.settings.snowDescentRateUnit,
                                                                r.settings.snowDescentRateReadoutsSide);
            },
            .icon = QStringLiteral("vertical_align_center"),
            .swatchInsets = rail,
            .card = card("descentRate"),
        },
        {
            .definition = {.id = QString::fromLatin1(snowKindId::slopeAngle),
                           .category = OverlayCategoryId::snowboarding,
                           .label = QStringLiteral("Slope Angle"),
                           .description = QStringLiteral("GPS-derived terrain slope angle arc for skiing/snowboarding."),
                           .drawsTrack = true,
                           .defaultSize = {0.24, 0.24},
                           .minSizeOnVideo = {0.16, 0.16}},
            .rank = 240,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // The slope overlay has one look whatever skin a project stores.
                const SnowSlopeAngleSettings& slope = r.settings.snowSlopeAngle;
                return std::make_unique<SnowSlopeAnglePainter>(r.snapshot, r.trackPoints, r.altitudeProfile,
                                                               SnowSlopeAngleSkin::slopeLine, slope.sport, slope.showSpeedReadout,
                                                               slope.speedUnit, slope.sprayIntensity);
            },
            .icon = QStringLiteral("show_chart"),
            .swatchInsets = {4, 4, 4, 4},
            .card = card("slopeAngle"),
        },
    };
}

KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace snow_kinds
}  // namespace kestrovan
