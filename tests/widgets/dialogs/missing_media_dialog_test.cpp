/*
 * Checks how media whose files have gone is found, listed and relinked, first through plain
 * functions on a Project, then through MissingMediaDialogState, and last through the dialog's
 * widgets. The files are real ones in a temporary folder, so a relink shows by the size and time
 * it reads from disk. Picks go through FakePicker, which hands out answers set by the test; the
 * last test drives the real file dialogs instead. Linking runs as a coroutine, so the state tests
 * wait for its task, while the dialog tests click and wait for a text.
 */
#include "app/widgets/dialogs/missing_media_dialog.h"

#include "app/audio/audio_model.h"
#include "app/project/missing_media_dialog_state.h"
#include "app/project/missing_media_utils.h"
#include "app/widgets/common/elided_label.h"
#include "app/widgets/common/file_dialog_media_picker.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <deque>

using namespace kestrovan;

namespace {

// Creates the folder too, since saving a pixmap makes no directories and the tests don't check the
// result of save(): without the folder the pictures would be lost while the tests still pass.
QString screenshotPathInMissingMediaDialog(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/missing_media_dialog";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Writes a file of `size` bytes whose modification time is `mtimeMs`.
QString writeFile(const QString& path, int size, int64_t mtimeMs = 1'700'000'000'123) {
    // QFile makes no directories, so the parents come first; a test can then name a nested path
    // such as "found/sub/deep.mp4" directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    file.flush();  // a later write would move the time again
    // setFileTime needs an open file, so it has to stand before close().
    EXPECT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeMs), QFileDevice::FileModificationTime));
    file.close();
    return path;
}

// The size 1 and time 2 are fillers that differ from what the relinking tests expect afterwards
// (300, 77 or 1234 bytes, for example), so a relink that failed to copy the new file's values
// would show. The default length of 65'400 ms must survive a relink unchanged.
MediaAsset video(const QString& id, const QString& path, double durationMs = 65'400) {
    MediaAsset asset;
    asset.assetId = id;
    asset.filePath = path;
    asset.durationMs = durationMs;
    asset.sourceWidth = 1920;
    asset.fileSizeBytes = 1;
    asset.fileMtimeMs = 2;
    return asset;
}

// By default an imported file with no source video. A test that wants audio taken out of a video
// sets the kind, the source video's id, or both, since either one has an effect on which files the
// picker offers.
AudioAsset audio(const QString& id, const QString& path, AudioAssetKind kind = AudioAssetKind::importedFile,
                 std::optional<QString> sourceVideo = std::nullopt, int64_t durationMs = 3'725'000) {
    AudioAsset asset;
    asset.id = id;
    asset.sourcePath = path;
    asset.kind = kind;
    asset.sourceVideoAssetId = std::move(sourceVideo);
    asset.durationMs = durationMs;
    asset.sampleRate = 44100;
    return asset;
}

// Keeps the order of the items, so comparing the result checks the order of the rows as well as
// which ones are there.
QStringList ids(const std::vector<MissingMediaItem>& items) {
    QStringList out;
    for (const MissingMediaItem& item : items) out << item.id();
    return out;
}

// Answers the link actions' pickers from a queue and records what they asked; a held answer waits
// until the test releases it.
class FakePicker final : public MediaLinkPicker {
public:
    // For a folder request `groups` stays empty, because file types are passed only to pickFile.
    struct Request {
        bool folder = false;
        std::vector<MediaFileTypeGroup> groups;
        QString confirmLabel;
    };
    // One answer is taken from the front for each request that isn't held. A nullopt entry and an
    // empty queue give the same result, a pick without a path.
    std::deque<std::optional<QString>> answers;
    std::vector<Request> requests;
    bool hold = false;
    // Null until a request is held; the next held request replaces it, so one can be outstanding
    // at a time.
    std::shared_ptr<QPromise<std::optional<QString>>> held;

