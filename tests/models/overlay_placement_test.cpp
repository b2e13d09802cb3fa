/*
 * Checks how dragging a resize handle turns one overlay rectangle into another, in fractions of
 * the frame. Each resize call passes the drag distance, the handle, a minimum size, the starting
 * offset and size, and the overlay id. The edges opposite the handle hold unless the offset limit
 * moves the rectangle. The id decides the square lock, while the minimum is looked up separately
 * by the caller, so one id can stop at different sizes.
 */
#include "app/models/overlay_placement.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrovan;

namespace {

// Compares with a tolerance because sums of decimals such as 0.1 + 0.3 - 0.22 need not land on the
// exact double.
void expectGeometry(const OverlayPlacementGeometry& g, double x, double y, double w, double h) {
    EXPECT_NEAR(g.offset.x(), x, 1e-9);
    EXPECT_NEAR(g.offset.y(), y, 1e-9);
    EXPECT_NEAR(g.size.width(), w, 1e-9);
    EXPECT_NEAR(g.size.height(), h, 1e-9);
}

}  // namespace

TEST(OverlayPlacement, SquareGaugesTakeTheLargerSide) {
    const auto g = resizeOverlayPlacement({0.2, 0.05}, OverlayResizeHandle::bottomRight, minOverlaySizeOnVideo(u"attitude"), {0.1, 0.1},
                                          {0.26, 0.26}, u"attitude");
    expectGeometry(g, 0.1, 0.1, 0.46, 0.46);

    // Shrinking from the top-left keeps the bottom-right corner where it was; the smaller shrink wins.
    const auto shrunk = resizeOverlayPlacement({0.05, 0.02}, OverlayResizeHandle::topLeft, minOverlaySizeOnVideo(u"heading"), {0.2, 0.2},
                                               {0.3, 0.3}, u"heading");
    // The sides alone would become 0.25 and 0.28, so both take 0.28, and the corner held at 0.5
    // gives an offset of 0.5 - 0.28 = 0.22.
    expectGeometry(shrunk, 0.22, 0.22, 0.28, 0.28);
}

TEST(OverlayPlacement, MinimumSizeAnchorsTheOppositeEdgeWithoutFlipping) {
    const auto onVideo = resizeOverlayPlacement({0.2, 0}, OverlayResizeHandle::topLeft, minOverlaySizeOnVideo(u"dirtbikeCompass"), {0.1, 0.1},
                                                {0.3, 0.14}, u"dirtbikeCompass");
    expectGeometry(onVideo, 0.18, 0.1, 0.22, 0.14);
    const auto asClip = resizeOverlayPlacement({0.2, 0}, OverlayResizeHandle::topLeft, minOverlaySizeSecondary(u"dirtbikeCompass"), {0.1, 0.1},
                                               {0.3, 0.14}, u"dirtbikeCompass");
    expectGeometry(asClip, 0.28, 0.1, 0.12, 0.14);

    // Far past the opposite edge: the size stays at its minimum and the right and bottom edges hold.
    const auto pastEdge = resizeOverlayPlacement({0.9, 0.9}, OverlayResizeHandle::topLeft, {0.12, 0.1}, {0.1, 0.1}, {0.3, 0.3}, u"map");
    expectGeometry(pastEdge, 0.28, 0.3, 0.12, 0.1);
}

TEST(OverlayPlacement, SizeStopsAtOneAndAQuarterFrames) {
    const auto g = resizeOverlayPlacement({1.3, 0}, OverlayResizeHandle::bottomRight, {0.12, 0.1}, {0, 0.2}, {0.3, 0.2}, u"map");
    EXPECT_NEAR(g.size.width(), kMaxOverlayExtent, 1e-12);
    // At 1.25 the left edge may stick out by a quarter of the width but no further right than 0.0625.
    EXPECT_NEAR(g.offset.x(), 0, 1e-12);
    // The height asks for 2.2 and stops at 1.25. Holding the bottom edge at 0.7 would put the top
    // at -0.55, but the offset limit of -0.3125 wins, so here the opposite edge moves.
    const auto fromTopRight = resizeOverlayPlacement({0.1, -2}, OverlayResizeHandle::topRight, {0.12, 0.1}, {0.5, 0.5}, {0.2, 0.2}, u"map");
    EXPECT_NEAR(fromTopRight.size.height(), kMaxOverlayExtent, 1e-12);
    EXPECT_NEAR(fromTopRight.offset.y(), -0.25 * kMaxOverlayExtent, 1e-12);
}

