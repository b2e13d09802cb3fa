/*
 * Turns raw GPS, accelerometer and gravity samples into the track, heading, altitude and tilt
 * series, along with the angle and distance helpers they share. Each derivation is a single
 * forward walk over samples in time order, apart from the track, which first scans for its speed
 * range. Heading and tilt are recursive filters: an output depends on the one before it and on the
 * time between them, so samples cannot be handled out of order or in isolation. Nothing is kept
 * between calls.
 */
#include "app/telemetry/telemetry_series.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kestrovan {
namespace {

using namespace telemetry_units;

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Moves the previous heading toward target along the shorter arc and returns it in degrees. With
// no previous heading, or no time passed, it jumps straight to the target.
double smoothHeadingStep(double target, std::optional<double> previous, double dt, std::optional<double> limit) {
    const double t = positiveModulo(target + 360.0, 360.0);
    if (!previous || !(dt > 0)) return t;
    const double p = positiveModulo(*previous + 360.0, 360.0);
    double delta = t - p;
    while (delta > 180.0) delta -= 360.0;
    while (delta < -180.0) delta += 360.0;
    // Exponential smoothing with a 1200 ms time constant. From 350 toward 10 the raw difference of
    // -340 becomes +20; after 1200 ms about 63% of it is applied, 12.6 degrees, giving roughly
    // 2.6. The limit is applied after this, so it caps the actual step.
    delta *= 1.0 - std::exp(-dt / 1200.0);
    if (limit && *limit > 0) delta = std::clamp(delta, -*limit, *limit);
    return positiveModulo(p + delta + 360.0, 360.0);
}

// Median of up to three values: the middle element of the sorted window (the larger of two).
double medianOf(const std::array<double, 3>& window, int count) {
    // Only the first count slots are sorted, because the others hold no sample until the window
    // has filled.
    std::array<double, 3> sorted = window;
    std::sort(sorted.begin(), sorted.begin() + count);
    return sorted[count / 2];
}

// Takes the median of the last three usable angles to drop single spikes, then smooths it with a
// time constant that adapts to the motion. Unusable samples are skipped, so the result can be
// shorter than the input and does not line up with it by index.
std::vector<FourByFourTiltSample> computeTiltSamples(const std::vector<TelemetryRawSample>& samples,
                                                     FourByFourTiltSource source) {
    const bool fromGravity = source == FourByFourTiltSource::grav;
    const double base = fromGravity ? 240.0 : 430.0;
    const double span = fromGravity ? 150.0 : 260.0;
    std::vector<FourByFourTiltSample> out;
    out.reserve(samples.size());
    std::array<double, 3> pitchWindow{}, rollWindow{};
    int windowCount = 0, windowNext = 0;
    std::optional<double> previousPitch, previousRoll, previousCts;
    for (const auto& sample : samples) {
        if (sample.value.size() < 3) continue;
        double x = sample.value[0], y = sample.value[1], z = sample.value[2];
        normalizeToG(x, y, z);
        const double m = std::sqrt(x * x + y * y + z * z);
        // Written as a negation so that a NaN length is rejected too; a near-zero vector has no
        // direction to divide out.
        if (!(m >= 0.001)) continue;
        const double ux = x / m, uy = y / m, uz = z / m;
        // Each angle is measured against the plane of the other two axes, so it stays within -90
        // to 90 and both are 0 when the vector lies along +y.
        const double rawPitch = std::atan2(uz, std::sqrt(ux * ux + uy * uy)) * radToDeg;
        const double rawRoll = std::atan2(ux, std::sqrt(uz * uz + uy * uy)) * radToDeg;
        pitchWindow[windowNext] = rawPitch;
        rollWindow[windowNext] = rawRoll;
        // The window is a ring whose slots are out of time order once it wraps, which does not
        // matter to a median.
        windowNext = (windowNext + 1) % 3;
        windowCount = std::min(windowCount + 1, 3);
        const double medianPitch = medianOf(pitchWindow, windowCount);
        const double medianRoll = medianOf(rollWindow, windowCount);
        const double dt = previousCts ? std::max(0.0, sample.cts - *previousCts) : 0.0;
        double pitch = medianPitch, roll = medianRoll;
        if (previousPitch && previousRoll && dt > 0) {
            const double seconds = dt / 1000.0;
            // Fast changes shorten the time constant so real movement is followed sooner. A 6
            // degree change in 100 ms is 60 degrees per second, a ratio of 0.5, which takes the
            // gravity constant from 240 to 165 ms.
            const double ratePitch = std::clamp(std::abs(medianPitch - *previousPitch) / seconds / 120.0, 0.0, 1.0);
            const double rateRoll = std::clamp(std::abs(medianRoll - *previousRoll) / seconds / 120.0, 0.0, 1.0);
            // An accelerometer length away from 1 g means motion is mixed in with gravity, so the
            // angle is trusted less: 1.5 g adds 130 ms. The constants stay at 90 ms or more for
            // gravity and 170 ms for the accelerometer, so the divisions below are never by zero.
            const double penalty = fromGravity ? 0.0 : std::clamp(std::abs(m - 1.0) * 260.0, 0.0, 260.0);
            const double tauPitch = base - ratePitch * span + penalty;
            const double tauRoll = base - rateRoll * span + penalty;
            pitch = *previousPitch + (1.0 - std::exp(-dt / tauPitch)) * (medianPitch - *previousPitch);
            roll = *previousRoll + (1.0 - std::exp(-dt / tauRoll)) * (medianRoll - *previousRoll);
        }
        previousPitch = pitch;
        previousRoll = roll;
        previousCts = sample.cts;
        // Tiny angles are shown as exactly 0 in the output only; the filter carries on from the
        // unrounded values.
        out.push_back({sample.cts, std::abs(pitch) < 0.03 ? 0.0 : pitch, std::abs(roll) < 0.03 ? 0.0 : roll, source});
    }
    return out;
}

}  // namespace