    // Records the request before it answers, so a test can look at what was asked even while the
    // answer is still held.
    QCoro::Task<std::optional<QString>> pickFolder(QString confirmLabel) override {
        requests.push_back({true, {}, confirmLabel});
        return answer();
    }
    QCoro::Task<std::optional<QString>> pickFile(std::vector<MediaFileTypeGroup> groups, QString confirmLabel) override {
        requests.push_back({false, std::move(groups), confirmLabel});
        return answer();
    }
    // Needs a request that was made with `hold` set, since that is what creates the promise. The
    // result goes in before finish(), because a finished future takes no more results.
    void release(std::optional<QString> value) {
        held->addResult(std::move(value));
        held->finish();
    }

private:
    QCoro::Task<std::optional<QString>> answer() {
        // `hold` is read when the request arrives, so it must be set before linking starts. The
        // coroutine then suspends on the future and goes on once release() finishes the promise;
        // otherwise it runs through without suspending.
        if (hold) {
            held = std::make_shared<QPromise<std::optional<QString>>>();
            held->start();
            QFuture<std::optional<QString>> future = held->future();
            std::optional<QString> value = co_await future;
            co_return value;
        }
        std::optional<QString> value;
        if (!answers.empty()) {
            value = answers.front();
            answers.pop_front();
        }
        co_return value;
    }
};

// The folder and its contents go away with this object, so it has to outlive whatever reads the
// files. path() only builds a name and creates nothing.
struct Media {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

}  // namespace

// ---- Rules

TEST(MissingMediaRules, MissingAssetsFollowTheFilesAndAudioFromAMissingVideoIsListedThroughIt) {
    Media m;
    Project project;
    // One video of each sort: "a" has its file, "b" lacks even its folder, "c" lacks the file
    // alone, and "d" names a path that exists but is a directory.
    project.assets = {video("a", writeFile(m.path("a.mp4"), 10)), video("b", m.path("gone/b.mp4")),
                      video("c", m.path("c.mp4")), video("d", m.dir.path())};  // a folder is no file
    project.audioAssets = {
        audio("from-b", m.path("gone/b.mp4"), AudioAssetKind::videoStream, "b"),     // its video is missing too
        audio("from-a", m.path("gone/a-audio.m4a"), AudioAssetKind::videoStream, "a"),  // its video exists
        audio("orphan", m.path("gone/x.wav"), AudioAssetKind::videoStream, "nothing"),  // no such video
        audio("present", writeFile(m.path("song.mp3"), 5)),
        audio("music", m.path("gone/music.wav")),
    };
    QStringList videos;
    for (const MediaAsset& asset : missingMediaAssets(project)) videos << asset.assetId;
    EXPECT_EQ(videos, QStringList({"b", "c", "d"}));
    QStringList audios;
    for (const AudioAsset& asset : missingAudioAssets(project)) audios << asset.id;
    // "from-b" is left out although its file is gone, because relinking video "b" will repoint it.
    // "orphan" also names a source video, but none with that id is in the project, so it needs a
    // row of its own.
    EXPECT_EQ(audios, QStringList({"from-a", "orphan", "music"}));
}

TEST(MissingMediaRules, RelinkingAVideoRepointsItsExtractedAudioAndNothingElse) {
    Project project;
    project.name = QStringLiteral("Ride");
    project.assets = {video("a", "/old/a.mp4"), video("b", "/old/b.mp4")};
    project.audioAssets = {audio("from-a", "/old/a.mp4", AudioAssetKind::videoStream, "a"),
                           audio("from-b", "/old/b.mp4", AudioAssetKind::videoStream, "b"), audio("music", "/old/m.wav")};
    // Carries the same id "a" as the asset it replaces; the new path, size and time are what
    // should spread to the audio extracted from that video.
    MediaAsset moved = video("a", "/new/a.mp4");
    moved.fileSizeBytes = 4096;
    moved.fileMtimeMs = 1234;
    const Project relinked = relinkMediaAssetInProject(project, moved);
    EXPECT_EQ(relinked.name, "Ride");
    EXPECT_EQ(relinked.assets[0].filePath, "/new/a.mp4");
    EXPECT_EQ(relinked.assets[1].filePath, "/old/b.mp4");
    EXPECT_EQ(relinked.audioAssets[0].sourcePath, "/new/a.mp4");
    EXPECT_EQ(relinked.audioAssets[0].fileSizeBytes, 4096);
    EXPECT_EQ(relinked.audioAssets[0].fileMtimeMs, 1234);
    // The audio takes over the video's path, size and time but keeps its own properties, here the
    // sample rate set by audio().
    EXPECT_EQ(relinked.audioAssets[0].sampleRate, 44100);
    EXPECT_EQ(relinked.audioAssets[1].sourcePath, "/old/b.mp4");
    EXPECT_EQ(relinked.audioAssets[2].sourcePath, "/old/m.wav");

    // Starts from `project` again, not from `relinked`. The "/old" paths expected below therefore
    // also show that the first relink returned a changed copy and left its input alone.
    const Project audioOnly = relinkAudioAssetInProject(project, project.audioAssets[2].relinked("/new/m.wav", 7, 8));
    EXPECT_EQ(audioOnly.audioAssets[2].sourcePath, "/new/m.wav");
    EXPECT_EQ(audioOnly.audioAssets[0].sourcePath, "/old/a.mp4");
    EXPECT_EQ(audioOnly.assets[0].filePath, "/old/a.mp4");
}

