/*
 * Checks the aviation gauge painters through the numbers they compute and the pixels they draw. A
 * telemetry snapshot and the settings go through a factory that picks a painter by id; the painter
 * turns its value into needle angles, readout text and colours, and draws on a 480 by 480 design
 * square fitted into the box. The unchanging layers come from a cache shared by the whole process,
 * so tests that use it need keys no other test has filled. Values that are NaN or off the scale
 * recur throughout, because the painters must still give a finite angle and a sensible text.
 */
#include "app/overlays/airspeed_gauge_painter.h"
#include "app/overlays/altimeter_gauge_painter.h"
#include "app/overlays/attitude_gauge_painter.h"
#include "app/overlays/aviation_gauge_painter_for.h"
#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/heading_gauge_painter.h"
#include "app/overlays/turn_coordinator_gauge_painter.h"
#include "app/overlays/vertical_speed_gauge_painter.h"
#include "tests/support/painted_images.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Inner radius on the 480 square, the same value the geometry test expects beside an outer radius
// of 236. The offsets and sample points below are worked out from it.
constexpr double kRi = 207.68;

QImage render(const CanvasPainter& painter, QSize size) { return testkit::renderCanvasPainter(painter, size); }

// Compares each channel separately and also needs an alpha above 200, so a transparent pixel never
// matches, whatever its colour.
bool near(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && a.alpha() > 200;
}

// QRect's right and bottom are the last pixels inside it, hence the inclusive loops. The area must
// lie within the image. The wider tolerance of 40 also takes in pixels softened by antialiasing.
int countPixels(const QImage& image, QRect area, QColor colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), colour, 40)) ++count;
    return count;
}

// Sets just the ends of the scale, in knots whatever the display unit; the other band limits keep
// their defaults.
AviationOverlaySettings bands(double min, double max, AviationAirspeedUnit unit) {
    return AviationOverlaySettings{}.copyWith(
        {.airspeedBands = AirspeedBands{}.copyWith({.min = min, .max = max}), .airspeedUnit = unit});
}

TEST(GaugeFraming, DesignSquareGeometryAndFitting) {
    const auto g = gaugeGeometryFor(QSizeF(480, 480));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->center, QPointF(240, 240));
    // Half of 480 is 240, less a margin of 4.
    EXPECT_DOUBLE_EQ(g->radius, 236);
    EXPECT_DOUBLE_EQ(g->innerRadius, kRi);
    EXPECT_FALSE(gaugeGeometryFor(QSizeF(8, 100)));

    QImage image(300, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter canvas(&image);
    int calls = 0;
    // A 300x100 box is limited by its height: the square becomes 100 wide and is centred, so it
    // runs from x = (300 - 100) / 2 = 100 to 200.
    paintFittedDesign(canvas, QSizeF(300, 100), [&](QPainter& c, QSizeF design) {
        ++calls;
        EXPECT_EQ(design, QSizeF(480, 480));
        EXPECT_EQ(c.transform().map(QPointF(0, 0)), QPointF(100, 0));
        EXPECT_EQ(c.transform().map(QPointF(480, 480)), QPointF(200, 100));
    });
    paintFittedDesign(canvas, QSizeF(0, 100), [&](QPainter&, QSizeF) { ++calls; });
    paintFittedDesign(canvas, QSizeF(-5, -5), [&](QPainter&, QSizeF) { ++calls; });
    // Shows that the empty and negative boxes drew nothing, and that the first callback did run;
    // without this count its expectations could be skipped unnoticed.
    EXPECT_EQ(calls, 1);
}

