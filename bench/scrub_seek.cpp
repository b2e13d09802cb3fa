// A paused scrub over a 1080p30 H.264 clip in the video workspace, with the real libmpv player: the
// timeline asks for a preview seek every 16 ms for 5 s, as a dragged playhead does. The figure is the
// median of the ms from a request to the published view of that target; targets that a later request
// replaced before they were sought are not counted. The closing note adds the 95th percentile.
#include "app/util/background_task.h"
#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/player/media_player_layer.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrovan;

namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

bool ffmpeg(const QStringList& arguments) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error"} + arguments);
    return p.waitForFinished(300000) && p.exitCode() == 0;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir support;
    qputenv("XDG_DATA_HOME", support.path().toLocal8Bit());
    QApplication app(argc, argv);
    if (!initializeMediaPlayerLayer()) {
        std::printf("libmpv is not available\n");
        return 1;
    }
    const QString clip = support.filePath("clip.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "12", "-c:v", "libx264", "-preset",
                 "veryfast", "-g", "30", "-pix_fmt", "yuv420p", clip})) {
        std::printf("ffmpeg could not make the clip\n");
        return 1;
    }

    DesktopAnalytics* analytics = nullptr;
    StudioState studio(analytics);
    TelemetryState telemetry(analytics);
    ProjectState project(analytics, &telemetry);
    VideoWorkspaceState::Services services;
    services.makePlayer = MpvPreviewPlayer::factory({{"ao", "null"}});
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    VideoWorkspaceState state(std::move(services), [&] {
        VideoWorkspaceState::Dependencies d;
        d.studio = &studio;
        d.telemetry = &telemetry;
        d.project = &project;
        return d;
    });

    MediaAsset asset;
    asset.assetId = "clip";
    asset.filePath = clip;
    asset.sourceWidth = 1920;
    asset.sourceHeight = 1080;
    asset.durationMs = 12000;
    VideoClip videoClip;
    videoClip.clipId = "c1";
    videoClip.assetId = "clip";
    videoClip.sourceOutMs = 12000;
    Project document;
    document.projectId = "scrub";
    document.assets = {asset};
    document.timeline.videoClips = {videoClip};
    project.loadProject(document);
    bool loaded = false;
    runInBackground([](VideoWorkspaceState* s, bool* done) -> QCoro::Task<void> {
        QCoro::Task<void> reloading = s->reloadLoadedProjectMedia();
        co_await std::move(reloading);
        *done = true;
    }(&state, &loaded), "Loading the clip");
    if (!waitUntil([&] { return loaded && state.player()->positionMs() >= 0; })) {
        std::printf("the clip did not load\n");
        return 1;
    }
    waitUntil([] { return false; }, 500);

    // Each target is requested once; the view publishes the target's timeline time when it got there.
    QElapsedTimer clock;
    clock.start();
    QHash<qint64, qint64> requestedAt;  // target (whole ms) -> request time
    std::vector<double> latencies;
    QObject::connect(&state.playbackView, &ValueNotifierBase::changed, [&] {
        const qint64 target = qint64(std::llround(state.playbackView.value().timelineMs));
        const auto it = requestedAt.find(target);
        if (it == requestedAt.end()) return;
        latencies.push_back(double(clock.elapsed() - it.value()));
        requestedAt.erase(it);
    });
    const int requests = 5000 / 16;
    int sent = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sent >= requests) {
            ticker.stop();
            return;
        }
        // Forward through the clip at twice real time, as a quick drag does.
        const double targetMs = 500 + double(sent) * 32.0;
        requestedAt.insert(qint64(std::llround(targetMs)), clock.elapsed());
        state.requestTimelinePreviewSeek(targetMs);
        ++sent;
    });
    ticker.start(16);
    waitUntil([&] { return sent >= requests && !state.seekPumpActive(); }, 20000);
    waitUntil([] { return false; }, 300);

    const double median = percentile(latencies, 0.5);
    std::printf("%d requests, %zu targets published; 95th percentile %.1f ms\n", requests, latencies.size(),
                percentile(latencies, 0.95));
    state.dispose();
    bench::printFigure("scrub_seek", median, "ms");
    return 0;
}
