#pragma once

// Which telemetry drives an overlay at a timeline time, and at which time of that telemetry: the
// overlay's own preferred source first, then a GPS track bound to or laid under the visible clip,
// then the visible clip's own telemetry.

#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/telemetry_source_context.h"
#include "app/timeline/timeline_model.h"

#include <optional>

namespace kestrovan {

struct ResolvedTimelineTelemetrySource {
    TelemetryDataset dataset;
    double sourceMs = 0;  // on the dataset's cts time base
    OverlayTelemetrySourceKind kind = OverlayTelemetrySourceKind::videoAsset;
    std::optional<VideoClip> clip;  // the clip through which it was found
};

struct ActiveGpsSource {
    std::optional<ExternalTelemetryBinding> binding;
    double ctsMs = 0;
    TelemetryDataset dataset;
    QString gpsAssetId;
    std::optional<GpsStagingClip> stagingClip;
};

std::optional<ResolvedTimelineTelemetrySource> resolveOverlayTelemetrySource(const ProjectTelemetrySources& project,
                                                                             const OverlayClip* overlayClip,
                                                                             const LoadedTelemetry& telemetry, double t);
std::optional<ResolvedTimelineTelemetrySource> fallbackTelemetrySource(const ProjectTelemetrySources& project,
                                                                       const LoadedTelemetry& telemetry, double t);
std::optional<ActiveGpsSource> activeGpsSourceAt(const ProjectTelemetrySources& project, double t);
std::optional<TelemetrySnapshot> gpsSnapshotAt(const ProjectTelemetrySources& project, TelemetryDataMode mode, double t);

// Negative when `a` is the better source: higher track, then later start, then smaller clip id.
int compareVideoSourceCandidates(const VideoClip& a, const VideoClip& b);
// start <= t < start + duration
bool clipCoversTimelineMs(const VideoClip& clip, double t);
bool gpsStagingClipCoversTimelineMs(const GpsStagingClip& clip, double t);

}  // namespace kestrovan
