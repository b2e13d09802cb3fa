/*
 * Checks how the map view turns its inputs into a basemap request, obtains a lease from the shared
 * provider, shows it through its painter and gives it back. Most tests install a provider that
 * parks each acquire until the test delivers it and counts leases handed out and released, so
 * every moment between request and picture can be inspected. The retry test runs the tile provider
 * over a controllable tile source instead. The provider is set up before the views and must
 * outlive them, because a lease's release callback reaches back into it. The last tests cover
 * thinning of long tracks and the schematic route that is kept between frames.
 */
#include "app/map/map_overlay_view.h"

#include "app/map/map_basemap_slot.h"
#include "app/map/map_one_shot.h"
#include "app/map/map_tile_basemap_provider.h"
#include "app/util/web_mercator.h"
#include "app/widgets/stage/overlay_tray.h"
#include "app/widgets/stage/video_overlay_card.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/painted_images.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

// A provider whose builds finish only when the test delivers them.
class HeldBasemaps final : public MapBasemapProvider {
public:
    // One parked acquire: its arguments, for the tests to inspect, and the handle that completes
    // it.
    struct Pending {
        MapBasemapRequest request;
        QString projectId;
        const void* consumer = nullptr;
        MapOneShot<std::shared_ptr<MapBasemapLease>> done;
    };

    QCoro::Task<std::shared_ptr<MapBasemapLease>> acquire(MapBasemapRequest request, QString projectId,
                                                          const void* consumer) override {
        acquired.append(request.cacheKey());
        pending.push_back({request, projectId, consumer, {}});
        // The handle is copied out before the wait because deliver() erases the vector entry while
        // this coroutine is still suspended. The copies share one result, so completing the erased
        // entry's copy resumes this one.
        MapOneShot<std::shared_ptr<MapBasemapLease>> done = pending.back().done;
        co_return co_await done;
    }
    // Cancelling is only counted and leaves the pending entry in place, so a test can still
    // deliver a build after its view has gone.
    void cancelQueuedBuilds(const void* consumer) override { ++cancels[consumer]; }
    std::shared_ptr<MapBasemapLease> lookupCached(const MapBasemapRequest& request) override {
        const auto found = cached.find(request.cacheKey());
        // A cache hit also hands out a counted lease, so previews and the tray card have to give
        // theirs back too.
        return found == cached.end() ? nullptr : lease(*found);
    }
    std::shared_ptr<MapBasemapLease> lease(std::shared_ptr<const MapBasemap> basemap) {
        ++leased;
        // The callback captures this provider, so no lease may outlive it. When the two counters
        // are equal, every lease has been returned.
        return std::make_shared<MapBasemapLease>(std::move(basemap), [this] { ++released; });
    }
    // Completes the oldest pending acquire, with a basemap for its request or with none.
    void deliver(bool withBasemap) {
        // The entry is taken out before it is completed, because completing resumes the waiting
        // view, which may call acquire again and change the vector. There must be at least one
        // pending entry.
        Pending next = pending.front();
        pending.erase(pending.begin());
        next.done.complete(withBasemap ? lease(basemapFor(next.request)) : nullptr);
    }
    static std::shared_ptr<const MapBasemap> basemapFor(const MapBasemapRequest& request) {
        auto basemap = std::make_shared<MapBasemap>();
        basemap->zoom = request.zoom;
        basemap->scale = request.scale;
        // Tile indices times 256 give the world pixel origin, so the basemap covers exactly the
        // requested tiles. The image has 256 × scale pixels per tile, and its plain green is what
        // the tray test looks for.
        basemap->originX = request.firstTileX() * 256.0;
        basemap->originY = request.firstTileY() * 256.0;
        basemap->image = QImage(request.columns() * 256 * request.scale, request.rows() * 256 * request.scale,
                                QImage::Format_ARGB32_Premultiplied);
        basemap->image.fill(Qt::darkGreen);
        return basemap;
    }

    QStringList acquired;
    std::vector<Pending> pending;
    QHash<const void*, int> cancels;
    QHash<QString, std::shared_ptr<const MapBasemap>> cached;
    int leased = 0, released = 0;
};

