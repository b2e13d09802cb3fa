#pragma once

#include "app/map/map_tile_coord.h"

#include <QImage>
#include <QPointF>

#include <vector>

namespace kestrovan {

// A picture painted from a block of tiles, with where it lies on the world-pixel plane.
struct MapBasemap {
    QImage image;
    std::vector<MapTileCoord> tiles;  // the tiles drawn, row by row
    int zoom = 0;
    double originX = 0, originY = 0;  // world pixels of the image's top-left corner (multiples of 256)
    double scale = 1;                 // image pixels per world pixel
    // Tiles are missing because the server could not be reached: it is built again once it answers.
    bool incomplete = false;
};

// The point's offset in the basemap image's pixels.
QPointF projectOntoBasemap(const MapBasemap& basemap, double latitudeDeg, double longitudeDeg);

}  // namespace kestrovan
