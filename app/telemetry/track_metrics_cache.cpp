/*
 * Answers the distance covered and the top speed so far at a given time on a track. The running
 * maximum is computed once per track, so a lookup needs only a search instead of a scan from the
 * start. Instances are obtained through a shared table and do not keep the track alive.
 */
#include "app/telemetry/track_metrics_cache.h"

#include "app/telemetry/series_interpolation.h"
#include "app/util/list_identity_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan {

namespace {

constexpr double kTrackMetricsMphPerMps = 2.23693629;
// Points at the very same time give the earlier one's value.
constexpr double kTrackMetricsClosestSpanMs = std::numeric_limits<double>::min();

// Built on first use and shared by the whole process.
ListIdentityCache<TelemetryTrackPoint, TrackMetricsCache>& trackMetricsTable() {
    static ListIdentityCache<TelemetryTrackPoint, TrackMetricsCache> table;
    return table;
}

double trackPointTimeMs(const TelemetryTrackPoint& p) { return p.ctsMs; }

}  // namespace

double trackOdometerMilesAt(const std::vector<TelemetryTrackPoint>& track, double timeMs) {
    return interpolateTimeSeries(
        track, track.size(), timeMs, trackPointTimeMs, [](const TelemetryTrackPoint& p) { return p.odometerMiles; },
        kTrackMetricsClosestSpanMs);
}

TrackMetricsCache::TrackMetricsCache(const SharedList<TelemetryTrackPoint>& track) : track_(track.storage()) {
    runningMaxMph_.reserve(track.size());
    double highest = -std::numeric_limits<double>::infinity();
    for (const TelemetryTrackPoint& p : track) {
        // A NaN speed fails the comparison and leaves the maximum alone; until a finite speed
        // appears the stored value is 0. Speeds of 10, 8 and 12 m/s store about 22.4, 22.4 and
        // 26.8 mph.
        const double mph = p.speedMps * kTrackMetricsMphPerMps;
        if (mph > highest) highest = mph;
        runningMaxMph_.push_back(std::isfinite(highest) ? highest : 0.0);
    }
}

std::shared_ptr<const TrackMetricsCache> TrackMetricsCache::of(const SharedList<TelemetryTrackPoint>& track) {
    if (track.empty()) {
        // Empty tracks share one instance and bypass the table.
        static const auto none = std::make_shared<const TrackMetricsCache>(SharedList<TelemetryTrackPoint>{});
        return none;
    }
    return trackMetricsTable().obtain(track, [&] { return TrackMetricsCache(track); });
}

std::size_t TrackMetricsCache::liveEntries() { return trackMetricsTable().liveEntries(); }

double TrackMetricsCache::maxSpeedMphAt(double timeMs) const {
    const auto track = track_.lock();
    // The track may be gone by now, in which case the answer is 0. The size check also protects
    // the index into the running maximum below.
    if (!track || track->empty() || runningMaxMph_.size() != track->size()) return 0;
    const std::vector<TelemetryTrackPoint>& points = *track;
    // The negated comparison sends a NaN time here too, giving the first point's speed.
    if (!(timeMs > points.front().ctsMs)) return points.front().speedMps * kTrackMetricsMphPerMps;
    if (timeMs >= points.back().ctsMs) return runningMaxMph_.back();
    const double speed = interpolateTimeSeries(
        points, points.size(), timeMs, trackPointTimeMs, [](const TelemetryTrackPoint& p) { return p.speedMps; },
        kTrackMetricsClosestSpanMs);
    // The last point at or before the time: the highest speed reached there is already behind the rider.
    const auto after = std::upper_bound(points.begin(), points.end(), timeMs,
                                        [](double t, const TelemetryTrackPoint& p) { return t < p.ctsMs; });
    const std::size_t lo = static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - points.begin() - 1, 0));
    // The speed between two points can already exceed the earlier maximum while accelerating, so
    // the larger of the two counts.
    return std::max(speed * kTrackMetricsMphPerMps, runningMaxMph_[lo]);
}

}  // namespace kestrovan
