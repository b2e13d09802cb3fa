/*
 * Checks the step between a phase and a preset: it turns phase progress or elapsed time into one
 * unit's own progress and hands that to the preset. One path works on progress from 0 to 1 with
 * stagger and order, the other on a fixed interval and transition in milliseconds. Word swap is
 * treated apart on both paths, because a single word may show at a time and the others must be in
 * the hidden state.
 */
#include "app/text_ai/text_ai_preset_step.h"

#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/text_ai/text_ai_presets.h"

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

using SP = TextAiProperty;

// Three words without a phase direction, so each word owns a third of the progress. An empty
// stagger leaves the preset's own overlap in force.
TextAiUnitState swapAt(double progress, int word, std::optional<double> stagger = std::nullopt) {
    return applyPresetStep(QStringLiteral("wordSwapPopIn"), word, 3, stagger, std::nullopt, TextAiOrder::forward, progress, 0,
                           std::nullopt);
}

// The interval is the time from one word's start to the next, and the transition is how long one
// word's change lasts.
TextAiCompiledPhase swapPhase(int intervalMs, int transitionMs) {
    TextAiCompiledPhase phase;
    phase.unit = TextAiUnit::word;
    phase.presetName = QStringLiteral("wordSwapPopIn");
    phase.timing = TextAiPhaseTiming{intervalMs, transitionMs};
    return phase;
}

}  // namespace

TEST(TextAiPresetStep, ThePhaseDirectionReplacesThePresetDefault) {
    // slideIn defaults to left; down hands (0, 1) to the preset.
    const TextAiUnitState down = applyPresetStep(QStringLiteral("slideIn"), 0, 1, 0.0, TextAiDirection::down,
                                                 TextAiOrder::forward, 0, 0, std::nullopt);
    EXPECT_EQ(down.valueOr(SP::translateXEm), 0);
    // At progress 0 the full offset of 3 em along the direction shows: down is (0, 1) and gives +3
    // in y, left is (-1, 0) and gives -3 in x.
    EXPECT_NEAR(down.valueOr(SP::translateYEm), 3, 1e-12);
    const TextAiUnitState byDefault = applyPresetStep(QStringLiteral("slideIn"), 0, 1, 0.0, std::nullopt,
                                                      TextAiOrder::forward, 0, 0, std::nullopt);
    EXPECT_NEAR(byDefault.valueOr(SP::translateXEm), -3, 1e-12);
    // A lone unit has u = 0: splitIn enters from the left.
    EXPECT_LT(applyPresetStep(QStringLiteral("splitIn"), 0, 1, std::nullopt, std::nullopt, TextAiOrder::forward, 0, 0,
                              std::nullopt)
                  .valueOr(SP::translateXEm),
              0);
}

TEST(TextAiPresetStep, ALoneUnitWaitsUnderOrdersWhoseKeyIsNotZero) {
    // A unit starts at its order key times the overlap. A lone unit has key 1 under centre and
    // right-to-left order, so popIn waits until 0.25; fadeIn has key 0 and starts at once.
    struct Case {
        const char* preset;
        double startsAt;
    } cases[] = {{"popIn", 0.25},      {"dissolveIn", 0.8993338 * 0.55}, {"typeOffOut", 0.7}, {"eraseOut", 0.6},
                 {"popOut", 0.15},     {"dissolveOut", 0.8993338 * 0.55}, {"fadeIn", 0}};
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.preset);
        const TextAiPresetDefinition* definition = textAiPresetDefinition(name);
        ASSERT_NE(definition, nullptr);
        // The preset's state at progress 0, pointing up, is what a waiting unit must show.
        const TextAiUnitState atStart = definition->apply({0, 0, 0, 0, -1});
        auto stateAt = [&](double progress) {
            return applyPresetStep(name, 0, 1, std::nullopt, std::nullopt, TextAiOrder::forward, progress, 0, std::nullopt);
        };
        if (c.startsAt > 0) EXPECT_EQ(stateAt(c.startsAt - 1e-6), atStart) << c.preset;
        EXPECT_NE(stateAt(c.startsAt + 1e-3), atStart) << c.preset;
    }
    // A phase order other than forward replaces the preset's: reverse gives the block key 1 for fadeIn too.
    const TextAiUnitState reversed = applyPresetStep(QStringLiteral("fadeIn"), 0, 1, 0.5, std::nullopt,
                                                     TextAiOrder::reverse, 0.4, 0, std::nullopt);
    // Key 1 with stagger 0.5 starts at 0.5, so at 0.4 the unit is still invisible.
    EXPECT_EQ(reversed.valueOr(SP::opacity), 0);
}

