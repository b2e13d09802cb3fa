/*
 * Drives a VideoWorkspaceState through its public calls and through signals of a fake player, a
 * fake window and fake host channels, then compares the recorded calls with exact lists. Harness
 * owns the shared objects and builds the workspace from services that point back at it, so time,
 * saves, thumbnails and messages end up in its fields. A typical test loads clips into the
 * project, runs reloadLoadedProjectMedia() to open them in the player, clears the player's record,
 * acts, moves the manual clock on and checks. Loading the project alone opens nothing in the
 * player. Timers follow the manual clock, while file probes, host answers and queued calls need
 * the Qt event loop, so many tests drive both.
 */
#include "app/widgets/workspace/video_workspace_state.h"

#include "app/util/background_task.h"
#include "app/util/work_cancellation.h"
#include "app/composition/preview_composition_controller.h"
#include "app/state/timeline_audio_preview.h"
#include "app/insta360/insta360_source_path.h"
#include "app/widgets/common/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/project_storage.h"
#include "tests/support/qt_printers.h"
#include "tests/support/placeholder_media.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/timeline_builders.h"
#include "app/widgets/dialogs/project_library_dialog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// A window whose full-screen state the test controls; a request can be made to fail.
class FakeWindowManager final : public WindowManager {
public:
    bool isFullScreen() const override { return fullScreen; }
    // The request is counted before it can throw, so a refused one still shows in `requests` and
    // leaves `fullScreen` as it was. No signal is sent from here: a test that wants the window to
    // confirm the change emits enteredFullScreen() or leftFullScreen() itself.
    void setFullScreen(bool wanted) override {
        ++requests;
        if (fail) throw std::runtime_error("the window refused");
        fullScreen = wanted;
    }
    bool fullScreen = false;
    bool fail = false;
    // Counts calls of setFullScreen() only. A test that plays the window's own control writes
    // `fullScreen` directly, so a count of 0 there shows that the workspace sent no request of its
    // own.
    int requests = 0;
};

// Runs a task while moving the manual clock on in small steps, until it ends or both `maxMs` of manual
// time and 20 s of real time passed.
template <typename Task>
bool runFor(ManualDelayTimers& timers, Task task, int maxMs = 2000) {
    // Shared ownership is needed because the task may still be running when the time is up and
    // this function returns false. Flags on this stack frame would then be written after it is
    // gone.
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    // The lambda captures nothing and takes the task and both flags as parameters. A coroutine
    // copies its parameters into its own frame, while captures would live in this temporary
    // closure, which is destroyed at the end of the statement, before a waiting coroutine resumes.
    runInBackground([](Task t, std::shared_ptr<bool> d, std::shared_ptr<std::exception_ptr> e) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), done, error), "The awaited task");
    // Work on background threads (file probes) needs real time too, however fast the manual clock runs.
    QDeadlineTimer realDeadline(20000);
    // The loop goes on while either limit is open, so `maxMs` does not cap the manual clock. With
    // the default 2000 the first 400 steps of 5 ms run without Qt events from here. After them
    // each step also handles events until the task ends or the 20 s are over, and the clock keeps
    // moving 5 ms per step. A task that has already ended moves the clock by nothing.
    for (int waited = 0; !*done && (waited < maxMs || !realDeadline.hasExpired()); waited += 5) {
        timers.advance(5);
        if (waited >= maxMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The error is thrown again here, on the test's own stack, so EXPECT_THROW around runFor() can
    // see what the task threw. A task that threw counts as done, so the loop above stops at once
    // and does not use up the time limit.
    if (*error) std::rethrow_exception(*error);
    return *done;
}

// Owns everything the workspace points to, plus a record of what it asked for. A test may change
// `deps` or the fakes before make(), and has to call make() before it uses `state` or `player`,
// which are null until then.
struct Harness {
    // `realSaves`: saves go to the project library on the test's support folder instead of a record.
    explicit Harness(bool gpu = false, bool realSaves = false) : gpuDecision(gpu), realSaves(realSaves) {
        tool.setBody("echo 'no telemetry here' >&2\nexit 1");
        library = std::make_unique<ProjectLibraryState>(
            std::make_unique<ProjectRepository>(ProjectRepository::Options{support.filePath("projects"), &mapCache}));
        // The fields are filled by position, so this order has to follow the declaration of
        // Dependencies. The pointers lead to members of this object, which therefore has to stay
        // where it is while a workspace uses them.
        deps = {&studio, &telemetry, &project, library.get(), &menu, &analytics, &recording};
    }
    // The workspace goes first, while the shared objects, fakes and messenger it points to still
    // exist. `state` is also declared last, which gives the same order; the explicit reset keeps
    // it even if the fields are rearranged.
    ~Harness() { state.reset(); }

    // Builds the services from the fakes, creates the workspace and handles one round of events.
    // The service callbacks capture `this` and read the fields when they are called, so a change
    // to `gpuDecision` or `deps` after make() is seen at the next call.
    VideoWorkspaceState& make() {
        VideoWorkspaceState::Services services;
        services.windows = &windows;
        services.timers = &timers;
        // The workspace takes its time from the same clock that fires its timers. Waits, throttles
        // and settle windows therefore pass only through timers.advance(), and a test can stand 1
        // ms before a limit and then step onto it.
        services.nowMs = [this] { return timers.nowMs; };
        // The plain pointer has to be taken before the unique_ptr is moved into the workspace.
        // From then on the workspace owns the player and `player` is only a view of it for
        // emitting signals and reading calls.
        services.makePlayer = [this] {
            auto p = std::make_unique<FakePreviewPlayer>();
            player = p.get();
            return std::unique_ptr<PreviewPlayer>(std::move(p));
        };
        // There is no sound output in the tests. The audio preview object exists all the same, and
        // tests read its volume and its suppressed state through audioPreview().
        services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
        // With `realSaves` the service stays unset and saves take the way through the project
        // library to disk; `saves` then stays empty.
        if (!realSaves) {
            // The coroutine has no wait in it, so the save is complete as soon as it is called.
            // The manual time is stored with the copy of the project, which lets a test check when
            // a save happened as well as what it held.
            services.queueSave = [this](ProjectLibraryState&, Project p, ProjectSaveOptions o)
                -> QCoro::Task<std::optional<SavedProjectInfo>> {
                saves.push_back({p, o, timers.nowMs});
                SavedProjectInfo info;
                info.projectId = p.projectId;
                co_return info;
            };
        }
        // The request is recorded as file name and duration, for example "a.mp4@10000" for an
        // asset from loadClips(). The returned path is only made up from the file name, here
        // thumb-a.jpg in the support folder; no picture is written.
        services.makeThumbnail = [this](QString path, double durationMs) -> QCoro::Task<std::optional<QString>> {
            thumbnailRequests << QString("%1@%2").arg(QFileInfo(path).fileName()).arg(durationMs);
            co_return support.filePath("thumb-" + QFileInfo(path).completeBaseName() + ".jpg");
        };
        services.showMessage = [this](const QString& text) { messages << text; };
        services.decideDecoding = [this] { return PreviewDecodeDecision{gpuDecision}; };
        services.markGpuAttempt = [this] { ++gpuMarks; };
        services.clearGpuAttempt = [this] { ++gpuClears; };
        services.messenger = &messenger;
        services.debugTrace = [this](const QString& line) { traces << line; };
        services.printLine = [this](const QString& line) { printed << line; };
        // The dependencies come through a callback that returns a copy of `deps` at the time of
        // the call. This is what lets a test put another object into `deps` and have
        // bindDependencies() pick it up.
        state = std::make_unique<VideoWorkspaceState>(std::move(services), [this] { return deps; });
        // Lets work that the constructor left to the event loop run before the test starts. A test
        // that has to set something before that first round, such as the startup reopen hook,
        // builds its workspace by hand.
        QCoreApplication::processEvents();
        return *state;
    }

    // Clips on media files in the test folder; `missing` names assets whose file does not exist.
    void loadClips(std::vector<VideoClip> clips, QStringList missing = {}, std::map<QString, int> rotations = {}) {
        std::vector<MediaAsset> assets;
        // The set gives one asset per id however many clips use it, and it orders the assets by
        // id, not by the order of the clips. Each asset is 1280x720 and 10000 ms long, so clips
        // should keep their out points within that.
        std::set<QString> ids;
        for (const VideoClip& c : clips) ids.insert(c.assetId);
        for (const QString& id : ids) {
            MediaAsset a = mediaAsset(id, 1280, 720, 10000);
            a.filePath = support.filePath(id + ".mp4");
            // A missing asset still gets its path in the project; only the file is left out. That
            // is the state of a project whose media was moved away.
            if (!missing.contains(id)) touchMediaFile(a.filePath);
            if (rotations.count(id)) a.containerRotation = rotations[id];
            assets.push_back(a);
        }
        Project p;
        p.projectId = "project";
        p.assets = assets;
        p.timeline.videoClips = std::move(clips);
        project.loadProject(p);
    }

    // Clips on the given assets; each asset's file is made in the test folder under its own name.
    void loadAssets(std::vector<MediaAsset> assets, std::vector<VideoClip> clips) {
        // The path given by the caller is replaced, so the player's calls show the asset id as the
        // file name. 360 assets get the ending .insv whatever their kind is, and the kind itself
        // comes from the asset's spherical info.
        for (MediaAsset& a : assets) {
            a.filePath = support.filePath(a.assetId + (a.isSpherical() ? ".insv" : ".mp4"));
            touchMediaFile(a.filePath);
        }
        Project p;
        p.projectId = "project";
        p.assets = std::move(assets);
        p.timeline.videoClips = std::move(clips);
        project.loadProject(p);
    }

    // One entry per call of the queueSave service: the project as it was at that moment, the
    // options and the manual time. It tells nothing about saves that go through the real library.
    struct Save {
        Project project;
        ProjectSaveOptions options;
        int64_t atMs;
    };

    // The host channels of the tests hang on this messenger. They have to be created before
    // make(), because the workspace asks for the host's capabilities while it is being created.
    // Without a channel nobody answers and the capabilities become unavailable.
    BinaryMessenger messenger;
    ScopedSupportDir support;
    FakeTelemetryTool tool{support.path()};  // finds no telemetry in any file
    FakeCrashReporting crash;
    RecordingAnalytics analytics;
    FakeMapCacheRegistry mapCache;
    StudioState studio{&analytics};
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    std::unique_ptr<ProjectLibraryState> library;
    AppMenuState menu;
    RecordingController recording{&analytics};
    FakeWindowManager windows;
    ManualDelayTimers timers;
    // Read again at each bind, not held by reference. Changing a field here has no effect on a
    // living workspace until bindDependencies() is called.
    VideoWorkspaceState::Dependencies deps;
    bool gpuDecision = false;
    bool realSaves = false;
    int gpuMarks = 0, gpuClears = 0;
    // Not owned; the workspace owns the player. It may still be read after dispose(), which leaves
    // the player object in place, but not after `state` is reset.
    FakePreviewPlayer* player = nullptr;
    std::vector<Save> saves;
    QStringList thumbnailRequests;
    QStringList messages;
    QStringList traces, printed;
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
    // The whole call list is compared, so the order of these four settings matters, and so does
    // the place of the prefetch setting between the two rounds. A new setting at creation has to
    // be added here too.
    const QStringList configure{"set video-sync=display-vdrop", "set interpolation=no", "set framedrop=vo",
                                "set vd-lavc-threads=0"};
    // Configured, prefetching, then configured again for the recording controller's idle phase.
    EXPECT_EQ(h.player->calls, configure + QStringList({"set prefetch-playlist=yes"}) + configure);
    EXPECT_EQ(s.volume(), 70.0);
    EXPECT_EQ(s.volumeBeforeMute(), 70.0);
    EXPECT_NE(s.compositionController(), nullptr);
    EXPECT_EQ(h.project.workspaceOwner(), static_cast<const void*>(&s));
    EXPECT_EQ(CrashReporting::instance().contextTagsOwner(), &s);
    // No host answers: the capabilities are read once as unavailable.
    for (int i = 0; i < 20 && !s.nativeCapabilitiesLoaded(); ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(s.nativeCapabilitiesLoaded());
    EXPECT_EQ(s.nativeCapabilities().backend, NativePreviewBackendKind::unavailable);
}

// Settling has to do three things: cancel the token, wait for work that still ends, and stop
// waiting for work that does not. The waiting coroutine ignores the token on purpose, so only its
// timer can end it, and `ended` being true proves that settling really waited.
TEST(VideoWorkspaceState, TheQuitsLastStepCancelsAndWaitsForTheWorkspacesWorkButNotForWorkThatHangs) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    for (int i = 0; i < 20 && !s.nativeCapabilitiesLoaded(); ++i) QCoreApplication::processEvents();
    const WorkCancellation token = s.backgroundWork().cancellation();
    // Both arguments are references, so the timer and the flag have to outlive the coroutine. That
    // is why the hanging case below is released before the test returns.
    const auto waitingFor = [](QTimer& gate, bool& ended) -> QCoro::Task<void> {
        co_await qCoro(&gate, &QTimer::timeout);
        ended = true;
    };
    QTimer gate;
    gate.setSingleShot(true);
    bool ended = false;
    s.backgroundWork().run(waitingFor(gate, ended), "Waiting");
    // About 30 ms of real time, not manual time: this is a plain QTimer. Settling starts right
    // after it, while the work is still waiting.
    gate.start(30);
    QCoro::Task<void> settling = s.settleBackgroundWork();
    ASSERT_TRUE(testkit::waitUntil([&] { return settling.isReady(); }, 10'000));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(s.backgroundWork().running(), 0);

    // Work that never ends is given up on after a bounded wait, so the quit goes on.
    QTimer never;
    bool neverEnded = false;
    s.backgroundWork().run(waitingFor(never, neverEnded), "Hanging");
    QCoro::Task<void> givingUp = s.settleBackgroundWork();
    ASSERT_TRUE(testkit::waitUntil([&] { return givingUp.isReady(); }, 20'000));
    EXPECT_FALSE(neverEnded);
    EXPECT_EQ(s.backgroundWork().running(), 1);
    // Lets the abandoned coroutine finish before `never` and `neverEnded` go out of scope. Left
    // waiting, it would still hold references to both.
    never.start(0);
    ASSERT_TRUE(testkit::waitUntil([&] { return neverEnded; }, 5000));
}

// The workspace is built by hand because the factory in make() gives a player that accepts all
// settings. Here the player refuses two of them, one from the prefetch step and one from the
// general setup, and creation still has to end with a mounted workspace.
TEST(VideoWorkspaceState, APrefetchFailureIsIgnored) {
    Harness h;
    h.deps.project = nullptr;
    VideoWorkspaceState::Services services;
    services.timers = &h.timers;
    services.makePlayer = [] {
        auto p = std::make_unique<FakePreviewPlayer>();
        p->failingProperties << "prefetch-playlist" << "interpolation";
        return std::unique_ptr<PreviewPlayer>(std::move(p));
    };
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    VideoWorkspaceState state(std::move(services), [&] { return h.deps; });
    EXPECT_TRUE(state.isMounted());
}

// Binding has two halves with different rules. The operations are written into the project each
// time, even when the object is the same, while the listeners move from the old object to the new
// one.
TEST(VideoWorkspaceState, RebindingMovesListenersAndAlwaysWritesTheOperations) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    ProjectState other(&h.analytics, &h.telemetry);
    // Takes the workspace's operations out of the project while `deps` stays unchanged. If binding
    // skipped an object it already knows, the owner would stay empty and the project could no
    // longer call the workspace.
    h.project.clearWorkspaceCallbacks(&s);
    s.bindDependencies();
    EXPECT_EQ(h.project.workspaceOwner(), static_cast<const void*>(&s)) << "written again into the same object";

    h.deps.project = &other;
    s.bindDependencies();
    EXPECT_EQ(other.workspaceOwner(), static_cast<const void*>(&s));
    // The old project is edited first and on its own. Done after the edit of the new one, a
    // pending autosave could not be told apart from one caused by the old object.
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
    // Setting the opposite of the current value makes this a real change whatever the default is.
    // Setting an equal value might notify nobody, and the check would then pass without proving
    // anything.
    h.studio.setHudGlowEnabled(!h.studio.overlaySettings().hudGlowEnabled);
    EXPECT_FALSE(s.autosavePending()) << "the old studio is no longer heard";
    other.setHudGlowEnabled(!other.overlaySettings().hudGlowEnabled);
    EXPECT_TRUE(s.autosavePending()) << "a replaced overlay settings record schedules a save";
}

// Replacing the controller has to clear all four hooks on the old one, or it could still drive the
// player. The new one gets the hooks and its current phase is applied at once, without waiting for
// the next phase change.
TEST(VideoWorkspaceState, AReplacedRecordingControllerGetsTheHooksAndItsPhase) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    EXPECT_TRUE(h.recording.onPausePlayback && h.recording.onBeginPlaybackAtMs && h.recording.onEndMonitoringMute &&
                h.recording.onMonitoringMuteChanged);
    RecordingController other(&h.analytics);
    // The phase is set before the bind, so no phase signal reaches the workspace for it. The
    // "video-sync=audio" seen below can therefore only come from the bind itself reading the
    // phase.
    other.setPhaseForTesting(RecordingPhase::countdown);
    h.player->forget();
    h.deps.recording = &other;
    s.bindDependencies();
    EXPECT_FALSE(h.recording.onPausePlayback || h.recording.onBeginPlaybackAtMs || h.recording.onEndMonitoringMute ||
                 h.recording.onMonitoringMuteChanged);
    EXPECT_TRUE(other.onPausePlayback && other.onMonitoringMuteChanged);
    EXPECT_EQ(h.player->calls, QStringList({"set video-sync=audio"}));
    h.player->forget();
    other.setPhaseForTesting(RecordingPhase::recording);
    EXPECT_EQ(h.player->calls, QStringList({"set video-sync=audio"}));
    h.player->forget();
    other.setPhaseForTesting(RecordingPhase::idle);
    // Going back to idle sends the full player setup again, not just this setting, so only the
    // video-sync entries are compared here. In the countdown and recording cases above the single
    // setting is the whole list.
    EXPECT_EQ(h.player->settings("video-sync"), QStringList({"set video-sync=display-vdrop"}));
    // The pause hook reaches the player.
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, other.onPausePlayback()));
    EXPECT_TRUE(h.player->calls.contains("pause"));
}

// Built by hand because make() handles events before it returns, and the hook has to be in place
// before that first round. The rebind and the second round of events show that neither starts the
// reopen again.
TEST(VideoWorkspaceState, TheStartupReopenRunsOnceAfterTheFirstFrame) {
    Harness h;
    int reopens = 0;
    VideoWorkspaceState::Services services;
    services.timers = &h.timers;
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    VideoWorkspaceState state(std::move(services), [&] { return h.deps; });
    state.startupReopen = [&] { ++reopens; };
    EXPECT_EQ(reopens, 0);
    QCoreApplication::processEvents();
    state.bindDependencies();
    QCoreApplication::processEvents();
    EXPECT_EQ(reopens, 1);
}

// ---- Autosave

TEST(VideoWorkspaceState, EditsInABurstSaveOnce900MsAfterTheLast) {
    Harness h;
    h.make();
    // The edits fall at 0, 300 and 600 ms and the loop leaves the clock at 900. Each edit starts
    // the 900 ms wait again, so the save is due at 600 + 900 = 1500: 599 ms more gives 1499 and
    // nothing, and one more millisecond gives the save.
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

    // A view change is no edit of the project's content, yet it goes through the same 900 ms wait
    // and leads to a save of its own.
    h.project.viewRevision.setValue(h.project.viewRevision.value() + 1);
    h.timers.advance(900);
    EXPECT_EQ(h.saves.size(), 2u) << "a zoom change saves too";
    // The autosave marks its activities.
    QList<DiagnosticActivity> kinds;
    for (const auto& a : h.crash.activities) kinds << a.activity;
    EXPECT_TRUE(kinds.contains(DiagnosticActivity::autosave));
    EXPECT_TRUE(kinds.contains(DiagnosticActivity::projectSnapshot));
    // An activity left open would keep marking the session as busy with a save, so each one
    // recorded during the test has to be closed by now.
    for (const auto& a : h.crash.activities) EXPECT_TRUE(a.ended);
}

TEST(VideoWorkspaceState, SuspendedAutosaveSchedulesNothing) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    s.setAutosaveSuspended(true);
    h.project.markEdited();
    h.timers.advance(2000);
    EXPECT_TRUE(h.saves.empty());
}

