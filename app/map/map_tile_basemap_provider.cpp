/*
 * Builds basemap pictures from map tiles and keeps them in a reference-counted cache. acquire()
 * answers from entries_ or queues a build, and obtain() lets callers waiting for the same key
 * share one build, which fetches tiles through a limited number of slots and paints them on a
 * worker thread. entries_ runs from least to most recently used: a hit moves to the back and
 * evict() drops from the front. An entry pins its tile files until dropEntry() releases them. A
 * null lease means no picture could be made, while an exception from a build is passed on to its
 * waiters.
 */
#include "app/map/map_tile_basemap_provider.h"

#include "app/util/background_task.h"
#include "app/map/map_cache_registry.h"
#include "app/util/cache_maintenance.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrovan {
namespace {

// What the worker painted: the image, which tiles made it in, and the tile size it used.
struct PaintedMapTiles {
    QImage image;
    // Indexes into the list of tile bytes, which has the same order as the tile list in
    // buildBasemap(); that is how the painted tiles are found again there.
    std::vector<int> drawn;
    double tileSize = 0;
};

// The size of a tile in the picture: the size most tiles declare in their headers (every tile is 256
// or 512 pixels square), the request's own on a tie; never whatever the first tile turned out to be.
double basemapTileSize(const std::vector<std::optional<QByteArray>>& bytes, int scale) {
    // Only headers are looked at, and a width other than 512 counts as small. Five tiles of 512
    // against three of 256 give 512. If no tile has a usable header the count is 0 to 0, and the
    // request's scale decides.
    int small = 0, large = 0;
    for (const auto& tile : bytes) {
        if (!tile || !hasMapTileHeader(*tile)) continue;
        QBuffer buffer;
        buffer.setData(*tile);
        buffer.open(QIODevice::ReadOnly);
        (QImageReader(&buffer).size().width() == 512 ? large : small) += 1;
    }
    if (large != small) return large > small ? 512.0 : 256.0;
    return scale >= 2 ? 512.0 : 256.0;
}

// Decodes one tile at a time and draws it at once (scaled to the picture's tile size), so that only
// the assembled picture and one tile are ever in memory.
PaintedMapTiles paintMapTiles(const std::vector<std::optional<QByteArray>>& bytes, int columns, int rows, int scale) {
    PaintedMapTiles painted;
    const double size = basemapTileSize(bytes, scale);
    QImage image;
    std::optional<QPainter> canvas;
    for (int index = 0; index < int(bytes.size()); ++index) {
        if (!bytes[index]) continue;
        const QImage tile = decodeTileImage(*bytes[index]);
        if (tile.isNull()) continue;
        if (image.isNull()) {
            // Created only once a tile has decoded, so a block without a single readable tile
            // costs no image and comes back null, which buildBasemap() turns into no basemap.
            image = QImage(int(std::lround(columns * size)), int(std::lround(rows * size)), QImage::Format_ARGB32_Premultiplied);
            if (image.isNull()) return painted;
            image.fill(Qt::transparent);
            canvas.emplace(&image);
            canvas->setRenderHint(QPainter::SmoothPixmapTransform, false);
        }
        // Tiles are stored row by row: with 4 columns and a size of 512, index 6 is column 2 of
        // row 1 and lands at (1024, 512). A skipped tile leaves its square transparent.
        const QRectF target((index % columns) * size, (index / columns) * size, size, size);
        canvas->drawImage(target, tile);
        painted.drawn.push_back(index);
    }
    if (!canvas) return painted;
    // The painter has to be finished before the image it draws on is moved out.
    canvas->end();
    canvas.reset();
    painted.image = std::move(image);
    painted.tileSize = size;
    return painted;
}

// Four bytes per pixel, multiplied in 64 bits. A 2048 by 1536 picture counts as 12582912 bytes
// towards the budget in evict().
qint64 basemapPixelBytes(const MapBasemap& basemap) { return qint64(basemap.image.width()) * basemap.image.height() * 4; }

}  // namespace

TileMapBasemapProvider::TileMapBasemapProvider(std::shared_ptr<MapTileSource> tiles) : tiles_(std::move(tiles)) {}

TileMapBasemapProvider::~TileMapBasemapProvider() {
    // Gives back the file pins, which would otherwise outlast the provider. Leases still held
    // elsewhere keep their own pointer to the picture.
    for (auto& [key, entry] : entries_) dropEntry(*entry);
}

