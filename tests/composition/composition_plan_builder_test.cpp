/*
 * Feeds small timelines to buildCompositionPlan and checks the plan that comes back: its segments,
 * their layers, the transitions, the sources and the overall start and end. The helpers make clips
 * and transitions in milliseconds, and planOf gathers them into a timeline with matching assets
 * and derives the authored transition and fade lists from it. segmentsOf and pointsOf then flatten
 * the plan for comparison. Times go in as milliseconds and come out as whole microseconds, so 2500
 * becomes 2'500'000. Tests that need a missing asset, special asset details, audio or overlays
 * build the timeline themselves.
 */
#include "app/composition/composition_plan_builder.h"

#include "app/models/insta360_models.h"
#include "app/models/spherical_models.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_resolver.h"
#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::videoClip;

// A clip of its own asset, placed at [startMs, startMs + lengthMs).
VideoClip clipAt(const QString& id, double startMs, double lengthMs, int track = 0) {
    // The source range starts at 0 and is as long as the stay on the timeline, so a source time is
    // the timeline time minus startMs. Clips with different ids get separate assets.
    return videoClip(id, startMs, 0, lengthMs, track, id + QStringLiteral("-media"));
}

TimelineTransition transition(const QString& id, TimelineTransitionKind kind, std::optional<QString> outgoing,
                              std::optional<QString> incoming, int durationMs,
                              TimelineTransitionCurve curve = TimelineTransitionCurve::linear) {
    TimelineTransition t;
    t.transitionId = id;
    t.kind = kind;
    t.outgoingClipId = std::move(outgoing);
    t.incomingClipId = std::move(incoming);
    t.durationMs = durationMs;
    t.curve = curve;
    return t;
}

TimelineTransition fade(const QString& clipId, bool fadeIn, int durationMs,
                        TimelineTransitionCurve curve = TimelineTransitionCurve::linear) {
    return fadeIn ? transition("in-" + clipId, TimelineTransitionKind::fadeIn, std::nullopt, clipId, durationMs, curve)
                  : transition("out-" + clipId, TimelineTransitionKind::fadeOut, clipId, std::nullopt, durationMs, curve);
}

// The plan of a timeline whose clips all have their media.
CompositionPlan planOf(std::vector<VideoClip> clips, std::vector<TimelineTransition> transitions = {}) {
    Timeline timeline;
    QHash<QString, MediaAsset> assets;
    // The asset ids have to be read before the clips are moved into the timeline, because the
    // vector's content cannot be relied on afterwards.
    for (const VideoClip& clip : clips) assets.insert(clip.assetId, mediaAsset(clip.assetId));
    timeline.videoClips = std::move(clips);
    timeline.transitions = std::move(transitions);
    return buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 1,
                                authoredTransitionsForTimeline(timeline), authoredEdgeFadesForTimeline(timeline));
}

// "[start,end) layer@z layer@z" per segment, for compact comparisons.
std::vector<std::string> segmentsOf(const CompositionPlan& plan) {
    // Layers are listed in the order the plan holds them, so a comparison covers draw order as
    // well as times. A window with two clips reads "[2500000,4500000) A#0@0 B#0@1".
    std::vector<std::string> out;
    for (const CompositionSegment& s : plan.segments) {
        std::string line = "[" + std::to_string(s.startUs) + "," + std::to_string(s.endUs) + ")";
        for (const CompositionVideoLayer& l : s.videoLayers) line += " " + l.layerId.toStdString() + "@" + std::to_string(l.zIndex);
        out.push_back(line);
    }
    return out;
}

std::vector<std::pair<int64_t, double>> pointsOf(const CompositionOpacityCurve& curve) {
    std::vector<std::pair<int64_t, double>> out;
    for (const CompositionOpacityPoint& p : curve.points) out.emplace_back(p.timelineUs, p.opacity);
    return out;
}

using Points = std::vector<std::pair<int64_t, double>>;

