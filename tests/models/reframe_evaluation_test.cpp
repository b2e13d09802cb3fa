/*
 * Checks which view a clip shows at a given source time, for keyframes holding yaw, pitch and a
 * preset, and for flat clips with a crop rectangle and roll. A time between two keyframes is
 * blended or held, and a time outside them shows the nearest end. With the settings disabled the
 * keyframes are ignored and the clip's default view or framing is used.
 */
#include "app/models/reframe_evaluation.h"

#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::reframeKeyframe;

Insta360ClipSettings settingsWith(std::vector<ReframeKeyframe> keyframes) {
    Insta360ClipSettings s = Insta360ClipSettings::defaults();
    s.keyframes = std::move(keyframes);
    return s;
}

// From 170 to -170 is 20 degrees the short way, so halfway is 180. Linear and smooth agree at the
// midpoint, so the smooth case samples at a quarter: 0.15625 * 20 = 3.125 on top of 170.
TEST(ReframeEvaluation, YawTakesTheShortWayAcross180) {
    const auto s = settingsWith({reframeKeyframe(1000, 170), reframeKeyframe(2000, -170, "linear")});
    EXPECT_DOUBLE_EQ(viewportAtSourceMs(s, 1500).yawDeg, 180);
    const auto smooth = settingsWith({reframeKeyframe(1000, 170), reframeKeyframe(2000, -170)});
    EXPECT_DOUBLE_EQ(viewportAtSourceMs(smooth, 1250).yawDeg, 173.125);
}

// A span is held either by the flag on its earlier keyframe or by the "hold" interpolation on its
// later one.
TEST(ReframeEvaluation, HeldSpansShowTheEarlierViewUntilTheLaterKeyframe) {
    for (const auto& s : {settingsWith({reframeKeyframe(1000, 10, "smooth", true), reframeKeyframe(2000, 50)}),
                          settingsWith({reframeKeyframe(1000, 10), reframeKeyframe(2000, 50, "hold")})}) {
        for (double t : {1000.0, 1500.0, 1999.0}) EXPECT_DOUBLE_EQ(viewportAtSourceMs(s, t).yawDeg, 10) << t;
        EXPECT_DOUBLE_EQ(viewportAtSourceMs(s, 2000).yawDeg, 50);
    }
}

TEST(ReframeEvaluation, PresetIdSwitchesHalfwayAndEndsAreShownAsStored) {
    auto a = reframeKeyframe(1000, 0, "linear");
    auto b = reframeKeyframe(2000, 0, "linear");
    a.viewport.fovPresetId = "narrow";
    b.viewport.fovPresetId = "globe";
    b.viewport.pitchDeg = 120;  // stored outside the normal range
    // The later keyframe is passed first on purpose: the result must not depend on the stored
    // order.
    const auto s = settingsWith({b, a});
    EXPECT_EQ(viewportAtSourceMs(s, 1499).fovPresetId, "narrow");
    EXPECT_EQ(viewportAtSourceMs(s, 1500).fovPresetId, "globe");
    EXPECT_DOUBLE_EQ(viewportAtSourceMs(s, 5000).pitchDeg, 120);
    EXPECT_EQ(viewportAtSourceMs(s, 0).fovPresetId, "narrow");
}

TEST(ReframeEvaluation, DisabledSettingsShowTheDefaultView) {
    auto s = settingsWith({reframeKeyframe(0, 40)});
    s.enabled = false;
    s.defaultViewport.yawDeg = 12;
    EXPECT_DOUBLE_EQ(viewportAtSourceMs(s, 0).yawDeg, 12);

    ClipFraming framing;
    framing.cropRect = {0.1, 0.1, 0.5, 0.5};
    FlatClipReframeSettings flat;
    flat.enabled = false;
    flat.keyframes = {FlatReframeKeyframe{0, {{0, 0, 1, 1}, 30}}};
    const auto v = viewportAtSourceMs(framing, flat, 0);
    EXPECT_EQ(v.cropRect, framing.cropRect);
    EXPECT_DOUBLE_EQ(v.rollDeg, 0);
}

// Edges are blended, not sizes alone: the bottom goes from 0.5 to 1, so halfway it is 0.75.
TEST(ReframeEvaluation, FlatKeyframesInterpolateEdgesAndRoll) {
    FlatClipReframeSettings flat;
    FlatReframeKeyframe a{0, {{0, 0, 0.5, 0.5}, 0}};
    FlatReframeKeyframe b{1000, {{0.5, 0.5, 0.5, 0.5}, 90}};
    b.interpolation = "linear";
    flat.keyframes = {a, b};
    const auto v = viewportAtSourceMs(ClipFraming{}, flat, 500);
    EXPECT_DOUBLE_EQ(v.cropRect.left, 0.25);
    EXPECT_DOUBLE_EQ(v.cropRect.bottom(), 0.75);
    EXPECT_DOUBLE_EQ(v.rollDeg, 45);
}

// Angles exactly 180 apart pass through 0 in both directions, and -180 wraps to 180, so the two
// spellings of that angle become one.
TEST(ReframeEvaluation, AngleHelpers) {
    EXPECT_DOUBLE_EQ(lerpAngleDeg(-90, 90, 0.5), 0);
    EXPECT_DOUBLE_EQ(lerpAngleDeg(90, -90, 0.5), 0);
    EXPECT_DOUBLE_EQ(wrapDegrees(-180), 180);
    EXPECT_DOUBLE_EQ(smoothstep(0.25), 0.15625);
}

}  // namespace
}  // namespace kestrovan
