/*
 * Checks the numbers and texts behind the car overlays: acceleration runs, lap times, speed
 * readout and g-force dot. Two generators build tracks whose results can be worked out by hand,
 * dragTrack for a straight launch and loopTrack for laps of a circle. The tests hand such a track
 * and a position in milliseconds to from() and compare the texts, so another position replays the
 * same drive at another moment. The painters are built straight from values, and a transparent
 * image is painted once to read pixels back.
 */
#include "app/overlays/acceleration_painter.h"
#include "app/overlays/car_speed_painter.h"
#include "app/overlays/driving_g_force_painter.h"
#include "app/overlays/lap_timer_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace kestrovan {
namespace {

constexpr double kMpsPerMph = 1 / 2.23693629;
constexpr double kMetersPerMile = 1609.344;

// From rest at 5 mph/s up to 140 mph, then steady; sampled every 0.5 s with exact odometer.
SharedList<TelemetryTrackPoint> dragTrack(double topMph, double restSec = 2) {
    // The odometer follows from the closed formula instead of adding up samples, so the
    // half-second spacing puts no error into the distances. For 140 mph the ramp lasts 140 / 5 =
    // 28 s and, after 2 s of rest, ends at t = 30 s.
    std::vector<TelemetryTrackPoint> points;
    const double a = 5 * kMpsPerMph;  // m/s²
    const double topMps = topMph * kMpsPerMph;
    const double rampSec = topMps / a;
    for (double t = 0; t <= 60; t += 0.5) {
        // Clamped at zero, because a negative time would give a negative speed during the rest.
        const double moving = std::max(0.0, t - restSec);
        const double v = std::min(a * moving, topMps);
        const double d = moving <= rampSec ? 0.5 * a * moving * moving
                                           : 0.5 * a * rampSec * rampSec + topMps * (moving - rampSec);
        points.push_back({.ctsMs = t * 1000, .speedMps = v, .odometerMiles = d / kMetersPerMile});
    }
    return points;
}

TEST(AccelerationRuns, LatestCompleteRunsFromTheTrack) {
    const auto track = dragTrack(140);
    // At 11 s the car has been moving for 9 s and does 45 mph, so no run is complete.
    const AccelerationRuns early = AccelerationRuns::from(track, 11000);
    EXPECT_EQ(AccelerationRuns::text(early.zeroToSixtySec), QStringLiteral("--.--"));
    EXPECT_EQ(AccelerationRuns::text(early.sixtyToHundredThirtySec), QStringLiteral("--.--"));
    EXPECT_EQ(AccelerationRuns::text(early.quarterMileSec), QStringLiteral("--.--"));

    // Times count from moving off, not from the start of the track: 60 mph comes after 12 s and
    // 130 mph after 26 s, 14 s later. The quarter mile, 402.336 m, takes sqrt(2 × 402.336 /
    // 2.2352) = 18.97 s, which falls between two samples.
    const AccelerationRuns later = AccelerationRuns::from(track, 30000);
    EXPECT_EQ(AccelerationRuns::text(later.zeroToSixtySec), QStringLiteral("12.00s"));
    EXPECT_EQ(AccelerationRuns::text(later.sixtyToHundredThirtySec), QStringLiteral("14.00s"));
    EXPECT_EQ(AccelerationRuns::text(later.quarterMileSec), QStringLiteral("18.97s"));

    EXPECT_FALSE(AccelerationRuns::from(dragTrack(59), 60000).zeroToSixtySec);
    const AccelerationRuns none = AccelerationRuns::from({}, 30000);
    EXPECT_FALSE(none.zeroToSixtySec || none.sixtyToHundredThirtySec || none.quarterMileSec);
}

// A 400 m circle driven three times (20, 16 and 18 s) and then once more; the first 10 % of every
// lap takes one second so departures from the start line fall at the same point of every lap.
SharedList<TelemetryTrackPoint> loopTrack() {
    const double radius = 400 / (2 * std::numbers::pi);
    std::vector<TelemetryTrackPoint> points;
    double lapStart = 0;
    for (double lapSec : {20.0, 16.0, 18.0, 30.0}) {
        for (int i = 0; i < 100; ++i) {
            const double f = i / 100.0;
            // Both branches meet at 1 s when f is 0.1, so time runs on without a jump. The laps
            // begin at 0, 20, 36 and 54 s.
            const double t = f < 0.1 ? f / 0.1 : 1 + (f - 0.1) / 0.9 * (lapSec - 1);
            const double angle = 2 * std::numbers::pi * f;
            points.push_back({.ctsMs = (lapStart + t) * 1000,
                              .xMeters = radius * std::sin(angle),
                              .yMeters = radius - radius * std::cos(angle)});
        }
        lapStart += lapSec;
    }
    return points;
}

TEST(LapTimes, LapsStartOnLeavingTheStartCircle) {
    const auto track = loopTrack();
    // 60 s is 6 s into the fourth lap. The delta is the third lap's 18 s against the 16 s of the
    // second, which is both the best and the previous lap.
    const LapTimes fourth = LapTimes::from(track, 60000);
    EXPECT_EQ(fourth.lapText(), QStringLiteral("LAP 04"));
    EXPECT_EQ(fourth.deltaText(), QStringLiteral("DELTA +00:02.00"));

    // Just one lap is complete at 30 s, so there is nothing to compare it with.
    const LapTimes second = LapTimes::from(track, 30000);
    EXPECT_EQ(second.lapText(), QStringLiteral("LAP 02"));
    EXPECT_EQ(second.deltaText(), QStringLiteral("DELTA --:--.--"));

    const LapTimes empty = LapTimes::from({}, 30000);
    EXPECT_EQ(empty.lapText(), QStringLiteral("LAP 01"));
    EXPECT_EQ(empty.elapsedText(30000), QStringLiteral("00:00.00"));
    EXPECT_EQ(empty.deltaText(), QStringLiteral("DELTA --:--.--"));
}

TEST(CarModules, TimeFormatScaleAndSpeedTexts) {
    // Minutes wrap at 100. The time is rounded to whole milliseconds and then cut to hundredths:
    // 59999 stays at 59.99, while 59999.6 becomes 60000 and carries into the minute.
    EXPECT_EQ(formatLapTime(6000000), QStringLiteral("00:00.00"));
    EXPECT_EQ(formatLapTime(59999), QStringLiteral("00:59.99"));
    EXPECT_EQ(formatLapTime(59999.6), QStringLiteral("01:00.00"));
    EXPECT_EQ(formatLapTime(754329), QStringLiteral("12:34.32"));
    // The plain ratios would be 0.4 and 5; the scale stops at 0.6 and 4.
    EXPECT_DOUBLE_EQ(carModuleScale(40, 100), 0.6);
    EXPECT_DOUBLE_EQ(carModuleScale(500, 100), 4.0);
    EXPECT_DOUBLE_EQ(std::max(11 * carModuleScale(40, 100), 0.12 * 40), 6.6);

    TelemetrySnapshot s;
    s.speedMph = 59.6;
    s.speedKmh = 95.9;
    // Each text rounds its own field: 60 mph converted would read 97 KMH.
    EXPECT_EQ(CarSpeedPainter(s).mphText(), QStringLiteral("60"));
    EXPECT_EQ(CarSpeedPainter(s).kmhText(), QStringLiteral("96 KMH"));
}

TEST(DrivingGForce, DotValueAndStatus) {
    const DrivingGForcePainter none(std::nullopt);
    EXPECT_FALSE(none.dotCentre());
    EXPECT_EQ(none.valueText(), QStringLiteral("— G"));
    EXPECT_EQ(none.statusText(), QStringLiteral("GPS NEEDED"));

    const DrivingGForcePainter turning(DrivingGForce{0.3, -0.4});
    ASSERT_TRUE(turning.dotCentre());
    // The dot's centre is (120, 112) with 75 units per g, and a positive first component moves it
    // left: 120 - 0.3 × 75 = 97.5 and 112 - 0.4 × 75 = 82.
    EXPECT_NEAR(turning.dotCentre()->x(), 97.5, 1e-9);
    EXPECT_NEAR(turning.dotCentre()->y(), 82, 1e-9);
    EXPECT_EQ(turning.valueText(), QStringLiteral("0.50 G"));
    EXPECT_FALSE(turning.highG());

    const DrivingGForcePainter hard(DrivingGForce{0, 1.5});
    // 1.5 g is held at the 1 g ring, 112 + 75 = 187, while highG still sees the full value.
    EXPECT_NEAR(hard.dotCentre()->y(), 187, 1e-9);
    EXPECT_TRUE(hard.highG());
    EXPECT_FALSE(DrivingGForcePainter(DrivingGForce{0, 1.0}).highG());

    EXPECT_DOUBLE_EQ(DrivingGForcePainter::cardScale({480, 280}), 1.0);
    // The smaller ratio to the 240 × 280 card wins: 120 / 240 = 0.5 against 560 / 280 = 2.
    EXPECT_DOUBLE_EQ(DrivingGForcePainter::cardScale({120, 560}), 0.5);

    // The card is centred: at 480 × 280 the 120 units on either side stay empty.
    QImage image(480, 280, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    hard.paint(canvas, QSizeF(480, 280));
    canvas.end();
    EXPECT_EQ(image.pixelColor(60, 140).alpha(), 0);
    EXPECT_GT(image.pixelColor(240, 140).alpha(), 0);
    const QColor dot = image.pixelColor(240, 187);  // the white core of the dot at (120, 187) of the card
    EXPECT_GT(dot.red(), 220);

    EXPECT_FALSE(none.shouldRepaint(DrivingGForcePainter(std::nullopt)));
    EXPECT_TRUE(none.shouldRepaint(turning));
    EXPECT_FALSE(turning.shouldRepaint(DrivingGForcePainter(DrivingGForce{0.3, -0.4})));
    // NaN is unequal to itself, so such a painter repaints even against an identical one.
    EXPECT_TRUE(DrivingGForcePainter(DrivingGForce{NAN, 0}).shouldRepaint(DrivingGForcePainter(DrivingGForce{NAN, 0})));
}

}  // namespace
}  // namespace kestrovan
