#pragma once

#include "app/telemetry/telemetry_series.h"
#include "app/util/shared_list.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrovan {

// The track's odometer at a time: the end values outside the track, linear between its points; 0 for
// an empty track.
double trackOdometerMilesAt(const std::vector<TelemetryTrackPoint>& track, double timeMs);

// Figures of one track list that depend on everything before an instant, built once per list. The
// entry follows the list: it is found again for every copy of that list and goes with its last copy.
class TrackMetricsCache {
public:
    // The entry of this list (a shared empty one for an empty list), built at its first lookup.
    static std::shared_ptr<const TrackMetricsCache> of(const SharedList<TelemetryTrackPoint>& track);
    // Lists with an entry still alive (gone lists are swept first).
    static std::size_t liveEntries();

    explicit TrackMetricsCache(const SharedList<TelemetryTrackPoint>& track);

    // The highest speed in mph reached up to a time: the interpolated speed there or the highest at a
    // track point before it, whichever is larger. Before the track, its first point's speed.
    double maxSpeedMphAt(double timeMs) const;
    // Entry i: the highest speed in mph among points 0..i.
    const std::vector<double>& runningMaxMph() const { return runningMaxMph_; }

private:
    // Weak, so that the process-wide table does not keep a recording's track alive.
    std::weak_ptr<const std::vector<TelemetryTrackPoint>> track_;
    std::vector<double> runningMaxMph_;
};

}  // namespace kestrovan
