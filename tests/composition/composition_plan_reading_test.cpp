/*
 * Pins how a composition plan is read from JSON and how the resulting records answer for a given
 * time. Text is parsed into a tree, fromJson turns the tree into records or gives nothing when the
 * structure is broken, and the tests then check fields or call lookups such as segmentAt,
 * progressAt and viewportAt. A broken list can cost the plan, a segment or an animation, while an
 * ill-typed number or object usually falls back to its default. Between two keyframes, the later
 * one says how the span before it is crossed. The last test goes from a timeline through the
 * builder and JSON text back to records.
 */
#include "app/composition/composition_plan.h"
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

// Json::parse throws on text that is not JSON, so an empty result means that fromJson refused the
// structure of a well-formed document. A typing error in a test literal shows up as an exception,
// not as a rejected plan.
std::optional<CompositionPlan> parse(const char* text) { return CompositionPlan::fromJson(Json::parse(text)); }

// Sources and segments must both be present as lists of objects, while a missing transitions list
// just reads as empty.
TEST(CompositionPlanReading, EmptyListsGiveAnEmptyPlanAndBrokenListsNone) {
    const auto empty = parse(R"({"sources": [], "segments": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->sources.empty());
    EXPECT_TRUE(empty->segments.empty());
    EXPECT_TRUE(empty->transitions.empty());
    // With no segments the lookup has to answer null before, at and after zero.
    for (int64_t t : {int64_t(-1), int64_t(0), int64_t(5'000'000)}) EXPECT_EQ(empty->segmentAt(t), nullptr);
    EXPECT_EQ(empty->canvas, CompositionCanvas{});

    // One misfit is enough to lose the plan: a missing list, an object or a string in place of a
    // list, or a null or a number among the elements, even beside a valid source.
    for (const char* bad : {R"({"sources": []})", R"({"segments": []})",
                            R"({"sources": [{"sourceId": "a"}, null], "segments": []})",
                            R"({"sources": {}, "segments": []})", R"({"sources": [], "segments": [1]})",
                            R"({"sources": [], "segments": "none"})"}) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
}

TEST(CompositionPlanReading, DropsSegmentsWithBrokenLayerListsAndSourcesWithoutId) {
    // Here the damage stays local. Sources with no id or a numeric id are dropped, and so are the
    // segment with a string among its layers and the one without videoLayers. An empty videoLayers
    // list is valid and keeps its segment, so the segments from 10 to 20 and from 30 to 40
    // survive.
    const auto plan = parse(R"({"sources": [{"sourceId": "s1", "filePath": "/a.mp4"}, {"filePath": "/b.mp4"},
                                             {"sourceId": 7}, {"sourceId": "s1", "filePath": "/c.mp4"}],
        "segments": [{"startUs": 0, "endUs": 10, "videoLayers": [{"layerId": "x"}, "oops"]},
                     {"startUs": 10, "endUs": 20, "videoLayers": [{"layerId": "kept"}]},
                     {"startUs": 20, "endUs": 30},
                     {"startUs": 30, "endUs": 40, "videoLayers": []}]})");
    ASSERT_TRUE(plan);
    // The two entries with the id s1 count as one source.
    ASSERT_EQ(plan->sources.size(), 1u);
    EXPECT_EQ(plan->source("s1")->filePath, QStringLiteral("/c.mp4"));  // the later source wins
    ASSERT_EQ(plan->segments.size(), 2u);
    EXPECT_EQ(plan->segments[0].videoLayers[0].layerId, QStringLiteral("kept"));
    EXPECT_TRUE(plan->segments[1].videoLayers.empty());
}

TEST(CompositionPlanReading, SortsLayersStablyByZIndex) {
    // zIndex is read as a whole number, so 0.9 becomes 0 and ties with B. The stable sort then
    // leaves B before C, in the order of the document, and A with 1 goes last.
    const auto plan = parse(R"({"sources": [], "segments": [{"videoLayers": [
        {"layerId": "A", "zIndex": 1}, {"layerId": "B", "zIndex": 0}, {"layerId": "C", "zIndex": 0.9}]}]})");
    ASSERT_TRUE(plan);
    std::vector<QString> ids;
    for (const CompositionVideoLayer& l : plan->segments[0].videoLayers) ids.push_back(l.layerId);
    EXPECT_EQ(ids, (std::vector<QString>{"B", "C", "A"}));
}

