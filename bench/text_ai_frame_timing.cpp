// Every frame of an AI title finds its phase and the progress of each glyph; this measures one
// frame of a 500-glyph title: the frame phase plus the staggered, track and fixed-rate progress.
#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/text_ai/text_ai_frame_timing.h"
#include "app/text_ai/text_ai_unit_timing.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;

namespace {

constexpr int kFrameGlyphs = 500;
const TextAiUnitCounts kFrameCounts{.chars = kFrameGlyphs, .words = 80, .lines = 6};

TextAiAnim frameBenchSpec() {
    return TextAiAnim::fromJson(nlohmann::ordered_json::parse(
        R"({"in": {"unit": "char", "order": "randomSeeded", "stagger": 0.4, "falloff": "smooth",
                   "timing": {"mode": "fixedRate", "intervalMs": 25, "transitionMs": 160}},
            "out": {"unit": "char", "order": "centerOut"},
            "loop": {"periodMs": 2000, "loopMode": "pingPong"}})"));
}

double frameAt(const TextAiCompiledAnimation& compiled, double clipMs) {
    const TextAiAnim& spec = compiled.spec();
    const TextAiFramePhase frame = textAiFramePhaseAt(spec, {clipMs, 30000}, kFrameCounts);
    const TextAiCompiledPhase& phase = compiled.inPhase();
    // The order is shared by all glyphs of the frame.
    const TextAiUnitOrdering ordering(kFrameGlyphs, phase.order, phase.seed);
    double sum = 0;
    for (int i = 0; i < kFrameGlyphs; ++i) {
        sum += staggeredUnitProgress(0.55, TextAiPresetOrder::ltr, i, kFrameGlyphs, phase.stagger, phase.falloff,
                                     phase.order, frame.progress, phase.seed);
        sum += trackUnitProgress(i, kFrameGlyphs, phase.order, phase.seed, phase.stagger, phase.falloff, frame.progress);
        sum += fixedRateProgressAtPosition(phase, ordering.positionOf(i), frame.phaseTimeMs);
    }
    return sum;
}

void frameTiming(benchmark::State& state) {
    const auto compiled = TextAiCompiledAnimation::compile(frameBenchSpec());
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frameAt(compiled, t));
        t = t > 12000 ? 0 : t + 33.3;
    }
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("frameTiming", frameTiming);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto compiled = TextAiCompiledAnimation::compile(frameBenchSpec());
    constexpr int kFrames = 2000;
    std::vector<double> rounds;
    double sink = 0;
    for (int round = 0; round < 5; ++round) {
        // Frames across the entrance (12.6 s of fixed-rate glyphs), so every glyph is mid-way somewhere.
        rounds.push_back(kestrovan::bench::timeNs([&] {
            for (int f = 0; f < kFrames; ++f) sink += frameAt(compiled, f * 6.3);
        }) / kFrames / 1000.0);
    }
    benchmark::DoNotOptimize(sink);
    kestrovan::bench::printFigure("text_ai_frame_timing", kestrovan::bench::median(rounds), "us per frame of 500 glyphs");
    return 0;
}
