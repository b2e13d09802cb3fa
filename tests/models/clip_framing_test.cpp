/*
 * Exercises how framing rectangles, reframe keyframes, viewports and spherical asset records are
 * read from JSON, written back, compared and hashed. Each test builds records from small literals,
 * so no state passes from one test to another. The readers differ in strictness: some wrong types
 * fall back to a default, while others throw JsonTypeError. Angles are brought into range by a
 * separate normalized() step, not while reading. The last test joins the flat and spherical
 * settings on a clip and checks which of them supplies the keyframes.
 */
#include "app/models/spherical_models.h"
#include "app/models/clip_framing.h"
#include "app/timeline/timeline_clips.h"
#include "app/util/json_type_error.h"

#include <QSet>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// right() and bottom() are computed from origin and size, so the comparison allows for
// floating-point rounding, as in 0.2 + 0.5 against 0.7.
void expectRect(const FractionRect& r, double left, double top, double right, double bottom) {
    EXPECT_DOUBLE_EQ(r.left, left);
    EXPECT_DOUBLE_EQ(r.top, top);
    EXPECT_DOUBLE_EQ(r.right(), right);
    EXPECT_DOUBLE_EQ(r.bottom(), bottom);
}

}  // namespace

TEST(FractionRectReader, KeepsTheRectangleInsideThePicture) {
    // An overflowing rectangle keeps its size and is moved back: with w 0.5 the left edge can be
    // at most 1 - 0.5 = 0.5, so x 0.9 becomes 0.5.
    expectRect(FractionRect::fromJson({{"x", 0.9}, {"y", 0.95}, {"w", 0.5}, {"h", 0.5}}), 0.5, 0.5, 1, 1);
    // The older key names are still read, and a zero height is raised to 0.001, which puts the
    // bottom at 0.101.
    expectRect(FractionRect::fromJson({{"left", 0.25}, {"top", 0.1}, {"width", 0.5}, {"height", 0}}), 0.25, 0.1, 0.75, 0.101);
    // Width 7 is cut to 1, which leaves 0 as the only possible left edge; the missing h counts as
    // full height.
    expectRect(FractionRect::fromJson({{"x", "0.5"}, {"y", -3}, {"w", 7}}), 0, 0, 1, 1);
    expectRect(FractionRect::fromJson(ordered_json::array()), 0, 0, 1, 1);
    // The current key wins over the older one.
    expectRect(FractionRect::fromJson({{"x", 0.2}, {"left", 0.4}, {"w", 0.5}, {"h", 0.5}}), 0.2, 0, 0.7, 0.5);
}

