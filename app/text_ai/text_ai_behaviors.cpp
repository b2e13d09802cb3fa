/*
 * Turns a list of named text behaviours into small changes on one glyph's state. A table pairs
 * each name with a function from time, position and amount to optional channels. applyBehaviors
 * finds each requested name, fills the input, calls the function and hands the channels to
 * applyBehaviorChannels, which folds them into the state. The functions store nothing between
 * calls; motion comes from the time passed in. Offsets and factors stack over what the state
 * already holds, while sheen and anchorY are taken only if still unset, so list order matters.
 */
#include "app/text_ai/text_ai_behaviors.h"

#include "app/text_ai/text_ai_noise.h"
#include "app/text_ai/text_ai_unit_timing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

// Both axes share one sign, so a behaviour that moves along x treats up like left and down like
// right.
double directionSign(std::optional<TextAiDirection> direction, double fallback) {
    if (!direction) return fallback;
    return *direction == TextAiDirection::left || *direction == TextAiDirection::up ? -1.0 : 1.0;
}

namespace {

using BehaviorIn = TextAiBehaviorInput;
using BehaviorOut = TextAiBehaviorChannels;
constexpr double kBehaviorPi = std::numbers::pi;

// The floored remainder, in [0, m).
double behaviorMod(double x, double m) { return x - m * std::floor(x / m); }
// A bell of height 1 at x = 0 whatever the sigma, about 0.61 at one sigma, so callers can multiply
// it straight by an amplitude.
double behaviorGauss(double x, double sigma) { return std::exp(-x * x / (2 * sigma * sigma)); }
double behaviorVN(double x) { return valueNoise(x); }
double behaviorLN(double x) { return layeredNoise(x); }

// The lambdas capture nothing, which lets them convert to the plain function pointer in the
// definition. The names view string literals and so stay valid for the whole run. Translations are
// in em, rotations and skews in degrees, matching the properties they land on.
std::vector<std::pair<std::string_view, TextAiBehaviorDefinition>> buildBehaviorTable() {
    using U = TextAiBehaviorUnit;
    return {
        {"flameWaver", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.tx = behaviorLN(2.6 * a.T + 1.7 * a.i) * 0.05 * a.A;
             // Minus the absolute value keeps ty at or below zero whichever sign the noise has.
             // Each channel has its own time rate and glyph offset, so channels and neighbours do
             // not move in step.
             o.ty = -std::abs(behaviorLN(3.4 * a.T + 2.3 * a.i)) * 0.11 * a.A;
             o.skewX = behaviorLN(4.2 * a.T + 0.9 * a.i) * 6 * a.A;
             o.sy = 1 + std::max(behaviorLN(5.1 * a.T + 3.1 * a.i), 0.0) * 0.22 * a.A;
             o.brAdd = std::max(behaviorLN(6.3 * a.T + 1.3 * a.i), 0.0) * 0.45 * a.A;
             o.glowAdd = std::max(behaviorLN(5.7 * a.T + 2.9 * a.i), 0.0) * 0.9 * a.A;
             return o;
         }}},
        {"heatShimmer", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.tx = behaviorVN(9 * a.T + 3.3 * a.i) * 0.018 * a.A;
             o.ty = behaviorVN(8 * a.T + 5.1 * a.i) * 0.014 * a.A;
             o.skewX = behaviorLN(7 * a.T + 1.1 * a.i) * 2.5 * a.A;
             return o;
         }}},
        {"waterFloat", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             // The sine gives a regular swell and the noise half breaks its exact repetition.
             o.ty = (0.5 * std::sin(0.9 * a.T + 0.9 * a.i) + 0.5 * behaviorLN(0.55 * a.T + 1.4 * a.i)) * 0.09 * a.A;
             o.tx = behaviorLN(0.4 * a.T + 2.2 * a.i) * 0.02 * a.A;
             o.rot = std::sin(0.7 * a.T + 0.8 * a.i) * 2.6 * a.A;
             return o;
         }}},
        {"rippleWave", {U::character, [](const BehaviorIn& a) {
             const double d = directionSign(a.direction, 1);
             const double m = behaviorMod(0.42 * a.T, 1.6);
             // The crest runs from -0.25 to 1.25, or back for the other direction, in 1.6 / 0.42,
             // about 3.8 s. Starting outside the text hides the restart: at c = -0.25 a unit at u
             // = 0 gets only about 0.02 of the bump.
             const double c = d == 1 ? m / 1.6 * 1.5 - 0.25 : 1.25 - m / 1.6 * 1.5;
             const double g = behaviorGauss(a.u - c, 0.09);
             BehaviorOut o;
             o.ty = -g * std::sin(34 * (a.u - c)) * 0.16 * a.A - 0.05 * g * a.A;
             o.sy = 1 + 0.1 * g * a.A;
             return o;
         }}},
        {"flagRipple", {U::character, [](const BehaviorIn& a) {
             const double phi = 7 * a.u - 3.2 * a.T;
             BehaviorOut o;
             // The last factor grows from 0.35 at u = 0 to 1 at u = 1, so the start of the text
             // moves least, like the fixed side of a flag.
             o.ty = std::sin(phi) * 0.12 * a.A * (0.65 * a.u + 0.35);
             o.rot = std::sin(phi + 0.9) * 4 * a.A * (0.7 * a.u + 0.3);
             return o;
         }}},
        {"windGust", {U::character, [](const BehaviorIn& a) {
             const double d = directionSign(a.direction, 1);
             // Negative noise is cut to 0 before the power, since pow of a negative base with a
             // fractional exponent is NaN; it also leaves calm gaps between gusts. The unit at u =
             // 1 feels a gust 0.18 / 0.45 = 0.4 s after the one at u = 0.
             const double g = std::pow(std::max(behaviorLN(0.45 * a.T - 0.18 * a.u), 0.0), 1.6);
             BehaviorOut o;
             o.skewX = 13 * g * a.A * d;
             o.tx = 0.1 * g * a.A * d;
             o.rot = 1.5 * g * a.A * d;
             return o;
         }}},
        {"smokeDrift", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.tx = behaviorLN(0.5 * a.T + 1.3 * a.i) * 0.07 * a.A;
             o.ty = behaviorLN(0.4 * a.T + 2.1 * a.i) * 0.06 * a.A - 0.02 * a.A;
             o.blurAdd = (0.5 * std::sin(0.7 * a.T + a.i) + 0.5) * 0.05 * a.A;
             // The sine is mapped to 0..1, so opacity is only ever reduced: at amount 1 the factor
             // stays between 0.78 and 1.
             o.opMul = 1 - (0.5 * std::sin(0.55 * a.T + 0.7 * a.i) + 0.5) * 0.22 * a.A;
             o.rot = behaviorLN(0.3 * a.T + a.i) * 3 * a.A;
             return o;
         }}},
        {"liquidJiggle", {U::character, [](const BehaviorIn& a) {
             // Each glyph runs 0.13 of a cycle ahead of the previous one. The wobble starts at
             // sin(0) = 0 and has decayed to about 1% when m wraps, so the restart does not show.
             const double m = behaviorMod(0.55 * a.T + 0.13 * a.i, 1);
             const double e = std::exp(-4.5 * m) * std::sin(26 * m) * 0.13 * a.A;
             BehaviorOut o;
             o.sx = 1 + e;
             // The opposite sign makes a glyph flatter as it widens, roughly keeping its area.
             o.sy = 1 - e;
             return o;
         }}},
        {"bubbleWobble", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.sx = 1 + behaviorLN(1.3 * a.T + 2.2 * a.i) * 0.07 * a.A;
             o.sy = 1 + behaviorLN(1.15 * a.T + 3.1 * a.i + 5) * 0.07 * a.A;
             o.ty = behaviorLN(0.7 * a.T + 1.7 * a.i) * 0.05 * a.A;
             return o;
         }}},
        {"electricJitter", {U::character, [](const BehaviorIn& a) {
             // The floor holds k for 1/22 s, so the noise jumps from value to value instead of
             // gliding.
             const double k = std::floor(22 * a.T);
             // A gate of 0 or 1: unless this noise passes 0.82, all four channels are zero for the
             // step, which gives rare bursts.
             const double g = behaviorVN(0.71 * k + 7.3 * a.i) > 0.82 ? 1 : 0;
             BehaviorOut o;
             o.tx = behaviorVN(1.3 * k + a.i) * g * 0.14 * a.A;
             o.ty = behaviorVN(2.1 * k + 3 * a.i) * g * 0.08 * a.A;
             o.brAdd = 0.9 * g * a.A;
             o.glowAdd = 1.2 * g * a.A;
             return o;
         }}},
        {"pendulumSwing", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.rot = std::sin(1.7 * a.T + 0.55 * a.i) * 9 * a.A;
             o.anchorYSet = 0;
             return o;
         }}},
        {"heartbeatThump", {U::block, [](const BehaviorIn& a) {
             const double m = behaviorMod(0.55 * a.T, 1);
             // Two beats per cycle, the second weaker, then rest. At m = 0.06 and amount 1, b is
             // about 0.11, so the scale is 1.11 and brightness gains about 0.18.
             const double b = 0.11 * behaviorGauss(m - 0.06, 0.035) + 0.07 * behaviorGauss(m - 0.24, 0.035);
             BehaviorOut o;
             o.sx = 1 + b * a.A;
             o.sy = 1 + b * a.A;
             o.brAdd = 1.6 * b * a.A;
             return o;
         }}},
        {"carouselSpin", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             // Spreads the units evenly round the circle: of 4 units, unit 1 stands at 90 degrees
             // at T = 0. All turn at 120 degrees per second of behaviour time; the amount does not
             // scale the angle.
             o.rotY = behaviorMod(120 * a.T + (360.0 / std::max(a.n, 1)) * a.i, 360);
             return o;
         }}},
        {"marqueeScroll", {U::block, [](const BehaviorIn& a) {
             const double d = directionSign(a.direction, -1);
             // The travel is the text width plus 6 em. For a width of 4 em the span is 10, so tx
             // runs from 5 to -5 at 1.6 em per second, leftwards unless a direction says
             // otherwise.
             const double span = a.metrics.widthEm + 6;
             const double m = behaviorMod(1.6 * a.T, span);
             BehaviorOut o;
             o.tx = d == 1 ? m - span / 2 : span / 2 - m;
             return o;
         }}},
        {"jitterShake", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.tx = behaviorVN(13 * a.T) * 0.05 * a.A;
             // A block behaviour has no glyph index to vary the noise, so the constants 40 and 80
             // keep ty and rot from sampling the same place as tx.
             o.ty = behaviorVN(15 * a.T + 40) * 0.04 * a.A;
             o.rot = behaviorVN(11 * a.T + 80) * 0.8 * a.A;
             return o;
         }}},
        {"drunkWobble", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.rot = behaviorLN(0.8 * a.T + 0.7 * a.i) * 7 * a.A;
             o.tx = behaviorLN(0.5 * a.T + 1.9 * a.i) * 0.04 * a.A;
             o.ty = behaviorLN(0.6 * a.T + 2.7 * a.i) * 0.04 * a.A;
             return o;
         }}},
        {"breatheSoft", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.sx = o.sy = 1 + std::sin(0.75 * a.T) * 0.022 * a.A;
             return o;
         }}},
        {"floatDrift", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.tx = std::sin(0.5 * a.T) * 0.07 * a.A;
             o.ty = std::sin(0.73 * a.T + 1.3) * 0.05 * a.A;
             o.rot = std::sin(0.31 * a.T) * 0.8 * a.A;
             return o;
         }}},
        {"shimmerSweep", {U::character, [](const BehaviorIn& a) {
             const double m = behaviorMod(0.35 * a.T, 1);
             BehaviorOut o;
             // The sheen runs from -0.5 to 1.5 during the first 55% of the cycle. Afterwards the
             // channel stays absent, rather than zero, so the state is left alone until the next
             // sweep.
             if (m < 0.55) o.sheenSet = m / 0.55 * 2 - 0.5;
             return o;
         }}},
        {"twinkle", {U::character, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.opMul = 1 - std::max(behaviorLN(1.4 * a.T + 5.3 * a.i), 0.0) * 0.18 * a.A;
             // Subtracting 0.6 before the cut lets only the noise peaks brighten a glyph.
             o.brAdd = std::max(behaviorLN(1.8 * a.T + 7.7 * a.i) - 0.6, 0.0) * 1.4 * a.A;
             return o;
         }}},
        {"neonFlicker", {U::block, [](const BehaviorIn& a) {
             const double k = std::floor(13 * a.T);
             // Within each 1/13 s step the first noise decides whether the light dips and the
             // second how deep, 0.75 or 0.35. The glow loss can exceed what is there;
             // applyBehaviorChannels stops it at zero.
             const double e = behaviorVN(0.37 * k) > 0.72 ? (behaviorVN(1.9 * k) > 0 ? 0.75 : 0.35) : 0.0;
             BehaviorOut o;
             o.brAdd = -e * a.A;
             o.glowAdd = -1.5 * e * a.A;
             o.opMul = 1 - 0.25 * e * a.A;
             return o;
         }}},
        {"colorCycle", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             // Here the amount multiplies time, so it sets how fast the hue turns rather than how
             // far.
             o.hueAdd = behaviorMod(55 * a.T * a.A, 360);
             return o;
         }}},
        {"caretBlink", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             // On in even half seconds and off in odd ones: T = 1.2 gives floor(2.4) = 2, which is
             // on.
             o.highlightAdd = behaviorMod(std::floor(2 * a.T), 2) == 0 ? a.A : 0.0;
             return o;
         }}},
        {"wordHighlightCycle", {U::character, [](const BehaviorIn& a) {
             const double m = behaviorMod(1.15 * a.T, 1);
             BehaviorOut o;
             o.accentAdd = behaviorGauss(a.u - m, 0.1) * a.A;
             o.backgroundAccentAdd = behaviorGauss(a.u - m, 0.12) * 0.65 * a.A;
             return o;
         }}},
        {"karaokeSweep", {U::character, [](const BehaviorIn& a) {
             const double m = behaviorMod(0.32 * a.T, 1);
             BehaviorOut o;
             // Units the sweep has passed stay highlighted until m wraps to 0, while the accent
             // bell marks only the moving front.
             o.highlightAdd = a.u <= m ? a.A : 0.0;
             o.accentAdd = behaviorGauss(a.u - m, 0.08) * a.A;
             return o;
         }}},
        {"markerSweep", {U::character, [](const BehaviorIn& a) {
             const double m = behaviorMod(0.35 * a.T, 1);
             BehaviorOut o;
             o.backgroundAccentAdd = behaviorGauss(a.u - m, 0.13) * a.A;
             return o;
         }}},
        {"underlineDraw", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.highlightAdd = (0.5 * std::sin(1.2 * a.T) + 0.5) * a.A;
             return o;
         }}},
        {"wordPulse", {U::character, [](const BehaviorIn& a) {
             // The phase falls by a full turn across the text, so one crest travels towards larger
             // u; cutting the negative half gives each unit a rest between pulses.
             const double p = std::max(std::sin(2.2 * a.T - 2 * kBehaviorPi * a.u), 0.0);
             BehaviorOut o;
             o.sx = o.sy = 1 + 0.08 * p * a.A;
             o.accentAdd = p * a.A;
             return o;
         }}},
        {"rubberBounce", {U::character, [](const BehaviorIn& a) {
             const double s = std::sin(2.4 * a.T + 2 * kBehaviorPi * a.u);
             BehaviorOut o;
             o.sx = 1 - 0.045 * s * a.A;
             o.sy = 1 + 0.08 * s * a.A;
             return o;
         }}},
        {"impactShake", {U::block, [](const BehaviorIn& a) {
             const double m = behaviorMod(a.T, 2.4);
             // The decay reaches exp(-12) by the end of the 2.4 s cycle, so the next hit starts
             // from rest without a jump.
             const double e = std::exp(-5 * m);
             BehaviorOut o;
             o.tx = std::sin(42 * m) * e * 0.12 * a.A;
             o.rot = std::sin(31 * m) * e * 2 * a.A;
             return o;
         }}},
        {"glowBreathe", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             o.glowAdd = (0.5 * std::sin(1.2 * a.T) + 0.5) * a.A;
             return o;
         }}},
        {"gradientFlow", {U::block, [](const BehaviorIn& a) {
             BehaviorOut o;
             // Runs from -1 up to 2 and wraps, once every 12 s of behaviour time.
             o.gradientAdd = behaviorMod(0.25 * a.T, 3) - 1;
             return o;
         }}},
    };
}

