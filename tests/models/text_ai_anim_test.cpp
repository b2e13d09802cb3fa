/*
 * Pins the text animation specification: two phases, for entrance and exit, plus an optional loop,
 * scramble set and layout, and lists of particles and behaviours. Reading from JSON is lenient and
 * clamps numbers, while direct construction and copyWith store what they are given, so a copied
 * value can change once it is written and read again. Writing must keep absent values apart from
 * zeros and reals apart from integers, or the round trip fails. Separate checks hold the two phase
 * name tables against the creation presets, since the reader itself accepts names it does not
 * know.
 */
#include "app/models/text_ai_anim.h"
#include "app/models/text_ai_preset_names.h"
#include "app/models/text_creation_presets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// Wraps a fragment as the "in" phase and reads a complete specification around it, so the phase
// goes through the same path and defaults as stored data. The fragment must be valid JSON, because
// the parser throws before the lenient reader sees anything.
TextAiPhase readIn(const char* inJson) {
    return TextAiAnim::fromJson(ordered_json::parse(std::string(R"({"in": )") + inJson + "}")).inPhase;
}


// The phase name sets: exact, case-sensitive, distinct, and an entrance never counts as an exit.
TEST(TextAiPresetNames, TheEntranceAndExitTablesHoldEveryCreationPresetsNames) {
    // Going through a set makes this a count of distinct names, so a repeated entry in the table
    // does not hide behind the total. Adding a name to either table means updating its number
    // here.
    EXPECT_EQ(std::set<std::string_view>(kTextAiEntranceNames.begin(), kTextAiEntranceNames.end()).size(), 45u);
    EXPECT_EQ(std::set<std::string_view>(kTextAiExitNames.begin(), kTextAiExitNames.end()).size(), 39u);
    EXPECT_TRUE(isTextAiEntranceName(QStringLiteral("wordSwapPopIn")));
    EXPECT_FALSE(isTextAiEntranceName(QStringLiteral("fadein")));
    EXPECT_FALSE(isTextAiEntranceName(QStringLiteral("fadeOut")));
    EXPECT_TRUE(isTextAiExitName(QStringLiteral("burnAway")));
    EXPECT_FALSE(isTextAiExitName(QStringLiteral("riseIn")));
    for (const TextCreationPreset& preset : textCreationPresets()) {
        // Must be an ASSERT, as the lines below go through the pointer.
        ASSERT_TRUE(preset.data.aiAnim != nullptr) << preset.id.toStdString();
        EXPECT_TRUE(isTextAiEntranceName(preset.data.aiAnim->inPhase.preset.value_or(QString()))) << preset.id.toStdString();
        EXPECT_TRUE(isTextAiExitName(preset.data.aiAnim->outPhase.preset.value_or(QString()))) << preset.id.toStdString();
    }
}

}  // namespace

TEST(TextAiAnim, EmptyObjectReadsAsTheDefaultSpec) {
    const TextAiAnim anim = TextAiAnim::fromJson(ordered_json::object());
    // The reader's fallbacks and the member initialisers are two sources of defaults; this holds
    // them to the same values.
    EXPECT_EQ(anim, TextAiAnim{});
    EXPECT_EQ(anim.inPhase.durationMs, 500);
    EXPECT_EQ(anim.inPhase.unit, TextAiUnit::block);
    EXPECT_EQ(anim.inPhase.preset, QString("fadeIn"));
    EXPECT_EQ(anim.inPhase.order, TextAiOrder::forward);
    EXPECT_EQ(anim.outPhase.preset, QString("fadeOut"));
    EXPECT_FALSE(anim.loop || anim.scrambleSet || anim.layout);
    EXPECT_TRUE(anim.particles.empty() && anim.behaviors.empty());
    // Not even an object: the default spec all the same.
    EXPECT_EQ(TextAiAnim::fromJson(ordered_json(3)), TextAiAnim{});
    // A phase that is not an object falls back on its own side: "in" to a fadeIn phase and "out"
    // to a fadeOut one.
    EXPECT_EQ(TextAiAnim::fromJson(ordered_json::parse(R"({"in": 3, "out": "x"})")), TextAiAnim{});
}

// Absent and null mean different things here. A missing key gives the phase's default name,
// whereas null or a value of the wrong type gives no preset at all. Treating null as absent would
// bring back an animation that had been switched off.
TEST(TextAiAnim, PresetKeyAbsentNullOrMistyped) {
    EXPECT_EQ(readIn("{}").preset, QString("fadeIn"));
    EXPECT_FALSE(readIn(R"({"preset": null})").preset.has_value());
    EXPECT_FALSE(readIn(R"({"preset": 3})").preset.has_value());
    // Names are not checked against the tables on read, so an unknown one is kept as it stands.
    EXPECT_EQ(readIn(R"({"preset": "anyName"})").preset, QString("anyName"));
    const auto out = TextAiAnim::fromJson(ordered_json::parse(R"({"out": {}})")).outPhase;
    EXPECT_EQ(out.preset, QString("fadeOut"));
}