// Installs a provider as the shared one for the test's lifetime.
struct SharedProvider {
    SharedProvider() : provider(std::make_shared<HeldBasemaps>()) { setBasemapProvider(provider); }
    ~SharedProvider() { setBasemapProvider(nullptr); }
    HeldBasemaps* operator->() const { return provider.get(); }
    std::shared_ptr<HeldBasemaps> provider;
};

TelemetryTrackPoint viewFix(double latitude, double longitude) {
    TelemetryTrackPoint point;
    point.latitude = latitude;
    point.longitude = longitude;
    return point;
}

// Each call builds a new list with equal points. Passing it again therefore also checks that the
// view does not take a fresh but equal list for a change.
SharedList<TelemetryTrackPoint> viewTrack() {
    return std::vector<TelemetryTrackPoint>{viewFix(47.500, 8.250), viewFix(47.502, 8.253), viewFix(47.504, 8.251)};
}

// With live false the view may only look in the cache; with live true it may ask the provider to
// build.
MapOverlayViewInputs viewInputs(bool live, MapOverlaySettings settings = {}) {
    return {viewTrack(), TelemetrySnapshot{}, settings, live, QStringLiteral("project-1")};
}

std::unique_ptr<MapOverlayView> shownView(MapOverlayViewInputs inputs, QSize size = QSize(300, 200)) {
    auto view = std::make_unique<MapOverlayView>(std::move(inputs));
    // The size is set before showing because the view makes no request until it has one.
    view->resize(size);
    view->show();
    return view;
}

TEST(MapOverlayView, PreviewsShowOnlyCachedBasemapsAndDevicePixelsSetTheRequest) {
    SharedProvider provider;
    auto view = std::make_unique<MapOverlayView>(viewInputs(false));
    EXPECT_FALSE(view->lastRequest());  // no size yet
    view->setDevicePixelRatioOverride(2.0);
    view->resize(300, 200);
    view->show();
    ASSERT_TRUE(view->lastRequest());
    // At a device pixel ratio of 2 the 300 × 200 view asks for 600 × 400 pixels at scale 2.
    EXPECT_EQ(*view->lastRequest(), *buildMapBasemapRequest(QSizeF(600, 400), 2, MapOverlaySettings{}, {}, viewTrack()));
    EXPECT_TRUE(provider->acquired.isEmpty());
    EXPECT_FALSE(view->painter()->basemap);

    const QString key = view->lastRequest()->cacheKey();
    provider->cached.insert(key, HeldBasemaps::basemapFor(*view->lastRequest()));
    // The inputs are equal to the previous ones, yet the view has to look in the cache again,
    // since the basemap arrived there in the meantime.
    view->setInputs(viewInputs(false));
    EXPECT_EQ(view->painter()->basemap, provider->cached.value(key));
    EXPECT_TRUE(provider->acquired.isEmpty());
    // The view holds its lease for as long as it shows the basemap, so the counters can only match
    // once it is destroyed.
    view.reset();
    EXPECT_EQ(provider->released, provider->leased);
}

TEST(MapOverlayView, AStyleChangeDropsTheOldBasemapAtOnceAndReleasesItAfterTheNextFrame) {
    SharedProvider provider;
    auto view = shownView(viewInputs(true));
    ASSERT_EQ(provider->acquired.size(), 1);
    EXPECT_EQ(provider->pending[0].projectId, "project-1");
    // The acquire carries the same token that the view later uses to cancel its queued builds.
    EXPECT_EQ(provider->pending[0].consumer, view->consumerToken());
    view->setInputs(viewInputs(true));  // the same request while it builds: no second acquire
    EXPECT_EQ(provider->acquired.size(), 1);
    provider->deliver(true);
    ASSERT_TRUE(view->painter()->basemap);
    // Holding the old basemap keeps its address from being reused, so the later inequality really
    // means another object.
    const auto first = view->painter()->basemap;

    MapOverlaySettings dark;
    dark.style = MapStyleId::dark;
    view->setInputs(viewInputs(true, dark));
    EXPECT_FALSE(view->painter()->basemap);  // the fallback shows at once
    // The second acquire has been made by the time setInputs returns, while the first lease is
    // still unreleased.
    ASSERT_EQ(provider->acquired.size(), 2);
    EXPECT_TRUE(provider->acquired[1].startsWith("dark/"));
    EXPECT_EQ(provider->released, 0);
    // Waiting runs the event loop, without which the frame that frees the old lease would not
    // come.
    EXPECT_TRUE(testkit::waitUntil([&] { return provider->released == 1; }));  // after the next frame
    provider->deliver(true);
    ASSERT_TRUE(view->painter()->basemap);
    EXPECT_NE(view->painter()->basemap, first);
    view.reset();
    EXPECT_EQ(provider->released, 2);
}

