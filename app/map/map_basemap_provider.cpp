#include "app/map/map_basemap_provider.h"

#include <utility>

namespace kestrovan {

MapBasemapLease::MapBasemapLease(QImage basemap, std::function<void()> release)
    : basemap_(std::move(basemap)), release_(std::move(release)) {}

MapBasemapLease::~MapBasemapLease() { release(); }

void MapBasemapLease::release() {
    if (auto callback = std::exchange(release_, nullptr)) callback();
}

QCoro::Task<std::shared_ptr<MapBasemapLease>> acquireMapBasemapLease(MapBasemapProvider* provider,
                                                                     AviationOverlaySettings settings, QSizeF size,
                                                                     QString projectId, TelemetrySnapshot snapshot,
                                                                     SharedList<TelemetryTrackPoint> trackPoints) {
    if (!provider) co_return std::shared_ptr<MapBasemapLease>();
    const auto request = buildMapBasemapRequest(size, 2, settings.mapSettings, snapshot, trackPoints);
    if (!request) co_return std::shared_ptr<MapBasemapLease>();
    co_return co_await provider->acquire(*request, projectId);
}

}  // namespace kestrovan
