// The built editor, started as a user starts it, on a project with a clip, an overlay and an audio
// clip: it plays a moment and quits through its "Quit Kestrovan" menu item. The quit ends with
// status 0 and leaves no crash record behind.

#include "app/diagnostics/native_crash_records.h"
#include "app/timeline/project_repository.h"
#include "app/timeline/project_storage.h"
#include "app/util/app_support_paths.h"
#include "tests/support/closed_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

bool makeMedia(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
    return ffmpeg.waitForFinished(60'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Runs the built editor on the test's fresh folders until it ends on its own; answers its output.
struct EditorRun {
    QByteArray output;
    bool ended = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
};

EditorRun runEditorUntilItQuits(const testkit::ScopedSupportDir& support, const QStringList& arguments) {
    QProcess kestrovan;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", support.filePath("config"));
    environment.insert("XDG_CACHE_HOME", support.filePath("cache"));
    environment.insert("XDG_STATE_HOME", support.filePath("state"));
    // No service is reachable: the editor's clients fail at once instead of reaching out.
    const QString closed = testkit::closedLoopbackUrl();
    environment.insert("KESTROVAN_SERVER_URL", closed);
    environment.insert("KESTROVAN_CRASH_DSN", QString(closed).replace("http://", "http://key@") + "/1");
    environment.insert("KESTROVAN_PLAY_THEN_QUIT_MS", "1500");
    kestrovan.setProcessEnvironment(environment);
    kestrovan.setProcessChannelMode(QProcess::MergedChannels);
    kestrovan.start(QStringLiteral(KESTROVAN_BINARY_DIR "/bin/kestrovan"), arguments);
    EditorRun run;
    if (!kestrovan.waitForStarted(10'000)) return run;
    run.ended = testkit::waitUntil(
        [&] {
            run.output += kestrovan.readAll();
            return kestrovan.state() == QProcess::NotRunning;
        },
        90'000);
    if (!run.ended) {
        kestrovan.kill();
        kestrovan.waitForFinished();
    }
    run.output += kestrovan.readAll();
    run.exitStatus = kestrovan.exitStatus();
    run.exitCode = kestrovan.exitCode();
    return run;
}

void expectACleanQuit(const EditorRun& run) {
    ASSERT_TRUE(run.ended) << "still running:\n" << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("Kestrovan playing")) << run.output.toStdString();
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QStringList records =
        QDir(nativeCrashRecordsDirectory(appSupportDirectoryPath())).entryList({"Kestrovan-*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(records.isEmpty()) << records.join(", ").toStdString();
}

TEST(EditorQuit, QuittingFromTheMenuAfterPlaybackEndsCleanly) {
    if (!QFile::exists(KESTROVAN_BINARY_DIR "/bin/kestrovan")) GTEST_SKIP() << "kestrovan is not built";
    testkit::ScopedSupportDir support;
    const QString media = support.filePath("media");
    QDir().mkpath(media);
    const QString clipPath = media + "/ride.mp4", tonePath = media + "/tone.wav";
    ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-f", "lavfi", "-i", "sine=frequency=440",
                           "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", clipPath}));
    ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "4", tonePath}));

    Project project;
    project.projectId = "quit-test";
    project.name = "Quit test";
    MediaAsset clip = testkit::mediaAsset("ride", 320, 240, 4000);
    clip.filePath = clipPath;
    project.assets.push_back(clip);
    AudioAsset tone;
    tone.id = "audio";
    tone.sourcePath = tonePath;
    tone.durationMs = 4000;
    tone.channelCount = 1;
    project.audioAssets.push_back(tone);
    project.timeline.videoClips.push_back(testkit::videoClip("c1", 0, 0, 4000, 0, "ride"));
    project.timeline.overlayClips.push_back(testkit::overlayClip("o1", 0, 0, 4000, "stopwatch"));
    AudioTrack track;
    track.id = "track";
    project.timeline.audioTracks.push_back(track);
    project.timeline.audioClips.push_back(testkit::audioClip("a1", 0, 4000));
    const QString projectPath = ProjectRepository().projectPath(project.projectId);
    QDir().mkpath(QFileInfo(projectPath).path());
    writeStoredProject({.path = projectPath, .project = project});

    expectACleanQuit(runEditorUntilItQuits(support, {}));
}

// A video handed over on the command line goes into the start-up project; quitting right after its
// import (its save still on the way) ends as cleanly. Twice, as the last save races the quit.
TEST(EditorQuit, AVideoGivenOnTheCommandLineIsOpenedAndTheQuitEndsCleanly) {
    if (!QFile::exists(KESTROVAN_BINARY_DIR "/bin/kestrovan")) GTEST_SKIP() << "kestrovan is not built";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testkit::ScopedSupportDir support;
        const QString video = support.filePath("ride.mp4");
        ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "3", "-c:v", "libx264", "-pix_fmt",
                               "yuv420p", video}));
        expectACleanQuit(runEditorUntilItQuits(support, {video}));
    }
}

}  // namespace
}  // namespace kestrovan
