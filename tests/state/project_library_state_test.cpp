/*
 * Drives a ProjectLibraryState over a real ProjectRepository in a temporary folder, then checks
 * the files, the state's accessors and the failures that were reported. Requests are coroutine
 * tasks which the tests wait for; where overlap matters, WriteGate stalls a write so that later
 * requests pile up behind it. Failures are injected through the same gate, through the fake map
 * cache, or by damaging files and folders. Several tests depend on what an earlier save left
 * behind, such as a backup, a telemetry sidecar or a remembered failure, so the order of their
 * saves is part of the setup.
 */
#include "app/state/project_library_state.h"
#include "app/util/durable_files.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sample_projects.h"
#include "tests/support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace kestrovan;
using namespace kestrovan::testkit;
using nlohmann::ordered_json;

namespace {

// Holds every write at its first step until released, and counts the writes that completed.
class WriteGate {
public:
    // The hook is a free-standing setting, not tied to one repository, and the lambda keeps this
    // object's address. It can block without stopping the test because writes run on another
    // thread, which is also why the fields it reads are atomic.
    WriteGate() {
        setProjectWriteStepHookForTesting([this](int step) {
            if (step == 1 && closed_) open_.acquire();
            if (step == 9) ++completed_;
            // The error carries ENOSPC and a made-up path, which is where the expected text "No
            // space left on device: /injected" comes from.
            if (step == failAtStep_) throw FileSystemError("/injected", ENOSPC);
        });
    }
    // Takes the hook away before the object it points to is gone; a later write would otherwise
    // call into freed memory.
    ~WriteGate() { setProjectWriteStepHookForTesting({}); }

    void close() { closed_ = true; }
    // Clears the flag for writes still to come and hands out permits to those already waiting at
    // step 1, which take one each.
    void release() {
        closed_ = false;
        open_.release(100);
    }
    // Stays in force for every later write until it is set again; the tests pass 0 to end the
    // failures.
    void failAt(int step) { failAtStep_ = step; }
    int completed() const { return completed_; }

private:
    // Starts without permits, so the first write to arrive while the gate is closed blocks.
    QSemaphore open_;
    std::atomic<bool> closed_{false};
    std::atomic<int> completed_{0};
    std::atomic<int> failAtStep_{0};
};

// Counts the announcements of a state object.
struct ChangeCounter {
    // The connection lasts as long as the state, while the lambda points to this counter, so the
    // state must not emit after the counter's scope has ended. Only signals sent after
    // construction are counted, which the tests use to leave out their own setup.
    explicit ChangeCounter(ProjectLibraryState& state) {
        QObject::connect(&state, &ProjectLibraryState::changed, &state, [this] { ++count; });
    }
    int count = 0;
};

// Member order matters here. The state is declared last because its repository takes the folder's
// path and the address of the map cache, and because it is then destroyed first, while the gate,
// the fakes and the folder still exist.
class ProjectLibraryStateTest : public ::testing::Test {
protected:
    ProjectLibraryStateTest()
        : state(std::make_unique<ProjectRepository>(ProjectRepository::Options{dir.path(), &mapCache})) {}

    // Queues one save and waits until it has ended; an empty result means that the save failed or
    // was refused.
    std::optional<SavedProjectInfo> save(const Project& project, ProjectSaveOptions options = {}) {
        return waitForTask(state.queueSave(project, std::move(options)));
    }
    // Reads the file itself and bypasses the state, so a check through it proves what was stored
    // and not what the state remembers.
    Project readBack(const QString& id) { return readStoredProject(dir.path() + "/" + id + ".json").project; }

