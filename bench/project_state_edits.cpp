// Edits on a synthetic large project: 300 video clips on 3 tracks, 1,000 overlays on 8 rows, 200 audio
// clips and 100 undo snapshots. Prints ms per call for each kind of edit; the last line is the ripple
// delete of a main-track clip.

#include "app/analytics/desktop_analytics.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/state/project_state.h"
#include "bench/bench_report.h"
#include "bench/synthetic_project.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

using namespace kestrovan;

namespace {

using bench::msPerCall;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(bench::syntheticProject());
    // 100 undo snapshots of small overlay moves.
    for (int i = 0; i < 100; ++i) {
        Timeline t = state.timeline();
        t.overlayClips[size_t(i)].timelineEndMs -= 1;
        state.applyTimeline(std::move(t));
    }
    std::printf("undo snapshots: %zu\n", state.undoStack().size());

    const double move = msPerCall(40, [&](int i) {
        const QString id = QStringLiteral("clip-%1").arg(1 + 3 * (i % 90), 4, 10, QChar('0'));
        state.moveVideoClipToTrack(id, 1, state.videoClipById(id)->timelineStartMs + (i % 2 ? 500 : -500));
    });
    std::printf("commit (clip move): %.3f ms\n", move);

    double deleteTotal = 0, undoTotal = 0;
    const int rounds = 30;
    for (int i = 0; i < rounds; ++i) {
        const QString id = QStringLiteral("clip-%1").arg(3 * (10 + i), 4, 10, QChar('0'));
        deleteTotal += bench::timeNs([&] { state.deleteVideoClip(id); });
        undoTotal += bench::timeNs([&] { state.undo(); });
    }
    const double rippleDelete = deleteTotal / rounds / 1e6;
    std::printf("undo: %.3f ms\n", undoTotal / rounds / 1e6);

    std::string text;
    const double save = msPerCall(10, [&](int) { text = state.toProject(AviationOverlaySettings::defaults()).toJson().dump(); });
    std::printf("toProject + JSON text: %.3f ms (%zu bytes)\n", save, text.size());

    const Project document = Project::fromJson(nlohmann::ordered_json::parse(text));
    ProjectState loaded(&analytics, nullptr);
    const double load = msPerCall(5, [&](int) { loaded.loadProject(document); });
    std::printf("loadProject: %.3f ms\n", load);

    std::printf("ripple delete: %.3f ms\n", rippleDelete);
    bench::printFigure("project_state_edits", rippleDelete, "ms per ripple delete");
    return 0;
}
