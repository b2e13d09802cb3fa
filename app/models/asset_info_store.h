#pragma once

// What the camera-file probes need of the open project: find an asset and hand it new facts. The
// project editing state implements it; tests use a small fake.

#include "app/models/project_assets.h"

#include <QString>

namespace kestrovan {

class AssetInfoStore {
public:
    virtual ~AssetInfoStore() = default;
    // The stored asset, valid until the store next changes; none when the id is unknown.
    virtual const MediaAsset* assetById(const QString& assetId) const = 0;
    virtual void applySphericalAssetInfo(const QString& assetId, const SphericalAssetInfo& info) = 0;
    virtual void applyInsta360AssetInfo(const QString& assetId, const Insta360AssetInfo& info) = 0;
};

// The store's copy of `asset` after an apply, or `asset` itself when the store no longer holds it.
inline MediaAsset storedAssetOr(const AssetInfoStore& store, const MediaAsset& asset) {
    const MediaAsset* stored = store.assetById(asset.assetId);
    return stored ? *stored : asset;
}

}  // namespace kestrovan