// The export is looked at when a save is scheduled, not when its timer fires. The first edit at 0
// is saved at 900 although the export runs. The second, at 900, is only remembered, and the end of
// the export at 3900 starts a fresh wait that saves at 4800.
TEST(VideoWorkspaceState, ExportHoldsBackNewSavesButNotOneAlreadyScheduled) {
    Harness h;
    h.make();
    h.project.markEdited();
    h.studio.setExportRunning("Rendering");
    h.timers.advance(900);
    EXPECT_EQ(h.saves.size(), 1u) << "a timer started before the export still fires";
    h.project.markEdited();
    h.timers.advance(3000);
    EXPECT_EQ(h.saves.size(), 1u) << "nothing is scheduled while the export runs";
    h.studio.setExportComplete({"/out/a.mp4"}, "/out");
    h.timers.advance(899);
    EXPECT_EQ(h.saves.size(), 1u);
    h.timers.advance(1);
    EXPECT_EQ(h.saves.size(), 2u) << "the edit made during the export is saved after it";
}

TEST(VideoWorkspaceState, GpsTelemetryIsIncludedOnceAfterItsRevisionChanged) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    // Makes the saved revision equal to the current one, as after a save. Without this line the
    // first save below could include the GPS data simply because none had been recorded yet.
    s.setSavedGpsRevision(h.project.gpsTelemetryRevision());
    ASSERT_TRUE(runFor(h.timers, s.autosave()));
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_FALSE(*h.saves[0].options.includeGpsTelemetry);

    Project p;
    p.projectId = h.project.projectId();
    h.project.loadProject(p);  // bumps the GPS data revision
    ASSERT_TRUE(runFor(h.timers, s.autosave()));
    EXPECT_TRUE(*h.saves.back().options.includeGpsTelemetry);
    // The revision is recorded by the save that carried the data, which is why the next save can
    // leave it out again. Were it not recorded, each autosave would write the whole GPS data.
    EXPECT_EQ(s.savedGpsRevision(), h.project.gpsTelemetryRevision());
    ASSERT_TRUE(runFor(h.timers, s.autosave()));
    EXPECT_FALSE(*h.saves.back().options.includeGpsTelemetry);
}

// Uses the real library, because the point is what reaches the disk. The manual clock is not moved
// between the rename and dispose(), so the 900 ms timer cannot have fired and the save has to come
// from the disposal.
TEST(VideoWorkspaceState, DisposalSavesEditsStillWaitingForTheTimer) {
    Harness h(false, true);
    VideoWorkspaceState& s = h.make();
    Project p;
    p.projectId = "kept";
    p.name = "Kept";
    h.project.loadProject(p);
    h.project.setProjectName("Renamed just before closing");
    ASSERT_TRUE(s.autosavePending());
    s.dispose();
    bool flushed = false;
    // dispose() does not wait for the save it hands over, so the library's queue is flushed before
    // the file is read. The references are to locals that live until the test ends, and the loop
    // below waits for the flag.
    runInBackground([](ProjectLibraryState& library, bool& done) -> QCoro::Task<void> {
        co_await library.flushSaves();
        done = true;
    }(*h.library, flushed), "Flushing the saves");
    QDeadlineTimer deadline(20000);
    while (!flushed && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(flushed);
    // Read back from the stored file instead of the library's memory, so the check covers the
    // write as well.
    const ProjectReadResult stored = readStoredProject(h.library->repository().projectPath("kept"));
    EXPECT_EQ(stored.project.name, "Renamed just before closing");
}

// Flushing first lets the registered commits turn held-back changes into edits and only then
// decides whether there is something to save. The other order would save the project without the
// move that the commit was holding.
TEST(VideoWorkspaceState, FlushRunsDeferredCommitsThenSavesAtOnce) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    QObject owner;
    bool committed = false;
    bool movePending = true;  // a held-back overlay move
    // A commit returns true when it changed something and false when it had nothing to do.
    // std::exchange makes this one true on the first flush only, so running it again in the second
    // flush adds no edit.
    s.addDeferredCommit(&owner, [&] {
        if (!std::exchange(movePending, false)) return false;
        committed = true;
        h.project.markEdited();
        return true;
    });
    // After this flush no autosave is pending: the commit's own markEdited() scheduled one, and
    // the flush replaced it with its direct save. A timer left behind would save the same state a
    // second time 900 ms later.
    ASSERT_TRUE(runFor(h.timers, s.flushPendingWork(), 50));
    EXPECT_TRUE(committed);
    EXPECT_EQ(h.saves.size(), 1u);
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
    // While unmounted, the action is taken out of the menu state but not carried out. Left there,
    // it would run as soon as the workspace is mounted again, long after the user chose it.
    s.setMounted(false);
    h.menu.dispatch(AppMenuAction::renameProject);
    EXPECT_FALSE(h.menu.pendingAction().has_value()) << "consumed";
    EXPECT_EQ(renames, 0);
    s.setMounted(true);
    h.menu.dispatch(AppMenuAction::renameProject);
    h.menu.dispatch(AppMenuAction::newProject);
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(news, 1);
    h.menu.dispatch(AppMenuAction::openProject);
    // Four actions were dispatched and three are counted: the rename sent while unmounted was
    // consumed without being handled. The open action counts although the test gave no hook for
    // it.
    EXPECT_EQ(s.menuActionsHandled(), 3);
}

TEST(VideoWorkspaceState, OpenProjectShowsTheProjectsDialogOverTheView) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    QWidget window;
    window.resize(900, 700);
    window.show();
    // The dialog needs a widget to stand over. The test finds it as a child of this window, so the
    // message host also has to be the dialog's parent or an ancestor of it.
    s.setMessageHost(&window);
    std::optional<QString> opened;
    s.openSavedProject = [&](const SavedProjectInfo& entry) { opened = entry.projectId; };
    h.menu.dispatch(AppMenuAction::openProject);
    ProjectLibraryDialog* dialog = nullptr;
    QDeadlineTimer deadline(10000);
    // The dialog does not have to be there when dispatch() returns, so the event loop runs until
    // it shows up, for at most 10 s. The pointer is assigned inside the condition, and the check
    // after the loop tells a found dialog from a timeout.
    while (!(dialog = window.findChild<ProjectLibraryDialog*>()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_NE(dialog, nullptr);
    // Closed without an entry: nothing opens.
    dialog->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened.has_value());
}

// The full-screen state can change from two sides: a request by the workspace, or the window
// itself. Signals from the window must only update the state; answering them with another request
// would send the window back and forth.
TEST(VideoWorkspaceState, TheWindowsOwnFullScreenControlIsFollowedWithoutASecondRequest) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    s.selectPreviewOverlay(QString("speed"));
    ASSERT_EQ(s.selectedStageOverlayId(), QString("speed"));
    // The fake sends no signals, so the test sets the state and then emits, in the order of a
    // window that has already changed when it reports. Entering drops the overlay selection, and
    // leaving drops the hover of a dragged file.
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

    // Now the workspace asks, which makes one request. The signal that follows is the window's
    // confirmation of that request and must not raise the count to two.
    ASSERT_TRUE(runFor(h.timers, s.setSystemFullScreen(true), 10));
    EXPECT_EQ(h.windows.requests, 1);
    emit h.windows.enteredFullScreen();
    EXPECT_EQ(h.windows.requests, 1);
    EXPECT_TRUE(s.systemFullScreen());
}

// setFullScreen() throws here, and the error has to stop inside setSystemFullScreen(): runFor()
// would throw it again if it came through. The user gets a fixed sentence without the text of the
// exception.
TEST(VideoWorkspaceState, AFailedFullScreenRequestIsShownAndLeavesItOff) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.windows.fail = true;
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
    // The numbers after the clip id are the start on the timeline, the in point and the out point
    // in the file, all in ms. So c2 stands at 1000 and plays 0 to 1000 of the file; its place on
    // the timeline ends at 1000 + (1000 - 0) = 2000.
    p.timeline.videoClips = {videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 1000, 0, 1000, 0, "a")};
    p.timeline.overlayClips = {overlayClip("o", 0, 0, 500)};
    h.project.loadProject(p);
    // The tags are not pushed by this call. They are read below through the crash reporter, which
    // asks its current owner, so they show the state at the time of the question.
    h.studio.setExportRunning("Rendering");
    const QMap<QString, QString> tags = CrashReporting::instance().contextTags();
    EXPECT_EQ(tags.value("playback_state"), "paused");
    EXPECT_EQ(tags.value("export_active"), "true");
    EXPECT_EQ(tags.value("video_clip_count"), "2");
    EXPECT_EQ(tags.value("audio_clip_count"), "0");
    EXPECT_EQ(tags.value("overlay_clip_count"), "1");

    // Without a project the counts have to come out as 0 and not fail. This second workspace is
    // asked directly, so the answer does not depend on which of the two currently owns the tags.
    h.deps.project = nullptr;
    VideoWorkspaceState::Services services;
    services.timers = &h.timers;
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    VideoWorkspaceState bare(std::move(services), [&] { return h.deps; });
    EXPECT_EQ(bare.diagnosticContext().value("video_clip_count"), "0");
    Q_UNUSED(s);
}