TEST(TextAiAnim, NumbersAreCutAndClampedOnRead) {
    struct Case {
        // Durations are held to 100..300000 ms and fractions are cut, so 250.9 becomes 250. Text
        // is not converted; "500" yields 500 only because that is the default.
        const char* json;
        int durationMs;
    } cases[] = {{R"({"durationMs": 50})", 100},
                 {R"({"durationMs": 999999})", 300000},
                 {R"({"durationMs": 250.9})", 250},
                 {R"({"durationMs": "500"})", 500}};
    for (const auto& c : cases) EXPECT_EQ(readIn(c.json).durationMs, c.durationMs) << c.json;

    // Stagger is capped at 0.7. A mistyped value reads as none, and a stored 0 stays a real value,
    // distinct from none.
    EXPECT_EQ(readIn(R"({"stagger": 0.9})").stagger, 0.7);
    EXPECT_FALSE(readIn(R"({"stagger": "0.2"})").stagger.has_value());
    EXPECT_EQ(readIn(R"({"stagger": 0})").stagger, 0.0);
    // Seeds are held to 0..2147483647. The value 4294967296 is 2^32, which a plain narrowing to 32
    // bits would typically turn into 0, so the clamp has to come before the conversion.
    EXPECT_EQ(readIn(R"({"seed": -5})").seed, 0);
    EXPECT_EQ(readIn(R"({"seed": 4294967296})").seed, 2147483647);
    EXPECT_FALSE(readIn(R"({"seed": "7"})").seed.has_value());

    const auto loop = TextAiAnim::fromJson(ordered_json::parse(R"({"loop": {"periodMs": 10, "loopMode": "pingPong"}})")).loop;
    ASSERT_TRUE(loop);
    // 10 is raised to the shortest period the reader allows, 600 ms.
    EXPECT_EQ(loop->periodMs, 600);
    EXPECT_EQ(loop->loopMode, TextAiLoopMode::pingPong);
}

TEST(TextAiAnim, NestedRecordsFallBackWhenMalformed) {
    // An unknown mode name discards the whole timing record instead of filling it with defaults.
    EXPECT_FALSE(readIn(R"({"timing": {"mode": "fixed"}})").timing.has_value());
    // With a known mode, the fields recover one by one: the interval of 10 is raised to 25 and the
    // missing transition becomes 160.
    const auto timing = readIn(R"({"timing": {"mode": "fixedRate", "intervalMs": 10}})").timing;
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->intervalMs, 25);
    EXPECT_EQ(timing->transitionMs, 160);
    EXPECT_FALSE(readIn(R"({"beam": {"style": ""}})").beam.has_value());
    const auto beam = readIn(R"({"beam": {"style": "caret", "color": 4294967295}})").beam;
    ASSERT_TRUE(beam);
    // This colour is 0xFFFFFFFF, which does not fit a signed 32-bit integer; read through one, it
    // would come out as -1.
    EXPECT_EQ(beam->color, 4294967295LL);
    // The JSON spelling "char" differs from the enumerator, character, so the name mapping cannot
    // be derived from the code's identifiers.
    EXPECT_EQ(readIn(R"({"unit": "char", "order": "centerOut", "falloff": "smooth"})").unit, TextAiUnit::character);
    EXPECT_FALSE(readIn(R"({"falloff": "Smooth"})").falloff.has_value());
}

