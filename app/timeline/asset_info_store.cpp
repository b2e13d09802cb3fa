#include "app/timeline/asset_info_store.h"

namespace kestrovan {

bool isSphericalAsset(const MediaAsset& asset) {
    // Every spherical kind counts, so any spherical info makes the asset spherical.
    return asset.spherical.has_value() ||
           (asset.insta360 && asset.insta360->kind == Insta360SourceKind::sphericalInsv);
}

}  // namespace kestrovan
