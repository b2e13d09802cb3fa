// A composition played headless as the preview plays it: two generated 1920 × 1080 30 fps H.264 clips,
// A on 0–30 s and B on 30–60 s with a 1,000 ms cross dissolve, made into a plan by the UI's builder and
// played by a 1280 × 720 session on the host-time clock from 0 to the plan end, pinned to two cores
// where the machine has more. A frame is dropped when it is due on a layer, inside the played part of
// that layer's span, and no published frame composed it. The headline is the percentage of all due
// frames that were dropped; the closing note adds the presentation statistics and the processor time
// per second of playback. The media are made once into the build folder.

#include "app/composition/composition_plan_builder.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_resolver.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/reframe_bench_media.h"
#include "engine/texture_registry.h"
#include "host/composition/composition_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <nlohmann/json.hpp>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace kestrovan {
namespace {

QString makeClip(const QString& name, const char* pattern) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/composition_playback_media");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    bench::runFfmpeg({"-f", "lavfi", "-i", QString("%1=s=1920x1080:r=30:d=31").arg(pattern), "-c:v", "libx264", "-preset",
                      "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mp4", path + ".part"});
    QFile::rename(path + ".part", path);
    return path;
}

// Two cores, as the target machines have at least; a machine with only two keeps them all.
void pinToTwoCores() {
    cpu_set_t current;
    if (sched_getaffinity(0, sizeof current, &current) != 0 || CPU_COUNT(&current) <= 2) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int added = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu) {
        if (CPU_ISSET(cpu, &current)) {
            CPU_SET(cpu, &two);
            ++added;
        }
    }
    sched_setaffinity(0, sizeof two, &two);
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const QString a = makeClip("a.mp4", "testsrc2"), b = makeClip("b.mp4", "testsrc2");
    pinToTwoCores();

    Timeline timeline;
    VideoClip clipA, clipB;
    clipA.clipId = "A";
    clipA.assetId = "a";
    clipA.timelineStartMs = 0;
    clipA.sourceInMs = 0;
    clipA.sourceOutMs = 30'000;
    clipB = clipA;
    clipB.clipId = "B";
    clipB.assetId = "b";
    clipB.timelineStartMs = 30'000;
    timeline.videoClips = {clipA, clipB};
    TimelineTransition dissolve;
    dissolve.transitionId = "x";
    dissolve.kind = TimelineTransitionKind::crossDissolve;
    dissolve.outgoingClipId = "A";
    dissolve.incomingClipId = "B";
    dissolve.durationMs = 1000;
    timeline.transitions = {dissolve};
    QHash<QString, MediaAsset> assets;
    for (const auto& [id, file] : {std::pair{QString("a"), a}, std::pair{QString("b"), b}}) {
        MediaAsset asset;
        asset.assetId = id;
        asset.filePath = file;
        asset.sourceWidth = 1920;
        asset.sourceHeight = 1080;
        asset.durationMs = 31'000;
        asset.frameRate = 30;
        assets.insert(id, asset);
    }
    const CompositionPlan built = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 1,
                                                       authoredTransitionsForTimeline(timeline));
    const std::optional<CompositionPlan> plan = CompositionPlan::fromJsonText(built.toJsonText());
    if (!plan) {
        std::fprintf(stderr, "the plan does not read\n");
        return 1;
    }

    std::mutex mutex;
    std::map<QString, std::set<int64_t>> composed;  // layer id → source frame indices shown
    TextureRegistry registry;
    CompositionSession::Options options;
    options.forceHostTimeClock = true;
    options.compositorThreads = 2;  // one per pinned core
    options.onPresented = [&](const QStringList& layerIds, const std::vector<int64_t>& frameUs) {
        std::lock_guard lock(mutex);
        for (qsizetype i = 0; i < layerIds.size(); ++i) composed[layerIds[i]].insert(std::llround(double(frameUs[size_t(i)]) * 30 / 1e6));
    };
    auto session = CompositionSession::create(1, *plan, 1280, 720, &registry, options);
    if (!session) return 1;
    QThread::msleep(500);  // the first frame at 0, as after an open
    const double start = steadyHostSeconds();
    double cpuMs = bench::cpuMs([&] {
        session->play(0, 1.0);
        while (session->clock().isPlaying() && steadyHostSeconds() - start < 120) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
    });
    const double playedSeconds = steadyHostSeconds() - start;
    const int64_t endUs = session->clock().currentTimelineUs();
    const QVariantMap stats = session->debugStats();
    session->dispose();

    // Due frames: every source frame whose time falls in the played part of a layer's span.
    std::map<QString, std::set<int64_t>> due;
    for (const CompositionSegment& segment : plan->segments) {
        for (const CompositionVideoLayer& layer : segment.videoLayers) {
            const int64_t from = std::max({segment.startUs, layer.timelineStartUs, int64_t(0)});
            const int64_t to = std::min({segment.endUs, layer.timelineEndUs, endUs + 1});
            if (to <= from) continue;
            // The tick holds the first frame where a layer reaches before the file's start, and the
            // last whole frame past its clamp: only frames inside the file are due.
            const int64_t sourceFrom = std::max<int64_t>(from - layer.timelineStartUs + layer.sourceStartUs, 0);
            int64_t sourceTo = to - layer.timelineStartUs + layer.sourceStartUs;
            if (const int64_t clampMaxUs = plan->sourceClampMaxUs(layer.sourceId); clampMaxUs > 0)
                sourceTo = std::min(sourceTo, clampMaxUs + 1);
            for (int64_t k = int64_t(std::ceil(double(sourceFrom) * 30 / 1e6 - 1e-6)); double(k) * 1e6 / 30 < double(sourceTo) - 0.5; ++k)
                due[layer.layerId].insert(k);
        }
    }
    int64_t dueCount = 0, dropped = 0;
    for (const auto& [layerId, frames] : due) {
        const std::set<int64_t>& shown = composed[layerId];
        int64_t missing = 0;
        QStringList where;  // the first dropped source frames, by index
        for (int64_t k : frames) {
            if (shown.count(k)) continue;
            if (++missing <= 12) where << QString::number(k);
        }
        std::printf("layer %s: %zu due, %lld dropped (source frames %s)\n", qPrintable(layerId), frames.size(),
                    static_cast<long long>(missing), qPrintable(where.join(' ')));
        dueCount += int64_t(frames.size());
        dropped += missing;
    }
    const double percent = dueCount ? 100.0 * double(dropped) / double(dueCount) : 100.0;
    std::printf("played %.1f s to %lld us; maxSteadyIntervalMs %.1f, maxBoundaryIntervalMs %.1f, heldFrameTicks %lld, "
                "renderedFrames %lld, histogram \"%s\"; processor time %.1f ms per second of playback\n",
                playedSeconds, static_cast<long long>(endUs), stats["maxSteadyIntervalMs"].toDouble(),
                stats["maxBoundaryIntervalMs"].toDouble(), stats["heldFrameTicks"].toLongLong(), stats["renderedFrames"].toLongLong(),
                qPrintable(stats["presentedDurationHistogram"].toString()), cpuMs / playedSeconds);
    bench::printFigure("composition_playback", percent, "dropped_frames");
    return 0;
}