TEST(TextAiAnim, LayoutNeedsThreeToTenPoints) {
    // Builds a path with the given number of points and passes it to the layout reader. The extra
    // text is the inside of an object, such as a key and its value, and the path is set last, so
    // it wins over one given there.
    auto layoutWith = [](int points, const char* extra) {
        ordered_json path = ordered_json::array();
        for (int i = 0; i < points; ++i) path.push_back({{"x", 0.1 * i}, {"y", 0.2}});
        ordered_json json = ordered_json::parse(std::string("{") + extra + "}");
        json["path"] = path;
        return TextAiLayout::fromJson(json);
    };
    // Both ends of the range are tested: 2 and 11 points give no layout, while 3 and 10 are
    // accepted. Too long a path is rejected outright and not shortened.
    EXPECT_FALSE(layoutWith(2, ""));
    EXPECT_FALSE(layoutWith(11, ""));
    EXPECT_TRUE(layoutWith(3, ""));
    EXPECT_TRUE(layoutWith(10, ""));
    // Non-object entries are skipped before counting.
    const auto mixed = TextAiLayout::fromJson(ordered_json::parse(
        R"({"path": [{"x": 0}, {"x": 1}, 5, {"x": 0.5}, {"x": 2, "y": "a"}], "closed": "true", "orientToPath": true})"));
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->path.size(), 4u);
    EXPECT_EQ(mixed->path[3], (TextAiPoint{1, 0.5}));
    EXPECT_FALSE(mixed->closed);
    EXPECT_TRUE(mixed->orientToPath);
    // A missing anchor falls to the middle of the unit square.
    EXPECT_EQ(mixed->anchor, (TextAiPoint{0.5, 0.5}));
}

TEST(TextAiAnim, WritesEveryKeyWithNullsAndRealsKeptApart) {
    TextAiAnim anim;
    anim.behaviors.push_back({QStringLiteral("caretBlink"), 1, 1, std::nullopt});
    const ordered_json json = anim.toJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    // An unset loop or scrambleSet is still written, as null, but an unset layout has no key at
    // all. Readers of the output must test for its presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"in", "out", "loop", "scrambleSet", "particles", "behaviors"}));
    EXPECT_TRUE(json["loop"].is_null());
    EXPECT_EQ(json["behaviors"][0].dump(), R"({"name":"caretBlink","intensity":1.0,"speed":1.0,"direction":null})");
    // The integer 500 has no fraction here, whereas the behaviour above writes its intensity as
    // 1.0 even though it was built from the integer 1.
    EXPECT_EQ(json["in"].dump(),
              R"({"durationMs":500,"unit":"block","props":[],"preset":"fadeIn","stagger":null,"direction":null,)"
              R"("beam":null,"order":"forward","seed":null,"falloff":null,"timing":null})");
}

TEST(TextAiAnim, SeedNoneAndZeroDifferInValueAndJson) {
    // Both phases share the same preset, so the seed alone separates them. A seed of 0 is a real
    // choice and must not be folded into none by a truth test on the number.
    TextAiPhase none = TextAiPhase::withPreset("riseIn");
    TextAiPhase zero = none;
    zero.seed = 0;
    EXPECT_NE(none, zero);
    EXPECT_TRUE(none.toJson()["seed"].is_null());
    EXPECT_EQ(zero.toJson()["seed"], 0);
}

TEST(TextAiAnim, FullSpecRoundTrips) {
    // Values are chosen to survive the read clamps: stagger 0.25 is below 0.7, the particle count
    // 14 is below 40, and the layout has three points. A value outside its range would come back
    // altered and fail the comparison for the wrong reason.
    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset("wordPunchIn");
    anim.inPhase.unit = TextAiUnit::word;
    anim.inPhase.props = {{"opacity", "1 - bounce(t)"}};
    anim.inPhase.stagger = 0.25;
    anim.inPhase.direction = TextAiDirection::left;
    anim.inPhase.beam = TextAiBeam{"caret", std::nullopt};
    anim.inPhase.order = TextAiOrder::randomSeeded;
    anim.inPhase.seed = 42;
    anim.inPhase.falloff = TextAiFalloff::triangle;
    anim.inPhase.timing = TextAiPhaseTiming{300, 120};
    // An exit without a preset must be written as null. If the key were left out, the reader would
    // put fadeOut back and the two would differ.
    anim.outPhase.preset.reset();
    anim.loop = TextAiLoop{};
    anim.loop->seed = 3;
    anim.scrambleSet = "matrix";
    TextAiParticle particle;
    particle.preset = "heartFloat";
    particle.at = TextAiParticleAt::inEnd;
    particle.color = 0xFFFB7185;
    particle.count = 14;
    particle.charset = "hearts";
    particle.size = 1.5;
    anim.particles = {particle, TextAiParticle{}};
    anim.behaviors = {{"impactShake", 0.45, 2, TextAiDirection::up}};
    anim.layout = TextAiLayout{{{0.08, 0.68}, {0.32, 0.34}, {0.92, 0.62}}, true, true, {0.25, 0.75}};

    const auto text = anim.toJson().dump();
    const TextAiAnim back = TextAiAnim::fromJson(ordered_json::parse(text));
    EXPECT_EQ(back, anim);
    // Equal values could still be written in another order or number form; comparing the text
    // rules that out.
    EXPECT_EQ(back.toJson().dump(), text);
    EXPECT_EQ(TextAiAnim::fromJson(TextAiAnim{}.toJson()), TextAiAnim{});
}

