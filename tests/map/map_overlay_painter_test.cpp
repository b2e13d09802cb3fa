/*
 * Renders the map overlay painter into small images and checks chosen pixels against positions and
 * colours worked out by hand. The helpers build basemaps, tracks and settings around one place,
 * (47.5, 8.25), so that a track falls on its basemap without further alignment. The tests go from
 * the fallback picture to the schematic route and then to the trail over a basemap, followed by
 * speed colours, the clip shape and the trail geometry cache. Sample points are mostly given in
 * the painter's scale unit, which for a 300 × 200 image is 200 / 240. The geometry cache and its
 * build counter are shared by all painters, so the cache test clears the one and measures the
 * other from a starting value.
 */
#include "app/map/map_overlay_painter.h"

#include "app/util/web_mercator.h"
#include "tests/support/painted_images.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

QString mapScreenshotPath(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/map_overlay_painter";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

QImage render(const MapOverlayPainter& painter, QSize size = QSize(300, 200)) {
    return testkit::renderCanvasPainter(painter, size);
}

TelemetryTrackPoint fix(double latitude, double longitude, double x = 0, double y = 0, double speedNorm = 0) {
    TelemetryTrackPoint point;
    point.latitude = latitude;
    point.longitude = longitude;
    point.xMeters = x;
    point.yMeters = y;
    point.speedNorm = speedNorm;
    return point;
}

// A basemap of 4 × 4 tiles at zoom 16 around (47.5, 8.25), drawn as tiles of alternating colours.
std::shared_ptr<const MapBasemap> generatedBasemap(QColor fill = QColor(), int tiles = 4, int zoom = 16) {
    auto basemap = std::make_shared<MapBasemap>();
    basemap->zoom = zoom;
    // At scale 2 a tile of 256 world pixels covers 512 image pixels, which is where the 512s below
    // come from.
    basemap->scale = 2;
    const double x = lonToWorldPixelX(zoom, 8.25), y = latToWorldPixelY(zoom, 47.5);
    // The origin is snapped down to a tile boundary, as real tiles would be. At zoom 16 longitude
    // 8.25 lies at tile 34269.87; less half of 4 tiles and floored this gives column 34267, so the
    // point is about 2.87 tiles from the left edge and not exactly in the middle.
    basemap->originX = std::floor(x / 256 - tiles / 2.0) * 256;
    basemap->originY = std::floor(y / 256 - tiles / 2.0) * 256;
    basemap->image = QImage(tiles * 512, tiles * 512, QImage::Format_ARGB32_Premultiplied);
    QPainter canvas(&basemap->image);
    for (int row = 0; row < tiles; ++row)
        for (int column = 0; column < tiles; ++column) {
            // A fully transparent QColor(0, 0, 0, 0) still counts as valid and is used as the
            // fill; only a default QColor() selects the chequered pattern.
            const QColor tile = fill.isValid() ? fill : ((row + column) % 2 ? QColor(0xE8, 0xE4, 0xD8) : QColor(0xD0, 0xE6, 0xC8));
            canvas.fillRect(column * 512, row * 512, 512, 512, tile);
            if (!fill.isValid()) {
                canvas.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 6));
                canvas.drawLine(column * 512, row * 512 + 256, column * 512 + 512, row * 512 + 256);
            }
        }
    return basemap;
}

// A loop of a few hundred metres around (47.5, 8.25) with rising speed.
SharedList<TelemetryTrackPoint> loopTrack(int n = 200) {
    std::vector<TelemetryTrackPoint> points;
    for (int i = 0; i < n; ++i) {
        // The angle stops one step short of a full turn, so the last point does not repeat the
        // first.
        const double a = 2 * M_PI * i / n;
        // The degrees and metres describe roughly the same circle: 0.002° of latitude is about 222
        // m, and 0.003° of longitude at 47.5° is about 225 m. Dividing by n - 1 gives the last
        // point a speed of exactly 1, and it needs n to be at least 2.
        points.push_back(fix(47.5 + 0.002 * std::sin(a), 8.25 + 0.003 * std::cos(a), 220 * std::cos(a),
                             220 * std::sin(a), double(i) / (n - 1)));
    }
    return points;
}

MapOverlaySettings rectangleSettings() {
    MapOverlaySettings settings;
    settings.shape = MapOverlayShape::rectangle;
    return settings;
}

// Alpha is compared as well, so a translucent pixel does not pass for an opaque one of the same
// colour.
bool nearColor(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// How many columns of the middle row carry the label's light pixels.
int labelColumns(const QImage& image) {
    // The threshold of 100 lies well above the slate background, whose lightness is about 44. The
    // band is 13 rows high, so the label need not sit on the exact middle row.
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        bool light = false;
        for (int y = image.height() / 2 - 6; y <= image.height() / 2 + 6; ++y)
            light = light || image.pixelColor(x, y).lightness() > 100;
        // The flag adds 0 or 1, so a column counts once however many light pixels it has.
        columns += light;
    }
    return columns;
}

