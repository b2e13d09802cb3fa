// How long the UI thread is away from its event loop while the editor plays. The real studio window
// opens offscreen (engine, host composition, preview bridges); two generated 1080p clips with sound
// are imported as a user imports them, joined by a 1 s crossfade, with three gauges and a title on
// the stage, and the play button starts 30 s of playback at 1920 x 1080. A 1 ms timer on the UI
// thread records when the loop serves it: a gap is the time between two of its turns. Prints the
// gaps of the first second (where play starts), the composition log's stall lines, the 99th
// percentile of the longest gap in each 1/60 s frame, and the longest gap as the headline.

#include "app/state/project_state.h"
#include "app/widgets/workspace/playback_controls_bar.h"
#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"
#include "bench/reframe_bench_media.h"
#include "bench/studio_window_bench.h"
#include "host/composition/composition_log.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace kestrovan;

namespace {

constexpr int kPlaySeconds = 30;

// A 16 s 1080p30 clip with a tone, made once into the build folder.
QString makeClip(const QString& name, const QString& pattern, int toneHz) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/playback_ui_gaps_media");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    bench::runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("%1=size=1920x1080:rate=30:duration=16").arg(pattern), "-f", "lavfi",
                      "-i", QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=16").arg(toneHz), "-c:v", "libx264",
                      "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4",
                      path + QStringLiteral(".part")});
    QFile::rename(path + QStringLiteral(".part"), path);
    return path;
}