TEST(TextAiAnim, EqualityIsByValueElementByElement) {
    TextAiAnim a, b;
    a.behaviors = {{"breatheSoft", 0.45, 1, std::nullopt}};
    b.behaviors = a.behaviors;
    EXPECT_EQ(a, b);
    b.behaviors[0].intensity = 0.46;
    EXPECT_NE(a, b);
    b = a;
    // The third assignment matters because b now equals a in all but the layout, so only the
    // layout can cause the difference.
    b.layout = TextAiLayout{{{0, 0}, {1, 1}, {0.5, 0.5}}, false, false, {}};
    EXPECT_NE(a, b);
    // Timing compares its interval and transition only.
    EXPECT_EQ((TextAiPhaseTiming{400, 160}), TextAiPhaseTiming{});
}

TEST(TextAiAnim, CopiesKeepValuesUnclamped) {
    const TextAiAnim anim = TextAiAnim::fromJson(ordered_json::parse(
        R"({"in": {"preset": "riseIn", "stagger": 0.3, "direction": "up"}, "scrambleSet": "digits",
            "layout": {"path": [{}, {}, {}]}})"));
    // Fields not named in the argument keep their old value; setValue stores a new one and
    // clearValue removes it, which a plain optional could not tell apart from "leave alone". Both
    // 20 and 10 lie below the read minimums of 100 and 25, showing that copies skip the clamps.
    const TextAiPhase phase = anim.inPhase.copyWith({.durationMs = 20, .preset = clearValue<QString>(),
                                                     .timing = setValue(TextAiPhaseTiming{10, 10})});
    EXPECT_EQ(phase.durationMs, 20);
    EXPECT_FALSE(phase.preset.has_value());
    EXPECT_EQ(phase.direction, TextAiDirection::up);
    EXPECT_EQ(phase.stagger, 0.3);
    EXPECT_EQ(phase.timing->intervalMs, 10);

    const TextAiAnim copy = anim.copyWith({.inPhase = phase, .layout = clearValue<TextAiLayout>()});
    EXPECT_EQ(copy.inPhase, phase);
    EXPECT_FALSE(copy.layout.has_value());
    EXPECT_EQ(copy.scrambleSet, QString("digits"));
    // An empty argument changes nothing, so the layout that the copy above cleared is still
    // present in the source.
    EXPECT_TRUE(anim.copyWith({}).layout.has_value());
}

TEST(TextAiAnim, CopiesClearOnlyTheClearableFieldsAndKeepTheRest) {
    TextAiPhase phase = TextAiPhase::withPreset("riseIn");
    phase.stagger = 0.4;
    phase.direction = TextAiDirection::left;
    phase.beam = TextAiBeam{"caret", 0xFF00FF00};
    phase.seed = 11;
    phase.falloff = TextAiFalloff::round;
    phase.timing = TextAiPhaseTiming{300, 100};
    // Two optional fields are cleared and two plain ones replaced in a single call; the checks
    // that follow cover the fields that must come through untouched.
    const TextAiPhase cleared = phase.copyWith(
        {.unit = TextAiUnit::word, .direction = clearValue<TextAiDirection>(), .order = TextAiOrder::reverse,
         .timing = clearValue<TextAiPhaseTiming>()});
    EXPECT_FALSE(cleared.direction.has_value());
    EXPECT_FALSE(cleared.timing.has_value());
    EXPECT_EQ(cleared.unit, TextAiUnit::word);
    EXPECT_EQ(cleared.order, TextAiOrder::reverse);
    EXPECT_EQ(cleared.preset, QString("riseIn"));
    EXPECT_EQ(cleared.stagger, 0.4);
    EXPECT_EQ(cleared.beam, phase.beam);
    EXPECT_EQ(cleared.seed, 11);
    EXPECT_EQ(cleared.falloff, TextAiFalloff::round);
    EXPECT_EQ(phase.copyWith({}), phase);
    // Neither the preset name nor the track expression is validated when copied, so an incomplete
    // expression such as "1-" is stored as text.
    const TextAiPhase set = phase.copyWith({.props = std::vector<TextAiTrack>{{"nope", "1-"}},
                                            .preset = setValue<QString>("notAPreset"),
                                            .direction = setValue(TextAiDirection::down)});
    EXPECT_EQ(set.preset, QString("notAPreset"));
    EXPECT_EQ(set.direction, TextAiDirection::down);
    ASSERT_EQ(set.props.size(), 1u);

    TextAiAnim anim;
    // The particle count of 99 would be cut to 40 if the reader's limits applied; here it must
    // pass through the copy unchanged, like this long period.
    anim.loop = TextAiLoop{.periodMs = 100000};
    anim.scrambleSet = "blocks";
    anim.particles = {TextAiParticle{.preset = "sparkle", .count = 99}};
    anim.behaviors = {{"glowBreathe", 1, 1, std::nullopt}};
    // An empty list replaces the old behaviours, so "empty" and "not given" stay distinct for
    // lists too.
    const TextAiAnim copy = anim.copyWith({.outPhase = phase, .behaviors = std::vector<TextAiBehavior>{},
                                           .layout = setValue(TextAiLayout{})});
    EXPECT_EQ(copy.loop, anim.loop);
    EXPECT_EQ(copy.loop->periodMs, 100000);
    EXPECT_EQ(copy.scrambleSet, anim.scrambleSet);
    EXPECT_EQ(copy.particles, anim.particles);
    EXPECT_EQ(copy.particles[0].count, 99);
    EXPECT_TRUE(copy.behaviors.empty());
    EXPECT_EQ(copy.outPhase, phase);
    EXPECT_EQ(copy.inPhase, anim.inPhase);
    // Unclamped: a layout of no points is stored as given.
    ASSERT_TRUE(copy.layout);
    EXPECT_TRUE(copy.layout->path.empty());
}

