/*
 * Checks how audio and stream facts are read from media files, both by running ffprobe and ffmpeg
 * and by parsing fixed report texts. The fixture makes small media files with the system's ffmpeg
 * once, and its tests send them through the probes or fetch ffmpeg's report for the parsers. Shell
 * scripts stand in for the tools where a test needs a certain answer or a failure. The plain tests
 * need no media and pin down the parsing of single values.
 */
#include "app/audio/audio_probe.h"
#include "app/audio/ffmpeg_report_parsers.h"
#include "app/audio/media_stream_probe.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/fixture_telemetry.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// Media made once for the whole file.
class AudioProbes : public ::testing::Test {
protected:
    // The order matters: covered.m4a takes in cover.png, and rotated.mp4 is a copy of picture.mp4,
    // so each source has to be made before the file that uses it.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        const QString d = dir_->path();
        runSystemFfmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1.5", "-ac", "1", d + "/sine.m4a"});
        runSystemFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", d + "/sound.mp4"});
        runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1", "-frames:v", "1", d + "/cover.png"});
        runSystemFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", d + "/cover.png", "-map", "0:a", "-map", "1:v", "-c:a",
                         "aac", "-c:v", "png", "-disposition:v", "attached_pic", d + "/covered.m4a"});
        runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-metadata",
                         "creation_time=2024-05-01T10:20:30Z", "-c:v", "libx264", d + "/picture.mp4"});
        runSystemFfmpeg({"-i", d + "/picture.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", d + "/rotated.mp4"});
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString media(const char* name) { return dir_->filePath(QString::fromUtf8(name)); }

    static QString report(const QString& path) { return awaitTask(ffmpegInputReport(systemFfmpegPath(), path)); }

    static QTemporaryDir* dir_;
};
QTemporaryDir* AudioProbes::dir_ = nullptr;

TEST_F(AudioProbes, FfprobeReportsOfRealFiles) {
    const AudioProbeResult sine = awaitTask(AudioProbe::probe(media("sine.m4a")));
    EXPECT_TRUE(sine.hasAudio);
    EXPECT_EQ(sine.sampleRate, 44100);
    EXPECT_EQ(sine.channels, 1);
    // AAC codes whole frames of 1024 samples, about 23 ms at 44100 Hz, so the length may miss 1500
    // ms slightly; 60 ms allows for between two and three frames.
    EXPECT_NEAR(double(sine.durationMs), 1500.0, 60.0);

    const AudioProbeResult camera = awaitTask(AudioProbe::probe(fixtureVideoPath()));
    EXPECT_EQ(camera, (AudioProbeResult{true, 12079, 48000, 2}));

    EXPECT_EQ(awaitTask(AudioProbe::probe(media("picture.mp4"))), AudioProbeResult{});
    EXPECT_EQ(awaitTask(AudioProbe::probe(media("missing.mp4"))), AudioProbeResult{});
}

TEST(AudioProbeReport, ReadsNumbersWrittenAsTextAndFallsBackToTheStreamDuration) {
    // 12.3456 s is 12345.6 ms, which is rounded to 12346 and not cut to 12345.
    EXPECT_EQ(AudioProbe::fromFfprobeOutput(R"({"streams":[{"sample_rate":"44100","channels":1}],"format":{"duration":"12.3456"}})"),
              (AudioProbeResult{true, 12346, 44100, 1}));
    // A format duration of zero counts as unknown, so the stream's 3.5 s is taken. The missing
    // sample rate and channel count become 48000 and 2.
    EXPECT_EQ(AudioProbe::fromFfprobeOutput(R"({"streams":[{"duration":"3.5"}],"format":{"duration":"0.000000"}})"),
              (AudioProbeResult{true, 3500, 48000, 2}));
    EXPECT_EQ(AudioProbe::fromFfprobeOutput(R"({"streams":[]})"), AudioProbeResult{});
    EXPECT_EQ(AudioProbe::fromFfprobeOutput(R"({"streams":[{"sample_rate":"44.1k","channels":2.7}]})"),
              (AudioProbeResult{true, 0, 48000, 2}));
    // Text that is not a JSON object gives no value at all, unlike the empty stream list above,
    // which is a valid answer and gives the default result.
    EXPECT_FALSE(AudioProbe::fromFfprobeOutput("not json").has_value());
    EXPECT_FALSE(AudioProbe::fromFfprobeOutput("[1]").has_value());
}

