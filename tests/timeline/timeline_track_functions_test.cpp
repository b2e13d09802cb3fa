/*
 * Covers the arithmetic around clips on a track: finding neighbours, pushing and closing gaps,
 * keeping keyframes and telemetry bindings inside a trimmed range, and sizing the overlap of a
 * transition. Functions that move clips return new lists in input order, so the tests read results
 * by the input's index. Transition windows exist in milliseconds and in whole microseconds, and
 * one table runs through both forms to keep them equal. Transition records, text parsing and the
 * catalog come last.
 */
#include "app/composition/composition_plan_builder.h"
#include "app/timeline/timeline_ripple_engine.h"
#include "app/timeline/timeline_track_functions.h"
#include "app/timeline/transition_catalog.h"
#include "app/timeline/transition_overlap.h"

#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::reframeKeyframe;
using testkit::videoClip;

TEST(TimelineTrackFunctions, NeighboursOnTheSameTrackOnly) {
    // The clip on track 2 starts at 1200, before b, and would be the nearest follower of a if
    // tracks were ignored.
    const std::vector<VideoClip> clips{videoClip("a", 0, 0, 1000, 1), videoClip("b", 1500, 0, 500, 1),
                                       videoClip("c", 3000, 0, 500, 1), videoClip("x", 1200, 0, 100, 2)};
    EXPECT_EQ(nextClipStartOnTrack(clips[0], clips), 1500);
    // The last clip has no next start, which must differ from any real time, whereas the first
    // clip's previous end is simply 0, the start of the timeline.
    EXPECT_EQ(nextClipStartOnTrack(clips[2], clips), std::nullopt);
    // b starts at 1500 and lasts 500.
    EXPECT_DOUBLE_EQ(previousClipEndOnTrack(clips[2], clips), 2000);
    EXPECT_DOUBLE_EQ(previousClipEndOnTrack(clips[0], clips), 0);
}

// The input begins with the latest keyframe, and the results are read by index, so this also
// checks that they come back sorted by time. At 2000.5 the slack is used up exactly and still
// counts.
TEST(TimelineTrackFunctions, KeyframesInRangeKeepHalfAMillisecondOfSlack) {
    const auto kept = reframeKeyframesInRange({reframeKeyframe(2000.5, 0), reframeKeyframe(999.4, 0),
                                               reframeKeyframe(999.6, 0), reframeKeyframe(1500, 0)},
                                              1000, 2000);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_DOUBLE_EQ(kept[0].sourceTimeMs, 999.6);
    EXPECT_DOUBLE_EQ(kept[2].sourceTimeMs, 2000.5);
}

