/*
 * Answers telemetry questions for exported frames out of the data held by one export job. The
 * object hands itself to the shared timeline functions both as the loaded telemetry and as the
 * project's sources, so those functions call back into the small overrides below. Parsed GPS
 * documents and view results gather in members as frames go by, and later frames reuse them.
 * Nothing here locks, so calls on one instance must come one at a time.
 */
#include "app/export/project_frame_telemetry.h"

#include "app/timeline/overlay_telemetry_source.h"

namespace kestrovan {

ProjectFrameTelemetry::ProjectFrameTelemetry(std::shared_ptr<const ExportJob> job) : job_(std::move(job)) {}

TelemetryDataMode ProjectFrameTelemetry::dataMode() const { return job_->telemetry.mode; }

std::optional<TelemetrySnapshot> ProjectFrameTelemetry::gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const {
    // The qualified name is needed: unqualified, lookup stops at this member, which takes two
    // arguments, and the call does not compile.
    return kestrovan::gpsSnapshotAt(*this, mode, timelineMs);
}

std::optional<TelemetryDataset> ProjectFrameTelemetry::datasetForAsset(const QString& assetId) const {
    return job_->telemetry.datasetForAsset(assetId);
}

OverlayClipTelemetry ProjectFrameTelemetry::telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback,
                                                          double timelineMs, const OverlayClip* overlayClip) {
    const TimelineTelemetryView view =
        buildTimelineTelemetryView(range, *this, fallback, *this, timelineMs, {.cache = &cache_, .overlayClip = overlayClip});
    return {view.snapshot, view.trackPoints, view.altitudeProfile};
}

const std::optional<TelemetryDataset>& ProjectFrameTelemetry::activeDataset() const { return job_->telemetry.active; }

SharedList<TelemetryAltitudePoint> ProjectFrameTelemetry::activeAltitudeProfile() const {
    return job_->telemetry.activeAltitudeProfile;
}

const Timeline& ProjectFrameTelemetry::timeline() const { return *job_->document.timeline; }

const TimelineResolver& ProjectFrameTelemetry::resolver() const { return *job_->document.resolver; }

const MediaAsset* ProjectFrameTelemetry::assetById(const QString& assetId) const { return job_->document.assetById(assetId); }

std::optional<TelemetryDataset> ProjectFrameTelemetry::gpsDatasetFor(const QString& gpsAssetId) const {
    // Copies share the parsed series, so handing out a value costs no parse and no list copy.
    const auto& carried = job_->telemetry.gpsByAssetId;
    // Datasets the job carries win over those parsed here, so a document is parsed only for an id
    // that neither map holds.
    if (const auto it = carried.find(gpsAssetId); it != carried.end()) return *it->second;
    if (const auto it = parsedGps_.find(gpsAssetId); it != parsedGps_.end()) return *it->second;
    const auto& documents = job_->document.gpsTelemetry;
    if (!documents) return std::nullopt;
    const auto document = documents->find(gpsAssetId);
    if (document == documents->end()) return std::nullopt;
    try {
        auto dataset = std::make_shared<const TelemetryDataset>(TelemetryDataset::fromJson(document->second));
        // Only a successful parse is remembered. A document that throws leaves the map as it was,
        // and the next request for its id tries again.
        parsedGps_[gpsAssetId] = dataset;
        return *dataset;
    } catch (const std::exception&) {
        return std::nullopt;  // a damaged document gives no dataset
    }
}

}  // namespace kestrovan
