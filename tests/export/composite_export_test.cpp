/*
 * Runs composite exports end to end against a small generated clip, with the chooser, messages and
 * analytics replaced by recording fakes. A run started through startExport leaves its result in
 * several places at once: the studio's error, the last message, the last analytics event and, on
 * success, a file that ffprobe reads back. The last test goes one level down and drives
 * encodeComposite with its own arguments and frame source. The tests that encode need a working
 * system ffmpeg.
 */
#include "app/export/composite_export.h"
#include "app/export/export_controller.h"
#include "app/export/export_entry.h"
#include "app/export/export_environment.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_program.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrovan {
namespace {

// A loaded video of known size but no known duration; a test that wants a finished export has to
// supply the duration through telemetry.
class LoadedVideoExport : public ::testing::Test {
protected:
    void SetUp() override {
        environment.folder = support.filePath(QStringLiteral("out"));
        QDir().mkpath(*environment.folder);
        video = support.filePath(QStringLiteral("ride clip.mp4"));
        // Both lavfi sources are endless, so -t ends the file: 4 seconds at 30 fps make the 120
        // frames counted further down.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-f", "lavfi", "-i",
                                              "sine=frequency=440:sample_rate=48000", "-t", "4", "-pix_fmt", "yuv420p", "-c:v",
                                              "libx264", "-preset", "ultrafast", "-c:a", "aac", video}));
        run.project.load({}, Timeline{});
        studio.setVideo(video);
        studio.setVideoSize(640, 360);
    }

    testkit::ScopedSupportDir support;
    // Members are initialised in declaration order, so the harness has to stay above the
    // references bound to its parts.
    testkit::ExportHarness run;
    testkit::RecordingAnalytics& analytics = run.analytics;
    OverlayExportController& controller = run.controller;
    StudioState& studio = run.studio;
    TelemetryState& telemetry = run.telemetry;
    testkit::FakeExportEnvironment& environment = run.environment;
    ExportServices& services = run.services;
    QString video;
};

TEST_F(LoadedVideoExport, WithoutADurationTheRunFails) {
    testkit::awaitTask(startExport(services));
    const QString text = QStringLiteral("Could not determine video duration for export. Try reloading the video.");
    EXPECT_EQ(studio.exportError(), text);
    EXPECT_EQ(environment.messages.back(), QStringLiteral("Export failed: ") + text);
    EXPECT_EQ(analytics.names().back(), QStringLiteral("export_failed"));
    EXPECT_EQ(analytics.events.back().properties.value(QStringLiteral("error_type")), QStringLiteral("missing_duration"));
    // The flag has to fall after a failure too, or the next press would be taken for a second one.
    EXPECT_FALSE(controller.exporting());
}

TEST_F(LoadedVideoExport, ASecondPressWhileARunIsUnderWayDoesNothing) {
    QCoro::Task<void> first = startExport(services);
    // The first run must still be suspended here; had it already finished, the second press would
    // overlap nothing and prove nothing.
    ASSERT_FALSE(first.isReady());
    EXPECT_TRUE(controller.exporting());
    testkit::awaitTask(startExport(services));
    EXPECT_EQ(environment.chooserOpened, 1);
    testkit::awaitTask(std::move(first));
    EXPECT_EQ(analytics.names().count(QStringLiteral("export_started")), 1);
    EXPECT_FALSE(controller.exporting());

    // Once it has ended, the next press runs again.
    testkit::awaitTask(startExport(services));
    EXPECT_EQ(environment.chooserOpened, 2);
}