TEST_F(AudioProbes, FfprobeThatFailsFallsBackToFfmpeg) {
    QTemporaryDir tools;
    QFile::link(systemFfmpegPath(), tools.filePath("ffmpeg"));
    writeFakeProgram(tools.filePath("ffprobe"), "exit 1");
    ScopedFfmpegBinaryPath ffmpeg(tools.filePath("ffmpeg"));
    const AudioProbeResult result = awaitTask(AudioProbe::probe(media("sine.m4a")));
    EXPECT_TRUE(result.hasAudio);
    // The file has 44100 Hz and one channel, so 48000 and 2 are the defaults: the fallback
    // supplies the duration and the presence of audio, not these two.
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.channels, 2);
    EXPECT_NEAR(double(result.durationMs), 1500.0, 60.0);

    // An empty stream list is an answer: ffmpeg is not asked.
    writeFakeProgram(tools.filePath("ffprobe"), "echo '{\"streams\": []}'");
    writeFakeProgram(tools.filePath("ffmpeg-marker"), "");
    // The link has to go first, because writing to its path would follow it to the system's own
    // ffmpeg.
    QFile::remove(tools.filePath("ffmpeg"));
    writeFakeProgram(tools.filePath("ffmpeg"), "touch \"$(dirname \"$0\")/ran\"; exit 1");
    EXPECT_EQ(awaitTask(AudioProbe::probe(media("sine.m4a"))), AudioProbeResult{});
    EXPECT_FALSE(QFile::exists(tools.filePath("ran")));
}

TEST_F(AudioProbes, ToolsComeFromTheResolver) {
    // The ffprobe beside the chosen ffmpeg answers, even with a real ffprobe on the search path.
    QTemporaryDir tools;
    QFile::link(systemFfmpegPath(), tools.filePath("ffmpeg"));
    // The fake values differ from the file's real 44100 and 1, so they can have come only from
    // this script. It prints no duration, hence the 0 expected below.
    writeFakeProgram(tools.filePath("ffprobe"), "echo '{\"streams\":[{\"sample_rate\":\"8000\",\"channels\":3}]}'");
    {
        ScopedFfmpegBinaryPath ffmpeg(tools.filePath("ffmpeg"));
        EXPECT_EQ(awaitTask(AudioProbe::probe(media("sine.m4a"))), (AudioProbeResult{true, 0, 8000, 3}));
    }

    // Neither tool anywhere: default results, nothing thrown.
    QTemporaryDir empty;
    ScopedFfmpegBinaryPath missing(empty.filePath("ffmpeg"));
    // The search path is emptied as well, since a tool installed on the system could otherwise
    // still be found and answer.
    ScopedEnvironmentVariable path("PATH", empty.path());
    EXPECT_EQ(awaitTask(AudioProbe::probe(media("sine.m4a"))), AudioProbeResult{});
    EXPECT_EQ(awaitTask(MediaStreamProbe::probe(media("sine.m4a"))), MediaStreamProbeResult{});
}

TEST_F(AudioProbes, StreamLinesOfRealReports) {
    EXPECT_EQ(awaitTask(MediaStreamProbe::probe(fixtureVideoPath())), (MediaStreamProbeResult{true, true}));
    // The attached cover is a video stream in the container, yet it does not count as video here.
    EXPECT_EQ(awaitTask(MediaStreamProbe::probe(media("covered.m4a"))), (MediaStreamProbeResult{true, false}));
    EXPECT_TRUE(awaitTask(isAudioOnlyMediaFile(media("sound.mp4"))));
    EXPECT_FALSE(awaitTask(isAudioOnlyMediaFile(media("covered.m4a"))));  // only .mp4 and .mov qualify
    EXPECT_FALSE(awaitTask(isAudioOnlyMediaFile(fixtureVideoPath())));
    EXPECT_EQ(awaitTask(MediaStreamProbe::probe(media("missing.mp4"))), MediaStreamProbeResult{});
    // The import reads the same answer from the report it already holds.
    EXPECT_TRUE(isAudioOnlyMediaReport(media("sound.mp4"), report(media("sound.mp4"))));
    EXPECT_FALSE(isAudioOnlyMediaReport(media("covered.m4a"), report(media("covered.m4a"))));
    EXPECT_FALSE(isAudioOnlyMediaReport(fixtureVideoPath(), report(fixtureVideoPath())));
    EXPECT_FALSE(isAudioOnlyMediaReport(media("sound.mp4"), QString())) << "no report, no audio stream";
}

