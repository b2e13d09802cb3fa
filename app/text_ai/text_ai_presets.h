#pragma once

#include "app/models/text_ai_anim.h"
#include "app/text_ai/text_ai_easing.h"
#include "app/text_ai/text_ai_unit_state.h"
#include "app/text_ai/text_ai_unit_timing.h"

#include <QStringView>

#include <string_view>
#include <utility>
#include <vector>

namespace kestrovan {

// What a preset function sees of one unit: its progress (clamped to 0..1), index, position
// u = i / (n − 1) and the phase's direction vector (positive y is down).
struct TextAiPresetInput {
    double p = 0;
    int i = 0;
    double u = 0;
    double dx = 0;
    double dy = -1;
};

using TextAiPresetApply = TextAiUnitState (*)(const TextAiPresetInput& input);

struct TextAiPresetDefinition {
    TextAiPresetApply apply = nullptr;
    double overlap = 0;
    TextAiPresetOrder order = TextAiPresetOrder::ltr;
    TextAiDirection defaultDirection = TextAiDirection::up;
};

// The 45 entrance and 39 exit presets, in table order, built once.
const std::vector<std::pair<std::string_view, TextAiPresetDefinition>>& presetImplementations();

// The definition of a normalised preset name; null for a name the table does not hold.
const TextAiPresetDefinition* textAiPresetDefinition(QStringView name);

// (dx, dy) of a direction: left (−1, 0), right (1, 0), up (0, −1), down (0, 1).
std::pair<double, double> textAiDirectionVector(TextAiDirection direction);

}  // namespace kestrovan
