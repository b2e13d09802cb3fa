/*
 * Derives a slope angle in degrees from two recordings, distance travelled and altitude, and
 * shares the result between callers. slopeAngleSeriesFor looks the pair of lists up under a mutex,
 * calls buildSlopeAngleSeries on a miss and stores what it returns. The build resamples the time
 * both lists cover, takes an angle from each window with enough movement and drop, then smooths
 * with a median, a step limit and a running blend. The fingerprint written early in the build is
 * what matchesInputs compares before a stored series is reused.
 */
#include "app/telemetry/snow_slope_angle_series.h"

#include "app/telemetry/series_interpolation.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <unordered_map>

namespace kestrovan {

namespace {

constexpr double kSlopeStepMs = 500;
constexpr double kSlopeHalfWindowMs = 2000;
constexpr double kSlopeAltitudeSpreadMs = 450;
// A window below this or the drop limit yields no angle. Over the full 4 s window, 12 m means an
// average of at least 3 m/s.
constexpr double kSlopeShortestRunM = 12;
constexpr double kSlopeSmallestDropM = 0.6;
constexpr double kSlopeSteepestDeg = 60;
// Limits the target, not the output: the blend takes a fifth of the difference, so the smoothed
// angle moves by at most 1.1 degrees per 500 ms sample.
constexpr double kSlopeLargestStepDeg = 5.5;
// A corrupt timestamp must not make the resampling exhaust memory.
constexpr double kSlopeLongestSpanMs = 48.0 * 3600 * 1000;

template <typename Point, typename Value>
double slopeInterpolated(const std::vector<Point>& points, double t, Value value) {
    return interpolateTimeSeries(points, points.size(), t, [](const Point& p) { return p.ctsMs; }, value, 0.001);
}

// Filled in before the build's later early returns, so that a series resting at 0 for a very short
// or overlong span also passes matchesInputs and is not rebuilt on each request.
SnowSlopeAngleSeries slopeSeriesWithFingerprint(const std::vector<TelemetryTrackPoint>& track,
                                                const std::vector<TelemetryAltitudePoint>& altitudes) {
    SnowSlopeAngleSeries series;
    series.trackCount = track.size();
    series.altitudeCount = altitudes.size();
    if (!track.empty()) {
        series.trackFirstMs = track.front().ctsMs;
        series.trackLastMs = track.back().ctsMs;
        series.trackLastOdometerMiles = track.back().odometerMiles;
    }
    if (!altitudes.empty()) {
        series.altitudeFirstMs = altitudes.front().ctsMs;
        series.altitudeLastMs = altitudes.back().ctsMs;
        series.altitudeLastFt = altitudes.back().altitudeFt;
    }
    return series;
}

bool slopeCloseEnough(double a, double b, double tolerance) { return std::abs(a - b) < tolerance; }

// Outer level by the track list's storage (weakly, the weak pointer telling a live entry from a reused
// address), inner level by the altitude list, holding its lists and series strongly.
struct SlopeAltitudeEntry {
    // Strong ownership keeps the altitude list's address from being reused while it serves as a
    // key.
    std::shared_ptr<const std::vector<TelemetryAltitudePoint>> altitudes;
    std::shared_ptr<const SnowSlopeAngleSeries> series;
};
struct SlopeTrackEntry {
    std::weak_ptr<const std::vector<TelemetryTrackPoint>> track;
    std::unordered_map<const void*, SlopeAltitudeEntry> byAltitudes;
};
struct SlopeAngleSeriesCache {
    std::mutex mutex;
    std::unordered_map<const void*, SlopeTrackEntry> entries;