TEST(ClipFramingRecord, ReadsModeAndRectangle) {
    // An unknown mode reads as crop, and a missing rectangle as the full picture.
    const ClipFraming unknown = ClipFraming::fromJson({{"mode", "stretch"}});
    EXPECT_EQ(unknown.mode, ClipFrameMode::crop);
    EXPECT_EQ(unknown.cropRect, FractionRect::full());
    const ClipFraming fit = ClipFraming::fromJson({{"mode", "fit"}, {"cropRect", {{"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.3}}}});
    EXPECT_EQ(fit.mode, ClipFrameMode::fit);
    EXPECT_EQ(ClipFraming::fromJson(fit.toJson()), fit);
    EXPECT_EQ(qHash(ClipFraming::fromJson(fit.toJson())), qHash(fit));
    EXPECT_EQ(fit.copyWith(FractionRect::full()).mode, ClipFrameMode::fit);
}

TEST(ReframeKeyframes, TimeAndViewReadingDiffersBetweenFlatAndSpherical) {
    // The flat reader does not parse numeric strings and yields 0, while the spherical one accepts
    // them, even with spaces around the digits.
    EXPECT_EQ(FlatReframeKeyframe::fromJson({{"sourceTimeMs", "1200"}}).sourceTimeMs, 0.0);
    EXPECT_EQ(ReframeKeyframe::fromJson({{"sourceTimeMs", " 1200 "}}).sourceTimeMs, 1200.0);
    EXPECT_EQ(ReframeKeyframe::fromJson({{"sourceTimeMs", "soon"}}).sourceTimeMs, 0.0);

    const SphericalViewport view = SphericalViewport::fromJson({{"yawDeg", "45"}, {"fovDeg", "wide"}, {"pitchDeg", 120}});
    EXPECT_EQ(view.yawDeg, 45.0);
    EXPECT_EQ(view.fovDeg, 90.0);
    EXPECT_EQ(view.pitchDeg, 120.0);  // read as stored, not normalised
    // The text "nan" must not become a NaN, since a record holding one would not equal itself.
    EXPECT_EQ(SphericalViewport::fromJson({{"yawDeg", "nan"}}).yawDeg, 0.0);
}

TEST(ReframeKeyframes, OptionalKeysAreWrittenOnlyWhenSet) {
    const auto both = ReframeKeyframe::fromJson({{"sourceTimeMs", 5}, {"interpolation", "hold"}, {"lockAfter", true}}).toJson();
    EXPECT_EQ(both["interpolation"], "hold");
    EXPECT_EQ(both["lockAfter"], true);
    // "smooth" is left out on writing even when the input named it, just like a false lockAfter.
    const auto neither = FlatReframeKeyframe::fromJson({{"interpolation", "smooth"}, {"lockAfter", false}}).toJson();
    EXPECT_FALSE(neither.contains("interpolation"));
    EXPECT_FALSE(neither.contains("lockAfter"));
    // A wrong type here throws, unlike a sourceTimeMs string, which quietly becomes 0.
    EXPECT_THROW(FlatReframeKeyframe::fromJson({{"interpolation", 2}}), JsonTypeError);

    Insta360ClipSettings disabled;
    disabled.enabled = false;
    // Comparing the dumped text also fixes the key order, and shows that an empty keyframe list
    // writes no key.
    EXPECT_EQ(disabled.toJson().dump(), R"({"enabled":false,"defaultViewport":{"yawDeg":0.0,"pitchDeg":0.0,"rollDeg":0.0,"fovDeg":90.0}})");
    EXPECT_EQ(FlatClipReframeSettings::defaults().toJson().dump(), "{}");
}

TEST(SphericalViewportRecord, NormalizedWrapsAnglesAndClampsTheRest) {
    // Yaw and roll wrap by full turns (350 - 360 = -10, -190 + 360 = 170), whereas pitch stops at
    // -90 and the field of view at 170.
    const SphericalViewport v = SphericalViewport{350, -100, -190, 200, "globe", 0.3}.normalized();
    EXPECT_DOUBLE_EQ(v.yawDeg, -10);
    EXPECT_DOUBLE_EQ(v.pitchDeg, -90);
    EXPECT_DOUBLE_EQ(v.rollDeg, 170);
    EXPECT_DOUBLE_EQ(v.fovDeg, 170);
    EXPECT_EQ(v.fovPresetId, "globe");
    EXPECT_EQ(v.distortion, 0.3);
    struct Case { double in, out; };
    // The wrapped range includes 180 but not -180, so both ends of the turn give one value: 540 -
    // 360 = 180 and -180 + 360 = 180.
    for (const Case c : {Case{180, 180}, Case{-180, 180}, Case{540, 180}, Case{190, -170}, Case{-720, 0}})
        EXPECT_DOUBLE_EQ(SphericalViewport{.yawDeg = c.in}.normalized().yawDeg, c.out) << c.in;
    EXPECT_DOUBLE_EQ(SphericalViewport{.fovDeg = 5}.normalized().fovDeg, 20);
}

TEST(RecordEquality, FollowsFieldsOrderAndNumbers) {
    const FlatReframeKeyframe a{.sourceTimeMs = 0};
    const FlatReframeKeyframe b{.sourceTimeMs = 100, .lockAfter = true};
    const FlatClipReframeSettings ab{true, {a, b}};
    EXPECT_EQ(ab, (FlatClipReframeSettings{true, {a, b}}));
    EXPECT_EQ(qHash(ab), qHash(FlatClipReframeSettings{true, {a, b}}));
    // Keyframe order is part of equality, so the same two keyframes swapped make a different
    // record.
    EXPECT_NE(ab, (FlatClipReframeSettings{true, {b, a}}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SphericalViewport withNan{.yawDeg = nan};
    // Equality follows number comparison with no shortcut for the same object, so a NaN field
    // makes a record unequal even to itself.
    EXPECT_NE(withNan, withNan);
    EXPECT_NE((FlatReframeViewport{.rollDeg = nan}), (FlatReframeViewport{.rollDeg = nan}));
    EXPECT_EQ((SphericalViewport{.yawDeg = 0.0}), (SphericalViewport{.yawDeg = -0.0}));
    // The two zeros compare equal, so their hashes must match too, or a hash lookup could miss an
    // equal key.
    EXPECT_EQ(qHash(SphericalViewport{.yawDeg = 0.0}), qHash(SphericalViewport{.yawDeg = -0.0}));
    EXPECT_NE(SphericalViewport::neutral(), SphericalViewport::neutral().copyWith({.fovPresetId = QString("narrow")}));

    // Usable as keys of Qt's hashes.
    QSet<SphericalViewport> views{SphericalViewport::neutral(), SphericalViewport::neutral(), SphericalViewport{.yawDeg = 1}};
    EXPECT_EQ(views.size(), 2);
}

TEST(RecordEquality, SphericalInfoMetadataComparesByEntries) {
    const auto first = SphericalAssetInfo::fromJson(ordered_json::parse(
        R"({"kind": "goproMaxRaw", "sourceMetadata": {"a": 1, "b": {"x": [1, 2], "y": "z"}}})"));
    const auto second = SphericalAssetInfo::fromJson(ordered_json::parse(
        R"({"kind": "goproMaxRaw", "sourceMetadata": {"b": {"y": "z", "x": [1, 2.0]}, "a": 1}})"));
    // Object key order is ignored at every depth shown, and 2 equals 2.0; the hash has to ignore
    // the same differences.
    EXPECT_EQ(first, second);
    EXPECT_EQ(qHash(first), qHash(second));
    // Written back in the order it was read.
    EXPECT_EQ(second.toJson()["sourceMetadata"].dump(), R"({"b":{"y":"z","x":[1,2.0]},"a":1})");
    const auto reordered = SphericalAssetInfo::fromJson(ordered_json::parse(
        R"({"kind": "goproMaxRaw", "sourceMetadata": {"a": 1, "b": {"x": [2, 1], "y": "z"}}})"));
    // Array order does count: [2, 1] is not [1, 2].
    EXPECT_NE(first, reordered);

    const auto fallback = SphericalAssetInfo::fromJson({{"kind", "fisheye"}});
    EXPECT_EQ(fallback.kind, SphericalSourceKind::stitchedEquirectangular);
    EXPECT_EQ(fallback.videoTrackCount, 1);
    EXPECT_FALSE(fallback.toJson().contains("sourceMetadata"));
    EXPECT_THROW(SphericalAssetInfo::fromJson({{"isStitched", "yes"}}), JsonTypeError);
}

TEST(ReframeKeyframes, ClipKeyframesComeFromTheEnabledSettingsSorted) {
    VideoClip clip;
    clip.flatReframe = FlatClipReframeSettings{true, {FlatReframeKeyframe{.sourceTimeMs = 300, .interpolation = "hold"},
                                                      FlatReframeKeyframe{.sourceTimeMs = 100}}};
    auto keys = reframeKeyframesOf(clip);
    ASSERT_EQ(keys.size(), 2u);
    // The clip lists 300 before 100, so finding 100 first shows that the result is sorted by time.
    EXPECT_EQ(keys[0].sourceTimeMs, 100);
    EXPECT_EQ(keys[1].interpolation, "hold");
    EXPECT_EQ(keys[1].viewport, SphericalViewport::neutral());

    Insta360ClipSettings spherical;
    spherical.keyframes = {ReframeKeyframe{.sourceTimeMs = 50}};
    clip.insta360 = spherical;
    // Enabled spherical settings replace the flat ones instead of merging with them: one keyframe,
    // not three.
    EXPECT_EQ(reframeKeyframesOf(clip).size(), 1u);
    spherical.enabled = false;
    // The clip holds its own copy, so the changed flag takes effect only once it is assigned
    // again.
    clip.insta360 = spherical;
    EXPECT_EQ(reframeKeyframesOf(clip).size(), 2u);  // disabled 360 settings give way to the flat ones
    clip.flatReframe->enabled = false;
    EXPECT_TRUE(reframeKeyframesOf(clip).empty());
}
