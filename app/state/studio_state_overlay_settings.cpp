// The overlay-setting operations of the studio state: one option of the overlay settings record at a
// time, each stored as a new record, reported and announced.
#include "app/state/studio_state.h"

#include "app/state/snapshot_calibration.h"
#include "app/state/telemetry_state.h"
#include "app/util/enum_text.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

using Settings = AviationOverlaySettings;

// The clamped number when it moves at least `threshold` away from `stored`; none otherwise (a
// non-finite input changes nothing).
std::optional<double> changedNumber(double stored, double value, double low, double high, double threshold) {
    if (std::isnan(value)) return std::nullopt;
    const double clamped = std::clamp(value, low, high);
    if (std::abs(clamped - stored) < threshold) return std::nullopt;
    return clamped;
}

template <typename T>
Settings withField(const Settings& settings, T Settings::*field, T value) {
    Settings next = settings;
    next.*field = std::move(value);
    return next;
}

template <typename Sub, typename T>
Settings withSubField(const Settings& settings, Sub Settings::*sub, T Sub::*field, T value) {
    Settings next = settings;
    (next.*sub).*field = std::move(value);
    return next;
}

// Points further than half a millisecond from `timeMs`, or none when no point lies that close.
std::optional<std::vector<double>> withoutPointsNear(const std::vector<double>& points, double timeMs) {
    std::vector<double> kept;
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept),
                 [timeMs](double p) { return std::abs(p - timeMs) > 0.5; });
    if (kept.size() == points.size()) return std::nullopt;
    return kept;
}

std::vector<double> withPoint(std::vector<double> points, double timeMs) {
    points.push_back(std::max(0.0, timeMs));
    return points;
}

}  // namespace

void StudioState::commitSetting(Settings next, const QString& overlayId, const QString& setting, const QVariant& value) {
    overlaySettings_ = std::move(next);
    if (overlayId.isEmpty()) trackSelectedOverlaySetting(setting, value);
    else trackOverlaySettingChanged(overlayId, setting, value);
    emit changed();
}

void StudioState::installOverlaySettings(const Settings& settings) {
    overlaySettings_ = settings;
    emit changed();
}

TelemetrySnapshot StudioState::calibrateSnapshot(const TelemetrySnapshot& snapshot) const {
    return kestrovan::calibrateSnapshot(overlaySettings_, snapshot);
}

QString StudioState::fourByFourOverlayId() const {
    return selectedOverlayId_ == QLatin1String("fourByFourRoll") ? QStringLiteral("fourByFourRoll")
                                                                  : QStringLiteral("fourByFourPitch");
}

// ---- Switches

#define KESTROVAN_SWITCH(Operation, field, overlayId, setting)                                               \
    void StudioState::Operation(bool value) {                                                                \
        if (overlaySettings_.field == value) return;                                                         \
        commitSetting(withField(overlaySettings_, &Settings::field, value), QStringLiteral(overlayId),       \
                      QStringLiteral(setting), value);                                                       \
    }
#define KESTROVAN_SUB_SWITCH(Operation, Sub, sub, field, overlayId, setting)                                 \
    void StudioState::Operation(bool value) {                                                                \
        if (overlaySettings_.sub.field == value) return;                                                     \
        commitSetting(withSubField(overlaySettings_, &Settings::sub, &Sub::field, value), QStringLiteral(overlayId), \
                      QStringLiteral(setting), value);                                                       \
    }

KESTROVAN_SWITCH(setAirspeedDigitalReadout, showAirspeedDigitalReadout, "airspeed", "digital_readout")
KESTROVAN_SWITCH(setDirtbikeCompassDigitalReadout, showDirtbikeCompassDigitalReadout, "dirtbikeCompass", "digital_readout")
KESTROVAN_SWITCH(setDirtbikeAltitudeShowAltitudeReadout, dirtbikeAltitudeShowAltitudeReadout, "dirtbikeAltitudeGraph",
                 "show_altitude_readout")
KESTROVAN_SWITCH(setDirtbikeAltitudeShowSpeedReadout, dirtbikeAltitudeShowSpeedReadout, "dirtbikeAltitudeGraph",
                 "show_speed_readout")
