// The camera sample's GPS drives a whole map: an overview request, its tiles from the stand-in
// through the disk cache, and the route and marker painted over the basemap with the attribution.

#include "app/map/map_api_usage_logger.h"
#include "app/map/map_overlay_painter.h"
#include "app/map/map_tile_basemap_provider.h"
#include "app/util/web_mercator.h"

#include "app/account/billing_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "tests/support/await_task.h"
#include "tests/support/fixture_telemetry.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/standin_server.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(MapOverlayFixture, TheCameraSamplesRouteOverStandInTiles) {
    const QString document = testkit::fixtureTelemetryDocumentPath();
    ASSERT_FALSE(document.isEmpty());
    const TelemetryDataset dataset = parseTelemetryDatasetFromFile(document);
    const SharedList<TelemetryTrackPoint>& track = dataset.trackPoints;
    // The test stops here on a short track, because the fitting loop and track.back() further down
    // need points to work with.
    ASSERT_GE(track.size(), 40u);
    for (const TelemetryTrackPoint& point : track) {
        // A thousandth of a degree is about 111 m of latitude, and at this latitude about 93 m of
        // longitude, so every point must lie close to one spot.
        EXPECT_NEAR(point.latitude, 33.1257, 0.001);
        EXPECT_NEAR(point.longitude, -117.3313, 0.001);
    }

    testkit::ScopedSupportDir support;
    testkit::StandinServer server;
    const QString email = QStringLiteral("pilot@example.com");
    const QString password = server.addUser(email);
    ASSERT_TRUE(server.start());
    testkit::RecordingAnalytics analytics;
    BillingState account(&analytics, BillingState::Services{.store = std::make_shared<testkit::MemoryCredentialStore>(),
                                                            .supportDirectory = support.path(),
                                                            .serverBaseUrl = server.baseUrl()});
    // Signing in comes before any tile is asked for, because the tile source reads its access
    // token from this account.
    ASSERT_TRUE(testkit::awaitTask(account.signIn(email, password)));
    MapApiUsageLogger logger(support.filePath("logs/map_api_usage.jsonl"));
    // The lambda holds the account by reference and reads the address and token when it is called.
    // The account and the logger are declared earlier, so they outlive the source that uses them.
    auto http = std::make_shared<HttpMapTileSource>(
        [&account]() -> MapTileCredentials { return {account.serverBaseUrl(), account.accessToken()}; },
        []() -> QCoro::Task<void> { co_return; }, &logger);
    auto disk = std::make_shared<DiskCachedMapTileSource>(http, support.filePath("map_cache"));
    TileMapBasemapProvider provider(disk);

    MapOverlaySettings settings;
    settings.shape = MapOverlayShape::rectangle;
    settings.markerHeadingRotate = false;
    const QSize size(480, 320);
    // The snapshot is left empty, so the window can only come from the track's own extent.
    const auto request = buildMapBasemapRequest(QSizeF(size), 1, settings, {}, track);
    ASSERT_TRUE(request);
    EXPECT_GE(request->zoom, 15);
    const auto lease = testkit::awaitTask(provider.acquire(*request, QString()));
    ASSERT_TRUE(lease);
    const MapBasemap& basemap = *lease->basemap();
    EXPECT_EQ(int(basemap.tiles.size()), request->columns() * request->rows());
    EXPECT_EQ(basemap.scale, 1);
    // One file per tile shows that the whole grid went through the disk layer.
    EXPECT_EQ(QDir(support.filePath("map_cache")).entryList(QDir::Files).size(), basemap.tiles.size());

    const TelemetrySnapshot snapshot = dataset.snapshotAt(8000);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    {
        // The inner block ends the QPainter before the image is saved and its pixels are read.
        QPainter canvas(&image);
        MapOverlayPainter(lease->basemap(), track, snapshot, settings).paint(canvas, QSizeF(size));
    }
    const QString shots = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/map_overlay_painter";
    QDir().mkpath(shots);
    image.save(shots + "/camera-sample-over-standin-tiles.png");

    // The picture is the stand-in's, not the fallback's slate.
    EXPECT_NE(image.pixelColor(5, 5), QColor::fromRgba(0xFF1E293B));
    // The marker sits where the snapshot's position falls in the fitted window.
    double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
    // This repeats the fit independently of the painter: the route's bounding box in world pixels
    // at the basemap's zoom, from which the expected marker pixel is worked out.
    for (const TelemetryTrackPoint& p : track) {
        const double x = lonToWorldPixelX(basemap.zoom, p.longitude), y = latToWorldPixelY(basemap.zoom, p.latitude);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // The padding on each side is 8% of the span but at least 6 pixels. A span of 100 becomes 116,
    // while a span of 50 becomes 62 because 4 is below the minimum. The outer limit of 1 guards
    // the division that follows.
    const double fitW = std::max(maxX - minX + 2 * std::max(0.08 * (maxX - minX), 6.0), 1.0);
    const double fitH = std::max(maxY - minY + 2 * std::max(0.08 * (maxY - minY), 6.0), 1.0);
    // The smaller ratio lets both axes fit. A padded box of 120 × 100 in this 480 × 320 image
    // gives min(4, 3.2) = 3.2.
    const double f = std::min(size.width() / fitW, size.height() / fitH);
    // The argument of value_or is evaluated even when the snapshot has a position, so the track
    // must not be empty here.
    const double latitude = snapshot.latitude.value_or(track.back().latitude);
    const double longitude = snapshot.longitude.value_or(track.back().longitude);
    // The offset from the box's centre is scaled and added to the image's centre. World pixel y
    // grows southwards just as image y grows downwards, so no axis is flipped.
    const QPointF marker((lonToWorldPixelX(basemap.zoom, longitude) - (minX + maxX) / 2) * f + size.width() / 2.0,
                         (latToWorldPixelY(basemap.zoom, latitude) - (minY + maxY) / 2) * f + size.height() / 2.0);
    // The comparison is exact, so the sampled pixel must be the marker's plain fill with no
    // blended edge.
    EXPECT_EQ(image.pixelColor(marker.toPoint()), QColor::fromRgba(0xFF38BDF8));
    // The attribution's dark box in the bottom-right corner.
    const QColor box = image.pixelColor(size.width() - 6, size.height() - 4);
    // The second sample is in the same column, 56 pixels higher at y = 260, so the box is compared
    // with the map above it and not with a fixed colour.
    const QColor above = image.pixelColor(size.width() - 6, size.height() - 60);
    EXPECT_LT(box.lightness(), above.lightness());
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace kestrovan
