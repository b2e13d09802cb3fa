/*
 * Checks how a composition plan in JSON becomes a CompositionPlanModel, and what the model then
 * answers about a time. The early tests feed small JSON texts to the parser to separate damage
 * that rejects the plan, damage that drops one entry and damage that only falls back to a default.
 * The middle ones query segments, opacity, transition progress and viewports at chosen times,
 * including the ends of the int64_t range, and map timeline time to source time through
 * CompositionSession. The last one builds a plan from a real timeline, sends it through JSON text
 * and compares the result with what was written. Optionals and list sizes are mostly asserted
 * before they are dereferenced or indexed, so a failure stops the test instead of crashing it.
 */
#include "host/composition/composition_plan_model.h"
#include "host/composition/composition_session.h"

#include "app/composition/composition_plan_builder.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_resolver.h"
#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Json::parse throws on malformed text, so a nullopt from here means that well-formed JSON was
// refused by the model for its shape.
std::optional<CompositionPlanModel> parse(const char* text) { return CompositionPlanModel::parse(Json::parse(text)); }

// "sources" and "segments" are both required, must be arrays and may hold only objects; breaking
// this rejects the whole plan. "transitions" may be absent, as the first case shows, and then
// reads as an empty list.
TEST(CompositionPlanModel, EmptyListsGiveAnEmptyPlanAndBrokenListsNone) {
    const auto empty = parse(R"({"sources": [], "segments": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->sources.isEmpty());
    EXPECT_TRUE(empty->segments.empty());
    EXPECT_TRUE(empty->transitions.empty());
    // With no segments, no time is covered. The lookup answers with a null pointer, which callers
    // have to check.
    for (int64_t t : {int64_t(-1), int64_t(0), int64_t(5'000'000)}) EXPECT_EQ(empty->segment(t), nullptr);
    // Without a "canvas" entry the aspect falls back to 16:9.
    EXPECT_EQ(empty->canvasAspectWidth, 16);
    EXPECT_EQ(empty->canvasAspectHeight, 9);

    // One defect per text: a missing list, a null element, an object in place of a list, a number
    // as an element, a string in place of a list.
    for (const char* bad : {R"({"sources": []})", R"({"segments": []})",
                            R"({"sources": [{"sourceId": "a"}, null], "segments": []})",
                            R"({"sources": {}, "segments": []})", R"({"sources": [], "segments": [1]})",
                            R"({"sources": [], "segments": "none"})"}) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
}

// Damage inside an entry costs only that entry, unlike a non-object in the outer lists, which
// costs the plan. A source needs a string sourceId, so the one without an id and the one with id 7
// disappear.
TEST(CompositionPlanModel, DropsSegmentsWithBrokenLayerListsAndSourcesWithoutId) {
    const auto plan = parse(R"({"sources": [{"sourceId": "s1", "filePath": "/a.mp4"}, {"filePath": "/b.mp4"},
                                             {"sourceId": 7}, {"sourceId": "s1", "filePath": "/c.mp4"}],
        "segments": [{"startUs": 0, "endUs": 10, "videoLayers": [{"layerId": "x"}, "oops"]},
                     {"startUs": 10, "endUs": 20, "videoLayers": [{"layerId": "kept"}]},
                     {"startUs": 20, "endUs": 30},
                     {"startUs": 30, "endUs": 40, "videoLayers": []}]})");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->sources.size(), 1);
    EXPECT_EQ(plan->source("s1")->filePath, QStringLiteral("/c.mp4"));  // the later source wins
    // The segments from 10 to 20 and from 30 to 40 survive. One bad layer drops its whole segment,
    // and so does a missing "videoLayers", while an empty list is kept as a stretch with nothing
    // to draw.
    ASSERT_EQ(plan->segments.size(), 2u);
    EXPECT_EQ(plan->segments[0].layers[0].layerId, QStringLiteral("kept"));
    EXPECT_TRUE(plan->segments[1].layers.empty());
}

// zIndex is cut to an integer before sorting: C's 0.9 becomes 0, ties with B and stays behind it
// because the sort is stable. Rounding to 1 would tie it with A instead and give B, A, C.
TEST(CompositionPlanModel, SortsLayersStablyByZIndex) {
    const auto plan = parse(R"({"sources": [], "segments": [{"videoLayers": [
        {"layerId": "A", "zIndex": 1}, {"layerId": "B", "zIndex": 0}, {"layerId": "C", "zIndex": 0.9}]}]})");
    ASSERT_TRUE(plan);
    std::vector<QString> ids;
    for (const PlanLayer& l : plan->segments[0].layers) ids.push_back(l.layerId);
    EXPECT_EQ(ids, (std::vector<QString>{"B", "C", "A"}));
}

