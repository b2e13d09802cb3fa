/*
 * Checks the texts, layout, pixels and repaint decisions of three snow painters: descent rail,
 * descent rate and slope angle. It also checks the repaint rules of the track outline and
 * elevation profile painters. Small factory functions turn a snapshot and shared point lists into
 * a painter. A test then either asks the painter for its geometry and counts or renders it to a
 * QImage and reads pixels. The long descent is built once and shared, which matters because
 * painters treat an equal list in a new container as a change. Saved renders are written out and
 * not compared with anything here.
 */
#include "app/overlays/elevation_profile_painter.h"
#include "app/overlays/snow_descent_rail_painter.h"
#include "app/overlays/snow_descent_rate_painter.h"
#include "app/overlays/snow_painting.h"
#include "app/overlays/snow_slope_angle_painter.h"
#include "app/overlays/track_outline_painter.h"

#include "tests/support/canvas_render.h"

#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace kestrovan {
namespace {

// NaN compares unequal even to itself. The repaint tests rely on that, and the text tests expect
// it to show as "--".
constexpr double kSnowNaN = std::numeric_limits<double>::quiet_NaN();

QImage snowRender(const CanvasPainter& painter, int w, int h) { return testkit::renderCanvasPainter(painter, w, h); }

void saveSnowRender(const QImage& image, const QString& name) {
    testkit::saveCanvasRender(image, QStringLiteral("sport_overlays"), name);
}

// Both lists are filled in one loop, so track[i] and altitudes[i] belong to the same moment, i ×
// 100 ms. Tests use this to pick the altitude that matches a playback time.
struct SnowDescent {
    SharedList<TelemetryTrackPoint> track;
    SharedList<TelemetryAltitudePoint> altitudes;
};
// Two hours at 10 Hz: 72,000 track and altitude points, losing 4,000 ft with bumps and speed swings.
const SnowDescent& snowDescent() {
    // Built on the first call and kept for the whole run. Handing out a reference to one object
    // means painters made in different tests hold the same lists. Rebuilding it per call would
    // make the "nothing changed" repaint cases fail.
    static const SnowDescent descent = [] {
        std::vector<TelemetryTrackPoint> track;
        std::vector<TelemetryAltitudePoint> altitudes;
        double odometer = 0;
        for (int i = 0; i < 72000; ++i) {
            // u is the fraction of the run covered, from 0 to just under 1 (71999 / 72000), so all
            // the curves below are written independently of the point count.
            const double u = i / 72000.0;
            TelemetryTrackPoint p;
            p.ctsMs = i * 100.0;
            // Swings through the full 0..1 range about 11 times, so slow and fast stretches both
            // occur.
            p.speedNorm = 0.5 + 0.5 * std::sin(u * 6.28 * 11);
            // Speed runs from 4 to 12 m/s. Each step lasts 0.1 s and 1609.344 converts metres to
            // miles. At speedNorm 0.5 that is 8 m/s, or 0.8 m per step.
            odometer += (4 + 8 * p.speedNorm) * 0.1 / 1609.344;
            p.odometerMiles = odometer;
            track.push_back(p);
            // The steady loss is 4000 ft in 7200 s, about 0.56 ft/s. The 60 ft waves add or take
            // away up to about 2.1 ft/s, so the run falls at up to roughly 2.6 ft/s and also
            // climbs in places.
            altitudes.push_back({p.ctsMs, 9000 - 4000 * u + 60 * std::sin(u * 6.28 * 40)});
        }
        return SnowDescent{std::move(track), std::move(altitudes)};
    }();
    return descent;
}

// The two speeds are set independently and are not converted into each other. A test that passes
// only mph leaves km/h at 0, which matters when a painter compares or shows the km/h value.
TelemetrySnapshot snowSnapshot(double positionMs, double altitudeFt = 0, double mph = 0, double kmh = 0) {
    TelemetrySnapshot s;
    s.positionMs = positionMs;
    s.altitudeFt = altitudeFt;
    s.speedMph = mph;
    s.speedKmh = kmh;
    return s;
}

// Fills in only time and speed. Position and odometer keep their defaults, so these tracks suit
// speed-driven behaviour and not distance or route checks.
std::vector<TelemetryTrackPoint> snowTrack(std::initializer_list<std::pair<double, double>> timeAndSpeed) {
    std::vector<TelemetryTrackPoint> points;
    for (const auto& [t, speed] : timeAndSpeed) {
        TelemetryTrackPoint p;
        p.ctsMs = t;
        p.speedNorm = speed;
        points.push_back(p);
    }
    return points;
}

TEST(SnowPainting, NumberTexts) {
    // Separators go in every three digits and the sign stays outside the grouping. A huge finite
    // value stops at 10^15, so 1e300 still yields digits, while NaN yields "--".
    const std::pair<double, const char*> grouped[] = {{1234567, "1,234,567"}, {-1234, "-1,234"}, {999, "999"},
                                                      {0, "0"}, {1000, "1,000"}, {kSnowNaN, "--"},
                                                      {1e300, "1,000,000,000,000,000"}};
    for (const auto& [value, text] : grouped) EXPECT_EQ(formatGroupedInt(value), QString::fromUtf8(text)) << value;
    // The value is rounded to one decimal first and a trailing ".0" is dropped afterwards: 12.96
    // becomes 13.0 and then "13", and 0.04 becomes "0". The value 0.25 is exact in binary, so
    // "0.3" shows that halves round away from zero and not to the even digit.
    const std::pair<double, const char*> decimals[] = {{0.04, "0"},        {12.96, "13"}, {3.44, "3.4"},
                                                       {1234.56, "1,234.6"}, {0.25, "0.3"}, {kSnowNaN, "--"}};
    for (const auto& [value, text] : decimals) EXPECT_EQ(formatOneDecimal(value), QString::fromUtf8(text)) << value;
}

TEST(SnowPainting, ScaleHelpers) {
    // A rate goes up to the next round number: 7.3 to 10, 23 to 25, 1.5 to 2. A value that is
    // already round stays, as 1000 does. Zero and negative input give 4, so a scale built from the
    // result never has zero length.
    const std::pair<double, double> ceilings[] = {{4, 5}, {7.3, 10}, {23, 25}, {1000, 1000}, {0, 4}, {-3, 4}, {1.5, 2}};
    for (const auto& [x, nice] : ceilings) EXPECT_DOUBLE_EQ(niceRateCeiling(x), nice) << x;
    // Each maximum is split into five major steps. The rate gauge puts a minor tick halfway
    // between them, which is why its layouts below have 11 ticks.
    const std::pair<double, double> steps[] = {{5, 1}, {10, 2}, {25, 5}};
    for (const auto& [max, step] : steps) EXPECT_DOUBLE_EQ(tickStep(max), step) << max;
    // The two bounds may come in either order: limits 10 and 0 act as 0..10. std::clamp has
    // undefined behaviour when the lower bound exceeds the upper, so it can't simply replace this
    // function.
    EXPECT_EQ(clampBetween(5, 10, 0), 5);
    EXPECT_EQ(clampBetween(-5, 10, 0), 0);
    EXPECT_EQ(clampBetween(50, 0, 10), 10);
    // Checks both ends and the middle of the colour ramp. The middle is a colour of its own and
    // not the average of the ends, so a plain two-colour blend would fail here. rgba() packs the
    // channels as 0xAARRGGBB.
    EXPECT_EQ(descentSpeedColor(0).rgba(), 0xFF67E8F9u);
    EXPECT_EQ(descentSpeedColor(0.5).rgba(), 0xFFE6FFFBu);
    EXPECT_EQ(descentSpeedColor(1).rgba(), 0xFFF59E0Bu);
}

// The parameters are ordered by how often tests change them, not as the constructor takes them:
// speed and altitude come last here but go in before the intensity. The constructor has a long row
// of bools, so swapping two still compiles and only the expectations would notice.
SnowDescentRailPainter railPainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> track,
                                   SharedList<TelemetryAltitudePoint> altitudes,
                                   GaugeMarkingsSide side = GaugeMarkingsSide::right, bool spray = true,
                                   bool counter = true, double intensity = 0.78, bool speed = true, bool altitude = true) {
    return SnowDescentRailPainter(snapshot, std::move(track), std::move(altitudes), SpeedometerUnit::mph,
                                  DirtbikeAltitudeUnit::feet, speed, altitude, intensity, side, true, counter, spray, true,
                                  true, true);
}

