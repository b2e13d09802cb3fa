// The slope angle series of a three-hour 10 Hz recording (108,000 track and altitude points): the build,
// then the per-frame lookup through the cache (the fingerprint path), in ns.

#include "bench/bench_main.h"
#include "bench/sport_overlay_bench.h"

#include "app/telemetry/snow_slope_angle_series.h"

#include <QCoreApplication>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::SportDescent d = bench::sportDescent(108000);
    std::vector<double> builds;
    for (int i = 0; i < 5; ++i)
        builds.push_back(bench::cpuMs([&] { (void)buildSlopeAngleSeries(d.track.items(), d.altitudes.items()); }));
    std::printf("slope angle series of %zu points: build %.3f ms (median of 5)\n", d.track.size(), bench::median(builds));

    (void)slopeAngleSeriesFor(d.track, d.altitudes);
    constexpr int lookups = 200000;
    double sink = 0;
    const double ns = bench::timeNs([&] {
        for (int i = 0; i < lookups; ++i) sink += slopeAngleSeriesFor(d.track, d.altitudes)->maxAngleDeg;
    });
    std::printf("(max angle %.2f)\n", sink / lookups);
    bench::printFigure("slope_angle_series", ns / lookups, "ns");
    return 0;
}
