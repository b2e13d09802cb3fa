/*
 * Checks the path from a position on the globe to the map tiles behind an overlay. Latitude and
 * longitude become world pixels at a zoom, a request is a rectangle in those pixels, and its cache
 * key names the tiles the rectangle touches. In follow mode the rectangle surrounds one position;
 * otherwise it is fitted around the whole track. Points with a NaN coordinate must not reach the
 * arithmetic, since one NaN would spread into the edges, so many cases mix them in.
 */
#include "app/map/map_basemap.h"
#include "app/map/map_basemap_request.h"
#include "app/map/map_tile_coord.h"
#include "app/util/web_mercator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

TelemetryTrackPoint at(double latitude, double longitude) {
    TelemetryTrackPoint point;
    point.latitude = latitude;
    point.longitude = longitude;
    return point;
}

// The world is a square of 256 × 2^zoom pixels: 256 at zoom 0, 2048 at zoom 3. The poles would lie
// infinitely far away in this projection, so latitude is held at the edges, and longitude 190
// stops at 180 instead of wrapping round to -170.
TEST(WebMercator, ClampsToThePlaneEdges) {
    EXPECT_DOUBLE_EQ(lonToWorldPixelX(0, 0), 128);
    EXPECT_NEAR(latToWorldPixelY(0, 0), 128, 1e-9);
    EXPECT_NEAR(latToWorldPixelY(3, 90), 0, 1e-6);
    EXPECT_NEAR(latToWorldPixelY(3, -90), 256 * 8, 1e-6);
    EXPECT_DOUBLE_EQ(lonToWorldPixelX(2, 190), lonToWorldPixelX(2, 180));
    EXPECT_DOUBLE_EQ(lonToWorldPixelX(2, 180), 1024);
}

TEST(MapBasemapRequest, TileSpanAndCacheKey) {
    // The right edge lies exactly on the border at 5 × 256 and does not touch a sixth tile.
    const MapBasemapRequest exact{QStringLiteral("streets"), 15, 0, 0, 5 * 256, 256, 2};
    EXPECT_EQ(exact.columns(), 5);
    EXPECT_EQ(exact.rows(), 1);
    // Partly covered tiles count in full. The right edge reaches one pixel into column 5375, which
    // gives columns 5371 to 5375, and rows 12400 to 12403: 5x4.
    const MapBasemapRequest shifted{QStringLiteral("topo"), 15, 5371 * 256 + 10, 12400 * 256 + 3, 5375 * 256 + 1,
                                    12403 * 256 + 200, 2};
    EXPECT_EQ(shifted.cacheKey(), QStringLiteral("topo/z15/s2/x5371/y12400/5x4"));
}

TEST(MapBasemapRequest, FollowWindowAroundThePosition) {
    MapOverlaySettings settings;
    settings.mode = MapViewMode::follow;
    settings.followZoom = 15;
    settings.style = MapStyleId::satellite;
    TelemetrySnapshot snapshot;
    snapshot.latitude = 47.5;
    snapshot.longitude = 8.25;
    // The track's point at 1, 1 is a decoy: a position in the snapshot goes before the track.
    const auto request = buildMapBasemapRequest(QSizeF(1920, 1080), 2, settings, snapshot,
                                                std::vector<TelemetryTrackPoint>{at(1, 1)});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->styleId, QStringLiteral("satellite"));
    EXPECT_EQ(request->zoom, 15);
    EXPECT_EQ(request->scale, 2);
    // The view counts as 512 world pixels wide whatever its real width, and its height follows the
    // aspect ratio: 1080 / 1920 × 512 = 288. Another 512 is added to both, 256 on each side of the
    // centre, which gives 1024 × 800.
    EXPECT_DOUBLE_EQ(request->right - request->left, 1024);
    EXPECT_DOUBLE_EQ(request->bottom - request->top, 1080.0 / 1920 * 512 + 512);
    EXPECT_DOUBLE_EQ((request->left + request->right) / 2, lonToWorldPixelX(15, 8.25));
    EXPECT_NEAR((request->top + request->bottom) / 2, latToWorldPixelY(15, 47.5), 1e-6);

    // Without a position in the snapshot the track's last point leads.
    const auto fromTrack = buildMapBasemapRequest(QSizeF(20, 10), 2, settings, TelemetrySnapshot{},
                                                  std::vector<TelemetryTrackPoint>{at(1, 1), at(47.5, 8.25)});
    ASSERT_TRUE(fromTrack);
    EXPECT_DOUBLE_EQ((fromTrack->left + fromTrack->right) / 2, lonToWorldPixelX(15, 8.25));
    EXPECT_DOUBLE_EQ(fromTrack->bottom - fromTrack->top, 512 + 512);  // 20 × 10 counts as 64 × 64
}

