/*
 * Checks how map tiles become one basemap picture, how builds queue, and how finished basemaps are
 * cached, leased and evicted. A scripted source sits below the provider: its answer rule picks the
 * bytes of each tile, and in manual mode each fetch parks on a gate, so a test can look at the
 * provider halfway through a build. Requests start through launch, which leaves the result in a
 * shared outcome, or through the fixture's acquire, which also waits for it. Tests in manual mode
 * must open the gates themselves before they wait for an outcome.
 */
#include "app/map/map_tile_basemap_provider.h"

#include "app/util/background_task.h"
#include "app/map/map_cache_registry.h"
#include "app/util/cache_maintenance.h"
#include "tests/support/painted_images.h"
#include "tests/support/wait_until.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <deque>

namespace kestrovan {
namespace {

QByteArray pngTile(QColor color, int size) { return testkit::encodedColorImage(color, size); }

// Tiles answered by a rule; in manual mode every fetch waits until the test lets it through.
class ScriptedTiles final : public MapTileSource {
public:
    QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord tile) override {
        asked.push_back(tile);
        ++active;
        if (manual) {
            MapOneShot<bool> gate;
            // The queue gets a copy of the gate while the coroutine awaits its own, so completing
            // the copy must wake the waiter. The flag is read once per fetch: switching manual off
            // does not free a fetch already parked here.
            gates.push_back(gate);
            co_await gate;
        }
        --active;
        co_return answer ? answer(tile) : std::nullopt;
    }
    void releaseOne() {
        // The gate leaves the queue before it is completed, because completing may resume a fetch
        // and lead to another one adding its gate. One must be waiting, as front on an empty deque
        // is undefined.
        MapOneShot<bool> gate = gates.front();
        gates.pop_front();
        gate.complete(true);
    }
    void releaseAll() {
        while (!gates.empty()) releaseOne();
    }

