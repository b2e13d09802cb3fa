// Telemetry views of 10,000 export frames of a map over a three-chapter GoPro chain, with the export's
// cache; per frame.
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/telemetry_scope_fakes.h"

using namespace kestrovan;
using namespace kestrovan::bench;

// Times the building of one telemetry view per export frame, in timeline order, with a single
// cache carried through the run. Three clips, each with its own asset and dataset, stand end to
// end under one overlay that covers them all.
KESTROVAN_BENCH_MAIN(int, char**) {
    constexpr double chapterMs = 8.5 * 60 * 1000;
    BenchProject project;
    BenchTelemetry telemetry;
    for (int i = 0; i < 3; ++i) {
        const QString id = QStringLiteral("ch%1").arg(i);
        MediaAsset asset;
        asset.assetId = id;
        // Gives GX010042.MP4, GX020042.MP4 and GX030042.MP4, GoPro's naming for chapters of one
        // recording.
        asset.filePath = QStringLiteral("/media/GX0") + QString::number(i + 1) + QStringLiteral("0042.MP4");
        asset.durationMs = chapterMs;
        project.assets.push_back(asset);
        telemetry.datasets[id] = drive(chapterMs, 47.0 + i * 0.05);
        project.timelineValue.videoClips.push_back(
            VideoClip{.clipId = QStringLiteral("c%1").arg(i), .assetId = id, .timelineStartMs = i * chapterMs, .sourceInMs = 0,
                      .sourceOutMs = chapterMs});
    }
    // Built after the loop, since it is made from the clips the timeline holds at this point.
    project.resolverValue = TimelineResolver(project.timelineValue);
    OverlayClip map;
    map.clipId = "o1";
    map.overlayId = "map";
    map.timelineEndMs = 3 * chapterMs;

    constexpr int frames = 10000;
    TimelineTelemetryViewCache cache;
    const double ns = bench::timeNs([&] {
        for (int f = 0; f < frames; ++f) {
            // Steps of 1,530,000 / 10,000 = 153 ms: frame 3333 (509,949 ms) is still in the first
            // chapter, frame 3334 (510,102 ms) in the second.
            const double t = f * (3 * chapterMs / frames);
            buildTimelineTelemetryView(OverlayDataRange::overlaySpan, project, TelemetrySnapshot::zero, telemetry, t,
                                       {.cache = &cache, .overlayClip = &map});
        }
    });
    std::printf("spans built: %d\n", cache.spansBuilt());
    bench::printFigure("timeline_scope_export", ns / frames / 1e6, "ms/frame");
    return 0;
}