// Absent channels must not touch the state: a property written here counts as set, and the sheen
// and anchorY checks below depend on that difference.
void applyBehaviorChannels(const TextAiBehaviorChannels& c, TextAiUnitState& state) {
    using P = TextAiProperty;
    auto add = [&](const std::optional<double>& channel, P property, double neutral = 0) {
        if (channel) state.add(property, *channel, neutral);
    };
    auto multiply = [&](const std::optional<double>& channel, P property) {
        if (channel) state.multiply(property, *channel);
    };
    add(c.tx, P::translateXEm);
    add(c.ty, P::translateYEm);
    add(c.rot, P::rotationDeg);
    add(c.rotY, P::rotateYDeg);
    add(c.skewX, P::skewXDeg);
    multiply(c.sx, P::scaleX);
    multiply(c.sy, P::scaleY);
    multiply(c.opMul, P::opacity);
    // Brightness rests at 1, unlike the other added properties, so it passes that as its neutral
    // value.
    add(c.brAdd, P::brightness, 1);
    // The running total is kept at or above zero: a glow of 0.5 with -1.125 added becomes 0. This
    // happens after each behaviour, so a later one adds to the limited value. A zero change is
    // skipped and does not write the property.
    if (c.glowAdd && *c.glowAdd != 0)
        state.set(P::glowBoost, std::max(state.valueOr(P::glowBoost) + *c.glowAdd, 0.0));
    add(c.blurAdd, P::blurEm);
    add(c.hueAdd, P::hueShiftDeg);
    add(c.accentAdd, P::accentMix);
    add(c.backgroundAccentAdd, P::backgroundAccentMix);
    add(c.highlightAdd, P::highlightProgress);
    add(c.gradientAdd, P::gradientOffset);
    // A value from a preset, a track or an earlier behaviour wins over these two.
    if (c.sheenSet && !state.has(P::sheen)) state.set(P::sheen, *c.sheenSet);
    if (c.anchorYSet && !state.has(P::anchorY)) state.set(P::anchorY, *c.anchorYSet);
}

}  // namespace