const QColor kSlate = QColor::fromRgba(0xFF1E293B);

TEST(MapOverlayPainter, FallbackGridLabelsAndAttribution) {
    MapOverlaySettings settings = rectangleSettings();
    // The arrow is switched on for both pictures, so its absence from the first is due to the
    // missing basemap and not to the setting.
    settings.showNorthArrow = true;
    const QImage bare = render(MapOverlayPainter(nullptr, {}, {}, settings));
    bare.save(mapScreenshotPath("fallback-grid"));
    EXPECT_TRUE(nearColor(bare.pixelColor(30, 30), kSlate));
    EXPECT_TRUE(nearColor(bare.pixelColor(290, 190), kSlate));  // no attribution
    // The arrow's centre is 14 units in from the top-right corner, and 14 × 200 / 240 is about
    // 11.7 pixels, so the sample is near x = 288.
    EXPECT_TRUE(nearColor(bare.pixelColor(300 - 14 * 200 / 240.0, 20), kSlate));  // no north arrow
    // The width of the short label is the yardstick for the longer one in the next picture, which
    // avoids depending on the font's actual size.
    const int mapLabel = labelColumns(bare);
    EXPECT_GT(mapLabel, 5);

    // A basemap but a single point: "No GPS route", with the attribution and the north arrow.
    const QImage onePoint = render(MapOverlayPainter(generatedBasemap(), std::vector<TelemetryTrackPoint>{fix(47.5, 8.25)}, {}, settings));
    EXPECT_GT(labelColumns(onePoint), mapLabel * 2);
    EXPECT_FALSE(nearColor(onePoint.pixelColor(292, 194), kSlate, 6));
    const double s = 200 / 240.0;
    EXPECT_GT(onePoint.pixelColor(int(300 - 14 * s), int(14 * s)).lightness(), 120);  // the arrow over the slate
}

TEST(MapOverlayPainter, SchematicRouteWithoutABasemapScalesAxesApartWithYUp) {
    MapOverlaySettings settings = rectangleSettings();
    settings.trailColorMode = MapTrailColorMode::solid;
    settings.trailColor = QColor::fromRgba(0xFFFF00FF);
    settings.markerHeadingRotate = false;
    TelemetrySnapshot snapshot;
    // The snapshot carries only track metres and no latitude or longitude, which is enough to
    // place the marker on the schematic route.
    snapshot.trackX = 1000;
    snapshot.trackY = 10;
    // The two points are 1000 m apart in x and 10 m in y. With one common scale the line would be
    // almost flat; with separate scales it runs from corner to corner.
    const std::vector<TelemetryTrackPoint> track{fix(47.5, 8.25, 0, 0), fix(47.5, 8.26, 1000, 10)};
    const QImage image = render(MapOverlayPainter(nullptr, track, snapshot, settings));
    const double s = 200 / 240.0, p = 14 * s;
    // From bottom-left to top-right, although the ride rose 10 m over 1 km.
    EXPECT_TRUE(nearColor(image.pixelColor(int(p + 30), int(200 - p - 30 * (200 - 2 * p) / (300 - 2 * p))), QColor(255, 0, 255), 40));
    EXPECT_TRUE(nearColor(image.pixelColor(int(300 - p), int(p)), QColor::fromRgba(0xFF38BDF8), 10));  // the marker
    EXPECT_TRUE(nearColor(image.pixelColor(290, 190), kSlate));  // no attribution

    // Follow mode whose window leaves the basemap: the schematic route, but the attribution too.
    settings.mode = MapViewMode::follow;
    // A single yellow tile makes any drawing of the basemap easy to tell from the fallback.
    const auto small = generatedBasemap(QColor(Qt::yellow), 1, 16);
    const QImage outside = render(MapOverlayPainter(small, track, snapshot, settings));
    EXPECT_TRUE(nearColor(outside.pixelColor(int(300 - p), int(p)), QColor::fromRgba(0xFF38BDF8), 10));
    EXPECT_FALSE(nearColor(outside.pixelColor(292, 194), kSlate, 6));
    EXPECT_NE(outside.pixelColor(30, 100), QColor(Qt::yellow));
}

