/*
 * Builds single frames of the timeline export, without painting them, and checks which overlays
 * they contain, which telemetry each one is given and at what time. A fake telemetry source
 * records what it is asked, and the fixture joins it with a loaded project, one 90-frame segment
 * and a calibration that leaves a visible mark. Tests call the builder for chosen frame numbers
 * and read both the frame and the recorded calls. The rest covers the fallback order of snapshots,
 * the reuse of resolved overlay kinds, cancellation, and the batch of per-frame snapshots.
 */
#include "app/export/export_canceled.h"
#include "app/export/timeline_composite_frame.h"
#include "app/export/timeline_composite_segments.h"
#include "app/models/overlay_catalog.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrovan {
namespace {

using testkit::overlayClip;
using testkit::videoClip;

// Telemetry whose answers are set per test; every view it gives carries the fallback it was asked
// with and records the call.
class FakeFrameTelemetry final : public TimelineFrameTelemetry {
public:
    TelemetryDataMode dataMode() const override { return TelemetryDataMode::repaired; }
    std::optional<TelemetrySnapshot> gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const override {
        gpsAsked.push_back({mode, timelineMs});
        return gps;
    }
    std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const override {
        const auto found = datasets.find(assetId);
        if (found == datasets.end()) return std::nullopt;
        return found->second;
    }
    OverlayClipTelemetry telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback, double timelineMs,
                                       const OverlayClip* overlayClip) override {
        // A call without an overlay, the one made for the frame itself, is recorded with an empty
        // id.
        views.push_back({range, fallback, timelineMs, overlayClip ? overlayClip->clipId : QString()});
        TelemetryTrackPoint point;
        // The point carries the number of the call, counted from 1, so a test can tell which view
        // a layout's series came from.
        point.ctsMs = static_cast<double>(views.size());
        return {fallback, std::vector<TelemetryTrackPoint>{point}, {}};
    }

    struct ViewCall {
        OverlayDataRange range;
        TelemetrySnapshot fallback;
        double timelineMs;
        QString overlayClipId;
    };
    std::optional<TelemetrySnapshot> gps;
    std::map<QString, TelemetryDataset> datasets;
    // Mutable because the const gpsSnapshotAt records its calls here.
    mutable std::vector<std::pair<TelemetryDataMode, double>> gpsAsked;
    std::vector<ViewCall> views;
};

OverlayClip placed(OverlayClip clip, double x, double y, double w, double h) {
    clip.offset = {x, y};
    clip.size = {w, h};
    return clip;
}

// The context points at the document, segments and telemetry of this same object, and its cancel
// callback captures this. A fixture must therefore not be copied or moved once built.
struct FrameFixture {
    testkit::ProjectStateHarness project;
    FakeFrameTelemetry telemetry;
    std::vector<TimelineCompositeExportSegment> segments;
    ProjectDocument document;
    TimelineFrameContext context;
    int cancelChecks = 0;

    FrameFixture() {
        OverlayClip tray = overlayClip(QStringLiteral("tray"), 4, 0, 4000, QStringLiteral("heading"));
        tray.surface = OverlaySurface::tray;
        // The map on row 2 is listed before the speed gauge on row 0, so the expected paint order
        // can only come from sorting by row.
        project.loadClips(
            {videoClip(QStringLiteral("v1"), 0, 2000, 5000, 0, QStringLiteral("a1"))},
            {placed(overlayClip(QStringLiteral("map"), 2, 0, 4000, QStringLiteral("map")), 0.5, 0.5, 0.25, 0.25),
             placed(overlayClip(QStringLiteral("speed"), 0, 1000, 4000, QStringLiteral("airspeed")), 0.1, 0.1, 0.2, 0.1),
             tray, overlayClip(QStringLiteral("hidden"), 1, 0, 4000, QStringLiteral("altitude")),
             overlayClip(QStringLiteral("unknown"), 3, 0, 4000, QStringLiteral("noSuchOverlay"))});
        // Row 1 holds the altitude overlay, which is thereby kept out of the frames.
        ProjectStateTestAccess::setHiddenOverlayTracks(project.state, {1});

        TimelineCompositeExportSegment segment;
        segment.clip = *project.state.videoClipById(QStringLiteral("v1"));
        segment.startFrame = 0;
        // 90 frames at 30 per second match the 3 s of source between 2000 and 5000 ms.
        segment.frameCount = 90;
        segments = {segment};

        context.checkCanceled = [this] { ++cancelChecks; };
        context.outputHeight = 1080;
        context.outputWidth = 1920;
        // Taken after the clips and hidden rows are set, since later changes to the state would
        // not reach this copy.
        document = project.state.document();
        context.document = &document;
        context.segments = &segments;
        context.frameDurationMs = 1000.0 / 30;
        // Adds 5 to the pitch, so a snapshot calibrated twice would show 10 and one never
        // calibrated 0.
        context.calibrateSnapshot = [](const TelemetrySnapshot& s) { return s.copyWith({.pitchDeg = s.pitchDeg + 5}); };
        context.telemetry = &telemetry;
    }
};

