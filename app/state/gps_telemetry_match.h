#pragma once

#include "app/timeline/timeline_model.h"

#include <QString>

#include <cstdint>

namespace kestrovan {

class TelemetryDataset;

// A proposed binding of a range of a GPS track to a range of a video clip, found by recording time.
struct GpsTelemetryMatch {
    MediaAsset videoAsset;
    VideoClip videoClip;  // as it was when matched
    GpsAsset gpsAsset;
    int64_t startEpochMs = 0;  // the overlap of clip and track
    int64_t endEpochMs = 0;
    double videoSourceInMs = 0;  // the overlap in the clip's source time
    double videoSourceOutMs = 0;
    double gpsSourceInMs = 0;  // the overlap in the track's own time, from its first sample
    double gpsSourceOutMs = 0;
};

// A range of one GPS track, in the track's own time, that has been bound to a video clip.
struct GpsCoveredRange {
    QString assetId;
    double startMs = 0;
    double endMs = 0;
};

// True when the dataset (if any) has at least one GPS sample.
bool hasGpsSamples(const TelemetryDataset* dataset);

}  // namespace kestrovan