TEST(MapBasemapRequest, OverviewFitsTheTrack) {
    const MapOverlaySettings overview;
    EXPECT_FALSE(buildMapBasemapRequest(QSizeF(300, 200), 2, overview, {}, SharedList<TelemetryTrackPoint>{}));
    // Each point has only half a position, so the track is as good as empty and no request is
    // made.
    EXPECT_FALSE(buildMapBasemapRequest(QSizeF(300, 200), 2, overview, {},
                                        std::vector<TelemetryTrackPoint>{at(NAN, 8), at(47, NAN)}));

    // A single point pads 6 world pixels each way, so the deepest zoom fits.
    const auto single = buildMapBasemapRequest(QSizeF(64, 64), 2, overview, {}, std::vector<TelemetryTrackPoint>{at(47, 8)});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->zoom, 19);

    // A ride of a few kilometres with one point lacking its position: edges stay finite and the
    // chosen zoom is the deepest one whose fitted rectangle is no bigger than the view.
    const std::vector<TelemetryTrackPoint> ride{at(47.00, 8.00), at(47.02, 8.03), at(NAN, NAN), at(47.04, 8.01)};
    const auto fitted = buildMapBasemapRequest(QSizeF(400, 300), 2, overview, {}, ride);
    ASSERT_TRUE(fitted);
    for (double edge : {fitted->left, fitted->top, fitted->right, fitted->bottom}) EXPECT_TRUE(std::isfinite(edge));
    EXPECT_LE(fitted->right - fitted->left, 400 + 1e-9);
    EXPECT_LE(fitted->bottom - fitted->top, 300 + 1e-9);
    // One zoom deeper doubles the distances between the points. If that rectangle no longer fits
    // on one side, no deeper zoom can fit either.
    const QRectF deeper = fitTrackPixelRect(ride, fitted->zoom + 1, 300, 400);
    EXPECT_TRUE(deeper.width() > 400 || deeper.height() > 300);
    // The fitted rectangle takes the view's 4:3 shape, not the track's own, so the map fills the
    // view undistorted.
    EXPECT_NEAR((fitted->right - fitted->left) / (fitted->bottom - fitted->top), 400.0 / 300, 1e-9);
}

TEST(WebMercator, ZoomPowersAreExactAndBasemapsPlacePoints) {
    // Compared without tolerance: 524288 is 2^19, and a power of two must come out exact even at
    // this zoom.
    EXPECT_EQ(lonToWorldPixelX(19, 180), 256.0 * 524288);
    EXPECT_NEAR(latToWorldPixelY(0, 0), 128, 1e-12);
    MapBasemap basemap;
    basemap.zoom = 15;
    basemap.originX = 5371 * 256.0;
    basemap.originY = 12400 * 256.0;
    basemap.scale = 2;
    // The origin is in world pixels and the result in image pixels, so the origin is taken off
    // first and the scale applied afterwards.
    const QPointF p = projectOntoBasemap(basemap, 47.5, 8.25);
    EXPECT_DOUBLE_EQ(p.x(), (lonToWorldPixelX(15, 8.25) - basemap.originX) * 2);
    EXPECT_DOUBLE_EQ(p.y(), (latToWorldPixelY(15, 47.5) - basemap.originY) * 2);
}

