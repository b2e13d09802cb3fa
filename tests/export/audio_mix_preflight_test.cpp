/*
 * Checks the preflight that probes the source files of an audio mix plan with ffmpeg, and the
 * parser that reads a channel count from one of ffmpeg's stream lines. The fixture renders a few
 * small clips once, and tests hand them to preflightAudioMixPlan or straight to
 * probeAudioStreamCount. Where a run has to be counted, fail in a chosen way or take long, a shell
 * script takes ffmpeg's place. The tests then compare the returned plan, the thrown failure or the
 * script's log.
 */
#include "app/export/audio_mix_preflight.h"
#include "app/export/export_canceled.h"
#include "app/export/ffmpeg_failure.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

class AudioMixPreflight : public ::testing::Test {
protected:
    // The clips are rendered once and shared by the suite, so tests must treat them as read-only:
    // a change would reach the tests that run later.
    static void SetUpTestSuite() {
        media = new QTemporaryDir;
        const auto path = [](const char* name) { return media->filePath(QString::fromLatin1(name)); };
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=0.5", "-f", "lavfi", "-i",
                                              "sine=d=0.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
                                              path("with_sound.mp4")}));
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=0.5", "-c:v", "libx264",
                                              "-preset", "ultrafast", path("silent.mp4")}));
        QFile text(path("notes.mp4"));
        text.open(QIODevice::WriteOnly);
        text.write("this is not a video\n");
        text.close();
        // An MP4 written with the index at the end, cut before it.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=1", "-c:v", "libx264",
                                              "-preset", "ultrafast", path("full.mp4")}));
        QFile full(path("full.mp4"));
        full.open(QIODevice::ReadOnly);
        const QByteArray bytes = full.readAll();
        QFile cut(path("cut.mp4"));
        cut.open(QIODevice::WriteOnly);
        // An MP4 box starts with a four-byte size and then its four-letter type, so stepping back
        // 4 from "moov" cuts exactly where the index box begins. What is left holds the picture
        // data but no index.
        cut.write(bytes.left(bytes.indexOf("moov") - 4));
    }
    static void TearDownTestSuite() { delete media; }

    static QString path(const char* name) { return media->filePath(QString::fromLatin1(name)); }

    // A real ffmpeg behind a wrapper that logs each run.
    QString loggingFfmpeg() {
        // "$*" puts all arguments of a run on one line, which runCount relies on. exec then
        // replaces the shell with ffmpeg, so the caller gets ffmpeg's own output and exit code.
        return testkit::writeFakeProgram(work.filePath(QStringLiteral("ffmpeg")),
                                         QStringLiteral("echo \"$*\" >> '%1'\nexec '%2' \"$@\"")
                                             .arg(work.filePath(QStringLiteral("runs.log")), testkit::systemFfmpegPath()));
    }
    int runCount() {
        QFile file(work.filePath(QStringLiteral("runs.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }

    static AudioMixLayer layer(const QString& file, bool fromVideo) {
        AudioMixLayer l;
        l.path = file;
        l.fromVideo = fromVideo;
        l.durationSeconds = 0.5;
        return l;
    }

    // A pointer, because the directory must be created and deleted with the suite; work below is
    // new for each test, which keeps run logs apart.
    static inline QTemporaryDir* media = nullptr;
    QTemporaryDir work;
};

TEST_F(AudioMixPreflight, ProbesEachFileOnceAndDropsSilentVideo) {
    CompositeAudioMixPlan plan;
    plan.durationSeconds = 7;
    // Four layers over two files: the sound clip comes twice as a video's sound and once as an
    // audio clip, so a probe per layer would give 4 runs instead of 2.
    plan.layers = {layer(path("with_sound.mp4"), true), layer(path("silent.mp4"), true), layer(path("with_sound.mp4"), true),
                   layer(path("with_sound.mp4"), false)};
    int checks = 0;
    const auto checked = testkit::awaitTask(preflightAudioMixPlan(plan, loggingFfmpeg(), [&] { ++checks; }));
    EXPECT_EQ(runCount(), 2);
    // An exact count: adding or removing a call to the check inside the preflight changes it, even
    // if the resulting plan stays the same.
    EXPECT_EQ(checks, 8);
    ASSERT_EQ(checked.layers.size(), 3u);
    // Dropping the silent layer at index 1 moves the plan's layer 2 to index 1. The whole layer is
    // compared, so apart from the channel count the preflight must leave it alone.
    AudioMixLayer expected = plan.layers[2];
    expected.sourceChannels = 1;  // the sine is mono
    EXPECT_EQ(checked.layers[1], expected);
    EXPECT_EQ(checked.durationSeconds, 7);
}

// The mix spreads a mono source over both sides at its level, so the probe must tell mono apart.
TEST(AudioStreamChannels, StreamLinesGiveTheirChannelCount) {
    // A result of 0 means that no count was read: a layout name such as 5.1(side) gives it, and so
    // does a line that is not audio.
    const struct {
        const char* line;
        int channels;
    } cases[] = {
        {"  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 69 kb/s (default)", 1},
        {"  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s16, 1411 kb/s", 2},
        {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 1 channels, s16, 768 kb/s", 1},
        {"  Stream #0:0: Audio: pcm_f32le, 48000 Hz, 4 channels, flt, 6144 kb/s", 4},
        {"  Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s", 0},
        {"  Stream #0:0: Video: h264, yuv420p, 1920x1080", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(channelCountOfStreamLine(QString::fromLatin1(c.line)), c.channels) << c.line;
}

TEST_F(AudioMixPreflight, AudioClipWithoutSoundFails) {
    CompositeAudioMixPlan plan;
    // With fromVideo false the silent file is not dropped as it is for a video's sound; a clip
    // placed as audio must have some.
    plan.layers = {layer(path("silent.mp4"), false)};
    try {
        testkit::awaitTask(preflightAudioMixPlan(plan, testkit::systemFfmpegPath(), {}));
        ADD_FAILURE();
    } catch (const FfmpegFailure& failure) {
        EXPECT_EQ(failure.exitCode(), 1);
        EXPECT_EQ(failure.stage(), FailureStage::probe);
        EXPECT_EQ(failure.reason(), FailureReason::invalidInput);
        EXPECT_EQ(failure.fileName(), QStringLiteral("silent.mp4"));
        EXPECT_EQ(failure.path(), path("silent.mp4"));
    }
}

TEST_F(AudioMixPreflight, UnreadableFilesAreClassified) {
    struct Case {
        const char* file;
        FailureReason reason;
    } cases[] = {
        // ffmpeg reads any .mp4 as MP4 first and misses its index before calling the data invalid.
        {"notes.mp4", FailureReason::missingMediaMetadata},
        {"cut.mp4", FailureReason::missingMediaMetadata},
        {"missing.mp4", FailureReason::fileNotFound},
    };
    for (const Case& c : cases) {
        try {
            testkit::awaitTask(probeAudioStreamCount(testkit::systemFfmpegPath(), path(c.file)));
            ADD_FAILURE() << c.file;
        } catch (const FfmpegFailure& failure) {
            EXPECT_EQ(failure.reason(), c.reason) << c.file;
            EXPECT_EQ(failure.stage(), FailureStage::probe);
            EXPECT_EQ(failure.fileName(), QString::fromLatin1(c.file));
        }
    }
}

TEST_F(AudioMixPreflight, OtherExitCodesAndTimeOutsFail) {
    // The script prints a valid audio line, so a probe that looked at the text alone would report
    // a stream. The exit code has to decide.
    const QString failing = testkit::writeFakeProgram(work.filePath(QStringLiteral("exit7")),
                                                      QStringLiteral("echo 'Stream #0:0: Audio: aac' >&2\nexit 7"));
    try {
        testkit::awaitTask(probeAudioStreamCount(failing, path("with_sound.mp4")));
        ADD_FAILURE();
    } catch (const FfmpegFailure& failure) {
        EXPECT_EQ(failure.exitCode(), 7);
        EXPECT_EQ(failure.reason(), FailureReason::processFailed);
    }
    // exec makes sleep the started process itself, so stopping that process leaves no sleep
    // behind.
    const QString sleeper = testkit::writeFakeProgram(work.filePath(QStringLiteral("sleeper")), QStringLiteral("exec sleep 30"));
    EXPECT_THROW(testkit::awaitTask(probeAudioStreamCount(sleeper, path("with_sound.mp4"), std::chrono::milliseconds(300))),
                 std::runtime_error);
}

TEST_F(AudioMixPreflight, CancelStopsBeforeTheFirstProbe) {
    CompositeAudioMixPlan plan;
    plan.layers = {layer(path("with_sound.mp4"), true)};
    EXPECT_THROW(testkit::awaitTask(preflightAudioMixPlan(plan, loggingFfmpeg(), [] { throw ExportCanceled(); })), ExportCanceled);
    EXPECT_EQ(runCount(), 0);
}

TEST_F(AudioMixPreflight, FilesAreProbedAtOnceAndNoProbeOutlivesAFailure) {
    // Each probe logs its start, waits a little for the sound clip, and logs its end; the sound clip
    // is read last but its probe is the slow one, so the silent clip's failure comes while it runs.
    const QString log = work.filePath(QStringLiteral("order.log"));
    const QString ffmpeg = testkit::writeFakeProgram(
        work.filePath(QStringLiteral("ffmpeg-slow")),
        QStringLiteral("for a in \"$@\"; do f=\"$a\"; done\n"
                       "echo \"start ${f##*/}\" >> '%1'\n"
                       "case \"$f\" in *with_sound*) sleep 1;; esac\n"
                       "'%2' -hide_banner -nostdin -i \"$f\"; code=$?\n"
                       "echo \"end ${f##*/}\" >> '%1'\n"
                       "exit $code")
            .arg(log, testkit::systemFfmpegPath()));
    CompositeAudioMixPlan plan;
    plan.layers = {layer(path("silent.mp4"), false), layer(path("with_sound.mp4"), false)};
    try {
        testkit::awaitTask(preflightAudioMixPlan(plan, ffmpeg, {}));
        ADD_FAILURE();
    } catch (const FfmpegFailure& failure) {
        EXPECT_EQ(failure.fileName(), QStringLiteral("silent.mp4"));
    }
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Both started before either ended, and the slow one had ended when the check gave up.
    ASSERT_EQ(lines.size(), 4);
    // The two starts may come in either order. Probing one after the other would log start, end,
    // start, end and fail on the second line.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("start")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("start")));
    EXPECT_EQ(lines[3], QStringLiteral("end with_sound.mp4"));
}

}  // namespace
}  // namespace kestrovan
