/*
 * Checks how buildTimelineCompositeSegments cuts a timeline into consecutive export segments, and
 * how edgeFadeFilterFor words the fades of one window. Small builders make clips, transitions and
 * a single asset, and plan() sends them through a TimelineResolver to the segment builder. The
 * tests then read back timeline windows and source ranges in milliseconds, and positions in output
 * frames. Windows keep timeline time while frame numbers run on without the gaps, so the two are
 * checked separately.
 */
#include "app/export/timeline_composite_segments.h"
#include "app/timeline/timeline_resolver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

// With these arguments a clip fills outMs - inMs of the timeline from startMs: start 5000 and
// source 0 to 3000 ends at 8000.
VideoClip clipAt(const QString& id, double startMs, double inMs, double outMs, const QString& asset = QStringLiteral("a")) {
    VideoClip clip;
    clip.clipId = id;
    clip.assetId = asset;
    clip.timelineStartMs = startMs;
    clip.sourceInMs = inMs;
    clip.sourceOutMs = outMs;
    return clip;
}

// Edge fades pass std::nullopt for the side that has no clip; cut transitions name both.
TimelineTransition transition(TimelineTransitionKind kind, std::optional<QString> out, std::optional<QString> in, int durationMs) {
    TimelineTransition t;
    t.kind = kind;
    t.outgoingClipId = std::move(out);
    t.incomingClipId = std::move(in);
    t.durationMs = durationMs;
    return t;
}

// The one asset lasts 10 s, so a clip with source range 0 to 10000 leaves no spare media for a
// dissolve to borrow.
QHash<QString, MediaAsset> assets() {
    MediaAsset asset;
    asset.assetId = QStringLiteral("a");
    asset.filePath = QStringLiteral("/m/a.mp4");
    asset.durationMs = 10000;
    return {{asset.assetId, asset}};
}

std::vector<TimelineCompositeExportSegment> plan(std::vector<VideoClip> clips, std::vector<TimelineTransition> transitions,
                                                 double frameMs = 1000.0 / 30) {
    Timeline timeline;
    timeline.videoClips = std::move(clips);
    // Copied rather than moved, because the builder call below reads the same list again.
    timeline.transitions = transitions;
    return buildTimelineCompositeSegments(assets(), TimelineResolver(timeline), transitions, frameMs);
}

// The 1000 ms dissolve is centred on the cut at 10000, taking 500 ms from each clip.
TEST(TimelineCompositeSegments, CrossDissolveReplacesTailAndHead) {
    const auto segments = plan({clipAt("c1", 0, 0, 10000), clipAt("c2", 10000, 0, 10000)},
                               {transition(TimelineTransitionKind::crossDissolve, "c1", "c2", 1000)});
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].windowStartMs(), 0);
    EXPECT_EQ(segments[0].windowEndMs(), 9500);
    EXPECT_FALSE(segments[0].transition);

    const auto& blend = segments[1];
    ASSERT_TRUE(blend.transition && blend.incomingClip);
    EXPECT_EQ(blend.windowStartMs(), 9500);
    EXPECT_EQ(blend.windowEndMs(), 10500);
    EXPECT_EQ(blend.clip.clipId, QStringLiteral("c1"));
    EXPECT_EQ(blend.clip.sourceInMs, 9500);
    EXPECT_EQ(blend.clip.sourceOutMs, 10500);  // past the end of its media
    // The window opens 500 ms before c2 starts, so its source range begins at 0 - 500. The
    // negative time is kept, not clamped to 0.
    EXPECT_EQ(blend.incomingClip->sourceInMs, -500);
    EXPECT_EQ(blend.incomingClip->sourceOutMs, 500);

    EXPECT_EQ(segments[2].clip.clipId, QStringLiteral("c2"));
    EXPECT_EQ(segments[2].windowStartMs(), 10500);
    EXPECT_EQ(segments[2].windowEndMs(), 20000);
    EXPECT_EQ(segments[2].clip.sourceInMs, 500);
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].index, static_cast<int>(i));
        if (i > 0) EXPECT_EQ(segments[i].startFrame, segments[i - 1].startFrame + segments[i - 1].frameCount);
    }
    // 9500 ms at 30 frames a second is exactly 285 frames.
    EXPECT_EQ(segments[1].startFrame, 285);
}

TEST(TimelineCompositeSegments, OnlyTouchingPiecesWithRealTransitionsBlend) {
    const std::vector<TimelineTransition> authored = {
        transition(TimelineTransitionKind::crossDissolve, "c1", "c2", 1000),
    };
    // 0.6 ms apart: a gap, no transition.
    EXPECT_EQ(plan({clipAt("c1", 0, 0, 5000), clipAt("c2", 5000.6, 0, 5000)}, authored).size(), 2u);
    // An edge fade between them is never a cut transition; a zero-length one is ignored.
    for (const auto& t : {transition(TimelineTransitionKind::fadeOut, "c1", "c2", 1000),
                          transition(TimelineTransitionKind::crossDissolve, "c1", "c2", 0)}) {
        // The clips touch exactly here, so only the transition itself can be the reason that
        // nothing blends.
        const auto segments = plan({clipAt("c1", 0, 0, 5000), clipAt("c2", 5000, 0, 5000)}, {t});
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_FALSE(segments[0].transition);
        EXPECT_FALSE(segments[1].transition);
    }
}

