/*
 * Checks the dirt bike speedometer both by its computed values (view data, labels, ticks, segment
 * colours) and by pixels read back from a drawn image. speedoPainter turns a speed and a style
 * into a painter, and speedoLabel finds a label by its text in what that painter returns. The
 * numeric checks pin the limits, and the pixel checks confirm that the drawing follows them. The
 * last test just saves one picture for each style.
 */
#include "app/overlays/dirtbike_speedometer_painter.h"

#include "tests/support/canvas_render.h"

#include <QImage>

#include <gtest/gtest.h>

#include <limits>

namespace kestrovan {
namespace {

TelemetrySnapshot speedoSnapshot(double mph, double kmh = 0) {
    TelemetrySnapshot s;
    s.speedMph = mph;
    s.speedKmh = kmh;
    return s;
}

// Writes style and maxSpeed over `more`, so either of them set inside `more` is lost. The km/h
// speed is derived from mph, which keeps the two units in agreement: 50 mph gives 80.4672 km/h.
DirtbikeSpeedometerPainter speedoPainter(double mph, DirtbikeSpeedStyle style, double maxSpeed = 80,
                                         DirtbikeSpeedometerSettings::Changes more = {}) {
    more.style = style;
    more.maxSpeed = maxSpeed;
    return {speedoSnapshot(mph, mph * 1.609344), DirtbikeSpeedometerSettings::defaults().copyWith(more)};
}

// Returns the first label with exactly this text, or null if there is none. The pointer leads into
// the vector passed in and is valid only while that vector lives unchanged.
const DirtbikeLabel* speedoLabel(const std::vector<DirtbikeLabel>& labels, const QString& text) {
    for (const DirtbikeLabel& l : labels)
        if (l.text == text) return &l;
    return nullptr;
}

TEST(DirtbikeSpeedometer, DrawsNothingBelowItsMinimumSize) {
    const auto painter = speedoPainter(40, DirtbikeSpeedStyle::classicDial);
    // Each size falls short by 0.1 on one side and is ample on the other, so width and height are
    // tested as separate limits.
    for (const QSizeF size : {QSizeF(39.9, 200), QSizeF(200, 39.9)}) {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        painter.paint(canvas, size);
        canvas.end();
        EXPECT_TRUE(testkit::isFullyTransparent(image)) << size.width() << "x" << size.height();
    }
    // 40 by 40 does draw, so the empty images above come from the size and not from a painter that
    // draws nothing.
    EXPECT_FALSE(testkit::isFullyTransparent(testkit::renderCanvasPainter(painter, 40, 40)));
}

TEST(DirtbikeSpeedometer, OverspeedMarksAppearTogetherJustAboveTheMaximum) {
    const QColor red = QColor::fromRgba(0xFFFB7185);
    for (const DirtbikeSpeedStyle style :
         {DirtbikeSpeedStyle::classicDial, DirtbikeSpeedStyle::digitalHud, DirtbikeSpeedStyle::rallyMinimal}) {
        // 80.0005 is not yet over a maximum of 80 but 80.002 is, so a small tolerance keeps
        // rounding noise at the limit from raising the marks.
        EXPECT_FALSE(speedoPainter(80.0005, style).viewData().overspeed);
        const auto over = speedoPainter(80.002, style);
        ASSERT_TRUE(over.viewData().overspeed);
        EXPECT_EQ(over.viewData().accent(), red);
        const auto labels = over.labels({300, 300});
        const DirtbikeLabel* unit = speedoLabel(labels, QStringLiteral("MPH"));
        ASSERT_TRUE(unit);
        switch (style) {
        case DirtbikeSpeedStyle::classicDial:
            ASSERT_TRUE(speedoLabel(labels, QStringLiteral("OVR")));
            EXPECT_EQ(unit->colour, red);
            break;
        case DirtbikeSpeedStyle::digitalHud:
            // 80.002 is displayed as 80, so the red colour, not the number, tells that the limit
            // is passed.
            EXPECT_EQ(speedoLabel(labels, QStringLiteral("80"))->colour, red);
            EXPECT_EQ(unit->colour, red);
            break;
        case DirtbikeSpeedStyle::rallyMinimal:
            ASSERT_TRUE(speedoLabel(labels, QStringLiteral("OVERSPEED")));
            break;
        }
        // At exactly the maximum there is no OVR label. The temporary label list lives to the end
        // of this statement, long enough for the pointer to be tested.
        EXPECT_FALSE(speedoLabel(speedoPainter(80, style).labels({300, 300}), QStringLiteral("OVR")));
    }
}

TEST(DirtbikeSpeedometer, NeedleStopsAtTheEndsWhileTheDigitsTellTheTruth) {
    // With the default maximum of 80, a speed of 40 gives 0.5, while 140 would give 1.75 and is
    // held at 1 though the text still reads 140. A negative speed reads 0, a huge one stops at 10
    // to the power 15, and NaN gives fraction 0 and the text "--".
    struct Case {
        double mph;
        double fraction;
        const char* text;
    } cases[] = {{-12, 0, "0"}, {40, 0.5, "40"}, {140, 1, "140"}, {1e300, 1, "1000000000000000"},
                 {std::numeric_limits<double>::quiet_NaN(), 0, "--"}};
    for (const Case& c : cases) {
        const auto painter = speedoPainter(c.mph, DirtbikeSpeedStyle::digitalHud);
        EXPECT_DOUBLE_EQ(painter.viewData().fraction(), c.fraction) << c.mph;
        EXPECT_EQ(painter.viewData().speedText(), QString::fromLatin1(c.text)) << c.mph;
        // Painting never fails, whatever the speed.
        testkit::renderCanvasPainter(painter, 120, 80);
    }
    EXPECT_EQ(DirtbikeSpeedometerPainter::litHudSegments(speedoPainter(-12, DirtbikeSpeedStyle::digitalHud).viewData().fraction()), 0);
}

TEST(DirtbikeSpeedometer, DialScaleFollowsTheMaximum) {
    const auto majors = [](double max) {
        std::vector<double> values;
        for (const auto& t : DirtbikeSpeedometerPainter::dialTicks(max))
            if (t.major) values.push_back(t.value);
        return values;
    };
    // A maximum of 100 gives 100 / 5 + 1 = 21 ticks, and 120 doubles the step and gives 120 / 10 +
    // 1 = 13. In both, every second tick is major.
    EXPECT_EQ(DirtbikeSpeedometerPainter::dialTicks(100).size(), 21u);  // every 5
    EXPECT_EQ(majors(100), (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(DirtbikeSpeedometerPainter::dialTicks(120).size(), 13u);  // every 10
    EXPECT_EQ(majors(120), (std::vector<double>{0, 20, 40, 60, 80, 100, 120}));
    // The maximum need not fall on a step: after 120 the next tick would be 130, so a scale for
    // 125 ends at 120.
    EXPECT_EQ(DirtbikeSpeedometerPainter::dialTicks(125).back().value, 120);
    EXPECT_EQ(majors(125).back(), 120);
    for (const auto& t : DirtbikeSpeedometerPainter::dialTicks(80)) EXPECT_EQ(t.redZone, t.value >= 70) << t.value;

    const auto ticks = DirtbikeSpeedometerPainter::dialTicks(80);
    // The scale sweeps 270 degrees. With y pointing down, angles run clockwise, so 135 is the
    // lower left and 405, a full turn plus 45, the lower right. Going past 360 keeps the angles
    // rising along the scale.
    EXPECT_DOUBLE_EQ(ticks.front().angleDeg, 135);
    EXPECT_DOUBLE_EQ(ticks.back().angleDeg, 405);
    // Scale numbers sit at the dial's labels: 0 lower left, the maximum lower right.
    const auto labels = speedoPainter(10, DirtbikeSpeedStyle::classicDial, 120).labels({400, 400});
    const DirtbikeLabel* zero = speedoLabel(labels, QStringLiteral("0"));
    const DirtbikeLabel* top = speedoLabel(labels, QStringLiteral("120"));
    ASSERT_TRUE(zero && top);
    EXPECT_LT(zero->anchor.x(), 200);
    EXPECT_GT(zero->anchor.y(), 200);
    EXPECT_GT(top->anchor.x(), 200);
    EXPECT_NEAR(top->anchor.y(), zero->anchor.y(), 1e-9);
}

TEST(DirtbikeSpeedometer, DialReadoutAndUnits) {
    // 42.5 is rounded up to 43. The word SPEED is absent while the digits are on and appears once
    // they are switched off.
    const auto with = speedoPainter(42.5, DirtbikeSpeedStyle::classicDial).labels({280, 280});
    ASSERT_TRUE(speedoLabel(with, QStringLiteral("43")));
    EXPECT_FALSE(speedoLabel(with, QStringLiteral("SPEED")));

    const auto without =
        speedoPainter(42.5, DirtbikeSpeedStyle::classicDial, 80, {.showClassicDigitalReadout = false}).labels({280, 280});
    EXPECT_TRUE(speedoLabel(without, QStringLiteral("SPEED")));
    EXPECT_TRUE(speedoLabel(without, QStringLiteral("MPH")));
    EXPECT_FALSE(speedoLabel(without, QStringLiteral("43")));

    // The maximum is a plain number in the displayed unit: 50 mph is 80.47 km/h, which is over 80
    // although the rounded text reads 80.
    const auto kph = speedoPainter(50, DirtbikeSpeedStyle::rallyMinimal, 80, {.unit = SpeedometerUnit::kph});
    EXPECT_EQ(kph.viewData().unitLabel, QStringLiteral("KMH"));
    EXPECT_EQ(kph.viewData().speedText(), QStringLiteral("80"));  // 50 mph in km/h
    EXPECT_TRUE(kph.viewData().overspeed);
}

TEST(DirtbikeSpeedometer, HudBarLightsItsRedSegmentsOnlyAtTheTop) {
    const QColor cyan = QColor::fromRgba(0xFF22D3EE), red = QColor::fromRgba(0xFFFB7185);
    const auto count = [](const std::vector<QColor>& colours, QColor rgb) {
        // The colour is compared without its alpha, and a segment counts as lit only when it is
        // more than 90 % opaque.
        return std::count_if(colours.begin(), colours.end(), [&](QColor c) { return c.rgb() == rgb.rgb() && c.alphaF() > 0.9; });
    };
    const auto full = DirtbikeSpeedometerPainter::hudSegmentColours(1.0);
    EXPECT_EQ(count(full, cyan), 16);
    EXPECT_EQ(count(full, red), 2);
    EXPECT_EQ(full[17].rgb(), red.rgb());
    // The bar has 18 segments, 16 cyan and then 2 red, so 16 / 18 fills exactly the cyan part and
    // leaves red unlit.
    const auto part = DirtbikeSpeedometerPainter::hudSegmentColours(16.0 / 18.0);
    EXPECT_EQ(count(part, cyan), 16);
    EXPECT_EQ(count(part, red), 0);

    // Pixels: the first segment lit, the last one not, at half speed.
    const QImage image = testkit::renderCanvasPainter(speedoPainter(40, DirtbikeSpeedStyle::digitalHud), 440, 220);
    // The bar spans 0.08 to 0.92 of the width and the samples lie 5 pixels inside its ends. Cut to
    // whole pixels, x is 40 and 399 and y is 180.
    const QColor first = image.pixelColor(0.08 * 440 + 5, 0.82 * 220);
    const QColor last = image.pixelColor(0.92 * 440 - 5, 0.82 * 220);
    EXPECT_GT(first.alpha(), 230);
    EXPECT_LT(first.red(), 60);
    EXPECT_GT(first.blue(), 200);
    EXPECT_LT(last.blue(), 100);  // unlit: a faint white over the dark panel
}

TEST(DirtbikeSpeedometer, ZeroOpacityLeavesTheShellTransparentButNotTheMarks) {
    const auto painter = speedoPainter(40, DirtbikeSpeedStyle::classicDial, 80, {.gaugeOpacity = 0});
    const QImage image = testkit::renderCanvasPainter(painter, 400, 400);
    // Inside the face between the hub and the numbers, below the centre, on no mark.
    EXPECT_EQ(qAlpha(image.pixel(140, 215)), 0);
    EXPECT_GT(qAlpha(image.pixel(200, 200)), 200);  // the hub
    // The same pixel is nearly solid at the default opacity, which proves that it lies on the face
    // and that the setting is what cleared it above.
    const QImage opaque = testkit::renderCanvasPainter(speedoPainter(40, DirtbikeSpeedStyle::classicDial), 400, 400);
    EXPECT_GT(qAlpha(opaque.pixel(140, 215)), 200);

    const QImage rally = testkit::renderCanvasPainter(
        speedoPainter(0, DirtbikeSpeedStyle::rallyMinimal, 80, {.gaugeOpacity = 0}), 400, 300);
    EXPECT_EQ(qAlpha(rally.pixel(200, 285)), 0);
}

TEST(DirtbikeSpeedometer, RepaintsWhenItsSnapshotOrSettingsObjectChanges) {
    // The repaint rule compares which object a painter holds, not what is in it, so a copy with
    // equal contents still repaints. To save painting, a caller must pass on the same object while
    // nothing has changed.
    auto snapshot = std::make_shared<const TelemetrySnapshot>(speedoSnapshot(20));
    auto settings = std::make_shared<const DirtbikeSpeedometerSettings>();
    const DirtbikeSpeedometerPainter a(snapshot, settings), same(snapshot, settings);
    EXPECT_FALSE(same.shouldRepaint(a));
    EXPECT_TRUE(DirtbikeSpeedometerPainter(std::make_shared<const TelemetrySnapshot>(*snapshot), settings).shouldRepaint(a));
    EXPECT_TRUE(DirtbikeSpeedometerPainter(snapshot, std::make_shared<const DirtbikeSpeedometerSettings>()).shouldRepaint(a));
}

TEST(DirtbikeSpeedometer, RendersEachStyleForALook) {
    const std::pair<DirtbikeSpeedStyle, const char*> styles[] = {{DirtbikeSpeedStyle::classicDial, "speed_classic_dial"},
                                                                  {DirtbikeSpeedStyle::digitalHud, "speed_digital_hud"},
                                                                  {DirtbikeSpeedStyle::rallyMinimal, "speed_rally_minimal"}};
    // Nothing is compared here; the pictures are for a person to look at.
    for (const auto& [style, name] : styles)
        testkit::saveCanvasRender(testkit::renderCanvasPainter(speedoPainter(57, style), 440, 300),
                                  QStringLiteral("sport_overlays"), QString::fromLatin1(name));
}

}  // namespace
}  // namespace kestrovan