// A value of the wrong type is treated as if it were absent, and strings are not converted to
// numbers: revision "3" reads as 0 and frameRate "24" as 30. Numbers with a fraction are accepted
// for integer fields and lose the fraction.
TEST(CompositionPlanModel, IllTypedValuesTakeTheirDefaults) {
    const auto plan = parse(R"({"revision": "3", "canvas": [9, 16], "timelineEndUs": 12.9,
        "sources": [{"sourceId": "s1", "frameRate": "24", "available": "no", "sourceWidth": 1919.7,
                     "pairedLensPath": 5, "sourceKind": null, "sourceDurationUs": 9007199254740993}],
        "segments": [{"videoLayers": [
            {"zIndex": 2.7, "transform": "wide", "sphericalViewport": 1, "flatViewport": {"keyframes": []},
             "opacity": [{"timelineUs": "5"}]},
            {"zIndex": -2.7, "transform": {"userRotation": 90.9, "cropRect": {"x": 0.25, "w": "half"}},
             "sphericalViewport": {"keyframes": [{"viewport": "none"}]}, "flatViewport": {"keyframes": [{}]}}]}],
        "transitions": [{"versionedParameters": []}, "not an object"]})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->revision, 0);
    EXPECT_EQ(plan->canvasAspectWidth, 16);
    EXPECT_EQ(plan->timelineEndUs, 12);
    const PlanSource& s = *plan->source("s1");
    EXPECT_EQ(s.frameRate, 30.0);
    // The string "no" is not a boolean, so the default of true applies.
    EXPECT_TRUE(s.available);
    EXPECT_EQ(s.sourceWidth, 1919);
    EXPECT_FALSE(s.pairedLensPath);
    EXPECT_EQ(s.sourceKind, QStringLiteral("placeholder"));
    // The value is 2^53 + 1, the first whole number a double cannot hold. Reading it through a
    // double would give an even neighbour such as 9007199254740992.
    EXPECT_EQ(s.sourceDurationUs, 9007199254740993);  // exact integers stay exact

    // Layers come back sorted by zIndex, so the second layer in the text is now at index 0.
    const PlanLayer& low = plan->segments[0].layers[0];
    const PlanLayer& high = plan->segments[0].layers[1];
    // The fraction is cut toward zero: -2.7 gives -2, where rounding down would give -3.
    EXPECT_EQ(low.zIndex, -2);
    EXPECT_EQ(high.zIndex, 2);
    EXPECT_EQ(high.userRotation, 0);
    EXPECT_EQ(high.cropRect, (PlanRect{0, 0, 1, 1}));
    // The number 1 is not an object, and a flat viewport with an empty keyframe list has nothing
    // to show, so both count as absent.
    EXPECT_FALSE(high.sphericalViewport);
    EXPECT_FALSE(high.flatViewport);
    // The point survives its unusable time. It takes time 0 and full opacity instead of being
    // dropped.
    ASSERT_EQ(high.opacityPoints.size(), 1u);
    EXPECT_EQ(high.opacityPoints[0], (PlanOpacityPoint{0, 1.0}));

    EXPECT_EQ(low.userRotation, 90);
    // Each side of a rectangle falls back separately: x keeps its 0.25 while the missing y and h
    // and the ill-typed w take 0, 1 and 1. The result reaches past the right edge, since the parts
    // are not fitted to each other.
    EXPECT_EQ(low.cropRect, (PlanRect{0.25, 0, 1, 1}));
    // A keyframe with an unusable viewport still counts as a keyframe and carries the default
    // view.
    ASSERT_TRUE(low.sphericalViewport);
    EXPECT_EQ(low.sphericalViewport->keyframes[0].viewport, SphericalViewportPayload{});
    EXPECT_EQ(low.sphericalViewport->keyframes[0].interpolation, QStringLiteral("smooth"));
    ASSERT_TRUE(low.flatViewport);
    EXPECT_EQ(low.flatViewport->keyframes[0], PlanFlatKeyframe{});

    // A "transitions" list with a non-object counts as missing as a whole.
    EXPECT_TRUE(plan->transitions.empty());
    // An array in place of the parameter object does not cost the transition; it stays, with the
    // default direction and softness.
    const auto withTransition = parse(R"({"sources": [], "segments": [], "transitions": [{"versionedParameters": []}]})");
    ASSERT_EQ(withTransition->transitions.size(), 1u);
    const PlanTransition& t = withTransition->transitions[0];
    EXPECT_EQ(t.kind, QStringLiteral("crossDissolve"));
    EXPECT_EQ(t.progress, QStringLiteral("linear"));
    EXPECT_EQ(t.direction, QStringLiteral("left"));
    EXPECT_EQ(t.softness, 0.25);
}

