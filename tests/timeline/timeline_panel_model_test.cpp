// The timeline panel's screen-independent pieces: geometry, ruler ticks, the playhead's grab band,
// snapping, zoom and scroll arithmetic, and the drag payloads.

#include "app/timeline/timeline_drag_payloads.h"
#include "app/timeline/timeline_geometry.h"
#include "app/timeline/timeline_snap_guide.h"
#include "app/timeline/timeline_snapping.h"
#include "app/timeline/timeline_zoom.h"

#include "tests/support/timeline_builders.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kestrovan {
namespace {

using testkit::audioClip;
using testkit::gpsClip;
using testkit::overlayClip;
using testkit::videoClip;

// These two values stand in for broken durations, widths and times below. The expected results are
// finite, so the checks show where the arithmetic falls back to a floor, to 0 or to no result
// instead of passing the bad value on.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- geometry ----

TEST(TimelineGeometry, TimeAndXMapBothWaysAndClampToTheTimeline) {
    // The time axis starts 116 px in, to the right of the header column, so x = 116 + ms * zoom.
    // At 0.04 px per ms, 1000 ms is 40 px and lands on 156; the next check runs the same sum
    // backwards, (156 - 116) / 0.04 = 1000.
    EXPECT_DOUBLE_EQ(xForMs(0, 0.04), 116);
    EXPECT_DOUBLE_EQ(xForMs(1000, 0.04), 156);
    EXPECT_DOUBLE_EQ(msForLocalDx(156, 0.04, 10000), 1000);
    EXPECT_DOUBLE_EQ(msForLocalDx(50, 0.04, 10000), 0);       // left of the header edge
    EXPECT_DOUBLE_EQ(msForLocalDx(5000, 0.04, 10000), 10000);  // past the end
    EXPECT_DOUBLE_EQ(msForLocalDx(5000, 0.04, 0), (5000 - 116) / 0.04);  // empty: only clamps at 0
    EXPECT_DOUBLE_EQ(msForLocalDx(10, 0.04, 0), 0);
    // NaN has to become 0 explicitly, because comparisons with NaN are false and a plain min/max
    // clamp could let it through.
    EXPECT_DOUBLE_EQ(clampTimelineMs(nan, 1000), 0);
    // The box is 2 px narrower than the time it covers: 1000 ms is 40 px, drawn as 38. For 100 ms
    // that would leave 2 px, so the minimum width of 28 applies, and an infinite duration also
    // gets the minimum, not an endless box.
    EXPECT_DOUBLE_EQ(clipBoxWidth(1000, 0.04, videoClipMinWidth), 38);
    EXPECT_DOUBLE_EQ(clipBoxWidth(100, 0.04, videoClipMinWidth), 28);
    EXPECT_DOUBLE_EQ(clipBoxWidth(inf, 0.04, audioClipMinWidth), 34);
}

// The usable width is the panel width less the 116 px header: 1216 leaves 1100, a tenth is 110 px,
// and spread over 10000 ms that gives 0.011 px per ms. Without a usable width or an end time the
// floor is 1e-9, which stays above zero so that later divisions by the zoom remain defined.
TEST(TimelineGeometry, ZoomFloorFillsATenthOfTheUsableWidth) {
    struct Case {
        double width, endMs, expected;
    };
    const Case cases[] = {
        {1216, 10000, 1100 * 0.1 / 10000},
        {1216, 0, 1e-9},     // empty timeline
        {100, 10000, 1e-9},  // narrower than the header column
        {inf, 10000, 1e-9},  // an unbounded width counts as 0
        {nan, 10000, 1e-9},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(minPxPerMs(c.width, c.endMs), c.expected) << c.width << " " << c.endMs;
    // The effective zoom is the requested one raised to the floor: 0.001 becomes 0.011 for this
    // width and length, while 0.04 is already above it and stays.
    EXPECT_DOUBLE_EQ(effectivePxPerMs(0.001, 1216, 10000), 0.011);
    EXPECT_DOUBLE_EQ(effectivePxPerMs(0.04, 1216, 10000), 0.04);
}

TEST(TimelineGeometry, EmptyTimelineHasTheSmallestContent) {
    const Timeline empty;
    // An empty timeline gets 316 px, more than the 116 + 24 = 140 that header and tail alone would
    // need, so the content width has a minimum of its own. The 10000 ms case is wide enough to be
    // the plain sum of 400, 116 and 24.
    EXPECT_DOUBLE_EQ(timelineContentWidth(0.04, empty.endMs()), 316);
    EXPECT_DOUBLE_EQ(timelineContentWidth(0.04, 10000), 400 + 116 + 24);
    const auto tracks = displayedVideoTracks(empty);
    ASSERT_EQ(tracks, std::vector<int>{0});
    EXPECT_DOUBLE_EQ(videoBlockHeight(static_cast<int>(tracks.size())), 72);
    EXPECT_DOUBLE_EQ(videoBlockHeight(0), 72);
    const TimelineLaneStack lanes = timelineLaneStack(empty, 0, static_cast<int>(tracks.size()));
    // An empty timeline and a default-constructed stack must agree, since the video track test
    // below uses the default stack for a timeline that has just the main track.
    EXPECT_EQ(lanes, TimelineLaneStack());
    EXPECT_DOUBLE_EQ(audioBlockTop(lanes), 14 + 72 + 8);
    // One audio lane when there are no audio tracks.
    EXPECT_DOUBLE_EQ(timelineContentHeight(lanes), 94 + 48 + 8);
    // The audio area includes its top edge side and excludes its bottom: with one 48 px lane
    // starting at 94, y = 141.5 is inside and y = 142 is not. A missing y counts as outside.
    EXPECT_FALSE(isInAudioArea(94 + 48, lanes));
    EXPECT_TRUE(isInAudioArea(94 + 47.5, lanes));
    EXPECT_FALSE(isInAudioArea(std::nullopt, lanes));
}

TEST(TimelineGeometry, RowsStackOverlaysGpsVideoAndAudio) {
    Timeline t;
    // The clips are listed out of order on purpose. o1 and o3 share track 3, and o3 comes last in
    // the list but starts earliest at -10, so the row has to be sorted by start; the rows
    // themselves run from the highest track index down.
    t.overlayClips = {overlayClip("o1", 3, 0, 1000), overlayClip("o2", 1, 500, 900), overlayClip("o3", 3, -10, 10)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 1000)};
    t.videoClips = {videoClip("a", 0, 0, 1000, 0), videoClip("b", 0, 0, 1000, 1)};
    const auto rows = overlayRows(t);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].trackIndex, 3);
    ASSERT_EQ(rows[0].clips.size(), 2u);
    EXPECT_EQ(rows[0].clips[0].clipId, "o3");  // start order within a row
    // The second argument is a track index, not a row number. Rows start at 6 and repeat every 44
    // px, so track 1, the second row, is at 6 + 44 = 50. Track 2 has no row and is placed as row
    // -1, at 6 - 44 = -38, just above the visible rows.
    EXPECT_DOUBLE_EQ(overlayRowTop(rows, 1), 50);
    EXPECT_DOUBLE_EQ(overlayRowTop(rows, 2), -38);

    const auto tracks = displayedVideoTracks(t);
    ASSERT_EQ(tracks, (std::vector<int>{1, 0}));  // main track drawn at the bottom
    const TimelineLaneStack lanes = timelineLaneStack(t, static_cast<int>(rows.size()), static_cast<int>(tracks.size()));
    EXPECT_EQ(lanes, TimelineLaneStack({2, true, 2, 0}));
    // Two overlay rows of 44 plus 14 for pad and gap give 102. The GPS row takes 36, so video
    // starts at 138, and the next video row is one 72 px track plus a 6 px gap lower, at 216.
    EXPECT_DOUBLE_EQ(gpsRowTop(lanes), 102);
    EXPECT_DOUBLE_EQ(videoRowTop(lanes, tracks, 1), 138);
    EXPECT_DOUBLE_EQ(videoRowTop(lanes, tracks, 0), 216);
    EXPECT_DOUBLE_EQ(audioBlockTop(lanes), 138 + 72 * 2 + 6 + 8);
    EXPECT_DOUBLE_EQ(audioRowTop(lanes, 1), 296 + 48);
    EXPECT_DOUBLE_EQ(timelineContentHeight(lanes), 296 + 48 + 8);
}

