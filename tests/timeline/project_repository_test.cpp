/*
 * Runs the project repository on a real temporary folder, with fakes for crash reporting and the
 * map cache, and checks the files, the values read back and the calls the fakes recorded. The
 * fixture's helpers wait for each task to end, so a test reads as a plain row of steps even though
 * the writing happens on another thread. A second save of one id turns the first version into the
 * backup, which the delete and backup tests build on. Failures are injected through the write step
 * hook or the fake registry's list of failing operations.
 */
#include "app/timeline/project_repository.h"
#include "app/util/durable_files.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sample_projects.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>
#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;
using nlohmann::ordered_json;

namespace {

using Op = FakeMapCacheRegistry::Operation;

// Replaces the whole file. A failed open is recorded as a test failure but only ends this helper;
// the calling test goes on.
void writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened gives the same empty bytes as an empty file, so use it against a
// text that is not empty or check for existence apart.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList namesOf(const std::vector<SavedProjectInfo>& projects) {
    QStringList names;
    for (const SavedProjectInfo& info : projects) names.append(info.name);
    return names;
}

// Each test gets its own folder and fakes, so counts of calls and activities start from zero.
class ProjectRepositoryTest : public ::testing::Test {
protected:
    // The hook is not part of the repository and would outlive the test, along with references to
    // locals that its lambda captured.
    void TearDown() override { setProjectWriteStepHookForTesting({}); }

    // With both flags left at false a save writes no new telemetry sidecar, which the link tests
    // below rely on.
    SavedProjectInfo save(const Project& project, bool gps = false, bool telemetry = false,
                          std::optional<TelemetryDatasets> datasets = std::nullopt) {
        return waitForTask(repository.save(project, gps, telemetry, std::move(datasets)));
    }
    Project read(const QString& id) { return waitForTask(repository.readProject(id)); }
    std::vector<SavedProjectInfo> list() { return waitForTask(repository.listProjects()); }

