#include "app/export/project_frame_telemetry.h"

#include "app/state/project_state.h"
#include "app/telemetry/telemetry_state.h"
#include "app/timeline/overlay_telemetry_source.h"

namespace kestrovan {

ProjectFrameTelemetry::ProjectFrameTelemetry(ProjectState& project, const TelemetryState& telemetry)
    : project_(project), telemetry_(telemetry) {}

TelemetryDataMode ProjectFrameTelemetry::dataMode() const { return telemetry_.dataMode(); }

std::optional<TelemetrySnapshot> ProjectFrameTelemetry::gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const {
    return kestrovan::gpsSnapshotAt(*this, mode, timelineMs);
}

std::optional<TelemetryDataset> ProjectFrameTelemetry::datasetForAsset(const QString& assetId) const {
    return telemetry_.datasetForAsset(assetId);
}

OverlayClipTelemetry ProjectFrameTelemetry::telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback,
                                                          double timelineMs, const OverlayClip* overlayClip) {
    const TimelineTelemetryView view =
        buildTimelineTelemetryView(range, *this, fallback, *this, timelineMs, {.cache = &cache_, .overlayClip = overlayClip});
    return {view.snapshot, view.trackPoints, view.altitudeProfile};
}

const Timeline& ProjectFrameTelemetry::timeline() const { return project_.timeline(); }
const TimelineResolver& ProjectFrameTelemetry::resolver() const { return project_.resolver(); }
const MediaAsset* ProjectFrameTelemetry::assetById(const QString& assetId) const { return project_.assetById(assetId); }

std::optional<TelemetryDataset> ProjectFrameTelemetry::gpsDatasetFor(const QString& gpsAssetId) const {
    auto& cache = project_.gpsDatasetCache();
    if (const auto cached = cache.find(gpsAssetId); cached != cache.end()) return *cached->second;
    const auto& documents = project_.gpsTelemetryByAssetId();
    const auto document = documents.find(gpsAssetId);
    if (document == documents.end()) return std::nullopt;
    try {
        auto dataset = std::make_shared<const TelemetryDataset>(TelemetryDataset::fromJson(document->second));
        cache[gpsAssetId] = dataset;
        return *dataset;
    } catch (const std::exception&) {
        return std::nullopt;  // a damaged track drives nothing; it is not cached so a repaired one is read
    }
}

const std::optional<TelemetryDataset>& ProjectFrameTelemetry::activeDataset() const { return telemetry_.activeDataset(); }
SharedList<TelemetryAltitudePoint> ProjectFrameTelemetry::activeAltitudeProfile() const {
    return telemetry_.activeAltitudeProfile();
}

}  // namespace kestrovan
