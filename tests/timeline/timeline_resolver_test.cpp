/*
 * Checks how a resolver turns overlapping video clips into a flat run of visible segments, and how
 * it answers what is shown at a given moment. Lookups take timeline time, while the output fields
 * count time with the gaps removed, so the two drift apart after the first gap. The helpers build
 * clips and compare whole segment lists. The last test compares the segments and lookups with a
 * direct search over random timelines.
 */
#include "app/timeline/timeline_resolver.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace kestrovan;

namespace {

// Takes timeline start and end and derives the source range from them. For example, 3000 to 4000
// with source in 500 gives source 500 to 1500, so source and timeline run at the same speed.
VideoClip clip(const char* id, int track, double startMs, double endMs, double sourceInMs = 0) {
    VideoClip c;
    c.clipId = id;
    // Makes the asset id differ from the clip id, so a sample that reports the wrong one is
    // noticed.
    c.assetId = QString("asset-") + id;
    c.timelineStartMs = startMs;
    c.sourceInMs = sourceInMs;
    c.sourceOutMs = sourceInMs + (endMs - startMs);
    c.trackIndex = track;
    return c;
}

TimelineResolver resolve(std::vector<VideoClip> clips) {
    Timeline t;
    t.videoClips = std::move(clips);
    return TimelineResolver(std::move(t));
}

// The origin is the output time at which the clip's own start falls, not where the segment begins.
// In the split test A's second piece begins at output 4000 but lies 4000 into the clip, so its
// origin stays 0.
struct Expected { const char* clipId; double start, end, origin, outputEnd; };

// Callers may pass a temporary resolver: it lives until the call returns, so the clip pointers in
// the segments stay usable in the loop.
void expectSegments(const TimelineResolver& r, const std::vector<Expected>& expected) {
    const auto segments = r.videoSegments();
    // Stops the helper before the loop could index past a shorter result. An ASSERT leaves only
    // this function, and the calling test goes on.
    ASSERT_EQ(segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].clip->clipId, expected[i].clipId);
        EXPECT_EQ(segments[i].timelineStartMs, expected[i].start);
        EXPECT_EQ(segments[i].timelineEndMs, expected[i].end);
        EXPECT_EQ(segments[i].clipOutputOriginMs, expected[i].origin);
        EXPECT_EQ(segments[i].outputEndMs, expected[i].outputEnd);
    }
}

}  // namespace

TEST(TimelineResolver, EmptyTimelineShowsNothing) {
    const TimelineResolver r;
    EXPECT_TRUE(r.videoSegments().empty());
    EXPECT_EQ(r.outputDurationMs(), 0.0);
    // Covers a time before zero, zero itself and a later one.
    for (double t : {-1.0, 0.0, 500.0}) {
        EXPECT_FALSE(r.segmentAt(t).has_value());
        EXPECT_TRUE(r.activeSampleAt(t).isEmpty());
        EXPECT_FALSE(r.activeSampleAt(t).assetId.has_value());
        // With no asset the source time reads 0, so 0 alone does not tell that something is shown.
        EXPECT_EQ(r.activeSampleAt(t).sourceTimeMs, 0.0);
    }
}

TEST(TimelineResolver, HigherTrackSplitsTheClipBelow) {
    // A comes out as two segments that point at one clip. Its second piece ends at output 10000
    // because no gap has been taken out.
    expectSegments(resolve({clip("A", 0, 0, 10000), clip("B", 1, 2000, 4000)}),
                   {{"A", 0, 2000, 0, 2000}, {"B", 2000, 4000, 2000, 4000}, {"A", 4000, 10000, 0, 10000}});
    // Swapped tracks: B is hidden, and A's pieces around B's boundaries merge into one.
    expectSegments(resolve({clip("A", 1, 0, 10000), clip("B", 0, 2000, 4000)}), {{"A", 0, 10000, 0, 10000}});
}

TEST(TimelineResolver, GapsAreTakenOutOfOutputTime) {
    const auto r = resolve({clip("A", 0, 0, 1000), clip("B", 0, 3000, 4000, 500)});
    // The 2000 ms gap vanishes from output time: B stays at 3000 on the timeline but begins at
    // output 1000.
    expectSegments(r, {{"A", 0, 1000, 0, 1000}, {"B", 3000, 4000, 1000, 2000}});
    EXPECT_EQ(r.outputDurationMs(), 2000.0);
    // 2000 equals the output duration, yet as a timeline time it lies in the gap, so nothing is
    // found there.
    EXPECT_TRUE(r.activeSampleAt(2000).isEmpty());
    EXPECT_FALSE(r.segmentAt(2000).has_value());
    const ActiveSample inB = r.activeSampleAt(3250);
    EXPECT_EQ(inB.assetId, "asset-B");
    // 250 ms into B, added to its source in of 500.
    EXPECT_EQ(inB.sourceTimeMs, 750.0);
    EXPECT_EQ(r.segmentAt(3250)->outputStartMs(), 1000.0);
}