TEST(MapOverlayPainter, OverviewDrawsTheBasemapTrailAndMarkerWithOpacity) {
    MapOverlaySettings settings = rectangleSettings();
    // With the trail off, the pixel at (20, 20) shows the basemap alone.
    settings.showTrail = false;
    const auto red = generatedBasemap(QColor(Qt::red));
    const SharedList<TelemetryTrackPoint> track = loopTrack();
    EXPECT_EQ(render(MapOverlayPainter(red, track, {}, settings)).pixelColor(20, 20), QColor(255, 0, 0, 255));
    settings.layerOpacity = 0.5;
    const QColor half = render(MapOverlayPainter(red, track, {}, settings)).pixelColor(20, 20);
    // Half of 255 is 127.5, hence 128 with a little room for rounding.
    EXPECT_NEAR(half.alpha(), 128, 2);

    // The trail over a transparent basemap: the casing alone shows black at 0.35 × 0.5.
    settings.showTrail = true;
    settings.trailColorMode = MapTrailColorMode::solid;
    settings.markerHeadingRotate = false;
    const auto clear = generatedBasemap(QColor(0, 0, 0, 0));
    const std::vector<TelemetryTrackPoint> line{fix(47.5, 8.245), fix(47.5, 8.255)};
    // Both points share a latitude, so the line runs level through the vertical middle at y = 480.
    const QImage trail = render(MapOverlayPainter(clear, line, {}, settings), QSize(960, 960));
    // s = 4: the casing reaches 12 px from the line, the trail 8 px.
    EXPECT_NEAR(trail.pixelColor(300, 480 + 10).alpha(), 0.175 * 255, 4);
    const QColor core = trail.pixelColor(300, 480);
    // The trail at 0.5 lies over the casing at 0.175, which shows through the remaining half: 0.5
    // + 0.0875 = 0.5875, or about 150 of 255.
    EXPECT_NEAR(core.alpha(), (0.5 + 0.175 * 0.5) * 255, 10);

    // Starting from fresh settings keeps the half opacity and the solid colour out of the pictures
    // that follow.
    settings = MapOverlaySettings{};
    settings.showNorthArrow = true;
    TelemetrySnapshot snapshot;
    // Point 150 of 200 is three quarters of the way round, where the sine is -1 and the cosine 0:
    // the southernmost point of the loop, (47.498, 8.25).
    snapshot.latitude = track[150].latitude;
    snapshot.longitude = track[150].longitude;
    snapshot.headingDeg = 90;
    render(MapOverlayPainter(generatedBasemap(), track, snapshot, settings), QSize(400, 300)).save(mapScreenshotPath("overview"));
    settings.mode = MapViewMode::follow;
    settings.followZoom = 16;
    settings.shape = MapOverlayShape::circle;
    const QImage follow = render(MapOverlayPainter(generatedBasemap(), track, snapshot, settings), QSize(300, 300));
    follow.save(mapScreenshotPath("follow-arrow"));
    EXPECT_TRUE(nearColor(follow.pixelColor(150, 150), QColor::fromRgba(0xFF38BDF8), 10));  // the arrow in the middle
}

TEST(MapOverlayPainter, SpeedBucketsAndTheirColours) {
    EXPECT_EQ(mapSpeedBucket(0.5), 32);
    // A speed that is not a number counts as the slowest, and one above the range lands in the
    // last bucket, so the index stays usable for a table of 64.
    EXPECT_EQ(mapSpeedBucket(NAN), 0);
    EXPECT_EQ(mapSpeedBucket(7), 63);
    EXPECT_EQ(mapSpeedColor(0), QColor::fromRgba(0xFF22C55E));
    EXPECT_EQ(mapSpeedColor(1), QColor::fromRgba(0xFFEF4444));
    EXPECT_EQ(mapSpeedColor(NAN), QColor::fromRgba(0xFF22C55E));

    std::vector<TelemetryTrackPoint> points;
    // Every seventh point, starting with the first, has no usable speed. The others run through
    // 0.00 to 1.00 in hundredths, so the whole range of buckets is exercised.
    for (int i = 0; i < 1000; ++i) points.push_back(fix(47.5 + i * 1e-5, 8.25, 0, 0, i % 7 == 0 ? NAN : (i % 101) / 100.0));
    const SharedList<TelemetryTrackPoint> track(points);
    const auto basemap = generatedBasemap();
    const MapTrailGeometry speed = MapOverlayPainter::buildTrailGeometry(*basemap, track, MapOverlaySettings{});
    EXPECT_LE(speed.usedBuckets.size(), 64u);  // at most 65 strokes with the casing
    EXPECT_EQ(speed.usedBuckets.front(), 0);   // the NaN first segment goes with speed 0
    EXPECT_EQ(*speed.bucketColors[0], QColor::fromRgba(0xFF22C55E));
    EXPECT_TRUE(speed.bucketColors[32].has_value());
    const MapTrailGeometry solid = MapOverlayPainter::buildTrailGeometry(
        *basemap, track, MapOverlaySettings{}.copyWith({.trailColorMode = MapTrailColorMode::solid}));
    // In solid mode all segments share bucket 0, so the trail is a single stroke whatever the
    // speeds are.
    EXPECT_EQ(solid.usedBuckets, std::vector<int>{0});
    // The bounds are in world pixels measured from the basemap's origin, not in image pixels. All
    // points share one longitude, so the minimum is that longitude's own offset, about 2.87 × 256
    // = 734.
    EXPECT_DOUBLE_EQ(speed.minX, lonToWorldPixelX(16, 8.25) - basemap->originX);
}

