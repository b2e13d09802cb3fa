/*
 * Checks the arithmetic that fits a crop rectangle to a canvas. Rectangles are fractions of the
 * source frame, so a crop's true shape also depends on the source's aspect ratio, and the expected
 * sizes are ratios of two aspects.
 */
#include "app/timeline/canvas_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

TEST(CanvasGeometry, CenteredCropOfANarrowCanvasOnAWideSource) {
    const auto r = centeredCropRect(16.0 / 9.0, 9.0 / 16.0);
    EXPECT_DOUBLE_EQ(r.width, 1);
    // (9/16) / (16/9) = 81/256 = 0.31640625, and top is half of what remains. An aspect of 0 gives
    // the full frame.
    EXPECT_DOUBLE_EQ(r.height, 0.31640625);
    EXPECT_DOUBLE_EQ(r.top, 0.341796875);
    EXPECT_EQ(centeredCropRect(0), FractionRect::full());
}

TEST(CanvasGeometry, ClampCropRectKeepsTheRectangleInsideTheFrame) {
    const double inf = std::numeric_limits<double>::infinity();
    // Sizes are settled first, between 0.05 and 1, then the origin is limited to 1 - size: left
    // 0.8 with width 0.5 becomes 0.5.
    const struct { FractionRect in, out; } cases[] = {
        {{0.2, 0.3, 0.5, 0.4}, {0.2, 0.3, 0.5, 0.4}},     // already inside
        {{0.8, 0.9, 0.5, 0.4}, {0.5, 0.6, 0.5, 0.4}},     // pushed back from the right and bottom
        {{-0.3, -1, 0.01, 2}, {0, 0, 0.05, 1}},           // sides clamped, origin from the left/top
        {{std::nan(""), 0.5, inf, 0.2}, {0, 0.5, 1, 0.2}}, // non-finite values
    };
    for (const auto& c : cases) {
        const auto r = clampCropRect(c.in);
        EXPECT_DOUBLE_EQ(r.left, c.out.left);
        EXPECT_DOUBLE_EQ(r.top, c.out.top);
        EXPECT_DOUBLE_EQ(r.width, c.out.width);
        EXPECT_DOUBLE_EQ(r.height, c.out.height);
    }
}

TEST(CanvasGeometry, ConstrainKeepsWidthAndPosition) {
    const auto r = constrainCropRect({0.9, 0, 0.5, 0.5}, 1.0, 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(r.width, 0.5);
    // Height follows from the width: 0.5 * (16/9) / 1. Left moves from 0.9 to 0.5 so the crop ends
    // at the frame's edge.
    EXPECT_NEAR(r.height, 0.888888888888889, 1e-12);
    EXPECT_DOUBLE_EQ(r.left, 0.5);
    EXPECT_EQ(constrainCropRect({0, 0, 1, 1}, 0, 1), FractionRect::full());
}

TEST(CanvasGeometry, RefitToAPortraitCanvas) {
    ProjectCanvas portrait;
    portrait.aspectWidth = 9;
    portrait.aspectHeight = 16;
    // Here the full height fits, so the width shrinks to 81/256 and the crop is centred
    // horizontally.
    const auto r = refitCropRect(FractionRect::full(), portrait, 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(r.width, 0.31640625);
    EXPECT_DOUBLE_EQ(r.height, 1);
    EXPECT_DOUBLE_EQ(r.left, 0.341796875);
}

TEST(CanvasGeometry, SourceSizeCanvas) {
    const auto c = canvasForSourceSize(1920, 1080);
    EXPECT_EQ(c.aspectWidth, 16);
    EXPECT_EQ(c.aspectHeight, 9);
    EXPECT_EQ(c.referenceWidth, 1920);
    // An empty size falls back to 16 by 9 for both the aspect and the reference size.
    const auto z = canvasForSourceSize(0, 0);
    EXPECT_EQ(z.aspectWidth, 16);
    EXPECT_EQ(z.referenceWidth, 16);
    EXPECT_EQ(z.referenceHeight, 9);
    EXPECT_EQ(z.presetId, "source");
    // Odd sizes round down to even, but never below 2.
    EXPECT_EQ(evenDimension(3241), 3240);
    EXPECT_EQ(evenDimension(0), 2);
}

}  // namespace
}  // namespace kestrovan