TEST(SnowDescentRail, WithoutAltitudeData) {
    const QSizeF size(300, 460);
    const auto painter = railPainter(snowSnapshot(5000, 7321, 20), {}, {});
    const auto g = SnowDescentRailPainter::geometryFor(size, GaugeMarkingsSide::right);
    // With no altitudes there is no range to place the marker in, so it rests at the rail's
    // centre.
    EXPECT_DOUBLE_EQ(painter.markerY(size), g.rail.center().y());
    EXPECT_EQ(painter.verticalDropFt(), 0);
    // Without points the smoothed altitude is simply the snapshot's 7321 ft. The readout keeps
    // working before any altitude list is available.
    EXPECT_EQ(painter.formatRailAltitude(painter.smoothedAltitudeAt(5000)), QStringLiteral("7,321 ft"));
    // A drop of zero doesn't hide the counter; it shows "0 FT".
    const auto counter = painter.vertDropCounter(size);
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->value.text, QStringLiteral("0 FT"));
    EXPECT_EQ(counter->label->text, QStringLiteral("VERT DROPPED"));
    // No track points: cyan, no burst, the fewest streaks.
    EXPECT_EQ(painter.topSpeedBurstAt(5000), std::make_pair(0.0, 0.0));
    // Even at zero speed some streaks remain. An intensity of -3 gives 5 and not fewer, because
    // the value is bounded before the count is worked out.
    EXPECT_EQ(SnowDescentRailPainter::sprayStreakCount(0, 0.78), 7);
    EXPECT_EQ(SnowDescentRailPainter::sprayStreakCount(0, -3), 5);

    // The resting trail shows under the marker only when the spray tail is on.
    const double cx = g.rail.center().x(), y = painter.markerY(size), s = g.scale;
    const QPointF lastDot(cx + 1.5 * 1.2 * s, y + 3.9 * s);
    // The two painters differ only in the spray flag, so a difference between the images can come
    // only from the tail. Comparing whole images avoids depending on the exact shade of a
    // translucent dot.
    const auto withSpray = snowRender(painter, 300, 460);
    const auto withoutSpray = snowRender(railPainter(snowSnapshot(5000, 7321, 20), {}, {}, GaugeMarkingsSide::right, false), 300, 460);
    EXPECT_EQ(withSpray.pixel(cx, y), 0xFFF8FAFC);
    EXPECT_NE(withSpray, withoutSpray) << lastDot.x();
}

