// One published view state on the whole video workspace at 1920 x 1080 while playing: the screen
// (header, controls, tray) and the stage (picture, overlay layers) are rebuilt for the new time, then
// the workspace is painted offscreen. Three gauges stand on the stage and five overlays wait in the
// tray; the player hands over a picture at the size the view asks for. Prints the median per frame
// (process CPU time, as the machine is shared); a line before the last gives the same for ten
// overlays on the stage, none of them a map.

#include "app/util/background_task.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "tests/support/wait_until.h"

#include "app/models/overlay_catalog.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/stage/overlay_tray.h"
#include "app/widgets/workspace/playback_controls_bar.h"
#include "app/widgets/stage/preview_stage_layers.h"
#include "app/widgets/stage/stage_overlay_layer.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "app/widgets/workspace/workspace_header_bar.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kestrovan;

namespace {

// A player that always holds a decoded picture at the size the view asked for.
class PicturePlayer final : public PreviewPlayer {
public:
    // An empty playlist leaves the position untouched. Otherwise the index must point inside the
    // playlist, and the position becomes that entry's own start, with no file opened.
    QCoro::Task<void> open(std::vector<PreviewMediaItem> playlist, int index, bool) override {
        if (!playlist.empty()) position_ = playlist[size_t(index)].startMs;
        co_return;
    }
    QCoro::Task<void> play() override { co_return; }
    QCoro::Task<void> pause() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    // Only the number moves: no decoding follows, and frame() goes on returning the same picture
    // whatever the position.
    QCoro::Task<void> seek(int64_t positionMs) override {
        position_ = positionMs;
        co_return;
    }
    QCoro::Task<void> jump(int) override { co_return; }
    QCoro::Task<void> setVolume(double) override { co_return; }
    void setProperty(const QString&, const QString&) override {}
    void command(const QStringList&) override {}
    int64_t positionMs() const override { return position_; }
    double volume() const override { return 100; }
    void dispose() override {}
    QImage frame() const override { return frame_; }
    // Paints a picture only when the asked size is new. An empty size or the size already held
    // returns at once, so frames that ask for the same size again pay nothing for the picture's
    // making.
    void setRenderSize(QSize size) override {
        if (size.isEmpty() || size == frame_.size()) return;
        frame_ = QImage(size, QImage::Format_RGB32);
        QPainter painter(&frame_);
        QLinearGradient sky(0, 0, 0, size.height());
        sky.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
        sky.setColorAt(1, QColor(0x16, 0x65, 0x34));
        // The fill covers the whole rectangle, which matters because a QImage built from a size
        // starts with uninitialised pixels.
        painter.fillRect(frame_.rect(), sky);
    }

private:
    int64_t position_ = 0;
    QImage frame_;
};

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // The platform plugin is chosen while QApplication is constructed, so this has to be set
    // before it. The data directory is redirected early as well, to keep anything stored under it
    // inside the temporary directory.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qputenv("XDG_DATA_HOME", support.path().toLocal8Bit());
    QApplication app(argc, argv);

