/*
 * Checks how a parsed animation specification becomes a compiled one that is ready to render.
 * Compiling derives a seed from the specification, settles the preset names, compiles the track
 * expressions and copies the remaining phase fields. The tests build specifications from JSON or
 * directly in code, compile them and compare the phases. The seed depends on the canonical JSON
 * text, so the serialised form of a specification is part of what is pinned here.
 */
#include "app/text_ai/text_ai_compiled_animation.h"

#include "app/models/text_ai_preset_names.h"
#include "app/text_ai/text_ai_canonical_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

TextAiAnim compiledAnimSpec(const char* json) { return TextAiAnim::fromJson(ordered_json::parse(json)); }

}  // namespace

// The literal seeds tie the defaults to their serialised form: adding, renaming or changing a
// default field moves them. The length check comes first and helps to tell a changed text from a
// changed hash.
TEST(TextAiCompiledAnimation, TheDefaultSpecificationHasItsKnownSeed) {
    const TextAiAnim spec = TextAiAnim::fromJson(ordered_json::object());
    EXPECT_EQ(textAiCanonicalJson(spec.toJson()).size(), 406u);
    EXPECT_EQ(textAiAnimationSeed(spec), 3000528182u);
    EXPECT_EQ(TextAiCompiledAnimation::compile(spec).seed(), 3000528182u);

    EXPECT_EQ(textAiAnimationSeed(compiledAnimSpec(R"({"behaviors": [{"name": "glowBreathe"}]})")), 1287832303u);
    // stagger 0.0 is a value, not none.
    EXPECT_EQ(textAiAnimationSeed(compiledAnimSpec(R"({"in": {"stagger": 0}})")), 4265190643u);
}

TEST(TextAiCompiledAnimation, TheSeedSurvivesAFullRoundTrip) {
    // Several path points leave out x or y, so the first parse must fill in values that the second
    // one reads back unchanged. The colour 4294967295 does not fit a signed 32-bit integer.
    const TextAiAnim spec = compiledAnimSpec(
        R"js({"in": {"preset": "popIn", "unit": "char", "stagger": 0.25, "order": "randomSeeded",
                   "timing": {"mode": "fixedRate", "intervalMs": 90}},
            "loop": {"periodMs": 1800, "props": [{"prop": "glowBoost", "expr": "0.2*sin(t*PI*2)"}]},
            "scrambleSet": "matrix", "behaviors": [{"name": "glowBreathe", "intensity": 1.5}],
            "particles": [{"preset": "sparkle", "color": 4294967295, "size": 2}],
            "layout": {"path": [{"x": 0.1}, {"x": 0.5, "y": 0.2}, {"x": 0.9}]}})js");
    // Dumping to text and parsing again, instead of passing the JSON object on, shows that numbers
    // survive being written out.
    const TextAiAnim back = TextAiAnim::fromJson(ordered_json::parse(spec.toJson().dump()));
    EXPECT_EQ(back, spec);
    EXPECT_EQ(textAiAnimationSeed(back), textAiAnimationSeed(spec));
    EXPECT_EQ(textAiCanonicalJson(back.toJson()), textAiCanonicalJson(spec.toJson()));
    // Any change of the specification moves the seed.
    TextAiAnim changed = spec;
    changed.behaviors[0].speed = 1.25;
    EXPECT_NE(textAiAnimationSeed(changed), textAiAnimationSeed(spec));
}

TEST(TextAiCompiledAnimation, APhaseSeedReplacesTheAnimationSeedForThatPhaseOnly) {
    const auto plain = TextAiCompiledAnimation::compile(compiledAnimSpec(R"({"loop": {}})"));
    // A phase without a seed of its own takes the animation's seed.
    EXPECT_EQ(plain.inPhase().seed, plain.seed());
    EXPECT_EQ(plain.outPhase().seed, plain.seed());
    ASSERT_TRUE(plain.loop());
    EXPECT_EQ(plain.loop()->seed, plain.seed());

    // The loop's seed of 0 has to count as given; treating 0 as "no seed" would put the
    // animation's seed in its place.
    const auto seeded = TextAiCompiledAnimation::compile(compiledAnimSpec(R"({"in": {"seed": 7}, "loop": {"seed": 0}})"));
    EXPECT_EQ(seeded.inPhase().seed, 7u);
    EXPECT_EQ(seeded.outPhase().seed, seeded.seed());
    EXPECT_EQ(seeded.loop()->seed, 0u);
    // The entrance's own seed does not become the seed of the whole animation.
    EXPECT_NE(seeded.seed(), 7u);
}