OverlayClip overlay(const QString& id, const QString& overlayId, int row, QPointF offset, QSizeF size, double endMs) {
    OverlayClip clip = testkit::overlayClip(id, row, 0, endMs, overlayId);
    clip.offset = offset;
    clip.size = size;
    return clip;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - 1)];
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    const QString first = makeClip(QStringLiteral("a.mp4"), QStringLiteral("testsrc"), 440);
    const QString second = makeClip(QStringLiteral("b.mp4"), QStringLiteral("testsrc2"), 660);

    std::mutex logMutex;
    QElapsedTimer playClock;
    QStringList stallLines;
    int logLines = 0;
    setCompositionLogSinkForTesting([&](const QString& line) {
        std::lock_guard lock(logMutex);
        ++logLines;
        if (line.contains(QLatin1String("thread stall")))
            stallLines << line + QStringLiteral(" (logged %1 ms into play)").arg(playClock.isValid() ? playClock.elapsed() : -1);
    });

    bench::StudioWindow window;
    if (!window) return 1;
    StudioShell* shell = window.shell;
    VideoWorkspaceState& workspace = window.workspace();
    ProjectState& project = window.project();
    if (!window.importVideos({first, second}, 2, 120000)) {
        std::printf("the two clips did not import\n");
        return 1;
    }

    // The crossfade between the two clips, three gauges and a title over the whole timeline.
    Timeline next = project.timeline();
    TimelineTransition crossfade;
    crossfade.transitionId = QStringLiteral("fade");
    crossfade.kind = TimelineTransitionKind::crossDissolve;
    crossfade.outgoingClipId = next.videoClips[0].clipId;
    crossfade.incomingClipId = next.videoClips[1].clipId;
    crossfade.durationMs = 1000;
    next.transitions = {crossfade};
    const double endMs = 32000;
    OverlayClip title = overlay(QStringLiteral("title"), QStringLiteral("textOverlay"), 3, {0.3, 0.05}, {0.4, 0.15}, endMs);
    title.text = TextOverlayData{};
    title.text->content = QStringLiteral("Morning ride");
    next.overlayClips = {overlay(QStringLiteral("g1"), QStringLiteral("airspeed"), 0, {0.05, 0.72}, {0.13, 0.13}, endMs),
                         overlay(QStringLiteral("g2"), QStringLiteral("attitude"), 1, {0.2, 0.72}, {0.13, 0.13}, endMs),
                         overlay(QStringLiteral("g3"), QStringLiteral("altitude"), 2, {0.35, 0.72}, {0.13, 0.13}, endMs), title};
    project.applyTimeline(std::move(next));
    // The composed picture of the playhead, as a user sees it before pressing play.
    if (!testkit::waitUntil([&] { return workspace.buildPreviewSurface().kind == StageSurfaceKind::composition; }, 60000)) {
        std::printf("the stage did not show the composition (surface %d)\n", int(workspace.buildPreviewSurface().kind));
        return 1;
    }
    testkit::waitUntil([] { return false; }, 1500);

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> turns;
    turns.reserve(size_t(kPlaySeconds) * 1200);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { turns.push_back(Clock::now()); });
    QEventLoop loop;
    int stallsBefore = 0;
    {
        std::lock_guard lock(logMutex);
        stallsBefore = int(stallLines.size());
    }
    ticker.start();
    const Clock::time_point started = Clock::now();
    {
        std::lock_guard lock(logMutex);
        playClock.start();
    }
    turns.push_back(started);
    // The play button, as a click calls it.
    QTimer::singleShot(0, [&] { shell->workspace()->controls()->actions.togglePlay(); });
    QTimer::singleShot(kPlaySeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    ticker.stop();
    const bool playedToTheEnd = project.isPlaying();
    shell->workspace()->controls()->actions.togglePlay();
    testkit::waitUntil([] { return false; }, 500);

    std::vector<double> gaps;
    for (size_t i = 1; i < turns.size(); ++i) gaps.push_back(std::chrono::duration<double, std::milli>(turns[i] - turns[i - 1]).count());
    // The longest gap that touches each 1/60 s frame of the run.
    const double frameMs = 1000.0 / 60;
    std::vector<double> perFrame(size_t(std::ceil(kPlaySeconds * 1000 / frameMs)) + 1, 0.0);
    for (size_t i = 1; i < turns.size(); ++i) {
        const double from = std::chrono::duration<double, std::milli>(turns[i - 1] - started).count();
        const double to = std::chrono::duration<double, std::milli>(turns[i] - started).count();
        for (size_t f = size_t(from / frameMs); f <= size_t(to / frameMs) && f < perFrame.size(); ++f)
            perFrame[f] = std::max(perFrame[f], to - from);
    }
    const auto longest = std::max_element(gaps.begin(), gaps.end());
    const double longestAtMs = longest == gaps.end() ? 0
                                                     : std::chrono::duration<double, std::milli>(
                                                           turns[size_t(longest - gaps.begin())] - started).count();
    QStringList early;
    for (size_t i = 1; i < turns.size(); ++i) {
        const double at = std::chrono::duration<double, std::milli>(turns[i] - started).count();
        if (at > 1000) break;
        if (gaps[i - 1] > 16) early << QStringLiteral("%1 ms at %2 ms").arg(gaps[i - 1], 0, 'f', 1).arg(at, 0, 'f', 0);
    }
    QStringList longOnes;
    for (size_t i = 1; i < turns.size(); ++i)
        if (gaps[i - 1] > 50)
            longOnes << QStringLiteral("%1 ms at %2 ms")
                            .arg(gaps[i - 1], 0, 'f', 1)
                            .arg(std::chrono::duration<double, std::milli>(turns[i] - started).count(), 0, 'f', 0);
    std::printf("gaps over 50 ms: %s\n", longOnes.isEmpty() ? "none" : qPrintable(longOnes.join(QStringLiteral(", "))));
    std::printf("gaps over 16 ms in the first second: %s\n", early.isEmpty() ? "none" : qPrintable(early.join(QStringLiteral(", "))));
    {
        std::lock_guard lock(logMutex);
        std::printf("composition log: %d lines, stall lines while playing: %s\n", logLines,
                    stallLines.size() == stallsBefore ? "none" : qPrintable(stallLines.mid(stallsBefore).join(QStringLiteral("; "))));
    }
    std::printf("loop turns: %zu in %d s (still playing at the end: %s); gaps over 16 ms: %zd, over 50 ms: %zd\n", turns.size(),
                kPlaySeconds, playedToTheEnd ? "yes" : "no", std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16; }),
                std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 50; }));
    std::printf("99th percentile of the longest gap per 1/60 s frame: %.1f ms (99.9th: %.1f ms)\n", percentile(perFrame, 0.99),
                percentile(perFrame, 0.999));
    std::printf("longest gap at %.0f ms into play\n", longestAtMs);
    setCompositionLogSinkForTesting({});
    window.host.reset();
    bench::printFigure("playback_ui_gaps", longest == gaps.end() ? 0 : *longest, "ms");
    return 0;
}
