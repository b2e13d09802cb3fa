#pragma once

#include "app/models/map_overlay_settings.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"

#include <QImage>
#include <QPointF>

#include <optional>

namespace kestrovan {

// A prepared map picture: the stitched tiles with the zoom, origin and scale they were cut at.
// Passed through unread until the map overlay draws from it.
struct MapBasemap {
    QImage image;
    int zoom = 0;
    QPointF originPx;
    double metersPerPixel = 0;
    bool operator==(const MapBasemap& other) const {
        return image == other.image && zoom == other.zoom && originPx == other.originPx &&
               metersPerPixel == other.metersPerPixel;
    }
};

// Export painter of the map overlay. It keeps what it is given; the map drawing itself lives with the
// map overlay and is not here yet, so it draws nothing.
class MapOverlayPainter : public CanvasPainter {
public:
    MapOverlayPainter(std::optional<MapBasemap> basemap, SharedList<TelemetryTrackPoint> trackPoints,
                      TelemetrySnapshot snapshot, MapOverlaySettings settings)
        : basemap(std::move(basemap)), trackPoints(std::move(trackPoints)), snapshot(snapshot),
          settings(std::move(settings)) {}

    const std::optional<MapBasemap> basemap;
    const SharedList<TelemetryTrackPoint> trackPoints;
    const TelemetrySnapshot snapshot;
    const MapOverlaySettings settings;

    void paint(QPainter&, QSizeF) const override {}
    bool shouldRepaint(const CanvasPainter& old) const override { return &old != this; }
};

}  // namespace kestrovan