TEST(TextAiCompiledAnimation, PresetNamesAreNormalisedPerRole) {
    // An entrance falls back to fadeIn and an exit to fadeOut when the name is absent, empty,
    // unknown or belongs to the other role. Matching is exact: "popin" fails on its case and
    // "popOut " on its trailing space.
    struct Case {
        std::optional<QString> in, out;
        const char* compiledIn;
        const char* compiledOut;
    } cases[] = {{"fadeOut", "riseIn", "fadeIn", "fadeOut"},
                 {std::nullopt, std::nullopt, "fadeIn", "fadeOut"},
                 {"FadeIn", "FADEOUT", "fadeIn", "fadeOut"},
                 {"popin", "popOut ", "fadeIn", "fadeOut"},
                 {"wordSwapPopIn", "burnAway", "wordSwapPopIn", "burnAway"},
                 {"", "pixelDissolveOut", "fadeIn", "pixelDissolveOut"}};
    for (const auto& c : cases) {
        TextAiAnim spec;
        spec.inPhase.preset = c.in;
        spec.outPhase.preset = c.out;
        const auto compiled = TextAiCompiledAnimation::compile(spec);
        EXPECT_EQ(compiled.inPhase().presetName, QString(c.compiledIn)) << c.compiledIn;
        EXPECT_EQ(compiled.outPhase().presetName, QString(c.compiledOut)) << c.compiledOut;
    }
    // Together the two loops require the name lists to be disjoint: a name found in both would be
    // kept where the fallback is expected.
    for (const auto name : kTextAiEntranceNames) {
        const QString text = QString::fromLatin1(name.data(), qsizetype(name.size()));
        EXPECT_EQ(normalizeInPresetName(text), text);
        EXPECT_EQ(normalizeOutPresetName(text), QString("fadeOut"));
    }
    for (const auto name : kTextAiExitNames) {
        const QString text = QString::fromLatin1(name.data(), qsizetype(name.size()));
        EXPECT_EQ(normalizeOutPresetName(text), text);
        EXPECT_EQ(normalizeInPresetName(text), QString("fadeIn"));
    }
}

TEST(TextAiCompiledAnimation, BadTracksAreDroppedAndTheRestKeptInOrder) {
    // Of the six entrance tracks, "1-" does not parse, and "colour" and "Opacity" are not property
    // names, which leaves three. A repeated property is no reason to drop a track.
    const auto compiled = TextAiCompiledAnimation::compile(compiledAnimSpec(
        R"js({"in": {"props": [{"prop": "opacity", "expr": "1-"}, {"prop": "colour", "expr": "t"},
                             {"prop": "opacity", "expr": "t"}, {"prop": "scale", "expr": "2"},
                             {"prop": "opacity", "expr": "0.5"}, {"prop": "Opacity", "expr": "1"}]},
            "loop": {"props": [{"prop": "glowBoost", "expr": "sin(t, 1)"}, {"prop": "sheen", "expr": "t*2"}]}})js"));
    const auto& tracks = compiled.inPhase().tracks;
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].prop, TextAiProperty::opacity);
    // Evaluating at t 0.25 tells the two opacity tracks apart: the first gives 0.25 and the last
    // the constant 0.5.
    EXPECT_EQ(tracks[0].expression.evaluate({.t = 0.25}), 0.25);
    EXPECT_EQ(tracks[1].prop, TextAiProperty::scale);
    EXPECT_EQ(tracks[2].prop, TextAiProperty::opacity);
    EXPECT_EQ(tracks[2].expression.evaluate({.t = 0.25}), 0.5);
    ASSERT_TRUE(compiled.loop());
    // sin takes one argument, so the glowBoost track is dropped and sheen alone remains.
    ASSERT_EQ(compiled.loop()->tracks.size(), 1u);
    EXPECT_EQ(compiled.loop()->tracks[0].prop, TextAiProperty::sheen);
}

TEST(TextAiCompiledAnimation, PhasesCopyTheirFieldsAndTheLoopHasNoPresetFields) {
    const TextAiAnim spec = compiledAnimSpec(
        R"({"in": {"unit": "word", "stagger": 0.3, "direction": "up", "order": "edgesIn", "falloff": "round",
                   "timing": {"mode": "fixedRate"}},
            "loop": {"unit": "line", "order": "reverse", "falloff": "smooth", "loopMode": "pingPong"}})");
    const auto compiled = TextAiCompiledAnimation::compile(spec);
    const TextAiCompiledPhase& in = compiled.inPhase();
    EXPECT_EQ(in.unit, TextAiUnit::word);
    EXPECT_EQ(in.stagger, 0.3);
    EXPECT_EQ(in.direction, TextAiDirection::up);
    EXPECT_EQ(in.order, TextAiOrder::edgesIn);
    EXPECT_EQ(in.falloff, TextAiFalloff::round);
    // A timing that names only its mode must come out equal to a default-built one.
    EXPECT_EQ(in.timing, TextAiPhaseTiming{});
    const TextAiCompiledPhase& loop = *compiled.loop();
    EXPECT_EQ(loop.unit, TextAiUnit::line);
    EXPECT_EQ(loop.order, TextAiOrder::reverse);
    EXPECT_EQ(loop.falloff, TextAiFalloff::smooth);
    // These fields are optional, and for a loop each of them must stay empty.
    EXPECT_FALSE(loop.presetName || loop.stagger || loop.direction || loop.timing);
    EXPECT_EQ(compiled.spec(), spec);
    // A specification without a loop compiles to an animation without one, so callers must test
    // loop() before they dereference it.
    EXPECT_FALSE(TextAiCompiledAnimation::compile(TextAiAnim{}).loop());
}
