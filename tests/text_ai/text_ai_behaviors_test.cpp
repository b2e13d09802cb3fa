/*
 * Checks how text behaviours change the state of one glyph at a given moment. Each test names one
 * or more behaviours, builds a frame from a render phase, a progress and a clip time, and sends
 * both through a small helper that runs applyBehaviors on a state and hands the result back.
 * Expectations then read single channels of that state, or compare two whole states. The tests
 * share no state, so they can run in any order.
 */
#include "app/text_ai/text_ai_behaviors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrovan;

namespace {

using BP = TextAiProperty;

// The last field, the phase time, stays 0 because the expectations here are worked out from phase,
// progress and clip time.
TextAiFramePhase behaviorFrame(TextAiRenderPhase phase, double progress, double clipMs) {
    return {phase, progress, clipMs, 0};
}

// The start state comes in by value, so a caller's state is left as it was and the changed copy is
// returned. The defaults describe a lone glyph in a text 4 em wide.
TextAiUnitState behaved(const std::vector<TextAiBehavior>& behaviors, const TextAiFramePhase& frame, int i = 0, int n = 1,
                        TextAiUnitState state = {}, double widthEm = 4) {
    applyBehaviors(behaviors, state, frame, i, n, {widthEm});
    return state;
}

TextAiBehavior behavior(const char* name, double intensity = 1, double speed = 1,
                        std::optional<TextAiDirection> direction = std::nullopt) {
    return {QString::fromLatin1(name), intensity, speed, direction};
}

// The loop progress of 0.3 has no part in the expected values: behaviours run at full weight in
// the loop and move with the clip time.
const TextAiFramePhase kLoopAt(double clipMs) { return behaviorFrame(TextAiRenderPhase::loop, 0.3, clipMs); }

}  // namespace

TEST(TextAiBehaviors, TheTableHoldsTheThirtyTwoBehavioursWithTheirUnits) {
    EXPECT_EQ(behaviorImplementations().size(), 32u);
    const char* blocks[] = {"heartbeatThump", "marqueeScroll", "jitterShake", "breatheSoft", "floatDrift", "neonFlicker",
                            "colorCycle", "caretBlink", "underlineDraw", "impactShake", "glowBreathe", "gradientFlow"};
    int blockCount = 0;
    for (const auto& [name, definition] : behaviorImplementations()) {
        const bool block = std::find_if(std::begin(blocks), std::end(blocks), [&](const char* b) { return name == b; }) != std::end(blocks);
        // A name outside the list must be a character behaviour, so a new block behaviour has to
        // be added to the list as well as to the table.
        EXPECT_EQ(definition.unit, block ? TextAiBehaviorUnit::block : TextAiBehaviorUnit::character) << name;
        blockCount += block;
    }
    // Catches a listed name that is missing from the table, which the loop above would not notice.
    EXPECT_EQ(blockCount, 12);
    // The second argument counts only when no direction is given; up gives -1 and down gives 1
    // whatever that fallback is.
    EXPECT_EQ(directionSign(std::nullopt, -1), -1);
    EXPECT_EQ(directionSign(TextAiDirection::up, 1), -1);
    EXPECT_EQ(directionSign(TextAiDirection::down, -1), 1);
}

TEST(TextAiBehaviors, ThePhaseWeightFadesBehavioursInAndOut) {
    const std::vector<TextAiBehavior> glow{behavior("glowBreathe", 5)};  // intensity clamps to 3
    const double t = 1000;
    // At one second and speed 1 the sine's argument is 1.2, so the wave is about 0.966 and the
    // full boost at intensity 3 about 2.898.
    const double wave = 0.5 * std::sin(1.2) + 0.5;
    // At weight 0 the state must stay empty; a stored glowBoost of 0 would fail here.
    EXPECT_TRUE(behaved(glow, behaviorFrame(TextAiRenderPhase::inPhase, 0, t)).isEmpty());
    // The weight is the progress itself during the entrance and 1 minus the progress during the
    // exit, so halfway through either one the boost is 1.5 times the wave, about 1.449.
    EXPECT_NEAR(behaved(glow, behaviorFrame(TextAiRenderPhase::inPhase, 0.5, t)).valueOr(BP::glowBoost), 1.5 * wave, 1e-12);
    EXPECT_NEAR(behaved(glow, behaviorFrame(TextAiRenderPhase::inPhase, 1, t)).valueOr(BP::glowBoost), 3 * wave, 1e-12);
    EXPECT_NEAR(behaved(glow, kLoopAt(t)).valueOr(BP::glowBoost), 3 * wave, 1e-12);
    EXPECT_NEAR(behaved(glow, behaviorFrame(TextAiRenderPhase::outPhase, 0.5, t)).valueOr(BP::glowBoost), 1.5 * wave, 1e-12);
    EXPECT_TRUE(behaved(glow, behaviorFrame(TextAiRenderPhase::outPhase, 1, t)).isEmpty());
}

