/*
 * Checks the stopwatch overlay's painter in three ways: the geometry and texts it works out, the
 * pixels it paints, and its decision to repaint. A painter is built from overlay data and a time
 * in milliseconds, and the reading follows from the markers at that time, so a case needs no
 * running clock. Text centres are in units of the design box, which the fit scales and centres
 * into the canvas.
 */
#include "app/overlays/stopwatch_overlay_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <numbers>

namespace kestrovan {
namespace {

// One marker at 0 ms with the default action starts the count, so the elapsed time equals the
// painter's time: 24800 reads as 00:24 and .8.
StopwatchOverlayData running(StopwatchDesign design, StopwatchPrecision precision = StopwatchPrecision::tenths) {
    return StopwatchOverlayData{}.copyWith(
        {.design = design, .precision = precision, .markers = std::vector<StopwatchMarker>{{.timeMs = 0}}});
}

TEST(StopwatchPainter, FitsTheDesignBox) {
    const StopwatchOverlayPainter compact(running(StopwatchDesign::compact), 1000);
    EXPECT_EQ(compact.fit({0, 100}).scale, 0);
    EXPECT_DOUBLE_EQ(compact.fit({480, 240}).scale, 1);
    // The box is 240 wide at scale 1, so (480 - 240) / 2 = 120 is left on each side.
    EXPECT_DOUBLE_EQ(compact.fit({480, 240}).offset.x(), 120);
    const StopwatchOverlayPainter strip(running(StopwatchDesign::strip), 1000);
    // Here width is the limit: 480 / 260 = 1.846. A box 100 high then takes 184.6, which leaves
    // (240 - 184.6) / 2 = 27.7 above it.
    EXPECT_NEAR(strip.fit({480, 240}).scale, 1.846, 1e-3);
    EXPECT_NEAR(strip.fit({480, 240}).offset.x(), 0, 1e-9);
    EXPECT_NEAR(strip.fit({480, 240}).offset.y(), 27.7, 0.01);
}

TEST(StopwatchPainter, StripStatusFollowsTheMarkers) {
    const auto withMarkers = [](std::vector<StopwatchMarker> markers) {
        return StopwatchOverlayData{}.copyWith({.design = StopwatchDesign::strip, .markers = markers});
    };
    EXPECT_EQ(StopwatchOverlayPainter(withMarkers({}), 500).statusText(), QStringLiteral("READY"));
    const auto startStop = withMarkers({{.timeMs = 1000}, {.timeMs = 5000, .action = StopwatchAction::stop}});
    EXPECT_EQ(StopwatchOverlayPainter(startStop, 3000).statusText(), QStringLiteral("TIME"));
    EXPECT_EQ(StopwatchOverlayPainter(startStop, 6000).statusText(), QStringLiteral("STOPPED"));
    // The stop marker freezes the count at 5000 - 1000 = 4000, however much later the painter's
    // time is.
    EXPECT_EQ(StopwatchOverlayPainter(startStop, 6000).reading().elapsedMs, 4000);
    const auto reset = withMarkers({{.timeMs = 1000}, {.timeMs = 5000, .action = StopwatchAction::stop},
                                    {.timeMs = 7000, .action = StopwatchAction::reset}});
    EXPECT_EQ(StopwatchOverlayPainter(reset, 8000).statusText(), QStringLiteral("READY"));
}

TEST(StopwatchPainter, TextsAndHands) {
    const StopwatchOverlayPainter seconds(running(StopwatchDesign::compact, StopwatchPrecision::seconds), 24800);
    EXPECT_EQ(seconds.wholeTextCentre(), QPointF(120, 120));
    EXPECT_TRUE(seconds.fractionText().isEmpty());
    const StopwatchOverlayPainter tenths(running(StopwatchDesign::compact), 24800);
    EXPECT_EQ(tenths.wholeText(), QStringLiteral("00:24"));
    EXPECT_EQ(tenths.fractionText(), QStringLiteral(".8"));
    EXPECT_EQ(tenths.wholeTextCentre(), QPointF(120, 108));

    const StopwatchOverlayPainter ninety(running(StopwatchDesign::detailed), 90000);
    // Angles count from 3 o'clock, so 12 o'clock is -pi/2. Ninety seconds is half a turn past a
    // full one, giving pi/2 and not 5 pi/2.
    EXPECT_NEAR(ninety.secondHandAngle(), std::numbers::pi / 2, 1e-12);  // pointing down
    EXPECT_NEAR(ninety.minuteHandAngle() + std::numbers::pi / 2, 2 * std::numbers::pi * 90000 / 3600000, 1e-12);
}

TEST(StopwatchPainter, OpacityZeroHidesOnlyTheBackdrop) {
    const auto render = [](double opacity) {
        QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        // At 240 by 240 the scale is 1 and the offset 0, so the design coordinates below are also
        // pixel coordinates.
        StopwatchOverlayPainter(running(StopwatchDesign::compact).copyWith({.backgroundOpacity = opacity}), 24800)
            .paint(canvas, QSizeF(240, 240));
        return image;
    };
    const QImage hidden = render(0), shown = render(1);
    const QPoint face(60, 200);  // on the face, clear of ticks and texts
    EXPECT_EQ(hidden.pixelColor(face).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(face).alpha(), 255);
    const QPoint topTick(120, 20);  // the major tick at 12 o'clock
    EXPECT_GT(hidden.pixelColor(topTick).alpha(), 200);
}

TEST(StopwatchPainter, RepaintOnNewDataOrTime) {
    const auto data = running(StopwatchDesign::compact);
    EXPECT_FALSE(StopwatchOverlayPainter(data, 5).shouldRepaint(StopwatchOverlayPainter(data, 5)));
    EXPECT_TRUE(StopwatchOverlayPainter(data, 6).shouldRepaint(StopwatchOverlayPainter(data, 5)));
    EXPECT_TRUE(StopwatchOverlayPainter(running(StopwatchDesign::strip), 5).shouldRepaint(StopwatchOverlayPainter(data, 5)));
}

}  // namespace
}  // namespace kestrovan
