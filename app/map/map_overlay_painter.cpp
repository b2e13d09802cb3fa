/*
 * Paints one frame of a map overlay: a body clipped to the chosen shape, then a frame stroked over
 * it. The body is a crop of the basemap image with the trail on top, or a slate grid with a
 * schematic route or a short text when the basemap, the track, the followed position or the crop
 * can't be used. Trail geometry is built once in basemap coordinates and kept in a process-wide
 * cache behind a mutex; from frame to frame only the transform applied to it changes.
 */
#include "app/map/map_overlay_painter.h"

#include "app/map/map_basemap_request.h"
#include "app/util/web_mercator.h"
#include "app/util/design_font.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <iterator>
#include <mutex>
#include <numbers>

namespace kestrovan {
namespace {

constexpr QRgb kMapSlate = 0xFF1E293B;
constexpr QRgb kMapMarkerBlue = 0xFF38BDF8;
constexpr QRgb kMapSpeedGreen = 0xFF22C55E;
constexpr QRgb kMapSpeedRed = 0xFFEF4444;
constexpr int kMapSpeedBuckets = 64;
constexpr int kMapTrailCacheLimit = 4;

// Replaces the colour's own alpha instead of multiplying it, so a half-transparent trail colour is
// drawn with the given alpha alone.
QColor mapColorAt(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

bool mapPointHasPosition(const TelemetryTrackPoint& point) {
    return std::isfinite(point.latitude) && std::isfinite(point.longitude);
}

// Points without a position have no place on the map, nor in its geometry.
SharedList<TelemetryTrackPoint> mapPointsWithPosition(const SharedList<TelemetryTrackPoint>& track) {
    // Handing back the list itself when nothing is dropped lets painters built from the same track
    // still share items, which shouldRepaint and the trail cache test with sharesItemsWith.
    if (std::all_of(track.begin(), track.end(), mapPointHasPosition)) return track;
    std::vector<TelemetryTrackPoint> kept;
    std::copy_if(track.begin(), track.end(), std::back_inserter(kept), mapPointHasPosition);
    return SharedList<TelemetryTrackPoint>(std::move(kept));
}

// The first four fields are the lookup key, with the basemap compared by pointer. Owning the
// basemap here keeps its address from being reused by another one that would then match a stale
// entry.
struct MapTrailCacheEntry {
    std::shared_ptr<const MapBasemap> basemap;
    SharedList<TelemetryTrackPoint> track;
    MapTrailColorMode mode;
    QColor color;
    std::shared_ptr<const MapTrailGeometry> geometry;
};

// The export paints on worker threads, several frames at once.
struct MapTrailCache {
    std::mutex lock;
    std::vector<MapTrailCacheEntry> entries;  // oldest first
    int builds = 0;
};

MapTrailCache& mapTrailCache() {
    static MapTrailCache cache;
    return cache;
}

}  // namespace

QColor mapSpeedColor(double t) {
    // The finite test comes first because clamp passes NaN through. Halfway, at t = 0.5, the
    // channels mix to (137, 133, 81).
    t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
    const QColor a = QColor::fromRgba(kMapSpeedGreen), b = QColor::fromRgba(kMapSpeedRed);
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

int mapSpeedBucket(double speedNorm) {
    const double v = std::isfinite(speedNorm) ? std::clamp(speedNorm, 0.0, 1.0) : 0.0;
    // Bucket indices run from 0 to 63: a speed of 0.5 gives 31.5, which rounds to bucket 32.
    return int(std::lround(v * (kMapSpeedBuckets - 1)));
}

// The track is filtered once here, so later passes connect points without checking each for a
// position. A gap in the track is therefore bridged by a straight segment between its neighbours.
MapOverlayPainter::MapOverlayPainter(std::shared_ptr<const MapBasemap> basemap,
                                     SharedList<TelemetryTrackPoint> trackPoints, TelemetrySnapshot snapshot,
                                     MapOverlaySettings settings)
    : basemap(std::move(basemap)), trackPoints(mapPointsWithPosition(trackPoints)), snapshot(snapshot),
      settings(std::move(settings)) {}

double MapOverlayPainter::scaleUnit(QSizeF size) {
    // A 480×360 box gives 360 / 240 = 1.5. A shorter side of 100 would give 0.42 and is raised to
    // 0.6; one of 1200 would give 5 and is cut to 4.
    return std::clamp(std::min(size.width(), size.height()) / 240.0, 0.6, 4.0);
}

QPainterPath MapOverlayPainter::shapePath(MapOverlayShape shape, QSizeF size, double circleInset) {
    QPainterPath path;
    const double shorter = std::min(size.width(), size.height());
    switch (shape) {
    case MapOverlayShape::circle:
        // Only the circle applies the inset; the other two shapes ignore it and follow the edge of
        // the box.
        path.addEllipse(QPointF(size.width() / 2, size.height() / 2), shorter / 2 - circleInset, shorter / 2 - circleInset);
        break;
    case MapOverlayShape::rounded:
        path.addRoundedRect(QRectF(QPointF(0, 0), size), 0.08 * shorter, 0.08 * shorter);
        break;
    case MapOverlayShape::rectangle:
        path.addRect(QRectF(QPointF(0, 0), size));
        break;
    }
    return path;
}

bool MapOverlayPainter::shouldRepaint(const CanvasPainter& old) const {
    // A painter of another type has nothing to compare with, so it forces a repaint.
    const auto* previous = dynamic_cast<const MapOverlayPainter*>(&old);
    if (!previous) return true;
    // The basemap is compared by identity, not content: an equal image in a new object still
    // repaints.
    return previous->basemap != basemap || !previous->trackPoints.sharesItemsWith(trackPoints) ||
           !(previous->settings == settings) || previous->snapshot.latitude != snapshot.latitude ||
           previous->snapshot.longitude != snapshot.longitude ||
           paintedValueChanged(previous->snapshot.headingDeg, snapshot.headingDeg);
}

void MapOverlayPainter::paint(QPainter& canvas, QSizeF size) const {
    paintBody(canvas, size);
    paintOverBody(canvas, size);
}

bool MapOverlayPainter::drawsSchematicRoute() const { return !basemap && trackPoints.size() >= 2; }

void MapOverlayPainter::paintBody(QPainter& canvas, QSizeF size) const {
    if (size.width() <= 0 || size.height() <= 0) return;
    const double s = scaleUnit(size);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // Intersecting keeps any clip the caller has already set on the canvas.
    canvas.setClipPath(shapePath(settings.shape, size), Qt::IntersectClip);
    // With a basemap but fewer than two points, the grid carries a text and no route, so passing
    // false for the marker loses nothing there.
    if (!basemap || trackPoints.size() < 2) {
        // The schematic route's marker is drawn over the body.
        paintFallback(canvas, size, !basemap, false);
    } else {
        paintRoute(canvas, size);
    }
    // These two depend on the basemap being present, not on its being drawn, so they also appear
    // when paintRoute has fallen back to the grid.
    if (basemap) paintAttribution(canvas, size, s);
    if (basemap && settings.showNorthArrow) paintNorthArrow(canvas, size, s);
    canvas.restore();
}

void MapOverlayPainter::paintOverBody(QPainter& canvas, QSizeF size) const {
    if (size.width() <= 0 || size.height() <= 0) return;
    const double s = scaleUnit(size);
    if (drawsSchematicRoute()) {
        canvas.save();
        canvas.setRenderHint(QPainter::Antialiasing, true);
        canvas.setClipPath(shapePath(settings.shape, size), Qt::IntersectClip);
        // The marker uses the same fit as the route, so it lines up with a body kept from an
        // earlier frame as long as the track and the size are the same.
        paintMarker(canvas, schematicFit(size).at(snapshot.trackX, snapshot.trackY), s);
        canvas.restore();
    }

    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(mapColorAt(Qt::white, 0.85), 2 * s));
    // The circle's frame sits s inside the clip, so its stroke is not cut in half.
    canvas.drawPath(shapePath(settings.shape, size, s));
    canvas.restore();
}

std::optional<QPointF> MapOverlayPainter::currentPosition() const {
    if (!basemap) return std::nullopt;
    const auto position = currentMapPosition(snapshot, trackPoints);
    if (!position) return std::nullopt;
    // Dividing by the basemap's scale turns image pixels into the world pixels that the trail
    // geometry uses, so the two can be mixed in paintRoute.
    return projectOntoBasemap(*basemap, position->first, position->second) / basemap->scale;
}

// Chooses a centre c in world pixels and a zoom f in box pixels per world pixel. The image crop,
// the trail transform and the marker position all derive from this one pair; changing it for one
// of them alone would shift the trail or marker against the map.
void MapOverlayPainter::paintRoute(QPainter& canvas, QSizeF size) const {
    const std::shared_ptr<const MapTrailGeometry> geometry = trailGeometryFor(basemap, trackPoints, settings);
    const double w = size.width(), h = size.height();
    const double s = scaleUnit(size);
    QPointF c;
    double f = 1;
    const std::optional<QPointF> position = currentPosition();
    if (settings.mode == MapViewMode::follow) {
        // A basemap exists here, so paintOverBody will not add the schematic marker; the fallback
        // has to draw it itself, which its default argument does.
        if (!position) return paintFallback(canvas, size, true);
        c = *position;
        // Follow mode shows 512 world pixels across the box whatever its width: a box 256 wide
        // gets f = 0.5, one 1024 wide gets f = 2.
        f = w / 512;
    } else {
        const double spanX = geometry->maxX - geometry->minX, spanY = geometry->maxY - geometry->minY;
        // Each side gets 8% of the span but at least 6 world pixels, so a track that stays on one
        // spot still yields a 12×12 area instead of a zero divisor. Spans of 100×50 get pads of 8
        // and 6, hence a fit of 116×62.
        const double padX = std::max(0.08 * spanX, 6.0), padY = std::max(0.08 * spanY, 6.0);
        const double fitW = std::max(spanX + 2 * padX, 1.0), fitH = std::max(spanY + 2 * padY, 1.0);
        c = QPointF((geometry->minX + geometry->maxX) / 2, (geometry->minY + geometry->maxY) / 2);
        // The smaller ratio keeps the whole route visible on both axes. A 116×62 fit in a 232×186
        // box allows 2 and 3, so f = 2.
        f = std::min(w / fitW, h / fitH);
    }
    const double scale = basemap->scale;
    // w / f is the visible width in world pixels, and the scale turns it into image pixels: w =
    // 256, f = 0.5 and scale = 2 crop 1024 image pixels.
    const QRectF source((c.x() - w / (2 * f)) * scale, (c.y() - h / (2 * f)) * scale, w / f * scale, h / f * scale);
    const QImage& image = basemap->image;
    // The crop must lie wholly within the image, since a part outside it would have no pixels to
    // show. Coordinates that are not finite are turned away here as well, before they reach
    // drawImage.
    const bool usable = std::isfinite(source.left()) && std::isfinite(source.top()) && std::isfinite(source.width()) &&
                        std::isfinite(source.height()) && source.width() > 0 && source.height() > 0 &&
                        source.left() >= 0 && source.top() >= 0 && source.right() <= image.width() &&
                        source.bottom() <= image.height();
    if (!usable) return paintFallback(canvas, size, true);

    const double o = std::clamp(settings.layerOpacity, 0.0, 1.0);
    canvas.save();
    // Multiplying keeps an opacity the caller has already set. The restore below ends this
    // setting, which is why the trail pens carry o in their own alpha.
    if (o < 0.999) canvas.setOpacity(canvas.opacity() * o);
    canvas.drawImage(QRectF(0, 0, w, h), image, source);
    canvas.restore();

    if (settings.showTrail && geometry->hasSegments) {
        canvas.save();
        // The calls apply to a point in reverse order: c moves to the origin, f scales, and the
        // result moves to the middle of the box. Pen widths below are divided by f to cancel that
        // scaling, so strokes keep their width in box pixels at every zoom.
        canvas.translate(w / 2, h / 2);
        canvas.scale(f, f);
        canvas.translate(-c);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(mapColorAt(Qt::black, 0.35 * o), 6 * s / f, Qt::SolidLine, Qt::RoundCap,
                           Qt::RoundJoin));
        // The dark casing goes first and is 2 * s wider than the coloured strokes, leaving a rim
        // of s on either side. Stroking the route as one path keeps its translucent segments from
        // darkening where they join.
        canvas.drawPath(geometry->routePath);
        for (int bucket : geometry->usedBuckets) {
            // usedBuckets lists just the buckets whose colour was set, so the optional holds a
            // value here. Where the route crosses itself, the bucket first used later lies on top.
            canvas.setPen(QPen(mapColorAt(*geometry->bucketColors[bucket], o), 4 * s / f, Qt::SolidLine, Qt::RoundCap));
            canvas.drawPath(geometry->bucketPaths[bucket]);
        }
        canvas.restore();
    }
    // Applies the trail's transform by hand, on the unscaled canvas, so the marker's size depends
    // on s and not on the zoom. In follow mode the position equals c and the marker lands in the
    // middle.
    if (position) paintMarker(canvas, (*position - c) * f + QPointF(w / 2, h / 2), s);
}

std::shared_ptr<const MapTrailGeometry> MapOverlayPainter::trailGeometryFor(const std::shared_ptr<const MapBasemap>& basemap,
                                                                            const SharedList<TelemetryTrackPoint>& track,
                                                                            const MapOverlaySettings& settings) {
    MapTrailCache& cache = mapTrailCache();
    {
        std::lock_guard guard(cache.lock);
        for (const MapTrailCacheEntry& entry : cache.entries)
            if (entry.basemap == basemap && entry.track.sharesItemsWith(track) && entry.mode == settings.trailColorMode &&
                entry.color == settings.trailColor)
                return entry.geometry;
    }
    // The build runs outside the lock so that other painting threads can use the cache meanwhile.
    // Two threads that miss on the same key may each build and append an entry; both results are
    // equal, and later lookups find the earlier one.
    auto geometry = std::make_shared<const MapTrailGeometry>(buildTrailGeometry(*basemap, track, settings));
    std::lock_guard guard(cache.lock);
    ++cache.builds;
    cache.entries.push_back({basemap, track, settings.trailColorMode, settings.trailColor, geometry});
    // Evicts by age of insertion; a hit doesn't move an entry back. Painters still using an
    // evicted geometry keep it alive through their own shared_ptr.
    if (int(cache.entries.size()) > kMapTrailCacheLimit) cache.entries.erase(cache.entries.begin());
    return geometry;
}

int MapOverlayPainter::trailCacheSize() {
    std::lock_guard guard(mapTrailCache().lock);
    return int(mapTrailCache().entries.size());
}

int MapOverlayPainter::trailGeometryBuilds() {
    std::lock_guard guard(mapTrailCache().lock);
    return mapTrailCache().builds;
}

// Empties the entries but leaves the build count running, so a rebuild after clearing shows up as
// an increase in trailGeometryBuilds().
void MapOverlayPainter::clearTrailCache() {
    std::lock_guard guard(mapTrailCache().lock);
    mapTrailCache().entries.clear();
}

MapTrailGeometry MapOverlayPainter::buildTrailGeometry(const MapBasemap& basemap,
                                                       const SharedList<TelemetryTrackPoint>& track,
                                                       const MapOverlaySettings& settings) {
    MapTrailGeometry g;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starting from inverted infinities lets the first point set all four bounds. An empty track
    // returns them unchanged, so the bounds mean something only when there are points; paintBody
    // calls paintRoute with at least two.
    g.minX = g.minY = inf;
    g.maxX = g.maxY = -inf;
    std::vector<QPointF> points;
    points.reserve(track.size());
    for (const TelemetryTrackPoint& point : track) {
        const QPointF p(lonToWorldPixelX(basemap.zoom, point.longitude) - basemap.originX,
                        latToWorldPixelY(basemap.zoom, point.latitude) - basemap.originY);
        points.push_back(p);
        if (!std::isnan(p.x())) g.minX = std::min(g.minX, p.x()), g.maxX = std::max(g.maxX, p.x());
        if (!std::isnan(p.y())) g.minY = std::min(g.minY, p.y()), g.maxY = std::max(g.maxY, p.y());
    }
    if (points.empty()) return g;
    g.routePath.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) g.routePath.lineTo(points[i]);
    const bool solid = settings.trailColorMode == MapTrailColorMode::solid;
    const int buckets = solid ? 1 : kMapSpeedBuckets;
    g.bucketPaths.resize(buckets);
    g.bucketColors.resize(buckets);
    for (std::size_t j = 0; j + 1 < points.size(); ++j) {
        // A segment takes the speed of its starting point. The loop above adds exactly one
        // projected point per track point, so track[j] and points[j] belong together.
        const int bucket = solid ? 0 : mapSpeedBucket(track[j].speedNorm);
        if (!g.bucketColors[bucket]) {
            // The colour comes from the bucket, not from the segment's own speed: all segments in
            // bucket 32 share the colour at 32 / 63, about 0.508.
            g.bucketColors[bucket] = solid ? settings.trailColor : mapSpeedColor(bucket / double(kMapSpeedBuckets - 1));
            g.usedBuckets.push_back(bucket);
        }
        // Segments of one bucket need not follow each other on the route, so each starts its own
        // subpath; continuing with lineTo alone would draw false links between them.
        g.bucketPaths[bucket].moveTo(points[j]);
        g.bucketPaths[bucket].lineTo(points[j + 1]);
        g.hasSegments = true;
    }
    return g;
}