// Each lane's top is the sum of the lanes above it; a lane that shows nothing takes no space but the
// overlay lane's pad and gap, the video lane one track and the audio lane its new-track row.
TEST(TimelineGeometry, TheLaneStackPlacesEachLaneBelowTheOnesAbove) {
    // The four numbers are lane tops and the total height. In the last case one overlay row puts
    // GPS at 44 + 14 = 58 and video at 58 + 36 = 94; three tracks with two gaps and the block gap
    // put audio at 94 + 216 + 12 + 8 = 330, and two audio rows plus 8 end at 434.
    struct Case {
        TimelineLaneCounts counts;
        double gps, video, audio, height;
    };
    const Case cases[] = {
        {{0, false, 1, 0}, 14, 14, 94, 150},
        {{0, false, 0, 0}, 14, 14, 94, 150},  // no video track still shows one
        {{0, true, 1, 0}, 14, 50, 130, 186},
        {{3, false, 1, 2}, 146, 146, 226, 226 + 48 * 3 + 8},
        {{1, true, 3, 1}, 58, 94, 94 + 72 * 3 + 6 * 2 + 8, 94 + 72 * 3 + 6 * 2 + 8 + 48 * 2 + 8},
    };
    for (const auto& c : cases) {
        const TimelineLaneStack lanes(c.counts);
        SCOPED_TRACE(testing::Message() << c.counts.overlayRows << " " << c.counts.gpsRow << " " << c.counts.videoTracks
                                        << " " << c.counts.audioTracks);
        ASSERT_EQ(lanes.lanes().size(), 4u);
        EXPECT_EQ(lanes.lanes().front().kind, TimelineLaneKind::overlay);
        EXPECT_DOUBLE_EQ(lanes.laneTop(TimelineLaneKind::overlay), 0);
        // The GPS lane has a top even when it is hidden. It then has no height, so it coincides
        // with the video top, 14 in the first case.
        EXPECT_DOUBLE_EQ(gpsRowTop(lanes), c.gps);
        EXPECT_DOUBLE_EQ(videoBlockTop(lanes), c.video);
        EXPECT_DOUBLE_EQ(audioBlockTop(lanes), c.audio);
        EXPECT_DOUBLE_EQ(timelineContentHeight(lanes), c.height);
        // Row tops are computed from the index without checking it against the row count, so row 1
        // has a position even in the cases with no overlay rows.
        EXPECT_DOUBLE_EQ(lanes.rowTop(TimelineLaneKind::overlay, 1), overlayRowTopAt(1));
        // The row after the last audio track is the new-track row, which ends one block gap above
        // the bottom. With two audio tracks the height is 378, so that row starts at 378 - 8 - 48
        // = 322, the same as 226 + 2 * 48.
        EXPECT_DOUBLE_EQ(audioRowTop(lanes, c.counts.audioTracks), c.height - timelineBlockGap - audioTrackPitch);
        EXPECT_EQ(lanes.rowCount(TimelineLaneKind::video), std::max(c.counts.videoTracks, 1));
        EXPECT_EQ(lanes.rowCount(TimelineLaneKind::audio), c.counts.audioTracks + 1);
    }
}