TEST(MissingMediaRules, RowTexts) {
    // Lengths are rounded to whole seconds: 59'600 ms is 59.6 s and becomes 60, shown as "1:00",
    // while 400 ms becomes "0:00". Minutes don't roll over into hours, so 3725 s is 62 * 60 + 5,
    // or "62:05". Zero and negative lengths count as unknown and give "-".
    const struct {
        double durationMs;
        const char* text;
    } durations[] = {{0, "-"}, {-5, "-"}, {65'400, "1:05"}, {59'600, "1:00"}, {3'725'000, "62:05"}, {400, "0:00"}};
    for (const auto& c : durations) EXPECT_EQ(missingMediaDurationText(c.durationMs), c.text) << c.durationMs;
    EXPECT_EQ(mediaFileNameOfPath("/footage/day 1/CLIP.MP4"), "CLIP.MP4");
    // A trailing slash leaves nothing after the last separator, hence the empty name; the bare
    // root is the exception and is returned as it stands.
    EXPECT_EQ(mediaFileNameOfPath("/footage/day 1/"), "");
    EXPECT_EQ(mediaFileNameOfPath("/"), "/");

    // The kind isn't set for the first check, so "Video" also pins down the default kind of a new
    // item.
    MissingMediaItem item;
    item.mediaAsset = video("v", "/x.mp4");
    EXPECT_EQ(item.typeText(), "Video");
    item.kind = MissingMediaKind::audio;
    const struct {
        AudioAssetKind kind;
        const char* text;
    } kinds[] = {{AudioAssetKind::recording, "Recording"},
                 {AudioAssetKind::videoStream, "Video audio"},
                 {AudioAssetKind::importedFile, "Audio"},
                 {AudioAssetKind::generatedAi, "Audio"}};
    for (const auto& c : kinds) {
        item.audioAsset = audio("a", "/a.wav", c.kind);
        EXPECT_EQ(item.typeText(), c.text);
    }
}

// ---- Linking by folder