TEST(TimelineResolver, OneClipIsHalfOpen) {
    const auto r = resolve({clip("A", 0, 1000, 3000, 250)});
    expectSegments(r, {{"A", 1000, 3000, 0, 2000}});
    EXPECT_EQ(r.activeSampleAt(1000).sourceTimeMs, 250.0);
    EXPECT_EQ(r.activeSampleAt(1000).clip->clipId, "A");
    // The end does not belong to the clip. With abutting clips this leaves exactly one owner for
    // the shared instant.
    EXPECT_TRUE(r.activeSampleAt(3000).isEmpty());
    EXPECT_TRUE(r.activeSampleAt(999.999).isEmpty());
    // Comparisons with NaN are false, so a search built on them could stop at an arbitrary
    // segment; the answer must be empty.
    EXPECT_TRUE(r.activeSampleAt(std::numeric_limits<double>::quiet_NaN()).isEmpty());
}

TEST(TimelineResolver, OverlapsOnOneTrackAndTies) {
    // Later start wins on one track.
    expectSegments(resolve({clip("A", 0, 0, 3000), clip("B", 0, 2000, 5000)}),
                   {{"A", 0, 2000, 0, 2000}, {"B", 2000, 5000, 2000, 5000}});
    // Equal track and start: the lower clip id (first in sorted order) wins.
    const auto tie = resolve({clip("b", 0, 0, 1000), clip("a", 0, 0, 1000)});
    expectSegments(tie, {{"a", 0, 1000, 0, 1000}});
    // Abutting clips stay two segments; a reversed clip never shows.
    VideoClip reversed = clip("R", 3, 0, 5000);
    // The source now ends 1 ms before it starts, giving a length of -1. The clip sits on track 3,
    // so it would hide both others if it counted.
    reversed.sourceOutMs = reversed.sourceInMs - 1;
    expectSegments(resolve({clip("A", 0, 0, 1000), clip("B", 0, 1000, 2000), reversed}),
                   {{"A", 0, 1000, 0, 1000}, {"B", 1000, 2000, 1000, 2000}});
}

TEST(TimelineResolver, KeepsPiecesForOverlayOnlyChanges) {
    const auto r = resolve({clip("A", 0, 0, 1000)});
    OverlayClip overlay;
    overlay.clipId = "o";
    const auto derived = r.withOverlayClips({overlay});
    EXPECT_EQ(derived.timeline().overlayClips.size(), 1u);
    EXPECT_TRUE(r.timeline().overlayClips.empty());
    // Compares addresses, not contents: the derived resolver's segment must refer to the very same
    // clip object as the first resolver's.
    EXPECT_EQ(derived.videoSegments()[0].clip, r.videoSegments()[0].clip);
    EXPECT_EQ(derived.outputDurationMs(), 1000.0);
}

// The sweep must agree with the plain rule: at every instant the covering clip on the highest
// track, then latest start, then first in sorted order.
TEST(TimelineResolver, AgreesWithTheDirectRuleOnRandomTimelines) {
    // The fixed seed keeps the timelines the same on each run, so the round printed on failure can
    // be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<VideoClip> clips;
        const int count = 1 + static_cast<int>(random() % 25);
        for (int i = 0; i < count; ++i) {
            const double start = static_cast<double>(random() % 200) * 50;
            // Lengths run from 0 to 1950, so empty clips occur too.
            const double length = static_cast<double>(random() % 40) * 50;
            clips.push_back(clip(std::to_string(i).c_str(), static_cast<int>(random() % 3), start, start + length));
        }
        const auto r = resolve(clips);
        const auto& sorted = r.sortedClips();
        double output = 0;
        // Lies below the earliest possible start of 0, so the first segment passes the order
        // check.
        double lastEnd = -1;
        for (const auto& segment : r.videoSegments()) {
            EXPECT_GE(segment.timelineStartMs, lastEnd);
            lastEnd = segment.timelineEndMs;
            output += segment.timelineEndMs - segment.timelineStartMs;
            // Exact comparison works because the times are multiples of 50, which doubles add
            // without rounding.
            EXPECT_EQ(segment.outputEndMs, output);
        }
        EXPECT_EQ(r.outputDurationMs(), output);
        // Steps of 25 hit each boundary on the 50 ms grid and each midpoint between. The latest
        // possible end is 9950 + 1950 = 11900, so the walk also runs past the last clip.
        for (double t = -25; t < 12000; t += 25) {
            const auto expected = TimelineResolver::clipAt(sorted, t);
            const auto sample = r.activeSampleAt(t);
            // Must end the test on a mismatch, because the lines below dereference both pointers
            // once expected is set.
            ASSERT_EQ(sample.clip == nullptr, expected == nullptr) << "round " << round << " t " << t;
            if (expected) {
                EXPECT_EQ(sample.clip->clipId, expected->clipId) << "round " << round << " t " << t;
                EXPECT_EQ(sample.sourceTimeMs, expected->sourceInMs + (t - expected->timelineStartMs));
            }
        }
    }
}
