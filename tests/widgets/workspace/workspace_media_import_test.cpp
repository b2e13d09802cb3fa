#include "app/widgets/workspace/workspace_media_import.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/fake_workspace_hub.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stand_in_workspace_parts.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMap>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace media_import_test {

// QString::arg fills the lowest-numbered marker left, so the order of the calls matters: duration,
// width, height. With 160 and 90 the stream line reads "160x90". The creation time is fixed and
// has to agree with reportedRecordingStart().
QString videoReport(int width, int height, const QString& duration = QStringLiteral("00:00:02.00")) {
    return QStringLiteral("  Duration: %1, start: 0.0\n  creation_time   : 2024-05-01T10:00:00.000000Z\n"
                          "  Stream #0:0: Video: h264, yuv420p, %2x%3, 25 fps\n")
        .arg(duration)
        .arg(width)
        .arg(height);
}

// Has an Audio stream line and no Video one, so a file with a video extension can stand for plain
// sound. It carries no creation time either.
const QString soundOnlyReport = QStringLiteral("  Duration: 00:00:02.00, start: 0.0\n  Stream #0:0: Audio: aac (LC), 44100 Hz, mono\n");

// The same instant as the creation_time in videoReport(), so change both together. The Z makes it
// UTC, which keeps the result at 1714557600000 ms whatever the machine's time zone.
int64_t reportedRecordingStart() { return QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch(); }