TEST(TextAiBehaviors, IntensityZeroAppliesNothingAndUnknownNamesAreSkipped) {
    // At 500 ms shimmerSweep is still in the visible part of its cycle, so its empty state comes
    // from the zero intensity and not from the moment chosen.
    for (const char* name : {"carouselSpin", "marqueeScroll", "shimmerSweep", "gradientFlow", "glowBreathe"})
        EXPECT_TRUE(behaved({behavior(name, 0)}, kLoopAt(500)).isEmpty()) << name;
    // The unknown name comes first, to show that skipping it does not stop the behaviours after
    // it.
    const TextAiUnitState mixed = behaved({behavior("noSuchThing"), behavior("glowBreathe")}, kLoopAt(1000));
    EXPECT_NEAR(mixed.valueOr(BP::glowBoost), 0.5 * std::sin(1.2) + 0.5, 1e-12);
    // Speed clamps to [0.1, 6]: 10 runs as 6.
    EXPECT_EQ(behaved({behavior("glowBreathe", 1, 10)}, kLoopAt(1000)), behaved({behavior("glowBreathe", 1, 6)}, kLoopAt(1000)));
}

TEST(TextAiBehaviors, CarouselSpreadsGlyphsOverTheTurn) {
    // At clip time 0 only the glyph's place counts: 360 / 4 gives 0, 90, 180 and 270 degrees.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(behaved({behavior("carouselSpin")}, kLoopAt(0), i, 4).valueOr(BP::rotateYDeg), 90.0 * i, 1e-12) << i;
    // 120° a second.
    EXPECT_NEAR(behaved({behavior("carouselSpin")}, kLoopAt(1000), 0, 4).valueOr(BP::rotateYDeg), 120, 1e-9);
    // Three seconds on, glyph 3 has wrapped to 270 + 360 − 360.
    EXPECT_NEAR(behaved({behavior("carouselSpin")}, kLoopAt(3000), 3, 4).valueOr(BP::rotateYDeg), 270, 1e-9);
}

TEST(TextAiBehaviors, DirectionsPickTheSense) {
    // The default width of 4 em plus 6 em makes a path of 10 em, so the text starts 5 em to one
    // side of the centre.
    const double span = 4 + 6;
    // Right and down move the text from -5 to -3.4 em in the first second; left and up move it
    // from 5 to 3.4. With no direction it moves as for left.
    struct Case {
        std::optional<TextAiDirection> direction;
        double atZero;
        double afterOneSecond;
    } marquee[] = {{TextAiDirection::right, -span / 2, -span / 2 + 1.6}, {TextAiDirection::down, -span / 2, -span / 2 + 1.6},
                   {TextAiDirection::left, span / 2, span / 2 - 1.6},    {TextAiDirection::up, span / 2, span / 2 - 1.6},
                   {std::nullopt, span / 2, span / 2 - 1.6}};
    for (const auto& c : marquee) {
        EXPECT_NEAR(behaved({behavior("marqueeScroll", 1, 1, c.direction)}, kLoopAt(0)).valueOr(BP::translateXEm), c.atZero, 1e-12);
        EXPECT_NEAR(behaved({behavior("marqueeScroll", 1, 1, c.direction)}, kLoopAt(1000)).valueOr(BP::translateXEm),
                    c.afterOneSecond, 1e-12);
    }
    // windGust blows the other way with left or up.
    for (double clip = 0; clip < 20000; clip += 700) {
        const double right = behaved({behavior("windGust")}, kLoopAt(clip), 1, 5).valueOr(BP::skewXDeg);
        const double left = behaved({behavior("windGust", 1, 1, TextAiDirection::left)}, kLoopAt(clip), 1, 5).valueOr(BP::skewXDeg);
        EXPECT_NEAR(left, -right, 1e-12);
    }
    // rippleWave's front travels from the other end.
    const double forward = behaved({behavior("rippleWave")}, kLoopAt(0), 0, 5).valueOr(BP::scaleY);
    const double backward = behaved({behavior("rippleWave", 1, 1, TextAiDirection::up)}, kLoopAt(0), 4, 5).valueOr(BP::scaleY);
    EXPECT_NEAR(forward, backward, 1e-12);
}