const std::vector<std::pair<std::string_view, TextAiBehaviorDefinition>>& behaviorImplementations() {
    // Initialisation of a local static is thread-safe, and the table is never changed afterwards,
    // so pointers handed out by textAiBehaviorDefinition stay valid.
    static const auto table = buildBehaviorTable();
    return table;
}

// An exact, case-sensitive linear search; an unknown name gives null, which applyBehaviors skips.
const TextAiBehaviorDefinition* textAiBehaviorDefinition(QStringView name) {
    for (const auto& [behaviorName, definition] : behaviorImplementations()) {
        if (name == QLatin1String(behaviorName.data(), qsizetype(behaviorName.size()))) return &definition;
    }
    return nullptr;
}

void applyBehaviors(const std::vector<TextAiBehavior>& behaviors, TextAiUnitState& state, const TextAiFramePhase& frame,
                    int charIndex, int charCount, const TextAiLayoutMetrics& metrics) {
    if (behaviors.empty()) return;
    double weight = 1;
    // Progress 0.25 gives a weight of 0.25 in the entrance but 0.75 in the exit. Each case limits
    // only one end; a negative entrance progress is caught by the test below.
    switch (frame.renderPhase) {
    case TextAiRenderPhase::inPhase: weight = std::min(frame.progress, 1.0); break;
    case TextAiRenderPhase::loop: weight = 1; break;
    case TextAiRenderPhase::outPhase: weight = std::max(1 - frame.progress, 0.0); break;
    }
    if (weight <= 0.001) return;
    for (const TextAiBehavior& behavior : behaviors) {
        const TextAiBehaviorDefinition* definition = textAiBehaviorDefinition(behavior.name);
        if (!definition) continue;
        TextAiBehaviorInput input;
        // A block behaviour keeps i = 0 and n = 1, so every glyph gets the same input and the text
        // moves as one.
        if (definition->unit == TextAiBehaviorUnit::character) {
            input.i = charIndex;
            input.n = std::max(charCount, 1);
        }
        // A zero or negative speed becomes 0.1, so time neither stops nor runs backwards.
        const double speed = std::clamp(behavior.speed, 0.1, 6.0);
        input.A = std::clamp(behavior.intensity, 0.0, 3.0) * weight;
        // The negated comparison also skips a NaN amount, which a plain <= test would let through.
        if (!(input.A > 0.001)) continue;
        // Clip time, not phase time, keeps the motion from restarting when the phase changes.
        input.T = frame.clipTimeMs / 1000 * speed;
        input.u = textAiUnitPosition(input.i, input.n);
        input.direction = behavior.direction;
        input.metrics = metrics;
        applyBehaviorChannels(definition->apply(input), state);
    }
}

}  // namespace kestrovan