// The import over a stand-in hub: a real project and studio, scripted ffmpeg reports by file name,
// and the preview's hooks counted.
struct ImportBench {
    // The hub's services capture this bench and the hub holds pointers into it, so a bench has to
    // stay where it was built. The body runs once all members exist, including those declared
    // further down, which is why the later fields can be used here.
    ImportBench() {
        Project first;
        first.projectId = QStringLiteral("first");
        first.name = QStringLiteral("First");
        project.loadProject(first);
        hub.heldValue.project = &project;
        hub.heldValue.studio = &studio;
        hub.servicesValue.runFfmpegInfo = [this](QString path) -> QCoro::Task<std::optional<QString>> {
            // The last path section is the key: "/some/dir/ride.MOV" becomes "ride.MOV".
            const QString name = path.section('/', -1);
            // Logged before the throw and the wait, so ffmpegRuns counts runs that were started,
            // including those that fail or are still pending.
            ffmpegRuns << name;
            if (reportsFail) throw std::runtime_error("ffmpeg is missing");
            // Without this wait the coroutine finishes in one go, since a QCoro task starts
            // running as soon as it is called. The 30 ms give a test a point at which the import
            // is suspended and can be interrupted.
            if (slowReports) co_await QCoro::sleepFor(std::chrono::milliseconds(30));
            // A copy: GCC 12 moves a named member in co_return.
            const std::optional<QString> report = reports.contains(name) ? std::optional<QString>(reports.value(name)) : std::nullopt;
            co_return report;
        };
        // The throw happens inside a coroutine, so it reaches the import through the returned task
        // when that is awaited, not at the call itself.
        hub.servicesValue.pickVideoFile = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            if (pickerFails) throw std::runtime_error("no portal");
            co_return pickedVideo;
        };
        // The player and composition are put in place before the import is built from these parts.
        // The import's own entry can be filled in only after it exists.
        stand.parts.playerWorld = &benchPlayer;
        stand.parts.compositionWorld = &benchComposition;
        import = std::make_unique<WorkspaceMediaImport>(hub, stand.parts);
        stand.parts.importWorld = import.get();
    }

    // A small test picture of `seconds`, in an MP4 container whatever the extension says.
    QString makeVideo(const QString& name, int seconds = 2) {
        const QString path = support.filePath(name);
        // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in
        // a function that returns a path. The -y lets ffmpeg overwrite without asking, which would
        // otherwise stall the test.
        EXPECT_TRUE(runSystemFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t", QString::number(seconds), "-pix_fmt",
                                     "yuv420p", "-f", "mp4", path}));
        // The zero before the marker means seconds has to be a single digit: 3 gives
        // "00:00:03.00". The length then agrees with the picture encoded above.
        reports[name] = videoReport(160, 90, QStringLiteral("00:00:0%1.00").arg(seconds));
        return path;
    }
    // Unlike makeVideo(), no container is forced, so ffmpeg picks it from the extension in the
    // name. The two seconds match the duration in soundOnlyReport.
    QString makeTone(const QString& name) {
        const QString path = support.filePath(name);
        EXPECT_TRUE(runSystemFfmpeg({"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", path}));
        reports[name] = soundOnlyReport;
        return path;
    }
    // Adds no entry to reports, so an ffmpeg run on such a file answers nullopt. The QFile closes
    // as the function returns, so the bytes are written out before the caller uses the path.
    QString makeFile(const QString& name, const QByteArray& bytes = "not media") {
        const QString path = support.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    // Compares the whole path, so pass the string that makeVideo() or its siblings returned. The
    // pointer leads into the project's own list; fetch it again after an import that may have
    // changed that list.
    const MediaAsset* assetOf(const QString& path) const {
        for (const MediaAsset& asset : project.assets())
            if (asset.filePath == path) return &asset;
        return nullptr;
    }
    // Goes from the path to its asset, then to the first clip that uses the asset, and answers
    // null if either is missing. The clip is looked up again by id so that the pointer comes from
    // the project's own lookup.
    const VideoClip* clipOf(const QString& path) const {
        const MediaAsset* asset = assetOf(path);
        if (!asset) return nullptr;
        for (const VideoClip& clip : project.timeline().videoClips)
            if (clip.assetId == asset->assetId) return project.videoClipById(clip.clipId);
        return nullptr;
    }

    ScopedSupportDir support;
    // The studio and the project take a pointer to the analytics, so it has to be declared before
    // them and is destroyed after them.
    RecordingAnalytics analytics;
    StudioState studio{&analytics};
    ProjectState project{&analytics, nullptr};
    FakeWorkspaceHub hub;

    // The player world and the composition world as the import sees them: the bench's fields below.
    class BenchPlayer final : public StandInPlayerWorld {
    public:
        // Keeps a reference to the bench rather than copies, so a test can change playing or
        // openFile between two calls and the import sees the new value.
        explicit BenchPlayer(ImportBench& bench) : b(bench) {}
        bool playerPlaying() const override { return b.playing; }
        // Answers by reference, so the value has to live in a field of the bench.
        const std::optional<QString>& currentFilePath() const override { return b.openFile; }
        void adoptOpenFileClip(const QString& clipId) override { b.adoptedClips << clipId; }
        // The body runs at the call, as QCoro tasks start eagerly, so a reload is counted even if
        // the caller does not await the task.
        QCoro::Task<> reloadLoadedProjectMedia() override {
            ++b.mediaReloads;
            co_return;
        }
        QCoro::Task<void> syncAudioPreview(double, bool, bool = false) override {
            ++b.audioSyncs;
            co_return;
        }
        void queueThumbnail(const MediaAsset& asset) override { b.thumbnails << asset.assetId; }

    private:
        ImportBench& b;
    };
    class BenchComposition final : public StandInCompositionWorld {
    public:
        explicit BenchComposition(ImportBench& bench) : b(bench) {}
        void requestPlaylistReload() override { ++b.playlistReloads; }

    private:
        ImportBench& b;
    };
    StandInWorkspaceParts stand;
    BenchPlayer benchPlayer{*this};
    BenchComposition benchComposition{*this};
    // Declared after the hub, the project and the parts it works on, so it is destroyed before
    // them. One test resets it early to play an import part that goes away mid-import.
    std::unique_ptr<WorkspaceMediaImport> import;

    // Keyed by bare file name, so two files of the same name in different folders would share one
    // report.
    QMap<QString, QString> reports;
    QStringList ffmpegRuns;
    bool reportsFail = false;
    bool slowReports = false;
    std::optional<QString> pickedVideo;
    bool pickerFails = false;
    bool playing = false;
    std::optional<QString> openFile;
    QStringList adoptedClips, thumbnails;
    int mediaReloads = 0, playlistReloads = 0, audioSyncs = 0;
};

}  // namespace media_import_test