KESTROVAN_SWITCH(setSnowDescentRailShowSpeedReadout, snowDescentRailShowSpeedReadout, "snowDescentRail", "show_speed_readout")
KESTROVAN_SWITCH(setSnowDescentRailShowAltitudeReadout, snowDescentRailShowAltitudeReadout, "snowDescentRail",
                 "show_altitude_readout")
KESTROVAN_SWITCH(setSnowDescentRailShowTopSpeedBurst, snowDescentRailShowTopSpeedBurst, "snowDescentRail",
                 "show_top_speed_burst")
KESTROVAN_SWITCH(setSnowDescentRailShowVertDropCounter, snowDescentRailShowVertDropCounter, "snowDescentRail",
                 "show_vert_drop_counter")
KESTROVAN_SWITCH(setSnowDescentRailShowSnowSprayTail, snowDescentRailShowSnowSprayTail, "snowDescentRail",
                 "show_snow_spray_tail")
KESTROVAN_SUB_SWITCH(setSlopeLineShowSpeedReadout, SnowSlopeAngleSettings, snowSlopeAngle, showSpeedReadout,
                     "snowSlopeAngle", "show_speed_readout")
KESTROVAN_SUB_SWITCH(setFourByFourShowNumericReadout, FourByFourTiltSettings, fourByFourTilt, showNumericReadout, "",
                     "show_numeric_readout")
KESTROVAN_SUB_SWITCH(setFourByFourShowHorizon, FourByFourTiltSettings, fourByFourTilt, showHorizon, "", "show_horizon")
KESTROVAN_SUB_SWITCH(setEnduranceShowAvg, DirtbikeEnduranceSettings, endurance, showAvg, "dirtbikeEndurance", "show_avg")
KESTROVAN_SUB_SWITCH(setEnduranceShowMax, DirtbikeEnduranceSettings, endurance, showMax, "dirtbikeEndurance", "show_max")
KESTROVAN_SUB_SWITCH(setEnduranceShowRt, DirtbikeEnduranceSettings, endurance, showRt, "dirtbikeEndurance", "show_rt")
KESTROVAN_SUB_SWITCH(setEnduranceShowClock, DirtbikeEnduranceSettings, endurance, showClock, "dirtbikeEndurance",
                     "show_clock")
KESTROVAN_SUB_SWITCH(setEnduranceShowOuterShell, DirtbikeEnduranceSettings, endurance, showOuterShell,
                     "dirtbikeEndurance", "show_outer_shell")
KESTROVAN_SUB_SWITCH(setSpeedometerShowClassicDigitalReadout, DirtbikeSpeedometerSettings, speedometer,
                     showClassicDigitalReadout, "dirtbikeSpeed", "show_classic_digital_readout")
KESTROVAN_SWITCH(setHudGlowEnabled, hudGlowEnabled, "fighterHud", "glow_enabled")
KESTROVAN_SWITCH(setHudShowCardinals, hudShowCardinals, "fighterHud", "show_cardinals")
KESTROVAN_SWITCH(setHudShowDigitalHeading, hudShowDigitalHeading, "fighterHud", "show_digital_heading")
KESTROVAN_SWITCH(setHudShowTrendMarkers, hudShowTrendMarkers, "fighterHud", "show_trend_markers")

// ---- Choices

#define KESTROVAN_CHOICE(Operation, Type, field, overlayId, setting)                                         \
    void StudioState::Operation(Type value) {                                                                \
        if (overlaySettings_.field == value) return;                                                         \
        commitSetting(withField(overlaySettings_, &Settings::field, value), QStringLiteral(overlayId),       \
                      QStringLiteral(setting), enumText(value));                                             \
    }
#define KESTROVAN_SUB_CHOICE(Operation, Type, Sub, sub, field, overlayId, setting)                           \
    void StudioState::Operation(Type value) {                                                                \
        if (overlaySettings_.sub.field == value) return;                                                     \
        commitSetting(withSubField(overlaySettings_, &Settings::sub, &Sub::field, value), QStringLiteral(overlayId), \
                      QStringLiteral(setting), enumText(value));                                             \
    }

KESTROVAN_CHOICE(setAirspeedUnit, AviationAirspeedUnit, airspeedUnit, "airspeed", "unit")
KESTROVAN_CHOICE(setDirtbikeAltitudeSpeedUnit, SpeedometerUnit, dirtbikeAltitudeSpeedUnit, "dirtbikeAltitudeGraph",
                 "speed_unit")