TEST(SnowDescentRail, FlatAndSinglePointRuns) {
    const QSizeF size(300, 460);
    const auto g = SnowDescentRailPainter::geometryFor(size, GaugeMarkingsSide::right);
    // The range is 0.005 ft. Scaling the rail to it would throw the marker from end to end on
    // sensor noise, so the painter has to treat this run like a single point: centred, with no
    // drop.
    const SharedList<TelemetryAltitudePoint> flat(std::vector<TelemetryAltitudePoint>{{0, 500}, {1000, 500.005}, {2000, 500}});
    const SharedList<TelemetryAltitudePoint> single(std::vector<TelemetryAltitudePoint>{{0, 800}});
    for (const auto& list : {flat, single}) {
        const auto painter = railPainter(snowSnapshot(1000, 500), {}, list);
        EXPECT_DOUBLE_EQ(painter.markerY(size), g.rail.center().y());
        // With no relief to point away from, the spray direction falls back to 1.
        EXPECT_EQ(painter.sprayDirection(size), 1);
        EXPECT_EQ(painter.verticalDropFt(), 0);
    }
    // Before the first point by more than the smoothing window: 0.85 × first + 0.15 × snapshot.
    const SharedList<TelemetryAltitudePoint> run(std::vector<TelemetryAltitudePoint>{{1000, 1000}, {2000, 900}, {3000, 500}});
    const auto early = railPainter(snowSnapshot(500, 2000), {}, run);
    EXPECT_DOUBLE_EQ(early.smoothedAltitudeAt(500), 0.85 * 1000 + 0.15 * 2000);
    // The smoothed altitude here is 850 + 300 = 1150 ft, above the run's first point at 1000. The
    // drop still reads 0 and doesn't turn negative.
    EXPECT_EQ(early.verticalDropFt(), 0);
    // Later, the drop is measured from the run's top to the lowest point reached.
    const auto later = railPainter(snowSnapshot(2500, 700), {}, run);
    // At 2500 ms the line from 900 to 500 ft passes 700, which is also the snapshot's altitude, so
    // blending the two changes nothing and the drop is 300. The 500 ft point at 3000 ms lies ahead
    // and must not count yet, or the result would be 500.
    EXPECT_DOUBLE_EQ(later.verticalDropFt(), 1000 - 700);
}

TEST(SnowDescentRail, TopSpeedBurst) {
    // The first rise that counts is the one at 10000 ms. The 9000 ms point must not count, since
    // its 1500 ms wait would then cover 10000 and suppress the burst expected there.
    const SharedList<TelemetryTrackPoint> track(
        snowTrack({{9000, 0.85}, {10000, 0.92}, {10500, 0.5}, {11000, 0.95}, {11100, 0.5}, {11600, 0.95}, {12000, 0.5}}));
    // Builds a new painter for each time asked, so the results depend only on the track and the
    // time, not on the order of the calls.
    const auto at = [&](double t) { return railPainter(snowSnapshot(t), track, {}).topSpeedBurstAt(t); };
    EXPECT_EQ(at(9999), std::make_pair(0.0, 0.0));
    // The first value starts at 0 and is near its height halfway through, at 225 ms. The second
    // starts at 1 and fades. Both are 0 again once 450 ms have passed, so 10449 still shows
    // something and 10451 doesn't.
    EXPECT_EQ(at(10000).first, 0);
    EXPECT_EQ(at(10000).second, 1);
    EXPECT_GT(at(10225).first, 0.9);
    EXPECT_GT(at(10449).second, 0);
    EXPECT_EQ(at(10451), std::make_pair(0.0, 0.0));
    EXPECT_EQ(at(11000), std::make_pair(0.0, 0.0));  // within 1500 ms of the last counted rise
    // The wait is measured from the last rise that counted, 10000 ms. The ignored rise at 11000
    // doesn't restart it; if it did, 11600 would come only 600 ms later and be ignored as well.
    EXPECT_EQ(at(11600).second, 1);                  // 1600 ms after it: counts

    // Intensity beyond 0..1 acts as its bound; the same inputs draw the same image.
    const SnowDescent& d = snowDescent();
    const auto high = snowRender(railPainter(snowSnapshot(2e6, 8000, 30), d.track, d.altitudes, GaugeMarkingsSide::right, true,
                                             true, 7.0),
                                 300, 460);
    const auto one = snowRender(railPainter(snowSnapshot(2e6, 8000, 30), d.track, d.altitudes, GaugeMarkingsSide::right, true,
                                            true, 1.0),
                                300, 460);
    // Comparing whole images checks the bound in every layer at once. If one part of the spray
    // used the raw 7.0, its pixels would differ from those drawn at 1.0.
    EXPECT_EQ(high, one);
    const auto low = snowRender(railPainter(snowSnapshot(2e6, 8000, 30), d.track, d.altitudes, GaugeMarkingsSide::right, true,
                                            true, -2.0),
                                300, 460);
    const auto zero = snowRender(railPainter(snowSnapshot(2e6, 8000, 30), d.track, d.altitudes, GaugeMarkingsSide::right, true,
                                             true, 0.0),
                                 300, 460);
    EXPECT_EQ(low, zero);
}

