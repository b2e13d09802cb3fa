/*
 * Pins the title record, made of text, style, animations and optional links to presets and an AI
 * animation, and the code that proposes how to break a title over two lines. JSON reading repairs
 * most bad values in place, but a few text keys of the wrong type make it throw. Some style sizes
 * are limited on read and others kept as stored, while copyWith applies no limits. Fields that are
 * not set are left out on writing, and the AI version is tied to the AI specification, so a
 * version on its own is lost on a round trip. The split tests check proposal order, Unicode
 * handling and early stopping.
 */
#include "app/models/text_overlay_data.h"
#include "app/models/title_line_splits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// Returns the keys in document order, which ordered_json keeps; comparing against a list therefore
// catches a moved key as well as a missing one.
std::vector<std::string> textDocumentKeysOf(const ordered_json& json) {
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

// Malformed text throws from the parser itself, so inputs must be valid JSON even in tests about
// bad data.
TextOverlayData readTextData(const char* text) { return TextOverlayData::fromJson(ordered_json::parse(text)); }

// A record with every optional field set and no default left.
TextOverlayData fullRecord() {
    // The values stay within what the reader accepts, since the round trip must give them back
    // exactly. The two durations, 100 and 300000, sit right on the limits, which shows that the
    // limits themselves are allowed.
    TextOverlayData data;
    data.content = QStringLiteral("Line one\nLET’S GO!");
    data.style.fontFamily = "bebasNeue";
    data.style.fontSizeFrac = 0.1;
    data.style.fontWeightIndex = 2000;
    data.style.italic = true;
    data.style.letterSpacingEm = 0.02;
    data.style.lineHeight = 1.0;
    data.style.align = TextOverlayAlign::right;
    data.style.fillColor = 0x00FFFFFF;
    data.style.fillGradientColor = 0xFFA78BFA;
    data.style.strokeWidthEm = 0.045;
    data.style.strokeColor = 4294967295LL;
    data.style.shadow = TextShadowStyle{0x99000000, 0.1, 0.0, 0.09};
    data.style.glow = TextGlowStyle{0xFF22D3EE, 0.3};
    data.style.background = TextBackgroundStyle{0xCC0F172A, 0.5, 0, true, "zigzag"};
    data.style.accentColor = 0xFF34D399;
    data.style.highlightColor = 0xFFFACC15;
    data.style.gradientAngleDeg = 45.0;
    data.animations.inAnim = {TextAnimKind::slide, 100, TextAnimDirection::left};
    data.animations.outAnim = {TextAnimKind::glitch, 300000, TextAnimDirection::down};
    data.animations.loopAnim = {TextLoopKind::floating, TextLoopSpeed::fast};
    data.presetId = "banner";
    TextAiAnim anim;
    anim.behaviors = {{"glowBreathe", 1, 1, std::nullopt}};
    // The specification is held as a shared pointer to const, so copies of the record can point at
    // one object without being able to change it through that pointer.
    data.aiAnim = std::make_shared<const TextAiAnim>(anim);
    // Survives writing only because aiAnim is also set; see the version test below.
    data.aiSpecVersion = 3;
    data.sourceAiMediaId = "media-7";
    data.creationPresetId = "neonSignal";
    return data;
}

}  // namespace

TEST(TextOverlayData, EmptyObjectReadsAsTheDefaultTitle) {
    const TextOverlayData data = TextOverlayData::fromJson(ordered_json::object());
    EXPECT_EQ(data.content, QString("Your text"));
    EXPECT_EQ(data.style, TextOverlayStyle{});
    // In and out share one set of defaults, a 500 ms fade with direction up, so one loop covers
    // both.
    for (const auto& anim : {data.animations.inAnim, data.animations.outAnim}) {
        EXPECT_EQ(anim.kind, TextAnimKind::fade);
        EXPECT_EQ(anim.durationMs, 500);
        EXPECT_EQ(anim.direction, TextAnimDirection::up);
    }
    EXPECT_EQ(data.animations.loopAnim.kind, TextLoopKind::none);
    EXPECT_EQ(data.animations.loopAnim.speed, TextLoopSpeed::normal);
    EXPECT_FALSE(data.aiAnim || data.presetId || data.sourceAiMediaId || data.creationPresetId);
    EXPECT_EQ(data.aiSpecVersion, 1);

    const ordered_json json = data.toJson();
    // Absent optionals produce no key, unlike the AI animation's own writer, which puts null for
    // most of them.
    EXPECT_EQ(textDocumentKeysOf(json), (std::vector<std::string>{"content", "style", "animations"}));
    // Colours are unsigned 32-bit values written in decimal: 4294967295 is 0xFFFFFFFF and
    // 4278190080 is 0xFF000000. None of the optional style parts, such as shadow or glow, appears.
    EXPECT_EQ(json["style"].dump(),
              R"({"fontFamily":"inter","fontSizeFrac":0.07,"fontWeightIndex":600,"italic":false,)"
              R"("letterSpacingEm":0.0,"lineHeight":1.2,"align":"center","fillColor":4294967295,)"
              R"("strokeWidthEm":0.0,"strokeColor":4278190080})");
    EXPECT_EQ(json["animations"].dump(),
              R"({"in":{"kind":"fade","durationMs":500,"direction":"up"},)"
              R"("out":{"kind":"fade","durationMs":500,"direction":"up"},"loop":{"kind":"none","speed":"normal"}})");
}

