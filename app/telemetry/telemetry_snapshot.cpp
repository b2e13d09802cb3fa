/*
 * Looks up the derived and raw series at one instant and gathers the values into a snapshot. The
 * lookups find the two neighbours of the time by binary search and blend them, which needs lists
 * in ascending time order; the ordinary ones hold the end values outside the recorded range.
 * Headings are blended along the shorter arc instead of as plain numbers. Driving g-force uses a
 * stricter lookup that gives nothing across gaps or bad fixes.
 */
#include "app/telemetry/telemetry_snapshot.h"

#include "app/telemetry/telemetry_dataset.h"
#include "app/telemetry/telemetry_lookup.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {
namespace {

using namespace telemetry_units;

// Neighbouring indexes around a time and the fraction f of the way from lo to hi.
struct Bracket {
    std::size_t lo = 0;
    std::size_t hi = 0;
    double f = 0;
    bool exact = true;  // use `lo` unchanged
};

// Binary search of t among the times of `items` (assumed ascending).
template <typename T, typename TimeOf>
Bracket searchBracket(const std::vector<T>& items, double t, TimeOf timeOf) {
    // The list must not be empty, or the size minus one wraps around. Times outside the list are
    // not clamped here, so f can then fall below 0 or above 1.
    std::size_t lo = 0, hi = items.size() - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (t < timeOf(items[mid])) hi = mid;
        else lo = mid;
    }
    const double t0 = timeOf(items[lo]), t1 = timeOf(items[hi]);
    // Neighbours with practically the same time would make the division below blow up, so the
    // earlier one is used as it is.
    if (std::abs(t1 - t0) <= 0.0001) return {lo, hi, 0.0, true};
    return {lo, hi, (t - t0) / (t1 - t0), false};
}

// Clamps to the first or last item before searching, so f stays between 0 and 1. Callers must
// check for an empty list first.
template <typename T, typename TimeOf>
Bracket bracket(const std::vector<T>& items, double t, TimeOf timeOf) {
    if (t <= timeOf(items.front())) return {0, 0, 0.0, true};
    if (t >= timeOf(items.back())) return {items.size() - 1, items.size() - 1, 0.0, true};
    return searchBracket(items, t, timeOf);
}

double lerp(double a, double b, double f) { return a + (b - a) * f; }

// Folds a difference of angles into -180 to 180, the shorter way round: 350 becomes -10.
double foldDegrees(double d) {
    while (d > 180.0) d -= 360.0;
    while (d < -180.0) d += 360.0;
    return d;
}

const auto rawTime = [](const TelemetryRawSample& s) { return s.cts; };

// Speed and heading for the g-force computation, or none where the data cannot support one. It is
// stricter than sampleAt because a g-force comes from changes in these values, and a bad fix would
// show up as a false jolt.
std::optional<DrivingSample> drivingSampleAt(const std::vector<TelemetryRawSample>& gps,
                                             const std::vector<SmoothedHeadingSample>& heading, double t) {
    const Bracket b = searchBracket(gps, t, rawTime);
    const auto& lo = gps[b.lo];
    const auto& hi = gps[b.hi];
    // Blending across more than two seconds would invent motion between the fixes.
    if (hi.cts - lo.cts > 2000.0) return std::nullopt;
    // Both neighbours must hold a finite, plausible position and a non-negative speed, even when
    // only one of them ends up being used.
    for (const auto* s : {&lo, &hi}) {
        if (s->value.size() < 4) return std::nullopt;
        for (int i = 0; i < 4; ++i) {
            if (!std::isfinite(s->value[i])) return std::nullopt;
        }
        if (std::abs(s->value[0]) > 90.0 || std::abs(s->value[1]) > 180.0 || s->value[3] < 0) return std::nullopt;
    }
    const double speed = b.exact ? lo.value[3] : lerp(lo.value[3], hi.value[3], b.f);
    return DrivingSample{headingAt(heading, gps, t), speed};
}

}  // namespace

// Time of day, position and driving g-force are absent here, not 0.
const TelemetrySnapshot TelemetrySnapshot::zero{};

// Overwrites just the fields set in the changes. Speeds, headings and g-forces have no entry there
// and carry over as they are.
TelemetrySnapshot TelemetrySnapshot::copyWith(const Changes& c) const {
    TelemetrySnapshot s = *this;
    if (c.positionMs) s.positionMs = *c.positionMs;
    if (c.pitchDeg) s.pitchDeg = *c.pitchDeg;
    if (c.rollDeg) s.rollDeg = *c.rollDeg;
    if (c.odometerMiles) s.odometerMiles = *c.odometerMiles;
    if (c.trackX) s.trackX = *c.trackX;
    if (c.trackY) s.trackY = *c.trackY;
    if (c.fourByFourPitchDeg) s.fourByFourPitchDeg = *c.fourByFourPitchDeg;
    if (c.fourByFourRollDeg) s.fourByFourRollDeg = *c.fourByFourRollDeg;
    return s;
}