TEST(SnowDescentRail, ReadoutsBesideTheRail) {
    const QSizeF size(300, 460);
    // The run ends at its lowest point, which puts the marker at the bottom of the rail, and 2000
    // - 766 gives a drop with a thousands separator, 1,234.
    const SharedList<TelemetryAltitudePoint> run(std::vector<TelemetryAltitudePoint>{{0, 2000}, {10000, 766}});
    // Left readouts: the rail at O's right edge, 10 s inside; the pills end 9 s left of it.
    const auto left = railPainter(snowSnapshot(10000, 766, 24), {}, run, GaugeMarkingsSide::left);
    const auto g = SnowDescentRailPainter::geometryFor(size, GaugeMarkingsSide::left);
    const double s = g.scale;
    EXPECT_DOUBLE_EQ(g.rail.right(), g.outer.right() - 10 * s);
    const auto pills = left.railPills(size);
    // Asserted and not just expected, because the lines below index both pills.
    ASSERT_EQ(pills.size(), 2u);
    EXPECT_DOUBLE_EQ(pills[0].rect.right(), g.rail.left() - 9 * s);
    // The pills stack downwards, speed first and altitude second, with a gap of 4 s.
    EXPECT_DOUBLE_EQ(pills[1].rect.top(), pills[0].rect.bottom() + 4 * s);
    // The marker at the bottom and the counter shown: the pills stop 58 s + 3 s above O's bottom.
    EXPECT_DOUBLE_EQ(pills[1].rect.bottom(), g.outer.bottom() - 58 * s - 3 * s);
    EXPECT_EQ(pills[0].text.text, QStringLiteral("24 mph"));
    const auto counter = left.vertDropCounter(size);
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->value.text, QStringLiteral("1,234 FT"));
    EXPECT_FALSE(counter->compact);

    // One readout: one pill centred on the marker.
    const SharedList<TelemetryAltitudePoint> tall(std::vector<TelemetryAltitudePoint>{{0, 2000}, {10000, 0}});
    // Halfway down a 2000 ft run the marker sits in the middle of the rail, clear of the top and
    // bottom limits that would push a pill away from it. The last argument turns the altitude
    // readout off.
    const auto single = railPainter(snowSnapshot(5000, 1000, 24), {}, tall, GaugeMarkingsSide::right, true, true, 0.78, true, false);
    const auto one = single.railPills(size);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].rect.center().y(), single.markerY(size), 1e-9);

    // A short overlay: the compact counter without its label.
    const auto shortOverlay = railPainter(snowSnapshot(10000, 766), {}, run);
    // The size is passed in on each call, so one painter can be asked about several overlay sizes.
    // At 60 px high the counter loses its label and writes the unit as "ft" instead of "FT".
    const auto compact = shortOverlay.vertDropCounter({300, 60});
    ASSERT_TRUE(compact);
    EXPECT_TRUE(compact->compact);
    EXPECT_FALSE(compact->label);
    EXPECT_EQ(compact->value.text, QStringLiteral("1,234 ft"));

    // A narrow overlay: no pills when the band is 4 px or less, no counter under 26 s.
    EXPECT_TRUE(shortOverlay.railPills({50, 460}).empty());
    EXPECT_FALSE(shortOverlay.vertDropCounter({50, 460}));
    // The two width limits are separate: 70 px has room for pills but not for the counter, while
    // 50 px has room for neither.
    EXPECT_FALSE(shortOverlay.railPills({70, 460}).empty());
    EXPECT_FALSE(shortOverlay.vertDropCounter({70, 460}));
    EXPECT_TRUE(testkit::isFullyTransparent(snowRender(shortOverlay, 2, 460)));
}

TEST(SnowDescentRail, RendersTheDescent) {
    const SnowDescent& d = snowDescent();
    const double t = 3.1e6;
    for (const auto& [w, h] : {std::pair{480, 270}, std::pair{1920, 1080}}) {
        for (GaugeMarkingsSide side : {GaugeMarkingsSide::left, GaugeMarkingsSide::right}) {
            // Points are 100 ms apart, so index 31000 is exactly 3.1e6 ms. Taking the altitude
            // from there keeps the snapshot in line with the list the painter smooths over.
            const auto painter = railPainter(snowSnapshot(t, d.altitudes[31000].altitudeFt, 28), d.track, d.altitudes, side);
            const QImage image = snowRender(painter, w, h);
            const auto g = SnowDescentRailPainter::geometryFor(QSizeF(w, h), side);
            // The marker's centre is opaque near-white on either side and at either size, so this
            // one pixel shows that the geometry functions and the painting agree on where it is.
            EXPECT_EQ(image.pixel(QPointF(g.rail.center().x(), painter.markerY(QSizeF(w, h))).toPoint()), 0xFFF8FAFC);
            saveSnowRender(image, QStringLiteral("descent_rail_%1_%2x%3")
                                      .arg(side == GaugeMarkingsSide::left ? "left" : "right")
                                      .arg(w)
                                      .arg(h));
        }
    }
}

SnowDescentRatePainter ratePainter(TelemetrySnapshot snapshot, SharedList<TelemetryAltitudePoint> altitudes,
                                   GaugeMarkingsSide side = GaugeMarkingsSide::right,
                                   SnowVerticalSpeedUnit unit = SnowVerticalSpeedUnit::feetPerSecond) {
    return SnowDescentRatePainter(snapshot, std::move(altitudes), unit, side);
}

TEST(SnowDescentRate, WithoutAltitudeData) {
    const auto painter = ratePainter(snowSnapshot(0), {});
    const auto l = painter.layoutFor({200, 420});
    // Everything read below depends on a drawable layout, so the test stops here if there is none.
    ASSERT_TRUE(l.drawable);
    EXPECT_EQ(l.rate, 0);
    // Without altitude data the scale runs to 10. A run that has points but never descends gets 5
    // in the next test.
    EXPECT_EQ(l.scaleMax, 10);
    ASSERT_EQ(l.ticks.size(), 11u);
    for (std::size_t i = 0; i < l.ticks.size(); ++i) {
        // The major step for a maximum of 10 is 2, so ticks lie 1 apart and the even ones are
        // major.
        EXPECT_DOUBLE_EQ(l.ticks[i].rate, static_cast<double>(i));
        EXPECT_EQ(l.ticks[i].major, i % 2 == 0);
    }
    EXPECT_EQ(l.readout.text.text, QStringLiteral("0 ft/s"));
    // Centred on the bar's top, held 3 s below the content top.
    EXPECT_DOUBLE_EQ(l.readout.pill.top(), l.content.top() + 3 * l.scale);
}

