/*
 * Splits a clip's length into in, hold and out phases, treating negative lengths as 0.
 */
#include "app/models/text_clip_timing.h"

#include <algorithm>

namespace kestrovan {

namespace {
constexpr double kTextPhaseMinHoldMs = 2000;
}  // namespace

TextPhaseDurations TextPhaseDurations::forClip(double inMs, double outMs, double clipMs) {
    const double c = std::max(clipMs, 0.0);
    if (c == 0) return {};
    const double i = std::max(inMs, 0.0);
    const double o = std::max(outMs, 0.0);
    const double need = i + kTextPhaseMinHoldMs + o;
    // With in 500, out 500 and a clip of 1500, need is 3000, so f is 0.5 and the phases are 250,
    // 1000 and 250.
    if (c < need) {
        const double f = c / need;
        return {i * f, kTextPhaseMinHoldMs * f, o * f};
    }
    return {i, c - i - o, o};
}

}  // namespace kestrovan