using media_import_test::ImportBench;

// Five files are dropped and two get through. The text file and the .wav are turned away, and
// gone.mp4 has a fitting extension but does not exist on disk. The uppercase .MOV is accepted, so
// the extension check ignores case, and tone.mp4 is accepted as a video name and then found to
// hold just sound.
TEST(WorkspaceMediaImport, ADropImportsItsVideosSendsSoundOnlyFilesToTheAudioImportAndSkipsTheRest) {
    ImportBench b;
    const QString clip = b.makeVideo("ride.MOV");
    const QString tone = b.makeTone("tone.mp4");
    const QString voice = b.makeFile("voice.wav");
    const QString notes = b.makeFile("notes.txt");
    const QString gone = b.support.filePath("gone.mp4");

    // The rejected files sit between the accepted ones, so the order of the ffmpeg runs shows that
    // filtering keeps the drop order.
    awaitTask(b.import->handleDroppedFiles({notes, clip, voice, gone, tone}));
    EXPECT_EQ(b.ffmpegRuns, (QStringList{"ride.MOV", "tone.mp4"})) << "only the kept files are read, in drop order";
    ASSERT_EQ(b.project.timeline().videoClips.size(), 1u);
    const MediaAsset* asset = b.assetOf(clip);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->sourceWidth, 160);
    EXPECT_EQ(asset->sourceHeight, 90);
    EXPECT_DOUBLE_EQ(asset->durationMs, 2000);
    EXPECT_EQ(asset->recordingStartEpochMs, media_import_test::reportedRecordingStart());
    // One thumbnail for two imported files: the sound-only one asks for none.
    EXPECT_EQ(b.thumbnails, QStringList{asset->assetId});
    EXPECT_EQ(b.mediaReloads, 1) << "with no file open the project's media open after the new clip";
    ASSERT_EQ(b.project.timeline().audioClips.size(), 1u) << "the sound-only MP4 lands on an audio track";
    EXPECT_EQ(b.audioSyncs, 1);
    EXPECT_EQ(b.import->containerProbeRuns(), 1) << "the sound-only file is not probed as a video";
    EXPECT_TRUE(b.hub.messages.isEmpty());

    // Nothing importable: the stage says what it takes, and only while on screen.
    awaitTask(b.import->handleDroppedFiles({voice, notes, gone}));
    EXPECT_EQ(b.hub.messages, QStringList{"Drop a video file (MP4, MOV, M4V, INSV, or GoPro .360) to open it."});
    // With the stage off screen the same kind of drop adds no second message, so the count below
    // stays at 1.
    b.hub.mounted = false;
    awaitTask(b.import->handleDroppedFiles({notes}));
    EXPECT_EQ(b.hub.messages.size(), 1);
    EXPECT_EQ(b.project.timeline().videoClips.size(), 1u);
    EXPECT_EQ(b.project.timeline().audioClips.size(), 1u);
}

// Three picks on one bench: a path with no file behind it, a picker that throws, and a readable
// file. Messages pile up in the hub, so the checks read the last one.
TEST(WorkspaceMediaImport, ThePickerOpensAReadableFileAndReportsWhatWentWrong) {
    ImportBench b;
    const QString clip = b.makeVideo("picked.mp4");
    b.pickedVideo = b.support.filePath("gone.mp4");
    awaitTask(b.import->openVideoPickerNow());
    EXPECT_EQ(b.hub.messages.last(), "Selected file could not be read.");
    EXPECT_FALSE(b.studio.videoPath().has_value());

    b.pickerFails = true;
    awaitTask(b.import->openVideoPickerNow());
    EXPECT_EQ(b.hub.messages.last(), "Could not open file picker: no portal");
    // One failure after two bad picks: the unreadable file is just told to the user, while the
    // thrown error is also recorded as a failure.
    ASSERT_EQ(b.hub.failures.size(), 1u);
    EXPECT_EQ(b.hub.failures.front().second, FailureOperation::mediaImport);

    b.pickerFails = false;
    b.pickedVideo = clip;
    awaitTask(b.import->openVideoPickerNow());
    EXPECT_EQ(b.studio.videoPath(), clip);
}