TEST(MapOverlayView, FollowKeepsTheOldBasemapWhileTheNextOneBuilds) {
    SharedProvider provider;
    MapOverlaySettings follow;
    follow.mode = MapViewMode::follow;
    follow.followZoom = 15;
    MapOverlayViewInputs inputs = viewInputs(true, follow);
    // Follow mode centres the window on the snapshot, so the position has to be filled in.
    inputs.snapshot.latitude = 47.5;
    inputs.snapshot.longitude = 8.25;
    auto view = shownView(inputs);
    provider->deliver(true);
    const auto held = view->painter()->basemap;
    ASSERT_TRUE(held);
    const QString heldKey = *view->leaseKey();

    // Move east until the request starts one tile column further on.
    double longitude = 8.25;
    MapBasemapRequest next = *view->lastRequest();
    // At zoom 15 a tile is 360 / 32768, or about 0.011°, wide, so steps of 0.0005° cross into the
    // next column after at most about 22 rounds. Stopping at the first crossing keeps the new
    // window overlapping the old one.
    while (next.firstTileX() == view->lastRequest()->firstTileX()) {
        longitude += 0.0005;
        // The last argument has the view's proportions: its height over its width, 200 / 300,
        // times 512 is about 341.
        next = followBasemapRequest(1, "streets", 15, 47.5, longitude, 200.0 / 300 * 512);
    }
    inputs.snapshot.longitude = longitude;
    view->setInputs(inputs);
    EXPECT_NE(view->lastRequest()->cacheKey(), heldKey);
    EXPECT_EQ(view->painter()->basemap, held);  // overlapping: still shown
    EXPECT_EQ(provider->acquired.size(), 2);
    provider->deliver(true);
    EXPECT_NE(view->painter()->basemap, held);

    // Far away, nothing overlaps: the fallback until the next one is built.
    inputs.snapshot.longitude = 9.5;
    view->setInputs(inputs);
    EXPECT_FALSE(view->painter()->basemap);
}

TEST(MapOverlayView, ABuildWithoutABasemapBacksOffFiveSecondsThroughTheStagesCard) {
    SharedProvider provider;
    // The card takes its delays from timers the test controls, so it does not depend on real time.
    testkit::ManualDelayTimers timers;
    QWidget stage;
    stage.resize(800, 600);
    VideoOverlayCard card(timers, &stage);
    VideoOverlayCardConfig config;
    config.definition = {QStringLiteral("map"), OverlayCategoryId::aviation, {}, {}};
    config.size = QSizeF(0.4, 0.3);
    config.frameWidth = 800;
    config.frameHeight = 600;
    config.visual.trackPoints = viewTrack();
    config.visual.projectId = QStringLiteral("project-1");
    card.setConfig(config);
    stage.show();
    auto* view = card.findChild<MapOverlayView*>();
    ASSERT_TRUE(view);
    qint64 now = 1000;
    // The clock is replaced before the build fails, so the pause is measured from the test's own
    // time of 1000.
    view->setClock([&now] { return now; });
    ASSERT_TRUE(testkit::waitUntil([&] { return !provider->acquired.isEmpty(); }));
    // Delivering nothing completes the acquire with a null lease, which starts the pause.
    provider->deliver(false);
    // Twenty steps of 200 move the clock from 1000 to 5000. The last rebuild happens at 4800, only
    // 3800 after the failure, so none of them may ask again.
    for (int step = 0; step < 20; ++step) {
        card.setConfig(config);  // a playhead step rebuilds the stage
        now += 200;
    }
    EXPECT_EQ(card.findChild<MapOverlayView*>(), view);  // one view across rebuilds
    EXPECT_EQ(provider->acquired.size(), 1);
    // The clock now reads 6200, which is 5200 after the failure and past the five seconds, so the
    // next rebuild asks a second time.
    now += 1200;
    card.setConfig(config);
    EXPECT_EQ(provider->acquired.size(), 2);
}