    std::function<std::optional<QByteArray>(const MapTileCoord&)> answer;
    bool manual = false;
    std::vector<MapTileCoord> asked;
    int active = 0;
    std::deque<MapOneShot<bool>> gates;
};

// Records the tiles registered for projects.
class RecordingTileRegistry final : public MapCacheRegistry {
public:
    // Installs itself as the process-wide registry for its lifetime and leaves none behind, so two
    // of these must not overlap.
    RecordingTileRegistry() { setInstance(this); }
    ~RecordingTileRegistry() override { setInstance(nullptr); }
    void registerTile(const MapTileCoord& tile, const QString& file, const QString& projectId) override {
        if (!projectId.isEmpty()) registered.append(projectId + ":" + tile.key());
    }
    QStringList registered;
};

struct Outcome {
    bool done = false;
    std::shared_ptr<MapBasemapLease> lease;
};

// Both parameters are taken by value so that the coroutine frame owns them after launch has
// returned. done is set last, so whoever sees it true may read the lease.
QCoro::Task<void> collectLease(QCoro::Task<std::shared_ptr<MapBasemapLease>> task, std::shared_ptr<Outcome> outcome) {
    outcome->lease = co_await task;
    outcome->done = true;
}

// The task runs up to its first suspension before this returns, which is why tests can check asked
// or done straight afterwards with no turn of the event loop.
std::shared_ptr<Outcome> launch(QCoro::Task<std::shared_ptr<MapBasemapLease>> task) {
    auto outcome = std::make_shared<Outcome>();
    runInBackground(collectLease(std::move(task), outcome), "Collecting a lease");
    return outcome;
}

// A request of columns × rows tiles from tile (x, y) at the zoom.
MapBasemapRequest tileBlock(int zoom, int x, int y, int columns, int rows, const char* style = "streets") {
    // The edges are map pixels at 256 to a tile: tileBlock(15, 10, 20, 3, 2) spans x 2560 to 3328
    // and y 5120 to 5632.
    return {QString::fromLatin1(style), zoom, x * 256.0, y * 256.0, (x + columns) * 256.0, (y + rows) * 256.0, 1};
}

struct ProviderFixture {
    ProviderFixture() {
        tiles = std::make_shared<ScriptedTiles>();
        tiles->answer = [](const MapTileCoord&) { return std::optional<QByteArray>(pngTile(Qt::blue, 256)); };
        provider = std::make_unique<TileMapBasemapProvider>(tiles);
    }
    // Starts a request and waits for its end. It does not suit manual mode, where nothing would
    // open the gates meanwhile and the wait would run out.
    std::shared_ptr<MapBasemapLease> acquire(const MapBasemapRequest& request, const QString& project = {},
                                             const void* consumer = nullptr) {
        auto outcome = launch(provider->acquire(request, project, consumer));
        EXPECT_TRUE(testkit::waitUntil([&] { return outcome->done; }));
        return outcome->lease;
    }
    std::shared_ptr<ScriptedTiles> tiles;
    std::unique_ptr<TileMapBasemapProvider> provider;
};

TEST(TileMapBasemapProvider, PaintsTilesRowByRowLeavingHolesTransparent) {
    ProviderFixture f;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    f.tiles->answer = [&](const MapTileCoord& tile) -> std::optional<QByteArray> {
        // Numbers the cells row by row from 0 at tile (10, 20): tile (11, 21) gives (21 - 20) * 3
        // + 1 = 4, the middle of the lower row.
        const int index = (tile.y - 20) * 3 + (tile.x - 10);
        if (index == 4) return std::nullopt;                  // a tile that cannot be fetched
        if (index == 5) return QByteArray("<html>no</html>");  // one that does not decode
        return pngTile(colours[index % 4], 512);
    };
    const auto lease = f.acquire(tileBlock(15, 10, 20, 3, 2));
    ASSERT_TRUE(lease);
    const MapBasemap& basemap = *lease->basemap();
    EXPECT_EQ(basemap.image.size(), QSize(3 * 512, 2 * 512));
    EXPECT_EQ(basemap.scale, 2);  // 512-pixel tiles
    EXPECT_EQ(basemap.zoom, 15);
    // The origin stays in 256-pixel units, 2560 here, although each tile is drawn 512 pixels wide.
    EXPECT_EQ(basemap.originX, 10 * 256);
    EXPECT_EQ(basemap.originY, 20 * 256);
    ASSERT_EQ(basemap.tiles.size(), 4u);
    EXPECT_EQ(basemap.tiles[3].key(), "streets/15/10/21@1");
    EXPECT_EQ(basemap.image.pixelColor(100, 100), QColor(Qt::red));
    EXPECT_EQ(basemap.image.pixelColor(512 + 100, 100), QColor(Qt::green));
    EXPECT_EQ(basemap.image.pixelColor(2 * 512 + 100, 100), QColor(Qt::blue));
    EXPECT_EQ(basemap.image.pixelColor(100, 512 + 100), QColor(Qt::yellow));
    EXPECT_EQ(basemap.image.pixelColor(512 + 100, 512 + 100).alpha(), 0);
    EXPECT_EQ(basemap.image.pixelColor(2 * 512 + 100, 512 + 100).alpha(), 0);
}

// The picture is sized from the tiles' declared sizes, not from the first tile alone; tiles that are
// no tile (a small file decoding to a large picture, a header declaring one) leave holes.
TEST(TileMapBasemapProvider, ThePictureIsNotSizedFromTheFirstTileAndBombsAreHoles) {
    ProviderFixture f;
    f.tiles->answer = [](const MapTileCoord& tile) -> std::optional<QByteArray> {
        const int index = (tile.y - 20) * 4 + (tile.x - 10);
        if (index == 0) return pngTile(Qt::red, 512);  // the first tile is of the other size
        if (index == 1) return pngTile(Qt::green, 2048);
        if (index == 2) return testkit::pngDeclaringSize(40000, 40000);
        return pngTile(Qt::blue, 256);
    };
    const auto lease = f.acquire(tileBlock(15, 10, 20, 4, 2));
    ASSERT_TRUE(lease);
    const MapBasemap& basemap = *lease->basemap();
    // Five 256-pixel tiles stand against one of 512 pixels, which does not raise the scale of the
    // block; the 2048-pixel one has no say.
    EXPECT_EQ(basemap.image.size(), QSize(4 * 256, 2 * 256));
    EXPECT_EQ(basemap.scale, 1);
    ASSERT_EQ(basemap.tiles.size(), 6u);
    EXPECT_EQ(basemap.image.pixelColor(100, 100), QColor(Qt::red));  // drawn into its cell
    EXPECT_EQ(basemap.image.pixelColor(256 + 100, 100).alpha(), 0);
    EXPECT_EQ(basemap.image.pixelColor(2 * 256 + 100, 100).alpha(), 0);
    EXPECT_EQ(basemap.image.pixelColor(3 * 256 + 100, 100), QColor(Qt::blue));
}

// The first block has 9 × 8 = 72 tiles. One zoom lower, its columns 5370 to 5378 fall on 2685 to
// 2689 and its rows 12400 to 12407 on 6200 to 6203, so 5 × 4 = 20 fetches do.
TEST(TileMapBasemapProvider, LargeBlocksAreBuiltOneZoomLowerExceptAtZoomZero) {
    ProviderFixture f;
    const auto lease = f.acquire(tileBlock(15, 5370, 12400, 9, 8));
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->basemap()->zoom, 14);
    EXPECT_EQ(lease->basemap()->originX, 2685 * 256);
    EXPECT_EQ(lease->basemap()->originY, 6200 * 256);
    EXPECT_EQ(f.tiles->asked.size(), 5u * 4u);
    // The key keeps the zoom and block asked for, not the ones built, so the same request finds
    // its basemap again.
    EXPECT_EQ(f.provider->cachedKeys(), QStringList{"streets/z15/s1/x5370/y12400/9x8"});