TEST(WorkspaceMediaImport, FailedProbesDegradeToZerosAndAnUndecodableSoundFileIsNamed) {
    ImportBench b;
    // No readable movie box and no ffmpeg: the asset still lands, with what the probes found.
    const QString broken = b.makeFile("broken.mp4", QByteArray(4096, '\x7f'));
    // Stays set to the end of the test, so the runs for clip.mp4 below throw as well.
    b.reportsFail = true;
    const std::optional<QString> clipId = awaitTask(b.import->importVideoFile(broken, std::nullopt));
    ASSERT_TRUE(clipId.has_value());
    const MediaAsset* asset = b.assetOf(broken);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->sourceWidth, 0);
    EXPECT_EQ(asset->sourceHeight, 0);
    EXPECT_DOUBLE_EQ(asset->durationMs, 0);
    EXPECT_FALSE(asset->recordingStartEpochMs.has_value());
    // A probe that throws is absorbed: the import goes on and nothing is recorded as a failure.
    EXPECT_TRUE(b.hub.failures.empty());

    // A real picture whose ffmpeg run fails keeps its movie box facts.
    const QString clip = b.makeVideo("clip.mp4", 3);
    awaitTask(b.import->importVideoFile(clip, std::nullopt));
    ASSERT_NE(b.assetOf(clip), nullptr);
    EXPECT_EQ(b.assetOf(clip)->sourceWidth, 160);
    // The length is read from the container here, not from the script. The 50 ms margin leaves
    // room for a little over one frame, which lasts 40 ms at 25 fps.
    EXPECT_NEAR(b.assetOf(clip)->durationMs, 3000, 50);
    EXPECT_FALSE(b.assetOf(clip)->recordingStartEpochMs.has_value());

    const QString noise = b.makeFile("noise.wav");
    // The path without an extension is passed over silently; the single message names noise.wav,
    // whose bytes are not audio.
    awaitTask(b.import->addAudioPaths({b.support.filePath("noextension"), noise}));
    EXPECT_EQ(b.hub.messages, QStringList{"Could not import audio from noise.wav. Check that the file has a decodable audio stream."});
    EXPECT_TRUE(b.project.timeline().audioClips.empty());
}

