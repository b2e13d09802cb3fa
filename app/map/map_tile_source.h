#pragma once

#include "app/map/map_tile_coord.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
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

// A tile is a picture of 256 or 512 pixels square (scale 1 or 2) in a file of a few megabytes at
// most; anything else is no tile, whatever it would decode to.
inline constexpr qint64 kMaxMapTileBytes = 4 * 1024 * 1024;
bool isMapTileSize(QSize size);

// Whether the bytes are within the file cap and their image header declares a tile's size. Reads the
// header only, so a small file that would decode to a huge picture costs nothing.
bool hasMapTileHeader(const QByteArray& bytes);

// The tile's picture, or a null image for bytes that are no (complete) tile. Decodes: keep it off the
// UI thread.
QImage decodeTileImage(const QByteArray& bytes);

// Whether stored tile bytes are a whole tile: a tile's header, and for PNG and JPEG files their end
// marker (a file cut short by a crash or a full disk has none); anything else is decoded.
bool isWholeMapTile(const QByteArray& bytes);

// A source of map tiles: the tile's encoded image bytes, or none. Never fails.
class MapTileSource {
public:
    virtual ~MapTileSource() = default;
    virtual QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord tile) = 0;
    // Whether the last fetch that went to the server found it out of reach (no answer at all, or
    // none within the idle limit); an answer of any status clears it.
    virtual bool serverUnreachable() const { return false; }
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
    static constexpr std::chrono::milliseconds defaultTimeout{15000};
    static constexpr std::chrono::milliseconds defaultWholeLimit{30000};
    // Fetches starting this soon after the server was found out of reach give none at once.
    static constexpr std::chrono::milliseconds kUnreachableHold{2000};

    HttpMapTileSource(MapTileCredentialsFunction credentials, MapTileRefreshFunction refresh,
                      MapApiUsageLogger* logger = nullptr);
    MapTileCredentials credentials() const { return credentials_(); }
    QCoro::Task<void> refresh() const { return refresh_(); }

    // A stalled answer ends after this long.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // The whole exchange ends after this long, however its bytes trickle.
    void setWholeLimit(std::chrono::milliseconds limit) { wholeLimit_ = limit; }

    QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord tile) override;
    QCoro::Task<MapTileAnswer> fetchOnce(MapTileCoord tile, MapTileCredentials credentials);
    bool serverUnreachable() const override { return *unreachable_; }

    // "<base>/api/desktop/maptiler/tile?style=…&z=…&x=…&y=…&scale=…", one "/" before "api".
    static QString tileAddress(const QString& baseUrl, const MapTileCoord& tile);

private:
    MapApiUsageLogger& logger() const;

    MapTileCredentialsFunction credentials_;
    MapTileRefreshFunction refresh_;
    MapApiUsageLogger* logger_;
    std::chrono::milliseconds timeout_ = defaultTimeout;
    std::chrono::milliseconds wholeLimit_ = defaultWholeLimit;
    std::shared_ptr<bool> unreachable_ = std::make_shared<bool>(false);  // outlives a fetch's source
    std::shared_ptr<std::chrono::steady_clock::time_point> unreachableAt_ =
        std::make_shared<std::chrono::steady_clock::time_point>();
};

// Serves tiles from the shared cache folder and fetches missing ones through the upstream source.
// Only whole tiles are kept, written whole through a ".tmp" sibling; a cached file that is no whole
// tile is deleted and fetched again. Files are read, checked and written on a worker thread.
class DiskCachedMapTileSource : public MapTileSource {
public:
    DiskCachedMapTileSource(std::shared_ptr<MapTileSource> upstream, QString cacheDirectory)
        : upstream_(std::move(upstream)), cacheDirectory_(std::move(cacheDirectory)) {}
    MapTileSource* upstream() const { return upstream_.get(); }
    const QString& cacheDirectory() const { return cacheDirectory_; }
    QString fileFor(const MapTileCoord& tile) const;

    QCoro::Task<std::optional<QByteArray>> fetch(MapTileCoord tile) override;
    bool serverUnreachable() const override { return upstream_ && upstream_->serverUnreachable(); }

private:
    std::shared_ptr<MapTileSource> upstream_;
    QString cacheDirectory_;
};

// Writes `bytes` to `path` through a flushed ".tmp" sibling renamed into place; false on failure
// (nothing half-written stays).
bool writeMapTileFile(const QString& path, const QByteArray& bytes);

// True when the file exists and holds a whole tile (a larger file is not read).
bool isDecodableMapTileFile(const QString& path);

// Copies a tile file through a ".tmp" sibling, so a crash never leaves half a tile under its name.
// A source larger than a tile fails.
void copyMapTileFile(const QString& from, const QString& to);

}  // namespace kestrovan
