/*
 * Gathers what an export reads from the live project, studio and telemetry into one ExportJob
 * value. The project's document is taken first, and both telemetry maps are then filled by walking
 * the asset lists of that taken document, so their keys are ids the exported document holds. The
 * studio and telemetry parts are independent: each is filled only when its pointer is given.
 */
#include "app/main/export_job_builder.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/telemetry_source_context.h"

namespace kestrovan {

// Clips are matched by their asset's file path, so a clip whose asset is missing never matches.
// When clips A and B both use the file and the playhead is on B, the answer is B even if A sorts
// first.
std::optional<VideoClip> findLoadedVideoClip(const ProjectState& project, const QString& path) {
    const auto showsPath = [&](const VideoClip& clip) {
        const MediaAsset* asset = project.assetById(clip.assetId);
        return asset && asset->filePath == path;
    };
    const ActiveSample sample = project.activeSampleAtPlayhead();
    if (sample.clip && showsPath(*sample.clip)) return *sample.clip;
    for (const VideoClip& clip : project.timeline().sortedVideoClips()) {
        if (showsPath(clip)) return clip;
    }
    return std::nullopt;
}

ExportJob takeExportJob(ProjectState& project, const StudioState* studio, const LoadedTelemetry* telemetry) {
    ExportJob job;
    job.document = project.document();
    job.canvas = project.canvas().value_or(project.effectiveCanvas());
    for (const GpsAsset& gps : *job.document.gpsAssets) {
        // A track without a dataset gets no entry, so whoever reads the map must expect an id to
        // be absent.
        if (auto dataset = project.gpsDatasetFor(gps.assetId)) job.telemetry.gpsByAssetId.emplace(gps.assetId, std::move(dataset));
    }
    if (studio) {
        ExportStudioView& view = job.studio;
        view.videoPath = studio->videoPath();
        view.displayWidth = studio->displayVideoWidth();
        view.displayHeight = studio->displayVideoHeight();
        view.loadedVideoRotation = studio->loadedVideoRotation();
        view.exportResolution = studio->exportResolution();
        view.enabledOverlayCount = int(studio->enabledOverlays().size());
        for (const OverlayDefinition& definition : studio->videoOverlays()) {
            const OverlayUiState state = studio->overlayState(definition.id);
            view.videoOverlays.push_back({definition.id, state.enabled, state.surface, state.offset, state.size});
        }
        job.settings = studio->overlaySettings();
        job.calibration = studio->insta360RealtimeCalibration();
        if (view.videoPath) job.loadedVideoClip = findLoadedVideoClip(project, *view.videoPath);
    }
    if (telemetry) {
        job.telemetry.mode = telemetry->dataMode();
        job.telemetry.active = telemetry->activeDataset();
        job.telemetry.activeAltitudeProfile = telemetry->activeAltitudeProfile();
        for (const MediaAsset& asset : *job.document.assets) {
            if (auto dataset = telemetry->datasetForAsset(asset.assetId)) job.telemetry.byAssetId.emplace(asset.assetId, std::move(*dataset));
        }
    }
    return job;
}

}  // namespace kestrovan
