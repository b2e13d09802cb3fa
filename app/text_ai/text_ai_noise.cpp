#include "app/text_ai/text_ai_noise.h"

#include <cmath>

namespace kestrovan {

// Beyond ±2^63 a floor would not fit a whole-number lattice index; such inputs never come from a
// real frame, so they give a flat 0 rather than an arbitrary value.
bool textAiNoiseDefined(double x) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(x)) return false;
    const double k = std::floor(x);
    return k >= -kTwoTo63 && k < kTwoTo63;
}

namespace {

double textAiNoiseLattice(double k) {
    const double y = std::sin(k * 127.1) * 43758.5453;
    return 2 * (y - std::floor(y)) - 1;
}

}  // namespace

double textAiFract(double x) {
    if (!textAiNoiseDefined(x)) return 0;
    return x - std::floor(x);
}

double valueNoise(double x) {
    if (!textAiNoiseDefined(x)) return 0;
    const double k = std::floor(x);
    const double f = x - k;
    const double s = f * f * (3 - 2 * f);
    return textAiNoiseLattice(k) * (1 - s) + textAiNoiseLattice(k + 1) * s;
}

double layeredNoise(double x) {
    return valueNoise(x) + 0.5 * valueNoise(2.03 * x + 7.7) + 0.25 * valueNoise(4.07 * x + 13.1);
}

}  // namespace kestrovan