// A start time belongs to its entry and an end time does not, so of two adjoining segments exactly
// one answers at the shared boundary.
TEST(CompositionPlanModel, SegmentAndTransitionLookupsAreHalfOpen) {
    const auto plan = parse(R"({"sources": [], "segments": [
        {"startUs": 0, "endUs": 1000000, "videoLayers": [{"layerId": "first"}]},
        {"startUs": 1000000, "endUs": 2000000, "videoLayers": [{"layerId": "second"}]},
        {"startUs": 3000000, "endUs": 3000000, "videoLayers": []}],
        "transitions": [{"transitionId": "t", "startUs": 500, "endUs": 1500}]})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->segment(0)->layers[0].layerId, QStringLiteral("first"));
    EXPECT_EQ(plan->segment(999'999)->layers[0].layerId, QStringLiteral("first"));
    EXPECT_EQ(plan->segment(1'000'000)->layers[0].layerId, QStringLiteral("second"));
    // 2,000,000 is the excluded end of the second segment, and the next one starts only at
    // 3,000,000, so this is a gap.
    EXPECT_EQ(plan->segment(2'000'000), nullptr);
    // With start equal to end, a half-open range contains no time at all, not even its own start.
    EXPECT_EQ(plan->segment(3'000'000), nullptr);
    EXPECT_EQ(plan->segment(-1), nullptr);
    EXPECT_EQ(plan->transition(499), nullptr);
    EXPECT_EQ(plan->transition(500)->transitionId, QStringLiteral("t"));
    EXPECT_EQ(plan->transition(1500), nullptr);
}

// A layer without points is fully opaque. Otherwise opacity runs in a straight line between
// neighbouring points and holds the first or last value outside them.
TEST(CompositionPlanModel, OpacityFollowsItsPoints) {
    PlanLayer layer;
    EXPECT_EQ(layer.opacity(123), 1.0);
    layer.opacityPoints = {{0, 0.0}, {1000, 1.0}};
    struct Case {
        int64_t t;
        double opacity;
    };
    for (const Case& c : {Case{500, 0.5}, Case{-10, 0.0}, Case{0, 0.0}, Case{2000, 1.0}, Case{250, 0.25}}) {
        EXPECT_DOUBLE_EQ(layer.opacity(c.t), c.opacity) << c.t;
    }
    layer.opacityPoints = {{0, 0.2}, {1000, 0.6}, {1000, 0.9}, {2000, 0.1}};
    // Two points at the same time make a jump. At 1000 exactly the pair from 0 to 1000 already
    // matches, so the value before the jump, 0.6, is returned.
    EXPECT_DOUBLE_EQ(layer.opacity(1000), 0.6);  // the first pair that holds the time
    layer.opacityPoints = {{0, 0.2}, {2000, 0.4}, {1000, 0.7}};
    // The pair from 0 to 2000 spans 1500 as well and would give 0.35, but being past the last
    // listed point's time of 1000 takes precedence.
    EXPECT_DOUBLE_EQ(layer.opacity(1500), 0.7);  // out of order: the last point
    layer.opacityPoints = {{100, 0.3}};
    EXPECT_DOUBLE_EQ(layer.opacity(5000), 0.3);
    layer.opacityPoints = {{0, 1.4}, {10, -0.2}};
    EXPECT_DOUBLE_EQ(layer.opacity(10), -0.2);  // nothing is clamped here
}

TEST(CompositionPlanModel, TransitionProgress) {
    PlanTransition t;
    t.startUs = 0;
    t.endUs = 0;
    // A transition of zero length counts as finished at any time, even before its start, which
    // also avoids dividing by a zero span.
    for (int64_t at : {int64_t(-5), int64_t(0), int64_t(5)}) EXPECT_EQ(t.progressAt(at), 1.0);
    t.endUs = 1000;
    EXPECT_DOUBLE_EQ(t.progressAt(250), 0.25);
    EXPECT_DOUBLE_EQ(t.progressAt(-100), 0.0);
    EXPECT_DOUBLE_EQ(t.progressAt(3000), 1.0);
    t.progress = QStringLiteral("smoothstep");
    // Smoothstep is 3p² - 2p³: for p = 0.25 that is 0.1875 - 0.03125 = 0.15625.
    EXPECT_DOUBLE_EQ(t.progressAt(250), 0.15625);
    t.progress = QStringLiteral("bouncy");
    // An unknown curve name falls back to linear.
    EXPECT_DOUBLE_EQ(t.progressAt(250), 0.25);
}

// Times from a plan are outside input: spans between extreme values saturate instead of wrapping
// (a wrapped span turns the middle of a transition into its start or end).
TEST(CompositionPlanModel, ExtremeTimesNeitherWrapNorLeaveTheirRange) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    PlanTransition t;
    t.startUs = kMin;
    t.endUs = kMax;
    // The span is nearly 2^64, about twice what int64_t can hold, and 0 lies half of it after the
    // start. Doubles cannot hold these bounds exactly, hence the tolerance.
    EXPECT_NEAR(t.progressAt(0), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(t.progressAt(kMax), 1.0);
    EXPECT_DOUBLE_EQ(t.progressAt(kMin), 0.0);

    PlanLayer layer;
    layer.opacityPoints = {{kMin, 0.0}, {kMax, 1.0}};
    EXPECT_NEAR(layer.opacity(0), 0.5, 1e-9);

    Json json = Json::parse(R"({"keyframes": [{"cropRect": {"x": 0, "y": 0, "w": 1, "h": 1}},
        {"cropRect": {"x": 0.5, "y": 0.5, "w": 0.5, "h": 0.5}, "interpolation": "linear"}]})");
    json["keyframes"][0]["sourceTimeUs"] = kMin;
    json["keyframes"][1]["sourceTimeUs"] = kMax;
    const auto flat = PlanFlatViewport::parse(&json);
    ASSERT_TRUE(flat);
    const auto crop = flat->cropRect(0);
    ASSERT_TRUE(crop);
    // Checked strictly between the two keyframes' x values, because a wrapped span would land on
    // one of them, 0 or 0.5.
    EXPECT_GT(crop->x, 0.0);
    EXPECT_LT(crop->x, 0.5);

    struct Case {
        int64_t timelineStartUs, sourceStartUs, sourceClampMaxUs, timelineUs, expected;
    };
    // Source time is sourceStartUs plus the time elapsed since timelineStartUs, never below 0. A
    // positive sourceClampMaxUs is the upper limit; 0 means there is none. In the last row, 500 +
    // (3,000 - 1,000) = 2,500.
    const Case cases[] = {
        {kMin, 0, 0, kMax, kMax},               // far after the layer's start: the end of the range
        {kMin, 0, 5'000'000, kMax, 5'000'000},  // and then the source's last frame
        {0, kMax, 0, 10, kMax},
        {kMax, 0, 0, kMin, 0},                  // far before it: the source's start
        {0, kMin, 0, 10, 0},
        {1'000, 500, 0, 3'000, 2'500},
    };
    for (const Case& c : cases) {
        PlanLayer l;
        l.timelineStartUs = c.timelineStartUs;
        l.sourceStartUs = c.sourceStartUs;
        l.sourceClampMaxUs = c.sourceClampMaxUs;
        EXPECT_EQ(CompositionSession::layerSourceUs(l, c.timelineUs), c.expected)
            << c.timelineStartUs << " " << c.sourceStartUs << " " << c.timelineUs;
    }
}