TEST(GaugeStaticLayers, LeastRecentlyUsedPicturesAreEvictedOneAtATime) {
    GaugeStaticLayerCache cache;
    int builds = 0;
    auto build = [&] {
        ++builds;
        return QPicture();
    };
    // A weak pointer watches the picture without keeping it alive, so it expires once the cache
    // lets go.
    std::weak_ptr<const QPicture> first = cache.obtain(QStringLiteral("k0"), build);
    // Together with k0 this makes 96 entries, which fills the cache.
    for (int i = 1; i < 96; ++i) cache.obtain(QStringLiteral("k%1").arg(i), build);
    cache.obtain(QStringLiteral("k0"), build);  // now the newest
    EXPECT_EQ(builds, 96);
    // The 97th distinct key pushes out one entry. Asking for k0 again made k1 the oldest, so k1
    // goes and k0 stays.
    cache.obtain(QStringLiteral("k96"), build);
    EXPECT_EQ(cache.size(), 96);
    EXPECT_TRUE(cache.contains(QStringLiteral("k0")));
    EXPECT_FALSE(cache.contains(QStringLiteral("k1")));
    EXPECT_FALSE(first.expired());

    // The same overflow without a repeated request: a0 stays the oldest, is dropped, and its
    // picture is freed.
    GaugeStaticLayerCache plain;
    std::weak_ptr<const QPicture> oldest = plain.obtain(QStringLiteral("a0"), build);
    for (int i = 1; i <= 96; ++i) plain.obtain(QStringLiteral("a%1").arg(i), build);
    EXPECT_EQ(plain.size(), 96);
    EXPECT_FALSE(plain.contains(QStringLiteral("a0")));
    EXPECT_TRUE(oldest.expired());
    // The keys run from least to most recently used.
    EXPECT_EQ(plain.keys().front(), QStringLiteral("a1"));
}

TEST(GaugeStaticLayers, KeysLeaveOutTheBoxSoEveryBoxSharesOnePicture) {
    // The 480|480 is the design size and not the box, and the opacity is written with three
    // decimals.
    EXPECT_EQ(AltimeterGaugePainter(0, 0.85).staticKey(), QStringLiteral("altimeterGauge|480|480|0.850"));
    EXPECT_EQ(TurnCoordinatorGaugePainter(0, 0, 0).staticKey(), QStringLiteral("turnCoordinatorGauge|480|480|0.000"));
    EXPECT_NE(VerticalSpeedGaugePainter(0, 1, true).staticKey(), VerticalSpeedGaugePainter(0, 1, false).staticKey());
    // The airspeed key also holds the compact flag, the unit and every band limit, since each of
    // them changes the drawn dial.
    EXPECT_EQ(AirspeedGaugePainter(0, bands(0, 200, AviationAirspeedUnit::knots), false).staticKey(),
              QStringLiteral("airspeedGauge|480|480|false|knots|1.000|0.00|200.00|48.00|85.00|60.00|145.00|145.00|185.00|185.00"));

    // An opacity used nowhere else in these tests gives a key the shared cache has not seen. The
    // count below relies on that, and on the cache not being full, where an eviction would hide
    // the new entry.
    const AviationOverlaySettings settings = AviationOverlaySettings{}.copyWith({.gaugeBackgroundOpacity = 0.321});
    const AirspeedGaugePainter painter(90, settings, false);
    const int before = gaugeStaticLayerCache().size();
    render(painter, QSize(120, 120));
    // A second box of another size and shape must find the same picture, so the two renders add
    // one entry between them.
    render(painter, QSize(333, 200));
    EXPECT_TRUE(gaugeStaticLayerCache().contains(painter.staticKey()));
    EXPECT_EQ(gaugeStaticLayerCache().size(), before + 1);
}

TEST(GaugeStaticLayers, OpacityZeroLeavesBezelAndFaceTransparent) {
    // 12 o'clock between face and bezel edge, where only the bezel lies.
    const QPoint rim(240, 240 - 225);
    EXPECT_EQ(render(AltimeterGaugePainter(0, 0), QSize(480, 480)).pixelColor(rim).alpha(), 0);
    EXPECT_EQ(render(AltimeterGaugePainter(0, 1), QSize(480, 480)).pixelColor(rim).alpha(), 255);
    EXPECT_EQ(render(HeadingGaugePainter(0, 0), QSize(480, 480)).pixelColor(QPoint(240 - 225, 240)).alpha(), 0);
}

// Returns the worst difference in any channel, alpha included. Both images must have the same
// size, as b is read at a's coordinates.
int largestChannelDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