TEST(CompositionPlanReading, IllTypedValuesTakeTheirDefaults) {
    // The wrong values sit beside good ones to show how far each does harm: a wrong scalar resets
    // only its own field, while a canvas or transform that is not an object resets that whole
    // record.
    const auto plan = parse(R"({"revision": "3", "canvas": [9, 16], "timelineEndUs": 12.9,
        "sources": [{"sourceId": "s1", "frameRate": "24", "available": "no", "sourceWidth": 1919.7,
                     "pairedLensPath": 5, "sourceKind": null, "sourceDurationUs": 9007199254740993},
                    {"sourceId": "s2", "sourceKind": "drone", "projection": 3}],
        "segments": [{"videoLayers": [
            {"zIndex": 2.7, "transform": "wide", "sphericalViewport": 1, "flatViewport": {"keyframes": []},
             "opacity": [{"timelineUs": "5"}]},
            {"zIndex": -2.7, "transform": {"userRotation": 90.9, "cropRect": {"x": 0.25, "w": "half"}},
             "sphericalViewport": {"keyframes": [{"viewport": "none"}]}, "flatViewport": {"keyframes": [{}]}}]}],
        "transitions": [{"versionedParameters": []}, "not an object"]})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->revision, 0);
    EXPECT_EQ(plan->canvas.aspectWidth, 16);
    // Fractions are cut off, not rounded: 12.9 gives 12 here and 1919.7 gives 1919 below.
    EXPECT_EQ(plan->timelineEndUs, 12);
    const CompositionSourceDescriptor& s = *plan->source("s1");
    EXPECT_EQ(s.frameRate, 30.0);
    EXPECT_TRUE(s.available);
    EXPECT_EQ(s.sourceWidth, 1919);
    EXPECT_FALSE(s.pairedLensPath);
    EXPECT_EQ(s.sourceKind, CompositionSourceKind::placeholder);
    // This is 2^53 + 1, the first positive whole number a double cannot hold. A detour through
    // double would give 9007199254740992.
    EXPECT_EQ(s.sourceDurationUs, 9007199254740993);  // exact integers stay exact
    // A kind the host does not know draws as a placeholder; a missing projection is the kind's.
    EXPECT_EQ(plan->source("s2")->sourceKind, CompositionSourceKind::placeholder);
    EXPECT_EQ(plan->source("s2")->projection, CompositionProjection::flat);

    // Layers are sorted by zIndex, so the layer written second, with -2.7, comes first. Cutting
    // goes toward zero, which makes -2.7 into -2 and not -3.
    const CompositionVideoLayer& low = plan->segments[0].videoLayers[0];
    const CompositionVideoLayer& high = plan->segments[0].videoLayers[1];
    EXPECT_EQ(low.zIndex, -2);
    EXPECT_EQ(high.zIndex, 2);
    EXPECT_EQ(high.transform.userRotation, 0);
    EXPECT_EQ(high.transform.cropRect, (FractionRect{0, 0, 1, 1}));
    // A spherical viewport that is not an object and a flat viewport with no keyframes both count
    // as absent. The layer then has no animation at all, rather than one made of defaults.
    EXPECT_FALSE(high.sphericalViewport);
    EXPECT_FALSE(high.flatViewport);
    ASSERT_EQ(high.opacity.points.size(), 1u);
    // The point itself survives: its time, given as a string, becomes 0 and its missing opacity
    // becomes 1.0.
    EXPECT_EQ(high.opacity.points[0], (CompositionOpacityPoint{0, 1.0}));

    EXPECT_EQ(low.transform.userRotation, 90);
    // A rectangle falls back side by side: x keeps its 0.25, the string in w gives the full width
    // 1, and the missing y and h give 0 and 1.
    EXPECT_EQ(low.transform.cropRect, (FractionRect{0.25, 0, 1, 1}));
    ASSERT_TRUE(low.sphericalViewport);
    // A keyframe whose viewport is unusable is still a keyframe; it takes the default view and the
    // default interpolation.
    EXPECT_EQ(low.sphericalViewport->settings.keyframes[0].viewport, SphericalViewport{});
    EXPECT_EQ(low.sphericalViewport->settings.keyframes[0].interpolation, QStringLiteral("smooth"));
    ASSERT_TRUE(low.flatViewport);
    // An empty object is a valid keyframe made of defaults, unlike an empty keyframe list, which
    // removes the animation.
    EXPECT_EQ(low.flatViewport->keyframes[0], CompositionFlatViewportKeyframe{});

    // A "transitions" list with a non-object counts as missing as a whole.
    EXPECT_TRUE(plan->transitions.empty());
    // With only objects in the list, even a transition without one usable field is kept and filled
    // with defaults.
    const auto withTransition = parse(R"({"sources": [], "segments": [], "transitions": [{"versionedParameters": []}]})");
    ASSERT_EQ(withTransition->transitions.size(), 1u);
    const CompositionTransition& t = withTransition->transitions[0];
    EXPECT_EQ(t.kind, CompositionTransitionKind::crossDissolve);
    EXPECT_EQ(t.progress, CompositionProgressCurve::linear);
    // The list given as parameters is replaced by an empty object, so direction and softness find
    // no entry and answer with their fallbacks, left and 0.25.
    EXPECT_EQ(t.versionedParameters, Json::object());
    EXPECT_EQ(t.direction(), QStringLiteral("left"));
    EXPECT_EQ(t.softness(), 0.25);
}

