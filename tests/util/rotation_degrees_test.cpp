/*
 * Checks that any int angle is wrapped into 0 to 359 and, on request, snapped to the nearest
 * quarter turn, with 360 becoming 0 again.
 */
#include "app/util/rotation_degrees.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kestrovan;

TEST(RotationDegrees, WrapsIntoOneTurnAndSnapsToQuarterTurns) {
    // Snapping follows wrapping: 350 rounds to 360 and so gives 0. At the extremes, INT_MAX leaves
    // 127, and INT_MIN leaves -128, which becomes 232; adding or negating before the remainder
    // would overflow.
    struct Case {
        int in;
        int wrapped;  // RotationSnap::none
        int quarter;  // RotationSnap::quarterTurn
    } cases[] = {
        {0, 0, 0},       {90, 90, 90},       {180, 180, 180},    {270, 270, 270},   {360, 0, 0},
        {450, 90, 90},   {720, 0, 0},        {-90, 270, 270},    {-180, 180, 180},  {-360, 0, 0},
        {-450, 270, 270}, {80, 80, 90},      {134, 134, 90},     {136, 136, 180},   {350, 350, 0},
        {359, 359, 0},   {1, 1, 0},          {-1, 359, 0},
        // Halfway rounds up within the turn, so an angle and the same angle plus or minus 360 agree.
        {45, 45, 90},    {315, 315, 0},      {-45, 315, 0},      {-135, 225, 270},  {-225, 135, 180},
        {405, 45, 90},
        {INT_MAX, 127, 90},  {INT_MIN, 232, 270},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeRotation(c.in), c.wrapped) << c.in;
        EXPECT_EQ(normalizeRotation(c.in, RotationSnap::quarterTurn), c.quarter) << c.in;
    }
}
