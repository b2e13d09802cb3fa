// The video workspace on a project of 50 generated 10 s clips whose thumbnails are cached: ms from
// reloadLoadedProjectMedia to the first frame the video view paints (median of several reloads). It
// also prints the UI-thread time of one player position event while playing (mapping, clip-end check,
// throttled publication) and of one autosave of the large synthetic project (the document built for
// the save queue).
#include "app/util/background_task.h"
#include "app/analytics/desktop_analytics.h"
#include "app/player/media_player_layer.h"
#include "app/main/shared_state_registry.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/workspace/video_workspace.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "tests/support/wait_until.h"
#include "bench/synthetic_project.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrovan;

namespace {

bool ffmpeg(const QStringList& arguments) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error"} + arguments);
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qputenv("XDG_DATA_HOME", support.path().toLocal8Bit());
    QApplication app(argc, argv);
    if (!initializeMediaPlayerLayer()) {
        std::printf("libmpv is not available\n");
        return 1;
    }

    const QString clip = support.filePath("clip.mp4");
    const QString poster = support.filePath("poster.jpg");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-t", "10", "-pix_fmt", "yuv420p", clip}) ||
        !ffmpeg({"-i", clip, "-frames:v", "1", poster})) {
        std::printf("ffmpeg could not make the clips\n");
        return 1;
    }
    Project project;
    project.projectId = "reload";
    for (int i = 0; i < 50; ++i) {
        const QString path = support.filePath(QStringLiteral("clip-%1.mp4").arg(i));
        QFile::copy(clip, path);
        MediaAsset asset;
        asset.assetId = QStringLiteral("asset-%1").arg(i);
        asset.filePath = path;
        asset.sourceWidth = 640;
        asset.sourceHeight = 360;
        asset.durationMs = 10000;
        asset.thumbnailPath = poster;
        project.assets.push_back(asset);
        VideoClip c;
        c.clipId = QStringLiteral("clip-%1").arg(i, 2, 10, QChar('0'));
        c.assetId = asset.assetId;
        c.sourceInMs = 0;
        c.sourceOutMs = 10000;
        c.timelineStartMs = i * 10000.0;
        project.timeline.videoClips.push_back(c);
    }

    DesktopAnalytics analytics;
    StudioState studio(&analytics);
    TelemetryState telemetry(&analytics);
    ProjectState state(&analytics, &telemetry);
    ProjectLibraryState library(std::make_unique<ProjectRepository>(ProjectRepository::Options{support.filePath("projects")}));
    AppMenuState menu;
    RecordingController recording(&analytics);
    ProjectState big(&analytics, nullptr);
    big.loadProject(bench::syntheticEditingProject());
    ProjectState* bound = &state;

    VideoWorkspaceState::Services services;
    services.makePlayer = MpvPreviewPlayer::factory({{"ao", "null"}});
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    QWidget window;
    auto* workspace = new VideoWorkspace("bench", services, [&] {
        return VideoWorkspaceState::Dependencies{&studio, &telemetry, bound, &library, &menu, &analytics, &recording};
    }, &window);
    window.resize(1280, 720);
    workspace->resize(1280, 720);
    window.show();
    QCoreApplication::processEvents();
    VideoWorkspaceState& ws = workspace->state();
    state.loadProject(project);

    std::vector<double> reloads;
    for (int run = 0; run < 7; ++run) {
        const int clipIndex = (run * 7 + 3) % 50;
        state.setPlayheadMs(clipIndex * 10000.0 + 2500);
        const int paintsBefore = workspace->videoView()->framePaints();
        bool sawLoading = false;
        const QMetaObject::Connection watching =
            QObject::connect(&ws, &VideoWorkspaceState::changed, [&] { sawLoading = sawLoading || ws.mediaLoading(); });
        QElapsedTimer clock;
        clock.start();
        runInBackground([](VideoWorkspaceState& w) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> reloading = w.reloadLoadedProjectMedia();
                co_await std::move(reloading);
            } catch (const std::exception& e) {
                std::printf("reload failed: %s\n", e.what());
            }
        }(ws), "Reloading");
        // The load is over and the view has painted one of its frames (the reload stops the player,
        // which drops the frame it held).
        if (!testkit::waitUntil([&] {
                return sawLoading && !ws.mediaLoading() && !ws.player()->frame().isNull() &&
                       workspace->videoView()->framePaints() > paintsBefore;
            })) {
            std::printf("no frame was painted (clip %s, loading %d, frame %d)\n",
                        qPrintable(ws.currentClipId().value_or("none")), int(ws.mediaLoading()), int(!ws.player()->frame().isNull()));
            return 1;
        }
        reloads.push_back(double(clock.nsecsElapsed()) / 1e6);
        QObject::disconnect(watching);
        std::printf("reload %d (%s): %.1f ms\n", run, qPrintable(ws.currentClipId().value_or("none")), reloads.back());
    }

    // Position events while playing, over a clip and its end rule.
    ws.handlePlayerPlaying(true);
    state.setPlaying(true);
    const double positionMs = bench::msPerCall(20000, [&](int i) { ws.handlePlayerPosition(2500 + (i % 5000)); });
    std::printf("position event: %.4f ms\n", positionMs);
    ws.handlePlayerPlaying(false);

    bound = &big;
    ws.bindDependencies();
    // The UI-thread part of an autosave: the document and its place in the library's save queue (the
    // JSON text and the file are made on the library's workers).
    const double autosaveMs = bench::msPerCall(5, [&](int) { runInBackground(ws.autosave(), "Autosave"); });
    std::printf("autosave of the large project (UI thread): %.2f ms\n", autosaveMs);
    bool flushed = false;
    runInBackground([](ProjectLibraryState& l, bool& done) -> QCoro::Task<void> {
        QCoro::Task<void> flushing = l.flushSaves();
        co_await std::move(flushing);
        done = true;
    }(library, flushed), "Flushing the saves");
    testkit::waitUntil([&] { return flushed; }, 120000);

    std::sort(reloads.begin(), reloads.end());
    bench::printFigure("workspace_reload", reloads[reloads.size() / 2], "ms");
    return 0;
}
