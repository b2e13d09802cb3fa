// Matching one video asset's 300 clips against 20 GPS tracks by recording time.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>

#include <cstdio>

using namespace kestrovan;

// The project is built and loaded once before the clock starts, so the figure holds the matching
// alone.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int64_t kStart = 1700000000000;
    Project p;
    p.projectId = "bench";
    MediaAsset asset;
    asset.assetId = "video";
    asset.filePath = "/media/ride.mp4";
    asset.durationMs = 3600000;
    asset.recordingStartEpochMs = kStart;
    p.assets.push_back(asset);
    for (int i = 0; i < 300; ++i) {
        VideoClip c;
        c.clipId = QStringLiteral("clip-%1").arg(i, 4, 10, QChar('0'));
        c.assetId = "video";
        // Clips lie end to end on the timeline but skip 2 s of source between them: clip 2 plays
        // 24,000 to 34,000 ms at 20,000. The last one ends at 3,598,000, just inside the asset's
        // hour.
        c.sourceInMs = i * 12000.0;
        c.sourceOutMs = c.sourceInMs + 10000;
        c.timelineStartMs = i * 10000.0;
        p.timeline.videoClips.push_back(c);
    }
    for (int g = 0; g < 20; ++g) {
        GpsAsset gps;
        gps.assetId = QStringLiteral("gps-%1").arg(g);
        gps.filePath = QStringLiteral("/tracks/%1.gpx").arg(g);
        // Tracks start 3 minutes apart and last 10, so neighbours overlap; the last runs from
        // minute 57 to 67, past the end of the video.
        gps.startEpochMs = kStart + g * 180000;
        gps.endEpochMs = *gps.startEpochMs + 600000;
        p.gpsAssets.push_back(gps);
    }
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(p);

    const int calls = 50;
    size_t matches = 0;
    const double ns = bench::timeNs([&] {
        // The sizes are summed so that the result is used, and dividing by the calls gives the
        // count printed below.
        for (int i = 0; i < calls; ++i) matches += state.gpsMatchesForVideoAsset("video").size();
    });
    std::printf("matches per call: %zu\n", matches / calls);
    bench::printFigure("gps_matching", ns / calls / 1e6, "ms per gpsMatchesForVideoAsset");
    return 0;
}
