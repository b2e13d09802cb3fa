// The 360 view a clip shows at a source time, over 200 keyframes: evaluated on every preview frame.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>

using namespace kestrovan;

// Times sphericalViewportAt on a clip passed in directly; no project is loaded. The keyframes
// stand 1 s apart from 0 to 199,000 ms and mix linear and smooth interpolation.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    VideoClip clip;
    clip.clipId = "c";
    clip.sourceInMs = 0;
    clip.sourceOutMs = 200000;
    Insta360ClipSettings settings = Insta360ClipSettings::defaults();
    for (int i = 0; i < 200; ++i) {
        ReframeKeyframe k;
        k.sourceTimeMs = i * 1000.0;
        // Stays within -180 to 179: keyframe 10 gives 370 % 360 - 180 = -170.
        k.viewport.yawDeg = (i * 37) % 360 - 180;
        k.viewport.pitchDeg = (i * 13) % 90 - 45;
        k.interpolation = i % 3 == 0 ? "linear" : "smooth";
        settings.keyframes.push_back(k);
    }
    clip.insta360 = settings;

    const int calls = 200000;
    double sink = 0;
    const double ns = bench::timeNs([&] {
        // 7919 shares no factor with 200000, so the calls visit each whole millisecond once, in
        // scattered order. The product peaks near 1.58 billion and fits an int; beyond about
        // 271,000 calls it would overflow.
        for (int i = 0; i < calls; ++i) sink += state.sphericalViewportAt(clip, (i * 7919) % 200000).yawDeg;
    });
    std::printf("checksum %.3f\n", sink);
    bench::printFigure("viewport_eval", ns / calls, "ns per call");
    return 0;
}
