#include "app/widgets/workspace/workspace_project_session.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/project_storage.h"
#include "app/util/durable_files.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/fake_workspace_hub.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stand_in_workspace_parts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// The session over a stand-in hub with real state objects and a project library on the test's own
// folder. Every save request is recorded; `realSaves` passes it on to the library, else it succeeds
// at once (or fails, as `saveOutcome` says).
struct SessionRig {
    // Used only without `realSaves`: an entry is returned, nothing is returned, or the save
    // throws.
    enum class SaveOutcome { saved, notSaved, throws };

    explicit SessionRig(bool realSaves = false) {
        // The library works on a folder inside `support`, so tests do not see each other's
        // projects.
        library = std::make_unique<ProjectLibraryState>(
            std::make_unique<ProjectRepository>(ProjectRepository::Options{support.filePath("projects"), &mapCache}));
        hub.heldValue.studio = &studio;
        hub.heldValue.telemetry = &telemetry;
        hub.heldValue.project = &project;
        hub.heldValue.library = library.get();
        // A coroutine lambda reads its captures from the closure and not from its own frame. The
        // closure lives in `hub.servicesValue` and must not be replaced while a save is running.
        hub.servicesValue.queueSave = [this, realSaves](ProjectLibraryState& target, Project p,
                                                        ProjectSaveOptions o) -> QCoro::Task<std::optional<SavedProjectInfo>> {
            // Recorded before the outcome is known, so failed saves count as well, and copied,
            // because `p` and `o` are moved away below.
            saves.push_back({p, o, hub.timers.nowMs});
            if (realSaves) {
                QCoro::Task<std::optional<SavedProjectInfo>> queued = target.queueSave(std::move(p), std::move(o));
                co_return co_await std::move(queued);
            }
            // Thrown inside the coroutine, so it reaches the session when the task is awaited and
            // not when it is called.
            if (saveOutcome == SaveOutcome::throws) throw std::runtime_error("the queue is gone");
            if (saveOutcome == SaveOutcome::notSaved) co_return std::nullopt;
            SavedProjectInfo info;
            info.projectId = p.projectId;
            co_return info;
        };
        hub.servicesValue.askStartNewProject = [this](QWidget*) -> QCoro::Task<bool> {
            // Counted before answering, so a refused question shows up too.
            ++newProjectQuestions;
            co_return confirmNewProject;
        };
        hub.servicesValue.openMissingMediaDialog = [this](QWidget*, Project p) -> QCoro::Task<std::optional<Project>> {
            relinkOffers << p.projectId;
            // With no `relink` set, the dialog acts as if it was closed without a choice.
            co_return relink ? relink(p) : std::nullopt;
        };
        // The worlds that log to `steps` take their places before the session is built on these
        // parts; the session's own entry can follow only afterwards.
        stand.parts.playerWorld = &sessionPlayer;
        stand.parts.nativeWorld = &sessionNative;
        sessionPlayer.playerValue = &player;
        session = std::make_unique<WorkspaceProjectSession>(hub, stand.parts);
        stand.parts.sessionWorld = session.get();
        // The session is told what to listen to; a later call with another object, or with null,
        // switches it over.
        session->followProject(&project);
        session->followStudio(&studio);
        session->followLibrary(library.get());
    }

    // A project written to the library as it stands, and its entry once the library was listed again.
    SavedProjectInfo store(const Project& p) {
        // Goes straight to the library and not through the hub, so it leaves no entry in `saves`.
        // The refresh is what brings the new file into the list.
        EXPECT_TRUE(awaitTask(library->queueSave(p, {})).has_value());
        awaitTask(library->refresh());
        for (const SavedProjectInfo& info : library->projects())
            if (info.projectId == p.projectId) return info;
        // ADD_FAILURE because an ASSERT cannot be used in a function that returns a value; the
        // test goes on with an empty entry.
        ADD_FAILURE() << "not listed: " << p.projectId.toStdString();
        return {};
    }

    // Reads the file on disk, so pending writes have to be flushed first.
    Project storedProject(const QString& projectId) { return readStoredProject(library->repository().projectPath(projectId)).project; }

    struct Save {
        Project project;
        ProjectSaveOptions options;
        // The manual clock's time at the request, which tells a delayed save from an immediate
        // one.
        int64_t atMs;
    };

