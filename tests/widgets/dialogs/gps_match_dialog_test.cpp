/*
 * Checks the wording and arithmetic used for matches between GPS tracks and video clips, then the
 * two dialogs that show them. The helpers build assets, clips, matches and bindings with round
 * numbers, so the expected texts can be worked out by hand. The dialog tests start a task, wait
 * until its dialog is visible, read the labels by object name and then click or close, after which
 * the task gives its answer. Pictures of both dialogs are saved under the build folder.
 */
#include "app/widgets/dialogs/gps_match_dialog.h"

#include "app/project/gps_match_texts.h"
#include "app/state/project_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

QString screenshotPath(const QString& name) {
    // Creates the folder on demand, because saving an image does not create missing folders.
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/gps_match_dialog";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Without the two times the asset stands for a track whose length in time is unknown. The sample
// count is fixed and comes back as "Samples: 321" in the source dialog.
std::shared_ptr<GpsAsset> gpsAsset(const QString& id, const QString& path, std::optional<int64_t> startMs = std::nullopt,
                                   std::optional<int64_t> endMs = std::nullopt) {
    auto asset = std::make_shared<GpsAsset>();
    asset->assetId = id;
    asset->filePath = path;
    asset->startEpochMs = startMs;
    asset->endEpochMs = endMs;
    asset->sampleCount = 321;
    return asset;
}

std::shared_ptr<VideoClip> clip(const QString& id, double inMs, double outMs) {
    auto c = std::make_shared<VideoClip>();
    c->clipId = id;
    // The same asset id as the video that match() creates, so a clip and its match agree on their
    // source.
    c->assetId = QStringLiteral("video");
    c->sourceInMs = inMs;
    c->sourceOutMs = outMs;
    return c;
}

// Matches made here share one static video asset, so two of them differ by clip, GPS asset and
// ranges. The video range starts at 5 seconds and is as long as the overlap: an overlap of 20'000
// gives 0:05-0:25.
GpsTelemetryMatch match(std::shared_ptr<const GpsAsset> gps, std::shared_ptr<const VideoClip> videoClip, int64_t overlapMs,
                        double gpsInMs = 0, double gpsOutMs = 0) {
    static auto video = [] {
        auto asset = std::make_shared<MediaAsset>();
        asset->assetId = QStringLiteral("video");
        asset->filePath = QStringLiteral("/footage/GX010042.MP4");
        return asset;
    }();
    GpsTelemetryMatch m;
    m.videoAsset = video;
    m.videoClip = std::move(videoClip);
    m.gpsAsset = std::move(gps);
    m.startEpochMs = 1'700'000'000'000;
    m.endEpochMs = m.startEpochMs + overlapMs;
    m.videoSourceInMs = 5'000;
    m.videoSourceOutMs = 5'000 + static_cast<double>(overlapMs);
    m.gpsSourceInMs = gpsInMs;
    m.gpsSourceOutMs = gpsOutMs;
    return m;
}

// A missing line gives an empty string, so the comparison in the test fails with a readable
// message instead of crashing on null.
QString detailValue(QWidget* root, const char* name) {
    auto* line = root->findChild<DetailLine*>(QLatin1String(name));
    return line ? line->value() : QString();
}

// The dialog may not exist yet when the task returns to the caller, so the lookup is repeated
// until one is found and visible. The result can still be null, which is why callers assert it
// before use.
QDialog* openDialog(QWidget& window, const char* name) {
    QDialog* dialog = nullptr;
    testkit::waitUntil([&] { return (dialog = window.findChild<QDialog*>(QLatin1String(name))) && dialog->isVisible(); });
    return dialog;
}

}  // namespace