QString TileMapBasemapProvider::tileFileFor(const MapTileCoord& tile) const {
    if (const auto* disk = dynamic_cast<const DiskCachedMapTileSource*>(tiles_.get())) return disk->fileFor(tile);
    return MapCacheRegistry::tileDirectory() + QLatin1Char('/') + mapTileFileName(tile);
}

QStringList TileMapBasemapProvider::cachedKeys() const {
    QStringList keys;
    for (const auto& [key, entry] : entries_) keys.append(key);
    return keys;
}

// Without an open project there is nothing to join the tiles to. Only tiles that were really
// painted are in the list, so holes are not registered.
void TileMapBasemapProvider::registerProjectTiles(const MapBasemap& basemap, const QString& projectId) const {
    if (projectId.isEmpty()) return;
    for (const MapTileCoord& tile : basemap.tiles) MapCacheRegistry::instance().registerTile(tile, tileFileFor(tile), projectId);
}

QCoro::Task<std::shared_ptr<MapBasemapLease>> TileMapBasemapProvider::acquire(MapBasemapRequest request, QString projectId,
                                                                              const void* consumer) {
    if (std::shared_ptr<MapBasemapLease> hit = lookupCached(request)) {
        // The consumer has its picture now, so a build it queued earlier is no longer needed.
        if (consumer) queue_.cancel(consumer);
        registerProjectTiles(*hit->basemap(), projectId);
        co_return hit;
    }
    // The request and project id are captured by value because the build may start long after this
    // call.
    QCoro::Task<std::shared_ptr<MapBasemapLease>> queued = queue_.enqueue(
        [this, request, projectId]() { return obtainAndRegister(request, projectId); }, consumer);
    co_return co_await queued;
}

void TileMapBasemapProvider::cancelQueuedBuilds(const void* consumer) { queue_.cancel(consumer); }

// A hit is moved to the back of entries_, which marks it as most recently used for evict(), and
// its reference count goes up through the new lease. Callers therefore own a lease even when they
// only meant to look.
std::shared_ptr<MapBasemapLease> TileMapBasemapProvider::lookupCached(const MapBasemapRequest& request) {
    const QString key = request.cacheKey();
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&key](const auto& item) { return item.first == key; });
    if (found == entries_.end()) return nullptr;
    auto item = std::move(*found);
    entries_.erase(found);
    entries_.push_back(std::move(item));
    return newLease(entries_.back().second);
}

std::shared_ptr<MapBasemapLease> TileMapBasemapProvider::newLease(const std::shared_ptr<Entry>& entry) {
    // The count keeps the entry from being evicted while the lease is out. The release callback
    // holds only weak pointers: after the provider is gone it does nothing, and if the entry was
    // replaced meanwhile it skips the count and just runs evict().
    ++entry->refCount;
    std::weak_ptr<Entry> weakEntry = entry;
    std::weak_ptr<int> alive = alive_;
    return std::make_shared<MapBasemapLease>(entry->basemap, [this, weakEntry, alive] {
        if (alive.expired()) return;
        if (const auto held = weakEntry.lock()) --held->refCount;
        evict();
    });
}

QCoro::Task<std::shared_ptr<MapBasemapLease>> TileMapBasemapProvider::obtainAndRegister(MapBasemapRequest request,
                                                                                        QString projectId) {
    QCoro::Task<std::shared_ptr<MapBasemapLease>> obtaining = obtain(request);
    std::shared_ptr<MapBasemapLease> lease = co_await obtaining;
    if (lease) registerProjectTiles(*lease->basemap(), projectId);
    co_return lease;
}

QCoro::Task<std::shared_ptr<MapBasemapLease>> TileMapBasemapProvider::obtain(MapBasemapRequest request) {
    // Looked up again because the same picture may have been finished while this request stood in
    // the queue.
    if (std::shared_ptr<MapBasemapLease> hit = lookupCached(request)) co_return hit;
    const QString key = request.cacheKey();
    // Counted before the wait, so that evict() spares the finished entry until this waiter has
    // taken its lease on it.
    ++waiterCounts_[key];
    std::shared_ptr<Entry> entry;
    std::exception_ptr failure;
    try {
        // The first caller for a key starts the build; later ones find it in inFlight_ and wait
        // for the same result. The build is listed before it starts.
        if (!inFlight_.contains(key)) {
            MapOneShot<std::shared_ptr<Entry>> building;
            inFlight_.insert(key, building);
            runInBackground(runBuild(request, building), "Building a map tile");  // its result arrives through `building`
        }
        MapOneShot<std::shared_ptr<Entry>> building = inFlight_.value(key);
        entry = co_await building;
    } catch (...) {
        // Kept aside and thrown again at the end, so that the waiter count and inFlight_ are put
        // right after a failure too.
        failure = std::current_exception();
    }
    // The last waiter clears both records. Until then a caller that joins still finds the shared
    // result.
    if (waiterCounts_.value(key) <= 1) {
        waiterCounts_.remove(key);
        inFlight_.remove(key);
    } else {
        --waiterCounts_[key];
    }
    // The lease is taken before evict() runs, so a new picture already counts as used and is not
    // thrown out by its own arrival.
    std::shared_ptr<MapBasemapLease> lease = entry ? newLease(entry) : nullptr;
    evict();
    if (failure) std::rethrow_exception(failure);
    co_return lease;
}

