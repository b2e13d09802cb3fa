/*
 * Exercises the view that lets telemetry lookup read a live project: timeline, assets and parsed
 * GPS tracks. The fixture loads one clip bound to a GPX track, and the tests follow a playhead
 * position through clip and binding to a time in that track. The last test goes the other way,
 * writing a small camera file, probing it and checking that the finding lands in the project state
 * through an asset info store.
 */
#include "app/state/project_telemetry_source_view.h"

#include "app/spherical/gopro_max_container_probe.h"
#include "app/state/project_asset_info_store.h"
#include "app/state/project_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/overlay_telemetry_source.h"

#include "tests/support/await_task.h"
#include "tests/support/mp4_box_builder.h"
#include "tests/support/project_state_harness.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;
using json = nlohmann::ordered_json;

namespace {

// Three samples 10 s apart, with `cts` in milliseconds to match the 20 s duration. The count of
// three is what later tests use to recognise this track.
json gpsDocument() {
    return json::parse(R"({"video":{"duration":20.0,"frameRate":30.0},"streams":{"gps":[
        {"cts":0,"value":[47.0,8.0,400,5]},{"cts":10000,"value":[47.0005,8.0,405,5]},{"cts":20000,"value":[47.001,8.0,410,5]}]}})");
}

// A project with one video clip whose first ten seconds are bound to a GPX track.
class ProjectTelemetrySourceViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Project p;
        p.projectId = QStringLiteral("project");
        p.assets = {mediaAsset(QStringLiteral("v"))};
        GpsAsset track;
        track.assetId = QStringLiteral("g");
        track.filePath = QStringLiteral("/media/ride.gpx");
        p.gpsAssets = {track};
        p.gpsTelemetryByAssetId.insert(QStringLiteral("g"), gpsDocument());
        // Valid JSON whose `streams` is a number, so there is an entry to find but no GPS data to
        // read from it.
        p.gpsTelemetryByAssetId.insert(QStringLiteral("broken"), json{{"streams", 5}});
        VideoClip clip = videoClip(QStringLiteral("c1"), 0, 0, 10000, 0, QStringLiteral("v"));
        ExternalTelemetryBinding binding;
        binding.bindingId = QStringLiteral("b1");
        binding.gpsAssetId = QStringLiteral("g");
        binding.videoSourceOutMs = 10000;
        // The track runs 2000 ms ahead of the video: source time 0 to 10000 in the clip maps to
        // 2000 to 12000 in the track.
        binding.gpsSourceInMs = 2000;
        binding.gpsSourceOutMs = 12000;
        clip.externalTelemetryBindings = {binding};
        p.timeline.videoClips = {clip};
        project_.state.loadProject(p);
    }

    ProjectStateHarness project_;
    // Built from `project_.state`, so it must stay declared after `project_`. It also exists
    // before SetUp loads the project, so it has to see state loaded later.
    ProjectTelemetrySourceView sources_{project_.state};
};

TEST_F(ProjectTelemetrySourceViewTest, ReadsThroughToTheProjectState) {
    // Comparing addresses proves the view hands out the project's own objects and not copies.
    EXPECT_EQ(&sources_.timeline(), &project_.state.timeline());
    EXPECT_EQ(&sources_.resolver(), &project_.state.resolver());
    EXPECT_EQ(sources_.assetById(QStringLiteral("v")), project_.state.assetById(QStringLiteral("v")));
    EXPECT_EQ(sources_.assetById(QStringLiteral("nothing")), nullptr);
}

TEST_F(ProjectTelemetrySourceViewTest, GpsDatasetsAreParsedOncePerAsset) {
    const auto first = sources_.gpsDatasetFor(QStringLiteral("g"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->gps.size(), 3u);
    const auto again = sources_.gpsDatasetFor(QStringLiteral("g"));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->gps.sharesItemsWith(first->gps));  // from the cache, not parsed again
    // A malformed document and an unknown id both end in an empty result, not an exception.
    EXPECT_FALSE(sources_.gpsDatasetFor(QStringLiteral("broken")).has_value());
    EXPECT_FALSE(sources_.gpsDatasetFor(QStringLiteral("nothing")).has_value());
}

TEST_F(ProjectTelemetrySourceViewTest, BoundGpsTrackDrivesAnOverlayThroughBothViews) {
    RecordingAnalytics analytics;
    TelemetryState telemetry(&analytics);
    // The clip starts at 0, so playhead 4000 is source time 4000, and the binding's 2000 ms shift
    // makes it 6000 in the track.
    const auto source = resolveOverlayTelemetrySource(sources_, nullptr, telemetry, 4000);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->kind, OverlayTelemetrySourceKind::gpsAsset);
    EXPECT_EQ(source->sourceMs, 6000);
    EXPECT_EQ(source->dataset.gps.size(), 3u);
    EXPECT_FALSE(resolveOverlayTelemetrySource(sources_, nullptr, telemetry, 10000).has_value());  // past the clip
}

TEST_F(ProjectTelemetrySourceViewTest, ProbeFindingsReachTheProject) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GS010001.360"));
    // A minimal video track. The handler type sits at byte 8 of the `hdlr` payload, after the
    // version and flags word and a reserved word.
    auto track = [] {
        QByteArray hdlr(24, 0);
        hdlr.replace(8, 4, QByteArray("vide", 4));
        return box("trak", box("tkhd", tkhdPayload(0, 65536, 0, 0, 0)) +
                               box("mdia", box("mdhd", mdhdPayload(0, 1000, 1000)) + box("hdlr", hdlr)));
    };
    // Headers only, with no media data: two video tracks and the `udta` content are enough for the
    // probe to name the format.
    writeFile(path, box("ftyp", "isom") + box("moov", box("udta", "EACO") + track() + track()));
    MediaAsset camera = mediaAsset(QStringLiteral("max"));
    camera.filePath = path;
    // The asset must be in the project before the probe runs, or the lookup by id below would find
    // nothing to compare.
    project_.load({camera}, Timeline{});
    ProjectAssetInfoStore sources(project_.state);

    const MediaAsset updated = awaitTask(applyGoProMaxProbe(camera, sources));
    ASSERT_TRUE(updated.spherical.has_value());
    EXPECT_EQ(updated.spherical->kind, SphericalSourceKind::goproMaxRaw);
    const MediaAsset* stored = project_.state.assetById(QStringLiteral("max"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->spherical, updated.spherical);
}

}  // namespace
