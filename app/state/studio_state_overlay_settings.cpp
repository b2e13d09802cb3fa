// The overlay-setting operations of the studio state: one option of the overlay settings record at a
// time, each stored as a new record, reported and announced.
#include "app/state/studio_state.h"

#include "app/overlays/kinds/map_kind.h"
#include "app/state/snapshot_calibration.h"
#include "app/state/telemetry_state.h"
#include "app/util/enum_text.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

using Settings = AviationOverlaySettings;

// The id a hand-written operation reports its overlay by.
QString reportedKindId(const char* id) { return QString::fromLatin1(id); }

// Points further than half a millisecond from `timeMs`, or none when no point lies that close.
std::optional<std::vector<double>> withoutPointsNear(const std::vector<double>& points, double timeMs) {
    std::vector<double> kept;
    // A point is removed when it lies within 0.5 ms, limit included: with timeMs 1000.2, the
    // points 1000 and 1000.4 go (0.2 away) and 1001 stays (0.8 away).
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept),
                 [timeMs](double p) { return std::abs(p - timeMs) > 0.5; });
    // Equal sizes mean that nothing matched, which includes an empty list. The removers return on
    // none, so they neither report nor announce a change that did not happen.
    if (kept.size() == points.size()) return std::nullopt;
    return kept;
}

// Takes the list by value, so the list inside the current settings record stays as it is until the
// new record is committed. A negative time is stored as 0, and so is NaN, because std::max keeps
// its first argument when the comparison fails.
std::vector<double> withPoint(std::vector<double> points, double timeMs) {
    points.push_back(std::max(0.0, timeMs));
    return points;
}

}  // namespace

// Stores first, then reports, then emits, so a listener of changed() already reads the new record.
// An empty overlayId reports the setting against the selected overlay instead of a named one.
void StudioState::commitSetting(Settings next, const QString& overlayId, const QString& setting, const QVariant& value) {
    overlaySettings_ = std::move(next);
    if (overlayId.isEmpty()) trackSelectedOverlaySetting(setting, value);
    else trackOverlaySettingChanged(overlayId, setting, value);
    emit changed();
}

// Converts its Latin-1 texts and forwards, so the order of storing, reporting and emitting is kept
// in one place.
void StudioState::commitSetting(Settings next, const char* overlayId, const char* setting, const QVariant& value) {
    commitSetting(std::move(next), QString::fromLatin1(overlayId), QString::fromLatin1(setting), value);
}

// Replaces the whole record without reporting any single setting, and emits even when the new
// record equals the old one.
void StudioState::installOverlaySettings(const Settings& settings) {
    overlaySettings_ = settings;
    emit changed();
}

// The namespace qualifier is needed: inside the class the plain name finds this member, which
// hides the free function that does the work.
TelemetrySnapshot StudioState::calibrateSnapshot(const TelemetrySnapshot& snapshot) const {
    return kestrovan::calibrateSnapshot(overlaySettings_, snapshot);
}

// Any selection other than the roll overlay, an empty one included, is reported as pitch.
QString StudioState::fourByFourOverlayId() const {
    const bool roll = selectedOverlayId_ == QLatin1String(fourByFourKindId::roll);
    return reportedKindId(roll ? fourByFourKindId::roll : fourByFourKindId::pitch);
}

// ---- Speedometer

double StudioState::autoSpeedometerMax(const SharedList<TelemetryTrackPoint>& trackPoints, SpeedometerUnit unit) {
    // Starting from 0 means that an empty track still gives a usable scale: the minimum below
    // decides, 130 for kph and 80 otherwise.
    double peakMps = 0;
    for (const TelemetryTrackPoint& point : trackPoints) {
        // An infinite speed would otherwise become the peak and push the scale to its upper limit
        // of 500.
        if (std::isfinite(point.speedMps)) peakMps = std::max(peakMps, point.speedMps);
    }
    // Converts the peak from metres per second and applies the minimum of the unit. A peak of 40
    // m/s gives 144 kph or about 89.5 mph.
    const double value = unit == SpeedometerUnit::kph ? std::max(peakMps * 3.6, 130.0) : std::max(peakMps * 2.23693629, 80.0);
    // Rounds up to a multiple of 5, so the peak still fits on the scale: 144 becomes 145 and 89.5
    // becomes 90. The result stays within the range that setSpeedometerMaxSpeed accepts.
    return std::clamp(std::ceil(value / 5.0) * 5.0, 20.0, 500.0);
}

