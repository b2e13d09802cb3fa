#pragma once

// The telemetry an overlay draws at one timeline time: the snapshot, and the track and altitude
// series. When a ride spans several clips of one recording, or several GoPro chapter files, their
// tracks are stitched end to end and the snapshot is moved onto the stitched track.

#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/overlay_telemetry_source.h"
#include "app/timeline/telemetry_source_context.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

struct TimelineTelemetryView {
    TelemetrySnapshot snapshot;
    SharedList<TelemetryTrackPoint> trackPoints;        // shared, never copied
    SharedList<TelemetryAltitudePoint> altitudeProfile;
};

// One clip's slice of one recording.
struct TelemetryWindow {
    VideoClip clip;
    TelemetryDataset dataset;
    TelemetryDataMode mode = TelemetryDataMode::original;
    double sourceStartMs = 0;
    double sourceEndMs = 0;
    bool fullRecording = false;
};

struct StitchedTelemetryWindowMetric {
    QString clipId;
    QString assetId;
    bool fullRecording = false;
    double sourceStartMs = 0;
    double timeOffsetMs = 0;
    double xOffsetMeters = 0;
    double yOffsetMeters = 0;
    double odometerOffsetMiles = 0;
    double firstXMeters = 0;
    double firstYMeters = 0;
    double firstOdometerMiles = 0;
};

struct StitchedTelemetrySpan {
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
    std::vector<StitchedTelemetryWindowMetric> metrics;
    SharedList<TelemetryTrackPoint> baseTrackPoints;
    SharedList<TelemetryAltitudePoint> baseAltitudeProfile;
};

StitchedTelemetrySpan buildStitchedTelemetrySpan(const std::vector<TelemetryWindow>& windows);
TimelineTelemetryView stitchedTelemetryView(const StitchedTelemetrySpan& span, const VideoClip& sourceClip,
                                            const TelemetrySnapshot& snapshot);

// Stitched spans of one export run, each built once.
class TimelineTelemetryViewCache {
public:
    TimelineTelemetryView viewFor(const VideoClip& sourceClip, const TelemetrySnapshot& snapshot,
                                  const std::vector<TelemetryWindow>& windows);
    static QString windowsKey(const std::vector<TelemetryWindow>& windows);
    int spansBuilt() const { return spansBuilt_; }

private:
    QHash<QString, StitchedTelemetrySpan> spans_;
    int spansBuilt_ = 0;
};

struct TimelineTelemetryViewOptions {
    TimelineTelemetryViewCache* cache = nullptr;
    const OverlayClip* overlayClip = nullptr;
};

TimelineTelemetryView buildTimelineTelemetryView(OverlayDataRange dataRange, const ProjectTelemetrySources& project,
                                                 const TelemetrySnapshot& fallbackSnapshot, const LoadedTelemetry& telemetry,
                                                 double timelineMs, TimelineTelemetryViewOptions options = {});

// True for the overlays that draw a track or an elevation graph.
bool overlayNeedsGpsTrack(const OverlayClip* overlayClip);
// The second clip continues the first: it starts within 1 ms of the first's end and plays the same
// file or the next chapter of the same GoPro recording.
bool clipsAreContinuous(const ProjectTelemetrySources& project, const VideoClip& first, const VideoClip& second);
// The four-digit recording number of a GoPro file name (GX010123.MP4, GOPR0123.MP4), or none.
std::optional<QString> goProRecordingNumber(const QString& filePath);

}  // namespace kestrovan
