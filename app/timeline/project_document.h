#pragma once

// The open project at one edit revision, as a value: what readers that outlive a frame (an export,
// a background job) hold instead of the live editing state.

#include "app/audio/audio_model.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_model.h"
#include "app/timeline/timeline_resolver.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kestrovan {

// GPS telemetry documents by GPS asset id; the documents are shared, never changed.
using GpsTelemetryMap = std::map<QString, nlohmann::ordered_json>;

// Every part is immutable and shared with the editing state that handed it out, so taking one costs a
// few reference counts and later edits never reach it.
struct ProjectDocument {
    QString projectId;
    QString projectName;
    int editRevision = 0;
    std::shared_ptr<const Timeline> timeline;
    std::shared_ptr<const TimelineResolver> resolver;
    std::shared_ptr<const std::vector<MediaAsset>> assets;
    std::shared_ptr<const std::vector<GpsAsset>> gpsAssets;
    std::shared_ptr<const std::vector<AudioAsset>> audioAssets;
    std::shared_ptr<const GpsTelemetryMap> gpsTelemetry;
    std::optional<ProjectCanvas> canvas;  // none: the canvas follows the first clip
    std::shared_ptr<const std::set<int>> hiddenOverlayRows;

    const MediaAsset* assetById(const QString& assetId) const;
    bool isOverlayRowHidden(int row) const { return hiddenOverlayRows && hiddenOverlayRows->count(row) > 0; }
};

}  // namespace kestrovan
