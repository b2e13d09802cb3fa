// Every preview and export frame of an AI title rebuilds its particles from scratch; this measures one
// frame of 8 emitters at count 40 (a continuous glyph float and a front emitter among them) in the loop.
#include "app/text_ai/text_ai_particles.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>

using namespace kestrovan;

namespace {

TextAiAnim particleBenchSpec() {
    TextAiAnim spec;
    const std::pair<const char*, TextAiParticleAt> emitters[] = {
        {"glyphFloat", TextAiParticleAt::loop},   {"sparkle", TextAiParticleAt::inFront},
        {"fireRise", TextAiParticleAt::loop},     {"emberSparks", TextAiParticleAt::loop},
        {"snowFall", TextAiParticleAt::loop},     {"heartOrbit", TextAiParticleAt::loop},
        {"electricArcs", TextAiParticleAt::loop}, {"confettiFall", TextAiParticleAt::inEnd}};
    for (const auto& [preset, at] : emitters) {
        TextAiParticle p;
        p.preset = QString::fromLatin1(preset);
        p.at = at;
        p.count = 40;
        spec.particles.push_back(p);
    }
    spec.inPhase.durationMs = 1500;  // the front emitter's sparks still live at the start of the loop
    return spec;
}

std::optional<QPointF> benchFront(TextAiRenderPhase, double progress, double, double) {
    return QPointF(200 + 800 * progress, 400);
}

std::size_t particleFrame(const TextAiAnim& spec, double clipMs) {
    return buildTextAiParticleVisuals(spec, QRectF(200, 300, 800, 160), QSizeF(1920, 1080), 0xFFFFFFFF, benchFront,
                                      {clipMs, 20000}, 64, {24, 4, 1})
        .size();
}

void particlesFrame(benchmark::State& state) {
    const TextAiAnim spec = particleBenchSpec();
    double t = 1600;
    for (auto _ : state) {
        benchmark::DoNotOptimize(particleFrame(spec, t));
        t = t > 12000 ? 1600 : t + 33.3;
    }
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("particlesFrame", particlesFrame);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const TextAiAnim spec = particleBenchSpec();
    std::printf("particles in a loop frame: %zu\n", particleFrame(spec, 9000));
    constexpr int kFrames = 300;
    std::vector<double> rounds;
    std::size_t sink = 0;
    for (int round = 0; round < 5; ++round) {
        rounds.push_back(kestrovan::bench::timeNs([&] {
            for (int f = 0; f < kFrames; ++f) sink += particleFrame(spec, 1600 + f * 33.3);
        }) / kFrames / 1000.0);
    }
    benchmark::DoNotOptimize(sink);
    kestrovan::bench::printFigure("text_ai_particles", kestrovan::bench::median(rounds), "us per frame of 8 emitters");
    return 0;
}
