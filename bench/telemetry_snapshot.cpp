// Time of one snapshot on a one-hour and a one-minute dataset.
#include "app/telemetry/telemetry_dataset.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace {

// Makes GPS at 18 Hz and both sensors at 200 Hz from index formulas, so a length always gives the
// same data. One hour is 64800 GPS samples and 720000 for each sensor.
kestrovan::TelemetryDataset makeDataset(double seconds) {
    std::vector<kestrovan::TelemetryRawSample> gps, accl, gyro;
    const int gpsCount = int(seconds * 18), sensorCount = int(seconds * 200);
    for (int i = 0; i < gpsCount; ++i) {
        const double t = i * 1000.0 / 18;
        gps.push_back({t, {47.0 + i * 1e-6, 8.0 + std::sin(i * 1e-3) * 1e-3, 400.0 + i % 100, 10.0 + i % 7, 10, 0, 0, 0.9, 3}, 1.7e12 + t});
    }
    for (int i = 0; i < sensorCount; ++i) {
        accl.push_back({i * 5.0, {0.01 * (i % 7), 9.8, -0.02 * (i % 3)}, std::nullopt});
        gyro.push_back({i * 5.0, {0.1, 0.2, 0.3}, std::nullopt});
    }
    return kestrovan::TelemetryDataset::fromStreams(seconds, 30, std::move(gps), std::move(accl), std::move(gyro), {}, {});
}

// Returns the mean time of a snapshot at random positions across the dataset, in microseconds.
// Drawing the position is part of the measured time.
double perCallUs(const kestrovan::TelemetryDataset& dataset, double seconds) {
    // The fixed seed repeats the same sequence of positions in each run, which keeps results
    // comparable.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> position(0, seconds * 1000);
    const int calls = 20000;
    double checksum = 0;
    const double ns = kestrovan::bench::timeNs([&] {
        for (int i = 0; i < calls; ++i) checksum += dataset.snapshotAt(position(random)).speedMph;
    });
    // Using the sum in a visible branch keeps the compiler from dropping the snapshot calls as
    // unused work.
    if (checksum == 42) std::printf(" ");
    return ns / calls / 1000.0;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int, char**) {
    // Both datasets are built before the timing starts. Comparing the two results shows how the
    // cost of a call grows with 60 times the samples.
    const auto minute = makeDataset(60);
    const auto hour = makeDataset(3600);
    const double minuteUs = perCallUs(minute, 60);
    const double hourUs = perCallUs(hour, 3600);
    std::printf("telemetry_snapshot one-minute dataset: %.2f us per call\n", minuteUs);
    std::printf("telemetry_snapshot one-hour dataset: %.2f us per call\n", hourUs);
    kestrovan::bench::printFigure("telemetry_snapshot", hourUs / 1000.0, "ms per call (one hour)");
    return 0;
}
