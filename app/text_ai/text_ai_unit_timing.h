#pragma once

#include "app/models/text_ai_anim.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

struct TextAiCompiledPhase;

// The order a preset runs its units in when the phase leaves the order at `forward`.
enum class TextAiPresetOrder { ltr, rtl, random, center };

// u = i / (n − 1): where a unit lies from first to last; 0 for fewer than two units.
double textAiUnitPosition(int i, int n);

// A fixed-rate or loop length built in code (and so not clamped); 0 or less counts as 1 ms.
double textAiPositiveMs(int ms);

// fract(sin((i·13.71 + seed·7.13)·127.1)·43758.5453), in [0, 1).
double seededUnitRandom(double i, double seed);

// The sort key of unit i of n under an order: smaller keys run first.
double unitOrderKey(TextAiOrder order, int n, int i, double seed);

// Unit indexes 0..max(n, 1) − 1 sorted by key; keys within 1e-12 tie and keep ascending index order.
std::vector<int> unitOrder(int n, TextAiOrder order, double seed);

// Position of unit i in unitOrder, 0 for an index not in it.
int unitOrderPosition(int i, int n, TextAiOrder order, double seed);

// The unit at position p (clamped into the order).
int unitAtOrderPosition(int position, int n, TextAiOrder order, double seed);

// The word on show at entrance progress P: each word holds an equal share of the entrance.
int activeWordIndexByProgress(int n, TextAiOrder order, double seed, double progress);

// x clamped to 0..1, then shaped; without a falloff the clamped x.
double applyFalloff(std::optional<TextAiFalloff> falloff, double x);

// The order of one phase's units, computed once and shared by all units of a frame.
class TextAiUnitOrdering {
public:
    TextAiUnitOrdering(int n, TextAiOrder order, double seed);
    int count() const { return int(order_.size()); }
    int unitAt(int position) const;
    int positionOf(int i) const;  // 0 for an index not in the order

private:
    std::vector<int> order_;
    std::vector<int> positions_;
};

// Preset-driven stagger (no timing): the phase's stagger or else the preset's overlap; the preset's
// order unless the phase names an order other than `forward`.
double staggeredUnitProgress(double presetOverlap, TextAiPresetOrder presetOrder, int i, int n,
                             std::optional<double> stagger, std::optional<TextAiFalloff> falloff, TextAiOrder order,
                             double phaseProgress, double seed);

// The t of property tracks in a phase without timing.
double trackUnitProgress(int i, int n, TextAiOrder order, double seed, std::optional<double> stagger,
                         std::optional<TextAiFalloff> falloff, double phaseProgress);

// Fixed-rate timing: the unit at order position r starts r intervals into the phase and takes one
// transition. The phase must have timing; without it every unit is at progress 1.
double fixedRateUnitProgress(const TextAiCompiledPhase& phase, int i, int n, double phaseTimeMs);
// The same from a position already looked up in a shared ordering.
double fixedRateProgressAtPosition(const TextAiCompiledPhase& phase, int orderPosition, double phaseTimeMs);

}  // namespace kestrovan