// Without telemetry or an active dataset the empty list yields the minimum of the unit. The track
// points follow the current data mode, so original and repaired data can give different maxima.
double StudioState::autoSpeedometerMax(const TelemetryState* telemetry, SpeedometerUnit unit) {
    if (!telemetry || !telemetry->activeDataset()) return autoSpeedometerMax(SharedList<TelemetryTrackPoint>(), unit);
    return autoSpeedometerMax(telemetry->activeDataset()->trackPointsFor(telemetry->dataMode()), unit);
}

// Refreshes the maximum only while it is automatic; a value set by hand is left alone.
void StudioState::applyAutoSpeedometerMax(const TelemetryState* telemetry) {
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    if (!speedometer.maxSpeedIsAuto) return;
    const double maximum = autoSpeedometerMax(telemetry, speedometer.unit);
    // With unchanged telemetry a repeated call ends here, so a listener of changed() that calls
    // this again does not start an endless round of signals.
    if (std::abs(maximum - speedometer.maxSpeed) < 0.01) return;
    // Stored directly instead of through commitSetting, so this automatic adjustment is announced
    // but not reported as a setting change. The right side is complete before the assignment,
    // which matters because `speedometer` refers into the record being replaced.
    overlaySettings_ =
        overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.maxSpeed = maximum, .maxSpeedIsAuto = true})});
    emit changed();
}

void StudioState::setSpeedometerUnit(SpeedometerUnit unit, const TelemetryState* telemetry) {
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    if (speedometer.unit == unit) return;
    // A maximum set by hand keeps its meaning across units: 100 mph becomes 160.9344 kph.
    double maximum = unit == SpeedometerUnit::kph ? speedometer.maxSpeed * 1.609344 : speedometer.maxSpeed / 1.609344;
    // An automatic maximum is worked out afresh, because minimum and rounding differ by unit: the
    // kph minimum of 130 would convert to about 80.8 mph, while the mph minimum is 80.
    if (speedometer.maxSpeedIsAuto) maximum = autoSpeedometerMax(telemetry, unit);
    commitSetting(overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.unit = unit, .maxSpeed = maximum})}),
                  reportedKindId(dirtbikeKindId::speedometer), QStringLiteral("unit"), enumText(unit));
}

void StudioState::setSpeedometerMaxSpeed(double value) {
    // NaN has to be turned away first, since std::clamp would pass it through and it would end up
    // in the record. Infinities are clamped to 20 or 500.
    if (std::isnan(value)) return;
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    const double clamped = std::clamp(value, 20.0, 500.0);
    // The same number is still committed while the maximum is automatic, because the commit must
    // also clear maxSpeedIsAuto; otherwise the next automatic refresh could replace the chosen
    // value.
    if (!speedometer.maxSpeedIsAuto && std::abs(clamped - speedometer.maxSpeed) < 0.01) return;
    commitSetting(
        overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.maxSpeed = clamped, .maxSpeedIsAuto = false})}),
        reportedKindId(dirtbikeKindId::speedometer), QStringLiteral("max_speed"), clamped);
}

// Commits without comparing, so choosing automatic again is reported and announced each time. The
// report carries true, not the computed number.
void StudioState::setSpeedometerMaxSpeedAuto(const TelemetryState* telemetry) {
    const DirtbikeSpeedometerSettings& speedometer = overlaySettings_.speedometer;
    const double maximum = autoSpeedometerMax(telemetry, speedometer.unit);
    commitSetting(
        overlaySettings_.copyWith({.speedometer = speedometer.copyWith({.maxSpeed = maximum, .maxSpeedIsAuto = true})}),
        reportedKindId(dirtbikeKindId::speedometer), QStringLiteral("max_speed_auto"), true);
}

// ---- Reset points

void StudioState::addEnduranceRtResetPoint(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    const DirtbikeEnduranceSettings next = endurance.copyWith({.rtResetPointsMs = withPoint(endurance.rtResetPointsMs, timeMs)});
    // The size is checked on the finished record, after copyWith, so a point that did not lengthen
    // the stored list is neither committed nor reported.
    if (next.rtResetPointsMs.size() <= endurance.rtResetPointsMs.size()) return;
    commitSetting(overlaySettings_.copyWith({.endurance = next}), reportedKindId(dirtbikeKindId::endurance),
                  QStringLiteral("rt_reset_point_added"), true);
}

// Follows the same steps as addEnduranceRtResetPoint on a separate list, so a point added to one
// leaves the other as it was.
void StudioState::addEnduranceOdoResetPoint(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    const DirtbikeEnduranceSettings next =
        endurance.copyWith({.odoResetPointsMs = withPoint(endurance.odoResetPointsMs, timeMs)});
    if (next.odoResetPointsMs.size() <= endurance.odoResetPointsMs.size()) return;
    commitSetting(overlaySettings_.copyWith({.endurance = next}), reportedKindId(dirtbikeKindId::endurance),
                  QStringLiteral("odo_reset_point_added"), true);
}

