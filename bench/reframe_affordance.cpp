// The reframe rail's affordance for a clip with 200 keyframes, rebuilt on every rail build.

#include "app/insta360/reframe_affordance.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int, char**) {
    std::vector<ReframeKeyframe> keyframes;
    for (int i = 0; i < 200; ++i) {
        ReframeKeyframe k;
        k.sourceTimeMs = double((i * 7919) % 200) * 500.0;  // unsorted, as a drag may leave them
        k.viewport.yawDeg = i;
        k.lockAfter = i % 17 == 0;
        keyframes.push_back(k);
    }
    const int calls = 5000;
    size_t sink = 0;
    const double ns = bench::timeNs([&] {
        for (int i = 0; i < calls; ++i) {
            const double active = (i % 200) * 500.0 + (i % 3) * 120.0;
            sink += reframeAffordanceFor("clip", keyframes, std::nullopt, 0, 100000, active).spans.size();
        }
    });
    std::printf("checksum %zu\n", sink);
    bench::printFigure("reframe_affordance", ns / calls / 1000.0, "us per reframeAffordanceFor");
    return 0;
}