TEST(CompositionPlanReading, SegmentAndTransitionLookupsAreHalfOpen) {
    // The first two segments touch at 1000000, a gap runs from 2000000 to 3000000, and the last
    // segment has no length.
    const auto plan = parse(R"({"sources": [], "segments": [
        {"startUs": 0, "endUs": 1000000, "videoLayers": [{"layerId": "first"}]},
        {"startUs": 1000000, "endUs": 2000000, "videoLayers": [{"layerId": "second"}]},
        {"startUs": 3000000, "endUs": 3000000, "videoLayers": []}],
        "transitions": [{"transitionId": "t", "startUs": 500, "endUs": 1500}]})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->segmentAt(0)->videoLayers[0].layerId, QStringLiteral("first"));
    EXPECT_EQ(plan->segmentAt(999'999)->videoLayers[0].layerId, QStringLiteral("first"));
    // A shared boundary belongs to the segment that starts there, so one microsecond decides
    // between first and second.
    EXPECT_EQ(plan->segmentAt(1'000'000)->videoLayers[0].layerId, QStringLiteral("second"));
    EXPECT_EQ(plan->segmentAt(2'000'000), nullptr);
    // Start and end are equal here, so no time satisfies start <= t < end and the segment can't be
    // found.
    EXPECT_EQ(plan->segmentAt(3'000'000), nullptr);
    EXPECT_EQ(plan->segmentAt(-1), nullptr);
    EXPECT_EQ(plan->transitionAt(499), nullptr);
    EXPECT_EQ(plan->transitionAt(500)->transitionId, QStringLiteral("t"));
    EXPECT_EQ(plan->transitionAt(1500), nullptr);
}

TEST(CompositionPlanReading, OpacityFollowsItsPoints) {
    CompositionOpacityCurve curve;
    // A curve without points is fully opaque.
    EXPECT_EQ(curve.valueAt(123), 1.0);
    curve.points = {{0, 0.0}, {1000, 1.0}};
    struct Case {
        int64_t t;
        double opacity;
    };
    // Between two points the value runs linearly, so 250 of 1000 gives 0.25. Before the first
    // point and after the last, the value of the nearest end holds.
    for (const Case& c : {Case{500, 0.5}, Case{-10, 0.0}, Case{0, 0.0}, Case{2000, 1.0}, Case{250, 0.25}}) {
        EXPECT_DOUBLE_EQ(curve.valueAt(c.t), c.opacity) << c.t;
    }
    // Two points at 1000 make a jump. That time belongs both to the pair from 0 to 1000 and to the
    // pair from 1000 to 1000; the earlier pair wins, so 0.6 still holds at 1000 itself.
    curve.points = {{0, 0.2}, {1000, 0.6}, {1000, 0.9}, {2000, 0.1}};
    EXPECT_DOUBLE_EQ(curve.valueAt(1000), 0.6);  // the first pair that holds the time
    // The pair from 0 to 2000 holds 1500 and would give 0.2 + 0.75 * 0.2 = 0.35. But 1500 lies
    // past the time of the last point in the list, and that decides first. Points are used in the
    // order given, without sorting.
    curve.points = {{0, 0.2}, {2000, 0.4}, {1000, 0.7}};
    EXPECT_DOUBLE_EQ(curve.valueAt(1500), 0.7);  // out of order: the last point
    curve.points = {{100, 0.3}};
    EXPECT_DOUBLE_EQ(curve.valueAt(5000), 0.3);
    // A caller that needs an opacity between 0 and 1 has to limit the result itself.
    curve.points = {{0, 1.4}, {10, -0.2}};
    EXPECT_DOUBLE_EQ(curve.valueAt(10), -0.2);  // nothing is clamped here
}

TEST(CompositionPlanReading, TransitionProgress) {
    CompositionTransition t;
    t.startUs = 0;
    t.endUs = 0;
    // A transition without length counts as finished at these times, even before its start, so its
    // zero span is not used as a divisor.
    for (int64_t at : {int64_t(-5), int64_t(0), int64_t(5)}) EXPECT_EQ(t.progressAt(at), 1.0);
    t.endUs = 1000;
    EXPECT_DOUBLE_EQ(t.progressAt(250), 0.25);
    // With a real span, progress stays within 0 and 1 outside the transition, unlike the opacity
    // curve, which passes on whatever its points hold.
    EXPECT_DOUBLE_EQ(t.progressAt(-100), 0.0);
    EXPECT_DOUBLE_EQ(t.progressAt(3000), 1.0);
    t.progress = CompositionProgressCurve::smoothstep;
    // Smoothstep is p * p * (3 - 2p). For p = 0.25 that is 0.0625 * 2.5 = 0.15625.
    EXPECT_DOUBLE_EQ(t.progressAt(250), 0.15625);
    // An unknown curve reads as linear.
    const auto bouncy = CompositionTransition::fromJson(Json::parse(R"({"startUs": 0, "endUs": 1000, "progress": "bouncy"})"));
    EXPECT_EQ(bouncy.progress, CompositionProgressCurve::linear);
    EXPECT_DOUBLE_EQ(bouncy.progressAt(250), 0.25);
}

// Times from a plan are outside input: spans between extreme values saturate instead of wrapping
// (a wrapped span turns the middle of a transition into its start or end).
TEST(CompositionPlanReading, ExtremeTimesNeitherWrapNorLeaveTheirRange) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    CompositionTransition t;
    t.startUs = kMin;
    t.endUs = kMax;
    // The span is 2^64 - 1 and the part elapsed at 0 is 2^63. Neither fits into int64, yet their
    // ratio has to come out near one half; the tolerance allows for rounding.
    EXPECT_NEAR(t.progressAt(0), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(t.progressAt(kMax), 1.0);
    EXPECT_DOUBLE_EQ(t.progressAt(kMin), 0.0);

    CompositionOpacityCurve curve;
    curve.points = {{kMin, 0.0}, {kMax, 1.0}};
    EXPECT_NEAR(curve.valueAt(0), 0.5, 1e-9);

    Json json = Json::parse(R"({"keyframes": [{"cropRect": {"x": 0, "y": 0, "w": 1, "h": 1}},
        {"cropRect": {"x": 0.5, "y": 0.5, "w": 0.5, "h": 0.5}, "interpolation": "linear"}]})");
    // The times are set from the constants as integers, so the reader gets the exact ends of the
    // int64 range.
    json["keyframes"][0]["sourceTimeUs"] = kMin;
    json["keyframes"][1]["sourceTimeUs"] = kMax;
    const auto flat = CompositionFlatViewportAnimation::fromJson(json);
    ASSERT_TRUE(flat);
    const auto crop = flat->cropRectAt(0);
    ASSERT_TRUE(crop);
    // Only the bounds are checked: a result of 0.0 or 0.5 would mean that the crop stuck to one of
    // its two keyframes.
    EXPECT_GT(crop->left, 0.0);
    EXPECT_LT(crop->left, 0.5);

    struct Case {
        int64_t timelineStartUs, sourceStartUs, sourceClampMaxUs, timelineUs, expected;
    };
    // Source time is sourceStartUs plus the time since the layer's start, so the last row gives
    // 500 + (3000 - 1000) = 2500. The result doesn't go below 0, nor above a clamp such as
    // 5000000. A clamp of 0 sets no upper limit, which is why the first row can reach kMax.
    const Case cases[] = {
        {kMin, 0, 0, kMax, kMax},               // far after the layer's start: the end of the range
        {kMin, 0, 5'000'000, kMax, 5'000'000},  // and then the source's last frame
        {0, kMax, 0, 10, kMax},
        {kMax, 0, 0, kMin, 0},                  // far before it: the source's start
        {0, kMin, 0, 10, 0},
        {1'000, 500, 0, 3'000, 2'500},
    };
    for (const Case& c : cases) {
        CompositionVideoLayer l;
        l.timelineStartUs = c.timelineStartUs;
        l.sourceStartUs = c.sourceStartUs;
        EXPECT_EQ(CompositionSession::layerSourceUs(l, c.sourceClampMaxUs, c.timelineUs), c.expected)
            << c.timelineStartUs << " " << c.sourceStartUs << " " << c.timelineUs;
    }
}

