#pragma once

#include "app/models/text_ai_anim.h"
#include "app/text_ai/text_ai_frame_timing.h"
#include "app/text_ai/text_ai_unit_state.h"

#include <QStringView>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovan {

// What the painter measured of the laid-out text this frame.
struct TextAiLayoutMetrics {
    double widthEm = 0;  // block width in px / font size in px
    bool operator==(const TextAiLayoutMetrics&) const = default;
};

enum class TextAiBehaviorUnit { block, character };

// One behaviour's output for one glyph; absent channels leave the state alone.
struct TextAiBehaviorChannels {
    std::optional<double> tx, ty, rot, rotY, skewX, sx, sy, opMul, brAdd, glowAdd, blurAdd, hueAdd, accentAdd,
        backgroundAccentAdd, highlightAdd, gradientAdd, sheenSet, anchorYSet;
};

struct TextAiBehaviorInput {
    double T = 0;  // behaviour time, s
    int i = 0;
    int n = 1;
    double u = 0;
    double A = 0;  // amount: clamped intensity × phase weight
    std::optional<TextAiDirection> direction;
    TextAiLayoutMetrics metrics;
};

using TextAiBehaviorApply = TextAiBehaviorChannels (*)(const TextAiBehaviorInput& input);

struct TextAiBehaviorDefinition {
    TextAiBehaviorUnit unit = TextAiBehaviorUnit::block;
    TextAiBehaviorApply apply = nullptr;
};

// The 32 behaviours in table order, built once.
const std::vector<std::pair<std::string_view, TextAiBehaviorDefinition>>& behaviorImplementations();
const TextAiBehaviorDefinition* textAiBehaviorDefinition(QStringView name);

// −1 for left and up, +1 for right and down, the fallback without a direction.
double directionSign(std::optional<TextAiDirection> direction, double fallback);

// Lays the behaviours over one glyph's state, faded in with the entrance and out with the exit.
void applyBehaviors(const std::vector<TextAiBehavior>& behaviors, TextAiUnitState& state, const TextAiFramePhase& frame,
                    int charIndex, int charCount, const TextAiLayoutMetrics& metrics);

}  // namespace kestrovan
