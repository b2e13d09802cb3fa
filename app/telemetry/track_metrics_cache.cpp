#include "app/telemetry/track_metrics_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace kestrovan {

namespace {

constexpr double kTrackMetricsMphPerMps = 2.23693629;

// Keyed by the list's storage; the entry's weak pointer tells a live list from a new one that happens
// to reuse a freed address. Export workers look entries up from several threads at once.
struct TrackMetricsTable {
    std::mutex mutex;
    std::unordered_map<const void*, std::pair<std::weak_ptr<const std::vector<TelemetryTrackPoint>>,
                                              std::shared_ptr<const TrackMetricsCache>>>
        entries;

    void sweep() {
        std::erase_if(entries, [](const auto& entry) { return entry.second.first.expired(); });
    }
};

TrackMetricsTable& trackMetricsTable() {
    static TrackMetricsTable table;
    return table;
}

}  // namespace

TrackBracket trackBracketAt(const std::vector<TelemetryTrackPoint>& track, double timeMs) {
    std::size_t lo = 0, hi = track.size() - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (timeMs < track[mid].ctsMs)
            hi = mid;
        else
            lo = mid;
    }
    const double span = track[hi].ctsMs - track[lo].ctsMs;
    const double fraction = span == 0 ? 0.0 : (timeMs - track[lo].ctsMs) / span;
    return {lo, hi, std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0};
}

double trackOdometerMilesAt(const std::vector<TelemetryTrackPoint>& track, double timeMs) {
    if (track.empty()) return 0;
    if (!(timeMs > track.front().ctsMs)) return track.front().odometerMiles;
    if (timeMs >= track.back().ctsMs) return track.back().odometerMiles;
    const TrackBracket b = trackBracketAt(track, timeMs);
    const double from = track[b.lo].odometerMiles;
    return from + (track[b.hi].odometerMiles - from) * b.fraction;
}

TrackMetricsCache::TrackMetricsCache(const SharedList<TelemetryTrackPoint>& track) : track_(track.storage()) {
    runningMaxMph_.reserve(track.size());
    double highest = -std::numeric_limits<double>::infinity();
    for (const TelemetryTrackPoint& p : track) {
        const double mph = p.speedMps * kTrackMetricsMphPerMps;
        if (mph > highest) highest = mph;
        runningMaxMph_.push_back(std::isfinite(highest) ? highest : 0.0);
    }
}

std::shared_ptr<const TrackMetricsCache> TrackMetricsCache::of(const SharedList<TelemetryTrackPoint>& track) {
    if (track.empty()) {
        static const auto none = std::make_shared<const TrackMetricsCache>(SharedList<TelemetryTrackPoint>{});
        return none;
    }
    TrackMetricsTable& table = trackMetricsTable();
    const void* key = track.storage().get();
    {
        std::lock_guard lock(table.mutex);
        table.sweep();
        const auto found = table.entries.find(key);
        if (found != table.entries.end()) return found->second.second;
    }
    // Built outside the lock: two threads may both build a long track's figures, and the equal results
    // make that harmless.
    auto built = std::make_shared<const TrackMetricsCache>(track);
    std::lock_guard lock(table.mutex);
    auto& entry = table.entries[key];
    if (entry.first.expired()) entry = {track.storage(), std::move(built)};
    return entry.second;
}

std::size_t TrackMetricsCache::liveEntries() {
    TrackMetricsTable& table = trackMetricsTable();
    std::lock_guard lock(table.mutex);
    table.sweep();
    return table.entries.size();
}

double TrackMetricsCache::maxSpeedMphAt(double timeMs) const {
    const auto track = track_.lock();
    if (!track || track->empty() || runningMaxMph_.size() != track->size()) return 0;
    const std::vector<TelemetryTrackPoint>& points = *track;
    if (!(timeMs > points.front().ctsMs)) return points.front().speedMps * kTrackMetricsMphPerMps;
    if (timeMs >= points.back().ctsMs) return runningMaxMph_.back();
    const TrackBracket b = trackBracketAt(points, timeMs);
    const double from = points[b.lo].speedMps;
    const double speed = (from + (points[b.hi].speedMps - from) * b.fraction) * kTrackMetricsMphPerMps;
    return std::max(speed, runningMaxMph_[b.lo]);
}

}  // namespace kestrovan