// Dereferences the result unchecked, so the text must be one that parses to a viewport; "{}" is
// enough.
PlanSphericalViewport sphericalOf(const char* text) {
    const Json json = Json::parse(text);
    return *PlanSphericalViewport::parse(&json);
}

// A stretch between two keyframes takes its curve from the later one. Here "linear" stands on the
// keyframe at 1000, and the one at 0 names no curve.
TEST(CompositionPlanModel, SphericalViewportsInterpolateTheShortWayRound) {
    const PlanSphericalViewport linear = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 1000, "viewport": {"yawDeg": -170, "pitchDeg": 10, "fovDeg": 110}, "interpolation": "linear"},
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 170, "pitchDeg": -10, "fovDeg": 90}}]})");
    ASSERT_EQ(linear.keyframes.size(), 2u);
    EXPECT_EQ(linear.keyframes[0].sourceTimeMs, 0);  // sorted by time
    struct Case {
        double ms, yaw, pitch, fov;
    };
    // From 170 to -170 the short way is 20 degrees through 180. At 750 that is 170 + 15 = 185,
    // which is written as -175. Before the first and after the last keyframe, that keyframe's view
    // holds.
    for (const Case& c : {Case{500, 180, 0, 100}, Case{750, -175, 5, 105}, Case{-50, 170, -10, 90}, Case{5000, -170, 10, 110}}) {
        const SphericalViewportPayload v = linear.viewport(c.ms);
        EXPECT_NEAR(v.yawDeg, c.yaw, 1e-9) << c.ms;
        EXPECT_NEAR(v.pitchDeg, c.pitch, 1e-9) << c.ms;
        EXPECT_NEAR(v.fovDeg, c.fov, 1e-9) << c.ms;
    }

    // lockAfter freezes the view until the next keyframe's time and overrides that keyframe's
    // "linear".
    const PlanSphericalViewport locked = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 170}, "lockAfter": true},
        {"sourceTimeMs": 1000, "viewport": {"yawDeg": -170}, "interpolation": "linear"}]})");
    EXPECT_EQ(locked.viewport(999).yawDeg, 170);
    EXPECT_EQ(locked.viewport(1000).yawDeg, -170);

    // Neither keyframe names a curve, so the default, smooth, applies. A quarter of the way it has
    // covered 0.15625 of the distance, as smoothstep does.
    const PlanSphericalViewport smooth = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 270, "rollDeg": 0}},
        {"sourceTimeMs": 1000, "viewport": {"yawDeg": 0, "rollDeg": 100}}]})");
    EXPECT_EQ(smooth.viewport(0).yawDeg, 270);  // stored values come back as stored
    EXPECT_EQ(smooth.viewport(-10).yawDeg, 270);
    EXPECT_NEAR(smooth.viewport(250).rollDeg, 100 * 0.15625, 1e-9);
    // Interpolated yaw is brought into the range above -180 up to 180. The loop starts at 1
    // because at 0 the stored 270 comes back unchanged.
    for (double ms = 1; ms < 1000; ms += 37) {
        const double yaw = smooth.viewport(ms).yawDeg;
        EXPECT_TRUE(yaw > -180 && yaw <= 180) << ms << " " << yaw;
    }
    EXPECT_NEAR(smooth.viewport(500).yawDeg, -45, 1e-9);  // 270 is -90: halfway to 0 the short way

    // "hold" on the later keyframe keeps the earlier view right up to that keyframe's time.
    const PlanSphericalViewport hold = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 10}},
        {"sourceTimeMs": 100, "viewport": {"yawDeg": 20}, "interpolation": "hold"}]})");
    EXPECT_EQ(hold.viewport(99.9).yawDeg, 10);

    // When disabled, the default viewport answers at each time and the keyframes are ignored, even
    // at exactly their own time.
    const PlanSphericalViewport disabled = sphericalOf(R"({"enabled": false, "defaultViewport": {"yawDeg": 33, "fovDeg": 70},
        "keyframes": [{"sourceTimeMs": 0, "viewport": {"yawDeg": 1}}]})");
    for (double ms : {-1.0, 0.0, 500.0}) EXPECT_EQ(disabled.viewport(ms), (SphericalViewportPayload{33, 0, 0, 70}));
    // An empty object is a valid spherical viewport showing the default view, whereas a null
    // pointer, standing for an absent value, gives none.
    EXPECT_EQ(sphericalOf("{}").viewport(10), SphericalViewportPayload{});
    EXPECT_FALSE(PlanSphericalViewport::parse(nullptr));
}

