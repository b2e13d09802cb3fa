// The project document to JSON text and back (every save and open), and a whole crash-safe write
// and read of a project with a 20 MB telemetry sidecar.

#include "app/timeline/project_storage.h"
#include "bench/bench_report.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

Timeline randomTimeline(int clipCount, const std::vector<MediaAsset>& assets, std::mt19937& random) {
    Timeline timeline;
    std::uniform_real_distribution<double> length(500, 8000);
    double cursor[3] = {0, 0, 0};
    for (int i = 0; i < clipCount; ++i) {
        const int track = static_cast<int>(random() % 3);
        VideoClip clip;
        clip.clipId = generateId();
        clip.assetId = assets[random() % assets.size()].assetId;
        clip.trackIndex = track;
        clip.timelineStartMs = cursor[track] + 250;
        clip.sourceInMs = 1000;
        clip.sourceOutMs = clip.sourceInMs + length(random);
        cursor[track] = clip.timelineStartMs + clip.durationMs();
        timeline.videoClips.push_back(std::move(clip));
        if (i % 10 == 0) {
            OverlayClip overlay;
            overlay.clipId = generateId();
            overlay.overlayId = i % 20 == 0 ? QStringLiteral("textOverlay") : QStringLiteral("speedometer");
            overlay.timelineStartMs = clip.timelineStartMs;
            overlay.timelineEndMs = clip.timelineStartMs + 3000;
            if (i % 20 == 0) overlay.text = TextOverlayData{};
            timeline.overlayClips.push_back(std::move(overlay));
        }
    }
    return timeline;
}

Project benchmarkProject(std::mt19937& random) {
    Project project = Project::fromJson({{"projectId", "bench"}, {"name", "Benchmark"}});
    for (int i = 0; i < 20; ++i) {
        MediaAsset asset;
        asset.assetId = generateId();
        asset.filePath = QStringLiteral("/media/GX0100%1.MP4").arg(i);
        asset.sourceWidth = 3840;
        asset.sourceHeight = 2160;
        asset.durationMs = 600000;
        project.assets.push_back(asset);
    }
    project.timeline = randomTimeline(300, project.assets, random);
    for (int i = 0; i < 100; ++i) {
        ProjectEditSnapshotData snapshot;
        snapshot.assets = project.assets;
        snapshot.timeline = randomTimeline(300 - i, project.assets, random);
        snapshot.playheadMs = i * 100.0;
        project.editHistory.undoStack.push_back(std::move(snapshot));
    }
    return project;
}

// About `bytes` of telemetry for the first video asset.
ordered_json telemetryDocument(size_t bytes) {
    ordered_json samples = ordered_json::array();
    const size_t perSample = ordered_json({{"t", 123456.0}, {"lat", 47.123456}, {"lon", 8.123456}, {"alt", 512.25}, {"speed", 12.5}})
                                 .dump()
                                 .size() + 1;
    for (size_t i = 0; i < bytes / perSample; ++i) {
        samples.push_back({{"t", i * 10.0}, {"lat", 47.0 + i * 1e-7}, {"lon", 8.0 + i * 1e-7}, {"alt", 500.0 + (i % 100)}, {"speed", 10.0 + (i % 7)}});
    }
    return {{"samples", std::move(samples)}};
}

}  // namespace

int main() {
    std::mt19937 random(7);
    Project project = benchmarkProject(random);

    constexpr int kRounds = 10;
    double toTextNs = 1e300, fromTextNs = 1e300;
    std::string text;
    for (int i = 0; i < kRounds; ++i) toTextNs = std::min(toTextNs, bench::timeNs([&] { text = project.toJson().dump(2); }));
    for (int i = 0; i < kRounds; ++i) {
        fromTextNs = std::min(fromTextNs, bench::timeNs([&] { Project::fromJson(ordered_json::parse(text)); }));
    }
    std::printf("document: %.1f KB, 300 clips, 100 history snapshots\n", text.size() / 1024.0);
    std::printf("project to JSON text: %.2f ms\n", toTextNs / 1e6);
    std::printf("JSON text to project: %.2f ms\n", fromTextNs / 1e6);

    QTemporaryDir dir;
    const ordered_json telemetry = telemetryDocument(20u << 20);
    project.telemetryByAssetId.insert(project.assets.front().assetId, telemetry);
    std::printf("telemetry sidecar: %.1f MB\n", telemetry.dump().size() / 1048576.0);

    double writeNs = 1e300, readNs = 1e300;
    const QString path = dir.path() + QStringLiteral("/bench.json");
    for (int i = 0; i < 3; ++i) {
        writeNs = std::min(writeNs, bench::timeNs([&] { writeStoredProject({path, project, true, true, std::nullopt, false}); }));
        readNs = std::min(readNs, bench::timeNs([&] { readStoredProject(path); }));
    }
    std::printf("writeStoredProject (new 20 MB sidecar, fsync): %.1f ms\n", writeNs / 1e6);
    std::printf("readStoredProject (with the sidecar): %.1f ms\n", readNs / 1e6);
    bench::printFigure("project_storage", (writeNs + readNs) / 1e6, "ms");
    return 0;
}