    // A 1080p clip on the timeline (its file exists; the player stands in for its decoding).
    const QString clipPath = support.filePath("clip.mp4");
    {
        QProcess p;
        p.start("ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30",
                           "-t", "1", "-pix_fmt", "yuv420p", clipPath});
        // Fails when ffmpeg cannot be started, runs for more than two minutes or ends with a
        // non-zero code.
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::printf("ffmpeg could not make the clip\n");
            return 1;
        }
    }
    Project project;
    project.projectId = "frame";
    MediaAsset asset;
    asset.assetId = "asset";
    asset.filePath = clipPath;
    asset.sourceWidth = 1920;
    asset.sourceHeight = 1080;
    // The asset claims 60 s while the generated file lasts 1 s. The player never reads the file,
    // so only the claimed length has to cover the times used below, the latest of which is about
    // 14.6 s.
    asset.durationMs = 60000;
    project.assets.push_back(asset);
    VideoClip clip;
    clip.clipId = "clip";
    clip.assetId = asset.assetId;
    clip.sourceInMs = 0;
    clip.sourceOutMs = 60000;
    project.timeline.videoClips.push_back(clip);

    StudioState studio(nullptr);
    TelemetryState telemetry(nullptr);
    ProjectState state(nullptr, &telemetry);
    AppMenuState menu;
    const QStringList onStage{"airspeed", "altitude", "heading"};
    const QStringList inTray{"attitude", "turnCoordinator", "verticalSpeed", "map", "stopwatch"};
    // Spreads the three gauges over one row: x is 0.15, 0.45 and 0.75 for i = 0, 1 and 2, with y
    // fixed at 0.2.
    for (int i = 0; i < onStage.size(); ++i) studio.moveOverlayToVideo(onStage[i], {0.15 + 0.3 * i, 0.2});
    for (const QString& id : inTray) {
        studio.moveOverlayToVideo(id, {0.5, 0.5});
        studio.setOverlaySurface(id);
    }

    VideoWorkspaceState::Services services;
    services.makePlayer = [] { return std::unique_ptr<PreviewPlayer>(std::make_unique<PicturePlayer>()); };
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    services.makeThumbnail = [](QString, double) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    services.runFfmpegInfo = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    services.showMessage = [](const QString&) {};
    auto* workspace = new VideoWorkspace("bench", std::move(services), [&] {
        // The lambda captures the local states by reference, so they must outlive the workspace.
        // The null entries are the project library, the analytics and the recording controller,
        // which bench/workspace_reload.cpp fills in.
        return VideoWorkspaceState::Dependencies{&studio, &telemetry, &state, nullptr, &menu, nullptr, nullptr};
    });
    workspace->resize(1920, 1080);
    workspace->show();
    QCoreApplication::processEvents();
    VideoWorkspaceState& ws = workspace->state();
    state.loadProject(project);
    bool loaded = false;
    // The workspace state and the flag are passed as parameters, not captured: the closure is a
    // temporary that is gone once this statement ends, while a suspended coroutine keeps its
    // parameters in its own frame.
    runInBackground([](VideoWorkspaceState& w, bool& done) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> reloading = w.reloadLoadedProjectMedia();
            co_await std::move(reloading);
        } catch (const std::exception& e) {
            std::printf("reload failed: %s\n", e.what());
        }
        // Set after a failed reload too, so the wait below does not hang on the flag.
        done = true;
    }(ws, loaded), "Loading the project");
    if (!testkit::waitUntil([&] { return loaded && !ws.mediaLoading(); })) {
        std::printf("the clip did not load\n");
        return 1;
    }
    ws.handlePlayerPlaying(true);
    state.setPlaying(true);
    // The condition never holds, so this simply lasts for its limit of 300 ms and gives work
    // started by the load and the play state time to finish before any frame is timed.
    testkit::waitUntil([] { return false; }, 300);

    // One image serves every frame, so its allocation stays out of the samples.
    QImage image(workspace->size(), QImage::Format_ARGB32_Premultiplied);
    // Warm-up frames (glyph and gradient caches), then the measured ones.
    for (int frame = 0; frame < 20; ++frame) {
        const double ms = 500 + frame * 33.3;
        // The view state takes the time twice, cut to whole milliseconds and exact: frame 1 gives
        // 533 and 533.3. A step of 33.3 ms is about one frame at 30 frames per second.
        ws.playbackView.setValue(PlaybackViewState{int64_t(ms), ms});
        workspace->rebuildScreen();
        workspace->rebuildStage();
        QPainter painter(&image);
        workspace->render(&painter);
    }
    std::vector<double> samples;
    // Read after the warm-up, so the difference taken later leaves out the pictures painted by
    // those 20 frames.
    const int picturesBefore = workspace->videoView()->framePaints();
    for (int frame = 0; frame < 120; ++frame) {
        const double ms = 1000 + frame * 33.3;
        samples.push_back(bench::cpuMs([&] {
            ws.playbackView.setValue(PlaybackViewState{int64_t(ms), ms});
            workspace->rebuildScreen();
            workspace->rebuildStage();
            // The painter lives inside the timed lambda: its end counts as part of the frame, and
            // it has let go of the image before the next frame opens another painter on it.
            QPainter painter(&image);
            workspace->render(&painter);
        }));
    }
    image.save(support.filePath("frame.png"));
    const int pictures = workspace->videoView()->framePaints() - picturesBefore;
    // The two halves on their own: the rebuild for a new time, and the paint of what it built.
    std::vector<double> rebuilds, paints;
    for (int frame = 0; frame < 60; ++frame) {
        // Starts beyond the last measured time (1000 + 119 * 33.3 = 4962.7), so each rebuild gets
        // a time that no earlier frame has shown.
        const double ms = 6000 + frame * 33.3;
        rebuilds.push_back(bench::cpuMs([&] {
            ws.playbackView.setValue(PlaybackViewState{int64_t(ms), ms});
            workspace->rebuildScreen();
            workspace->rebuildStage();
        }));
        paints.push_back(bench::cpuMs([&] {
            QPainter painter(&image);
            workspace->render(&painter);
        }));
    }
    std::printf("rebuild: %.3f ms, paint: %.3f ms (medians)\n", bench::median(rebuilds), bench::median(paints));
    // The paint by part of the screen.
    const std::pair<const char*, QWidget*> parts[] = {
        {"header", workspace->header()},
        {"controls", workspace->controls()},
        {"tray", workspace->tray()},
        {"picture", workspace->videoView()},
        {"stage overlays", workspace->stageLayers()->overlayLayer()},
    };
    // Each widget is rendered with its children at the image's origin, not at its place in the
    // workspace. The parts are timed separately, so they need not add up to the paint median
    // above.
    for (const auto& [name, widget] : parts) {
        std::vector<double> part;
        for (int i = 0; i < 30; ++i)
            part.push_back(bench::cpuMs([&] {
                QPainter painter(&image);
                widget->render(&painter);
            }));
        std::printf("  %s (%dx%d): %.3f ms\n", name, widget->width(), widget->height(), bench::median(part));
    }
    std::vector<double> own;
    for (int i = 0; i < 30; ++i)
        own.push_back(bench::cpuMs([&] {
            QPainter painter(&image);
            // The flags leave out DrawChildren, which the default of render includes, so this
            // times just the workspace's own background and painting.
            workspace->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        }));
    std::printf("  workspace itself, no children: %.3f ms\n", bench::median(own));
    std::printf("stage cards: %zu, tray cards: %zu, frames with a picture: %d of %zu\n",
                workspace->stageLayers()->overlayLayer()->cards().size(), workspace->tray()->cards().size(),
                pictures, samples.size());
    // Samples are still in frame order here, so comparing frames 0 to 19 with frames 100 to 119
    // shows whether the cost drifts during the run.
    std::printf("first 20: %.3f ms, last 20: %.3f ms, fastest: %.3f ms\n",
                bench::median(std::vector<double>(samples.begin(), samples.begin() + 20)),
                bench::median(std::vector<double>(samples.end() - 20, samples.end())),
                *std::min_element(samples.begin(), samples.end()));
    std::printf("mean: %.3f ms\n", [&] {
        double total = 0;
        for (double s : samples) total += s;
        return total / double(samples.size());
    }());
    // Taken before the stage is changed below, so the reported figure belongs to the setup with
    // three gauges.
    const double figure = bench::median(samples);

    // The same frames with ten overlays on the stage and none of them a map, the tray empty.
    for (const QString& id : inTray) studio.resetOverlay(id);
    QStringList tenOnStage;
    // Takes the first ten matches in catalogue order, leaving out the map and the text overlays; a
    // shorter catalogue would give fewer. The card count printed at the end tells how many really
    // stand on the stage.
    for (const OverlayDefinition& d : overlayDefinitions())
        if (tenOnStage.size() < 10 && d.id != QLatin1String("map") && d.category != OverlayCategoryId::text) tenOnStage << d.id;
    // Lays them out as two rows of five: i = 7 lands in column 2 of row 1, at x = 0.1 + 0.4 = 0.5
    // and y = 0.2 + 0.4 = 0.6.
    for (int i = 0; i < tenOnStage.size(); ++i)
        studio.moveOverlayToVideo(tenOnStage[i], {0.1 + 0.2 * (i % 5), 0.2 + 0.4 * (i / 5)});
    // Another plain wait, this time for the changed set of overlays to settle.
    testkit::waitUntil([] { return false; }, 200);
    std::vector<double> ten;
    for (int frame = 0; frame < 80; ++frame) {
        const double ms = 12000 + frame * 33.3;
        const auto step = [&] {
            ws.playbackView.setValue(PlaybackViewState{int64_t(ms), ms});
            workspace->rebuildScreen();
            workspace->rebuildStage();
            QPainter painter(&image);
            workspace->render(&painter);
        };
        // The first 20 of the 80 frames run the same step untimed, which leaves 60 samples.
        if (frame < 20) step();  // warm-up
        else ten.push_back(bench::cpuMs(step));
    }
    std::printf("ten overlays on a map-less stage (%s): %.3f ms (median; stage cards: %zu)\n",
                qPrintable(tenOnStage.join(QLatin1Char(','))), bench::median(ten),
                workspace->stageLayers()->overlayLayer()->cards().size());
    state.setPlaying(false);
    ws.handlePlayerPlaying(false);
    // The workspace has no parent to delete it, and it refers to the local states, so it has to go
    // while they and the application still exist.
    delete workspace;
    bench::printFigure("workspace_frame", figure, "ms");
    return 0;
}
