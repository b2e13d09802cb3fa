// The top speed so far on a two-hour 10 Hz track (72,000 points): the first build of the track's
// metrics in ms, then ns per lookup at times spread over the track.

#include "bench/bench_main.h"
#include "bench/sport_overlay_bench.h"

#include "app/telemetry/track_metrics_cache.h"

#include <cmath>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int, char**) {
    bench::SportDescent d = bench::sportDescent();
    std::vector<TelemetryTrackPoint> points = d.track.items();
    for (std::size_t i = 0; i < points.size(); ++i) points[i].speedMps = 8 + 6 * std::sin(i * 0.0007) + 2 * std::sin(i * 0.05);
    const SharedList<TelemetryTrackPoint> track(std::move(points));

    const double buildMs = bench::timeNs([&] { TrackMetricsCache::of(track); }) / 1e6;
    std::printf("first build: %.3f ms\n", buildMs);

    constexpr int lookups = 2'000'000;
    double sink = 0;
    const double spanMs = track.back().ctsMs;
    // As a painter asks once a frame: the entry found again for the list, then the time looked up.
    const double withEntryNs = bench::timeNs([&] {
        for (int i = 0; i < lookups; ++i) sink += TrackMetricsCache::of(track)->maxSpeedMphAt(std::fmod(i * 7919.3, spanMs));
    });
    std::printf("entry found again and looked up: %.1f ns\n", withEntryNs / lookups);
    const auto metrics = TrackMetricsCache::of(track);
    const double lookupNs = bench::timeNs([&] {
        for (int i = 0; i < lookups; ++i) sink += metrics->maxSpeedMphAt(std::fmod(i * 7919.3, spanMs));
    });
    std::printf("checksum %.1f\n", sink);
    bench::printFigure("track_max_speed", lookupNs / lookups, "ns");
    return 0;
}
