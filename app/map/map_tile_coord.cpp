/*
 * Joins a tile's style, position and scale into one text key and hashes that key, so file names
 * keep a fixed length and plain characters whatever the style holds.
 */
#include "app/map/map_tile_coord.h"

#include <QCryptographicHash>

namespace kestrovan {

QString MapTileCoord::key() const {
    return QStringLiteral("%1/%2/%3/%4@%5").arg(style).arg(z).arg(x).arg(y).arg(scale);
}

QString mapTileFileNameForKey(const QString& key) {
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest) + QStringLiteral(".tile");
}

QString mapTileFileName(const MapTileCoord& tile) { return mapTileFileNameForKey(tile.key()); }

}  // namespace kestrovan