    // Members are destroyed in reverse order: the session, declared last, goes before the worlds,
    // the library and the states it was given, and the folder goes last.
    ScopedSupportDir support;
    FakeCrashReporting crash;
    RecordingAnalytics analytics;
    FakeMapCacheRegistry mapCache;
    StudioState studio{&analytics};
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    std::unique_ptr<ProjectLibraryState> library;
    FakeWorkspaceHub hub;
    std::vector<Save> saves;
    // Read anew at each save, so a test can change it between two saves.
    SaveOutcome saveOutcome = SaveOutcome::saved;
    bool confirmNewProject = true;
    int newProjectQuestions = 0;
    QStringList relinkOffers;
    std::function<std::optional<Project>(const Project&)> relink;
    QStringList steps;
    FakePreviewPlayer player;

    // The player world and the native 360 world as the session sees them, writing to `steps`; a
    // native disposal after the player stopped says so.
    class SessionPlayer final : public StandInPlayerWorld {
    public:
        explicit SessionPlayer(SessionRig& rig) : r(rig) {}
        void forgetLoadedMedia() override { r.steps << "forget media"; }
        QCoro::Task<> reloadLoadedProjectMedia() override {
            // Logs the id held at the time of the call, which shows whether the new project was
            // already installed when its media was loaded.
            r.steps << "reload media of " + r.project.projectId();
            co_return;
        }

    private:
        SessionRig& r;
    };
    class SessionNative final : public StandInNativeWorld {
    public:
        explicit SessionNative(SessionRig& rig) : r(rig) {}
        QCoro::Task<void> disposeNativeAtProjectBoundary() override {
            // The player's log is looked at here because its calls do not go to `steps`; the text
            // tells which of the two came first.
            r.steps << (r.player.calls.contains("stop") ? "dispose native after the stop" : "dispose native");
            co_return;
        }

    private:
        SessionRig& r;
    };
    StandInWorkspaceParts stand;
    SessionPlayer sessionPlayer{*this};
    SessionNative sessionNative{*this};
    std::unique_ptr<WorkspaceProjectSession> session;
};

Project projectNamed(const QString& id, const QString& name) {
    // Everything else stays at its default: no assets and no clips.
    Project p;
    p.projectId = id;
    p.name = name;
    return p;
}

void writeSessionFixture(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Fails every project write at the step before the file is renamed into place.
struct FailingProjectWrites {
    FailingProjectWrites() {
        setProjectWriteStepHookForTesting([](int step) {
            // ENOSPC is the error of a full disk; tests further down compare the texts made from
            // it.
            if (step == 7) throw FileSystemError("/injected", ENOSPC);
        });
    }
    // The hook is set through a free function and not on a library, so one left behind would fail
    // the writes of later tests too. The object must live until the saves under test are flushed,
    // as the write may happen only then.
    ~FailingProjectWrites() { setProjectWriteStepHookForTesting({}); }
};

}  // namespace

// ---- Autosave

TEST(WorkspaceProjectSession, EveryKindOfChangeSavesOnce900MsAfterTheLastOfABurst) {
    const struct {
        const char* name;
        std::function<void(SessionRig&)> change;
    } triggers[] = {
        {"an edit", [](SessionRig& r) { r.project.markEdited(); }},
        {"a zoom change", [](SessionRig& r) { r.project.viewRevision.setValue(r.project.viewRevision.value() + 1); }},
        {"replaced overlay settings", [](SessionRig& r) { r.studio.setHudGlowEnabled(!r.studio.overlaySettings().hudGlowEnabled); }},
    };
    for (const auto& trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        // A new rig sets the clock back to 0, which the time stamps below rely on.
        SessionRig r;
        // Changes at 0, 300 and 600 leave the clock at 900. Each one restarts the wait, so the
        // save is due at 600 + 900 = 1500: nothing at 1499, one save a millisecond later.
        for (int i = 0; i < 3; ++i) {
            trigger.change(r);
            r.hub.timers.advance(300);
        }
        EXPECT_TRUE(r.session->autosavePending());
        r.hub.timers.advance(599);
        EXPECT_TRUE(r.saves.empty()) << "900 ms after the last change, not the first";
        r.hub.timers.advance(1);
        ASSERT_EQ(r.saves.size(), 1u);
        EXPECT_EQ(r.saves[0].atMs, 1500);
        EXPECT_FALSE(r.saves[0].options.includeTelemetry);
        EXPECT_FALSE(r.session->autosavePending());
        // Well past another delay, to show that no second timer was left running.
        r.hub.timers.advance(5000);
        EXPECT_EQ(r.saves.size(), 1u) << "one burst, one save";
    }
    // A studio change that leaves the overlay settings as they were saves nothing.
    SessionRig r;
    // Opening a panel notifies the studio's listeners too, so the session has to compare the
    // overlay settings and not save on each notice.
    r.studio.openInsta360Panel();
    r.hub.timers.advance(2000);
    EXPECT_TRUE(r.saves.empty());
}

