/*
 * Checks where the track outline and elevation profile painters place things, which colours they
 * use and how they behave on routes with too little or unusable data. Helper functions build
 * tracks, snapshots and painters. The tests compare the painters' own mapping functions with
 * hand-calculated coordinates, then render and read pixels at those same coordinates, so geometry
 * and painting are held to each other. Most cases use a 480 × 270 canvas, and a synthetic two-hour
 * descent covers long lists.
 */
#include "app/overlays/elevation_profile_painter.h"
#include "app/overlays/track_outline_painter.h"

#include "tests/support/canvas_render.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

QImage routeRender(const CanvasPainter& painter, int w, int h) { return testkit::renderCanvasPainter(painter, w, h); }

void saveRouteRender(const QImage& image, const QString& name) {
    testkit::saveCanvasRender(image, QStringLiteral("sport_overlays"), name);
}

// Looks at a square of (2 × radius + 1)² pixels, nine by default, around the rounded point. The
// tolerance absorbs rounding and soft line edges, which is also why an alpha above 200 is enough.
bool routeOpaqueNear(const QImage& image, QPointF at, int radius = 1) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(static_cast<int>(std::round(at.x())) + dx, static_cast<int>(std::round(at.y())) + dy);
            // The bounds test has to come first, because QImage::pixel gives no valid result
            // outside the image and a point near the border has neighbours there.
            if (image.rect().contains(p) && qAlpha(image.pixel(p)) > 200) return true;
        }
    return false;
}

// Two hours at 10 Hz down a winding slope: 72,000 track and altitude points.
struct RouteDescent {
    // Both lists are filled in one loop, so the same index in each means the same moment.
    SharedList<TelemetryTrackPoint> track;
    SharedList<TelemetryAltitudePoint> altitudes;
};
// Builds new lists on every call. Tests keep the result in a local variable and make their
// painters from that, so the 72,000 points are generated once per test.
RouteDescent routeDescent() {
    std::vector<TelemetryTrackPoint> track;
    std::vector<TelemetryAltitudePoint> altitudes;
    double odometer = 0;
    for (int i = 0; i < 72000; ++i) {
        const double t = i * 100.0;
        const double u = i / 72000.0;
        TelemetryTrackPoint p;
        p.ctsMs = t;
        // Three wide swings of 1500 m with a slow 400 m drift to the east. Together with the next
        // line, which runs south from 300 to about -3700 m, this gives a route that needs scaling
        // on both axes.
        p.xMeters = 1500 * std::sin(u * 6.28 * 3) + 400 * u;
        p.yMeters = -4000 * u + 300 * std::cos(u * 6.28 * 7);
        p.speedNorm = 0.5 + 0.5 * std::sin(u * 6.28 * 11);
        // The odometer grows by a fixed 0.001 mile per point, 72 miles in all, independently of
        // the x and y path and of the speed.
        odometer += 0.001;
        p.odometerMiles = odometer;
        track.push_back(p);
        altitudes.push_back({t, 9000 - 4000 * u + 120 * std::sin(u * 6.28 * 9)});
    }
    return {std::move(track), std::move(altitudes)};
}

TelemetrySnapshot routeSnapshotAt(double positionMs) {
    TelemetrySnapshot s;
    s.positionMs = positionMs;
    return s;
}

// The entries carry no time; it follows from their order: 0 ms, 1000 ms, 2000 ms and so on. The
// third number is the normalised speed.
std::vector<TelemetryTrackPoint> routeTrack(std::initializer_list<std::tuple<double, double, double>> xySpeed) {
    std::vector<TelemetryTrackPoint> points;
    double t = 0;
    for (const auto& [x, y, speed] : xySpeed) {
        TelemetryTrackPoint p;
        p.ctsMs = t;
        t += 1000;
        p.xMeters = x;
        p.yMeters = y;
        p.speedNorm = speed;
        points.push_back(p);
    }
    return points;
}

