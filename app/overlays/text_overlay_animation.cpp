/*
 * Turns a moment of a clip into the drawing parameters of a classic title. TextAnimState::at
 * clamps the time, splits the clip into in, hold and out, and lets applyPhase set the fields of at
 * most one running phase. applyLoop then works on top of that result, so it has to run second: the
 * phase assigns fields, while the loop multiplies or adds to them. The flicker takes its
 * randomness from textHash, so the same time gives the same state again.
 */
#include "app/overlays/text_overlay_animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// Expects 0..1 and is flat at both ends: 0.25 gives 0.156 and 0.5 gives 0.5.
double smoothstep(double v) { return v * v * (3 - 2 * v); }
// Quick at first, then settling: 0.5 already gives 0.875.
double easeOut(double v) { return 1 - std::pow(1 - v, 3); }
// Runs from 0 to 1 but passes 1 on the way: 0.5 gives about 1.09. That is the overshoot of the
// pop.
double easeOutBack(double v) { return 1 + 2.70158 * std::pow(v - 1, 3) + 1.70158 * std::pow(v - 1, 2); }

// The phase effects run from hidden at x = 0 to shown at x = 1; leaving plays them backwards.
void applyPhase(TextAnimState& s, const TextAnimSpec& spec, double x, bool entering) {
    const double v = clamp01(x);
    const double sv = smoothstep(v);
    const double e = easeOut(v);
    // The share of the effect still left, 1 when hidden and 0 when shown. Offsets, blur and noise
    // scale with it and so vanish at the end of the entry.
    const double m = 1 - e;
    switch (spec.kind) {
    case TextAnimKind::none:
        break;
    case TextAnimKind::fade:
        s.opacity = sv;
        break;
    case TextAnimKind::slide: {
        // Left and right name the side the text starts from, up and down the way it moves. Halfway
        // through, m is 0.125 and the text is still 0.275 em away.
        const double d = 2.2 * m;
        switch (spec.direction) {
        case TextAnimDirection::left: s.translateXEm = -d; break;
        case TextAnimDirection::right: s.translateXEm = d; break;
        case TextAnimDirection::up: s.translateYEm = d; break;
        case TextAnimDirection::down: s.translateYEm = -d; break;
        }
        s.opacity = sv;
        break;
    }
    case TextAnimKind::wipe:
        s.wipeFraction = e;
        s.wipeDirection = spec.direction;
        break;
    case TextAnimKind::zoom:
        s.opacity = sv;
        s.scale = 1.25 - 0.25 * e;
        break;
    case TextAnimKind::pop:
        // Entering overshoots full size, leaving shrinks evenly. The lower bound keeps a rounding
        // error at the start from giving a negative, mirrored scale.
        s.scale = entering ? std::max(0.0, easeOutBack(v)) : std::max(0.0, v);
        s.opacity = v < 0.3 ? smoothstep(v / 0.3) : 1;
        break;
    case TextAnimKind::blur:
        s.opacity = sv;
        s.blurEm = 0.45 * m;
        break;
    case TextAnimKind::typewriter:
        s.revealFraction = v;
        break;
    case TextAnimKind::riseByLine:
        // Just a flag is set; the painter works out each line's own progress from inProgress or
        // outProgress.
        if (entering) {
            s.lineStagger = true;
        } else {
            s.lineStaggerOut = true;
        }
        break;
    case TextAnimKind::expand:
        s.opacity = sv;
        s.trackingExtraEm = 0.45 * m;
        break;
    case TextAnimKind::spin:
        s.opacity = sv;
        // Enters from a quarter turn anticlockwise and leaves towards a quarter turn clockwise, so
        // the text keeps turning the same way.
        s.rotationRad = (entering ? -0.5 : 0.5) * std::numbers::pi * m;
        s.scale = 0.6 + 0.4 * e;
        break;
    case TextAnimKind::shake:
        s.opacity = sv;
        s.shakeAmount = m;
        break;
    case TextAnimKind::glitch:
        s.opacity = v < 0.15 ? smoothstep(v / 0.15) : 1;
        s.glitchAmount = m;
        break;
    }
}

double loopPeriodMs(TextLoopSpeed speed) {
    switch (speed) {
    case TextLoopSpeed::slow: return 3000;
    case TextLoopSpeed::normal: return 2000;
    case TextLoopSpeed::fast: return 1200;
    }
    return 2000;
}

