/*
 * Checks which telemetry an overlay sees at a timeline moment: the fallback, a recording's plain
 * series, or a span stitched from several clips and moved to start at zero. The tests fill the
 * fake project and the fake loaded telemetry, place the clips, and then ask for a view through the
 * fixture. The range mode, the kind of overlay and the continuity between clips decide which path
 * is taken. Other tests cover the span cache, its keys and the odometer rule.
 */
#include "app/timeline/timeline_telemetry_scope.h"

#include "tests/support/fake_telemetry_sources.h"

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// Takes the source range directly, so the timeline end follows as start + (out - in).
VideoClip clip(const char* id, const char* asset, double start, double in, double out) {
    return VideoClip{.clipId = id, .assetId = asset, .timelineStartMs = start, .sourceInMs = in, .sourceOutMs = out};
}

// The kind goes into overlayId, which decides how a span is built; clipId is the same for all
// overlays made here.
OverlayClip overlay(const char* kind, double start, double end) {
    OverlayClip o;
    o.clipId = "o1";
    o.overlayId = kind;
    o.timelineStartMs = start;
    o.timelineEndMs = end;
    return o;
}

MediaAsset asset(const char* id, const char* path, double durationMs) {
    MediaAsset a;
    a.assetId = id;
    a.filePath = path;
    a.durationMs = durationMs;
    return a;
}

// GoogleTest builds a new fixture for each test, so assets, datasets and timeline never carry over
// from one test to the next.
class TimelineScope : public ::testing::Test {
protected:
    // Replaces the whole timeline, so GPS clips or overlays set earlier are gone as well.
    void place(std::vector<VideoClip> clips) {
        Timeline t;
        t.videoClips = std::move(clips);
        project_.setTimeline(std::move(t));
    }
    // Here t is timeline time in milliseconds. The overlay and the cache are passed by pointer and
    // stay the caller's. Without an overlay there is no span to limit the view to.
    TimelineTelemetryView view(OverlayDataRange range, double t, const OverlayClip* o = nullptr,
                               TimelineTelemetryViewCache* cache = nullptr) {
        return buildTimelineTelemetryView(range, project_, fallback_, telemetry_, t, {.cache = cache, .overlayClip = o});
    }
    // Two GoPro chapters of one recording, 10 s each; trimmed clips of them end to end.
    void placeChapters(const char* second = "/media/GX020042.MP4", double gap = 0) {
        project_.assets = {asset("ch1", "/media/GX010042.MP4", 10000), asset("ch2", second, 10000)};
        telemetry_.datasets["ch1"] = drivingDataset(10000);
        telemetry_.datasets["ch2"] = drivingDataset(10000, 100, 10, 48.0);
        // With no gap the first clip covers 0 to 6000 and the second 6000 to 12000. Both are
        // trimmed at each end, so a chapter's whole file and its clip range give different
        // lengths.
        place({clip("c1", "ch1", 0, 2000, 8000), clip("c2", "ch2", 6000 + gap, 1000, 7000)});
    }

    FakeProjectTelemetrySources project_;
    FakeLoadedTelemetry telemetry_;
    // The position of 42 marks the snapshot, so a test can tell the fallback from a plain zero
    // snapshot.
    TelemetrySnapshot fallback_ = TelemetrySnapshot::zero.copyWith({.positionMs = 42});
};

TEST_F(TimelineScope, WithoutASourceTheFallbackAndTheActiveSeries) {
    place({});
    const auto none = view(OverlayDataRange::fullRecording, 0);
    EXPECT_EQ(none.snapshot, fallback_);
    EXPECT_TRUE(none.trackPoints.empty());
    // With no clip on the timeline the active dataset lends its track and altitude, but the
    // snapshot still comes from the fallback.
    telemetry_.active = drivingDataset(1000);
    const auto active = view(OverlayDataRange::fullRecording, 0);
    EXPECT_EQ(active.snapshot, fallback_);
    EXPECT_EQ(active.trackPoints, telemetry_.active->trackPoints);
    EXPECT_EQ(active.altitudeProfile, telemetry_.active->altitudeProfile);
}

// The request is for an overlay span with a map, which would stitch for video telemetry, yet a GPS
// clip at that time yields its dataset's track unchanged.
TEST_F(TimelineScope, GpsSourceNeverStitches) {
    project_.gpsDatasets["gps"] = drivingDataset(60000, 1000);
    Timeline t;
    t.videoClips = {clip("c1", "v", 0, 5000, 9000)};
    // Covers the first minute, so the GPS source applies at the queried second.
    t.gpsStagingClips = {GpsStagingClip{.clipId = "s", .assetId = "gps", .timelineStartMs = 0, .sourceInMs = 0, .sourceOutMs = 60000}};
    project_.setTimeline(t);
    const OverlayClip map = overlay("map", 0, 2000);
    const auto v = view(OverlayDataRange::overlaySpan, 1000, &map);
    EXPECT_EQ(v.trackPoints, project_.gpsDatasets["gps"].trackPoints);
}

