/*
 * Checks how the progress of a phase, or its elapsed time, becomes the progress of one unit. An
 * order gives each unit a key from 0 to 1 or a position in a sequence; the key delays the unit
 * within a staggered phase, while the position sets its start time in a fixed rate phase. The
 * progress is then clamped and shaped by a falloff. The active word of a word swap is picked
 * through the same orders.
 */
#include "app/text_ai/text_ai_unit_timing.h"

#include "app/text_ai/text_ai_compiled_animation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrovan;

namespace {

// Fills the compiled phase directly instead of going through JSON, which lets a test use a
// transition of 0. The falloff is left unset, so progress is linear unless a test sets one.
TextAiCompiledPhase fixedRatePhase(TextAiOrder order, int intervalMs, int transitionMs) {
    TextAiCompiledPhase phase;
    phase.unit = TextAiUnit::character;
    phase.order = order;
    phase.seed = 77;
    phase.timing = TextAiPhaseTiming{intervalMs, transitionMs};
    return phase;
}

}  // namespace

TEST(TextAiUnitTiming, OrdersOfFiveUnitsTieSymmetricKeysByIndex) {
    // With five units the distances from the centre are 0.5, 0.25, 0, 0.25 and 0.5. Units 1 and 3
    // tie, as do 0 and 4, and the lower index goes first in both centerOut and edgesIn.
    struct Case {
        TextAiOrder order;
        std::vector<int> expected;
    } cases[] = {{TextAiOrder::forward, {0, 1, 2, 3, 4}},
                 {TextAiOrder::reverse, {4, 3, 2, 1, 0}},
                 {TextAiOrder::centerOut, {2, 1, 3, 0, 4}},
                 {TextAiOrder::edgesIn, {0, 4, 1, 3, 2}}};
    for (const auto& c : cases) {
        EXPECT_EQ(unitOrder(5, c.order, 0), c.expected) << toName(c.order);
        for (int p = 0; p < 5; ++p) {
            // The two lookups must be inverses of each other and agree with the full order.
            EXPECT_EQ(unitAtOrderPosition(p, 5, c.order, 0), c.expected[std::size_t(p)]);
            EXPECT_EQ(unitOrderPosition(c.expected[std::size_t(p)], 5, c.order, 0), p);
        }
    }
    // Seven units put 1/6-steps through |d − 0.5|, whose two sides differ in the last bits.
    EXPECT_EQ(unitOrder(7, TextAiOrder::centerOut, 0), (std::vector<int>{3, 2, 4, 1, 5, 0, 6}));
    // Zero units still give one entry, so an order is never empty.
    EXPECT_EQ(unitOrder(0, TextAiOrder::forward, 0), (std::vector<int>{0}));
    // A unit that is not in the order gets position 0. A position out of range is clamped instead:
    // 99 becomes the last position, which holds unit 0 in reverse, and -3 becomes the first, which
    // holds unit 4.
    EXPECT_EQ(unitOrderPosition(9, 5, TextAiOrder::reverse, 0), 0);
    EXPECT_EQ(unitAtOrderPosition(99, 5, TextAiOrder::reverse, 0), 0);
    EXPECT_EQ(unitAtOrderPosition(-3, 5, TextAiOrder::reverse, 0), 4);
}

TEST(TextAiUnitTiming, SeededOrdersAreStableAndFollowTheSeed) {
    // Pins the generator's output. Changing the generator would reorder animations that rely on a
    // seed.
    EXPECT_NEAR(seededUnitRandom(0, 9), 0.8993338, 1e-7);
    // This seed does not fit a signed 32-bit int, so it must be carried as unsigned or wider.
    const auto first = unitOrder(12, TextAiOrder::randomSeeded, 3000528182u);
    EXPECT_EQ(unitOrder(12, TextAiOrder::randomSeeded, 3000528182u), first);
    EXPECT_NE(unitOrder(12, TextAiOrder::randomSeeded, 5), first);
    // The result lies in [0, 1), checked here with the largest 32-bit seed and with 0.
    for (double r : {seededUnitRandom(3, 4294967295.0), seededUnitRandom(11, 0)}) {
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 1);
    }
}