TEST(MapOverlayPainter, CircleShapeAndScaleUnit) {
    EXPECT_DOUBLE_EQ(MapOverlayPainter::scaleUnit(QSizeF(300, 200)), 200 / 240.0);
    // The unit is the shorter side over 240, held between 0.6 and 4: 50 / 240 is about 0.21 and is
    // raised, 2000 / 240 is about 8.3 and is cut.
    EXPECT_DOUBLE_EQ(MapOverlayPainter::scaleUnit(QSizeF(50, 50)), 0.6);
    EXPECT_DOUBLE_EQ(MapOverlayPainter::scaleUnit(QSizeF(2000, 2000)), 4.0);
    // The circle's diameter is the shorter side and it is centred, so 300 - 200 leaves 50 pixels
    // free on each side.
    EXPECT_EQ(MapOverlayPainter::shapePath(MapOverlayShape::circle, QSizeF(300, 200)).boundingRect(), QRectF(50, 0, 200, 200));
    MapOverlaySettings settings;
    settings.shape = MapOverlayShape::circle;
    const QImage image = render(MapOverlayPainter(nullptr, {}, {}, settings));
    EXPECT_EQ(image.pixelColor(20, 20).alpha(), 0);    // outside the clip circle
    // This point is inside the circle's bounding square but about 127 pixels from the centre, so
    // it shows that the clip is round.
    EXPECT_EQ(image.pixelColor(60, 190).alpha(), 0);
    const double s = 200 / 240.0;
    EXPECT_GT(image.pixelColor(150, 1).lightness(), 120);  // the frame at radius 100 − s
    EXPECT_TRUE(nearColor(image.pixelColor(150, 30), kSlate, 6));
}

TEST(MapOverlayPainter, GeometryIsCachedForFourCombinations) {
    // Geometry left by earlier tests could otherwise answer the first render and hide a build.
    MapOverlayPainter::clearTrailCache();
    const auto basemap = generatedBasemap();
    const SharedList<TelemetryTrackPoint> track = loopTrack();
    MapOverlaySettings settings;
    const int before = MapOverlayPainter::trailGeometryBuilds();
    render(MapOverlayPainter(basemap, track, {}, settings));
    // The north arrow has no part in the trail's geometry, so this render must reuse the first
    // one's.
    render(MapOverlayPainter(basemap, track, {}, settings.copyWith({.showNorthArrow = true})));
    EXPECT_EQ(MapOverlayPainter::trailGeometryBuilds(), before + 1);
    // An equal but separate track list is another combination.
    render(MapOverlayPainter(basemap, SharedList<TelemetryTrackPoint>(track.items()), {}, settings));
    EXPECT_EQ(MapOverlayPainter::trailGeometryBuilds(), before + 2);
    // Each colour is a combination of its own. With the two already kept that makes five, one more
    // than the cache holds.
    for (QRgb colour : {0xFF000001u, 0xFF000002u, 0xFF000003u})
        render(MapOverlayPainter(basemap, track, {},
                                 settings.copyWith({.trailColorMode = MapTrailColorMode::solid, .trailColor = QColor::fromRgba(colour)})));
    EXPECT_EQ(MapOverlayPainter::trailCacheSize(), 4);
    render(MapOverlayPainter(basemap, track, {}, settings));  // the first was pushed out
    // Two builds for the track lists, three for the colours and one for the entry that had been
    // dropped make six.
    EXPECT_EQ(MapOverlayPainter::trailGeometryBuilds(), before + 6);

    MapOverlayPainter a(basemap, track, {}, settings);
    EXPECT_FALSE(MapOverlayPainter(basemap, track, {}, settings).shouldRepaint(a));
    TelemetrySnapshot moved;
    moved.latitude = 47.5;
    EXPECT_TRUE(MapOverlayPainter(basemap, track, moved, settings).shouldRepaint(a));
    // The new basemap has the same content but is another object, and that alone calls for a
    // repaint.
    EXPECT_TRUE(MapOverlayPainter(generatedBasemap(), track, {}, settings).shouldRepaint(a));
}

}  // namespace
}  // namespace kestrovan
