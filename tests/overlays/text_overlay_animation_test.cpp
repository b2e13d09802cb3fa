/*
 * Evaluates the animation state of a title at single moments and compares the numbers, with no
 * drawing involved. A clip splits into an entrance, a hold and an exit; the time picks the phase,
 * the phase gives a progress, and the animation kind turns that into opacity, scale, offset and
 * the like. A loop runs on top of this with a strength that the two phases raise and lower. Most
 * expected values are points on easing curves, so they pin the curve as well as its ends.
 */
#include "app/overlays/text_overlay_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kestrovan;

namespace {

// With the default exit of kind none, a test that passes just an entrance sees no exit effect.
TextOverlayAnimations anims(TextAnimSpec in, TextAnimSpec out = {TextAnimKind::none, 500, TextAnimDirection::up},
                            TextLoopSpec loop = {}) {
    return {in, out, loop};
}

// A 10 s clip whose 1000 ms in phase is at the given progress (entering), or whose 1000 ms out
// phase shows the effect at progress v (leaving).
TextAnimState entering(TextAnimSpec spec, double v) {
    // Overrides whatever duration the spec carries, which is why the specs below can pass 0. A v
    // of 0.4 samples the clip at 400 ms.
    spec.durationMs = 1000;
    return TextAnimState::at(anims(spec), {v * 1000, 10000});
}

TextAnimState leaving(TextAnimSpec spec, double v) {
    // Here v counts down to the end of the clip: 0.8 samples 9200 ms, while the exit is still 800
    // ms from finished. It is therefore 1 minus the state's own outProgress.
    spec.durationMs = 1000;
    return TextAnimState::at(anims({TextAnimKind::none, 500, TextAnimDirection::up}, spec), {10000 - v * 1000, 10000});
}

}  // namespace

TEST(TextPhaseDurations, ShrinksShortClipsInProportion) {
    // Two phases of 500 ms would fit into 1500 ms, yet both are halved so that 1000 ms remain for
    // the hold. The three parts add up to the clip length.
    EXPECT_EQ(TextPhaseDurations::forClip(500, 500, 1500), (TextPhaseDurations{250, 1000, 250}));
    EXPECT_EQ(TextPhaseDurations::forClip(500, 500, 5000), (TextPhaseDurations{500, 4000, 500}));
    EXPECT_EQ(TextPhaseDurations::forClip(500, 500, 0), TextPhaseDurations{});
    EXPECT_EQ(TextPhaseDurations::forClip(500, 500, -10), TextPhaseDurations{});
    // A negative phase length counts as 0 and its time goes to the hold.
    EXPECT_EQ(TextPhaseDurations::forClip(-100, 0, 4000), (TextPhaseDurations{0, 4000, 0}));
}