TEST(TimelineGeometry, PendingRowsAndTracksAreShown) {
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 1000)};
    // Both optional arguments add a track to the ones in use, and a track that already exists,
    // like 0 in the next line, is not added twice. On a timeline without clips a pending track 1
    // is shown alone: track 0 is filled in just when there would be nothing to show.
    EXPECT_EQ(displayedVideoTracks(t, 1), (std::vector<int>{1, 0}));
    EXPECT_EQ(displayedVideoTracks(t, 0, 2), (std::vector<int>{2, 0}));
    EXPECT_EQ(displayedVideoTracks(Timeline{}, std::nullopt, 1), (std::vector<int>{1}));

    // A pending overlay row goes on top, but only when some row exists.
    EXPECT_TRUE(overlayRows(t, 4).empty());
    t.overlayClips = {overlayClip("o", 1, 0, 1000)};
    const auto rows = overlayRows(t, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].trackIndex, 2);
    EXPECT_TRUE(rows[0].clips.empty());
    EXPECT_EQ(overlayRows(t, 1).size(), 1u);  // already a row
}

TEST(TimelineGeometry, PointerYPicksTheOverlayRow) {
    Timeline t;
    t.overlayClips = {overlayClip("top", 3, 0, 1000), overlayClip("low", 1, 0, 1000)};
    const auto rows = overlayRows(t);
    // The pointer y is measured from 22 px above the track area and from the scrolled view, so the
    // lambda turns a position in the unscrolled rows into the y the function expects. For at(51,
    // 30) it passes 43, and 43 - 22 + 30 gives 51 again.
    const auto at = [&](double trackAreaY, double verticalOffset = 0) {
        return overlayTrackForY(trackAreaY + 22 - verticalOffset, verticalOffset, rows, t);
    };
    EXPECT_EQ(at(5), 4);    // over the top pad: a new row above all
    EXPECT_EQ(at(50), 3);   // the first row's band ends at 50
    EXPECT_EQ(at(51), 1);
    EXPECT_EQ(at(400), 1);  // below all rows: the last row
    EXPECT_EQ(at(51, 30), 1);
    // With no rows there is nothing to hit and no highest track to go above, so the first overlay
    // track is chosen.
    EXPECT_EQ(overlayTrackForY(100, 0, {}, Timeline{}), 0);

    // A pending row above the highest is reported as highest + 1.
    const auto pendingRows = overlayRows(t, 9);
    // The pending row for track 9 is drawn first, from y = 6, so y = 20 falls inside it. The
    // result is still 4, counted from the highest track that has clips, which is 3; the pending
    // index itself is not returned.
    EXPECT_EQ(overlayTrackForY(20 + 22, 0, pendingRows, t), 4);
}