TEST(MissingMediaLinking, AFolderRelinksByCaseFreeFileNameAtItsTopLevelOnly) {
    Media m;
    const QString folder = m.path("found");
    // The file is upper case while the project asks for "clip.mp4", so a match has to ignore case
    // and yet store the path as spelled on disk.
    const QString clip = writeFile(folder + "/CLIP.MP4", 300, 1'650'000'000'999);
    writeFile(folder + "/sub/deep.mp4", 10);
    writeFile(folder + "/notes.txt", 10);
    writeFile(folder + "/README", 10);
    writeFile(folder + "/Song.WAV", 20);
    const QString target = writeFile(m.path("elsewhere/linked.mov"), 44, 1'600'000'000'000);
    ASSERT_TRUE(QFile::link(target, folder + "/linked.mov"));

    Project project;
    // "one" and "two" share a file name from different folders. "deep", "txt" and "bare" do have
    // files of their name under the folder, but in a subfolder, with an extension that isn't
    // media, and with no extension, so they should stay missing.
    project.assets = {video("one", "/old/day1/clip.mp4"), video("two", "/old/day2/clip.mp4"), video("deep", "/old/deep.mp4"),
                      video("txt", "/old/notes.txt"), video("bare", "/old/README"), video("link", "/old/linked.mov")};
    project.audioAssets = {audio("extracted", "/old/day1/clip.mp4", AudioAssetKind::videoStream, "one"),
                           audio("song", "/old/song.wav")};
    auto picker = std::make_shared<FakePicker>();
    picker->answers = {folder};
    MissingMediaDialogState state(project, {}, picker);
    // With no unreadable paths passed in, the folder option starts switched on; export mode
    // further down starts with it off.
    ASSERT_TRUE(state.linkFolderMatches());
    int rebuilds = 0;
    QObject::connect(&state, &MissingMediaDialogState::rebuildRequested, [&] { ++rebuilds; });
    // Videos come before audio. "extracted" has no row because its video "one" is missing and
    // listed.
    ASSERT_EQ(ids(state.missingItems()), QStringList({"one", "two", "deep", "txt", "bare", "link", "song"}));

    testkit::waitForTask(state.linkMedia());
    ASSERT_EQ(picker->requests.size(), 1u);
    EXPECT_TRUE(picker->requests[0].folder);
    EXPECT_EQ(picker->requests[0].confirmLabel, "Link Media");
    // Four rows are linked by this one pick, yet the view is asked to rebuild once, after the
    // whole batch.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(ids(state.missingItems()), QStringList({"deep", "txt", "bare"}));
    const Project& linked = state.project();
    // Both missing videos of one name go to the one file, with its size and time.
    for (int i : {0, 1}) {
        EXPECT_EQ(linked.assets[i].filePath, clip);
        EXPECT_EQ(linked.assets[i].fileSizeBytes, 300);
        EXPECT_EQ(linked.assets[i].fileMtimeMs, 1'650'000'000'999);
        // Size and time come from the file found, but the length stays what the project had
        // stored.
        EXPECT_EQ(linked.assets[i].durationMs, 65'400);
    }
    EXPECT_EQ(linked.audioAssets[0].sourcePath, clip);
    EXPECT_EQ(linked.audioAssets[0].fileSizeBytes, 300);
    EXPECT_EQ(linked.audioAssets[1].sourcePath, folder + "/Song.WAV");
    // A link at the top level is followed: its target's status.
    EXPECT_EQ(linked.assets[5].filePath, folder + "/linked.mov");
    // The stored path is that of the link, while 44 bytes and the time belong to the file it
    // points to.
    EXPECT_EQ(linked.assets[5].fileSizeBytes, 44);
    EXPECT_EQ(linked.assets[5].fileMtimeMs, 1'600'000'000'000);
}

TEST(MissingMediaLinking, OfTwoNamesThatDifferOnlyInCaseTheLaterWins) {
    Media m;
    writeFile(m.path("box/CLIP.MP4"), 1);
    // The survivor is the file written second, whose name also sorts after "CLIP.MP4" by character
    // code. Both can exist side by side only on a file system that tells case apart.
    const QString later = writeFile(m.path("box/clip.mp4"), 2);
    const MediaFolderIndex index = indexMediaFolder(m.path("box"));
    ASSERT_EQ(index.size(), 1);
    // Keys are lower-cased names and values are full paths, so a lookup has to lower-case the name
    // it asks for.
    EXPECT_EQ(index.value("clip.mp4"), later);
    // The index function throws for a folder it can't list; the dialog state given such a folder
    // changes nothing instead, as the next test checks.
    EXPECT_THROW(indexMediaFolder(m.path("no-such-folder")), std::runtime_error);
}

TEST(MissingMediaLinking, NoFolderOrACancelledPickerChangesNothing) {
    Media m;
    writeFile(m.path("file.mp4"), 1);
    // The answers are a cancelled pick, an empty path, a folder that doesn't exist, and a file
    // where a folder is wanted. That file has the missing video's name, so an answer wrongly
    // accepted could turn into a match.
    for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(QString()),
                                                  std::optional<QString>(m.path("missing-folder")),
                                                  std::optional<QString>(m.path("file.mp4"))}) {
        Project project;
        project.assets = {video("v", "/old/file.mp4")};
        auto picker = std::make_shared<FakePicker>();
        picker->answers = {answer};
        MissingMediaDialogState state(project, {}, picker);
        int rebuilds = 0;
        QObject::connect(&state, &MissingMediaDialogState::rebuildRequested, [&] { ++rebuilds; });
        testkit::waitForTask(state.linkMedia());
        EXPECT_EQ(rebuilds, 0);
        EXPECT_EQ(state.project().assets[0].filePath, "/old/file.mp4");
    }
}