TEST(TrackOutlinePainter, PlaceholderAndDegenerateRoutes) {
    const QSizeF size(480, 270);
    // The shorter side divided by 240, held within 0.6 to 4: 270 gives 1.125, 100 would give 0.42
    // and becomes 0.6, and 4000 would give 16.7 and becomes 4.
    EXPECT_DOUBLE_EQ(TrackOutlinePainter::scaleFor(size), 270.0 / 240);
    EXPECT_DOUBLE_EQ(TrackOutlinePainter::scaleFor({100, 100}), 0.6);
    EXPECT_DOUBLE_EQ(TrackOutlinePainter::scaleFor({4000, 4000}), 4.0);

    const TrackOutlinePainter none({}, TelemetrySnapshot{});
    // The placeholder is laid out in fractions of the canvas inside a fixed 12 px margin: 0.87 ×
    // 456 + 12 = 408.72 and 0.62 × 246 + 12 = 164.52. That margin doesn't grow with the scale,
    // unlike the one for real routes below.
    const QPointF placeholderDot(0.87 * (480 - 24) + 12, 0.62 * (270 - 24) + 12);
    EXPECT_EQ(none.dotCentre(size), placeholderDot);
    const QImage placeholder = routeRender(none, 480, 270);
    EXPECT_EQ(placeholder.pixel(placeholderDot.toPoint()), 0xFFF8FAFC);
    EXPECT_TRUE(routeOpaqueNear(placeholder, QPointF(0.17 * 456 + 12, 0.89 * 246 + 12)));  // the loop

    // One point makes no line, so it is handled like an empty track and the snapshot's position is
    // not used.
    const TrackOutlinePainter onePoint(routeTrack({{5, 5, 0}}), TelemetrySnapshot{});
    EXPECT_EQ(onePoint.dotCentre(size), placeholderDot);

    // The scaled margin: 12 × 1.125 = 13.5 px on each side.
    const double p = 12 * TrackOutlinePainter::scaleFor(size);
    // The route covers only 1 by 2 mm. Each axis gets a span of at least 1 m, so the second point
    // lands at 13.5 + 0.001 × 453 = 13.953 px and doesn't jump to the far edge. This also prevents
    // a division by zero.
    const TrackOutlinePainter stillPoint(routeTrack({{7, 9, 0}, {7.001, 9.002, 0}}),
                                        TelemetrySnapshot{}.copyWith({.trackX = 7, .trackY = 9}));
    EXPECT_EQ(stillPoint.frameFor(size).mapToCanvas(7.001, 9.002), QPointF(p + 0.001 * (480 - 2 * p), 270 - p - 0.002 * (270 - 2 * p)));
    EXPECT_EQ(stillPoint.dotCentre(size), QPointF(p, 270 - p));

    // With no width at all, every point keeps the left margin as its x, while the height still
    // uses its full 1000 m range.
    const TrackOutlinePainter northSouth(routeTrack({{3, 0, 0}, {3, 500, 0}, {3, 1000, 0}}),
                                        TelemetrySnapshot{}.copyWith({.trackX = 3, .trackY = 500}));
    const auto frame = northSouth.frameFor(size);
    for (double y : {0.0, 500.0, 1000.0}) EXPECT_DOUBLE_EQ(frame.mapToCanvas(3, y).x(), p);
    EXPECT_DOUBLE_EQ(frame.mapToCanvas(3, 1000).y(), p);  // north is up

    // The current position may lie outside the recorded route. It is mapped with the route's scale
    // and not pulled back to the edge, so it must end up to the right of 466.5 px.
    const TrackOutlinePainter eastOfRoute(routeTrack({{0, 0, 0}, {100, 100, 0}}),
                                         TelemetrySnapshot{}.copyWith({.trackX = 150, .trackY = 50}));
    EXPECT_GT(eastOfRoute.dotCentre(size).x(), 480 - p);

    // Non-finite positions are placed as 0, never passed on to a transform.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TrackOutlinePainter broken(routeTrack({{0, 0, nan}, {nan, 100, 0.5}, {100, 0, 1}}),
                                    TelemetrySnapshot{}.copyWith({.trackX = nan, .trackY = nan}));
    EXPECT_EQ(broken.dotCentre(size), broken.frameFor(size).mapToCanvas(0, 0));
    routeRender(broken, 480, 270);
}

