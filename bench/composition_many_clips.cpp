// A plan of 10,000 one-second flat clips of one small generated movie, opened as a 1280 × 720 preview
// session on the host-time clock, given a few ticks' worth of time near the start, and disposed. The
// headline is the wall time of opening plus disposing; the closing note adds each part and the
// process's thread count while the session was open.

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
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace kestrovan {
namespace {

// Measures how opening and disposing a session scale with the number of sources. One short movie
// is generated or reused, listed under a separate asset for each clip, and turned into a plan that
// goes through its JSON text before the session opens on it. The thread count is read between the
// two timed parts, while the session still exists.
constexpr int kManyClipsCount = 10'000;

// Returns the movie's path and encodes it only if no file has that name yet, so after changing the
// ffmpeg arguments the old file must be deleted by hand.
QString makeManyClipsMovie() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/composition_many_clips_media");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/clip.mp4");
    if (QFileInfo::exists(path)) return path;
    // The container is named explicitly because the .part suffix doesn't tell ffmpeg which one to
    // write.
    bench::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2", "-c:v", "libx264", "-preset", "veryfast", "-g",
                      "30", "-pix_fmt", "yuv420p", "-f", "mp4", path + ".part"});
    // Renaming only after the encode keeps an interrupted run from leaving a partial file under
    // the name that the check above accepts.
    QFile::rename(path + ".part", path);
    return path;
}

// Takes the number after "Threads:" in the kernel's status text; -1 means the file didn't open or
// had no such line.
int manyClipsThreadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    }
    return -1;
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const QString movie = makeManyClipsMovie();

    Timeline timeline;
    QHash<QString, MediaAsset> assets;
    for (int i = 0; i < kManyClipsCount; ++i) {
        VideoClip clip;
        clip.clipId = QStringLiteral("c%1").arg(i);
        // A distinct asset per clip, though all share one file, so that the plan holds a source
        // for each clip instead of a single shared one.
        clip.assetId = QStringLiteral("a%1").arg(i);
        clip.timelineStartMs = int64_t(i) * 1000;
        clip.sourceInMs = 0;
        clip.sourceOutMs = 1000;
        timeline.videoClips.push_back(clip);
        MediaAsset asset;
        asset.assetId = clip.assetId;
        asset.filePath = movie;
        asset.sourceWidth = 320;
        asset.sourceHeight = 180;
        asset.durationMs = 2000;
        asset.frameRate = 30;
        assets.insert(asset.assetId, asset);
    }
    const CompositionPlan built = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 1,
                                                       authoredTransitionsForTimeline(timeline));
    const std::optional<CompositionPlan> plan = CompositionPlan::fromJsonText(built.toJsonText());
    // Fewer sources than clips would make the figure describe a smaller load, so the run stops
    // here.
    if (!plan || plan->sources.size() < kManyClipsCount) {
        std::fprintf(stderr, "the plan does not read\n");
        return 1;
    }

    // Declared before the session, which gets its address, so that it is destroyed after it.
    TextureRegistry registry;
    CompositionSession::Options options;
    options.forceHostTimeClock = true;
    std::shared_ptr<CompositionSession> session;
    const double openMs = bench::timeNs([&] { session = CompositionSession::create(1, *plan, 1280, 720, &registry, options); }) / 1e6;
    if (!session) return 1;
    const int threads = manyClipsThreadCount();
    QThread::msleep(300);  // the ticks prime the clips at the start
    // The sleep blocked this thread's event loop; events queued meanwhile are handled here,
    // outside both timings.
    QCoreApplication::processEvents();
    // Dropping the pointer is timed too, so teardown left to the destructor counts if this is the
    // last reference.
    const double disposeMs = bench::timeNs([&] {
        session->dispose();
        session.reset();
    }) / 1e6;
    std::printf("%d sources: open %.1f ms, dispose %.1f ms, %d threads while open\n", int(plan->sources.size()), openMs,
                disposeMs, threads);
    bench::printFigure("composition_many_clips", openMs + disposeMs, "ms");
    return 0;
}
