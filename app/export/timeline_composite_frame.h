#pragma once

// The timeline road's per-frame overlay inputs: which overlay clips an output frame shows, where,
// and with which telemetry; and the single-video road's per-frame snapshots.

#include "app/export/composite_overlay_frame.h"
#include "app/telemetry/telemetry_dataset.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

struct ProjectDocument;
struct TimelineCompositeExportSegment;

// What the timeline road reads of telemetry. One object serves one export run and owns that run's
// cache of stitched tracks.
class TimelineFrameTelemetry {
public:
    virtual ~TimelineFrameTelemetry() = default;
    virtual TelemetryDataMode dataMode() const = 0;
    // The snapshot of the GPS track driving the timeline at that time, or none.
    virtual std::optional<TelemetrySnapshot> gpsSnapshotAt(TelemetryDataMode mode, double timelineMs) const = 0;
    virtual std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const = 0;
    // The telemetry drawn at that time: for the frame as a whole (no overlay clip) or for one
    // overlay; `fallback` stands in where no source covers the time.
    virtual OverlayClipTelemetry telemetryView(OverlayDataRange range, const TelemetrySnapshot& fallback,
                                               double timelineMs, const OverlayClip* overlayClip) = 0;
};

// True when the clip is drawn on the video, its row is not hidden and the catalogue knows it.
bool isExportedOverlayClip(const OverlayClip& clip, const ProjectDocument& document);

// An exported overlay clip with what the export resolves for it once per job: its kind and the span
// of telemetry it draws from.
struct ExportedOverlayClip {
    OverlayClip clip;
    const ExportOverlayKind* kind = nullptr;
    OverlayDataRange dataRange = OverlayDataRange::fullRecording;
};

// The document's exported overlay clips, lowest row first (timeline order within a row), resolved
// through `kinds`.
std::vector<ExportedOverlayClip> exportedOverlayClips(const ProjectDocument& document, ExportOverlayKinds& kinds,
                                                      MapViewMode mapMode);
// The same for `clips` in place of the document's own (the stage while an overlay's range is dragged).
std::vector<ExportedOverlayClip> exportedOverlayClips(const std::vector<OverlayClip>& clips, const ProjectDocument& document,
                                                      ExportOverlayKinds& kinds, MapViewMode mapMode);

// Everything the timeline road builds a frame from; lives for one export.
struct TimelineFrameContext {
    std::function<void()> checkCanceled;  // throws ExportCanceled
    int outputHeight = 0;
    int outputWidth = 0;
    const ProjectDocument* document = nullptr;
    const std::vector<TimelineCompositeExportSegment>* segments = nullptr;
    double frameDurationMs = 0;
    AviationOverlaySettings settings;
    std::function<TelemetrySnapshot(const TelemetrySnapshot&)> calibrateSnapshot;
    TimelineFrameTelemetry* telemetry = nullptr;
    // The kinds the exported clips resolve to (the frame painter paints with the same table); made at
    // the first frame where none is given.
    mutable std::shared_ptr<ExportOverlayKinds> kinds;
    // The job's exported clips, resolved at the first frame from the document and settings as they are then.
    mutable std::optional<std::vector<ExportedOverlayClip>> exportedOverlays;
};

// The picture's own telemetry at timeline time t, `clip` being the clip whose picture shows then (the
// outgoing one through a transition): a bound GPS track wins, else that clip's recording at its source
// time for t, in whole milliseconds. None where neither has data.
std::optional<TelemetrySnapshot> frameRawSnapshot(const TimelineFrameTelemetry& telemetry, const VideoClip& clip,
                                                  double timelineMs);

// The calibrated snapshot, series and overlay layouts (paint order) at timeline time t, from the
// picture's raw snapshot there (frameRawSnapshot's). The stage draws through this as the export does.
TimelineCompositeFrame buildTimelineCompositeFrameAt(const TimelineFrameContext& context, const TelemetrySnapshot& rawSnapshot,
                                                     double timelineMs);

// The frame's calibrated snapshot, series and overlay layouts (paint order). A frame past the last
// segment is the empty frame.
TimelineCompositeFrame buildTimelineCompositeFrame(const TimelineFrameContext& context, int frame);

// One calibrated snapshot per output frame of the single-video road, at whole milliseconds.
// `checkCanceled` runs before every frame.
std::vector<TelemetrySnapshot> buildFrameSnapshots(TelemetryDataMode mode, const TelemetryDataset& dataset,
                                                   const std::function<TelemetrySnapshot(const TelemetrySnapshot&)>& calibrate,
                                                   int frameCount, double frameDurationMs,
                                                   const std::function<void()>& checkCanceled);

}  // namespace kestrovan
