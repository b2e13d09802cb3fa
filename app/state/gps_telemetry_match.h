#pragma once

#include "app/timeline/timeline_model.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kestrovan {

class TelemetryDataset;

// A proposed binding of a range of a GPS track to a range of a video clip, found by recording time.
// The records are shared with the project's lists of the moment of matching (which never change),
// not copied: a video asset yields hundreds of matches.
struct GpsTelemetryMatch {
    std::shared_ptr<const MediaAsset> videoAsset;
    std::shared_ptr<const VideoClip> videoClip;  // as it was when matched
    std::shared_ptr<const GpsAsset> gpsAsset;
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