KESTROVAN_CHOICE(setDirtbikeAltitudeUnit, DirtbikeAltitudeUnit, dirtbikeAltitudeUnit, "dirtbikeAltitudeGraph",
                 "altitude_unit")
KESTROVAN_CHOICE(setDirtbikeAltitudeFillMode, DirtbikeAltitudeFillMode, dirtbikeAltitudeFillMode,
                 "dirtbikeAltitudeGraph", "fill_mode")
KESTROVAN_CHOICE(setSnowDescentRailSpeedUnit, SpeedometerUnit, snowDescentRailSpeedUnit, "snowDescentRail", "speed_unit")
KESTROVAN_CHOICE(setSnowDescentRailAltitudeUnit, DirtbikeAltitudeUnit, snowDescentRailAltitudeUnit, "snowDescentRail",
                 "altitude_unit")
KESTROVAN_CHOICE(setSnowDescentRailReadoutsSide, GaugeMarkingsSide, snowDescentRailReadoutsSide, "snowDescentRail",
                 "readouts_side")
KESTROVAN_CHOICE(setSnowDescentRateUnit, SnowVerticalSpeedUnit, snowDescentRateUnit, "snowDescentRate", "unit")
KESTROVAN_CHOICE(setSnowDescentRateReadoutsSide, GaugeMarkingsSide, snowDescentRateReadoutsSide, "snowDescentRate",
                 "readouts_side")
KESTROVAN_SUB_CHOICE(setSlopeLineSpeedUnit, SpeedometerUnit, SnowSlopeAngleSettings, snowSlopeAngle, speedUnit,
                     "snowSlopeAngle", "speed_unit")
KESTROVAN_SUB_CHOICE(setSlopeLineSport, SlopeLineSport, SnowSlopeAngleSettings, snowSlopeAngle, sport, "snowSlopeAngle",
                     "slope_line_sport")
KESTROVAN_SUB_CHOICE(setFourByFourPitchMarkingsSide, GaugeMarkingsSide, FourByFourTiltSettings, fourByFourTilt,
                     pitchMarkingsSide, "fourByFourPitch", "markings_side")
KESTROVAN_SUB_CHOICE(setFourByFourRollMarkingsSide, GaugeMarkingsSide, FourByFourTiltSettings, fourByFourTilt,
                     rollMarkingsSide, "fourByFourRoll", "markings_side")
KESTROVAN_SUB_CHOICE(setFourByFourStyle, FourByFourGaugeStyle, FourByFourTiltSettings, fourByFourTilt, style, "", "style")
KESTROVAN_SUB_CHOICE(setEnduranceColorTheme, DirtbikeEnduranceColorTheme, DirtbikeEnduranceSettings, endurance,
                     colorTheme, "dirtbikeEndurance", "color_theme")
KESTROVAN_SUB_CHOICE(setTripGaugeUnit, SpeedometerUnit, DirtbikeTripGaugeSettings, tripGauge, unit, "dirtbikeTrip", "unit")
KESTROVAN_SUB_CHOICE(setTripGaugeStyle, DirtbikeTripStyle, DirtbikeTripGaugeSettings, tripGauge, style, "dirtbikeTrip",
                     "style")
KESTROVAN_SUB_CHOICE(setTripGaugeRollerStyle, DirtbikeTripRollerStyle, DirtbikeTripGaugeSettings, tripGauge, rollerStyle,
                     "dirtbikeTrip", "roller_style")
KESTROVAN_SUB_CHOICE(setSpeedometerStyle, DirtbikeSpeedStyle, DirtbikeSpeedometerSettings, speedometer, style,
                     "dirtbikeSpeed", "style")
KESTROVAN_CHOICE(setHudSpeedUnit, HudSpeedUnit, hudSpeedUnit, "fighterHud", "speed_unit")
KESTROVAN_CHOICE(setHudAltitudeUnit, HudAltitudeUnit, hudAltitudeUnit, "fighterHud", "altitude_unit")

// ---- Numbers

#define KESTROVAN_NUMBER(Operation, field, low, high, threshold, overlayId, setting)                         \
    void StudioState::Operation(double value) {                                                              \
        const std::optional<double> v = changedNumber(overlaySettings_.field, value, low, high, threshold);  \
        if (!v) return;                                                                                      \
        commitSetting(withField(overlaySettings_, &Settings::field, *v), QStringLiteral(overlayId),          \
                      QStringLiteral(setting), *v);                                                          \
    }