TEST(SnowDescentRate, NeverDescendingRunAndOverfullBar) {
    const SharedList<TelemetryAltitudePoint> climb(std::vector<TelemetryAltitudePoint>{{0, 100}, {5000, 200}, {10000, 300}});
    const auto l = ratePainter(snowSnapshot(5000), climb).layoutFor({200, 420});
    // Half of the major step 1 gives ticks at 0, 0.5, 1 and so on up to 5, again 11 of them.
    EXPECT_EQ(l.scaleMax, 5);
    ASSERT_EQ(l.ticks.size(), 11u);
    EXPECT_DOUBLE_EQ(l.ticks[1].rate, 0.5);
    EXPECT_FALSE(l.ticks[1].major);
    EXPECT_TRUE(l.ticks[2].major);
    // The bar fills from the top downwards, so an empty bar has its level at the top edge.
    // Climbing counts as a rate of 0 and not as a negative fill.
    EXPECT_EQ(l.levelY, l.bar.top());
    EXPECT_EQ(l.peak, 0);

    // A bar over full: the rate beyond scaleMax keeps the level at the bottom.
    EXPECT_DOUBLE_EQ(SnowDescentRatePainter::yForRate(l.bar, 5, 40), l.bar.bottom());
}

TEST(SnowDescentRate, ReadoutsGlowAndUnits) {
    // Readouts on the left: bar at the right edge, ticks pointing right, the pill ending 8 s left of the bar.
    const SnowDescent& d = snowDescent();
    const auto left = ratePainter(snowSnapshot(3e6), d.altitudes, GaugeMarkingsSide::left).layoutFor({200, 420});
    const double s = left.scale;
    EXPECT_DOUBLE_EQ(left.bar.right(), left.content.right() - 8 * s);
    // The ticks start on the bar's edge and point away from the pill, which is on the other side.
    EXPECT_GT(left.ticks[0].to.x(), left.ticks[0].from.x());
    EXPECT_DOUBLE_EQ(left.ticks[0].from.x(), left.bar.right());
    EXPECT_DOUBLE_EQ(left.readout.pill.right(), left.bar.left() - 8 * s);

    // Glow: full at 90 % of the maximum, none at 85 %.
    EXPECT_EQ(peakIntensity(left.maxRate, 0.9 * left.maxRate), 1);
    EXPECT_EQ(peakIntensity(left.maxRate, 0.85 * left.maxRate), 0);

    const auto metric = ratePainter(snowSnapshot(0), {}, GaugeMarkingsSide::right, SnowVerticalSpeedUnit::metersPerSecond);
    // Rates are held in ft/s and converted only for the text: 10 × 0.3048 = 3.048, shown as 3. The
    // scale maximum on the next line therefore stays 10 in either unit.
    EXPECT_EQ(metric.formatDescentRate(10), QStringLiteral("3 m/s"));
    EXPECT_EQ(metric.layoutFor({200, 420}).scaleMax, 10);

    // A text too wide shrinks by 8 % steps to the minimum, then in proportion, never below 5.5.
    const double unit = 1;
    // Steps of 8 % lead from 11.2 through 10.3, 9.5, 8.7 and 8.0 to 7.4; a sixth would pass the
    // 7.2 minimum. A result under 7.2 thus shows that the proportional stage was reached.
    const auto fitted = SnowDescentRatePainter::fitReadoutText(QStringLiteral("1,234.5 ft/s"), 30, unit);
    EXPECT_LT(fitted.fontSize, 7.2);
    EXPECT_GE(fitted.fontSize, 5.5);
    const auto tiny = SnowDescentRatePainter::fitReadoutText(QStringLiteral("1,234,567.5 ft/s"), 8, unit);
    // The floor wins over the width, so a long text in 8 px stays at 5.5 and may be wider than the
    // space given.
    EXPECT_EQ(tiny.fontSize, 5.5);
    const auto roomy = SnowDescentRatePainter::fitReadoutText(QStringLiteral("4 ft/s"), 200, unit);
    EXPECT_DOUBLE_EQ(roomy.fontSize, 11.2);
}

TEST(SnowDescentRate, TooSmallDrawsNothing) {
    const SnowDescent& d = snowDescent();
    const auto painter = ratePainter(snowSnapshot(3e6), d.altitudes);
    // The sizes include some that aren't tiny, such as 200 × 22, where the margins leave no room
    // for a bar. The layout's flag and the painted result must agree at each one.
    for (QSizeF size : {QSizeF(2, 420), QSizeF(200, 2), QSizeF(18, 420), QSizeF(200, 17), QSizeF(200, 22)}) {
        EXPECT_FALSE(painter.layoutFor(size).drawable) << size.width() << "x" << size.height();
        EXPECT_TRUE(testkit::isFullyTransparent(snowRender(painter, static_cast<int>(size.width()), static_cast<int>(size.height()))));
    }
}

TEST(SnowDescentRate, RendersTheDescent) {
    const SnowDescent& d = snowDescent();
    for (const auto& [w, h] : {std::pair{480, 270}, std::pair{1920, 1080}}) {
        // At 3e6 ms the synthetic run falls at about 1.7 ft/s, so the bar can't be empty and its
        // level must lie below the top.
        const auto painter = ratePainter(snowSnapshot(3e6), d.altitudes);
        const auto l = painter.layoutFor(QSizeF(w, h));
        const QImage image = snowRender(painter, w, h);
        EXPECT_GT(l.levelY, l.bar.top());
        // Samples halfway between the bar's top and the level, well inside the filled part and
        // away from its soft edges.
        EXPECT_GT(qAlpha(image.pixel(QPointF(l.bar.center().x(), (l.bar.top() + l.levelY) / 2).toPoint())), 100);
        saveSnowRender(image, QStringLiteral("descent_rate_%1x%2").arg(w).arg(h));
    }
}