// Unlike a plan, this animation comes back directly and not as an optional, so unusable settings
// show up as default values.
CompositionSphericalViewportAnimation sphericalOf(const char* text) {
    return CompositionSphericalViewportAnimation::fromJson(Json::parse(text));
}

// Yaw, pitch, roll and field of view.
std::array<double, 4> angles(const SphericalViewport& v) { return {v.yawDeg, v.pitchDeg, v.rollDeg, v.fovDeg}; }

TEST(CompositionPlanReading, SphericalViewportsInterpolateTheShortWayRound) {
    // The later keyframe is listed first, and its linear interpolation governs the span that leads
    // up to it.
    const CompositionSphericalViewportAnimation linear = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 1000, "viewport": {"yawDeg": -170, "pitchDeg": 10, "fovDeg": 110}, "interpolation": "linear"},
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 170, "pitchDeg": -10, "fovDeg": 90}}]})");
    ASSERT_EQ(linear.settings.keyframes.size(), 2u);
    EXPECT_EQ(linear.settings.keyframes[0].sourceTimeMs, 0);  // sorted by time
    struct Case {
        double ms, yaw, pitch, fov;
    };
    // Yaw travels 20 degrees across the back, not 340 across the front. At 750 that is 170 + 15 =
    // 185, written as -175, while exactly 180 stays 180. Outside the keyframes the nearest one
    // holds.
    for (const Case& c : {Case{500, 180, 0, 100}, Case{750, -175, 5, 105}, Case{-50, 170, -10, 90}, Case{5000, -170, 10, 110}}) {
        const SphericalViewport v = linear.viewportAt(c.ms);
        EXPECT_NEAR(v.yawDeg, c.yaw, 1e-9) << c.ms;
        EXPECT_NEAR(v.pitchDeg, c.pitch, 1e-9) << c.ms;
        EXPECT_NEAR(v.fovDeg, c.fov, 1e-9) << c.ms;
    }

    const CompositionSphericalViewportAnimation locked = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 170}, "lockAfter": true},
        {"sourceTimeMs": 1000, "viewport": {"yawDeg": -170}, "interpolation": "linear"}]})");
    // lockAfter keeps the earlier view right up to the next keyframe and overrides that keyframe's
    // linear setting, so the view jumps at 1000.
    EXPECT_EQ(locked.viewportAt(999).yawDeg, 170);
    EXPECT_EQ(locked.viewportAt(1000).yawDeg, -170);

    const CompositionSphericalViewportAnimation smooth = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 270, "rollDeg": 0}},
        {"sourceTimeMs": 1000, "viewport": {"yawDeg": 0, "rollDeg": 100}}]})");
    EXPECT_EQ(smooth.viewportAt(0).yawDeg, 270);  // stored values come back as stored
    EXPECT_EQ(smooth.viewportAt(-10).yawDeg, 270);
    // No interpolation is named, so smooth applies: a quarter of the time covers 0.15625 of the
    // way.
    EXPECT_NEAR(smooth.viewportAt(250).rollDeg, 100 * 0.15625, 1e-9);
    // Interpolated yaws are brought into the range above -180 and up to 180. The samples run from
    // 1 to 963 and so miss both keyframes; at 0 the stored 270 would fail this check.
    for (double ms = 1; ms < 1000; ms += 37) {
        const double yaw = smooth.viewportAt(ms).yawDeg;
        EXPECT_TRUE(yaw > -180 && yaw <= 180) << ms << " " << yaw;
    }
    EXPECT_NEAR(smooth.viewportAt(500).yawDeg, -45, 1e-9);  // 270 is -90: halfway to 0 the short way

    const CompositionSphericalViewportAnimation hold = sphericalOf(R"({"keyframes": [
        {"sourceTimeMs": 0, "viewport": {"yawDeg": 10}},
        {"sourceTimeMs": 100, "viewport": {"yawDeg": 20}, "interpolation": "hold"}]})");
    // Hold on the later keyframe keeps the earlier view for the whole span, so nothing is blended
    // even just before 100.
    EXPECT_EQ(hold.viewportAt(99.9).yawDeg, 10);

    const CompositionSphericalViewportAnimation disabled = sphericalOf(R"({"enabled": false, "defaultViewport": {"yawDeg": 33, "fovDeg": 70},
        "keyframes": [{"sourceTimeMs": 0, "viewport": {"yawDeg": 1}}]})");
    // When disabled, the animation ignores its keyframes and gives defaultViewport at each of
    // these times. Pitch and roll are not given and read as 0.
    for (double ms : {-1.0, 0.0, 500.0}) EXPECT_EQ(angles(disabled.viewportAt(ms)), (std::array<double, 4>{33, 0, 0, 70}));
    EXPECT_EQ(sphericalOf("{}").viewportAt(10), SphericalViewport{});
    // A text of an impossible type leaves the default settings instead of failing the plan.
    EXPECT_EQ(sphericalOf(R"({"enabled": false, "keyframes": [{"sourceTimeMs": 0, "interpolation": 5}]})").viewportAt(10),
              SphericalViewport{});
}

