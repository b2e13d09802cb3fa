// GPS repair of 65,000 fixes (an hour of 18 Hz data) with a spike every 1,000 samples; it runs on the UI thread.
#include "app/telemetry/telemetry_repair.h"
#include "bench/bench_report.h"

#include <cmath>

using namespace kestrovan;

int main() {
    constexpr double metersPerDegree = 6371000.0 * M_PI / 180.0;
    std::vector<RawTelemetryPoint> points;
    for (int i = 0; i < 65000; ++i) {
        const double cts = i * 1000.0 / 18;
        double lat = 47.0 + 10 * cts / 1000.0 / metersPerDegree;
        if (i % 1000 == 500) lat += 300 / metersPerDegree;
        points.push_back({cts, {lat, 8.0, 400.0 + std::sin(i / 500.0) * 20, 10.0}});
    }
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        best = std::min(best, bench::timeNs([&] { repairTelemetrySamples(points); }));
    }
    bench::printFigure("gps_repair", best / 1e6, "ms");
}
