/*
 * Turns the progress or elapsed time of a phase into the progress of each unit. An order is first
 * expressed as a sort key per unit. The proportional path uses that key directly as a start delay,
 * while the fixed-rate path sorts the keys into whole positions and spaces them by milliseconds.
 * Both paths clamp to 0..1 and finish with the falloff curve. Everything is computed from the
 * arguments alone, so a given frame gives the same result in whatever sequence frames are drawn.
 */
#include "app/text_ai/text_ai_unit_timing.h"

#include "app/text_ai/text_ai_compiled_animation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrovan {

namespace {

// Keys closer than this count as tied, so rounding noise between mirrored units cannot decide
// their order.
constexpr double kUnitOrderKeyTolerance = 1e-12;

double unitTimingFract(double x) { return x - std::floor(x); }

// A unit starts at key × stagger and runs for 1 − stagger of the phase, so key 1 ends exactly with
// the phase. With stagger 0.5 and phase progress 0.75, key 0 is already at 1 while key 1 is at
// (0.75 − 0.5) / 0.5 = 0.5.
double staggerProgress(double key, double stagger, double phaseProgress, std::optional<TextAiFalloff> falloff) {
    const double raw = std::clamp((phaseProgress - key * stagger) / std::max(1 - stagger, 0.001), 0.0, 1.0);
    return applyFalloff(falloff, raw);
}

}  // namespace

double textAiUnitPosition(int i, int n) { return n > 1 ? double(i) / double(n - 1) : 0.0; }

double textAiPositiveMs(int ms) { return std::max(ms, 1); }

// A repeatable hash into 0..1, not a generator with state; changing any constant reshuffles every
// seeded order.
double seededUnitRandom(double i, double seed) {
    return unitTimingFract(std::sin((i * 13.71 + seed * 7.13) * 127.1) * 43758.5453);
}

// Lower keys go first. For five units, centerOut gives 1, 0.5, 0, 0.5, 1 and edgesIn gives 0, 0.5,
// 1, 0.5, 0.
double unitOrderKey(TextAiOrder order, int n, int i, double seed) {
    const double d = textAiUnitPosition(i, n);
    switch (order) {
    case TextAiOrder::forward: return d;
    case TextAiOrder::reverse: return 1 - d;
    case TextAiOrder::centerOut: return 2 * std::abs(d - 0.5);
    case TextAiOrder::edgesIn: return 1 - 2 * std::abs(d - 0.5);
    case TextAiOrder::randomSeeded: return seededUnitRandom(i, seed);
    }
    return d;
}

// Lists unit indexes by turn: five units in centerOut give 2, 1, 3, 0, 4. The result has at least
// one entry, even for n of 0 or less.
std::vector<int> unitOrder(int n, TextAiOrder order, double seed) {
    const int count = std::max(n, 1);
    std::vector<double> keys(std::size_t(count), 0.0);
    for (int i = 0; i < count; ++i) keys[std::size_t(i)] = unitOrderKey(order, count, i, seed);
    std::vector<int> indexes(static_cast<std::size_t>(count));
    std::iota(indexes.begin(), indexes.end(), 0);
    // Stable, so tied keys keep ascending index order.
    std::stable_sort(indexes.begin(), indexes.end(), [&](int a, int b) {
        return keys[std::size_t(b)] - keys[std::size_t(a)] >= kUnitOrderKeyTolerance;
    });
    return indexes;
}

int unitOrderPosition(int i, int n, TextAiOrder order, double seed) {
    return TextAiUnitOrdering(n, order, seed).positionOf(i);
}

int unitAtOrderPosition(int position, int n, TextAiOrder order, double seed) {
    return TextAiUnitOrdering(n, order, seed).unitAt(position);
}

int activeWordIndexByProgress(int n, TextAiOrder order, double seed, double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    const int count = std::max(n, 1);
    // Each unit gets an equal share of the progress: with four units, 0.5 selects position 2.
    // Progress 1 would floor to `count`, so it is held at the last position.
    const int position = p >= 1 ? count - 1 : std::min(count - 1, int(std::floor(p * count)));
    return unitAtOrderPosition(position, count, order, seed);
}

