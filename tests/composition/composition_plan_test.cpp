/*
 * Pins the exact JSON text that plan records write, along with their equality and hashing. The
 * tests build records by hand, write them through toJson or toJsonText and mostly compare whole
 * strings, so key order, left-out optional fields and the form of numbers are all part of the
 * contract. A plan offers two texts, one with its revision and one without, and the second allows
 * plans to be compared by content alone. The last test changes one field at a time to show that
 * equality notices it, and checks that equal values hash alike.
 */
#include "app/composition/composition_plan.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrovan {
namespace {

// dump without arguments writes no spaces, and ordered_json keeps keys in the order they were
// inserted, so a plain string comparison also checks the key order.
std::string text(const nlohmann::ordered_json& json) { return json.dump(); }

// Two seconds of timeline fed by two seconds of source, from 0.5 s to 2.5 s. Track, zIndex,
// transform and both viewports stay at their defaults, which the expected strings below depend on.
CompositionVideoLayer sampleLayer() {
    CompositionVideoLayer layer;
    layer.layerId = QStringLiteral("clip#0");
    layer.sourceId = QStringLiteral("clip");
    layer.clipId = QStringLiteral("clip");
    layer.assetId = QStringLiteral("asset");
    layer.timelineStartUs = 0;
    layer.timelineEndUs = 2'000'000;
    layer.sourceStartUs = 500'000;
    layer.sourceEndUs = 2'500'000;
    layer.opacity = CompositionOpacityCurve::opaque();
    return layer;
}

TEST(CompositionPlan, AnEmptyPlanIsExactlyTheSchemaWithEmptyLists) {
    // Only the revision is set. The schema version, the 16 to 9 canvas and the three lists must
    // appear anyway; the reader gives no plan when sources or segments is missing.
    CompositionPlan plan;
    plan.revision = 1;
    EXPECT_EQ(plan.toJsonText(),
              R"({"schemaVersion":1,"revision":1,"canvas":{"aspectWidth":16,"aspectHeight":9},"timelineStartUs":0,)"
              R"("timelineEndUs":0,"sources":[],"segments":[],"transitions":[]})");
}

TEST(CompositionPlan, RecordsWriteTheirKeysInOrderWithWholeRealsKeepingAFraction) {
    // The reference size is optional: it is written here, but the empty plan above leaves out both
    // keys instead of writing null.
    const CompositionCanvas reference{9, 16, 1080, 1920};
    EXPECT_EQ(text(reference.toJson()),
              R"({"aspectWidth":9,"aspectHeight":16,"referenceWidth":1080,"referenceHeight":1920})");

    // The first argument fills both sourceId and clipId. Paired lens, proxy and poster are absent
    // and leave no key, while the empty file path is still written. The frame rate is a real and
    // keeps its fraction as 30.0, unlike the whole-number sizes.
    EXPECT_EQ(text(CompositionSourceDescriptor::placeholder(QStringLiteral("c1"), QStringLiteral("gone")).toJson()),
              R"({"sourceId":"c1","clipId":"c1","assetId":"gone","filePath":"","sourceKind":"placeholder",)"
              R"("projection":"flat","sourceWidth":0,"sourceHeight":0,"containerRotation":0,"frameRate":30.0,)"
              R"("sourceDurationUs":0,"available":false})");

    // With each optional field set, the paired lens and proxy paths follow filePath and the poster
    // path comes last.
    CompositionSourceDescriptor full;
    full.sourceId = full.clipId = QStringLiteral("c2");
    full.assetId = QStringLiteral("a2");
    full.filePath = QStringLiteral("/m/VID_00.insv");
    full.pairedLensPath = QStringLiteral("/m/VID_10.insv");
    full.proxyPath = QStringLiteral("/m/LRV.lrv");
    full.sourceKind = CompositionSourceKind::insta360DualFisheye;
    full.projection = CompositionProjection::dualFisheye;
    full.sourceWidth = 2880;
    full.sourceHeight = 2880;
    full.containerRotation = 90;
    full.frameRate = 29.97;
    full.sourceDurationUs = 12'345'678;
    full.available = true;
    full.posterPath = QStringLiteral("/t/a2.jpg");
    EXPECT_EQ(text(full.toJson()),
              R"({"sourceId":"c2","clipId":"c2","assetId":"a2","filePath":"/m/VID_00.insv","pairedLensPath":"/m/VID_10.insv",)"
              R"("proxyPath":"/m/LRV.lrv","sourceKind":"insta360DualFisheye","projection":"dualFisheye","sourceWidth":2880,)"
              R"("sourceHeight":2880,"containerRotation":90,"frameRate":29.97,"sourceDurationUs":12345678,"available":true,)"
              R"("posterPath":"/t/a2.jpg"})");

    // Neither viewport is set, so transform is followed directly by opacity.
    CompositionVideoLayer layer = sampleLayer();
    EXPECT_EQ(text(layer.toJson()),
              R"({"layerId":"clip#0","sourceId":"clip","clipId":"clip","assetId":"asset","trackIndex":0,"zIndex":0,)"
              R"("timelineStartUs":0,"timelineEndUs":2000000,"sourceStartUs":500000,"sourceEndUs":2500000,)"
              R"("transform":{"userRotation":0,"frameMode":"crop","cropRect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0}},)"
              R"("opacity":[{"timelineUs":0,"opacity":1.0}]})");
}

