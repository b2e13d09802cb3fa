// Overlay edits on a project with 1,000 overlays over 8 rows (and 300 video clips, 100 undo
// snapshots): adding an overlay, a committed move, a live move on the frame, the end of a frame drag
// and a keystroke in a text overlay. The last line is the live move, which runs on every pointer move.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/synthetic_project.h"

#include <QCoreApplication>

#include <cstdio>

using namespace kestrovan;

namespace {

Project syntheticProject() {
    Project p = bench::oneRecordingProject("bench");
    for (int i = 0; i < 300; ++i) {
        VideoClip c;
        c.clipId = QStringLiteral("clip-%1").arg(i, 4, 10, QChar('0'));
        c.assetId = "asset";
        c.sourceInMs = 1000;
        c.sourceOutMs = 11000;
        c.timelineStartMs = i * 10000.0;
        p.timeline.videoClips.push_back(c);
    }
    for (int i = 0; i < 1000; ++i) {
        OverlayClip o;
        o.clipId = QStringLiteral("overlay-%1").arg(i);
        o.overlayId = i % 10 == 0 ? "stopwatch" : "speed";
        o.trackIndex = i % 8;
        o.timelineStartMs = (i / 8) * 8000.0;
        o.timelineEndMs = o.timelineStartMs + 6000;
        if (o.overlayId == "stopwatch") o.stopwatch = StopwatchOverlayData::defaults();
        p.timeline.overlayClips.push_back(o);
    }
    p.timeline.overlayTrackCount = 8;
    return p;
}

using bench::msPerCall;

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(syntheticProject());
    for (int i = 0; i < 100; ++i) state.moveOverlayClip(QStringLiteral("overlay-%1").arg(i), std::nullopt, (i + 1) % 8);

    const double add = msPerCall(40, [&](int i) { state.addOverlayClip("speed", std::nullopt, i % 8, i * 1000.0); });
    std::printf("addOverlayClip: %.3f ms per call\n", add);

    const double move = msPerCall(40, [&](int i) {
        const QString id = QStringLiteral("overlay-%1").arg(200 + i);
        state.moveOverlayClip(id, i * 250.0 + 1000000, std::nullopt);
    });
    std::printf("moveOverlayClip (commit): %.3f ms per call\n", move);

    const double live = msPerCall(2000, [&](int i) {
        state.moveOverlayLive("overlay-500", QPointF(0.1 + (i % 100) * 0.001, 0.2));
    });
    std::printf("moveOverlayLive: %.3f ms per pointer move\n", live);

    // A drag on the frame ends its edit transaction: the undo step is kept only when the state changed.
    const double dragCommit = msPerCall(40, [&](int i) {
        state.beginEditTransaction();
        state.moveOverlayLive("overlay-600", QPointF(0.3 + i * 0.001, 0.4));
        state.endEditTransaction();
    });
    std::printf("frame drag commit (transaction end): %.3f ms per call\n", dragCommit);

    // Typing into a text overlay commits every keystroke.
    const QString textClip = state.addOverlayClip("textOverlay", std::nullopt, 0, 2000000.0).clipId;
    TextOverlayData text = defaultTextOverlay();
    const double typing = msPerCall(40, [&](int i) {
        text.content += QChar('a' + i % 26);
        state.updateTextOverlay(textClip, text);
    });
    std::printf("updateTextOverlay (a keystroke): %.3f ms per call\n", typing);
    bench::printFigure("overlay_edits", live * 1000.0, "us per moveOverlayLive");
    return 0;
}