TEST_F(TimelineScope, OneClipFullRecordingIsThePlainSeriesAndOverlaySpanStitches) {
    project_.assets = {asset("a1", "/media/ride.mp4", 20000)};
    telemetry_.datasets["a1"] = drivingDataset(20000);
    const TelemetryDataset& dataset = telemetry_.datasets["a1"];
    place({clip("c1", "a1", 1000, 5000, 15000)});
    const auto full = view(OverlayDataRange::fullRecording, 3000);
    EXPECT_EQ(full.trackPoints, dataset.trackPoints);
    // Source time at t 3000 is 5000 + (3000 - 1000) = 7000. The plain series keeps the file's own
    // times, so the snapshot is not moved.
    EXPECT_EQ(full.snapshot, dataset.snapshotAt(7000));

    const OverlayClip map = overlay("map", 2000, 4000);
    const auto span = view(OverlayDataRange::overlaySpan, 3000, &map);
    // Source 6000..8000 under the overlay, moved to start at 0 and (0, 0).
    ASSERT_FALSE(span.trackPoints.empty());
    EXPECT_EQ(span.trackPoints.front().ctsMs, 0.0);
    EXPECT_EQ(span.trackPoints.front().xMeters, 0.0);
    EXPECT_EQ(span.trackPoints.front().yMeters, 0.0);
    EXPECT_EQ(span.trackPoints.back().ctsMs, 2000.0);
    const TelemetrySnapshot raw = dataset.snapshotAt(7000);
    // The first point at or after 6000 becomes the origin; its position and odometer are what the
    // stitched snapshot has subtracted.
    const TelemetryTrackPoint& first = *std::find_if(dataset.trackPoints.begin(), dataset.trackPoints.end(),
                                                     [](const auto& p) { return p.ctsMs >= 6000; });
    // Source 7000 lies 1000 after the span's start at 6000.
    EXPECT_EQ(span.snapshot.positionMs, 1000.0);
    // Subtraction may round differently inside the builder, hence a small tolerance instead of
    // exact equality.
    EXPECT_NEAR(span.snapshot.trackY, raw.trackY - first.yMeters, 1e-9);
    EXPECT_NEAR(span.snapshot.odometerMiles, raw.odometerMiles - first.odometerMiles, 1e-12);
}

TEST_F(TimelineScope, GoProChaptersChainAndAMapDrawsEachChapterWhole) {
    placeChapters();
    // Longer than the 12000 ms of footage, so both clips lie wholly under the overlay.
    const OverlayClip map = overlay("map", 0, 14000);
    TimelineTelemetryViewCache cache;
    const auto v = view(OverlayDataRange::overlaySpan, 9000, &map, &cache);
    // The first chapter is drawn from 2 s to its file's end (10 s), the second from its start to 7 s:
    // 8 s + 7 s. At t 9 s the second clip plays its source 4 s.
    ASSERT_FALSE(v.trackPoints.empty());
    EXPECT_EQ(v.trackPoints.back().ctsMs, 15000.0);
    // 8000 is the drawn length of the first chapter. The second is drawn from its file's start, so
    // its full source time of 4000 counts, trimmed second included.
    EXPECT_EQ(v.snapshot.positionMs, 8000.0 + 4000.0);
    // A speed gauge over the same span keeps the clips' own ranges: 2..8 s, then 1..7 s.
    const OverlayClip gauge = overlay("speed", 0, 14000);
    const auto plain = view(OverlayDataRange::overlaySpan, 9000, &gauge);
    EXPECT_EQ(plain.trackPoints.back().ctsMs, 12000.0);
    // Here the second window begins at source 1000, so source 4000 is only 3000 into it.
    EXPECT_EQ(plain.snapshot.positionMs, 6000.0 + 3000.0);
}

TEST_F(TimelineScope, ContinuityNeedsTheSameRecordingAndAtMostOneMillisecond) {
    // Covers a match whatever the letter case, a gap and an overlap of 1 ms, another recording
    // number, and a gap of 2 ms, which is already too much.
    struct Case { const char* second; double gap; bool chained; } cases[] = {
        {"/media/GX020042.MP4", 0, true}, {"/media/gx020042.mp4", 1, true}, {"/media/gx020042.mp4", -1, true},
        {"/media/GX010043.MP4", 0, false}, {"/media/GX020042.MP4", 2, false}};
    for (const auto& c : cases) {
        // Overwrites the assets, datasets and timeline of the case before, so the clips must be
        // read again afterwards.
        placeChapters(c.second, c.gap);
        const auto& clips = project_.timeline().videoClips;
        EXPECT_EQ(clipsAreContinuous(project_, clips[0], clips[1]), c.chained) << c.second << " " << c.gap;
    }
    EXPECT_EQ(goProRecordingNumber("/x/GOPR0042.MP4"), "0042");
    // Four digits at the end are not enough; the name must also have a GoPro form.
    EXPECT_FALSE(goProRecordingNumber("/x/VID_0042.MP4").has_value());
}

