/*
 * Drives a VideoWorkspaceState through its public calls and its player, window and menu signals,
 * with fakes that record what it does in return. A Harness owns the shared objects, and make()
 * builds the state around them, so it has to run before a test touches the fake player. Tests then
 * usually fill the project, run a coroutine through runFor() or emit a signal, and compare the
 * player's call log, the recorded saves and the published values. Delays run on a manual clock,
 * which lets a test check both sides of a limit to the millisecond; file and process work still
 * needs real time.
 */
#include "app/widgets/video_workspace_state.h"

#include "app/composition/preview_composition_controller.h"
#include "app/insta360/insta360_source_path.h"
#include "app/widgets/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/project_storage.h"
#include "tests/support/qt_printers.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"
#include "app/widgets/project_library_dialog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// A window whose full-screen state the test controls; a request can be made to fail.
class FakeWindowManager final : public WindowManager {
public:
    bool isFullScreen() const override { return fullScreen; }
    void setFullScreen(bool wanted) override {
        // Counted before the failure check, so a refused request still shows in the count while
        // fullScreen keeps its old value. No signal is emitted from here; tests emit
        // enteredFullScreen or leftFullScreen themselves.
        ++requests;
        if (fail) throw std::runtime_error("the window refused");
        fullScreen = wanted;
    }
    bool fullScreen = false;
    bool fail = false;
    int requests = 0;
};