TEST(GpsMatchTexts, NamesDurationsCoverageAndTimes) {
    EXPECT_EQ(displayFileName("C:\\gps\\ride.gpx"), "ride.gpx");
    // A path ending in a slash has no file name, so the general name is used, the same as for a
    // null asset.
    EXPECT_EQ(displayFileName("/tracks/"), "GPS data");
    EXPECT_EQ(gpsName(nullptr), "GPS data");
    auto named = gpsAsset("g", "/tracks/a.gpx");
    EXPECT_EQ(gpsName(named.get()), "a.gpx");
    // A display name takes the place of the file name.
    named->displayName = QStringLiteral("Morning loop");
    EXPECT_EQ(gpsName(named.get()), "Morning loop");
    EXPECT_EQ(gpsName(gpsAsset("g", "/tracks/").get()), "GPS data");

    // Hours appear once there are any: 3'725'000 ms is 3725 seconds, or 1:02:05, while 600'000 ms
    // stays 10:00. A negative length reads as zero.
    const struct {
        double ms;
        const char* text;
    } durations[] = {{65'400, "1:05"}, {3'725'000, "1:02:05"}, {-4'000, "0:00"}, {59'499, "0:59"}, {600'000, "10:00"}};
    for (const auto& c : durations) EXPECT_EQ(formatGpsDuration(c.ms), c.text) << c.ms;

    EXPECT_EQ(utcTimeText(0), "1970-01-01T00:00:00Z");
    // Milliseconds are written when they are not zero, so 1'500 gets a fraction and 0 does not.
    EXPECT_EQ(utcTimeText(1'500), "1970-01-01T00:00:01.500Z");

    auto embedded = gpsAsset("e", "/v.mp4");
    embedded->telemetrySidecarKey = QStringLiteral("embedded-video-gps:abc");
    EXPECT_EQ(gpsSourceLabel(embedded.get()), "Embedded video GPS");
    // The marker has to stand at the start of the key. Found later in the text, it does not make
    // the source an embedded one.
    embedded->telemetrySidecarKey = QStringLiteral("sha:embedded-video-gps:");
    EXPECT_EQ(gpsSourceLabel(embedded.get()), "GPX file");
    EXPECT_EQ(gpsSourceLabel(nullptr), "GPX file");

    const auto gps = gpsAsset("g", "/t.gpx");
    // Near-complete overlaps count as full: 9'800 of 10'000 is 98% and reads "full clip coverage",
    // while 9'740 is 97.4% and reads "97%". An overlap longer than the clip is also full, and a
    // clip of zero length, which has no percentage, reads "partial coverage".
    const struct {
        double clipMs;
        int64_t overlapMs;
        const char* text;
    } coverage[] = {{0, 0, "partial coverage"}, {10'000, 9'800, "full clip coverage"}, {10'000, 12'000, "full clip coverage"},
                    {10'000, 9'740, "97% clip coverage"}, {10'000, 5'000, "50% clip coverage"}};
    for (const auto& c : coverage) EXPECT_EQ(clipCoverageText(match(gps, clip("c", 0, c.clipMs), c.overlapMs)), c.text);
}

TEST(GpsMatchTexts, MatchesTotalAndLeftoverOfOneSource) {
    const auto ride = gpsAsset("ride", "C:\\gps\\ride.gpx", 1'000'000, 1'000'000 + 600'000);
    const auto a = clip("a", 0, 60'000);
    const auto b = clip("b", 0, 60'000);
    // The GPS ranges 0 to 240'000 and 180'000 to 360'000 share 60'000 ms, which must count once:
    // merged they are 360'000 long, not 420'000. The track lasts 600'000, so 240'000 ms, or 4:00,
    // is left over. The total in the text adds the overlaps instead, 40'000 + 20'000 = 1:00.
    const std::vector<GpsTelemetryMatch> two = {match(ride, a, 40'000, 0, 240'000), match(ride, b, 20'000, 180'000, 360'000)};
    EXPECT_EQ(gpsMatchesText(two), "2 videos · 1:00 total");
    EXPECT_DOUBLE_EQ(mergedRangeLengthMs(two), 360'000);
    EXPECT_EQ(gpsLeftoverText(two), "4:00 stays in GPS lane");
    EXPECT_EQ(gpsMatchSourcesText(two), "ride.gpx");
    // Videos are counted by clip: the same clip matched twice is one video, though both overlaps
    // go into the total.
    EXPECT_EQ(gpsMatchesText({match(ride, a, 40'000), match(ride, a, 20'000)}), "1 video · 1:00 total");
    EXPECT_DOUBLE_EQ(mergedRangeLengthMs({}), 0);
    // The ranges arrive out of order: 0 to 10 and 5 to 12 join into 12 ms although 20 to 30 stands
    // between them, and that one adds 10, which makes 22.
    EXPECT_DOUBLE_EQ(mergedRangeLengthMs({match(ride, a, 1, 0, 10), match(ride, a, 1, 20, 30), match(ride, a, 1, 5, 12)}), 22);

    // A leftover of 1 ms or less, or a track without both times, reads "None".
    EXPECT_EQ(gpsLeftoverText({match(ride, a, 1, 0, 599'999)}), "None");
    // With no end time the length of the track is unknown, so no leftover can be worked out.
    const auto open = gpsAsset("open", "/open.gpx", 1'000'000);
    EXPECT_EQ(gpsLeftoverText({match(open, a, 1, 0, 10)}), "None");

    const auto other = gpsAsset("other", "/b.gpx");
    const std::vector<GpsTelemetryMatch> mixed = {match(ride, a, 1), match(other, b, 1), match(ride, b, 1)};
    // With more than one source there is no single leftover. The result is then empty, which
    // differs from the text "None" and makes the dialog leave the line out.
    EXPECT_EQ(gpsLeftoverText(mixed), std::nullopt);
    // A source matched twice is named once, in the order of first appearance.
    EXPECT_EQ(gpsMatchSourcesText(mixed), "ride.gpx, b.gpx");
}

TEST(GpsMatchDialogScreen, CombineNotNowAndAClickBesideIt) {
    testkit::ProjectStateHarness h;
    const auto ride = gpsAsset("ride", "C:\\gps\\ride.gpx", 1'000'000, 1'000'000 + 600'000);
    // The second match overlaps its 20-second clip completely, which gives "0:20 overlap · full
    // clip coverage". Its GPS range of 180'000 to 360'000 ms reads 3:00-6:00.
    const std::vector<GpsTelemetryMatch> matches = {match(ride, clip("a", 0, 60'000), 40'000, 0, 240'000),
                                                    match(ride, clip("b", 0, 20'000), 20'000, 180'000, 360'000)};
    const QString question = QStringLiteral("Use this GPS file for 2 matching video clips?");
    for (int way = 0; way < 3; ++way) {
        // Each way of answering gets a new window, so a lookup by name cannot find a dialog left
        // from the round before.
        QWidget window;
        window.resize(1000, 700);
        window.show();
        // The task stays open while the test works on the dialog and is awaited after the click,
        // since it has no answer before that.
        QCoro::Task<bool> asking = showGpsMatchDialog(&window, matches, question, h.state);
        QDialog* dialog = openDialog(window, "gps-match-dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "GPS match found");
        EXPECT_EQ(dialog->findChild<QLabel*>("gps-match-question")->text(), question);
        EXPECT_EQ(detailValue(dialog, "gps-match-sources"), "ride.gpx");
        EXPECT_EQ(detailValue(dialog, "gps-match-total"), "2 videos · 1:00 total");
        EXPECT_EQ(detailValue(dialog, "gps-match-leftover"), "4:00 stays in GPS lane");
        QWidget* second = dialog->findChild<QWidget*>("gps-match-detail-1");
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->findChild<QLabel*>("gps-match-video")->text(), "GX010042.MP4");
        EXPECT_EQ(second->findChild<QLabel*>("gps-match-overlap")->text(), "0:20 overlap · full clip coverage");
        EXPECT_EQ(second->findChild<QLabel*>("gps-match-ranges")->text(), "Video 0:05-0:25 · GPS 3:00-6:00");
        if (way == 0) {
            dialog->grab().save(screenshotPath("1-match-found"));
            QTest::mouseClick(dialog->findChild<QPushButton*>("gps-match-combine"), Qt::LeftButton);
            EXPECT_TRUE(testkit::waitForTask(std::move(asking)));
        } else if (way == 1) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("gps-match-not-now"), Qt::LeftButton);
            EXPECT_FALSE(testkit::waitForTask(std::move(asking)));
        } else {
            // The barrier is looked up in the window rather than in the dialog. A click near its
            // corner counts as a refusal, the same answer as "Not now".
            QWidget* barrier = window.findChild<QWidget*>("dialog-barrier");
            ASSERT_NE(barrier, nullptr);
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(10, 10));
            EXPECT_FALSE(testkit::waitForTask(std::move(asking)));
        }
    }
}

TEST(GpsMatchDialogScreen, TwoSourcesHaveNoLeftoverLine) {
    testkit::ProjectStateHarness h;
    QWidget window;
    window.show();
    // The first clip has zero length, so its coverage reads "partial coverage" whatever the
    // overlap. The two GPS assets differ, so no leftover line is expected.
    const std::vector<GpsTelemetryMatch> matches = {match(gpsAsset("a", "/a.gpx"), clip("a", 0, 0), 1'000),
                                                    match(gpsAsset("b", "/b.gpx"), clip("b", 0, 1'000), 1'000)};
    QCoro::Task<bool> asking = showGpsMatchDialog(&window, matches, QStringLiteral("Use these?"), h.state);
    QDialog* dialog = openDialog(window, "gps-match-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<DetailLine*>("gps-match-leftover"), nullptr);
    EXPECT_EQ(detailValue(dialog, "gps-match-sources"), "a.gpx, b.gpx");
    EXPECT_EQ(dialog->findChild<QWidget*>("gps-match-detail-0")->findChild<QLabel*>("gps-match-overlap")->text(),
              "0:01 overlap · partial coverage");
    // Closing the dialog without a choice must still finish the task, and it does so with false.
    dialog->close();
    EXPECT_FALSE(testkit::waitForTask(std::move(asking)));
}

namespace {

// The GPS range is the same for all bindings: 65'400 to 125'400 ms, shown as 1:05-2:05.
ExternalTelemetryBinding binding(const QString& gpsId, double videoIn, double videoOut, bool enabled = true) {
    ExternalTelemetryBinding b;
    b.gpsAssetId = gpsId;
    b.videoSourceInMs = videoIn;
    b.videoSourceOutMs = videoOut;
    b.gpsSourceInMs = 65'400;
    b.gpsSourceOutMs = 125'400;
    b.enabled = enabled;
    return b;
}

// Builds a stored dataset with the given number of samples, 100 ms apart, and leaves the other
// streams empty, so that the dialog has a count to find without an asset.
nlohmann::ordered_json gpsDocument(int samples) {
    std::vector<TelemetryRawSample> gps;
    for (int i = 0; i < samples; ++i) gps.push_back({.cts = i * 100.0, .value = {45.0 + i * 1e-5, 7.0, 300, 5, 5}});
    return TelemetryDataset::fromStreams(10, 30, gps, {}, {}, {}, {}).toJson();
}

}  // namespace

TEST(GpsSourceDetailsScreen, ShowsTheEnabledBindingsOfAClip) {
    testkit::ProjectStateHarness h;
    Project project;
    project.projectId = QStringLiteral("p");
    // Copies the asset out of its shared pointer, since the project's list holds values. The times
    // 0 and 1'500 produce the two ends of the "Time range" line.
    GpsAsset embedded = *gpsAsset("embedded", "/footage/GX010042.MP4", 0, 1'500);
    embedded.telemetrySidecarKey = QStringLiteral("embedded-video-gps:GX010042");
    embedded.displayName = QStringLiteral("Helmet camera GPS");
    project.gpsAssets = {embedded};
    // The dataset is stored under an id that has no asset in the project, which leaves its samples
    // as the one thing known about "removed".
    project.gpsTelemetryByAssetId.insert(QStringLiteral("removed"), gpsDocument(7));
    h.state.loadProject(project);

    VideoClip withBindings = *clip("c", 0, 60'000);
    // The disabled binding is skipped and does not use up a number: the three enabled ones become
    // 0, 1 and 2, so an entry numbered 3 must not exist. The last id, "unknown", has neither an
    // asset nor a dataset.
    withBindings.externalTelemetryBindings = {binding("embedded", 30'000, 90'000), binding("off", 0, 10'000, false),
                                              binding("removed", 0, 60'000), binding("unknown", 0, 0)};
    QWidget window;
    window.resize(900, 800);
    window.show();
    QCoro::Task<void> showing = showGpsSourceDialog(withBindings, &window, h.state);
    QDialog* dialog = openDialog(window, "gps-source-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "GPS source");
    EXPECT_EQ(dialog->findChild<QWidget*>("gps-source-binding-3"), nullptr);
    QWidget* first = dialog->findChild<QWidget*>("gps-source-binding-0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->findChild<QLabel*>("gps-source-name")->text(), "Helmet camera GPS");
    QStringList lines;
    for (DetailLine* line : first->findChildren<DetailLine*>()) lines << line->label() + ": " + line->value();
    // The whole list is compared, so a line that is extra, missing or out of order fails. The
    // binding covers 30'000 to 90'000 of a clip that ends at 60'000, so coverage is 30 of 60
    // seconds, while the video range is shown uncut.
    EXPECT_EQ(lines, QStringList({"Source: Embedded video GPS", "Coverage: 0:30 of 1:00", "Video range: 0:30-1:30",
                                  "GPS range: 1:05-2:05", "Time range: 1970-01-01T00:00:00Z - 1970-01-01T00:00:01.500Z",
                                  "Samples: 321"}));
    // Bindings whose GPS asset was removed: a stored dataset's samples, else 0.
    for (const auto& [key, samples] : {std::pair{"gps-source-binding-1", "7"}, std::pair{"gps-source-binding-2", "0"}}) {
        QWidget* removed = dialog->findChild<QWidget*>(QLatin1String(key));
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->findChild<QLabel*>("gps-source-name")->text(), "GPS data");
        QStringList removedLines;
        for (DetailLine* line : removed->findChildren<DetailLine*>()) removedLines << line->label() + ": " + line->value();
        // The times come from the GPS asset, so without one the line is left out rather than shown
        // empty.
        EXPECT_FALSE(removedLines.join("|").contains("Time range"));
        EXPECT_TRUE(removedLines.contains("Source: GPX file"));
        EXPECT_TRUE(removedLines.contains(QStringLiteral("Samples: ") + samples)) << removedLines.join("|").toStdString();
    }
    dialog->grab().save(screenshotPath("2-gps-source"));
    QTest::mouseClick(dialog->findChild<QPushButton*>("gps-source-done"), Qt::LeftButton);
    // Waiting lets the task finish before the window and the state it was given go out of scope.
    testkit::waitForTask(std::move(showing));

    // Only disabled bindings: the notice.
    VideoClip disabledOnly = *clip("d", 0, 1'000);
    disabledOnly.externalTelemetryBindings = {binding("embedded", 0, 1'000, false)};
    // The details widget is built directly here, without a dialog or a task, because its content
    // is all that matters.
    GpsSourceDetails details(h.state, disabledOnly);
    auto* none = details.findChild<QLabel*>("gps-source-none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "No external GPS is attached to this clip.");
    EXPECT_EQ(details.findChild<QWidget*>("gps-source-binding-0"), nullptr);
}