QCoro::Task<void> TileMapBasemapProvider::runBuild(MapBasemapRequest request, MapOneShot<std::shared_ptr<Entry>> done) {
    try {
        QCoro::Task<std::shared_ptr<const MapBasemap>> building = buildBasemap(request);
        std::shared_ptr<const MapBasemap> basemap = co_await building;
        if (!basemap) {
            // Every way out of this coroutine completes or fails `done`; a path that did neither
            // would leave the callers in obtain() waiting for good.
            done.complete(nullptr);
            co_return;
        }
        auto entry = std::make_shared<Entry>();
        entry->basemap = basemap;
        // Pins are taken only for the tiles in the picture, and their release functions stay with
        // the entry for dropEntry() to call.
        for (const MapTileCoord& tile : basemap->tiles) entry->pinReleases.push_back(CacheMaintenance::instance().pin(tileFileFor(tile)));
        const QString key = request.cacheKey();
        // An entry already stored under this key is replaced, so a key appears only once in
        // entries_. The key is that of the request as it was asked for, even if buildBasemap()
        // settled on a lower zoom.
        const auto old = std::find_if(entries_.begin(), entries_.end(), [&key](const auto& item) { return item.first == key; });
        if (old != entries_.end()) {
            dropEntry(*old->second);
            entries_.erase(old);
        }
        entries_.emplace_back(key, entry);
        done.complete(entry);
    } catch (...) {
        done.fail(std::current_exception());
    }
}

QCoro::Task<std::shared_ptr<const MapBasemap>> TileMapBasemapProvider::buildBasemap(MapBasemapRequest request) {
    // Each step down one zoom level halves the edges and so leaves about a quarter of the tiles:
    // 16 by 12 is 192 tiles, one level lower about 8 by 6, or 48. Alignment to tile borders can
    // add a row or column.
    while (qint64(request.columns()) * request.rows() > maxTilesPerBasemap && request.zoom > 0) {
        request = MapBasemapRequest{request.styleId, request.zoom - 1, request.left / 2, request.top / 2,
                                    request.right / 2, request.bottom / 2, request.scale};
    }
    // Edges that are not finite (or a block far larger than the world at zoom 0) would turn into
    // meaningless tile loops.
    const bool finite = std::isfinite(request.left) && std::isfinite(request.top) && std::isfinite(request.right) &&
                        std::isfinite(request.bottom) && std::abs(request.left) < 1e9 && std::abs(request.top) < 1e9 &&
                        std::abs(request.right) < 1e9 && std::abs(request.bottom) < 1e9;
    if (!finite) co_return std::shared_ptr<const MapBasemap>();
    const int columns = request.columns(), rows = request.rows();
    // After the loop above, a block can exceed the normal limit only when no lower zoom is left;
    // it is then allowed up to 16 times that limit.
    if (columns <= 0 || rows <= 0 || qint64(columns) * rows > 16 * maxTilesPerBasemap) co_return std::shared_ptr<const MapBasemap>();

    std::vector<MapTileCoord> tiles;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            tiles.push_back({request.styleId, request.zoom, request.firstTileX() + column, request.firstTileY() + row,
                             request.scale});
    // Reset before the fetches are created, because a QCoro task starts running as soon as it is
    // called.
    unreachableMisses_ = 0;
    std::vector<QCoro::Task<std::optional<QByteArray>>> fetches;
    fetches.reserve(tiles.size());
    for (const MapTileCoord& tile : tiles) fetches.push_back(gatedFetch(tile));
    std::vector<std::optional<QByteArray>> bytes;
    bytes.reserve(tiles.size());
    // All fetches are already under way; awaiting them in order keeps each result at the index of
    // its tile.
    for (auto& fetch : fetches) bytes.push_back(co_await fetch);
    fetches.clear();

    // Decoding and painting up to 64 tiles stays off the UI thread.
    QFuture<PaintedMapTiles> painting = QtConcurrent::run([bytes = std::move(bytes), columns, rows, scale = request.scale] {
        return paintMapTiles(bytes, columns, rows, scale);
    });
    PaintedMapTiles painted = co_await painting;
    if (painted.image.isNull()) co_return std::shared_ptr<const MapBasemap>();
    auto basemap = std::make_shared<MapBasemap>();
    basemap->image = std::move(painted.image);
    for (int index : painted.drawn) basemap->tiles.push_back(tiles[index]);
    basemap->zoom = request.zoom;
    // Origins are in units of 256 per tile whatever the tiles' pixel size, and scale converts
    // between the two: 3 columns of 512 pixel tiles make an image 1536 wide at scale 2, which
    // covers 768 units.
    basemap->originX = request.firstTileX() * 256.0;
    basemap->originY = request.firstTileY() * 256.0;
    basemap->scale = painted.tileSize / 256.0;
    // Missing tiles alone are not enough: a tile the source did not deliver while the server could
    // be reached leaves a hole but does not mark the picture for another try.
    basemap->incomplete = basemap->tiles.size() < tiles.size() && unreachableMisses_ > 0;
    co_return std::shared_ptr<const MapBasemap>(std::move(basemap));
}

