// Opening a project whose overlays all overlap: 4,000 on one row at one time, and 100,000 on 50 rows
// (2,000 a row, each row's at one time). The project state moves them apart on load; the figure is
// the load of the 4,000 (the best of three), the 100,000 and the repair alone are printed above it.
// Arguments limit the run to the named sizes ("4000", "100000"); "before" also times the repair by
// candidates (the rule tried start by start, as it ran before the sweep) on the 4,000, once.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/timeline/timeline_repairs.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/synthetic_project.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace kestrovan;

namespace {

Project overlappingProject(int overlays, int rows) {
    Project p = bench::oneRecordingProject("bench");
    VideoClip v;
    v.clipId = "clip";
    v.assetId = "asset";
    v.sourceInMs = 0;
    v.sourceOutMs = 600000;
    p.timeline.videoClips.push_back(v);
    for (int i = 0; i < overlays; ++i) {
        OverlayClip o;
        o.clipId = QStringLiteral("overlay-%1").arg(i, 6, 10, QChar('0'));
        o.overlayId = "speed";
        o.trackIndex = i % rows;
        o.timelineStartMs = 10000 + 250.0 * (i % rows);
        o.timelineEndMs = o.timelineStartMs + 3000 + 100.0 * (i % 7);
        p.timeline.overlayClips.push_back(o);
    }
    p.timeline.overlayTrackCount = rows;
    return p;
}

// Load time in ms of the project (best of `runs`), with the repair checked to have left no overlap.
double loadMs(const Project& project, int runs) {
    DesktopAnalytics analytics;
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        ProjectState state(&analytics, nullptr);
        best = std::min(best, bench::timeNs([&] { state.loadProject(project); }) / 1e6);
        std::vector<OverlayClip> clips = state.timeline().overlayClips;
        if (resolveOverlayOverlaps(clips)) std::printf("warning: overlaps left after the load\n");
    }
    return best;
}

double repairMs(const Project& project) {
    std::vector<OverlayClip> clips = project.timeline.overlayClips;
    return bench::timeNs([&] { resolveOverlayOverlaps(clips); }) / 1e6;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool small = false, large = false, before = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "4000") == 0) small = true;
        if (std::strcmp(argv[i], "100000") == 0) large = true;
        if (std::strcmp(argv[i], "before") == 0) before = true;
    }
    if (!small && !large) small = large = true;
    double figure = 0;
    if (large) {
        const Project project = overlappingProject(100000, 50);
        std::printf("repair of 100,000 overlays on 50 rows: %.1f ms\n", repairMs(project));
        std::printf("open with 100,000 overlays on 50 rows: %.1f ms\n", loadMs(project, 1));
    }
    if (small) {
        const Project project = overlappingProject(4000, 1);
        std::printf("repair of 4,000 overlays on one row: %.1f ms\n", repairMs(project));
        if (before) {
            std::vector<OverlayClip> clips = project.timeline.overlayClips;
            const double ms = bench::timeNs([&] { resolveOverlayOverlapsByCandidates(clips); }) / 1e6;
            std::printf("repair of 4,000 overlays on one row by candidates: %.1f ms\n", ms);
        }
        figure = loadMs(project, 3);
        std::printf("open with 4,000 overlays on one row: %.1f ms\n", figure);
    }
    bench::printFigure("overlay_repair", figure, "ms");
    return 0;
}
