#pragma once

#include "app/map/map_basemap_provider.h"

#include <memory>

namespace kestrovan {

// The application's one basemap provider, filled when the account state is first created; none
// until then, and maps paint without a basemap.
MapBasemapProvider* basemapProvider();
std::shared_ptr<MapBasemapProvider> sharedBasemapProvider();
void setBasemapProvider(std::shared_ptr<MapBasemapProvider> provider);

}  // namespace kestrovan