TEST(TimelineCompositeFrame, ExportedClipsInRowOrderWithTheirOwnTelemetry) {
    FrameFixture f;
    f.context.settings.mapSettings.mode = MapViewMode::overview;
    const TimelineCompositeFrame frame = buildTimelineCompositeFrame(f.context, 45);  // 1500 ms

    // Tray overlays, hidden rows and unknown overlays stay out; row 0 paints before row 2.
    ASSERT_EQ(frame.layouts.size(), 2u);
    EXPECT_EQ(frame.layouts[0].overlayId, QStringLiteral("airspeed"));
    EXPECT_EQ(frame.layouts[1].overlayId, QStringLiteral("map"));
    // 0.2 * 1920 = 384 wide against 0.1 * 1080 = 108 high; the larger one wins.
    EXPECT_DOUBLE_EQ(frame.layouts[0].height, 384);  // square gauge: the larger side
    // The speed overlay starts at 1000 ms, so at 1500 ms it is 500 ms into its own time.
    EXPECT_DOUBLE_EQ(*frame.layouts[0].clipLocalMs, 500);
    EXPECT_EQ(f.cancelChecks, 1);

    // One view for the frame, then one per exported overlay, each with the overlay's range.
    ASSERT_EQ(f.telemetry.views.size(), 3u);
    EXPECT_EQ(f.telemetry.views[0].range, OverlayDataRange::fullRecording);
    EXPECT_TRUE(f.telemetry.views[0].overlayClipId.isEmpty());
    EXPECT_EQ(f.telemetry.views[1].overlayClipId, QStringLiteral("speed"));
    EXPECT_EQ(f.telemetry.views[1].range, OverlayDataRange::fullRecording);
    EXPECT_EQ(f.telemetry.views[2].overlayClipId, QStringLiteral("map"));
    // An overview map is limited to the span of its overlay, whereas the frame and the gauge read
    // the whole recording.
    EXPECT_EQ(f.telemetry.views[2].range, OverlayDataRange::overlaySpan);
    for (const auto& view : f.telemetry.views) EXPECT_DOUBLE_EQ(view.timelineMs, 1500);

    // Frame and layout snapshots are calibrated once; series come from their own views.
    EXPECT_DOUBLE_EQ(frame.snapshot.pitchDeg, 5);
    EXPECT_DOUBLE_EQ(frame.layouts[1].snapshot->pitchDeg, 5);
    EXPECT_DOUBLE_EQ(frame.trackPoints[0].ctsMs, 1);
    // The map's view was the third call, after those of the frame and the gauge.
    EXPECT_DOUBLE_EQ((*frame.layouts[1].trackPoints)[0].ctsMs, 3);

    // A following map draws from the whole recording.
    FrameFixture follow;
    follow.context.settings.mapSettings.mode = MapViewMode::follow;
    buildTimelineCompositeFrame(follow.context, 45);
    EXPECT_EQ(follow.telemetry.views[2].range, OverlayDataRange::fullRecording);
}

// Per frame the export only picks the clips the time shows: kinds and ranges are settled at the first.
TEST(TimelineCompositeFrame, EachClipsKindIsResolvedOncePerJob) {
    FrameFixture f;
    QStringList resolved;
    // Wraps the real lookup and notes each id it is asked for. The table lives in the context, so
    // it lasts across the frames below.
    f.context.kinds = std::make_shared<ExportOverlayKinds>([&resolved](const QString& overlayId) {
        resolved << overlayId;
        return overlayPainterMakerFor(overlayId);
    });
    const ExportOverlayKind* gauge = nullptr;
    // Frame 10 is at 333 ms, before the speed overlay starts, so just the map shows; the other
    // three frames show both.
    for (int frame : {10, 45, 46, 80}) {
        const TimelineCompositeFrame built = buildTimelineCompositeFrame(f.context, frame);
        for (const CompositeOverlayLayout& layout : built.layouts) {
            ASSERT_TRUE(layout.kind) << layout.overlayId.toStdString();
            ASSERT_TRUE(layout.kind->definition);
            EXPECT_EQ(layout.kind->definition->id, layout.overlayId);
            EXPECT_TRUE(layout.kind->makePainter);
            EXPECT_EQ(layout.kind->drawsMapBasemap, layout.overlayId == QStringLiteral("map"));
            if (layout.overlayId == QStringLiteral("airspeed")) {
                if (!gauge) gauge = layout.kind;
                // The same address in later frames shows that the entry is reused and not built
                // again.
                EXPECT_EQ(layout.kind, gauge);
            }
        }
    }
    // Without this the address comparison could pass by never having met the gauge.
    ASSERT_TRUE(gauge);
    // The exported kinds only, once each: the tray, hidden and unknown clips never reach the table.
    resolved.sort();
    EXPECT_EQ(resolved, (QStringList{QStringLiteral("airspeed"), QStringLiteral("map")}));
}