// Width and height may be stored with a negative sign. Interpolation uses their size only, while a
// rectangle that is held or hit without interpolation keeps its sign.
TEST(CompositionPlanModel, FlatCropsInterpolateMagnitudes) {
    const Json json = Json::parse(R"({"keyframes": [
        {"sourceTimeUs": 0, "cropRect": {"x": 0, "y": 0, "w": 1, "h": 1}},
        {"sourceTimeUs": 1000, "cropRect": {"x": 0.5, "y": 0.2, "w": -0.5, "h": 0.5}, "interpolation": "linear"},
        {"sourceTimeUs": 2000, "cropRect": {"x": 0.1, "y": 0.1, "w": 0.5, "h": 0.5}, "interpolation": "hold"},
        {"sourceTimeUs": 3000, "cropRect": {"x": 0, "y": 0, "w": 0.3, "h": 0.3}}]})");
    const auto flat = PlanFlatViewport::parse(&json);
    ASSERT_TRUE(flat);
    // Fractions such as 0.1 are not exact in binary, so the sides are compared with a tolerance.
    const auto near = [](const PlanRect& a, const PlanRect& b) {
        return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9 && std::abs(a.width - b.width) < 1e-9 &&
               std::abs(a.height - b.height) < 1e-9;
    };
    EXPECT_TRUE(near(*flat->cropRect(-5), PlanRect{0, 0, 1, 1}));
    // Width goes from 1 to 0.5 and is 0.75 halfway. Using the signed -0.5 would give 0.25.
    EXPECT_TRUE(near(*flat->cropRect(500), PlanRect{0.25, 0.1, 0.75, 0.75}));  // magnitude of -0.5 is 0.5
    EXPECT_TRUE(near(*flat->cropRect(1999), PlanRect{0.5, 0.2, -0.5, 0.5}));    // hold keeps the earlier one
    EXPECT_TRUE(near(*flat->cropRect(2000), PlanRect{0.1, 0.1, 0.5, 0.5}));
    EXPECT_TRUE(near(*flat->cropRect(2500), PlanRect{0.05, 0.05, 0.4, 0.4}));  // smooth at the middle is 0.5
    EXPECT_TRUE(near(*flat->cropRect(9000), PlanRect{0, 0, 0.3, 0.3}));
    // Unlike a spherical viewport, a flat one has no default view to fall back on, so it needs at
    // least one keyframe.
    const Json none = Json::parse(R"({"keyframes": []})");
    EXPECT_FALSE(PlanFlatViewport::parse(&none));
    EXPECT_FALSE(PlanFlatViewport{}.cropRect(0));
}

