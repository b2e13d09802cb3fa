/*
 * Works out what the overlays show at one moment of the timeline. buildTimelineCompositeFrame
 * turns a frame number into a timeline time through the segments, gets the raw telemetry from
 * frameRawSnapshot and passes both to buildTimelineCompositeFrameAt, which can also be called
 * directly with a time. That function resolves the exported clips on first use and keeps them in
 * the context's mutable fields, so one context stands for one state of the document.
 * buildFrameSnapshots is separate and needs only a dataset.
 */
#include "app/export/timeline_composite_frame.h"

#include "app/export/timeline_composite_segments.h"
#include "app/models/overlay_catalog.h"
#include "app/timeline/project_document.h"
#include "app/overlays/overlay_data_range.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Without a calibration callback the snapshot passes through unchanged.
TelemetrySnapshot calibrated(const TimelineFrameContext& context, const TelemetrySnapshot& snapshot) {
    return context.calibrateSnapshot ? context.calibrateSnapshot(snapshot) : snapshot;
}

}  // namespace

// Both the road's constructor, whose list sizes the atlas, and exportedOverlayClips, whose list is
// painted, use this test, so a clip cannot pass in one place and fail in the other for the same
// document.
bool isExportedOverlayClip(const OverlayClip& clip, const ProjectDocument& document) {
    return clip.surface == OverlaySurface::video && !document.isOverlayRowHidden(clip.trackIndex) &&
           overlayDefinitionById(clip.overlayId) != nullptr;
}

std::vector<ExportedOverlayClip> exportedOverlayClips(const ProjectDocument& document, ExportOverlayKinds& kinds,
                                                      MapViewMode mapMode) {
    return exportedOverlayClips(document.resolver->timeline().overlayClips, document, kinds, mapMode);
}

std::vector<ExportedOverlayClip> exportedOverlayClips(const std::vector<OverlayClip>& clips, const ProjectDocument& document,
                                                      ExportOverlayKinds& kinds, MapViewMode mapMode) {
    std::vector<ExportedOverlayClip> exported;
    for (const OverlayClip& clip : clips) {
        if (!isExportedOverlayClip(clip, document)) continue;
        const OverlayDataRange range = effectiveOverlayDataRange(clip.overlayId, clip.dataRange, mapMode);
        // Keeps a pointer into `kinds`, so the table must outlive the returned list and its
        // entries must stay where they are.
        exported.push_back({clip, &kinds.kind(clip.overlayId), range});
    }
    // The sort must be stable to keep timeline order within a row: clips on rows 2, 0, 2 come out
    // as the row 0 clip, then the two row 2 clips in their given order.
    std::stable_sort(exported.begin(), exported.end(), [](const ExportedOverlayClip& a, const ExportedOverlayClip& b) {
        return a.clip.trackIndex < b.clip.trackIndex;
    });
    return exported;
}

std::optional<TelemetrySnapshot> frameRawSnapshot(const TimelineFrameTelemetry& telemetry, const VideoClip& clip,
                                                  double timelineMs) {
    const TelemetryDataMode mode = telemetry.dataMode();
    if (std::optional<TelemetrySnapshot> gps = telemetry.gpsSnapshotAt(mode, timelineMs)) return gps;
    // Timeline and source run at the same speed: a clip placed at 5000 with source in 2000 gives
    // source time 2033 for t = 5033.33. A clip cut by cutClipToWindow gives the same answer as the
    // uncut one, because the cut moves both starts by the same amount.
    if (const auto dataset = telemetry.datasetForAsset(clip.assetId))
        return dataset->snapshotAt(std::round(clip.sourceInMs + (timelineMs - clip.timelineStartMs)), mode);
    return std::nullopt;
}