// Tiles that come from a server which may be out of reach.
class ReachableTiles final : public MapTileSource {
public:
    QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord) override {
        ++fetches;
        // Half the tiles: every other one asked for.
        const bool answered = reachable && (!onlyHalf || fetches % 2 == 0);
        // The flag reflects the latest fetch alone, so an answered tile clears what an earlier
        // refusal had set.
        unreachable_ = !answered;
        if (!answered) co_return std::nullopt;
        co_return testkit::encodedColorImage(Qt::darkGreen, 256);
    }
    bool serverUnreachable() const override { return unreachable_; }

    bool reachable = false;
    bool onlyHalf = false;
    int fetches = 0;

private:
    bool unreachable_ = false;
};

// With the server out of reach the map says so and asks for its tiles again by itself, less often the
// longer it stays away; the tiles that arrive are shown without any change of the map's settings, a
// picture with holes first and the whole one once every tile came.
TEST(MapOverlayView, TilesTheServerCouldNotSendAreFetchedAgainAndShownWhenTheyCome) {
    auto tiles = std::make_shared<ReachableTiles>();
    auto provider = std::make_shared<TileMapBasemapProvider>(tiles);
    setBasemapProvider(provider);
    {
        // The inner block destroys the view before the shared provider is taken away below.
        MapOverlayViewInputs inputs = viewInputs(true);
        inputs.projectId.clear();
        auto view = std::make_unique<MapOverlayView>(inputs);
        // The short delays are set before the first request, so the retries come well within the
        // waits below.
        view->setRetryDelays(100, 400);
        view->resize(300, 200);
        view->show();
        ASSERT_TRUE(testkit::waitUntil([&] { return view->showsServerUnreachable(); }, 5000));
        // No tile arrived at all, so there is no picture to hold a lease on.
        EXPECT_FALSE(view->leaseKey());
        EXPECT_TRUE(view->retryScheduled());
        const QImage told = view->grab().toImage();
        // The notice is drawn over the bottom of the map.
        bool dark = false;
        for (int x = 0; x < told.width() && !dark; ++x) dark = qAlpha(told.pixel(x, told.height() - 12)) > 0;
        EXPECT_TRUE(dark);
        const int refused = tiles->fetches;
        // Nothing is passed to the view between the two counts, so a rise can only come from its
        // own retry.
        ASSERT_TRUE(testkit::waitUntil([&] { return tiles->fetches > refused; }, 3000));  // asked again by itself

        // Half the tiles come: the picture with holes shows, and the rest are asked for again.
        tiles->reachable = true;
        tiles->onlyHalf = true;
        // A lease appears even though tiles are missing, so the view does not wait for a complete
        // set before showing something.
        ASSERT_TRUE(testkit::waitUntil([&] { return view->leaseKey().has_value(); }, 5000));
        ASSERT_TRUE(view->painter() && view->painter()->basemap);
        ASSERT_GE(view->painter()->basemap->tiles.size(), 1u);
        EXPECT_TRUE(view->painter()->basemap->incomplete) << view->painter()->basemap->tiles.size() << " tiles";
        // Some tiles are still missing, so the notice stays up beside the partial picture.
        EXPECT_TRUE(view->showsServerUnreachable());

        // Every tile comes: the whole picture replaces it and the notice goes.
        tiles->onlyHalf = false;
        // The painter and its basemap are checked on each poll, because either may be absent while
        // one picture replaces another.
        ASSERT_TRUE(testkit::waitUntil([&] { return view->painter() && view->painter()->basemap && !view->painter()->basemap->incomplete; },
                                       5000));
        EXPECT_FALSE(view->showsServerUnreachable());
        EXPECT_FALSE(view->retryScheduled());
    }
    setBasemapProvider(nullptr);
}

