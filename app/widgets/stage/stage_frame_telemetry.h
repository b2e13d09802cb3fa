#pragma once

// The open project's telemetry as the export's frame planning reads it, so that the stage takes
// each overlay's snapshot, track and text timing through the same road as the exported frame.

#include "app/export/timeline_composite_frame.h"
#include "app/state/project_telemetry_source_view.h"

namespace kestrovan {

class ProjectState;
class TelemetryState;

// Reads the live project and telemetry states (UI thread only); both must outlive it. Without a
// telemetry state every question finds no data.
class StageFrameTelemetry final : public TimelineFrameTelemetry {
public:
    StageFrameTelemetry(ProjectState& project, const TelemetryState* telemetry);

    TelemetryDataMode dataMode() const override;
    std::optional<TelemetrySnapshot> gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const override;
    std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const override;
    OverlayClipTelemetry telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback, double timelineMs,
                                       const OverlayClip* overlayClip) override;

private:
    ProjectTelemetrySourceView sources_;
    const TelemetryState* telemetry_;
};

}  // namespace kestrovan