TEST_F(LoadedVideoExport, TheLoadedFileWithAGaugeAndItsOwnSound) {
    // A dataset without samples is enough: it brings the 4 seconds and 30 fps that match the clip,
    // and the gauge still has something to be drawn from.
    const auto document = TelemetryDataset::fromStreams(4, 30, {}, {}, {}, {}, {}).toJson();
    nlohmann::ordered_json byAsset;
    byAsset["loaded"] = document;
    testkit::awaitTask(telemetry.restoreFromProject(byAsset));
    ASSERT_TRUE(telemetry.activateLoadedDataset(QStringLiteral("loaded"), false));
    studio.moveOverlayToVideo(QStringLiteral("airspeed"), QPointF(0.2, 0.7));

    testkit::awaitTask(startExport(services));
    // The streamed text is evaluated only when the assertion fails, so the optional is
    // dereferenced only when it holds an error.
    ASSERT_FALSE(studio.exportError()) << studio.exportError()->toStdString();
    const QString file = QDir(*environment.folder).filePath(QStringLiteral("ride clip_composite_360p.mp4"));
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(environment.messages.back().startsWith(QStringLiteral("Composite export complete. Timing: total ")));

    // With -count_frames ffprobe decodes the stream and counts what is really there. It reports
    // that count as a string, hence the quoted 120 below.
    const auto json = testkit::ffprobeJson(
        file, {"-count_frames", "-show_entries", "stream=codec_type,codec_name,width,height,nb_read_frames,channels"});
    int videoStreams = 0, audioStreams = 0;
    for (const auto& stream : json["streams"]) {
        if (stream["codec_type"] == "video") {
            ++videoStreams;
            EXPECT_EQ(stream["width"], 640);
            EXPECT_EQ(stream["height"], 360);
            EXPECT_EQ(stream["nb_read_frames"], "120");
        } else if (stream["codec_type"] == "audio") {
            ++audioStreams;
            EXPECT_EQ(stream["codec_name"], "aac");
            // The sine source is mono, so the export has turned it into stereo.
            EXPECT_EQ(stream["channels"], 2);
        }
    }
    EXPECT_EQ(videoStreams, 1);
    EXPECT_EQ(audioStreams, 1);
    EXPECT_EQ(analytics.names().back(), QStringLiteral("export_completed"));
}

TEST_F(LoadedVideoExport, EncodeReportsEveryTenthFrameAndTheLast) {
    const QString out = support.filePath(QStringLiteral("encoded.mp4"));
    const OverlayAtlas atlas(OverlayRegion{4, 4, 2, 2});
    // The colour source is input 0 and the overlay stream input 1, which the graph's labels depend
    // on. The colour source never ends, so -frames:v stops the encode.
    const QStringList args = QStringList{"-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=30"} + overlayStreamInputArguments() +
                             QStringList{"-filter_complex",
                                         "[0:v]setpts=PTS-STARTPTS,scale=64:64[base];[1:v]fps=30[ovl];[base][ovl]overlay=x=4:y=4:format=yuv420[out]",
                                         "-map", "[out]", "-frames:v", "25", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                         "yuv420p", out};
    std::vector<double> progress;
    std::vector<int> asked;
    OverlayFrameRenderer frames = [&asked, bytes = atlas.frameBytes()](int frame) -> QCoro::Task<QByteArray> {
        asked.push_back(frame);
        // Each answer is exactly one frame of the atlas; a shorter or longer one would shift all
        // later frames in the raw stream.
        co_return QByteArray(bytes, char(frame % 3 == 0 ? 0xFF : 0x80));
    };
    testkit::awaitTask(encodeComposite(controller, args, testkit::systemFfmpegPath(),
                                       [&progress](double fraction) { progress.push_back(fraction); }, atlas, 30, frames, 25));
    // Frames 0, 10 and 20 report as 1, 11 and 21 done, and frame 24 reports because it is the
    // last. Writing the same divisions here makes the exact comparison of doubles hold.
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 25, 11.0 / 25, 21.0 / 25, 25.0 / 25}));
    EXPECT_EQ(asked.size(), 25u);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));

    // An encoder that dies: its exit code and last words.
    const QString failing = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg-fails")),
                                                      QStringLiteral("cat > /dev/null\necho 'Conversion failed!' >&2\nexit 1\n"));
    try {
        // The fake program drains its input before it exits, so the failure comes from the exit
        // code and not from a broken pipe. It also shows that an empty progress callback is
        // accepted.
        testkit::awaitTask(encodeComposite(controller, args, failing, {}, atlas, 30, frames, 25));
        FAIL() << "expected the encode failure";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("FFmpeg composite failed (1): Conversion failed!\n"));
    }
}

}  // namespace
}  // namespace kestrovan