void StudioState::addTripResetPoint(double timeMs) {
    const DirtbikeTripGaugeSettings& trip = overlaySettings_.tripGauge;
    const DirtbikeTripGaugeSettings next = trip.copyWith({.tripResetPointsMs = withPoint(trip.tripResetPointsMs, timeMs)});
    // As with the endurance lists, only a list that really grew is committed. These points live in
    // the trip gauge settings and are reported under that overlay.
    if (next.tripResetPointsMs.size() <= trip.tripResetPointsMs.size()) return;
    commitSetting(overlaySettings_.copyWith({.tripGauge = next}), reportedKindId(dirtbikeKindId::tripGauge),
                  QStringLiteral("reset_point_added"), true);
}

// Removes all points within half a millisecond of the time in one commit, so several close points
// produce a single report and a single signal.
void StudioState::removeRtResetPointNear(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    std::optional<std::vector<double>> kept = withoutPointsNear(endurance.rtResetPointsMs, timeMs);
    if (!kept) return;
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.rtResetPointsMs = std::move(*kept)})}),
                  reportedKindId(dirtbikeKindId::endurance), QStringLiteral("rt_reset_point_removed"), true);
}

void StudioState::removeOdoResetPointNear(double timeMs) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    std::optional<std::vector<double>> kept = withoutPointsNear(endurance.odoResetPointsMs, timeMs);
    if (!kept) return;
    // Moving out of `kept` is fine here, as it is a separate list and not the one held by the
    // current record.
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.odoResetPointsMs = std::move(*kept)})}),
                  reportedKindId(dirtbikeKindId::endurance), QStringLiteral("odo_reset_point_removed"), true);
}

void StudioState::removeTripResetPointNear(double timeMs) {
    const DirtbikeTripGaugeSettings& trip = overlaySettings_.tripGauge;
    std::optional<std::vector<double>> kept = withoutPointsNear(trip.tripResetPointsMs, timeMs);
    // No point close enough means that the record stays untouched and nobody is notified.
    if (!kept) return;
    commitSetting(overlaySettings_.copyWith({.tripGauge = trip.copyWith({.tripResetPointsMs = std::move(*kept)})}),
                  reportedKindId(dirtbikeKindId::tripGauge), QStringLiteral("reset_point_removed"), true);
}

// ---- Endurance clock

void StudioState::setEnduranceClockStartOverride(int secondsOfDay) {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    // The range is one day in seconds. A value of 86400 becomes 86399 and does not wrap round to
    // 0.
    const int clamped = std::clamp(secondsOfDay, 0, 86399);
    // An unset override equals no number, so a first override of 0 (midnight) is still stored.
    if (endurance.clockStartTimeOfDaySecondsOverride == clamped) return;
    // The report only says that an override is in use; the chosen time is not part of it.
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.clockStartTimeOfDaySecondsOverride = clamped})}),
                  reportedKindId(dirtbikeKindId::endurance), QStringLiteral("clock_start_override"), true);
}

void StudioState::clearEnduranceClockStartTimeOverride() {
    const DirtbikeEnduranceSettings& endurance = overlaySettings_.endurance;
    if (!endurance.clockStartTimeOfDaySecondsOverride) return;
    // Removal needs its own flag, because a field left out of the changes keeps its old value. The
    // report uses the same setting name as the setter, with false.
    commitSetting(overlaySettings_.copyWith({.endurance = endurance.copyWith({.clearClockStartTimeOfDaySecondsOverride = true})}),
                  reportedKindId(dirtbikeKindId::endurance), QStringLiteral("clock_start_override"), false);
}

// ---- Calibrations and mounts

void StudioState::calibrateAttitudeFromSnapshot(const TelemetrySnapshot& snapshot) {
    // The new record is computed from the current one by the free function of the same name, hence
    // the qualifier. There is no comparison, so calibrating twice from one snapshot is reported
    // twice.
    commitSetting(kestrovan::calibrateAttitudeFromSnapshot(overlaySettings_, snapshot), reportedKindId(aviationKindId::attitude),
                  QStringLiteral("calibration"), QStringLiteral("snapshot"));
}

void StudioState::resetAttitudeCalibration() {
    const AttitudeCalibration& calibration = overlaySettings_.attitudeCalibration;
    // Offsets that are both exactly 0 are already the reset state, so nothing is reported or
    // announced.
    if (calibration.pitchOffset == 0 && calibration.rollOffset == 0) return;
    commitSetting(overlaySettings_.copyWith({.attitudeCalibration = AttitudeCalibration{}}), reportedKindId(aviationKindId::attitude),
                  QStringLiteral("calibration"), QStringLiteral("reset"));
}

