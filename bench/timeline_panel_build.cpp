// The timeline panel on a synthetic large project (300 video clips on 3 tracks, 1,000 overlays on 8
// rows, 200 audio clips) in a 1,600 px panel: the time of one build (the layout of every row and
// clip, as after each project announcement), of a clip move's pointer update that keeps its target
// track (no build), and of a trim update with its snap. The last line is the build.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/synthetic_project.h"

#include <QApplication>

#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(bench::syntheticEditingProject());
    state.setTimelineZoom(0.02);

    std::vector<std::function<void()>> frames;
    TimelinePanelEnvironment env;
    env.afterFrame = [&](std::function<void()> work) { frames.push_back(std::move(work)); };
    env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
    TimelinePanelState panel(state, nullptr, env);
    panel.setContentOriginGlobalY([] { return std::optional<double>(0.0); });
    panel.setPanelSize(1600, 420);
    std::printf("video clips: %zu, overlays: %zu, audio clips: %zu\n", state.timeline().videoClips.size(),
                state.timeline().overlayClips.size(), state.timeline().audioClips.size());

    const double build = bench::msPerCall(200, [&](int) { panel.build(); });

    const VideoClip moved = state.timeline().sortedVideoClips().at(40);
    panel.beginClipMove(moved);
    const double rowY = 0;  // over the content top: always the new-track target once armed
    panel.updateClipMove(moved, {6, 0}, rowY);
    const double move = bench::msPerCall(2000, [&](int i) {
        panel.updateClipMove(moved, {i % 2 ? 1.0 : -1.0, 0}, rowY);
        if (i % 4 == 0) frames.clear();
    });
    panel.cancelClipMove();
    std::printf("move update (same target): %.4f ms\n", move);

    const VideoClip trimmed = state.timeline().sortedVideoClips().at(60);
    panel.beginClipTrim(trimmed);
    const double trim = bench::msPerCall(500, [&](int i) { panel.updateOutPointTrim(trimmed, i % 2 ? 3.0 : -3.0); });
    frames.clear();
    panel.endOutPointTrim();
    std::printf("trim update with snap: %.4f ms\n", trim);

    bench::printFigure("timeline_panel_build", build, "ms");
    return 0;
}
