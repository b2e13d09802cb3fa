/*
 * Compiles small JSON animations and checks which values end up in the state of one glyph, or of
 * the whole block, at a single frame. A test feeds its JSON through fromJson and compile, then
 * asks the compiled animation for a state by passing a frame phase and, for glyph states, a glyph
 * position. The checks follow the layers that can write to that state (preset, property tracks,
 * behaviours and the word swap mask) and show when a layer stays out.
 */
#include "app/text_ai/text_ai_compiled_animation.h"

#include "app/text_ai/text_ai_presets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;

namespace {

using AP = TextAiProperty;

// Malformed JSON makes parse throw, so a typo in a test string fails that test instead of
// producing an empty animation.
TextAiCompiledAnimation assembled(const char* json) {
    return TextAiCompiledAnimation::compile(TextAiAnim::fromJson(nlohmann::ordered_json::parse(json)));
}

TextAiGlyphUnits glyphOf(int glyph, int glyphs, int word = 0, int words = 1) {
    return {glyph, glyphs, word, words, 0, 1};
}

}  // namespace

TEST(TextAiUnitStateAssembly, TracksOverrideThePresetAndStoreNonFiniteResultsAsZero) {
    const auto compiled = assembled(
        R"js({"in": {"props": [{"prop": "opacity", "expr": "0.2"}, {"prop": "opacity", "expr": "0.8"},
                               {"prop": "blurEm", "expr": "1/0"}, {"prop": "glowBoost", "expr": "exp(1000)"},
                               {"prop": "scale", "expr": "1 + t"}]}})js");
    const TextAiUnitState state = compiled.unitStateAt(glyphOf(0, 1), {TextAiRenderPhase::inPhase, 0.5, 250, 250}, {});
    // Two tracks write opacity, and the later one in the list wins: 0.8, not 0.2.
    EXPECT_EQ(state.valueOr(AP::opacity), 0.8);
    EXPECT_TRUE(state.has(AP::blurEm));
    // 1/0 has no finite result and exp(1000) overflows a double. Both are stored as 0 rather than
    // dropped, and the fallback of -1 tells a stored 0 from a missing value.
    EXPECT_EQ(state.valueOr(AP::blurEm, -1), 0);
    EXPECT_TRUE(state.has(AP::glowBoost));
    EXPECT_EQ(state.valueOr(AP::glowBoost, -1), 0);
    EXPECT_EQ(state.valueOr(AP::scale), 1.5);
}

TEST(TextAiUnitStateAssembly, TheLoopStartsFromAnEmptyBaseAndAHoldShowsThePresetsEnd) {
    const auto looped = assembled(R"({"in": {"preset": "spinIn"}, "loop": {"props": [{"prop": "sheen", "expr": "t"}]}})");
    const TextAiUnitState inLoop = looped.unitStateAt(glyphOf(0, 1), {TextAiRenderPhase::loop, 0.25, 1000, 500}, {});
    // The in preset writes nothing into a loop frame; only the loop's own track is there, with t
    // equal to the loop progress 0.25.
    EXPECT_FALSE(inLoop.has(AP::rotationDeg));
    EXPECT_FALSE(inLoop.has(AP::opacity));
    EXPECT_EQ(inLoop.valueOr(AP::sheen), 0.25);

    const auto held = assembled(R"({"in": {"preset": "spinIn", "props": [{"prop": "hueShiftDeg", "expr": "t*10"}]}})");
    const TextAiUnitState hold = held.unitStateAt(glyphOf(0, 1), {TextAiRenderPhase::inPhase, 1, 2000, 500}, {});
    // At progress 1 the preset has come to rest, upright and at full size, while the track is
    // still evaluated with t = 1, giving 10.
    EXPECT_NEAR(hold.valueOr(AP::rotationDeg, -1), 0, 1e-12);
    EXPECT_EQ(hold.valueOr(AP::scale), 1);
    EXPECT_EQ(hold.valueOr(AP::hueShiftDeg), 10);
}

TEST(TextAiUnitStateAssembly, BehavioursUseTheGlyphPairWhateverThePhaseUnit) {
    const auto compiled = assembled(R"({"in": {"unit": "line"}, "behaviors": [{"name": "carouselSpin"}]})");
    const TextAiFramePhase frame{TextAiRenderPhase::inPhase, 1, 0, 500};
    // The angle is 360 * glyph / glyphs: 2 of 4 gives 180 and 3 of 4 gives 270. The other two
    // pairs are 0 of 1 for both glyphs, so they could not tell them apart.
    EXPECT_NEAR(compiled.unitStateAt({2, 4, 0, 1, 0, 1}, frame, {}).valueOr(AP::rotateYDeg), 180, 1e-12);
    EXPECT_NEAR(compiled.unitStateAt({3, 4, 0, 1, 0, 1}, frame, {}).valueOr(AP::rotateYDeg), 270, 1e-12);
}

