/*
 * Exercises the ripple step that carries overlays, audio and GPS clips along when the video clips
 * under them change. The call takes the video list after the edit first and the one before it
 * third; the other clips are still placed for the old list and come back placed for the new one. A
 * cascade beside them names what was removed or trimmed. The stopwatch tests also follow markers,
 * whose times count from the overlay's own start.
 */
#include "app/timeline/timeline_ripple_engine.h"

#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::audioClip;
using testkit::gpsClip;
using testkit::overlayClip;
using testkit::videoClip;

// Returns a pointer into the result, valid only while that result lives, or null when the overlay
// was removed. Tests therefore assert on it before reading through it.
const OverlayClip* findOverlay(const RippleResult& r, const QString& id) {
    for (const auto& o : r.overlayClips)
        if (o.clipId == id) return &o;
    return nullptr;
}

const AudioClip* findAudio(const RippleResult& r, const QString& id) {
    for (const auto& a : r.audioClips)
        if (a.id == id) return &a;
    return nullptr;
}

// The builder takes id, timeline start, source in and source out, so the clips cover 0 to 1000,
// 1000 to 3000 and 3000 to 5000 without a gap.
std::vector<VideoClip> threeMainClips() {
    return {videoClip("A", 0, 0, 1000), videoClip("B", 1000, 0, 2000), videoClip("C", 3000, 0, 2000)};
}

// B (1000-3000) deleted; C closes up to 1000-3000.
std::vector<VideoClip> withoutB() { return {videoClip("A", 0, 0, 1000), videoClip("C", 1000, 0, 2000)}; }

TEST(RippleEngine, DeletingAMainClipRemovesOverlaysOnItAndMovesLaterOnes) {
    const std::vector<OverlayClip> overlays{overlayClip("onB", 0, 1200, 2800), overlayClip("later", 0, 3500, 4000),
                                            overlayClip("reaches30", 1, 2500, 3030), overlayClip("before", 1, 100, 900)};
    const auto r = computeRipple(withoutB(), {}, threeMainClips(), {}, overlays);
    // The second overlay reaches 30 ms into C, from 3000 to 3030. That remainder is too little to
    // keep, so it is listed as removed and not as trimmed.
    EXPECT_EQ(r.cascade.removedOverlayIds, (std::vector<QString>{"onB", "reaches30"}));
    EXPECT_TRUE(r.cascade.trimmedOverlayIds.empty());
    ASSERT_NE(findOverlay(r, "later"), nullptr);
    // C moved from 3000 to 1000, so the overlay on it moves by the same -2000, from 3500 to 1500.
    EXPECT_DOUBLE_EQ(findOverlay(r, "later")->timelineStartMs, 1500);
    EXPECT_DOUBLE_EQ(findOverlay(r, "later")->timelineEndMs, 2000);
    EXPECT_DOUBLE_EQ(findOverlay(r, "before")->timelineStartMs, 100);
    EXPECT_EQ(r.cascade.removedCount(), 2);
    EXPECT_TRUE(r.cascade.isNotEmpty());
}

// At 2100 both B and T are present. T is on the higher track and stays at 2000, while B moves back
// by 1000; an overlay that followed B would end up at 1100.
TEST(RippleEngine, OverlayOnTheTopmostFreeTrackClipStaysWhenMainFootageBelowMoves) {
    const std::vector<VideoClip> before{videoClip("A", 0, 0, 1000), videoClip("B", 1000, 0, 2000),
                                        videoClip("T", 2000, 0, 500, 1)};
    const std::vector<VideoClip> after{videoClip("B", 0, 0, 2000), videoClip("T", 2000, 0, 500, 1)};
    const auto r = computeRipple(after, {}, before, {}, {overlayClip("onT", 0, 2100, 2400)});
    ASSERT_NE(findOverlay(r, "onT"), nullptr);
    EXPECT_DOUBLE_EQ(findOverlay(r, "onT")->timelineStartMs, 2100);
    EXPECT_DOUBLE_EQ(findOverlay(r, "onT")->timelineEndMs, 2400);
    // An overlay that stays put must leave no entry, or an edit without consequences would be
    // reported as having some.
    EXPECT_TRUE(r.cascade.isEmpty());
}

