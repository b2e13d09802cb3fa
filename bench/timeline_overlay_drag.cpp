// 200 pointer moves of one overlay's move in the timeline panel widget (the generated project of the
// timeline benchmarks: 300 overlays on 8 rows, 1,600 × 420, shown offscreen). Two pointer events
// arrive per frame; each move is the lanes' update, the frame's publication of the preview and the
// repaint it asks for. Earlier lines give the most previews published in one frame (at most 1) and
// how often the moved box's content was drawn anew during the moves (0: a move only translates it).
// The last line is the time of one move.

#include "app/state/project_state.h"
#include "app/widgets/timeline_panel/timeline_overlay_lane.h"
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
    panel.show();
    TimelinePanelState& s = *panel.state();
    s.build();
    bench.runFrames();
    QCoreApplication::processEvents();
    panel.grab();  // every visible box drawn once

    const QString id = QStringLiteral("overlay-8");
    const OverlayClip* found = nullptr;
    for (const auto& c : state.timeline().overlayClips)
        if (c.clipId == id) found = &c;
    auto* layer = panel.findLayer<TimelineOverlayLaneLayer>();
    TimelineOverlayLanes& lanes = s.overlayLanes();
    const auto placed = lanes.placement(id);
    if (!found || !layer || !placed) {
        std::fprintf(stderr, "overlay %s not laid out\n", qPrintable(id));
        return 1;
    }
    const OverlayClip moved = *found;
    const double globalY = panel.mapToGlobal(panel.panelPointForTrackArea(placed->rect.center())).y();
    const int contentBefore = layer->contentBuilds(id);

    int maxPerFrame = 0, frames = 0;
    lanes.beginOverlayMove(moved);  // selects the overlay: one build
    const int buildsBefore = s.buildCount();
    constexpr int kMoves = 200;
    const double perMove = bench::msPerCall(kMoves, [&](int i) {
        lanes.updateOverlayMove(moved, 3, {800, globalY});
        if (i % 2 == 1) {
            const int before = lanes.publications();
            bench.runFrames();
            maxPerFrame = std::max(maxPerFrame, lanes.publications() - before);
            ++frames;
            panel.repaint();
        }
    });
    const int contentRebuilds = layer->contentBuilds(id) - contentBefore;
    const int builds = s.buildCount() - buildsBefore;
    std::printf("pointer moves: %d, frames: %d, previews published: %d\n", kMoves, frames, lanes.publications());
    std::printf("publications per frame (most): %d\n", maxPerFrame);
    std::printf("content rebuilds of the moved box: %d\n", contentRebuilds);
    std::printf("panel builds during the moves: %d\n", builds);
    lanes.finishOverlayEdit(id);
    bench::printFigure("timeline_overlay_drag", perMove, "ms");
    return 0;
}