TEST(TrackOutlinePainter, SegmentsTakeTheirStartPointsColour) {
    EXPECT_EQ(TrackOutlinePainter::segmentColor(0).rgba(), 0xFF22C55Eu);
    EXPECT_EQ(TrackOutlinePainter::segmentColor(1).rgba(), 0xFFEF4444u);
    // Only the last point is fast: the one segment is green, and no red pixel appears anywhere.
    const TrackOutlinePainter painter(routeTrack({{0, 0, 0}, {1000, 0, 1}}),
                                      TelemetrySnapshot{}.copyWith({.trackX = 0, .trackY = 0}));
    const QImage image = routeRender(painter, 480, 270);
    const QPointF middle = painter.frameFor({480, 270}).mapToCanvas(500, 0);
    // A route without height lies along the bottom margin, at y = 256.5. One row up from the
    // truncated 256 is still inside the stroke.
    const QRgb pixel = image.pixel(QPoint(static_cast<int>(middle.x()), static_cast<int>(middle.y()) - 1));
    EXPECT_EQ(qGreen(pixel), 0xC5);
    EXPECT_EQ(qRed(pixel), 0x22);
    for (int x = 0; x < 480; x += 3)
        for (int y = 0; y < 270; y += 3) {
            // Looks for the fast colour, whose red is 239 and green 68. The near-white dot also
            // has a high red value, but its green of 250 keeps it from matching. A step of 3 px is
            // enough to hit a stroke of this kind.
            const QRgb c = image.pixel(x, y);
            EXPECT_FALSE(qAlpha(c) == 255 && qRed(c) > 200 && qGreen(c) < 120) << x << "," << y;
        }
}

TEST(TrackOutlinePainter, RendersTheDescent) {
    const RouteDescent descent = routeDescent();
    for (const auto& [w, h] : {std::pair{480, 270}, std::pair{1920, 1080}}) {
        // The snapshot takes its position from the same point as its time, so the dot lies on the
        // route. The reference stays valid because the descent outlives the loop.
        const TelemetryTrackPoint& at = descent.track[30000];
        const TrackOutlinePainter painter(descent.track,
                                          routeSnapshotAt(at.ctsMs).copyWith({.trackX = at.xMeters, .trackY = at.yMeters}));
        const QImage image = routeRender(painter, w, h);
        EXPECT_EQ(image.pixel(painter.dotCentre(QSizeF(w, h)).toPoint()), 0xFFF8FAFC);
        saveRouteRender(image, QStringLiteral("track_outline_%1x%2").arg(w).arg(h));
    }
}

// The one readouts flag sets both the altitude and the speed label. Fill colour and opacity are
// fixed, and the colour tests below expect that 0.42 again.
DirtbikeAltitudeGraphPainter profilePainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> track,
                                            SharedList<TelemetryAltitudePoint> altitudes,
                                            DirtbikeAltitudeFillMode mode = DirtbikeAltitudeFillMode::speedGradient,
                                            DirtbikeAltitudeUnit unit = DirtbikeAltitudeUnit::feet,
                                            SpeedometerUnit speedUnit = SpeedometerUnit::mph, bool readouts = true) {
    return DirtbikeAltitudeGraphPainter(snapshot, std::move(track), std::move(altitudes), QColor::fromRgba(0xFF22D3EE),
                                        0.42, mode, unit, speedUnit, readouts, readouts);
}