// The export reads its own copy of the timeline: a crash during a long export must not take the
// edits made meanwhile along, so they are saved as at any other time.
TEST(WorkspaceProjectSession, ChangesDuringAnExportAreSavedAsAtAnyOtherTime) {
    SessionRig r;
    r.studio.setExportRunning("Rendering");
    r.project.setProjectName("Renamed while exporting");
    r.hub.timers.advance(900);
    ASSERT_EQ(r.saves.size(), 1u) << "900 ms after the change, the export still running";
    EXPECT_EQ(r.saves[0].project.name, "Renamed while exporting");
    // A second edit with no wait after it: the flush has to save it at once, with the export still
    // running.
    r.project.markEdited();
    awaitTask(r.session->flushPendingWork());
    EXPECT_EQ(r.saves.size(), 2u);
    // The end of the export is a studio change as well, but one that leaves the overlay settings
    // alone.
    r.studio.setExportComplete({"/out/a.mp4"}, "/out");
    r.hub.timers.advance(2000);
    EXPECT_EQ(r.saves.size(), 2u) << "the end of the export saves nothing more";
}

TEST(WorkspaceProjectSession, WhileSuspendedNothingIsScheduledOrSaved) {
    SessionRig r;
    r.session->setAutosaveSuspended(true);
    r.project.markEdited();
    EXPECT_FALSE(r.session->autosavePending());
    // Suspension holds for a direct call too, not only for the timer.
    awaitTask(r.session->autosave(true));
    r.hub.timers.advance(2000);
    EXPECT_TRUE(r.saves.empty());
    r.session->setAutosaveSuspended(false);
    // Once the suspension is lifted, an edit is scheduled and saved after the usual 900 ms.
    r.project.markEdited();
    r.hub.timers.advance(900);
    EXPECT_EQ(r.saves.size(), 1u);
}

TEST(WorkspaceProjectSession, ListensOnlyToTheObjectsItFollowsUntilDisposed) {
    SessionRig r;
    ProjectState other(&r.analytics, &r.telemetry);
    // Both are switched, the project the hub holds and the one followed: the edit comes from the
    // followed one, and the save has to hold that same project.
    r.hub.heldValue.project = &other;
    r.session->followProject(&other);
    r.project.markEdited();
    EXPECT_FALSE(r.session->autosavePending()) << "the old project's edits no longer schedule";
    other.markEdited();
    EXPECT_TRUE(r.session->autosavePending());
    r.hub.timers.advance(900);
    ASSERT_EQ(r.saves.size(), 1u);
    EXPECT_EQ(r.saves[0].project.projectId, other.projectId());

    // Null means following no studio, so a real change of the overlay settings goes unnoticed.
    r.session->followStudio(nullptr);
    r.studio.setHudGlowEnabled(!r.studio.overlaySettings().hudGlowEnabled);
    EXPECT_FALSE(r.session->autosavePending());

    other.markEdited();
    ASSERT_TRUE(r.session->autosavePending());
    r.session->dispose();
    EXPECT_FALSE(r.session->autosavePending()) << "a pending save is dropped, not run";
    // An edit after the disposal must not start a new timer either.
    other.markEdited();
    r.hub.timers.advance(2000);
    EXPECT_EQ(r.saves.size(), 1u);
}

