/*
 * Turns a position into image pixels: projected at the basemap's zoom, moved by its origin, then
 * scaled.
 */
#include "app/map/map_basemap.h"

#include "app/util/web_mercator.h"

namespace kestrovan {

QPointF projectOntoBasemap(const MapBasemap& basemap, double latitudeDeg, double longitudeDeg) {
    return {(lonToWorldPixelX(basemap.zoom, longitudeDeg) - basemap.originX) * basemap.scale,
            (latToWorldPixelY(basemap.zoom, latitudeDeg) - basemap.originY) * basemap.scale};
}

}  // namespace kestrovan
