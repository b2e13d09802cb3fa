// The real camera sample exported with its own telemetry and a gauge through the loaded video's road.
#include "app/export/export_entry.h"
#include "app/telemetry/telemetry_dataset.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fixture_telemetry.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

TEST(CameraFileExport, TheSampleWithItsTelemetryAndAGauge) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) << "node is not installed: no telemetry tool";
    ASSERT_TRUE(QFileInfo::exists(testkit::fixtureVideoPath()));
    const QString document = testkit::fixtureTelemetryDocumentPath();
    ASSERT_FALSE(document.isEmpty());
    const TelemetryDataset dataset = parseTelemetryDatasetFromFile(document);

    // The sample runs 12.0787 s at 29.97 fps; at the export's 30 fps that is 362.4 frames. Its
    // telemetry outlasts the picture, so the last frames hold the video's last picture.
    const int frames = static_cast<int>(std::ceil(dataset.effectiveDurationSeconds() * 30));
    // The picture alone needs 363 frames, since ceil counts a begun frame as a whole one. Fewer
    // would mean telemetry shorter than the video, and the held last picture would not be tested.
    EXPECT_GT(frames, 362);

    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    run.environment.folder = support.filePath(QStringLiteral("out"));
    QDir().mkpath(*run.environment.folder);
    // The timeline is empty, so the export has no clips to compose and takes the loaded video set
    // below.
    run.project.load({}, Timeline{});
    run.studio.setVideo(testkit::fixtureVideoPath());
    run.studio.setVideoSize(854, 480);
    nlohmann::ordered_json byAsset;
    // The key has to match the name passed to activateLoadedDataset, which picks the dataset from
    // the restored ones.
    byAsset["loaded"] = dataset.toJson();
    testkit::awaitTask(run.telemetry.restoreFromProject(byAsset));
    ASSERT_TRUE(run.telemetry.activateLoadedDataset(QStringLiteral("loaded"), false));
    run.studio.moveOverlayToVideo(QStringLiteral("airspeed"), QPointF(0.05, 0.6));

    testkit::awaitTask(startExport(run.services));
    // A failed export leaves its message in exportError, so the test reads that before it looks
    // for the file.
    ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
    const QString file = QDir(*run.environment.folder).filePath(QStringLiteral("gopro-hero5-karma_composite_480p.mp4"));
    ASSERT_TRUE(QFileInfo::exists(file));

    // -count_frames makes ffprobe decode the streams and count what it gets, which fills
    // nb_read_frames.
    const auto probed = testkit::ffprobeJson(
        file, {"-count_frames", "-show_entries", "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,channels"});
    // The streams are counted because with none at all the loop would check nothing and the test
    // would still pass.
    int videoStreams = 0, audioStreams = 0;
    for (const auto& stream : probed["streams"]) {
        if (stream["codec_type"] == "video") {
            ++videoStreams;
            EXPECT_EQ(stream["codec_name"], "h264");
            EXPECT_EQ(stream["width"], 854);
            EXPECT_EQ(stream["height"], 480);
            EXPECT_EQ(stream["r_frame_rate"], "30/1");
            // ffprobe writes this count as a JSON string, so the number is turned into text to
            // compare equal.
            EXPECT_EQ(stream["nb_read_frames"], std::to_string(frames));
        } else if (stream["codec_type"] == "audio") {
            ++audioStreams;
            EXPECT_EQ(stream["codec_name"], "aac");
            EXPECT_EQ(stream["channels"], 2);
        }
    }
    EXPECT_EQ(videoStreams, 1);
    EXPECT_EQ(audioStreams, 1);
    EXPECT_EQ(run.analytics.names().back(), QStringLiteral("export_completed"));
}

}  // namespace
}  // namespace kestrovan