TEST(RippleEngine, OverlaySplitByAClipMovedInBetweenKeepsItsLargerHalf) {
    const std::vector<VideoClip> before{videoClip("A", 0, 0, 2000), videoClip("B", 2000, 0, 2000),
                                        videoClip("C", 4000, 0, 1000)};
    const std::vector<VideoClip> after{videoClip("A", 0, 0, 2000), videoClip("C", 2000, 0, 1000),
                                       videoClip("B", 3000, 0, 2000)};
    // The overlay has 500 ms on A (1500 to 2000) and 800 ms on B (2000 to 2800). C now stands
    // between them, so only the longer piece survives, and it follows B to 3000.
    const auto r = computeRipple(after, {}, before, {}, {overlayClip("across", 0, 1500, 2800)});
    EXPECT_EQ(r.cascade.trimmedOverlayIds, (std::vector<QString>{"across"}));
    ASSERT_NE(findOverlay(r, "across"), nullptr);
    EXPECT_DOUBLE_EQ(findOverlay(r, "across")->timelineStartMs, 3000);
    EXPECT_DOUBLE_EQ(findOverlay(r, "across")->timelineEndMs, 3800);
}

// A link to a video clip outweighs what lies under the audio. The piece linked to B starts at
// 4000, over C, yet goes away with B; the one linked to T stays at 3500 although C moves from
// under it.
TEST(RippleEngine, AudioFollowsItsVideoClipOrItsEarliestSurvivingFootage) {
    auto before = threeMainClips();
    // T stands at the same place in both lists, so audio linked to it has no reason to move.
    before.push_back(videoClip("T", 500, 0, 400, 1));
    auto after = withoutB();
    after.push_back(videoClip("T", 500, 0, 400, 1));
    const std::vector<AudioClip> audio{audioClip("linkedToB", 4000, 500, QStringLiteral("B")),
                                       audioClip("linkedToT", 3500, 300, QStringLiteral("T")),
                                       audioClip("straddles", 2500, 1000), audioClip("onB", 1200, 500)};
    const auto r = computeRipple(after, audio, before, {}, {});
    EXPECT_EQ(r.cascade.removedAudioClipIds, (std::vector<QString>{"linkedToB", "onB"}));
    ASSERT_NE(findAudio(r, "linkedToT"), nullptr);
    EXPECT_DOUBLE_EQ(findAudio(r, "linkedToT")->timelineStartMs, 3500);
    ASSERT_NE(findAudio(r, "straddles"), nullptr);
    // The part on B is gone, so the first footage left under the audio is C, which moved by -2000.
    // The whole clip takes that shift, 2500 to 500, and keeps its full 1000 ms instead of being
    // cut.
    EXPECT_DOUBLE_EQ(findAudio(r, "straddles")->timelineStartMs, 500);
    EXPECT_DOUBLE_EQ(findAudio(r, "straddles")->durationMs, 1000);
    EXPECT_TRUE(r.cascade.trimmedAudioClipIds.empty());
}

