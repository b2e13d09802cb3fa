/*
 * Serves asset lookups from a plain vector the test fills and writes incoming info back into it,
 * so a later lookup shows the change. The counters go up even when no asset has the id.
 */
#pragma once

#include "app/models/asset_info_store.h"

#include <vector>

namespace kestrovan::testkit {

// Keeps assets in a list and records every info handed to it.
class FakeAssetInfoStore : public AssetInfoStore {
public:
    std::vector<MediaAsset> assets;
    int sphericalApplications = 0;
    int insta360Applications = 0;

    const MediaAsset* assetById(const QString& assetId) const override {
        for (const auto& asset : assets) {
            // Points into the vector, so adding or removing assets can leave it dangling.
            if (asset.assetId == assetId) return &asset;
        }
        return nullptr;
    }
    void applySphericalAssetInfo(const QString& assetId, const SphericalAssetInfo& info) override {
        ++sphericalApplications;
        // Goes on after a match: duplicates of an id are all updated, though assetById returns the
        // first.
        for (auto& asset : assets) {
            if (asset.assetId == assetId) asset.spherical = info;
        }
    }
    void applyInsta360AssetInfo(const QString& assetId, const Insta360AssetInfo& info) override {
        ++insta360Applications;
        for (auto& asset : assets) {
            if (asset.assetId == assetId) asset.insta360 = info;
        }
    }
};

}  // namespace kestrovan::testkit