// Another object can take over the project's operations while this workspace lives, for instance
// its successor. Disposing the old one must then leave them alone, or the successor would lose its
// connection to the project.
TEST(VideoWorkspaceState, DisposalLeavesOperationsSomeoneElseInstalled) {
    struct Other final : MediaImportService, PreviewService {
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
    // Installed after make(), so it replaces the workspace's own entry. The owner pointer is the
    // only thing that tells dispose() whose operations are in the project.
    h.project.installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(other, other), &other);
    s.dispose();
    EXPECT_EQ(h.project.workspaceOwner(), static_cast<const void*>(&other));
    EXPECT_EQ(s.lastNativeDisposeReason(), "widget_dispose");
    EXPECT_EQ(CrashReporting::instance().contextTagsOwner(), nullptr);
    EXPECT_FALSE(h.recording.onPausePlayback);
    // "dispose" has to be the last call the player gets. A later seek or setting would reach a
    // player that has already been shut down.
    EXPECT_EQ(h.player->calls.last(), "dispose");

    Harness h2;
    VideoWorkspaceState& s2 = h2.make();
    s2.dispose();
    EXPECT_EQ(h2.project.workspaceOwner(), nullptr) << "our own operations are cleared";
}

// ---- The GPU attempt marker

TEST(VideoWorkspaceState, ARunThatOpensNoVideoLeavesNoGpuMarker) {
    Harness h(true);
    h.make();
    // Disposed without a single open. The marker belongs to the first open with GPU decoding, not
    // to the decision for it, so creation and disposal alone must leave none behind.
    h.state->dispose();
    EXPECT_EQ(h.gpuMarks, 0);
}

// The marker stands for a GPU attempt whose outcome is not known yet. It is set once per run,
// before the result of the open can be seen, and taken away by the first video parameters, which
// show that a picture was decoded.
TEST(VideoWorkspaceState, TheFirstGpuOpenMarksTheAttemptAndTheFirstParametersClearIt) {
    Harness h(true);
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("a", 0, 0, 5000, 0, "a"), videoClip("b", 5000, 0, 5000, 0, "b")});
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_EQ(h.gpuMarks, 1);
    // The first six calls have a fixed order: the old file is stopped, rotation and filters are
    // reset, then the decoder is chosen, and the open comes last. A setting moved behind the open
    // would come too late for the start of the new file.
    EXPECT_EQ(h.player->calls.mid(0, 6), QStringList({"pause", "stop", "set video-rotate=no", "command vf clr ",
                                                       "set hwdec=auto-safe", "open [a.mp4@0,b.mp4@0] 0"}));
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_EQ(h.gpuMarks, 1) << "once per run";
    // The values are the reported rotation, then width and height. The same event is sent twice,
    // because parameters arrive again during normal playback and only the first may clear the
    // marker.
    emit h.player->videoParamsChanged({0, 1280, 720, 0, 0});
    emit h.player->videoParamsChanged({0, 1280, 720, 0, 0});
    EXPECT_EQ(h.gpuClears, 1);
}

// ---- Loading and playlists

TEST(VideoWorkspaceState, PlaylistSkipsMissingFilesAndCountsOnlyClipsWithMedia) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    // In points are rounded to whole milliseconds for the playlist: 100.4 becomes 100 and 250.6
    // becomes 251. The clip without a file gets no entry, so c3, third on the timeline, is entry 1
    // of the playlist. Mixing up the two indexes would open the wrong clip.
    h.loadClips({videoClip("c1", 0, 100.4, 3000, 0, "a"), videoClip("c2", 3000, 0, 3000, 0, "gone"),
                 videoClip("c3", 6000, 250.6, 3000, 0, "b")},
                {"gone"});
    // 6500 lies 500 ms into c3, which starts at 6000. In the file that is 250.6 + 500 = 750.6, so
    // the seek goes to 751, while the timeline side of the view stays at 6500.
    h.project.setPlayheadMs(6500);
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_TRUE(h.player->calls.contains("open [a.mp4@100,b.mp4@251] 1")) << h.player->calls.join(" | ").toStdString();
    EXPECT_TRUE(h.player->calls.contains("seek 751"));
    EXPECT_EQ(s.currentClipId(), QString("c3"));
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
    touchMediaFile(proxy);
    touchMediaFile(camera);
    // The sidecar next to the proxy holds the path of the camera file. It is the link from the
    // proxy back to its source, and its name is the proxy's full name, ending included, plus
    // ".source-path".
    QFile sidecar(proxy + ".source-path");
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write(camera.toUtf8());
    sidecar.close();
    MediaAsset asset = mediaAsset("a", 1280, 720, 10000);
    asset.filePath = proxy;
    Project p;
    p.projectId = "project";
    p.assets = {asset};
    p.timeline.videoClips = {videoClip("c1", 0, 0, 3000, 0, "a")};
    h.project.loadProject(p);
    // Read before the reload so that the whole correction can be counted. It has to raise the
    // revision by exactly one, however many assets are corrected together, so that it makes one
    // edit and not a series of them.
    const int revision = h.project.editRevision.value();
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_EQ(h.project.assetById("a")->filePath, camera);
    EXPECT_EQ(h.project.editRevision.value(), revision + 1);
    EXPECT_TRUE(h.player->calls.contains("open [VID_20240101_120000_00_001.insv@0] 0"));
}

// The error reaches the caller here, unlike in openSingleVideo(), which reports it and returns
// normally. The loading flag has to fall on this way out too, or the view would keep showing a
// load that has ended.
TEST(VideoWorkspaceState, AFailedLoadClearsTheLoadingFlagAndPropagates) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 3000, 0, "a")});
    h.player->failOpen = true;
    EXPECT_THROW(runFor(h.timers, s.reloadLoadedProjectMedia()), std::runtime_error);
    EXPECT_FALSE(s.mediaLoading());
}

TEST(VideoWorkspaceState, AnEmptyTimelineStopsThePlayerAndClosesTheVideo) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 3000, 0, "a")});
    // A clip is opened first, so that there is something to stop and close. On a workspace that
    // never had a video the checks at the end would hold without any work being done.
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    Project empty;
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
    // The reported angle goes to the nearest quarter turn and is then brought into 0 to 270. So 80
    // becomes 90, 350 becomes 360 and with that 0, and -90 becomes 270.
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
    // The last case above left the rotation at 270. Sending 270 once more is no change, so the
    // count has to stay where it is.
    const int before = detected;
    emit h.player->videoParamsChanged({270, 640, 480, 0, 0});
    detected = 0;
    for (const auto& e : h.analytics.events) detected += e.name == "video_rotation_detected";
    EXPECT_EQ(detected, before);
}

// When playback moves on to a clip with another rotation, the player still shows the last frame of
// the old one for a moment. Turning the stage at once would show that frame sideways, so a poster
// covers it until the new clip's parameters arrive or 200 ms have passed.
TEST(VideoWorkspaceState, ASwitchToATurnedClipShowsThePosterUntilItsParametersOrATimeout) {
    for (const bool byParameters : {true, false}) {
        Harness h;
        VideoWorkspaceState& s = h.make();
        h.loadClips({videoClip("flat", 0, 0, 2000, 0, "flat"), videoClip("turned", 2000, 0, 2000, 0, "turned")}, {},
                    {{"turned", 90}});
        touchMediaFile(h.support.filePath("poster.jpg"));
        // The poster is the asset's thumbnail, so it has to be set before the switch. The file is
        // created as well, so that the path leads to something that exists.
        h.project.setAssetThumbnail("turned", h.support.filePath("poster.jpg"));
        ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
        EXPECT_EQ(s.stageQuarterTurns(), 0);
        // The player reports the new entry by itself, as in running playback. The stage stays at 0
        // quarter turns while the switch is pending and goes to 1 after it, from the 90 degrees
        // that the asset carries.
        emit h.player->playlistIndexChanged(1);
        EXPECT_TRUE(s.visualSwitch().pending);
        EXPECT_EQ(s.visualSwitch().posterPath, h.support.filePath("poster.jpg"));
        EXPECT_EQ(s.stageQuarterTurns(), 0) << "the old frame is never shown turned";
        if (byParameters) {
            emit h.player->videoParamsChanged({90, 1280, 720, 0, 0});
        } else {
            h.timers.advance(199);
            EXPECT_TRUE(s.visualSwitch().pending);
            h.timers.advance(1);
        }
        EXPECT_FALSE(s.visualSwitch().pending);
        EXPECT_EQ(s.stageQuarterTurns(), 1);
    }
}

// ---- Time mapping, clip ends and publication

TEST(VideoWorkspaceState, PositionsMapToTimelineTime) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 1000, 500, 4500, 0, "a")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    // Moves past the settle window that follows an open. Within it a position can be treated as
    // left over from the old file and not as the true place in the clip.
    h.timers.advance(1000);
    emit h.player->positionChanged(2000);
    // Timeline time is the clip's start plus the distance from its in point: 1000 + (2000 - 500) =
    // 2500. The studio keeps the position in the file, 2000, so the two values differ for any clip
    // that does not start at its in point.
    EXPECT_DOUBLE_EQ(s.timelineMs(), 1000 + (2000 - 500));
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 2500);
    EXPECT_DOUBLE_EQ(h.studio.videoPositionMs(), 2000);
}

// Right after a switch the player can still report a position that belongs to the previous file.
// Read as a place in c2, 5100 lies past its out point 5000 and would end the clip before it began.
// Inside the settle window it leads to a seek to the in point instead.
TEST(VideoWorkspaceState, APositionPastTheOutPointInsideTheSettleWindowSeeksBackToTheInPoint) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 1000, 3000, 0, "a"), videoClip("c2", 2000, 2000, 5000, 0, "b")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    emit h.player->playlistIndexChanged(1);  // opens the settle window
    h.timers.advance(100);
    h.player->forget();
    // The fake's position and its signal are set together, because the workspace may read either
    // one. The playhead then stands at 2000, the start of c2 on the timeline, which here has the
    // same value as its in point.
    h.player->position = 5100;
    emit h.player->positionChanged(5100);
    h.timers.advance(25);
    EXPECT_TRUE(h.player->calls.contains("seek 2000")) << h.player->calls.join(" | ").toStdString();
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 2000);
}

TEST(VideoWorkspaceState, TheLastClipStopsAtItsEnd) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 3000, 0, "a")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    emit h.player->playingChanged(true);
    h.project.setPlaying(true);
    h.player->forget();
    // A clip counts as ended from 16 ms before its out point. 2983 is 17 ms before 3000 and does
    // nothing, while 2984 is the first value that ends it. The player and the playhead are then
    // put on exactly 3000, not left at the reported 2984.
    emit h.player->positionChanged(2983);
    EXPECT_TRUE(h.player->calls.isEmpty()) << "17 ms before the end nothing happens";
    emit h.player->positionChanged(2984);
    h.timers.advance(10);
    EXPECT_TRUE(h.player->calls.contains("seek 3000"));
    EXPECT_TRUE(h.player->calls.contains("pause"));
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 3000);
    EXPECT_EQ(s.playbackView.value(), (PlaybackViewState{3000, 3000}));
    EXPECT_FALSE(s.seekTargetMs().has_value());
}

// The player has no picture for a gap, so playback does not run through it in real time. It jumps
// to the next clip, and the playhead goes from about 2000 straight to 3000.
TEST(VideoWorkspaceState, AcrossAGapPlaybackContinuesAtTheNextClip) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.loadClips({videoClip("c1", 0, 0, 2000, 0, "a"), videoClip("c2", 3000, 0, 2000, 0, "b")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    emit h.player->playingChanged(true);
    h.project.setPlaying(true);
    h.player->forget();
    // 10 ms before the out point 2000, so inside the 16 ms that count as the end. The calls that
    // follow have to be jump, seek and play in that sense: play comes last, so that the old clip
    // does not run on meanwhile.
    emit h.player->positionChanged(1990);
    h.timers.advance(200);
    EXPECT_TRUE(h.player->calls.contains("jump 1")) << h.player->calls.join(" | ").toStdString();
    EXPECT_TRUE(h.player->calls.contains("seek 0"));
    EXPECT_EQ(h.player->calls.last(), "play");
    EXPECT_EQ(s.currentClipId(), QString("c2"));
    EXPECT_DOUBLE_EQ(h.project.playheadMs(), 3000);
}

TEST(VideoWorkspaceState, PublicationIgnoresSubMillisecondMovesAndThrottlesWhilePlaying) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    int published = 0;
    QObject::connect(&s.playbackView, &ValueNotifierBase::changed, [&] { ++published; });
    // New values are compared with the last published ones, not with the last ones offered. 100.4
    // is 0.4 away from 100 and is dropped; 100.6 is 0.6 away from the same 100 and goes out.
    // Comparing with the dropped 100.4 would give 0.2 and let slow movement be lost.
    s.setPlaybackView(100, 100.0);
    EXPECT_EQ(published, 1);
    s.setPlaybackView(100, 100.4);
    EXPECT_EQ(published, 1);
    s.setPlaybackView(100, 100.6);
    EXPECT_EQ(published, 2);

    emit h.player->playingChanged(true);
    h.project.setPlaying(true);
    published = 0;
    h.timers.advance(100);
    // Ten positions 10 ms apart take 100 ms. At one publication per 33 ms about three of them get
    // through. The bounds leave room for where the first one falls and for the delayed one at the
    // end.
    for (int ms = 0; ms < 10; ++ms) {
        emit h.player->positionChanged(1000 + ms * 10);
        h.timers.advance(10);
    }
    EXPECT_GE(published, 2);
    EXPECT_LE(published, 4) << "at most once per 33 ms";
    // The last position, 1000 + 9 * 10 = 1090, can fall inside a closed interval. A delayed
    // publication has to bring it out, or the view would stand on an older position after the
    // events stop.
    h.timers.advance(40);
    EXPECT_EQ(s.playbackView.value().positionMs, 1090) << "the trailing publication";
}

// ---- Removing clips

