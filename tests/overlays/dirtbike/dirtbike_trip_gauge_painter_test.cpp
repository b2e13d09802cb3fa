/*
 * Checks the trip gauge from the sums behind it to the pixels it draws. tripTrack and
 * tripSnapshotAt follow the same line, 5 miles plus 0.01 mile a second, so an expected distance
 * can be worked out by hand from two times. The first tests feed these to
 * DirtbikeTripMetrics::compute and the free helper functions. The later ones build whole painters
 * and look at pixels, units and the repaint rule.
 */
#include "app/overlays/dirtbike_trip_gauge_painter.h"

#include "tests/support/canvas_render.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

// 100 s of riding at 0.01 mile a second from an odometer of 5 miles: the distance between two times is
// easy to tell.
SharedList<TelemetryTrackPoint> tripTrack() {
    std::vector<TelemetryTrackPoint> points;
    for (int i = 0; i <= 100; ++i) {
        TelemetryTrackPoint p;
        p.ctsMs = i * 1000.0;
        p.speedMps = 16;
        p.odometerMiles = 5 + i * 0.01;
        points.push_back(p);
    }
    return points;
}

// Uses the track's formula for any time, so a position between two points still fits the track:
// 70500 gives 5.705 miles.
TelemetrySnapshot tripSnapshotAt(double positionMs) {
    TelemetrySnapshot s;
    s.positionMs = positionMs;
    s.odometerMiles = 5 + positionMs / 1000 * 0.01;
    return s;
}

// The reset list replaces one given in `more`; the other changes are kept.
DirtbikeTripGaugeSettings tripSettings(std::vector<double> resets, DirtbikeTripGaugeSettings::Changes more = {}) {
    more.tripResetPointsMs = std::move(resets);
    return DirtbikeTripGaugeSettings::defaults().copyWith(more);
}

TEST(DirtbikeTripGauge, TripRunsFromTheLastResetPassed) {
    const auto track = tripTrack();
    // No reset passed: distance since the first point; later reset points change nothing.
    auto m = DirtbikeTripMetrics::compute(tripSnapshotAt(30000), track.items(), {50000}, SpeedometerUnit::mph);
    EXPECT_NEAR(m.distance, 0.3, 1e-9);
    EXPECT_FALSE(m.resetting);
    m = DirtbikeTripMetrics::compute(tripSnapshotAt(30000), track.items(), {50000}, SpeedometerUnit::kph);
    EXPECT_NEAR(m.distance, 0.3 * 1.60934, 1e-9);

    // Capped.
    TelemetrySnapshot far = tripSnapshotAt(30000);
    // 20000 - 5 would be 19995 miles, more than five wheels can show when the last one is for
    // tenths.
    far.odometerMiles = 20000;
    EXPECT_DOUBLE_EQ(DirtbikeTripMetrics::compute(far, track.items(), {}, SpeedometerUnit::mph).distance, 9999.9);

    // Empty track: the snapshot's odometer, reset points or not.
    for (const std::vector<double>& resets : {std::vector<double>{}, std::vector<double>{1000, 2000}}) {
        // With no track there is no starting point to subtract, so the trip is the whole odometer
        // reading of 5.3 miles, and even resets already passed start no spin.
        m = DirtbikeTripMetrics::compute(tripSnapshotAt(30000), {}, resets, SpeedometerUnit::kph);
        EXPECT_NEAR(m.distance, 5.3 * 1.60934, 1e-9);
        EXPECT_FALSE(m.resetting);
    }
}

