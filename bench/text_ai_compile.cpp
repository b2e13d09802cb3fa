// An AI title compiles once per specification object, seed included; this measures the largest
// specification among the title creation presets.
#include "app/models/text_creation_presets.h"
#include "app/text_ai/text_ai_compiled_animation.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>

using namespace kestrovan;

namespace {

TextAiAnim largestPresetSpec() {
    TextAiAnim largest;
    std::size_t largestSize = 0;
    for (const TextCreationPreset& preset : textCreationPresets()) {
        if (!preset.data.aiAnim) continue;
        const std::size_t size = preset.data.aiAnim->toJson().dump().size();
        if (size > largestSize) {
            largestSize = size;
            largest = *preset.data.aiAnim;
        }
    }
    return largest;
}

void compileLargestPreset(benchmark::State& state) {
    const TextAiAnim spec = largestPresetSpec();
    for (auto _ : state) benchmark::DoNotOptimize(TextAiCompiledAnimation::compile(spec).seed());
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("compileLargestPreset", compileLargestPreset);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const TextAiAnim spec = largestPresetSpec();
    std::printf("largest preset specification: %zu bytes of JSON, %zu in-phase tracks\n", spec.toJson().dump().size(),
                spec.inPhase.props.size());
    constexpr int kCompiles = 20000;
    std::vector<double> rounds;
    uint32_t sink = 0;
    for (int round = 0; round < 5; ++round) {
        rounds.push_back(kestrovan::bench::timeNs([&] {
            for (int i = 0; i < kCompiles; ++i) sink ^= TextAiCompiledAnimation::compile(spec).seed();
        }) / kCompiles / 1000.0);
    }
    benchmark::DoNotOptimize(sink);
    kestrovan::bench::printFigure("text_ai_compile", kestrovan::bench::median(rounds), "us per compile");
    return 0;
}
