#pragma once

// The open project as the overlay telemetry choice reads it: timeline, resolver, assets and the
// project's GPS datasets. (The probes write through ProjectAssetInfoStore.)

#include "app/timeline/telemetry_source_context.h"

namespace kestrovan {

class ProjectState;

// Holds the project state by reference; it must outlive this view. UI thread only, like the state.
class ProjectTelemetrySourceView final : public ProjectTelemetrySources {
public:
    explicit ProjectTelemetrySourceView(ProjectState& project) : project_(project) {}

    const Timeline& timeline() const override;
    const TimelineResolver& resolver() const override;
    const MediaAsset* assetById(const QString& assetId) const override;
    // Parsed once per GPS asset through the project's own cache.
    std::optional<TelemetryDataset> gpsDatasetFor(const QString& gpsAssetId) const override;

private:
    ProjectState& project_;
};

}  // namespace kestrovan