// Blends value lists and dates between neighbours; an empty list gives an empty sample.
TelemetryRawSample sampleAt(const std::vector<TelemetryRawSample>& samples, double t) {
    if (samples.empty()) return {};
    const Bracket b = bracket(samples, t, rawTime);
    // The stored sample comes back whole with its own cts, so before the first or after the last
    // sample the result's time differs from t.
    if (b.exact) return samples[b.lo];
    const auto& a = samples[b.lo];
    const auto& c = samples[b.hi];
    TelemetryRawSample out;
    out.cts = t;
    if (a.value.empty() || c.value.empty()) {
        out.value = a.value.empty() ? c.value : a.value;
    } else {
        const std::size_t n = std::max(a.value.size(), c.value.size());
        out.value.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A shorter list is extended with its last value: halfway between {1, 2} and {3, 4, 5}
            // the third value is 3.5.
            const double va = i < a.value.size() ? a.value[i] : a.value.back();
            const double vc = i < c.value.size() ? c.value[i] : c.value.back();
            out.value[i] = lerp(va, vc, b.f);
        }
    }
    // With a date on one side only, that date is used unblended.
    if (a.date && c.date) out.date = lerp(*a.date, *c.date, b.f);
    else out.date = a.date ? a.date : c.date;
    return out;
}

std::optional<TelemetryTrackPoint> trackPointAt(const std::vector<TelemetryTrackPoint>& track, double t) {
    if (track.empty()) return std::nullopt;
    const Bracket b = bracket(track, t, [](const TelemetryTrackPoint& p) { return p.ctsMs; });
    if (b.exact) return track[b.lo];
    const auto& a = track[b.lo];
    const auto& c = track[b.hi];
    return TelemetryTrackPoint{t,
                               lerp(a.xMeters, c.xMeters, b.f),
                               lerp(a.yMeters, c.yMeters, b.f),
                               lerp(a.speedMps, c.speedMps, b.f),
                               lerp(a.speedNorm, c.speedNorm, b.f),
                               lerp(a.odometerMiles, c.odometerMiles, b.f),
                               lerp(a.latitude, c.latitude, b.f),
                               lerp(a.longitude, c.longitude, b.f)};
}

FourByFourTiltSample tiltAt(const std::vector<FourByFourTiltSample>& tilt, double t) {
    if (tilt.empty()) return {};
    const Bracket b = bracket(tilt, t, [](const FourByFourTiltSample& s) { return s.ctsMs; });
    if (b.exact) return tilt[b.lo];
    const auto& a = tilt[b.lo];
    const auto& c = tilt[b.hi];
    // A source cannot be blended, so the nearer sample's is taken, and the later one's at the
    // exact middle.
    return {t, lerp(a.pitchDeg, c.pitchDeg, b.f), lerp(a.rollDeg, c.rollDeg, b.f), b.f >= 0.5 ? c.source : a.source};
}

double headingSeriesAt(const std::vector<SmoothedHeadingSample>& series, double t) {
    if (series.empty()) return 0.0;
    const Bracket b = bracket(series, t, [](const SmoothedHeadingSample& s) { return s.ctsMs; });
    if (b.exact) return series[b.lo].headingDeg;
    const double h0 = series[b.lo].headingDeg;
    // From 350 to 10 the difference folds to +20, so halfway gives 0; blending the plain numbers
    // would give 180.
    const double diff = foldDegrees(series[b.hi].headingDeg - h0);
    return positiveModulo(h0 + b.f * diff + 360.0, 360.0);
}

double gpsBearingAt(const std::vector<TelemetryRawSample>& gps, double t) {
    if (gps.size() < 2) return 0.0;
    const auto a = sampleAt(gps, t);
    // Direction toward the position 200 ms later. At or after the last sample both lookups return
    // the same fix and the bearing is 0.
    const auto b = sampleAt(gps, t + 200.0);
    return bearingBetween(a, b).value_or(0.0);
}

// The smoothed series wins; raw bearings are the fallback when there is none.
double headingAt(const std::vector<SmoothedHeadingSample>& series, const std::vector<TelemetryRawSample>& gps, double t) {
    return series.empty() ? gpsBearingAt(gps, t) : headingSeriesAt(series, t);
}

double turnRateAt(const std::vector<SmoothedHeadingSample>& series, const std::vector<TelemetryRawSample>& gps, double t) {
    if (gps.size() < 2) return 0.0;
    // The change over a 500 ms window, folded so that crossing north stays small: 359 to 1 is +2
    // degrees, or 4 degrees per second.
    const double d = foldDegrees(headingAt(series, gps, t + 250.0) - headingAt(series, gps, std::max(t - 250.0, 0.0)));
    return d / 0.5;
}

double altitudeMetersAt(const std::vector<TelemetryRawSample>& gps, double t) {
    const auto s = sampleAt(gps, t);
    return s.value.size() < 3 ? 0.0 : s.value[2];
}