// Runs a task while moving the manual clock on in small steps, until it ends or both `maxMs` of manual
// time and 20 s of real time passed.
template <typename Task>
bool runFor(ManualDelayTimers& timers, Task task, int maxMs = 2000) {
    // Shared with the coroutine below, which may still be suspended when this function gives up
    // and returns.
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    // The lambda takes everything as parameters because those are moved into the coroutine frame.
    // Captures would live in the temporary lambda object, which is gone after this statement while
    // the coroutine may still be waiting.
    [](Task t, std::shared_ptr<bool> d, std::shared_ptr<std::exception_ptr> e) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), done, error);
    // Work on background threads (file probes) needs real time too, however fast the manual clock runs.
    QDeadlineTimer realDeadline(20000);
    // The two limits are joined by "or", so the loop gives up when both are used up. With maxMs at
    // 50, a task waiting for a file probe still gets up to 20 s of real time, and the manual clock
    // keeps moving 5 ms per pass beyond the 50.
    for (int waited = 0; !*done && (waited < maxMs || !realDeadline.hasExpired()); waited += 5) {
        timers.advance(5);
        // Events are processed here once the manual budget is spent, so a task that needs nothing
        // but the manual clock finishes without this loop running the event loop.
        if (waited >= maxMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Rethrown in the caller's context, which lets a test use EXPECT_THROW on a coroutine and
    // makes an unexpected exception fail the test.
    if (*error) std::rethrow_exception(*error);
    return *done;
}

// Creates the file or overwrites it with one byte. That is enough for checks that a file exists,
// since the fake player decodes nothing.
void touch(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

// Holds the objects a workspace is bound to, the fakes behind its services and the records they
// fill. The service callbacks capture this object's address, so it has to stay where it was built.
struct Harness {
    // `realSaves`: saves go to the project library on the test's support folder instead of a record.
    explicit Harness(bool gpu = false, bool realSaves = false) : gpuDecision(gpu), realSaves(realSaves) {
        tool.setBody("echo 'no telemetry here' >&2\nexit 1");
        library = std::make_unique<ProjectLibraryState>(
            std::make_unique<ProjectRepository>(ProjectRepository::Options{support.filePath("projects"), &mapCache}));
        // Filled by position, so the order must match the fields of Dependencies.
        deps = {&studio, &telemetry, &project, library.get(), &menu, &analytics, &recording};
    }
    // The state goes first, while the shared objects and the fakes its callbacks write to still
    // exist.
    ~Harness() { state.reset(); }

    // Builds the state with recording services and runs the event loop once. A second call would
    // replace the state and point player at the new one.
    VideoWorkspaceState& make() {
        VideoWorkspaceState::Services services;
        services.windows = &windows;
        services.timers = &timers;
        services.nowMs = [this] { return timers.nowMs; };
        services.makePlayer = [this] {
            auto p = std::make_unique<FakePreviewPlayer>();
            // The state owns the player; this is a plain view of it for the tests. It stays usable
            // after dispose(), where one test reads the last call, but not after the state is
            // destroyed.
            player = p.get();
            return std::unique_ptr<PreviewPlayer>(std::move(p));
        };
        services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
        // With real saves the callback is left unset, which sends saves to the library instead of
        // this record.
        if (!realSaves) {
            services.queueSave = [this](ProjectLibraryState&, Project p, ProjectSaveOptions o)
                -> QCoro::Task<std::optional<SavedProjectInfo>> {
                // The manual time is kept with the request so a test can check when a save
                // happened as well as that it did.
                saves.push_back({p, o, timers.nowMs});
                SavedProjectInfo info;
                info.projectId = p.projectId;
                co_return info;
            };
        }
        services.makeThumbnail = [this](QString path, double durationMs) -> QCoro::Task<std::optional<QString>> {
            thumbnailRequests << QString("%1@%2").arg(QFileInfo(path).fileName()).arg(durationMs);
            // The path is made up from the file's base name, and no image is written there.
            co_return support.filePath("thumb-" + QFileInfo(path).completeBaseName() + ".jpg");
        };
        services.showMessage = [this](const QString& text) { messages << text; };
        services.decideDecoding = [this] { return PreviewDecodeDecision{gpuDecision}; };
        services.markGpuAttempt = [this] { ++gpuMarks; };
        services.clearGpuAttempt = [this] { ++gpuClears; };
        state = std::make_unique<VideoWorkspaceState>(std::move(services), [this] { return deps; });
        // Gives work posted during construction a turn before the test's first check.
        QCoreApplication::processEvents();
        return *state;
    }

    // Clips on media files in the test folder; `missing` names assets whose file does not exist.
    void loadClips(std::vector<VideoClip> clips, QStringList missing = {}, std::map<QString, int> rotations = {}) {
        std::vector<MediaAsset> assets;
        std::set<QString> ids;
        // A set, so two clips on the same asset produce one asset and one file. It also sorts the
        // ids, which puts the assets in id order whatever the clip order.
        for (const VideoClip& c : clips) ids.insert(c.assetId);
        for (const QString& id : ids) {
            MediaAsset a = mediaAsset(id, 1280, 720, 10000);
            a.filePath = support.filePath(id + ".mp4");
            if (!missing.contains(id)) touch(a.filePath);
            if (rotations.count(id)) a.containerRotation = rotations[id];
            assets.push_back(a);
        }
        Project p;
        p.projectId = "project";
        p.assets = assets;
        // Moved last, because the loops above still read the clips to find their assets.
        p.timeline.videoClips = std::move(clips);
        // This fills the project; tests that need the player to open the files call
        // reloadLoadedProjectMedia() afterwards.
        project.loadProject(p);
    }

    // One save request as the fake queueSave received it, holding its own copy of the project, so
    // later edits don't change it.
    struct Save {
        Project project;
        ProjectSaveOptions options;
        int64_t atMs;
    };

    // Declared first because the telemetry tool and the project library take paths from it, and
    // members are destroyed in reverse order, so the folder outlives them.
    ScopedSupportDir support;
    FakeTelemetryTool tool{support.path()};  // finds no telemetry in any file
    FakeCrashReporting crash;
    RecordingAnalytics analytics;
    FakeMapCacheRegistry mapCache;
    // This object and the ones below take pointers to members declared above them, so the
    // declaration order has to be kept.
    StudioState studio{&analytics};
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    std::unique_ptr<ProjectLibraryState> library;
    AppMenuState menu;
    RecordingController recording{&analytics};
    FakeWindowManager windows;
    ManualDelayTimers timers;
    // Handed out by copy each time the state asks. A test can replace or null a pointer here and
    // call bindDependencies() to make the state pick it up.
    VideoWorkspaceState::Dependencies deps;
    bool gpuDecision = false;
    bool realSaves = false;
    int gpuMarks = 0, gpuClears = 0;
    FakePreviewPlayer* player = nullptr;
    std::vector<Save> saves;
    QStringList thumbnailRequests;
    QStringList messages;
    std::unique_ptr<VideoWorkspaceState> state;
};

QStringList analyticsNames(const RecordingAnalytics& analytics, const QString& name) {
    QStringList out;
    for (const auto& e : analytics.events)
        if (e.name == name) out << e.name;
    return out;
}

// ---- Creation and binding

TEST(VideoWorkspaceState, CreationConfiguresThePlayerAndBindsTheSharedObjects) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    const QStringList configure{"set video-sync=display-vdrop", "set interpolation=no", "set framedrop=vo",
                                "set vd-lavc-threads=0"};
    // Configured, prefetching, then configured again for the recording controller's idle phase.
    EXPECT_EQ(h.player->calls, configure + QStringList({"set prefetch-playlist=yes"}) + configure);
    EXPECT_EQ(s.volume(), 70.0);
    EXPECT_EQ(s.volumeBeforeMute(), 70.0);
    EXPECT_NE(s.compositionController(), nullptr);
    EXPECT_EQ(h.project.previewWorkspace(), &s);
    EXPECT_EQ(CrashReporting::instance().contextTagsOwner(), &s);
    // No host answers: the capabilities are read once as unavailable.
    for (int i = 0; i < 20 && !s.nativeCapabilitiesLoaded(); ++i) QCoreApplication::processEvents();
    // Loaded means that the query has finished, not that a native backend exists. The answer comes
    // through the event loop, hence the up to 20 passes before this check.
    EXPECT_TRUE(s.nativeCapabilitiesLoaded());
    EXPECT_EQ(s.nativeCapabilities().backend, NativePreviewBackendKind::unavailable);
}

// The state is built by hand because the failures must be in place before the constructor
// configures the player. With make() they could be set only afterwards.
TEST(VideoWorkspaceState, APrefetchFailureIsIgnored) {
    Harness h;
    h.deps.project = nullptr;
    VideoWorkspaceState::Services services;
    services.timers = &h.timers;
    services.makePlayer = [] {
        auto p = std::make_unique<FakePreviewPlayer>();
        // One failing property belongs to prefetching and the other to the general configuration,
        // so construction has to survive a failure in either step.
        p->failingProperties << "prefetch-playlist" << "interpolation";
        return std::unique_ptr<PreviewPlayer>(std::move(p));
    };
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    VideoWorkspaceState state(std::move(services), [&] { return h.deps; });
    EXPECT_TRUE(state.isMounted());
}

TEST(VideoWorkspaceState, RebindingMovesListenersAndAlwaysWritesTheOperations) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    ProjectState other(&h.analytics, &h.telemetry);
    // Removes the binding without the state's knowledge. The project it holds is still the same
    // object, so a rebind that skipped unchanged objects would leave the project with no
    // workspace.
    h.project.bindPreviewWorkspace(nullptr);
    s.bindDependencies();
    EXPECT_EQ(h.project.previewWorkspace(), &s) << "written again into the same object";

    h.deps.project = &other;
    s.bindDependencies();
    EXPECT_EQ(other.previewWorkspace(), &s);
    // The old project is edited first: if its listener were still connected, autosave would
    // already be pending before the new project is touched.
    h.project.markEdited();
    EXPECT_FALSE(s.autosavePending()) << "the old object's edits no longer schedule";
    other.markEdited();
    EXPECT_TRUE(s.autosavePending());
}