TEST(WorkspaceProjectSession, TheFlushRunsTheDeferredCommitsInOrderThenSavesAtOnce) {
    SessionRig r;
    QStringList ran;
    // Plain objects that serve as owners: a commit is run only as long as its owner exists.
    QObject crop, overlay;
    auto gone = std::make_unique<QObject>();
    // True for the first run of the overlay commit only, so a second flush finds nothing held
    // back.
    bool movePending = true;
    // A commit returns whether it changed something; false alone gives the flush no reason to
    // save.
    r.session->addDeferredCommit(&crop, [&] {
        ran << "crop";
        return false;
    });
    r.session->addDeferredCommit(gone.get(), [&] {
        ran << "gone";
        return true;
    });
    r.session->addDeferredCommit(&overlay, [&] {
        ran << "overlay";
        // Reads the flag and clears it in one step, so the move lands once.
        if (!std::exchange(movePending, false)) return false;
        // Renaming is an edit like any other and schedules an autosave of its own, which the
        // running flush has to take over or the same change would be saved twice.
        r.project.setProjectName("Moved");  // the held-back move lands
        return true;
    });
    // Destroyed after it was registered and before the flush, as when a widget closes with a
    // commit still registered.
    gone.reset();
    awaitTask(r.session->flushPendingWork());
    EXPECT_EQ(ran, QStringList({"crop", "overlay"})) << "a commit whose owner is gone is skipped";
    ASSERT_EQ(r.saves.size(), 1u);
    EXPECT_EQ(r.saves[0].atMs, 0) << "at once, not after the delay";
    EXPECT_EQ(r.saves[0].project.name, "Moved") << "the save holds what the commit landed";
    EXPECT_FALSE(r.session->autosavePending());
    r.hub.timers.advance(2000);
    EXPECT_EQ(r.saves.size(), 1u) << "the commit's own schedule is taken by the flush";

    // Nothing held back and nothing pending: nothing is saved.
    awaitTask(r.session->flushPendingWork());
    EXPECT_EQ(r.saves.size(), 1u);
    // A pending save alone is brought forward.
    r.project.markEdited();
    awaitTask(r.session->flushPendingWork());
    EXPECT_EQ(r.saves.size(), 2u);
    // 2000 is where the clock stood after the advance above, so the save did not wait 900 ms.
    EXPECT_EQ(r.saves[1].atMs, 2000);
}

TEST(WorkspaceProjectSession, GpsDataIsWrittenUntilASaveOfItSucceeded) {
    SessionRig r;
    // Marks the present GPS data as already written, so the first save may leave it out.
    r.session->setSavedGpsRevision(r.project.gpsTelemetryRevision());
    awaitTask(r.session->autosave());
    // The option is an optional and is read without a check, so the session has to fill it in on
    // each save.
    EXPECT_FALSE(*r.saves.back().options.includeGpsTelemetry);

    // Loading raises the GPS revision above the saved one, which makes the data due again.
    r.project.loadProject(projectNamed(r.project.projectId(), "Reloaded"));  // a new GPS data revision
    r.saveOutcome = SessionRig::SaveOutcome::notSaved;
    awaitTask(r.session->autosave());
    EXPECT_TRUE(*r.saves.back().options.includeGpsTelemetry);
    EXPECT_NE(r.session->savedGpsRevision(), r.project.gpsTelemetryRevision()) << "the write failed";

    r.saveOutcome = SessionRig::SaveOutcome::throws;
    // The session passes the exception on and must leave the saved revision alone; had it moved
    // before the await, the GPS data would be left out of the next save.
    EXPECT_THROW(awaitTask(r.session->autosave()), std::runtime_error) << "the caller hears of it";
    EXPECT_TRUE(*r.saves.back().options.includeGpsTelemetry);
    EXPECT_NE(r.session->savedGpsRevision(), r.project.gpsTelemetryRevision());
    ASSERT_FALSE(r.crash.activities.isEmpty());
    for (const auto& a : r.crash.activities) EXPECT_TRUE(a.ended) << "ended also when the save throws";

    r.saveOutcome = SessionRig::SaveOutcome::saved;
    // The first save that succeeds still carries the data, and only then does the saved revision
    // catch up, so the save after it leaves the data out.
    awaitTask(r.session->autosave());
    EXPECT_TRUE(*r.saves.back().options.includeGpsTelemetry);
    EXPECT_EQ(r.session->savedGpsRevision(), r.project.gpsTelemetryRevision());
    awaitTask(r.session->autosave());
    EXPECT_FALSE(*r.saves.back().options.includeGpsTelemetry);
}

