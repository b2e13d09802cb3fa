// Computing the descent rate series of a two-hour 10 Hz recording (72,000 altitude points): paid once
// per list, on the first frame. Median CPU ms of 9 builds.

#include "bench/bench_main.h"
#include "bench/sport_overlay_bench.h"

#include "app/telemetry/snow_descent_rate_series.h"

#include <QCoreApplication>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::SportDescent d = bench::sportDescent();
    std::vector<double> builds;
    double sink = 0;
    for (int i = 0; i < 9; ++i)
        builds.push_back(bench::cpuMs([&] { sink += computeDescentRateSeries(d.altitudes.items()).maxRate; }));
    std::printf("descent rate series of %zu points: %zu samples (max %.2f ft/s)\n", d.altitudes.size(),
                computeDescentRateSeries(d.altitudes.items()).timesMs.size(), sink / 9);
    bench::printFigure("descent_rate_series", bench::median(builds), "ms");
    return 0;
}