// The skin is the last parameter here but the fourth one the constructor takes. The speed unit is
// fixed to mph.
SnowSlopeAnglePainter slopePainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> track,
                                   SharedList<TelemetryAltitudePoint> altitudes, SlopeLineSport sport = SlopeLineSport::snowboard,
                                   bool showSpeed = false, double spray = 0.7,
                                   SnowSlopeAngleSkin skin = SnowSlopeAngleSkin::slopeLine) {
    return SnowSlopeAnglePainter(snapshot, std::move(track), std::move(altitudes), skin, sport, showSpeed,
                                 SpeedometerUnit::mph, spray);
}

TEST(SnowSlopeAngle, WithoutData) {
    const auto board = slopePainter(snowSnapshot(0), {}, {});
    EXPECT_EQ(board.angleDeg(), 0);
    EXPECT_EQ(board.angleText(), QStringLiteral("0°"));
    EXPECT_EQ(board.peak(), 0);
    // With no track the normalised speed is 0, so there is no spray whatever the intensity.
    EXPECT_EQ(board.sprayCounts(board.speedNorm(), 0.7).streaks, 0);
    // A level slope doesn't mean an upright rider: the resting lean is -7° on a snowboard and -9°
    // on skis.
    EXPECT_EQ(board.riderTiltDeg(), -7);
    EXPECT_EQ(slopePainter(snowSnapshot(0), {}, {}, SlopeLineSport::ski).riderTiltDeg(), -9);
    const QImage image = snowRender(board, 480, 270);
    EXPECT_GT(qAlpha(image.pixel(240, 125)), 200);  // the rider

    // Track points without altitude points: angle 0 but the spray follows the speed.
    const SharedList<TelemetryTrackPoint> track(snowTrack({{0, 0.8}, {1000, 0.8}}));
    // Angle and spray have separate sources, altitudes for one and track speed for the other.
    // Losing one list must not switch off the effect of the other.
    const auto trackOnly = slopePainter(snowSnapshot(500), track, {});
    EXPECT_EQ(trackOnly.angleDeg(), 0);
    EXPECT_GT(trackOnly.sprayCounts(trackOnly.speedNorm(), 0.7).streaks, 0);
    EXPECT_TRUE(testkit::isFullyTransparent(snowRender(trackOnly, 2, 270)));
}

TEST(SnowSlopeAngle, SprayLayers) {
    struct Case {
        double speed, intensity;
        int streaks, powder, glints;
    };
    // The rows sit on either side of the points where a layer switches on. At full intensity
    // powder appears between speeds 0.1 and 0.2. At speed 0.5 glints appear between intensities
    // 0.2 and 0.3. The product alone doesn't decide: 0.2 × 1 is more than 0.5 × 0.3, yet only the
    // second has glints.
    const Case cases[] = {
        {0.03, 1, 0, 0, 0}, {0.5, 0.01, 0, 0, 0}, {0.1, 1, 21, 0, 0}, {0.2, 1, 26, 14, 0},
        {0.5, 0.2, 21, 11, 0}, {0.5, 0.3, 24, 13, 6}, {1, 1, 66, 38, 18},
    };
    for (const Case& c : cases) {
        const auto counts = SnowSlopeAnglePainter::sprayCounts(c.speed, c.intensity);
        EXPECT_EQ(counts.streaks, c.streaks) << c.speed << " " << c.intensity;
        EXPECT_EQ(counts.powder, c.powder) << c.speed << " " << c.intensity;
        EXPECT_EQ(counts.glints, c.glints) << c.speed << " " << c.intensity;
    }
    const SnowDescent& d = snowDescent();
    const auto now = slopePainter(snowSnapshot(2e6), d.track, d.altitudes);
    const auto again = slopePainter(snowSnapshot(2e6), d.track, d.altitudes);
    // Spray looks random but must depend only on the inputs: the same time redraws the same
    // picture, and 40 ms later the streaks have moved. Speed barely changes in that span, so the
    // number of streaks stays equal and they can be compared one to one.
    const auto later = slopePainter(snowSnapshot(2e6 + 40), d.track, d.altitudes);
    EXPECT_EQ(snowRender(now, 480, 270), snowRender(again, 480, 270));
    const auto a = now.sprayStreaks({480, 270});
    const auto b = later.sprayStreaks({480, 270});
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a[0].first, b[0].first);
}

TEST(SnowSlopeAngle, ReadoutLane) {
    // 31.5 mph is a half on purpose: the lane must show it rounded up, as 32.
    TelemetrySnapshot snapshot = snowSnapshot(0, 0, 31.5);
    const auto angleOnly = slopePainter(snapshot, {}, {});
    const QSizeF size(480, 270);
    const double s = SnowSlopeAnglePainter::scaleFor(size);
    const auto lane = angleOnly.fittedLane(size);
    EXPECT_FALSE(lane.speed);
    // With the speed off, neither its slot nor the gap before it takes up width, so the angle
    // alone is centred at 240.
    EXPECT_DOUBLE_EQ(lane.total, lane.angleSlot);
    EXPECT_NEAR(lane.origin.x() + lane.total / 2, 240, 1e-9);

    const auto withSpeed = slopePainter(snapshot, {}, {}, SlopeLineSport::snowboard, true);
    const auto both = withSpeed.fittedLane(size);
    ASSERT_TRUE(both.speed);
    EXPECT_EQ(both.speed->text, QStringLiteral("32 MPH"));
    EXPECT_DOUBLE_EQ(both.total, both.angleSlot + 6 * s + both.speedSlot);
    EXPECT_EQ(both.fontSize, std::max(22 * s, 15.0));

    // Narrow: the font shrinks in 0.5 steps down to 6, and the lane starts 4 s from the left edge.
    const auto narrow = withSpeed.fittedLane({30, 270});
    const double narrowS = SnowSlopeAnglePainter::scaleFor({30, 270});
    EXPECT_EQ(narrow.fontSize, 6);
    EXPECT_DOUBLE_EQ(narrow.origin.x(), 4 * narrowS);
    // A width between the extremes: the font has to shrink but stops before the floor of 6, as
    // soon as the lane fits with 4 s free on each side.
    const auto medium = withSpeed.fittedLane({90, 270});
    EXPECT_LT(medium.fontSize, 15);
    EXPECT_LE(medium.total, 90 - 8 * SnowSlopeAnglePainter::scaleFor({90, 270}));
    // Doubling turns multiples of 0.5 into whole numbers, 12.5 into 25 for example, so a zero
    // remainder shows that the size was reached in half steps.
    EXPECT_DOUBLE_EQ(std::fmod(medium.fontSize * 2, 1.0), 0);

    // The stored skin changes nothing.
    const auto dial = slopePainter(snapshot, {}, {}, SlopeLineSport::snowboard, true, 0.7, SnowSlopeAngleSkin::alpineDial);
    EXPECT_EQ(snowRender(dial, 480, 270), snowRender(withSpeed, 480, 270));
}