TEST(TextOverlayData, AnimReaderDefaultsAndClamps) {
    // An unknown kind and a missing phase are handled differently. Here "in" exists but names no
    // known kind, so it becomes none; "out" is missing altogether and gets the default fade.
    const auto bogus = readTextData(R"({"animations": {"in": {"kind": "bogus"}}})").animations;
    EXPECT_EQ(bogus.inAnim, (TextAnimSpec{TextAnimKind::none, 500, TextAnimDirection::up}));
    EXPECT_EQ(bogus.outAnim, TextAnimSpec{});  // no "out": fade 500 up
    struct Case {
        const char* duration;
        int ms;
    } cases[] = {{"20", 100}, {"999999", 300000}, {"750.9", 750}, {"\"750\"", 500}, {"-4", 100}};
    for (const auto& c : cases) {
        const auto json = std::string(R"({"animations": {"out": {"kind": "zoom", "durationMs": )") + c.duration + "}}}";
        EXPECT_EQ(readTextData(json.c_str()).animations.outAnim.durationMs, c.ms) << c.duration;
    }
    // "float" is the stored spelling of the enumerator floating. "Fast" has the wrong case, so the
    // speed falls back to normal while the kind is still read.
    const auto loop = readTextData(R"({"animations": {"loop": {"kind": "float", "speed": "Fast"}}})").animations.loopAnim;
    EXPECT_EQ(loop.kind, TextLoopKind::floating);
    EXPECT_EQ(loop.speed, TextLoopSpeed::normal);
}

TEST(TextOverlayData, VersionFlagsAndShapeReadLeniently) {
    // 1 is the lowest version: 0 and negative numbers are raised to it, and text falls back to it.
    EXPECT_EQ(readTextData(R"({"aiSpecVersion": 0})").aiSpecVersion, 1);
    EXPECT_EQ(readTextData(R"({"aiSpecVersion": -3})").aiSpecVersion, 1);
    EXPECT_EQ(readTextData(R"({"aiSpecVersion": "2"})").aiSpecVersion, 1);

    // Kept without an AI spec, written only together with one.
    const TextOverlayData kept = readTextData(R"({"aiSpecVersion": 4})");
    EXPECT_EQ(kept.aiSpecVersion, 4);
    EXPECT_FALSE(kept.toJson().contains("aiSpecVersion"));
    // An empty object is enough to count as an AI specification, so the version is now written. An
    // array, as tested below, gives no specification.
    const ordered_json withAi = readTextData(R"({"aiSpecVersion": 4, "aiAnim": {}})").toJson();
    EXPECT_EQ(textDocumentKeysOf(withAi), (std::vector<std::string>{"content", "style", "animations", "aiAnim", "aiSpecVersion"}));
    EXPECT_EQ(withAi["aiSpecVersion"], 4);
    EXPECT_FALSE(readTextData(R"({"aiAnim": []})").aiAnim);

    // Each part recovers on its own. The text "true" is not a boolean, so the flags stay false; a
    // shadow that is not an object reads as none; and the background is kept even though one of
    // its fields is bad.
    const TextOverlayStyle style =
        readTextData(R"({"style": {"italic": "true", "background": {"fillCanvas": "true", "shape": "zigzag"}, "shadow": 1}})").style;
    EXPECT_FALSE(style.italic);
    ASSERT_TRUE(style.background);
    EXPECT_FALSE(style.background->fillCanvas);
    EXPECT_EQ(style.background->shape, QString("zigzag"));
    EXPECT_EQ(style.toJson()["background"]["shape"], "zigzag");
    EXPECT_FALSE(style.shadow.has_value());
    EXPECT_EQ(readTextData(R"({"style": {"background": {"shape": 4}}})").style.background->shape, QString("rect"));
    // The weight has no lower limit at 100: 50 is kept. A fraction is cut, so 2000.7 becomes 2000,
    // even beside an alignment name that is not known.
    EXPECT_EQ(readTextData(R"({"style": {"fontWeightIndex": 50}})").style.fontWeightIndex, 50);
    EXPECT_EQ(readTextData(R"({"style": {"fontWeightIndex": 2000.7, "align": "justify"}})").style.fontWeightIndex, 2000);
    // A style of the wrong type and a numeric media id are ignored, and keys after them are still
    // read.
    EXPECT_EQ(readTextData(R"({"style": 3, "sourceAiMediaId": 5, "creationPresetId": "x"})").creationPresetId, QString("x"));
    EXPECT_FALSE(readTextData(R"({"sourceAiMediaId": 5})").sourceAiMediaId.has_value());
}