TEST(VideoWorkspaceState, AReplacedStudioStateIsRememberedWithItsSettings) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    StudioState other(&h.analytics);
    h.deps.studio = &other;
    s.bindDependencies();
    EXPECT_EQ(s.held().studio, &other);
    // Negating the current value makes this a real change whatever the default is, so the missing
    // save can't be explained by a setting that stayed the same.
    h.studio.setHudGlowEnabled(!h.studio.overlaySettings().hudGlowEnabled);
    EXPECT_FALSE(s.autosavePending()) << "the old studio is no longer heard";
    other.setHudGlowEnabled(!other.overlaySettings().hudGlowEnabled);
    EXPECT_TRUE(s.autosavePending()) << "a replaced overlay settings record schedules a save";
}

TEST(VideoWorkspaceState, AReplacedRecordingControllerGetsTheHooksAndItsPhase) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    EXPECT_TRUE(h.recording.onPausePlayback && h.recording.onBeginPlaybackAtMs && h.recording.onEndMonitoringMute &&
                h.recording.onMonitoringMuteChanged);
    RecordingController other(&h.analytics);
    // The phase is set before binding, so no change signal follows. The state has to read the
    // current phase when it takes over the controller.
    other.setPhase(RecordingPhase::countdown);
    h.player->forget();
    h.deps.recording = &other;
    s.bindDependencies();
    // The old controller must lose its hooks, or it could still pause or start playback in a
    // workspace that now listens to another one.
    EXPECT_FALSE(h.recording.onPausePlayback || h.recording.onBeginPlaybackAtMs || h.recording.onEndMonitoringMute ||
                 h.recording.onMonitoringMuteChanged);
    EXPECT_TRUE(other.onPausePlayback && other.onMonitoringMuteChanged);
    EXPECT_EQ(h.player->calls, QStringList({"set video-sync=audio"}));
    h.player->forget();
    other.setPhase(RecordingPhase::recording);
    EXPECT_EQ(h.player->calls, QStringList({"set video-sync=audio"}));
    h.player->forget();
    other.setPhase(RecordingPhase::idle);
    // Filtered to one property because returning to idle writes the whole player configuration
    // again, not just video-sync.
    EXPECT_EQ(h.player->settings("video-sync"), QStringList({"set video-sync=display-vdrop"}));
    // The pause hook reaches the player.
    h.player->forget();
    other.onPausePlayback();
    EXPECT_TRUE(h.player->calls.contains("pause"));
}

TEST(VideoWorkspaceState, TheStartupReopenRunsOnceAfterTheFirstFrame) {
    Harness h;
    int reopens = 0;
    VideoWorkspaceState::Services services;
    services.timers = &h.timers;
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    VideoWorkspaceState state(std::move(services), [&] { return h.deps; });
    // Assigned after construction, which works because the reopen waits for the event loop instead
    // of running in the constructor.
    state.startupReopen = [&] { ++reopens; };
    EXPECT_EQ(reopens, 0);
    QCoreApplication::processEvents();
    // A rebind and another pass of the event loop must not start the reopen a second time.
    state.bindDependencies();
    QCoreApplication::processEvents();
    EXPECT_EQ(reopens, 1);
}

// ---- Autosave

TEST(VideoWorkspaceState, EditsInABurstSaveOnce900MsAfterTheLast) {
    Harness h;
    h.make();
    // The edits fall at 0, 300 and 600 ms and the loop leaves the clock at 900. Each edit restarts
    // the 900 ms delay, so the save is due at 600 + 900 = 1500 ms: 599 ms more is one too few.
    for (int i = 0; i < 3; ++i) {
        h.project.markEdited();
        h.timers.advance(300);
    }
    EXPECT_TRUE(h.saves.empty());
    h.timers.advance(599);
    EXPECT_TRUE(h.saves.empty());
    h.timers.advance(1);
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves[0].atMs, 1500);
    EXPECT_FALSE(h.saves[0].options.includeTelemetry);

    // Zoom bumps the view revision, not the edit revision, so autosave has to listen to both.
    h.project.viewRevision.setValue(h.project.viewRevision.value() + 1);
    h.timers.advance(900);
    EXPECT_EQ(h.saves.size(), 2u) << "a zoom change saves too";
    // The autosave marks its activities.
    QList<DiagnosticActivity> kinds;
    for (const auto& a : h.crash.activities) kinds << a.activity;
    EXPECT_TRUE(kinds.contains(DiagnosticActivity::autosave));
    EXPECT_TRUE(kinds.contains(DiagnosticActivity::projectSnapshot));
    // Every activity must be closed again, or later diagnostics would still show a save in
    // progress.
    for (const auto& a : h.crash.activities) EXPECT_TRUE(a.ended);
}

TEST(VideoWorkspaceState, SuspendedAutosaveSchedulesNothing) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    s.setAutosaveSuspended(true);
    h.project.markEdited();
    // More than twice the 900 ms delay, so a save that had been scheduled would have shown up by
    // now.
    h.timers.advance(2000);
    EXPECT_TRUE(h.saves.empty());
}

TEST(VideoWorkspaceState, ExportHoldsBackNewSavesButNotOneAlreadyScheduled) {
    Harness h;
    h.make();
    h.project.markEdited();
    h.studio.setExportRunning("Rendering");
    h.timers.advance(900);
    EXPECT_EQ(h.saves.size(), 1u) << "a timer started before the export still fires";
    // This edit schedules nothing but is remembered until the export ends.
    h.project.markEdited();
    h.timers.advance(3000);
    EXPECT_EQ(h.saves.size(), 1u) << "nothing is scheduled while the export runs";
    // The delay starts at the end of the export, not at the edit. The edit is already 3000 ms old
    // here, and the save still takes another 900 ms.
    h.studio.setExportComplete({"/out/a.mp4"}, "/out");
    h.timers.advance(899);
    EXPECT_EQ(h.saves.size(), 1u);
    h.timers.advance(1);
    EXPECT_EQ(h.saves.size(), 2u) << "the edit made during the export is saved after it";
}