void applyLoop(TextAnimState& s, TextLoopKind kind, double phi, double k, double t) {
    // Kind and phase are stored even at zero strength. As the phase moves with time, two moments
    // of a looping title compare unequal and get repainted.
    s.loopKind = kind;
    s.loopPhase = phi;
    if (k <= 0) {
        s.loopStrength = 0;
        return;
    }
    s.loopStrength = k;
    switch (kind) {
    case TextLoopKind::none:
    case TextLoopKind::wave:  // the painter moves the glyph boxes
        break;
    case TextLoopKind::breathe:
        s.scale *= 1 + std::sin(phi) * 0.04 * k;
        break;
    case TextLoopKind::floating:
        s.translateYEm += std::sin(phi) * 0.18 * k;
        break;
    case TextLoopKind::pulse:
        // The sine is shifted to 0..1, so at full strength the opacity swings between 1 and 0.65
        // and does not rise above the phase's own.
        s.opacity *= 1 - (std::sin(phi) * 0.5 + 0.5) * 0.35 * k;
        break;
    case TextLoopKind::flicker: {
        // The truncated time holds one random level for 180 ms. Half strength softens the 0.45
        // level to 0.725.
        const double r = textHash(std::trunc(t / 180), 7);
        const double level = r < 0.12 ? 0.45 : r < 0.3 ? 0.85 : 1.0;
        s.opacity *= 1 - (1 - level) * k;
        break;
    }
    case TextLoopKind::swing:
        s.rotationRad += std::sin(phi) * 0.05 * k;
        break;
    }
}

}  // namespace

double textHash(double a, double b) {
    const double v = std::sin(a * 12.9898 + b * 78.233) * 43758.5453;
    // Subtracting the floor keeps negative products within 0..1 as well: -0.3 becomes 0.7.
    return v - std::floor(v);
}

TextAnimState TextAnimState::at(const TextOverlayAnimations& animations, const TextClipTiming& timing) {
    TextAnimState state;
    // The negated comparison also catches a NaN duration. Such a clip shows the title at rest.
    if (!(timing.clipDurationMs > 0)) return state;
    const double t = std::clamp(timing.clipLocalMs, 0.0, timing.clipDurationMs);
    const double i = animations.inAnim.kind != TextAnimKind::none ? animations.inAnim.durationMs : 0;
    const double o = animations.outAnim.kind != TextAnimKind::none ? animations.outAnim.durationMs : 0;
    const TextPhaseDurations d = TextPhaseDurations::forClip(i, o, timing.clipDurationMs);

    state.inProgress = d.inMs > 0 ? clamp01(t / d.inMs) : 1;
    state.outProgress = d.outMs > 0 ? clamp01((t - d.inMs - d.holdMs) / d.outMs) : 0;

    // The out phase wins once it has begun. It gets the remaining share, so the same effects run
    // back from shown to hidden.
    if (state.outProgress > 0) {
        applyPhase(state, animations.outAnim, 1 - state.outProgress, false);
    } else if (state.inProgress < 1) {
        applyPhase(state, animations.inAnim, state.inProgress, true);
    }

    const TextLoopSpec& loop = animations.loopAnim;
    if (loop.kind == TextLoopKind::none) return state;
    // The loop fades in and out with the phases: a quarter into the entry its strength is 0.156,
    // and the weaker of both ends counts.
    const double a = state.inProgress >= 1 ? 1 : smoothstep(state.inProgress);
    const double b = state.outProgress > 0 ? smoothstep(1 - state.outProgress) : 1;
    const double phi = t / loopPeriodMs(loop.speed) * 2 * std::numbers::pi;
    applyLoop(state, loop.kind, phi, std::min(a, b), t);
    return state;
}

TextAnimState TextAnimState::copyWith(const Changes& c) const {
    TextAnimState s = *this;
    // The test is on the optional, not on its value, so a given 0 or false still overwrites the
    // field.
    auto set = [](auto& field, const auto& value) {
        if (value) field = *value;
    };
    set(s.opacity, c.opacity);
    set(s.translateXEm, c.translateXEm);
    set(s.translateYEm, c.translateYEm);
    set(s.scale, c.scale);
    set(s.rotationRad, c.rotationRad);
    set(s.blurEm, c.blurEm);
    set(s.wipeFraction, c.wipeFraction);
    set(s.wipeDirection, c.wipeDirection);
    set(s.revealFraction, c.revealFraction);
    set(s.lineStagger, c.lineStagger);
    set(s.lineStaggerOut, c.lineStaggerOut);
    set(s.trackingExtraEm, c.trackingExtraEm);
    set(s.glitchAmount, c.glitchAmount);
    set(s.shakeAmount, c.shakeAmount);
    set(s.loopKind, c.loopKind);
    set(s.loopPhase, c.loopPhase);
    set(s.loopStrength, c.loopStrength);
    return s;
}

}  // namespace kestrovan