// The limit is the duration less one frame, so that a clamped time still has a frame to show. At
// 25 frames per second a frame lasts 40,000 µs: 10,000,000 - 40,000 = 9,960,000. Rates of 0 and 1
// are treated as 30, with a frame of 33,333 µs.
TEST(CompositionPlanModel, SourceLimitLeavesOneWholeFrame) {
    struct Case {
        const char* source;
        int64_t limit;
    };
    const Case cases[] = {
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 25})", 9'960'000},
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 0})", 9'966'667},
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 1})", 9'966'667},
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 30})", 9'966'667},
        {R"({"sourceId": "s", "sourceDurationUs": 0, "frameRate": 25})", 0},
        {R"({"sourceId": "s", "sourceDurationUs": 20000, "frameRate": 25})", 0},
        {R"({"sourceId": "other", "sourceDurationUs": 10000000})", 0},
    };
    // The layer refers to source "s". A source shorter than one frame, one of zero length and one
    // that is not found all give 0 rather than a negative limit.
    for (const Case& c : cases) {
        Json doc = Json::parse(R"({"sources": [], "segments": [{"videoLayers": [{"sourceId": "s"}]}]})");
        doc["sources"].push_back(Json::parse(c.source));
        const auto plan = CompositionPlanModel::parse(doc);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->segments[0].layers[0].sourceClampMaxUs, c.limit) << c.source;
    }
}