TEST(MapOverlayView, DisposalCancelsQueuedBuildsAndReleasesLateLeases) {
    SharedProvider provider;
    auto view = shownView(viewInputs(true));
    // The token is copied out while the view exists. Afterwards it serves only as a key for the
    // counter and is not dereferenced.
    const void* token = view->consumerToken();
    ASSERT_EQ(provider->pending.size(), 1u);
    // The view may already have cancelled something during setup, so only a rise above this count
    // is tested.
    const int cancelsBefore = provider->cancels.value(token);
    view.reset();
    EXPECT_GT(provider->cancels.value(token), cancelsBefore);
    // Nobody is left to show this basemap, so the lease has to be given back as soon as it
    // arrives.
    provider->deliver(true);  // the build that was already running arrives
    EXPECT_EQ(provider->leased, 1);
    EXPECT_EQ(provider->released, 1);
}

TEST(MapOverlayView, TheTraysMapCardShowsOnlyABasemapTheProviderHolds) {
    SharedProvider provider;
    TrayOverlayCard card({QStringLiteral("map"), OverlayCategoryId::maps, {}, {}});
    card.resize(TrayOverlayCard::cardWidth, TrayOverlayCard::cardHeight);
    OverlayTrayContent content;
    content.settings.mapSettings.shape = MapOverlayShape::rectangle;
    content.trackPoints = viewTrack();
    card.setContent(content);
    const QImage bare = card.grab().toImage();
    // The card's picture area is 120 × 120 here, centred below the label.
    const QPoint middle(TrayOverlayCard::cardWidth / 2, 42 + 60);
    // The size and pixel ratio must match those the card uses for itself, or the cache key would
    // differ and the lookup would miss.
    const auto request = buildMapBasemapRequest(QSizeF(120, 120), 1, content.settings.mapSettings, {}, viewTrack());
    ASSERT_TRUE(request);
    provider->cached.insert(request->cacheKey(), HeldBasemaps::basemapFor(*request));
    // The content is not set again after the basemap is added, so the card must look in the cache
    // when it paints.
    const QImage shown = card.grab().toImage();
    EXPECT_NE(bare.pixelColor(middle.x() + 30, middle.y() - 30), QColor(Qt::darkGreen));
    EXPECT_EQ(shown.pixelColor(middle.x() + 30, middle.y() - 30), QColor(Qt::darkGreen));
    EXPECT_TRUE(provider->acquired.isEmpty());  // never builds
    // The card still exists here, so it must have returned its lease after painting instead of
    // keeping it.
    EXPECT_EQ(provider->released, provider->leased);
}

TEST(MapOverlayView, LongTracksAreThinnedOnceForTheirSignature) {
    SharedProvider provider;
    std::vector<TelemetryTrackPoint> points;
    for (int i = 0; i < 3001; ++i) {
        TelemetryTrackPoint point = viewFix(47.5 + i * 1e-6, 8.25);
        point.ctsMs = 1e9 + i;
        points.push_back(point);
    }
    MapOverlayViewInputs inputs = viewInputs(false);
    inputs.trackPoints = points;
    auto view = shownView(inputs);
    // Keeping every third index from 0 to 3000 gives 1001 points, both ends included.
    EXPECT_EQ(view->painter()->trackPoints.size(), 1001u);
    const SharedList<TelemetryTrackPoint> thinned = view->painter()->trackPoints;
    // The new list has equal points in storage of its own. If the view's thinned list still shares
    // items with the earlier one, the thinning was reused and not repeated.
    inputs.trackPoints = SharedList<TelemetryTrackPoint>(points);  // an equal list made anew
    view->setInputs(inputs);
    EXPECT_TRUE(view->painter()->trackPoints.sharesItemsWith(thinned));
    // Only the last point's time changes; the count and the positions stay the same, so the
    // signature has to take in the recording's end.
    points.back().ctsMs += 1;  // a different recording end
    inputs.trackPoints = points;
    view->setInputs(inputs);
    EXPECT_FALSE(view->painter()->trackPoints.sharesItemsWith(thinned));
}