TEST(MapTileCoord, KeyAndFileName) {
    const MapTileCoord tile{QStringLiteral("topo"), 14, 2686, 6200, 2};
    EXPECT_EQ(tile.key(), QStringLiteral("topo/14/2686/6200@2"));
    // A literal on purpose. Stored tiles are looked up by this name, so a change in how it is made
    // would leave the files already on disk unfound.
    EXPECT_EQ(mapTileFileName(tile), QStringLiteral("14c1cb965aed48cf3a671fde3ba720e806b38d0625de05a5e2af797f155198db.tile"));
    // Here all edges lie on tile borders, and the end borders add no tile: 5376 - 5371 = 5 columns
    // and 12404 - 12400 = 4 rows.
    const MapBasemapRequest request{QStringLiteral("streets"), 15, 5371 * 256.0, 12400 * 256.0, 5376 * 256.0, 12404 * 256.0, 2};
    EXPECT_EQ(request.cacheKey(), QStringLiteral("streets/z15/s2/x5371/y12400/5x4"));
}

TEST(MapBasemapRequest, LongTracksAreThinnedKeepingTheLastPoint) {
    // Each point carries its index as its time, so the checks can tell which points were kept.
    const auto trackOf = [](int n) {
        std::vector<TelemetryTrackPoint> points(n);
        for (int i = 0; i < n; ++i) points[i].ctsMs = i;
        return SharedList<TelemetryTrackPoint>(std::move(points));
    };
    const SharedList<TelemetryTrackPoint> short1500 = trackOf(1500);
    // Up to 1500 points the same list comes back without a copy of its items.
    EXPECT_TRUE(decimateTrackPoints(short1500).sharesItemsWith(short1500));
    struct Case { int n; std::size_t kept; };
    // The step is n / 1500 rounded up. 1501 points give step 2 and keep 0, 2, ... 1500, which is
    // 751; 4000 give step 3 and keep 0, 3, ... 3999, which is 1334.
    for (const Case c : {Case{1501, 751}, Case{3001, 1001}, Case{4000, 1334}}) {
        const auto thinned = decimateTrackPoints(trackOf(c.n));
        EXPECT_EQ(thinned.size(), c.kept) << c.n;
        EXPECT_EQ(thinned.back().ctsMs, c.n - 1) << c.n;
        EXPECT_EQ(thinned[1].ctsMs, std::ceil(c.n / 1500.0)) << c.n;
    }
}

TEST(MapBasemapRequest, PointsWithoutAPositionNeverMakeARequest) {
    MapOverlaySettings follow;
    follow.mode = MapViewMode::follow;
    // The snapshot has none and the last point is NaN: the last point that has one leads.
    const auto fromEarlier = buildMapBasemapRequest(QSizeF(300, 200), 1, follow, {},
                                                    std::vector<TelemetryTrackPoint>{at(47.5, 8.25), at(NAN, NAN)});
    ASSERT_TRUE(fromEarlier);
    // followZoom is not set in this test, so 15 is its default.
    EXPECT_DOUBLE_EQ((fromEarlier->left + fromEarlier->right) / 2, lonToWorldPixelX(15, 8.25));
    EXPECT_FALSE(buildMapBasemapRequest(QSizeF(300, 200), 1, follow, {},
                                        std::vector<TelemetryTrackPoint>{at(NAN, 8), at(NAN, NAN)}));
    // A longitude alone does not make the snapshot a position. The search goes on to the track,
    // finds nothing there either, and no request is made.
    TelemetrySnapshot halfKnown;
    halfKnown.latitude = NAN;
    halfKnown.longitude = 8;
    EXPECT_FALSE(buildMapBasemapRequest(QSizeF(300, 200), 1, follow, halfKnown, std::vector<TelemetryTrackPoint>{at(NAN, 1)}));

    // NaN points among others change nothing in an overview.
    const MapOverlaySettings overview;
    const std::vector<TelemetryTrackPoint> clean{at(47.00, 8.00), at(47.02, 8.03)};
    const std::vector<TelemetryTrackPoint> mixed{at(47.00, 8.00), at(NAN, 8.01), at(47.02, 8.03), at(47.01, NAN)};
    // The requests are compared as a whole, so the zoom and the edges must agree, not just the
    // tiles they cover.
    EXPECT_EQ(buildMapBasemapRequest(QSizeF(300, 200), 2, overview, {}, mixed),
              buildMapBasemapRequest(QSizeF(300, 200), 2, overview, {}, clean));
}

}  // namespace
}  // namespace kestrovan
