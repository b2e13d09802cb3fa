#pragma once

#include "app/map/map_basemap_provider.h"
#include "app/map/map_build_queue.h"
#include "app/map/map_one_shot.h"
#include "app/map/map_tile_source.h"

#include <QHash>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace kestrovan {

// Builds basemaps from tiles: fetches a request's tiles (six at a time) through the disk-cached
// source, paints them into one image, and keeps the last dozen images in memory as leases hand them
// out. Builds run one at a time. Every tile a project's basemap shows is registered for that
// project, and every tile of a cached basemap stays pinned against the cache sweep.
class TileMapBasemapProvider final : public MapBasemapProvider {
public:
    static constexpr int maxTilesPerBasemap = 64;
    static constexpr int maxCachedBasemaps = 12;
    static constexpr qint64 pixelBudgetBytes = 64LL * 1024 * 1024;
    static constexpr int maxConcurrentFetches = 6;

    explicit TileMapBasemapProvider(std::shared_ptr<MapTileSource> tiles);
    ~TileMapBasemapProvider() override;

    MapTileSource* tiles() const { return tiles_.get(); }

    QCoro::Task<std::shared_ptr<MapBasemapLease>> acquire(MapBasemapRequest request, QString projectId,
                                                          const void* consumer = nullptr) override;
    void cancelQueuedBuilds(const void* consumer) override;
    std::shared_ptr<MapBasemapLease> lookupCached(const MapBasemapRequest& request) override;

    // Paints the request's tiles into one basemap (one zoom lower while it would take more than 64
    // tiles); none when no tile decodes.
    QCoro::Task<std::shared_ptr<const MapBasemap>> buildBasemap(MapBasemapRequest request);
    // Fetches one tile once fewer than six fetches are under way.
    QCoro::Task<std::optional<QByteArray>> gatedFetch(MapTileCoord tile);
    // Drops least recently used basemaps that no lease holds and nobody waits for, while more than
    // 12 are cached or their pixels exceed 64 MiB.
    void evict();

    void registerProjectTiles(const MapBasemap& basemap, const QString& projectId) const override;
    bool serverUnreachable() const override { return tiles_ && tiles_->serverUnreachable(); }
    void forgetIncomplete(const MapBasemapRequest& request) override;
    QString tileFileFor(const MapTileCoord& tile) const;

    QStringList cachedKeys() const;
    int activeFetches() const { return activeFetches_; }
    int waitingFetches() const { return int(fetchWaiters_.size()); }
    const MapBuildQueue& buildQueue() const { return queue_; }

private:
    struct Entry {
        std::shared_ptr<const MapBasemap> basemap;
        std::vector<std::function<void()>> pinReleases;
        int refCount = 0;
    };

    QCoro::Task<std::shared_ptr<MapBasemapLease>> obtainAndRegister(MapBasemapRequest request, QString projectId);
    QCoro::Task<std::shared_ptr<MapBasemapLease>> obtain(MapBasemapRequest request);
    QCoro::Task<void> runBuild(MapBasemapRequest request, MapOneShot<std::shared_ptr<Entry>> done);
    std::shared_ptr<MapBasemapLease> newLease(const std::shared_ptr<Entry>& entry);
    static void dropEntry(Entry& entry);

    std::shared_ptr<MapTileSource> tiles_;
    std::vector<std::pair<QString, std::shared_ptr<Entry>>> entries_;  // least recently used first
    QHash<QString, MapOneShot<std::shared_ptr<Entry>>> inFlight_;
    QHash<QString, int> waiterCounts_;
    MapBuildQueue queue_;
    int activeFetches_ = 0;
    int unreachableMisses_ = 0;  // tiles of the running build the server could not be reached for
    std::deque<MapOneShot<bool>> fetchWaiters_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kestrovan
