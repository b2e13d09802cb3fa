// What probes learn about a media asset after its import (360-degree information, a thumbnail),
// and carrying changes made without an undo step into the saved history.

#include "app/state/project_state.h"

#include "app/timeline/canvas_geometry.h"

#include <algorithm>

namespace kestrovan {
namespace {

// The top-level keys whose JSON differs between two forms of one record.
std::vector<std::string> changedKeys(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after) {
    std::vector<std::string> keys;
    // The contains test must come first, because reading a missing key from a const JSON object is
    // undefined.
    for (const auto& [key, value] : after.items())
        if (!before.contains(key) || before[key] != value) keys.push_back(key);
    // The second pass catches fields that `after` leaves out, which matters for optional fields
    // that toJson may omit once they are cleared.
    for (const auto& [key, value] : before.items())
        if (!after.contains(key)) keys.push_back(key);
    return keys;
}

// The record with those keys taken from `after`; its other fields stay as the snapshot had them.
template <typename Record>
Record withKeysOf(const Record& record, const nlohmann::ordered_json& after, const std::vector<std::string>& keys) {
    nlohmann::ordered_json j = record.toJson();
    for (const auto& key : keys) {
        // A listed key that is missing from `after` was removed by the change, so it is erased
        // here too instead of keeping its old value.
        if (after.contains(key))
            j[key] = after[key];
        else
            j.erase(key);
    }
    return Record::fromJson(j);
}

}  // namespace

void ProjectState::installAssetList(std::vector<MediaAsset> assets) { setAssets(std::move(assets)); }

void ProjectState::carryAssetChangeIntoHistory(const MediaAsset& before, const MediaAsset& after) {
    // Only the difference between the two forms is carried. If just the thumbnail path changed, a
    // step that holds another value in some other field keeps that value and gets the new path.
    const auto afterJson = after.toJson();
    const auto keys = changedKeys(before.toJson(), afterJson);
    if (keys.empty()) return;
    auto carry = [&](ProjectEditSnapshot& s) {
        const auto& list = *s.assets;
        const auto it = std::find_if(list.begin(), list.end(), [&](const MediaAsset& a) { return a.assetId == after.assetId; });
        // A step that does not hold the asset is left alone, so the change never adds an asset to
        // it.
        if (it == list.end()) return;
        // Snapshots point to const lists that others may share, so the list is copied, changed and
        // put back as a new one.
        auto assets = list;
        auto& asset = assets[size_t(it - list.begin())];
        asset = withKeysOf(asset, afterJson, keys);
        s.assets = std::make_shared<const std::vector<MediaAsset>>(std::move(assets));
        // The step's content has just changed, so a fingerprint taken from the old list must not
        // be kept.
        s.forgetFingerprint();
    };
    history_.forEachStep(carry, true);
}

void ProjectState::carryGpsChangeIntoHistory(const GpsAsset& before, const GpsAsset& after,
                                             const nlohmann::ordered_json* document) {
    const auto afterJson = after.toJson();
    const auto keys = changedKeys(before.toJson(), afterJson);
    // There is no early return for equal records here, because the telemetry document can be new
    // while the record stays the same. A null `document` leaves each step's telemetry as it was.
    auto carry = [&](ProjectEditSnapshot& s) {
        const auto& list = *s.gpsAssets;
        const auto it = std::find_if(list.begin(), list.end(), [&](const GpsAsset& a) { return a.assetId == after.assetId; });
        if (it == list.end()) return;
        if (!keys.empty()) {
            auto assets = list;
            auto& asset = assets[size_t(it - list.begin())];
            asset = withKeysOf(asset, afterJson, keys);
            s.gpsAssets = std::make_shared<const std::vector<GpsAsset>>(std::move(assets));
        }
        if (document) {
            // The map is copied for the same reason as the list, and the document replaces the
            // asset's whole entry instead of being merged key by key.
            auto telemetry = std::make_shared<GpsTelemetryMap>(*s.gpsTelemetryByAssetId);
            (*telemetry)[after.assetId] = *document;
            s.gpsTelemetryByAssetId = std::move(telemetry);
        }
        s.forgetFingerprint();
    };
    history_.forEachStep(carry, true);
}

void ProjectState::setAssetThumbnail(const QString& assetId, const QString& thumbnailPath) {
    const MediaAsset* asset = assetById(assetId);
    if (!asset || asset->thumbnailPath == thumbnailPath) return;
    // Copied by value, because `asset` points into the list that is about to be replaced and the
    // old form is still needed for the comparison below.
    const MediaAsset before = *asset;
    const MediaAsset after = before.copyWith({.thumbnailPath = thumbnailPath});
    auto assets = *assets_;
    for (auto& a : assets)
        if (a.assetId == assetId) a = after;
    installAssetList(std::move(assets));
    // No undo step is taken for a thumbnail, so the saved steps must receive it as well. Otherwise
    // an undo would bring back the old path.
    carryAssetChangeIntoHistory(before, after);
    markEdited();
    notifyListeners();
}

void ProjectState::setAssetFilePaths(const std::map<QString, QString>& pathsByAssetId) {
    auto assets = *assets_;
    bool changed = false;
    for (auto& a : assets) {
        const auto it = pathsByAssetId.find(a.assetId);
        // Ids without an entry and paths that are already right are skipped. The whole batch then
        // costs one list replacement and one notification, or none if nothing differs.
        if (it == pathsByAssetId.end() || it->second == a.filePath) continue;
        a = a.copyWith({.filePath = it->second});
        changed = true;
    }
    if (!changed) return;
    installAssetList(std::move(assets));
    markEdited();
    notifyListeners();
}

void ProjectState::applySphericalAssetInfo(const QString& assetId, const SphericalAssetInfo& info) {
    const MediaAsset* asset = assetById(assetId);
    if (!asset || asset->spherical == info) return;
    applyAssetInfo(assetId, true, [&](const MediaAsset& a) { return a.copyWith({.spherical = info}); });
}

void ProjectState::applyInsta360AssetInfo(const QString& assetId, const Insta360AssetInfo& info) {
    const MediaAsset* asset = assetById(assetId);
    // Infos have no value equality: only the stored object itself counts as already applied.
    if (!asset || (asset->insta360 && &*asset->insta360 == &info)) return;
    // Only a spherical INSV source may change the canvas; for other kinds the info is stored and
    // the canvas stays.
    applyAssetInfo(assetId, info.kind == Insta360SourceKind::sphericalInsv,
                   [&](const MediaAsset& a) { return a.copyWith({.insta360 = info}); });
}

void ProjectState::applyAssetInfo(const QString& assetId, bool canSwitchCanvas,
                                  const std::function<MediaAsset(const MediaAsset&)>& withInfo) {
    const MediaAsset* found = assetById(assetId);
    if (!found) return;
    // A copy, since `found` would dangle once the new list is installed. It is also what the
    // canvas test below needs, as the automatic canvas must be worked out from the asset without
    // the new info.
    const MediaAsset before = *found;
    // Switch only while the canvas is still the automatic one the asset got before this was known.
    const bool switchCanvas = canSwitchCanvas && canvas_ && sameCanvasShape(*canvas_, autoCanvasForAsset(before));
    const MediaAsset after = withInfo(before);

    // Taken before the asset, canvas and clips change, so that one undo reverts them together.
    pushHistory();
    auto assets = *assets_;
    for (auto& a : assets)
        if (a.assetId == assetId) a = after;
    installAssetList(std::move(assets));

    // Clips of this asset that have no settings yet get the defaults; settings already on a clip
    // are kept.
    Timeline next = *timeline_;
    for (auto& c : next.videoClips)
        if (c.assetId == assetId && !c.insta360) c.insta360 = Insta360ClipSettings::defaults();
    if (switchCanvas) {
        canvas_ = autoCanvasForAsset(after);
        // The canvas is shared by the whole timeline, so the framing of every video clip is
        // refitted, not only of those showing this asset.
        for (auto& c : next.videoClips) c = fitClipFramingToCanvas(c, *canvas_);
    }
    installTimeline(std::make_shared<const Timeline>(std::move(next)));
    markEdited();
    notifyListeners();
}

}  // namespace kestrovan
