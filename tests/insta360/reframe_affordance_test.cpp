/*
 * Checks which stretches of a clip an edit at the current point would change. reframeAffordanceFor
 * cuts the clip into spans at its keyframes, picks the active keyframe from the anchor time or,
 * without one, from the current position, and marks the spans beside it as changing. With no
 * keyframe close enough the state is pending and the active time is the position itself. A locking
 * keyframe holds the span up to the next keyframe, and that span changes with its owner, not with
 * the keyframe at its far end.
 */
#include "app/insta360/reframe_affordance.h"

#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::reframeKeyframe;

ReframeSpanState span(double a, double b, ReframeSpanKind kind, bool locked = false, bool head = false, bool tail = false) {
    return {a, b, kind, locked, head, tail};
}

// With lockFirst the keyframe at 1000 holds the span from 1000 to 2000.
std::vector<ReframeKeyframe> threeKeyframes(bool lockFirst = false) {
    return {reframeKeyframe(1000, 0, "smooth", lockFirst), reframeKeyframe(2000, 10), reframeKeyframe(3000, 20)};
}

TEST(ReframeAffordance, TheAnchoredKeyframeChangesBothNeighbouringSpans) {
    // After the keyframes come the anchor, the clip's start and end, and the current position. The
    // anchor at 2000 wins over the position 2500, which would otherwise be pending.
    const auto s = reframeAffordanceFor("clip", threeKeyframes(), 2000, 0, 4000, 2500);
    EXPECT_DOUBLE_EQ(s.activeSourceMs, 2000);
    EXPECT_FALSE(s.pending);
    EXPECT_FALSE(s.whole);
    EXPECT_DOUBLE_EQ(s.boundsStartMs, 1000);
    EXPECT_DOUBLE_EQ(s.boundsEndMs, 3000);
    const std::vector<ReframeSpanState> expected{
        span(0, 1000, ReframeSpanKind::glide, false, true, false), span(1000, 2000, ReframeSpanKind::changing),
        span(2000, 3000, ReframeSpanKind::changing), span(3000, 4000, ReframeSpanKind::glide, false, false, true)};
    EXPECT_EQ(s.spans, expected);
}

TEST(ReframeAffordance, AHeldSpanBeforeTheKeyframeIsLeftAlone) {
    const auto s = reframeAffordanceFor("clip", threeKeyframes(true), 2000, 0, 4000, 2000);
    // The held span ends at the active keyframe, so the bounds start at 2000 instead of 1000.
    EXPECT_DOUBLE_EQ(s.boundsStartMs, 2000);
    EXPECT_DOUBLE_EQ(s.boundsEndMs, 3000);
    EXPECT_EQ(s.spans[1], span(1000, 2000, ReframeSpanKind::locked, true));
    EXPECT_FALSE(s.lockOwner);
}

TEST(ReframeAffordance, TheLockingKeyframeOwnsItsHeldSpan) {
    // Without an anchor, position 1010 is close enough to take the keyframe at 1000.
    const auto s = reframeAffordanceFor("clip", threeKeyframes(true), std::nullopt, 0, 4000, 1010);
    EXPECT_DOUBLE_EQ(s.activeSourceMs, 1000);
    EXPECT_TRUE(s.lockOwner);
    // The kind becomes changing but the locked flag stays set, so the two have to be read
    // separately.
    EXPECT_EQ(s.spans[1], span(1000, 2000, ReframeSpanKind::changing, true));
    EXPECT_EQ(s.spans[0], span(0, 1000, ReframeSpanKind::changing, false, true, false));
}

TEST(ReframeAffordance, NoKeyframesMeansOneChangingSpan) {
    const auto s = reframeAffordanceFor("clip", {}, std::nullopt, 500, 4000, 1200);
    EXPECT_TRUE(s.pending);
    EXPECT_TRUE(s.whole);
    EXPECT_TRUE(s.head);
    EXPECT_TRUE(s.tail);
    EXPECT_DOUBLE_EQ(s.boundsStartMs, 500);
    EXPECT_EQ(s.spans, std::vector<ReframeSpanState>{span(500, 4000, ReframeSpanKind::changing, false, true, true)});
    // Pins the exact text: times with one decimal, fields in this order.
    EXPECT_EQ(s.toString(),
              "ReframeAffordanceState(clip=clip, active=1200.0, pending=true, whole=true, bounds=500.0→4000.0, "
              "head=true, tail=true, lockOwner=false, inLocked=false, spans=[ReframeSpanState(500.0→4000.0, "
              "ReframeSpanKind.changing, locked=false, head=true, tail=true)])");
}