TEST(TimelineCompositeFrame, RawSnapshotFromGpsThenTheClipsRecordingThenZero) {
    FrameFixture f;
    TelemetrySnapshot gps;
    gps.speedMph = 42;
    f.telemetry.gps = gps;
    // GPS and a recording are both available here, so the result shows that GPS comes first.
    f.telemetry.datasets[QStringLiteral("a1")] = TelemetryDataset{};
    buildTimelineCompositeFrame(f.context, 1);
    ASSERT_EQ(f.telemetry.gpsAsked.size(), 1u);
    EXPECT_EQ(f.telemetry.gpsAsked[0].first, TelemetryDataMode::repaired);
    EXPECT_DOUBLE_EQ(f.telemetry.views[0].fallback.speedMph, 42);

    // Without GPS the clip's recording is read at its source time, rounded to whole milliseconds:
    // frame 1 at 33.33 ms on the timeline is 2033 ms into the file.
    f.telemetry.gps.reset();
    // Recorded calls pile up over frames; clearing them makes index 0 the new frame's own view.
    f.telemetry.views.clear();
    buildTimelineCompositeFrame(f.context, 1);
    EXPECT_DOUBLE_EQ(f.telemetry.views[0].fallback.positionMs, 2033);
    f.telemetry.views.clear();
    buildTimelineCompositeFrame(f.context, 2);  // 66.67 ms rounds up
    EXPECT_DOUBLE_EQ(f.telemetry.views[0].fallback.positionMs, 2067);

    f.telemetry.datasets.clear();
    f.telemetry.views.clear();
    buildTimelineCompositeFrame(f.context, 2);
    // Equality with zero also shows that telemetry receives the raw snapshot: calibration would
    // already have set the pitch to 5.
    EXPECT_EQ(f.telemetry.views[0].fallback, TelemetrySnapshot::zero);
}

TEST(TimelineCompositeFrame, PastTheLastSegmentIsEmptyAndCancelStopsAFrame) {
    FrameFixture f;
    // The segment covers frames 0 to 89, so 90 is the first one past it. The builder returns
    // before the cancel check and before asking for telemetry.
    const TimelineCompositeFrame past = buildTimelineCompositeFrame(f.context, 90);
    EXPECT_TRUE(past.layouts.empty());
    EXPECT_EQ(past.snapshot, TelemetrySnapshot::zero);
    EXPECT_TRUE(f.telemetry.views.empty());
    EXPECT_EQ(f.cancelChecks, 0);

    // The exception passes through the builder, and since the check comes first no telemetry has
    // been asked for.
    f.context.checkCanceled = [] { throw ExportCanceled(); };
    EXPECT_THROW(buildTimelineCompositeFrame(f.context, 3), ExportCanceled);
    EXPECT_TRUE(f.telemetry.views.empty());
}

TEST(FrameSnapshots, OnePerFrameAtWholeMillisecondsCalibrated) {
    const auto shift = [](const TelemetrySnapshot& s) { return s.copyWith({.rollDeg = s.rollDeg + 2}); };
    // An empty cancel callback is accepted and means no check.
    const auto snapshots = buildFrameSnapshots(TelemetryDataMode::original, TelemetryDataset{}, shift, 4, 1001.0 / 30, {});
    ASSERT_EQ(snapshots.size(), 4u);
    EXPECT_DOUBLE_EQ(snapshots[1].positionMs, 33);
    // Each time is rounded from the frame number times 33.367 ms: 66.73 gives 67 and 100.1 gives
    // 100. Adding up rounded steps of 33 would drift to 99.
    EXPECT_DOUBLE_EQ(snapshots[2].positionMs, 67);
    EXPECT_DOUBLE_EQ(snapshots[3].positionMs, 100);
    EXPECT_DOUBLE_EQ(snapshots[3].rollDeg, 2);

    int checks = 0;
    const auto cancelAtThird = [&checks] {
        // The check runs once per snapshot, so throwing on the third ends the batch there instead
        // of going through all ten.
        if (++checks == 3) throw ExportCanceled();
    };
    EXPECT_THROW(buildFrameSnapshots(TelemetryDataMode::original, TelemetryDataset{}, shift, 10, 40, cancelAtThird),
                 ExportCanceled);
    EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace kestrovan