TEST(CompositionPlanReading, FlatCropsInterpolateMagnitudes) {
    // The second crop has a negative width. Blending works on sizes without their sign, while a
    // crop taken from a single keyframe keeps its sign.
    const Json json = Json::parse(R"({"keyframes": [
        {"sourceTimeUs": 0, "cropRect": {"x": 0, "y": 0, "w": 1, "h": 1}},
        {"sourceTimeUs": 1000, "cropRect": {"x": 0.5, "y": 0.2, "w": -0.5, "h": 0.5}, "interpolation": "linear"},
        {"sourceTimeUs": 2000, "cropRect": {"x": 0.1, "y": 0.1, "w": 0.5, "h": 0.5}, "interpolation": "hold"},
        {"sourceTimeUs": 3000, "cropRect": {"x": 0, "y": 0, "w": 0.3, "h": 0.3}}]})");
    const auto flat = CompositionFlatViewportAnimation::fromJson(json);
    ASSERT_TRUE(flat);
    const auto near = [](const FractionRect& a, const FractionRect& b) {
        return std::abs(a.left - b.left) < 1e-9 && std::abs(a.top - b.top) < 1e-9 && std::abs(a.width - b.width) < 1e-9 &&
               std::abs(a.height - b.height) < 1e-9;
    };
    EXPECT_TRUE(near(*flat->cropRectAt(-5), FractionRect{0, 0, 1, 1}));
    EXPECT_TRUE(near(*flat->cropRectAt(500), FractionRect{0.25, 0.1, 0.75, 0.75}));  // magnitude of -0.5 is 0.5
    // 1999 lies in the span that ends at the hold keyframe, so the crop of 1000 comes back
    // unblended, negative width included.
    EXPECT_TRUE(near(*flat->cropRectAt(1999), FractionRect{0.5, 0.2, -0.5, 0.5}));    // hold keeps the earlier one
    EXPECT_TRUE(near(*flat->cropRectAt(2000), FractionRect{0.1, 0.1, 0.5, 0.5}));
    EXPECT_TRUE(near(*flat->cropRectAt(2500), FractionRect{0.05, 0.05, 0.4, 0.4}));  // smooth at the middle is 0.5
    EXPECT_TRUE(near(*flat->cropRectAt(9000), FractionRect{0, 0, 0.3, 0.3}));
    const Json none = Json::parse(R"({"keyframes": []})");
    EXPECT_FALSE(CompositionFlatViewportAnimation::fromJson(none));
    // One element that is not an object loses the whole animation, even beside a valid keyframe.
    EXPECT_FALSE(CompositionFlatViewportAnimation::fromJson(Json::parse(R"({"keyframes": [{}, 1]})")));
    // Without keyframes there is no crop to report, which is a different answer from a crop of the
    // full picture.
    EXPECT_FALSE(CompositionFlatViewportAnimation{}.cropRectAt(0));
}