// Two or more points always lead to the schematic route, so basemapMissing matters only for
// choosing the text shown for a shorter track.
void MapOverlayPainter::paintFallback(QPainter& canvas, QSizeF size, bool basemapMissing, bool withMarker) const {
    const double w = size.width(), h = size.height();
    const double s = scaleUnit(size);
    canvas.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(kMapSlate));
    // Grid cells are a sixth of the shorter side, but at least 16: a 240×120 box gets cells of 20,
    // a 60×60 box gets 16 rather than 10.
    const double g = std::max(std::min(w, h) / 6, 16.0);
    canvas.save();
    canvas.setPen(QPen(mapColorAt(Qt::white, 0.06), 1));
    for (double x = 0; x < w; x += g) canvas.drawLine(QPointF(x, 0), QPointF(x, h));
    for (double y = 0; y < h; y += g) canvas.drawLine(QPointF(0, y), QPointF(w, y));
    canvas.restore();
    if (trackPoints.size() >= 2) {
        paintSchematicRoute(canvas, size);
        if (withMarker) paintMarker(canvas, schematicFit(size).at(snapshot.trackX, snapshot.trackY), s);
        return;
    }
    canvas.save();
    canvas.setPen(mapColorAt(Qt::white, 0.55));
    canvas.setFont(designFont(12 * s, QFont::DemiBold));
    canvas.drawText(QRectF(0, 0, w, h), Qt::AlignCenter,
                    basemapMissing ? QStringLiteral("Map") : QStringLiteral("No GPS route"));
    canvas.restore();
}

