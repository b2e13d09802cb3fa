#pragma once

#include "app/export/export_job.h"
#include "app/export/timeline_composite_frame.h"
#include "app/timeline/telemetry_source_context.h"
#include "app/timeline/timeline_telemetry_scope.h"

#include <map>
#include <memory>

namespace kestrovan {

// The job's telemetry as the timeline road reads it, frame after frame, for one export: GPS tracks
// bound on the timeline, the clips' own recordings, and tracks stitched across clips, each stitched
// track built once per export. Reads only the job, so edits made during the export change nothing.
class ProjectFrameTelemetry final : public TimelineFrameTelemetry, private LoadedTelemetry, private ProjectTelemetrySources {
public:
    explicit ProjectFrameTelemetry(std::shared_ptr<const ExportJob> job);

    TelemetryDataMode dataMode() const override;
    std::optional<TelemetrySnapshot> gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const override;
    std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const override;
    OverlayClipTelemetry telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback, double timelineMs,
                                       const OverlayClip* overlayClip) override;

private:
    const std::optional<TelemetryDataset>& activeDataset() const override;
    SharedList<TelemetryAltitudePoint> activeAltitudeProfile() const override;
    const Timeline& timeline() const override;
    const TimelineResolver& resolver() const override;
    const MediaAsset* assetById(const QString& assetId) const override;
    std::optional<TelemetryDataset> gpsDatasetFor(const QString& gpsAssetId) const override;

    std::shared_ptr<const ExportJob> job_;
    // GPS tracks the job did not carry parsed, parsed from its documents once.
    mutable std::map<QString, std::shared_ptr<const TelemetryDataset>> parsedGps_;
    TimelineTelemetryViewCache cache_;
};

}  // namespace kestrovan