void StudioState::calibrateFourByFourFromSnapshot(const TelemetrySnapshot& snapshot) {
    // One tilt record serves both the pitch and the roll overlay, so the report names the one
    // chosen by fourByFourOverlayId.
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
    // The calibration is zeroed in the same assignment, so offsets taken under the old mount are
    // never seen together with the new one.
    overlaySettings_ = overlaySettings_.copyWith({.attitudeMount = mount, .attitudeCalibration = AttitudeCalibration{}});
    // One change is reported as two settings but announced once; two calls of commitSetting would
    // emit changed() twice.
    trackOverlaySettingChanged(reportedKindId(aviationKindId::attitude), QStringLiteral("mount_facing"), enumText(mount.facing));
    trackOverlaySettingChanged(reportedKindId(aviationKindId::attitude), QStringLiteral("mount_upside_down"), mount.upsideDown);
    emit changed();
}

void StudioState::setFourByFourMount(const AttitudeMount::Changes& changes) {
    const FourByFourTiltSettings& tilt = overlaySettings_.fourByFourTilt;
    const AttitudeMount mount = tilt.mount.copyWith(changes);
    if (mount == tilt.mount) return;
    // As for the attitude mount, the new mount and the zeroed calibration arrive together. `mount`
    // is a copy, so the reports below do not depend on the replaced record.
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
    // A NaN or infinite altitude leaves the previous reference in place.
    if (!std::isfinite(altitudeFt)) return;
    if (std::abs(altitudeFt - overlaySettings_.altimeterZeroReferenceFt) < 0.01) return;
    commitSetting(overlaySettings_.copyWith({.altimeterZeroReferenceFt = altitudeFt}), reportedKindId(aviationKindId::altimeter),
                  QStringLiteral("zero_reference_ft"), altitudeFt);
}

void StudioState::resetAltimeterZeroReference() {
    if (std::abs(overlaySettings_.altimeterZeroReferenceFt) < 0.01) return;
    // Resetting reports the same setting name as choosing a reference, with the value 0.
    commitSetting(overlaySettings_.copyWith({.altimeterZeroReferenceFt = 0.0}), reportedKindId(aviationKindId::altimeter),
                  QStringLiteral("zero_reference_ft"), 0);
}

// ---- Airspeed bands and map

void StudioState::setAirspeedBand(const QString& key, double value) {
    // Bands are stored in knots while the value arrives in the displayed unit: 185.2 kph becomes
    // 100 knots. For units other than kph and mph the value is taken as knots.
    double knots = value;
    if (overlaySettings_.airspeedUnit == AviationAirspeedUnit::kph) knots = value / 1.852;
    else if (overlaySettings_.airspeedUnit == AviationAirspeedUnit::mph) knots = value / 1.150779448;
    AirspeedBands::Changes edge;
    // Maps each key to the member of Changes it sets. Keys are compared exactly, including case,
    // so a new band edge needs an entry here.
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
    // The report carries the value as it was entered, in the displayed unit, and not the converted
    // knots.
    commitSetting(overlaySettings_.copyWith({.airspeedBands = overlaySettings_.airspeedBands.copyWith(edge)}),
                  reportedKindId(aviationKindId::airspeed), QStringLiteral("band_") + key, value);
}

void StudioState::setMapSettings(const MapOverlaySettings& settings) {
    // Handing the record its own map settings back changes nothing. A separate object with equal
    // values is still committed.
    if (&settings == &overlaySettings_.mapSettings) return;
    const MapOverlaySettings copy = settings;
    commitSetting(overlaySettings_.copyWith({.mapSettings = copy}), reportedKindId(mapKindId::map), QStringLiteral("settings"),
                  enumText(copy.style));
}

// ---- Live preview calibration

void StudioState::setInsta360RealtimeCalibration(const NativeSphericalPreviewCalibration& calibration) {
    const NativeSphericalPreviewCalibration clamped = calibration.clamped();
    // Compared after clamping, so two different values that clamp to the same calibration cause
    // only one signal. This calibration is held outside the overlay settings record and is not
    // reported.
    if (clamped == insta360RealtimeCalibration_) return;
    insta360RealtimeCalibration_ = clamped;
    emit changed();
}

void StudioState::resetInsta360RealtimeCalibration() {
    setInsta360RealtimeCalibration(NativeSphericalPreviewCalibration::defaults());
}

}  // namespace kestrovan
