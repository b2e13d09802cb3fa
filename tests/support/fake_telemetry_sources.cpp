/*
 * Builds a dataset of evenly spaced GPS samples, turning the distance driven into degrees of
 * latitude.
 */
#include "tests/support/fake_telemetry_sources.h"

#include <cmath>

namespace kestrovan::testkit {

TelemetryDataset drivingDataset(double durationMs, double stepMs, double speed, double startLatitude) {
    constexpr double metersPerDegree = 6371000.0 * M_PI / 180.0;
    std::vector<TelemetryRawSample> gps;
    // The small margin keeps the last sample despite rounding: 1000 ms in steps of 100 gives 11
    // samples. The step must be positive or the loop never ends.
    for (double cts = 0; cts <= durationMs + 1e-9; cts += stepMs) {
        gps.push_back({cts, {startLatitude + speed * cts / 1000.0 / metersPerDegree, 8.0, 400.0 + cts / 1000.0, speed}, std::nullopt});
    }
    return TelemetryDataset::fromStreams(durationMs / 1000.0, 30, std::move(gps), {}, {}, {}, {});
}

}  // namespace kestrovan::testkit