TEST(VideoWorkspaceState, GpsTelemetryIsIncludedOnceAfterItsRevisionChanged) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    // Marks the current GPS data as already saved, so the first save has no reason to write it
    // again.
    s.setSavedGpsRevision(h.project.gpsTelemetryRevision());
    ASSERT_TRUE(runFor(h.timers, s.autosave()));
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_FALSE(*h.saves[0].options.includeGpsTelemetry);

    Project p;
    p.projectId = h.project.projectId();
    h.project.loadProject(p);  // bumps the GPS data revision
    // The loaded project has a newer GPS revision than the saved one, so this save includes the
    // data and then stores the new revision. That is why the third save leaves it out again.
    ASSERT_TRUE(runFor(h.timers, s.autosave()));
    EXPECT_TRUE(*h.saves.back().options.includeGpsTelemetry);
    EXPECT_EQ(s.savedGpsRevision(), h.project.gpsTelemetryRevision());
    ASSERT_TRUE(runFor(h.timers, s.autosave()));
    EXPECT_FALSE(*h.saves.back().options.includeGpsTelemetry);
}

TEST(VideoWorkspaceState, DisposalSavesEditsStillWaitingForTheTimer) {
    // Real saves, because the point is what ends up on disk after the workspace is gone.
    Harness h(false, true);
    VideoWorkspaceState& s = h.make();
    Project p;
    p.projectId = "kept";
    p.name = "Kept";
    h.project.loadProject(p);
    h.project.setProjectName("Renamed just before closing");
    ASSERT_TRUE(s.autosavePending());
    // The manual clock isn't advanced, so the autosave timer can't be what writes the new name;
    // disposal has to do it.
    s.dispose();
    bool flushed = false;
    // dispose() returns without waiting for the write, so the test waits for the library's save
    // queue instead. That takes real time and a running event loop.
    [](ProjectLibraryState& library, bool& done) -> QCoro::Task<void> {
        co_await library.flushSaves();
        done = true;
    }(*h.library, flushed);
    QDeadlineTimer deadline(20000);
    while (!flushed && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(flushed);
    const ProjectReadResult stored = readStoredProject(h.library->repository().projectPath("kept"));
    EXPECT_EQ(stored.project.name, "Renamed just before closing");
}

TEST(VideoWorkspaceState, FlushRunsDeferredCommitsThenSavesAtOnce) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    QObject owner;
    bool committed = false;
    bool movePending = true;  // a held-back overlay move
    s.addDeferredCommit(&owner, [&] {
        // The exchange returns the old flag and clears it, so the commit happens on the first call
        // and later calls report that nothing was waiting.
        if (!std::exchange(movePending, false)) return false;
        committed = true;
        h.project.markEdited();
        return true;
    });
    ASSERT_TRUE(runFor(h.timers, s.flushPendingWork(), 50));
    EXPECT_TRUE(committed);
    EXPECT_EQ(h.saves.size(), 1u);
    // The commit's own edit started an autosave delay. The flush has to absorb it, or the same
    // change would be saved again later.
    EXPECT_FALSE(s.autosavePending());
    // Nothing pending: nothing saved.
    s.addDeferredCommit(&owner, [] { return false; });
    ASSERT_TRUE(runFor(h.timers, s.flushPendingWork(), 50));
    EXPECT_EQ(h.saves.size(), 1u);
}

// ---- Menu, window and diagnostics

TEST(VideoWorkspaceState, MenuActionsAreDispatchedAndIgnoredWhileUnmounted) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    int renames = 0, news = 0;
    s.renameProjectFromMenu = [&] { ++renames; };
    s.newProjectFromMenu = [&] { ++news; };
    s.setMounted(false);
    // The request arrives while the view is unmounted. It must be used up rather than kept, or it
    // would run unexpectedly once the view is mounted again.
    h.menu.dispatch(AppMenuAction::renameProject);
    EXPECT_FALSE(h.menu.pendingAction().has_value()) << "consumed";
    EXPECT_EQ(renames, 0);
    s.setMounted(true);
    h.menu.dispatch(AppMenuAction::renameProject);
    h.menu.dispatch(AppMenuAction::newProject);
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(news, 1);
    h.menu.dispatch(AppMenuAction::openProject);
    // Rename, new and open after mounting make three; the rename ignored while unmounted isn't
    // counted.
    EXPECT_EQ(s.menuActionsHandled(), 3);
}

TEST(VideoWorkspaceState, OpenProjectShowsTheProjectsDialogOverTheView) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    QWidget window;
    window.resize(900, 700);
    window.show();
    s.setMessageHost(&window);
    std::optional<QString> opened;
    s.openSavedProject = [&](const SavedProjectInfo& entry) { opened = entry.projectId; };
    h.menu.dispatch(AppMenuAction::openProject);
    ProjectLibraryDialog* dialog = nullptr;
    // The dialog isn't expected to exist as soon as the action is dispatched, so the event loop
    // runs until it appears as a child of the host window or 10 s pass.
    QDeadlineTimer deadline(10000);
    while (!(dialog = window.findChild<ProjectLibraryDialog*>()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_NE(dialog, nullptr);
    // Closed without an entry: nothing opens.
    dialog->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened.has_value());
}

TEST(VideoWorkspaceState, TheWindowsOwnFullScreenControlIsFollowedWithoutASecondRequest) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    s.setSelectedStageOverlayId(QString("speed"));
    // Setting the field directly and emitting the signal imitates the window changing by itself.
    // It bypasses setFullScreen(), so the request count stays at 0 unless the state answers with a
    // request of its own.
    h.windows.fullScreen = true;
    emit h.windows.enteredFullScreen();
    EXPECT_TRUE(s.systemFullScreen());
    EXPECT_FALSE(s.selectedStageOverlayId().has_value());
    s.setFileDragHover(true);
    h.windows.fullScreen = false;
    emit h.windows.leftFullScreen();
    EXPECT_FALSE(s.systemFullScreen());
    EXPECT_FALSE(s.fileDragHover());
    EXPECT_EQ(h.windows.requests, 0);

    ASSERT_TRUE(runFor(h.timers, s.setSystemFullScreen(true), 10));
    EXPECT_EQ(h.windows.requests, 1);
    // The window confirms the state's own request with the same signal. Answering it with another
    // request would send the two back and forth.
    emit h.windows.enteredFullScreen();
    EXPECT_EQ(h.windows.requests, 1);
    EXPECT_TRUE(s.systemFullScreen());
}