// A single unit has no i / (n - 1), as that would divide by zero. It is keyed like the first of
// several units: 0 for forward and edgesIn, 1 for reverse and centerOut.
TEST(TextAiUnitTiming, ALoneUnitTakesTheKeyOfItsOrder) {
    EXPECT_EQ(unitOrderKey(TextAiOrder::forward, 1, 0, 5), 0);
    EXPECT_EQ(unitOrderKey(TextAiOrder::edgesIn, 1, 0, 5), 0);
    EXPECT_EQ(unitOrderKey(TextAiOrder::reverse, 1, 0, 5), 1);
    EXPECT_EQ(unitOrderKey(TextAiOrder::centerOut, 1, 0, 5), 1);
    EXPECT_EQ(unitOrderKey(TextAiOrder::randomSeeded, 1, 0, 5), seededUnitRandom(0, 5));
    // With key 1 and stagger 0.3 the block waits until the phase is 0.3 through.
    EXPECT_EQ(trackUnitProgress(0, 1, TextAiOrder::reverse, 0, 0.3, std::nullopt, 0.3), 0);
    // Progress is (phase - key * stagger) / (1 - stagger): (0.65 - 0.3) / 0.7 = 0.5. With key 0 on
    // the next line, 0.35 / 0.7 gives the same.
    EXPECT_NEAR(trackUnitProgress(0, 1, TextAiOrder::reverse, 0, 0.3, std::nullopt, 0.65), 0.5, 1e-12);
    EXPECT_NEAR(trackUnitProgress(0, 1, TextAiOrder::forward, 0, 0.3, std::nullopt, 0.35), 0.5, 1e-12);
}

