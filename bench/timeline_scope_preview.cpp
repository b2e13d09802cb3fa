// Telemetry views per preview frame of a map under its overlay span over a one-hour 18 Hz recording,
// without a cache (the preview path).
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

    constexpr int frames = 200;
    const double ns = bench::timeNs([&] {
        for (int f = 0; f < frames; ++f) {
            buildTimelineTelemetryView(OverlayDataRange::overlaySpan, project, TelemetrySnapshot::zero, telemetry,
                                       f * (hourMs / frames), {.overlayClip = &map});
        }
    });
    bench::printFigure("timeline_scope_preview", ns / frames / 1e6, "ms/frame");
}
