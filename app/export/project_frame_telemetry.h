#pragma once

#include "app/export/timeline_composite_frame.h"
#include "app/state/project_telemetry_source_view.h"
#include "app/timeline/telemetry_source_context.h"
#include "app/timeline/timeline_telemetry_scope.h"

namespace kestrovan {

class ProjectState;
class TelemetryState;

// The open project's telemetry as the timeline road reads it, frame after frame, for one export:
// GPS tracks bound on the timeline, the clips' own recordings, and tracks stitched across clips,
// each stitched track built once per export.
class ProjectFrameTelemetry final : public TimelineFrameTelemetry, private LoadedTelemetry {
public:
    ProjectFrameTelemetry(ProjectState& project, const TelemetryState& telemetry);

    TelemetryDataMode dataMode() const override;
    std::optional<TelemetrySnapshot> gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const override;
    std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const override;
    OverlayClipTelemetry telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback, double timelineMs,
                                       const OverlayClip* overlayClip) override;

private:
    const std::optional<TelemetryDataset>& activeDataset() const override;
    SharedList<TelemetryAltitudePoint> activeAltitudeProfile() const override;

    ProjectTelemetrySourceView sources_;
    const TelemetryState& telemetry_;
    TimelineTelemetryViewCache cache_;
};

}  // namespace kestrovan
