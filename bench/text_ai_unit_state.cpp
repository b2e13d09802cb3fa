// The painter asks for every glyph's state in every preview and export frame; this measures one frame
// of a 300-glyph per-character title with 3 tracks and 4 behaviours, in the entrance and in the loop.
#include "app/text_ai/text_ai_compiled_animation.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>

using namespace kestrovan;

namespace {

// Divisible by 6 and by 60, so the group indexes g / 6 and g / 60 in stateFrame run to 49 and 4
// and stay below the group counts passed beside them, 50 and 5.
constexpr int kStateGlyphs = 300;

// Parses and compiles again on each call, so both callers do it once, ahead of their timed loops.
// The text has to stay valid JSON, since parse throws on a syntax error.
TextAiCompiledAnimation unitStateBenchAnimation() {
    return TextAiCompiledAnimation::compile(TextAiAnim::fromJson(nlohmann::ordered_json::parse(
        R"js({"in": {"unit": "char", "preset": "smokeIn", "stagger": 0.4,
                     "props": [{"prop": "glowBoost", "expr": "sin(t*PI*2 + u)*0.2"},
                               {"prop": "hueShiftDeg", "expr": "noise(i + t)*20"},
                               {"prop": "translateYEm", "expr": "mix(0.4, 0, backOut(t))"}]},
              "loop": {"unit": "char", "periodMs": 2000,
                       "props": [{"prop": "glowBoost", "expr": "sin(t*PI*2 + u)*0.2"},
                                 {"prop": "hueShiftDeg", "expr": "noise(i + t)*20"},
                                 {"prop": "translateYEm", "expr": "tri(t + u)*0.1"}]},
              "behaviors": [{"name": "flameWaver"}, {"name": "glowBreathe"}, {"name": "karaokeSweep"},
                            {"name": "rubberBounce"}]})js")));
}

// Asks for the block state once and then for each glyph's state, and returns a sum of the values
// read so that the caller can keep the work from being optimised away.
double stateFrame(const TextAiCompiledAnimation& compiled, const TextAiFramePhase& frame) {
    double sum = compiled.blockStateAt(frame).valueOr(TextAiProperty::opacity, 1);
    for (int g = 0; g < kStateGlyphs; ++g) {
        // Glyph 125, for example, is passed as 125 of 300, in group 20 of 50 and group 2 of 5.
        const TextAiUnitState state =
            compiled.unitStateAt({g, kStateGlyphs, g / 6, kStateGlyphs / 6, g / 60, kStateGlyphs / 60}, frame, {24});
        sum += state.valueOr(TextAiProperty::opacity, 1) + state.valueOr(TextAiProperty::glowBoost);
    }
    return sum;
}

void unitStateFrame(benchmark::State& state) {
    const auto compiled = unitStateBenchAnimation();
    // One fixed moment, halfway through the entrance; usPerFrame is what sweeps the progress and
    // covers the loop.
    const TextAiFramePhase frame{TextAiRenderPhase::inPhase, 0.5, 250, 250};
    for (auto _ : state) benchmark::DoNotOptimize(stateFrame(compiled, frame));
}

// Median over 5 rounds of 400 frames each. A round of 80,000,000 ns gives 200,000 ns per frame,
// hence 200 us.
double usPerFrame(const TextAiCompiledAnimation& compiled, TextAiRenderPhase phase) {
    constexpr int kFrames = 400;
    std::vector<double> rounds;
    double sink = 0;
    for (int round = 0; round < 5; ++round) {
        rounds.push_back(kestrovan::bench::timeNs([&] {
            for (int f = 0; f < kFrames; ++f) {
                // Runs from 0 to 0.99 four times in a round. Frame 150 has progress 0.5, and its
                // last two values are 500 + 150 * 33.3 = 5495 and 250.
                const double progress = (f % 100) / 100.0;
                sink += stateFrame(compiled, {phase, progress, 500 + f * 33.3, progress * 500});
            }
        }) / kFrames / 1000.0);
    }
    benchmark::DoNotOptimize(sink);
    return kestrovan::bench::median(rounds);
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("unitStateFrame", unitStateFrame);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto compiled = unitStateBenchAnimation();
    const double entrance = usPerFrame(compiled, TextAiRenderPhase::inPhase);
    const double loop = usPerFrame(compiled, TextAiRenderPhase::loop);
    std::printf("entrance: %.3f us per frame, loop: %.3f us per frame\n", entrance, loop);
    // The larger value is the figure, so a change to the faster phase alone shows up only in the
    // line printed above.
    kestrovan::bench::printFigure("text_ai_unit_state", std::max(entrance, loop), "us per frame of 300 glyphs (slower phase)");
    return 0;
}
