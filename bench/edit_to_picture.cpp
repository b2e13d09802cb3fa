// ms from a committed clip move to the recomposed picture on the stage, with the host's composition
// preview in process: the workspace hears the edit, the controller coalesces for 150 ms and sends the
// new plan, the session composes it, and the stage's texture shows a different picture. Two clips of
// different colours; the move puts the second over the first at the playhead. Median of several moves.
#include "app/analytics/desktop_analytics.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/export/export_controller.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/update_state.h"
#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/common/window_manager.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "engine/engine.h"
#include "engine/texture_registry.h"
#include "host/composition/composition_preview_bridge.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrovan;

namespace {

// Builds the studio window offscreen with a composition bridge on the same engine, loads a
// two-clip project, and times clip moves by watching the colour at the centre of the stage's
// texture. Everything runs on one thread, so waiting means pumping the event loop here: a blocking
// wait would stop the work being measured. The condition is tested before each turn and once more
// at the end, so a result that arrives with the deadline still counts. A condition that stays
// false turns the wait into a plain pause with events running.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// False when ffmpeg cannot start, runs longer than two minutes or exits with an error. The -y lets
// it overwrite an existing file without asking.
bool ffmpeg(const QStringList& arguments) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error"} + arguments);
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // The environment must be set before QApplication is constructed, because Qt picks its
    // platform plugin there. Pointing the home and data folders at the temporary folder keeps the
    // run away from the user's own files.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qputenv("XDG_DATA_HOME", support.path().toLocal8Bit());
    qputenv("HOME", support.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QString red = support.filePath("red.mp4");
    const QString blue = support.filePath("blue.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=640x360:rate=30", "-t", "4", "-pix_fmt", "yuv420p", red}) ||
        !ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=640x360:rate=30", "-t", "4", "-pix_fmt", "yuv420p", blue})) {
        std::printf("ffmpeg could not make the clips\n");
        return 1;
    }

    // Declared before the bridge, which uses its messenger and texture registry, and so destroyed
    // after it.
    Engine engine;
    CompositionPreviewBridge::Options options;
    options.session.forceHostTimeClock = true;
    CompositionPreviewBridge bridge(engine.messenger(), engine.textureRegistry(), options);

    setWindowManagerReady(true);
    DesktopAnalytics* analytics = nullptr;
    UpdateState updates(analytics);
    AppMenuState menu;
    SubprocessRegistry processes;
    WindowManager windows;
    SharedStateRegistry registry(analytics, &updates, &menu);
    registry.setCreate<OverlayExportController>([&] { return new OverlayExportController(analytics, &processes, false); });
    VideoWorkspaceState::Services services;
    services.messenger = engine.messenger();
    services.textures = engine.textureRegistry();
    services.makePlayer = MpvPreviewPlayer::factory({{"ao", "null"}});
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    auto* window = new QWidget();
    windows.attach(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    StudioShell* shell = makeStudioShell(registry, windows, processes, window, std::move(services));
    layout->addWidget(shell);
    window->resize(1400, 900);
    window->show();
    VideoWorkspace* workspace = shell->workspace();
    ProjectState& project = registry.lookup<ProjectState>();

    MediaAsset a;
    a.assetId = "red";
    a.filePath = red;
    a.sourceWidth = 640;
    a.sourceHeight = 360;
    a.durationMs = 4000;
    MediaAsset b = a;
    b.assetId = "blue";
    b.filePath = blue;
    VideoClip first;
    first.clipId = "c1";
    first.assetId = "red";
    first.sourceOutMs = 4000;
    VideoClip second = first;
    second.clipId = "c2";
    second.assetId = "blue";
    // Red covers 0 to 4000 ms and blue starts where it ends, so the playhead at 1000 ms shows red
    // at first.
    second.timelineStartMs = 4000;
    Project document;
    document.projectId = "edit";
    document.assets = {a, b};
    document.timeline.videoClips = {first, second};
    project.loadProject(document);
    project.setPlayheadMs(1000);

    // Reads the texture the stage currently names, on every call. Without a frame it answers an
    // invalid colour, which both tests below reject.
    const auto centre = [&] {
        const QImage frame = engine.textureRegistry()->copyPixelBuffer(workspace->surface().textureId);
        return frame.isNull() ? QColor() : frame.pixelColor(frame.width() / 2, frame.height() / 2);
    };
    // The limits leave room for the colour shift of yuv420p video, and a mixed colour counts as
    // neither clip.
    const auto isRed = [](QColor c) { return c.isValid() && c.red() > 150 && c.blue() < 100; };
    const auto isBlue = [](QColor c) { return c.isValid() && c.blue() > 150 && c.red() < 100; };
    // Red must be on the stage before the first move, otherwise start-up time would be counted as
    // edit latency.
    if (!waitUntil([&] { return workspace->surface().kind == StageSurfaceKind::composition && isRed(centre()); }, 30000)) {
        std::printf("the composition did not show\n");
        return 1;
    }

    std::vector<double> latencies;
    QElapsedTimer clock;
    for (int i = 0; i < 8; ++i) {
        const bool blueOnTop = i % 2 == 0;
        // The picture still has the other colour at this point, so an old frame cannot end the
        // wait early. Even moves put blue on track 1 at 0 ms, over the playhead; odd ones return
        // it to track 0 at 4000 ms, which uncovers red.
        clock.restart();
        // The blue clip over the red one at the playhead, then back behind it.
        project.moveVideoClipToTrack("c2", blueOnTop ? 1 : 0, blueOnTop ? 0 : 4000);
        if (!waitUntil([&] { return blueOnTop ? isBlue(centre()) : isRed(centre()); }, 5000)) {
            std::printf("move %d was not recomposed\n", i);
            return 1;
        }
        latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
        // A fixed 300 ms pause, longer than the controller's 150 ms coalescing, so that the next
        // move is not merged with this one.
        waitUntil([] { return false; }, 300);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("moves: %zu, fastest %.1f ms, slowest %.1f ms\n", latencies.size(), latencies.front(), latencies.back());
    // With eight sorted values this is index 4, the upper of the two middle ones, not their
    // average.
    const double median = latencies[latencies.size() / 2];
    // The window goes first, while the registry, the window manager and the engine its widgets
    // were given still exist.
    delete window;
    setWindowManagerReady(false);
    bench::printFigure("edit_to_picture", median, "ms");
    return 0;
}