TEST(SnowSlopeAngle, RepaintRule) {
    const SnowDescent& d = snowDescent();
    // The painter already on screen. Each case below asks a newer painter whether it has to
    // replace this one.
    const auto base = slopePainter(snowSnapshot(1000, 10, 5), d.track, d.altitudes);
    struct Case {
        const char* name;
        SnowSlopeAnglePainter painter;
        bool repaints;
    };
    // The first row shows that the snapshot's altitude and speed don't count, only its time. The
    // later rows depend on that: they leave both at 0, unlike the base, so their result can come
    // only from the named change. Lists are compared by identity, so an equal copy repaints
    // without 72,000 points being compared.
    const Case cases[] = {
        {"same time, new snapshot", slopePainter(snowSnapshot(1000, 99, 50), d.track, d.altitudes), false},
        {"later time", slopePainter(snowSnapshot(1001), d.track, d.altitudes), true},
        {"spray intensity", slopePainter(snowSnapshot(1000), d.track, d.altitudes, SlopeLineSport::snowboard, false, 0.71), true},
        {"sport", slopePainter(snowSnapshot(1000), d.track, d.altitudes, SlopeLineSport::ski), true},
        {"equal track in a new list", slopePainter(snowSnapshot(1000), SharedList<TelemetryTrackPoint>(d.track.items()), d.altitudes), true},
        {"NaN time", slopePainter(snowSnapshot(kSnowNaN), d.track, d.altitudes), true},
        {"other skin", slopePainter(snowSnapshot(1000), d.track, d.altitudes, SlopeLineSport::snowboard, false, 0.7,
                                    SnowSlopeAngleSkin::powderGauge), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.painter.shouldRepaint(base), c.repaints) << c.name;
    const auto nanBase = slopePainter(snowSnapshot(kSnowNaN), d.track, d.altitudes);
    // NaN is unequal to itself, so even two painters with identical NaN times repaint. The rule
    // leans towards drawing once too often over keeping a stale picture.
    EXPECT_TRUE(slopePainter(snowSnapshot(kSnowNaN), d.track, d.altitudes).shouldRepaint(nanBase));
}

TEST(SnowSlopeAngle, RendersTheDescent) {
    const SnowDescent& d = snowDescent();
    for (const auto& [w, h] : {std::pair{480, 270}, std::pair{1920, 1080}}) {
        for (SlopeLineSport sport : {SlopeLineSport::snowboard, SlopeLineSport::ski}) {
            const auto painter = slopePainter(snowSnapshot(2.4e6, 8000, 34), d.track, d.altitudes, sport, true);
            // At 2.4e6 ms the run is falling at about 1.5 ft/s, so the angle must be above 0.
            EXPECT_GT(painter.angleDeg(), 0);
            const QImage image = snowRender(painter, w, h);
            saveSnowRender(image, QStringLiteral("slope_angle_%1_%2x%3")
                                      .arg(sport == SlopeLineSport::ski ? "ski" : "snowboard")
                                      .arg(w)
                                      .arg(h));
        }
    }
}


TEST(SnowPainters, NonFiniteAndHugeValuesDrawWithoutConversions) {
    const double inf = std::numeric_limits<double>::infinity();
    // Mixes NaN, a huge finite value and negative infinity with one normal point, so ranges,
    // interpolation and smoothing all meet values they can't use.
    const SharedList<TelemetryAltitudePoint> broken(
        std::vector<TelemetryAltitudePoint>{{0, kSnowNaN}, {1000, 1e300}, {2000, -inf}, {3000, 500}});
    const SharedList<TelemetryTrackPoint> track(snowTrack({{0, kSnowNaN}, {1000, inf}, {2000, 0.95}}));
    // Converting NaN, infinity or a huge double to int is undefined behaviour in C++, so such
    // values must be caught before they reach pixel or text code. The renders' results are dropped
    // because completing them is the check.
    for (double t : {kSnowNaN, inf, -inf, 1e300, 1500.0}) {
        const TelemetrySnapshot snapshot = snowSnapshot(t, kSnowNaN, inf, kSnowNaN);
        const auto rail = railPainter(snapshot, track, broken);
        // Infinity is shown as "--" just like NaN; only finite numbers get digits.
        EXPECT_EQ(rail.formatRailSpeed(), QStringLiteral("-- mph"));
        snowRender(rail, 300, 460);
        const auto rate = ratePainter(snapshot, broken);
        snowRender(rate, 200, 420);
        const auto slope = slopePainter(snapshot, track, broken, SlopeLineSport::ski, true, kSnowNaN);
        EXPECT_EQ(slope.speedText(), QStringLiteral("-- MPH"));
        snowRender(slope, 480, 270);
    }
    // 1e300 is finite, so it is capped at 10^15 and grouped instead of being replaced by dashes.
    EXPECT_EQ(railPainter(snowSnapshot(0, 1e300), {}, {}).formatRailAltitude(1e300), QStringLiteral("1,000,000,000,000,000 ft"));
}


// The four painters' inputs in one place, so a case changes one of them and builds every painter anew.
struct RepaintInputs {
    TelemetrySnapshot snapshot;
    SharedList<TelemetryTrackPoint> track;
    SharedList<TelemetryAltitudePoint> altitudes;
    // The same colour that a case below builds from separate channels. Colours are compared by
    // value, unlike the lists, so that case must not repaint.
    QColor fill = QColor::fromRgba(0xFF22D3EE);
    double opacity = 0.42;
    GaugeMarkingsSide rateSide = GaugeMarkingsSide::right;
    double railIntensity = 0.78;
    bool railLiftGates = false;
};

// The order is a contract: the position in this vector is the index into Case::repaints below.
// Each call builds new painters, while the lists inside them are the ones held by the inputs, so
// unchanged inputs compare as equal.
std::vector<std::unique_ptr<CanvasPainter>> repaintPainters(const RepaintInputs& in) {
    std::vector<std::unique_ptr<CanvasPainter>> painters;
    painters.push_back(std::make_unique<TrackOutlinePainter>(in.track, in.snapshot));
    painters.push_back(std::make_unique<DirtbikeAltitudeGraphPainter>(
        in.snapshot, in.track, in.altitudes, in.fill, in.opacity, DirtbikeAltitudeFillMode::speedGradient,
        DirtbikeAltitudeUnit::feet, SpeedometerUnit::mph, true, true));
    painters.push_back(std::make_unique<SnowDescentRailPainter>(
        in.snapshot, in.track, in.altitudes, SpeedometerUnit::mph, DirtbikeAltitudeUnit::feet, true, true,
        in.railIntensity, GaugeMarkingsSide::right, true, true, true, true, true, in.railLiftGates));
    painters.push_back(std::make_unique<SnowDescentRatePainter>(in.snapshot, in.altitudes,
                                                                SnowVerticalSpeedUnit::feetPerSecond, in.rateSide));
    return painters;
}

TEST(SportRepaintRules, EachPainterComparesItsOwnInputs) {
    const SnowDescent& d = snowDescent();
    RepaintInputs base;
    // The track position is set as well, because it is the part of the snapshot that the outline
    // painter watches.
    base.snapshot = snowSnapshot(1000, 8000, 20, 32).copyWith({.trackX = 5, .trackY = 6});
    base.track = d.track;
    base.altitudes = d.altitudes;
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain function pointer. It edits a copy of
        // the base inputs.
        void (*change)(RepaintInputs&);
        std::array<bool, 4> repaints;  // outline, elevation profile, descent rail, descent rate
    };
    // Each row changes one input and names the painters that depend on it. The outline follows
    // position and ignores time, so standing still costs it no redraw. The speed row changes only
    // km/h, yet the profile and the rail repaint although both are set to mph. The rate painter
    // takes no track and so ignores a new one.
    const Case cases[] = {
        {"nothing changed", [](RepaintInputs&) {}, {false, false, false, false}},
        {"standing still", [](RepaintInputs& in) { in.snapshot.positionMs += 100; }, {false, true, true, true}},
        {"moved on the route", [](RepaintInputs& in) { in.snapshot.trackX += 1; }, {true, false, false, false}},
        {"speed only", [](RepaintInputs& in) { in.snapshot.speedKmh += 1; }, {false, true, true, false}},
        {"equal track in a new list",
         [](RepaintInputs& in) { in.track = SharedList<TelemetryTrackPoint>(in.track.items()); }, {true, true, true, false}},
        {"equal altitudes in a new list",
         [](RepaintInputs& in) { in.altitudes = SharedList<TelemetryAltitudePoint>(in.altitudes.items()); },
         {false, true, true, true}},
        {"equal fill colour built anew", [](RepaintInputs& in) { in.fill = QColor(0x22, 0xD3, 0xEE); },
         {false, false, false, false}},
        {"fill opacity 0.43", [](RepaintInputs& in) { in.opacity = 0.43; }, {false, true, false, false}},
        {"rate readouts side", [](RepaintInputs& in) { in.rateSide = GaugeMarkingsSide::left; }, {false, false, false, true}},
        {"rail intensity", [](RepaintInputs& in) { in.railIntensity = 0.5; }, {false, false, true, false}},
        {"rail switch that draws nothing", [](RepaintInputs& in) { in.railLiftGates = true; }, {false, false, true, false}},
        {"NaN time", [](RepaintInputs& in) { in.snapshot.positionMs = kSnowNaN; }, {false, true, true, true}},
        {"NaN position", [](RepaintInputs& in) { in.snapshot.trackY = kSnowNaN; }, {true, false, false, false}},
    };
    const auto before = repaintPainters(base);
    for (const Case& c : cases) {
        // Starts from the base again for each case, so changes can't pile up from row to row.
        RepaintInputs changed = base;
        c.change(changed);
        const auto after = repaintPainters(changed);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(after[i]->shouldRepaint(*before[i]), c.repaints[i]) << c.name << ", painter " << i;
    }
    // NaN on the drawn side too.
    RepaintInputs nan = base;
    nan.snapshot.positionMs = kSnowNaN;
    // Time alone wouldn't do: the outline painter ignores it and needs a NaN in its position.
    nan.snapshot.trackX = kSnowNaN;
    const auto drawn = repaintPainters(nan);
    const auto next = repaintPainters(nan);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(next[i]->shouldRepaint(*drawn[i])) << i;
    // A painter of another kind always repaints.
    EXPECT_TRUE(before[0]->shouldRepaint(*before[1]));
}

}  // namespace
}  // namespace kestrovan