TEST(ReframeAffordance, InsideAHeldSpanNothingChanges) {
    const auto s = reframeAffordanceFor("clip", threeKeyframes(true), std::nullopt, 0, 4000, 1500);
    EXPECT_TRUE(s.pending);
    EXPECT_TRUE(s.inLocked);
    // The bounds shrink to the position itself, an empty range, because no span may change here.
    EXPECT_DOUBLE_EQ(s.boundsStartMs, 1500);
    EXPECT_DOUBLE_EQ(s.boundsEndMs, 1500);
    for (const auto& sp : s.spans) EXPECT_NE(sp.kind, ReframeSpanKind::changing);
}

TEST(ReframeAffordance, APendingPointBetweenGlidingKeyframesChangesItsSpan) {
    const auto s = reframeAffordanceFor("clip", threeKeyframes(), std::nullopt, 0, 4000, 2500);
    EXPECT_TRUE(s.pending);
    EXPECT_DOUBLE_EQ(s.boundsStartMs, 2000);
    EXPECT_DOUBLE_EQ(s.boundsEndMs, 3000);
    EXPECT_EQ(s.spans[2].kind, ReframeSpanKind::changing);
    EXPECT_EQ(s.spans[1].kind, ReframeSpanKind::glide);
    // Before the first keyframe only the head span, 0 to 1000, is open to change.
    const auto head = reframeAffordanceFor("clip", threeKeyframes(), std::nullopt, 0, 4000, 300);
    EXPECT_TRUE(head.head);
    EXPECT_EQ(head.spans[0].kind, ReframeSpanKind::changing);
}

TEST(ReframeAffordance, EqualDistancesAnchorTheLaterKeyframe) {
    const std::vector<ReframeKeyframe> k{reframeKeyframe(1000, 0), reframeKeyframe(1100, 10)};
    // 1050 is 50 ms from both keyframes and the later one wins. 1181 is 81 ms past the last, which
    // is already too far.
    EXPECT_EQ(nearestKeyframeIndex(k, 1050), 1u);
    EXPECT_FALSE(nearestKeyframeIndex(k, 1181).has_value());
    // The anchor need not be an exact keyframe time: 1050 settles on 1100 by the same rule.
    EXPECT_DOUBLE_EQ(reframeAffordanceFor("clip", k, 1050, 0, 4000, 3000).activeSourceMs, 1100);
}

TEST(ReframeAffordance, ASingleKeyframeAffectsTheWholeClip) {
    const auto s = reframeAffordanceFor("clip", {reframeKeyframe(2000, 5)}, 2000, 0, 4000, 2000);
    EXPECT_FALSE(s.pending);
    // whole does not imply pending: a lone keyframe is active, yet with no neighbours its effect
    // reaches both ends of the clip.
    EXPECT_TRUE(s.whole);
    EXPECT_TRUE(s.head);
    EXPECT_TRUE(s.tail);
    EXPECT_DOUBLE_EQ(s.boundsStartMs, 0);
    EXPECT_DOUBLE_EQ(s.boundsEndMs, 4000);
    ASSERT_EQ(s.spans.size(), 2u);
    EXPECT_EQ(s.spans[0].kind, ReframeSpanKind::changing);
    EXPECT_EQ(s.spans[1].kind, ReframeSpanKind::changing);
}

TEST(ReframeAffordance, UnsortedInputGivesTheSameState) {
    auto k = threeKeyframes(true);
    // The locking keyframe is now last in the list, so its lock has to follow its time and not its
    // place.
    std::reverse(k.begin(), k.end());
    EXPECT_EQ(reframeAffordanceFor("clip", k, 2000, 0, 4000, 2000),
              reframeAffordanceFor("clip", threeKeyframes(true), 2000, 0, 4000, 2000));
}

}  // namespace
}  // namespace kestrovan
