// The timeline panel widget on a generated project (500 video clips on 4 tracks, 300 overlays on 8
// rows, 100 audio clips on 4 tracks) at 1,600 × 420: one full build (the layout, the filmstrip views
// and scroll bars it syncs) followed by an offscreen paint of the whole panel, children included,
// into an image. The last line is the time of one build and paint.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/timeline_bench_project.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    bench::TimelineBenchPanel bench;
    ProjectState& state = bench.state;
    TimelinePanel& panel = bench.panel;
    std::vector<std::function<void()>>& frames = bench.frames;
    TimelinePanelState& s = *panel.state();
    s.build();
    bench.runFrames();
    std::printf("video clips: %zu, overlays: %zu, audio clips: %zu, laid-out video boxes: %zu\n",
                state.timeline().videoClips.size(), state.timeline().overlayClips.size(),
                state.timeline().audioClips.size(), s.layout().videoClips.size());

    QImage image(1600, 420, QImage::Format_ARGB32_Premultiplied);
    const auto buildAndPaint = [&] {
        s.build();
        image.fill(Qt::transparent);
        QPainter painter(&image);
        panel.render(&painter);
    };
    for (int i = 0; i < 5; ++i) buildAndPaint();  // warm the glyph and pixmap caches
    frames.clear();

    constexpr int kRuns = 100;
    double buildMs = 0;
    const double total = bench::msPerCall(kRuns, [&](int) {
        buildMs += bench::timeNs([&] { s.build(); }) / 1e6;
        image.fill(Qt::transparent);
        QPainter painter(&image);
        panel.render(&painter);
    });
    frames.clear();
    std::printf("build alone: %.3f ms, paint alone: %.3f ms (mean of %d)\n", buildMs / kRuns, total - buildMs / kRuns,
                kRuns);
    const double cpu = bench::cpuMs([&] {
                           for (int i = 0; i < kRuns; ++i) buildAndPaint();
                       }) / kRuns;
    frames.clear();
    std::printf("build and paint, process CPU: %.3f ms\n", cpu);

    bench::printFigure("timeline_build", total, "ms");
    return 0;
}