// A 2000 ms dissolve wants 1000 ms on each side of the cut at 4 s. A clip gives at most half its
// length, so B, 1000 ms long, gives 500 ms, and the missing 500 ms come from A, whose limit is
// 2000 ms. A then gives 1500 ms and the window runs from 2.5 s to 4.5 s.
TEST(CompositionPlanBuilder, ACrossDissolveTakesWhatTheShortSideCannotHoldFromTheLongSide) {
    const CompositionPlan plan =
        planOf({clipAt("A", 0, 4000), clipAt("B", 4000, 1000)},
               {transition("x", TimelineTransitionKind::crossDissolve, "A", "B", 2000)});
    EXPECT_EQ(segmentsOf(plan), (std::vector<std::string>{"[0,2500000) A#0@0", "[2500000,4500000) A#0@0 B#0@1",
                                                           "[4500000,5000000) B#0@0"}));
    ASSERT_EQ(plan.transitions.size(), 1u);
    const CompositionTransition& t = plan.transitions[0];
    EXPECT_EQ(t.transitionId, QStringLiteral("x"));
    EXPECT_EQ(t.kind, CompositionTransitionKind::crossDissolve);
    EXPECT_EQ(t.outgoingLayerId, QStringLiteral("A#0"));
    EXPECT_EQ(t.incomingLayerId, QStringLiteral("B#0"));
    EXPECT_EQ(t.startUs, 2'500'000);
    EXPECT_EQ(t.endUs, 4'500'000);
    EXPECT_EQ(t.progress, CompositionProgressCurve::linear);
    EXPECT_EQ(t.versionedParameters.dump(), R"({"schemaVersion":1})");

    const CompositionSegment& window = plan.segments[1];
    EXPECT_EQ(pointsOf(window.videoLayers[0].opacity), (Points{{2'500'000, 1.0}, {4'500'000, 0.0}}));
    EXPECT_EQ(pointsOf(window.videoLayers[1].opacity), (Points{{2'500'000, 0.0}, {4'500'000, 1.0}}));
    // Source times follow the timeline inside each layer.
    EXPECT_EQ(window.videoLayers[1].sourceStartUs, -1'500'000);
    EXPECT_EQ(plan.segments[2].videoLayers[0].sourceStartUs, 500'000);
    EXPECT_EQ(plan.segments[2].videoLayers[0].sourceEndUs, 1'000'000);
    EXPECT_EQ(plan.timelineStartUs, 0);
    EXPECT_EQ(plan.timelineEndUs, 5'000'000);
    ASSERT_EQ(plan.sources.size(), 2u);
    EXPECT_EQ(plan.sources[0].sourceId, QStringLiteral("A"));
    EXPECT_EQ(plan.sources[1].sourceId, QStringLiteral("B"));
}

TEST(CompositionPlanBuilder, EachKindHasItsCurvesAndVersionedParameters) {
    // The dissolves cross over the whole window. The dips bring A down to 0 at the cut and raise B
    // from there, so neither clip shows at 2 s. Wipe and push have a single point, which means
    // constant full opacity, as their movement is described by the parameters. Those are compared
    // as text, so the order of the keys counts too.
    struct Case {
        TimelineTransitionKind kind;
        Points outgoing, incoming;
        const char* parameters;
    };
    // A 0-2000 ms and B 2000-4000 ms with a 1000 ms transition: window 1.5 s to 2.5 s, cut at 2 s.
    const Case cases[] = {
        {TimelineTransitionKind::crossDissolve, {{1'500'000, 1.0}, {2'500'000, 0.0}}, {{1'500'000, 0.0}, {2'500'000, 1.0}},
         R"({"schemaVersion":1})"},
        {TimelineTransitionKind::additiveDissolve, {{1'500'000, 1.0}, {2'500'000, 0.0}}, {{1'500'000, 0.0}, {2'500'000, 1.0}},
         R"({"schemaVersion":1})"},
        {TimelineTransitionKind::dipToBlack, {{1'500'000, 1.0}, {2'000'000, 0.0}}, {{2'000'000, 0.0}, {2'500'000, 1.0}},
         R"({"schemaVersion":1})"},
        {TimelineTransitionKind::dipToWhite, {{1'500'000, 1.0}, {2'000'000, 0.0}}, {{2'000'000, 0.0}, {2'500'000, 1.0}},
         R"({"schemaVersion":1})"},
        {TimelineTransitionKind::wipe, {{0, 1.0}}, {{0, 1.0}}, R"({"schemaVersion":1,"direction":"left","softness":0.25})"},
        {TimelineTransitionKind::push, {{0, 1.0}}, {{0, 1.0}}, R"({"schemaVersion":1,"direction":"left"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toName(c.kind)));
        const CompositionPlan plan =
            planOf({clipAt("A", 0, 2000), clipAt("B", 2000, 2000)}, {transition("t", c.kind, "A", "B", 1000)});
        ASSERT_EQ(plan.segments.size(), 3u);
        EXPECT_EQ(pointsOf(plan.segments[1].videoLayers[0].opacity), c.outgoing);
        EXPECT_EQ(pointsOf(plan.segments[1].videoLayers[1].opacity), c.incoming);
        ASSERT_EQ(plan.transitions.size(), 1u);
        EXPECT_EQ(plan.transitions[0].versionedParameters.dump(), c.parameters);
        // The timeline and the plan have separate enums for the kind, so the names are compared. A
        // kind added to one needs the same name in the other.
        EXPECT_EQ(std::string(toName(plan.transitions[0].kind)), std::string(toName(c.kind)));
    }

    // An authored direction and softness are carried; the curve names the progress.
    TimelineTransition wipe = transition("w", TimelineTransitionKind::wipe, "A", "B", 1000, TimelineTransitionCurve::smoothstep);
    wipe.direction = TimelineTransitionDirection::down;
    wipe.softness = 1.0;
    const CompositionPlan plan = planOf({clipAt("A", 0, 2000), clipAt("B", 2000, 2000)}, {wipe});
    EXPECT_EQ(plan.transitions[0].toJson()["versionedParameters"].dump(),
              R"({"schemaVersion":1,"direction":"down","softness":1.0})");
    EXPECT_EQ(plan.transitions[0].progress, CompositionProgressCurve::smoothstep);
}

TEST(CompositionPlanBuilder, AMiddleClipKeepsOnePlainStretchAndOneLayerIdBetweenTwoWindows) {
    // At the cut at 2 s, A can give half of its 2000 ms and B half of its 1000 ms, so the window
    // is 1.0 s to 2.5 s, shorter than the 2000 ms asked for. Before the cut at 3 s, B has 500 ms
    // left and gives half, 250 ms, while C gives 1000 ms. The second window is thus 2.75 s to 4.0
    // s. Measuring B's room from the end of the first window keeps the two from overlapping.
    const CompositionPlan plan =
        planOf({clipAt("A", 0, 2000), clipAt("B", 2000, 1000), clipAt("C", 3000, 2000)},
               {transition("ab", TimelineTransitionKind::crossDissolve, "A", "B", 2000),
                transition("bc", TimelineTransitionKind::crossDissolve, "B", "C", 2000)});
    // B's room before the second cut is measured from the end of the first window (2.5 s).
    EXPECT_EQ(segmentsOf(plan),
              (std::vector<std::string>{"[0,1000000) A#0@0", "[1000000,2500000) A#0@0 B#0@1", "[2500000,2750000) B#0@0",
                                        "[2750000,4000000) B#0@0 C#0@1", "[4000000,5000000) C#0@0"}));
    ASSERT_EQ(plan.transitions.size(), 2u);
    EXPECT_EQ(plan.transitions[1].outgoingLayerId, QStringLiteral("B#0"));
}

TEST(CompositionPlanBuilder, PiecesThatDoNotTouchExactlyOrLeaveNoRoomGetAPlainCut) {
    struct Case {
        const char* name;
        std::vector<VideoClip> clips;
        std::vector<TimelineTransition> transitions;
    };
    using K = TimelineTransitionKind;
    // A transition needs clips that touch exactly in milliseconds, a length above 0, and two ids
    // that name clips on the timeline in playing order. Each case breaks one of these or leaves
    // too little room. The first shows why the ends are compared before rounding: in whole
    // microseconds they would look equal.
    const Case cases[] = {
        // 1000 ms and 1000.0004 ms are the same microsecond, but not the same millisecond value.
        {"ends meet only after rounding", {clipAt("A", 0, 1000), clipAt("B", 1000.0004, 1000)},
         {transition("t", K::crossDissolve, "A", "B", 500)}},
        {"window under 1 us", {clipAt("A", 0, 0.001), clipAt("B", 0.001, 0.001)},
         {transition("t", K::crossDissolve, "A", "B", 500)}},
        {"duration 0", {clipAt("A", 0, 1000), clipAt("B", 1000, 1000)}, {transition("t", K::crossDissolve, "A", "B", 0)}},
        {"missing outgoing id", {clipAt("A", 0, 1000), clipAt("B", 1000, 1000)},
         {transition("t", K::crossDissolve, std::nullopt, "B", 500)}},
        {"names a clip that is gone", {clipAt("A", 0, 1000), clipAt("B", 1000, 1000)},
         {transition("t", K::crossDissolve, "gone", "B", 500)}},
        {"reversed pair", {clipAt("A", 0, 1000), clipAt("B", 1000, 1000)}, {transition("t", K::crossDissolve, "B", "A", 500)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompositionPlan plan = planOf(c.clips, c.transitions);
        EXPECT_TRUE(plan.transitions.empty());
        // An empty transition list alone would not show that the overlap is gone too. One layer
        // per segment proves that the refused transition left no window behind.
        for (const CompositionSegment& s : plan.segments) EXPECT_EQ(s.videoLayers.size(), 1u);
    }
}

TEST(CompositionPlanBuilder, TheFirstAuthoredTransitionOfAPairWins) {
    // Both transitions name the same cut, and the later one is ignored. Fades follow the opposite
    // rule: of two fade-ins on one clip, the last in the list counts.
    const CompositionPlan plan =
        planOf({clipAt("A", 0, 2000), clipAt("B", 2000, 2000)},
               {transition("first", TimelineTransitionKind::dipToBlack, "A", "B", 1000),
                transition("second", TimelineTransitionKind::push, "A", "B", 1000)});
    ASSERT_EQ(plan.transitions.size(), 1u);
    EXPECT_EQ(plan.transitions[0].transitionId, QStringLiteral("first"));
}

TEST(CompositionPlanBuilder, TheMainTrackClipDrawsFirstOnEitherSideOfATransition) {
    struct Case {
        int outgoingTrack, incomingTrack;
        const char* segment;
    };
    // The clip on track 0 gets z-index 0 even when it is the incoming one, as in the second case,
    // where A is drawn over B. With both clips on track 0 the outgoing one goes first.
    const Case cases[] = {{0, 0, "[1500000,2500000) A#0@0 B#0@1"},
                          {1, 0, "[1500000,2500000) B#0@0 A#0@1"},
                          {0, 1, "[1500000,2500000) A#0@0 B#0@1"}};
    for (const Case& c : cases) {
        const CompositionPlan plan = planOf({clipAt("A", 0, 2000, c.outgoingTrack), clipAt("B", 2000, 2000, c.incomingTrack)},
                                            {transition("t", TimelineTransitionKind::crossDissolve, "A", "B", 1000)});
        ASSERT_EQ(plan.segments.size(), 3u);
        EXPECT_EQ(segmentsOf(plan)[1], c.segment) << c.outgoingTrack << "->" << c.incomingTrack;
        EXPECT_EQ(plan.transitions[0].outgoingLayerId, QStringLiteral("A#0"));
        EXPECT_EQ(plan.transitions[0].incomingLayerId, QStringLiteral("B#0"));
        // Whatever the order, the outgoing clip fades out.
        const auto& layers = plan.segments[1].videoLayers;
        // The position of A changes with the tracks, so it is looked up by clip id. Opacity has to
        // follow the clip's role in the transition; tied to draw order, it would fade the wrong
        // clip in the second case.
        const auto& outgoing = layers[0].clipId == QStringLiteral("A") ? layers[0] : layers[1];
        EXPECT_EQ(pointsOf(outgoing.opacity), (Points{{1'500'000, 1.0}, {2'500'000, 0.0}}));
    }
}

TEST(CompositionPlanBuilder, AClipCoveredByAnUpperTrackComesBackWithTheNextLayerIdAndItsOneSource) {
    // U on track 1 replaces A completely while it lasts: that segment has one layer, not two. When
    // A returns its layer number goes up to 1, so its two stretches can be told apart while they
    // share one source entry.
    const CompositionPlan plan = planOf({clipAt("A", 0, 3000), clipAt("U", 1000, 1000, 1)});
    EXPECT_EQ(segmentsOf(plan), (std::vector<std::string>{"[0,1000000) A#0@0", "[1000000,2000000) U#0@0",
                                                           "[2000000,3000000) A#1@0"}));
    ASSERT_EQ(plan.sources.size(), 2u);
    EXPECT_EQ(plan.sources[0].clipId, QStringLiteral("A"));
    EXPECT_EQ(plan.sources[1].clipId, QStringLiteral("U"));
    // A's source time keeps running while A is covered, so it resumes at 2 s and not at 1 s, where
    // it was last seen.
    EXPECT_EQ(plan.segments[2].videoLayers[0].sourceStartUs, 2'000'000);
    // The track index is the clip's place on the timeline, while the z-index counts the layers
    // drawn in the segment. U therefore has track 1 but z-index 0.
    EXPECT_EQ(plan.segments[1].videoLayers[0].trackIndex, 1);

    // A gap stays a gap.
    const CompositionPlan gapped = planOf({clipAt("A", 0, 1000), clipAt("B", 3000, 1000)});
    // No segment stands for 1 s to 3 s, so code that walks the segments must not expect one to
    // start where the one before it ended.
    EXPECT_EQ(segmentsOf(gapped), (std::vector<std::string>{"[0,1000000) A#0@0", "[3000000,4000000) B#0@0"}));
}

TEST(CompositionPlanBuilder, AClipWhoseAssetIsMissingIsDrawnFromAPlaceholder) {
    Timeline timeline;
    timeline.videoClips = {clipAt("A", 0, 1000), clipAt("B", 1000, 1000)};
    // B's asset is left out on purpose. B must still keep its place on the timeline, so a lost
    // file does not shift or remove a segment; the source entry carries the difference.
    QHash<QString, MediaAsset> assets{{QStringLiteral("A-media"), mediaAsset(QStringLiteral("A-media"))}};
    const CompositionPlan plan = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 3, {});
    ASSERT_EQ(plan.sources.size(), 2u);
    EXPECT_EQ(plan.sources[1], CompositionSourceDescriptor::placeholder(QStringLiteral("B"), QStringLiteral("B-media")));
    EXPECT_TRUE(plan.sources[0].available);
    EXPECT_EQ(plan.sources[0].filePath, QStringLiteral("/media/A-media.mp4"));
    EXPECT_EQ(plan.sources[0].sourceDurationUs, 60'000'000);
    EXPECT_EQ(segmentsOf(plan), (std::vector<std::string>{"[0,1000000) A#0@0", "[1000000,2000000) B#0@0"}));
    EXPECT_EQ(plan.revision, 3);
}

TEST(CompositionPlanBuilder, EdgeFadesRampAcrossHalfTheClipAtMostOnEveryPlainLayer) {
    struct Case {
        const char* name;
        std::vector<TimelineTransition> fades;
        Points points;
    };
    // A fade gives five points at quarter steps. Smoothstep is 3t² - 2t³, so at 0.25 it is 0.1875
    // - 0.03125 = 0.15625. The 1500 ms fade-out is limited to half of the 2000 ms clip, so it
    // starts at 1 s and its points are 250 ms apart. With both 400 ms fades, the two points of 1.0
    // at 0.4 s and 1.6 s keep the middle at full opacity.
    const Case cases[] = {
        {"linear fade-in",
         {fade("A", true, 1000)},
         {{0, 0.0}, {250'000, 0.25}, {500'000, 0.5}, {750'000, 0.75}, {1'000'000, 1.0}}},
        {"smoothstep fade-in",
         {fade("A", true, 1000, TimelineTransitionCurve::smoothstep)},
         {{0, 0.0}, {250'000, 0.15625}, {500'000, 0.5}, {750'000, 0.84375}, {1'000'000, 1.0}}},
        {"fade-out cut to half the clip",
         {fade("A", false, 1500)},
         {{1'000'000, 1.0}, {1'250'000, 0.75}, {1'500'000, 0.5}, {1'750'000, 0.25}, {2'000'000, 0.0}}},
        {"both fades, fade-in first whatever the list order",
         {fade("A", false, 400), fade("A", true, 400)},
         {{0, 0.0}, {100'000, 0.25}, {200'000, 0.5}, {300'000, 0.75}, {400'000, 1.0},
          {1'600'000, 1.0}, {1'700'000, 0.75}, {1'800'000, 0.5}, {1'900'000, 0.25}, {2'000'000, 0.0}}},
        {"the last fade-in of the clip counts", {fade("A", true, 400), fade("A", true, 800)},
         {{0, 0.0}, {200'000, 0.25}, {400'000, 0.5}, {600'000, 0.75}, {800'000, 1.0}}},
        {"a zero-length fade is none", {fade("A", true, 0)}, {{0, 1.0}}},
        {"another clip's fade", {fade("B", true, 500)}, {{0, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompositionPlan plan = planOf({clipAt("A", 0, 2000)}, c.fades);
        ASSERT_EQ(plan.segments.size(), 1u);
        EXPECT_EQ(pointsOf(plan.segments[0].videoLayers[0].opacity), c.points);
    }

    // A clip split by an upper track carries the whole clip's curve on both of its plain layers.
    const CompositionPlan split = planOf({clipAt("A", 0, 3000), clipAt("U", 1000, 1000, 1)}, {fade("A", true, 1000)});
    // The points are timeline times and are not cut to the segment that carries them. The ramp is
    // over at 1 s, long before A returns at 2 s, so A does not fade in a second time. U has no
    // fade of its own and gets constant opacity.
    const Points curve{{0, 0.0}, {250'000, 0.25}, {500'000, 0.5}, {750'000, 0.75}, {1'000'000, 1.0}};
    EXPECT_EQ(pointsOf(split.segments[0].videoLayers[0].opacity), curve);
    EXPECT_EQ(pointsOf(split.segments[2].videoLayers[0].opacity), curve);
    EXPECT_EQ(pointsOf(split.segments[1].videoLayers[0].opacity), (Points{{0, 1.0}}));
}

TEST(CompositionPlanBuilder, ThePlanRunsToTheEndOfTheTimelinesContentNotOfItsLastVideo) {
    // Video 0 to 8 s with a gap after it; what comes after the video decides where playback stops.
    struct Case {
        const char* name;
        std::vector<VideoClip> clips;
        std::vector<AudioClip> audio;
        std::vector<OverlayClip> overlays;
        // The start is that of the video, even where sound begins earlier: 2 s for a clip at 2 s
        // with music from 0. Without video it is 0, although the sound starts at 0.5 s. The end is
        // the latest end of video, audio or overlay: music placed at 5000 ms and lasting 34000 ms
        // gives 39 s, while narration that ends at 3 s leaves the video's 8 s in place.
        int64_t startUs, endUs;
    } cases[] = {
        {"video only", {clipAt("a", 0, 8000)}, {}, {}, 0, 8'000'000},
        {"music to 0:39", {clipAt("a", 0, 8000)}, {testkit::audioClip("m", 5000, 34000)}, {}, 0, 39'000'000},
        {"title to 12.5 s", {clipAt("a", 0, 8000)}, {}, {testkit::overlayClip("t", 0, 1000, 12500)}, 0, 12'500'000},
        {"narration inside the video", {clipAt("a", 0, 8000)}, {testkit::audioClip("v", 1000, 2000)}, {}, 0, 8'000'000},
        {"video from 2 s", {clipAt("a", 2000, 3000)}, {testkit::audioClip("m", 0, 9000)}, {}, 2'000'000, 9'000'000},
        {"sound only", {}, {testkit::audioClip("m", 500, 4000)}, {}, 0, 4'500'000},
        {"empty", {}, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        Timeline timeline;
        QHash<QString, MediaAsset> assets;
        for (const VideoClip& clip : c.clips) assets.insert(clip.assetId, mediaAsset(clip.assetId));
        timeline.videoClips = c.clips;
        timeline.audioClips = c.audio;
        timeline.overlayClips = c.overlays;
        const CompositionPlan plan = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 1, {});
        EXPECT_EQ(plan.timelineStartUs, c.startUs) << c.name;
        EXPECT_EQ(plan.timelineEndUs, c.endUs) << c.name;
        // The segments still cover only the video: the rest is a gap the preview fills with black.
        if (!plan.segments.empty()) EXPECT_EQ(plan.segments.back().endUs, microsecondsFromMs(c.clips.back().timelineEndMs())) << c.name;
        // The end can lie past the last segment and then cannot be worked out from the segments,
        // so it has to survive the trip through JSON as a value of its own.
        EXPECT_EQ(CompositionPlan::fromJsonText(plan.toJsonText())->timelineEndUs, c.endUs) << c.name;
    }
}

TEST(CompositionPlanBuilder, MillisecondsRoundHalfAwayFromZero) {
    // In microseconds the inputs are 1'234'567.8, 0.5, -0.5, 0.4 and 2'500'000. Cutting off the
    // fraction would miss the first three results, and adding 0.5 before rounding down would turn
    // -0.5 into 0.
    EXPECT_EQ(microsecondsFromMs(1234.5678), 1'234'568);
    EXPECT_EQ(microsecondsFromMs(0.0005), 1);
    EXPECT_EQ(microsecondsFromMs(-0.0005), -1);
    EXPECT_EQ(microsecondsFromMs(0.0004), 0);
    EXPECT_EQ(microsecondsFromMs(2500), 2'500'000);
}

TEST(CompositionPlanBuilder, TheFirstMatchingSourceKindRuleDecidesTheKindAndProjection) {
    auto insta = [](Insta360SourceKind kind) {
        Insta360AssetInfo info;
        info.kind = kind;
        return info;
    };
    auto spherical = [](SphericalSourceKind kind, bool stitched, const char* projection) {
        SphericalAssetInfo info;
        info.kind = kind;
        info.isStitched = stitched;
        info.projection = QString::fromLatin1(projection);
        return info;
    };
    struct Case {
        const char* name;
        QString filePath;
        std::optional<Insta360AssetInfo> insta360;
        std::optional<SphericalAssetInfo> spherical;
        CompositionSourceKind kind;
        CompositionProjection projection;
    };
    const QString path = QStringLiteral("/m/file.mp4");
    // An empty path outranks the other details. The "insv" asset also claims to be goproMaxRaw,
    // which shows that its Insta360 kind is looked at first. In "dual fisheye" the flat Insta360
    // kind does not end the search, and the 360 info still decides. "unverified stitched" differs
    // from "stitched" in isStitched alone, so the kind and the projection text are not enough.
    const Case cases[] = {
        {"no file", QString(), insta(Insta360SourceKind::sphericalInsv), std::nullopt, CompositionSourceKind::placeholder,
         CompositionProjection::flat},
        {"insv", path, insta(Insta360SourceKind::sphericalInsv), spherical(SphericalSourceKind::goproMaxRaw, false, ""),
         CompositionSourceKind::insta360DualFisheye, CompositionProjection::dualFisheye},
        {"dual fisheye", path, insta(Insta360SourceKind::flatMp4),
         spherical(SphericalSourceKind::insta360DualFisheye, false, ""), CompositionSourceKind::insta360DualFisheye,
         CompositionProjection::dualFisheye},
        {"stitched", path, std::nullopt, spherical(SphericalSourceKind::stitchedEquirectangular, true, "equirectangular"),
         CompositionSourceKind::stitchedEquirectangular, CompositionProjection::equirectangular},
        {"unverified stitched", path, std::nullopt,
         spherical(SphericalSourceKind::stitchedEquirectangular, false, "equirectangular"), CompositionSourceKind::flat,
         CompositionProjection::flat},
        {"gopro max", path, std::nullopt, spherical(SphericalSourceKind::goproMaxRaw, false, "equiangular-cubemap"),
         CompositionSourceKind::goproMaxRaw, CompositionProjection::goproMaxEac},
        {"flat", path, insta(Insta360SourceKind::flatMp4), std::nullopt, CompositionSourceKind::flat,
         CompositionProjection::flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaAsset asset = mediaAsset(QStringLiteral("m"));
        asset.filePath = c.filePath;
        asset.insta360 = c.insta360;
        asset.spherical = c.spherical;
        Timeline timeline;
        timeline.videoClips = {videoClip(QStringLiteral("c"), 0, 0, 1000, 0, QStringLiteral("m"))};
        const CompositionPlan plan =
            buildCompositionPlan({{QStringLiteral("m"), asset}}, ProjectCanvas{}, TimelineResolver(timeline), 1, {});
        ASSERT_EQ(plan.sources.size(), 1u);
        EXPECT_EQ(plan.sources[0].sourceKind, c.kind);
        EXPECT_EQ(plan.sources[0].projection, c.projection);
        EXPECT_EQ(plan.sources[0].available, !c.filePath.isEmpty());
    }
}

TEST(CompositionPlanBuilder, SourcesAndLayersCarryTheAssetAndClipDetails) {
    MediaAsset asset = mediaAsset(QStringLiteral("m"), 5760, 2880, 10'000);
    asset.containerRotation = 180;
    asset.frameRate = 29.97;
    asset.thumbnailPath = QStringLiteral("/t/m.jpg");
    // Both infos carry a proxy path, so the checks below show which one takes priority. The paired
    // lens path is set in the 360 info alone, so it shows the fallback.
    asset.insta360 = Insta360AssetInfo{};
    asset.insta360->kind = Insta360SourceKind::sphericalInsv;
    asset.insta360->lrvProxyPath = QStringLiteral("/m/LRV.lrv");
    asset.spherical = SphericalAssetInfo{};
    asset.spherical->pairedLensPath = QStringLiteral("/m/VID_10.insv");
    asset.spherical->lrvProxyPath = QStringLiteral("/m/other.lrv");

    VideoClip clip = videoClip(QStringLiteral("c"), 1000, 500, 2500, 0, QStringLiteral("m"));
    // This rotation goes to the layer's transform, while the container's 180 degrees stay on the
    // source. The plan keeps the two apart and does not add them up to 270.
    clip.userRotation = 90;
    clip.framing = ClipFraming{ClipFrameMode::fit, FractionRect{0.25, 0, 0.5, 1}};
    Insta360ClipSettings settings;
    settings.defaultViewport.yawDeg = 45;
    clip.insta360 = settings;
    FlatReframeKeyframe late;
    // The fraction tests rounding: 1'500'000.4 us becomes 1'500'000. This later keyframe is also
    // put into the list first, so the plan has to sort by source time.
    late.sourceTimeMs = 1500.0004;
    FlatReframeKeyframe early;
    early.sourceTimeMs = 600;
    early.viewport.rollDeg = 5;
    clip.flatReframe = FlatClipReframeSettings{true, {late, early}};

    Timeline timeline;
    timeline.videoClips = {clip};
    const CompositionPlan plan =
        buildCompositionPlan({{QStringLiteral("m"), asset}}, ProjectCanvas{4, 3, "custom", 1440, 1080},
                             TimelineResolver(timeline), 1, {});
    EXPECT_EQ(plan.canvas, (CompositionCanvas{4, 3, 1440, 1080}));
    const CompositionSourceDescriptor& source = plan.sources.at(0);
    EXPECT_EQ(source.pairedLensPath, QStringLiteral("/m/VID_10.insv"));  // from the 360 info: the Insta360 info has none
    EXPECT_EQ(source.proxyPath, QStringLiteral("/m/LRV.lrv"));
    EXPECT_EQ(source.posterPath, QStringLiteral("/t/m.jpg"));
    EXPECT_EQ(source.sourceWidth, 5760);
    EXPECT_EQ(source.containerRotation, 180);
    EXPECT_EQ(source.frameRate, 29.97);
    EXPECT_EQ(source.sourceDurationUs, 10'000'000);

    const CompositionVideoLayer& layer = plan.segments.at(0).videoLayers.at(0);
    EXPECT_EQ(layer.timelineStartUs, 1'000'000);
    EXPECT_EQ(layer.sourceStartUs, 500'000);
    EXPECT_EQ(layer.sourceEndUs, 2'500'000);
    EXPECT_EQ(layer.transform, (CompositionFrameTransform{90, ClipFrameMode::fit, FractionRect{0.25, 0, 0.5, 1}}));
    ASSERT_TRUE(layer.flatViewport);
    ASSERT_EQ(layer.flatViewport->keyframes.size(), 2u);
    EXPECT_EQ(layer.flatViewport->keyframes[0].sourceTimeUs, 600'000);
    EXPECT_EQ(layer.flatViewport->keyframes[0].rollDeg, 5);
    EXPECT_EQ(layer.flatViewport->keyframes[1].sourceTimeUs, 1'500'000);
    ASSERT_TRUE(layer.sphericalViewport);
    EXPECT_EQ(layer.sphericalViewport->toJson().dump(), settings.toJson().dump());

    // A flat source leaves out the 360 settings; disabled or empty flat reframing leaves out the crop animation.
    asset.insta360.reset();
    asset.spherical.reset();
    clip.flatReframe->enabled = false;
    timeline.videoClips = {clip};
    const CompositionPlan flat =
        buildCompositionPlan({{QStringLiteral("m"), asset}}, ProjectCanvas{}, TimelineResolver(timeline), 1, {});
    EXPECT_FALSE(flat.segments[0].videoLayers[0].sphericalViewport);
    EXPECT_FALSE(flat.segments[0].videoLayers[0].flatViewport);
}

TEST(CompositionPlanBuilder, AuthoredListsSkipWhatTheyCannotUse) {
    Timeline timeline;
    // One list mixes transitions and fades, and each of the two functions picks out its own kind.
    // A transition needs both ids and a fade needs its clip, so "lost" and "out" are dropped
    // without an error. The kept entries have their lengths turned into microseconds: 700 ms
    // becomes 700'000.
    timeline.transitions = {transition("x", TimelineTransitionKind::crossDissolve, "A", "B", 700),
                            transition("in", TimelineTransitionKind::fadeIn, std::nullopt, "A", 300),
                            transition("lost", TimelineTransitionKind::push, "A", std::nullopt, 500),
                            transition("out", TimelineTransitionKind::fadeOut, std::nullopt, std::nullopt, 300),
                            transition("out2", TimelineTransitionKind::fadeOut, "B", std::nullopt, 200,
                                       TimelineTransitionCurve::smoothstep)};
    const auto transitions = authoredTransitionsForTimeline(timeline);
    ASSERT_EQ(transitions.size(), 1u);
    EXPECT_EQ(transitions[0].durationUs, 700'000);
    EXPECT_EQ(transitions[0].progress, CompositionProgressCurve::linear);
    const auto fades = authoredEdgeFadesForTimeline(timeline);
    // The two fades that remain keep their list order, and the curve chosen for "out2" arrives as
    // its progress, just as it does for a transition.
    ASSERT_EQ(fades.size(), 2u);
    EXPECT_EQ(fades[0].clipId, QStringLiteral("A"));
    EXPECT_TRUE(fades[0].fadeIn);
    EXPECT_EQ(fades[1].clipId, QStringLiteral("B"));
    EXPECT_FALSE(fades[1].fadeIn);
    EXPECT_EQ(fades[1].durationUs, 200'000);
    EXPECT_EQ(fades[1].progress, CompositionProgressCurve::smoothstep);
}

}  // namespace
}  // namespace kestrovan