TEST(VideoWorkspaceState, RemovingTheCurrentClipShowsTheOneThatTookItsPlace) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    // All three clips last 1000 ms on the timeline: c2 plays 200 to 1200 and c3 plays 300 to 1300.
    // The playhead at 1500 makes c2 the current clip, entry 1 of the playlist.
    h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 1000, 200, 1200, 0, "b"),
                 videoClip("c3", 2000, 300, 1300, 0, "c")});
    h.project.setPlayheadMs(1500);
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    ASSERT_EQ(s.currentClipId(), QString("c2"));
    h.player->forget();
    s.removeClip("c2");
    h.timers.advance(100);
    EXPECT_EQ(s.currentClipId(), QString("c3"));
    EXPECT_EQ(s.loadedClipIndex(), 1);
    // c3 moves up into entry 1, the place of the removed clip, so the index stays the same while
    // the clip changes. Code that compares only the index would miss that another file has to be
    // shown.
    EXPECT_TRUE(h.player->calls.contains("open [a.mp4@0,c.mp4@300] 1"));
    EXPECT_EQ(h.player->calls.last(), "seek 300");
    // Compared with the clip's start as the project has it now, not with a number. Whether
    // removing c2 moves c3 on the timeline is the project's matter; the playhead has to follow it
    // either way.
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
    struct Case {
        int w, h;
        const char* bucket;
    } cases[] = {{3840, 2160, "4k"}, {1920, 1080, "1080p"}, {1280, 720, "720p"}, {0, 0, "unknown"},
                 {640, 480, "sub_720p"}, {2704, 1520, "2k"}, {7680, 4320, "8k"}};
    // The sizes are not only the standard ones: 2704x1520 counts as 2k and 640x480 falls below the
    // smallest named step. A size of 0x0 means that it is not known and must not end up as the
    // smallest bucket.
    for (const Case& c : cases) EXPECT_EQ(VideoWorkspaceState::sourceResolutionBucket(c.w, c.h), c.bucket) << c.w;
}

TEST(VideoWorkspaceState, ASingleVideoIsOpenedPlayingAndReported) {
    Harness h;
    // The missing project is what puts the workspace into single-file mode. It has to be removed
    // before make(), which binds the dependencies.
    h.deps.project = nullptr;
    VideoWorkspaceState& s = h.make();
    // The reported resolution comes from the studio's video size, which is set in advance because
    // the fake player sends no parameters here. 3840x2160 gives "4k".
    h.studio.setVideoSize(3840, 2160);
    const QString path = h.support.filePath("clip.MOV");
    touchMediaFile(path);
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.openSingleVideo(path)));
    // A single file starts playing at once, which the fake records as "play" behind the open.
    // Opens for a project's playlist carry no such mark. The ending is reported in lower case,
    // "MOV" as "mov".
    EXPECT_TRUE(h.player->calls.contains("open [clip.MOV@0] 0 play"));
    EXPECT_EQ(s.currentFilePath(), path);
    const auto it = std::find_if(h.analytics.events.begin(), h.analytics.events.end(),
                                 [](const AnalyticsEvent& e) { return e.name == "video_loaded"; });
    ASSERT_NE(it, h.analytics.events.end());
    EXPECT_EQ(it->properties.value("file_extension"), "mov");
    EXPECT_EQ(it->properties.value("source_resolution"), "4k");
}

TEST(VideoWorkspaceState, AVideoThatFailsToOpenIsReported) {
    Harness h;
    h.deps.project = nullptr;
    VideoWorkspaceState& s = h.make();
    h.player->failOpen = true;
    const QString path = h.support.filePath("broken.mp4");
    // The task ends normally although the player's open fails: the error is turned into a message,
    // an analytics event and a failure report. None of the three may be missing, and no file path
    // may remain, since nothing is open.
    ASSERT_TRUE(runFor(h.timers, s.openSingleVideo(path)));
    EXPECT_FALSE(s.currentFilePath().has_value());
    EXPECT_FALSE(s.mediaLoading());
    ASSERT_EQ(h.messages.size(), 1);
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
    touchMediaFile(path);
    ASSERT_TRUE(runFor(h.timers, s.openSingleVideo(path)));
    // The search for telemetry goes on after openSingleVideo() has ended, in real time, so the
    // message is awaited here. Comparing the whole list afterwards shows that no other message was
    // given.
    QDeadlineTimer deadline(20000);
    while (!h.messages.contains("No embedded telemetry found. Add a GPX file for GPS data.") && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(h.messages, QStringList({"No embedded telemetry found. Add a GPX file for GPS data."}));
}

// ---- Thumbnails

TEST(VideoWorkspaceState, TheThumbnailPumpMakesOnePerRunAndKeepsAnExistingOne) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    // Each clip has its own asset, so two thumbnails are queued by the reload. They are made
    // later, one per run of a timer, which keeps the load itself free of this work.
    h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 1000, 0, 1000, 0, "b")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    EXPECT_EQ(h.thumbnailRequests.size(), 0);
    h.timers.advance(130);
    EXPECT_EQ(h.thumbnailRequests, QStringList({"a.mp4@10000"})) << "one asset per run";
    // The second asset got a thumbnail from elsewhere before its turn.
    h.project.setAssetThumbnail("b", "/elsewhere/b.jpg");
    // The request for b is still made, since it was already queued, but its result is thrown away.
    // The path set from elsewhere stays, while a, which had none, gets the new one.
    h.timers.advance(300);
    EXPECT_EQ(h.thumbnailRequests, QStringList({"a.mp4@10000", "b.mp4@10000"}));
    EXPECT_EQ(h.project.assetById("a")->thumbnailPath, h.support.filePath("thumb-a.jpg"));
    EXPECT_EQ(h.project.assetById("b")->thumbnailPath, QString("/elsewhere/b.jpg"));
}

}  // namespace

// ---- Seek and playback

namespace {

// Starts a task without waiting for it; the flag tells when it ended.
std::shared_ptr<bool> start(QCoro::Task<void> task) {
    // Unlike runFor(), this does not move the clock and drops errors: the flag becomes true
    // whether the task succeeded or threw. Tasks start running when they are called, so on return
    // the task stands at its first wait, and a test can look at its first calls.
    auto done = std::make_shared<bool>(false);
    runInBackground([](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *d = true;
    }(std::move(task), done), "The awaited task");
    return done;
}

// The player calls that move or stop the picture.
QStringList transport(const FakePreviewPlayer& player) {
    // Leaves out opens, settings and volume changes, so that tests can compare the exact order of
    // seeks, jumps, pauses and plays without naming settings that have nothing to do with it.
    QStringList out;
    for (const QString& call : player.calls)
        if (call.startsWith("seek") || call == "pause" || call == "play" || call.startsWith("jump")) out << call;
    return out;
}

// Two clips of 2 s on two files, loaded and paused at the start.
void loadTwoClips(Harness& h) {
    // c1 covers 0 to 2000 and c2 covers 2000 to 4000, both from the start of their files. A
    // timeline time of 2500 is therefore 500 in b.mp4, which explains the numbers in the tests
    // below.
    h.loadClips({videoClip("c1", 0, 0, 2000, 0, "a"), videoClip("c2", 2000, 0, 2000, 0, "b")});
    ASSERT_TRUE(runFor(h.timers, h.state->reloadLoadedProjectMedia()));
    // Clears the calls made by the load, so the lists in the tests begin with the test's own
    // action.
    h.player->forget();
}

}  // namespace

// A paused seek moves the player at once, waits 20 ms and then seeks again before it publishes.
// After each wait it has to check whether it is still the newest. Here the first finds the target
// at 800 instead of 500 and stops.
TEST(VideoWorkspaceSeek, TwoSeeksBackToBackOnlyTheSecondPublishes) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    QList<double> published;
    QObject::connect(&s.playbackView, &ValueNotifierBase::changed, [&] { published << s.playbackView.value().timelineMs; });
    const auto first = start(s.seekTimelineMs(500));
    // Called while the first is in its wait. The target is set before any wait of its own, so it
    // reads 800 at once. It is cleared by the seek that finishes, not by the one that was
    // overtaken.
    const auto second = start(s.seekTimelineMs(800));
    EXPECT_EQ(s.seekTargetMs(), 800.0);
    h.timers.advance(40);
    EXPECT_TRUE(*first && *second);
    EXPECT_EQ(published, QList<double>({800.0})) << "the first stopped at its wait without publishing";
    EXPECT_FALSE(s.seekTargetMs());
    EXPECT_EQ(h.project.playheadMs(), 800.0);
    // The first made its first seek and pause only.
    EXPECT_EQ(transport(*h.player), QStringList({"seek 500", "pause", "seek 800", "pause", "seek 800", "pause"}));
}

TEST(VideoWorkspaceSeek, PausedSeeksFollowTheirOrderOfCallsAndWaits) {
    {
        SCOPED_TRACE("switching clips");
        Harness h;
        VideoWorkspaceState& s = h.make();
        loadTwoClips(h);
        // 2500 is 500 into c2, so the player has to change entries. The calls fall at fixed times:
        // the jump at 0, a seek at 30, seek and pause at 80, and again at 100. Steps of 49 + 1 and
        // 19 + 1 ms check each wait from both sides.
        const auto done = start(s.seekTimelineMs(2500));
        EXPECT_EQ(transport(*h.player), QStringList({"jump 1"}));
        h.timers.advance(30);  // the jump's own settling
        EXPECT_EQ(transport(*h.player), QStringList({"jump 1", "seek 500"}));
        h.timers.advance(49);
        EXPECT_EQ(transport(*h.player).size(), 2);
        h.timers.advance(1);
        EXPECT_EQ(transport(*h.player), QStringList({"jump 1", "seek 500", "seek 500", "pause"}));
        h.timers.advance(19);
        EXPECT_EQ(transport(*h.player).size(), 4);
        h.timers.advance(1);
        EXPECT_EQ(transport(*h.player), QStringList({"jump 1", "seek 500", "seek 500", "pause", "seek 500", "pause"}));
        EXPECT_TRUE(*done);
        EXPECT_EQ(s.currentClipId(), QString("c2"));
        EXPECT_EQ(s.playbackView.value(), (PlaybackViewState{500, 2500}));
        ASSERT_FALSE(s.audioSyncRequests().empty());
        // The timeline audio is brought to the new place only with the final state: timeline time
        // 2500 and not playing.
        EXPECT_EQ(s.audioSyncRequests().back(), (VideoWorkspaceState::AudioSyncRequest{2500, false, true}));
    }
    {
        SCOPED_TRACE("same clip");
        Harness h;
        VideoWorkspaceState& s = h.make();
        loadTwoClips(h);
        // Without a change of entry there is no jump and no settling, so the first seek and pause
        // come at once and only the 20 ms repeat follows.
        start(s.seekTimelineMs(1500));
        EXPECT_EQ(transport(*h.player), QStringList({"seek 1500", "pause"}));
        h.timers.advance(20);
        EXPECT_EQ(transport(*h.player), QStringList({"seek 1500", "pause", "seek 1500", "pause"}));
    }
    {
        SCOPED_TRACE("into a gap");
        Harness h;
        VideoWorkspaceState& s = h.make();
        h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 3000, 0, 1000, 0, "b")});
        ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
        // The player says that its file lasts 1800 ms. Nothing lies under 2000 on the timeline, so
        // the player is sent there only as far as it can go, to 1800. The playhead is not clamped
        // and stays at the 2000 that was asked for.
        emit h.player->durationChanged(1800);
        h.player->forget();
        ASSERT_TRUE(runFor(h.timers, s.seekTimelineMs(2000)));
        EXPECT_EQ(transport(*h.player), QStringList({"seek 1800", "pause"})) << "clamped to the player's duration";
        EXPECT_EQ(h.project.playheadMs(), 2000.0);
        EXPECT_FALSE(s.seekTargetMs());
    }
}

// The target has to be cleared on the way out as well. Left at 1200, it would make the workspace
// look as if a seek were still under way.
TEST(VideoWorkspaceSeek, AFailedSeekClearsTheTargetAndPropagates) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    h.player->failSeeks = true;
    EXPECT_THROW(runFor(h.timers, s.seekTimelineMs(1200)), std::runtime_error);
    EXPECT_FALSE(s.seekTargetMs());
}

// The pump runs one step at a time and keeps only the newest request while a step is running. The
// first step goes to 100. Ten more requests, 200 to 1100, arrive during it, and only 1100 is left
// when it ends.
TEST(VideoWorkspaceSeek, TenScrubRequestsDuringOneStepCauseOneMoreStepToTheLast) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    // Makes each seek of the fake take 100 ms of manual time. Without a delay the first step could
    // end before the other requests arrive, and nothing would be left to merge.
    h.player->seekTimers = &h.timers;
    h.player->seekDelayMs = 100;
    s.requestTimelinePreviewSeek(100);
    EXPECT_TRUE(s.seekPumpActive());
    for (int i = 1; i <= 10; ++i) s.requestTimelinePreviewSeek(100 + i * 100);
    EXPECT_EQ(h.project.scrubPreviewMs(), 1100.0) << "not scrubbing: the scrub preview time moves";
    // Enough for the two steps of 100 ms and the waits around them. Afterwards the pump has to be
    // idle; a pump that stayed active would take new requests without starting a step for them.
    h.timers.advance(400);
    EXPECT_FALSE(s.seekPumpActive());
    EXPECT_EQ(h.player->calls.filter("seek"), QStringList({"seek 100", "seek 1100"}));
    EXPECT_EQ(s.playbackView.value().timelineMs, 1100.0);

    // The same call writes to different places: outside a scrub it sets only the scrub preview
    // time, and during one it moves the playhead itself.
    h.project.setScrubbing(true);
    s.requestTimelinePreviewSeek(1300);
    EXPECT_EQ(h.project.playheadMs(), 1300.0) << "while scrubbing the playhead moves";
    // Lets the step to 1300, which takes 100 ms, finish while the player and the workspace still
    // exist.
    h.timers.advance(200);
}

TEST(VideoWorkspacePlayback, ToggleWithoutAFileDoesNothing) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    h.player->forget();
    ASSERT_TRUE(runFor(h.timers, s.togglePlayPause()));
    EXPECT_TRUE(h.player->calls.isEmpty());
}

