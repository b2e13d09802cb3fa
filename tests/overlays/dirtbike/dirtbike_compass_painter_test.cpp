/*
 * Checks the compass overlay from its readout text to its painted pixels. A painter is built from
 * a heading in degrees, a switch for the readout and a background opacity; the tests ask it for
 * the readout and for the tape marks, or render it off screen and inspect the image. The tape
 * shows 180° around the heading, so mark positions can be worked out from the canvas width. Much
 * of the input is deliberately awkward, with headings past one turn, huge or not finite.
 */
#include "app/overlays/dirtbike_compass_painter.h"

#include "tests/support/canvas_render.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

// The result points into the given vector and is null when the label isn't on the tape. With a
// temporary vector it may be used only within the same expression.
const DirtbikeCompassPainter::TapeMark* compassMark(const std::vector<DirtbikeCompassPainter::TapeMark>& marks, const char* label) {
    for (const auto& m : marks)
        if (m.label == QLatin1String(label)) return &m;
    return nullptr;
}

TEST(DirtbikeCompass, ReadoutNumberAndDirection) {
    struct Case {
        double heading;
        const char *number, *direction;
    } cases[] = {{0, "360", "N"},     {359.6, "360", "N"}, {22.4, "022", "N"},  {22.5, "023", "NE"},
                 {200, "200", "S"},   {337.5, "338", "N"}, {-90, "270", "W"},   {1085, "005", "N"},
                 {std::numeric_limits<double>::quiet_NaN(), "--", ""}};
    for (const Case& c : cases) {
        const auto r = DirtbikeCompassPainter(c.heading, true, 0.25).readout({360, 120});
        EXPECT_EQ(r.number, QString::fromLatin1(c.number)) << c.heading;
        EXPECT_EQ(r.direction, QString::fromLatin1(c.direction)) << c.heading;
    }
    EXPECT_EQ(compassHeadingLabel(5), QStringLiteral("005"));
    EXPECT_EQ(compassHeadingLabel(360), QStringLiteral("360"));
    EXPECT_EQ(compassHeadingLabel(245), QStringLiteral("245"));

    // The number and the direction share one centred row, number first.
    const auto r = DirtbikeCompassPainter(200, true, 0.25).readout({360, 120});
    // 180 is the middle of the 360 wide canvas.
    EXPECT_LT(r.numberLabel.anchor.x(), 180);
    EXPECT_GT(r.directionLabel.anchor.x(), 180);
    EXPECT_EQ(r.numberLabel.anchor.y(), r.directionLabel.anchor.y());
}

TEST(DirtbikeCompass, TapePlacesAndFadesTheMarks) {
    const DirtbikeCompassPainter painter(10, true, 0.25);
    const auto marks = painter.cardinalMarks(360);
    const auto* n = compassMark(marks, "N");
    const auto* nw = compassMark(marks, "NW");
    const auto* ne = compassMark(marks, "NE");
    const auto* e = compassMark(marks, "E");
    // Stops here if a mark is missing, since the lines below dereference the pointers.
    ASSERT_TRUE(n && nw && ne && e);
    // 180° over 360 pixels is 2 pixels a degree, with the heading in the middle: N lies 10° to the
    // left, at 180 - 20 = 160, and E 80° to the right, at 180 + 160 = 340.
    EXPECT_DOUBLE_EQ(n->x, 160);
    EXPECT_DOUBLE_EQ(nw->x, 70);
    // The angle goes on below zero instead of jumping to 315, so it stays in step with the
    // position on the tape.
    EXPECT_DOUBLE_EQ(nw->angleDeg, -45);
    EXPECT_DOUBLE_EQ(ne->x, 250);
    EXPECT_DOUBLE_EQ(e->x, 340);
    EXPECT_NEAR(e->fade, 0.16, 0.005);
    EXPECT_TRUE(n->primary);
    EXPECT_FALSE(ne->primary);
    EXPECT_FALSE(compassMark(marks, "W"));  // off the tape
    // Marks fainter than 0.02 are dropped from the list, so nothing invisible gets drawn.
    for (const auto& m : marks) EXPECT_GE(m.fade, 0.02) << m.label.toStdString();
    for (const auto& m : painter.degreeMarks(360)) EXPECT_GE(m.fade, 0.02) << m.label.toStdString();
    // Heading 0: "N" in the middle above "360".
    const DirtbikeCompassPainter north(0, true, 0.25);
    EXPECT_DOUBLE_EQ(compassMark(north.cardinalMarks(360), "N")->x, 180);
    EXPECT_DOUBLE_EQ(compassMark(north.degreeMarks(360), "360")->x, 180);
    // A mark right at the edge fades to nothing and is left out: 90° off lands on x = 0.
    EXPECT_DOUBLE_EQ(DirtbikeCompassPainter::edgeFade(0, 360), 0);
    EXPECT_FALSE(compassMark(north.cardinalMarks(360), "W"));
    EXPECT_FALSE(compassMark(north.cardinalMarks(360), "E"));

    // 180° across any width; the scale follows the height within its range.
    for (const double w : {100.0, 360.0, 1152.0}) {
        // The painter's heading is 10, so -80° falls on the left edge and 100° on the right one.
        EXPECT_DOUBLE_EQ(painter.tapeX(10 - 90, w), 0);
        EXPECT_DOUBLE_EQ(painter.tapeX(10 + 90, w), w);
    }
    // The scale is the height over 80, held between 0.55 and 4: 40 would give 0.5 and 400 would
    // give 5.
    EXPECT_DOUBLE_EQ(DirtbikeCompassPainter::scaleFor(40), 0.55);
    EXPECT_DOUBLE_EQ(DirtbikeCompassPainter::scaleFor(400), 4.0);
    EXPECT_DOUBLE_EQ(DirtbikeCompassPainter::scaleFor(120), 1.5);
}