TEST(TimelineGeometry, PointerYPicksTheVideoTrack) {
    Timeline mainOnly;
    mainOnly.videoClips = {videoClip("a", 0, 0, 1000)};
    const auto single = displayedVideoTracks(mainOnly);
    const TimelineLaneStack lanes;
    EXPECT_EQ(videoTrackForY(13, lanes, single, mainOnly), 1);  // above: a new track, even with only V1
    EXPECT_EQ(videoTrackForY(14, lanes, single, mainOnly), 0);
    EXPECT_EQ(videoTrackForY(500, lanes, single, mainOnly), 0);  // below: the main track
    // A drag without a known y falls back to the main track.
    EXPECT_EQ(videoTrackForY(std::nullopt, lanes, single, mainOnly), 0);

    Timeline two = mainOnly;
    two.videoClips.push_back(videoClip("b", 0, 0, 1000, 2));
    const auto tracks = displayedVideoTracks(two);
    const TimelineLaneStack twoLanes = timelineLaneStack(two, 0, static_cast<int>(tracks.size()));
    // Above the top track the answer is the highest used index plus one, here 2 + 1 = 3, even
    // though index 1 is free.
    EXPECT_EQ(videoTrackForY(0, twoLanes, tracks, two), 3);
    // Each row owns the 6 px gap beneath it: track 2 covers 14 up to but not including 14 + 78, so
    // 91 is still track 2 and 92 is track 0. Dropping in the gap therefore picks a track and never
    // falls between two.
    EXPECT_EQ(videoTrackForY(14 + 77, twoLanes, tracks, two), 2);
    EXPECT_EQ(videoTrackForY(14 + 78, twoLanes, tracks, two), 0);
    // With the GPS row shown the video lane starts 36 lower.
    const TimelineLaneStack withGps({0, true, static_cast<int>(tracks.size()), 0});
    EXPECT_EQ(videoTrackForY(14 + 35, withGps, tracks, two), 3);
    EXPECT_EQ(videoTrackForY(14 + 36, withGps, tracks, two), 2);
}

TEST(TimelineGeometry, HeaderColumnStaysAtTheViewportEdge) {
    // The column is shifted right by the scroll offset so that it looks fixed. The first field
    // false means no shift at all. The shift is also capped by how far the content can really
    // scroll, 1000 - 800 = 200, so an offset of 300 that is out of date after the content shrank
    // does not push it past the edge.
    EXPECT_DOUBLE_EQ(headerColumnLeft({false, 300, 500}, 1000, 800), 0);
    EXPECT_DOUBLE_EQ(headerColumnLeft({true, 150, 500}, 1000, 800), 150);
    EXPECT_DOUBLE_EQ(headerColumnLeft({true, 300, 500}, 1000, 800), 200);  // content only scrolls 200
    // Without a content width the cap of 200 is gone and 300 is used as it stands. Negative and
    // NaN offsets give 0.
    EXPECT_DOUBLE_EQ(headerColumnLeft({true, 300, 500}, std::nullopt, 800), 300);
    EXPECT_DOUBLE_EQ(headerColumnLeft({true, -20, 500}, std::nullopt, 800), 0);
    EXPECT_DOUBLE_EQ(headerColumnLeft({true, nan, 500}, std::nullopt, 800), 0);
}

// ---- ruler and playhead ----

std::vector<QString> labels(const std::vector<RulerTick>& ticks) {
    std::vector<QString> out;
    for (const auto& t : ticks) out.push_back(t.label);
    return out;
}

// At 0.04 px per ms, 60 px is 1500 ms, so 1000 ms is too narrow and 2000 ms is taken. The limit is
// inclusive: at 0.06 a 1000 ms step is exactly 60 px and is accepted. When no step is wide enough
// the longest one is used.
TEST(TimelineRuler, StepIsTheFirstThatIsSixtyPixelsWide) {
    EXPECT_DOUBLE_EQ(rulerTickStepMs(0.04), 2000);
    EXPECT_DOUBLE_EQ(rulerTickStepMs(0.06), 1000);
    EXPECT_DOUBLE_EQ(rulerTickStepMs(0.001), 60000);
    EXPECT_DOUBLE_EQ(rulerTickStepMs(0.0004), 120000);  // even 120 s is only 48 px

    const auto ticks = rulerTicks(0.04, 10000);
    EXPECT_EQ(labels(ticks), (std::vector<QString>{"0:00", "0:02", "0:04", "0:06", "0:08", "0:10"}));
    EXPECT_DOUBLE_EQ(ticks[1].x, 196);
}

// A tick is drawn at the end itself when the end is a multiple of the step, as 3:00 is for 180000,
// but not beyond it: 59000 with a 60000 step has just 0:00. An end of 0 or NaN still yields the
// tick at zero, so the ruler is never blank.
TEST(TimelineRuler, TicksStopAtTheTimelinesEnd) {
    const auto empty = rulerTicks(0.04, 0);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].label, "0:00");
    EXPECT_DOUBLE_EQ(empty[0].x, 116);
    EXPECT_EQ(labels(rulerTicks(0.001, 59000)), std::vector<QString>{"0:00"});
    EXPECT_EQ(labels(rulerTicks(0.001, 180000)), (std::vector<QString>{"0:00", "1:00", "2:00", "3:00"}));
    EXPECT_EQ(rulerTicks(0.04, nan).size(), 1u);
}

