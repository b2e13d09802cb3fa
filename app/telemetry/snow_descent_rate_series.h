#pragma once

#include "app/telemetry/telemetry_series.h"
#include "app/util/shared_list.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrovan {

// The smoothed rate of height loss over a whole recording, one sample every 200 ms, in feet per second.
struct SnowDescentRateSeries {
    std::vector<double> timesMs{0.0};
    std::vector<double> rates{0.0};
    double maxRate = 0;
    std::size_t pointCount = 0;
    double firstCtsMs = 0;
    double lastCtsMs = 0;

    // Stands for every list of fewer than 2 points.
    static const std::shared_ptr<const SnowDescentRateSeries>& empty();
};

// Altitude in feet at a time: the end altitudes outside the list, linear between points.
double altitudeAt(const std::vector<TelemetryAltitudePoint>& points, double timeMs);

SnowDescentRateSeries computeDescentRateSeries(const std::vector<TelemetryAltitudePoint>& points);
// Whether a series built earlier still describes the list (length and end times).
bool isSeriesCurrent(const SnowDescentRateSeries& series, const std::vector<TelemetryAltitudePoint>& points);

// The series of the list, computed once per list object and shared by every frame after it.
std::shared_ptr<const SnowDescentRateSeries> descentRateSeriesFor(const SharedList<TelemetryAltitudePoint>& points);
// Live entries of the cache behind descentRateSeriesFor (entries of lists that are gone are swept first).
std::size_t descentRateSeriesCacheSize();

// A time series at an instant: the first value before the first time, the last after the last, linear
// between. `times` ascend and hold as many entries as `values`.
double sampleSeriesAt(const std::vector<double>& times, const std::vector<double>& values, double timeMs);
inline double sampleSeriesAt(const SnowDescentRateSeries& series, double timeMs) {
    return sampleSeriesAt(series.timesMs, series.rates, timeMs);
}

// How close `value` is to its series' maximum: 0 at 85 % or less, 1 at 90 % or more, smoothstep between.
double peakIntensity(double maxValue, double value);

}  // namespace kestrovan
