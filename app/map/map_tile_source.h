#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrovan {

// Where tile requests go and with which session.
struct MapTileCredentials {
    QString baseUrl;
    std::optional<QString> accessToken;
    bool operator==(const MapTileCredentials&) const = default;
};

using MapTileCredentialsFunction = std::function<MapTileCredentials()>;
using MapTileRefreshFunction = std::function<QCoro::Task<void>()>;

// A source of map tiles.
class MapTileSource {
public:
    virtual ~MapTileSource() = default;
};

// Fetches tiles from the web server. The credentials are asked for at each request, and the refresh
// runs after an unauthorised answer. The fetching itself belongs to the map overlay.
class HttpMapTileSource : public MapTileSource {
public:
    HttpMapTileSource(MapTileCredentialsFunction credentials, MapTileRefreshFunction refresh)
        : credentials_(std::move(credentials)), refresh_(std::move(refresh)) {}
    MapTileCredentials credentials() const { return credentials_(); }
    QCoro::Task<void> refresh() const { return refresh_(); }

private:
    MapTileCredentialsFunction credentials_;
    MapTileRefreshFunction refresh_;
};

// Serves tiles from a cache folder and fetches missing ones through the upstream source.
class DiskCachedMapTileSource : public MapTileSource {
public:
    DiskCachedMapTileSource(std::shared_ptr<MapTileSource> upstream, QString cacheDirectory)
        : upstream_(std::move(upstream)), cacheDirectory_(std::move(cacheDirectory)) {}
    MapTileSource* upstream() const { return upstream_.get(); }
    const QString& cacheDirectory() const { return cacheDirectory_; }

private:
    std::shared_ptr<MapTileSource> upstream_;
    QString cacheDirectory_;
};

}  // namespace kestrovan