#define KESTROVAN_SUB_NUMBER(Operation, Sub, sub, field, low, high, threshold, overlayId, setting)           \
    void StudioState::Operation(double value) {                                                              \
        const std::optional<double> v = changedNumber(overlaySettings_.sub.field, value, low, high, threshold); \
        if (!v) return;                                                                                      \
        commitSetting(withSubField(overlaySettings_, &Settings::sub, &Sub::field, *v), QStringLiteral(overlayId), \
                      QStringLiteral(setting), *v);                                                          \
    }

KESTROVAN_NUMBER(setDirtbikeCompassBackgroundOpacity, dirtbikeCompassBackgroundOpacity, 0.0, 1.0, 0.001,
                 "dirtbikeCompass", "background_opacity")
KESTROVAN_NUMBER(setDirtbikeAltitudeFillOpacity, dirtbikeAltitudeFillOpacity, 0.0, 1.0, 0.001, "dirtbikeAltitudeGraph",
                 "fill_opacity")
KESTROVAN_NUMBER(setSnowDescentRailVisualIntensity, snowDescentRailVisualIntensity, 0.0, 1.0, 0.001, "snowDescentRail",
                 "visual_intensity")
KESTROVAN_SUB_NUMBER(setSlopeLineSprayIntensity, SnowSlopeAngleSettings, snowSlopeAngle, sprayIntensity, 0.0, 1.0, 0.001,
                     "snowSlopeAngle", "spray_intensity")
KESTROVAN_SUB_NUMBER(setEnduranceSurfaceOpacity, DirtbikeEnduranceSettings, endurance, surfaceOpacity, 0.0, 1.0, 0.001,
                     "dirtbikeEndurance", "surface_opacity")
KESTROVAN_SUB_NUMBER(setTripGaugeOpacity, DirtbikeTripGaugeSettings, tripGauge, gaugeOpacity, 0.0, 1.0, 0.001,
                     "dirtbikeTrip", "opacity")
KESTROVAN_SUB_NUMBER(setSpeedometerOpacity, DirtbikeSpeedometerSettings, speedometer, gaugeOpacity, 0.0, 1.0, 0.001,
                     "dirtbikeSpeed", "opacity")
KESTROVAN_NUMBER(setHudGlowStrength, hudGlowStrength, 0.0, 1.0, 0.001, "fighterHud", "glow_strength")
KESTROVAN_NUMBER(setGaugeBackgroundOpacity, gaugeBackgroundOpacity, 0.0, 1.0, 0.001, "", "gauge_background_opacity")
KESTROVAN_SUB_NUMBER(setFourByFourPitchDialRange, FourByFourTiltSettings, fourByFourTilt, pitchDialRangeDeg, 10.0, 90.0,
                     0.1, "fourByFourPitch", "dial_range_deg")
KESTROVAN_SUB_NUMBER(setFourByFourRollDialRange, FourByFourTiltSettings, fourByFourTilt, rollDialRangeDeg, 10.0, 90.0,
                     0.1, "fourByFourRoll", "dial_range_deg")

// ---- Colours

void StudioState::setDirtbikeAltitudeFillColor(const QColor& value) {
    if (overlaySettings_.dirtbikeAltitudeFillColor == value) return;
    commitSetting(withField(overlaySettings_, &Settings::dirtbikeAltitudeFillColor, value),
                  QStringLiteral("dirtbikeAltitudeGraph"), QStringLiteral("fill_color"), value);
}

void StudioState::setHudColor(const QColor& value) {
    if (overlaySettings_.hudColor == value) return;
    commitSetting(withField(overlaySettings_, &Settings::hudColor, value), QStringLiteral("fighterHud"),
                  QStringLiteral("color"), value);
}

#undef KESTROVAN_SWITCH
#undef KESTROVAN_SUB_SWITCH
#undef KESTROVAN_CHOICE
#undef KESTROVAN_SUB_CHOICE
#undef KESTROVAN_NUMBER
#undef KESTROVAN_SUB_NUMBER

// ---- Speedometer

