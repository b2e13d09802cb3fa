#include "app/widgets/stage/stage_frame_telemetry.h"

#include "app/state/telemetry_state.h"
#include "app/timeline/overlay_telemetry_source.h"
#include "app/timeline/timeline_telemetry_scope.h"

namespace kestrovan {

StageFrameTelemetry::StageFrameTelemetry(ProjectState& project, const TelemetryState* telemetry)
    : sources_(project), telemetry_(telemetry) {}

TelemetryDataMode StageFrameTelemetry::dataMode() const {
    return telemetry_ ? telemetry_->dataMode() : TelemetryDataMode::original;
}

std::optional<TelemetrySnapshot> StageFrameTelemetry::gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const {
    return kestrovan::gpsSnapshotAt(sources_, mode, timelineMs);
}

std::optional<TelemetryDataset> StageFrameTelemetry::datasetForAsset(const QString& assetId) const {
    return telemetry_ ? telemetry_->datasetForAsset(assetId) : std::nullopt;
}

OverlayClipTelemetry StageFrameTelemetry::telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback,
                                                        double timelineMs, const OverlayClip* overlayClip) {
    if (!telemetry_) return {fallback, {}, {}};
    const TimelineTelemetryView view =
        buildTimelineTelemetryView(range, sources_, fallback, *telemetry_, timelineMs, {.overlayClip = overlayClip});
    return {view.snapshot, view.trackPoints, view.altitudeProfile};
}

}  // namespace kestrovan