// The batch starts at 10000 on track 1. A second clip of 2000 ms ends at 12000, and the third has
// to start there. The missing file between them takes neither a placement nor any time.
TEST(WorkspaceMediaImport, APlacedBatchLandsEndToEndOnItsTrack) {
    // The same batch with and without a file open in the player: the two import paths place alike.
    for (const bool fileOpen : {false, true}) {
        SCOPED_TRACE(fileOpen ? "a file open" : "nothing open");
        ImportBench b;
        const QString first = b.makeVideo("first.mp4");
        const QString second = b.makeVideo("second.mp4", 2);
        const QString third = b.makeVideo("third.mp4", 3);
        awaitTask(b.import->addVideoPaths({first}, std::nullopt));
        ASSERT_EQ(b.project.timeline().videoClips.size(), 1u);
        // Set after first.mp4 has joined the project, so the open file already has its clip when
        // the batch begins.
        if (fileOpen) b.openFile = first;
        // The first import has already reloaded the media once, so the batch is measured from
        // here.
        const int reloadsBefore = b.mediaReloads;

        awaitTask(b.import->addVideoPaths({second, b.support.filePath("missing.mp4"), third}, VideoImportPlacement{1, 10000}));
        // The list covers the import's whole life: entry 0 is the unplaced first.mp4, entries 1
        // and 2 are the batch.
        const auto& asked = b.import->placementsAsked();
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_FALSE(asked[0].has_value());
        ASSERT_TRUE(asked[1] && asked[2]);
        EXPECT_EQ(asked[1]->trackIndex, 1);
        EXPECT_DOUBLE_EQ(asked[1]->timelineStartMs, 10000);
        const VideoClip* placedSecond = b.clipOf(second);
        const VideoClip* placedThird = b.clipOf(third);
        ASSERT_TRUE(placedSecond && placedThird);
        EXPECT_EQ(placedSecond->trackIndex, 1);
        EXPECT_DOUBLE_EQ(placedSecond->timelineStartMs, 10000);
        // Taken from the clip as it was placed rather than from a fixed 12000, because the encoded
        // length is what the next start has to follow.
        const double secondEndMs = placedSecond->timelineStartMs + (placedSecond->sourceOutMs - placedSecond->sourceInMs);
        EXPECT_EQ(asked[2]->trackIndex, 1);
        EXPECT_DOUBLE_EQ(asked[2]->timelineStartMs, secondEndMs);
        EXPECT_EQ(placedThird->trackIndex, 1);
        EXPECT_DOUBLE_EQ(placedThird->timelineStartMs, secondEndMs);
        if (fileOpen) {
            EXPECT_EQ(b.playlistReloads, 2) << "each new clip joins the open player's playlist";
            EXPECT_EQ(b.mediaReloads, reloadsBefore);
        } else {
            EXPECT_EQ(b.playlistReloads, 0);
            EXPECT_EQ(b.mediaReloads, reloadsBefore + 2);
        }
    }
}

// The player has opened.mp4 open but the project does not know it. Adding another file therefore
// yields two clips, and the player is told the id of the one that belongs to its open file.
TEST(WorkspaceMediaImport, TheFileOpenInThePlayerJoinsTheProjectBeforeTheNewOne) {
    ImportBench b;
    const QString opened = b.makeVideo("opened.mp4");
    const QString added = b.makeVideo("added.mp4");
    b.openFile = opened;
    awaitTask(b.import->addVideoPaths({added}, std::nullopt));
    ASSERT_EQ(b.project.timeline().videoClips.size(), 2u);
    ASSERT_NE(b.clipOf(opened), nullptr);
    EXPECT_EQ(b.adoptedClips, QStringList{b.clipOf(opened)->clipId});
    // The same file again adds nothing and answers its clip.
    const std::optional<QString> again = awaitTask(b.import->importVideoFile(added, std::nullopt));
    EXPECT_EQ(again, b.clipOf(added)->clipId);
    EXPECT_EQ(b.project.timeline().videoClips.size(), 2u);
    EXPECT_EQ(b.import->containerProbeRuns(), 2) << "a file the project holds unchanged is not probed again";
}

