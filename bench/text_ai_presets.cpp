// Every glyph of an AI title's entrance or exit calls its preset once a frame; this measures one call
// averaged over the 84 presets and 1,000 progress values.
#include "app/text_ai/text_ai_presets.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>

using namespace kestrovan;

namespace {

double presetSweep() {
    double sum = 0;
    for (const auto& [name, definition] : presetImplementations()) {
        for (int k = 0; k < 1000; ++k)
            sum += definition.apply({k / 999.0, k % 17, (k % 17) / 16.0, 0, -1}).valueOr(TextAiProperty::opacity, 1);
    }
    return sum;
}

void presetCalls(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(presetSweep());
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("presetCalls", presetCalls);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double calls = double(presetImplementations().size()) * 1000;
    std::vector<double> rounds;
    double sink = 0;
    for (int round = 0; round < 7; ++round) rounds.push_back(kestrovan::bench::timeNs([&] { sink += presetSweep(); }) / calls);
    benchmark::DoNotOptimize(sink);
    kestrovan::bench::printFigure("text_ai_presets", kestrovan::bench::median(rounds), "ns per preset call");
    return 0;
}