TEST(DirtbikeTripGauge, ResetSpinsBackFromTheClosedTrip) {
    const auto track = tripTrack();
    const std::vector<double> resets{10000, 70000};
    // The reset at 70 s closed a trip that began at 10 s: 60 s at 0.01 mile is 0.6. Half a second
    // later the new trip is 0.005 mile long and the spin back is still running.
    auto m = DirtbikeTripMetrics::compute(tripSnapshotAt(70500), track.items(), resets, SpeedometerUnit::mph);
    EXPECT_NEAR(m.previousDistance, 0.6, 1e-9);
    EXPECT_NEAR(m.distance, 0.005, 1e-9);
    EXPECT_TRUE(m.resetting);

    m = DirtbikeTripMetrics::compute(tripSnapshotAt(70550), track.items(), resets, SpeedometerUnit::mph);
    // 550 ms after the reset the ease is at its halfway input, so the spin lasts 1100 ms. The
    // shown distance is 0.6 + (0.0055 - 0.6) * 0.87509, about 0.08, so most of the way is covered
    // in the first half.
    EXPECT_NEAR(tripResetEase(0.5), 0.87509, 1e-5);
    EXPECT_NEAR(m.displayDistance, m.previousDistance + (m.distance - m.previousDistance) * 0.87509, 1e-5);

    m = DirtbikeTripMetrics::compute(tripSnapshotAt(71100), track.items(), resets, SpeedometerUnit::mph);
    EXPECT_FALSE(m.resetting);
    EXPECT_DOUBLE_EQ(m.displayDistance, m.distance);

    // A closed trip of nothing starts no spin.
    m = DirtbikeTripMetrics::compute(tripSnapshotAt(10500), track.items(), {10000, 10005}, SpeedometerUnit::mph);
    // The two resets are 5 ms apart, at most 0.00005 mile. The position is 495 ms after the second
    // one, well inside the spin's time, but there is nothing to spin back from.
    EXPECT_FALSE(m.resetting);

    const DirtbikeTripGaugePainter painter(tripSnapshotAt(70500), tripSettings(resets), track);
    EXPECT_EQ(painter.rollerDigitColour(0, true), QColor::fromRgba(0xFFFFE4E6));
    bool shown = false;
    for (const DirtbikeLabel& l : painter.labels({300, 120})) shown |= l.text == QStringLiteral("RESET");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(painter.viewData().resetting);
}

TEST(DirtbikeTripGauge, EaseCurveRunsFromZeroToOne) {
    EXPECT_DOUBLE_EQ(tripResetEase(0), 0);
    EXPECT_DOUBLE_EQ(tripResetEase(1), 1);
    double previous = 0;
    // The curve must not step back anywhere, or the shown distance would turn round in mid-spin.
    for (int i = 1; i <= 100; ++i) {
        const double e = tripResetEase(i / 100.0);
        EXPECT_GE(e, previous);
        previous = e;
    }
}

TEST(DirtbikeTripGauge, FormatsAndRollerWheels) {
    // The decimals are chosen from the distance before rounding: 99.96 is below 100 and keeps its
    // decimal although it rounds to 100.0, while 100.4 loses it.
    EXPECT_EQ(formatTripDistance(99.96), QStringLiteral("100.0"));
    EXPECT_EQ(formatTripDistance(100.4), QStringLiteral("100"));
    EXPECT_EQ(formatTripDistance(12.34), QStringLiteral("12.3"));

    // Wheel 4 shows the tenths and turns smoothly. The other values fit a rule in which a wheel
    // rests until the last tenth of its own step and then turns on. At 1239.55 the units stand at
    // 9.55, so wheel 3 rests at 9; at 1239.95 it is halfway through that last tenth and reads 9.5.
    // Wheel 2 sees 123.955 in the first of these cases, 55 % through its last tenth, hence 3.55.
    struct Case {
        double distance;
        std::array<double, 5> wheels;  // wheel 4 taken modulo 10
    } cases[] = {{12.34, {0, 0, 1, 2, 3.4}}, {1239.55, {1, 2, 3.55, 9, 5.5}}, {1239.95, {1, 2, 3.95, 9.5, 9.5}}};
    for (const Case& c : cases)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(std::fmod(rollerWheelPosition(i, c.distance * 10), 10.0), c.wheels[static_cast<std::size_t>(i)], 1e-6)
                << c.distance << " wheel " << i;
}