TEST(CompositionPlanReading, SourceLimitLeavesOneWholeFrame) {
    struct Case {
        const char* source;
        int64_t limit;
    };
    // The limit is the duration less one frame. At 25 frames per second a frame lasts 40000, which
    // leaves 9960000. Rates of 0 and 1 are treated as 30, where a frame is 33333. A missing
    // source, a zero duration or one shorter than a frame gives 0, which layerSourceUs takes as no
    // limit.
    const Case cases[] = {
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 25})", 9'960'000},
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 0})", 9'966'667},
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 1})", 9'966'667},
        {R"({"sourceId": "s", "sourceDurationUs": 10000000, "frameRate": 30})", 9'966'667},
        {R"({"sourceId": "s", "sourceDurationUs": 0, "frameRate": 25})", 0},
        {R"({"sourceId": "s", "sourceDurationUs": 20000, "frameRate": 25})", 0},
        {R"({"sourceId": "other", "sourceDurationUs": 10000000})", 0},
    };
    for (const Case& c : cases) {
        // Each case gets a new document with a single source. The layer asks for s, which the last
        // case doesn't have.
        Json doc = Json::parse(R"({"sources": [], "segments": [{"videoLayers": [{"sourceId": "s"}]}]})");
        doc["sources"].push_back(Json::parse(c.source));
        const auto plan = CompositionPlan::fromJson(doc);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->sourceClampMaxUs(plan->segments[0].videoLayers[0].sourceId), c.limit) << c.source;
    }
}