TEST(CompositionPlan, FlatKeyframesLeaveOutDefaultsAndSphericalViewsAreTheClipSettingsAsStored) {
    // A roll of 0, smooth interpolation and an unset lock are the defaults, and none of them is
    // written.
    const CompositionFlatViewportKeyframe plain{1'500'000, FractionRect{0.1, 0.2, 0.5, 0.5}, 0.0, QStringLiteral("smooth"), false};
    EXPECT_EQ(text(plain.toJson()), R"({"sourceTimeUs":1500000,"cropRect":{"x":0.1,"y":0.2,"w":0.5,"h":0.5}})");
    // Here all three differ from their defaults and appear. The crop is written even when it
    // covers the full picture.
    const CompositionFlatViewportKeyframe styled{0, FractionRect{}, -3.0, QStringLiteral("hold"), true};
    EXPECT_EQ(text(styled.toJson()),
              R"({"sourceTimeUs":0,"cropRect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"rollDeg":-3.0,"interpolation":"hold",)"
              R"("lockAfter":true})");

    // The values differ from the defaults so that they show in the text. The layer must write
    // exactly what the settings write for themselves, with no second format to keep in step.
    Insta360ClipSettings settings;
    settings.enabled = false;
    settings.horizonLock = true;
    settings.defaultViewport.yawDeg = 30;
    ReframeKeyframe keyframe;
    keyframe.sourceTimeMs = 1250.5;
    keyframe.interpolation = QStringLiteral("linear");
    settings.keyframes = {keyframe};
    CompositionVideoLayer layer = sampleLayer();
    layer.sphericalViewport = CompositionSphericalViewportAnimation{settings};
    layer.flatViewport = CompositionFlatViewportAnimation{{plain}};
    const nlohmann::ordered_json json = layer.toJson();
    EXPECT_EQ(json["sphericalViewport"].dump(), settings.toJson().dump());
    EXPECT_EQ(json["flatViewport"].dump(), R"({"keyframes":[{"sourceTimeUs":1500000,"cropRect":{"x":0.1,"y":0.2,"w":0.5,"h":0.5}}]})");
    // Optional parts sit between the transform and the opacity.
    std::vector<std::string> keys;
    // The keys come out in insertion order. The flat viewport is written before the spherical one,
    // although the test sets them the other way round.
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"layerId", "sourceId", "clipId", "assetId", "trackIndex", "zIndex",
                                              "timelineStartUs", "timelineEndUs", "sourceStartUs", "sourceEndUs",
                                              "transform", "flatViewport", "sphericalViewport", "opacity"}));
}