    QTemporaryDir dir;
    FakeCrashReporting crashReporting;
    FakeMapCacheRegistry mapCache;
    WriteGate gate;
    ProjectLibraryState state;
};

TEST_F(ProjectLibraryStateTest, RapidSavesOfOneProjectFoldIntoOneWrite) {
    gate.close();
    // This save of another project occupies the writer, so the three requests for p1 are still
    // waiting when the next one arrives.
    QCoro::Task<std::optional<SavedProjectInfo>> other = state.queueSave(sampleProject("other", "Other"));
    EXPECT_TRUE(state.saving());
    auto first = state.queueSave(sampleProject("p1", "first"));
    // Only the middle request brings telemetry. It must reach the file although the third request,
    // which supplies the name, has none.
    auto second = state.queueSave(sampleProject("p1", "second", 1, true), {.includeTelemetry = true});
    auto third = state.queueSave(sampleProject("p1", "third"));
    gate.release();

    const auto a = waitForTask(std::move(first));
    const auto b = waitForTask(std::move(second));
    const auto c = waitForTask(std::move(third));
    ASSERT_TRUE(a.has_value());
    // All three callers get the result of the one write that covered them, including the first
    // two, whose names never reached the disk.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    EXPECT_EQ(a->name, "third");
    EXPECT_TRUE(waitForTask(std::move(other)).has_value());
    // One write for "other" and one for p1; without folding there would be four.
    EXPECT_EQ(gate.completed(), 2);

    // The last project is written, with the telemetry that the second request asked for.
    const Project written = readBack("p1");
    EXPECT_EQ(written.name, "third");
    EXPECT_EQ(written.telemetryByAssetId.value("v0"), sampleTelemetry(0));
    EXPECT_FALSE(state.saving());
    ASSERT_EQ(state.projects().size(), 2u);
    EXPECT_FALSE(state.errorText().has_value());
}

TEST_F(ProjectLibraryStateTest, QueuedTelemetrySurvivesALaterSaveWithoutIt) {
    gate.close();
    auto blocker = state.queueSave(sampleProject("other", "Other"));
    Project withTelemetry = sampleProject("p1", "first", 2, true);
    // A decoy: this entry is in the project but not in the datasets passed along, so it shows
    // which of the two sources was written.
    withTelemetry.telemetryByAssetId.insert("not-a-video", sampleTelemetry(99));
    TelemetryDatasets datasets;
    datasets.insert("v1", TelemetryDataset::fromJson(sampleTelemetry(42)));
    auto first = state.queueSave(withTelemetry, {.includeTelemetry = true, .telemetryDatasets = datasets});
    // Replaces the waiting project but asks for no telemetry. The result has to combine this name
    // with the telemetry of the earlier request.
    auto second = state.queueSave(sampleProject("p1", "second", 2));
    gate.release();
    waitForTask(std::move(first));
    waitForTask(std::move(second));
    waitForTask(std::move(blocker));

    const Project written = readBack("p1");
    EXPECT_EQ(written.name, "second");
    EXPECT_EQ(written.telemetryByAssetId.keys(), QStringList{"v1"});  // the datasets of the first request
    EXPECT_EQ(written.telemetryByAssetId.value("v1"), sampleDatasetJson(42));
}

TEST_F(ProjectLibraryStateTest, FailedSaveIsReportedAndItsTelemetryJoinsTheNextSave) {
    gate.failAt(7);
    const auto failed = save(sampleProject("p1", "first", 1, true), {.includeTelemetry = true});
    EXPECT_FALSE(failed.has_value());
    // The raw system message with its path; the wording meant for users is kept apart, in the
    // reason of a save failure.
    EXPECT_EQ(state.errorText(), std::optional<QString>("No space left on device: /injected"));
    ASSERT_EQ(crashReporting.failures.size(), 1);
    EXPECT_EQ(crashReporting.failures[0].operation, FailureOperation::projectSave);
    EXPECT_EQ(state.failedSaveIds(), QStringList{"p1"});
    EXPECT_TRUE(state.projects().empty());

    gate.failAt(0);
    // This project carries no telemetry and the request asks for none, so the telemetry read back
    // below can only come from the failed attempt.
    const auto saved = save(sampleProject("p1", "second", 1, false));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(state.errorText().has_value());
    EXPECT_TRUE(state.failedSaveIds().isEmpty());
    const Project written = readBack("p1");
    EXPECT_EQ(written.name, "second");
    EXPECT_EQ(written.telemetryByAssetId.value("v0"), sampleTelemetry(0));
}

TEST_F(ProjectLibraryStateTest, DeletingAProjectForgetsItsFailedSave) {
    save(sampleProject("p1", "kept"));
    gate.failAt(7);
    // Leaves both a failed id and telemetry waiting for the next save of p1.
    save(sampleProject("p1", "failing", 1, true), {.includeTelemetry = true});
    ASSERT_EQ(state.failedSaveIds(), QStringList{"p1"});
    gate.failAt(0);

    EXPECT_TRUE(waitForTask(state.deleteProject("p1")));
    EXPECT_TRUE(state.failedSaveIds().isEmpty());
    EXPECT_TRUE(state.projects().empty());

    // The same id is used again on purpose: if deleting had kept the waiting telemetry, this fresh
    // project would be stored with it.
    save(sampleProject("p1", "fresh"));
    EXPECT_TRUE(readBack("p1").telemetryByAssetId.isEmpty());
}

TEST_F(ProjectLibraryStateTest, OpenAndDeleteWaitForTheRunningSaves) {
    gate.close();
    auto saving = state.queueSave(sampleProject("p1", "just saved"));
    // No file exists for p1 yet, so an open that did not wait for the save would fail with a
    // missing file.
    auto opening = state.openProject("p1");
    EXPECT_TRUE(state.busy());
    gate.release();
    const std::optional<Project> opened = waitForTask(std::move(opening));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->name, "just saved");
    EXPECT_FALSE(state.busy());
    waitForTask(std::move(saving));