TEST(TimelineCompositeSegments, GapsAreLeftOutAndFramesRoundUp) {
    // 20 ms is 0.6 of a frame and still gets a whole one; 100 ms is exactly three and must not
    // become four.
    auto segments = plan({clipAt("c1", 0, 0, 20), clipAt("c2", 5000, 0, 100)}, {});
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].frameCount, 1);
    EXPECT_EQ(segments[1].frameCount, 3);
    // The gap of almost 5 s takes no frames, so c2 follows straight after the first clip's single
    // frame.
    EXPECT_EQ(segments[1].startFrame, 1);
    EXPECT_EQ(segments[1].windowStartMs(), 5000);
}

TEST(TimelineCompositeSegments, ContentPastTheLastClipGetsABlankTail) {
    // Clips 0-2 s and 5-8 s; what else lies on the timeline decides whether a tail follows.
    struct Case {
        const char* name;
        std::vector<AudioClip> audio;
        std::vector<OverlayClip> overlays;
        double tailEndMs;  // 0: no tail
    } cases[] = {
        {"nothing else", {}, {}, 0},
        {"music inside the video", {[] { AudioClip a; a.durationMs = 7000; return a; }()}, {}, 0},
        {"music to 0:39", {[] { AudioClip a; a.timelineStartMs = 6000; a.durationMs = 33000; return a; }()}, {}, 39000},
        {"a title to 9.5 s", {}, {[] { OverlayClip o; o.timelineStartMs = 1000; o.timelineEndMs = 9500; return o; }()}, 9500},
    };
    for (const Case& c : cases) {
        Timeline timeline;
        timeline.videoClips = {clipAt("c1", 0, 0, 2000), clipAt("c2", 5000, 0, 3000)};
        timeline.audioClips = c.audio;
        timeline.overlayClips = c.overlays;
        const auto segments = buildTimelineCompositeSegments(assets(), TimelineResolver(timeline), {}, 1000.0 / 30);
        ASSERT_EQ(segments.size(), c.tailEndMs > 0 ? 3u : 2u) << c.name;
        // The gap from 2 to 5 s gets no blank segment, even when the title spans it; the second
        // segment is still c2.
        EXPECT_FALSE(segments[1].blank) << c.name;
        if (c.tailEndMs == 0) continue;
        const TimelineCompositeExportSegment& tail = segments[2];
        EXPECT_TRUE(tail.blank) << c.name;
        EXPECT_EQ(tail.windowStartMs(), 8000) << c.name;
        EXPECT_EQ(tail.windowEndMs(), c.tailEndMs) << c.name;
        EXPECT_EQ(tail.startFrame, 150) << c.name;  // right after the 60 + 90 frames of picture
        // For the title, 1500 ms of tail gives 45 frames; for the long music, 31000 ms gives 930.
        EXPECT_EQ(tail.frameCount, int(std::ceil((c.tailEndMs - 8000) / (1000.0 / 30)))) << c.name;
        EXPECT_TRUE(tail.asset.filePath.isEmpty()) << c.name;
        EXPECT_TRUE(tail.edgeFadeFilter.isEmpty()) << c.name;
    }
}

TEST(TimelineCompositeSegments, MissingAssetStopsPlanning) {
    try {
        plan({clipAt("c1", 0, 0, 1000, QStringLiteral("gone"))}, {});
        // Reached only when nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "planned without the asset";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Missing media asset for gone");
    }
}

TEST(TimelineCompositeSegments, TransitionsOnBothSidesShareTheMiddleClip) {
    const auto segments = plan({clipAt("c1", 0, 0, 4000), clipAt("c2", 4000, 0, 2000), clipAt("c3", 6000, 0, 4000)},
                               {transition(TimelineTransitionKind::crossDissolve, "c1", "c2", 2000),
                                transition(TimelineTransitionKind::crossDissolve, "c2", "c3", 2000)});
    // c2's first window takes [3000, 5000); the second cut may only take half of 5000..6000 before
    // it, and the rest of its half spills after the cut.
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[1].windowStartMs(), 3000);
    EXPECT_EQ(segments[1].windowEndMs(), 5000);
    EXPECT_EQ(segments[2].windowStartMs(), 5000);
    EXPECT_EQ(segments[2].windowEndMs(), 5500);
    EXPECT_EQ(segments[3].windowStartMs(), 5500);
    // The second dissolve keeps its full 2000 ms: 500 before the cut at 6000 and 1500 after it.
    EXPECT_EQ(segments[3].windowEndMs(), 7500);
    EXPECT_EQ(segments[3].clip.clipId, QStringLiteral("c2"));
    EXPECT_EQ(segments[4].windowStartMs(), 7500);
}

TEST(EdgeFadeFilter, FadesAreShortenedAndRelativeToTheWindow) {
    const VideoClip clip = clipAt("c1", 1000, 0, 3000);
    const std::vector<TimelineTransition> fades = {transition(TimelineTransitionKind::fadeOut, "c1", std::nullopt, 2000),
                                                   transition(TimelineTransitionKind::fadeIn, std::nullopt, "c1", 500)};
    // The clip spans 1000 to 4000. The fade-out asks for 2000 ms but gets 1500, half the clip, so
    // it starts at 2500, which is 1.5 s into the window. The filters follow the order of the list,
    // not of time.
    EXPECT_EQ(edgeFadeFilterFor(clip, fades, 1000, 4000),
              QStringLiteral(",fade=t=out:st=1.500000:d=1.500000,fade=t=in:st=0:d=0.500000"));
    // A window ending before the fade-out starts gets none; one starting inside the fade-in fades the rest.
    EXPECT_EQ(edgeFadeFilterFor(clip, fades, 1200, 2400), QStringLiteral(",fade=t=in:st=0:d=0.300000"));
}

}  // namespace
}  // namespace kestrovan
