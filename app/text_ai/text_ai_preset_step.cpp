/*
 * Computes the look of one unit at one moment of an in or out phase. One entry point works from a
 * progress of 0 to 1, the other from milliseconds with a fixed interval per unit. Both look up the
 * preset, resolve the direction, turn the phase's position into the unit's own progress and call
 * the preset's function. The word swap takes its own path, since it first has to decide which
 * single word is on show.
 */
#include "app/text_ai/text_ai_preset_step.h"

#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/text_ai/text_ai_presets.h"
#include "app/text_ai/text_ai_unit_timing.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kestrovan {

namespace {

const QString kWordSwapPresetName = QStringLiteral("wordSwapPopIn");

const TextAiPresetDefinition& presetStepDefinition(const QString& name) {
    const TextAiPresetDefinition* definition = textAiPresetDefinition(name);
    // Names are normalised when the animation compiles, so an unknown one is a programming error.
    assert(definition);
    // With asserts disabled an unknown name plays as fadeIn, which must therefore stay in the
    // preset table.
    if (!definition) definition = textAiPresetDefinition(QStringLiteral("fadeIn"));
    return *definition;
}

// The values of the word on show, shared by both timing rules; `glowKeep` is where they differ.
TextAiUnitState wordSwapShownState(double q, double e, double keep, double glowKeep, double dx, double dy) {
    TextAiUnitState state;
    const double settle = 1 - easeOutCubic(q);
    // Fully opaque once a third of the entrance is done, then reduced by the exit.
    state.set(TextAiProperty::opacity, std::min(3 * q, 1.0) * keep);
    // Starts at 0.55, the scale of a hidden word, and gains up to 6% during the exit.
    state.set(TextAiProperty::scale, (0.55 + 0.45 * easeOutBack(q)) * (1 + 0.06 * e));
    // The word starts 0.28 em against the direction and settles along it. The zero test avoids a
    // negative zero.
    state.set(TextAiProperty::translateXEm, dx == 0 ? 0.0 : -dx * settle * 0.28);
    state.set(TextAiProperty::translateYEm, dy == 0 ? 0.0 : -dy * settle * 0.28);
    state.set(TextAiProperty::glowBoost, std::max(1 - 1.8 * q, 0.0) * glowKeep);
    state.set(TextAiProperty::blurEm, 0.08 * e);
    return state;
}

}  // namespace

TextAiUnitState textAiHiddenWordState() {
    TextAiUnitState state;
    state.set(TextAiProperty::opacity, 0);
    state.set(TextAiProperty::scale, 0.55);
    return state;
}

TextAiUnitState wordSwapPopInState(double progress, int i, int n, double dx, double dy, std::optional<double> stagger,
                                   TextAiOrder order, double seed, std::optional<TextAiFalloff> falloff) {
    const double p = std::clamp(progress, 0.0, 1.0);
    const int count = std::max(n, 1);
    if (activeWordIndexByProgress(count, order, seed, p) != i) return textAiHiddenWordState();
    // The phase is cut into equal turns. With 4 words and progress 0.3, 1.2 turns have passed, so
    // turn 1 is on and 0.2 of it is done; at progress 1 the last turn counts as complete.
    const int f = p >= 1 ? count - 1 : std::min(count - 1, int(std::floor(count * p)));
    const double g = p >= 1 ? 1.0 : count * p - f;
    const double s = std::clamp(stagger.value_or(0.5), 0.0, 0.7);
    // The entrance takes 0.18 to 0.28 of a turn, depending on the stagger.
    const double q = applyFalloff(falloff.value_or(TextAiFalloff::smooth), std::clamp(g / (0.18 + 0.1 * s / 0.7), 0.0, 1.0));
    const bool last = f == count - 1;
    // The exit runs from 0.68 to 0.92 of the turn and leaves a short gap before the next word. The
    // last word has no exit, so it remains at the end of the phase.
    const double e = last ? 0.0 : std::clamp((g - 0.68) / 0.24, 0.0, 1.0);
    const double keep = last ? 1.0 : 1 - easeInOutCubic(e);
    return wordSwapShownState(q, e, keep, keep, dx, dy);
}

TextAiUnitState applyPresetStep(const QString& presetName, int i, int n, std::optional<double> stagger,
                                std::optional<TextAiDirection> direction, TextAiOrder order, double progress,
                                double seed, std::optional<TextAiFalloff> falloff) {
    const TextAiPresetDefinition& definition = presetStepDefinition(presetName);
    const auto [dx, dy] = textAiDirectionVector(direction.value_or(definition.defaultDirection));
    if (presetName == kWordSwapPresetName)
        return wordSwapPopInState(progress, i, n, dx, dy, stagger, order, seed, falloff);
    const double p = staggeredUnitProgress(definition.overlap, definition.order, i, n, stagger, falloff, order, progress, seed);
    return definition.apply({p, i, textAiUnitPosition(i, n), dx, dy});
}

TextAiUnitState applyFixedRatePresetStep(int n, int i, const TextAiCompiledPhase& phase, double phaseTimeMs) {
    const QString name = phase.presetName.value_or(QStringLiteral("fadeIn"));
    const TextAiPresetDefinition& definition = presetStepDefinition(name);
    const auto [dx, dy] = textAiDirectionVector(phase.direction.value_or(definition.defaultDirection));
    // The word-swap code below reads the timing, so it must be present to get past here.
    if (name != kWordSwapPresetName || !phase.timing) {
        const double p = fixedRateUnitProgress(phase, i, n, phaseTimeMs);
        return definition.apply({p, i, textAiUnitPosition(i, n), dx, dy});
    }
    const int count = std::max(n, 1);
    const double interval = textAiPositiveMs(phase.timing->intervalMs);
    const double transition = textAiPositiveMs(phase.timing->transitionMs);
    const int r = unitOrderPosition(i, count, phase.order, phase.seed);
    const int last = count - 1;
    const double turns = std::floor(phaseTimeMs / interval);
    // Holds the first word before time 0 and the last one after its turn: with 4 words and a 300
    // ms interval, 750 ms shows turn 2 and 2000 ms turn 3.
    const int shown = int(std::min<double>(last, std::max(turns, 0.0)));
    if (r != shown) return textAiHiddenWordState();
    const double x = std::max(phaseTimeMs - r * interval, 0.0);
    const double q = applyFalloff(phase.falloff.value_or(TextAiFalloff::smooth), std::clamp(x / transition, 0.0, 1.0));
    // At least 25 ms, which also keeps the division below away from zero.
    const double exitLength = std::max(std::min(0.45 * transition, 0.35 * interval), 25.0);
    // The exit waits for the entrance to finish. A 200 ms transition in a 300 ms interval gives a
    // 90 ms exit starting at 210 ms.
    const double exitStart = std::max(transition, interval - exitLength);
    const double e = r == last ? 0.0 : std::clamp((x - exitStart) / exitLength, 0.0, 1.0);
    return wordSwapShownState(q, e, 1 - easeInOutCubic(e), 1 - e, dx, dy);
}

}  // namespace kestrovan
