#include "app/state/project_edit_snapshot.h"

#include <algorithm>
#include <map>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

Json optionalId(const std::optional<QString>& id) { return id ? Json(id->toStdString()) : Json(nullptr); }

template <typename T>
Json listJson(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

double clipEnd(const VideoClip& c) { return c.timelineStartMs + c.durationMs(); }

}  // namespace

void ProjectEditSnapshot::computeFingerprint() {
    Json j = Json::object();
    j["assets"] = listJson(*assets);
    j["gpsAssets"] = listJson(*gpsAssets);
    Json ids = Json::array();
    for (const auto& [id, doc] : *gpsTelemetryByAssetId) ids.push_back(id.toStdString());  // map: sorted
    j["gpsTelemetryByAssetId"] = std::move(ids);
    j["audioAssets"] = listJson(*audioAssets);
    j["timeline"] = timeline->toJson();
    j["canvas"] = canvas ? canvas->toJson() : Json(nullptr);
    j["playheadMs"] = playheadMs;
    j["selectedClipId"] = optionalId(selectedClipId);
    j["selectedOverlayClipId"] = optionalId(selectedOverlayClipId);
    j["selectedGpsClipId"] = optionalId(selectedGpsClipId);
    j["selectedAudioClipId"] = optionalId(selectedAudioClipId);
    j["selectedAudioTrackId"] = optionalId(selectedAudioTrackId);
    Json hidden = Json::array();
    for (int row : hiddenOverlayTracks) hidden.push_back(row);
    j["hiddenOverlayTracks"] = std::move(hidden);
    fingerprint = j.dump();
}

ProjectEditSnapshotData ProjectEditSnapshot::toData() const {
    ProjectEditSnapshotData d;
    d.assets = *assets;
    d.gpsAssets = *gpsAssets;
    d.timeline = *timeline;
    d.canvas = canvas;
    d.playheadMs = playheadMs;
    d.selectedClipId = selectedClipId;
    d.selectedOverlayClipId = selectedOverlayClipId;
    d.selectedGpsClipId = selectedGpsClipId;
    d.hiddenOverlayTracks = hiddenOverlayTracks;
    d.audioAssets = *audioAssets;
    d.selectedAudioClipId = selectedAudioClipId;
    d.selectedAudioTrackId = selectedAudioTrackId;
    return d;
}

ProjectEditSnapshot ProjectEditSnapshot::fromData(const ProjectEditSnapshotData& data) {
    ProjectEditSnapshot s;
    s.assets = std::make_shared<const std::vector<MediaAsset>>(data.assets);
    s.gpsAssets = std::make_shared<const std::vector<GpsAsset>>(data.gpsAssets);
    s.gpsTelemetryByAssetId = std::make_shared<const GpsTelemetryMap>();
    s.audioAssets = std::make_shared<const std::vector<AudioAsset>>(data.audioAssets);
    Timeline timeline = data.timeline;
    repairOverlappingVideoClips(timeline);
    s.timeline = std::make_shared<const Timeline>(std::move(timeline));
    s.canvas = data.canvas;
    s.playheadMs = data.playheadMs;
    s.selectedClipId = data.selectedClipId;
    s.selectedOverlayClipId = data.selectedOverlayClipId;
    s.selectedGpsClipId = data.selectedGpsClipId;
    s.selectedAudioClipId = data.selectedAudioClipId;
    s.selectedAudioTrackId = data.selectedAudioTrackId;
    s.hiddenOverlayTracks = std::set<int>(data.hiddenOverlayTracks.begin(), data.hiddenOverlayTracks.end());
    s.computeFingerprint();
    return s;
}

bool repairOverlappingVideoClips(Timeline& timeline) {
    auto& clips = timeline.videoClips;
    if (clips.empty()) return false;
    std::vector<size_t> order(clips.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const auto& a = clips[x];
        const auto& b = clips[y];
        if (a.trackIndex != b.trackIndex) return a.trackIndex < b.trackIndex;
        if (a.timelineStartMs != b.timelineStartMs) return a.timelineStartMs < b.timelineStartMs;
        return a.clipId > b.clipId;
    });
    std::vector<int> newTrack(clips.size());
    bool changed = false;
    int shift = 0;
    size_t i = 0;
    while (i < order.size()) {
        const int track = clips[order[i]].trackIndex;
        std::vector<size_t> placed;
        int maxMoved = 0;
        for (; i < order.size() && clips[order[i]].trackIndex == track; ++i) {
            const size_t k = order[i];
            int target = track + shift;
            for (size_t p : placed) {
                const double overlap = std::min(clipEnd(clips[k]), clipEnd(clips[p])) -
                                       std::max(clips[k].timelineStartMs, clips[p].timelineStartMs);
                if (overlap > 1e-6) {
                    target = std::max(target, newTrack[p] + 1);
                    changed = true;
                }
            }
            newTrack[k] = target;
            maxMoved = std::max(maxMoved, target - (track + shift));
            placed.push_back(k);
        }
        shift += maxMoved;
    }
    if (!changed) return false;
    for (size_t k = 0; k < clips.size(); ++k) clips[k].trackIndex = newTrack[k];
    return true;
}

}  // namespace kestrovan