TEST(GaugeStaticLayers, CachedImagesMatchDrawingDirectlyAtEveryScaleAndOffset) {
    // Antialiased edges and text show at once when an image made for one scale or sub-pixel offset is
    // reused for another.
    const auto layer = [](QPainter& c) {
        c.setPen(QPen(Qt::white, 3));
        c.setBrush(QColor(40, 90, 200));
        c.drawEllipse(QPointF(240, 240), 200, 200);
        drawCenteredText(c, QPointF(240, 240), Qt::yellow, 700, QStringLiteral("8.5"), 60);
    };
    // The name belongs to this test alone, so no other painter can have filled the entry.
    const QString key = staticLayerKey(QStringLiteral("cacheProbe"), QSizeF(480, 480), {});
    struct Placement {
        double scale;
        QPointF offset;
    };
    // Offsets off the half pixel: there glyph positions round either way whichever way they are drawn.
    for (const Placement& placement : {Placement{0.5, {0, 0}}, Placement{0.5, {10.37, 7.61}}, Placement{0.31, {3, 2}},
                                       Placement{0.5, {0, 0}}}) {
        // At scale 0.5 the design takes 240 pixels, and the largest offset brings it to about 250,
        // so 260 holds it whole. The last placement repeats the first, which checks the return to
        // an earlier scale after others were used.
        QImage cached(260, 260, QImage::Format_ARGB32_Premultiplied), direct = cached;
        for (QImage* image : {&cached, &direct}) {
            image->fill(Qt::transparent);
            QPainter canvas(image);
            canvas.setRenderHint(QPainter::Antialiasing);
            canvas.translate(placement.offset);
            canvas.scale(placement.scale, placement.scale);
            // Both images get the same transform and hints; the only difference is whether the
            // layer goes through the cache.
            if (image == &cached) {
                paintStaticLayer(canvas, key, QSizeF(480, 480), layer);
            } else {
                layer(canvas);
            }
        }
        EXPECT_LE(largestChannelDifference(cached, direct), 2) << placement.scale << " at " << placement.offset.x();
    }
    // The key carries neither scale nor offset, so all four placements share one entry.
    EXPECT_EQ(gaugeStaticLayerCache().keys().count(key), 1);
}

TEST(AirspeedGauge, ScaleMarksFollowTheDisplayUnit) {
    const auto numerals = [](const AirspeedGaugePainter& p) {
        std::vector<int> values;
        for (const auto& mark : p.scaleMarks())
            if (mark.numeral) values.push_back(mark.value);
        return values;
    };
    const AirspeedGaugePainter knots(100, bands(0, 200, AviationAirspeedUnit::knots), false);
    const auto marks = knots.scaleMarks();
    // One mark every 5 knots from 0 to 200, both ends included: 200 / 5 + 1 = 41.
    ASSERT_EQ(marks.size(), 41u);
    EXPECT_EQ(marks.front().value, 0);
    EXPECT_EQ(marks.back().value, 200);
    EXPECT_DOUBLE_EQ(marks.front().angleDeg, -150);
    EXPECT_DOUBLE_EQ(marks.back().angleDeg, 150);
    EXPECT_EQ(numerals(knots), (std::vector<int>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200}));
    EXPECT_EQ(knots.unitCaption(), QStringLiteral("KNOTS"));

    const AirspeedGaugePainter compact(100, bands(0, 200, AviationAirspeedUnit::knots), true);
    // The compact dial has room for fewer numerals, so their step doubles from 20 to 40.
    EXPECT_EQ(numerals(compact), (std::vector<int>{0, 40, 80, 120, 160, 200}));
    EXPECT_FALSE(compact.showsReadout());

    const AirspeedGaugePainter kph(100, bands(40, 200, AviationAirspeedUnit::kph), false);
    const auto kphMarks = kph.scaleMarks();
    // The ends of 40 and 200 knots are 74.08 and 370.4 km/h, so the marks start and stop at the
    // round values just inside them.
    EXPECT_EQ(kphMarks.front().value, 80);
    EXPECT_EQ(kphMarks.back().value, 370);
    // The dial is mapped in knots, so the mark at 80 km/h sits at about 43.2 knots.
    EXPECT_DOUBLE_EQ(kphMarks.front().angleDeg, kph.dialAngleDeg(80 / 1.852));
    EXPECT_EQ(numerals(kph), (std::vector<int>{80, 120, 160, 200, 240, 280, 320, 360}));
    EXPECT_EQ(kph.unitCaption(), QStringLiteral("KPH"));
}