TEST(WorkspaceProjectSession, AFailedWriteIsReportedAndLeavesTheSavedFileAsItWas) {
    SessionRig r(true);
    r.project.loadProject(projectNamed("kept", "Good"));
    awaitTask(r.session->autosave());
    // The autosave hands the project to the library's queue; the file is checked only once that
    // queue is empty.
    awaitTask(r.library->flushSaves());
    ASSERT_EQ(r.storedProject("kept").name, "Good");
    // Kept for comparison: the load that follows raises the project's revision, but the failed
    // write must not raise the saved one.
    const std::optional<int> savedRevision = r.session->savedGpsRevision();

    r.project.loadProject(projectNamed("kept", "Renamed"));
    {
        // Covers both the autosave and the flush, so the write fails wherever it happens. Unlike
        // in the test above, nothing is thrown here: the failure shows in the library's error text
        // and in the crash report.
        FailingProjectWrites failing;
        awaitTask(r.session->autosave());
        awaitTask(r.library->flushSaves());
    }
    EXPECT_EQ(r.storedProject("kept").name, "Good") << "the good file is not replaced by a failed write";
    EXPECT_EQ(r.library->errorText(), std::optional<QString>("No space left on device: /injected"));
    ASSERT_EQ(r.crash.failures.size(), 1);
    EXPECT_EQ(r.crash.failures[0].operation, FailureOperation::projectSave);
    EXPECT_EQ(r.session->savedGpsRevision(), savedRevision) << "the GPS data is still due";
    EXPECT_TRUE(r.hub.messages.isEmpty());

    // The hook is gone, and the same project goes through without another edit.
    awaitTask(r.session->autosave());
    awaitTask(r.library->flushSaves());
    EXPECT_EQ(r.storedProject("kept").name, "Renamed");
    EXPECT_EQ(r.session->savedGpsRevision(), r.project.gpsTelemetryRevision());
}

TEST(WorkspaceProjectSession, AFailedSaveIsTriedAgainOnATimerAndWithTheNextEdit) {
    SessionRig r(true);
    r.project.loadProject(projectNamed("kept", "Good"));
    {
        FailingProjectWrites failing;
        r.project.setProjectName("Edited on a full disk");
        // Advancing the clock fires the autosave; flushSaves() then waits for the library to write
        // or fail.
        r.hub.timers.advance(900);
        awaitTask(r.library->flushSaves());
        ASSERT_EQ(r.library->saveFailures().size(), 1u);
        EXPECT_EQ(r.library->saveFailures()[0].reason, "The disk is full.");
        EXPECT_TRUE(r.session->saveRetryPending());
        r.hub.timers.advance(WorkspaceProjectSession::saveRetryDelayMs);
        awaitTask(r.library->flushSaves());
        // Still one entry, as a repeated failure of the same project does not add another.
        EXPECT_EQ(r.library->saveFailures().size(), 1u) << "the disk is still full";
        EXPECT_TRUE(r.session->saveRetryPending()) << "so it is tried again later";
    }
    // The hook went with the block above, so this retry succeeds, and with it both the failure and
    // the retry timer are cleared.
    r.hub.timers.advance(WorkspaceProjectSession::saveRetryDelayMs);
    awaitTask(r.library->flushSaves());
    EXPECT_TRUE(r.library->saveFailures().empty());
    EXPECT_FALSE(r.session->saveRetryPending());
    EXPECT_EQ(r.storedProject("kept").name, "Edited on a full disk");

    // The next edit writes the failed one too, before the timer does.
    {
        FailingProjectWrites failing;
        r.project.setProjectName("Second");
        r.hub.timers.advance(900);
        awaitTask(r.library->flushSaves());
        ASSERT_EQ(r.library->saveFailures().size(), 1u);
    }
    // The later save holds the whole project, so its success clears the older failure and "Second"
    // never has to be written by itself.
    r.project.setProjectName("Third");
    r.hub.timers.advance(900);
    awaitTask(r.library->flushSaves());
    EXPECT_TRUE(r.library->saveFailures().empty());
    EXPECT_EQ(r.storedProject("kept").name, "Third");
}