TEST(TextOverlayData, OutlineBlurAndGlowAreHeldToTheEditorsRange) {
    // Their paint cost grows with the width in pixels: a stored 65535 took minutes per frame.
    struct Case {
        const char* style;
        double strokeWidthEm, blurEm, glowRadiusEm;
    };
    // On read the outline is held to 0..0.12, shadow blur to 0..0.5 and glow radius to 0..1.0. The
    // third row lies inside all three and comes through unchanged. In the last row the empty
    // records still create a shadow and a glow, with the defaults 0.08 and 0.25, and the mistyped
    // outline reads as 0.
    const Case cases[] = {
        {R"({"strokeWidthEm": 65535, "shadow": {"blurEm": 1e300}, "glow": {"radiusEm": 65535}})", 0.12, 0.5, 1.0},
        {R"({"strokeWidthEm": -3, "shadow": {"blurEm": -1}, "glow": {"radiusEm": -0.5}})", 0, 0, 0},
        {R"({"strokeWidthEm": 0.07, "shadow": {"blurEm": 0.45}, "glow": {"radiusEm": 0.3}})", 0.07, 0.45, 0.3},
        {R"({"strokeWidthEm": "wide", "shadow": {}, "glow": {}})", 0, 0.08, 0.25},
    };
    for (const Case& c : cases) {
        const TextOverlayStyle style = TextOverlayStyle::fromJson(ordered_json::parse(c.style));
        EXPECT_DOUBLE_EQ(style.strokeWidthEm, c.strokeWidthEm) << c.style;
        // Both optionals are read through below, so the test has to stop here if either is
        // missing.
        ASSERT_TRUE(style.shadow && style.glow) << c.style;
        EXPECT_DOUBLE_EQ(style.shadow->blurEm, c.blurEm) << c.style;
        EXPECT_DOUBLE_EQ(style.glow->radiusEm, c.glowRadiusEm) << c.style;
    }
    // Fields that cost nothing extra when large keep what was stored.
    const TextOverlayStyle wide = readTextData(R"({"style": {"fontSizeFrac": 4, "letterSpacingEm": 9, "lineHeight": 30,
                                                     "shadow": {"offsetXEm": 40}, "background": {"paddingEm": 50}}})")
                                      .style;
    EXPECT_EQ(wide.fontSizeFrac, 4);
    // Only a size no title can have is held, as every Em size follows from it and turned infinite.
    EXPECT_EQ(readTextData(R"({"style": {"fontSizeFrac": 1.7976931348623157e308}})").style.fontSizeFrac, 4);
    EXPECT_EQ(wide.letterSpacingEm, 9);
    EXPECT_EQ(wide.lineHeight, 30);
    EXPECT_EQ(wide.shadow->offsetXEm, 40);
    EXPECT_EQ(wide.background->paddingEm, 50);
}

TEST(TextOverlayData, MistypedKeyStringsFailTheRead) {
    // These text keys are the strict ones: a number, boolean, array or object in them throws
    // TextOverlayFormatError instead of falling back. Callers that load stored titles have to
    // expect it, although other bad values are repaired silently.
    for (const char* json : {R"({"content": 5})", R"({"presetId": true})", R"({"style": {"fontFamily": ["inter"]}})",
                             R"({"content": {}})"}) {
        EXPECT_THROW(readTextData(json), TextOverlayFormatError) << json;
    }
    // Null counts as absent.
    const TextOverlayData nulls = readTextData(R"({"content": null, "presetId": null, "style": {"fontFamily": null}})");
    EXPECT_EQ(nulls.content, QString("Your text"));
    EXPECT_FALSE(nulls.presetId.has_value());
    EXPECT_EQ(nulls.style.fontFamily, QString("inter"));
}

