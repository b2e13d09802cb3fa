// The release of a main-track in-point extension in the timeline panel widget (the generated
// project of the timeline benchmarks, 1,600 × 420): the quiet in-point setter, the ripple commit
// that pushes the following clips with the overlays and audio over them, the end of the edit
// transaction and the build that follows. The gesture before it (begin, one outward update and its
// preview frame) is not timed; the edit is undone between repetitions. The last line is the median.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/timeline_bench_project.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    bench::TimelineBenchPanel bench;
    ProjectState& state = bench.state;
    TimelinePanel& panel = bench.panel;
    TimelinePanelState& s = *panel.state();
    const auto runFrames = [&] { bench.runFrames(); };
    s.build();
    runFrames();

    // A main-track clip in the middle of the project: 1 s of source before its in point, 250 clips after.
    const QString id = QStringLiteral("clip-0200");
    const VideoClip original = *state.videoClipById(id);
    const QString lastMain = QStringLiteral("clip-0496");
    const double lastStartBefore = state.videoClipById(lastMain)->timelineStartMs;

    constexpr int kRuns = 21;
    std::vector<double> times;
    double extendedBy = 0, pushedBy = 0;
    for (int r = 0; r < kRuns + 2; ++r) {
        const VideoClip clip = *state.videoClipById(id);
        s.beginClipTrim(clip);
        s.updateInPointTrim(clip, -12);  // 600 ms outward at 0.02 px/ms
        runFrames();
        const double ms = bench::timeNs([&] { s.endInPointTrim(); }) / 1e6;
        runFrames();
        const VideoClip* after = state.videoClipById(id);
        if (!after || after->sourceInMs >= original.sourceInMs) {
            std::fprintf(stderr, "the in point did not extend\n");
            return 1;
        }
        extendedBy = original.sourceInMs - after->sourceInMs;
        pushedBy = state.videoClipById(lastMain)->timelineStartMs - lastStartBefore;
        if (r >= 2) times.push_back(ms);  // the first two warm the caches
        state.undo();
        runFrames();
        if (state.videoClipById(id)->sourceInMs != original.sourceInMs) {
            std::fprintf(stderr, "undo did not restore the clip\n");
            return 1;
        }
    }
    std::printf("in point extended by %.0f ms, last main-track clip pushed by %.0f ms\n", extendedBy, pushedBy);
    std::printf("min %.3f ms, max %.3f ms over %d releases\n", *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), kRuns);

    bench::printFigure("timeline_trim_commit", bench::median(times), "ms");
    return 0;
}