TEST(TextAiUnitStateAssembly, TheWordSwapMaskShowsOneWord) {
    const auto compiled = assembled(
        R"({"in": {"preset": "wordSwapPopIn", "unit": "char"}, "loop": {"props": [{"prop": "opacity", "expr": "1"}]},
            "behaviors": [{"name": "glowBreathe"}]})");
    // Takes the first glyph of a word, at two glyphs per word. The fallback of 1 means a hidden
    // word must hold an explicit 0; a missing opacity would count as visible.
    auto opacityOf = [&](int word, const TextAiFramePhase& frame) {
        return compiled.unitStateAt({word * 2, 6, word, 3, 0, 1}, frame, {}).valueOr(AP::opacity, 1);
    };
    const TextAiFramePhase entrance{TextAiRenderPhase::inPhase, 0.4, 200, 200};
    // 0.4 of the entrance over three words is 1.2, which falls in the share of word 1.
    EXPECT_EQ(compiled.wordSwapActiveIndex(entrance, 3), 1);
    EXPECT_EQ(opacityOf(0, entrance), 0);
    EXPECT_GT(opacityOf(1, entrance), 0);
    EXPECT_EQ(opacityOf(2, entrance), 0);
    for (const TextAiFramePhase& later : {TextAiFramePhase{TextAiRenderPhase::loop, 0.5, 2000, 1500},
                                          TextAiFramePhase{TextAiRenderPhase::outPhase, 0.2, 9600, 100}}) {
        // After the entrance the last word stays active. The loop track sets opacity to 1 for all
        // glyphs, yet words 0 and 1 still read 0, so the mask has to win over the tracks.
        EXPECT_EQ(compiled.wordSwapActiveIndex(later, 3), 2);
        EXPECT_EQ(opacityOf(0, later), 0);
        EXPECT_EQ(opacityOf(1, later), 0);
        EXPECT_GT(opacityOf(2, later), 0);
    }
    // Only the in preset as written counts: a normalised-away name or another preset gives none.
    EXPECT_FALSE(assembled(R"({"in": {"preset": "popIn"}})").wordSwapActiveIndex(entrance, 3));
    EXPECT_FALSE(assembled(R"({"in": {"preset": "WordSwapPopIn"}})").wordSwapActiveIndex(entrance, 3));
    // With timing the word follows the phase time.
    const auto timed = assembled(R"({"in": {"preset": "wordSwapPopIn", "timing": {"mode": "fixedRate"}}})");
    // Progress 0.1 alone would pick word 0 (0.1 * 3 = 0.3), so the result 1 comes from the 450 ms.
    EXPECT_EQ(timed.wordSwapActiveIndex({TextAiRenderPhase::inPhase, 0.1, 450, 450}, 3), 1);
}

TEST(TextAiUnitStateAssembly, BlockStatesHaveTracksOnlyAndOnlyForBlockPhases) {
    const auto perGlyph = assembled(R"({"in": {"unit": "char", "props": [{"prop": "opacity", "expr": "0.3"}]}})");
    const TextAiUnitState empty = perGlyph.blockStateAt({TextAiRenderPhase::inPhase, 0.5, 250, 250});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.valueOr(u"opacity", 1), 1);

    const auto timedBlock = assembled(
        R"({"in": {"props": [{"prop": "backgroundAccentMix", "expr": "t"}],
                   "timing": {"mode": "fixedRate", "intervalMs": 400, "transitionMs": 400}},
            "behaviors": [{"name": "glowBreathe"}]})");
    // Progress and time disagree here, so the result shows which one fed t: 0.5 from the progress,
    // or 100 / 400 = 0.25 from the timing.
    const TextAiFramePhase frame{TextAiRenderPhase::inPhase, 0.5, 100, 100};
    const TextAiUnitState block = timedBlock.blockStateAt(frame);
    EXPECT_EQ(block.valueOr(AP::backgroundAccentMix), 0.5);  // the phase progress
    EXPECT_FALSE(block.has(AP::glowBoost));                   // no behaviours
    EXPECT_FALSE(block.has(AP::opacity));                     // no preset
    EXPECT_EQ(timedBlock.unitStateAt(glyphOf(0, 1), frame, {}).valueOr(AP::backgroundAccentMix), 0.25);  // the phase time
}