TEST(MissingMediaLinking, ADialogClosedWhileAPickerWaitsIsLeftAlone) {
    Media m;
    const QString file = writeFile(m.path("v.mp4"), 1);
    for (const bool folder : {true, false}) {
        Project project;
        project.assets = {video("v", "/old/v.mp4")};
        auto picker = std::make_shared<FakePicker>();
        picker->hold = true;
        MissingMediaDialogState state(project, {}, picker);
        state.setLinkFolderMatches(folder);
        // Runs as far as the held picker answer and then returns, which is why close() can come in
        // between. Waiting for the task before release() would not end.
        QCoro::Task<void> linking = state.linkMedia();
        state.close();
        // In both rounds the answer would link the video if the state were still open: the folder
        // holds a "v.mp4", and the file is that same one.
        picker->release(folder ? m.dir.path() : file);
        testkit::waitForTask(std::move(linking));
        EXPECT_EQ(state.project().assets[0].filePath, "/old/v.mp4");
        EXPECT_EQ(state.missingItems().size(), 1u);
    }
}

// ---- Linking one file

TEST(MissingMediaLinking, WithTheFolderOptionOffOnePressOffersOnePickerForTheFirstRow) {
    Media m;
    const QString picked = writeFile(m.path("new.mp4"), 77, 1'700'000'000'500);
    Project project;
    project.assets = {video("v", "/old/v.mp4")};
    // "extracted" is a video stream without a source id, and "from-video" is an imported file with
    // one. Both count as audio out of a video, so either mark alone is enough; "voice" has
    // neither.
    project.audioAssets = {audio("extracted", "/old/x.m4a", AudioAssetKind::videoStream),
                           audio("from-video", "/old/y.m4a", AudioAssetKind::importedFile, "v2"),
                           audio("voice", "/old/voice.wav", AudioAssetKind::recording)};
    auto picker = std::make_shared<FakePicker>();
    // The first answer serves the button press; the three empty ones cancel the single picks in
    // the loop below, so its rows stay listed.
    picker->answers = {picked, std::nullopt, std::nullopt, std::nullopt};
    MissingMediaDialogState state(project, {}, picker);
    state.setLinkFolderMatches(false);
    ASSERT_EQ(state.missingItems().size(), 4u);

    testkit::waitForTask(state.linkMedia());
    ASSERT_EQ(picker->requests.size(), 1u);
    EXPECT_FALSE(picker->requests[0].folder);
    EXPECT_EQ(picker->requests[0].confirmLabel, "Use This Video");
    EXPECT_EQ(picker->requests[0].groups, std::vector<MediaFileTypeGroup>{videoFileTypeGroup()});
    EXPECT_EQ(videoFileTypeGroup().extensions, QStringList({"mp4", "mov", "m4v", "insv", "360"}));
    EXPECT_EQ(state.project().assets[0].filePath, picked);
    EXPECT_EQ(state.project().assets[0].fileSizeBytes, 77);
    EXPECT_EQ(state.project().assets[0].fileMtimeMs, 1'700'000'000'500);
    EXPECT_EQ(ids(state.missingItems()), QStringList({"extracted", "from-video", "voice"}));

    // Audio out of a video file is looked for among videos; other audio among both.
    for (const MissingMediaItem& item : state.missingItems()) testkit::waitForTask(state.linkItem(item));
    ASSERT_EQ(picker->requests.size(), 4u);
    EXPECT_EQ(picker->requests[1].groups, std::vector<MediaFileTypeGroup>{videoFileTypeGroup()});
    EXPECT_EQ(picker->requests[2].groups, std::vector<MediaFileTypeGroup>{videoFileTypeGroup()});
    EXPECT_EQ(picker->requests[3].groups, (std::vector<MediaFileTypeGroup>{audioFileTypeGroup(), videoFileTypeGroup()}));
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(picker->requests[i].confirmLabel, "Use This File");
    EXPECT_EQ(audioFileTypeGroup().label, "Audio");
    // Each extension is listed in lower and upper case, since name filters can be case-sensitive;
    // "360" has no letters and so appears twice alike.
    EXPECT_EQ(FileDialogMediaPicker::nameFilters({videoFileTypeGroup()}).first(),
              "Video (*.mp4 *.MP4 *.mov *.MOV *.m4v *.M4V *.insv *.INSV *.360 *.360)");

    // A picked file that has gone since changes nothing.
    picker->answers = {m.path("gone.wav")};
    // The last row is still "voice", the third audio asset, because its earlier pick was
    // cancelled.
    testkit::waitForTask(state.linkItem(state.missingItems().back()));
    EXPECT_EQ(state.project().audioAssets[2].sourcePath, "/old/voice.wav");
}

