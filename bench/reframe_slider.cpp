// One step of the Yaw slider during a drag on a 360-degree clip with 50 keyframes: the viewport edit
// through the project state and the reframe panel's refresh. Mean over 300 steps, ms of wall time.
// Target: a few ms.
#include "app/models/spherical_models.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/inspector/reframe_panel.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>
#include <QSlider>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    StudioState studio;
    ProjectState project(nullptr, nullptr);
    Project document;
    document.projectId = QStringLiteral("bench");
    MediaAsset asset;
    asset.assetId = QStringLiteral("asset");
    asset.filePath = QStringLiteral("/media/ride.insv");
    asset.sourceWidth = 5760;
    asset.sourceHeight = 2880;
    asset.durationMs = 600000;
    asset.spherical = SphericalAssetInfo{};
    VideoClip clip;
    clip.clipId = QStringLiteral("clip");
    clip.assetId = asset.assetId;
    clip.sourceOutMs = 600000;
    Insta360ClipSettings settings;
    for (int i = 0; i < 50; ++i) {
        ReframeKeyframe keyframe;
        keyframe.sourceTimeMs = i * 12000.0;
        keyframe.viewport.yawDeg = (i * 37) % 360 - 180;
        settings.keyframes.push_back(keyframe);
    }
    clip.insta360 = settings;
    document.assets = {asset};
    document.timeline.videoClips = {clip};
    project.loadProject(document);
    project.setPlayheadMs(300000);
    Insta360ReframePanel panel(studio, project);
    panel.resize(340, 1200);
    panel.show();
    QCoreApplication::processEvents();

    QSlider* yaw = panel.sphericalControls()->yaw()->slider();
    yaw->setSliderDown(true);
    const int steps = 300;
    // The refresh is called here as well: whether the project announces inside an open transaction is
    // the project state's business, and the figure should hold either way.
    const double ms = bench::msPerCall(steps, [&](int i) {
        yaw->setValue(100 + (i * 3) % 800);
        panel.refresh();
    });
    yaw->setSliderDown(false);
    if (!panel.sphericalControls()->isVisible() || !project.canUndo()) {
        std::printf("the drag edited nothing\n");
        return 1;
    }
    bench::printFigure("reframe_slider", ms, "ms");
    return 0;
}