TEST(CompositionPlan, TransitionsWriteTheirKindProgressAndParameters) {
    // The parameters are passed through as they are, with their own schemaVersion and their keys
    // in the given order. The two enums are written as names.
    CompositionTransition transition{QStringLiteral("t1"), CompositionTransitionKind::wipe, QStringLiteral("a#0"),
                                     QStringLiteral("b#0"), 100, 900, CompositionProgressCurve::smoothstep,
                                     nlohmann::ordered_json{{"schemaVersion", 1}, {"direction", "up"}, {"softness", 0.25}}};
    EXPECT_EQ(text(transition.toJson()),
              R"({"transitionId":"t1","kind":"wipe","outgoingLayerId":"a#0","incomingLayerId":"b#0","startUs":100,)"
              R"("endUs":900,"progress":"smoothstep","versionedParameters":{"schemaVersion":1,"direction":"up","softness":0.25}})");
}

TEST(CompositionPlan, PlansDifferingOnlyInRevisionCompareEqual) {
    CompositionPlan first;
    first.revision = 1;
    // The segment gives both plans some content, so equality isn't just a match of two empty
    // plans.
    CompositionSegment segment{0, 2'000'000, {sampleLayer()}};
    first.segments = {segment};
    first.timelineEndUs = 2'000'000;
    CompositionPlan second = first;
    second.revision = 7;
    EXPECT_NE(first.toJsonText(), second.toJsonText());
    EXPECT_EQ(first.comparisonText(), second.comparisonText());
    // The revision key is left out altogether, not written with a neutral value.
    EXPECT_EQ(first.comparisonText().find("revision"), std::string::npos);
    // The second plan is a deep copy, so this change leaves the first alone. One opacity value
    // inside a layer is enough to make the texts differ.
    second.segments[0].videoLayers[0].opacity.points[0].opacity = 0.5;
    EXPECT_NE(first.comparisonText(), second.comparisonText());
}

TEST(CompositionPlan, ThePlanTextIsWhatTheJsonWriterWritesForItsTree) {
    // The plan is filled with values that are hard to write, because toJsonText and the dump of
    // the toJson tree must agree byte for byte.
    CompositionPlan plan;
    plan.revision = 12;
    plan.canvas = {235, 100, 2350, 1000};
    // The quotes in the id have to be escaped.
    CompositionSourceDescriptor source = CompositionSourceDescriptor::placeholder(QStringLiteral("c\"1\""), QStringLiteral("a"));
    // The path mixes accented letters, a backslash, a tab, a line break, a bare control character
    // and a character outside the basic plane, which QString stores as two units.
    source.filePath = QStringLiteral("/Users/zoë/Vidéos/\u00e9t\u00e9 \\ \t\n\x01 \U0001F3CD.mp4");
    source.pairedLensPath = QStringLiteral("/m/VID_10.insv");
    source.frameRate = 29.970029970029969;
    source.sourceDurationUs = -5;
    // A null string is assigned here, and both ways of writing must treat it alike.
    source.posterPath = QString();
    plan.sources = {source};
    CompositionVideoLayer layer = sampleLayer();
    // Very small and very large reals switch to exponents, while the others need many digits. Both
    // texts must choose the same form for each.
    layer.transform.cropRect = FractionRect{1e-7, 0.3333333333333333, 123456789012345.6, 1e21};
    layer.flatViewport = CompositionFlatViewportAnimation{{{5, FractionRect{}, 2.5, QStringLiteral("linear"), true}}};
    Insta360ClipSettings settings;
    settings.keyframes.resize(1);
    layer.sphericalViewport = CompositionSphericalViewportAnimation{settings};
    // The negative zero has its own spelling, -0.0, and JSON has no number for the NaN.
    layer.opacity = CompositionOpacityCurve{{{0, 0.0}, {10, -0.0}, {20, std::nan("")}, {30, 0.15625}}};
    // The layer is listed twice so that the separator between list elements is covered too.
    plan.segments = {CompositionSegment{0, 10, {layer, layer}}};
    plan.transitions = {CompositionTransition{QStringLiteral("t"), CompositionTransitionKind::push, "a#0", "b#0", 0, 10,
                                              CompositionProgressCurve::smoothstep,
                                              nlohmann::ordered_json{{"schemaVersion", 1}, {"direction", "up"}}}};
    EXPECT_EQ(plan.toJsonText(), plan.toJson().dump());
    // Erasing from an ordered tree keeps the order of the remaining keys, so its dump can stand as
    // the expected comparison text.
    nlohmann::ordered_json withoutRevision = plan.toJson();
    withoutRevision.erase("revision");
    EXPECT_EQ(plan.comparisonText(), withoutRevision.dump());
    EXPECT_EQ(nlohmann::ordered_json::parse(plan.toJsonText()), plan.toJson());
    // texts gives both strings in one call and must match the two separate methods.
    const CompositionPlan::Texts texts = plan.texts();
    EXPECT_EQ(texts.json, plan.toJsonText());
    EXPECT_EQ(texts.comparison, plan.comparisonText());
    // A negative revision has a sign and a different length. The comparison text must still leave
    // it out cleanly.
    plan.revision = -3;
    EXPECT_EQ(plan.texts().comparison, plan.comparisonText());
}

