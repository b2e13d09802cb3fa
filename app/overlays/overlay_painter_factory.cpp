#include "app/overlays/overlay_painter_factory.h"

#include "app/overlays/aviation_gauge_painter_for.h"
#include "app/overlays/acceleration_painter.h"
#include "app/overlays/car_speed_painter.h"
#include "app/overlays/lap_timer_painter.h"
#include "app/overlays/driving_g_force_painter.h"
#include "app/overlays/fighter_hud_painter.h"
#include "app/overlays/four_by_four_pitch_roll_painter.h"
#include "app/overlays/dirtbike_compass_painter.h"
#include "app/overlays/dirtbike_endurance_painter.h"
#include "app/overlays/dirtbike_speedometer_painter.h"
#include "app/overlays/dirtbike_trip_gauge_painter.h"
#include "app/overlays/elevation_profile_painter.h"
#include "app/overlays/snow_descent_rail_painter.h"
#include "app/overlays/snow_descent_rate_painter.h"
#include "app/overlays/snow_slope_angle_painter.h"
#include "app/overlays/stopwatch_overlay_painter.h"
#include "app/overlays/text_overlay_canvas_painter.h"
#include "app/overlays/track_outline_painter.h"

#include <QHash>

namespace kestrovan {

const StopwatchOverlayData& defaultFactoryStopwatch() {
    static const StopwatchOverlayData data = StopwatchOverlayData::defaults().copyWith(
        {.markers = std::vector<StopwatchMarker>{StopwatchMarker{.timeMs = 0, .action = StopwatchAction::start}}});
    return data;
}

const TextOverlayData& defaultFactoryText() {
    static const TextOverlayData data = [] {
        TextOverlayData d;
        d.content = QStringLiteral("Your text");
        d.animations.inAnim = TextAnimSpec{TextAnimKind::fade, 500, TextAnimDirection::up};
        d.animations.outAnim = TextAnimSpec{TextAnimKind::fade, 500, TextAnimDirection::up};
        d.animations.loopAnim = TextLoopSpec{TextLoopKind::none, TextLoopSpeed::normal};
        d.presetId = QStringLiteral("clean");
        return d;
    }();
    return data;
}

namespace {

using PainterMaker = std::unique_ptr<CanvasPainter> (*)(const OverlayPainterRequest&);

std::unique_ptr<CanvasPainter> aviationGauge(const OverlayPainterRequest& r) {
    return aviationGaugePainterFor(false, r.overlayId, r.settings, r.snapshot);
}

std::unique_ptr<CanvasPainter> fourByFour(const OverlayPainterRequest& r, FourByFourGaugeMode mode) {
    return std::make_unique<FourByFourPitchRollPainter>(r.snapshot, r.settings.fourByFourTilt, mode);
}

// One maker per overlay id, "fourByFourPitchRoll" included although the catalog has no row for it.
const QHash<QString, PainterMaker>& painterMakers() {
    static const QHash<QString, PainterMaker> makers{
        {QStringLiteral("stopwatch"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<StopwatchOverlayPainter>(r.stopwatchData.value_or(defaultFactoryStopwatch()),
                                                              r.stopwatchTimeMs.value_or(kDefaultStopwatchTimeMs));
         }},
        {QStringLiteral("textOverlay"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<TextOverlayCanvasPainter>(TextOverlayPainter(r.textData.value_or(defaultFactoryText()),
                                                                                  r.textTiming.value_or(kDefaultTextTiming),
                                                                                  r.referenceHeight.value_or(kDefaultTextReferenceHeight)));
         }},
        {QStringLiteral("airspeed"), aviationGauge},
        {QStringLiteral("attitude"), aviationGauge},
        {QStringLiteral("altitude"), aviationGauge},
        {QStringLiteral("heading"), aviationGauge},
        {QStringLiteral("turnCoordinator"), aviationGauge},
        {QStringLiteral("verticalSpeed"), aviationGauge},
        {QStringLiteral("map"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<MapOverlayPainter>(r.mapBasemap, r.trackPoints, r.snapshot, r.settings.mapSettings);
         }},
        {QStringLiteral("dirtbikeSpeed"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<DirtbikeSpeedometerPainter>(std::make_shared<const TelemetrySnapshot>(r.snapshot),
                                                                 std::make_shared<const DirtbikeSpeedometerSettings>(r.settings.speedometer));
         }},
        {QStringLiteral("dirtbikeTrip"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<DirtbikeTripGaugePainter>(std::make_shared<const TelemetrySnapshot>(r.snapshot),
                                                               std::make_shared<const DirtbikeTripGaugeSettings>(r.settings.tripGauge),
                                                               r.trackPoints);
         }},
        {QStringLiteral("dirtbikeEndurance"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<DirtbikeEndurancePainter>(std::make_shared<const TelemetrySnapshot>(r.snapshot),
                                                               std::make_shared<const DirtbikeEnduranceSettings>(r.settings.endurance),
                                                               r.trackPoints);
         }},
        {QStringLiteral("trackOutline"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<TrackOutlinePainter>(r.trackPoints, r.snapshot);
         }},
        {QStringLiteral("dirtbikeAltitudeGraph"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             const AviationOverlaySettings& s = r.settings;
             return std::make_unique<DirtbikeAltitudeGraphPainter>(
                 r.snapshot, r.trackPoints, r.altitudeProfile, s.dirtbikeAltitudeFillColor, s.dirtbikeAltitudeFillOpacity,
                 s.dirtbikeAltitudeFillMode, s.dirtbikeAltitudeUnit, s.dirtbikeAltitudeSpeedUnit,
                 s.dirtbikeAltitudeShowAltitudeReadout, s.dirtbikeAltitudeShowSpeedReadout);
         }},
        {QStringLiteral("snowDescentRail"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             const AviationOverlaySettings& s = r.settings;
             return std::make_unique<SnowDescentRailPainter>(
                 r.snapshot, r.trackPoints, r.altitudeProfile, s.snowDescentRailSpeedUnit, s.snowDescentRailAltitudeUnit,
                 s.snowDescentRailShowSpeedReadout, s.snowDescentRailShowAltitudeReadout, s.snowDescentRailVisualIntensity,
                 s.snowDescentRailReadoutsSide, s.snowDescentRailShowTopSpeedBurst, s.snowDescentRailShowVertDropCounter,
                 s.snowDescentRailShowSnowSprayTail, s.snowDescentRailShowTerrainEnergyGlow,
                 s.snowDescentRailShowDifficultyZones, s.snowDescentRailShowLiftLineGates);
         }},
        {QStringLiteral("snowDescentRate"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<SnowDescentRatePainter>(r.snapshot, r.altitudeProfile, r.settings.snowDescentRateUnit,
                                                             r.settings.snowDescentRateReadoutsSide);
         }},
        {QStringLiteral("snowSlopeAngle"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             // The slope overlay has one look whatever skin a project stores.
             const SnowSlopeAngleSettings& slope = r.settings.snowSlopeAngle;
             return std::make_unique<SnowSlopeAnglePainter>(r.snapshot, r.trackPoints, r.altitudeProfile,
                                                            SnowSlopeAngleSkin::slopeLine, slope.sport, slope.showSpeedReadout,
                                                            slope.speedUnit, slope.sprayIntensity);
         }},
        {QStringLiteral("dirtbikeCompass"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<DirtbikeCompassPainter>(r.snapshot.headingDeg, r.settings.showDirtbikeCompassDigitalReadout,
                                                             r.settings.dirtbikeCompassBackgroundOpacity);
         }},
        {QStringLiteral("fighterHud"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<FighterHudPainter>(r.snapshot, r.settings);
         }},
        {QStringLiteral("carSpeed"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> { return std::make_unique<CarSpeedPainter>(r.snapshot); }},
        {QStringLiteral("carGForce"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<DrivingGForcePainter>(r.snapshot.drivingGForce);
         }},
        {QStringLiteral("lapTimer"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<LapTimerPainter>(r.snapshot, r.trackPoints);
         }},
        {QStringLiteral("acceleration"),
         [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
             return std::make_unique<AccelerationPainter>(r.snapshot, r.trackPoints);
         }},
        {QStringLiteral("fourByFourPitch"), [](const OverlayPainterRequest& r) { return fourByFour(r, FourByFourGaugeMode::pitch); }},
        {QStringLiteral("fourByFourRoll"), [](const OverlayPainterRequest& r) { return fourByFour(r, FourByFourGaugeMode::roll); }},
        {QStringLiteral("fourByFourPitchRoll"), [](const OverlayPainterRequest& r) { return fourByFour(r, FourByFourGaugeMode::dual); }},
    };
    return makers;
}

}  // namespace

std::unique_ptr<CanvasPainter> createOverlayPainter(const OverlayPainterRequest& request) {
    const PainterMaker make = painterMakers().value(request.overlayId);
    return make ? make(request) : nullptr;
}

}  // namespace kestrovan