// The offset may run from -0.25 of the size to 1 - 0.75 of the size, which is -0.1 at the low end
// for 0.4 and 0.85 at the high end for 0.2.
TEST(OverlayPlacement, OffsetClampLetsAQuarterOutOnEachSide) {
    const QPointF clamped = clampOverlayOffset({-0.5, 0.95}, {0.4, 0.2});
    EXPECT_NEAR(clamped.x(), -0.1, 1e-12);
    EXPECT_NEAR(clamped.y(), 0.85, 1e-12);
    EXPECT_NEAR(clampOverlayOffset({-1, 0}, {1.25, 0.2}).x(), -0.3125, 1e-12);
    EXPECT_NEAR(clampOverlayOffset({1, 0}, {1.25, 0.2}).x(), 0.0625, 1e-12);
    EXPECT_EQ(clampOverlayOffset({0.3, 0.4}, {0.2, 0.2}), QPointF(0.3, 0.4));
}

TEST(OverlayPlacement, MinimumSizeTables) {
    struct Case { const char16_t* id; bool square; QSizeF onVideo; QSizeF secondary; };
    const Case cases[] = {
        {u"fourByFourRoll", true, {0.14, 0.14}, {0.1, 0.1}},
        {u"verticalSpeed", true, {0.16, 0.16}, {0.1, 0.1}},
        {u"dirtbikeTrip", false, {0.2, 0.09}, {0.12, 0.08}},
        {u"dirtbikeEndurance", false, {0.24, 0.1}, {0.12, 0.08}},
        {u"snowDescentRail", false, {0.12, 0.34}, {0.12, 0.08}},
        {u"snowDescentRate", false, {0.16, 0.3}, {0.12, 0.08}},
        {u"snowSlopeAngle", false, {0.16, 0.16}, {0.12, 0.08}},
        {u"fighterHud", false, {0.34, 0.24}, {0.12, 0.08}},
        {u"stopwatch", false, {0.12, 0.1}, {0.12, 0.08}},
        {u"Attitude", false, {0.12, 0.1}, {0.12, 0.08}},  // ids compare exactly
    };
    for (const auto& c : cases) {
        const QStringView id(c.id);
        EXPECT_EQ(isSquareLockedOverlayId(id), c.square) << id.toString().toStdString();
        EXPECT_EQ(minOverlaySizeOnVideo(id), c.onVideo) << id.toString().toStdString();
        EXPECT_EQ(minOverlaySizeSecondary(id), c.secondary) << id.toString().toStdString();
    }
    // A fighter HUD dragged down hard stops at its table's minimum.
    const auto hud = resizeOverlayPlacement({-1, -1}, OverlayResizeHandle::bottomRight, minOverlaySizeOnVideo(u"fighterHud"), {0.2, 0.2},
                                            {0.5, 0.4}, u"fighterHud");
    expectGeometry(hud, 0.2, 0.2, 0.34, 0.24);
}

// NaN compares unequal even to itself, so the checks ask isnan. A bad horizontal drag must leave
// the height at 0.3.
TEST(OverlayPlacement, NotANumberPassesThroughWithoutCrashing) {
    const double nan = std::nan("");
    const auto g = resizeOverlayPlacement({nan, 0}, OverlayResizeHandle::bottomRight, {0.12, 0.1}, {0.1, 0.1}, {0.3, 0.3}, u"map");
    EXPECT_TRUE(std::isnan(g.size.width()));
    EXPECT_NEAR(g.size.height(), 0.3, 1e-12);
    EXPECT_TRUE(std::isnan(clampOverlayOffset({nan, 0.5}, {0.2, 0.2}).x()));
}
