#pragma once

#include "app/map/map_basemap.h"
#include "app/models/map_overlay_settings.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/canvas_painter.h"
#include "app/util/shared_list.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

// The route on one basemap, in world pixels relative to the basemap's origin, split into colour
// buckets so a long route is stroked with at most 65 calls.
struct MapTrailGeometry {
    QPainterPath routePath;
    std::vector<QPainterPath> bucketPaths;            // 1 in solid mode, 64 by speed
    std::vector<std::optional<QColor>> bucketColors;  // none until a segment uses the bucket
    std::vector<int> usedBuckets;                     // in order of first use
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool hasSegments = false;
};

// The colour of a normalised speed: green at 0 to red at 1, channel by channel.
QColor mapSpeedColor(double t);
// The speed bucket of a segment: round(v × 63), a speed that is not finite counting as 0.
int mapSpeedBucket(double speedNorm);

// One frame of the map overlay: the basemap cut around the route or the position, the trail, the
// marker, the north arrow, the attribution, and the clip and frame of the chosen shape; a schematic
// of the route on a grid when no usable basemap is there.
class MapOverlayPainter : public CanvasPainter {
public:
    MapOverlayPainter(std::shared_ptr<const MapBasemap> basemap, SharedList<TelemetryTrackPoint> trackPoints,
                      TelemetrySnapshot snapshot, MapOverlaySettings settings);

    const std::shared_ptr<const MapBasemap> basemap;
    const SharedList<TelemetryTrackPoint> trackPoints;  // only points with a position
    const TelemetrySnapshot snapshot;
    const MapOverlaySettings settings;

    void paint(QPainter& canvas, QSizeF size) const override;
    // Without a basemap the route is drawn schematically, fitted to the box: then only the marker
    // moves from frame to frame, and a view may keep the body (paintBody) and draw the rest over it.
    bool drawsSchematicRoute() const;
    // paint() is paintBody() and then paintOverBody(): the map without the schematic route's marker,
    // then that marker and the frame.
    void paintBody(QPainter& canvas, QSizeF size) const;
    void paintOverBody(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const CanvasPainter& old) const override;

    // Scale unit: the shorter side / 240, within 0.6..4.
    static double scaleUnit(QSizeF size);
    // The clip of the shape; a circle shrunk by `circleInset`.
    static QPainterPath shapePath(MapOverlayShape shape, QSizeF size, double circleInset = 0);

    // The cached geometry of (basemap, track, colour mode, colour); at most four are kept.
    static std::shared_ptr<const MapTrailGeometry> trailGeometryFor(const std::shared_ptr<const MapBasemap>& basemap,
                                                                    const SharedList<TelemetryTrackPoint>& track,
                                                                    const MapOverlaySettings& settings);
    static MapTrailGeometry buildTrailGeometry(const MapBasemap& basemap, const SharedList<TelemetryTrackPoint>& track,
                                               const MapOverlaySettings& settings);
    static int trailCacheSize();
    static int trailGeometryBuilds();  // how many times the geometry was built (not found cached)
    static void clearTrailCache();

private:
    // Where the schematic route's metres lie in the box.
    struct SchematicFit {
        double minX = std::numeric_limits<double>::infinity(), minY = std::numeric_limits<double>::infinity();
        double spanX = 1, spanY = 1, pad = 0, width = 0, height = 0;
        QPointF at(double xMeters, double yMeters) const;
    };
    SchematicFit schematicFit(QSizeF size) const;
    void paintFallback(QPainter& canvas, QSizeF size, bool basemapMissing, bool withMarker = true) const;
    void paintSchematicRoute(QPainter& canvas, QSizeF size) const;
    void paintRoute(QPainter& canvas, QSizeF size) const;
    void paintMarker(QPainter& canvas, QPointF position, double s) const;
    void paintNorthArrow(QPainter& canvas, QSizeF size, double s) const;
    void paintAttribution(QPainter& canvas, QSizeF size, double s) const;
    std::optional<QPointF> currentPosition() const;  // world pixels relative to the basemap's origin
};

}  // namespace kestrovan