TEST(AirspeedGauge, NeedleStopsAtTheScaleWhileTheReadoutReadsTrue) {
    const AirspeedGaugePainter fast(260, bands(0, 200, AviationAirspeedUnit::knots), false);
    // 260 is beyond the top of 200, so the needle rests on the end angle while the text keeps the
    // real speed.
    EXPECT_DOUBLE_EQ(fast.needleAngleDeg(), 150);
    EXPECT_EQ(fast.readoutText(), QStringLiteral("260"));
    EXPECT_DOUBLE_EQ(AirspeedGaugePainter(-5, bands(0, 200, AviationAirspeedUnit::knots), false).needleAngleDeg(), -150);
    // 100 knots is about 115.08 mph, shown rounded.
    EXPECT_EQ(AirspeedGaugePainter(100, bands(0, 200, AviationAirspeedUnit::mph), false).readoutText(),
              QStringLiteral("115"));

    // A unit change moves no arc: the dial mapping is in knots whatever the unit.
    const AirspeedGaugePainter inMph(100, bands(40, 200, AviationAirspeedUnit::mph), false);
    const AirspeedGaugePainter inKnots(100, bands(40, 200, AviationAirspeedUnit::knots), false);
    EXPECT_DOUBLE_EQ(inMph.dialAngleDeg(185), inKnots.dialAngleDeg(185));
    // The arcs agree but the printed scale does not, so the two units must not share a cached
    // picture.
    EXPECT_NE(inMph.staticKey(), inKnots.staticKey());

    const AirspeedGaugePainter unknown(kNan, AviationOverlaySettings{}, false);
    // With no value the needle rests at the lower end of the scale, and the text shows dashes
    // instead of a number.
    EXPECT_DOUBLE_EQ(unknown.needleAngleDeg(), unknown.dialAngleDeg(AviationOverlaySettings{}.airspeedBands.min));
    EXPECT_EQ(unknown.readoutText(), QStringLiteral("--"));
}

TEST(AttitudeGauge, HorizonMovesWithPitchAndTurnsWithRoll) {
    // Equals 0.015 inner radii per degree: 10 * 0.015 * 207.68 = 31.15.
    EXPECT_NEAR(AttitudeGaugePainter::horizonOffset(10, kRi), 31.15, 0.01);
    EXPECT_EQ(AttitudeGaugePainter::horizonOffset(kNan, kRi), 0);

    const QColor sky(0x1A, 0x5F, 0xB4), ground(0x7A, 0x4A, 0x1A);
    // Right of the wings and ladder, just above and below the horizon 31 units under the centre.
    const QImage level = render(AttitudeGaugePainter(10, 0, 1), QSize(480, 480));
    // Pitching up 10 degrees lowers the horizon to about y = 271, so 262 is still sky and 280 is
    // ground.
    EXPECT_TRUE(near(level.pixelColor(370, 262), sky));
    EXPECT_TRUE(near(level.pixelColor(370, 280), ground));
    // Rolled by 180 degrees, the horizon lies about 31 above the centre, near y = 209, with the
    // ground on top.
    const QImage inverted = render(AttitudeGaugePainter(10, 180, 1), QSize(480, 480));
    EXPECT_TRUE(near(inverted.pixelColor(370, 280), sky));
    EXPECT_TRUE(near(inverted.pixelColor(370, 200), ground));
    render(AttitudeGaugePainter(kNan, kNan, 1), QSize(100, 100));  // must not reach a transform as NaN
}