QPointF MapOverlayPainter::SchematicFit::at(double xMeters, double yMeters) const {
    // Each axis is stretched on its own to fill the box inside the pad, so the route's proportions
    // aren't kept. Canvas y grows downward while yMeters is drawn upward, hence the 1 - …. With
    // width 240, pad 14, minX 0 and spanX 100, x = 50 lands at 0.5 * 212 + 14 = 120.
    return QPointF((xMeters - minX) / spanX * (width - 2 * pad) + pad, (1 - (yMeters - minY) / spanY) * (height - 2 * pad) + pad);
}

MapOverlayPainter::SchematicFit MapOverlayPainter::schematicFit(QSizeF size) const {
    SchematicFit fit;
    fit.width = size.width();
    fit.height = size.height();
    double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;
    for (const TelemetryTrackPoint& point : trackPoints) {
        fit.minX = std::min(fit.minX, point.xMeters), maxX = std::max(maxX, point.xMeters);
        fit.minY = std::min(fit.minY, point.yMeters), maxY = std::max(maxY, point.yMeters);
    }
    fit.spanX = maxX - fit.minX;
    fit.spanY = maxY - fit.minY;
    // The negated test also catches NaN, which `< 0.01` would let through. A track with no extent
    // on an axis gets a span of 1 instead of a division by zero.
    if (!(fit.spanX >= 0.01)) fit.spanX = 1;
    if (!(fit.spanY >= 0.01)) fit.spanY = 1;
    fit.pad = 14 * scaleUnit(size);
    return fit;
}

