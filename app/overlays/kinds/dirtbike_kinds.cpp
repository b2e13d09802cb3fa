/*
 * Describes the dirt-bike overlays and hands the list to the overlay registration. Three of the
 * painters get shared, read-only objects made from the snapshot and from their own part of the
 * settings; the compass gets three plain values instead. The two distance instruments also receive
 * the track points, and their records carry the drawsTrack flag and a rule for showing their reset
 * markers.
 */
#include "app/overlays/kinds/overlay_kind.h"
#include "app/overlays/kinds/dirtbike_kinds.h"

#include "app/overlays/dirtbike_compass_painter.h"
#include "app/overlays/dirtbike_endurance_painter.h"
#include "app/overlays/dirtbike_speedometer_painter.h"
#include "app/overlays/dirtbike_trip_gauge_painter.h"

namespace kestrovan {
namespace dirtbike_kinds {

// Builds the settings-card key for this family. The variant arrives as a pointer, so it is
// converted at run time with fromLatin1; QStringLiteral accepts only a literal and suits just the
// fixed family name. Variants must therefore stay within Latin-1.
OverlaySettingsCardKey card(const char* variant) { return {QStringLiteral("dirtbike"), QString::fromLatin1(variant)}; }

// The ids come from dirtbikeKindId, which the setting rules use too, so a record and its rules
// name the same kind. The id text need not equal the constant's name: speedometer is
// "dirtbikeSpeed".
std::vector<OverlayKind> kinds() {
    // Left, top, right, bottom: 4 at the sides, 8 above and below. The speedometer, with equal
    // default width and height, takes 4 on each side instead.
    const QMargins wide(4, 8, 4, 8);
    return {
        {
            .definition = {.id = QString::fromLatin1(dirtbikeKindId::speedometer),
                           .category = OverlayCategoryId::dirtbike,
                           .label = QStringLiteral("Dirtbike Speedometer"),
                           .description = QStringLiteral("Configurable dirtbike speed gauge with classic, digital, and rally styles."),
                           .defaultSize = {0.28, 0.28}},
            .rank = 90,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // make_shared creates new const objects that the painter shares in owning, so it
                // does not rely on the request's snapshot or settings staying alive. The settings
                // come from the nested speedometer record alone, so changes to other instruments
                // do not reach this painter.
                return std::make_unique<DirtbikeSpeedometerPainter>(std::make_shared<const TelemetrySnapshot>(r.snapshot),
                                                                    std::make_shared<const DirtbikeSpeedometerSettings>(r.settings.speedometer));
            },
            .icon = QStringLiteral("speed"),
            .swatchInsets = {4, 4, 4, 4},
            .card = card("speedometer"),
        },
        {
            .definition = {.id = QString::fromLatin1(dirtbikeKindId::tripGauge),
                           .category = OverlayCategoryId::dirtbike,
                           .label = QStringLiteral("Trip Gauge"),
                           .description = QStringLiteral("Distance counter with reset markers and mechanical/digital trip styles."),
                           .drawsTrack = true,
                           .defaultSize = {0.32, 0.13},
                           .minSizeOnVideo = {0.2, 0.09},
                           .previewAspectRatio = 32.0 / 13.0},
            .rank = 100,
            .rules = {.showsTripResetMarkers = true},
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // The track points come third, after the snapshot and the nested tripGauge record.
                // This record turns on showsTripResetMarkers, while the endurance dash turns on
                // showsOdometerResetMarkers; the two rules are separate flags and must not be
                // swapped.
                return std::make_unique<DirtbikeTripGaugePainter>(std::make_shared<const TelemetrySnapshot>(r.snapshot),
                                                                  std::make_shared<const DirtbikeTripGaugeSettings>(r.settings.tripGauge),
                                                                  r.trackPoints);
            },
            .icon = QStringLiteral("route"),
            .swatchInsets = wide,
            .card = card("trip"),
        },
        {
            .definition = {.id = QString::fromLatin1(dirtbikeKindId::endurance),
                           .category = OverlayCategoryId::dirtbike,
                           .label = QStringLiteral("Endurance Dash"),
                           .description = QStringLiteral(
                               "Endurance-style digital cluster with configurable SPD/AVG/MAX/DST1/ODO/Clock fields."),
                           .drawsTrack = true,
                           .defaultSize = {0.38, 0.24},
                           .minSizeOnVideo = {0.24, 0.1},
                           .previewAspectRatio = 0.38 / 0.24},
            .rank = 110,
            .rules = {.showsOdometerResetMarkers = true},
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // Follows the trip gauge's argument order but reads the nested endurance record,
                // so the two instruments keep separate settings even though both work from the
                // same track points.
                return std::make_unique<DirtbikeEndurancePainter>(std::make_shared<const TelemetrySnapshot>(r.snapshot),
                                                                  std::make_shared<const DirtbikeEnduranceSettings>(r.settings.endurance),
                                                                  r.trackPoints);
            },
            .icon = QStringLiteral("dashboard_customize"),
            .swatchInsets = wide,
            .card = card("endurance"),
        },
        {
            .definition = {.id = QString::fromLatin1(dirtbikeKindId::compass),
                           .category = OverlayCategoryId::dirtbike,
                           .label = QStringLiteral("Compass"),
                           .description = QStringLiteral("Scrolling compass tape showing heading and cardinal direction."),
                           .defaultSize = {0.3, 0.14},
                           .minSizeOnVideo = {0.22, 0.11},
                           .maxSizeOnVideo = QSizeF(0.95, 0.95),
                           .previewAspectRatio = 15.0 / 7.0},
            .rank = 140,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // Both compass options are read straight from r.settings, not from a nested record
                // as for the other three. The heading is passed as the snapshot holds it, with no
                // wrapping here. This is also the one record in the list that sets an upper size
                // on video, 0.95 each way.
                return std::make_unique<DirtbikeCompassPainter>(r.snapshot.headingDeg, r.settings.showDirtbikeCompassDigitalReadout,
                                                                r.settings.dirtbikeCompassBackgroundOpacity);
            },
            .icon = QStringLiteral("explore"),
            .swatchInsets = wide,
            .card = card("compass"),
        },
    };
}

// Needs kinds in scope by its short name, so it belongs inside this namespace and after the
// definition.
KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace dirtbike_kinds
}  // namespace kestrovan