TEST(WorkspaceProjectSession, DeletingTheOpenProjectOpensTheNextOneOrAnEmptyOneAndNothingSavesItBack) {
    SessionRig r(true);
    const SavedProjectInfo other = r.store(projectNamed("other", "Other"));
    const SavedProjectInfo open = r.store(projectNamed("open", "Open"));
    awaitTask(r.session->openSavedProjectFlow(open, false, false));
    ASSERT_EQ(r.project.projectId(), "open");
    // Leaves an autosave waiting. If it fired after the delete, it would write the file again and
    // bring the project back.
    r.project.setProjectName("Edited just before the delete");
    ASSERT_TRUE(r.session->autosavePending());

    EXPECT_TRUE(awaitTask(r.library->deleteProject("open")));
    EXPECT_EQ(r.project.projectId(), "other") << "the next project of the list is open now";
    EXPECT_FALSE(r.session->autosavePending()) << "the deleted project's save is dropped";
    // Lets every delay pass and then flushes as well, so each way a late save could come is tried
    // before the file is looked for.
    r.hub.timers.advance(5000);
    awaitTask(r.session->flushPendingWork());
    awaitTask(r.library->flushSaves());
    EXPECT_FALSE(pathExists(r.library->repository().projectPath("open")));
    awaitTask(r.library->refresh());
    ASSERT_EQ(r.library->projects().size(), 1u);
    EXPECT_EQ(r.library->projects()[0].projectId, "other");

    // A project that is not open is deleted with the open one left as it is.
    const SavedProjectInfo third = r.store(projectNamed("third", "Third"));
    EXPECT_TRUE(awaitTask(r.library->deleteProject("third")));
    EXPECT_EQ(r.project.projectId(), "other");

    // The last one: an empty project takes its place, and saves as any other.
    EXPECT_TRUE(awaitTask(r.library->deleteProject("other")));
    EXPECT_NE(r.project.projectId(), "other");
    EXPECT_EQ(r.project.projectName(), "Untitled Project");
    EXPECT_TRUE(r.hub.messages.contains("New project created."));
    EXPECT_FALSE(pathExists(r.library->repository().projectPath("other")));
    // The replacement is followed like any other project: its first edit is saved under its own
    // new id.
    r.project.setProjectName("Fresh");
    r.hub.timers.advance(900);
    awaitTask(r.library->flushSaves());
    EXPECT_EQ(r.storedProject(r.project.projectId()).name, "Fresh");
}

// ---- Open and create

TEST(WorkspaceProjectSession, OpeningASavedProjectSavesTheOpenOneFirstAndInstallsTheOtherWhole) {
    SessionRig r(true);
    Project trip = projectNamed("trip", "Trip");
    const SavedProjectInfo tripEntry = r.store(trip);
    Project other = projectNamed("other", "Other");
    // The opposite of what the studio shows now, so the check below fails if the settings were not
    // taken from the file.
    other.aviation.hudGlowEnabled = !r.studio.overlaySettings().hudGlowEnabled;
    const SavedProjectInfo otherEntry = r.store(other);

    awaitTask(r.session->openSavedProjectFlow(tripEntry, true, true));
    EXPECT_EQ(r.hub.messages.last(), "Opened \"Trip\".");
    r.project.setProjectName("Trip edited");
    ASSERT_TRUE(r.session->autosavePending());
    // Opening "Trip" has filled both logs; from here on they hold the switch to "Other" alone.
    r.steps.clear();
    r.saves.clear();

    awaitTask(r.session->openSavedProjectFlow(otherEntry, true, true));
    EXPECT_EQ(r.project.projectId(), "other");
    EXPECT_EQ(r.studio.overlaySettings().hudGlowEnabled, other.aviation.hudGlowEnabled) << "the project's overlay settings";
    EXPECT_EQ(r.steps, QStringList({"dispose native", "reload media of other"})) << "the native preview goes before the load";
    EXPECT_EQ(r.hub.messages.last(), "Opened \"Other\".");
    EXPECT_EQ(r.session->savedGpsRevision(), r.project.gpsTelemetryRevision());
    EXPECT_FALSE(r.session->autosaveSuspended());
    // The edit waiting for its timer was saved before the switch, and the load itself saves nothing.
    ASSERT_EQ(r.saves.size(), 1u);
    EXPECT_EQ(r.saves[0].project.name, "Trip edited");
    EXPECT_FALSE(r.session->autosavePending());
    r.hub.timers.advance(2000);
    EXPECT_EQ(r.saves.size(), 1u);
    awaitTask(r.library->flushSaves());
    EXPECT_EQ(r.storedProject("trip").name, "Trip edited");

    // A project that cannot be read: said so, and the open one stays.
    SavedProjectInfo broken = tripEntry;
    // A valid entry with an id that has no file, so the open fails when the project is read.
    broken.projectId = "nothing-here";
    awaitTask(r.session->openSavedProjectFlow(broken, true, true));
    EXPECT_EQ(r.hub.messages.last(), "Could not open project.");
    EXPECT_EQ(r.project.projectId(), "other");
    // The suspension used while loading has to be lifted on the failing path too, or no later edit
    // would be saved.
    EXPECT_FALSE(r.session->autosaveSuspended());
    EXPECT_EQ(r.saves.size(), 1u);
}