TEST(MissingMediaLinking, ExportModeListsUnreadableFilesUntilRelinkedEvenToTheSameFile) {
    Media m;
    const QString unreadable = writeFile(m.path("bad.mp4"), 9);
    const QString fine = writeFile(m.path("fine.mp4"), 9);
    Project project;
    project.assets = {video("bad", unreadable), video("fine", fine)};
    project.audioAssets = {audio("bad-sound", unreadable, AudioAssetKind::videoStream, "bad"),
                           audio("music", writeFile(m.path("music.wav"), 3))};
    auto picker = std::make_shared<FakePicker>();
    picker->answers = {unreadable};
    // Passing unreadable paths is what switches on export mode. Both files exist, so without that
    // list neither would be counted as missing.
    MissingMediaDialogState state(project, {unreadable, m.path("music.wav")}, picker);
    EXPECT_TRUE(state.exportMode());
    EXPECT_FALSE(state.linkFolderMatches());
    EXPECT_EQ(ids(state.missingItems()), QStringList({"bad", "music"}));
    // Of two videos and two audio assets, "bad" and "music" are listed, which leaves 4 - 2 = 2.
    // "bad-sound" counts as linked though it uses the same unreadable file, because its video
    // stands for it.
    EXPECT_EQ(state.linkedMediaCount(), 2);

    // The pick is the very path that was unreadable; choosing it again is enough to take "bad" off
    // the list.
    testkit::waitForTask(state.linkMedia());
    EXPECT_EQ(ids(state.missingItems()), QStringList({"music"}));
    EXPECT_TRUE(state.unreadableMediaAssetIds().isEmpty());
}

// ---- The dialog

namespace {

QLabel* countLabel(MissingMediaDialog& dialog) { return dialog.findChild<QLabel*>("missing-media-count"); }
QPushButton* primary(MissingMediaDialog& dialog) { return dialog.findChild<QPushButton*>("missing-media-primary"); }
QString cell(MissingMediaDialog& dialog, int row, MissingMediaRows::Column column) {
    return dialog.rows().cellText(row, column);
}
// rowRect() is taken in the coordinates of the rows widget, so the click must go to that widget
// and not to the dialog.
void clickRow(MissingMediaDialog& dialog, int row) {
    QTest::mouseClick(&dialog.rows(), Qt::LeftButton, {}, dialog.rows().rowRect(row).center());
}

}  // namespace