TEST(VideoWorkspaceState, AFailedFullScreenRequestIsShownAndLeavesItOff) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.windows.fail = true;
    // runFor() rethrows whatever leaves the task, so a true result also shows that the state
    // handled the refusal itself.
    ASSERT_TRUE(runFor(h.timers, s.setSystemFullScreen(true), 10));
    EXPECT_FALSE(s.systemFullScreen());
    EXPECT_EQ(h.messages, QStringList({"Could not toggle system fullscreen."}));
}

TEST(VideoWorkspaceState, DiagnosticContextDescribesTheEditor) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    Project p;
    p.projectId = "p";
    p.assets = {mediaAsset("a")};
    p.timeline.videoClips = {videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 1000, 0, 1000, 0, "a")};
    p.timeline.overlayClips = {overlayClip("o", 0, 0, 500)};
    h.project.loadProject(p);
    h.studio.setExportRunning("Rendering");
    // The tags are read after the project and export changed, so they must reflect the current
    // state and not the one at creation.
    const QMap<QString, QString> tags = CrashReporting::instance().contextTags();
    EXPECT_EQ(tags.value("playback_state"), "paused");
    EXPECT_EQ(tags.value("export_active"), "true");
    EXPECT_EQ(tags.value("video_clip_count"), "2");
    EXPECT_EQ(tags.value("audio_clip_count"), "0");
    EXPECT_EQ(tags.value("overlay_clip_count"), "1");

    h.deps.project = nullptr;
    VideoWorkspaceState::Services services;
    services.timers = &h.timers;
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    VideoWorkspaceState bare(std::move(services), [&] { return h.deps; });
    // Without a project the count is reported as "0", so the tag is still present and readable.
    EXPECT_EQ(bare.diagnosticContext().value("video_clip_count"), "0");
    Q_UNUSED(s);
}

TEST(VideoWorkspaceState, DisposalLeavesOperationsSomeoneElseInstalled) {
    struct Other final : PreviewWorkspace {
        QCoro::Task<> seekTimelineMs(double) override { co_return; }
        void requestTimelinePreviewSeek(double) override {}
        QCoro::Task<> pausePlayback() override { co_return; }
        QCoro::Task<> togglePlayPause() override { co_return; }
        QCoro::Task<> addVideoPaths(QStringList, std::optional<VideoImportPlacement>) override { co_return; }
        QCoro::Task<> addAudioPaths(QStringList) override { co_return; }
        void removeClip(const QString&) override {}
        QCoro::Task<> reloadLoadedProjectMedia() override { co_return; }
        QCoro::Task<> reloadTimelinePlaylistForEditedClips() override { co_return; }
        QCoro::Task<> requestAudioPreviewSync(bool) override { co_return; }
    } other;
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.project.bindPreviewWorkspace(&other);
    s.dispose();
    // Disposal may clear the binding just when it still points at the state itself. Clearing it
    // blindly would cut off a workspace installed later.
    EXPECT_EQ(h.project.previewWorkspace(), &other);
    EXPECT_EQ(s.lastNativeDisposeReason(), "widget_dispose");
    EXPECT_EQ(CrashReporting::instance().contextTagsOwner(), nullptr);
    EXPECT_FALSE(h.recording.onPausePlayback);
    EXPECT_EQ(h.player->calls.last(), "dispose");

    Harness h2;
    VideoWorkspaceState& s2 = h2.make();
    s2.dispose();
    EXPECT_EQ(h2.project.previewWorkspace(), nullptr) << "our own operations are cleared";
}

// ---- The GPU attempt marker

TEST(VideoWorkspaceState, ARunThatOpensNoVideoLeavesNoGpuMarker) {
    // GPU decoding is chosen here but no file is opened, so choosing it must not count as an
    // attempt.
    Harness h(true);
    h.make();
    h.state->dispose();
    EXPECT_EQ(h.gpuMarks, 0);
}

TEST(VideoWorkspaceState, TheFirstGpuOpenMarksTheAttemptAndTheFirstParametersClearIt) {
    Harness h(true);
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("a", 0, 0, 5000, 0, "a"), videoClip("b", 5000, 0, 5000, 0, "b")});
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_EQ(h.gpuMarks, 1);
    // The order matters: the decoder setting has to be in place before the file is opened. In this
    // log an open entry lists each file with its in point in milliseconds, then the index to start
    // at.
    EXPECT_EQ(h.player->calls.mid(0, 6), QStringList({"pause", "stop", "set video-rotate=no", "command vf clr ",
                                                       "set hwdec=auto-safe", "open [a.mp4@0,b.mp4@0] 0"}));
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_EQ(h.gpuMarks, 1) << "once per run";
    // The first parameters show that decoding worked and clear the mark. The same signal again
    // must not clear it a second time.
    emit h.player->videoParamsChanged({0, 1280, 720, 0, 0});
    emit h.player->videoParamsChanged({0, 1280, 720, 0, 0});
    EXPECT_EQ(h.gpuClears, 1);
}

// ---- Loading and playlists

TEST(VideoWorkspaceState, PlaylistSkipsMissingFilesAndCountsOnlyClipsWithMedia) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 100.4, 3000, 0, "a"), videoClip("c2", 3000, 0, 3000, 0, "gone"),
                 videoClip("c3", 6000, 250.6, 3000, 0, "b")},
                {"gone"});
    // The playhead is 500 ms into c3, which starts at 6000 with its in point at 250.6, so the
    // source position is 750.6 and the seek goes to 751. The in point itself is rounded to 251 in
    // the playlist.
    h.project.setPlayheadMs(6500);
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_TRUE(h.player->calls.contains("open [a.mp4@100,b.mp4@251] 1")) << h.player->calls.join(" | ").toStdString();
    EXPECT_TRUE(h.player->calls.contains("seek 751"));
    EXPECT_EQ(s.currentClipId(), QString("c3"));
    // c3 is third on the timeline but second in the playlist, because c2 has no file. Playlist
    // indexes count playable clips and can't be used as timeline indexes.
    EXPECT_EQ(s.loadedClipIndex(), 1);
    EXPECT_EQ(s.playbackView.value(), (PlaybackViewState{751, 6500}));
    EXPECT_EQ(h.studio.videoPath(), h.support.filePath("b.mp4"));
    EXPECT_FALSE(s.mediaLoading());
    // Thumbnails are queued for the clips with media.
    EXPECT_EQ(s.pendingThumbnailAssetIds(), QStringList({"a", "b"}));
}

