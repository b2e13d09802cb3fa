// The transition decoration layer on a project of 300 video clips in touching runs on 3 tracks with
// 200 transitions on their cuts and 50 edge fades, in a 1,600 px panel: the time of one layout of the
// layer (badges, readouts, "+" affordances, fade ramps and handles), which runs after every build.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_transitions.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/synthetic_project.h"

#include <QApplication>

#include <cstdio>

using namespace kestrovan;

namespace {

Project decoratedProject() {
    Project p = bench::oneRecordingProject("decorations-bench");
    for (int track = 0; track < 3; ++track)
        for (int i = 0; i < 100; ++i) {
            VideoClip c;
            c.clipId = QStringLiteral("clip-%1-%2").arg(track).arg(i, 3, 10, QChar('0'));
            c.assetId = "asset";
            c.trackIndex = track;
            c.sourceInMs = 1000;
            c.sourceOutMs = 6000;
            c.timelineStartMs = i * 5000.0;
            p.timeline.videoClips.push_back(c);
        }
    const auto clipId = [](int track, int i) { return QStringLiteral("clip-%1-%2").arg(track).arg(i, 3, 10, QChar('0')); };
    for (int n = 0; n < 200; ++n) {
        const int track = n % 3, i = n / 3;
        TimelineTransition t;
        t.transitionId = QStringLiteral("transition-%1").arg(n);
        t.kind = TimelineTransitionKind(n % 6);
        t.outgoingClipId = clipId(track, i);
        t.incomingClipId = clipId(track, i + 1);
        t.durationMs = 250 + 250 * (n % 8);
        p.timeline.transitions.push_back(t);
    }
    for (int n = 0; n < 50; ++n) {
        TimelineTransition f;
        f.transitionId = QStringLiteral("fade-%1").arg(n);
        f.kind = n % 2 ? TimelineTransitionKind::fadeOut : TimelineTransitionKind::fadeIn;
        (n % 2 ? f.outgoingClipId : f.incomingClipId) = clipId(n % 3, 70 + n / 2);
        f.durationMs = 800;
        p.timeline.transitions.push_back(f);
    }
    return p;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(decoratedProject());
    state.setTimelineZoom(0.02);

    TimelinePanelEnvironment env;
    env.afterFrame = [](std::function<void()>) {};
    env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
    TimelinePanelState panel(state, nullptr, env);
    panel.setContentOriginGlobalY([] { return std::optional<double>(0.0); });
    panel.setPanelSize(1600, 420);
    TimelineTransitionsState transitions(panel);
    std::printf("video clips: %zu, transitions and fades: %zu, decorations: %zu\n", state.timeline().videoClips.size(),
                state.timeline().transitions.size(), transitions.decorations().size());

    const double build = bench::msPerCall(300, [&](int) { transitions.rebuild(); });
    // The same layout while a badge length drag runs (its readout and live width included).
    transitions.beginTransitionDurationDrag(QStringLiteral("transition-7"));
    const double dragging = bench::msPerCall(300, [&](int i) { transitions.updateFadeDurationDrag(i % 2 ? 1.0 : -1.0, true); });
    transitions.cancelTransitionDurationDrag();
    std::printf("layout during a length drag: %.4f ms\n", dragging);
    bench::printFigure("timeline_decorations", build, "ms");
    return 0;
}
