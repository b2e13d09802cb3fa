#pragma once

// What the camera-file probes need of the open project: find an asset and hand it new facts. The
// project editing state implements it; tests use a small fake.

#include "app/timeline/project_assets.h"

#include <QString>

#include <optional>

namespace kestrovan {

class AssetInfoStore {
public:
    virtual ~AssetInfoStore() = default;
    virtual std::optional<MediaAsset> assetById(const QString& assetId) const = 0;
    virtual void applySphericalAssetInfo(const QString& assetId, const SphericalAssetInfo& info) = 0;
    virtual void applyInsta360AssetInfo(const QString& assetId, const Insta360AssetInfo& info) = 0;
};

}  // namespace kestrovan