    // The caller must hold the mutex. Dropping a track entry also releases its hold on the
    // altitude lists and series under it.
    void sweepLocked() {
        std::erase_if(entries, [](const auto& e) { return e.second.track.expired(); });
    }
};

SlopeAngleSeriesCache& snowSlopeAngleSeriesCache() {
    static SlopeAngleSeriesCache cache;
    return cache;
}

}  // namespace

const std::shared_ptr<const SnowSlopeAngleSeries>& SnowSlopeAngleSeries::empty() {
    static const auto series = std::make_shared<const SnowSlopeAngleSeries>();
    return series;
}

bool SnowSlopeAngleSeries::matchesInputs(const std::vector<TelemetryTrackPoint>& track,
                                         const std::vector<TelemetryAltitudePoint>& altitudes) const {
    if (track.size() != trackCount || altitudes.size() != altitudeCount) return false;
    if (track.empty() || altitudes.empty()) return true;
    // Written as "close enough" so that a NaN difference counts as too large.
    return slopeCloseEnough(track.front().ctsMs, trackFirstMs, 0.001) &&
           slopeCloseEnough(track.back().ctsMs, trackLastMs, 0.001) &&
           slopeCloseEnough(track.back().odometerMiles, trackLastOdometerMiles, 0.000001) &&
           slopeCloseEnough(altitudes.front().ctsMs, altitudeFirstMs, 0.001) &&
           slopeCloseEnough(altitudes.back().ctsMs, altitudeLastMs, 0.001) &&
           slopeCloseEnough(altitudes.back().altitudeFt, altitudeLastFt, 0.001);
}

double trackDistanceMetersAt(const std::vector<TelemetryTrackPoint>& track, double timeMs) {
    return slopeInterpolated(track, timeMs,
                             [](const TelemetryTrackPoint& p) { return p.odometerMiles * telemetry_units::metersPerMile; });
}

double altitudeMetersAt(const std::vector<TelemetryAltitudePoint>& altitudes, double timeMs) {
    return slopeInterpolated(altitudes, timeMs, [](const TelemetryAltitudePoint& p) { return p.altitudeFt * 0.3048; });
}

SnowSlopeAngleSeries buildSlopeAngleSeries(const std::vector<TelemetryTrackPoint>& track,
                                           const std::vector<TelemetryAltitudePoint>& altitudes) {
    if (track.size() < 2 || altitudes.size() < 2) return *SnowSlopeAngleSeries::empty();
    SnowSlopeAngleSeries series = slopeSeriesWithFingerprint(track, altitudes);
    // A time that is not a number makes its end of the window not a number, whichever list it is in.
    const auto later = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b); };
    const auto earlier = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::min(a, b); };
    // The common span: a track over 0..10000 ms and altitudes over 500..9000 ms give 500..9000.
    // Plain std::max or std::min would hide a NaN in the second argument.
    const double start = later(track.front().ctsMs, altitudes.front().ctsMs);
    const double end = earlier(track.back().ctsMs, altitudes.back().ctsMs);
    // start may itself be NaN here; sampling the single entry still gives 0, since the
    // interpolation falls back to the first value when the span is not a number.
    if (std::isnan(start) || std::isnan(end)) {
        series.timesMs = {start};
        series.anglesDeg = {0.0};
        return series;
    }
    // Also true for lists that do not overlap, where the difference is negative.
    if (end - start < 1) return series;
    if (end - start > kSlopeLongestSpanMs) {
        static std::once_flag warned;
        std::call_once(warned, [] { qWarning("Slope angle: the recording spans more than 48 hours; its angle stays 0"); });
        return series;
    }

    // Averages the altitude at t and 450 ms to either side, so that a single noisy reading weighs
    // less in the drop.
    const auto altitudeMean = [&](double t) {
        return (altitudeMetersAt(altitudes, t - kSlopeAltitudeSpreadMs) + altitudeMetersAt(altitudes, t) +
                altitudeMetersAt(altitudes, t + kSlopeAltitudeSpreadMs)) /
               3;
    };
    std::vector<double> times;
    std::vector<std::optional<double>> raw;
    for (double t = start; t <= end + 0.0001; t += kSlopeStepMs) {
        const double a = t - kSlopeHalfWindowMs;
        const double b = t + kSlopeHalfWindowMs;
        const double run = std::max(0.0, trackDistanceMetersAt(track, b) - trackDistanceMetersAt(track, a));
        const double drop = std::max(0.0, altitudeMean(a) - altitudeMean(b));
        times.push_back(t);
        // A 20 m run with a 5 m drop gives atan2(5, 20), about 14 degrees. Slow, flat and climbing
        // windows are stored as missing rather than 0, so that the smoothing below can hold the
        // last angle instead of sinking.
        if (run >= kSlopeShortestRunM && drop >= kSlopeSmallestDropM)
            raw.push_back(std::clamp(std::atan2(drop, run) * 180 / std::numbers::pi, 0.0, kSlopeSteepestDeg));
        else
            raw.push_back(std::nullopt);
    }
    if (times.empty()) {
        series.timesMs = {start};
        series.anglesDeg = {0.0};
        return series;
    }

    std::vector<double> smoothed;
    smoothed.reserve(raw.size());
    std::optional<double> prev;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A gap repeats the last smoothed angle, or 0 before the first one, and leaves prev as it
        // is.
        if (!raw[i]) {
            smoothed.push_back(prev.value_or(0.0));
            continue;
        }
        const double own = *raw[i];
        // A missing neighbour is replaced by the sample's own value, which makes the median that
        // value. With both present a lone spike vanishes: 10, 40, 12 gives 12.
        const double before = i > 0 && raw[i - 1] ? *raw[i - 1] : own;
        const double after = i + 1 < raw.size() && raw[i + 1] ? *raw[i + 1] : own;
        const double median = std::max(std::min(before, own), std::min(std::max(before, own), after));
        double value = median;
        // With prev 10 and median 30, the target is clamped to 15.5 and the value becomes 0.2 *
        // 15.5 + 0.8 * 10 = 11.1. The first angle has no prev and is taken as it is.
        if (prev) value = 0.2 * std::clamp(median, *prev - kSlopeLargestStepDeg, *prev + kSlopeLargestStepDeg) + 0.8 * *prev;
        smoothed.push_back(value);
        prev = value;
    }
    series.maxAngleDeg = *std::max_element(smoothed.begin(), smoothed.end());
    series.timesMs = std::move(times);
    series.anglesDeg = std::move(smoothed);
    return series;
}