TEST(RippleEngine, GpsClipWhoseFirstSecondWasTrimmedAwayStartsWithTheFootage) {
    // The video keeps its timeline start but loses its first source second. The GPS recording must
    // lose the same second: its in point goes from 0 to 1000 while it still starts at 0, leaving 4
    // s.
    const auto r = computeRipple({videoClip("A", 0, 1000, 10000)}, {}, {videoClip("A", 0, 0, 10000)},
                                 {gpsClip("g", 0, 0, 5000)}, {});
    ASSERT_EQ(r.gpsStagingClips.size(), 1u);
    EXPECT_DOUBLE_EQ(r.gpsStagingClips[0].timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(r.gpsStagingClips[0].sourceInMs, 1000);
    EXPECT_DOUBLE_EQ(r.gpsStagingClips[0].sourceOutMs, 5000);
}

TEST(RippleEngine, ExtendingAStartWithTheAnchorGrowsContentThatBeganThere) {
    // The last argument is the anchor time. Two seconds of footage appear in front of the old
    // start, so old content shifts by 2000. The overlay that began at the anchor keeps its start
    // and grows from 1000 to 3000; the one starting at 1000 just moves.
    const auto r = computeRipple({videoClip("A", 0, 0, 7000)}, {}, {videoClip("A", 0, 2000, 7000)}, {},
                                 {overlayClip("atStart", 0, 0, 1000), overlayClip("later", 1, 1000, 2000)}, 0.0);
    EXPECT_DOUBLE_EQ(findOverlay(r, "atStart")->timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(findOverlay(r, "atStart")->timelineEndMs, 3000);
    EXPECT_DOUBLE_EQ(findOverlay(r, "later")->timelineStartMs, 3000);
    EXPECT_DOUBLE_EQ(findOverlay(r, "later")->timelineEndMs, 4000);
}

TEST(RippleEngine, StopwatchThatOnlyMovesKeepsItsMarkers) {
    auto watch = overlayClip("watch", 0, 3500, 4500, QStringLiteral("stopwatch"));
    StopwatchOverlayData data;
    // Marker times count from the overlay's start, so a pure move from 3500 to 1500 must leave
    // them equal, action by action.
    data.markers = {{0, StopwatchAction::start, 0, false}, {600, StopwatchAction::stop, 0, false}};
    watch.stopwatch = data;
    const auto r = computeRipple(withoutB(), {}, threeMainClips(), {}, {watch});
    ASSERT_NE(findOverlay(r, "watch"), nullptr);
    EXPECT_DOUBLE_EQ(findOverlay(r, "watch")->timelineStartMs, 1500);
    EXPECT_EQ(findOverlay(r, "watch")->stopwatch->markers, data.markers);
}

TEST(RippleEngine, CuttingAStopwatchsMiddleRestoresItsReadingAtTheCut) {
    // The overlay has 500 ms on A, 2000 ms on B and 1000 ms on C. With B gone the outer pieces
    // meet at 1000, and the overlay lasts 1500 ms instead of 3500.
    auto watch = overlayClip("watch", 0, 500, 4000, QStringLiteral("stopwatch"));
    StopwatchOverlayData data;
    data.markers = {{0, StopwatchAction::start, 0, false}};
    watch.stopwatch = data;
    const auto r = computeRipple(withoutB(), {}, threeMainClips(), {}, {watch});
    const OverlayClip* out = findOverlay(r, "watch");
    ASSERT_NE(out, nullptr);
    EXPECT_DOUBLE_EQ(out->timelineStartMs, 500);
    EXPECT_DOUBLE_EQ(out->timelineEndMs, 2000);
    const auto& markers = out->stopwatch->markers;
    // Guards the three index reads below.
    ASSERT_EQ(markers.size(), 3u);
    // From the start, at the cut (500 ms in: the reading after the removed 2000 ms), and at the end.
    EXPECT_EQ(markers[0], (StopwatchMarker{0, StopwatchAction::restore, 0, true}));
    EXPECT_EQ(markers[1], (StopwatchMarker{500, StopwatchAction::restore, 2500, true}));
    // The overlay is now 1500 ms long, but its stopwatch must end on the 3500 it showed before the
    // cut.
    EXPECT_EQ(markers[2], (StopwatchMarker{1500, StopwatchAction::restore, 3500, true}));
}

// With no footage before or after, nothing can say where to move, so each clip keeps its place and
// is not taken for one whose footage was deleted.
TEST(RippleEngine, WithoutVideoEverythingStaysPut) {
    const auto r = computeRipple({}, {audioClip("a", 100, 200)}, {}, {gpsClip("g", 50, 0, 500)},
                                 {overlayClip("o", 0, 10, 500)});
    // at throws if the clip was dropped, so a lost clip fails the test instead of reading past the
    // end.
    EXPECT_DOUBLE_EQ(r.overlayClips.at(0).timelineStartMs, 10);
    EXPECT_DOUBLE_EQ(r.audioClips.at(0).timelineStartMs, 100);
    EXPECT_DOUBLE_EQ(r.gpsStagingClips.at(0).timelineStartMs, 50);
    EXPECT_TRUE(r.cascade.isEmpty());
}

}  // namespace
}  // namespace kestrovan