TEST(TextAiPresetStep, WordSwapShowsOneWordAtATime) {
    // Progress times 3 picks the word: 0.1 gives 0.3 and word 0, 0.5 gives 1.5 and word 1.
    // Progress 1 gives 3, which is held at the last word.
    struct Case {
        double progress;
        int shown;
    } cases[] = {{0.1, 0}, {0.5, 1}, {1, 2}};
    for (const auto& c : cases) {
        for (int word = 0; word < 3; ++word) {
            const TextAiUnitState state = swapAt(c.progress, word);
            if (word != c.shown) {
                EXPECT_EQ(state, textAiHiddenWordState()) << c.progress << " word " << word;
                continue;
            }
            // g 0.3, 0.5 and 1: all past the pop, none in the exit window.
            EXPECT_EQ(state.valueOr(SP::opacity), 1) << c.progress;
            EXPECT_NEAR(state.valueOr(SP::scale), 1, 1e-12) << c.progress;
            EXPECT_EQ(state.valueOr(SP::blurEm), 0) << c.progress;
        }
    }
    const TextAiUnitState hidden = textAiHiddenWordState();
    // The fallback of 1 makes the check fail if opacity were left unset.
    EXPECT_EQ(hidden.valueOr(SP::opacity, 1), 0);
    EXPECT_EQ(hidden.valueOr(SP::scale), 0.55);
    TextAiUnitState expected;
    expected.set(SP::opacity, 0);
    expected.set(SP::scale, 0.55);
    // Comparing whole states shows that nothing besides opacity and scale is set.
    EXPECT_EQ(hidden, expected);
    // Past 92 % of its slot a word that is not the last has faded; the last word never exits.
    EXPECT_NEAR(swapAt(0.3333 * 0.95, 0).valueOr(SP::opacity), 0, 1e-12);
    EXPECT_NEAR(swapAt(0.3333 * 0.95, 0).valueOr(SP::blurEm), 0.08, 1e-12);
    // 0.99 * 3 puts the last word at 97 % of its slot, where another word would have faded.
    EXPECT_EQ(swapAt(0.99, 2).valueOr(SP::opacity), 1);
}

// The share grows from 0.18 to 0.28 as the stagger goes from 0 to 0.7 and stays there beyond. An
// empty stagger uses the preset's overlap of 0.5: 0.18 + 0.1 * 0.5 / 0.7 = 0.251.
TEST(TextAiPresetStep, ThePopTakesAShareOfTheSlotSetByTheStagger) {
    struct Case {
        std::optional<double> stagger;
        double popShare;
    } cases[] = {{0.0, 0.18}, {0.7, 0.28}, {0.9, 0.28}, {std::nullopt, 0.18 + 0.05 / 0.7}};
    for (const auto& c : cases) {
        // translateYEm rests at 0 exactly when the pop has finished (direction up).
        const double done = swapAt(c.popShare / 3 + 1e-9, 0, c.stagger).valueOr(SP::translateYEm);
        // The share is divided by 3 because word 0 owns a third of the progress. Just before the
        // end of the pop the word is still below its resting place.
        const double running = swapAt((c.popShare - 0.01) / 3, 0, c.stagger).valueOr(SP::translateYEm);
        EXPECT_NEAR(done, 0, 1e-12) << c.popShare;
        EXPECT_GT(running, 0) << c.popShare;
    }
    EXPECT_NEAR(0.18 + 0.05 / 0.7, 0.251, 0.001);
}

TEST(TextAiPresetStep, FixedRateWordSwapExitsBeforeTheNextWord) {
    const TextAiCompiledPhase phase = swapPhase(400, 160);
    // Exit 72 ms long, from 328 ms into the word's turn.
    EXPECT_EQ(applyFixedRatePresetStep(3, 0, phase, 328).valueOr(SP::blurEm), 0);
    // 364 ms is 36 ms into the exit, half of 72 ms, so half of the final blur of 0.08.
    EXPECT_NEAR(applyFixedRatePresetStep(3, 0, phase, 364).valueOr(SP::blurEm), 0.04, 1e-12);
    EXPECT_NEAR(applyFixedRatePresetStep(3, 0, phase, 399.999).valueOr(SP::blurEm), 0.08, 1e-5);
    // The turn changes exactly at 400 ms: word 0 is hidden from that instant, and word 1 is hidden
    // up to it.
    EXPECT_EQ(applyFixedRatePresetStep(3, 0, phase, 400), textAiHiddenWordState());
    EXPECT_EQ(applyFixedRatePresetStep(3, 1, phase, 399), textAiHiddenWordState());
    EXPECT_EQ(applyFixedRatePresetStep(3, 1, phase, 480).valueOr(SP::opacity), 1);
    // The last word stays, with no exit.
    EXPECT_EQ(applyFixedRatePresetStep(3, 2, phase, 5000).valueOr(SP::blurEm), 0);
    EXPECT_EQ(applyFixedRatePresetStep(3, 2, phase, 5000).valueOr(SP::opacity), 1);

    // 100/160: the exit would start at 160 ms, when the next word already shows.
    const TextAiCompiledPhase quick = swapPhase(100, 160);
    // Word 0 stays sharp to the end of its turn and is then replaced without a fade.
    EXPECT_EQ(applyFixedRatePresetStep(3, 0, quick, 99.9).valueOr(SP::blurEm), 0);
    EXPECT_EQ(applyFixedRatePresetStep(3, 0, quick, 100), textAiHiddenWordState());
}

TEST(TextAiPresetStep, FixedRatePresetsTakeTheUnitsTimedProgress) {
    TextAiCompiledPhase phase;
    phase.unit = TextAiUnit::character;
    phase.presetName = QStringLiteral("fadeIn");
    phase.timing = TextAiPhaseTiming{400, 160};
    // Unit 1 starts at 1 * 400 ms and runs for 160 ms, so 480 ms is progress 0.5 and 560 ms is
    // progress 1.
    EXPECT_EQ(applyFixedRatePresetStep(5, 1, phase, 400).valueOr(SP::opacity), 0);
    EXPECT_EQ(applyFixedRatePresetStep(5, 1, phase, 480).valueOr(SP::opacity), easeInOutCubic(0.5));
    EXPECT_EQ(applyFixedRatePresetStep(5, 1, phase, 560).valueOr(SP::opacity), 1);
}
