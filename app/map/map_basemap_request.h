#pragma once

#include "app/models/map_overlay_settings.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>

namespace kestrovan {

// The basemap a map view needs: a rectangle of the world-pixel plane at one zoom, in one style, at
// one tile pixel scale. Requests with the same cache key share one basemap.
struct MapBasemapRequest {
    QString styleId;
    int zoom = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    int scale = 1;

    int firstTileX() const;
    int firstTileY() const;
    int columns() const;
    int rows() const;
    QString cacheKey() const;  // e.g. "streets/z15/s2/x5371/y12400/5x4"

    bool operator==(const MapBasemapRequest&) const = default;
};

// A window 512 world pixels wide around the position, with 256 spare world pixels on every side so
// small movements keep the same tiles.
MapBasemapRequest followBasemapRequest(int scale, const QString& styleId, int zoom, double latitudeDeg,
                                       double longitudeDeg, double aspectHeight);

// The rectangle of the view's aspect, centred on the track, holding the track with a margin.
QRectF fitTrackPixelRect(const SharedList<TelemetryTrackPoint>& track, int zoom, double height, double width);

// None for an empty track, or in overview mode when no point has a position. Views smaller than 64
// device pixels count as 64.
std::optional<MapBasemapRequest> buildMapBasemapRequest(QSizeF viewSize, int scale, const MapOverlaySettings& settings,
                                                        const TelemetrySnapshot& snapshot,
                                                        const SharedList<TelemetryTrackPoint>& track);

// At most 1,501 points: every step-th point (step = ceil(n / 1500)) and the last. A track of up to
// 1,500 points comes back as the same list.
SharedList<TelemetryTrackPoint> decimateTrackPoints(const SharedList<TelemetryTrackPoint>& track);

// The position a follow view centres on: the snapshot's, else the last point's that has one.
std::optional<std::pair<double, double>> currentMapPosition(const TelemetrySnapshot& snapshot,
                                                            const SharedList<TelemetryTrackPoint>& track);

}  // namespace kestrovan