TEST(VideoWorkspaceState, APreviewProxyIsTracedBackToItsCameraFileAsOneEdit) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    const QString proxyFolder = nativePreviewProxyDirectoryPath();
    ASSERT_TRUE(QDir().mkpath(proxyFolder));
    QFile::setPermissions(proxyFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString proxy = proxyFolder + "/VID_20240101_120000_00_001.mp4";
    const QString camera = h.support.filePath("VID_20240101_120000_00_001.insv");
    touch(proxy);
    touch(camera);
    // The sidecar sits next to the proxy, under the proxy's full name plus a suffix, and holds the
    // camera file's path as UTF-8 text.
    QFile sidecar(proxy + ".source-path");
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write(camera.toUtf8());
    // Closed before the reload so that the path is written out when the state reads it.
    sidecar.close();
    MediaAsset asset = mediaAsset("a", 1280, 720, 10000);
    asset.filePath = proxy;
    Project p;
    p.projectId = "project";
    p.assets = {asset};
    p.timeline.videoClips = {videoClip("c1", 0, 0, 3000, 0, "a")};
    h.project.loadProject(p);
    // Taken after loading, so the difference below counts just the edits made by the reload.
    const int revision = h.project.editRevision.value();
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_EQ(h.project.assetById("a")->filePath, camera);
    EXPECT_EQ(h.project.editRevision.value(), revision + 1);
    EXPECT_TRUE(h.player->calls.contains("open [VID_20240101_120000_00_001.insv@0] 0"));
}

TEST(VideoWorkspaceState, AFailedLoadClearsTheLoadingFlagAndPropagates) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 3000, 0, "a")});
    h.player->failOpen = true;
    EXPECT_THROW(runFor(h.timers, s.reloadLoadedProjectMedia()), std::runtime_error);
    // The flag has to be reset on the failure path too, or the view would look busy for good.
    EXPECT_FALSE(s.mediaLoading());
}

TEST(VideoWorkspaceState, AnEmptyTimelineStopsThePlayerAndClosesTheVideo) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 3000, 0, "a")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    Project empty;
    // The same id that loadClips() uses, so this is the loaded project with its clips gone rather
    // than a switch to another project.
    empty.projectId = "project";
    h.project.loadProject(empty);
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_TRUE(h.player->calls.contains("stop"));
    EXPECT_FALSE(s.currentClipId().has_value());
    EXPECT_FALSE(s.currentFilePath().has_value());
    EXPECT_FALSE(h.studio.videoPath().has_value());
    EXPECT_EQ(s.playbackView.value(), (PlaybackViewState{0, 0}));
}

// ---- Video parameters and the visual switch

TEST(VideoWorkspaceState, VideoParametersSnapTheRotationAndReportADetectedOne) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    struct Case {
        int reported, expected;
    } cases[] = {{270, 270}, {80, 90}, {350, 0}, {-90, 270}};
    for (const Case& c : cases) {
        emit h.player->videoParamsChanged({c.reported, 640, 480, 0, 0});
        EXPECT_EQ(s.decoderRotation(), c.expected) << c.reported;
    }
    EXPECT_EQ(h.studio.videoWidth(), 640) << "without a current asset the event's size is taken";
    // "video_rotation_detected" comes through the studio, once per change.
    int detected = 0;
    for (const auto& e : h.analytics.events) detected += e.name == "video_rotation_detected";
    EXPECT_GE(detected, 1);
    const int before = detected;
    // The last case already left the rotation at 270, so repeating it must not be reported again.
    emit h.player->videoParamsChanged({270, 640, 480, 0, 0});
    detected = 0;
    for (const auto& e : h.analytics.events) detected += e.name == "video_rotation_detected";
    EXPECT_EQ(detected, before);
}

TEST(VideoWorkspaceState, ASwitchToATurnedClipShowsThePosterUntilItsParametersOrATimeout) {
    // The switch can end in two ways, and both must lead to the same picture.
    for (const bool byParameters : {true, false}) {
        Harness h;
        VideoWorkspaceState& s = h.make();
        h.loadClips({videoClip("flat", 0, 0, 2000, 0, "flat"), videoClip("turned", 2000, 0, 2000, 0, "turned")}, {},
                    {{"turned", 90}});
        touch(h.support.filePath("poster.jpg"));
        h.project.setAssetThumbnail("turned", h.support.filePath("poster.jpg"));
        ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
        EXPECT_EQ(s.stageQuarterTurns(), 0);
        emit h.player->playlistIndexChanged(1);
        EXPECT_TRUE(s.visualSwitch().pending);
        EXPECT_EQ(s.visualSwitch().posterPath, h.support.filePath("poster.jpg"));
        EXPECT_EQ(s.stageQuarterTurns(), 0) << "the old frame is never shown turned";
        if (byParameters) {
            emit h.player->videoParamsChanged({90, 1280, 720, 0, 0});
        } else {
            // The timeout is 200 ms: still pending after 199, finished one millisecond later.
            h.timers.advance(199);
            EXPECT_TRUE(s.visualSwitch().pending);
            h.timers.advance(1);
        }
        EXPECT_FALSE(s.visualSwitch().pending);
        // The turn of 90 degrees is one quarter turn. It is applied when the switch ends, even on
        // the timeout path, where no decoder parameters arrived.
        EXPECT_EQ(s.stageQuarterTurns(), 1);
    }
}

