/*
 * Evaluates the easing curves in closed form and does not clamp x, so a caller must first limit it
 * to 0..1.
 */
#include "app/text_ai/text_ai_easing.h"

namespace kestrovan {

double easeOutCubic(double x) { return 1 - (1 - x) * (1 - x) * (1 - x); }

double easeInOutCubic(double x) {
    if (x < 0.5) return 4 * x * x * x;
    const double y = 2 - 2 * x;
    return 1 - y * y * y / 2;
}

double easeOutBack(double x) {
    const double y = x - 1;
    return 1 + 2.70158 * y * y * y + 1.70158 * y * y;
}

double easeOutBounce(double x) {
    constexpr double d = 2.75;
    // This is d squared, so the arcs meet at exactly 1 and the last ends there.
    constexpr double k = 7.5625;
    if (x < 1 / d) return k * x * x;
    if (x < 2 / d) return k * (x - 1.5 / d) * (x - 1.5 / d) + 0.75;
    if (x < 2.5 / d) return k * (x - 2.25 / d) * (x - 2.25 / d) + 0.9375;
    return k * (x - 2.625 / d) * (x - 2.625 / d) + 0.984375;
}

}  // namespace kestrovan