double applyFalloff(std::optional<TextAiFalloff> falloff, double x) {
    x = std::clamp(x, 0.0, 1.0);
    if (!falloff) return x;
    switch (*falloff) {
    case TextAiFalloff::hard: return x == 0 ? 0.0 : 1.0;
    case TextAiFalloff::rampUp: return x * x;
    case TextAiFalloff::rampDown: return 1 - (1 - x) * (1 - x);
    case TextAiFalloff::triangle: return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
    case TextAiFalloff::round: return 1 - std::sqrt(std::max(0.0, 1 - x * x));
    case TextAiFalloff::smooth: return x * x * (3 - 2 * x);
    }
    return x;
}

// `positions_` is the inverse of `order_`, so lookups work both ways without searching.
TextAiUnitOrdering::TextAiUnitOrdering(int n, TextAiOrder order, double seed) : order_(unitOrder(n, order, seed)) {
    positions_.assign(order_.size(), 0);
    for (std::size_t p = 0; p < order_.size(); ++p) positions_[std::size_t(order_[p])] = int(p);
}

int TextAiUnitOrdering::unitAt(int position) const {
    return order_[std::size_t(std::clamp(position, 0, count() - 1))];
}

int TextAiUnitOrdering::positionOf(int i) const {
    if (i < 0 || i >= count()) return 0;
    return positions_[std::size_t(i)];
}

double staggeredUnitProgress(double presetOverlap, TextAiPresetOrder presetOrder, int i, int n,
                             std::optional<double> stagger, std::optional<TextAiFalloff> falloff, TextAiOrder order,
                             double phaseProgress, double seed) {
    const double s = std::clamp(stagger.value_or(presetOverlap), 0.0, 0.7);
    double key;
    // A non-forward order replaces the preset's own; forward leaves the choice to the preset.
    if (order != TextAiOrder::forward) {
        key = unitOrderKey(order, n, i, seed);
    } else {
        const double d = textAiUnitPosition(i, n);
        switch (presetOrder) {
        case TextAiPresetOrder::ltr: key = d; break;
        case TextAiPresetOrder::rtl: key = 1 - d; break;
        // A constant seed: a preset's random order is part of its look, not of the specification.
        case TextAiPresetOrder::random: key = seededUnitRandom(i, 9); break;
        case TextAiPresetOrder::center: key = 2 * std::abs(d - 0.5); break;
        default: key = d;
        }
    }
    return staggerProgress(key, s, phaseProgress, falloff);
}

double trackUnitProgress(int i, int n, TextAiOrder order, double seed, std::optional<double> stagger,
                         std::optional<TextAiFalloff> falloff, double phaseProgress) {
    const double s = std::clamp(stagger.value_or(0.0), 0.0, 0.7);
    return staggerProgress(unitOrderKey(order, n, i, seed), s, phaseProgress, falloff);
}

// Works in milliseconds: at interval 100 and transition 400, position 2 is at (400 − 200) / 400 =
// 0.5 after 400 ms. A phase without timing counts as finished.
double fixedRateProgressAtPosition(const TextAiCompiledPhase& phase, int orderPosition, double phaseTimeMs) {
    if (!phase.timing) return 1;
    const double interval = phase.timing->intervalMs;
    const double transition = textAiPositiveMs(phase.timing->transitionMs);
    const double raw = std::clamp((phaseTimeMs - orderPosition * interval) / transition, 0.0, 1.0);
    return applyFalloff(phase.falloff, raw);
}

// Sorts all n units on each call; a loop over units can keep one `TextAiUnitOrdering` and pass its
// positions to `fixedRateProgressAtPosition` instead.
double fixedRateUnitProgress(const TextAiCompiledPhase& phase, int i, int n, double phaseTimeMs) {
    return fixedRateProgressAtPosition(phase, unitOrderPosition(i, n, phase.order, phase.seed), phaseTimeMs);
}

}  // namespace kestrovan
