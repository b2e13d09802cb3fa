/*
 * Checks the tilt gauge for pitch, roll or both: the layout of its dials, the limits on the drawn
 * angle and what reaches the pixels. tilt builds a painter from two angles, a mode and a few
 * setting changes. In the calls that take a bool, true asks for the pitch dial and false for the
 * roll dial. The last test relies on its order of drawing, because the scale comes from an image
 * kept between paintings.
 */
#include "app/overlays/four_by_four_pitch_roll_painter.h"
#include "tests/support/painted_images.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace kestrovan {
namespace {

FourByFourPitchRollPainter tilt(double pitch, double roll, FourByFourGaugeMode mode,
                                FourByFourTiltSettings::Changes changes = {}) {
    TelemetrySnapshot s;
    s.fourByFourPitchDeg = pitch;
    s.fourByFourRollDeg = roll;
    return FourByFourPitchRollPainter(s, FourByFourTiltSettings{}.copyWith(changes), mode);
}

QImage renderInFourByFourPitchRollPainter(const CanvasPainter& painter, QSize size) { return testkit::renderCanvasPainter(painter, size); }

TEST(FourByFourGauge, LayoutOfSingleAndDualDials) {
    const auto single = tilt(0, 0, FourByFourGaugeMode::pitch);
    EXPECT_TRUE(single.layout({40, 300}).dials.empty());
    // A width of 41 instead of 40 brings the dial in, and a height of 25 is enough for it.
    EXPECT_EQ(single.layout({41, 25}).dials.size(), 1u);

    const auto dual = tilt(0, 0, FourByFourGaugeMode::dual);
    const auto big = dual.layout({380, 200});
    ASSERT_EQ(big.dials.size(), 2u);
    EXPECT_DOUBLE_EQ(big.titleScale, 1.0);
    // The radius is 0.36 * 200 = 72, and the centres lie at 0.26 and 0.74 of the width, mirrored
    // about the middle. At 100 by 60 the same share would give 21.6, but the radius is 24.
    EXPECT_DOUBLE_EQ(big.dials[0].radius, 72);
    EXPECT_NEAR(big.dials[0].centre.x(), 98.8, 1e-9);
    EXPECT_NEAR(big.dials[1].centre.x(), 281.2, 1e-9);
    EXPECT_TRUE(big.dials[0].pitch);
    EXPECT_FALSE(big.dials[1].pitch);
    EXPECT_DOUBLE_EQ(dual.layout({100, 60}).dials[0].radius, 24);
}

TEST(FourByFourGauge, DrawingIsClampedButTheReadoutIsNot) {
    const auto steep = tilt(60, 0, FourByFourGaugeMode::pitch);
    EXPECT_DOUBLE_EQ(steep.drawnDeg(true), 45);
    EXPECT_DOUBLE_EQ(steep.severity(true), 1);
    EXPECT_EQ(steep.severityColour(true), QColor::fromRgba(0xFFFF1744));
    EXPECT_EQ(steep.readoutText(true), QStringLiteral("+60.0°"));

    // Severity ignores the sign of the angle: 20 / 45 is 0.444.
    EXPECT_NEAR(tilt(-20, 0, FourByFourGaugeMode::pitch).severity(true), 0.444, 1e-3);
    EXPECT_EQ(tilt(0, 0, FourByFourGaugeMode::roll).readoutText(false), QStringLiteral("+0.0°"));
    EXPECT_EQ(tilt(0, -3.24, FourByFourGaugeMode::roll).readoutText(false), QStringLiteral("-3.2°"));
    // NaN is written as "--" and drawn as an angle of 0.
    EXPECT_EQ(tilt(0, NAN, FourByFourGaugeMode::roll).readoutText(false), QStringLiteral("--"));
    EXPECT_EQ(tilt(0, NAN, FourByFourGaugeMode::roll).drawnDeg(false), 0);

    // The scale counts in steps of 5 from its lower end, not from zero: -37, -32 and so on to 33,
    // as 38 would pass the end. With this range no value is a multiple of 10.
    const auto ticks = tilt(0, 0, FourByFourGaugeMode::pitch, {.pitchDialRangeDeg = 37}).scaleValues(true);
    EXPECT_EQ(ticks.front(), -37);
    EXPECT_EQ(ticks[1], -32);
    EXPECT_EQ(ticks.back(), 33);
    EXPECT_TRUE(std::none_of(ticks.begin(), ticks.end(), [](int u) { return u % 10 == 0; }));
}

TEST(FourByFourGauge, LevelRollDrawsTheLowerHalfRingInTheCalmColour) {
    // Roll dial of radius 86 in a 200 × 200 box: the band centre lies 0.9 R from the centre.
    const QImage image = renderInFourByFourPitchRollPainter(tilt(0, 0, FourByFourGaugeMode::roll, {.showHorizon = false}), QSize(200, 200));
    // 0.9 * 86 is 77.4, so both samples lie in the band, 77 pixels from the centre. The horizon is
    // off and cannot colour them.
    const QColor below = image.pixelColor(100, 100 + 77);
    const QColor above = image.pixelColor(100, 100 - 77);
    EXPECT_GT(below.red(), 150);
    EXPECT_LT(below.green(), 80);
    EXPECT_LT(above.red(), 80);  // the plain track ring
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
}

TEST(FourByFourGauge, RepaintFollowsTiltSettingsAndMode) {
    // Painters built separately from equal values need no repaint; a change of angle, mode or
    // style is enough to need one.
    EXPECT_FALSE(tilt(1, 2, FourByFourGaugeMode::dual).shouldRepaint(tilt(1, 2, FourByFourGaugeMode::dual)));
    EXPECT_TRUE(tilt(1, 2, FourByFourGaugeMode::dual).shouldRepaint(tilt(1, 2, FourByFourGaugeMode::roll)));
    EXPECT_TRUE(tilt(1, 3, FourByFourGaugeMode::dual).shouldRepaint(tilt(1, 2, FourByFourGaugeMode::dual)));
    EXPECT_TRUE(tilt(1, 2, FourByFourGaugeMode::dual, {.style = FourByFourGaugeStyle::neon})
                    .shouldRepaint(tilt(1, 2, FourByFourGaugeMode::dual)));
    renderInFourByFourPitchRollPainter(tilt(20, -30, FourByFourGaugeMode::dual, {.style = FourByFourGaugeStyle::neon}), QSize(380, 200));
}

TEST(FourByFourGauge, TheKeptScaleImageFollowsTheMarkingsSide) {
    // The scale comes from a kept image; one kept for the other side would put the "0" on the wrong side.
    const auto lightPixels = [](const QImage& image, QPoint around) {
        int count = 0;
        for (int y = around.y() - 8; y <= around.y() + 8; ++y)
            for (int x = around.x() - 6; x <= around.x() + 6; ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 180 && c.green() > 180 && c.blue() > 180;
            }
        return count;
    };
    // 760 × 400: the pitch dial has R 140 at (197.6, 200); its numbers sit 127.7 from the centre.
    const QPoint right(325, 200), left(70, 200);
    // Both drawings share size and tilt and differ only in the side of the markings, so a scale
    // wrongly kept from the first would show up in the second.
    const QImage onRight =
        renderInFourByFourPitchRollPainter(tilt(0, 0, FourByFourGaugeMode::dual, {.pitchMarkingsSide = GaugeMarkingsSide::right}), QSize(760, 400));
    const QImage onLeft =
        renderInFourByFourPitchRollPainter(tilt(0, 0, FourByFourGaugeMode::dual, {.pitchMarkingsSide = GaugeMarkingsSide::left}), QSize(760, 400));
    EXPECT_GT(lightPixels(onRight, right), 5);
    EXPECT_EQ(lightPixels(onRight, left), 0);
    EXPECT_GT(lightPixels(onLeft, left), 5);
    EXPECT_EQ(lightPixels(onLeft, right), 0);
}

}  // namespace
}  // namespace kestrovan