// Lets a limited number of fetches run at once and makes the rest wait in the order they came.
// Failure is reported as an empty result and never thrown, so awaiting one tile cannot end the
// whole build.
QCoro::Task<std::optional<QByteArray>> TileMapBasemapProvider::gatedFetch(MapTileCoord tile) {
    if (activeFetches_ >= maxConcurrentFetches) {
        MapOneShot<bool> turn;
        fetchWaiters_.push_back(turn);
        co_await turn;
    }
    ++activeFetches_;
    std::optional<QByteArray> bytes;
    try {
        QCoro::Task<std::optional<QByteArray>> fetching = tiles_->fetch(tile);
        bytes = co_await fetching;
        if (!bytes && tiles_->serverUnreachable()) ++unreachableMisses_;
    } catch (...) {
        // A tile that cannot be fetched is a hole in the picture, not a failed basemap.
    }
    // Reached after a failure as well, since the catch swallows it; otherwise the slot would be
    // lost. It is given up before the next waiter is woken, because that one adds itself to the
    // count when it goes on.
    --activeFetches_;
    if (!fetchWaiters_.empty()) {
        MapOneShot<bool> next = fetchWaiters_.front();
        fetchWaiters_.pop_front();
        next.complete(true);
    }
    co_return bytes;
}

// Only a picture with holes is removed; a whole one under the same key stays cached. The next
// acquire() then misses and builds again.
void TileMapBasemapProvider::forgetIncomplete(const MapBasemapRequest& request) {
    const QString key = request.cacheKey();
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&key](const auto& item) { return item.first == key; });
    if (found == entries_.end() || !found->second->basemap || !found->second->basemap->incomplete) return;
    // Leases hold the picture itself, so whoever shows it keeps showing it until the new one comes.
    dropEntry(*found->second);
    entries_.erase(found);
}

// Clearing the list after the releases makes a second call harmless, as no pin is given back
// twice.
void TileMapBasemapProvider::dropEntry(Entry& entry) {
    for (auto& release : entry.pinReleases)
        if (release) release();
    entry.pinReleases.clear();
    entry.basemap.reset();
}

// Removes entries from the least recently used end until both the number and the pixel total are
// within limits. Entries with a lease out or a waiter are passed over, so the cache can stay above
// its limits until a release runs this again.
void TileMapBasemapProvider::evict() {
    qint64 total = 0;
    for (const auto& [key, entry] : entries_)
        if (entry->basemap) total += basemapPixelBytes(*entry->basemap);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (int(entries_.size()) <= maxCachedBasemaps && total <= pixelBudgetBytes) break;
        Entry& entry = *it->second;
        if (entry.refCount >= 1 || waiterCounts_.contains(it->first)) {
            ++it;
            continue;
        }
        if (entry.basemap) total -= basemapPixelBytes(*entry.basemap);
        dropEntry(entry);
        it = entries_.erase(it);
    }
}

}  // namespace kestrovan
