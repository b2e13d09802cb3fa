#pragma once

#include "app/map/map_tile_coord.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrovan {

class MapApiUsageLogger;

// Where tile requests go and with which session.
struct MapTileCredentials {
    QString baseUrl;
    std::optional<QString> accessToken;
    bool operator==(const MapTileCredentials&) const = default;
};

using MapTileCredentialsFunction = std::function<MapTileCredentials()>;
using MapTileRefreshFunction = std::function<QCoro::Task<void>()>;

// The tile's picture, or a null image for bytes that are no (complete) image.
QImage decodeTileImage(const QByteArray& bytes);

// Whether stored tile bytes are a whole image: PNG and JPEG files are checked for their end marker
// (a file cut short by a crash or a full disk has none), anything else is decoded.
bool isWholeMapTile(const QByteArray& bytes);

// A source of map tiles: the tile's encoded image bytes, or none. Never fails.
class MapTileSource {
public:
    virtual ~MapTileSource() = default;
    virtual QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord tile) = 0;
};

// One HTTP answer: the body of a 200, and the status (0 when no answer came).
struct MapTileAnswer {
    std::optional<QByteArray> bytes;
    int status = 0;
};

// Fetches tiles from the web server with the signed-in user's token; after a 401 it renews the
// session once and asks again.
class HttpMapTileSource : public MapTileSource {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{12000};

    HttpMapTileSource(MapTileCredentialsFunction credentials, MapTileRefreshFunction refresh,
                      MapApiUsageLogger* logger = nullptr);
    MapTileCredentials credentials() const { return credentials_(); }
    QCoro::Task<void> refresh() const { return refresh_(); }

    // A stalled answer ends after this long.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord tile) override;
    QCoro::Task<MapTileAnswer> fetchOnce(MapTileCoord tile, MapTileCredentials credentials);

    // "<base>/api/desktop/maptiler/tile?style=…&z=…&x=…&y=…&scale=…", one "/" before "api".
    static QString tileAddress(const QString& baseUrl, const MapTileCoord& tile);

private:
    MapApiUsageLogger& logger() const;

    MapTileCredentialsFunction credentials_;
    MapTileRefreshFunction refresh_;
    MapApiUsageLogger* logger_;
    std::chrono::milliseconds timeout_ = defaultTimeout;
};

// Serves tiles from the shared cache folder and fetches missing ones through the upstream source.
// Only bytes that decode as an image are kept, written whole through a ".tmp" sibling; a cached file
// that no longer decodes is deleted and fetched again.
class DiskCachedMapTileSource : public MapTileSource {
public:
    DiskCachedMapTileSource(std::shared_ptr<MapTileSource> upstream, QString cacheDirectory)
        : upstream_(std::move(upstream)), cacheDirectory_(std::move(cacheDirectory)) {}
    MapTileSource* upstream() const { return upstream_.get(); }
    const QString& cacheDirectory() const { return cacheDirectory_; }
    QString fileFor(const MapTileCoord& tile) const;

    QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord tile) override;

private:
    std::shared_ptr<MapTileSource> upstream_;
    QString cacheDirectory_;
};

// Writes `bytes` to `path` through a flushed ".tmp" sibling renamed into place; false on failure
// (nothing half-written stays).
bool writeMapTileFile(const QString& path, const QByteArray& bytes);

// True when the file exists and holds a whole image.
bool isDecodableMapTileFile(const QString& path);

}  // namespace kestrovan