TEST(MissingMediaDialogScreen, CountsLinkedMediaAndClosesWithTheRepairedCopy) {
    Media m;
    const QString moved = writeFile(m.path("moved/clip-b.mp4"), 1234, 1'700'000'000'000);
    Project project;
    project.assets = {video("a", writeFile(m.path("a.mp4"), 1)), video("b", "/Volumes/Card/DCIM/clip-b.mp4", 59'600)};
    project.audioAssets = {audio("s1", writeFile(m.path("s1.wav"), 1)), audio("s2", writeFile(m.path("s2.wav"), 1)),
                           audio("s3", writeFile(m.path("s3.wav"), 1))};
    auto picker = std::make_shared<FakePicker>();
    picker->answers = {moved};
    MissingMediaDialog dialog(project, {}, picker);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.windowTitle(), "Link media");
    EXPECT_EQ(dialog.size(), QSize(760, 620));
    EXPECT_EQ(dialog.findChild<QLabel*>("missing-media-explanation")->text(),
              "Couldn't find some of the imported media files. Link the media files then edit.");
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("missing-media-folder-option")->isChecked());
    // Two videos and three audio assets make 5, and one video is missing, hence 4/5.
    EXPECT_EQ(countLabel(dialog)->text(), "4/5 media linked");
    EXPECT_EQ(countLabel(dialog)->palette().color(QPalette::WindowText), QColor::fromRgba(0xFFFACC15));
    EXPECT_EQ(primary(dialog)->text(), "Link media");
    ASSERT_EQ(dialog.rows().rowCount(), 1);
    EXPECT_EQ(cell(dialog, 0, MissingMediaRows::type), "Video");
    EXPECT_EQ(cell(dialog, 0, MissingMediaRows::name), "clip-b.mp4");
    EXPECT_EQ(cell(dialog, 0, MissingMediaRows::path), "/Volumes/Card/DCIM/clip-b.mp4");
    EXPECT_EQ(cell(dialog, 0, MissingMediaRows::duration), "1:00");
    dialog.grab().save(screenshotPathInMissingMediaDialog("1-editing-one-missing"));

    // The row's click picks one file for that row.
    clickRow(dialog, 0);
    // The click only starts the linking task, so the new count is waited for before the other
    // widgets are checked.
    ASSERT_TRUE(testkit::waitUntil([&] { return countLabel(dialog)->text() == "5/5 media linked"; }));
    EXPECT_EQ(countLabel(dialog)->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF22C55E));
    EXPECT_EQ(primary(dialog)->text(), "Done");
    EXPECT_EQ(dialog.rows().rowCount(), 0);
    dialog.grab().save(screenshotPathInMissingMediaDialog("2-editing-all-linked"));

    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.repairedProject().has_value());
    EXPECT_EQ(dialog.repairedProject()->assets[1].filePath, moved);
    EXPECT_EQ(dialog.repairedProject()->assets[1].fileSizeBytes, 1234);
}