TEST_F(TimelineScope, ChainWithAnUnloadedChapterFallsBackToTheSourceSeries) {
    placeChapters();
    telemetry_.datasets.erase("ch2");
    const OverlayClip map = overlay("map", 0, 12000);
    const auto v = view(OverlayDataRange::overlaySpan, 1000, &map);
    // At t 1000 the first chapter is playing, so its own full series is shown instead of a span
    // with a hole in it.
    EXPECT_EQ(v.trackPoints, telemetry_.datasets["ch1"].trackPoints);
}

// Both clips cut from one file, so the full recording is that file once, not the file repeated for
// each clip. The query at 6000 falls in the second clip to show that this holds there too.
TEST_F(TimelineScope, FullRecordingOfTwoClipsOfOneFileIsOneWindow) {
    project_.assets = {asset("a1", "/media/ride.mp4", 20000)};
    telemetry_.datasets["a1"] = drivingDataset(20000);
    place({clip("c1", "a1", 0, 0, 5000), clip("c2", "a1", 5000, 9000, 12000)});
    TimelineTelemetryViewCache cache;
    const auto v = view(OverlayDataRange::fullRecording, 6000, nullptr, &cache);
    EXPECT_EQ(v.trackPoints, telemetry_.datasets["a1"].trackPoints);  // one window from 0: plain series
    // The plain series is returned without stitching, so the cache must not have built anything.
    EXPECT_EQ(cache.spansBuilt(), 0);
}

TEST_F(TimelineScope, CacheBuildsEachSpanOnceAndKeysItsWindows) {
    placeChapters();
    const OverlayClip map = overlay("map", 0, 14000);
    TimelineTelemetryViewCache cache;
    // Walks through both clips in steps of 33.3 ms with one cache. The windows stay the same while
    // the time moves, so one build must serve the whole walk.
    for (double t = 0; t < 12000; t += 33.3) view(OverlayDataRange::overlaySpan, t, &map, &cache);
    EXPECT_EQ(cache.spansBuilt(), 1);

    TelemetryWindow w{clip("c1", "a1", 0, 0, 5000), TelemetryDataset{}, TelemetryDataMode::original, 0, 5000, false};
    TelemetryWindow r = w;
    r.mode = TelemetryDataMode::repaired;
    r.sourceStartMs = 1.23456;
    r.fullRecording = true;
    // Each window gives clip id, asset id, mode, source start and end to three decimals, and the
    // full recording flag as 0 or 1; a bar joins the windows. 1.23456 becomes 1.235. The dataset's
    // contents are not part of the key.
    EXPECT_EQ(TimelineTelemetryViewCache::windowsKey({w, r}), "c1:a1:original:0.000:5000.000:0|c1:a1:repaired:1.235:5000.000:1");
}

TEST_F(TimelineScope, OdometerNeverGoesBelowTheWindowOffset) {
    // Track points whose odometer dips below the window's first reading.
    std::vector<TelemetryTrackPoint> track{{.ctsMs = 0, .odometerMiles = 5}, {.ctsMs = 100, .odometerMiles = 4},
                                           {.ctsMs = 200, .odometerMiles = 6}};
    TelemetryDataset dataset;
    dataset.trackPoints = track;
    TelemetryWindow a{clip("c1", "a1", 0, 0, 200), dataset, TelemetryDataMode::original, 0, 200, false};
    TelemetryWindow b{clip("c2", "a1", 200, 0, 200), dataset, TelemetryDataMode::original, 0, 200, false};
    // Each window subtracts its first reading, 5, and never goes below 0: 5, 4, 6 become 0, 0, 1.
    // The second window adds the 1 reached so far and gives 1, 1, 2.
    const auto span = buildStitchedTelemetrySpan({a, b});
    ASSERT_EQ(span.trackPoints.size(), 6u);
    EXPECT_EQ(span.trackPoints[1].odometerMiles, 0.0);
    EXPECT_EQ(span.trackPoints[3].odometerMiles, 1.0);
    EXPECT_EQ(span.trackPoints[4].odometerMiles, 1.0);
    EXPECT_EQ(span.trackPoints[5].odometerMiles, 2.0);
    // The second window's time starts where the first one's 200 ms end.
    EXPECT_EQ(span.trackPoints[3].ctsMs, 200.0);
}

TEST(OverlayNeedsGpsTrack, ExactlyTheTrackDrawingOverlays) {
    const char* yes[] = {"map", "dirtbikeTrip", "dirtbikeEndurance", "trackOutline", "dirtbikeAltitudeGraph",
                         "snowDescentRail", "snowDescentRate", "snowSlopeAngle"};
    for (const char* id : yes) {
        const OverlayClip o = overlay(id, 0, 1);
        EXPECT_TRUE(overlayNeedsGpsTrack(&o)) << id;
    }
    // Matching is exact, so a capital letter is enough to miss.
    for (const char* id : {"Map", "speed", "textOverlay", ""}) {
        const OverlayClip o = overlay(id, 0, 1);
        EXPECT_FALSE(overlayNeedsGpsTrack(&o)) << id;
    }
    // No overlay is an allowed input and needs no track; the function must not read through the
    // pointer.
    EXPECT_FALSE(overlayNeedsGpsTrack(nullptr));
}

}  // namespace