TEST(ElevationProfilePainter, GeometryAndEmptyProfile) {
    const auto g = DirtbikeAltitudeGraphPainter::geometryFor({480, 270});
    // The scale follows from the height: 270 / 140 is about 1.93. The inner area then keeps 13 s
    // free at the left and right, 14 s at the top and 16 s at the bottom.
    const double s = 270.0 / 140;
    EXPECT_DOUBLE_EQ(g.scale, s);
    EXPECT_EQ(g.inner, QRectF(13 * s, 14 * s, 480 - 26 * s, 270 - 30 * s));
    // The band above the plot is where the larger value counts: 12 s is about 23.1 px and 16 % of
    // the inner height about 33.9 px, so here the share of the height decides.
    const double band = std::max(12 * s, 0.16 * g.inner.height());
    EXPECT_DOUBLE_EQ(g.plot.top(), g.inner.top() + band);
    EXPECT_TRUE(g.drawable);

    // Fewer than 2 altitude points: cursor and dot in the plot's centre, readouts from the snapshot.
    TelemetrySnapshot snapshot = routeSnapshotAt(5000);
    snapshot.altitudeFt = 1000;
    snapshot.speedMph = 31.6;
    const auto one = profilePainter(snapshot, {}, std::vector<TelemetryAltitudePoint>{{0, 50}});
    EXPECT_EQ(one.cursorAt({480, 270}), g.plot.center());
    const QImage image = routeRender(one, 480, 270);
    EXPECT_EQ(image.pixel(g.plot.center().toPoint()), 0xFFF8FAFC);
    // No thousands separator here, unlike the altitude on the descent rail. The speed on the next
    // line is rounded, 31.6 to 32.
    EXPECT_EQ(one.formatProfileAltitude(), QStringLiteral("1000 ft"));
    EXPECT_EQ(one.formatProfileSpeed(), QStringLiteral("32 mph"));

    // Too small a canvas: nothing at all, not even the readouts.
    for (QSizeF tiny : {QSizeF(480, 20), QSizeF(28, 270), QSizeF(480, 8)}) {
        const auto tg = DirtbikeAltitudeGraphPainter::geometryFor(tiny);
        EXPECT_FALSE(tg.drawable) << tiny.width() << "x" << tiny.height();
        // The same painter drew a dot and labels at the normal size, so empty pixels here come
        // from the size alone.
        const QImage blank = routeRender(one, static_cast<int>(tiny.width()), static_cast<int>(tiny.height()));
        for (int x = 0; x < blank.width(); ++x)
            for (int y = 0; y < blank.height(); ++y) ASSERT_EQ(qAlpha(blank.pixel(x, y)), 0);
    }
}

