/*
 * Checks the fighter head-up display through the values it works out and the images it draws, then
 * tests the blur helper GlowLayers on its own. Most cases start from snap, which fills in speed
 * and altitude, and hud, which applies a few changes to the default settings. One test draws in a
 * chosen order of sizes and colours, because the display keeps an image of its fixed part between
 * paintings.
 */
#include "app/overlays/fighter_hud_painter.h"

#include "app/overlays/glow_layers.h"
#include "tests/support/painted_images.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrovan {
namespace {

FighterHudPainter hud(TelemetrySnapshot s, AviationOverlaySettings::Changes changes = {}) {
    return FighterHudPainter(s, AviationOverlaySettings{}.copyWith(changes));
}

// Both speed fields are filled from the mph value, so a change of display unit still shows the
// same speed. Other readings keep their defaults for a test to set.
TelemetrySnapshot snap(double speedMph = 0, double altitudeFt = 0) {
    TelemetrySnapshot s;
    s.speedMph = speedMph;
    s.speedKmh = speedMph * 1.609344;
    s.altitudeFt = altitudeFt;
    return s;
}

QImage renderInFighterHudPainter(const CanvasPainter& painter, QSize size) { return testkit::renderCanvasPainter(painter, size); }

// Takes a pixel with any alpha above 0 as ink, however faint.
bool anyInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0) return true;
    return false;
}

TEST(FighterHud, SizeGateAndStrokeUnits) {
    EXPECT_FALSE(anyInk(renderInFighterHudPainter(hud(snap()), QSize(23, 200))));
    EXPECT_TRUE(anyInk(renderInFighterHudPainter(hud(snap()), QSize(24, 24))));
    // The three results fit height / 320 held between 1.0 and 2.2: 480 gives 1.5, 150 would give
    // 0.47 and 800 would give 2.5.
    EXPECT_DOUBLE_EQ(FighterHudPainter::strokeUnit({640, 480}), 1.5);
    EXPECT_DOUBLE_EQ(1.35 * FighterHudPainter::strokeUnit({640, 480}), 2.025);
    EXPECT_DOUBLE_EQ(FighterHudPainter::strokeUnit({200, 150}), 1.0);
    EXPECT_DOUBLE_EQ(FighterHudPainter::strokeUnit({1000, 800}), 2.2);
}

TEST(FighterHud, TapesReadoutsAndUnits) {
    // 100 mph is 86.9 knots, shown as 87, and 160.9 km/h, shown as 161. A negative speed reads 0.
    EXPECT_EQ(hud(snap(100)).speedReadout(), QStringLiteral("87"));
    EXPECT_EQ(hud(snap(100)).speedUnitLabel(), QStringLiteral("KT"));
    EXPECT_EQ(hud(snap(100), {.hudSpeedUnit = HudSpeedUnit::kph}).speedReadout(), QStringLiteral("161"));
    EXPECT_EQ(hud(snap(-4), {.hudSpeedUnit = HudSpeedUnit::mph}).speedReadout(), QStringLiteral("0"));

    // The division makes the speed 12 knots, so near to zero that the tape would soon run into
    // negative numbers. No tick may stand there, while the one at 10 stays.
    const auto ticks = hud(snap(12 / 0.868976)).speedTicks(480);
    EXPECT_GE(*std::min_element(ticks.begin(), ticks.end()), 0);
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), 10), ticks.end());

    // Altitude, unlike speed, may go below zero, both in the readout and on the scale.
    const auto low = hud(snap(0, -120));
    EXPECT_EQ(low.altitudeReadout(), QStringLiteral("-120"));
    const auto labels = low.altitudeLabels(480);
    EXPECT_NE(std::find(labels.begin(), labels.end(), -100), labels.end());
    EXPECT_EQ(hud(snap(0, 1000), {.hudAltitudeUnit = HudAltitudeUnit::meters}).altitudeReadout(), QStringLiteral("305"));
}