TEST(AltimeterGauge, TwoNeedlesAndTheReadout) {
    const AltimeterGaugePainter a(2350, 1);
    // The long needle turns once per 1000 ft and zero points straight up at -90: 0.35 * 360 - 90 =
    // 36. The short one turns once per 10000 ft: 0.235 * 360 - 90 = -5.4.
    EXPECT_NEAR(a.longNeedleAngleDeg(), 36, 1e-9);
    EXPECT_NEAR(a.shortNeedleAngleDeg(), -5.4, 1e-9);
    EXPECT_EQ(a.readoutText(), QStringLiteral("2350"));
    EXPECT_NEAR(AltimeterGaugePainter(12500, 1).shortNeedleAngleDeg(), 0, 1e-9);  // 2.5 on the dial
    EXPECT_EQ(AltimeterGaugePainter(0, 1).longNeedleAngleDeg(), -90);

    TelemetrySnapshot snapshot;
    // 100 ft against a zero reference of 500 ft would be -400; the painter is given 0 instead.
    snapshot.altitudeFt = 100;
    const auto settings = AviationOverlaySettings{}.copyWith({.altimeterZeroReferenceFt = 500});
    const auto painter = aviationGaugePainterFor(false, QStringLiteral("altitude"), settings, snapshot);
    const auto* altimeter = dynamic_cast<const AltimeterGaugePainter*>(painter.get());
    ASSERT_TRUE(altimeter);
    EXPECT_EQ(altimeter->altitudeFt(), 0);
    EXPECT_EQ(altimeter->readoutText(), QStringLiteral("0"));
    EXPECT_EQ(AltimeterGaugePainter(kNan, 1).readoutText(), QStringLiteral("--"));
}

TEST(TurnCoordinatorGauge, BankAndBallAreClamped) {
    struct Case {
        double rate, bank;
    };
    // Ten degrees of bank per unit of rate, held within 30 either way; NaN gives a level aircraft.
    for (const Case c : {Case{1.5, 15}, Case{3, 30}, Case{10, 30}, Case{-3, -30}, Case{kNan, 0}})
        EXPECT_DOUBLE_EQ(TurnCoordinatorGaugePainter(c.rate, 0, 1).bankDeg(), c.bank) << c.rate;
    // The ball moves 0.4 inner radii per unit, so 0.25 gives 0.1. At 0.5 it would reach 0.2 and is
    // stopped at 0.175.
    EXPECT_NEAR(TurnCoordinatorGaugePainter(0, 0.25, 1).ballOffset(kRi), 0.1 * kRi, 1e-9);
    EXPECT_NEAR(TurnCoordinatorGaugePainter(0, 0.5, 1).ballOffset(kRi), 0.175 * kRi, 1e-9);
    EXPECT_NEAR(TurnCoordinatorGaugePainter(0, -1, 1).ballOffset(kRi), -0.175 * kRi, 1e-9);
}

TEST(HeadingGauge, ReadoutWrapsAndTheNorthLetterIsAmber) {
    struct Case {
        double heading;
        const char* text;
    };
    // Rounding comes before the wrap: 359.6 becomes 360 and then 000, never 360. Turns beyond a
    // full circle and negative headings fold back, so 725 reads 005 and -10 reads 350.
    for (const Case c : {Case{0, "000°"}, Case{90, "090°"}, Case{359.6, "000°"}, Case{725, "005°"}, Case{-10, "350°"},
                         Case{kNan, "--"}})
        EXPECT_EQ(HeadingGaugePainter(c.heading, 1).readoutText(), QString::fromUtf8(c.text)) << c.heading;
    EXPECT_EQ(HeadingGaugePainter::cardLabel(90), QStringLiteral("E"));
    // Numbered labels leave off the last zero, so 330 reads 33.
    EXPECT_EQ(HeadingGaugePainter::cardLabel(330), QStringLiteral("33"));

    // The label at 12 o'clock sits 0.7 ri above the centre.
    const QRect top(240 - 20, static_cast<int>(240 - 0.7 * kRi) - 15, 40, 30);
    EXPECT_GT(countPixels(render(HeadingGaugePainter(0, 1), QSize(480, 480)), top, gauge_palette::amber), 10);
    // Heading east brings E to the top and moves the amber N out of the sampled box.
    EXPECT_EQ(countPixels(render(HeadingGaugePainter(90, 1), QSize(480, 480)), top, gauge_palette::amber), 0);
}

