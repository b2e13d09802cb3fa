// One keyframe rail with 200 keyframes on a 360 clip, the "insta360" panel open and the playhead on
// the clip: the work of one playhead move (the layer's refresh of the rail's values, the rail's
// rebuild, and the paint of the rail into its box). Playback does this on every frame.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/timeline_panel/reframe_rail_layer.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/timeline_bench_project.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace kestrovan;

// Builds a one-clip project in memory, lets a timeline panel lay out its rail, then times playhead
// moves against it. Setting the playhead on the state drives the layer's refresh, and painting
// goes into an offscreen image, so no window is shown. The combined loop gives the reported
// figure; three further loops time the refresh, the paint and the band alone.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    Project project;
    project.projectId = "rail-bench";
    MediaAsset asset;
    asset.assetId = "sph";
    asset.filePath = "/media/ride.insv";
    asset.sourceWidth = 5760;
    asset.sourceHeight = 2880;
    asset.durationMs = 400000;
    asset.spherical = SphericalAssetInfo{};
    project.assets = {asset};
    VideoClip clip;
    clip.clipId = "s";
    clip.assetId = "sph";
    clip.sourceInMs = 0;
    clip.sourceOutMs = 400000;
    Insta360ClipSettings settings = Insta360ClipSettings::defaults();
    for (int i = 0; i < 200; ++i) {
        ReframeKeyframe k;
        // Times run from 1,000 to 397,010 ms (i = 199), inside the 400,000 ms source range.
        k.sourceTimeMs = 1000 + i * 1990.0;
        // Wraps into -180..179: i = 10 gives 370 % 360 - 180 = -170.
        k.viewport.yawDeg = (i * 37) % 360 - 180;
        k.lockAfter = i % 9 == 0;
        settings.keyframes.push_back(k);
    }
    clip.insta360 = settings;
    project.timeline.videoClips = {clip};
    state.loadProject(project);
    state.setTimelineZoom(0.004);  // the whole clip in 1,600 px

    StudioState studio;
    studio.openInsta360Panel();
    // Declared before the panel, so it is destroyed after it; the environment's callback hands out
    // only a raw pointer.
    auto cache = bench::quietFilmstripCache();
    TimelinePanelEnvironment env;
    env.filmstripCache = [&] { return cache.get(); };
    TimelinePanel panel(state, &studio, env);
    panel.resize(1800, 320);
    panel.setPanelHeight(320);
    ReframeRailLayer* layer = panel.findLayer<ReframeRailLayer>();
    const auto* rail = layer ? layer->railFor("s") : nullptr;
    if (!rail) {
        std::printf("no rail\n");
        return 1;
    }
    std::printf("keyframes: %zu, rail: %.0f x %.0f px\n", rail->view->layout().nodes.size(), rail->placement.rect.width(),
                rail->placement.rect.height());
    // A copy, so the image size and the paint offset stay fixed while the playhead moves.
    const QRectF box = rail->placement.rect;
    QImage image(box.size().toSize(), QImage::Format_ARGB32_Premultiplied);

    const int moves = 400;
    const double ms = bench::msPerCall(moves, [&](int i) {
        // The last move lands on 500 + 399 * 997 = 398,303 ms, still inside the clip.
        state.setPlayheadMs(500 + i * 997.0);  // the layer refreshes its rails on the notifier
        // The image is reused, so without clearing it translucent pixels would build up from move
        // to move.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Brings the box's top-left corner to the image's origin, since the layer paints in its
        // own coordinates.
        painter.translate(-box.topLeft());
        layer->paintChrome(painter);
    });
    // Read before the next loop, which moves the playhead again and would add to the count.
    std::printf("refreshes: %d\n", layer->railRefreshCount());
    const double refreshOnly = bench::msPerCall(moves, [&](int i) { state.setPlayheadMs(500 + i * 997.0); });
    // The playhead rests at 398,303 ms here, so each pass paints the same state.
    const double paintOnly = bench::msPerCall(moves, [&](int) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(-box.topLeft());
        layer->paintChrome(painter);
    });
    const double bandOnly = bench::msPerCall(moves, [&](int) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        rail->view->bandPainter().paint(painter, box.size());
    });
    std::printf("refresh and rebuild: %.3f ms, paint: %.3f ms (band %.3f ms)\n", refreshOnly, paintOnly, bandOnly);
    // The combined loop's own mean, not the sum of the separate parts.
    bench::printFigure("reframe_rail", ms, "ms per playhead move");
    return 0;
}
