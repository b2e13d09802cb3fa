#include "app/export/timeline_composite_frame.h"

#include "app/export/timeline_composite_segments.h"
#include "app/models/overlay_catalog.h"
#include "app/timeline/project_document.h"
#include "app/overlays/overlay_data_range.h"

#include <cmath>

namespace kestrovan {
namespace {

TelemetrySnapshot calibrated(const TimelineFrameContext& context, const TelemetrySnapshot& snapshot) {
    return context.calibrateSnapshot ? context.calibrateSnapshot(snapshot) : snapshot;
}

}  // namespace

bool isExportedOverlayClip(const OverlayClip& clip, const ProjectDocument& document) {
    return clip.surface == OverlaySurface::video && !document.isOverlayRowHidden(clip.trackIndex) &&
           overlayDefinitionById(clip.overlayId) != nullptr;
}

TimelineCompositeFrame buildTimelineCompositeFrame(const TimelineFrameContext& context, int frame) {
    const auto time = timelineFrameTime(*context.segments, frame, context.frameDurationMs);
    if (!time) return TimelineCompositeFrame{};
    if (context.checkCanceled) context.checkCanceled();
    const double t = time->timelineMs;
    const VideoClip& clip = time->segment->clip;
    TimelineFrameTelemetry& telemetry = *context.telemetry;
    const TelemetryDataMode mode = telemetry.dataMode();

    // A bound GPS track wins; else the clip's own recording at the frame's source time.
    std::optional<TelemetrySnapshot> raw = telemetry.gpsSnapshotAt(mode, t);
    if (!raw) {
        if (const auto dataset = telemetry.datasetForAsset(clip.assetId)) {
            raw = dataset->snapshotAt(std::round(clip.sourceInMs + (t - clip.timelineStartMs)), mode);
        }
    }
    const TelemetrySnapshot rawSnapshot = raw.value_or(TelemetrySnapshot::zero);

    const OverlayClipTelemetry frameView = telemetry.telemetryView(OverlayDataRange::fullRecording, rawSnapshot, t, nullptr);

    std::vector<OverlayClip> clips;
    for (OverlayClip& active : activeOverlayClipsAt(*context.document->resolver, t)) {
        if (isExportedOverlayClip(active, *context.document)) clips.push_back(std::move(active));
    }
    TimelineLayoutOptions options;
    options.timelineMs = t;
    options.calibrateSnapshot = context.calibrateSnapshot;
    const MapViewMode mapMode = context.settings.mapSettings.mode;
    options.telemetryViewFor = [&](const OverlayClip& overlay) -> std::optional<OverlayClipTelemetry> {
        const OverlayDataRange range = effectiveOverlayDataRange(overlay.overlayId, overlay.dataRange, mapMode);
        return telemetry.telemetryView(range, rawSnapshot, t, &overlay);
    };

    TimelineCompositeFrame result;
    result.snapshot = calibrated(context, frameView.snapshot);
    result.trackPoints = frameView.trackPoints;
    result.altitudeProfile = frameView.altitudeProfile;
    result.layouts = timelineOverlayLayouts(clips, context.outputHeight, context.outputWidth, options);
    return result;
}

std::vector<TelemetrySnapshot> buildFrameSnapshots(TelemetryDataMode mode, const TelemetryDataset& dataset,
                                                   const std::function<TelemetrySnapshot(const TelemetrySnapshot&)>& calibrate,
                                                   int frameCount, double frameDurationMs,
                                                   const std::function<void()>& checkCanceled) {
    std::vector<TelemetrySnapshot> snapshots;
    snapshots.reserve(static_cast<size_t>(std::max(frameCount, 0)));
    for (int i = 0; i < frameCount; ++i) {
        if (checkCanceled) checkCanceled();
        const TelemetrySnapshot snapshot = dataset.snapshotAt(std::round(i * frameDurationMs), mode);
        snapshots.push_back(calibrate ? calibrate(snapshot) : snapshot);
    }
    return snapshots;
}

}  // namespace kestrovan
