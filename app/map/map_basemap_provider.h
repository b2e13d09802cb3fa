#pragma once

#include "app/map/map_basemap.h"
#include "app/map/map_basemap_request.h"
#include "app/models/map_overlay_settings.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/shared_list.h"

#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrovan {

// A held basemap for a map overlay; released exactly once (at the latest when it is destroyed).
class MapBasemapLease {
public:
    MapBasemapLease(std::shared_ptr<const MapBasemap> basemap, std::function<void()> release);
    ~MapBasemapLease();
    MapBasemapLease(const MapBasemapLease&) = delete;
    MapBasemapLease& operator=(const MapBasemapLease&) = delete;
    const std::shared_ptr<const MapBasemap>& basemap() const { return basemap_; }
    void release();

private:
    std::shared_ptr<const MapBasemap> basemap_;
    std::function<void()> release_;
};

// Turns basemap requests into held basemaps. A consumer (any object, compared by identity) that asks
// again before its earlier build has started replaces that build.
class MapBasemapProvider {
public:
    virtual ~MapBasemapProvider() = default;
    // None when no basemap could be built, or the build was replaced or cancelled.
    virtual QCoro::Task<std::shared_ptr<MapBasemapLease>> acquire(MapBasemapRequest request, QString projectId,
                                                                  const void* consumer = nullptr) = 0;
    // Every queued, not yet started build of `consumer` completes with none.
    virtual void cancelQueuedBuilds(const void* consumer) {}
    // A lease on the basemap already built for the request's key, without building.
    virtual std::shared_ptr<MapBasemapLease> lookupCached(const MapBasemapRequest& request) { return nullptr; }
    // Records, for the project's tile copies, that the project shows this basemap's tiles.
    virtual void registerProjectTiles(const MapBasemap& basemap, const QString& projectId) const {}
    // Whether the last tile fetches found the server out of reach.
    virtual bool serverUnreachable() const { return false; }
    // Drops the cached basemap of the request when tiles are missing from it, so the next acquire
    // fetches them again.
    virtual void forgetIncomplete(const MapBasemapRequest& request) {}
};

// The basemap of one map overlay in an exported frame (always at tile scale 2); none without a
// provider or when the track gives no request, and the map then paints without one.
QCoro::Task<std::shared_ptr<MapBasemapLease>> acquireMapBasemapLease(MapBasemapProvider* provider,
                                                                     MapOverlaySettings mapSettings, QSizeF size,
                                                                     QString projectId, TelemetrySnapshot snapshot,
                                                                     SharedList<TelemetryTrackPoint> trackPoints);

}  // namespace kestrovan