// The readers take a pointer so that an absent value can be passed as null. Numbers are cut toward
// zero, and neither the string "7" nor the boolean true counts as a number.
TEST(CompositionPlanModel, ValueReaders) {
    const Json values = Json::parse(R"([3.9, -3.9, "7", 5e9, {"x": 0.5}, null, true])");
    EXPECT_EQ(intValue(&values[0]), 3);
    EXPECT_EQ(intValue(&values[1]), -3);
    EXPECT_FALSE(intValue(&values[2]));
    // 5e9 is a floating-point number in JSON and too large for 32 bits, yet it reads as an exact
    // 64-bit integer.
    EXPECT_EQ(int64Value(&values[3]), int64_t(5'000'000'000));
    EXPECT_EQ(doubleValue(&values[1]), -3.9);
    EXPECT_FALSE(doubleValue(&values[6]));
    EXPECT_FALSE(intValue(nullptr));
    EXPECT_EQ(rectValue(&values[4]), (PlanRect{0.5, 0, 1, 1}));
    // A value that is present but not an object gives the full frame; only a null pointer gives no
    // rectangle.
    EXPECT_EQ(rectValue(&values[5]), (PlanRect{0, 0, 1, 1}));
    EXPECT_FALSE(rectValue(nullptr));
}

// A plan written by the UI's builder reads back with every field the host uses.
TEST(CompositionPlanModel, ReadsBackWhatTheBuilderWrites) {
    Timeline timeline;
    QHash<QString, MediaAsset> assets;
    MediaAsset sphere = testkit::mediaAsset("sphere-media", 2880, 1440, 8000);
    sphere.filePath = QStringLiteral("/media/VID_20240101_120000_00_001.insv");
    // A rate that is not whole makes the frame length fractional, which matters for the clamp
    // limits checked at the end.
    sphere.frameRate = 29.97;
    sphere.insta360 = Insta360AssetInfo{};
    sphere.insta360->kind = Insta360SourceKind::sphericalInsv;
    sphere.insta360->pairedLensPath = QStringLiteral("/media/VID_20240101_120000_10_001.insv");
    MediaAsset flat = testkit::mediaAsset("flat-media", 1920, 1080, 6000);
    flat.containerRotation = 90;
    assets.insert(sphere.assetId, sphere);
    assets.insert(flat.assetId, flat);

    VideoClip a = testkit::videoClip("A", 0, 500, 4500, 0, "sphere-media");
    Insta360ClipSettings settings;
    settings.defaultViewport.yawDeg = 12;
    // The later keyframe is listed first on purpose of the comparison below, which expects the
    // plan to come back in time order.
    settings.keyframes = {testkit::reframeKeyframe(1500, 90, "linear"), testkit::reframeKeyframe(600, -30, "smooth", true)};
    a.insta360 = settings;
    VideoClip b = testkit::videoClip("B", 4000, 0, 3000, 1, "flat-media");
    b.userRotation = 270;
    b.framing.cropRect = FractionRect{0.1, 0.2, 0.5, 0.6};
    FlatClipReframeSettings reframe;
    // k0 keeps its default crop and curve, so default values make the trip through JSON too.
    FlatReframeKeyframe k0;
    k0.sourceTimeMs = 0;
    FlatReframeKeyframe k1;
    k1.sourceTimeMs = 2000;
    k1.viewport.cropRect = FractionRect{0.25, 0.25, 0.5, 0.5};
    k1.interpolation = QStringLiteral("hold");
    reframe.keyframes = {k0, k1};
    b.flatReframe = reframe;
    timeline.videoClips = {a, b};
    TimelineTransition cross;
    cross.transitionId = QStringLiteral("x");
    cross.kind = TimelineTransitionKind::crossDissolve;
    cross.outgoingClipId = QStringLiteral("A");
    cross.incomingClipId = QStringLiteral("B");
    cross.durationMs = 1000;
    timeline.transitions = {cross};

    const CompositionPlan written = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 7,
                                                         authoredTransitionsForTimeline(timeline),
                                                         authoredEdgeFadesForTimeline(timeline));
    // The checks further down index the first written transition, so the builder must have
    // produced one.
    ASSERT_EQ(written.transitions.size(), 1u);
    // Going through text rather than comparing objects also covers the key names and number
    // formats that both sides must agree on.
    const auto read = CompositionPlanModel::parse(Json::parse(written.toJsonText()));
    ASSERT_TRUE(read);

    EXPECT_EQ(read->revision, 7);
    EXPECT_EQ(read->canvasAspectWidth, written.canvas.aspectWidth);
    EXPECT_EQ(read->canvasAspectHeight, written.canvas.aspectHeight);
    EXPECT_EQ(read->timelineStartUs, written.timelineStartUs);
    EXPECT_EQ(read->timelineEndUs, written.timelineEndUs);
    ASSERT_EQ(read->sources.size(), qsizetype(written.sources.size()));
    for (const CompositionSourceDescriptor& s : written.sources) {
        const PlanSource* r = read->source(s.sourceId);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->filePath, s.filePath);
        EXPECT_EQ(r->pairedLensPath, s.pairedLensPath);
        // The name is converted with its explicit size, so the conversion does not depend on a
        // terminating zero.
        EXPECT_EQ(r->sourceKind, QString::fromUtf8(toName(s.sourceKind).data(), qsizetype(toName(s.sourceKind).size())));
        EXPECT_EQ(r->sourceWidth, s.sourceWidth);
        EXPECT_EQ(r->sourceHeight, s.sourceHeight);
        EXPECT_EQ(r->containerRotation, s.containerRotation);
        EXPECT_EQ(r->frameRate, s.frameRate);
        EXPECT_EQ(r->sourceDurationUs, s.sourceDurationUs);
        EXPECT_EQ(r->available, s.available);
    }
    // The source is found under the clip's id "A", not under the asset id "sphere-media".
    EXPECT_EQ(read->source("A")->sourceKind, QStringLiteral("insta360DualFisheye"));

    ASSERT_EQ(read->segments.size(), written.segments.size());
    // Most viewport checks below run only when a layer has one. These flags prove that both kinds
    // were met, since otherwise the loops could pass without comparing any.
    bool sawSpherical = false, sawFlat = false;
    for (size_t i = 0; i < written.segments.size(); ++i) {
        const CompositionSegment& ws = written.segments[i];
        const PlanSegment& rs = read->segments[i];
        EXPECT_EQ(rs.startUs, ws.startUs);
        EXPECT_EQ(rs.endUs, ws.endUs);
        ASSERT_EQ(rs.layers.size(), ws.videoLayers.size());
        for (size_t j = 0; j < ws.videoLayers.size(); ++j) {
            const CompositionVideoLayer& wl = ws.videoLayers[j];
            // Layers are paired by index. The reader sorts by zIndex, so this holds only while the
            // builder writes them in that order.
            const PlanLayer& rl = rs.layers[j];
            EXPECT_EQ(rl.layerId, wl.layerId);
            EXPECT_EQ(rl.sourceId, wl.sourceId);
            EXPECT_EQ(rl.zIndex, wl.zIndex);
            EXPECT_EQ(rl.timelineStartUs, wl.timelineStartUs);
            EXPECT_EQ(rl.timelineEndUs, wl.timelineEndUs);
            EXPECT_EQ(rl.sourceStartUs, wl.sourceStartUs);
            EXPECT_EQ(rl.sourceEndUs, wl.sourceEndUs);
            EXPECT_EQ(rl.userRotation, wl.transform.userRotation);
            EXPECT_EQ(rl.cropRect, (PlanRect{wl.transform.cropRect.left, wl.transform.cropRect.top,
                                             wl.transform.cropRect.width, wl.transform.cropRect.height}));
            ASSERT_EQ(rl.opacityPoints.size(), wl.opacity.points.size());
            for (size_t k = 0; k < wl.opacity.points.size(); ++k) {
                EXPECT_EQ(rl.opacityPoints[k].timelineUs, wl.opacity.points[k].timelineUs);
                EXPECT_EQ(rl.opacityPoints[k].opacity, wl.opacity.points[k].opacity);
            }
            // Presence has to agree before the two are compared, because the branch tests the
            // written side and then dereferences the read one.
            ASSERT_EQ(bool(rl.sphericalViewport), bool(wl.sphericalViewport));
            if (wl.sphericalViewport) {
                sawSpherical = true;
                const Insta360ClipSettings& ws360 = wl.sphericalViewport->settings;
                EXPECT_EQ(rl.sphericalViewport->enabled, ws360.enabled);
                EXPECT_EQ(rl.sphericalViewport->defaultViewport.yawDeg, ws360.defaultViewport.yawDeg);
                // The settings may still hold the authored order, 1500 before 600, so they are
                // sorted before being matched with the keyframes read back.
                const auto sorted = sortedReframeKeyframes(ws360.keyframes);
                ASSERT_EQ(rl.sphericalViewport->keyframes.size(), sorted.size());
                for (size_t k = 0; k < sorted.size(); ++k) {
                    const PlanSphericalKeyframe& rk = rl.sphericalViewport->keyframes[k];
                    EXPECT_EQ(rk.sourceTimeMs, sorted[k].sourceTimeMs);
                    EXPECT_EQ(rk.viewport, (SphericalViewportPayload{sorted[k].viewport.yawDeg, sorted[k].viewport.pitchDeg,
                                                                     sorted[k].viewport.rollDeg, sorted[k].viewport.fovDeg}));
                    EXPECT_EQ(rk.interpolation, sorted[k].interpolation);
                    EXPECT_EQ(rk.lockAfter, sorted[k].lockAfter);
                }
            }
            ASSERT_EQ(bool(rl.flatViewport), bool(wl.flatViewport));
            if (wl.flatViewport) {
                sawFlat = true;
                // No sorting is needed here, as k0 and k1 were authored in time order.
                ASSERT_EQ(rl.flatViewport->keyframes.size(), wl.flatViewport->keyframes.size());
                for (size_t k = 0; k < wl.flatViewport->keyframes.size(); ++k) {
                    const PlanFlatKeyframe& rk = rl.flatViewport->keyframes[k];
                    const CompositionFlatViewportKeyframe& wk = wl.flatViewport->keyframes[k];
                    EXPECT_EQ(rk.sourceTimeUs, wk.sourceTimeUs);
                    EXPECT_EQ(rk.cropRect, (PlanRect{wk.cropRect.left, wk.cropRect.top, wk.cropRect.width, wk.cropRect.height}));
                    EXPECT_EQ(rk.interpolation, wk.interpolation);
                    EXPECT_EQ(rk.lockAfter, wk.lockAfter);
                }
            }
        }
    }
    EXPECT_TRUE(sawSpherical);
    EXPECT_TRUE(sawFlat);

    ASSERT_EQ(read->transitions.size(), written.transitions.size());
    const CompositionTransition& wt = written.transitions[0];
    const PlanTransition& rt = read->transitions[0];
    EXPECT_EQ(rt.transitionId, wt.transitionId);
    EXPECT_EQ(rt.kind, QString::fromUtf8(toName(wt.kind).data(), qsizetype(toName(wt.kind).size())));
    EXPECT_EQ(rt.outgoingLayerId, wt.outgoingLayerId);
    EXPECT_EQ(rt.incomingLayerId, wt.incomingLayerId);
    EXPECT_EQ(rt.startUs, wt.startUs);
    EXPECT_EQ(rt.endUs, wt.endUs);
    EXPECT_EQ(rt.progress, QString::fromUtf8(toName(wt.progress).data(), qsizetype(toName(wt.progress).size())));
    // Each layer of the crossfade draws from its source within the source's last whole frame.
    const PlanSegment* mid = read->segment((wt.startUs + wt.endUs) / 2);
    // The middle of the crossfade must fall in a segment that holds both the outgoing and the
    // incoming layer.
    ASSERT_NE(mid, nullptr);
    ASSERT_EQ(mid->layers.size(), 2u);
    // The frame length is cut to whole microseconds: 1,000,000 / 29.97 is about 33,366.7 and
    // counts as 33,366. The second layer's limit corresponds to 30 frames per second.
    EXPECT_EQ(mid->layers[0].sourceClampMaxUs, 8'000'000 - 33'366);
    EXPECT_EQ(mid->layers[1].sourceClampMaxUs, 6'000'000 - 33'333);
}

}  // namespace
}  // namespace kestrovan