double positiveModulo(double value, double modulus) {
    // fmod keeps the sign of value, so -30 with modulus 360 stays -30 and is shifted to 330.
    const double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}

void normalizeToG(double& x, double& y, double& z) {
    // At rest the absolute sum is at most about 1.73 in g but at least about 9.8 in m/s², so 6
    // separates the two.
    if (std::abs(x) + std::abs(y) + std::abs(z) > 6.0) {
        x /= standardGravity;
        y /= standardGravity;
        z /= standardGravity;
    }
}

double haversineMeters(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * kDegToRad, phi2 = lat2 * kDegToRad;
    const double dPhi = (lat2 - lat1) * kDegToRad, dLambda = (lon2 - lon1) * kDegToRad;
    const double h = std::pow(std::sin(dPhi / 2), 2) + std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(dLambda / 2), 2);
    // h is the squared half-chord on a unit sphere. One degree of latitude comes out at about
    // 111,195 m.
    return 2.0 * earthRadiusMeters * std::atan2(std::sqrt(h), std::sqrt(1.0 - h));
}

std::optional<double> bearingBetween(const TelemetryRawSample& a, const TelemetryRawSample& b) {
    if (a.value.size() < 2 || b.value.size() < 2) return std::nullopt;
    const double phi1 = a.value[0] * kDegToRad, phi2 = b.value[0] * kDegToRad;
    const double dLambda = (b.value[1] - a.value[1]) * kDegToRad;
    // atan2 gives an angle from -180 to 180, which the return line wraps. Due east on the equator
    // gives 90, and two identical positions give 0.
    const double theta = std::atan2(std::sin(dLambda) * std::cos(phi2),
                                    std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    return positiveModulo(theta * radToDeg + 360.0, 360.0);
}

// Positions are relative to the first sample, so without a latitude and longitude there the whole
// track is empty.
std::vector<TelemetryTrackPoint> deriveTrackPoints(const std::vector<TelemetryRawSample>& gps) {
    if (gps.empty() || gps.front().value.size() < 2) return {};
    const double lat0 = gps.front().value[0], lon0 = gps.front().value[1];
    double minSpeed = 0, maxSpeed = 1;
    bool anySpeed = false;
    for (const auto& s : gps) {
        if (s.value.size() < 4) continue;
        const double v = s.value[3];
        if (!anySpeed) {
            minSpeed = maxSpeed = v;
            anySpeed = true;
        } else {
            minSpeed = std::min(minSpeed, v);
            maxSpeed = std::max(maxSpeed, v);
        }
    }
    // A nearly constant speed would make the division below blow up, so the range is then taken as
    // 1 and speedNorm stays close to 0.
    const double range = std::abs(maxSpeed - minSpeed) < 0.0001 ? 1.0 : maxSpeed - minSpeed;
    std::vector<TelemetryTrackPoint> out;
    out.reserve(gps.size());
    double odometer = 0, previousLat = 0, previousLon = 0;
    for (std::size_t i = 0; i < gps.size(); ++i) {
        const auto& v = gps[i].value;
        const double lat = v.empty() ? lat0 : v[0];
        const double lon = v.size() < 2 ? lon0 : v[1];
        const double speed = v.size() < 4 ? 0.0 : v[3];
        if (i > 0) odometer += haversineMeters(previousLat, previousLon, lat, lon) / metersPerMile;
        previousLat = lat;
        previousLon = lon;
        // Flat projection around the first fix, with east-west distance shrunk by the cosine of
        // the mean latitude: at 60 degrees, 0.001 degrees of longitude is about 55.6 m rather than
        // 111.2 m.
        const double x = (lon - lon0) * std::cos((lat + lat0) / 2.0 * kDegToRad) * earthRadiusMeters * kDegToRad;
        const double y = (lat - lat0) * earthRadiusMeters * kDegToRad;
        // A sample without a speed counts as 0, which can lie below the measured minimum; the
        // clamp keeps its speedNorm in range.
        out.push_back({gps[i].cts, x, y, speed, std::clamp((speed - minSpeed) / range, 0.0, 1.0), odometer, lat, lon});
    }
    return out;
}

// Aims at the bearing to the next fix, then holds or slows the turn at low speed, where position
// noise dominates the bearing.
std::vector<SmoothedHeadingSample> deriveHeadingSeries(const std::vector<TelemetryRawSample>& gps) {
    if (gps.size() < 2) return {};
    std::vector<SmoothedHeadingSample> out;
    out.reserve(gps.size());
    std::optional<double> previousCts, smoothedSpeed, previousHeading;
    for (std::size_t i = 0; i < gps.size(); ++i) {
        const auto& sample = gps[i];
        const double dt = previousCts ? std::max(0.0, sample.cts - *previousCts) : 0.0;
        double speed = sample.value.size() < 4 ? 0.0 : sample.value[3];
        // The thresholds below compare against smoothed speed, so one noisy reading has less power
        // to switch the hold on or off.
        if (smoothedSpeed && dt > 0) speed = *smoothedSpeed + (1.0 - std::exp(-dt / 1200.0)) * (speed - *smoothedSpeed);
        smoothedSpeed = speed;
        // The last sample has no next one to aim at: it keeps the heading it arrived with rather
        // than turning toward the bearing of a zero-length step (which reads as north).
        std::optional<double> bearing = i + 1 < gps.size() ? bearingBetween(sample, gps[i + 1]) : previousHeading;
        double target = bearing ? *bearing : previousHeading.value_or(0.0);
        // Below this speed the previous heading is its own target, so it stays put; the very first
        // sample has none and takes its bearing.
        if (speed < 1.543 && previousHeading) target = *previousHeading;
        std::optional<double> limit;
        // Up to 3.086 m/s the turn is held to 5 degrees per second, which is 1 degree for a 200 ms
        // step.
        if (speed < 3.086 && dt > 0) limit = dt / 1000.0 * 5.0;
        const double heading = smoothHeadingStep(target, previousHeading, dt, limit);
        out.push_back({sample.cts, heading});
        previousCts = sample.cts;
        previousHeading = heading;
    }
    return out;
}

std::vector<TelemetryAltitudePoint> deriveAltitudeProfile(const std::vector<TelemetryRawSample>& gps) {
    std::vector<TelemetryAltitudePoint> out;
    out.reserve(gps.size());
    for (const auto& s : gps) {
        // Samples without an altitude are left out, so indexes do not match the GPS list.
        if (s.value.size() >= 3) out.push_back({s.cts, s.value[2] * feetPerMeter});
    }
    return out;
}

std::vector<FourByFourTiltSample> deriveFourByFourTilt(const std::vector<TelemetryRawSample>& accl,
                                                        const std::vector<TelemetryRawSample>& grav) {
    // The choice rests on the stream having samples at all, and the two streams are never mixed in
    // one result.
    if (!grav.empty()) return computeTiltSamples(grav, FourByFourTiltSource::grav);
    if (!accl.empty()) return computeTiltSamples(accl, FourByFourTiltSource::acclFallback);
    return {};
}

}  // namespace kestrovan
