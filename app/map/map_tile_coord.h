#pragma once

#include <QString>

namespace kestrovan {

// One tile of the 256-pixel pyramid in one style at one pixel scale.
struct MapTileCoord {
    QString style;
    int z = 0, x = 0, y = 0;
    int scale = 1;

    QString key() const;  // e.g. "topo/14/2686/6200@2"
    bool operator==(const MapTileCoord&) const = default;
};

// The lower-case hex SHA-256 of the tile's key plus ".tile": the tile's file in the shared cache and
// in every project copy.
QString mapTileFileName(const MapTileCoord& tile);
QString mapTileFileNameForKey(const QString& key);

}  // namespace kestrovan
