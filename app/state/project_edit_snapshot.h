#pragma once

#include "app/timeline/project_document.h"
#include "app/timeline/timeline_model.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrovan {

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

    // Compact JSON of everything above (the GPS documents only by their sorted ids). Made on first
    // use and kept, since the text of a large project takes milliseconds; call forgetFingerprint()
    // after changing a field. Not for use from two threads at once.
    const std::string& fingerprint() const;
    void forgetFingerprint() { fingerprint_.reset(); }
    // Whether the two fingerprints are equal. Snapshots sharing their lists, or whose clips already
    // differ in placement or count (or an overlay in its frame layout or text content, or a clip in
    // an inspector setting), are told apart without making either text.
    bool sameFingerprint(const ProjectEditSnapshot& other) const;

    ProjectEditSnapshotData toData() const;
    // The timeline goes through the overlap repair; no GPS documents.
    static ProjectEditSnapshot fromData(const ProjectEditSnapshotData& data);

private:
    mutable std::shared_ptr<const std::string> fingerprint_;  // shared by copies
};

// Moves video clips that overlap another clip of their track onto new tracks above it. Hands back
// the timeline unchanged (and false) when no clip overlaps.
bool repairOverlappingVideoClips(Timeline& timeline);

}  // namespace kestrovan
