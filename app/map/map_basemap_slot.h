#pragma once

#include "app/map/map_basemap_provider.h"
#include "app/map/map_tile_source.h"

#include <memory>

namespace kestrovan {

// Builds map basemaps from a tile source. Assembling tiles belongs to the map overlay; until it lands
// this provider offers no basemap, so maps paint without one.
class TileMapBasemapProvider final : public MapBasemapProvider {
public:
    explicit TileMapBasemapProvider(std::shared_ptr<MapTileSource> tiles) : tiles_(std::move(tiles)) {}
    MapTileSource* tiles() const { return tiles_.get(); }
    QCoro::Task<std::shared_ptr<MapBasemapLease>> acquire(MapBasemapRequest request, QString projectId) override;

private:
    std::shared_ptr<MapTileSource> tiles_;
};

// The application's one basemap provider, filled when the account state is first created.
MapBasemapProvider* basemapProvider();
void setBasemapProvider(std::shared_ptr<MapBasemapProvider> provider);

}  // namespace kestrovan