// ---- Time mapping, clip ends and publication

TEST(VideoWorkspaceState, PositionsMapToTimelineTime) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 1000, 500, 4500, 0, "a")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    h.timers.advance(1000);
    emit h.player->positionChanged(2000);
    // The position is time in the file. At 2000 it is 1500 ms past the in point of 500, and the
    // clip starts at 1000 on the timeline, which gives 2500.
    EXPECT_DOUBLE_EQ(s.timelineMs(), 1000 + (2000 - 500));
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 2500);
    // The studio receives the file time, not the timeline time.
    EXPECT_DOUBLE_EQ(h.studio.videoPositionMs(), 2000);
}

TEST(VideoWorkspaceState, APositionPastTheOutPointInsideTheSettleWindowSeeksBackToTheInPoint) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 1000, 3000, 0, "a"), videoClip("c2", 2000, 2000, 5000, 0, "b")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    emit h.player->playlistIndexChanged(1);  // opens the settle window
    h.timers.advance(100);
    h.player->forget();
    // The stored position and the signal are kept equal, so the result doesn't depend on which one
    // the state reads.
    h.player->position = 5100;
    emit h.player->positionChanged(5100);
    h.timers.advance(25);
    // c2 runs from 2000 to 5000 in its file, so 5100 lies beyond its out point. Taken at face
    // value just after the switch it would end the clip at once; it is treated as a stale position
    // and corrected to the in point.
    EXPECT_TRUE(h.player->calls.contains("seek 2000")) << h.player->calls.join(" | ").toStdString();
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 2000);
}

TEST(VideoWorkspaceState, TheLastClipStopsAtItsEnd) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 3000, 0, "a")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    // The player's signal and the project's flag are both set, so both sides agree that playback
    // is running.
    emit h.player->playingChanged(true);
    h.project.setPlaying(true);
    h.player->forget();
    emit h.player->positionChanged(2983);
    EXPECT_TRUE(h.player->calls.isEmpty()) << "17 ms before the end nothing happens";
    // 16 ms before the end at 3000 already counts as the end. The player is then moved to exactly
    // 3000, so the final position doesn't depend on where the last update fell.
    emit h.player->positionChanged(2984);
    h.timers.advance(10);
    EXPECT_TRUE(h.player->calls.contains("seek 3000"));
    EXPECT_TRUE(h.player->calls.contains("pause"));
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 3000);
    EXPECT_EQ(s.playbackView.value(), (PlaybackViewState{3000, 3000}));
    EXPECT_FALSE(s.seekTargetMs().has_value());
}

TEST(VideoWorkspaceState, AcrossAGapPlaybackContinuesAtTheNextClip) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 2000, 0, "a"), videoClip("c2", 3000, 0, 2000, 0, "b")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    emit h.player->playingChanged(true);
    h.project.setPlaying(true);
    h.player->forget();
    // 10 ms before c1 ends, which is close enough to count as its end.
    emit h.player->positionChanged(1990);
    h.timers.advance(200);
    EXPECT_TRUE(h.player->calls.contains("jump 1")) << h.player->calls.join(" | ").toStdString();
    EXPECT_TRUE(h.player->calls.contains("seek 0"));
    EXPECT_EQ(h.player->calls.last(), "play");
    EXPECT_EQ(s.currentClipId(), QString("c2"));
    // The playhead goes from the end of c1 straight to the start of c2 at 3000; the empty second
    // between them isn't played.
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 3000);
}

TEST(VideoWorkspaceState, PublicationIgnoresSubMillisecondMovesAndThrottlesWhilePlaying) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    int published = 0;
    QObject::connect(&s.playbackView, &ValueNotifierBase::changed, [&] { ++published; });
    s.setPlaybackView(100, 100.0);
    EXPECT_EQ(published, 1);
    // 0.4 ms away from the published 100.0 is dropped, while 0.6 ms below is published. The
    // comparison is with the last published value, so small moves can add up to a publication.
    s.setPlaybackView(100, 100.4);
    EXPECT_EQ(published, 1);
    s.setPlaybackView(100, 100.6);
    EXPECT_EQ(published, 2);

    emit h.player->playingChanged(true);
    h.project.setPlaying(true);
    published = 0;
    // Leaves the earlier publications well behind, so they can't hold back the first one in the
    // loop.
    h.timers.advance(100);
    // Ten positions from 1000 to 1090 arrive over 100 ms. One publication at the start and one for
    // each further 33 ms gives at most four.
    for (int ms = 0; ms < 10; ++ms) {
        emit h.player->positionChanged(1000 + ms * 10);
        h.timers.advance(10);
    }
    EXPECT_GE(published, 2);
    EXPECT_LE(published, 4) << "at most once per 33 ms";
    // The last position may fall inside a throttle interval. It has to be published when the
    // interval ends, or the view would stop at an older value.
    h.timers.advance(40);
    EXPECT_EQ(s.playbackView.value().positionMs, 1090) << "the trailing publication";
}

// ---- Removing clips

TEST(VideoWorkspaceState, RemovingTheCurrentClipShowsTheOneThatTookItsPlace) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 1000, 200, 1200, 0, "b"),
                 videoClip("c3", 2000, 300, 1300, 0, "c")});
    // 1500 lies within c2, which covers 1000 to 2000 on the timeline.
    h.project.setPlayheadMs(1500);
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    ASSERT_EQ(s.currentClipId(), QString("c2"));
    h.player->forget();
    s.removeClip("c2");
    h.timers.advance(100);
    EXPECT_EQ(s.currentClipId(), QString("c3"));
    // The index stays 1 while the clip behind it changes, so an unchanged index can't be taken to
    // mean that the right file is open. The playlist is opened again without b.mp4, and the player
    // seeks to the in point of c3.
    EXPECT_EQ(s.loadedClipIndex(), 1);
    EXPECT_TRUE(h.player->calls.contains("open [a.mp4@0,c.mp4@300] 1"));
    EXPECT_EQ(h.player->calls.last(), "seek 300");
    // Compared with the start stored in the project, so the check holds whether or not the removal
    // moved c3.
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), h.project.videoClipById("c3")->timelineStartMs);
}

