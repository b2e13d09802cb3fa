/*
 * Forwards each lookup and each write of probed asset facts straight to a ProjectState, so nothing
 * is cached here and a later lookup reads the project itself.
 */
#pragma once

#include "app/state/project_state.h"
#include "app/models/asset_info_store.h"

namespace kestrovan {

// Lets the camera-file probes store what they learn in the open project.
class ProjectAssetInfoStore final : public AssetInfoStore {
public:
    explicit ProjectAssetInfoStore(ProjectState& state) : state_(state) {}

    const MediaAsset* assetById(const QString& assetId) const override { return state_.assetById(assetId); }
    void applySphericalAssetInfo(const QString& assetId, const SphericalAssetInfo& info) override {
        state_.applySphericalAssetInfo(assetId, info);
    }
    void applyInsta360AssetInfo(const QString& assetId, const Insta360AssetInfo& info) override {
        state_.applyInsta360AssetInfo(assetId, info);
    }

private:
    // Not owned: the project state must outlive this object.
    ProjectState& state_;
};

}  // namespace kestrovan