TEST(TimelineRuler, LabelsAreMinutesAndPaddedSeconds) {
    EXPECT_EQ(rulerLabel(0), "0:00");
    EXPECT_EQ(rulerLabel(5000), "0:05");
    EXPECT_EQ(rulerLabel(90000), "1:30");
    EXPECT_EQ(rulerLabel(720000), "12:00");
    // Rounding has to come before the split into minutes and seconds; splitting first would leave
    // 59.6 seconds to be shown as 0:60.
    EXPECT_EQ(rulerLabel(59600), "1:00");  // rounded to the nearest second
}

// The band includes both of its ends, so a distance of exactly 8 px hits and 8.5 px misses.
TEST(TimelinePlayhead, GrabBandIsEightPixelsEitherSide) {
    // Playhead at 1 s, zoom 0.04: the line is at content x 156.
    EXPECT_TRUE(playheadGrabHit(164, 1000, 0.04));
    EXPECT_FALSE(playheadGrabHit(164.5, 1000, 0.04));
    EXPECT_TRUE(playheadGrabHit(148, 1000, 0.04));
    EXPECT_FALSE(playheadGrabHit(147.5, 1000, 0.04));
}

// ---- snapping ----

Timeline snapTimeline() {
    Timeline t;
    t.videoClips = {videoClip("A", 0, 0, 5000), videoClip("B", 5000, 0, 3000, 1)};
    t.overlayClips = {overlayClip("O", 0, 1000, 3000)};
    t.audioClips = {audioClip("X", 2000, 500)};
    t.gpsStagingClips = {gpsClip("G", 9000, 0, 1000)};
    return t;
}

TEST(TimelineSnapping, CandidatesKeepTheirOrderAndAppearOnce) {
    const Timeline t = snapTimeline();
    const SnapPlayhead playhead{4000, 4500};
    // The order is zero, content end, playhead, then video, overlay and GPS edges, and a repeated
    // time keeps its first place. The content end is 8000, the end of the last video clip,
    // although the GPS clip runs to 10000. Audio edges are left out unless asked for.
    EXPECT_EQ(snapCandidates(t, playhead, ""), (std::vector<double>{0, 8000, 4000, 5000, 1000, 3000, 9000, 10000}));

    SnapCandidateOptions overlayOptions;
    overlayOptions.includeAudio = true;
    overlayOptions.includeGps = false;
    overlayOptions.useEffectivePlayhead = true;
    // The second playhead time, 4500, replaces 4000 here, the excluded clip O loses 1000 and 3000,
    // and the audio edges 2000 and 2500 take the place of the GPS ones.
    EXPECT_EQ(snapCandidates(t, playhead, "O", overlayOptions), (std::vector<double>{0, 8000, 4500, 5000, 2000, 2500}));

    SnapCandidateOptions noPlayhead;
    noPlayhead.includePlayhead = false;
    // The excluded clip's own edges go, but the content end stays even when it is that clip's end.
    EXPECT_EQ(snapCandidates(t, playhead, "B", noPlayhead), (std::vector<double>{0, 8000, 5000, 1000, 3000, 9000, 10000}));
}

TEST(TimelineSnapping, NonFiniteTimesAreNoCandidates) {
    Timeline t;
    t.overlayClips = {overlayClip("O", 0, nan, 3000)};
    t.gpsStagingClips = {gpsClip("G", inf, 0, 10)};
    // A bad edge is dropped by itself: the overlay's NaN start is missing while 3000 remains. The
    // GPS clip starts at infinity, so neither of its edges can appear.
    EXPECT_EQ(snapCandidates(t, {nan, std::nullopt}, ""), (std::vector<double>{0, 3000}));
    // Without video the content end falls back to the timeline's end.
    Timeline overlaysOnly;
    overlaysOnly.overlayClips = {overlayClip("O", 0, 1000, 7000)};
    EXPECT_DOUBLE_EQ(snapContentEndMs(overlaysOnly), 7000);
}

// The reach is fixed on screen, so in time it depends on the zoom: 8 px / 0.04 = 200 ms. 5150 is
// 150 ms from the clip's end and snaps; 5250 is 250 ms away and comes back unchanged with no
// target. The playhead and the far overlay are kept well out of reach.
TEST(TimelineSnapping, ReachIsEightPixels) {
    Timeline t;
    t.videoClips = {videoClip("A", 0, 0, 5000)};
    t.overlayClips = {overlayClip("far", 0, 20000, 30000)};
    const SnapPlayhead playhead{25000, std::nullopt};
    const auto snapped = snapToTargets(t, playhead, "", 5150, 0.04);  // reach 200 ms
    EXPECT_DOUBLE_EQ(snapped.snappedMs, 5000);
    EXPECT_EQ(snapped.targetMs, 5000.0);
    const auto free = snapToTargets(t, playhead, "", 5250, 0.04);
    EXPECT_DOUBLE_EQ(free.snappedMs, 5250);
    EXPECT_EQ(free.targetMs, std::nullopt);
    // A zoom of 0 cannot be turned into a reach and a NaN time has no distance to anything, so
    // both give no target.
    EXPECT_EQ(snapToTargets(t, playhead, "", 5150, 0).targetMs, std::nullopt);
    EXPECT_EQ(snapToTargets(t, playhead, "", nan, 0.04).targetMs, std::nullopt);
}