TEST(WorkspaceProjectSession, MissingMediaIsOfferedForRelinkAndTheRelinkedProjectIsInstalledAndSaved) {
    SessionRig r(true);
    Project p = projectNamed("trip", "Trip");
    MediaAsset asset = mediaAsset("a");
    // No file is ever created at this path, which is what makes the asset count as missing.
    asset.filePath = r.support.filePath("moved-away.mp4");
    p.assets = {asset};
    p.timeline.videoClips = {videoClip("c", 0, 0, 1000, 0, "a")};
    const SavedProjectInfo entry = r.store(p);
    const QString found = r.support.filePath("found.mp4");
    writeSessionFixture(found);
    r.relink = [&](const Project& current) {
        // The answer differs from the stored project in the asset's path alone.
        Project relinked = current;
        relinked.assets[0].filePath = found;
        return std::optional<Project>(relinked);
    };
    r.saves.clear();

    // The project is installed as stored, then again with the path from the dialog, so its media
    // is loaded twice but the native preview is disposed of once.
    awaitTask(r.session->openSavedProjectFlow(entry, true, true));
    EXPECT_EQ(r.relinkOffers, QStringList{"trip"});
    ASSERT_NE(r.project.assetById("a"), nullptr);
    EXPECT_EQ(r.project.assetById("a")->filePath, found);
    EXPECT_EQ(r.steps, QStringList({"dispose native", "reload media of trip", "reload media of trip"}))
        << "the relinked project is loaded again without another boundary";
    ASSERT_EQ(r.saves.size(), 1u) << "the relinked project, once";
    EXPECT_EQ(r.saves[0].project.assets[0].filePath, found);
    EXPECT_FALSE(r.session->autosaveSuspended());
    EXPECT_FALSE(r.session->autosavePending());
    awaitTask(r.library->flushSaves());
    EXPECT_EQ(r.storedProject("trip").assets[0].filePath, found);

    // The silent start-up reopen never asks.
    r.relinkOffers.clear();
    // An empty timeline is needed here, since the reopen leaves a project with clips alone.
    r.project.resetToNewProject();
    awaitTask(r.session->reopenLatestProject());
    EXPECT_EQ(r.project.projectId(), "trip");
    EXPECT_TRUE(r.relinkOffers.isEmpty());
}

TEST(WorkspaceProjectSession, TheStartupReopenOpensTheNewestProjectQuietlyAndOnlyOverAnEmptyTimeline) {
    SessionRig r(true);
    awaitTask(r.session->reopenLatestProject());
    EXPECT_TRUE(r.steps.isEmpty()) << "an empty library opens nothing";

    r.store(projectNamed("old", "Old"));
    Project newest = projectNamed("new", "Newest");
    r.store(newest);
    Project withClips = projectNamed("open", "Open");
    withClips.assets = {mediaAsset("a")};
    withClips.timeline.videoClips = {videoClip("c", 0, 0, 1000, 0, "a")};
    // A project with a video clip that was never stored: reopening over it would lose it.
    r.project.loadProject(withClips);
    awaitTask(r.session->reopenLatestProject());
    EXPECT_EQ(r.project.projectId(), "open") << "a timeline with clips stays";

    r.project.resetToNewProject();
    awaitTask(r.session->reopenLatestProject());
    // Compared with the head of the library's list and not with a fixed id, so the test follows
    // the order the library gives.
    EXPECT_EQ(r.project.projectId(), r.library->projects().front().projectId);
    EXPECT_TRUE(r.hub.messages.isEmpty()) << "quietly";
}

