/*
 * Checks which telemetry source drives an overlay at a timeline time, and which time is read in
 * that source. The builders make clips, bindings and overlays, place() puts them into the fake
 * project as a new timeline, and the tests then ask resolve() or the GPS-only activeGpsSourceAt
 * and gpsSnapshotAt. Loaded video telemetry sits in one fake and GPS datasets in the other, so
 * naming an asset that neither holds forces the next choice in the order. Clips are copied into
 * the timeline, so a clip changed later must be placed again.
 */
#include "app/timeline/overlay_telemetry_source.h"

#include "tests/support/fake_telemetry_sources.h"

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// The start lies on the timeline, in and out lie in the source. Start 1000 with in 2000 and out
// 12000 covers the timeline from 1000 up to 11000.
VideoClip clip(const char* id, const char* asset, double start, double in, double out, int track = 0) {
    return VideoClip{.clipId = id, .assetId = asset, .timelineStartMs = start, .sourceInMs = in, .sourceOutMs = out, .trackIndex = track};
}

ExternalTelemetryBinding binding(const char* id, const char* gps, double videoIn, double videoOut, double gpsIn, bool enabled = true) {
    ExternalTelemetryBinding b;
    b.bindingId = id;
    b.gpsAssetId = gps;
    b.videoSourceInMs = videoIn;
    b.videoSourceOutMs = videoOut;
    b.gpsSourceInMs = gpsIn;
    b.enabled = enabled;
    return b;
}

GpsStagingClip staging(const char* id, const char* asset, double start, double in, double out,
                       std::optional<double> offset = std::nullopt) {
    return GpsStagingClip{.clipId = id, .assetId = asset, .timelineStartMs = start, .sourceInMs = in, .sourceOutMs = out,
                          .manualOffsetMs = offset};
}

OverlayClip overlay(const char* id, OverlayTelemetryPolicy policy) {
    OverlayClip o;
    o.clipId = id;
    o.overlayId = "speed";
    o.timelineEndMs = 60000;
    o.telemetryPolicy = std::move(policy);
    return o;
}

class TelemetrySource : public ::testing::Test {
protected:
    void SetUp() override {
        telemetry_.datasets["video"] = drivingDataset(20000);
        project_.gpsDatasets["gpsA"] = drivingDataset(600000, 1000, 5, 46.0);
        project_.gpsDatasets["gpsB"] = drivingDataset(600000, 1000, 5, 45.0);
    }
    // Builds a whole new timeline, so a list that is left out becomes empty and nothing stays from
    // an earlier call.
    void place(std::vector<VideoClip> clips, std::vector<GpsStagingClip> gps = {}, std::vector<OverlayClip> overlays = {}) {
        Timeline t;
        t.videoClips = std::move(clips);
        t.gpsStagingClips = std::move(gps);
        t.overlayClips = std::move(overlays);
        project_.setTimeline(std::move(t));
    }
    // Without an overlay there is no preference, and the source follows from the clips and
    // bindings at t alone.
    std::optional<ResolvedTimelineTelemetrySource> resolve(double t, const OverlayClip* o = nullptr) {
        return resolveOverlayTelemetrySource(project_, o, telemetry_, t);
    }

    FakeProjectTelemetrySources project_;
    FakeLoadedTelemetry telemetry_;
};

TEST_F(TelemetrySource, BoundGpsTrackOutranksTheVideosOwnTelemetry) {
    VideoClip c = clip("c1", "video", 1000, 2000, 12000);
    c.externalTelemetryBindings = {binding("b1", "gpsA", 3000, 9000, 50000)};
    place({c});
    // t 2500 is source 3500: 500 ms into the binding.
    const auto bound = resolve(2500);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(bound->kind, OverlayTelemetrySourceKind::gpsAsset);
    // The GPS time counts from the binding's GPS in point: 50000 + 500.
    EXPECT_EQ(bound->sourceMs, 50500.0);
    EXPECT_FALSE(bound->clip.has_value());
    EXPECT_EQ(bound->dataset, project_.gpsDatasets["gpsA"]);
    // Outside the binding the video's own telemetry drives.
    const auto own = resolve(1500);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->kind, OverlayTelemetrySourceKind::videoAsset);
    // 500 ms into the clip is source 2000 + 500 = 2500, which is still before the binding's first
    // covered time, 3000.
    EXPECT_EQ(own->sourceMs, 2500.0);
    EXPECT_EQ(own->clip->clipId, "c1");
}

TEST_F(TelemetrySource, PreferredBindingWinsWhereverItStands) {
    VideoClip c = clip("c1", "video", 0, 0, 10000);
    // The disabled binding stands first and covers the same range, so getting gpsA shows that it
    // is skipped rather than taken.
    c.externalTelemetryBindings = {binding("off", "gpsB", 0, 10000, 0, false), binding("first", "gpsA", 0, 10000, 100),
                                   binding("second", "gpsB", 0, 10000, 200)};
    place({c});
    EXPECT_EQ(activeGpsSourceAt(project_, 10)->gpsAssetId, "gpsA");
    c.preferredTelemetryBindingId = "second";
    place({c});
    const auto preferred = activeGpsSourceAt(project_, 10);
    EXPECT_EQ(preferred->binding->bindingId, "second");
    // Read through the second binding: its GPS in point 200 plus 10 ms, not 100 + 10 as the first
    // would give.
    EXPECT_EQ(preferred->ctsMs, 210.0);
}

