#include "app/export/project_frame_telemetry.h"

#include "app/telemetry/telemetry_state.h"
#include "app/timeline/overlay_telemetry_source.h"

namespace kestrovan {

ProjectFrameTelemetry::ProjectFrameTelemetry(ProjectState& project, const TelemetryState& telemetry)
    : sources_(project), telemetry_(telemetry) {}

TelemetryDataMode ProjectFrameTelemetry::dataMode() const { return telemetry_.dataMode(); }

std::optional<TelemetrySnapshot> ProjectFrameTelemetry::gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const {
    return kestrovan::gpsSnapshotAt(sources_, mode, timelineMs);
}

std::optional<TelemetryDataset> ProjectFrameTelemetry::datasetForAsset(const QString& assetId) const {
    return telemetry_.datasetForAsset(assetId);
}

OverlayClipTelemetry ProjectFrameTelemetry::telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback,
                                                          double timelineMs, const OverlayClip* overlayClip) {
    const TimelineTelemetryView view =
        buildTimelineTelemetryView(range, sources_, fallback, *this, timelineMs, {.cache = &cache_, .overlayClip = overlayClip});
    return {view.snapshot, view.trackPoints, view.altitudeProfile};
}

const std::optional<TelemetryDataset>& ProjectFrameTelemetry::activeDataset() const { return telemetry_.activeDataset(); }
SharedList<TelemetryAltitudePoint> ProjectFrameTelemetry::activeAltitudeProfile() const {
    return telemetry_.activeAltitudeProfile();
}

}  // namespace kestrovan