TEST(VideoWorkspacePlayback, WhenThePlayerStopsThePlayheadTakesTheEstimatedTime) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    emit h.player->playingChanged(true);
    EXPECT_TRUE(h.project.isPlaying());
    emit h.player->positionChanged(1000);
    // The call returns at once and only leaves a request behind. Rebuilding the playlist opens
    // files again and would interrupt playback, so it waits until the player stops.
    ASSERT_TRUE(runFor(h.timers, s.reloadTimelinePlaylistForEditedClips()));
    EXPECT_TRUE(s.playlistReloadRequested());
    // 400 ms without a position event. The last known position is 1000, so counting on freely
    // would give 1400 or more when the player stops. The estimate is capped at 250 ms past the
    // last event, which gives 1250.
    h.timers.advance(400);  // no rebuild while playing
    EXPECT_TRUE(s.playlistReloadRequested());
    h.player->forget();
    emit h.player->playingChanged(false);
    EXPECT_EQ(h.project.playheadMs(), 1250.0) << "at most 250 ms extrapolated";
    EXPECT_FALSE(h.project.isPlaying());
    ASSERT_FALSE(s.audioSyncRequests().empty());
    EXPECT_EQ(s.audioSyncRequests().back(), (VideoWorkspaceState::AudioSyncRequest{1250, false, true}));
    // The rebuild has its own short delay after the stop, so it is not there right away. Exactly
    // one open shows that the request was served once and then forgotten.
    h.timers.advance(200);
    EXPECT_FALSE(s.playlistReloadRequested()) << "the waiting rebuild ran once playback stopped";
    EXPECT_TRUE(h.player->calls.filter("open").size() == 1);
}

// There are two outputs with different scales: the player takes 0 to 100 and the timeline audio 0
// to 1, so 40 becomes 0.4. Muting sets the volume to 0 and keeps the old one for unmuting.
TEST(VideoWorkspacePlayback, VolumeMuteLinkedAudioAndRefreshPacing) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    ASSERT_TRUE(runFor(h.timers, s.setVolume(40)));
    EXPECT_EQ(h.player->volumeValue, 40);
    ASSERT_TRUE(runFor(h.timers, s.toggleMute()));
    EXPECT_EQ(s.volume(), 0);
    EXPECT_EQ(h.player->volumeValue, 0);
    ASSERT_TRUE(runFor(h.timers, s.toggleMute()));
    EXPECT_EQ(s.volume(), 40) << "unmuting restores the previous volume";
    EXPECT_EQ(s.volumeBeforeMute(), 40);
    EXPECT_NEAR(s.audioPreview()->volume(), 0.4, 1e-9);

    // A clip whose linked audio is off plays silent while the timeline audio keeps its gain.
    VideoClip silent = *h.project.videoClipById("c1");
    silent.linkedAudioEnabled = false;
    // The project is written out, changed and loaded again to switch off the linked audio of c1.
    // Only the player goes silent, since it plays the sound of the clip's own file; the other
    // audio clips keep the user's volume.
    Project p = h.project.toProject(h.studio.overlaySettings());
    p.timeline.videoClips[0] = silent;
    h.project.loadProject(p);
    EXPECT_EQ(s.effectivePlayerVolume(), 0);
    ASSERT_TRUE(runFor(h.timers, s.applyVolumes()));
    EXPECT_EQ(h.player->volumeValue, 0);
    EXPECT_NEAR(s.audioPreview()->volume(), 0.4, 1e-9);

    // While playing, position events refresh the volume at most every 250 ms, and only for a change.
    p.timeline.videoClips[0].linkedAudioEnabled = true;
    h.project.loadProject(p);
    emit h.player->playingChanged(true);
    h.timers.advance(1000);  // past the settle window
    h.player->forget();
    // The fake's value is written directly, past the workspace. It equals the wanted 40, so the
    // refresh finds no difference of 0.5 or more and sends nothing, but the check itself counts
    // and starts the 250 ms interval.
    h.player->volumeValue = 40;
    emit h.player->positionChanged(100);
    EXPECT_TRUE(h.player->calls.filter("volume").isEmpty()) << "no change of 0.5 or more";
    h.player->volumeValue = 20;  // something else moved the player's volume
    h.timers.advance(100);
    emit h.player->positionChanged(200);
    EXPECT_TRUE(h.player->calls.filter("volume").isEmpty()) << "within 250 ms of the last refresh";
    // 100 + 200 = 300 ms since the last refresh, so the next event may look again. It finds 20
    // where 40 is wanted and corrects it with a single call.
    h.timers.advance(200);
    emit h.player->positionChanged(400);
    EXPECT_EQ(h.player->calls.filter("volume"), QStringList({"volume 40"}));
}

TEST(VideoWorkspacePlayback, UnmutingWithoutAPreviousVolumeGives70) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    ASSERT_TRUE(runFor(h.timers, s.toggleMute()));
    EXPECT_EQ(s.volume(), 0);
    ASSERT_TRUE(runFor(h.timers, s.toggleMute()));
    EXPECT_EQ(s.volume(), 70);
}

TEST(VideoWorkspacePlayback, RecordingHooksPlayMuteAndRestore) {
    Harness h;
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    // The controller keeps this mute although the workspace ignores it for now. When the take
    // begins in the recording phase, the workspace reads the value, which is why it is muted below
    // without another change.
    h.recording.setMonitoringMute(true);
    EXPECT_FALSE(s.monitoringMuted()) << "a mute change outside the recording phase does nothing";

    h.recording.setPhaseForTesting(RecordingPhase::recording);
    // The hook seeks to the given time first and then plays, with the timeline audio suppressed,
    // so that the project's sound is not heard during the take.
    ASSERT_TRUE(runFor(h.timers, h.recording.onBeginPlaybackAtMs(1500)));
    EXPECT_TRUE(s.monitoringMuted());
    EXPECT_TRUE(s.audioPreview()->isSuppressed());
    const QStringList calls = h.player->calls;
    EXPECT_TRUE(calls.contains("seek 1500"));
    ASSERT_TRUE(calls.contains("play"));
    EXPECT_EQ(calls.filter("volume").last(), "volume 0") << "monitoring mute silences the player";

    // Within the recording phase a change takes effect at once. Without the mute the player gets
    // the user's volume back, here still the default of 70.
    h.recording.setMonitoringMute(false);
    h.timers.advance(10);
    EXPECT_FALSE(s.monitoringMuted());
    EXPECT_EQ(h.player->volumeValue, 70);
    h.recording.setMonitoringMute(true);
    h.timers.advance(10);
    EXPECT_EQ(h.player->volumeValue, 0);

    // The controller's mute is still on at this point. Ending the take overrides it, so the volume
    // returns to 70 and the audio preview is heard again, and a hard sync puts the audio back in
    // line with the timeline.
    ASSERT_TRUE(runFor(h.timers, h.recording.onEndMonitoringMute()));
    EXPECT_FALSE(s.audioPreview()->isSuppressed());
    EXPECT_EQ(h.player->volumeValue, 70) << "the end restores the volumes";
    ASSERT_FALSE(s.audioSyncRequests().empty());
    EXPECT_TRUE(s.audioSyncRequests().back().hardSync);
}

// ---- Native 360 preview

namespace {

// Only the stitched kind gets a projection and the stitched mark; the lens kinds keep the
// defaults. The frame rate is a parameter because the distance kept from the out point depends on
// it, and 0 stands for an unknown rate.
MediaAsset sphericalAsset(const QString& id, SphericalSourceKind kind, double frameRate = 30, double durationMs = 5000) {
    MediaAsset a = mediaAsset(id, 2880, 1440, durationMs);
    a.frameRate = frameRate;
    SphericalAssetInfo info;
    info.kind = kind;
    if (kind == SphericalSourceKind::stitchedEquirectangular) {
        info.isStitched = true;
        info.projection = "equirectangular";
    }
    a.spherical = info;
    return a;
}

// The host's native preview played by the test: a nativeGpu backend opening texture 7.
struct NativeHost {
    // The answers have to be set before the workspace asks, so a host is created before make(). A
    // test may replace an answer or hold one back in between. Texture 7 is the number that the
    // checks and traces later look for.
    explicit NativeHost(Harness& h) : channel(&h.messenger, "kestrovan/native_preview") {
        channel.answer("capabilities", MethodResult::success(QVariantMap{{"backend", "nativeGpu"}, {"prototype", false}}));
        channel.answer("open", MethodResult::success(QVariantMap{{"textureId", 7}}));
    }
    QStringList methods() const { return channel.methods(); }
    FakeHostChannel channel;
};

// A workspace over one 360 clip c1 (asset s, dual-lens, 0..4000 of a 5 s file) and a flat clip c2 after it.
void loadSphericalThenFlat(Harness& h, VideoWorkspaceState& s, MediaAsset spherical = sphericalAsset("s", SphericalSourceKind::insta360DualFisheye)) {
    // The capabilities have to be known before the load, because the load uses them to decide
    // whether the player's own video is switched off for the 360 clip. They arrive through the
    // event loop, and the loop is bounded so that a missing answer ends in a failed check.
    for (int i = 0; i < 50 && !s.nativeCapabilitiesLoaded(); ++i) settleEvents(1);
    ASSERT_TRUE(s.nativeCapabilitiesLoaded());
    h.loadAssets({spherical, mediaAsset("f", 1280, 720, 10000)},
                 {videoClip("c1", 0, 0, 4000, 0, spherical.assetId), videoClip("c2", 4000, 0, 2000, 0, "f")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
}

// Failures reported by the preview (telemetry extraction of the test's fake files reports its own).
QStringList previewFailures(const Harness& h) {
    QStringList out;
    for (const auto& f : h.crash.failures)
        if (f.operation == FailureOperation::preview) out << f.message;
    return out;
}

void openNative(Harness& h, VideoWorkspaceState& s, double sourceMs = 1000) {
    // Takes copies, so the arguments stay valid even if the project changes while the open is
    // running. The helper opens c1, so the view has to be over that clip; a request for an asset
    // that is not under the playhead is dropped.
    const VideoClip clip = *h.project.videoClipById("c1");
    const MediaAsset asset = *h.project.assetById(clip.assetId);
    ASSERT_TRUE(runFor(h.timers, s.openOrUpdateNativePreview(asset, SphericalViewport{}, sourceMs, clip)));
    // runFor() returns when the open itself has ended. Calls that it queued after it, such as the
    // play state, go out with the next events.
    settleEvents();
}

}  // namespace

TEST(VideoWorkspaceNative, EligibilityKindsAndTheVideoDecodingSwitch) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    EXPECT_EQ(s.nativeCapabilities().backend, NativePreviewBackendKind::nativeGpu);
    const MediaAsset insv = *h.project.assetById("s");
    // Eligible means that the asset is 360 and the host has a finished native backend. The source
    // kind is a separate question: it names how the host should read the file, and a flat asset
    // has none.
    EXPECT_TRUE(s.canUseNativeSphericalPreview(insv));
    EXPECT_FALSE(s.canUseNativeSphericalPreview(*h.project.assetById("f")));
    EXPECT_EQ(s.nativeSourceKindOf(insv), NativeSphericalPreviewSourceKind::originalInsv);
    EXPECT_EQ(s.nativeSourceKindOf(sphericalAsset("e", SphericalSourceKind::stitchedEquirectangular)),
              NativeSphericalPreviewSourceKind::stitchedEquirectangular);
    EXPECT_EQ(s.nativeSourceKindOf(sphericalAsset("g", SphericalSourceKind::goproMaxRaw)), NativeSphericalPreviewSourceKind::goproMaxRaw);
    EXPECT_FALSE(s.nativeSourceKindOf(*h.project.assetById("f")));

    // The 360 clip is loaded: the player's video is off; asking again sends nothing.
    EXPECT_EQ(h.player->settings("vid").last(), "set vid=no");
    // The wanted state equals the one last sent, so the count must not grow. Without this check
    // each call would reach the player, although switching its video track off and on is not free.
    const int sent = h.player->settings("vid").size();
    s.setVideoDecoding(&insv);
    EXPECT_EQ(h.player->settings("vid").size(), sent);
    s.setVideoDecoding(h.project.assetById("f"));
    EXPECT_EQ(h.player->settings("vid").last(), "set vid=auto");
    // A failed change is forgotten and tried again at the next call.
    h.player->failingProperties << "vid";
    s.setVideoDecoding(&insv);
    EXPECT_FALSE(s.videoDecodingOff());
    h.player->failingProperties.clear();
    s.setVideoDecoding(&insv);
    EXPECT_EQ(s.videoDecodingOff(), true);
}

TEST(VideoWorkspaceNative, APrototypeBackendIsNotEligible) {
    Harness h;
    NativeHost host(h);
    // Replaces the answer set by NativeHost, which is possible because the workspace does not
    // exist yet. The backend has the right name, but the prototype mark rules it out, so the
    // player's own video stays on for the 360 clip.
    host.channel.answer("capabilities", MethodResult::success(QVariantMap{{"backend", "nativeGpu"}, {"prototype", true}}));
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    EXPECT_FALSE(s.canUseNativeSphericalPreview(*h.project.assetById("s")));
    EXPECT_EQ(h.player->settings("vid").last(), "set vid=auto");
}

// The host first gets the open, then calibration, viewport and the start position, in this order,
// since the last three apply to the preview that the open created. The lens pair and the camera's
// small copy travel with the open.
TEST(VideoWorkspaceNative, TheOpenRequestCarriesTheClipThePairAndThenCalibrationViewportAndSeek) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    MediaAsset insv = sphericalAsset("s", SphericalSourceKind::insta360DualFisheye);
    Insta360AssetInfo insta;
    insta.kind = Insta360SourceKind::sphericalInsv;
    insta.pairedLensPath = "/media/VID_10_000.insv";
    insta.lrvProxyPath = "/media/LRV_000.lrv";
    insv.insta360 = insta;
    loadSphericalThenFlat(h, s, insv);
    host.channel.calls.clear();
    // Puts the view on c1 without moving the player. The open is checked against what lies under
    // the playhead.
    s.setPlaybackView(1000, 1000, false);
    openNative(h, s, 1000);
    ASSERT_FALSE(host.methods().isEmpty());
    EXPECT_EQ(host.methods().mid(0, 4), QStringList({"open", "setCalibration", "setViewport", "seek"}));
    const QVariantMap open = host.channel.callsOf("open").first().arguments.toMap();
    // The "assetId" of the host protocol holds the clip's id when a clip is opened, not the id of
    // the asset. The range is the clip's 0 to 4000, although the file is 5000 ms long.
    EXPECT_EQ(open["assetId"], "c1");
    EXPECT_EQ(open["sourceInMs"].toDouble(), 0);
    EXPECT_EQ(open["sourceOutMs"].toDouble(), 4000);
    EXPECT_EQ(open["lrvPath"], "/media/LRV_000.lrv");
    EXPECT_EQ(open["pairedLensPath"], "/media/VID_10_000.insv");
    EXPECT_EQ(open["sourceKind"], "originalInsv");
    EXPECT_EQ(host.channel.callsOf("setCalibration").first().arguments.toMap(), NativeSphericalPreviewCalibration::defaults().toMap());
    EXPECT_EQ(host.channel.callsOf("seek").first().arguments.toMap()["sourceTimeMs"].toDouble(), 1000);
    EXPECT_EQ(s.nativeTextureId(), 7);
    EXPECT_EQ(s.nativeClipId(), QString("c1"));
    // Paused: the play state is forced after the open.
    EXPECT_TRUE(host.methods().contains("pause"));
    EXPECT_EQ(s.nativePlaying(), false);

