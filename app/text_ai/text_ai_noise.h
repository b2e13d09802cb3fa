#pragma once

namespace kestrovan {

// The animation engine's only sources of irregularity: pure functions of one real, so a title
// wobbles the same way in the preview, the export and every later run.

// Whether x is finite and its floor fits a signed 64-bit integer: the domain of the functions below.
bool textAiNoiseDefined(double x);

// x − floor(x) in [0, 1); 0 for NaN, ±∞ and reals whose floor lies outside a signed 64-bit integer.
double textAiFract(double x);

// Smooth noise in [−1, 1], equal to 2·h(k) − 1 at every whole k. 0 where textAiFract gives 0.
double valueNoise(double x);

// Three octaves of valueNoise, in [−1.75, 1.75].
double layeredNoise(double x);

}  // namespace kestrovan