TEST(VerticalSpeedGauge, NeedleReadoutAndColour) {
    EXPECT_DOUBLE_EQ(VerticalSpeedGaugePainter(0, 1, false).needleAngleDeg(), 0);
    // A climb turns the needle by a negative angle, 0.075 degrees per ft/min. A descent of 2500
    // stops at the 2000 mark, which is 150 degrees.
    EXPECT_DOUBLE_EQ(VerticalSpeedGaugePainter(1000, 1, false).needleAngleDeg(), -75);
    EXPECT_DOUBLE_EQ(VerticalSpeedGaugePainter(-2500, 1, false).needleAngleDeg(), 150);
    struct Case {
        double fpm;
        const char* text;
        bool red;
    };
    // The text is limited to 2000 either way and rounded to steps of 5, with halves going away
    // from zero: 12.5 gives +15 and -12.5 gives -15. Climbs get a plus sign, while zero has none.
    // Descents are red, and NaN keeps the green.
    for (const Case c : {Case{0, "0", false}, Case{1000, "+1000", false}, Case{-2500, "-2000", true},
                         Case{2, "0", false}, Case{3, "+5", false}, Case{12.5, "+15", false},
                         Case{-12.5, "-15", true}, Case{kNan, "--", false}}) {
        const VerticalSpeedGaugePainter p(c.fpm, 1, false);
        EXPECT_EQ(p.readoutText(), QString::fromLatin1(c.text)) << c.fpm;
        EXPECT_EQ(p.readoutColour(), c.red ? gauge_palette::readoutRed : gauge_palette::readoutGreen) << c.fpm;
    }
}

TEST(AviationGaugePainterFor, ChoosesByIdAndConvertsTheSnapshot) {
    TelemetrySnapshot snapshot;
    snapshot.speedMph = 100;
    const AviationOverlaySettings settings;
    const auto airspeed = aviationGaugePainterFor(true, QStringLiteral("airspeed"), settings, snapshot);
    const auto* gauge = dynamic_cast<const AirspeedGaugePainter*>(airspeed.get());
    ASSERT_TRUE(gauge);
    // The snapshot holds mph and the painter wants knots: 100 * 0.868976.
    EXPECT_DOUBLE_EQ(gauge->airspeedKnots(), 86.8976);
    EXPECT_TRUE(gauge->compact());
    for (const char* id : {"attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed"})
        EXPECT_TRUE(aviationGaugePainterFor(false, QString::fromLatin1(id), settings, snapshot)) << id;
    // Ids are matched by exact case, so Airspeed is refused just like the empty id and the
    // overlays that are not gauges.
    for (const char* id : {"map", "fighterHud", "Airspeed", ""}) {
        EXPECT_FALSE(aviationGaugePainterFor(false, QString::fromLatin1(id), settings, snapshot)) << id;
        EXPECT_FALSE(isAviationGaugeId(QString::fromLatin1(id)));
    }
}

TEST(AviationGaugeRepaint, ValuesDecideNotObjectsAndNanAlwaysRepaints) {
    EXPECT_FALSE(AttitudeGaugePainter(5, 6, 1).shouldRepaint(AttitudeGaugePainter(5, 6, 1)));
    EXPECT_TRUE(AttitudeGaugePainter(5, 7, 1).shouldRepaint(AttitudeGaugePainter(5, 6, 1)));
    // NaN is not equal to itself, so two painters without a value still differ and repaint.
    EXPECT_TRUE(AttitudeGaugePainter(kNan, 6, 1).shouldRepaint(AttitudeGaugePainter(kNan, 6, 1)));
    // A painter of another type counts as a change, even where some of the values agree.
    EXPECT_TRUE(AttitudeGaugePainter(5, 6, 1).shouldRepaint(HeadingGaugePainter(5, 1)));
    EXPECT_TRUE(VerticalSpeedGaugePainter(5, 1, true).shouldRepaint(VerticalSpeedGaugePainter(5, 1, false)));
    EXPECT_FALSE(TurnCoordinatorGaugePainter(1, 2, 1).shouldRepaint(TurnCoordinatorGaugePainter(1, 2, 1)));
    EXPECT_TRUE(TurnCoordinatorGaugePainter(1, 2.5, 1).shouldRepaint(TurnCoordinatorGaugePainter(1, 2, 1)));
    const AviationOverlaySettings settings;
    // The airspeed is the same on both sides; the unit alone must cause the repaint.
    EXPECT_TRUE(AirspeedGaugePainter(5, settings.copyWith({.airspeedUnit = AviationAirspeedUnit::kph}), false)
                    .shouldRepaint(AirspeedGaugePainter(5, settings, false)));
}

}  // namespace
}  // namespace kestrovan