TEST(WorkspaceProjectSession, ANewProjectIsAskedForOnlyOverClipsAndReplacesTheOpenOneAfterSavingIt) {
    SessionRig r;
    // Only audio: no question, but the pending edit is saved first.
    Project audioOnly = projectNamed("audio", "Voice");
    AudioClip voice;
    voice.id = "v";
    audioOnly.timeline.audioClips = {voice};
    r.project.loadProject(audioOnly);
    // Leaves an edit waiting, which creating a new project has to save before it replaces this
    // one.
    r.project.setProjectName("Voice edited");
    awaitTask(r.session->createNewProject());
    EXPECT_EQ(r.newProjectQuestions, 0);
    ASSERT_EQ(r.saves.size(), 1u);
    EXPECT_EQ(r.saves[0].project.name, "Voice edited");
    EXPECT_EQ(r.project.projectName(), "Untitled Project");
    // "dispose native" without "after the stop" shows that the player had not been stopped yet at
    // that point.
    EXPECT_EQ(r.steps, QStringList({"forget media", "dispose native"}));
    EXPECT_EQ(r.player.calls, QStringList({"stop"})) << "the player stops once the native preview let go";
    EXPECT_EQ(r.hub.messages.last(), "New project created.");

    Project withClip = projectNamed("clips", "Clips");
    withClip.assets = {mediaAsset("a")};
    withClip.timeline.videoClips = {videoClip("c", 0, 0, 1000, 0, "a")};
    r.project.loadProject(withClip);
    r.saves.clear();
    r.steps.clear();
    // With a video clip on the timeline the question is asked, and this answer refuses it.
    r.confirmNewProject = false;
    awaitTask(r.session->createNewProject());
    EXPECT_EQ(r.newProjectQuestions, 1);
    ASSERT_EQ(r.saves.size(), 1u) << "saved before asking";
    EXPECT_EQ(r.saves[0].project.projectId, "clips");
    EXPECT_EQ(r.project.projectId(), "clips") << "Cancel leaves it";
    EXPECT_TRUE(r.steps.isEmpty());

    r.confirmNewProject = true;
    awaitTask(r.session->createNewProject());
    // The project with the clip was saved before the question, so replacing it now loses nothing.
    EXPECT_EQ(r.project.projectName(), "Untitled Project");
    EXPECT_TRUE(r.project.timeline().videoClips.empty());
    EXPECT_EQ(r.session->savedGpsRevision(), r.project.gpsTelemetryRevision());
    EXPECT_FALSE(r.session->autosaveSuspended());
    // Resetting changes the project and so could look like an edit; the session must not leave a
    // save of the empty project waiting.
    EXPECT_FALSE(r.session->autosavePending()) << "the reset itself is not saved";

    // Unmounted before the question is answered: nothing is replaced.
    r.project.loadProject(withClip);
    r.hub.servicesValue.askStartNewProject = [&](QWidget*) -> QCoro::Task<bool> {
        // The workspace goes away while the question is open, yet the answer is yes. The session
        // has to look at `mounted` again after the wait.
        r.hub.mounted = false;
        co_return true;
    };
    awaitTask(r.session->createNewProject());
    EXPECT_EQ(r.project.projectId(), "clips");
}

TEST(WorkspaceProjectSession, OpenProjectFromTheMenuOpensTheEntryChosenInTheDialog) {
    SessionRig r(true);
    r.store(projectNamed("trip", "Trip"));
    // Unset stands for a dialog closed without a choice.
    std::optional<QString> answer;
    int dialogs = 0;
    r.hub.servicesValue.openProjectLibraryDialog = [&](ProjectLibraryState& library) -> QCoro::Task<std::optional<SavedProjectInfo>> {
        ++dialogs;
        if (!answer) co_return std::nullopt;
        // Looked up in the library the session passed in, so an id that is not listed counts as no
        // choice.
        for (const SavedProjectInfo& info : library.projects())
            if (info.projectId == *answer) co_return info;
        co_return std::nullopt;
    };
    awaitTask(r.session->openProjectFromMenu());
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(r.hub.chosenProjectIds.isEmpty()) << "closed without a choice";
    answer = "trip";
    awaitTask(r.session->openProjectFromMenu());
    // The session hands the chosen entry to the hub, and this list is the hub's record of it.
    EXPECT_EQ(r.hub.chosenProjectIds, QStringList{"trip"});
    // Checked before the dialog is asked for, so the count stays at 2 although `answer` is still
    // set.
    r.hub.mounted = false;
    awaitTask(r.session->openProjectFromMenu());
    EXPECT_EQ(dialogs, 2) << "no dialog once the workspace left the screen";
}