    // Already open: a paused move of 8 ms or less does not seek again; a larger one does.
    host.channel.calls.clear();
    // 1005 is 5 ms from the 1000 sent before, within the 8 ms that a paused preview ignores. 1020
    // is further away than that and is sent. The open is not repeated in either case, as the same
    // clip is already open.
    openNative(h, s, 1005);
    EXPECT_FALSE(host.methods().contains("seek"));
    EXPECT_FALSE(host.methods().contains("open"));
    openNative(h, s, 1020);
    EXPECT_EQ(host.methods().filter("seek").size(), 1);
    EXPECT_FALSE(host.methods().contains("setViewport")) << "an unchanged viewport is not pushed again";
}

TEST(VideoWorkspaceNative, PairedLensPathByKindAndTheAssetAloneOpensItsWholeFile) {
    struct Case {
        SphericalSourceKind kind;
        bool expectPair;
        QString sourceKind;
    };
    // Neither kind has a second lens file, so the key has to be missing from the request and not
    // be there with an empty value. The kind with a pair is covered by the test before this one.
    for (const Case& c : {Case{SphericalSourceKind::stitchedEquirectangular, false, "stitchedEquirectangular"},
                          Case{SphericalSourceKind::goproMaxRaw, false, "goproMaxRaw"}}) {
        SCOPED_TRACE(c.sourceKind.toStdString());
        Harness h;
        NativeHost host(h);
        VideoWorkspaceState& s = h.make();
        loadSphericalThenFlat(h, s, sphericalAsset("s", c.kind));
        host.channel.calls.clear();
        const MediaAsset asset = *h.project.assetById("s");
        // Without a clip at that source time the asset is opened on its own.
        ASSERT_TRUE(runFor(h.timers, s.openOrUpdateNativePreview(asset, SphericalViewport{}, 4500, std::nullopt)));
        settleEvents();
        ASSERT_EQ(host.channel.callsOf("open").size(), 1);
        const QVariantMap open = host.channel.callsOf("open").first().arguments.toMap();
        EXPECT_EQ(open.contains("pairedLensPath"), c.expectPair);
        EXPECT_EQ(open["sourceKind"], c.sourceKind);
        // 4500 lies behind the clip's out point 4000, so no clip matches and the asset is opened
        // by its own id with its full range, 0 to 5000.
        EXPECT_EQ(open["assetId"], "s");
        EXPECT_EQ(open["sourceInMs"].toDouble(), 0);
        EXPECT_EQ(open["sourceOutMs"].toDouble(), 5000);
    }
}

// A decoder may have no frame left at the very end of a range, so native seeks stop short of it.
// In front, the limit is simply the in point.
TEST(VideoWorkspaceNative, TheTailGuardKeepsSeeksAwayFromTheOutPoint) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    struct Case {
        double frameRate;
        double expected;
    };
    // The results fit a distance of two frames, but no less than 50 ms. At 30 frames per second
    // that is 2000 / 30 = 66.7 ms; at 60 it would be 33.3, so 50 applies and 4950 comes out. A
    // rate of 0 uses 66.8 ms, which gives 4933.2.
    const VideoClip clip = videoClip("c", 0, 1000, 5000);
    for (const Case& c : {Case{30, 5000 - 2000.0 / 30}, Case{60, 4950}, Case{0, 4933.2}}) {
        MediaAsset a = sphericalAsset("s", SphericalSourceKind::insta360DualFisheye, c.frameRate);
        EXPECT_NEAR(s.clampNativeSourceMs(a, &clip, 5000), c.expected, 1e-9) << c.frameRate;
        EXPECT_EQ(s.clampNativeSourceMs(a, &clip, 200), 1000) << "below the in point";
    }
    // Without a clip the asset's whole duration counts; an empty range gives its start.
    const MediaAsset a = sphericalAsset("s", SphericalSourceKind::insta360DualFisheye, 30, 5000);
    EXPECT_NEAR(s.clampNativeSourceMs(a, nullptr, 5000), 5000 - 2000.0 / 30, 1e-9);
    const VideoClip empty = videoClip("e", 0, 2000, 2000);
    // In and out point are both 2000, so taking the distance off the end would land before the
    // start. The in point wins, and the result is 2000.
    EXPECT_EQ(s.clampNativeSourceMs(a, &empty, 2500), 2000);

    loadSphericalThenFlat(h, s, sphericalAsset("s", SphericalSourceKind::insta360DualFisheye, 0));
    openNative(h, s);
    h.traces.clear();
    // The clip ends at 4000 and the asset has no frame rate, so the limit is 4000 - 66.8 = 3933.2.
    // The request for 3990 is moved back and the change is traced with both values.
    s.seekNativePreview(3990);
    EXPECT_TRUE(h.traces.contains("clamp spherical seek reason=tail_guard asset=s fromMs=3990 toMs=3933.2")) << h.traces.join("\n").toStdString();
}

// One failed open takes the asset out of native preview for good in this workspace. Otherwise each
// new frame could ask again and fail again, and the failure would be reported each time.
TEST(VideoWorkspaceNative, AFailedOpenIsReportedExcludesTheAssetAndShowsTheStatusPanel) {
    Harness h;
    NativeHost host(h);
    host.channel.answer("open", MethodResult::error("missing_back_lens", "Native Insta360 preview could not decode both lens streams."));
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    openNative(h, s);
    ASSERT_EQ(previewFailures(h).size(), 1);
    ASSERT_EQ(h.printed.size(), 1);
    EXPECT_TRUE(h.printed[0].startsWith("Native 360 realtime preview failed: ")) << h.printed[0].toStdString();
    EXPECT_TRUE(s.nativeFailedAssetIds().contains("s"));
    EXPECT_FALSE(s.nativeTextureId());
    // Gives the studio the path of the 360 file, so that the stage has a video to show at all.
    // Without one it would return the empty card and the status would not be reached.
    h.studio.assignVideoPath(h.project.assetById("s")->filePath);
    const StageSurface surface = s.buildPreviewSurface();
    EXPECT_EQ(surface.kind, StageSurfaceKind::statusPanel);
    EXPECT_FALSE(surface.statusChecking);
    EXPECT_FALSE(surface.statusStitchedEquirect);
    // Never tried again for this asset; the player's video comes back.
    openNative(h, s);
    EXPECT_EQ(host.channel.callsOf("open").size(), 1);
    // With the asset excluded, nothing else can show it, so the player's video has to be switched
    // back on even though the file is 360.
    s.setVideoDecoding(h.project.assetById("s"));
    EXPECT_EQ(s.videoDecodingOff(), false);
}

TEST(VideoWorkspaceNative, BeforeTheCapabilitiesArriveA360ClipShowsChecking) {
    Harness h;
    NativeHost host(h);
    // Keeps the answer back, so the workspace is made while the capabilities are still unknown.
    // The clips are loaded by hand here, since loadSphericalThenFlat() waits for that answer.
    host.channel.hold("capabilities");
    VideoWorkspaceState& s = h.make();
    h.loadAssets({sphericalAsset("e", SphericalSourceKind::stitchedEquirectangular)}, {videoClip("c1", 0, 0, 4000, 0, "e")});
    h.studio.assignVideoPath(h.project.assetById("e")->filePath);
    StageSurface surface = s.buildPreviewSurface();
    EXPECT_EQ(surface.kind, StageSurfaceKind::statusPanel);
    EXPECT_TRUE(surface.statusChecking);
    // An answer without a backend ends the checking. The panel then says that there is no native
    // preview, with its own variant for stitched files.
    host.channel.release("capabilities", MethodResult::success(QVariantMap{{"backend", "unavailable"}}));
    settleEvents();
    surface = s.buildPreviewSurface();
    EXPECT_FALSE(surface.statusChecking);
    EXPECT_TRUE(surface.statusStitchedEquirect);
}

// The same rule as for timeline seeks, now for the host: one request is out at a time and the
// newest waits. 100 is held back by the host, 110 to 200 arrive meanwhile, and after the answer
// only 200 follows.
TEST(VideoWorkspaceNative, TheSeekPumpSendsOnlyTheNewestAndAFailureStopsIt) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    openNative(h, s);
    host.channel.calls.clear();
    host.channel.hold("seek");
    s.seekNativePreview(100);
    // Lets the first seek go out before the others arrive. Otherwise they could replace it while
    // it is still waiting, and only one call would be seen.
    settleEvents();
    for (int i = 1; i <= 10; ++i) s.seekNativePreview(100 + 10 * i);
    settleEvents();
    host.channel.release("seek");
    settleEvents();
    const QList<MethodCall> seeks = host.channel.callsOf("seek");
    ASSERT_EQ(seeks.size(), 2);
    EXPECT_EQ(seeks[1].arguments.toMap()["sourceTimeMs"].toDouble(), 200);
    EXPECT_EQ(seeks[1].arguments.toMap()["assetId"], "c1");
    EXPECT_FALSE(s.nativeSeekPumpActive());

    // After an error the pump has to end and be free for the next request. The failure is printed
    // and reported once, and it does not close the preview.
    host.channel.answer("seek", MethodResult::error("seek_failed", "decoder stalled"));
    s.seekNativePreview(300);
    settleEvents();
    EXPECT_FALSE(s.nativeSeekPumpActive());
    ASSERT_FALSE(h.printed.isEmpty());
    EXPECT_TRUE(h.printed.last().startsWith("Insta360 native realtime seek failed: ")) << h.printed.last().toStdString();
    EXPECT_EQ(previewFailures(h).size(), 1);
}

TEST(VideoWorkspaceNative, PlayWhileASeekRunsIsDeferredUntilThePumpIsIdle) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    openNative(h, s);
    host.channel.calls.clear();
    host.channel.hold("seek");
    s.seekNativePreview(1500);
    settleEvents();
    h.traces.clear();
    // The player starts while the host still works on a seek. Sending "play" now could start the
    // preview from the old place, so it is put off and traced, and goes out as the last call once
    // the seek is answered.
    emit h.player->playingChanged(true);
    settleEvents();
    EXPECT_FALSE(host.methods().contains("play"));
    EXPECT_TRUE(h.traces.filter("defer spherical play reason=seek_in_flight asset=s sourceMs=").size() == 1)
        << h.traces.join("\n").toStdString();
    host.channel.release("seek");
    settleEvents();
    EXPECT_EQ(host.methods().last(), "play");
    EXPECT_EQ(s.nativePlaying(), true);
    // While playing, the preview is kept in step by a repeating timer. It may start only now, with
    // the play, not while the play is put off.
    EXPECT_TRUE(s.nativeRefreshTimerRunning()) << "a 16 ms refresh while playing";
}

TEST(VideoWorkspaceNative, PlayWithoutAMatchingSourceIsSkipped) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    openNative(h, s);
    // 5000 lies in the flat clip c2, while the open preview belongs to asset s. Playing it would
    // run a picture that the stage does not show, so the play is skipped and the reason traced.
    s.setPlaybackView(500, 5000, false);  // the view is on the flat clip
    h.traces.clear();
    h.project.setPlaying(true);
    runFor(h.timers, s.syncNativePlayState(true, true));
    EXPECT_TRUE(h.traces.contains("skip spherical play reason=no_matching_source openAsset=s timelineMs=5000"))
        << h.traces.join("\n").toStdString();
}

TEST(VideoWorkspaceNative, ViewportsAndCalibrationAreSentOnlyWhenTheyChange) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    openNative(h, s);
    host.channel.calls.clear();
    // openNative() already sent the default viewport, so this one is equal to the last and nothing
    // goes out.
    s.queueViewportPush(SphericalViewport{});
    settleEvents();
    EXPECT_TRUE(host.channel.callsOf("setViewport").isEmpty());
    host.channel.hold("setViewport");
    // The first value is the yaw. 10 is sent and held back by the host, 20 is replaced by 30 while
    // waiting, so the second and last push carries 30.
    s.queueViewportPush(SphericalViewport{10, 0, 0, 90});
    settleEvents();
    s.queueViewportPush(SphericalViewport{20, 0, 0, 90});
    s.queueViewportPush(SphericalViewport{30, 0, 0, 90});
    host.channel.release("setViewport");
    settleEvents();
    const QList<MethodCall> pushes = host.channel.callsOf("setViewport");
    ASSERT_EQ(pushes.size(), 2) << "the newest wins";
    EXPECT_EQ(pushes[1].arguments.toMap()["yawDeg"].toDouble(), 30);

    host.channel.calls.clear();
    s.applyNativeCalibration(NativeSphericalPreviewCalibration::defaults());
    EXPECT_TRUE(host.channel.callsOf("setCalibration").isEmpty() || (settleEvents(), host.channel.callsOf("setCalibration").isEmpty()));
    NativeSphericalPreviewCalibration other = NativeSphericalPreviewCalibration::defaults();
    other.backRotationDeg = 2;
    s.applyNativeCalibration(other);
    settleEvents();
    // The calls were cleared before the default calibration was applied, and the events have run
    // since. A count of 1 therefore also shows that the unchanged defaults were not sent late.
    EXPECT_EQ(host.channel.callsOf("setCalibration").size(), 1);
    EXPECT_EQ(s.appliedCalibration(), other);
}

