/*
 * Maps a clip-local time to the phase on show and the progress through it. textAiFramePhaseAt
 * clamps the time to the clip, gets the windows from TextAiPhaseWindows::forClip, and tests the
 * exit first, then the entrance, and finally the loop or the still hold. With fixed-rate timing,
 * window lengths depend on the unit counts, so the same text counts must be passed for every frame
 * of a clip.
 */
#include "app/text_ai/text_ai_frame_timing.h"

#include "app/text_ai/text_ai_unit_timing.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

TextAiUnit textAiPhaseCountingUnit(const TextAiPhase& phase) {
    return phase.preset == QStringLiteral("wordSwapPopIn") ? TextAiUnit::word : phase.unit;
}

int textAiUnitCount(TextAiUnit unit, const TextAiUnitCounts& counts) {
    switch (unit) {
    case TextAiUnit::block: return 1;
    case TextAiUnit::character: return std::max(1, counts.chars);
    case TextAiUnit::word: return std::max(1, counts.words);
    case TextAiUnit::line: return std::max(1, counts.lines);
    }
    return 1;
}

double textAiPhaseLengthMs(const TextAiPhase& phase, const TextAiUnitCounts& counts) {
    if (!phase.timing) return phase.durationMs;
    const int c = textAiUnitCount(textAiPhaseCountingUnit(phase), counts);
    // The last of c units starts after c - 1 intervals and then needs one transition: 5 units at
    // 50 ms with a 300 ms transition take 4 * 50 + 300 = 500 ms.
    return double(c - 1) * phase.timing->intervalMs + phase.timing->transitionMs;
}

TextAiPhaseWindows TextAiPhaseWindows::forClip(const TextAiAnim& spec, const TextClipTiming& timing,
                                               const TextAiUnitCounts& counts) {
    const double d = std::max(0.0, timing.clipDurationMs);
    if (!spec.inPhase.timing && !spec.outPhase.timing) {
        const TextPhaseDurations durations =
            TextPhaseDurations::forClip(spec.inPhase.durationMs, spec.outPhase.durationMs, d);
        return {durations.inMs, durations.outMs, durations.inMs + durations.holdMs};
    }
    // Reached when either phase has fixed-rate timing; a phase without it still contributes its
    // plain duration.
    const double in = textAiPhaseLengthMs(spec.inPhase, counts);
    double out = textAiPhaseLengthMs(spec.outPhase, counts);
    // The entrance is never shortened: a clip too short for both loses its exit.
    if (in + out > d) out = 0;
    return {in, out, out > 0 ? d - out : d};
}

TextAiFramePhase textAiFramePhaseAt(const TextAiAnim& spec, const TextClipTiming& timing, const TextAiUnitCounts& counts) {
    const double d = std::max(0.0, timing.clipDurationMs);
    // A clip without length shows the finished entrance, which also avoids dividing by zero below.
    if (!(d > 0)) return {TextAiRenderPhase::inPhase, 1, 0, 0};
    const double t = std::clamp(timing.clipLocalMs, 0.0, d);
    const TextAiPhaseWindows windows = TextAiPhaseWindows::forClip(spec, timing, counts);
    if (windows.outLengthMs > 0 && t >= windows.outStartMs) {
        return {TextAiRenderPhase::outPhase, std::clamp((t - windows.outStartMs) / windows.outLengthMs, 0.0, 1.0), t,
                t - windows.outStartMs};
    }
    if (windows.inLengthMs > 0 && t < windows.inLengthMs)
        return {TextAiRenderPhase::inPhase, std::clamp(t / windows.inLengthMs, 0.0, 1.0), t, t};
    // Without a loop the text rests at the end of its entrance, and the phase time stops growing
    // there.
    if (!spec.loop) return {TextAiRenderPhase::inPhase, 1, t, std::min(windows.inLengthMs, t)};

    const double g = std::max(0.0, t - windows.inLengthMs);
    const double period = textAiPositiveMs(spec.loop->periodMs);
    const double cycles = g / period;
    // With 1750 ms elapsed and a 1000 ms period, cycles is 1.75 and f is 0.75: wrap gives 0.75,
    // pingPong is on its way back at 0.5, and hold stays at 1.
    const double f = cycles - std::floor(cycles);
    double progress = f;
    switch (spec.loop->loopMode) {
    case TextAiLoopMode::wrap: progress = f; break;
    case TextAiLoopMode::pingPong: progress = 1 - std::abs(2 * f - 1); break;
    case TextAiLoopMode::hold: progress = std::clamp(cycles, 0.0, 1.0); break;
    }
    return {TextAiRenderPhase::loop, progress, t, g};
}

}  // namespace kestrovan
