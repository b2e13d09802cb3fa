/*
 * Pins the noise functions to a formula recomputed here, then checks blending between whole
 * numbers, the sum of three octaves and the zero result for arguments whose floor fits no 64-bit
 * integer.
 */
#include "app/text_ai/text_ai_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrovan;

namespace {

// Takes the fraction of a scaled sine and stretches it from [0, 1) to [-1, 1). For k = 0 the sine
// is 0, so the result is -1.
double noiseLatticeValue(double k) {
    const double y = std::sin(k * 127.1) * 43758.5453;
    return 2 * (y - std::floor(y)) - 1;
}

}  // namespace

TEST(TextAiNoise, WholeNumbersGiveTheLatticeValue) {
    EXPECT_EQ(valueNoise(3), noiseLatticeValue(3));
    EXPECT_NEAR(valueNoise(3), 0.45235397, 1e-8);
    // The literal sin(381.3) is a different double from 3 × 127.1, 2e-9 away.
    EXPECT_GT(std::abs(valueNoise(3) - (2 * (std::sin(381.3) * 43758.5453 - std::floor(std::sin(381.3) * 43758.5453)) - 1)), 1e-10);
    EXPECT_EQ(valueNoise(-2), noiseLatticeValue(-2));
}

TEST(TextAiNoise, BetweenLatticePointsItBlendsSmoothlyAndContinuously) {
    // Halfway between two lattice points both neighbours weigh one half.
    EXPECT_DOUBLE_EQ(valueNoise(3.5), (noiseLatticeValue(3) + noiseLatticeValue(4)) / 2);
    EXPECT_NEAR(valueNoise(3.5), 0.62089205, 1e-8);
    EXPECT_NEAR(valueNoise(std::nextafter(4.0, 0.0)), valueNoise(4), 1e-12);
    EXPECT_NEAR(valueNoise(std::nextafter(4.0, 5.0)), valueNoise(4), 1e-12);
    for (double x = -20; x < 20; x += 0.37) {
        EXPECT_GE(valueNoise(x), -1);
        EXPECT_LE(valueNoise(x), 1);
        // The octave weights add up to 1 + 0.5 + 0.25 = 1.75.
        EXPECT_LE(std::abs(layeredNoise(x)), 1.75);
    }
}

TEST(TextAiNoise, LayeredNoiseAddsThreeOctaves) {
    EXPECT_DOUBLE_EQ(layeredNoise(0), valueNoise(0) + 0.5 * valueNoise(7.7) + 0.25 * valueNoise(13.1));
    EXPECT_NEAR(layeredNoise(0), -1.28969627, 1e-8);
}

TEST(TextAiNoise, ArgumentsWithoutAWholeFloorGiveZero) {
    const double inf = std::numeric_limits<double>::infinity();
    // The last value is 2^63, one above the largest signed 64-bit integer.
    for (double x : {std::nan(""), inf, -inf, 1e19, -1e19, 9223372036854775808.0}) {
        EXPECT_EQ(valueNoise(x), 0) << x;
        EXPECT_EQ(textAiFract(x), 0) << x;
        EXPECT_TRUE(std::isfinite(layeredNoise(x))) << x;
    }
    // −2^63 itself still fits.
    EXPECT_TRUE(textAiNoiseDefined(-9223372036854775808.0));
    // Floor rounds down, so -0.25 - (-1) = 0.75.
    EXPECT_EQ(textAiFract(-0.25), 0.75);
}
