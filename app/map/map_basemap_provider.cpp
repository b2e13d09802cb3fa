/*
 * Holds a built basemap together with the callback that gives it back, and asks a provider for the
 * basemap of one overlay. A missing provider or request ends the call with a null lease.
 */
#include "app/map/map_basemap_provider.h"

#include <utility>

namespace kestrovan {

MapBasemapLease::MapBasemapLease(std::shared_ptr<const MapBasemap> basemap, std::function<void()> release)
    : basemap_(std::move(basemap)), release_(std::move(release)) {}

MapBasemapLease::~MapBasemapLease() { release(); }

void MapBasemapLease::release() {
    // The member is emptied before the callback runs, so a second release, or the destructor after
    // an explicit one, finds nothing to call.
    if (auto callback = std::exchange(release_, nullptr)) callback();
}

QCoro::Task<std::shared_ptr<MapBasemapLease>> acquireMapBasemapLease(MapBasemapProvider* provider,
                                                                     MapOverlaySettings mapSettings, QSizeF size,
                                                                     QString projectId, TelemetrySnapshot snapshot,
                                                                     SharedList<TelemetryTrackPoint> trackPoints) {
    if (!provider) co_return std::shared_ptr<MapBasemapLease>();
    const auto request = buildMapBasemapRequest(size, 2, mapSettings, snapshot, trackPoints);
    if (!request) co_return std::shared_ptr<MapBasemapLease>();
    QCoro::Task<std::shared_ptr<MapBasemapLease>> acquiring = provider->acquire(*request, projectId);
    co_return co_await acquiring;
}

}  // namespace kestrovan
