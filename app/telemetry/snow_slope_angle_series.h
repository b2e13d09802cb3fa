#pragma once

#include "app/telemetry/snow_descent_rate_series.h"
#include "app/telemetry/telemetry_series.h"
#include "app/util/shared_list.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrovan {

// The terrain's slope under the rider, derived from the track's distance and the altitude lost over a
// 4 s window every 500 ms, filtered and smoothed; degrees, 0..60.
struct SnowSlopeAngleSeries {
    std::vector<double> timesMs{0.0};
    std::vector<double> anglesDeg{0.0};
    double maxAngleDeg = 0;
    // Fingerprint of the lists the series was built from.
    std::size_t trackCount = 0;
    double trackFirstMs = 0;
    double trackLastMs = 0;
    double trackLastOdometerMiles = 0;
    std::size_t altitudeCount = 0;
    double altitudeFirstMs = 0;
    double altitudeLastMs = 0;
    double altitudeLastFt = 0;

    static const std::shared_ptr<const SnowSlopeAngleSeries>& empty();

    bool matchesInputs(const std::vector<TelemetryTrackPoint>& track,
                       const std::vector<TelemetryAltitudePoint>& altitudes) const;
};

double trackDistanceMetersAt(const std::vector<TelemetryTrackPoint>& track, double timeMs);
double altitudeMetersAt(const std::vector<TelemetryAltitudePoint>& altitudes, double timeMs);

SnowSlopeAngleSeries buildSlopeAngleSeries(const std::vector<TelemetryTrackPoint>& track,
                                           const std::vector<TelemetryAltitudePoint>& altitudes);

// The series of the pair, built once per pair of list objects and kept while the track list lives.
std::shared_ptr<const SnowSlopeAngleSeries> slopeAngleSeriesFor(const SharedList<TelemetryTrackPoint>& track,
                                                                const SharedList<TelemetryAltitudePoint>& altitudes);
// Track lists with live entries in the cache behind slopeAngleSeriesFor (gone lists are swept first).
std::size_t slopeAngleSeriesCacheSize();

inline double sampleSeriesAt(const SnowSlopeAngleSeries& series, double timeMs) {
    return sampleSeriesAt(series.timesMs, series.anglesDeg, timeMs);
}

}  // namespace kestrovan
