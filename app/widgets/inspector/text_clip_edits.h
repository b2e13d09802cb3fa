#pragma once

// The edits the text clip editor makes to a title, as pure functions of the title: the palette and
// colour names, which emphasis colours an AI animation uses, and how a classic animation choice is
// carried into the AI animation.

#include "app/models/text_overlay_data.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kestrovan {

struct TextPaletteColor {
    const char* name;
    int64_t argb;
};
// The swatch colours in the order every swatch row shows them.
const std::array<TextPaletteColor, 11>& textEditorPalette();

// The palette name of the colour's RGB (alpha ignored), or "#RRGGBB".
QString colorName(int64_t argb);
// Whether the title's AI animation draws with the accent colour or the highlight colour.
bool usesAccentColors(const TextOverlayData& data);
bool usesHighlightColor(const TextOverlayData& data);

// The AI preset a classic kind stands for in the in or the out phase.
QString aiPresetForClassic(TextAnimKind kind, bool isIn);
// The AI loop behaviour of a classic loop kind; empty for none.
QString aiBehaviorForLoop(TextLoopKind kind);
double loopSpeedFactor(TextLoopSpeed speed);
// The fixed-rate timing an AI phase takes when switched on, by unit (and word-swap preset).
TextAiPhaseTiming defaultPhaseTiming(TextAiUnit unit, const std::optional<QString>& preset);

// The AI phase rewritten to follow a classic spec: duration, unit, preset, direction, timing, and
// the tracks (a "none" entrance shows the text through a single opacity track). A phase that held
// only that track loses it when another kind is chosen, so the new preset's opacity can act.
TextAiPhase aiPhaseFromClassic(const TextAnimSpec& spec, const TextAiPhase& phase, bool isIn,
                               const std::optional<TextAnimKind>& previousKind = std::nullopt);

// The title with new classic animations, their changes carried into its AI animation.
TextOverlayData withClassicAnimations(const TextOverlayData& data, const TextOverlayAnimations& animations);

// The title with the slot's classic duration, and its AI phase's duration when it has one.
TextOverlayData withAnimationDuration(const TextOverlayData& data, int durationMs, bool isIn);

// The units of the content an AI phase sequences: visible code points, words or lines (empty ones too).
int countSequenceUnits(const QString& content, TextAiUnit unit);
// "character", "word" or "line".
QString sequenceUnitWord(TextAiUnit unit);
// "12 characters · completes in 0.84 sec. A shorter overlay cuts off remaining units."
QString sequenceNote(int units, TextAiUnit unit, const TextAiPhaseTiming& timing);

}  // namespace kestrovan