// Three ways lead to the end of a native preview: the workspace is disposed, the project is
// replaced, or an open is answered after nobody wants it any more. Each one has to give the
// texture back to the host.
TEST(VideoWorkspaceNative, DisposalsAreTracedAndALateOpenIsDisposedAtOnce) {
    {
        Harness h;
        NativeHost host(h);
        VideoWorkspaceState& s = h.make();
        loadSphericalThenFlat(h, s);
        openNative(h, s);
        s.dispose();
        settleEvents();
        EXPECT_TRUE(h.traces.contains("dispose spherical reason=widget_dispose asset=s clip=c1 kind=originalInsv texture=7"))
            << h.traces.join("\n").toStdString();
        EXPECT_EQ(host.methods().last(), "dispose");
    }
    {
        Harness h;
        NativeHost host(h);
        VideoWorkspaceState& s = h.make();
        loadSphericalThenFlat(h, s);
        openNative(h, s);
        h.traces.clear();
        // An empty project puts nothing under the playhead, and the preview of the old one must
        // not survive it. The trace lists a flat preview too, and its fields stay empty because
        // none was open.
        h.project.loadProject(Project{});
        ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
        settleEvents();
        EXPECT_TRUE(h.traces.contains("dispose native project-boundary sphericalAsset=s sphericalTexture=7 flatAsset= flatTexture="))
            << h.traces.join("\n").toStdString();
        EXPECT_FALSE(s.nativeTextureId());
    }
    {
        Harness h;
        NativeHost host(h);
        VideoWorkspaceState& s = h.make();
        loadSphericalThenFlat(h, s);
        host.channel.hold("open");
        const VideoClip clip = *h.project.videoClipById("c1");
        // start() is used because the open cannot end until the host answers. runFor() would wait
        // for it through its whole time limit.
        const auto done = start(s.openOrUpdateNativePreview(*h.project.assetById("s"), SphericalViewport{}, 100, clip));
        settleEvents();
        EXPECT_TRUE(s.nativeOpening());
        // Unmounted while the open is out. The late answer brings texture 9, which must not be
        // taken over; a "dispose" has to follow at once, or the host would keep a preview that
        // nobody refers to.
        s.setMounted(false);
        host.channel.calls.clear();
        host.channel.release("open", MethodResult::success(QVariantMap{{"textureId", 9}}));
        settleEvents();
        EXPECT_TRUE(*done);
        EXPECT_EQ(host.methods(), QStringList({"dispose"}));
        EXPECT_FALSE(s.nativeTextureId());
    }
}

// Inside the open native clip the visible frame comes from the host, and the player's seek is only
// a follow-up in the background. Its failure is therefore printed and reported but not thrown,
// unlike in the seek test with flat clips above.
TEST(VideoWorkspaceNative, APausedSeekInTheOpenClipTouchesOnlyTheNativeFrameAndReportsAFailedSettle) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    openNative(h, s);
    host.channel.calls.clear();
    h.player->forget();
    // Makes the player's part fail while the host still accepts its seek, which separates the two
    // paths.
    h.player->failSeeks = true;
    ASSERT_TRUE(runFor(h.timers, s.seekTimelineMs(2000)));
    h.timers.advance(50);
    settleEvents();
    EXPECT_EQ(host.channel.callsOf("seek").size(), 1);
    EXPECT_EQ(host.channel.callsOf("seek").first().arguments.toMap()["sourceTimeMs"].toDouble(), 2000);
    ASSERT_FALSE(h.printed.isEmpty());
    EXPECT_EQ(h.printed.last(), "Paused Insta360 timeline seek settle failed: seek refused");
    EXPECT_EQ(previewFailures(h), QStringList({"seek refused"}));
    EXPECT_EQ(h.project.playheadMs(), 2000.0) << "the playhead is still set";
    EXPECT_FALSE(s.seekTargetMs());
}

TEST(VideoWorkspaceNative, ScrubbingInsideTheOpenClipSendsOnlyNativeSeeksAndViewports) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    loadSphericalThenFlat(h, s);
    openNative(h, s);
    host.channel.calls.clear();
    h.player->forget();
    // The scrub mark is set before the request, since it decides which path the request takes. The
    // player would only repeat work that cannot be seen while the native texture covers it.
    h.project.setScrubbing(true);
    s.requestTimelinePreviewSeek(1500);
    settleEvents();
    EXPECT_TRUE(transport(*h.player).isEmpty()) << "the player is untouched";
    EXPECT_EQ(host.channel.callsOf("seek").size(), 1);
    EXPECT_EQ(s.playbackView.value().timelineMs, 1500);
}

TEST(VideoWorkspaceNative, ScrubbingAcrossTwoNativeKindsOnlyPublishesTheView) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    for (int i = 0; i < 50 && !s.nativeCapabilitiesLoaded(); ++i) settleEvents(1);
    // Two 360 assets of different kinds, which need different previews. Opening a new one for each
    // move of a scrub would be slow, so the change of kind waits until the scrub is over.
    h.loadAssets({sphericalAsset("s", SphericalSourceKind::insta360DualFisheye), sphericalAsset("g", SphericalSourceKind::goproMaxRaw)},
                 {videoClip("c1", 0, 0, 4000, 0, "s"), videoClip("c2", 4000, 0, 4000, 0, "g")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    openNative(h, s);
    host.channel.calls.clear();
    h.player->forget();
    h.project.setScrubbing(true);
    s.requestTimelinePreviewSeek(5000);
    settleEvents();
    EXPECT_TRUE(transport(*h.player).isEmpty());
    EXPECT_TRUE(host.channel.callsOf("open").isEmpty());
    // 5000 is 1000 into c2, which starts at 4000, so the view already tells the new place. The
    // picture stays behind: the stage shows the texture of c1 as held, which avoids a black stage
    // during the scrub.
    EXPECT_EQ(s.playbackView.value(), (PlaybackViewState{1000, 5000}));
    // The stage keeps the open texture during the kind change.
    h.studio.assignVideoPath(h.project.assetById("s")->filePath);
    s.setPlaybackView(1000, 5000, false);
    const StageSurface surface = s.buildPreviewSurface();
    EXPECT_EQ(surface.kind, StageSurfaceKind::heldNative);
    EXPECT_EQ(surface.textureId, 7);
}

// ---- Composition preview in the workspace

namespace {

// The host's composition preview played by the test: session 1 on texture 5.
struct CompositionHost {
    explicit CompositionHost(Harness& h) : channel(&h.messenger, "kestrovan/composition_preview") {
        channel.answer("capabilities", MethodResult::success(QVariantMap{{"supportsFlat", true}}));
        // Any position event has to carry the same session number as this answer, which is why
        // position() below uses 1 as well.
        channel.answer("open", MethodResult::success(QVariantMap{{"sessionId", 1}, {"textureId", 5}}));
    }
    void position(double ms, bool playing) {
        // The host counts in microseconds, so a time in ms is multiplied by 1000: 2100 becomes
        // 2100000. The same factor explains the seek values checked in the tests.
        channel.callUi("position", QVariantMap{{"sessionId", 1}, {"timelineUs", qint64(ms * 1000)}, {"playing", playing}});
    }
    FakeHostChannel channel;
};

void openComposition(Harness& h, VideoWorkspaceState& s) {
    // The sync runs after a delay on the manual clock, and then the host's answers need the event
    // loop. Both have to be served, in this order: running events first would find nothing sent
    // yet.
    s.scheduleCompositionSync();
    h.timers.advance(150);
    for (int i = 0; i < 50 && !s.compositionActive(); ++i) settleEvents(2);
    ASSERT_TRUE(s.compositionActive());
}

}  // namespace

// While a composition session is open it is what the user sees and hears, so a take has to drive
// it and not the player. The player lies under it and would add a second sound if it played.
TEST(VideoWorkspaceComposition, ATakePlaysTheCompositionFromThePlayheadWithTheProjectMuted) {
    Harness h;
    CompositionHost host(h);
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    ASSERT_TRUE(runFor(h.timers, s.setVolume(50)));
    openComposition(h, s);
    // Tells the workspace that the composition stands at 0 and is paused. The state of the
    // transport is taken from such events.
    host.position(0, false);
    h.player->forget();
    host.channel.calls.clear();
    // Here the mute comes before the phase, so no change arrives during the recording phase. The
    // beginning of the take has to read the mute by itself.
    h.recording.setMonitoringMute(true);
    h.recording.setPhaseForTesting(RecordingPhase::recording);
    ASSERT_TRUE(runFor(h.timers, h.recording.onBeginPlaybackAtMs(1500)));

    // The stage's composition moves from the playhead; the flat player under it stays paused and silent.
    const QList<MethodCall> seeks = host.channel.callsOf("seek");
    ASSERT_FALSE(seeks.isEmpty());
    EXPECT_EQ(seeks.last().arguments.toMap()["timelineUs"].toLongLong(), 1500000);
    ASSERT_TRUE(host.channel.methods().contains("play"));
    EXPECT_LT(host.channel.methods().lastIndexOf("seek"), host.channel.methods().lastIndexOf("play"));
    EXPECT_FALSE(h.player->calls.contains("play"));
    EXPECT_DOUBLE_EQ(host.channel.callsOf("setVolume").last().arguments.toMap()["volume"].toDouble(), 0.0)
        << "the monitoring mute silences the composition's sound";
    EXPECT_TRUE(s.audioPreview()->isSuppressed());
    EXPECT_EQ(h.project.playheadMs(), 1500);
    host.position(2100, true);
    EXPECT_EQ(h.project.playheadMs(), 2100) << "the transport follows the composition";
    EXPECT_TRUE(h.project.isPlaying());

    // A mute change during the take goes to the composition as well: 0.5 is the user's volume of
    // 50, and 0 follows when the mute returns. The answer of the channel needs both the clock and
    // the events.
    h.recording.setMonitoringMute(false);
    h.timers.advance(10);
    settleEvents();
    EXPECT_DOUBLE_EQ(host.channel.callsOf("setVolume").last().arguments.toMap()["volume"].toDouble(), 0.5);
    h.recording.setMonitoringMute(true);
    h.timers.advance(10);
    settleEvents();
    EXPECT_DOUBLE_EQ(host.channel.callsOf("setVolume").last().arguments.toMap()["volume"].toDouble(), 0.0);
    ASSERT_TRUE(runFor(h.timers, h.recording.onEndMonitoringMute()));
    EXPECT_DOUBLE_EQ(host.channel.callsOf("setVolume").last().arguments.toMap()["volume"].toDouble(), 0.5)
        << "the end gives the composition its volume back";
    EXPECT_FALSE(s.audioPreview()->isSuppressed());
}

TEST(VideoWorkspaceComposition, EnteringPausesAndSilencesThePlayerLeavingRebuildsAndSeeksLater) {
    Harness h;
    CompositionHost host(h);
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    ASSERT_TRUE(runFor(h.timers, s.setVolume(50)));
    h.player->forget();
    openComposition(h, s);
    EXPECT_TRUE(h.player->calls.contains("pause"));
    EXPECT_EQ(h.player->volumeValue, 0);
    const QList<MethodCall> volumes = host.channel.callsOf("setVolume");
    ASSERT_EQ(volumes.size(), 1);
    EXPECT_DOUBLE_EQ(volumes[0].arguments.toMap()["volume"].toDouble(), 0.5);
    // Transport and volume go to the composition now.
    ASSERT_TRUE(runFor(h.timers, s.togglePlayPause()));
    // Whether a toggle plays or pauses follows the last position event of the composition, not the
    // last command sent. That is why the test reports position(100, true) before it toggles again.
    EXPECT_EQ(host.channel.methods().last(), "play") << "its last position event said paused";
    host.position(100, true);
    ASSERT_TRUE(runFor(h.timers, s.togglePlayPause()));
    EXPECT_EQ(host.channel.methods().last(), "pause");
    ASSERT_TRUE(runFor(h.timers, s.setVolume(80)));
    settleEvents();
    EXPECT_DOUBLE_EQ(host.channel.callsOf("setVolume").last().arguments.toMap()["volume"].toDouble(), 0.8);
    // Reports a pause before the session is closed. A playlist rebuild waits while something is
    // playing, so without this the rebuild checked below would stay open.
    host.position(100, false);

    // Removing every clip closes the session: the player comes back and stands at the playhead 450 ms later.
    h.project.setPlayheadMs(1500);
    h.player->forget();
    start(s.compositionController()->deactivate("test"));
    EXPECT_FALSE(s.compositionActive());
    EXPECT_EQ(h.player->volumeValue, 80);
    EXPECT_TRUE(s.playlistReloadRequested());
    // After the close at 0, the rebuild has run by 200 ms. At 200 + 240 = 440 there is still no
    // seek, and at 540 there is one, which encloses the 450 ms wait. The pause lets the rebuilt
    // playlist settle before the seek.
    h.timers.advance(200);
    EXPECT_FALSE(s.playlistReloadRequested()) << "the playlist was rebuilt";
    EXPECT_EQ(h.player->calls.filter("open").size(), 1);
    h.player->forget();
    h.timers.advance(240);
    EXPECT_TRUE(transport(*h.player).filter("seek").isEmpty());
    h.timers.advance(100);
    EXPECT_EQ(transport(*h.player).value(0), "seek 1500") << "450 ms later the player goes to the playhead";
    EXPECT_EQ(h.project.playheadMs(), 1500.0);
}

// While the composition is open its position events take the place of the player's. They move the
// playhead at once, but the published view and the audio sync are slowed down, as both cost more.
TEST(VideoWorkspaceComposition, PositionEventsMoveThePlayheadOnlyWhilePlaying) {
    Harness h;
    CompositionHost host(h);
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    openComposition(h, s);
    h.project.setScrubPreviewMs(700);
    // Remembers how many requests there were, so that the first new one can be picked by its
    // index. That first one belongs to the change from paused to playing and is made without
    // waiting for the interval.
    const size_t syncsBefore = s.audioSyncRequests().size();
    host.position(1000, true);
    EXPECT_TRUE(s.playerPlaying());
    EXPECT_TRUE(h.project.isPlaying());
    EXPECT_FALSE(h.project.scrubPreviewMs()) << "playing after a pause clears the scrub preview time";
    ASSERT_GT(s.audioSyncRequests().size(), syncsBefore);
    EXPECT_EQ(s.audioSyncRequests()[syncsBefore], (VideoWorkspaceState::AudioSyncRequest{1000, true, true}));
    EXPECT_EQ(h.project.playheadMs(), 1000.0);
    EXPECT_EQ(s.playbackView.value().timelineMs, 1000.0);

    // Published at most every 33 ms; the audio preview synchronised at most every 150 ms.
    const size_t syncs = s.audioSyncRequests().size();
    // Counted from the first event: at 10 ms the playhead moves to 1010 but the view is held back;
    // at 40 ms the delayed publication brings it; at 160 ms the 150 ms of the audio sync are over
    // and one more request is made.
    h.timers.advance(10);
    host.position(1010, true);
    EXPECT_EQ(h.project.playheadMs(), 1010.0);
    EXPECT_EQ(s.playbackView.value().timelineMs, 1000.0);
    h.timers.advance(30);
    EXPECT_EQ(s.playbackView.value().timelineMs, 1010.0) << "the trailing publication";
    EXPECT_EQ(s.audioSyncRequests().size(), syncs);
    h.timers.advance(120);
    host.position(1160, true);
    EXPECT_EQ(s.audioSyncRequests().size(), syncs + 1);

    // The player's own positions are ignored meanwhile.
    emit h.player->positionChanged(300);
    EXPECT_EQ(h.project.playheadMs(), 1160.0);

    // During a scrub the playhead stays.
    h.project.setScrubbing(true);
    // A scrub belongs to the user, so a position from the host must not pull the playhead away.
    // The event after it reports a pause, and its time of 1600 is not taken over either.
    host.position(1500, true);
    EXPECT_EQ(h.project.playheadMs(), 1160.0);
    h.project.setScrubbing(false);
    host.position(1600, false);
    EXPECT_FALSE(s.playerPlaying());
    EXPECT_EQ(h.project.playheadMs(), 1160.0);
}

TEST(VideoWorkspaceComposition, SeeksAndScrubsGoToTheCompositionNotThePlayer) {
    Harness h;
    CompositionHost host(h);
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    openComposition(h, s);
    h.player->forget();
    host.channel.calls.clear();
    ASSERT_TRUE(runFor(h.timers, s.seekTimelineMs(2500)));
    s.requestTimelinePreviewSeek(3000);
    settleEvents();
    EXPECT_TRUE(transport(*h.player).isEmpty());
    const QList<MethodCall> seeks = host.channel.callsOf("seek");
    ASSERT_EQ(seeks.size(), 2);
    EXPECT_EQ(seeks[0].arguments.toMap()["timelineUs"].toLongLong(), 2500000);
    // 2500 is 500 into c2. The later request for 3000 changes only the scrub preview time, because
    // no scrub is marked, and the published view still shows the finished seek.
    EXPECT_EQ(s.playbackView.value(), (PlaybackViewState{500, 2500}));
    EXPECT_EQ(h.project.scrubPreviewMs(), 3000.0);
}

TEST(VideoWorkspaceComposition, ThePlaylistRebuildWaitsAndTargetsTheClipUnderThePlayhead) {
    struct Case {
        double playheadMs;
        QString expectedOpen;
        QString expectedSeek;
    };
    // Clips at 0..1000 and 2000..3000 on two files.
    for (const Case& c : {Case{500, "open [a.mp4@0,b.mp4@0] 0", "seek 500"}, Case{1500, "open [a.mp4@0,b.mp4@0] 1", "seek 0"},
                          Case{9000, "open [a.mp4@0,b.mp4@0] 1", "seek 1000"}}) {
        SCOPED_TRACE(c.playheadMs);
        Harness h;
        VideoWorkspaceState& s = h.make();
        h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 2000, 0, 1000, 0, "b")});
        ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
        // 500 lies in c1 and is taken as it is. 1500 lies in the gap between 1000 and 2000, so the
        // next clip is opened at its in point. 9000 lies behind all clips, so the last one is
        // opened at its out point, 1000.
        h.project.setPlayheadMs(c.playheadMs);
        h.player->forget();
        ASSERT_TRUE(runFor(h.timers, s.reloadTimelinePlaylistForEditedClips()));
        // The call above only asks for the rebuild, which runs after a short delay so that several
        // edits in a row lead to one open.
        h.timers.advance(200);
        ASSERT_EQ(h.player->calls.filter("open").size(), 1);
        EXPECT_EQ(h.player->calls.filter("open")[0], c.expectedOpen);
        EXPECT_EQ(h.player->calls.filter("seek").last(), c.expectedSeek);
        EXPECT_FALSE(s.seekTargetMs());
        EXPECT_FALSE(s.playlistReloadActive());
    }
    {
        SCOPED_TRACE("a missing file keeps the request");
        Harness h;
        VideoWorkspaceState& s = h.make();
        h.loadClips({videoClip("c1", 0, 0, 1000, 0, "a"), videoClip("c2", 2000, 0, 1000, 0, "b")}, {"b"});
        ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
        h.player->forget();
        ASSERT_TRUE(runFor(h.timers, s.reloadTimelinePlaylistForEditedClips()));
        h.timers.advance(200);
        // An open without b would give a playlist whose entries no longer match the clips. The
        // rebuild is not done, and the request stays so that it can be served later.
        EXPECT_TRUE(h.player->calls.filter("open").isEmpty());
        EXPECT_TRUE(s.playlistReloadRequested());
    }
}