// 1050 is 50 ms from the playhead at 1000 and from the overlay start at 1100, both within the 200
// ms reach. The tie goes to whichever is later in the candidate list, so changing the list's order
// also changes which target wins.
TEST(TimelineSnapping, EqualDistancesGoToTheLaterCandidate) {
    Timeline t;
    t.videoClips = {videoClip("A", 0, 0, 20000)};
    t.overlayClips = {overlayClip("O", 0, 1100, 3000)};
    const auto result = snapToTargets(t, {1000, std::nullopt}, "", 1050, 0.04);
    EXPECT_EQ(result.targetMs, 1100.0);  // the overlay start is listed after the playhead
}

// An anchor within 0.5 ms of the playhead counts as having started on it, and then any move of
// more than 0.5 ms away is a crossing. Otherwise the current time must lie strictly on the other
// side of the playhead from the anchor.
TEST(TimelineSnapping, CrossingThePlayhead) {
    struct Case {
        double anchor, current, playhead;
        bool crosses;
    };
    const Case cases[] = {
        {1000, 3000, 2000, true},     {3000, 1000, 2000, true},  {1000, 1500, 2000, false},
        {1000, 2000, 2000, false},    // reaching it is not crossing it
        {2000.2, 2000.6, 2000, true},  // started on it, now 0.6 ms away
        {2000, 2000.4, 2000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crossesPlayhead(c.anchor, c.current, c.playhead), c.crosses) << c.anchor << " " << c.current;
}

TEST(TimelineSnapping, PlayheadAttractsAgainOnTheEdgesStartingSide) {
    Timeline t;
    t.videoClips = {videoClip("A", 0, 0, 60000)};
    // The last argument of the calls below is where the dragged edge started. 2100 is just 100 ms
    // from the playhead, inside the 200 ms reach, so it is the crossing rule and not the distance
    // that suppresses the snap.
    const SnapPlayhead playhead{2000, std::nullopt};
    // An edge that started at 1 s and is now past the playhead ignores it...
    EXPECT_EQ(snapToTargets(t, playhead, "A", 2100, 0.04, 1000).targetMs, std::nullopt);
    // ... and is pulled by it again once it is back on its starting side.
    EXPECT_EQ(snapToTargets(t, playhead, "A", 1950, 0.04, 1000).targetMs, 2000.0);
    // An edge that started on the playhead loses it once 0.5 ms away.
    EXPECT_EQ(snapToTargets(t, playhead, "A", 2100, 0.04, 2000).targetMs, std::nullopt);
    EXPECT_EQ(snapToTargets(t, playhead, "A", 2000.3, 0.04, 2000).targetMs, 2000.0);
}

// ---- zoom and scrolling ----

TEST(TimelineZoom, AnchorKeepsItsScreenXUnlessAnEdgeForbids) {
    // 100 s timeline in a 1,200 px viewport, playhead at 10 s shown at viewport x 400.
    const auto shownX = [](double ms, double pxPerMs, double offset) { return ms * pxPerMs + headerColumnWidth - offset; };
    const double before = shownX(10000, 0.04, 116);
    ASSERT_DOUBLE_EQ(before, 400);
    const double zoomIn = 0.04 * timelineZoomInFactor;
    // The offset is solved from the new zoom so that the anchor time returns to the x it had
    // before. The next check allows a tiny tolerance because the new zoom goes through several
    // floating-point steps.
    const double offset = anchoredScrollOffset(10000, before, zoomIn, 100000, 1200);
    EXPECT_NEAR(shownX(10000, zoomIn, offset), 400, 1e-9);

    // Near the start, zooming out would need a negative offset: it stops at 0.
    EXPECT_DOUBLE_EQ(anchoredScrollOffset(1000, 156, 0.04 * timelineZoomOutFactor, 100000, 1200), 0);
    // Near the end, the content's right edge stops it.
    const double zoomOut = 0.04 * timelineZoomOutFactor;
    const double maxOffset = timelineContentWidth(zoomOut, 100000) - 1200;
    // 2940 is the furthest scroll at the old zoom, 4000 + 116 + 24 - 1200. Zooming out shrinks the
    // content, so holding 99 s in place would leave empty space on the right, and the offset is
    // cut to the new maximum.
    EXPECT_DOUBLE_EQ(anchoredScrollOffset(99000, shownX(99000, 0.04, 2940), zoomOut, 100000, 1200), maxOffset);
    EXPECT_DOUBLE_EQ(anchoredScrollOffset(nan, 100, 0.04, 100000, 1200), 0);
}

TEST(TimelineZoom, FirstClipFillsAQuarterOfTheUsableWidth) {
    // A quarter of the 1100 px usable width is 275 px, and 275 / 10000 = 0.0275 px per ms, above
    // the floor of 0.011 for this length.
    EXPECT_DOUBLE_EQ(fitFirstClipZoom(10000, 1216, minPxPerMs(1216, 10000)), 0.0275);
    EXPECT_NEAR(fitFirstClipZoom(12078.73, 1216, minPxPerMs(1216, 12078.73)), 275 / 12078.73, 1e-12);
    // With no clip length, or a viewport narrower than the header or unbounded, there is no fit to
    // compute and the floor passed in is returned.
    EXPECT_DOUBLE_EQ(fitFirstClipZoom(0, 1216, 0.001), 0.001);
    EXPECT_DOUBLE_EQ(fitFirstClipZoom(10000, 100, 0.001), 0.001);
    EXPECT_DOUBLE_EQ(fitFirstClipZoom(10000, 1216, 0.05), 0.05);  // never below the floor
    EXPECT_DOUBLE_EQ(fitFirstClipZoom(10000, inf, 0.001), 0.001);
}

// The larger of the two deltas decides the direction. A vertical wheel turn moves the tracks just
// when they can scroll; when they all fit it moves along the timeline, so the wheel still does
// something.
TEST(TimelineZoom, WheelAndTrackpadRouting) {
    struct Case {
        double dx, dy;
        bool tracksScrollable;
        TimelineScrollAxis axis;
        double delta;
    };
    const Case wheel[] = {
        {0, 120, false, TimelineScrollAxis::timeline, 120},  // tracks fit: sideways
        {0, 120, true, TimelineScrollAxis::tracks, 120},
        {50, 10, true, TimelineScrollAxis::timeline, 50},
    };
    for (const auto& c : wheel) {
        const auto step = wheelScrollStep(c.dx, c.dy, c.tracksScrollable);
        EXPECT_EQ(step.axis, c.axis);
        EXPECT_DOUBLE_EQ(step.delta, c.delta);
    }
    // Pan deltas are finger movement: the content moves against them.
    EXPECT_EQ(panScrollStep(20, 5).axis, TimelineScrollAxis::timeline);
    EXPECT_DOUBLE_EQ(panScrollStep(20, 5).delta, -20);
    EXPECT_EQ(panScrollStep(0, 30).axis, TimelineScrollAxis::tracks);
    EXPECT_DOUBLE_EQ(panScrollStep(0, 30).delta, -30);
    EXPECT_EQ(panScrollStep(0, 0).axis, TimelineScrollAxis::none);

    // Scale changes are compared with the previous scale, and tiny ones such as 0.0005 are ignored
    // as jitter, while 0.01 counts as a step. A scale of 0 is rejected although it differs greatly
    // from 1, since it would make the zoom 0.
    EXPECT_FALSE(isPinchZoomStep(1.0005, 1));
    EXPECT_TRUE(isPinchZoomStep(1.01, 1));
    EXPECT_FALSE(isPinchZoomStep(0, 1));
}

// ---- drag payloads ----

TEST(TimelineDragPayloads, OverlayTileRoundTripsThroughMimeData) {
    OverlayTimelineDragPayload payload;
    payload.overlayId = "textOverlay";
    payload.text = TextOverlayData{};
    payload.text->content = "Summit";
    payload.offset = QPointF(0.25, 0.5);
    payload.size = QSizeF(0.3, 0.1);
    QMimeData mime;
    payload.writeTo(mime);
    // Each payload kind has its own MIME type, so a reader finds nothing in data written by the
    // other kind and a drop target can try both in turn.
    EXPECT_FALSE(TransitionTimelineDragPayload::readFrom(mime));
    const auto back = OverlayTimelineDragPayload::readFrom(mime);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->overlayId, "textOverlay");
    ASSERT_TRUE(back->text);
    EXPECT_EQ(back->text->content, "Summit");
    EXPECT_EQ(back->offset, QPointF(0.25, 0.5));
    EXPECT_EQ(back->size, QSizeF(0.3, 0.1));

    // Optional fields that were not set must come back unset, so that a receiver can tell "no
    // offset given" from an offset of zero.
    OverlayTimelineDragPayload plain;
    plain.overlayId = "map";
    QMimeData plainMime;
    plain.writeTo(plainMime);
    const auto plainBack = OverlayTimelineDragPayload::readFrom(plainMime);
    ASSERT_TRUE(plainBack);
    EXPECT_FALSE(plainBack->text);
    EXPECT_FALSE(plainBack->offset);
    EXPECT_FALSE(plainBack->size);
}

