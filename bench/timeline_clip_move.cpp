// 200 pointer moves of one clip dragged along its own track in the timeline panel widget (the
// generated project of the timeline benchmarks, 1,600 × 420, shown offscreen): each move is the
// state's update, the ghost offset it hands to the next frame and the repaint that frame asks for.
// A move that keeps its target track must not rebuild the panel; the line before the last gives the
// number of builds during the moves. The last line is the time of one move.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/timeline_bench_project.h"

#include <QApplication>

#include <cstdio>

using namespace kestrovan;

namespace {

// Counts the paint events the panel and its children receive.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    bench::TimelineBenchPanel bench;
    ProjectState& state = bench.state;
    TimelinePanel& panel = bench.panel;
    panel.show();
    TimelinePanelState& s = *panel.state();
    s.build();
    const auto runFrames = [&] { bench.runFrames(); };
    runFrames();
    QCoreApplication::processEvents();

    // A clip on the second track, near the left edge of the panel; the pointer stays over its row.
    const VideoClip moved = *state.videoClipById(QStringLiteral("clip-0009"));
    const TimelineVideoClipBox* box = s.layout().videoClip(moved.clipId);
    if (!box) {
        std::fprintf(stderr, "clip %s not laid out\n", qPrintable(moved.clipId));
        return 1;
    }
    // The clip's row is scrolled into view, so that the ghost is drawn where the pointer is.
    s.scrollTracksBy(box->rect.top() - s.verticalOffset() - 20);
    runFrames();
    QCoreApplication::processEvents();
    box = s.layout().videoClip(moved.clipId);
    std::printf("clip row at %.0f of a %.0f px track area\n", box->rect.top() - s.verticalOffset(), s.trackAreaHeight());
    const double globalY = panel.mapToGlobal(panel.panelPointForTrackArea(box->rect.center())).y();

    int ghostChanges = 0;
    QObject::connect(&s.videoDragOffset, &ValueNotifierBase::changed, [&] { ++ghostChanges; });
    PaintCounter counter;
    app.installEventFilter(&counter);
    double updateMs = 0;
    const int buildsBefore = s.buildCount();
    s.beginClipMove(moved);
    constexpr int kMoves = 200;
    const double perMove = bench::msPerCall(kMoves, [&](int) {
        updateMs += bench::timeNs([&] {
            s.updateClipMove(moved, {3, 0}, globalY);
            runFrames();
        }) / 1e6;
        QCoreApplication::processEvents();  // the front layer's repaint
    });
    const int builds = s.buildCount() - buildsBefore;
    const auto target = s.editPreviewTrackIndex();
    app.removeEventFilter(&counter);
    std::printf("target track: %d (clip track %d), ghost offset changes: %d, paint events: %d\n",
                target ? *target : -1, moved.trackIndex, ghostChanges, counter.paints);
    std::printf("update alone: %.4f ms, repaint alone: %.3f ms\n", updateMs / kMoves, perMove - updateMs / kMoves);
    s.cancelClipMove();

    std::printf("panel builds during %d moves: %d\n", kMoves, builds);
    bench::printFigure("timeline_clip_move", perMove, "ms");
    return 0;
}