TEST(VideoWorkspaceComposition, TheCropEditorsFrameIsSoughtOncePerKeyAndAFailureForgetsIt) {
    Harness h;
    CompositionHost host(h);
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    openComposition(h, s);
    // 2500 on the timeline is 500 in c2. The crop frame is taken only for the clip under this
    // time, so the view has to be set before the request.
    s.setPlaybackView(500, 2500, false);
    h.player->forget();
    s.requestCropSourceFrame("c2", 500);
    settleEvents();
    h.timers.advance(40);
    // The key is the clip with the time in whole milliseconds. 500.2 gives "c2@500" again and is
    // not sought a second time, which matters because the request may be repeated for each frame
    // of the editor.
    EXPECT_EQ(s.cropFrameKey(), QString("c2@500"));
    EXPECT_EQ(transport(*h.player), QStringList({"jump 1", "seek 500"}));
    s.requestCropSourceFrame("c2", 500.2);
    h.timers.advance(40);
    EXPECT_EQ(transport(*h.player).size(), 2) << "the same frame key is not sought again";
    s.requestCropSourceFrame("c1", 100);
    EXPECT_EQ(transport(*h.player).size(), 2) << "only the clip under the view time";
    // The key is dropped when the seek fails. If it stayed, a second request for 800 would be
    // taken as already served and the editor would keep the wrong picture.
    h.player->failSeeks = true;
    s.requestCropSourceFrame("c2", 800);
    h.timers.advance(40);
    EXPECT_FALSE(s.cropFrameKey());
    EXPECT_FALSE(s.cropPumpActive());
}

TEST(VideoWorkspaceComposition, TheStageFollowsItsRulesInOrder) {
    Harness h;
    NativeHost native(h);
    VideoWorkspaceState& s = h.make();
    EXPECT_EQ(s.buildPreviewSurface().kind, StageSurfaceKind::emptyCard) << "no video yet";
    loadSphericalThenFlat(h, s);
    // The flat clip shows the player's picture.
    s.setPlaybackView(500, 4500, false);
    EXPECT_EQ(s.buildPreviewSurface().kind, StageSurfaceKind::player);
    // The 360 clip shows the native texture (black until it is open), opened after the frame while paused.
    s.setPlaybackView(1000, 1000, false);
    // Building the surface is more than a question: for a 360 clip without a texture it also
    // arranges the open. The open does not run inside this call but with later events, which is
    // why the loop below waits for the texture.
    StageSurface surface = s.buildPreviewSurface();
    EXPECT_EQ(surface.kind, StageSurfaceKind::native);
    EXPECT_EQ(surface.key, "s");
    for (int i = 0; i < 50 && !s.nativeTextureId(); ++i) settleEvents(2);
    settleEvents();
    EXPECT_EQ(s.buildPreviewSurface().textureId, 7);
    EXPECT_FALSE(s.nativeSeekPumpActive());

    // Back on the flat clip while nothing moves: the texture is disposed after the frame, traced once.
    h.traces.clear();
    s.setPlaybackView(500, 4500, false);
    EXPECT_EQ(s.buildPreviewSurface().kind, StageSurfaceKind::player);
    EXPECT_EQ(s.buildPreviewSurface().kind, StageSurfaceKind::player);
    // The surface was built twice before the events ran, as happens when the stage is drawn again.
    // The disposal must be arranged only once, and the texture is still there until the events are
    // handled.
    EXPECT_EQ(h.traces.filter("schedule dispose spherical reason=video_background_fallback").size(), 1) << h.traces.join("\n").toStdString();
    EXPECT_TRUE(h.traces.contains("schedule dispose spherical reason=video_background_fallback asset=s texture=7 playing=false "
                                  "projectPlaying=false pendingSeek=false opening=false transition=false"));
    settleEvents();
    EXPECT_FALSE(s.nativeTextureId());
    EXPECT_EQ(s.lastNativeDisposeReason(), "video_background_fallback");
}

TEST(VideoWorkspaceComposition, TheStageShowsTheCompositionTextureWheneverASessionIsOpen) {
    Harness h;
    CompositionHost host(h);
    VideoWorkspaceState& s = h.make();
    loadTwoClips(h);
    openComposition(h, s);
    const StageSurface surface = s.buildPreviewSurface();
    EXPECT_EQ(surface.kind, StageSurfaceKind::composition);
    EXPECT_EQ(surface.textureId, 5);
    // The key is the texture number as text, so a new session on another texture gives the stage a
    // new key. The aspect comes from the project's picture size, here 1280 by 720.
    EXPECT_EQ(surface.key, "5");
    ASSERT_TRUE(surface.aspect);
    EXPECT_NEAR(*surface.aspect, 1280.0 / 720.0, 1e-9);
}

// Opening a native preview is slow for the host, so there are three brakes: one open at a time
// with the newest request parked, no open for an asset away from the playhead, and at least 250 ms
// between changes from one preview to another.
TEST(VideoWorkspaceNative, OpensFollowThePlayheadAtMostEvery250MsAndParkTheNewest) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    for (int i = 0; i < 50 && !s.nativeCapabilitiesLoaded(); ++i) settleEvents(1);
    h.loadAssets({sphericalAsset("s", SphericalSourceKind::insta360DualFisheye), sphericalAsset("t", SphericalSourceKind::insta360DualFisheye)},
                 {videoClip("c1", 0, 0, 4000, 0, "s"), videoClip("c3", 4000, 0, 4000, 0, "t")});
    ASSERT_TRUE(runFor(h.timers, s.reloadLoadedProjectMedia()));
    const auto openAt = [&](const QString& clipId, double sourceMs) {
        const VideoClip clip = *h.project.videoClipById(clipId);
        return s.openOrUpdateNativePreview(*h.project.assetById(clip.assetId), SphericalViewport{}, sourceMs, clip);
    };
    s.setPlaybackView(1000, 1000, false);
    host.channel.hold("open");
    const auto first = start(openAt("c1", 1000));
    settleEvents();
    // The task ends at once although nothing was opened; the request lives on inside the
    // workspace. When the first open is answered, c1 is already there, so the parked request turns
    // into a plain seek to 2000.
    const auto parked = start(openAt("c1", 2000));
    EXPECT_TRUE(*parked) << "an open during an open is parked";
    ASSERT_EQ(host.channel.callsOf("open").size(), 1);
    host.channel.release("open", MethodResult::success(QVariantMap{{"textureId", 7}}));
    settleEvents();
    EXPECT_TRUE(*first);
    EXPECT_EQ(host.channel.callsOf("open").size(), 1) << "the parked request found its clip open";
    EXPECT_EQ(host.channel.callsOf("seek").last().arguments.toMap()["sourceTimeMs"].toDouble(), 2000);

    // A request for an asset that is not under the playhead is dropped.
    host.channel.calls.clear();
    ASSERT_TRUE(runFor(h.timers, openAt("c3", 500)));
    EXPECT_TRUE(host.channel.callsOf("open").isEmpty());

    // Another clip: the first change is made, a change back within 250 ms is not.
    s.setPlaybackView(500, 4500, false);
    ASSERT_TRUE(runFor(h.timers, openAt("c3", 500)));
    settleEvents();
    EXPECT_EQ(host.channel.callsOf("open").size(), 1);
    EXPECT_EQ(s.nativeClipId(), QString("c3"));
    s.setPlaybackView(1000, 1000, false);
    const int64_t changedAt = h.timers.nowMs;
    // A limit of 0 lets events run from the first step on, so the clock moves only 5 ms for each
    // round. The check below makes sure that less than 250 ms passed; otherwise the open would be
    // allowed and the test would prove nothing.
    ASSERT_TRUE(runFor(h.timers, openAt("c1", 1000), 0));
    settleEvents();
    EXPECT_LT(h.timers.nowMs - changedAt, 250);
    EXPECT_EQ(host.channel.callsOf("open").size(), 1);
    // Now the interval is certainly over, and the same request that was refused before goes
    // through.
    h.timers.advance(250);
    ASSERT_TRUE(runFor(h.timers, openAt("c1", 1000)));
    settleEvents();
    EXPECT_EQ(host.channel.callsOf("open").size(), 2);
    EXPECT_EQ(s.nativeClipId(), QString("c1"));
}

TEST(VideoWorkspaceNative, SeeksForAPreviewThatIsNoLongerOpenAreDropped) {
    Harness h;
    NativeHost host(h);
    VideoWorkspaceState& s = h.make();
    // Nothing is open yet, so the seek has no receiver. It has to be dropped with a trace and not
    // kept, or it would hit whatever preview is opened next.
    s.seekNativePreview(100);
    EXPECT_TRUE(h.traces.contains("drop spherical seek reason=no_open_asset sourceMs=100"));

    loadSphericalThenFlat(h, s);
    openNative(h, s);
    host.channel.hold("seek");
    s.seekNativePreview(100);
    settleEvents();
    s.seekNativePreview(200);
    // The preview closes while the seek is out: the waiting one belongs to no open preview.
    h.timers.advance(300);
    // From here on an open fails. The 300 ms before it take care of the 250 ms between two
    // changes, so that the request below really reaches the host and is not held back.
    host.channel.answer("open", MethodResult::error("missing_file", "Native realtime preview source does not exist."));
    s.setPlaybackView(500, 4500, false);
    h.traces.clear();
    Project p = h.project.toProject(h.studio.overlaySettings());
    p.assets.push_back(sphericalAsset("u", SphericalSourceKind::goproMaxRaw));
    p.assets.back().filePath = h.support.filePath("u.360");
    // Turns the flat clip under the view into one on a 360 asset of another kind. That forces a
    // change of preview, and since the open fails, the old one is gone and no new one takes its
    // place.
    p.timeline.videoClips[1].assetId = "u";
    h.project.loadProject(p);
    const VideoClip flatNow = *h.project.videoClipById("c2");
    ASSERT_TRUE(runFor(h.timers, s.openOrUpdateNativePreview(*h.project.assetById("u"), SphericalViewport{}, 500, flatNow)));
    settleEvents();
    EXPECT_FALSE(s.nativeTextureId()) << "the failed open cleared the open preview";
    // The answer for 100 arrives after the preview was closed. The waiting 200 was meant for c1,
    // and no session is open now, so it is dropped. Each waiting seek has to remember the session
    // it was made for.
    host.channel.release("seek");
    settleEvents();
    EXPECT_TRUE(h.traces.contains("drop spherical seek reason=asset_changed seekSession=c1 openSession= sourceMs=200"))
        << h.traces.join("\n").toStdString();
}