TEST(ElevationProfilePainter, AxesCursorAndSampling) {
    const QSizeF size(480, 270);
    const auto g = DirtbikeAltitudeGraphPainter::geometryFor(size);
    // The altitudes differ by 0.004 ft. If the axis were stretched to that range, the middle point
    // would be at the plot's top; the check below instead allows it at most 0.6 % of the height
    // above the bottom.
    const SharedList<TelemetryAltitudePoint> flat(std::vector<TelemetryAltitudePoint>{{1000, 500}, {2000, 500.004}, {3000, 500}});
    TelemetrySnapshot snapshot = routeSnapshotAt(500);  // before the first point
    snapshot.altitudeFt = 500;
    const auto flatProfile = profilePainter(snapshot, {}, flat);
    const auto axes = flatProfile.axesFor(g.plot);
    EXPECT_NEAR(axes.yAt(500.004), g.plot.bottom(), 0.6 * g.plot.height() / 100);
    // A time before the first point is held at the left edge, not extrapolated.
    EXPECT_EQ(flatProfile.cursorAt(size), QPointF(g.plot.left(), g.plot.bottom()));

    const SharedList<TelemetryAltitudePoint> hill(std::vector<TelemetryAltitudePoint>{{0, 100}, {1000, 300}, {2000, 200}});
    TelemetrySnapshot late = routeSnapshotAt(9000);
    late.altitudeFt = 900;  // above the highest point
    const auto hillProfile = profilePainter(late, {}, hill);
    // Time and altitude are bounded separately: 9000 ms is past the end and 900 ft above the peak
    // of 300, so the cursor ends in the upper right corner.
    EXPECT_EQ(hillProfile.cursorAt(size), QPointF(g.plot.right(), g.plot.top()));
    const QImage image = routeRender(hillProfile, 480, 270);
    EXPECT_EQ(image.pixel(QPointF(g.plot.right() - 3, g.plot.top() + 3).toPoint()), 0xFFF8FAFC);

    // The number of points divided by the plot width in whole pixels: 72000 / 455 is 158. The
    // divisor is at least 32, so a narrow plot still gets a usable curve, and the step is never
    // below 1.
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::samplingStep(72000, 455.3), 72000u / 455);
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::samplingStep(60, 10), 1u);
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::samplingStep(100, 10), 3u);  // 100 div 32
    const RouteDescent descent = routeDescent();
    const auto long_ = profilePainter(routeSnapshotAt(0), descent.track, descent.altitudes);
    const auto samples = long_.sampledPoints(455.3);
    EXPECT_LT(samples.size(), 2u * 455);
    // Steps of 158 would end at index 71890, since 71999 isn't a multiple. The last point has to
    // be added separately or the curve would stop short of the run's end.
    EXPECT_EQ(samples.back(), descent.altitudes.back());
}

TEST(ElevationProfilePainter, FillColours) {
    // The hue runs from green through yellow to red. A straight blend of green and red would give
    // a darker tone in the middle than this bright yellow.
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::speedHueColor(0).rgba(), 0xFF31F631u);
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::speedHueColor(0.5).rgba(), 0xFFF6F631u);
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::speedHueColor(1).rgba(), 0xFFF63131u);

    const std::vector<TelemetryAltitudePoint> samples{{0, 10}, {500, 20}, {1000, 15}};
    const auto noTrack = profilePainter(routeSnapshotAt(0), {}, samples);
    const auto stops = noTrack.speedGradientFor(samples);
    ASSERT_TRUE(stops);
    for (const auto& stop : *stops) {
        // rgb() reports the colour as opaque, so the fill's opacity doesn't disturb this
        // comparison and is checked on its own below.
        EXPECT_EQ(stop.second.rgb(), 0xFF31F631u);
        EXPECT_NEAR(stop.second.alphaF(), 0.42, 0.01);
    }

    // Two points at one time: T becomes 1 and the fill is the solid green.
    const std::vector<TelemetryAltitudePoint> sameTime{{1000, 10}, {1000, 40}};
    const auto sameTimeProfile = profilePainter(routeSnapshotAt(1000), {}, sameTime);
    // A gradient needs a stretch of time to spread over. With none there are no stops, and the
    // empty result tells the painter to use a solid fill.
    EXPECT_FALSE(sameTimeProfile.speedGradientFor(sameTime));
    const auto g = DirtbikeAltitudeGraphPainter::geometryFor({480, 270});
    // The time span is used as a divisor, so 1 replaces 0.
    EXPECT_DOUBLE_EQ(sameTimeProfile.axesFor(g.plot).span, 1);
    const QImage image = routeRender(sameTimeProfile, 480, 270);
    EXPECT_TRUE(image.rect().contains(QPoint(static_cast<int>(g.plot.left()) + 2, static_cast<int>(g.inner.bottom()) - 3)));

    // With track points the gradient follows their speed.
    const SharedList<TelemetryTrackPoint> fast(routeTrack({{0, 0, 0}, {0, 0, 1}}));
    const auto gradient = profilePainter(routeSnapshotAt(0), fast, samples);
    const auto fastStops = gradient.speedGradientFor(samples);
    ASSERT_TRUE(fastStops);
    EXPECT_EQ(fastStops->back().second.rgb(), 0xFFF63131u);
    // The track has speed 0 at 0 ms and 1 at 1000 ms, so halfway between the points the speed is
    // interpolated to 0.5 and not taken from the nearest one.
    EXPECT_DOUBLE_EQ(gradient.gradientSpeedNormAt(500), 0.5);
}