double StudioState::autoSpeedometerMax(const SharedList<TelemetryTrackPoint>& trackPoints, SpeedometerUnit unit) {
    double peakMps = 0;
    for (const TelemetryTrackPoint& point : trackPoints) {
        if (std::isfinite(point.speedMps)) peakMps = std::max(peakMps, point.speedMps);
    }
    const double value = unit == SpeedometerUnit::kph ? std::max(peakMps * 3.6, 130.0) : std::max(peakMps * 2.23693629, 80.0);
    return std::clamp(std::ceil(value / 5.0) * 5.0, 20.0, 500.0);
}

double StudioState::autoSpeedometerMax(const TelemetryState* telemetry, SpeedometerUnit unit) {
    if (!telemetry || !telemetry->activeDataset()) return autoSpeedometerMax(SharedList<TelemetryTrackPoint>(), unit);
    return autoSpeedometerMax(telemetry->activeDataset()->trackPointsFor(telemetry->dataMode()), unit);
}

void StudioState::applyAutoSpeedometerMax(const TelemetryState* telemetry) {
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    if (!speedometer.maxSpeedIsAuto) return;
    const double maximum = autoSpeedometerMax(telemetry, speedometer.unit);
    if (std::abs(maximum - speedometer.maxSpeed) < 0.01) return;
    overlaySettings_ =
        overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.maxSpeed = maximum, .maxSpeedIsAuto = true})});
    emit changed();
}

void StudioState::setSpeedometerUnit(SpeedometerUnit unit, const TelemetryState* telemetry) {
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    if (speedometer.unit == unit) return;
    double maximum = unit == SpeedometerUnit::kph ? speedometer.maxSpeed * 1.609344 : speedometer.maxSpeed / 1.609344;
    if (speedometer.maxSpeedIsAuto) maximum = autoSpeedometerMax(telemetry, unit);
    commitSetting(overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.unit = unit, .maxSpeed = maximum})}),
                  QStringLiteral("dirtbikeSpeed"), QStringLiteral("unit"), enumText(unit));
}

void StudioState::setSpeedometerMaxSpeed(double value) {
    if (std::isnan(value)) return;
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    const double clamped = std::clamp(value, 20.0, 500.0);
    if (!speedometer.maxSpeedIsAuto && std::abs(clamped - speedometer.maxSpeed) < 0.01) return;
    commitSetting(
        overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.maxSpeed = clamped, .maxSpeedIsAuto = false})}),
        QStringLiteral("dirtbikeSpeed"), QStringLiteral("max_speed"), clamped);
}

void StudioState::setSpeedometerMaxSpeedAuto(const TelemetryState* telemetry) {
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    const double maximum = autoSpeedometerMax(telemetry, speedometer.unit);
    commitSetting(
        overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.maxSpeed = maximum, .maxSpeedIsAuto = true})}),
        QStringLiteral("dirtbikeSpeed"), QStringLiteral("max_speed_auto"), true);
}

// ---- Reset points

void StudioState::addEnduranceRtResetPoint(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    const DirtbikeEnduranceSettings next = endurance.copyWith({.rtResetPointsMs = withPoint(endurance.rtResetPointsMs, timeMs)});
    if (next.rtResetPointsMs.size() <= endurance.rtResetPointsMs.size()) return;
    commitSetting(overlaySettings_.copyWith({.endurance = next}), QStringLiteral("dirtbikeEndurance"),
                  QStringLiteral("rt_reset_point_added"), true);
}

void StudioState::addEnduranceOdoResetPoint(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    const DirtbikeEnduranceSettings next =
        endurance.copyWith({.odoResetPointsMs = withPoint(endurance.odoResetPointsMs, timeMs)});
    if (next.odoResetPointsMs.size() <= endurance.odoResetPointsMs.size()) return;
    commitSetting(overlaySettings_.copyWith({.endurance = next}), QStringLiteral("dirtbikeEndurance"),
                  QStringLiteral("odo_reset_point_added"), true);
}

void StudioState::addTripResetPoint(double timeMs) {
    const DirtbikeTripGaugeSettings& trip = overlaySettings_.tripGauge;
    const DirtbikeTripGaugeSettings next = trip.copyWith({.tripResetPointsMs = withPoint(trip.tripResetPointsMs, timeMs)});
    if (next.tripResetPointsMs.size() <= trip.tripResetPointsMs.size()) return;
    commitSetting(overlaySettings_.copyWith({.tripGauge = next}), QStringLiteral("dirtbikeTrip"),
                  QStringLiteral("reset_point_added"), true);
}