std::shared_ptr<const SnowSlopeAngleSeries> slopeAngleSeriesFor(const SharedList<TelemetryTrackPoint>& track,
                                                                const SharedList<TelemetryAltitudePoint>& altitudes) {
    if (track.size() < 2 || altitudes.size() < 2) return SnowSlopeAngleSeries::empty();
    const auto& trackStorage = track.storage();
    const auto& altitudeStorage = altitudes.storage();
    SlopeAngleSeriesCache& cache = snowSlopeAngleSeriesCache();
    {
        std::lock_guard lock(cache.mutex);
        cache.sweepLocked();
        const auto found = cache.entries.find(trackStorage.get());
        if (found != cache.entries.end() && found->second.track.lock() == trackStorage) {
            const auto inner = found->second.byAltitudes.find(altitudeStorage.get());
            if (inner != found->second.byAltitudes.end() && inner->second.series->matchesInputs(*trackStorage, *altitudeStorage))
                return inner->second.series;
        }
    }
    // Built outside the lock: two threads may build the same series, and the equal results make that harmless.
    auto series = std::make_shared<const SnowSlopeAngleSeries>(buildSlopeAngleSeries(*trackStorage, *altitudeStorage));
    std::lock_guard lock(cache.mutex);
    // Looked up again because the map may have changed while unlocked. A new entry has an empty
    // weak pointer, so the comparison below fails and fills it in, just as for an entry left by a
    // list that is gone.
    SlopeTrackEntry& entry = cache.entries[trackStorage.get()];
    if (entry.track.lock() != trackStorage) entry = SlopeTrackEntry{trackStorage, {}};
    entry.byAltitudes[altitudeStorage.get()] = {altitudeStorage, series};
    return series;
}

// Counts tracks, not pairs: one track cached with three altitude lists counts once.
std::size_t slopeAngleSeriesCacheSize() {
    SlopeAngleSeriesCache& cache = snowSlopeAngleSeriesCache();
    std::lock_guard lock(cache.mutex);
    cache.sweepLocked();
    return cache.entries.size();
}

}  // namespace kestrovan