TEST(FighterHud, LadderRollVerticalSpeedAndTurn) {
    TelemetrySnapshot s = snap();
    s.rollDeg = 100;
    s.pitchDeg = 10;
    const auto rolled = hud(s);
    // The roll of 100 degrees is held at 70 for the pointer. With a pitch of 10 the rung for 10
    // lies at offset 0, and no rung may lie further from there than 0.38 of the height, 182.4 for
    // 480.
    EXPECT_DOUBLE_EQ(rolled.rollPointerDeg(), 70);
    const auto rungs = rolled.visibleRungs(480);
    const auto ten = std::find_if(rungs.begin(), rungs.end(), [](const auto& r) { return r.pitchDeg == 10; });
    ASSERT_NE(ten, rungs.end());
    EXPECT_DOUBLE_EQ(ten->offset, 0);
    for (const auto& rung : rungs) EXPECT_LE(std::abs(rung.offset), 0.38 * 480);

    struct Case {
        double fpm, deflection;
        const char* readout;
    };
    // The deflection grows with the climb rate up to 0.144 at 2500: -500 gives -0.144 * 500 / 2500
    // = -0.0288, and 3000 is held at the limit. The text is not held but rounded to tens, so 1234
    // reads 1230.
    for (const Case c : {Case{3000, 0.144, "3000"}, Case{-500, -0.0288, "-500"}, Case{1234, 0.144 * 1234 / 2500, "1230"}}) {
        TelemetrySnapshot v = snap();
        v.verticalSpeedFpm = c.fpm;
        EXPECT_NEAR(hud(v).verticalSpeedDeflection(), c.deflection, 1e-12) << c.fpm;
        EXPECT_EQ(hud(v).verticalSpeedReadout(), QString::fromLatin1(c.readout)) << c.fpm;
    }

    TelemetrySnapshot turn = snap();
    // A turn as slow as 0.05 counts as none, and a fast one stops at a sweep of 60 degrees.
    turn.turnRateDegPerSec = 0.05;
    EXPECT_EQ(hud(turn).turnSweepDeg(), 0);
    turn.turnRateDegPerSec = 40;
    EXPECT_EQ(hud(turn).turnSweepDeg(), 60);
}

TEST(FighterHud, HeadingDialTextsAndTheDigitalHeadingInsideTheBox) {
    TelemetrySnapshot s = snap();
    // -10 is brought into the circle as 350. 359.6 is already inside it and is rounded afterwards,
    // so it reads 360 and not 000.
    s.headingDeg = -10;
    EXPECT_EQ(hud(s).digitalHeading(), QStringLiteral("350"));
    s.headingDeg = 359.6;
    EXPECT_EQ(hud(s).digitalHeading(), QStringLiteral("360"));
    EXPECT_EQ(FighterHudPainter::roseLabel(90, true), QStringLiteral("E"));
    EXPECT_EQ(FighterHudPainter::roseLabel(0, false), QStringLiteral("000"));
    EXPECT_EQ(FighterHudPainter::roseLabel(30, true), QStringLiteral("030"));

    EXPECT_NEAR(FighterHudPainter::digitalHeadingCentre({640, 480}).y(), 465.6, 1e-9);
    for (const QSizeF size : {QSizeF(640, 480), QSizeF(480, 480), QSizeF(1306, 518), QSizeF(200, 600)}) {
        const double y = FighterHudPainter::digitalHeadingCentre(size).y();
        // The centre is at 0.97 of the height for 480. With 0.02 more allowed for the lower half
        // of the text, its edge comes to 0.99, just inside the box.
        EXPECT_LT(y + 0.02 * size.height(), size.height()) << size.width() << "x" << size.height();
    }
    // With the heading text on, ink appears near the bottom centre where nothing else is drawn.
    TelemetrySnapshot north = snap();
    const QImage on = renderInFighterHudPainter(hud(north, {.hudGlowEnabled = false}), QSize(640, 480));
    const QImage off = renderInFighterHudPainter(hud(north, {.hudGlowEnabled = false, .hudShowDigitalHeading = false}), QSize(640, 480));
    // Counts pixels inked with the heading on and empty with it off. Glow is off in both images,
    // so no blur takes part in the count.
    int extra = 0;
    for (int y = 455; y < 477; ++y)
        for (int x = 300; x < 340; ++x) extra += on.pixelColor(x, y).alpha() > 0 && off.pixelColor(x, y).alpha() == 0;
    EXPECT_GT(extra, 20);
}