TEST(DirtbikeCompass, HeadingsBeyondOneTurnOrNotFiniteStillPaint) {
    const DirtbikeCompassPainter five(5, true, 0.25), beyond(1085, true, 0.25);
    // Reduces the marks to label and position, which can be compared as whole lists. Equality is
    // exact, as 1085 comes down to 5 without a rounding error.
    const auto labelsOf = [](const std::vector<DirtbikeCompassPainter::TapeMark>& marks) {
        std::vector<std::pair<QString, double>> out;
        for (const auto& m : marks) out.emplace_back(m.label, m.x);
        return out;
    };
    EXPECT_EQ(labelsOf(beyond.cardinalMarks(360)), labelsOf(five.cardinalMarks(360)));
    EXPECT_EQ(labelsOf(beyond.degreeMarks(360)), labelsOf(five.degreeMarks(360)));
    EXPECT_FALSE(beyond.cardinalMarks(360).empty());
    // At 1e300 adding a few degrees doesn't change a double, so a loop that stepped along the raw
    // heading would never finish. The tape still has to show a small, non-empty set of marks.
    for (const double heading : {std::numeric_limits<double>::infinity(), 1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
        const DirtbikeCompassPainter painter(heading, true, 0.25);
        const QImage image = testkit::renderCanvasPainter(painter, 360, 120);  // ends
        EXPECT_FALSE(painter.degreeMarks(360).empty()) << heading;
        EXPECT_LT(painter.degreeMarks(360).size(), 10u) << heading;
    }
    // The readout, unlike the tape, shows no number for a heading that isn't finite.
    EXPECT_EQ(DirtbikeCompassPainter(std::numeric_limits<double>::infinity(), true, 0).readout({360, 120}).number, QStringLiteral("--"));
}

TEST(DirtbikeCompass, BackgroundAndReadoutSwitches) {
    const int w = 360, h = 120;
    const double band = DirtbikeCompassPainter::tapeBottom(h);
    const QImage clear = testkit::renderCanvasPainter(DirtbikeCompassPainter(10, false, 0), w, h);
    const QImage opaque = testkit::renderCanvasPainter(DirtbikeCompassPainter(10, false, 1), w, h);
    // Below the band, inside the frame: no fill at opacity 0, black at 1, and no readout either way.
    for (int y = static_cast<int>(std::ceil(band)) + 1; y < h - 3; ++y)
        for (int x = 24; x < w - 24; ++x) {  // clear of the rounded corners
            ASSERT_EQ(qAlpha(clear.pixel(x, y)), 0) << x << "," << y;
            ASSERT_EQ(opaque.pixel(x, y), 0xFF000000u) << x << "," << y;
        }
    // The white frame is there at opacity 0.
    EXPECT_GT(qAlpha(clear.pixel(w / 2, h - 1)), 0);
    // With the readout, the cyan number shows below the band.
    const QImage withReadout = testkit::renderCanvasPainter(DirtbikeCompassPainter(10, true, 0), w, h);
    // Counts clearly cyan pixels. The limits leave room for blending, and a low minimum is enough
    // because the digits' exact shape depends on the font.
    int cyan = 0;
    for (int y = static_cast<int>(band) + 1; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor c = withReadout.pixelColor(x, y);
            cyan += c.alpha() > 200 && c.red() < 60 && c.green() > 180 && c.blue() > 200;
        }
    EXPECT_GT(cyan, 20);
    testkit::saveCanvasRender(testkit::renderCanvasPainter(DirtbikeCompassPainter(10, true, 0.25), 480, 160),
                              QStringLiteral("sport_overlays"), QStringLiteral("compass"));
}

TEST(DirtbikeCompass, RepaintRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DirtbikeCompassPainter old(90, true, 0.25);
    EXPECT_FALSE(DirtbikeCompassPainter(90, true, 0.25).shouldRepaint(old));
    EXPECT_TRUE(DirtbikeCompassPainter(91, true, 0.25).shouldRepaint(old));
    // 450° looks the same as 90° but still repaints.
    EXPECT_TRUE(DirtbikeCompassPainter(450, true, 0.25).shouldRepaint(old));  // raw values compared
    EXPECT_TRUE(DirtbikeCompassPainter(90, false, 0.25).shouldRepaint(old));
    EXPECT_TRUE(DirtbikeCompassPainter(90, true, 0.3).shouldRepaint(old));
    // NaN differs from itself, so an equal painter repaints too.
    EXPECT_TRUE(DirtbikeCompassPainter(nan, true, 0.25).shouldRepaint(DirtbikeCompassPainter(nan, true, 0.25)));
}

}  // namespace
}  // namespace kestrovan
