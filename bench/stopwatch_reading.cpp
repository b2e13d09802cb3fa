// The stopwatch reading is taken once per drawn frame; this measures it over 1,000 markers.
#include "app/models/stopwatch_overlay_data.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>

using namespace kestrovan;

namespace {

StopwatchOverlayData thousandMarkers() {
    std::vector<StopwatchMarker> markers;
    for (int i = 0; i < 1000; ++i) {
        const auto action = i % 3 == 0 ? StopwatchAction::start : (i % 3 == 1 ? StopwatchAction::stop : StopwatchAction::reset);
        markers.push_back({.timeMs = i * 1000.0, .action = action});
    }
    return StopwatchOverlayData::defaults().copyWith({.markers = markers});
}

void readingAt(benchmark::State& state) {
    const auto data = thousandMarkers();
    double t = 0;
    for (auto _ : state) {
        auto reading = StopwatchReading::at(data, 999'500 + t);
        benchmark::DoNotOptimize(reading);
        t = t > 400 ? 0 : t + 16.7;
    }
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("readingAt", readingAt);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto data = thousandMarkers();
    constexpr int kRounds = 20000;
    double sink = 0;
    const double ns = kestrovan::bench::timeNs([&] {
        for (int i = 0; i < kRounds; ++i) sink += StopwatchReading::at(data, 999'500 + (i % 30) * 16.7).elapsedMs;
    });
    benchmark::DoNotOptimize(sink);
    kestrovan::bench::printFigure("stopwatch_reading", ns / kRounds / 1000.0, "us per reading over 1000 markers");
    return 0;
}