// The schematic route (no basemap) is kept between frames: each step must still show what the painter
// draws for that step's inputs, the marker where it is now and the route and look of now.
TEST(MapOverlayView, TheKeptSchematicRouteShowsTheCurrentMarkerRouteAndLook) {
    // The sign of bend mirrors the curve in y only. Both routes have the same 41 points in
    // latitude, longitude, x and speed, so a check on those alone would take them for the same
    // route.
    const auto track = [](double bend) {
        std::vector<TelemetryTrackPoint> points;
        for (int i = 0; i <= 40; ++i) {
            TelemetryTrackPoint point = viewFix(47.5 + i * 1e-4, 8.25);
            point.xMeters = i * 10;
            point.yMeters = bend * std::sin(i / 6.0) * 100;
            point.speedNorm = i / 40.0;
            points.push_back(point);
        }
        return SharedList<TelemetryTrackPoint>(points);
    };
    // The marker is placed by track metres, the coordinates the schematic route is drawn in.
    const auto at = [](const SharedList<TelemetryTrackPoint>& points, int index) {
        TelemetrySnapshot snapshot;
        snapshot.trackX = points[size_t(index)].xMeters;
        snapshot.trackY = points[size_t(index)].yMeters;
        return snapshot;
    };
    MapOverlaySettings look;
    look.shape = MapOverlayShape::rectangle;
    look.markerHeadingRotate = false;
    MapOverlaySettings solid = look;
    solid.trailColorMode = MapTrailColorMode::solid;
    solid.trailColor = QColor(Qt::magenta);
    const SharedList<TelemetryTrackPoint> wave = track(1), flipped = track(-1);
    struct Step {
        const char* name;
        SharedList<TelemetryTrackPoint> points;
        TelemetrySnapshot snapshot;
        MapOverlaySettings settings;
    };
    // After the first frame, each step changes the marker, then the route with the marker on it,
    // then the look, so a stale picture can be traced to what changed.
    const std::vector<Step> steps{
        {"first frame", wave, at(wave, 0), look},
        {"the marker moved", wave, at(wave, 30), look},
        {"another route", flipped, at(flipped, 30), look},
        {"another look", flipped, at(flipped, 30), solid},
    };
    MapOverlayViewInputs inputs = viewInputs(false);
    // One view goes through all the steps, so whatever it kept from the previous step is there to
    // go wrong in the next.
    auto view = shownView(inputs);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        inputs.trackPoints = step.points;
        inputs.snapshot = step.snapshot;
        inputs.settings = step.settings;
        view->setInputs(inputs);
        // The comparison only tests the kept route while the painter is drawing the schematic one
        // and no basemap.
        ASSERT_TRUE(view->painter()->drawsSchematicRoute());
        const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage expected(view->size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter canvas(&expected);
            // A new QPainter does not smooth shapes by default, so the hint is set to keep the
            // edges comparable with the view's.
            canvas.setRenderHint(QPainter::Antialiasing);
            // The same painter draws straight into a blank image, which gives the picture that the
            // view's kept route has to match.
            view->painter()->paint(canvas, QSizeF(view->size()));
        }
        ASSERT_EQ(shown.size(), expected.size());
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb e = expected.pixel(x, y), g = shown.pixel(x, y);
                if (qAlpha(e) != 255) continue;  // the frame's rounded corners show what lies below
                // The largest difference in any colour channel is kept, so one wrong pixel is
                // enough to fail. A difference of up to 2 passes as rounding.
                worst = std::max({worst, std::abs(qRed(e) - qRed(g)), std::abs(qGreen(e) - qGreen(g)), std::abs(qBlue(e) - qBlue(g))});
            }
        EXPECT_LE(worst, 2);
    }
}

}  // namespace
}  // namespace kestrovan
