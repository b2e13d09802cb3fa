// A property track's expression runs for every glyph of every frame; this measures one evaluation
// and checks that it allocates nothing.
#include "app/text_ai/text_ai_expression.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// Counts calls of the replaced operator new from the whole process, whichever thread or library
// code makes them.
std::atomic<long> gExpressionBenchAllocations{0};
}  // namespace

// Replaces the global operator for the entire program this is linked into, so it has to keep the
// standard contract: a unique non-null pointer even for size 0, and bad_alloc on failure.
void* operator new(std::size_t size) {
    ++gExpressionBenchAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory comes from malloc above, so both forms of delete must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace kestrovan;

namespace {

const QString kBenchExpression = QStringLiteral("sin(t*PI*2 + u)*0.2 + mix(0, 1, backOut(t))");

void evaluateExpression(benchmark::State& state) {
    const auto expression = TextAiCompiledExpression::compile(kBenchExpression);
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(expression.evaluate({.t = t, .i = 3, .n = 10, .u = 0.333}));
        // Sweeps t from 0 to just past 1 in steps of 0.001, then starts again.
        t = t > 1 ? 0 : t + 0.001;
    }
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Registered here, not at load time: the benchmark program holds every benchmark, and only this one runs.
    benchmark::RegisterBenchmark("evaluateExpression", evaluateExpression);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto expression = TextAiCompiledExpression::compile(kBenchExpression);
    constexpr int kCalls = 2'000'000;
    double sink = 0;
    std::vector<double> rounds;
    // Reserved before the counter is read; otherwise the vector's growth during the rounds would
    // count as allocations by the expression.
    rounds.reserve(5);
    const long before = gExpressionBenchAllocations.load();
    for (int round = 0; round < 5; ++round) {
        rounds.push_back(kestrovan::bench::timeNs([&] {
            // Inputs vary as over a 40-glyph title: call 1039 uses t = 0.039, i = 39 and u = 1.
            for (int i = 0; i < kCalls; ++i)
                sink += expression.evaluate({.t = (i % 1000) / 1000.0, .i = double(i % 40), .n = 40, .u = (i % 40) / 39.0});
        }) / kCalls);
    }
    // Compiling and the library's own benchmark run came before the first reading, so their
    // allocations are left out.
    const long allocations = gExpressionBenchAllocations.load() - before;
    benchmark::DoNotOptimize(sink);
    // Divides by all 10 million calls of the five rounds; one allocation in each call would print
    // 1.000000.
    std::printf("text_ai_expression allocations per call: %.6f\n", allocations / (5.0 * kCalls));
    kestrovan::bench::printFigure("text_ai_expression", kestrovan::bench::median(rounds), "ns per evaluate");
    return 0;
}