TEST(VideoWorkspaceState, RemovingTheOnlyClipStopsThePlayerAndClosesTheVideo) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    h.player->forget();
    s.removeClip("c1");
    h.timers.advance(10);
    EXPECT_TRUE(h.player->calls.contains("stop"));
    EXPECT_FALSE(s.currentClipId().has_value());
    EXPECT_FALSE(h.studio.videoPath().has_value());
    s.removeClip("unknown");  // nothing happens
}

// ---- Single-file mode

TEST(VideoWorkspaceState, SourceResolutionBuckets) {
    // A size of 0 by 0 gets its own bucket instead of falling into "sub_720p", which keeps unknown
    // sizes apart from small videos.
    struct Case {
        int w, h;
        const char* bucket;
    } cases[] = {{3840, 2160, "4k"}, {1920, 1080, "1080p"}, {1280, 720, "720p"}, {0, 0, "unknown"},
                 {640, 480, "sub_720p"}, {2704, 1520, "2k"}, {7680, 4320, "8k"}};
    for (const Case& c : cases) EXPECT_EQ(VideoWorkspaceState::sourceResolutionBucket(c.w, c.h), c.bucket) << c.w;
}

TEST(VideoWorkspaceState, ASingleVideoIsOpenedPlayingAndReported) {
    Harness h;
    // Without a project the workspace works on a single file.
    h.deps.project = nullptr;
    VideoWorkspaceState& s = h.make();
    // Set beforehand because the fake player is not made to report a size here, and the "4k" in
    // the event comes from this one.
    h.studio.setVideoSize(3840, 2160);
    const QString path = h.support.filePath("clip.MOV");
    touch(path);
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.openSingleVideo(path)));
    EXPECT_TRUE(h.player->calls.contains("open [clip.MOV@0] 0 play"));
    EXPECT_EQ(s.currentFilePath(), path);
    const auto it = std::find_if(h.analytics.events.begin(), h.analytics.events.end(),
                                 [](const AnalyticsEvent& e) { return e.name == "video_loaded"; });
    ASSERT_NE(it, h.analytics.events.end());
    // The extension is reported in lower case although the file is named .MOV, so one format
    // doesn't appear under two names.
    EXPECT_EQ(it->properties.value("file_extension"), "mov");
    EXPECT_EQ(it->properties.value("source_resolution"), "4k");
}

TEST(VideoWorkspaceState, AVideoThatFailsToOpenIsReported) {
    Harness h;
    h.deps.project = nullptr;
    VideoWorkspaceState& s = h.make();
    h.player->failOpen = true;
    const QString path = h.support.filePath("broken.mp4");
    // Unlike a project reload, which lets the exception through, this call handles the failure and
    // finishes normally. The user sees a message instead.
    ASSERT_TRUE(runFor(h.timers, s.openSingleVideo(path)));
    EXPECT_FALSE(s.currentFilePath().has_value());
    EXPECT_FALSE(s.mediaLoading());
    ASSERT_EQ(h.messages.size(), 1);
    // The beginning alone is compared, because the rest depends on the file being opened.
    EXPECT_TRUE(h.messages[0].startsWith("Could not load video: Could not open ")) << h.messages[0].toStdString();
    const auto it = std::find_if(h.analytics.events.begin(), h.analytics.events.end(),
                                 [](const AnalyticsEvent& e) { return e.name == "video_load_failed"; });
    ASSERT_NE(it, h.analytics.events.end());
    EXPECT_EQ(it->properties.value("file_extension"), "mp4");
    EXPECT_EQ(it->properties.value("error_type"), "player_open_failed");
    EXPECT_EQ(it->properties.value("recoverable"), true);
    ASSERT_EQ(h.crash.failures.size(), 1);
    EXPECT_EQ(h.crash.failures[0].operation, FailureOperation::mediaImport);
}

TEST(VideoWorkspaceState, AFileWithoutTelemetryAsksForAGpxFile) {
    Harness h;
    h.deps.project = nullptr;
    VideoWorkspaceState& s = h.make();
    const QString path = h.support.filePath("plain.mp4");
    touch(path);
    ASSERT_TRUE(runFor(h.timers, s.openSingleVideo(path)));
    // The message may come after openSingleVideo() has returned, since the telemetry tool runs as
    // a real process. The manual clock can't speed that up, so the event loop is run for up to 20
    // s.
    QDeadlineTimer deadline(20000);
    while (!h.messages.contains("No embedded telemetry found. Add a GPX file for GPS data.") && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Comparing the whole list also shows that the message appears once and that nothing else was
    // shown.
    EXPECT_EQ(h.messages, QStringList({"No embedded telemetry found. Add a GPX file for GPS data."}));
}

// ---- Thumbnails

TEST(VideoWorkspaceState, TheThumbnailPumpMakesOnePerRunAndKeepsAnExistingOne) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 1000, 0, 1000, 0, "b")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    // Loading only queues the assets, so that making thumbnails doesn't delay opening the video.
    EXPECT_EQ(h.thumbnailRequests.size(), 0);
    h.timers.advance(130);
    EXPECT_EQ(h.thumbnailRequests, QStringList({"a.mp4@10000"})) << "one asset per run";
    // The second asset got a thumbnail from elsewhere before its turn.
    h.project.setAssetThumbnail("b", "/elsewhere/b.jpg");
    h.timers.advance(300);
    // The request for b is still made, but its result is dropped because the asset already has a
    // thumbnail, as the last check shows.
    EXPECT_EQ(h.thumbnailRequests, QStringList({"a.mp4@10000", "b.mp4@10000"}));
    EXPECT_EQ(h.project.assetById("a")->thumbnailPath, h.support.filePath("thumb-a.jpg"));
    EXPECT_EQ(h.project.assetById("b")->thumbnailPath, QString("/elsewhere/b.jpg"));
}

}  // namespace