TEST(CompositionPlanReading, NumbersAndRectanglesReadLeniently) {
    const auto transform = [](const char* text) { return CompositionFrameTransform::fromJson(Json::parse(text)); };
    EXPECT_EQ(transform(R"({"userRotation": 3.9})").userRotation, 3);
    EXPECT_EQ(transform(R"({"userRotation": -3.9})").userRotation, -3);
    EXPECT_EQ(transform(R"({"userRotation": "7"})").userRotation, 0);
    // 5e9 is beyond the range of int and saturates at the largest value. The 64-bit duration below
    // takes the same number in full, although it is written with an exponent.
    EXPECT_EQ(transform(R"({"userRotation": 5e9})").userRotation, std::numeric_limits<int>::max());
    EXPECT_EQ(transform(R"({"cropRect": {"x": 0.5}})").cropRect, (FractionRect{0.5, 0, 1, 1}));
    EXPECT_EQ(transform(R"({"cropRect": null})").cropRect, (FractionRect{0, 0, 1, 1}));
    // Nothing is limited to the picture: the compositor decides.
    EXPECT_EQ(transform(R"({"cropRect": {"x": -0.5, "y": 2, "w": 3, "h": -1}})").cropRect, (FractionRect{-0.5, 2, 3, -1}));
    EXPECT_EQ(CompositionSourceDescriptor::fromJson(Json::parse(R"({"sourceDurationUs": 5e9})")).sourceDurationUs,
              int64_t(5'000'000'000));
    const auto point = CompositionOpacityPoint::fromJson(Json::parse(R"({"timelineUs": -3.9, "opacity": true})"));
    EXPECT_EQ(point, (CompositionOpacityPoint{-3, 1.0}));
}

// A plan written by the UI's builder reads back with every field the host uses.
TEST(CompositionPlanReading, ReadsBackWhatTheBuilderWrites) {
    // The two assets take different routes: one carries 360-degree data with a paired lens file
    // and ends up as a dual fisheye source, the other is a flat video with a rotated container.
    Timeline timeline;
    QHash<QString, MediaAsset> assets;
    MediaAsset sphere = testkit::mediaAsset("sphere-media", 2880, 1440, 8000);
    sphere.filePath = QStringLiteral("/media/VID_20240101_120000_00_001.insv");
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
    // The keyframes are stored out of order, 1500 ahead of 600, so the sorting before the
    // comparison below has work to do.
    settings.keyframes = {testkit::reframeKeyframe(1500, 90, "linear"), testkit::reframeKeyframe(600, -30, "smooth", true)};
    a.insta360 = settings;
    VideoClip b = testkit::videoClip("B", 4000, 0, 3000, 1, "flat-media");
    // Rotation, crop and reframe are all set away from their defaults; a field lost on the way
    // would otherwise read back as its default and go unnoticed.
    b.userRotation = 270;
    b.framing.cropRect = FractionRect{0.1, 0.2, 0.5, 0.6};
    FlatClipReframeSettings reframe;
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

    // Resolver, transitions and edge fades come from the same timeline, so layers and transitions
    // refer to the same clips. The 7 is the revision that is checked after reading.
    const CompositionPlan written = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 7,
                                                         authoredTransitionsForTimeline(timeline),
                                                         authoredEdgeFadesForTimeline(timeline));
    ASSERT_EQ(written.transitions.size(), 1u);
    // Going through text and not just the tree makes escaping and the form of numbers part of the
    // round trip.
    const auto read = CompositionPlan::fromJsonText(written.toJsonText());
    ASSERT_TRUE(read);

    // The same records come back; only the 360-degree keyframes are in time order now, as the host
    // evaluates them.
    CompositionPlan expected = written;
    // Without these flags the comparison would also pass if the builder had written no viewports
    // at all.
    bool sawSpherical = false, sawFlat = false;
    for (CompositionSegment& segment : expected.segments) {
        for (CompositionVideoLayer& layer : segment.videoLayers) {
            if (layer.sphericalViewport) {
                sawSpherical = true;
                layer.sphericalViewport->settings.keyframes = sortedReframeKeyframes(layer.sphericalViewport->settings.keyframes);
            }
            sawFlat = sawFlat || layer.flatViewport;
        }
    }
    EXPECT_TRUE(sawSpherical);
    EXPECT_TRUE(sawFlat);
    EXPECT_EQ(read->revision, 7);
    EXPECT_EQ(read->canvas, expected.canvas);
    EXPECT_EQ(read->timelineStartUs, expected.timelineStartUs);
    EXPECT_EQ(read->timelineEndUs, expected.timelineEndUs);
    EXPECT_EQ(read->sources, expected.sources);
    EXPECT_EQ(read->segments, expected.segments);
    EXPECT_EQ(read->transitions, expected.transitions);
    // The text also covers what record equality lets pass, such as the key order of transition
    // parameters.
    EXPECT_EQ(read->toJsonText(), expected.toJsonText());
    // Sources are looked up by clip id here, not by the id of the media asset.
    EXPECT_EQ(read->source("A")->sourceKind, CompositionSourceKind::insta360DualFisheye);

    ASSERT_EQ(read->transitions.size(), 1u);
    const CompositionTransition& wt = written.transitions[0];
    // Each layer of the crossfade draws from its source within the source's last whole frame.
    const CompositionSegment* mid = read->segmentAt((wt.startUs + wt.endUs) / 2);
    // At the middle of the crossfade both clips are on screen: the 360-degree one at index 0 and
    // the flat one above it.
    ASSERT_NE(mid, nullptr);
    ASSERT_EQ(mid->videoLayers.size(), 2u);
    // The frame length is cut to whole microseconds before it is subtracted: 1000000 / 29.97 is
    // about 33366.7 and counts as 33366. The flat source runs at 30, hence 33333.
    EXPECT_EQ(read->sourceClampMaxUs(mid->videoLayers[0].sourceId), 8'000'000 - 33'366);
    EXPECT_EQ(read->sourceClampMaxUs(mid->videoLayers[1].sourceId), 6'000'000 - 33'333);
}

}  // namespace
}  // namespace kestrovan
