// The ripple highlight on a large project (500 video clips on 4 tracks, 300 overlays, 100 audio clips
// and 20 GPS staging clips) with a main-track clip selected: the cascade its deletion would cause is
// computed in every panel build while a clip is selected. The last line is that computation.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/widgets/timeline_panel/ripple_feedback.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/timeline_bench_project.h"

#include <QApplication>

#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    Project project = bench::timelineBenchProject();
    for (int i = 0; i < 20; ++i) {
        GpsStagingClip g;
        g.clipId = QStringLiteral("gps-%1").arg(i);
        g.assetId = QStringLiteral("gps-asset");
        g.timelineStartMs = i * 60000.0 + 2500;
        g.sourceInMs = 0;
        g.sourceOutMs = 30000;
        project.timeline.gpsStagingClips.push_back(g);
    }
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(project);
    // A main-track clip in the middle of the project: every later item moves with the ripple.
    const QString selected = QStringLiteral("clip-0240");
    state.selectVideoClip(selected);
    std::printf("video clips: %zu, overlays: %zu, audio clips: %zu, GPS clips: %zu\n", state.timeline().videoClips.size(),
                state.timeline().overlayClips.size(), state.timeline().audioClips.size(),
                state.timeline().gpsStagingClips.size());
    const auto ids = rippleHighlightIdsFor(state);
    std::printf("marked: %zu\n", ids.size());

    const double perBuild = bench::msPerCall(100, [&](int) { (void)rippleHighlightIdsFor(state); });
    bench::printFigure("ripple_highlight", perBuild, "ms");
    return 0;
}