TEST(TextOverlayData, WriteThenReadGivesAnEqualRecord) {
    TextOverlayData data = fullRecord();
    const std::string text = data.toJson().dump();
    const TextOverlayData back = TextOverlayData::fromJson(ordered_json::parse(text));
    EXPECT_EQ(back, data);
    // Writing the re-read record must give the same text, which also catches a change in key order
    // or number form that value equality would miss.
    EXPECT_EQ(back.toJson().dump(), text);

    const ordered_json json = ordered_json::parse(text);
    EXPECT_EQ(textDocumentKeysOf(json), (std::vector<std::string>{"content", "style", "animations", "presetId", "aiAnim",
                                                      "aiSpecVersion", "sourceAiMediaId", "creationPresetId"}));
    EXPECT_EQ(textDocumentKeysOf(json["style"]),
              (std::vector<std::string>{"fontFamily", "fontSizeFrac", "fontWeightIndex", "italic", "letterSpacingEm",
                                        "lineHeight", "align", "fillColor", "fillGradientColor", "strokeWidthEm",
                                        "strokeColor", "shadow", "glow", "background", "accentColor",
                                        "highlightColor", "gradientAngleDeg"}));
    // Reals keep their fraction even when whole, so 1.0 and 0.0 are not written as integers, while
    // colours must stay integers.
    EXPECT_NE(text.find(R"("lineHeight":1.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("strokeColor":4294967295)"), std::string::npos);
    EXPECT_NE(text.find(R"("offsetXEm":0.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("gradientAngleDeg":45.0)"), std::string::npos);
    EXPECT_TRUE(json["style"]["fillColor"].is_number_integer());

    // Without an AI spec the version is not written, so only version 1 survives the trip.
    data.aiAnim.reset();
    data.aiSpecVersion = 1;
    EXPECT_EQ(TextOverlayData::fromJson(data.toJson()), data);
}

TEST(TextOverlayData, CopyWithKeepsSetsAndClears) {
    const TextOverlayData data = fullRecord();
    EXPECT_EQ(data.copyWith({}), data);

    // Clearing the AI animation leaves aiSpecVersion at 3. The two fields are independent in
    // memory and are tied together only on writing, so this copy would come back from JSON with
    // version 1.
    const TextOverlayData cleared = data.copyWith({.presetId = clearValue<QString>(), .aiAnim = clearValue<TextAiAnim>()});
    EXPECT_FALSE(cleared.presetId.has_value());
    EXPECT_FALSE(cleared.aiAnim);
    EXPECT_EQ(cleared.sourceAiMediaId, data.sourceAiMediaId);
    EXPECT_EQ(cleared.aiSpecVersion, 3);
    EXPECT_EQ(cleared.creationPresetId, QString("neonSignal"));

    const TextOverlayData set = data.copyWith({.content = QString("New"), .presetId = setValue<QString>("pill")});
    EXPECT_EQ(set.content, QString("New"));
    EXPECT_EQ(set.presetId, QString("pill"));
    EXPECT_EQ(set.style, data.style);

    // Copies take values as they are, including a negative angle, and a cleared shadow leaves the
    // glow beside it alone.
    const TextOverlayStyle style = data.style.copyWith({.fontWeightIndex = 50, .shadow = clearValue<TextShadowStyle>(),
                                                        .gradientAngleDeg = setValue(-10.0)});
    EXPECT_EQ(style.fontWeightIndex, 50);
    EXPECT_FALSE(style.shadow.has_value());
    EXPECT_EQ(style.gradientAngleDeg, -10.0);
    EXPECT_EQ(style.glow, data.style.glow);

    // 20 lies below the 100 ms minimum of the reader, which does not apply to copies.
    EXPECT_EQ(TextAnimSpec{}.copyWith({.durationMs = 20}).durationMs, 20);
    // Nested parts are replaced as a whole: a new loop is first built from its own defaults, then
    // put into the animations, and the entrance keeps its default.
    const auto animations = TextOverlayAnimations{}.copyWith({.loopAnim = TextLoopSpec{}.copyWith({.kind = TextLoopKind::wave})});
    EXPECT_EQ(animations.loopAnim.kind, TextLoopKind::wave);
    EXPECT_EQ(animations.inAnim, TextAnimSpec{});
}