TEST(MissingMediaDialogScreen, ExportModeRetriesAndCancelDropsTheRelinks) {
    Media m;
    const QString unreadable = writeFile(m.path("bad.mp4"), 9);
    const QString replacement = writeFile(m.path("good.mp4"), 19);
    Project project;
    project.assets = {video("bad", unreadable, 0)};
    project.audioAssets = {audio("voice", "/gone/voice.wav", AudioAssetKind::recording, std::nullopt, 2'000)};
    for (const bool cancel : {false, true}) {
        QWidget window;
        window.resize(1000, 760);
        window.show();
        auto picker = std::make_shared<FakePicker>();
        // The answers follow the order of the rows: the unreadable video first, then the
        // recording.
        picker->answers = {replacement, writeFile(m.path("voice.wav"), 4)};
        // The dialog already exists when ask() returns its unfinished task, so it can be looked up
        // at once; the task ends when the dialog closes.
        QCoro::Task<std::optional<Project>> asking = MissingMediaDialog::ask(&window, project, {unreadable}, picker);
        MissingMediaDialog* dialog = window.findChild<MissingMediaDialog*>();
        ASSERT_NE(dialog, nullptr);
        // Window-modal, no barrier: a click beside it does not close it.
        EXPECT_EQ(window.findChild<QWidget*>("dialog-barrier"), nullptr);
        EXPECT_TRUE(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
        EXPECT_EQ(dialog->findChild<QLabel*>("missing-media-explanation")->text(),
                  "An export source could not be read. Select the correct original file, then retry export.");
        auto* option = dialog->findChild<QCheckBox*>("missing-media-folder-option");
        EXPECT_FALSE(option->isChecked());
        ASSERT_EQ(dialog->rows().rowCount(), 2);
        EXPECT_EQ(cell(*dialog, 1, MissingMediaRows::type), "Recording");
        EXPECT_EQ(cell(*dialog, 0, MissingMediaRows::duration), "-");
        EXPECT_EQ(countLabel(*dialog)->text(), "0/2 media linked");
        if (!cancel) dialog->grab().save(screenshotPathInMissingMediaDialog("3-export-unreadable"));

        // The checkbox rebuilds with the option; the primary button then links the first row.
        QTest::mouseClick(option, Qt::LeftButton);
        EXPECT_TRUE(dialog->state().linkFolderMatches());
        // Switched back off, because with the option on the primary button would ask for a folder
        // and the queued answers are files.
        QTest::mouseClick(option, Qt::LeftButton);
        EXPECT_FALSE(dialog->state().linkFolderMatches());
        QTest::mouseClick(primary(*dialog), Qt::LeftButton);
        ASSERT_TRUE(testkit::waitUntil([&] { return countLabel(*dialog)->text() == "1/2 media linked"; }));
        QTest::mouseClick(primary(*dialog), Qt::LeftButton);
        ASSERT_TRUE(testkit::waitUntil([&] { return primary(*dialog)->text() == "Retry export"; }));
        if (cancel) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("missing-media-cancel"), Qt::LeftButton);
            // Both rows were relinked by now, yet cancelling answers nullopt, so the caller never
            // sees the changed copy.
            EXPECT_EQ(testkit::waitForTask(std::move(asking)), std::nullopt);
            continue;
        }
        dialog->grab().save(screenshotPathInMissingMediaDialog("4-export-ready"));
        QTest::mouseClick(primary(*dialog), Qt::LeftButton);
        const std::optional<Project> repaired = testkit::waitForTask(std::move(asking));
        ASSERT_TRUE(repaired.has_value());
        EXPECT_EQ(repaired->assets[0].filePath, replacement);
        EXPECT_EQ(repaired->audioAssets[0].sourcePath, m.path("voice.wav"));
    }
    EXPECT_EQ(project.assets[0].filePath, unreadable);  // the caller's project is a copy
}

TEST(MissingMediaDialogScreen, TheDefaultPickersAreWindowModalFileDialogsWithOurLabels) {
    Media m;
    Project project;
    project.assets = {video("v", "/old/v.mp4")};
    // Without a picker argument the dialog uses its own, which opens real file dialogs as its
    // children.
    MissingMediaDialog dialog(project, {});
    dialog.show();
    dialog.state().setLinkFolderMatches(true);
    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    // The lookup works right after the click because opening the picker doesn't block; a picker
    // run with exec() would hold the click until it was closed.
    auto* folderPicker = dialog.findChild<QFileDialog*>("media-folder-picker");
    ASSERT_NE(folderPicker, nullptr);
    EXPECT_TRUE(folderPicker->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(folderPicker->windowModality(), Qt::WindowModal);
    EXPECT_EQ(folderPicker->labelText(QFileDialog::Accept), "Link Media");
    folderPicker->reject();
    // Waits for the closed picker to be destroyed, not merely hidden, before the next one is
    // opened.
    ASSERT_TRUE(testkit::waitUntil([&] { return dialog.findChild<QFileDialog*>("media-folder-picker") == nullptr; }));

    dialog.state().setLinkFolderMatches(false);
    QTest::mouseClick(primary(dialog), Qt::LeftButton);
    auto* filePicker = dialog.findChild<QFileDialog*>("media-file-picker");
    ASSERT_NE(filePicker, nullptr);
    EXPECT_EQ(filePicker->labelText(QFileDialog::Accept), "Use This Video");
    // A missing video offers the video group alone, which makes one filter entry.
    EXPECT_EQ(filePicker->nameFilters().size(), 1);
    // The dialog closing takes its picker along; nothing changes.
    dialog.reject();
    EXPECT_EQ(dialog.state().project().assets[0].filePath, "/old/v.mp4");
}
