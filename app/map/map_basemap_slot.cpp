/*
 * Keeps the shared provider in a function-local static, made on first use. The raw pointer owns
 * nothing, so code that outlasts a replacement must hold the shared one.
 */
#include "app/map/map_basemap_slot.h"

namespace kestrovan {
namespace {
std::shared_ptr<MapBasemapProvider>& basemapProviderSlot() {
    static std::shared_ptr<MapBasemapProvider> provider;
    return provider;
}
}  // namespace

MapBasemapProvider* basemapProvider() { return basemapProviderSlot().get(); }
std::shared_ptr<MapBasemapProvider> sharedBasemapProvider() { return basemapProviderSlot(); }
void setBasemapProvider(std::shared_ptr<MapBasemapProvider> provider) { basemapProviderSlot() = std::move(provider); }

}  // namespace kestrovan