    // Turns the outcome into a text, so one comparison covers both a failure and a success.
    // Anything that is not a std::exception passes through.
    std::string failureOf(QCoro::Task<void> task) {
        try {
            waitForTask(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    QTemporaryDir dir;
    FakeCrashReporting crashReporting;
    FakeMapCacheRegistry mapCache;
    // Declared last because it takes the folder's path and the registry's address: both must exist
    // before it and go after it.
    ProjectRepository repository{ProjectRepository::Options{dir.path(), &mapCache}};
};

// One mistyped map setting takes that key's default; the project still opens.
TEST_F(ProjectRepositoryTest, AMistypedMapSettingDoesNotKeepTheProjectFromOpening) {
    save(sampleProject("m1", "Map ride", 1));
    const QString path = dir.path() + "/m1.json";
    nlohmann::ordered_json stored = nlohmann::ordered_json::parse(fileBytes(path).toStdString());
    stored["aviation"]["mapSettings"] = {{"followZoom", "12"}, {"style", "dark"}};
    writeText(path, QByteArray::fromStdString(stored.dump()));
    const Project back = read("m1");
    // The text "12" is not read as a number, so the value is the default 15, while the valid style
    // next to it is kept.
    EXPECT_EQ(back.aviation.mapSettings.followZoom, 15);
    EXPECT_EQ(back.aviation.mapSettings.style, MapStyleId::dark);
}

TEST_F(ProjectRepositoryTest, DefaultsToTheProjectsFolderOfTheSupportDirectory) {
    // Must come before the repository, whose default root is then found below this temporary
    // directory.
    ScopedSupportDir support;
    ProjectRepository defaults;
    EXPECT_EQ(defaults.root(), support.filePath("data") + "/Kestrovan/projects");
    // The slash and the space each become an underscore, so an id cannot add a folder level below
    // the root.
    EXPECT_EQ(defaults.projectPath("a/b c"), support.filePath("data") + "/Kestrovan/projects/a_b_c.json");
    EXPECT_EQ(ProjectRepository::safeFileStem("a/b c"), "a_b_c");
}

TEST_F(ProjectRepositoryTest, SavesOnThePublishWorkerAndReadsBackWithTelemetry) {
    Project project = sampleProject("p1", "Ride", 2, /*withTelemetry=*/true);
    project.gpsTelemetryByAssetId.insert("g1", sampleTelemetry(7));
    // Set on the second asset, so the saved info has to look further than the first one.
    project.assets[1].thumbnailPath = "/thumbs/v1.jpg";
    TelemetryDatasets datasets;
    datasets.insert("v1", TelemetryDataset::fromJson(sampleTelemetry(11)));
    // No asset of the project has this id, so the entry must not reach the sidecar.
    datasets.insert("not-a-video", TelemetryDataset::fromJson(sampleTelemetry(12)));

    QString writerThread;
    // The hook runs on the thread that writes, which is how its name is learned. Capturing the
    // local by reference works because save() returns only after the write has ended.
    setProjectWriteStepHookForTesting([&writerThread](int step) {
        if (step == 1) writerThread = QThread::currentThread()->objectName();
    });
    const SavedProjectInfo info = save(project, /*gps=*/true, /*telemetry=*/true, datasets);
    EXPECT_EQ(writerThread, "project-publish");
    EXPECT_NE(QThread::currentThread()->objectName(), "project-publish");

    const QString path = dir.path() + "/p1.json";
    EXPECT_EQ(info.projectId, "p1");
    EXPECT_EQ(info.name, "Ride");
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.videoCount, 2);
    EXPECT_EQ(info.overlayClipCount, 0);
    EXPECT_EQ(info.thumbnailPath, std::optional<QString>("/thumbs/v1.jpg"));
    EXPECT_EQ(info.modifiedAt, QFileInfo(path).lastModified());

    // Fresh datasets replace the project's own map, and only video assets keep theirs.
    const Project back = read("p1");
    // The project was made with telemetry for its videos, but the datasets given to the save hold
    // only v1, and nothing is filled in from the project's own map.
    EXPECT_EQ(back.telemetryByAssetId.keys(), QStringList{"v1"});
    EXPECT_EQ(back.telemetryByAssetId.value("v1"), sampleDatasetJson(11));
    EXPECT_EQ(back.gpsTelemetryByAssetId.value("g1"), sampleTelemetry(7));
    EXPECT_FALSE(repository.lastReadUsedBackup());

    // One call belongs to the save and one to the read, in that order.
    ASSERT_EQ(mapCache.calls.size(), 2);
    EXPECT_EQ(mapCache.calls[0].operation, Op::persist);
    EXPECT_EQ(mapCache.calls[0].projectId, "p1");
    EXPECT_EQ(mapCache.calls[0].libraryFolder, dir.path());
    EXPECT_EQ(mapCache.calls[1].operation, Op::import);

    ASSERT_EQ(crashReporting.activities.size(), 2);
    EXPECT_EQ(crashReporting.activities[0].activity, DiagnosticActivity::projectPublish);
    EXPECT_EQ(crashReporting.activities[1].activity, DiagnosticActivity::projectMapCache);
    // An activity left open would make a later crash look as if it had happened during this work.
    EXPECT_TRUE(crashReporting.activities[0].ended && crashReporting.activities[1].ended);
}

TEST_F(ProjectRepositoryTest, TelemetryIsWrittenOnlyWhenAskedFor) {
    // The project does hold telemetry; leaving the flag off must keep it out of the files.
    save(sampleProject("p1", "first", 1, true), false, /*telemetry=*/false);
    EXPECT_TRUE(read("p1").telemetryByAssetId.isEmpty());

    save(sampleProject("p1", "second", 1, true), false, /*telemetry=*/true);
    EXPECT_EQ(read("p1").telemetryByAssetId.value("v0"), sampleTelemetry(0));

    save(sampleProject("p1", "third"), false, false);  // keeps the sidecar it already has
    EXPECT_EQ(read("p1").telemetryByAssetId.value("v0"), sampleTelemetry(0));
}

TEST_F(ProjectRepositoryTest, MapCacheFailsADeleteButNeverASaveOrAnOpen) {
    // With these set, each call into the registry fails. The save and the read below would throw
    // if that failure were passed on.
    mapCache.failing = {Op::persist, Op::import, Op::remove};
    save(sampleProject("p1", "kept"));
    EXPECT_EQ(read("p1").name, "kept");
    EXPECT_EQ(crashReporting.activities.last().activity, DiagnosticActivity::projectMapCache);
    // The activity has to be closed on the failing path as well.
    EXPECT_TRUE(crashReporting.activities.last().ended);

    // Here the failure is reported, because a cache left behind is the part of the delete that did
    // not happen.
    EXPECT_EQ(failureOf(repository.deleteProject("p1")), "map cache failure");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/p1.json"));  // the map cache goes last
}

TEST_F(ProjectRepositoryTest, FailedWriteEndsTheActivityAndSkipsTheMapCache) {
    // Throwing from the hook acts like a disk that fills up in the middle of the write. The
    // exception travels from the writing thread through the task to the waiting caller.
    setProjectWriteStepHookForTesting([](int step) {
        if (step == 7) throw FileSystemError("/injected", ENOSPC);
    });
    const auto failure = [&]() -> std::string {
        try {
            save(sampleProject("p1", "x"));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }();
    EXPECT_EQ(failure, "No space left on device: /injected");
    ASSERT_EQ(crashReporting.activities.size(), 1);
    EXPECT_TRUE(crashReporting.activities[0].ended);
    // The cache is told to persist only after a finished write, so here it hears nothing.
    EXPECT_TRUE(mapCache.calls.isEmpty());
}

TEST_F(ProjectRepositoryTest, DeleteRemovesEveryFileOfTheProjectAndNothingElse) {
    // Two saves with telemetry leave a backup and two sidecars, so the delete meets each kind of
    // file that normal use produces.
    save(sampleProject("p1", "one", 1, true), false, true);
    save(sampleProject("p1", "two", 1, true), false, true);
    save(sampleProject("p2", "other", 1, true), false, true);
    const QString base = dir.path() + "/p1";
    // Leftovers of stopped writes, the older layout's sidecars next to the project, and versions
    // set aside as unreadable. The last entry lies in the sidecar folder that the saves above
    // created.
    for (const char* extra : {".json.tmp", ".json.bak.tmp", ".telemetry.json", ".gps-telemetry.json", ".json.unreadable",
                              ".json.bak.unreadable", ".data/w9.telemetry.json.tmp"}) {
        writeText(base + extra, "x");
    }
    writeText(dir.path() + "/p1.mapcache.json", "{}");  // the map cache registry's own

    waitForTask(repository.deleteProject("p1"));

    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // The second project was saved once and so has no backup. The map cache file stays because its
    // removal is left to the registry, and the fake removes nothing from disk.
    EXPECT_EQ(left, (QStringList{"p1.mapcache.json", "p2.data", "p2.json"}));
    EXPECT_EQ(mapCache.calls.last().operation, Op::remove);
    EXPECT_EQ(mapCache.calls.last().projectId, "p1");
}

// A sidecar folder that is a link (a copied or synced project, an unpacked archive), or that holds
// links, is never followed by a delete or a save: the link goes, what it points at stays, and only
// the sidecars the editor writes are removed.
TEST_F(ProjectRepositoryTest, DeleteAndSaveNeverFollowALinkOutOfTheSidecarFolder) {
    QTemporaryDir outside;
    const QString target = outside.path() + "/synced";
    const QString data = dir.path() + "/p1.data";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool folderStays;  // something not the editor's own is left inside it
    };
    const Case cases[] = {
        {"the sidecar folder is a link", [&] { ASSERT_TRUE(QFile::link(target, data)); }, false},
        {"links inside the sidecar folder",
         [&] {
             // The first two links carry sidecar names and must be unlinked. "nested" is no
             // sidecar name, so it stays, and the folder that holds it stays too.
             QDir().mkpath(data);
             ASSERT_TRUE(QFile::link(target + "/w1.telemetry.json", data + "/w2.telemetry.json"));
             ASSERT_TRUE(QFile::link(target, data + "/w3.gps-telemetry.json"));
             ASSERT_TRUE(QFile::link(target + "/nested", data + "/nested"));
         },
         true},
    };
    // Two of these have names that a sidecar cleanup would match, so a delete that went through
    // the link would take them.
    const QStringList kept{"/w1.telemetry.json", "/notes.txt", "/nested/w4.gps-telemetry.json"};
    for (const Case& c : cases) {
        QDir().mkpath(target + "/nested");
        for (const QString& file : kept) writeText(target + file, "mine");
        // Saved without telemetry, so there is no sidecar folder yet and the first case can put a
        // link in its place.
        save(sampleProject("p1", "one"));
        c.arrange();

        // A save removes unreferenced sidecars, but never through a link.
        save(sampleProject("p1", "two"));
        for (const QString& file : kept) EXPECT_EQ(fileBytes(target + file), "mine") << c.name << file.toStdString();

        EXPECT_EQ(failureOf(repository.deleteProject("p1")), "no error") << c.name;
        for (const QString& file : kept) EXPECT_EQ(fileBytes(target + file), "mine") << c.name << file.toStdString();
        EXPECT_EQ(pathExists(data), c.folderStays) << c.name;
        EXPECT_FALSE(pathExists(data + "/w2.telemetry.json")) << c.name;
        EXPECT_FALSE(pathExists(data + "/w3.gps-telemetry.json")) << c.name;
        if (c.folderStays) EXPECT_TRUE(QFileInfo(data + "/nested").isSymLink()) << c.name;
        // Clears what the second case leaves, so that no folder is in the way of a later case.
        // Removing the link does not touch its target.
        QFile::remove(data + "/nested");
        removeEmptyFolderIfPresent(data);
    }
}

// The voice-over takes go with their project, by the recorder's own names only; a link in the place
// of the media folder, of the recordings folder or of a take is unlinked and never followed.
TEST_F(ProjectRepositoryTest, DeleteRemovesTheProjectsTakesByTheRecordersNamesWithoutFollowingLinks) {
    QTemporaryDir outside;
    const QString target = outside.path() + "/elsewhere";
    const QString media = dir.path() + "/p1_media";
    const QString recordings = media + "/recordings";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QStringList leftInRecordings;  // what is not the editor's stays
        bool mediaStays;
    };
    const Case cases[] = {
        {"takes, their loudness siblings, an unfinished take's start record and the user's own files",
         [&] {
             QDir().mkpath(recordings);
             // The takes' names are recording_, digits and .wav, with an optional .normalized_ or
             // .original_ in front or .take behind.
             for (const char* take : {"/recording_1767000000000.wav", "/.normalized_recording_1767000000000.wav",
                                      "/.original_recording_1767000000001.wav", "/recording_1767000000002.wav.take"})
                 writeText(recordings + take, "take");
             writeText(recordings + "/notes.txt", "mine");
             // There are no digits after the prefix, so this is the user's own file.
             writeText(recordings + "/recording_final.wav", "mine");
             // This has a take's name, so the link goes and is missing from the expected list,
             // while the file it points at must keep its bytes.
             ASSERT_TRUE(QFile::link(target + "/recording_1.wav", recordings + "/recording_2.wav"));
         },
         {"notes.txt", "recording_final.wav"}, true},
        {"only takes: both folders go", [&] {
             QDir().mkpath(recordings);
             writeText(recordings + "/recording_5.wav", "take");
         },
         {}, false},
        {"the recordings folder is a link", [&] {
             // The media folder is real here. Once the link in it is gone it is empty, and so it
             // goes as well.
             QDir().mkpath(media);
             ASSERT_TRUE(QFile::link(target, recordings));
         },
         {}, false},
        {"the media folder is a link", [&] { ASSERT_TRUE(QFile::link(target, media)); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(target);
        // Both targets have takes' names, so following a link would delete them. They are written
        // anew for each case, which keeps the cases independent.
        writeText(target + "/recording_1.wav", "elsewhere");
        writeText(target + "/recording_3.wav", "elsewhere");
        save(sampleProject("p1", "one"));
        c.arrange();

        EXPECT_EQ(failureOf(repository.deleteProject("p1")), "no error");
        EXPECT_EQ(fileBytes(target + "/recording_1.wav"), "elsewhere");
        EXPECT_EQ(fileBytes(target + "/recording_3.wav"), "elsewhere");
        EXPECT_EQ(pathExists(media), c.mediaStays);
        // Hidden shows the names that begin with a dot, and System shows links whose target is
        // missing; without them a leftover could escape the list.
        if (c.mediaStays) EXPECT_EQ(QDir(recordings).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name), c.leftInRecordings);
        // Links have to go first, as plain files: removeRecursively on a linked folder would empty
        // the folder it points at. On a real folder QFile::remove just fails and leaves it to the
        // last line.
        QFile::remove(recordings);
        QFile::remove(media);
        QDir(media).removeRecursively();
    }
}

TEST_F(ProjectRepositoryTest, ProjectOpenedFromItsBackupKeepsTheBackupOnTheNextSave) {
    // The second save makes "first" the backup and "second" the project file that is damaged next.
    save(sampleProject("p1", "first"));
    save(sampleProject("p1", "second"));
    writeText(dir.path() + "/p1.json", "{damaged");
    const QByteArray backup = fileBytes(dir.path() + "/p1.json.bak");

    EXPECT_EQ(read("p1").name, "first");
    EXPECT_TRUE(repository.lastReadUsedBackup());
    // This mark is what connects the read to the next save, and the save clears it again.
    EXPECT_TRUE(repository.projectsOpenedFromBackup().contains("p1"));

    save(sampleProject("p1", "third"));
    // An ordinary save would have rotated the damaged file over the only good version.
    EXPECT_EQ(fileBytes(dir.path() + "/p1.json.bak"), backup);
    EXPECT_FALSE(repository.projectsOpenedFromBackup().contains("p1"));
    EXPECT_EQ(read("p1").name, "third");
    EXPECT_FALSE(repository.lastReadUsedBackup());

    save(sampleProject("p1", "fourth"));  // now the rotation goes on as usual
    EXPECT_NE(fileBytes(dir.path() + "/p1.json.bak"), backup);
}

TEST_F(ProjectRepositoryTest, ListsProjectsNewestFirstAndSkipsWhatIsNotAProject) {
    save(sampleProject("old", "Old"));
    save(sampleProject("new", "New"));
    save(sampleProject("mid", "Mid", 1, true), false, true);
    // The saves follow each other too closely for their own times to give a dependable order, so
    // the ages are set by hand: 100, 150, 200 and 300 seconds.
    setModifiedSecondsAgo(dir.path() + "/old.json", 300);
    setModifiedSecondsAgo(dir.path() + "/mid.json", 200);
    setModifiedSecondsAgo(dir.path() + "/new.json", 100);

    // A project that only has its backup lists under its project path with the backup's time.
    save(sampleProject("onlybak", "Only backup"));
    // Saved once, so there is no earlier backup in the way of the rename.
    QFile::rename(dir.path() + "/onlybak.json", dir.path() + "/onlybak.json.bak");
    setModifiedSecondsAgo(dir.path() + "/onlybak.json.bak", 150);

    // Not projects, or not listed.
    writeText(dir.path() + "/x.telemetry.json", R"({"projectId": "t", "assets": []})");
    // The suffixes of sidecar files are matched without regard to case.
    writeText(dir.path() + "/X.GPS-TELEMETRY.JSON", R"({"projectId": "t", "assets": []})");
    writeText(dir.path() + "/x.mapcache.json", R"({"projectId": "t", "assets": []})");
    writeText(dir.path() + "/x.json.tmp", R"({"projectId": "t", "assets": []})");
    writeText(dir.path() + "/x.json.unreadable", R"({"projectId": "t", "assets": []})");
    writeText(dir.path() + "/settings.json", R"({"volume": 3})");
    writeText(dir.path() + "/broken.json", "{");
    // This has an id and assets but a name of the wrong type, so it is left out like a file that
    // does not parse.
    writeText(dir.path() + "/typed.json", R"({"projectId": "t", "assets": [], "name": 12})");
    QDir(dir.path()).mkdir("folder.json");
    // Following the link would list "New" twice.
    QFile::link(dir.path() + "/new.json", dir.path() + "/link.json");

    const std::vector<SavedProjectInfo> projects = list();
    EXPECT_EQ(namesOf(projects), (QStringList{"New", "Only backup", "Mid", "Old"}));
    const SavedProjectInfo& onlyBackup = projects[1];
    EXPECT_EQ(onlyBackup.path, dir.path() + "/onlybak.json");
    EXPECT_EQ(onlyBackup.modifiedAt, QFileInfo(dir.path() + "/onlybak.json.bak").lastModified());
    // Skipping such files is ordinary work and is not reported as a failure.
    EXPECT_TRUE(crashReporting.failures.isEmpty());

    // A root that does not exist gives an empty list, not an error. The temporary repository lives
    // to the end of the full expression, so it outlasts the task being waited for.
    EXPECT_TRUE(waitForTask(ProjectRepository(ProjectRepository::Options{dir.path() + "/absent", &mapCache}).listProjects()).empty());
}

TEST_F(ProjectRepositoryTest, ListingSkipsADeeplyNestedProjectAndKeepsTheOthers) {
    save(sampleProject("good", "Good"));
    // The document around it has all that a project needs, so the depth of 70,000 levels is the
    // only reason to skip it.
    const std::string deep = std::string(70'000, '[') + std::string(70'000, ']');
    writeText(dir.path() + "/deep.json",
              QByteArray::fromStdString(R"({"projectId": "deep", "assets": [], "timeline": {}, "unknownKey": )" + deep + "}"));
    EXPECT_EQ(namesOf(list()), QStringList{"Good"});
    EXPECT_EQ(read("good").name, "Good");
}

TEST_F(ProjectRepositoryTest, ListsNamesThatDifferOnlyInCaseOnce) {
    save(sampleProject("Ride", "upper"));
    save(sampleProject("ride", "lower"));
    // Whether the file system keeps one file or two for these ids, the list shows a single entry.
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(ProjectRepositoryTest, FindsTheProjectsThatUseAnAiTextDesign) {
    TextOverlayData design;
    design.aiAnim = std::make_shared<const TextAiAnim>();
    TextOverlayData fromDesign;
    // The title carries just the media id and no animation of its own, so the id must be enough
    // for a match.
    fromDesign.sourceAiMediaId = "media-1";

    Project uses = sampleProject("uses", "Uses");
    OverlayClip title;
    title.clipId = "t1";
    title.overlayId = "textOverlay";
    title.text = fromDesign;
    uses.timeline.overlayClips.push_back(title);
    save(uses);
    save(sampleProject("plain", "Plain"));

    EXPECT_EQ(namesOf(waitForTask(repository.findProjectsUsingAiText(design, "media-1"))), QStringList{"Uses"});
    // The design alone finds nothing when the media id differs.
    EXPECT_TRUE(waitForTask(repository.findProjectsUsingAiText(design, "media-2")).empty());
    // Without a design the search comes back empty, even for a media id that a project does use.
    EXPECT_TRUE(waitForTask(repository.findProjectsUsingAiText(std::nullopt, "media-1")).empty());
    EXPECT_EQ(list().size(), 2u);
}

}  // namespace
