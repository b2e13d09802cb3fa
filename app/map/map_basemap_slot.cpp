#include "app/map/map_basemap_slot.h"

namespace kestrovan {
namespace {
std::shared_ptr<MapBasemapProvider>& slot() {
    static std::shared_ptr<MapBasemapProvider> provider;
    return provider;
}
}  // namespace

QCoro::Task<std::shared_ptr<MapBasemapLease>> TileMapBasemapProvider::acquire(MapBasemapRequest, QString) {
    co_return std::shared_ptr<MapBasemapLease>();
}

MapBasemapProvider* basemapProvider() { return slot().get(); }
void setBasemapProvider(std::shared_ptr<MapBasemapProvider> provider) { slot() = std::move(provider); }

}  // namespace kestrovan