// Equal values hash alike; each change of a field makes the value differ.
template <typename T>
void expectValueEquality(const T& base, const std::vector<std::function<void(T&)>>& changes) {
    // The copy must be equal and have the same hash. For changed values only inequality is
    // checked, since different values may share a hash.
    const T copy = base;
    EXPECT_TRUE(copy == base);
    EXPECT_EQ(qHash(copy), qHash(base));
    // Each change starts from a fresh copy of base, so a failure points to one field. A change has
    // to set something other than the base value, or the check fails even if equality is right.
    for (size_t i = 0; i < changes.size(); ++i) {
        T changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == base) << "change " << i;
    }
}

TEST(CompositionPlan, RecordsCompareByValueWithMatchingHashes) {
    // Giving a value to an optional that was empty counts as a difference too.
    expectValueEquality<CompositionCanvas>(
        {16, 9, std::nullopt, std::nullopt},
        {[](auto& c) { c.aspectWidth = 4; }, [](auto& c) { c.aspectHeight = 3; }, [](auto& c) { c.referenceWidth = 1920; },
         [](auto& c) { c.referenceHeight = 1080; }});
    expectValueEquality<CompositionSourceDescriptor>(
        CompositionSourceDescriptor::placeholder(QStringLiteral("c"), QStringLiteral("a")),
        {[](auto& s) { s.sourceId = "x"; }, [](auto& s) { s.clipId = "x"; }, [](auto& s) { s.assetId = "x"; },
         [](auto& s) { s.filePath = "x"; }, [](auto& s) { s.pairedLensPath = "x"; }, [](auto& s) { s.proxyPath = "x"; },
         [](auto& s) { s.sourceKind = CompositionSourceKind::flat; },
         [](auto& s) { s.projection = CompositionProjection::equirectangular; }, [](auto& s) { s.sourceWidth = 1; },
         [](auto& s) { s.sourceHeight = 1; }, [](auto& s) { s.containerRotation = 90; }, [](auto& s) { s.frameRate = 60; },
         [](auto& s) { s.sourceDurationUs = 1; }, [](auto& s) { s.available = true; }, [](auto& s) { s.posterPath = "p"; }});
    CompositionVideoLayer layer = sampleLayer();
    // The two viewport changes put an empty animation where there was none, so absent and empty
    // must not compare equal. The transform changes reach into the nested record.
    expectValueEquality<CompositionVideoLayer>(
        layer,
        {[](auto& l) { l.layerId = "x"; }, [](auto& l) { l.sourceId = "x"; }, [](auto& l) { l.clipId = "x"; },
         [](auto& l) { l.assetId = "x"; }, [](auto& l) { l.trackIndex = 1; }, [](auto& l) { l.zIndex = 1; },
         [](auto& l) { l.timelineStartUs = 1; }, [](auto& l) { l.timelineEndUs = 1; }, [](auto& l) { l.sourceStartUs = 1; },
         [](auto& l) { l.sourceEndUs = 1; }, [](auto& l) { l.transform.userRotation = 90; },
         [](auto& l) { l.transform.frameMode = ClipFrameMode::fit; }, [](auto& l) { l.transform.cropRect.width = 0.5; },
         [](auto& l) { l.flatViewport = CompositionFlatViewportAnimation{}; },
         [](auto& l) { l.sphericalViewport = CompositionSphericalViewportAnimation{}; },
         [](auto& l) { l.opacity.points.push_back({5, 0.0}); }});
    expectValueEquality<CompositionFlatViewportKeyframe>(
        {},
        {[](auto& k) { k.sourceTimeUs = 1; }, [](auto& k) { k.cropRect.left = 0.5; }, [](auto& k) { k.rollDeg = 1; },
         [](auto& k) { k.interpolation = "hold"; }, [](auto& k) { k.lockAfter = true; }});
    // Equality goes down into the layers: it must notice both a changed field in one and an extra
    // copy at the end.
    expectValueEquality<CompositionSegment>(
        {0, 10, {layer}}, {[](auto& s) { s.startUs = 1; }, [](auto& s) { s.endUs = 11; },
                           [](auto& s) { s.videoLayers[0].zIndex = 1; }, [](auto& s) { s.videoLayers.push_back(s.videoLayers[0]); }});
    expectValueEquality<CompositionTransition>(
        {QStringLiteral("t"), CompositionTransitionKind::push, "a#0", "b#0", 0, 10, CompositionProgressCurve::linear,
         nlohmann::ordered_json{{"schemaVersion", 1}, {"direction", "left"}}},
        {[](auto& t) { t.transitionId = "x"; }, [](auto& t) { t.kind = CompositionTransitionKind::wipe; },
         [](auto& t) { t.outgoingLayerId = "x"; }, [](auto& t) { t.incomingLayerId = "x"; }, [](auto& t) { t.startUs = 1; },
         [](auto& t) { t.endUs = 1; }, [](auto& t) { t.progress = CompositionProgressCurve::smoothstep; },
         [](auto& t) { t.versionedParameters["direction"] = "right"; }});

    // Parameters are maps: their key order does not matter.
    CompositionTransition a{"t", CompositionTransitionKind::wipe, "a", "b", 0, 1, CompositionProgressCurve::linear,
                            nlohmann::ordered_json{{"schemaVersion", 1}, {"softness", 0.5}}};
    CompositionTransition b = a;
    // ordered_json compares objects entry by entry in order, so its own comparison would call
    // these two different. Both equality and hash have to ignore the order.
    b.versionedParameters = nlohmann::ordered_json{{"softness", 0.5}, {"schemaVersion", 1}};
    EXPECT_TRUE(a == b);
    EXPECT_EQ(qHash(a), qHash(b));

    // Spherical views compare by the text their settings write.
    Insta360ClipSettings left;
    left.defaultViewport.yawDeg = 10;
    Insta360ClipSettings same = left;
    EXPECT_TRUE(CompositionSphericalViewportAnimation{left} == CompositionSphericalViewportAnimation{same});
    EXPECT_EQ(qHash(CompositionSphericalViewportAnimation{left}), qHash(CompositionSphericalViewportAnimation{same}));
    // One flag in the settings changes the text they write, and with it the result of the
    // comparison.
    same.directionLock = true;
    EXPECT_FALSE(CompositionSphericalViewportAnimation{left} == CompositionSphericalViewportAnimation{same});

    // -0.0 and 0.0 are equal opacities and hash alike.
    EXPECT_TRUE((CompositionOpacityPoint{0, 0.0}) == (CompositionOpacityPoint{0, -0.0}));
    // The two zeros differ in their sign bit, so a hash over the raw bits would separate them.
    // Equal keys with different hashes would not find each other in a QHash.
    EXPECT_EQ(qHash(CompositionOpacityPoint{0, 0.0}), qHash(CompositionOpacityPoint{0, -0.0}));
}

}  // namespace
}  // namespace kestrovan