TEST_F(TelemetrySource, TakenBindingWithoutDatasetFallsThroughToTheGpsRow) {
    VideoClip c = clip("c1", "video", 0, 0, 10000);
    // The first binding covers the time and is taken although its dataset is missing. The lookup
    // then leaves the bindings altogether; it does not try the second one, which has data.
    c.externalTelemetryBindings = {binding("first", "missing", 0, 10000, 0), binding("second", "gpsA", 0, 10000, 0)};
    place({c}, {staging("s1", "gpsB", 0, 1000, 20000, 1500), staging("s0", "missing", 0, 0, 20000)});
    const auto gps = activeGpsSourceAt(project_, 400);
    ASSERT_TRUE(gps.has_value());
    EXPECT_EQ(gps->gpsAssetId, "gpsB");
    // In point, elapsed time and manual offset add up to 2900.
    EXPECT_EQ(gps->ctsMs, 1000 + 400 + 1500.0);
    EXPECT_EQ(gps->stagingClip->clipId, "s1");
    EXPECT_FALSE(gps->binding.has_value());
}

TEST_F(TelemetrySource, PreferredGpsAssetOnTheGpsRowTwice) {
    place({clip("c1", "video", 0, 0, 10000)},
          {staging("b", "gpsA", 1000, 0, 9000), staging("late", "gpsA", 2000, 0, 9000, 1500), staging("a", "gpsA", 1000, 500, 9000)});
    const OverlayClip o = overlay("o1", OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::gpsAsset, "gpsA"));
    // All three clips cover 3000, so the choice falls to the latest start.
    const auto late = resolve(3000, &o);
    EXPECT_EQ(late->kind, OverlayTelemetrySourceKind::gpsAsset);
    EXPECT_EQ(late->sourceMs, 1000 + 1500.0);  // the later start wins; its offset reads 1500 ms later
    // At 1500 only "b" and "a" have begun. "b" would read 500 here, so the expected 1000 tells
    // them apart.
    const auto early = resolve(1500, &o);
    EXPECT_EQ(early->sourceMs, 500 + 500.0);  // equal starts: the smaller clip id, "a"
    // Far past the dataset's end: not clamped.
    place({}, {staging("s", "gpsA", 0, 900000, 2000000)});
    EXPECT_EQ(resolve(10, &o)->sourceMs, 900010.0);
}

TEST_F(TelemetrySource, PreferredVideoAssetAndItsFallbacks) {
    telemetry_.datasets["other"] = drivingDataset(30000);
    place({clip("low", "other", 0, 0, 10000, 0), clip("high", "other", 2000, 5000, 9000, 1), clip("v", "video", 0, 100, 20000, 2)});
    const OverlayClip o = overlay("o1", OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::videoAsset, "other"));
    const auto top = resolve(3000, &o);
    EXPECT_EQ(top->clip->clipId, "high");
    // The clip on track 1 runs from 2000 to 6000, so 3000 is 1000 ms past its in point of 5000.
    // The clip on track 2 lies above it but has another asset.
    EXPECT_EQ(top->sourceMs, 6000.0);
    // At the higher clip's end it no longer covers; at its start it does.
    EXPECT_EQ(resolve(6000, &o)->clip->clipId, "low");
    EXPECT_EQ(resolve(2000, &o)->clip->clipId, "high");

    // Unloaded telemetry: the fallback order (the visible clip's own).
    const OverlayClip unloaded = overlay("o2", OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::videoAsset, "nope"));
    EXPECT_EQ(resolve(3000, &unloaded)->clip->clipId, "v");
}

TEST_F(TelemetrySource, StoredOverlayPolicyWinsOverTheCallersCopy) {
    const OverlayClip stored = overlay("o1", OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::gpsAsset, "gpsB"));
    // Both overlays have the id "o1"; the policy is taken from the one in the timeline, found by
    // that id.
    place({clip("v", "video", 0, 0, 10000)}, {staging("s", "gpsB", 0, 0, 10000)}, {stored});
    const OverlayClip stale = overlay("o1", OverlayTelemetryPolicy::automatic());
    EXPECT_EQ(resolve(100, &stale)->kind, OverlayTelemetrySourceKind::gpsAsset);
}

TEST_F(TelemetrySource, CoverageAndSnapshots) {
    const VideoClip c = clip("c", "video", 1000, 0, 500);
    EXPECT_TRUE(clipCoversTimelineMs(c, 1000));
    // The end does not belong to the clip: 1000 + 500 is already outside.
    EXPECT_FALSE(clipCoversTimelineMs(c, 1500));
    EXPECT_FALSE(gpsStagingClipCoversTimelineMs(staging("s", "g", 0, 10, 5), 0));  // reversed range lasts 0

    place({clip("v", "video", 0, 0, 10000)});
    // The video has telemetry of its own, but a GPS snapshot needs a GPS source.
    EXPECT_FALSE(gpsSnapshotAt(project_, TelemetryDataMode::original, 100).has_value());
    place({clip("v", "video", 0, 0, 10000)}, {staging("s", "gpsA", 0, 0, 10000)});
    const auto snapshot = gpsSnapshotAt(project_, TelemetryDataMode::original, 2000.4);
    ASSERT_TRUE(snapshot.has_value());
    // The fractional time 2000.4 reads the snapshot of the whole millisecond 2000.
    EXPECT_EQ(*snapshot, project_.gpsDatasets["gpsA"].snapshotAt(2000));
    // Both clips end at 10000, so at 20000 nothing is left to read from.
    EXPECT_FALSE(resolve(20000).has_value());
}

}  // namespace
