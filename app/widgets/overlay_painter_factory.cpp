/*
 * Turns an overlay id and a bundle of request data into the painter that draws it. The stopwatch
 * and text overlays are matched first and draw from their own data, with built-in defaults for
 * whatever the request leaves out. The aviation lookup comes next, and then a chain of exact id
 * comparisons hands each painter the parts of the snapshot, track points, altitude profile and
 * settings it takes. An id that matches nowhere gives a null pointer, which callers must expect.
 */
#include "app/widgets/overlay_painter_factory.h"

#include "app/widgets/aviation_gauge_painter_for.h"
#include "app/widgets/acceleration_painter.h"
#include "app/widgets/car_speed_painter.h"
#include "app/widgets/lap_timer_painter.h"
#include "app/widgets/driving_g_force_painter.h"
#include "app/widgets/fighter_hud_painter.h"
#include "app/widgets/four_by_four_pitch_roll_painter.h"
#include "app/widgets/sport_overlay_painters.h"
#include "app/widgets/stopwatch_overlay_painter.h"
#include "app/widgets/text_overlay_canvas_painter.h"

namespace kestrovan {

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// Its single marker starts the stopwatch at 0 ms.
const StopwatchOverlayData& defaultFactoryStopwatch() {
    static const StopwatchOverlayData data = StopwatchOverlayData::defaults().copyWith(
        {.markers = std::vector<StopwatchMarker>{StopwatchMarker{.timeMs = 0, .action = StopwatchAction::start}}});
    return data;
}

// The lambda runs once, on the first call, and later calls share the same object. Fades in and out
// are set, while the loop animation is none.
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

std::unique_ptr<CanvasPainter> createOverlayPainter(const OverlayPainterRequest& r) {
    const QString& id = r.overlayId;
    const AviationOverlaySettings& s = r.settings;
    // Each missing field falls back on its own, so a request with a time but no stopwatch data
    // shows the default markers at that time.
    if (id == QLatin1String("stopwatch"))
        return std::make_unique<StopwatchOverlayPainter>(r.stopwatchData.value_or(defaultFactoryStopwatch()),
                                                         r.stopwatchTimeMs.value_or(kDefaultStopwatchTimeMs));
    if (id == QLatin1String("textOverlay"))
        return std::make_unique<TextOverlayCanvasPainter>(TextOverlayPainter(
            r.textData.value_or(defaultFactoryText()), r.textTiming.value_or(kDefaultTextTiming),
            r.referenceHeight.value_or(kDefaultTextReferenceHeight)));
    // A null result means the id is not an aviation gauge and the search goes on. An id that this
    // lookup accepts never reaches the comparisons below.
    if (auto gauge = aviationGaugePainterFor(false, id, s, r.snapshot)) return gauge;

    if (id == QLatin1String("map"))
        return std::make_unique<MapOverlayPainter>(r.mapBasemap, r.trackPoints, r.snapshot, s.mapSettings);
    if (id == QLatin1String("dirtbikeSpeed")) return std::make_unique<DirtbikeSpeedometerPainter>(r.snapshot, s.speedometer);
    if (id == QLatin1String("dirtbikeTrip"))
        return std::make_unique<DirtbikeTripGaugePainter>(r.snapshot, s.tripGauge, r.trackPoints);
    if (id == QLatin1String("dirtbikeEndurance"))
        return std::make_unique<DirtbikeEndurancePainter>(r.snapshot, s.endurance, r.trackPoints);
    if (id == QLatin1String("trackOutline")) return std::make_unique<TrackOutlinePainter>(r.trackPoints, r.snapshot);
    // The settings go in by position, altitude unit before speed unit. The descent rail below
    // takes them the other way round, speed first, so the argument lists cannot be copied from one
    // to the other.
    if (id == QLatin1String("dirtbikeAltitudeGraph"))
        return std::make_unique<DirtbikeAltitudeGraphPainter>(
            r.snapshot, r.trackPoints, r.altitudeProfile, s.dirtbikeAltitudeFillColor, s.dirtbikeAltitudeFillOpacity,
            s.dirtbikeAltitudeFillMode, s.dirtbikeAltitudeUnit, s.dirtbikeAltitudeSpeedUnit,
            s.dirtbikeAltitudeShowAltitudeReadout, s.dirtbikeAltitudeShowSpeedReadout);
    if (id == QLatin1String("snowDescentRail"))
        return std::make_unique<SnowDescentRailPainter>(
            r.snapshot, r.trackPoints, r.altitudeProfile, s.snowDescentRailSpeedUnit, s.snowDescentRailAltitudeUnit,
            s.snowDescentRailShowSpeedReadout, s.snowDescentRailShowAltitudeReadout, s.snowDescentRailVisualIntensity,
            s.snowDescentRailReadoutsSide, s.snowDescentRailShowTopSpeedBurst, s.snowDescentRailShowVertDropCounter,
            s.snowDescentRailShowSnowSprayTail, s.snowDescentRailShowTerrainEnergyGlow,
            s.snowDescentRailShowDifficultyZones, s.snowDescentRailShowLiftLineGates);
    if (id == QLatin1String("snowDescentRate"))
        return std::make_unique<SnowDescentRatePainter>(r.snapshot, r.altitudeProfile, s.snowDescentRateUnit,
                                                        s.snowDescentRateReadoutsSide);
    if (id == QLatin1String("snowSlopeAngle"))
        // The slope overlay has one look whatever skin a project stores.
        return std::make_unique<SnowSlopeAnglePainter>(r.snapshot, r.trackPoints, r.altitudeProfile,
                                                       SnowSlopeAngleSkin::slopeLine, s.snowSlopeAngle.sport,
                                                       s.snowSlopeAngle.showSpeedReadout, s.snowSlopeAngle.speedUnit,
                                                       s.snowSlopeAngle.sprayIntensity);
    // This painter gets the heading alone instead of the snapshot, so other telemetry cannot
    // affect the compass.
    if (id == QLatin1String("dirtbikeCompass"))
        return std::make_unique<DirtbikeCompassPainter>(r.snapshot.headingDeg, s.showDirtbikeCompassDigitalReadout,
                                                        s.dirtbikeCompassBackgroundOpacity);
    if (id == QLatin1String("fighterHud")) return std::make_unique<FighterHudPainter>(r.snapshot, s);
    if (id == QLatin1String("carSpeed")) return std::make_unique<CarSpeedPainter>(r.snapshot);
    if (id == QLatin1String("carGForce")) return std::make_unique<DrivingGForcePainter>(r.snapshot.drivingGForce);
    if (id == QLatin1String("lapTimer")) return std::make_unique<LapTimerPainter>(r.snapshot, r.trackPoints);
    if (id == QLatin1String("acceleration")) return std::make_unique<AccelerationPainter>(r.snapshot, r.trackPoints);
    // Pitch, roll and the combined gauge share one painter class and the same tilt settings; the
    // mode argument is the sole difference between the three branches.
    if (id == QLatin1String("fourByFourPitch"))
        return std::make_unique<FourByFourPitchRollPainter>(r.snapshot, s.fourByFourTilt, FourByFourGaugeMode::pitch);
    if (id == QLatin1String("fourByFourRoll"))
        return std::make_unique<FourByFourPitchRollPainter>(r.snapshot, s.fourByFourTilt, FourByFourGaugeMode::roll);
    if (id == QLatin1String("fourByFourPitchRoll"))
        return std::make_unique<FourByFourPitchRollPainter>(r.snapshot, s.fourByFourTilt, FourByFourGaugeMode::dual);
    // Comparisons are case-sensitive, so "Map" ends here just like an unknown id.
    return nullptr;
}

}  // namespace kestrovan
