#include "app/timeline/timeline_track_functions.h"
#include "app/timeline/transition_overlap.h"

#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::reframeKeyframe;
using testkit::videoClip;

TEST(TimelineTrackFunctions, NeighboursOnTheSameTrackOnly) {
    const std::vector<VideoClip> clips{videoClip("a", 0, 0, 1000, 1), videoClip("b", 1500, 0, 500, 1),
                                       videoClip("c", 3000, 0, 500, 1), videoClip("x", 1200, 0, 100, 2)};
    EXPECT_EQ(nextClipStartOnTrack(clips[0], clips), 1500);
    EXPECT_EQ(nextClipStartOnTrack(clips[2], clips), std::nullopt);
    EXPECT_DOUBLE_EQ(previousClipEndOnTrack(clips[2], clips), 2000);
    EXPECT_DOUBLE_EQ(previousClipEndOnTrack(clips[0], clips), 0);
}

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
    const auto pushed = pushClipsAfter("a", clips);
    EXPECT_DOUBLE_EQ(pushed[0].timelineStartMs, 2000);
    EXPECT_DOUBLE_EQ(pushed[2].timelineStartMs, 3000);
    EXPECT_DOUBLE_EQ(pushClipsAfter("zz", clips)[0].timelineStartMs, 1500);

    const std::vector<VideoClip> gaps{videoClip("b", 5000, 0, 1000), videoClip("free", 10, 0, 100, 1),
                                      videoClip("a", 100, 0, 2000)};
    const auto closed = closeMainTrackGaps(gaps);
    EXPECT_DOUBLE_EQ(closed[2].timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(closed[0].timelineStartMs, 2000);
    EXPECT_DOUBLE_EQ(closed[1].timelineStartMs, 10);
}

TEST(TransitionOverlap, CentresOnTheCutAndLendsRoomToTheOtherSide) {
    EXPECT_EQ(transitionOverlapAt(1000, 400, 3000, 0), (TransitionOverlapMs{800, 1200}));
    // Only 100 ms of room before the cut: the rest goes after it.
    EXPECT_EQ(transitionOverlapAt(1000, 400, 3000, 800), (TransitionOverlapMs{900, 1300}));
    EXPECT_EQ(transitionOverlapAt(1000, 400, 1000, 1000), std::nullopt);
    const auto clips = transitionOverlapForClips(videoClip("in", 1000, 0, 1000), videoClip("out", 0, 0, 1000), 500);
    EXPECT_EQ(clips, (TransitionOverlapMs{750, 1250}));
}

TEST(TransitionWindowUs, SharesTheCutInWholeMicrosecondsAndDropsWindowsUnderOne) {
    struct Case {
        int64_t cut, duration, incomingEnd, outgoingStart;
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

}  // namespace
}  // namespace kestrovan