// The labels right of the altitude tape ("FT/MIN", the altitude readout and its scale) and left of
// the speed tape stay inside the display's own box, whatever its shape: drawn on a wider canvas,
// nothing lands beyond the box.
TEST(FighterHud, SideLabelsAndReadoutsStayInsideTheBox) {
    // A five-digit altitude and a signed climb rate make the side texts long, which puts the most
    // strain on the room beside the tapes.
    TelemetrySnapshot s = snap(420, 38888);
    s.verticalSpeedFpm = -2500;
    for (const QSize box : {QSize(640, 480), QSize(367, 460), QSize(300, 600), QSize(653, 259)}) {
        for (const bool meters : {false, true}) {
            const auto painter = hud(s, {.hudGlowEnabled = false,
                                         .hudAltitudeUnit = meters ? HudAltitudeUnit::meters : HudAltitudeUnit::feet});
            QImage image(box.width() * 2, box.height(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter canvas(&image);
            // Leaves about half a box free on each side, so text that runs out of the box lands
            // there instead of being cut off at the image edge.
            canvas.translate(box.width() / 2, 0);
            painter.paint(canvas, QSizeF(box));
            canvas.end();
            int outside = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    // Turns the image column back into the display's own x. The halved width is
                    // cut to a whole number here just as in the translate, so odd widths such as
                    // 367 still match.
                    const int bx = x - box.width() / 2;
                    if ((bx < 0 || bx >= box.width()) && image.pixelColor(x, y).alpha() > 0) ++outside;
                }
            EXPECT_EQ(outside, 0) << box.width() << "x" << box.height() << (meters ? " m" : " ft");
            // The unit label is still drawn, near the right edge.
            int nearRight = 0;
            for (int y = int(0.76 * box.height()); y < int(0.82 * box.height()); ++y)
                for (int x = int(0.88 * box.width()); x < box.width(); ++x)
                    nearRight += image.pixelColor(x + box.width() / 2, y).alpha() > 0;
            // Without this, a label that was not drawn at all would pass the check above.
            EXPECT_GT(nearRight, 5) << box.width() << "x" << box.height();
        }
    }
}

TEST(FighterHud, GlowWithZeroStrengthDrawsNothingExtraAndRepaintIsPerObject) {
    const auto plain = renderInFighterHudPainter(hud(snap(), {.hudGlowEnabled = false}), QSize(320, 240));
    const auto zero = renderInFighterHudPainter(hud(snap(), {.hudGlowEnabled = true, .hudGlowStrength = 0}), QSize(320, 240));
    EXPECT_EQ(plain, zero);
    // Glow needs a strength above 0 as well as the switch: at 0 the picture equals the one with
    // glow off, pixel for pixel.
    EXPECT_FALSE(hud(snap(), {.hudGlowStrength = 0}).glowOn());
    const auto glowing = renderInFighterHudPainter(hud(snap()), QSize(320, 240));
    EXPECT_NE(glowing, plain);

    const auto a = hud(snap());
    // Two painters built from equal values still ask for a repaint; the very same object does not.
    EXPECT_TRUE(a.shouldRepaint(hud(snap())));
    EXPECT_FALSE(a.shouldRepaint(a));
}

TEST(FighterHud, TheKeptImageOfTheFixedPartFollowsSizeAndColour) {
    // The speed tape's line stands still, so it comes from a kept image: a stale one would show the
    // earlier colour, or no line where this size puts it.
    const auto tapeLine = [](const QImage& image) {
        return image.pixelColor(static_cast<int>(std::floor(0.16 * image.width())), image.height() / 5);
    };
    // The order matters: each drawing differs from the one before in size or colour, and the last
    // returns to the first size, so an image kept from the wrong drawing would show.
    EXPECT_GT(tapeLine(renderInFighterHudPainter(hud(snap()), QSize(320, 240))).alpha(), 100);
    const QColor green = tapeLine(renderInFighterHudPainter(hud(snap()), QSize(640, 480)));
    EXPECT_GT(green.green(), 150);
    EXPECT_GT(green.alpha(), 150);
    const QColor red = tapeLine(renderInFighterHudPainter(hud(snap(), {.hudColor = QColor(255, 40, 40)}), QSize(640, 480)));
    EXPECT_GT(red.red(), 150);
    EXPECT_LT(red.green(), 100);
    EXPECT_GT(tapeLine(renderInFighterHudPainter(hud(snap()), QSize(320, 240))).alpha(), 100);
}

}  // namespace