    f.tiles->asked.clear();
    // The edges run from -1024 to 1280, which is 2304 / 256 = 9 tiles each way. No zoom lies below
    // 0, so the 81 tiles are asked for as they are.
    const auto world = f.acquire({QStringLiteral("streets"), 0, -1024, -1024, 1280, 1280, 1});
    ASSERT_TRUE(world);
    EXPECT_EQ(world->basemap()->zoom, 0);
    EXPECT_EQ(f.tiles->asked.size(), 81u);

    // Edges that are not finite build nothing and ask for no tile.
    f.tiles->asked.clear();
    EXPECT_FALSE(f.acquire({QStringLiteral("streets"), 3, NAN, 0, 512, 512, 1}));
    EXPECT_TRUE(f.tiles->asked.empty());
}

TEST(TileMapBasemapProvider, OneBuildAtATimeAndAConsumersNewerBuildReplacesItsQueuedOne) {
    ProviderFixture f;
    f.tiles->manual = true;
    // Just the addresses of these two matter: a consumer is a bare pointer that says whose queued
    // build may be replaced.
    int otherConsumer = 0, viewConsumer = 0;
    auto running = launch(f.provider->acquire(tileBlock(15, 0, 0, 1, 1), {}, &otherConsumer));
    EXPECT_EQ(f.tiles->asked.size(), 1u);
    auto first = launch(f.provider->acquire(tileBlock(15, 5, 5, 1, 1), {}, &viewConsumer));
    auto second = launch(f.provider->acquire(tileBlock(15, 9, 9, 1, 1), {}, &viewConsumer));
    EXPECT_TRUE(first->done);  // replaced before it started
    EXPECT_FALSE(first->lease);
    EXPECT_FALSE(second->done);
    EXPECT_EQ(f.tiles->asked.size(), 1u);  // the queued build waits for the running one

    f.tiles->releaseAll();
    // The queued build starts once the running one is done, and its fetch then adds a gate of its
    // own; waiting for both avoids checking in between.
    ASSERT_TRUE(testkit::waitUntil([&] { return running->done && !f.tiles->gates.empty(); }));
    EXPECT_TRUE(running->lease);
    ASSERT_EQ(f.tiles->asked.size(), 2u);
    EXPECT_EQ(f.tiles->asked[1].x, 9);
    f.tiles->releaseAll();
    ASSERT_TRUE(testkit::waitUntil([&] { return second->done; }));
    EXPECT_TRUE(second->lease);

    // A cached hit cancels the consumer's queued build and answers at once.
    auto blocker = launch(f.provider->acquire(tileBlock(15, 20, 20, 1, 1), {}, &otherConsumer));
    auto queued = launch(f.provider->acquire(tileBlock(15, 30, 30, 1, 1), {}, &viewConsumer));
    auto hit = launch(f.provider->acquire(tileBlock(15, 9, 9, 1, 1), {}, &viewConsumer));
    EXPECT_TRUE(hit->done);
    EXPECT_TRUE(hit->lease);
    EXPECT_TRUE(queued->done);
    EXPECT_FALSE(queued->lease);
    f.tiles->releaseAll();
    ASSERT_TRUE(testkit::waitUntil([&] { return blocker->done; }));
    EXPECT_EQ(f.provider->buildQueue().queuedCount(), 0);

    // Cancelling leaves a started build alone.
    auto started = launch(f.provider->acquire(tileBlock(15, 40, 40, 1, 1), {}, &viewConsumer));
    // The queue was empty, so this build has already begun and its fetch is parked; cancelling
    // drops builds that are still queued.
    f.provider->cancelQueuedBuilds(&viewConsumer);
    f.tiles->releaseAll();
    ASSERT_TRUE(testkit::waitUntil([&] { return started->done; }));
    EXPECT_TRUE(started->lease);
}