void MapOverlayPainter::paintSchematicRoute(QPainter& canvas, QSizeF size) const {
    // Hides the line only; callers draw the marker separately, so it still appears on the bare
    // grid.
    if (!settings.showTrail) return;
    const double s = scaleUnit(size);
    const double o = std::clamp(settings.layerOpacity, 0.0, 1.0);
    const bool solid = settings.trailColorMode == MapTrailColorMode::solid;
    const SchematicFit fit = schematicFit(size);
    canvas.save();
    for (std::size_t i = 0; i + 1 < trackPoints.size(); ++i) {
        const QColor color = solid ? settings.trailColor : mapSpeedColor(trackPoints[i].speedNorm);
        // Points are already in box pixels here, so the width isn't divided by a zoom as in
        // paintRoute. Each segment has its own pen because its colour comes straight from its
        // speed, without buckets.
        canvas.setPen(QPen(mapColorAt(color, o), 4 * s, Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(fit.at(trackPoints[i].xMeters, trackPoints[i].yMeters),
                        fit.at(trackPoints[i + 1].xMeters, trackPoints[i + 1].yMeters));
    }
    canvas.restore();
}

void MapOverlayPainter::paintMarker(QPainter& canvas, QPointF position, double s) const {
    // A position that isn't finite draws nothing, so callers can pass on a projected point
    // unchecked.
    if (!std::isfinite(position.x()) || !std::isfinite(position.y())) return;
    const double r = 6 * s;
    canvas.save();
    if (!settings.markerHeadingRotate) {
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(mapColorAt(Qt::black, 0.4));
        canvas.drawEllipse(position, r + 2 * s, r + 2 * s);
        canvas.setBrush(QColor::fromRgba(kMapMarkerBlue));
        canvas.drawEllipse(position, r, r);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(Qt::white, 1.6 * s));
        canvas.drawEllipse(position, r, r);
    } else {
        canvas.translate(position);
        const double heading = std::isfinite(snapshot.headingDeg) ? snapshot.headingDeg : 0;
        // Heading 0 leaves the arrow pointing up and 90 points it right. Rotating after the
        // translate turns it about the marker's own position rather than the corner of the box.
        canvas.rotate(heading);  // Qt turns clockwise on screen for positive degrees
        QPainterPath arrow;
        // The tip lies 1.5 * r ahead of the position and the tail corners r behind it; at s = 1
        // that is 9 and 6 pixels. The point at 0.4 * r notches the tail.
        arrow.moveTo(0, -1.5 * r);
        arrow.lineTo(r, r);
        arrow.lineTo(0, 0.4 * r);
        arrow.lineTo(-r, r);
        arrow.closeSubpath();
        canvas.fillPath(arrow, mapColorAt(Qt::black, 0.45));
        canvas.fillPath(arrow, QColor::fromRgba(kMapMarkerBlue));
        canvas.strokePath(arrow, QPen(Qt::white, 1.4 * s));
    }
    canvas.restore();
}

// The arrow needs no angle, because paintRoute draws the basemap without rotating it.
void MapOverlayPainter::paintNorthArrow(QPainter& canvas, QSizeF size, double s) const {
    const double ax = size.width() - 14 * s;
    QPainterPath arrow;
    arrow.moveTo(ax, 7 * s);
    arrow.lineTo(ax + 4 * s, 25 * s);
    arrow.lineTo(ax, 19.6 * s);
    arrow.lineTo(ax - 4 * s, 25 * s);
    arrow.closeSubpath();
    canvas.save();
    canvas.fillPath(arrow, mapColorAt(Qt::white, 0.9));
    const QFont font = designFont(8 * s, QFont::Bold);
    const QFontMetricsF metrics(font);
    const QString north = QStringLiteral("N");
    const double tw = metrics.horizontalAdvance(north), th = metrics.height();
    canvas.setFont(font);
    canvas.setPen(Qt::white);
    canvas.drawText(QRectF(ax - tw / 2, 7 * s - th, tw, th), Qt::AlignLeft | Qt::AlignTop, north);
    canvas.restore();
}

void MapOverlayPainter::paintAttribution(QPainter& canvas, QSizeF size, double s) const {
    const QString text = QStringLiteral("© MapTiler © OpenStreetMap");
    const QFont font = designFont(8 * s, QFont::Medium);
    const QFontMetricsF metrics(font);
    const double tw = metrics.horizontalAdvance(text), th = metrics.height();
    const double pad = 3 * s;
    const double w = size.width(), h = size.height();
    canvas.save();
    // The panel ends one pad from the right edge and half a pad from the bottom, and the text
    // starts one pad inside its left edge. At s = 1 the pad is 3, so the panel stops 3 and 1.5
    // pixels short of the box.
    canvas.fillRect(QRectF(w - tw - 3 * pad, h - th - 2 * pad, tw + 2 * pad, th + 1.5 * pad), mapColorAt(Qt::black, 0.4));
    canvas.setFont(font);
    canvas.setPen(mapColorAt(Qt::white, 0.9));
    canvas.drawText(QRectF(w - tw - 2 * pad, h - th - pad, tw + 1, th), Qt::AlignLeft | Qt::AlignTop, text);
    canvas.restore();
}

}  // namespace kestrovan