TEST(TextAiBehaviors, BlockBehavioursTreatEveryGlyphAlike) {
    const std::vector<TextAiBehavior> list{behavior("jitterShake"), behavior("heartbeatThump")};
    EXPECT_EQ(behaved(list, kLoopAt(733), 0, 9), behaved(list, kLoopAt(733), 7, 9));
    // The counterpart for a character behaviour: the same two positions must give different
    // states.
    EXPECT_NE(behaved({behavior("drunkWobble")}, kLoopAt(733), 0, 9), behaved({behavior("drunkWobble")}, kLoopAt(733), 7, 9));
    // A char behaviour on a lone glyph sees i 0, n 1, u 0.
    EXPECT_EQ(behaved({behavior("karaokeSweep")}, kLoopAt(100), 0, 0), behaved({behavior("karaokeSweep")}, kLoopAt(100), 0, 1));
}

TEST(TextAiBehaviors, ChannelsFollowTheirRules) {
    // caretBlink's off half is a zero channel: nothing is created.
    EXPECT_NEAR(behaved({behavior("caretBlink")}, kLoopAt(200)).valueOr(BP::highlightProgress), 1, 1e-12);
    // Tests presence and not value, since a stored 0 would look the same as an absent channel
    // through valueOr.
    EXPECT_FALSE(behaved({behavior("caretBlink")}, kLoopAt(700)).has(BP::highlightProgress));
    // Two glowBreathe add twice.
    EXPECT_NEAR(behaved({behavior("glowBreathe"), behavior("glowBreathe")}, kLoopAt(1000)).valueOr(BP::glowBoost),
                2 * (0.5 * std::sin(1.2) + 0.5), 1e-12);
    // neonFlicker never takes glowBoost below 0.
    for (double clip = 0; clip < 30000; clip += 37) {
        const TextAiUnitState s = behaved({behavior("neonFlicker", 3)}, kLoopAt(clip));
        EXPECT_GE(s.valueOr(BP::glowBoost), 0);
    }
    // Multiply creates scaleX/scaleY even at factor 1 and leaves the uniform scale alone.
    TextAiUnitState scaled;
    scaled.set(BP::scale, 0.5);
    const TextAiUnitState breathe = behaved({behavior("breatheSoft")}, kLoopAt(0), 0, 1, scaled);
    // The fallback of -1 tells a channel that was created with factor 1 from one that was never
    // set.
    EXPECT_EQ(breathe.valueOr(BP::scaleX, -1), 1);
    EXPECT_EQ(breathe.valueOr(BP::scaleY, -1), 1);
    EXPECT_EQ(breathe.valueOr(BP::scale), 0.5);
    // brightness adds to its neutral 1.
    EXPECT_GT(behaved({behavior("heartbeatThump")}, kLoopAt(0.06 / 0.55 * 1000)).valueOr(BP::brightness), 1.1);
}

TEST(TextAiBehaviors, SetIfAbsentKeepsWhatCameBefore) {
    // pendulumSwing writes an anchor of 0, and the fallback of -1 shows that it really was
    // written.
    EXPECT_EQ(behaved({behavior("pendulumSwing")}, kLoopAt(100)).valueOr(BP::anchorY, -1), 0);
    TextAiUnitState anchored;
    anchored.set(BP::anchorY, 0.5);
    EXPECT_EQ(behaved({behavior("pendulumSwing")}, kLoopAt(100), 0, 1, anchored).valueOr(BP::anchorY), 0.5);
    // shimmerSweep: a sheen during the first 55 % of its cycle, nothing after.
    EXPECT_NEAR(behaved({behavior("shimmerSweep")}, kLoopAt(0)).valueOr(BP::sheen, 9), -0.5, 1e-12);
    // At 0.35 cycles a second this is about 2286 ms, which is 0.8 of the cycle and so past the 55
    // % that shows a sheen.
    const double lateMs = 0.8 / 0.35 * 1000;
    EXPECT_TRUE(behaved({behavior("shimmerSweep")}, kLoopAt(lateMs)).isEmpty());
    TextAiUnitState sheen;
    sheen.set(BP::sheen, 0.3);
    EXPECT_EQ(behaved({behavior("shimmerSweep")}, kLoopAt(0), 0, 1, sheen).valueOr(BP::sheen), 0.3);
}

TEST(TextAiBehaviors, EveryBehaviourStaysFinite) {
    for (const auto& [name, definition] : behaviorImplementations()) {
        // behavior() takes a C string, so the table's name is first copied into a terminated one
        // that lives through the inner loop.
        const std::string label(name);
        for (double clip = 0; clip < 60000; clip += 911) {
            // Uses the extreme inputs: the upper clamps of intensity and speed together with a
            // text width of 0.
            const TextAiUnitState s = behaved({behavior(label.c_str(), 3, 6)}, kLoopAt(clip), 3, 7, {}, 0);
            for (std::size_t k = 0; k < kTextAiPropertyCount; ++k) ASSERT_TRUE(std::isfinite(s.valueOr(TextAiProperty(k)))) << label;
        }
    }
}