TEST(DirtbikeTripGauge, FittedLabelShrinksAtMostSixTimes) {
    const QString text = QStringLiteral("TRIP 12.3 MI");
    const TripFittedLabel roomy = TripFittedLabel::fit(text, 20, 1000);
    EXPECT_TRUE(roomy.drawn);
    EXPECT_EQ(roomy.layouts, 1);
    EXPECT_EQ(roomy.size, 20);

    const double width20 = dirtbikeTextWidth(text, 20, 700);
    // One cut takes a tenth off the size and leaves about 0.9 of the width, still too wide for
    // 0.85, so more than one layout is needed.
    const TripFittedLabel shrunk = TripFittedLabel::fit(text, 20, width20 * 0.85);
    EXPECT_TRUE(shrunk.drawn);
    EXPECT_GT(shrunk.layouts, 1);
    EXPECT_LE(dirtbikeTextWidth(text, shrunk.size, 700), width20 * 0.85);

    const TripFittedLabel tooWide = TripFittedLabel::fit(text, 100, 10);
    // After the sixth layout the fit gives up: five cuts bring 100 down to 59.049, which is still
    // too wide, and the label is left undrawn.
    EXPECT_FALSE(tooWide.drawn);
    EXPECT_EQ(tooWide.layouts, 6);
    EXPECT_NEAR(tooWide.size, 100 * std::pow(0.9, 5), 1e-9);
    // Down at size 8 it is drawn whatever its width.
    EXPECT_TRUE(TripFittedLabel::fit(text, 9, 1).drawn);
}

TEST(DirtbikeTripGauge, SizesAndUnits) {
    const DirtbikeTripGaugePainter painter(tripSnapshotAt(30000), tripSettings({}, {.unit = SpeedometerUnit::kph}), tripTrack());
    EXPECT_EQ(painter.viewData().unitLabel, QStringLiteral("KM"));
    EXPECT_TRUE(testkit::isFullyTransparent(testkit::renderCanvasPainter(painter, 39, 100)));
    EXPECT_TRUE(testkit::isFullyTransparent(testkit::renderCanvasPainter(painter, 100, 23)));
    EXPECT_FALSE(testkit::isFullyTransparent(testkit::renderCanvasPainter(painter, 40, 24)));
    // One short side is enough for the compact form: a height of 65 or a width of 169 brings it
    // on, and 170 by 66 is just clear of both.
    EXPECT_TRUE(DirtbikeTripGaugePainter::isCompact({300, 65}));
    EXPECT_TRUE(DirtbikeTripGaugePainter::isCompact({169, 200}));
    EXPECT_FALSE(DirtbikeTripGaugePainter::isCompact({170, 66}));

    // Opacity 0 leaves the body out but keeps the digits.
    const DirtbikeTripGaugePainter clear(tripSnapshotAt(30000), tripSettings({}, {.gaugeOpacity = 0}), tripTrack());
    const QImage image = testkit::renderCanvasPainter(clear, 300, 120);
    EXPECT_EQ(qAlpha(image.pixel(4, 60)), 0);
    EXPECT_FALSE(testkit::isFullyTransparent(image));

    // A NaN odometer and an infinite position must still let the painting finish; getting past the
    // call is the whole check.
    TelemetrySnapshot nan = tripSnapshotAt(30000);
    nan.odometerMiles = std::numeric_limits<double>::quiet_NaN();
    nan.positionMs = std::numeric_limits<double>::infinity();
    testkit::renderCanvasPainter(DirtbikeTripGaugePainter(nan, tripSettings({1000}), tripTrack()), 300, 120);
}