TEST(TileMapBasemapProvider, ASeventhTileFetchWaitsForOneOfSix) {
    ProviderFixture f;
    f.tiles->manual = true;
    auto building = launch(f.provider->acquire(tileBlock(15, 0, 0, 4, 2), {}));
    EXPECT_EQ(f.tiles->active, 6);
    EXPECT_EQ(f.provider->waitingFetches(), 2);
    f.tiles->releaseOne();
    EXPECT_EQ(f.tiles->asked.size(), 7u);
    EXPECT_EQ(f.tiles->active, 6);
    // Lets the eighth fetch, not begun yet, through without a gate; the six parked ones still need
    // theirs opened.
    f.tiles->manual = false;
    f.tiles->releaseAll();
    ASSERT_TRUE(testkit::waitUntil([&] { return building->done; }));
    EXPECT_EQ(f.tiles->asked.size(), 8u);
    EXPECT_EQ(f.provider->activeFetches(), 0);
}

TEST(TileMapBasemapProvider, EvictsTheLeastRecentlyUsedUnleasedBasemapAndCountsLeasesOnce) {
    ProviderFixture f;
    const auto firstHeld = f.acquire(tileBlock(10, 0, 0, 1, 1));
    const auto secondHold = f.acquire(tileBlock(10, 0, 0, 1, 1));
    ASSERT_TRUE(firstHeld && secondHold);
    firstHeld->release();
    firstHeld->release();  // counts once: the other lease still holds the basemap
    // Twelve basemaps fit, and these twelve with the leased one at x 0 make thirteen, so one has
    // to go. Each lease here ends with its statement, which leaves its basemap open to eviction.
    for (int i = 1; i <= 12; ++i) ASSERT_TRUE(f.acquire(tileBlock(10, i, 0, 1, 1))) << i;
    const QStringList keys = f.provider->cachedKeys();
    ASSERT_EQ(keys.size(), 12);
    EXPECT_EQ(keys.front(), "streets/z10/s1/x0/y0/1x1");  // leased, so kept
    EXPECT_FALSE(keys.contains("streets/z10/s1/x1/y0/1x1"));  // the oldest unleased one went
    // With its last lease gone, x 0 is the oldest entry that may go, and the basemap at x 13
    // pushes it out.
    secondHold->release();
    ASSERT_TRUE(f.acquire(tileBlock(10, 13, 0, 1, 1)));
    EXPECT_FALSE(f.provider->cachedKeys().contains("streets/z10/s1/x0/y0/1x1"));
}

TEST(TileMapBasemapProvider, FailedBuildsCacheNothingAndCachedBasemapsPinTheirTiles) {
    ProviderFixture f;
    f.tiles->answer = [](const MapTileCoord&) { return std::nullopt; };
    EXPECT_FALSE(f.acquire(tileBlock(12, 0, 0, 2, 2)));
    EXPECT_TRUE(f.provider->cachedKeys().isEmpty());

    RecordingTileRegistry registry;
    f.tiles->answer = [](const MapTileCoord&) { return std::optional<QByteArray>(pngTile(Qt::blue, 256)); };
    MapBasemapRequest request = tileBlock(12, 0, 0, 2, 1);
    auto lease = f.acquire(request, QStringLiteral("p1"));
    ASSERT_TRUE(lease);
    EXPECT_EQ(registry.registered, (QStringList{"p1:streets/12/0/0@1", "p1:streets/12/1/0@1"}));
    const QString file = f.provider->tileFileFor(lease->basemap()->tiles[0]);
    // The pin goes with the cached basemap: it is held now, and checked to be gone once the twelve
    // basemaps below have pushed this one out.
    EXPECT_TRUE(CacheMaintenance::instance().isPinned(file));
    EXPECT_TRUE(f.provider->lookupCached(request));
    lease->release();
    for (int i = 1; i <= 12; ++i) f.acquire(tileBlock(12, 10 + i, 0, 1, 1));
    EXPECT_FALSE(f.provider->cachedKeys().contains(request.cacheKey()));
    EXPECT_FALSE(CacheMaintenance::instance().isPinned(file));
}

}  // namespace
}  // namespace kestrovan
