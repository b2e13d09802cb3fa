// Telemetry views of 10,000 export frames of a map over a three-chapter GoPro chain, with the export's
// cache; per frame.
#include "app/timeline/timeline_telemetry_scope.h"
#include "bench/bench_report.h"

#include <cmath>
#include <map>

using namespace kestrovan;

namespace {

TelemetryDataset drive(double durationMs, double startLat) {
    constexpr double metersPerDegree = 6371000.0 * M_PI / 180.0;
    std::vector<TelemetryRawSample> gps;
    for (double cts = 0; cts <= durationMs; cts += 1000.0 / 18) {
        gps.push_back({cts, {startLat + 10 * cts / 1000.0 / metersPerDegree, 8.0, 400.0, 10.0}, std::nullopt});
    }
    return TelemetryDataset::fromStreams(durationMs / 1000, 30, std::move(gps), {}, {}, {}, {});
}

class BenchProject : public ProjectTelemetrySources {
public:
    Timeline timelineValue;
    TimelineResolver resolverValue;
    std::vector<MediaAsset> assets;
    const Timeline& timeline() const override { return timelineValue; }
    const TimelineResolver& resolver() const override { return resolverValue; }
    const MediaAsset* assetById(const QString& id) const override {
        for (const auto& a : assets) {
            if (a.assetId == id) return &a;
        }
        return nullptr;
    }
    std::optional<TelemetryDataset> gpsDatasetFor(const QString&) const override { return std::nullopt; }
};

class BenchTelemetry : public LoadedTelemetry {
public:
    std::map<QString, TelemetryDataset> datasets;
    std::optional<TelemetryDataset> none;
    std::optional<TelemetryDataset> datasetForAsset(const QString& id) const override {
        const auto it = datasets.find(id);
        return it == datasets.end() ? std::nullopt : std::optional<TelemetryDataset>(it->second);
    }
    TelemetryDataMode dataMode() const override { return TelemetryDataMode::original; }
    const std::optional<TelemetryDataset>& activeDataset() const override { return none; }
    SharedList<TelemetryAltitudePoint> activeAltitudeProfile() const override { return {}; }
};

}  // namespace

int main() {
    constexpr double chapterMs = 8.5 * 60 * 1000;
    BenchProject project;
    BenchTelemetry telemetry;
    for (int i = 0; i < 3; ++i) {
        const QString id = QStringLiteral("ch%1").arg(i);
        MediaAsset asset;
        asset.assetId = id;
        asset.filePath = QStringLiteral("/media/GX0") + QString::number(i + 1) + QStringLiteral("0042.MP4");
        asset.durationMs = chapterMs;
        project.assets.push_back(asset);
        telemetry.datasets[id] = drive(chapterMs, 47.0 + i * 0.05);
        project.timelineValue.videoClips.push_back(
            VideoClip{.clipId = QStringLiteral("c%1").arg(i), .assetId = id, .timelineStartMs = i * chapterMs, .sourceInMs = 0,
                      .sourceOutMs = chapterMs});
    }
    project.resolverValue = TimelineResolver(project.timelineValue);
    OverlayClip map;
    map.clipId = "o1";
    map.overlayId = "map";
    map.timelineEndMs = 3 * chapterMs;

    constexpr int frames = 10000;
    TimelineTelemetryViewCache cache;
    const double ns = bench::timeNs([&] {
        for (int f = 0; f < frames; ++f) {
            const double t = f * (3 * chapterMs / frames);
            buildTimelineTelemetryView(OverlayDataRange::overlaySpan, project, TelemetrySnapshot::zero, telemetry, t,
                                       {.cache = &cache, .overlayClip = &map});
        }
    });
    std::printf("spans built: %d\n", cache.spansBuilt());
    bench::printFigure("timeline_scope_export", ns / frames / 1e6, "ms/frame");
}