// The snapshot must arrive uncalibrated, since calibration is applied in here.
TimelineCompositeFrame buildTimelineCompositeFrameAt(const TimelineFrameContext& context, const TelemetrySnapshot& rawSnapshot,
                                                     double timelineMs) {
    const double t = timelineMs;
    TimelineFrameTelemetry& telemetry = *context.telemetry;
    // The view of the frame as a whole, with no overlay clip and the full recording; it supplies
    // the result's snapshot, track and altitude series.
    const OverlayClipTelemetry frameView = telemetry.telemetryView(OverlayDataRange::fullRecording, rawSnapshot, t, nullptr);

    // Resolved once per context. Later changes to the document's clips or the map mode do not show
    // until exportedOverlays is cleared or a new context is used. The first call writes to the
    // shared context, so it must not overlap with another.
    if (!context.exportedOverlays) {
        // Stored in the context, not in a local, because the resolved clips point into this table.
        if (!context.kinds) context.kinds = std::make_shared<ExportOverlayKinds>();
        context.exportedOverlays = exportedOverlayClips(*context.document, *context.kinds, context.settings.mapSettings.mode);
    }
    TimelineLayoutOptions options;
    options.timelineMs = t;
    options.calibrateSnapshot = context.calibrateSnapshot;
    // The callback is given only the overlay clip, not its data range, so the loop leaves the
    // matching entry here before each layout call. The callback captures locals by reference and
    // must not be kept beyond this function.
    const ExportedOverlayClip* current = nullptr;
    options.telemetryViewFor = [&](const OverlayClip& overlay) -> std::optional<OverlayClipTelemetry> {
        return telemetry.telemetryView(current->dataRange, rawSnapshot, t, &overlay);
    };
    std::vector<CompositeOverlayLayout> layouts;
    for (const ExportedOverlayClip& exported : *context.exportedOverlays) {
        // Skipping keeps the list's order, so the layouts stay in paint order.
        if (!overlayClipShowsAt(exported.clip, t)) continue;
        current = &exported;
        layouts.push_back(timelineOverlayLayout(exported.clip, exported.kind, context.outputHeight, context.outputWidth, options));
    }

    TimelineCompositeFrame result;
    result.snapshot = calibrated(context, frameView.snapshot);
    result.trackPoints = frameView.trackPoints;
    result.altitudeProfile = frameView.altitudeProfile;
    result.layouts = std::move(layouts);
    return result;
}

TimelineCompositeFrame buildTimelineCompositeFrame(const TimelineFrameContext& context, int frame) {
    const auto time = timelineFrameTime(*context.segments, frame, context.frameDurationMs);
    // A frame number with no time gives a frame without layouts, which renderTimelineFrame answers
    // with the empty frame's bytes.
    if (!time) return TimelineCompositeFrame{};
    // Throws when the export is canceled, before any telemetry is read for the frame.
    if (context.checkCanceled) context.checkCanceled();
    const double t = time->timelineMs;
    // Where neither a GPS track nor a recording has data, the overlays are still drawn, from the
    // zero snapshot.
    const TelemetrySnapshot raw = frameRawSnapshot(*context.telemetry, time->segment->clip, t).value_or(TelemetrySnapshot::zero);
    return buildTimelineCompositeFrameAt(context, raw, t);
}

std::vector<TelemetrySnapshot> buildFrameSnapshots(TelemetryDataMode mode, const TelemetryDataset& dataset,
                                                   const std::function<TelemetrySnapshot(const TelemetrySnapshot&)>& calibrate,
                                                   int frameCount, double frameDurationMs,
                                                   const std::function<void()>& checkCanceled) {
    std::vector<TelemetrySnapshot> snapshots;
    // A negative count cast to size_t would ask for a huge reserve; clamped to zero, it gives an
    // empty list.
    snapshots.reserve(static_cast<size_t>(std::max(frameCount, 0)));
    for (int i = 0; i < frameCount; ++i) {
        if (checkCanceled) checkCanceled();
        // Each time is computed from the index, so rounding does not add up: at 33.33 ms a frame,
        // frames 0 to 3 read 0, 33, 67 and 100 ms.
        const TelemetrySnapshot snapshot = dataset.snapshotAt(std::round(i * frameDurationMs), mode);
        snapshots.push_back(calibrate ? calibrate(snapshot) : snapshot);
    }
    return snapshots;
}

}  // namespace kestrovan