TEST(TextOverlayData, EqualityIsFieldByFieldWithNaNNeverEqual) {
    TextOverlayStyle a, b;
    a.shadow = TextShadowStyle{};
    b.shadow = TextShadowStyle{};
    EXPECT_EQ(a, b);
    b.shadow->offsetYEm = 0.051;
    EXPECT_NE(a, b);

    TextOverlayData x, y;
    // NaN is unequal to NaN, so two records alike in all else still differ. Code that uses
    // equality to detect changes will see a change here each time it compares them.
    x.style.fontSizeFrac = std::nan("");
    y.style.fontSizeFrac = std::nan("");
    EXPECT_NE(x, y);

    TextOverlayData p, q;
    EXPECT_EQ(p, q);  // absent equals absent
    p.aiAnim = std::make_shared<const TextAiAnim>();
    EXPECT_NE(p, q);
    // One specification is default-built and the other read from an empty object, so the pointers
    // differ and only a comparison of what they point to can succeed.
    q.aiAnim = std::make_shared<const TextAiAnim>(TextAiAnim::fromJson(ordered_json::object()));
    EXPECT_EQ(p, q);  // by value, not by identity
    TextAiAnim longer;
    longer.inPhase.durationMs = 501;
    q.aiAnim = std::make_shared<const TextAiAnim>(longer);
    EXPECT_NE(p, q);
    // Copies share one specification object.
    EXPECT_EQ(p.copyWith({.content = QString("x")}).aiAnim.get(), p.aiAnim.get());
}

// ---- Two-line title splits

TEST(TwoLineSplits, ProposalsFollowTheBreakPointsThenTheHalfSplit) {
    // Built from code points because these characters are invisible or easily confused in source
    // text: a no-break space, a byte order mark, an en dash and an em dash.
    const QString nbsp(QChar(0x00A0)), bom(QChar(0xFEFF)), en(QChar(0x2013)), em(QChar(0x2014));
    const QString face = QString::fromUcs4(U"\U0001F600");  // one code point, two UTF-16 units
    // A break is tried at each run of spaces and after each hyphen or dash, left to right. The
    // spaces at the break are dropped, and a split that leaves one side empty is not offered, as
    // with "Go-". In "a - b" the hyphen and the space after it give the same text, and the
    // duplicate is kept. Only when no such break exists is a text of at least ten code points cut
    // in half, rounding down: "  abcdefghij" has 12 with its leading spaces and is cut after 6.
    const struct {
        QString text;
        QStringList proposals;
    } cases[] = {
        {"Hello world", {"Hello\nworld"}},
        {"Mega-Ramp", {"Mega-\nRamp"}},
        {"Top Speed Run", {"Top\nSpeed Run", "Top Speed\nRun"}},
        {"a - b", {"a\n- b", "a -\nb", "a -\nb"}},
        {"Supercalifragilistic", {"Supercalif\nragilistic"}},
        {"Short", {}},
        {"Go-", {}},
        {"  abcdefghij", {"  abcd\nefghij"}},
        {"", {}},
        {"Top  \t Speed", {"Top\nSpeed"}},
        {"Mega" + en + "Ramp" + em + "Run", {"Mega" + en + "\nRamp" + em + "Run", "Mega" + en + "Ramp" + em + "\nRun"}},
        // U+00A0 and U+FEFF break (and are trimmed) like any space.
        {"Hello" + nbsp + "world", {"Hello\nworld"}},
        {"Hello" + bom + "world" + bom, {"Hello\nworld"}},
        {bom + "Hello" + bom, {}},
        // Code points, not UTF-16 units, are counted and cut.
        {face.repeated(9), {}},
        {face.repeated(10), {face.repeated(5) + "\n" + face.repeated(5)}},
        {face.repeated(3) + "abcdefgh", {face.repeated(3) + "ab\ncdefgh"}},
        {"Go-" + face.repeated(8), {"Go-\n" + face.repeated(8)}},
    };
    for (const auto& c : cases) EXPECT_EQ(twoLineSplits(c.text), c.proposals) << c.text.toStdString();
}

TEST(TwoLineSplits, ACallerMayStopEarly) {
    QStringList seen;
    // The visitor returns true to go on and false to stop. It returns false on the second
    // proposal, so the third possible split, before "four", is not delivered.
    visitTwoLineSplits(QStringLiteral("one two three four"), [&](const QString& proposal) {
        seen.append(proposal);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (QStringList{"one\ntwo three four", "one two\nthree four"}));
}
