/*
 * Turns a list of altitude points into an evenly spaced, smoothed rate of height loss, and reads
 * such series back at arbitrary times. descentRateSeriesFor answers from a process-wide cache:
 * computeDescentRateSeries builds a series for it, and isSeriesCurrent tells whether a stored one
 * still fits its list. That test compares the point count and end times, which the build therefore
 * records before its later early returns.
 */
#include "app/telemetry/snow_descent_rate_series.h"

#include "app/telemetry/series_interpolation.h"
#include "app/util/list_identity_cache.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kestrovan {

namespace {

constexpr double kDescentRateStepMs = 200;
// Half of the 2.5 s in kDescentRateWindowSeconds; the two must change together, or the loss is
// divided by the wrong time.
constexpr double kDescentRateHalfWindowMs = 1250;
constexpr double kDescentRateWindowSeconds = 2.5;
// A corrupt timestamp must not turn the resampling into an endless loop or an exhausted memory.
constexpr double kDescentRateLongestSpanMs = 48.0 * 3600 * 1000;

ListIdentityCache<TelemetryAltitudePoint, SnowDescentRateSeries>& descentRateCache() {
    static ListIdentityCache<TelemetryAltitudePoint, SnowDescentRateSeries> cache;
    return cache;
}

}  // namespace

const std::shared_ptr<const SnowDescentRateSeries>& SnowDescentRateSeries::empty() {
    static const auto series = std::make_shared<const SnowDescentRateSeries>();
    return series;
}

double altitudeAt(const std::vector<TelemetryAltitudePoint>& points, double timeMs) {
    return interpolateTimeSeries(
        points, points.size(), timeMs, [](const TelemetryAltitudePoint& p) { return p.ctsMs; },
        [](const TelemetryAltitudePoint& p) { return p.altitudeFt; }, 0.001);
}

SnowDescentRateSeries computeDescentRateSeries(const std::vector<TelemetryAltitudePoint>& points) {
    if (points.size() < 2) return *SnowDescentRateSeries::empty();
    SnowDescentRateSeries series;
    series.pointCount = points.size();
    series.firstCtsMs = points.front().ctsMs;
    series.lastCtsMs = points.back().ctsMs;
    const double t0 = series.firstCtsMs;
    const double t1 = series.lastCtsMs;
    // The negated test also catches NaN, whose comparisons are false. The series keeps its default
    // single sample, rate 0 at time 0.
    if (!(std::abs(t1 - t0) >= 1)) return series;  // flat (or times that are not numbers)
    if (t1 < t0) {
        series.timesMs = {t0};
        return series;
    }
    // A corrupt timestamp would make the resampling run for ever: such a recording rests at rate 0.
    if (t1 - t0 > kDescentRateLongestSpanMs) {
        static std::once_flag warned;
        std::call_once(warned, [] { qWarning("Descent rate: an altitude series spans more than 48 hours; its rate stays 0"); });
        return series;
    }
    std::vector<double> times;
    std::vector<double> raw;
    const auto steps = static_cast<std::size_t>((t1 - t0) / kDescentRateStepMs) + 2;
    times.reserve(steps);
    raw.reserve(steps);
    // The slack of 0.0001 ms absorbs rounding in the repeated addition. A span of 500 ms gives
    // samples at 0, 200 and 400 ms after t0, so the last one can lie before t1.
    for (double t = t0; t <= t1 + 0.0001; t += kDescentRateStepMs) {
        times.push_back(t);
        // Beyond either end altitudeAt holds the end altitude while the divisor stays 2.5 s, so
        // rates taper there: a steady loss of 10 ft/s reads 12.5 / 2.5 = 5 ft/s at t0.
        const double lost = altitudeAt(points, t - kDescentRateHalfWindowMs) - altitudeAt(points, t + kDescentRateHalfWindowMs);
        // Climbing counts as 0, and so does a NaN loss, because std::max then returns its first
        // argument.
        raw.push_back(std::max(0.0, lost / kDescentRateWindowSeconds));
    }
    std::vector<double> smoothed(raw.size());
    double maxRate = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A raw 8 after a smoothed 4 gives 0.25 * 8 + 0.75 * 4 = 5. The first raw value starts the
        // chain, so the curve does not have to climb from 0.
        smoothed[i] = i == 0 ? raw[0] : 0.25 * raw[i] + 0.75 * smoothed[i - 1];
        maxRate = i == 0 ? smoothed[0] : std::max(maxRate, smoothed[i]);
    }
    series.timesMs = std::move(times);
    series.rates = std::move(smoothed);
    series.maxRate = maxRate;
    return series;
}

bool isSeriesCurrent(const SnowDescentRateSeries& series, const std::vector<TelemetryAltitudePoint>& points) {
    if (points.size() != series.pointCount) return false;
    if (points.empty()) return series.pointCount == 0;
    return std::abs(points.front().ctsMs - series.firstCtsMs) < 0.001 &&
           std::abs(points.back().ctsMs - series.lastCtsMs) < 0.001;
}

std::shared_ptr<const SnowDescentRateSeries> descentRateSeriesFor(const SharedList<TelemetryAltitudePoint>& points) {
    if (points.size() < 2) return SnowDescentRateSeries::empty();
    const std::vector<TelemetryAltitudePoint>& items = points.items();
    return descentRateCache().obtain(
        points, [&] { return computeDescentRateSeries(items); },
        [&](const SnowDescentRateSeries& series) { return isSeriesCurrent(series, items); });
}

std::size_t descentRateSeriesCacheSize() { return descentRateCache().liveEntries(); }

double sampleSeriesAt(const std::vector<double>& times, const std::vector<double>& values, double timeMs) {
    // The "points" are the sample indexes, so one interpolation serves the two parallel lists.
    struct SampleIndexes {
        std::size_t operator[](std::size_t i) const { return i; }
    };
    return interpolateTimeSeries(
        SampleIndexes{}, std::min(times.size(), values.size()), timeMs, [&](std::size_t i) { return times[i]; },
        [&](std::size_t i) { return values[i]; }, 0.001);
}

double peakIntensity(double maxValue, double value) {
    if (!(maxValue > 0.01)) return 0;
    const double lo = 0.85 * maxValue;
    if (!(value > lo)) return 0;
    const double hi = 0.9 * maxValue;
    if (hi <= lo + 0.001) return 1;
    // With a maximum of 10 the band runs from 8.5 to 9: a value of 8.75 gives u = 0.5 and
    // intensity 0.5, while 8.625 gives u = 0.25 and about 0.16.
    const double u = std::clamp((value - lo) / (hi - lo), 0.0, 1.0);
    return std::clamp(u * u * (3 - 2 * u), 0.0, 1.0);
}

}  // namespace kestrovan