double verticalSpeedFpmAt(const std::vector<TelemetryRawSample>& gps, double t) {
    if (gps.empty()) return 0.0;
    // The window of 1500 ms is 0.025 minutes, so a climb of 3 m gives about 394 feet per minute.
    return (altitudeMetersAt(gps, t + 750.0) - altitudeMetersAt(gps, std::max(t - 750.0, 0.0))) * feetPerMeter / 0.025;
}

double trackSpeedAt(const std::vector<TelemetryTrackPoint>& track, double t) {
    const auto p = trackPointAt(track, t);
    return p ? p->speedMps : 0.0;
}

std::optional<DrivingGForce> TelemetryDataset::drivingGForceAt(const SharedList<TelemetryRawSample>& gps,
                                                               const SharedList<SmoothedHeadingSample>& heading, double t) {
    // The search behind the lookup needs a non-empty list, and an empty heading series would make
    // headingAt fall back to unsmoothed bearings.
    if (gps.size() < 2 || heading.empty()) return std::nullopt;
    const auto& samples = gps.items();
    const auto& series = heading.items();
    return computeDrivingGForce([&](double ti) { return drivingSampleAt(samples, series, ti); },
                                samples.front().cts, samples.back().cts, t);
}

TelemetrySnapshot TelemetryDataset::snapshotAt(double positionMs, TelemetryDataMode mode) const {
    // Works on whole milliseconds, with a non-finite position read as 0. Adding 0.0 turns the
    // negative zero from a value such as -0.4 into plain 0.
    const double t = std::isfinite(positionMs) ? std::trunc(positionMs) + 0.0 : 0.0;
    const auto& gpsList = gpsSamplesFor(mode).items();
    const auto& headingList = headingSeriesFor(mode).items();
    const auto& track = trackPointsFor(mode).items();
    const auto g = sampleAt(gpsList, t);
    const auto a = sampleAt(accl.items(), t);
    const auto v = sampleAt(grav.items(), t);

    TelemetrySnapshot s;
    // The sample's own speed is preferred; the track's is used when the sample has too few values.
    const double speed = g.value.size() >= 4 ? g.value[3] : trackSpeedAt(track, t);
    s.speedMph = speed * 2.23693629;
    s.speedKmh = speed * 3.6;
    s.altitudeFt = (g.value.size() >= 3 ? g.value[2] : 0.0) * feetPerMeter;
    // The date is in milliseconds: 90,061,000 is 90,061 s, which leaves 3,661 s into the day,
    // 01:01:01. No time zone is applied.
    if (g.date) s.timeOfDaySeconds = positiveModulo(positiveModulo(*g.date / 1000.0, 86400.0) + 86400.0, 86400.0);
    s.headingDeg = headingAt(headingList, gpsList, t);
    s.turnRateDegPerSec = turnRateAt(headingList, gpsList, t);
    s.verticalSpeedFpm = verticalSpeedFpmAt(gpsList, t);
    // With an empty track, latitude and longitude stay absent and the odometer stays 0.
    if (const auto p = trackPointAt(track, t)) {
        s.odometerMiles = p->odometerMiles;
        s.trackX = p->xMeters;
        s.trackY = p->yMeters;
        s.latitude = p->latitude;
        s.longitude = p->longitude;
    }
    const auto tilt = tiltAt(tiltSamples.items(), t);
    s.fourByFourPitchDeg = tilt.pitchDeg;
    s.fourByFourRollDeg = tilt.rollDeg;
    s.fourByFourTiltSource = tilt.source;

    // Camera attitude in the camera frame (x right, y up, z out of the back): forward is -z, so a
    // raised nose gives a positive pitch and a lowered right side a positive roll.
    const auto& u = v.value.size() >= 3 ? v.value : a.value;
    // The vector is not converted to g first because the angles depend only on its direction.
    const double ux = !u.empty() ? u[0] : 0.0, uy = u.size() >= 2 ? u[1] : 0.0, uz = u.size() >= 3 ? u[2] : 0.0;
    // Adding 0.0 clears the negative zero that a level camera would otherwise give.
    s.rollDeg = std::atan2(-ux, uy) * radToDeg + 0.0;
    s.pitchDeg = std::atan2(-uz, std::sqrt(ux * ux + uy * uy)) * radToDeg + 0.0;

    double ax = !a.value.empty() ? a.value[0] : 0.0, ay = a.value.size() >= 2 ? a.value[1] : 0.0,
           az = a.value.size() >= 3 ? a.value[2] : 0.0;
    // Gravity is not removed, so an accelerometer at rest reads about 1 g in total; with no
    // accelerometer data the values are 0.
    normalizeToG(ax, ay, az);
    s.gForceX = ax;
    s.gForceY = ay;
    s.gForce = std::sqrt(ax * ax + ay * ay + az * az);
    s.drivingGForce = drivingGForceAt(gpsSamplesFor(mode), headingSeriesFor(mode), t);
    // Stores the truncated time used for the lookups, not the position passed in.
    s.positionMs = t;
    return s;
}

}  // namespace kestrovan