TEST(TimelineTrackFunctions, PushAndCloseGaps) {
    const std::vector<VideoClip> clips{videoClip("c", 1500, 0, 1000), videoClip("a", 0, 0, 2000),
                                       videoClip("b", 2500, 0, 1000)};
    // a ends at 2000, so c, which began inside it, moves there. c now ends at 3000, and b at 2500
    // has to move as well.
    const auto pushed = pushClipsAfter("a", clips);
    EXPECT_DOUBLE_EQ(pushed[0].timelineStartMs, 2000);
    EXPECT_DOUBLE_EQ(pushed[2].timelineStartMs, 3000);
    // An unknown id leaves the list as it was.
    EXPECT_DOUBLE_EQ(pushClipsAfter("zz", clips)[0].timelineStartMs, 1500);

    const std::vector<VideoClip> gaps{videoClip("b", 5000, 0, 1000), videoClip("free", 10, 0, 100, 1),
                                      videoClip("a", 100, 0, 2000)};
    const auto closed = closeMainTrackGaps(gaps);
    // The main track closes up from 0 in order of start: a, then b at a's end. The clip on track 1
    // keeps its start of 10.
    EXPECT_DOUBLE_EQ(closed[2].timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(closed[0].timelineStartMs, 2000);
    EXPECT_DOUBLE_EQ(closed[1].timelineStartMs, 10);
}

// The arguments are the cut, the requested length, the incoming clip's end and the outgoing clip's
// start. Each side may give at most half of its clip.
TEST(TransitionOverlap, CentresOnTheCutAndLendsRoomToTheOtherSide) {
    // 400 splits into 200 on each side, well within the 500 that the outgoing clip can give.
    EXPECT_EQ(transitionOverlapAt(1000, 400, 3000, 0), (TransitionOverlapMs{800, 1200}));
    // Only 100 ms of room before the cut: the rest goes after it.
    EXPECT_EQ(transitionOverlapAt(1000, 400, 3000, 800), (TransitionOverlapMs{900, 1300}));
    // Both clips have length 0 around the cut, so there is no window at all.
    EXPECT_EQ(transitionOverlapAt(1000, 400, 1000, 1000), std::nullopt);
    // The cut is the incoming clip's start, 1000. Both clips last 1000 and can give up to 500, so
    // each gives 250.
    const auto clips = transitionOverlapForClips(videoClip("in", 1000, 0, 1000), videoClip("out", 0, 0, 1000), 500);
    EXPECT_EQ(clips, (TransitionOverlapMs{750, 1250}));
}

// The same sharing as in the millisecond form, but in integers, so halves are cut off and a side
// may drop to 0.
TEST(TransitionWindowUs, SharesTheCutInWholeMicrosecondsAndDropsWindowsUnderOne) {
    struct Case {
        // In the second row the incoming piece lasts 1,000,000 and gives half, 500,000. That is
        // 500,000 short of its share, which the outgoing side adds to its own 1,000,000, so the
        // window starts at 2,500,000.
        int64_t cut, duration, incomingEnd, outgoingStart;
        // Empty when both sides come to 0. A duration of 1 halves to 0, so even long pieces on
        // both sides give no window.
        std::optional<TransitionWindowUs> window;
    };
    const Case cases[] = {
        {10'000'000, 500'000, 20'000'000, 0, TransitionWindowUs{9'750'000, 10'250'000}},
        // A short incoming piece hands its shortfall to the outgoing side.
        {4'000'000, 2'000'000, 5'000'000, 0, TransitionWindowUs{2'500'000, 4'500'000}},
        {10'000'000, 500'000, 10'300'000, 9'800'000, TransitionWindowUs{9'900'000, 10'150'000}},
        {10'000'000, 500'000, 20'000'000, 10'000'000, TransitionWindowUs{10'000'000, 10'500'000}},
        // Halving truncates: 3 µs asked gives 1 µs on each side.
        {100, 3, 200, 0, TransitionWindowUs{99, 101}},
        // One microsecond of room on either side halves to nothing.
        {100, 1'000, 101, 99, std::nullopt},
        {100, 1, 200, 0, std::nullopt},
        {10'000'000, 0, 20'000'000, 0, std::nullopt},
        {10'000'000, 500'000, 10'000'000, 10'000'000, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transitionWindowUs(c.cut, c.duration, c.incomingEnd, c.outgoingStart), c.window)
            << c.cut << " " << c.duration << " " << c.incomingEnd << " " << c.outgoingStart;
}

TEST(TimelineTrackFunctions, PushAfterTheLastClipChangesNothingAndPushesOtherTracksToo) {
    const std::vector<VideoClip> clips{videoClip("a", 0, 0, 1000), videoClip("b", 1000, 0, 1000),
                                       videoClip("up", 1500, 0, 1000, 1)};
    const auto unchanged = pushClipsAfter("up", clips);
    // The last clip by start has nothing after it. The earlier clips must stay, although a and b
    // lie before its end.
    for (size_t i = 0; i < clips.size(); ++i) EXPECT_DOUBLE_EQ(unchanged[i].timelineStartMs, clips[i].timelineStartMs);
    // b's end is 2000: the overlapping clip of track 1 follows it there, whatever its track.
    const auto pushed = pushClipsAfter("b", clips);
    // The clip on track 1 began at 1500, within b, and moves to b's end at 2000.
    EXPECT_DOUBLE_EQ(pushed[2].timelineStartMs, 2000);
    EXPECT_EQ(pushed[2].trackIndex, 1);
    // Clips that start before the named one are never pushed.
    EXPECT_DOUBLE_EQ(pushed[0].timelineStartMs, 0);
}

TEST(TimelineTrackFunctions, CloseMainTrackGapsLaysClipsEndToEndInStartThenIdOrder) {
    const std::vector<VideoClip> clips{videoClip("c", 22000, 0, 8000), videoClip("a", 0, 0, 10000),
                                       videoClip("b", 15000, 0, 5000), videoClip("up", 3000, 0, 1000, 1)};
    const auto closed = closeMainTrackGaps(clips);
    // In order of start the lengths are 10000, 5000 and 8000, so the starts become 0, 10000 and
    // 15000, whatever the order in the list.
    EXPECT_DOUBLE_EQ(closed[1].timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(closed[2].timelineStartMs, 10000);
    EXPECT_DOUBLE_EQ(closed[0].timelineStartMs, 15000);
    EXPECT_DOUBLE_EQ(closed[3].timelineStartMs, 3000);  // other tracks stay
    // Equal starts: the clip id decides.
    const auto tied = closeMainTrackGaps({videoClip("y", 500, 0, 100), videoClip("x", 500, 0, 300)});
    // x sorts before y and lasts 300, so it takes 0 and y follows at 300.
    EXPECT_DOUBLE_EQ(tied[1].timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(tied[0].timelineStartMs, 300);
}

TEST(TimelineTrackFunctions, KeyframesJustOutsideTheRange) {
    const struct {
        double timeMs;
        bool kept;
    } cases[] = {{999.6, true}, {999.4, false}, {2000.4, true}, {2000.6, false}, {1500, true}};
    std::vector<ReframeKeyframe> spherical;
    std::vector<FlatReframeKeyframe> flat;
    for (const auto& c : cases) {
        spherical.push_back(reframeKeyframe(c.timeMs, 0));
        FlatReframeKeyframe k;
        k.sourceTimeMs = c.timeMs;
        flat.push_back(k);
    }
    // Spherical and flat keyframes have separate functions that must keep the same times, so both
    // get the same input.
    const auto keptSpherical = reframeKeyframesInRange(spherical, 1000, 2000);
    const auto keptFlat = flatKeyframesInRange(flat, 1000, 2000);
    const std::vector<double> expected{999.6, 1500, 2000.4};
    ASSERT_EQ(keptSpherical.size(), expected.size());
    ASSERT_EQ(keptFlat.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(keptSpherical[i].sourceTimeMs, expected[i]);
        EXPECT_DOUBLE_EQ(keptFlat[i].sourceTimeMs, expected[i]);
    }
    EXPECT_TRUE(reframeKeyframesInRange({}, 0, 10).empty());
}

TEST(TimelineTrackFunctions, BindingsFollowTheVideoRange) {
    // Video and GPS ranges are both 4000 long, with the GPS 19000 ahead. The fields set below them
    // have nothing to do with the range and must come through a clamp unchanged.
    ExternalTelemetryBinding b;
    b.bindingId = "bind";
    b.gpsAssetId = "gps";
    b.videoSourceInMs = 1000;
    b.videoSourceOutMs = 5000;
    b.gpsSourceInMs = 20000;
    b.gpsSourceOutMs = 24000;
    b.attachMethod = ExternalTelemetryAttachMethod::manualOffset;
    b.confidence = ExternalTelemetryConfidence::low;
    b.enabled = false;
    // Wholly outside the range (or touching it only at one point): dropped.
    EXPECT_FALSE(b.clampedTo(6000, 9000).has_value());
    // The range ends exactly where the binding begins, which leaves a length of 0.
    EXPECT_FALSE(b.clampedTo(0, 1000).has_value());
    // Cut at its start by 500 ms: the GPS in point moves by as much, and the GPS range follows the video range.
    const auto cut = b.clampedTo(1500, 4000);
    ASSERT_TRUE(cut.has_value());
    EXPECT_DOUBLE_EQ(cut->videoSourceInMs, 1500);
    EXPECT_DOUBLE_EQ(cut->videoSourceOutMs, 4000);
    // The in point moves by the 500 cut from the video, to 20500. Adding the 2500 of video that
    // remains gives the out point, 23000.
    EXPECT_DOUBLE_EQ(cut->gpsSourceInMs, 20500);
    EXPECT_DOUBLE_EQ(cut->gpsSourceOutMs, 23000);
    EXPECT_EQ(cut->bindingId, "bind");
    EXPECT_EQ(cut->gpsAssetId, "gps");
    EXPECT_EQ(cut->attachMethod, ExternalTelemetryAttachMethod::manualOffset);
    EXPECT_EQ(cut->confidence, ExternalTelemetryConfidence::low);
    EXPECT_FALSE(cut->enabled);
    // A wider range keeps the binding as it is.
    const auto whole = b.clampedTo(0, 9000);
    ASSERT_TRUE(whole.has_value());
    // A clamp never widens: the range from 0 to 9000 leaves the binding at its own 1000 to 5000.
    EXPECT_DOUBLE_EQ(whole->gpsSourceInMs, 20000);
    EXPECT_DOUBLE_EQ(whole->videoSourceOutMs, 5000);
}

TEST(TimelineTrackFunctions, GpsCopyAndEmptyCascade) {
    GpsStagingClip g = testkit::gpsClip("g", 100, 0, 5000);
    g.manualOffsetMs = 250;
    // Only the named field changes; the rest, the manual offset included, is taken from the source
    // clip.
    const auto moved = g.copyWith({.timelineStartMs = 900});
    EXPECT_EQ(moved.clipId, "g");
    EXPECT_EQ(moved.assetId, g.assetId);
    EXPECT_EQ(moved.manualOffsetMs, 250);
    EXPECT_DOUBLE_EQ(moved.timelineStartMs, 900);
    EXPECT_DOUBLE_EQ(moved.sourceOutMs, 5000);

    RippleCascade cascade;
    EXPECT_FALSE(cascade.isNotEmpty());
    // One trimmed GPS clip is enough, even with nothing removed and no overlay or audio involved.
    cascade.trimmedGpsClipIds.push_back("g");
    EXPECT_TRUE(cascade.isNotEmpty());
}

TEST(TransitionOverlap, WorkedTable) {
    const struct {
        // In the third row the outgoing clip lasts 200 and gives 100, the incoming one lasts 300
        // and gives 150. Neither can make up for the other, so 250 is all there is of the 500
        // requested.
        double cut, outgoingStart, incomingEnd, requested;
        std::optional<TransitionOverlapMs> window;
    } cases[] = {
        {10000, 0, 20000, 500, TransitionOverlapMs{9750, 10250}},
        {10000, 9800, 20000, 500, TransitionOverlapMs{9900, 10400}},
        {10000, 9800, 10300, 500, TransitionOverlapMs{9900, 10150}},
        {10000, 10000, 20000, 500, TransitionOverlapMs{10000, 10500}},
        {10000, 10000, 10000, 500, std::nullopt},
        {10000, 0, 20000, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The table's columns are not in the order of the parameters, so they are passed by name
        // here: request before incoming end, outgoing start last.
        EXPECT_EQ(transitionOverlapAt(c.cut, c.requested, c.incomingEnd, c.outgoingStart), c.window)
            << c.cut << " " << c.outgoingStart << " " << c.incomingEnd << " " << c.requested;
        // The composition plan's microsecond form, from the same milliseconds, gives the same window.
        const auto us = transitionWindowUs(microsecondsFromMs(c.cut), microsecondsFromMs(c.requested),
                                           microsecondsFromMs(c.incomingEnd), microsecondsFromMs(c.outgoingStart));
        // Both forms must agree on having no window, and the check keeps the code below from
        // reading an empty one.
        ASSERT_EQ(us.has_value(), c.window.has_value());
        if (us) {
            EXPECT_EQ(us->startUs, std::llround(c.window->startMs * 1000));
            EXPECT_EQ(us->endUs, std::llround(c.window->endMs * 1000));
        }
    }
    // Milliseconds become whole microseconds by rounding.
    EXPECT_EQ(microsecondsFromMs(1.0004), 1000);
    // 1.0006 ms is 1000.6 µs and rounds up, where cutting off would give 1000.
    EXPECT_EQ(microsecondsFromMs(1.0006), 1001);
    EXPECT_EQ(microsecondsFromMs(0.0004), 0);
}

TEST(TransitionOverlap, ClipsShareWhatTheyHave) {
    // Two long clips: a quarter second each side.
    EXPECT_EQ(transitionOverlapForClips(videoClip("in", 10000, 0, 10000), videoClip("out", 0, 0, 10000), 500),
              (TransitionOverlapMs{9750, 10250}));
    // A 200 ms outgoing clip gives 100 ms; the long incoming one takes the rest.
    EXPECT_EQ(transitionOverlapForClips(videoClip("in", 10000, 0, 10000), videoClip("out", 9800, 0, 200), 500),
              (TransitionOverlapMs{9900, 10400}));
    // Two 160 ms clips: 160 ms for any request of 160 or more.
    for (double requested : {160.0, 500.0, 5000.0}) {
        // The cut is at 160 and each clip can give at most 80, so the window is 80 to 240 however
        // much is requested.
        const auto w = transitionOverlapForClips(videoClip("in", 160, 0, 160), videoClip("out", 0, 0, 160), requested);
        ASSERT_TRUE(w.has_value());
        EXPECT_DOUBLE_EQ(w->endMs - w->startMs, 160) << requested;
        EXPECT_DOUBLE_EQ(w->startMs, 80);
    }
    // Zero-length clips, a reversed source range counting as zero: nothing.
    EXPECT_EQ(transitionOverlapForClips(videoClip("in", 100, 0, 0), videoClip("out", 100, 50, 10), 500), std::nullopt);
}

TEST(TransitionRecords, CopyWithDirectionsAndLookups) {
    TimelineTransition dissolve;
    dissolve.transitionId = "t";
    dissolve.incomingClipId = "in";
    dissolve.outgoingClipId = "out";
    dissolve.softness = 0.6;
    // Fields left out of the change keep their old value, so an update names only what it alters.
    const auto pushed = dissolve.copyWith({.kind = TimelineTransitionKind::push});
    EXPECT_EQ(pushed.kind, TimelineTransitionKind::push);
    EXPECT_FALSE(pushed.direction.has_value());  // nothing is filled in here
    EXPECT_EQ(pushed.transitionId, "t");
    EXPECT_EQ(pushed.incomingClipId, QStringLiteral("in"));
    EXPECT_DOUBLE_EQ(pushed.softness, 0.6);
    const auto left = pushed.copyWith({.direction = TimelineTransitionDirection::left});
    EXPECT_EQ(left.direction, TimelineTransitionDirection::left);
    // An empty direction already means keep the old one, so removing it takes a flag of its own.
    // The flag wins even when a direction is given with it.
    EXPECT_FALSE(left.copyWith({.direction = TimelineTransitionDirection::left, .clearDirection = true}).direction.has_value());
    const auto moved = left.copyWith({.outgoingClipId = QStringLiteral("other"), .durationMs = 900});
    EXPECT_EQ(moved.outgoingClipId, QStringLiteral("other"));
    EXPECT_EQ(moved.durationMs, 900);
    EXPECT_EQ(moved.direction, TimelineTransitionDirection::left);

    Timeline timeline;
    TimelineTransition a = dissolve, b = dissolve;
    // Makes the two records with id t tell apart: this one lasts 1200, the other keeps its initial
    // 500.
    b.durationMs = 1200;
    a.transitionId = "x";
    timeline.transitions = {a, dissolve, b};
    EXPECT_EQ(timeline.transitionById("t")->durationMs, 500);  // the first of that id
    EXPECT_FALSE(timeline.transitionById("none").has_value());

    EXPECT_EQ(parseTransitionKind(QStringLiteral("dipToWhite")), TimelineTransitionKind::dipToWhite);
    // An unknown kind still yields a usable transition, the cross dissolve.
    EXPECT_EQ(parseTransitionKind(QStringLiteral("sparkle")), TimelineTransitionKind::crossDissolve);
    EXPECT_EQ(parseTransitionDirection(QStringLiteral("down")), TimelineTransitionDirection::down);
    // An unknown direction stays empty instead of falling back to one of the directions.
    EXPECT_FALSE(parseTransitionDirection(QStringLiteral("sideways")).has_value());
}

TEST(TransitionCatalog, SixKindsInOrderAndFadesFallBackToTheCrossDissolve) {
    // The order counts as well as the content, since the entries are compared index by index.
    const struct {
        TimelineTransitionKind kind;
        const char* label;
    } expected[] = {{TimelineTransitionKind::crossDissolve, "Cross dissolve"}, {TimelineTransitionKind::dipToBlack, "Dip to black"},
                    {TimelineTransitionKind::dipToWhite, "Dip to white"}, {TimelineTransitionKind::additiveDissolve, "Additive dissolve"},
                    {TimelineTransitionKind::wipe, "Wipe"}, {TimelineTransitionKind::push, "Push"}};
    const auto& catalog = transitionCatalog();
    // Ends the test on a different size, so that the loop cannot read past the expected table.
    ASSERT_EQ(catalog.size(), std::size(expected));
    for (size_t i = 0; i < catalog.size(); ++i) {
        EXPECT_EQ(catalog[i].kind, expected[i].kind);
        EXPECT_EQ(catalog[i].label, QString::fromLatin1(expected[i].label));
        // The lookup by kind must lead to the same entry as the position in the catalog.
        EXPECT_EQ(catalogEntryFor(expected[i].kind).label, QString::fromLatin1(expected[i].label));
        EXPECT_FALSE(catalog[i].icon.isEmpty());
    }
    // The fades have no entry in the catalog, yet the lookup must return one, so they share the
    // cross dissolve's.
    EXPECT_EQ(catalogEntryFor(TimelineTransitionKind::fadeIn).label, "Cross dissolve");
    EXPECT_EQ(catalogEntryFor(TimelineTransitionKind::fadeOut).kind, TimelineTransitionKind::crossDissolve);
}

}  // namespace
}  // namespace kestrovan