TEST(ElevationProfilePainter, TextsAndLabels) {
    TelemetrySnapshot snapshot = routeSnapshotAt(0);
    snapshot.altitudeFt = 1000;
    snapshot.speedMph = 10;
    snapshot.speedKmh = 99.6;
    const auto metric = profilePainter(snapshot, {}, {}, DirtbikeAltitudeFillMode::solid, DirtbikeAltitudeUnit::meters,
                                       SpeedometerUnit::kph);
    // 1000 × 0.3048 = 304.8, rounded to 305.
    EXPECT_EQ(metric.formatProfileAltitude(), QStringLiteral("305 m"));
    EXPECT_EQ(metric.formatProfileSpeed(), QStringLiteral("100 kph"));  // the snapshot's km/h, not a conversion
    snapshot.altitudeFt = std::numeric_limits<double>::quiet_NaN();
    // Finite but far too large for an int. The expected text stops at 10^15, while the NaN
    // altitude becomes dashes with the unit still attached.
    snapshot.speedMph = 1e300;
    const auto broken = profilePainter(snapshot, {}, {});
    EXPECT_EQ(broken.formatProfileAltitude(), QStringLiteral("-- ft"));
    EXPECT_EQ(broken.formatProfileSpeed(), QStringLiteral("1000000000000000 mph"));
    routeRender(broken, 480, 270);

    // The area covers x from 10 to 210 and y from 20 to 50. A label 40 wide can start between 10
    // and 170, so the anchors at 5 and 300 land on those limits, and its top at 23 is the anchor's
    // 28 less half the height of 10. A 45 high label would need to start at 5 to fit the bottom;
    // the upper edge wins, so it starts at 20.
    const QRectF inner(10, 20, 200, 30);
    // A label follows the anchor but stays inside R.
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::readoutLabelTopLeft(inner, {40, 10}, 35, 20, {5, 28}), QPointF(10, 23));
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::readoutLabelTopLeft(inner, {40, 10}, 35, 20, {300, 28}), QPointF(170, 23));
    // A label taller than R hangs from R's top.
    EXPECT_EQ(DirtbikeAltitudeGraphPainter::readoutLabelTopLeft(inner, {40, 45}, 35, 20, {100, 28}).y(), 20);
}

TEST(ElevationProfilePainter, RendersTheDescent) {
    const RouteDescent descent = routeDescent();
    TelemetrySnapshot snapshot = routeSnapshotAt(descent.altitudes[30000].ctsMs);
    // Taken from the same index as the time, so the cursor sits on the curve itself and not above
    // or below it.
    snapshot.altitudeFt = descent.altitudes[30000].altitudeFt;
    snapshot.speedMph = 23;
    for (const auto& [w, h] : {std::pair{480, 270}, std::pair{1920, 1080}}) {
        const auto painter = profilePainter(snapshot, descent.track, descent.altitudes);
        const QImage image = routeRender(painter, w, h);
        const QPointF cursor = painter.cursorAt(QSizeF(w, h));
        // The dot is painted over the curve, fill and cursor line, so its near-white centre must
        // show unmixed.
        EXPECT_EQ(image.pixel(cursor.toPoint()), 0xFFF8FAFC);
        const auto g = DirtbikeAltitudeGraphPainter::geometryFor(QSizeF(w, h));
        // The cursor's vertical line crosses the plot's lower part.
        EXPECT_GT(qBlue(image.pixel(QPoint(static_cast<int>(std::round(cursor.x())), static_cast<int>(g.plot.bottom()) - 2))), 150);
        saveRouteRender(image, QStringLiteral("elevation_profile_%1x%2").arg(w).arg(h));
    }
}

}  // namespace
}  // namespace kestrovan