TEST(DirtbikeTripGauge, RepaintRule) {
    auto snapshot = std::make_shared<const TelemetrySnapshot>(tripSnapshotAt(1000));
    auto settings = std::make_shared<const DirtbikeTripGaugeSettings>();
    const auto track = tripTrack();
    const DirtbikeTripGaugePainter old(snapshot, settings, track);
    // Snapshot and settings are compared by object, as the copies below show, but the track is
    // compared by content.
    EXPECT_FALSE(DirtbikeTripGaugePainter(snapshot, settings, track).shouldRepaint(old));
    // A new list with equal contents is the same track to this gauge.
    EXPECT_FALSE(DirtbikeTripGaugePainter(snapshot, settings, SharedList(track.items())).shouldRepaint(old));
    EXPECT_TRUE(DirtbikeTripGaugePainter(std::make_shared<const TelemetrySnapshot>(*snapshot), settings, track).shouldRepaint(old));
    EXPECT_TRUE(DirtbikeTripGaugePainter(snapshot, std::make_shared<const DirtbikeTripGaugeSettings>(), track).shouldRepaint(old));

    // The added point repeats the last one, so the trip stays the same and the greater number of
    // points alone causes the repaint.
    std::vector<TelemetryTrackPoint> longer = track.items();
    longer.push_back(longer.back());
    EXPECT_TRUE(DirtbikeTripGaugePainter(snapshot, settings, longer).shouldRepaint(old));
    std::vector<TelemetryTrackPoint> moved = track.items();
    moved.back().odometerMiles += 1;
    EXPECT_TRUE(DirtbikeTripGaugePainter(snapshot, settings, moved).shouldRepaint(old));
    moved = track.items();
    moved.back().speedMps += 1;  // the trip does not read speeds
    EXPECT_FALSE(DirtbikeTripGaugePainter(snapshot, settings, moved).shouldRepaint(old));
    // NaN is not equal even to itself, so two painters with the same NaN time count as different.
    // The rule errs towards painting once too often.
    moved.back().ctsMs = std::numeric_limits<double>::quiet_NaN();
    const DirtbikeTripGaugePainter withNaN(snapshot, settings, moved);
    EXPECT_TRUE(DirtbikeTripGaugePainter(snapshot, settings, moved).shouldRepaint(withNaN));
    const DirtbikeTripGaugePainter empty(snapshot, settings, {});
    EXPECT_FALSE(DirtbikeTripGaugePainter(snapshot, settings, {}).shouldRepaint(empty));
}

TEST(DirtbikeTripGauge, RendersEachStyleAndRollerTheme) {
    const auto track = tripTrack();
    const std::pair<DirtbikeTripRollerStyle, const char*> themes[] = {{DirtbikeTripRollerStyle::photorealMoto, "moto"},
                                                                       {DirtbikeTripRollerStyle::retroAmber, "amber"},
                                                                       {DirtbikeTripRollerStyle::modernMono, "mono"}};
    // These pictures are for a person to look at. At 64.3 s the trip is 0.643 mile, so the tenths
    // wheel is caught between 6 and 7.
    for (const auto& [theme, name] : themes)
        testkit::saveCanvasRender(testkit::renderCanvasPainter(DirtbikeTripGaugePainter(tripSnapshotAt(64300), tripSettings({}, {.rollerStyle = theme}), track), 360, 150),
                                  QStringLiteral("sport_overlays"), QStringLiteral("trip_roller_") + QString::fromLatin1(name));
    const std::pair<DirtbikeTripStyle, const char*> styles[] = {{DirtbikeTripStyle::digitalPanel, "trip_digital_panel"},
                                                                 {DirtbikeTripStyle::rallyStrip, "trip_rally_strip"}};
    for (const auto& [style, name] : styles)
        testkit::saveCanvasRender(testkit::renderCanvasPainter(DirtbikeTripGaugePainter(tripSnapshotAt(64300), tripSettings({}, {.style = style}), track), 360, 150),
                                  QStringLiteral("sport_overlays"), QString::fromLatin1(name));
    // The roller's tenths wheel: the digit drawn in its theme colour.
    const QImage image = testkit::renderCanvasPainter(DirtbikeTripGaugePainter(tripSnapshotAt(64300), tripSettings({}), track), 360, 150);
    EXPECT_GT(qAlpha(image.pixel(180, 100)), 200);
}

}  // namespace
}  // namespace kestrovan