TEST(TextAnimState, FadeAcrossAClip) {
    const TextOverlayAnimations fades;  // fade 500 in and out
    struct Case {
        // The fade is linear, 250 of 500 ms giving 0.5, and the title is invisible before the clip
        // starts and after it ends.
        double ms, opacity;
    } cases[] = {{-50, 0}, {0, 0}, {250, 0.5}, {500, 1}, {2500, 1}, {4750, 0.5}, {5000, 0}, {6000, 0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(TextAnimState::at(fades, {c.ms, 5000}).opacity, c.opacity, 1e-9) << c.ms;
    }
    // A clip without length gives the neutral state, not a transparent one.
    EXPECT_EQ(TextAnimState::at(fades, {100, 0}), TextAnimState{});
    EXPECT_EQ(TextAnimState::at(fades, {2500, 5000}).inProgress, 1);
    EXPECT_EQ(TextAnimState::at(fades, {4750, 5000}).outProgress, 0.5);
}

TEST(TextAnimState, InKindNoneHasNoInPhase) {
    // The 900 ms are ignored because the kind is none, so the entrance counts as finished at time
    // 0.
    const auto state = TextAnimState::at(anims({TextAnimKind::none, 900, TextAnimDirection::up}), {0, 5000});
    EXPECT_EQ(state.inProgress, 1);
    EXPECT_EQ(state.opacity, 1);
}

TEST(TextAnimState, PhaseEffects) {
    using K = TextAnimKind;
    using D = TextAnimDirection;
    // Entering overshoots: the curve 1 + 2.70158 (v − 1)³ + 1.70158 (v − 1)² gives about 1.0465 at
    // 0.8. Leaving follows v directly.
    EXPECT_NEAR(entering({K::pop}, 0.8).scale, 1.0465, 1e-4);
    EXPECT_NEAR(leaving({K::pop}, 0.8).scale, 0.8, 1e-9);
    EXPECT_NEAR(entering({K::pop}, 0.15).opacity, 0.5, 1e-9);

    const auto spin = entering({K::spin}, 0);
    EXPECT_NEAR(spin.rotationRad, -std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(spin.scale, 0.6, 1e-12);
    EXPECT_EQ(spin.opacity, 0);
    // The exit ends at the opposite sign of the entrance's start, so the title keeps turning the
    // same way through both.
    EXPECT_NEAR(leaving({K::spin}, 0).rotationRad, std::numbers::pi / 2, 1e-12);

    // Left and right name the side the title comes from, but up and down name the way it moves:
    // with y growing downwards, up starts 2.2 em below its place.
    EXPECT_NEAR(entering({K::slide, 0, D::left}, 0).translateXEm, -2.2, 1e-12);
    EXPECT_NEAR(entering({K::slide, 0, D::right}, 0).translateXEm, 2.2, 1e-12);
    EXPECT_NEAR(entering({K::slide, 0, D::up}, 0).translateYEm, 2.2, 1e-12);
    EXPECT_NEAR(entering({K::slide, 0, D::down}, 0).translateYEm, -2.2, 1e-12);

    const auto wipe = entering({K::wipe, 0, D::right}, 0.5);
    // An ease-out cubic: 1 − (1 − 0.5)³ = 0.875. Shake and glitch below use the remainder, 0.5³ =
    // 0.125.
    EXPECT_NEAR(wipe.wipeFraction, 0.875, 1e-12);
    EXPECT_EQ(wipe.wipeDirection, D::right);
    EXPECT_NEAR(entering({K::zoom}, 0).scale, 1.25, 1e-12);
    EXPECT_NEAR(entering({K::blur}, 0).blurEm, 0.45, 1e-12);
    EXPECT_NEAR(entering({K::typewriter}, 0.4).revealFraction, 0.4, 1e-12);
    EXPECT_TRUE(entering({K::riseByLine}, 0.4).lineStagger);
    EXPECT_TRUE(leaving({K::riseByLine}, 0.4).lineStaggerOut);
    EXPECT_NEAR(entering({K::expand}, 0).trackingExtraEm, 0.45, 1e-12);
    EXPECT_NEAR(entering({K::shake}, 0.5).shakeAmount, 0.125, 1e-12);
    const auto glitch = entering({K::glitch}, 0.5);
    EXPECT_EQ(glitch.opacity, 1);
    EXPECT_NEAR(glitch.glitchAmount, 0.125, 1e-12);
}

TEST(TextAnimState, LoopsRunInTheHoldAndFadeWithThePhases) {
    const TextLoopSpec breathe{TextLoopKind::breathe, TextLoopSpeed::normal};
    const auto plain = anims({TextAnimKind::fade}, {TextAnimKind::fade}, breathe);
    double low = 2, high = 0;
    // The samples cover three 2000 ms periods inside the hold. The phase counts from the start of
    // the clip, not of the hold, and does not wrap: at 7000 ms it is 7π.
    for (double ms = 1000; ms <= 7000; ms += 10) {
        const auto s = TextAnimState::at(plain, {ms, 10000});
        low = std::min(low, s.scale);
        high = std::max(high, s.scale);
        EXPECT_NEAR(s.loopPhase, ms / 2000 * 2 * std::numbers::pi, 1e-9);
    }
    EXPECT_NEAR(low, 0.96, 1e-4);
    EXPECT_NEAR(high, 1.04, 1e-4);

    // Out phase 500 ms of a 10 s clip, a quarter through.
    const auto out = TextAnimState::at(plain, {9625, 10000});
    EXPECT_NEAR(out.outProgress, 0.25, 1e-12);
    // The strength eases rather than falling in a line: with t = 1 − 0.25 = 0.75, 3t² − 2t³ =
    // 0.84375.
    EXPECT_NEAR(out.loopStrength, 0.84375, 1e-12);

    // At the very start the loop has no strength: only its kind and phase are set.
    const auto start = TextAnimState::at(anims({TextAnimKind::none}, {TextAnimKind::none}, {TextLoopKind::floating}), {0, 10000});
    EXPECT_EQ(start.loopStrength, 1);  // no in phase: full strength from the start
    const auto faded = TextAnimState::at(anims({TextAnimKind::fade}, {TextAnimKind::none}, {TextLoopKind::floating}), {0, 10000});
    EXPECT_EQ(faded.loopKind, TextLoopKind::floating);
    EXPECT_EQ(faded.loopStrength, 0);
    EXPECT_EQ(faded.translateYEm, 0);

    const auto swing = TextAnimState::at(anims({TextAnimKind::none}, {TextAnimKind::none}, {TextLoopKind::swing, TextLoopSpeed::fast}), {300, 10000});
    EXPECT_NEAR(swing.rotationRad, 0.05, 1e-12);  // a quarter of a 1200 ms period
    const auto pulse = TextAnimState::at(anims({TextAnimKind::none}, {TextAnimKind::none}, {TextLoopKind::pulse, TextLoopSpeed::slow}), {750, 10000});
    EXPECT_NEAR(pulse.opacity, 0.65, 1e-12);
}

TEST(TextAnimState, FlickerHoldsOneLevelPer180Ms) {
    const auto flicker = anims({TextAnimKind::none}, {TextAnimKind::none}, {TextLoopKind::flicker});
    int changes = 0;
    for (int step = 0; step < 100; ++step) {
        const double start = step * 180.0;
        const double level = TextAnimState::at(flicker, {start, 100000}).opacity;
        EXPECT_TRUE(level == 1 || std::abs(level - 0.85) < 1e-12 || std::abs(level - 0.45) < 1e-12) << level;
        // Exact equality, since the level must stand still within a slot rather than glide. Step 1
        // compares 180 ms with 359.9 ms.
        EXPECT_EQ(TextAnimState::at(flicker, {start + 179.9, 100000}).opacity, level);
        // One millisecond earlier lies in the previous slot. Neighbouring slots may share a level,
        // so the test asks for one change at least, not for one per slot.
        if (step > 0 && TextAnimState::at(flicker, {start - 1, 100000}).opacity != level) ++changes;
    }
    EXPECT_GT(changes, 0);
}

TEST(TextAnimState, CopyWithReplacesNamedFields) {
    // Designated initialisers must follow the declaration order of the fields. A field left out
    // keeps its value from the source state, as scale does here.
    const TextAnimState s = TextAnimState{}.copyWith({.opacity = 0.3, .wipeDirection = TextAnimDirection::left, .loopStrength = 0.5});
    EXPECT_EQ(s.opacity, 0.3);
    EXPECT_EQ(s.wipeDirection, TextAnimDirection::left);
    EXPECT_EQ(s.loopStrength, 0.5);
    EXPECT_EQ(s.scale, 1);
}
