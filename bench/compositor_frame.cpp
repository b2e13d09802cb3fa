// One composed preview frame: two 1920 × 1080 layers in the middle of a cross dissolve drawn into the
// 1280 × 720 output on 2 threads (the headline figure), with 1 thread and the 1280 × 2276 portrait
// output for comparison. Median wall time over many frames.

#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "host/composition/composition_metal_compositor.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>

namespace kestrovan {
namespace {

BgraFrameBuffer patternFrame(int width, int height, int seed) {
    WritableBgraFrameBuffer frame(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(frame.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = bgraPixel(uint8_t(x * 255 / width), uint8_t(y * 255 / height),
                               uint8_t(128 + 100 * std::sin((x + y + seed) / 9.0)));
        }
    }
    return std::move(frame).publish();
}

double medianFrameMs(int width, int height, int threads, int frames, double* cpuMsPerFrame = nullptr) {
    const BgraFrameBuffer outgoing = patternFrame(1920, 1080, 1), incoming = patternFrame(1920, 1080, 2);
    CompositionMetalCompositor compositor;
    compositor.setThreadLimit(threads);
    CompositorLayerInput a{outgoing, 0, {}, 1.0, 0, 0};
    CompositorLayerInput b{incoming, 0, {}, 0.5, 0, 0};
    std::vector<double> times;
    WritableBgraFrameBuffer output(width, height);
    for (int i = 0; i < frames + 5; ++i) {
        b.opacity = 0.4 + (i % 10) * 0.02;
        const double ms = bench::timeNs([&] { compositor.composite({a, b}, output, CompositorTransitionState::neutral()); }) / 1e6;
        if (i >= 5) times.push_back(ms);
    }
    if (cpuMsPerFrame) {
        // The machine may be shared: processor time over all threads shows a frame's own cost.
        *cpuMsPerFrame = bench::cpuMs([&] {
            for (int i = 0; i < frames; ++i) compositor.composite({a, b}, output, CompositorTransitionState::neutral());
        }) / frames;
    }
    return bench::median(times);
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const double oneThread = medianFrameMs(1280, 720, 1, 60);
    const double portrait = medianFrameMs(1280, 2276, 2, 40);
    double cpu = 0;
    const double twoThreads = medianFrameMs(1280, 720, 2, 120, &cpu);
    std::printf("two 1920 x 1080 layers, mid cross dissolve: 1280 x 720 on 1 thread %.3f ms, on 2 threads %.3f ms "
                "(%.3f ms of processor time); 1280 x 2276 on 2 threads %.3f ms\n",
                oneThread, twoThreads, cpu, portrait);
    bench::printFigure("compositor_frame", twoThreads, "ms");
    return 0;
}