TEST(TextAiAnim, ListEqualsIsIdentityOrPairwiseEquality) {
    const std::vector<TextAiBehavior> nan{{"glowBreathe", std::nan(""), 1, std::nullopt}};
    // NaN is unequal to itself, so this can hold only through a shortcut for comparing a list with
    // itself. The copy below has no such shortcut and compares unequal.
    EXPECT_TRUE(listEquals(nan, nan));  // the same list object
    const std::vector<TextAiBehavior> nanCopy = nan;
    EXPECT_FALSE(listEquals(nan, nanCopy));  // reals compare numerically

    const std::vector<TextAiTrack> a{{"opacity", "t"}, {"scale", "1"}};
    // Order and length both count: the same two tracks swapped, or the first one alone, are not
    // equal to the original list.
    EXPECT_TRUE(listEquals(a, std::vector<TextAiTrack>{{"opacity", "t"}, {"scale", "1"}}));
    EXPECT_FALSE(listEquals(a, std::vector<TextAiTrack>{{"scale", "1"}, {"opacity", "t"}}));
    EXPECT_FALSE(listEquals(a, std::vector<TextAiTrack>{{"opacity", "t"}}));
    EXPECT_TRUE(listEquals(std::vector<TextAiPoint>{}, std::vector<TextAiPoint>{}));
}

TEST(TextAiAnim, BehaviourAndParticleNumbersAreClampedOnRead) {
    // Entries that are not objects are skipped, but an object with bad fields is kept and
    // repaired. That is why three behaviour entries give two records, and the particle with an
    // unknown position still appears.
    const TextAiAnim anim = TextAiAnim::fromJson(ordered_json::parse(
        R"({"behaviors": [{"name": "glowBreathe", "intensity": 5, "speed": 0.1}, 7,
                          {"name": 3, "intensity": "x", "direction": "Up"}],
            "particles": [{"preset": "sparkle", "count": 0}, {"count": 99, "at": "inEnd"}, {"at": "nowhere"}]})"));
    ASSERT_EQ(anim.behaviors.size(), 2u);
    // Intensity 5 is cut to 2.0, and speed 0.1 is raised to 0.25.
    EXPECT_EQ(anim.behaviors[0].intensity, 2.0);
    EXPECT_EQ(anim.behaviors[0].speed, 0.25);
    // The numeric name reads as empty text, the text intensity as 1, and "Up" as no direction,
    // because direction names are case-sensitive.
    EXPECT_EQ(anim.behaviors[1], (TextAiBehavior{"", 1, 1, std::nullopt}));
    ASSERT_EQ(anim.particles.size(), 3u);
    // Counts are held to 1..40, so 0 becomes 1 and 99 becomes 40. A missing or unknown position
    // reads as loop.
    EXPECT_EQ(anim.particles[0].count, 1);
    EXPECT_EQ(anim.particles[0].at, TextAiParticleAt::loop);
    EXPECT_EQ(anim.particles[1].count, 40);
    EXPECT_EQ(anim.particles[1].at, TextAiParticleAt::inEnd);
    EXPECT_EQ(anim.particles[2].at, TextAiParticleAt::loop);
    EXPECT_EQ(anim.behaviors[0].toJson()["intensity"].dump(), "2.0");
}
