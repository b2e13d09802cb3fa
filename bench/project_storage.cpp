// The project document to JSON text and back (every save and open), a whole crash-safe write and read
// of a project with a 20 MB telemetry sidecar, and the save road of the editing benchmark's project
// (300 clips, 1,000 overlays, 200 audio clips, 100 undo steps) as autosave takes it: the part on the UI
// thread (ProjectState::toProject and the library's queueSave until the write is handed to the
// "project-publish" worker; also the UI thread's CPU time over the whole save) and the whole save.

#include "app/analytics/desktop_analytics.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/timeline/project_storage.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/synthetic_project.h"

#include <QCoreApplication>
#include <QEventLoop>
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
        snapshot.assets = std::make_shared<const std::vector<MediaAsset>>(project.assets);
        snapshot.timeline = std::make_shared<const Timeline>(randomTimeline(300 - i, project.assets, random));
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

double uiThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct SaveRoadTimes {
    double handoffMs = 0;   // toProject and queueSave until the worker has the write
    double uiCpuMs = 0;     // the UI thread's CPU time from the start of the save to its end
    double wholeMs = 0;     // from the start of the save until it completes
};

SaveRoadTimes timeOneSave(ProjectState& state, ProjectLibraryState& library) {
    using Clock = std::chrono::steady_clock;
    SaveRoadTimes times;
    const double cpuBefore = uiThreadCpuMs();
    const auto started = Clock::now();
    Project project = state.toProject(AviationOverlaySettings::defaults());
    bool done = false;
    bool saved = false;
    QEventLoop loop;
    auto save = [&](Project p) -> QCoro::Task<void> {
        std::optional<SavedProjectInfo> info = co_await library.queueSave(std::move(p));
        saved = info.has_value();
        done = true;
        loop.quit();
    };
    auto saving = save(std::move(project));
    times.handoffMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!done) loop.exec();
    times.wholeMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    times.uiCpuMs = uiThreadCpuMs() - cpuBefore;
    if (!saved) {
        std::fprintf(stderr, "the save failed: %s\n", library.errorText().value_or(QString()).toUtf8().constData());
        std::exit(1);
    }
    return times;
}

// Saves the editing benchmark's project five times into an empty library (the first without a previous
// version, the others rotating it) and gives the medians of the last four.
SaveRoadTimes saveRoad() {
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(bench::syntheticEditingProject());
    for (int i = 0; i < 100; ++i) {
        Timeline t = state.timeline();
        t.overlayClips[size_t(i)].timelineEndMs -= 1;
        state.applyTimeline(std::move(t));
    }
    QTemporaryDir dir;
    ProjectRepository::Options options;
    options.root = dir.path();
    ProjectLibraryState library(std::make_unique<ProjectRepository>(options));
    std::vector<double> handoff, uiCpu, whole;
    for (int i = 0; i < 5; ++i) {
        const SaveRoadTimes t = timeOneSave(state, library);
        if (i == 0) continue;
        handoff.push_back(t.handoffMs);
        uiCpu.push_back(t.uiCpuMs);
        whole.push_back(t.wholeMs);
    }
    return {bench::median(handoff), bench::median(uiCpu), bench::median(whole)};
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const SaveRoadTimes road = saveRoad();
    std::printf("save road, UI thread until the write is handed over: %.2f ms (median)\n", road.handoffMs);
    std::printf("save road, UI-thread CPU time over the whole save: %.2f ms (median)\n", road.uiCpuMs);
    std::printf("save road, whole save: %.1f ms (median)\n", road.wholeMs);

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