TEST_F(AudioProbes, ReportParsersOnRealReports) {
    const QString camera = report(fixtureVideoPath());
    // ffmpeg prints the duration in hundredths of a second, so this is 12080 where ffprobe's finer
    // figure gave 12079.
    EXPECT_EQ(parseFfmpegDuration(camera), 12080);
    EXPECT_EQ(parseFfmpegCreationTime(camera), int64_t(1492457277000));
    EXPECT_EQ(parseFfmpegCreationTime(report(media("picture.mp4"))), int64_t(1714558830000));
    EXPECT_EQ(parseFfmpegRotationDegrees(report(media("picture.mp4"))), 0);
    // ffmpeg shows a rotate tag of 90 as a display matrix turning by -90.
    EXPECT_EQ(parseFfmpegRotationDegrees(report(media("rotated.mp4"))), -90);
}

TEST(FfmpegReportParsers, DurationAndRotationTexts) {
    // 1 h, 2 min and 3.5 s are 3600 + 120 + 3.5 = 3723.5 s.
    EXPECT_EQ(parseFfmpegDuration("  Duration: 01:02:03.50, start: 0.000000"), 3723500);
    EXPECT_EQ(parseFfmpegDuration("  Duration: N/A, bitrate: N/A"), 0);
    // A rotate tag is taken as it stands, while the angle of a display matrix changes its sign, so
    // -90.00 becomes 90. A rotation line with no displaymatrix before it is ignored and gives 0.
    struct Case { const char* text; int degrees; } cases[] = {
        {"    Metadata:\n      rotate          : -90\n", -90},
        {"    Side data:\n      displaymatrix: rotation of -90.00 degrees\n", 90},
        {"      rotation of 90.00 degrees\n", 0},
        {"displaymatrix\n" "x\n" "rotation of 1.2.3 degrees", 0},
        {"nothing here", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFfmpegRotationDegrees(QString::fromUtf8(c.text)), c.degrees) << c.text;
}

TEST(FfmpegReportParsers, CreationTimeKeysAndValueForms) {
    const QString both = QStringLiteral("    creation_time   : 2024-05-01T10:20:30.000000Z\n"
                                        "    com.apple.quicktime.creationdate: 2024-05-01T12:00:00+02:00\n");
    // The QuickTime key wins although it stands second. Its 12:00 at +02:00 is 10:00 UTC, which is
    // 20 min 30 s before the time under creation_time.
    EXPECT_EQ(parseFfmpegCreationTime(both), int64_t(1714557600000));
    EXPECT_EQ(parseFfmpegCreationTime("    creation_time   : 2024-05-01T10:20:30.000000Z\n"), int64_t(1714558830000));
    EXPECT_EQ(parseCreationTimestamp("1714558830123"), int64_t(1714558830123));
    // The form with colons in the date names no zone and is read as local time, so the expected
    // value is computed in the zone of the machine running the test.
    const auto local = QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::LocalTime).toMSecsSinceEpoch();
    EXPECT_EQ(parseCreationTimestamp("2024:05:01 10:20:30"), local);
    // A bare number is not enough: 42 is refused, while the 13 digits above pass unchanged as
    // milliseconds.
    EXPECT_FALSE(parseCreationTimestamp("42").has_value());
    EXPECT_FALSE(parseCreationTimestamp("  ").has_value());
    EXPECT_FALSE(parseFfmpegCreationTime("    creation_time   : 42\n").has_value());
}

}  // namespace
