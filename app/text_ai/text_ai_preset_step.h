#pragma once

#include "app/models/text_ai_anim.h"
#include "app/text_ai/text_ai_unit_state.h"

#include <QString>

#include <optional>

namespace kestrovan {

struct TextAiCompiledPhase;

// The base state of one unit of an in or out phase without timing: its own progress by the stagger
// rule, then the preset's values. `presetName` is a normalised name.
TextAiUnitState applyPresetStep(const QString& presetName, int i, int n, std::optional<double> stagger,
                                std::optional<TextAiDirection> direction, TextAiOrder order, double progress,
                                double seed, std::optional<TextAiFalloff> falloff);

// The same for a phase with fixed-rate timing, at the frame's phase time.
TextAiUnitState applyFixedRatePresetStep(int n, int i, const TextAiCompiledPhase& phase, double phaseTimeMs);

// "wordSwapPopIn" without timing: one word on show at a time, popping in and shrinking away before the next.
TextAiUnitState wordSwapPopInState(double progress, int i, int n, double dx, double dy, std::optional<double> stagger,
                                   TextAiOrder order, double seed, std::optional<TextAiFalloff> falloff);

// The state every word of the word swap holds while another is on show.
TextAiUnitState textAiHiddenWordState();

}  // namespace kestrovan
