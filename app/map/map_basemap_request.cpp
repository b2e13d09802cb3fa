/*
 * Works out which rectangle of the world-pixel plane a map view needs, and at which zoom. A follow
 * view takes a fixed-size window around the current position; the other mode tries zooms from 19
 * downwards until the padded track fits the view. The request's edges are then rounded out to
 * whole 256-pixel tiles, and the cache key is made from those tiles, not from the exact edges.
 */
#include "app/map/map_basemap_request.h"

#include "app/util/web_mercator.h"
#include "app/util/enum_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

constexpr double kTile = 256;

bool hasPosition(const TelemetryTrackPoint& point) {
    return std::isfinite(point.latitude) && std::isfinite(point.longitude);
}

}  // namespace

int MapBasemapRequest::firstTileX() const { return static_cast<int>(std::floor(left / kTile)); }
int MapBasemapRequest::firstTileY() const { return static_cast<int>(std::floor(top / kTile)); }
// The 0.0001 keeps an edge lying exactly on a tile boundary from taking in the next tile.
int MapBasemapRequest::columns() const { return static_cast<int>(std::floor((right - 0.0001) / kTile)) - firstTileX() + 1; }
// With top 0 and bottom 512 the last row is floor(511.9999 / 256) = 1, which gives 2 rows, not 3.
int MapBasemapRequest::rows() const { return static_cast<int>(std::floor((bottom - 0.0001) / kTile)) - firstTileY() + 1; }

// Left edges of 100 and 200 both give first tile 0, so views that differ only within their tiles
// get the same key.
QString MapBasemapRequest::cacheKey() const {
    return QStringLiteral("%1/z%2/s%3/x%4/y%5/%6x%7")
        .arg(styleId)
        .arg(zoom)
        .arg(scale)
        .arg(firstTileX())
        .arg(firstTileY())
        .arg(columns())
        .arg(rows());
}

MapBasemapRequest followBasemapRequest(int scale, const QString& styleId, int zoom, double latitudeDeg,
                                       double longitudeDeg, double aspectHeight) {
    const double x = lonToWorldPixelX(zoom, longitudeDeg);
    const double y = latToWorldPixelY(zoom, latitudeDeg);
    // A 640 by 320 view passes an aspectHeight of 256, so half is 384 and the window is 1024 by
    // 768 world pixels, spare border included.
    const double half = aspectHeight / 2 + 256;
    return {styleId, zoom, x - 512, y - half, x + 512, y + half, scale};
}

QRectF fitTrackPixelRect(const SharedList<TelemetryTrackPoint>& track, int zoom, double height, double width) {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const TelemetryTrackPoint& point : track) {
        // A point without a position would make every edge NaN; it has no place on the map anyway.
        if (!hasPosition(point)) continue;
        const double x = lonToWorldPixelX(zoom, point.longitude);
        const double y = latToWorldPixelY(zoom, point.latitude);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // Still infinite when no point had a position; the caller then gets an empty rectangle.
    if (!(minX <= maxX)) return {};
    // The margin is 8% of the extent but at least 6 pixels, so a track of one point still has a
    // size to divide by.
    const double padX = std::max(0.08 * (maxX - minX), 6.0);
    const double padY = std::max(0.08 * (maxY - minY), 6.0);
    const double fitW = std::max(maxX - minX + 2 * padX, 1.0);
    const double fitH = std::max(maxY - minY + 2 * padY, 1.0);
    // The tighter side sets k and the other side is widened to the view's aspect. A 100 by 100
    // track in a 640 by 320 view is padded to 116 by 116, k is about 2.76, and the result is 232
    // by 116.
    const double k = std::min(width / fitW, height / fitH);
    const double w = width / k, h = height / k;
    return {(minX + maxX) / 2 - w / 2, (minY + maxY) / 2 - h / 2, w, h};
}

std::optional<MapBasemapRequest> buildMapBasemapRequest(QSizeF viewSize, int scale, const MapOverlaySettings& settings,
                                                        const TelemetrySnapshot& snapshot,
                                                        const SharedList<TelemetryTrackPoint>& track) {
    if (track.empty()) return std::nullopt;
    const double w = std::max(viewSize.width(), 64.0);
    const double h = std::max(viewSize.height(), 64.0);
    const QString styleId = enumText(settings.style);
    if (settings.mode == MapViewMode::follow) {
        const auto position = currentMapPosition(snapshot, track);
        if (!position) return std::nullopt;
        return followBasemapRequest(scale, styleId, settings.followZoom, position->first, position->second,
                                    h / w * 512);
    }
    if (std::none_of(track.begin(), track.end(), hasPosition)) return std::nullopt;
    QRectF rect;
    // Going down from the closest zoom makes the first fit the most detailed one. Note that height
    // is passed before width.
    for (int zoom = 19; zoom >= 0; --zoom) {
        rect = fitTrackPixelRect(track, zoom, h, w);
        if (rect.width() <= w && rect.height() <= h) {
            return MapBasemapRequest{styleId, zoom, rect.left(), rect.top(), rect.right(), rect.bottom(), scale};
        }
    }
    // Even zoom 0 can be too large for a small view; rect then still holds the zoom 0 rectangle
    // from the last pass.
    return MapBasemapRequest{styleId, 0, rect.left(), rect.top(), rect.right(), rect.bottom(), scale};
}

SharedList<TelemetryTrackPoint> decimateTrackPoints(const SharedList<TelemetryTrackPoint>& track) {
    constexpr std::size_t kMostKept = 1500;
    const std::size_t n = track.size();
    if (n <= kMostKept) return track;
    // Rounded up so the stride keeps at most 1,500 points: 3,000 points give step 2, indexes 0 to
    // 2998, and the last point is added below as number 1,501.
    const std::size_t step = (n + kMostKept - 1) / kMostKept;
    std::vector<TelemetryTrackPoint> kept;
    kept.reserve(n / step + 2);
    std::size_t last = 0;
    for (std::size_t i = 0; i < n; i += step) {
        kept.push_back(track[i]);
        last = i;
    }
    if (last != n - 1) kept.push_back(track[n - 1]);
    return SharedList<TelemetryTrackPoint>(std::move(kept));
}

std::optional<std::pair<double, double>> currentMapPosition(const TelemetrySnapshot& snapshot,
                                                            const SharedList<TelemetryTrackPoint>& track) {
    if (snapshot.latitude && snapshot.longitude && std::isfinite(*snapshot.latitude) &&
        std::isfinite(*snapshot.longitude))
        return std::pair{*snapshot.latitude, *snapshot.longitude};
    for (auto it = track.items().rbegin(); it != track.items().rend(); ++it)
        if (hasPosition(*it)) return std::pair{it->latitude, it->longitude};
    return std::nullopt;
}

}  // namespace kestrovan
