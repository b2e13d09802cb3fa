#pragma once

#include "app/models/text_ai_anim.h"
#include "app/models/text_clip_timing.h"

namespace kestrovan {

// Which part of an AI title's clip a frame shows. Never written to JSON.
enum class TextAiRenderPhase { inPhase, loop, outPhase };

// The glyph, word and line counts of the laid-out text, as the painter found them.
struct TextAiUnitCounts {
    int chars = 0;
    int words = 0;
    int lines = 0;
    bool operator==(const TextAiUnitCounts&) const = default;
};

// Clip-local windows: the loop (or hold) runs from inLengthMs to outStartMs; an outLengthMs of 0
// means the exit does not play.
struct TextAiPhaseWindows {
    double inLengthMs = 0;
    double outLengthMs = 0;
    double outStartMs = 0;

    static TextAiPhaseWindows forClip(const TextAiAnim& spec, const TextClipTiming& timing, const TextAiUnitCounts& counts);
    bool operator==(const TextAiPhaseWindows&) const = default;
};

struct TextAiFramePhase {
    TextAiRenderPhase renderPhase = TextAiRenderPhase::inPhase;
    double progress = 0;     // 0..1 through the render phase
    double clipTimeMs = 0;   // clip-local time clamped to the clip
    double phaseTimeMs = 0;  // since the render phase began
    bool operator==(const TextAiFramePhase&) const = default;
};

// The units a phase counts: the word pair for the word swap, whatever the phase's unit says.
TextAiUnit textAiPhaseCountingUnit(const TextAiPhase& phase);

// How many units of that kind the text has, at least 1 (1 for the whole block).
int textAiUnitCount(TextAiUnit unit, const TextAiUnitCounts& counts);

// The phase's duration, or with fixed-rate timing the time until its last unit has finished.
double textAiPhaseLengthMs(const TextAiPhase& phase, const TextAiUnitCounts& counts);

TextAiFramePhase textAiFramePhaseAt(const TextAiAnim& spec, const TextClipTiming& timing, const TextAiUnitCounts& counts);

}  // namespace kestrovan