TEST(TextAiUnitTiming, TrackProgressStaggersByKey) {
    // Keys are i / 4, so unit i starts at i * 0.125 and runs for half the phase. At 0.5, unit 1 is
    // at (0.5 - 0.125) / 0.5 = 0.75 and unit 4 is just starting.
    const double expected[] = {1, 0.75, 0.5, 0.25, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(trackUnitProgress(i, 5, TextAiOrder::forward, 0, 0.5, std::nullopt, 0.5), expected[i], 1e-12) << i;
    // No stagger runs all units together; stagger is clamped to 0.7.
    EXPECT_EQ(trackUnitProgress(4, 5, TextAiOrder::forward, 0, std::nullopt, std::nullopt, 0.4), 0.4);
    EXPECT_EQ(trackUnitProgress(4, 5, TextAiOrder::forward, 0, 0.9, std::nullopt, 0.7),
              trackUnitProgress(4, 5, TextAiOrder::forward, 0, 0.7, std::nullopt, 0.7));
    // The falloff shapes the unit's progress.
    EXPECT_NEAR(trackUnitProgress(2, 5, TextAiOrder::forward, 0, 0.5, TextAiFalloff::rampUp, 0.5), 0.25, 1e-12);
}

TEST(TextAiUnitTiming, StaggeredProgressUsesThePresetUnlessThePhaseSaysOtherwise) {
    // The preset's overlap and order when the phase has neither stagger nor a non-forward order.
    EXPECT_NEAR(staggeredUnitProgress(0.5, TextAiPresetOrder::rtl, 4, 5, std::nullopt, std::nullopt,
                                      TextAiOrder::forward, 0.5, 0),
                1, 1e-12);
    // Under ltr, unit 4 has key 1 and starts at 0.5, so it is still at 0 where rtl, with key 0,
    // had it finished.
    EXPECT_NEAR(staggeredUnitProgress(0.5, TextAiPresetOrder::ltr, 4, 5, std::nullopt, std::nullopt,
                                      TextAiOrder::forward, 0.5, 0),
                0, 1e-12);
    // The middle unit has key 0 under center, so it starts at once: 0.25 / 0.5 = 0.5.
    EXPECT_NEAR(staggeredUnitProgress(0.5, TextAiPresetOrder::center, 2, 5, std::nullopt, std::nullopt,
                                      TextAiOrder::forward, 0.25, 0),
                0.5, 1e-12);
    // random uses the constant seed 9, not the animation seed.
    const double key = seededUnitRandom(0, 9);
    // The phase is set to the exact start of this unit, key * overlap, or about 0.495, where its
    // progress is still 0.
    EXPECT_NEAR(staggeredUnitProgress(0.55, TextAiPresetOrder::random, 0, 1, std::nullopt, std::nullopt,
                                      TextAiOrder::forward, key * 0.55, 12345),
                0, 1e-12);
    // The phase's stagger replaces the overlap, and its order replaces the preset's.
    EXPECT_NEAR(staggeredUnitProgress(0.5, TextAiPresetOrder::ltr, 4, 5, 0.0, std::nullopt, TextAiOrder::forward,
                                      0.5, 0),
                0.5, 1e-12);
    // The stagger is absent, so the overlap of 0.5 still applies; reverse gives unit 4 key 0, and
    // 0.5 / 0.5 = 1.
    EXPECT_NEAR(staggeredUnitProgress(0.5, TextAiPresetOrder::ltr, 4, 5, std::nullopt, std::nullopt,
                                      TextAiOrder::reverse, 0.5, 0),
                1, 1e-12);
}

TEST(TextAiUnitTiming, FixedRateRunsUnitsIntervalsApartInOrder) {
    const TextAiCompiledPhase phase = fixedRatePhase(TextAiOrder::centerOut, 400, 160);
    // The order is 2, 1, 3, 0, 4, so those units start at 0, 400, 800, 1200 and 1600 ms. Unit 4 at
    // 1680 is (1680 - 1600) / 160 = 0.5. At 480 unit 2 stays at 1, unit 1 is halfway and the rest
    // are still at 0.
    struct Case {
        int unit;
        double tau;
        double progress;
    } cases[] = {{2, 0, 0},    {2, 80, 0.5},  {2, 160, 1},   {1, 400, 0},  {1, 480, 0.5}, {1, 560, 1},
                 {3, 800, 0},  {3, 960, 1},   {0, 1200, 0},  {0, 1280, 0.5}, {4, 1680, 0.5}, {2, 480, 1},
                 {3, 480, 0},  {0, 480, 0},   {4, 480, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(fixedRateUnitProgress(phase, c.unit, 5, c.tau), c.progress, 1e-12) << c.unit << " at " << c.tau;
    // An index outside the order runs first.
    EXPECT_NEAR(fixedRateUnitProgress(phase, 17, 5, 80), 0.5, 1e-12);

    TextAiCompiledPhase hard = phase;
    hard.falloff = TextAiFalloff::hard;
    // Unit 1 starts at 400. One ms later its progress is 1/160, which hard turns into 1; at 400 it
    // is exactly 0 and stays 0.
    EXPECT_EQ(fixedRateUnitProgress(hard, 1, 5, 401), 1);
    EXPECT_EQ(fixedRateUnitProgress(hard, 1, 5, 400), 0);

    // A transition built in code as 0 counts as 1 ms instead of dividing by zero.
    const TextAiCompiledPhase instant = fixedRatePhase(TextAiOrder::forward, 100, 0);
    // Unit 1 starts at 100, so 100.5 is half of the 1 ms transition.
    EXPECT_EQ(fixedRateUnitProgress(instant, 1, 3, 100.5), 0.5);
    EXPECT_EQ(fixedRateUnitProgress(instant, 1, 3, 99), 0);
}

TEST(TextAiUnitTiming, FalloffsShapeTheClampedProgress) {
    // For progress p, rampUp is p², rampDown 1 - (1 - p)², round 1 - sqrt(1 - p²) and smooth 3p² -
    // 2p³. At 0.25, rampDown gives 1 - 0.5625 = 0.4375. The curves all meet at 0 and 1, so a
    // falloff never moves the start or end of a unit.
    struct Case {
        std::optional<TextAiFalloff> falloff;
        double at0, at25, at50, at100;
    } cases[] = {{std::nullopt, 0, 0.25, 0.5, 1},
                 {TextAiFalloff::hard, 0, 1, 1, 1},
                 {TextAiFalloff::rampUp, 0, 0.0625, 0.25, 1},
                 {TextAiFalloff::rampDown, 0, 0.4375, 0.75, 1},
                 {TextAiFalloff::triangle, 0, 0.125, 0.5, 1},
                 {TextAiFalloff::round, 0, 1 - std::sqrt(1 - 0.0625), 1 - std::sqrt(0.75), 1},
                 {TextAiFalloff::smooth, 0, 0.15625, 0.5, 1}};
    for (const auto& c : cases) {
        const std::string name = c.falloff ? std::string(toName(*c.falloff)) : "none";
        EXPECT_NEAR(applyFalloff(c.falloff, 0), c.at0, 1e-12) << name;
        EXPECT_NEAR(applyFalloff(c.falloff, 0.25), c.at25, 1e-12) << name;
        EXPECT_NEAR(applyFalloff(c.falloff, 0.5), c.at50, 1e-12) << name;
        EXPECT_NEAR(applyFalloff(c.falloff, 1), c.at100, 1e-12) << name;
        // Clamping must come before shaping: squaring an unclamped -3 would give 9.
        EXPECT_EQ(applyFalloff(c.falloff, -3), applyFalloff(c.falloff, 0)) << name;
        EXPECT_EQ(applyFalloff(c.falloff, 7), applyFalloff(c.falloff, 1)) << name;
    }
    EXPECT_NEAR(applyFalloff(TextAiFalloff::round, 0.5), 0.1339746, 1e-7);
    // hard has no threshold above zero; the smallest positive progress already counts as done.
    EXPECT_EQ(applyFalloff(TextAiFalloff::hard, 1e-9), 1);
}

TEST(TextAiUnitTiming, TheActiveWordHoldsAnEqualShareOfTheEntrance) {
    EXPECT_EQ(activeWordIndexByProgress(3, TextAiOrder::forward, 0, 0.4), 1);
    // The position is the whole part of progress * words, capped at the last one: 1 * 3 = 3
    // becomes 2.
    EXPECT_EQ(activeWordIndexByProgress(3, TextAiOrder::forward, 0, 1), 2);
    EXPECT_EQ(activeWordIndexByProgress(3, TextAiOrder::reverse, 0, 0.4), 1);
    // 0.1 * 3 gives position 0, which in reverse order is word 2.
    EXPECT_EQ(activeWordIndexByProgress(3, TextAiOrder::reverse, 0, 0.1), 2);
    EXPECT_EQ(activeWordIndexByProgress(3, TextAiOrder::forward, 0, -2), 0);
    EXPECT_EQ(activeWordIndexByProgress(3, TextAiOrder::forward, 0, 0.999), 2);
    // Without words the index is 0, so a caller cannot tell this from the first word by the result
    // alone.
    EXPECT_EQ(activeWordIndexByProgress(0, TextAiOrder::forward, 0, 0.5), 0);
    const auto seeded = unitOrder(4, TextAiOrder::randomSeeded, 42);
    // 0.3 * 4 = 1.2 selects the second entry of the seeded order, not word 1.
    EXPECT_EQ(activeWordIndexByProgress(4, TextAiOrder::randomSeeded, 42, 0.3), seeded[1]);
    EXPECT_EQ(activeWordIndexByProgress(4, TextAiOrder::randomSeeded, 42, 1), seeded[3]);
}
