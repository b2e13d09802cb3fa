#pragma once

#include "app/map/map_basemap_request.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/shared_list.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrovan {

// A held basemap for a map overlay; released exactly once.
class MapBasemapLease {
public:
    MapBasemapLease(QImage basemap, std::function<void()> release);
    ~MapBasemapLease();
    MapBasemapLease(const MapBasemapLease&) = delete;
    MapBasemapLease& operator=(const MapBasemapLease&) = delete;
    const QImage& basemap() const { return basemap_; }
    void release();

private:
    QImage basemap_;
    std::function<void()> release_;
};

// Optional source of map basemaps; without one, maps paint without a basemap.
class MapBasemapProvider {
public:
    virtual ~MapBasemapProvider() = default;
    virtual QCoro::Task<std::shared_ptr<MapBasemapLease>> acquire(MapBasemapRequest request, QString projectId) = 0;
};

// The basemap of one map overlay in an exported frame (always at tile scale 2); none without a
// provider or when the track gives no request, and the map then paints without one.
QCoro::Task<std::shared_ptr<MapBasemapLease>> acquireMapBasemapLease(MapBasemapProvider* provider,
                                                                     AviationOverlaySettings settings, QSizeF size,
                                                                     QString projectId, TelemetrySnapshot snapshot,
                                                                     SharedList<TelemetryTrackPoint> trackPoints);

}  // namespace kestrovan