TEST(TimelineDragPayloads, ForeignOrMalformedDataIsNoPayload) {
    QMimeData text;
    // The text happens to be a usable overlay id, but it arrives as plain text and not under the
    // payload's own type, so it is refused.
    text.setText("map");
    EXPECT_FALSE(OverlayTimelineDragPayload::readFrom(text));
    const std::pair<QString, QByteArray> bad[] = {
        {OverlayTimelineDragPayload::mimeType(), "{not json"},
        {OverlayTimelineDragPayload::mimeType(), R"({"overlayId":""})"},
        {OverlayTimelineDragPayload::mimeType(), "[1,2]"},
        {TransitionTimelineDragPayload::mimeType(), R"({"kind":"spin"})"},
        {TransitionTimelineDragPayload::mimeType(), R"({"kind":3})"},
    };
    // Both readers are run on each row: one must refuse the content, the other must refuse the
    // type. The rows cover broken JSON, an empty id, an array where an object is needed, an
    // unknown kind and a kind that is not a string.
    for (const auto& [type, bytes] : bad) {
        QMimeData mime;
        mime.setData(type, bytes);
        EXPECT_FALSE(OverlayTimelineDragPayload::readFrom(mime)) << bytes.toStdString();
        EXPECT_FALSE(TransitionTimelineDragPayload::readFrom(mime)) << bytes.toStdString();
    }
    // A non-finite or empty size is dropped, the rest kept.
    QMimeData odd;
    // The y of the offset is a string and the width is 0, so both fields are dropped whole, not
    // half filled in. The id is valid, which is enough for the payload to be accepted.
    odd.setData(OverlayTimelineDragPayload::mimeType(),
                R"({"overlayId":"map","offset":{"x":0.1,"y":"a"},"size":{"width":0,"height":0.2}})");
    const auto kept = OverlayTimelineDragPayload::readFrom(odd);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->offset);
    EXPECT_FALSE(kept->size);
}