void StudioState::removeRtResetPointNear(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    std::optional<std::vector<double>> kept = withoutPointsNear(endurance.rtResetPointsMs, timeMs);
    if (!kept) return;
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.rtResetPointsMs = std::move(*kept)})}),
                  QStringLiteral("dirtbikeEndurance"), QStringLiteral("rt_reset_point_removed"), true);
}

void StudioState::removeOdoResetPointNear(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    std::optional<std::vector<double>> kept = withoutPointsNear(endurance.odoResetPointsMs, timeMs);
    if (!kept) return;
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.odoResetPointsMs = std::move(*kept)})}),
                  QStringLiteral("dirtbikeEndurance"), QStringLiteral("odo_reset_point_removed"), true);
}

void StudioState::removeTripResetPointNear(double timeMs) {
    const DirtbikeTripGaugeSettings& trip = overlaySettings_.tripGauge;
    std::optional<std::vector<double>> kept = withoutPointsNear(trip.tripResetPointsMs, timeMs);
    if (!kept) return;
    commitSetting(overlaySettings_.copyWith({.tripGauge = trip.copyWith({.tripResetPointsMs = std::move(*kept)})}),
                  QStringLiteral("dirtbikeTrip"), QStringLiteral("reset_point_removed"), true);
}

// ---- Endurance clock

void StudioState::setEnduranceClockStartOverride(int secondsOfDay) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    const int clamped = std::clamp(secondsOfDay, 0, 86399);
    if (endurance.clockStartTimeOfDaySecondsOverride == clamped) return;
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.clockStartTimeOfDaySecondsOverride = clamped})}),
                  QStringLiteral("dirtbikeEndurance"), QStringLiteral("clock_start_override"), true);
}

void StudioState::clearEnduranceClockStartTimeOverride() {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    if (!endurance.clockStartTimeOfDaySecondsOverride) return;
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.clearClockStartTimeOfDaySecondsOverride = true})}),
                  QStringLiteral("dirtbikeEndurance"), QStringLiteral("clock_start_override"), false);
}

// ---- Calibrations and mounts

void StudioState::calibrateAttitudeFromSnapshot(const TelemetrySnapshot& snapshot) {
    commitSetting(kestrovan::calibrateAttitudeFromSnapshot(overlaySettings_, snapshot), QStringLiteral("attitude"),
                  QStringLiteral("calibration"), QStringLiteral("snapshot"));
}

void StudioState::resetAttitudeCalibration() {
    const AttitudeCalibration& calibration = overlaySettings_.attitudeCalibration;
    if (calibration.pitchOffset == 0 && calibration.rollOffset == 0) return;
    commitSetting(overlaySettings_.copyWith({.attitudeCalibration = AttitudeCalibration{}}), QStringLiteral("attitude"),
                  QStringLiteral("calibration"), QStringLiteral("reset"));
}

void StudioState::calibrateFourByFourFromSnapshot(const TelemetrySnapshot& snapshot) {
    commitSetting(kestrovan::calibrateFourByFourFromSnapshot(overlaySettings_, snapshot), fourByFourOverlayId(),
                  QStringLiteral("calibration"), QStringLiteral("snapshot"));
}

void StudioState::resetFourByFourCalibration() {
    const FourByFourTiltSettings& tilt = overlaySettings_.fourByFourTilt;
    if (tilt.calibration.pitchOffset == 0 && tilt.calibration.rollOffset == 0) return;
    commitSetting(overlaySettings_.copyWith({.fourByFourTilt = tilt.copyWith({.calibration = AttitudeCalibration{}})}),
                  fourByFourOverlayId(), QStringLiteral("calibration"), QStringLiteral("reset"));
}

void StudioState::setAttitudeMount(const AttitudeMount::Changes& changes) {
    const AttitudeMount mount = overlaySettings_.attitudeMount.copyWith(changes);
    if (mount == overlaySettings_.attitudeMount) return;
    overlaySettings_ = overlaySettings_.copyWith({.attitudeMount = mount, .attitudeCalibration = AttitudeCalibration{}});
    trackOverlaySettingChanged(QStringLiteral("attitude"), QStringLiteral("mount_facing"), enumText(mount.facing));
    trackOverlaySettingChanged(QStringLiteral("attitude"), QStringLiteral("mount_upside_down"), mount.upsideDown);
    emit changed();
}

