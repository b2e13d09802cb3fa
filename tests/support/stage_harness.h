/*
 * Builds a workspace state on injected services, puts the stage layers into a shown host widget
 * and lets a test act on them. A test usually calls load to fill the project, at to set the time
 * and drag to move a widget, then looks at overlay for the edited clip or at `saves` for what
 * would have been stored. Both load and at rebuild the overlay layer themselves. The state works
 * through pointers to the harness's own members, so these have to outlive it.
 */
#pragma once

// The preview stage's layers over a real workspace state with fake media, timers and saves: what the
// stage tests drive. The frame rectangle is 1000 x 500 unless a test sets another size.

#include "app/recording/recording_controller.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/project_repository.h"
#include "app/widgets/common/window_manager.h"
#include "app/widgets/stage/preview_stage_layers.h"
#include "app/widgets/stage/stage_overlay_layer.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "engine/method_channel.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/placeholder_media.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <memory>
#include <vector>

namespace kestrovan::testkit {

class StageWindows final : public WindowManager {
public:
    bool isFullScreen() const override { return false; }
    void setFullScreen(bool) override {}
};

struct StageHarness {
    StageHarness() {
        library = std::make_unique<ProjectLibraryState>(
            std::make_unique<ProjectRepository>(ProjectRepository::Options{support.filePath("projects"), &mapCache}));
        deps = {&studio, &telemetry, &project, library.get(), &menu, &analytics, &recording};
        VideoWorkspaceState::Services services;
        services.windows = &windows;
        services.timers = &timers;
        // Read at each call, so the state's clock moves when a test changes timers.nowMs, not with
        // real time.
        services.nowMs = [this] { return timers.nowMs; };
        services.makePlayer = [] { return std::unique_ptr<PreviewPlayer>(std::make_unique<FakePreviewPlayer>()); };
        services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
        // Nothing reaches the disk here: the project is copied into `saves` and the answer carries
        // just its id. The body never suspends, so the copy is there as soon as the call returns.
        services.queueSave = [this](ProjectLibraryState&, Project p, ProjectSaveOptions) -> QCoro::Task<std::optional<SavedProjectInfo>> {
            saves.push_back(p);
            SavedProjectInfo info;
            info.projectId = p.projectId;
            co_return info;
        };
        services.makeThumbnail = [](QString, double) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
        services.messenger = &messenger;
        services.showMessage = [](const QString&) {};
        // The state gets a function instead of the table itself; each call copies `deps` afresh,
        // so a test that changes an entry later is heard at the next call.
        state = std::make_unique<VideoWorkspaceState>(std::move(services), [this] { return deps; });
        host = std::make_unique<QWidget>();
        // Leaves 64 pixels more than the 1000 x 500 frame in each direction.
        host->resize(1064, 564);
        layers = new PreviewStageLayers(*state, host.get());
        layers->setFrameSize(QSizeF(1000, 500));
        layers->setStageRect(host->rect());
        state->setMessageHost(host.get());
        host->show();
        // Handling the show and layout events can post further ones, so a single pass might leave
        // the widgets half laid out.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    ~StageHarness() {
        // The host goes before the state, because the layers put into it were built on a reference
        // to *state. Reverse declaration order gives the same sequence; keep the two in step.
        host.reset();
        state.reset();
    }

    StageOverlayLayer& layer() { return *layers->overlayLayer(); }
    VideoOverlayCard* card(const QString& key) { return layer().card(key); }

    // Replaces the whole project with one that has a single asset, whose path lies in the
    // temporary support folder. Without `clips` the timeline holds overlays alone.
    void load(std::vector<OverlayClip> overlays, std::vector<VideoClip> clips = {}) {
        Project p;
        p.projectId = "project";
        MediaAsset asset = mediaAsset("asset", 1280, 720, 60000);
        asset.filePath = support.filePath("asset.mp4");
        touchMediaFile(asset.filePath);
        p.assets = {asset};
        p.timeline.videoClips = std::move(clips);
        p.timeline.overlayClips = std::move(overlays);
        project.loadProject(p);
        layer().rebuild();
    }
    // The stage's time, as the player publishes it.
    void at(double ms) {
        // The whole-millisecond field is truncated, not rounded: at(1234.7) publishes 1234 beside
        // 1234.7.
        state->playbackView.setValue(PlaybackViewState{int64_t(ms), ms});
        layer().rebuild();
    }
    // The pointer leads into the project's own timeline, so look the clip up again after a load or
    // an edit instead of keeping it. Null when no clip has this id.
    const OverlayClip* overlay(const QString& id) {
        for (const OverlayClip& c : project.timeline().overlayClips)
            if (c.clipId == id) return &c;
        return nullptr;
    }
    // Drags with the left button from `from` to `to` in steps, widget coordinates of `w`.
    // The pointer's screen position is fixed at the press: the widget may move under it.
    static void drag(QWidget* w, QPoint from, QPoint to, int steps = 5) {
        const QPoint origin = w->mapToGlobal(QPoint(0, 0));
        QMouseEvent press(QEvent::MouseButtonPress, from, origin + from, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &press);
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing makes the last step land exactly on `to`. From x 100 to
            // 200 in 5 steps the moves come at 120, 140, 160, 180 and 200. With `steps` 0 there is
            // a press and a release but no move.
            const QPoint p = from + (to - from) * i / steps;
            QMouseEvent move(QEvent::MouseMove, p, origin + p, Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(w, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, to, origin + to, Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(w, &release);
    }

    BinaryMessenger messenger;
    ScopedSupportDir support;
    // Members from here on are built from earlier ones: the tool takes the support folder's path,
    // and the states take the analytics. Moving a declaration up past what it uses would hand over
    // an object not yet constructed.
    FakeTelemetryTool tool{support.path()};
    FakeCrashReporting crash;
    RecordingAnalytics analytics;
    FakeMapCacheRegistry mapCache;
    StudioState studio{&analytics};
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    std::unique_ptr<ProjectLibraryState> library;
    AppMenuState menu;
    RecordingController recording{&analytics};
    StageWindows windows;
    ManualDelayTimers timers;
    VideoWorkspaceState::Dependencies deps;
    std::vector<Project> saves;
    std::unique_ptr<VideoWorkspaceState> state;
    std::unique_ptr<QWidget> host;
    PreviewStageLayers* layers = nullptr;
};

}  // namespace kestrovan::testkit