TEST(GlowLayers, OneColourGlowsBlurTheirCoverageToTheSamePicture) {
    // The display's glows share one colour at many alphas; blurring their coverage alone and tinting it
    // afterwards must give what blurring the coloured drawing gives, under a clip and a rotation too.
    const QColor colour(0x35, 0xFF, 0x7A);
    const auto paint = [&](bool oneColour) {
        QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        // Optional because the constructor depends on the mode and because reset() can then end
        // the layers while the canvas is still alive.
        std::optional<GlowLayers> glows;
        if (oneColour) {
            glows.emplace(canvas, colour);
        } else {
            glows.emplace(canvas);
        }
        struct Stroke {
            QLineF line;
            double alpha, width, sigma;
        } strokes[] = {{{20, 30, 300, 30}, 0.9, 4, 6}, {{40, 60, 260, 170}, 0.5, 2, 3}, {{160, 10, 160, 190}, 0.3, 6, 12}};
        for (const auto& s : strokes) {
            QColor c = colour;
            c.setAlphaF(static_cast<float>(s.alpha));
            const QPen pen(c, s.width, Qt::SolidLine, Qt::RoundCap);
            // The bounds grow by the full pen width on each side, which covers the stroke and its
            // round caps and gives the level and upright lines an area. The lambda copies line and
            // pen, so it does not depend on the loop variable.
            glows->add(QRectF(s.line.p1(), s.line.p2()).normalized().adjusted(-s.width, -s.width, s.width, s.width), s.sigma,
                       [line = s.line, pen](QPainter& p) {
                           p.setPen(pen);
                           p.drawLine(line);
                       });
        }
        // This shape is added under a clip and in a rotated frame, and its bounds are given in
        // that frame. The state is restored before the layers end, so add() has to use it at once
        // or remember it.
        canvas.save();
        canvas.setClipRect(QRectF(100, 80, 150, 100));
        canvas.translate(170, 130);
        canvas.rotate(25);
        QColor c = colour;
        c.setAlphaF(0.7f);
        glows->add(QRectF(-60, -5, 120, 10), 5, [c](QPainter& p) { p.fillRect(QRectF(-60, -5, 120, 10), c); });
        canvas.restore();
        glows.reset();
        return image;
    };
    const QImage coloured = paint(false), coverage = paint(true);
    int worst = 0;
    for (int y = 0; y < coloured.height(); ++y) {
        for (int x = 0; x < coloured.width(); ++x) {
            const QRgb p = coloured.pixel(x, y), q = coverage.pixel(x, y);
            // Keeps the largest difference found in any channel; up to 4 of 255 is accepted as
            // rounding between the two ways.
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    // Two empty images would agree perfectly, so there has to be some ink.
    EXPECT_TRUE(anyInk(coverage));
    EXPECT_LE(worst, 4);
}

}  // namespace kestrovan