TEST(TimelineDragPayloads, TransitionTileCarriesItsKind) {
    QMimeData mime;
    TransitionTimelineDragPayload{TimelineTransitionKind::push}.writeTo(mime);
    const auto back = TransitionTimelineDragPayload::readFrom(mime);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, TimelineTransitionKind::push);
    EXPECT_FALSE(OverlayTimelineDragPayload::readFrom(mime));
}

}  // namespace
}  // namespace kestrovan

namespace kestrovan {
namespace {

// ---- snap guide ----

struct AfterFrameQueue {
    // Holds the callbacks that would run after the current frame, so a test decides when the frame
    // ends and can count what was scheduled.
    std::vector<std::function<void()>> callbacks;
    SnapGuidePublisher::ScheduleAfterFrame schedule() {
        // The returned function keeps a pointer to this queue, so the queue must outlive every
        // publisher that uses it; the tests declare it first for that reason.
        return [this](std::function<void()> f) { callbacks.push_back(std::move(f)); };
    }
    void flush() {
        // The list is emptied before the callbacks run. A callback that schedules another one then
        // adds to the new list for the next flush, and does not grow the vector being looped over.
        auto pending = std::exchange(callbacks, {});
        for (auto& f : pending) f();
    }
};

TEST(TimelineSnapGuide, SeveralSnapsInOneFramePublishOnceAtTheLastTarget) {
    AfterFrameQueue frame;
    SnapGuidePublisher publisher(frame.schedule());
    int announcements = 0;
    QObject::connect(&publisher.guide(), &ValueNotifierBase::changed, [&] { ++announcements; });
    publisher.show(1000);
    publisher.show(2000);
    publisher.show(3000);
    // The first call schedules the callback and the later ones just replace the target it will
    // publish, so listeners hear of 3000 alone and never of 1000 or 2000.
    EXPECT_EQ(frame.callbacks.size(), 1u);
    EXPECT_EQ(publisher.guide().value(), std::nullopt);  // nothing during the frame
    frame.flush();
    EXPECT_EQ(publisher.guide().value(), 3000.0);
    EXPECT_EQ(announcements, 1);

    publisher.show(3000);  // the same target again: nothing scheduled
    EXPECT_TRUE(frame.callbacks.empty());
    // Clearing the target goes through the same after-frame path, so the guide keeps showing 3000
    // until the flush.
    publisher.show(std::nullopt);  // the drag state is reset
    frame.flush();
    EXPECT_EQ(publisher.guide().value(), std::nullopt);
}

TEST(TimelineSnapGuide, LateCallbacksDoNothing) {
    AfterFrameQueue frame;
    {
        SnapGuidePublisher gone(frame.schedule());
        // The inner scope destroys the publisher while its callback is still queued, so the
        // callback must detect that its owner is gone before touching it.
        gone.show(1000);
    }
    frame.flush();  // the publisher is gone: no crash, nothing published

    SnapGuidePublisher unmounted(frame.schedule());
    unmounted.show(500);
    // Unmounting comes after the callback was scheduled, so the mounted state has to be checked
    // when the callback runs; a check in show alone would still publish 500.
    unmounted.setMounted(false);
    frame.flush();
    EXPECT_EQ(unmounted.guide().value(), std::nullopt);
}

}  // namespace
}  // namespace kestrovan
