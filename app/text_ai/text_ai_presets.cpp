/*
 * Holds the formulas of the named entrance and exit presets and finds them by name. An entry pairs
 * a function with its default overlap, order and direction. The function turns a unit's own
 * progress, index, position and direction vector into property values, with no memory of earlier
 * frames, so jitter has to come from noise or seeded numbers that repeat. Entrance formulas run
 * from a hidden or displaced look towards rest, exit formulas the other way. The table is built on
 * first use and then shared, and lookups hand out pointers into it.
 */
#include "app/text_ai/text_ai_presets.h"

#include "app/text_ai/text_ai_easing.h"
#include "app/text_ai/text_ai_noise.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace kestrovan {

// Unit vectors in screen coordinates, where y grows downwards, so up is negative.
std::pair<double, double> textAiDirectionVector(TextAiDirection direction) {
    switch (direction) {
    case TextAiDirection::left: return {-1, 0};
    case TextAiDirection::right: return {1, 0};
    case TextAiDirection::up: return {0, -1};
    case TextAiDirection::down: return {0, 1};
    }
    // Reached only by a value outside the enum, which is treated as up.
    return {0, -1};
}

namespace {

using PresetProp = TextAiProperty;
using PresetIn = TextAiPresetInput;
constexpr double kPresetPi = std::numbers::pi;

// Sets just the listed properties; the others stay as a new state has them.
TextAiUnitState presetValues(std::initializer_list<std::pair<TextAiProperty, double>> values) {
    TextAiUnitState state;
    for (const auto& [property, value] : values) state.set(property, value);
    return state;
}

// Starts slowly and ends fast, which suits exits: halfway through only 0.125 of the effect has
// happened.
double presetCube(double x) { return x * x * x; }
// A bell curve that is 1 at the centre. The width divides the squared distance, so small numbers
// are normal: with 0.0098, a point 0.07 from the centre still gets about 0.61.
double presetBump(double p, double centre, double width) { return std::exp(-(p - centre) * (p - centre) / width); }

std::vector<std::pair<std::string_view, TextAiPresetDefinition>> buildPresetTable() {
    using O = TextAiPresetOrder;
    using D = TextAiDirection;
    using P = PresetProp;
    // The values after each function are, in order, the overlap, the unit order and the default
    // direction. The direction has an effect only where the formula reads dx or dy.
    return {
        // ---- Entrances: fades, blurs and soft moves
        {"fadeIn", {[](const PresetIn& a) { return presetValues({{P::opacity, easeInOutCubic(a.p)}}); }, 0, O::ltr, D::up}},
        {"dissolveIn", {[](const PresetIn& a) { return presetValues({{P::opacity, easeOutCubic(a.p)}}); }, 0.55, O::random, D::up}},
        {"blurFadeIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             return presetValues({{P::opacity, e}, {P::blurEm, 0.25 * (1 - e)}});
         }, 0, O::ltr, D::up}},
        {"riseIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             // Positive y is down, so the unit begins 0.7 em below its place.
             return presetValues({{P::opacity, e}, {P::translateYEm, 0.7 * (1 - e)}});
         }, 0.15, O::ltr, D::up}},
        {"lineFadeIn", {[](const PresetIn& a) {
             // Fade and movement use different curves: the lift is mostly done by halfway, where
             // the opacity is only half.
             return presetValues({{P::opacity, easeInOutCubic(a.p)}, {P::translateYEm, 0.35 * (1 - easeOutCubic(a.p))}});
         }, 0.45, O::ltr, D::up}},
        {"pushIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             return presetValues({{P::opacity, e}, {P::scale, 0.86 + 0.14 * e}});
         }, 0, O::ltr, D::up}},
        {"condenseIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             const double r = 1 - e;
             // All the offsets share one remainder, so blur, spacing and shift vanish together.
             return presetValues({{P::opacity, e}, {P::blurEm, 0.3 * r}, {P::letterSpacingEm, 0.35 * r}, {P::translateYEm, 0.15 * r}});
         }, 0, O::ltr, D::up}},
        {"trackingIn", {[](const PresetIn& a) {
             return presetValues({{P::opacity, easeInOutCubic(a.p)}, {P::letterSpacingEm, 0.45 * (1 - easeOutCubic(a.p))}});
         }, 0, O::ltr, D::up}},
        {"glowBloomIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             const double r = 1 - e;
             // Brightness falls from 2.4 to the neutral 1 as the glow fades.
             return presetValues({{P::opacity, e}, {P::glowBoost, 2.6 * r}, {P::brightness, 1 + 1.4 * r}, {P::blurEm, 0.07 * r}});
         }, 0.1, O::center, D::up}},
        {"zoomBlurIn", {[](const PresetIn& a) {
             return presetValues({{P::opacity, a.p}, {P::scale, 0.35 + 0.65 * easeOutCubic(a.p)}, {P::blurEm, 0.35 * (1 - a.p)}});
         }, 0, O::ltr, D::up}},
        {"pixelResolveIn", {[](const PresetIn& a) {
             return presetValues({{P::opacity, a.p}, {P::pixelation, 1 - a.p}});
         }, 0.25, O::ltr, D::up}},

        // ---- Entrances: wipes, masks and drawing on
        {"wipeIn", {[](const PresetIn& a) {
             // Only the axis is taken from the direction: up or down wipes vertically, left or
             // right horizontally. The sign is not used.
             return presetValues({{a.dy != 0 ? P::revealY : P::reveal, easeInOutCubic(a.p)}});
         }, 0, O::ltr, D::left}},
        {"gradientWipeIn", {[](const PresetIn& a) {
             // Opaque by the halfway point, so the fade softens only the first half of the wipe.
             return presetValues({{P::reveal, easeInOutCubic(a.p)}, {P::opacity, std::min(1.0, 2 * a.p)}});
         }, 0, O::ltr, D::right}},
        {"shineWipeIn", {[](const PresetIn& a) {
             const double w = easeInOutCubic(a.p);
             // The sheen runs from -0.35 to 1.35, so it starts before the text and finishes beyond
             // it, meeting the reveal's edge at 0.5.
             return presetValues({{P::reveal, w}, {P::sheen, 1.7 * w - 0.35}, {P::glowBoost, 0.4 * (1 - a.p)}});
         }, 0, O::ltr, D::up}},
        {"centerWipeIn", {[](const PresetIn& a) {
             return presetValues({{P::iris, easeInOutCubic(a.p)}, {P::opacity, a.p}});
         }, 0, O::ltr, D::up}},
        {"irisIn", {[](const PresetIn& a) { return presetValues({{P::iris, easeOutCubic(a.p)}}); }, 0, O::ltr, D::up}},
        {"maskRiseIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             // The reveal grows on the same curve as the shift shrinks, so the text seems to rise
             // from behind an edge.
             return presetValues({{P::revealY, e}, {P::translateYEm, 0.8 * (1 - e)}, {P::opacity, a.p}});
         }, 0.25, O::ltr, D::up}},
        {"typeOnIn", {[](const PresetIn& a) {
             // The reveal does the work; opacity only hides a unit whose turn has not come.
             return presetValues({{P::revealLocal, a.p}, {P::opacity, a.p > 0 ? 1.0 : 0.0}});
         }, 0.7, O::ltr, D::up}},
        {"drawOnIn", {[](const PresetIn& a) {
             return presetValues({{P::revealLocal, easeInOutCubic(a.p)}, {P::opacity, a.p > 0.001 ? 1.0 : 0.0}});
         }, 0.65, O::ltr, D::up}},
        {"laserEtchIn", {[](const PresetIn& a) {
             // Zero at both ends and 1 halfway, so brightness and glow flare during the etching
             // and leave no trace. The cap keeps the sine from going negative if the progress
             // passes 1.
             const double s = std::sin(kPresetPi * std::min(1.0, a.p));
             return presetValues({{P::revealLocal, a.p}, {P::opacity, a.p > 0.001 ? 1.0 : 0.0}, {P::brightness, 1 + 1.7 * s},
                                  {P::glowBoost, 1.6 * s}});
         }, 0.7, O::ltr, D::up}},
        {"decodeIn", {[](const PresetIn& a) {
             // Moves in six steps instead of gliding: at progress 0.5 three steps are done and
             // scramble is 0.5. It reaches zero only at progress 1.
             const double k = std::floor(6 * a.p);
             return presetValues({{P::opacity, std::min(1.0, 2.5 * a.p)}, {P::scramble, 1 - k / 6},
                                  {P::brightness, 1 + 1.3 * (1 - k / 6)}});
         }, 0.4, O::ltr, D::up}},

        // ---- Entrances: moves, flips and turns
        {"slideIn", {[](const PresetIn& a) {
             const double r = 1 - easeOutCubic(a.p);
             // Begins 3 em out on the side the direction names and moves back, so left comes in
             // from the left.
             return presetValues({{P::translateXEm, 3 * a.dx * r}, {P::translateYEm, 3 * a.dy * r},
                                  {P::opacity, std::min(1.0, 2.5 * a.p)}});
         }, 0.3, O::ltr, D::left}},
        {"motionBlurIn", {[](const PresetIn& a) {
             const double r = 1 - easeOutCubic(a.p);
             // The sign is opposite to slideIn: the unit begins 2 em behind and travels along the
             // direction, so left comes in from the right.
             return presetValues({{P::translateXEm, -2 * a.dx * r}, {P::translateYEm, -2 * a.dy * r},
                                  {P::blurEm, 0.22 * (1 - a.p)}, {P::opacity, a.p}});
         }, 0.2, O::ltr, D::left}},
        {"splitIn", {[](const PresetIn& a) {
             // Units in the second half of the text come from the right, the others from the left,
             // and the halves close up.
             const double side = a.u >= 0.5 ? 1 : -1;
             return presetValues({{P::translateXEm, 2.6 * side * (1 - easeOutCubic(a.p))}, {P::opacity, std::min(1.0, 2.2 * a.p)}});
         }, 0, O::ltr, D::up}},
        {"blindsIn", {[](const PresetIn& a) {
             // Odd units come from above and even ones from below.
             const double side = a.i % 2 != 0 ? -1 : 1;
             return presetValues({{P::translateYEm, 1.3 * side * (1 - easeOutCubic(a.p))}, {P::opacity, std::min(1.0, 2.2 * a.p)}});
         }, 0.2, O::ltr, D::up}},
        {"unfurlIn", {[](const PresetIn& a) {
             const double r = 1 - easeOutCubic(a.p);
             return presetValues({{P::arcDeg, 70 * r}, {P::translateYEm, 0.4 * r}, {P::opacity, std::min(1.0, 2 * a.p)}});
         }, 0, O::ltr, D::up}},
        {"rollIn", {[](const PresetIn& a) {
             // easeOutBack passes 1 before it settles, so the unit rises a little above its line
             // and drops back.
             return presetValues({{P::translateYEm, 1.2 * (1 - easeOutBack(a.p))}, {P::rotateXDeg, -70 * (1 - a.p)}, {P::opacity, a.p}});
         }, 0.35, O::ltr, D::up}},
        {"flipIn", {[](const PresetIn& a) {
             // The overshoot of easeOutBack tips the unit slightly past flat before it comes to
             // rest.
             return presetValues({{P::rotateXDeg, 90 * (1 - easeOutBack(a.p))}, {P::opacity, std::min(1.0, 2.5 * a.p)}});
         }, 0.35, O::ltr, D::up}},
        {"flipYIn", {[](const PresetIn& a) {
             return presetValues({{P::rotateYDeg, 90 * (1 - easeOutBack(a.p))}, {P::opacity, std::min(1.0, 2.5 * a.p)}});
         }, 0.4, O::ltr, D::up}},
        {"spinIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             return presetValues({{P::rotationDeg, 300 * (1 - e)}, {P::scale, 0.15 + 0.85 * e}, {P::opacity, std::min(1.0, 2.5 * a.p)}});
         }, 0.2, O::ltr, D::up}},
        {"swingIn", {[](const PresetIn& a) {
             // The anchor is set on each frame of the swing, so the pivot does not shift partway
             // through.
             return presetValues({{P::anchorY, 0},
                                  {P::rotationDeg, 80 * std::pow(1 - a.p, 1.6) * std::cos(9 * a.p + 0.4 * a.i)},
                                  {P::opacity, std::min(1.0, 3 * a.p)}});
         }, 0.25, O::ltr, D::up}},

        // ---- Entrances: pops, drops and impacts
        {"popIn", {[](const PresetIn& a) {
             // easeOutBack starts at 0; the floor keeps the scale from collapsing to nothing.
             return presetValues({{P::scale, std::max(0.01, easeOutBack(a.p))}, {P::opacity, std::min(1.0, 4 * a.p)}});
         }, 0.25, O::center, D::up}},
        {"wordPunchIn", {[](const PresetIn& a) {
             return presetValues({{P::opacity, std::min(1.0, 3 * a.p)}, {P::scale, 0.45 + 0.55 * easeOutBack(a.p)},
                                  {P::glowBoost, std::max(0.0, 1 - 2 * a.p)}});
         }, 0.45, O::ltr, D::up}},
        {"stampIn", {[](const PresetIn& a) {
             // The stamp lands at progress 0.83, ahead of the end of the phase.
             const double d = easeOutCubic(std::min(1.0, 1.2 * a.p));
             return presetValues({{P::scale, 1.9 - 0.9 * d}, {P::rotationDeg, -6 * (1 - d)}, {P::opacity, std::min(1.0, 3 * a.p)},
                                  {P::translateYEm, 0.06 * presetBump(a.p, 0.6, 0.0098)}});
         }, 0, O::ltr, D::up}},
        {"slamIn", {[](const PresetIn& a) {
             // The landing comes at progress 0.77. Cubing makes the shrink speed up towards it:
             // halfway there the scale is still 3.1, down from 3.4.
             const double v = std::min(1.0, 1.3 * a.p);
             return presetValues({{P::scale, 1 + 2.4 * (1 - v * v * v)}, {P::opacity, std::min(1.0, 6 * a.p)},
                                  {P::blurEm, 0.08 * (1 - v)},
                                  {P::translateYEm, 0.12 * presetBump(a.p, 0.55, 0.0162) * valueNoise(46 * a.p)}});
         }, 0, O::ltr, D::up}},
        {"bounceIn", {[](const PresetIn& a) {
             return presetValues({{P::translateYEm, -2.4 * (1 - easeOutBounce(a.p))}, {P::opacity, std::min(1.0, 4 * a.p)},
                                  {P::scaleY, 1 - 0.2 * presetBump(a.p, 0.4, 0.005)}});
         }, 0.3, O::ltr, D::up}},
        {"gravityDropIn", {[](const PresetIn& a) {
             return presetValues({{P::translateYEm, -3 * (1 - easeOutBounce(a.p))}, {P::opacity, std::min(1.0, 5 * a.p)}});
         }, 0.3, O::ltr, D::up}},
        {"splashIn", {[](const PresetIn& a) {
             const double g = presetBump(a.p, 0.42, 0.0072);
             // One bump widens and flattens the unit by the same 0.3, so it looks pressed out
             // rather than resized.
             return presetValues({{P::translateYEm, -2.3 * (1 - easeOutBounce(a.p))}, {P::opacity, std::min(1.0, 4 * a.p)},
                                  {P::scaleX, 1 + 0.3 * g}, {P::scaleY, 1 - 0.3 * g}});
         }, 0.25, O::ltr, D::up}},

        // ---- Entrances: noise-driven effects
        {"glitchIn", {[](const PresetIn& a) {
             // The last 15% is held at neutral values, so the jitter ends with a clean snap before
             // the phase is over.
             if (a.p > 0.85)
                 return presetValues({{P::opacity, 1}, {P::translateXEm, 0}, {P::hueShiftDeg, 0}, {P::scaleX, 1}});
             // Holding the noise input for eleven steps makes the values jump; feeding the
             // progress in directly would make them glide.
             const double k = std::floor(11 * a.p);
             const double r = 1 - a.p;
             return presetValues({{P::opacity, valueNoise(k + 3 * a.i) > -0.3 ? 1.0 : 0.2},
                                  {P::translateXEm, 0.22 * r * valueNoise(1.3 * k + 2 * a.i)},
                                  {P::hueShiftDeg, 50 * r * valueNoise(2.1 * k + a.i)},
                                  {P::scaleX, 1 + 0.12 * r * valueNoise(0.7 * k)}});
         }, 0.1, O::random, D::up}},
        {"flickerIn", {[](const PresetIn& a) {
             // Lit or nearly dark according to noise held for steps of a fifteenth, and steadily
             // lit after 0.78 so that the entrance ends visible.
             const double b = a.p > 0.78 ? 1 : (valueNoise(std::floor(15 * a.p) + 0.3 * a.i) > -0.2 ? 0.95 : 0.08);
             return presetValues({{P::opacity, b * std::min(1.0, 2 * a.p)}});
         }, 0, O::ltr, D::up}},
        {"electricIn", {[](const PresetIn& a) {
             // The same on-off scheme as flickerIn with faster steps. The result also scales glow
             // and brightness below, so a dark moment loses its flare too.
             const double b = a.p > 0.82 ? 1 : (valueNoise(std::floor(24 * a.p) + 5.1 * a.i) > -0.1 ? 1 : 0.12);
             const double r = 1 - a.p;
             return presetValues({{P::opacity, b * std::min(1.0, 4 * a.p)},
                                  {P::translateXEm, 0.1 * r * valueNoise(std::floor(30 * a.p) + a.i)},
                                  {P::glowBoost, 1.6 * b * r}, {P::brightness, 1 + 1.2 * b * r}});
         }, 0.15, O::random, D::up}},
        {"smokeIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             const double r = 1 - e;
             return presetValues({{P::opacity, e}, {P::blurEm, 0.32 * r}, {P::translateYEm, 0.3 * r},
                                  {P::translateXEm, 0.18 * r * layeredNoise(3.1 * a.i + 2 * a.p)},
                                  {P::rotationDeg, 7 * r * layeredNoise(1.7 * a.i)}});
         }, 0.3, O::random, D::up}},
        {"burnIn", {[](const PresetIn& a) {
             const double r = 1 - easeOutCubic(a.p);
             // Fire tint, glow, lift and stretch share one remainder and cool down together, while
             // opacity rises on its own faster line.
             return presetValues({{P::opacity, std::min(1.0, 1.8 * a.p)}, {P::brightness, 1 + 1.2 * r}, {P::fireTint, r},
                                  {P::glowBoost, 1.8 * r}, {P::translateYEm, 0.35 * r}, {P::scaleY, 1 + 0.22 * r},
                                  {P::translateXEm, 0.08 * r * layeredNoise(6 * a.p + a.i)}, {P::blurEm, 0.05 * r}});
         }, 0.35, O::ltr, D::up}},
        {"freezeIn", {[](const PresetIn& a) {
             const double e = easeOutCubic(a.p);
             TextAiUnitState s = presetValues({{P::opacity, std::min(1.0, 3 * a.p)}, {P::scale, 1.1 - 0.1 * e},
                                               {P::blurEm, 0.12 * (1 - e)},
                                               {P::brightness, 1 + 0.9 * presetBump(a.p, 0.8, 0.0162)}});
             // The glint starts late and sweeps from -0.4 to 1.4, passing 0.5 at progress 0.825.
             // Before that the sheen is left unset.
             if (a.p > 0.65) s.set(P::sheen, 1.8 * (a.p - 0.65) / 0.35 - 0.4);
             return s;
         }, 0.2, O::ltr, D::up}},

        // ---- Entrance: the word swap, whose states the preset step computes itself
        {"wordSwapPopIn", {[](const PresetIn&) { return TextAiUnitState{}; }, 0.5, O::ltr, D::up}},

        // ---- Exits: fades, blurs and soft moves
        {"fadeOut", {[](const PresetIn& a) { return presetValues({{P::opacity, 1 - easeInOutCubic(a.p)}}); }, 0, O::ltr, D::up}},
        {"dissolveOut", {[](const PresetIn& a) { return presetValues({{P::opacity, 1 - presetCube(a.p)}}); }, 0.55, O::random, D::up}},
        {"blurFadeOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             // Opacity and blur follow the same cube, so at half progress the text is still 0.875
             // opaque and hardly blurred.
             return presetValues({{P::opacity, 1 - q}, {P::blurEm, 0.25 * q}});
         }, 0, O::ltr, D::up}},
        {"sinkOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             return presetValues({{P::opacity, 1 - q}, {P::translateYEm, 0.7 * q}});
         }, 0.15, O::ltr, D::up}},
        {"lineFadeOut", {[](const PresetIn& a) {
             // Drifts upwards, continuing the rise of lineFadeIn instead of reversing it.
             return presetValues({{P::opacity, 1 - easeInOutCubic(a.p)}, {P::translateYEm, -0.35 * presetCube(a.p)}});
         }, 0.45, O::ltr, D::up}},
        {"trackingOut", {[](const PresetIn& a) {
             return presetValues({{P::opacity, 1 - easeInOutCubic(a.p)}, {P::letterSpacingEm, 0.45 * presetCube(a.p)}});
         }, 0, O::ltr, D::up}},
        {"glowFadeOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             return presetValues({{P::opacity, 1 - q}, {P::glowBoost, 2.6 * q}, {P::brightness, 1 + 1.5 * q}, {P::blurEm, 0.07 * q}});
         }, 0.1, O::center, D::up}},
        {"zoomBlurOut", {[](const PresetIn& a) {
             return presetValues({{P::opacity, 1 - a.p}, {P::scale, 1 + 0.8 * presetCube(a.p)}, {P::blurEm, 0.35 * a.p}});
         }, 0, O::ltr, D::up}},
        {"evaporateOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             // The rise uses a curve that starts fast while the fade starts slowly: halfway
             // through, the unit is already about 0.79 em up yet still 0.875 opaque.
             return presetValues({{P::opacity, 1 - q}, {P::translateYEm, -0.9 * easeOutCubic(a.p)}, {P::blurEm, 0.3 * q},
                                  {P::letterSpacingEm, 0.25 * q}});
         }, 0.3, O::ltr, D::up}},
        {"pixelDissolveOut", {[](const PresetIn& a) {
             return presetValues({{P::opacity, 1 - a.p}, {P::pixelation, a.p}});
         }, 0.25, O::random, D::up}},

        // ---- Exits: wipes, masks and erasing
        {"wipeOut", {[](const PresetIn& a) {
             // Takes the axis from the direction just as wipeIn does, so a matching pair moves on
             // the same axis.
             return presetValues({{a.dy != 0 ? P::revealY : P::reveal, 1 - easeInOutCubic(a.p)}});
         }, 0, O::ltr, D::left}},
        {"gradientWipeOut", {[](const PresetIn& a) {
             return presetValues({{P::reveal, 1 - easeInOutCubic(a.p)}, {P::opacity, 1 - a.p}});
         }, 0, O::ltr, D::up}},
        {"centerWipeOut", {[](const PresetIn& a) {
             return presetValues({{P::iris, 1 - easeInOutCubic(a.p)}, {P::opacity, 1 - a.p}});
         }, 0, O::ltr, D::up}},
        {"irisOut", {[](const PresetIn& a) { return presetValues({{P::iris, 1 - presetCube(a.p)}}); }, 0, O::ltr, D::up}},
        {"maskSinkOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             // The reveal closes on the same curve as the shift grows, so the text seems to sink
             // behind an edge.
             return presetValues({{P::revealY, 1 - q}, {P::translateYEm, 0.8 * q}, {P::opacity, 1 - a.p}});
         }, 0.25, O::ltr, D::up}},
        {"typeOffOut", {[](const PresetIn& a) {
             // Stays opaque while the local reveal closes and switches off only at the end. The
             // right-to-left order removes the last unit first, as a backspace would.
             return presetValues({{P::revealLocal, 1 - a.p}, {P::opacity, a.p < 1 ? 1.0 : 0.0}});
         }, 0.7, O::rtl, D::up}},
        {"eraseOut", {[](const PresetIn& a) {
             return presetValues({{P::revealLocal, 1 - easeInOutCubic(a.p)}, {P::brightness, 1 + 0.9 * std::sin(kPresetPi * a.p)},
                                  {P::opacity, a.p < 0.995 ? 1.0 : 0.0}});
         }, 0.6, O::rtl, D::up}},
        {"encodeOut", {[](const PresetIn& a) {
             const double k = std::floor(6 * a.p);
             // Scramble grows in six steps, so 0.5 at half progress.
             return presetValues({{P::scramble, k / 6}, {P::brightness, 1 + 0.9 * k / 6},
                                  {P::opacity, 1 - std::max(0.0, a.p - 0.55) / 0.45}});
         }, 0.4, O::ltr, D::up}},

        // ---- Exits: moves, flips and turns
        {"slideOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             // Leaves towards the named side, the opposite of where slideIn would place it at its
             // end, so the default is right where the entrance has left.
             return presetValues({{P::translateXEm, 3 * a.dx * q}, {P::translateYEm, 3 * a.dy * q},
                                  {P::opacity, 1 - std::max(0.0, a.p - 0.4) / 0.6}});
         }, 0.3, O::ltr, D::right}},
        {"motionBlurOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             return presetValues({{P::translateXEm, 2 * a.dx * q}, {P::translateYEm, 2 * a.dy * q}, {P::blurEm, 0.22 * a.p},
                                  {P::opacity, 1 - a.p}});
         }, 0.2, O::ltr, D::right}},
        {"splitOut", {[](const PresetIn& a) {
             // The same split as splitIn, with each half leaving to the side it would have come
             // from.
             const double side = a.u >= 0.5 ? 1 : -1;
             const double q = presetCube(a.p);
             return presetValues({{P::translateXEm, 3 * side * q}, {P::opacity, 1 - q}});
         }, 0, O::ltr, D::up}},
        {"curlOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             return presetValues({{P::arcDeg, -65 * q}, {P::translateYEm, 0.5 * q}, {P::opacity, 1 - q}, {P::rotationDeg, 8 * q}});
         }, 0, O::ltr, D::up}},
        {"rollOut", {[](const PresetIn& a) {
             return presetValues({{P::translateYEm, -1.2 * presetCube(a.p)}, {P::rotateXDeg, 70 * a.p}, {P::opacity, 1 - a.p}});
         }, 0.35, O::ltr, D::up}},
        {"flipOut", {[](const PresetIn& a) {
             // At 0.6, where the fade starts, the unit has turned only about 19 degrees; most of
             // the turn happens while it fades.
             return presetValues({{P::rotateXDeg, -90 * presetCube(a.p)}, {P::opacity, 1 - std::max(0.0, a.p - 0.6) / 0.4}});
         }, 0.35, O::ltr, D::up}},
        {"flipYOut", {[](const PresetIn& a) {
             return presetValues({{P::rotateYDeg, 90 * presetCube(a.p)}, {P::opacity, 1 - std::max(0.0, a.p - 0.6) / 0.4}});
         }, 0.4, O::ltr, D::up}},
        {"spinOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             return presetValues({{P::rotationDeg, 300 * q}, {P::scale, 1 - 0.85 * q}, {P::opacity, 1 - q}});
         }, 0.2, O::ltr, D::up}},
        {"swingOut", {[](const PresetIn& a) {
             // The fall begins at 0.55 and is squared on the next line to look like gravity. At
             // 0.775 this is 0.5, which gives a drop of 1.125 em.
             const double g = std::max(0.0, a.p - 0.55) / 0.45;
             const double f = g * g;
             return presetValues({{P::anchorY, 0}, {P::rotationDeg, 16 * a.p * std::sin(7 * a.p + 0.3 * a.i)},
                                  {P::translateYEm, 4.5 * f}, {P::opacity, 1 - 0.9 * f}});
         }, 0.2, O::ltr, D::up}},

        // ---- Exits: pops, launches and yanks
        {"popOut", {[](const PresetIn& a) {
             // The unit swells and is then cut off after 0.86 rather than faded, which makes the
             // pop.
             return presetValues({{P::scale, 1 + 0.4 * presetCube(a.p)}, {P::opacity, a.p <= 0.86 ? 1.0 : 0.0}});
         }, 0.15, O::center, D::up}},
        {"wordPunchOut", {[](const PresetIn& a) {
             // The punch is a single swell that peaks at 1.35 halfway and has returned to normal
             // size by the end.
             return presetValues({{P::opacity, 1 - a.p}, {P::scale, 1 + 0.35 * std::sin(kPresetPi * a.p)}});
         }, 0.35, O::ltr, D::up}},
        {"launchOut", {[](const PresetIn& a) {
             // A small crouch before the launch: down by up to 0.28 em and back to zero at 0.3,
             // where the climb takes over without a jump.
             const double s = a.p < 0.3 ? 0.28 * std::sin(kPresetPi * a.p / 0.3) : 0.0;
             const double g = (a.p - 0.3) / 0.7;
             // The guard matters because the value is negative before 0.3 and its square would
             // lift the unit early. At 0.65 it is 0.5, giving a climb of 1.75 em.
             const double b = a.p >= 0.3 ? g * g : 0.0;
             return presetValues({{P::translateYEm, s - 7 * b}, {P::scaleY, 1 + 0.4 * b},
                                  {P::opacity, a.p > 0.85 ? 1 - (a.p - 0.85) / 0.15 : 1.0}});
         }, 0.15, O::ltr, D::up}},
        {"yankOut", {[](const PresetIn& a) {
             // Pulls back by up to 0.4 em against the direction before the yank.
             const double s = a.p < 0.3 ? 0.4 * std::sin(kPresetPi * a.p / 0.3) : 0.0;
             // A negative base with the exponent 2.2 would give NaN, so the power is taken only
             // from 0.3 on.
             const double b = a.p >= 0.3 ? std::pow((a.p - 0.3) / 0.7, 2.2) : 0.0;
             return presetValues({{P::translateXEm, a.dx * (9 * b - s)}, {P::translateYEm, a.dy * (9 * b - s)},
                                  {P::rotationDeg, 10 * a.dx * b}, {P::opacity, a.p > 0.8 ? 1 - (a.p - 0.8) / 0.2 : 1.0}});
         }, 0.05, O::ltr, D::right}},

        // ---- Exits: noise-driven matter and energy
        {"glitchOut", {[](const PresetIn& a) {
             const double k = std::floor(11 * a.p);
             const double q = presetCube(a.p);
             // The threshold climbs from -0.4 to 0.6 with the cube, so units drop out more often
             // towards the end.
             return presetValues({{P::opacity, (valueNoise(3 * a.i + k) > q - 0.4 ? 1 : 0.15) * (1 - 0.7 * q)},
                                  {P::translateXEm, 0.3 * q * valueNoise(1.3 * k + 2 * a.i)},
                                  {P::hueShiftDeg, 60 * q * valueNoise(2.1 * k + a.i)},
                                  {P::scaleX, 1 + 0.15 * q * valueNoise(0.9 * k)}});
         }, 0.1, O::random, D::up}},
        {"flickerOut", {[](const PresetIn& a) {
             // Steadily lit for the first 20%. After that the threshold rises from -0.42 to 0.7,
             // so dark moments become more frequent.
             const double b = a.p < 0.2 ? 1 : (valueNoise(std::floor(15 * a.p) + 0.3 * a.i) > 1.4 * a.p - 0.7 ? 0.95 : 0.08);
             return presetValues({{P::opacity, b * (1 - 0.8 * presetCube(a.p))}});
         }, 0, O::ltr, D::up}},
        {"electricOut", {[](const PresetIn& a) {
             const double d = presetCube(a.p);
             // Noise is held for steps of 1/26, and its threshold rises with the cube from -0.6 to
             // 0.7, so the current fails more and more often.
             const double b = valueNoise(std::floor(26 * a.p) + 3.3 * a.i) > 1.3 * d - 0.6 ? 1 : 0.15;
             return presetValues({{P::opacity, (1 - d) * b}, {P::translateXEm, 0.25 * d * valueNoise(std::floor(28 * a.p) + a.i)},
                                  {P::brightness, 1 + 1.3 * d * b},
                                  {P::glowBoost, 0.6 * (1 - a.p) + 2 * presetBump(a.p, 0.9, 0.005)}});
         }, 0.1, O::random, D::up}},
        {"shatterOut", {[](const PresetIn& a) {
             // Angle and spin depend on the unit's index alone, so a piece keeps its path from
             // frame to frame. Drawing new numbers per frame would make it jump about.
             const double angle = 2 * kPresetPi * seededUnitRandom(a.i, 1);
             const double r = seededUnitRandom(a.i, 2);
             const double q = presetCube(a.p);
             return presetValues({{P::translateXEm, 1.8 * std::cos(angle) * q},
                                  {P::translateYEm, 1.2 * std::sin(angle) * q + 2.4 * q * q},
                                  {P::rotationDeg, 420 * (r - 0.5) * q}, {P::opacity, 1 - q}, {P::scale, 1 - 0.3 * q}});
         }, 0.15, O::random, D::up}},
        {"smokeOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             return presetValues({{P::opacity, 1 - q}, {P::blurEm, 0.4 * q}, {P::translateYEm, -1.1 * q},
                                  {P::translateXEm, 0.28 * q * layeredNoise(2.3 * a.i + 1.6 * a.p)},
                                  {P::rotationDeg, 12 * q * layeredNoise(1.9 * a.i)}, {P::scaleX, 1 + 0.3 * q}});
         }, 0.35, O::random, D::up}},
        {"dripOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             // The stretch leads and the fall follows: at half progress the unit is 7.5% taller
             // but has dropped only 0.025 em.
             return presetValues({{P::anchorY, 0}, {P::translateYEm, 1.6 * q * q}, {P::scaleY, 1 + 0.6 * q},
                                  {P::opacity, 1 - q * q}, {P::blurEm, 0.08 * q}});
         }, 0.3, O::random, D::up}},
        {"meltOut", {[](const PresetIn& a) {
             const double q = presetCube(a.p);
             return presetValues({{P::anchorY, 0}, {P::scaleY, 1 + 0.9 * q}, {P::translateYEm, 0.4 * q}, {P::blurEm, 0.14 * q},
                                  {P::skewXDeg, 6 * q * layeredNoise(1.3 * a.i)},
                                  {P::opacity, 1 - std::max(0.0, q - 0.5) / 0.5}});
         }, 0.25, O::ltr, D::up}},
        {"burnAway", {[](const PresetIn& a) {
             // The flame peaks at progress 0.34 and is out by 0.69. The cap then holds the sine at
             // zero; without it the tint would turn negative.
             const double s = std::sin(kPresetPi * std::min(1.0, 1.45 * a.p));
             // Charring starts at 0.45 while the flame is still dying, so the two overlap and no
             // uncoloured gap appears.
             const double c = std::max(0.0, a.p - 0.45) / 0.55;
             const double q = presetCube(a.p);
             // The square of the cube keeps the unit about 0.89 opaque when the flame goes out, so
             // the charred text can be seen before it disappears.
             return presetValues({{P::opacity, 1 - q * q}, {P::fireTint, s}, {P::charTint, 0.9 * c}, {P::brightness, 1 + 0.7 * s},
                                  {P::glowBoost, 2.2 * s}, {P::translateYEm, -1.5 * q * q}, {P::scaleY, 1 + 0.45 * q},
                                  {P::skewXDeg, 9 * q * layeredNoise(8 * a.p + a.i)},
                                  {P::translateXEm, 0.1 * q * layeredNoise(6 * a.p + 2.3 * a.i)}, {P::blurEm, 0.1 * q}});
         }, 0.4, O::random, D::up}},
    };
}

}  // namespace

const std::vector<std::pair<std::string_view, TextAiPresetDefinition>>& presetImplementations() {
    // A static local is built once, on the first call, and its initialisation is thread-safe in
    // C++. The entries stay where they are for the rest of the program, which is what makes
    // returned pointers lasting.
    static const auto table = buildPresetTable();
    return table;
}

// A linear search by exact, case-sensitive name; null means the name is unknown. The loop binds by
// reference, so the returned address is in the shared table and not in a copy.
const TextAiPresetDefinition* textAiPresetDefinition(QStringView name) {
    for (const auto& [presetName, definition] : presetImplementations()) {
        // The length is passed explicitly because a string_view does not promise a terminating
        // zero.
        if (name == QLatin1String(presetName.data(), qsizetype(presetName.size()))) return &definition;
    }
    return nullptr;
}

}  // namespace kestrovan
