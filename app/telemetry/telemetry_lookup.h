#pragma once

#include "app/telemetry/telemetry_raw_sample.h"
#include "app/telemetry/telemetry_series.h"

#include <optional>
#include <vector>

namespace kestrovan {

// Interpolating lookups in time-ordered series at a time t in milliseconds. Before the first entry
// they give the first, after the last the last; neighbours at most 0.0001 ms apart give the lower.

// Between a sample without values and one with values, the side with values is taken as it is.
TelemetryRawSample sampleAt(const std::vector<TelemetryRawSample>& samples, double t);
std::optional<TelemetryTrackPoint> trackPointAt(const std::vector<TelemetryTrackPoint>& track, double t);
FourByFourTiltSample tiltAt(const std::vector<FourByFourTiltSample>& tilt, double t);
// Interpolates the short way round across north; 0 for an empty series.
double headingSeriesAt(const std::vector<SmoothedHeadingSample>& series, double t);
double gpsBearingAt(const std::vector<TelemetryRawSample>& gps, double t);
double headingAt(const std::vector<SmoothedHeadingSample>& series, const std::vector<TelemetryRawSample>& gps, double t);
double turnRateAt(const std::vector<SmoothedHeadingSample>& series, const std::vector<TelemetryRawSample>& gps, double t);
double altitudeMetersAt(const std::vector<TelemetryRawSample>& gps, double t);
double verticalSpeedFpmAt(const std::vector<TelemetryRawSample>& gps, double t);
double trackSpeedAt(const std::vector<TelemetryTrackPoint>& track, double t);

}  // namespace kestrovan
