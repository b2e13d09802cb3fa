#pragma once

#include "app/timeline/timeline_model.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrovan {

// GPS telemetry documents by GPS asset id; the documents are shared, never changed.
using GpsTelemetryMap = std::map<QString, nlohmann::ordered_json>;

// One undo step: the editable state of the project at one moment. The immutable parts are shared
// with the live state; equal fingerprints mean equal snapshots.
struct ProjectEditSnapshot {
    std::shared_ptr<const std::vector<MediaAsset>> assets;
    std::shared_ptr<const std::vector<GpsAsset>> gpsAssets;
    std::shared_ptr<const GpsTelemetryMap> gpsTelemetryByAssetId;
    std::shared_ptr<const std::vector<AudioAsset>> audioAssets;
    std::shared_ptr<const Timeline> timeline;
    std::optional<ProjectCanvas> canvas;
    double playheadMs = 0;
    std::optional<QString> selectedClipId;
    std::optional<QString> selectedOverlayClipId;
    std::optional<QString> selectedGpsClipId;
    std::optional<QString> selectedAudioClipId;
    std::optional<QString> selectedAudioTrackId;
    std::set<int> hiddenOverlayTracks;
    std::string fingerprint;

    // Compact JSON of everything above (the GPS documents only by their sorted ids).
    void computeFingerprint();

    ProjectEditSnapshotData toData() const;
    // The timeline goes through the overlap repair; no GPS documents; a fresh fingerprint.
    static ProjectEditSnapshot fromData(const ProjectEditSnapshotData& data);
};

// Moves video clips that overlap another clip of their track onto new tracks above it. Hands back
// the timeline unchanged (and false) when no clip overlaps.
bool repairOverlappingVideoClips(Timeline& timeline);

}  // namespace kestrovan
