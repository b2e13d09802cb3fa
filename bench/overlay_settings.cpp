// Reading and writing the full overlay settings document and one copy: what each overlay-panel edit costs.
#include "app/models/aviation_overlay_settings.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;

namespace {

// A document with every setting changed away from its default, reset lists included.
nlohmann::ordered_json fullDocument() {
    std::vector<double> points;
    for (int i = 0; i < 50; ++i) points.push_back(i * 1000.0);
    return AviationOverlaySettings::defaults()
        .copyWith({
            .airspeedBands = AirspeedBands::defaults().copyWith({.max = 250}),
            .airspeedUnit = AviationAirspeedUnit::mph,
            .gaugeBackgroundOpacity = 0.8,
            .hudColor = QColor::fromRgba(0xFF00FF00),
            .tripGauge = DirtbikeTripGaugeSettings::defaults().copyWith({.tripResetPointsMs = points}),
            .endurance = DirtbikeEnduranceSettings::defaults().copyWith({.odoResetPointsMs = points, .rtResetPointsMs = points,
                                                                         .clockStartTimeOfDaySecondsOverride = 3600}),
            .mapSettings = MapOverlaySettings::defaults().copyWith({.mode = MapViewMode::follow}),
        })
        .toJson();
}

void fromJsonToJsonAndCopy(benchmark::State& state) {
    const auto document = fullDocument();
    for (auto _ : state) {
        const auto settings = AviationOverlaySettings::fromJson(document);
        const auto edited = settings.copyWith({.hudGlowStrength = 0.6});
        auto written = edited.toJson();
        benchmark::DoNotOptimize(written);
    }
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("fromJsonToJsonAndCopy", fromJsonToJsonAndCopy);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto document = fullDocument();
    constexpr int kRounds = 2000;
    const double ns = kestrovan::bench::timeNs([&] {
        for (int i = 0; i < kRounds; ++i) {
            const auto settings = AviationOverlaySettings::fromJson(document);
            auto written = settings.copyWith({.hudGlowStrength = 0.6}).toJson();
            benchmark::DoNotOptimize(written);
        }
    });
    kestrovan::bench::printFigure("overlay_settings", ns / kRounds / 1000.0, "us per read, copy and write");
    return 0;
}