void StudioState::setFourByFourMount(const AttitudeMount::Changes& changes) {
    const FourByFourTiltSettings& tilt = overlaySettings_.fourByFourTilt;
    const AttitudeMount mount = tilt.mount.copyWith(changes);
    if (mount == tilt.mount) return;
    overlaySettings_ =
        overlaySettings_.copyWith({.fourByFourTilt = tilt.copyWith({.mount = mount, .calibration = AttitudeCalibration{}})});
    const QString overlayId = fourByFourOverlayId();
    trackOverlaySettingChanged(overlayId, QStringLiteral("mount_facing"), enumText(mount.facing));
    trackOverlaySettingChanged(overlayId, QStringLiteral("mount_upside_down"), mount.upsideDown);
    emit changed();
}

// ---- Altimeter zero

void StudioState::setAltimeterZeroReference(const TelemetrySnapshot& snapshot) {
    const double altitudeFt = snapshot.altitudeFt;
    if (!std::isfinite(altitudeFt)) return;
    if (std::abs(altitudeFt - overlaySettings_.altimeterZeroReferenceFt) < 0.01) return;
    commitSetting(overlaySettings_.copyWith({.altimeterZeroReferenceFt = altitudeFt}), QStringLiteral("altitude"),
                  QStringLiteral("zero_reference_ft"), altitudeFt);
}

void StudioState::resetAltimeterZeroReference() {
    if (std::abs(overlaySettings_.altimeterZeroReferenceFt) < 0.01) return;
    commitSetting(overlaySettings_.copyWith({.altimeterZeroReferenceFt = 0.0}), QStringLiteral("altitude"),
                  QStringLiteral("zero_reference_ft"), 0);
}

// ---- Airspeed bands and map

void StudioState::setAirspeedBand(const QString& key, double value) {
    double knots = value;
    if (overlaySettings_.airspeedUnit == AviationAirspeedUnit::kph) knots = value / 1.852;
    else if (overlaySettings_.airspeedUnit == AviationAirspeedUnit::mph) knots = value / 1.150779448;
    AirspeedBands::Changes edge;
    const std::pair<const char*, std::optional<double> AirspeedBands::Changes::*> edges[] = {
        {"min", &AirspeedBands::Changes::min},
        {"max", &AirspeedBands::Changes::max},
        {"whiteStart", &AirspeedBands::Changes::whiteStart},
        {"whiteEnd", &AirspeedBands::Changes::whiteEnd},
        {"greenStart", &AirspeedBands::Changes::greenStart},
        {"greenEnd", &AirspeedBands::Changes::greenEnd},
        {"yellowStart", &AirspeedBands::Changes::yellowStart},
        {"yellowEnd", &AirspeedBands::Changes::yellowEnd},
        {"redStart", &AirspeedBands::Changes::redStart},
    };
    for (const auto& [name, field] : edges) {
        if (key == QLatin1String(name) && std::isfinite(knots)) edge.*field = knots;
    }
    commitSetting(overlaySettings_.copyWith({.airspeedBands = overlaySettings_.airspeedBands.copyWith(edge)}),
                  QStringLiteral("airspeed"), QStringLiteral("band_") + key, value);
}

void StudioState::setMapSettings(const MapOverlaySettings& settings) {
    if (&settings == &overlaySettings_.mapSettings) return;
    const MapOverlaySettings copy = settings;
    commitSetting(overlaySettings_.copyWith({.mapSettings = copy}), QStringLiteral("map"), QStringLiteral("settings"),
                  enumText(copy.style));
}

// ---- Live preview calibration

void StudioState::setInsta360RealtimeCalibration(const NativeSphericalPreviewCalibration& calibration) {
    const NativeSphericalPreviewCalibration clamped{std::clamp(calibration.radiusScale, 0.4, 0.56),
                                                    std::clamp(calibration.maxThetaDeg, 85.0, 125.0),
                                                    std::clamp(calibration.seamBlendWidth, 0.0, 0.35),
                                                    std::clamp(calibration.backRotationDeg, -180.0, 180.0)};
    if (clamped == insta360RealtimeCalibration_) return;
    insta360RealtimeCalibration_ = clamped;
    emit changed();
}

void StudioState::resetInsta360RealtimeCalibration() {
    setInsta360RealtimeCalibration(NativeSphericalPreviewCalibration::defaults());
}

}  // namespace kestrovan