// Each case cuts in while the first file's report is pending. When the import resumes it has to
// notice that its project, its own object or the workspace is no longer the one it started with,
// and leave without adding the asset it was working on.
TEST(WorkspaceMediaImport, AProjectOpenedOrTheImportGoneMidwayStopsTheImport) {
    struct Case {
        const char* name;
        bool byImportVideoFile;  // else a batch through addVideoPaths
        std::function<void(ImportBench&)> interrupt;
    };
    // Outlives the benches of the loop, since one case leaves the hub holding a bare pointer to
    // it.
    auto other = std::make_shared<ProjectState>(nullptr, nullptr);
    // Loading another project keeps the object and changes its id; swapping the held pointer
    // changes the object and leaves the bench's project as it was. Both have to stop the import.
    // The last two cases take away the import itself and the hub's alive flag.
    const std::vector<Case> cases{
        {"another project opened, batch", false,
         [](ImportBench& b) {
             Project next;
             next.projectId = QStringLiteral("second");
             b.project.loadProject(next);
         }},
        {"another project opened, single file", true,
         [](ImportBench& b) {
             Project next;
             next.projectId = QStringLiteral("second");
             b.project.loadProject(next);
         }},
        {"another project object held", false, [other](ImportBench& b) { b.hub.heldValue.project = other.get(); }},
        {"the import part destroyed", false, [](ImportBench& b) { b.import.reset(); }},
        {"the workspace gone", true, [](ImportBench& b) { *b.hub.alive = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportBench b;
        const QString a = b.makeVideo("a.mp4");
        const QString second = b.makeVideo("b.mp4");
        b.slowReports = true;
        // The call runs up to the first wait and hands back the unfinished task. The lambda turns
        // importVideoFile()'s result into a Task<void> so that both branches have one type. It
        // captures nothing and takes the path by value, so the coroutine does not depend on the
        // temporary lambda.
        QCoro::Task<void> importing = c.byImportVideoFile
                                          ? [](ImportBench& b, QString path) -> QCoro::Task<void> {
                                                co_await b.import->importVideoFile(path, std::nullopt);
                                            }(b, a)
                                          : b.import->addVideoPaths({a, second}, std::nullopt);
        // The import waits on the first file's report now.
        ASSERT_EQ(b.ffmpegRuns, QStringList{"a.mp4"});
        c.interrupt(b);
        // The task still has to finish after the interruption, even with the import destroyed, or
        // this wait would not return.
        awaitTask(std::move(importing));
        EXPECT_EQ(b.ffmpegRuns, QStringList{"a.mp4"}) << "the rest of the batch is not read";
        EXPECT_TRUE(b.project.assets().empty());
        EXPECT_TRUE(b.project.timeline().videoClips.empty());
        EXPECT_TRUE(other->timeline().videoClips.empty());
        EXPECT_EQ(b.mediaReloads, 0);
        EXPECT_TRUE(b.thumbnails.isEmpty());
    }
}

// While the player plays, the import takes the size from the container and puts off the ffmpeg run
// that yields the recording start. The asset's id waits in a list until runDeferredProbes() is
// called with the player stopped.
TEST(WorkspaceMediaImport, AnImportWhilePlayingReadsItsRecordingStartOnceStopped) {
    ImportBench b;
    const QString clip = b.makeVideo("playing.mp4");
    b.playing = true;
    const std::optional<QString> clipId = awaitTask(b.import->importVideoFile(clip, std::nullopt));
    ASSERT_TRUE(clipId.has_value());
    const QString assetId = b.project.videoClipById(*clipId)->assetId;
    EXPECT_TRUE(b.ffmpegRuns.isEmpty()) << "no ffmpeg while the player plays";
    EXPECT_EQ(b.project.assetById(assetId)->sourceWidth, 160);
    EXPECT_TRUE(b.import->deferredProbeAssetIds().contains(assetId));
    // Called while still playing, this starts nothing and leaves the asset waiting.
    b.import->runDeferredProbes();
    EXPECT_TRUE(b.ffmpegRuns.isEmpty()) << "still playing";

    b.playing = false;
    b.import->runDeferredProbes();
    // The list is emptied as the probes start, before their answers arrive, so a second call
    // cannot start the same one again.
    EXPECT_TRUE(b.import->deferredProbeAssetIds().isEmpty());
    // There is no task to await here, so the loop turns the event loop until the start time lands.
    // It gives up after 100 rounds of at most about 10 ms, and the check below then fails instead
    // of hanging.
    for (int i = 0; i < 100 && !b.project.assetById(assetId)->recordingStartEpochMs; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(b.project.assetById(assetId)->recordingStartEpochMs, media_import_test::reportedRecordingStart());
    EXPECT_EQ(b.ffmpegRuns, QStringList{"playing.mp4"});
    b.import->runDeferredProbes();
    EXPECT_EQ(b.ffmpegRuns.size(), 1) << "each asset is read once";
}
