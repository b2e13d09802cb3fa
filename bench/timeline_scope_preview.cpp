// Telemetry views per preview frame of a map under its overlay span over a one-hour 18 Hz recording,
// without a cache (the preview path).
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/telemetry_scope_fakes.h"

using namespace kestrovan;
using namespace kestrovan::bench;

// Times telemetry views built one by one over a single hour-long clip, with no cache handed in, so
// the figure holds the full cost of each call. The clip, its dataset and the overlay all span the
// same hour.
KESTROVAN_BENCH_MAIN(int, char**) {
    constexpr double hourMs = 3600.0 * 1000;
    BenchProject project;
    BenchTelemetry telemetry;
    MediaAsset asset;
    asset.assetId = "ride";
    asset.filePath = "/media/ride.mp4";
    asset.durationMs = hourMs;
    project.assets.push_back(asset);
    telemetry.datasets["ride"] = drive(hourMs, 47.0);
    project.timelineValue.videoClips.push_back(
        VideoClip{.clipId = "c1", .assetId = "ride", .timelineStartMs = 0, .sourceInMs = 0, .sourceOutMs = hourMs});
    project.resolverValue = TimelineResolver(project.timelineValue);
    OverlayClip map;
    map.clipId = "o1";
    map.overlayId = "map";
    map.timelineEndMs = hourMs;

    // 200 frames over 3,600,000 ms lie 18 s apart, the last at 3,582,000 ms, so the average covers
    // positions along the whole recording.
    constexpr int frames = 200;
    const double ns = bench::timeNs([&] {
        for (int f = 0; f < frames; ++f) {
            buildTimelineTelemetryView(OverlayDataRange::overlaySpan, project, TelemetrySnapshot::zero, telemetry,
                                       f * (hourMs / frames), {.overlayClip = &map});
        }
    });
    bench::printFigure("timeline_scope_preview", ns / frames / 1e6, "ms/frame");
    return 0;
}