    gate.close();
    auto resaving = state.queueSave(sampleProject("p1", "saved again"));
    auto deleting = state.deleteProject("p1");
    gate.release();
    EXPECT_TRUE(waitForTask(std::move(deleting)));
    waitForTask(std::move(resaving));
    // Had the delete run ahead of the save requested before it, that save would have put the file
    // back.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/p1.json"));
    EXPECT_TRUE(state.projects().empty());
}

TEST_F(ProjectLibraryStateTest, ProjectOpenedFromItsBackupKeepsTheBackup) {
    save(sampleProject("p1", "first"));
    // The second save turns the first version into the backup, so the two files hold different
    // names and the test can tell which one was opened.
    save(sampleProject("p1", "second"));
    {
        // The inner scope closes the file, so the broken content is on disk before the project is
        // opened.
        QFile damaged(dir.path() + "/p1.json");
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{");
    }
    const QByteArray backup = readWholeFile(dir.path() + "/p1.json.bak");

    const auto opened = waitForTask(state.openProject("p1"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->name, "first");
    EXPECT_TRUE(state.openedFromBackup());

    save(*opened);
    // An ordinary save moves the current file to the backup. Here that file is the damaged one, so
    // doing so would replace the only good copy; the bytes must stay the same.
    EXPECT_EQ(readWholeFile(dir.path() + "/p1.json.bak"), backup);
}

TEST_F(ProjectLibraryStateTest, DamagedTelemetrySidecarOpensWithoutTelemetryOnceAndIsDroppedOnSave) {
    // v1 with telemetry, v2 an ordinary edit that keeps naming the same sidecar; then it is cut short.
    save(sampleProject("p1", "first", 1, true), {.includeTelemetry = true});
    Project edited = sampleProject("p1", "second");
    save(edited);
    const ordered_json stored = ordered_json::parse(readWholeFile(dir.path() + "/p1.json").toStdString());
    // The project file records its sidecar by name under storage.telemetry, so the name is read
    // from there and not assumed.
    const QString sidecar = dir.path() + "/p1.data/" + QString::fromStdString(stored.at("storage").at("telemetry"));
    const QByteArray whole = readWholeFile(sidecar);
    // Half of the content leaves a file that exists but cannot be read in full, which is a
    // different case from a missing one.
    writeFileDurably(sidecar, whole.left(whole.size() / 2));

    const auto opened = waitForTask(state.openProject("p1"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->name, "second");
    EXPECT_TRUE(opened->telemetryByAssetId.isEmpty());
    // Losing the telemetry is told as a notice and not as an error, because the project itself did
    // open.
    EXPECT_EQ(state.openNotice(), QString::fromUtf8(kUnreadableTelemetryNotice));
    EXPECT_FALSE(state.errorText().has_value());

    // The next save names no damaged sidecar, so the result opens cleanly and keeps the edit.
    Project renamed = *opened;
    renamed.name = "third";
    save(renamed);
    const ordered_json saved = ordered_json::parse(readWholeFile(dir.path() + "/p1.json").toStdString());
    // The null shows that the reference was dropped; keeping the old name would bring the notice
    // back at every open.
    EXPECT_TRUE(saved.at("storage").at("telemetry").is_null());
    const auto reopened = waitForTask(state.openProject("p1"));
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->name, "third");
    EXPECT_FALSE(state.openNotice().has_value());
    waitForTask(state.refresh());
    ASSERT_EQ(state.projects().size(), 1u);
    EXPECT_EQ(state.projects()[0].name, "third");
}

TEST_F(ProjectLibraryStateTest, FailuresOfOpenListAndDeleteAreReported) {
    EXPECT_FALSE(waitForTask(state.openProject("missing")).has_value());
    ASSERT_TRUE(state.errorText().has_value());
    // Only the start is compared, since the path of the temporary folder changes with every run.
    EXPECT_TRUE(state.errorText()->startsWith("No such file or directory")) << state.errorText()->toStdString();

    {
        QFile notAProject(dir.path() + "/bad.json");
        ASSERT_TRUE(notAProject.open(QIODevice::WriteOnly));
        // Valid JSON that lacks the rest of a project, so the failure comes from checking the
        // record and not from parsing it.
        notAProject.write(R"({"projectId": "bad"})");
    }
    EXPECT_FALSE(waitForTask(state.openProject("bad")).has_value());
    EXPECT_EQ(state.errorText(), std::optional<QString>("Invalid project record"));

    save(sampleProject("p1", "one"));
    mapCache.failing = {FakeMapCacheRegistry::Operation::remove};
    EXPECT_FALSE(waitForTask(state.deleteProject("p1")));
    EXPECT_EQ(state.errorText(), std::optional<QString>("map cache failure"));
    EXPECT_EQ(state.projects().size(), 1u);  // not reloaded after a failed delete

    // Its library folder is the path of a plain file, so listing it must fail.
    ProjectLibraryState unlistable(std::make_unique<ProjectRepository>(ProjectRepository::Options{dir.path() + "/bad.json", &mapCache}));
    waitForTask(unlistable.refresh());
    EXPECT_TRUE(unlistable.errorText().has_value());

    QList<FailureOperation> operations;
    for (const auto& failure : crashReporting.failures) operations.append(failure.operation);
    // Reports arrive in the order of the failures, and those of the second state object land in
    // the same fake, hence the list failure at the end.
    EXPECT_EQ(operations, (QList<FailureOperation>{FailureOperation::projectOpen, FailureOperation::projectOpen,
                                                   FailureOperation::projectDelete, FailureOperation::projectList}));
    EXPECT_FALSE(state.busy());
}

TEST_F(ProjectLibraryStateTest, RefreshListsTheLibraryAndAnnouncesThroughOneSignal) {
    save(sampleProject("a", "A"));
    save(sampleProject("b", "B"));
    // File times decide the order: A at 10 seconds old must come before B at 100. They are set
    // explicitly because two saves in a row could get nearly equal times.
    setModifiedSecondsAgo(dir.path() + "/a.json", 10);
    setModifiedSecondsAgo(dir.path() + "/b.json", 100);
    ChangeCounter changed(state);
    waitForTask(state.refresh());
    ASSERT_EQ(state.projects().size(), 2u);
    EXPECT_EQ(state.projects()[0].name, "A");
    EXPECT_EQ(changed.count, 2);  // busy, then done
    EXPECT_FALSE(state.busy());
}

TEST_F(ProjectLibraryStateTest, NothingIsWrittenOrAnnouncedAfterDispose) {
    ChangeCounter changed(state);
    state.dispose();
    // The task still completes, with an empty result, so a caller waiting on it after dispose is
    // not left hanging.
    EXPECT_FALSE(waitForTask(state.queueSave(sampleProject("p1", "late"))).has_value());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/p1.json"));
    EXPECT_EQ(changed.count, 0);
}

TEST_F(ProjectLibraryStateTest, ASaveLoopRunningAtDisposeFinishesQuietly) {
    gate.close();
    auto running = state.queueSave(sampleProject("p1", "in flight"));
    // Attached after the save was queued, so the signal for its start is not counted and the
    // expected zero covers only what follows.
    ChangeCounter changed(state);
    state.dispose();
    gate.release();
    // Dispose silences the state but does not abandon a write under way: the caller gets its
    // result and the file is complete.
    EXPECT_TRUE(waitForTask(std::move(running)).has_value());
    EXPECT_EQ(readBack("p1").name, "in flight");
    EXPECT_EQ(changed.count, 0);
}

}  // namespace

namespace {

// Builds a project whose only link to the AI text is the media id on a text overlay, which is what
// the usage scan has to find.
Project projectWithAiTitle(const QString& id, const QString& name, const std::optional<QString>& mediaId) {
    Project project = sampleProject(id, name);
    OverlayClip title;
    title.clipId = "title-" + id;
    title.overlayId = "textOverlay";
    TextOverlayData text;
    text.sourceAiMediaId = mediaId;
    title.text = text;
    project.timeline.overlayClips.push_back(title);
    return project;
}

}  // namespace

TEST_F(ProjectLibraryStateTest, AiTextUsageScanFindsUsersAndAFailingScanStillAnswers) {
    save(projectWithAiTitle("p1", "Uses it", QString("design-1")));
    save(projectWithAiTitle("p2", "Uses another", QString("design-2")));
    save(sampleProject("p3", "Plain"));
    TextOverlayData design;
    design.aiAnim = std::make_shared<const TextAiAnim>();
    design.sourceAiMediaId = "design-1";
    const std::vector<SavedProjectInfo> found = waitForTask(state.findProjectsUsingAiText(design, "design-1"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Uses it");
    EXPECT_FALSE(state.errorText().has_value());
    EXPECT_TRUE(crashReporting.failures.isEmpty());

    // A library folder that is a file: the scan fails, the failure is told and the answer is empty.
    ProjectLibraryState unreadable(std::make_unique<ProjectRepository>(ProjectRepository::Options{dir.path() + "/p1.json", &mapCache}));
    ChangeCounter changed(unreadable);
    // An empty answer can mean no users or a failed scan, so a caller must look at errorText
    // before relying on it.
    EXPECT_TRUE(waitForTask(unreadable.findProjectsUsingAiText(design, "design-1")).empty());
    EXPECT_TRUE(unreadable.errorText().has_value());
    EXPECT_EQ(changed.count, 1);
    ASSERT_EQ(crashReporting.failures.size(), 1);
    EXPECT_EQ(crashReporting.failures[0].operation, FailureOperation::projectList);
}

// ---- Failed saves, told and tried again

TEST_F(ProjectLibraryStateTest, AFailedSaveIsKeptWithItsReasonInPlainWordsUntilATryAgainWritesIt) {
    const QString root = dir.path();
    // Each row breaks saving in its own way and can undo it, so one body checks both the failing
    // and the recovered state.
    const struct {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        QString reason;
    } cases[] = {
        {"the disk is full", [&] { gate.failAt(7); }, [&] { gate.failAt(0); }, "The disk is full."},
        {"the projects folder is replaced by a file",
         [&] {
             QDir(root).removeRecursively();
             QFile file(root);
             // Inside a lambda a failed ASSERT leaves only the lambda; the test goes on and fails
             // at a later check.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         [&] {
             QFile::remove(root);
             QDir().mkpath(root);
         },
         root + " is no longer there."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake collects reports across both rows, so the check works with the difference and
        // not with the total.
        const int reportsBefore = int(crashReporting.failures.size());
        c.breakIt();
        EXPECT_FALSE(save(sampleProject("p1", "Ride", 1)).has_value());
        EXPECT_FALSE(save(sampleProject("p1", "Ride edited", 1)).has_value());
        ASSERT_EQ(state.saveFailures().size(), 1u);
        // Two saves failed but one entry remains, holding the name from the later one: that is the
        // version a retry must write.
        EXPECT_EQ(state.saveFailures()[0], (ProjectSaveFailure{"p1", "Ride edited", c.reason}));
        EXPECT_EQ(int(crashReporting.failures.size()), reportsBefore + 1) << "a failure that repeats is reported once";
        EXPECT_FALSE(waitForTask(state.retryFailedSaves())) << "still broken";
        EXPECT_EQ(state.saveFailures().size(), 1u);

        c.mendIt();
        EXPECT_TRUE(waitForTask(state.retryFailedSaves()));
        EXPECT_TRUE(state.saveFailures().empty());
        // In neither row did an earlier save leave a p1.json behind, so this content must come
        // from the retry.
        EXPECT_EQ(readBack("p1").name, "Ride edited");
    }
}

TEST_F(ProjectLibraryStateTest, AProjectWhoseFolderVanishedIsWrittenWholeAgainAndSaysSo) {
    Project project = sampleProject("p1", "Ride", 1);
    project.gpsTelemetryByAssetId.insert("g0", ordered_json{{"points", ordered_json::array({1, 2})}});
    ASSERT_TRUE(save(project, {.includeTelemetry = true, .includeGpsTelemetry = true}).has_value());
    EXPECT_FALSE(state.saveNotice().has_value());
    ASSERT_TRUE(save(project).has_value());
    EXPECT_FALSE(state.saveNotice().has_value()) << "an ordinary save";
    int telemetryAsked = 0;
    // Supplies telemetry when a save finds that it must write everything again although the
    // request brought none. The sample number 7 marks data from this source.
    state.setFullTelemetrySource([&](const Project&) -> std::optional<TelemetryDatasets> {
        ++telemetryAsked;
        TelemetryDatasets datasets;
        datasets.insert("v0", TelemetryDataset::fromJson(sampleTelemetry(7)));
        return datasets;
    });
    // Takes the project file, its backup and the sidecars away together, so a write of the edit
    // alone would leave the telemetry lost.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());

    project.name = "Ride after the folder went";
    ASSERT_TRUE(save(project).has_value());  // an autosave of an edit: no telemetry asked for
    EXPECT_EQ(telemetryAsked, 1);
    ASSERT_TRUE(state.saveNotice().has_value());
    EXPECT_EQ(*state.saveNotice(), (ProjectSaveNotice{"p1", "Ride after the folder went", true}));
    const QString path = dir.path() + "/p1.json";
    const Project written = readStoredProject(path).project;
    EXPECT_EQ(written.name, "Ride after the folder went");
    // The asset telemetry comes from the source set above, while the GPS telemetry checked next
    // comes from the project passed to the save.
    EXPECT_EQ(written.telemetryByAssetId.value("v0"), sampleDatasetJson(7));
    EXPECT_EQ(written.gpsTelemetryByAssetId.value("g0"), project.gpsTelemetryByAssetId.value("g0"));
    EXPECT_TRUE(QFileInfo::exists(path + ".bak")) << "the backup is there again";
    EXPECT_EQ(readStoredProjectRecord(path, path + ".bak").json.value("name", ""), "Ride after the folder went");

    state.dismissSaveNotice();
    EXPECT_FALSE(state.saveNotice().has_value());
    ASSERT_TRUE(save(project).has_value());
    // The count is still 1: the source is consulted for a full rewrite and not for each save.
    EXPECT_EQ(telemetryAsked, 1) << "the files are there: an ordinary save again";
    EXPECT_FALSE(state.saveNotice().has_value());
}

TEST_F(ProjectLibraryStateTest, TheOpenProjectIsClosedBeforeItsFilesAreDeleted) {
    save(sampleProject("p1", "Open"));
    save(sampleProject("p2", "Other"));
    QStringList steps;
    // The id is taken by value because a coroutine keeps such parameters in its own frame, where a
    // reference could outlive its target after a suspension.
    state.setOpenProjectCloser([&](QString projectId) -> QCoro::Task<void> {
        // Notes whether the file still exists at the moment of the call, which turns the order of
        // closing and deleting into something the test can compare.
        steps << "close " + projectId + (QFileInfo::exists(dir.path() + "/" + projectId + ".json") ? " (files there)" : " (files gone)");
        co_return;
    });
    EXPECT_TRUE(waitForTask(state.deleteProject("p1")));
    EXPECT_EQ(steps, QStringList{"close p1 (files there)"});
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/p1.json"));
    ASSERT_EQ(state.projects().size(), 1u);
    EXPECT_EQ(state.projects()[0].projectId, "p2");
}

TEST_F(ProjectLibraryStateTest, TheProjectsDialogsLoadErrorIsOnlyAFailedListing) {
    gate.failAt(7);
    save(sampleProject("p1", "Ride"));
    EXPECT_TRUE(state.errorText().has_value());
    // errorText holds the latest failure of any kind, loadError only that of a listing, so the
    // dialog does not show a save problem as an unreadable library.
    EXPECT_FALSE(state.loadError().has_value()) << "a failed save is not a failed listing";
    gate.failAt(0);
    QDir(dir.path()).removeRecursively();
    QFile file(dir.path());
    // Works only once the folder is really gone, since a directory cannot be opened for writing as
    // a file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    waitForTask(state.refresh());
    EXPECT_TRUE(state.loadError().has_value());
    // QFile closes an open file before removing it, which frees the path for the folder made next.
    file.remove();
    QDir().mkpath(dir.path());
    waitForTask(state.refresh());
    // A listing that succeeds clears the earlier load error without a separate call.
    EXPECT_FALSE(state.loadError().has_value());
}
