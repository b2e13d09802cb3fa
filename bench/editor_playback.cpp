// Playback in the editor as a user sees it: the real studio window offscreen at 1920 x 1080 (engine,
// host composition and native preview, the stage with its overlay cards), a generated clip imported
// as a user imports it, overlays put on the timeline over a generated ride's telemetry, and the play
// button pressed. Three cases, each played for 20 s (KESTROVAN_EDITOR_PLAYBACK_SECONDS for shorter
// runs):
//   dual lens   a two-lens 2 x 2880 x 2880 H.264 recording with three gauges and a title
//   equirect    a 3840 x 1920 equirectangular recording
//   flat gauges a flat 1080p30 recording with eleven gauges of different kinds and a map
// A frame counts as presented when the stage's own paint draws a picture it had not drawn before
// (TextureView::presentedFrames). Dropped: the 30 fps frames due in the played time that were never
// presented. Late: presentations that came more than one and a half frame periods after the one
// before (the previous picture stayed up a whole frame too long). Also: the longest time the UI
// thread was away from its event loop (a 1 ms timer on it records its turns) and the process CPU per
// second of playback. Each case runs in a process of its own. One line per case (and its frames per
// second of play), then the worst case's presented rate as the headline. Run
// it on a bounded set of cores (taskset) to see the editor as a machine of that size runs it. The
// media are made once into the build folder.

#include "app/state/project_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/workspace/playback_controls_bar.h"
#include "app/widgets/workspace/video_workspace.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"
#include "bench/reframe_bench_media.h"
#include "bench/studio_window_bench.h"
#include "engine/texture_view.h"
#include "tests/support/telemetry_state_test_access.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kestrovan;

namespace {

constexpr double kFrameRate = 30;

int playSeconds() {
    const int fromEnv = qEnvironmentVariableIntValue("KESTROVAN_EDITOR_PLAYBACK_SECONDS");
    return fromEnv > 0 ? fromEnv : 20;
}

// Recordings a few seconds longer than the full play, so the timeline never ends while it is measured
// and shorter runs use the same media.
int clipSeconds() { return std::max(24, playSeconds() + 4); }

QString mediaFolder() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/editor_playback_media");
    QDir().mkpath(folder);
    return folder;
}

QString made(const QString& path, const QStringList& ffmpegArguments) {
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    bench::runFfmpeg(ffmpegArguments + QStringList{QStringLiteral("-f"), QStringLiteral("mp4"), path + QStringLiteral(".part")});
    QFile::rename(path + QStringLiteral(".part"), path);
    return path;
}

// Two streams of 2880 x 2880, a moving picture per lens, encoded as the cameras do (B-frames, 1 s GOP).
QString dualLensFile() {
    const QString source = QStringLiteral("testsrc2=s=2880x2880:r=30:d=%1").arg(clipSeconds());
    return made(mediaFolder() + QStringLiteral("/dual_2880_%1s.insv").arg(clipSeconds()),
                {"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", source, "-filter_complex", "[1]hue=h=180[back]", "-map", "0",
                 "-map", "[back]", "-c:v", "libx264", "-preset", "superfast", "-crf", "23", "-g", "30", "-pix_fmt", "yuv420p"});
}

// A stitched 2:1 recording carrying the spherical-video description a stitcher writes.
QString equirectangularFile() {
    const QString source = QStringLiteral("testsrc2=s=3840x1920:r=30:d=%1").arg(clipSeconds());
    const QString description = QStringLiteral(
        "<rdf:SphericalVideo><GSpherical:Spherical>true</GSpherical:Spherical><GSpherical:Stitched>true</GSpherical:Stitched>"
        "<GSpherical:StitchingSoftware>Bench</GSpherical:StitchingSoftware>"
        "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType></rdf:SphericalVideo>");
    return made(mediaFolder() + QStringLiteral("/equirect_3840_%1s.mp4").arg(clipSeconds()),
                {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "superfast", "-crf", "23", "-g", "30", "-pix_fmt",
                 "yuv420p", "-metadata", "comment=" + description});
}

QString flatFile() {
    const QString source = QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(clipSeconds());
    return made(mediaFolder() + QStringLiteral("/flat_1080_%1s.mp4").arg(clipSeconds()),
                {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p"});
}

// A ride along a winding road: speed, heading, climb and the forces change all the time, so every
// gauge has a new reading each frame.
TelemetryDataset rideDataset(double durationMs) {
    constexpr double metersPerDegree = 6371000.0 * M_PI / 180.0;
    std::vector<TelemetryRawSample> gps, accl, gyro;
    double latitude = 47.0, longitude = 8.0, altitude = 400;
    const double stepMs = 1000.0 / 18;
    for (double cts = 0; cts <= durationMs + 1e-9; cts += stepMs) {
        const double t = cts / 1000.0;
        const double speed = 12 + 6 * std::sin(t / 3);
        const double heading = t / 4 + 0.6 * std::sin(t / 1.7);
        latitude += speed * stepMs / 1000 * std::cos(heading) / metersPerDegree;
        longitude += speed * stepMs / 1000 * std::sin(heading) / (metersPerDegree * std::cos(latitude * M_PI / 180));
        altitude += 1.5 * std::sin(t / 2) * stepMs / 1000;
        gps.push_back({cts, {latitude, longitude, altitude, speed, speed}, std::nullopt});
    }
    for (double cts = 0; cts <= durationMs + 1e-9; cts += 5) {
        const double t = cts / 1000.0;
        accl.push_back({cts, {9.81 + std::sin(t * 3), 2 * std::sin(t), 1.5 * std::cos(t * 0.7)}, std::nullopt});
        gyro.push_back({cts, {0.3 * std::sin(t), 0.2 * std::cos(t * 1.3), 0.1 * std::sin(t * 0.5)}, std::nullopt});
    }
    return TelemetryDataset::fromStreams(durationMs / 1000.0, kFrameRate, std::move(gps), std::move(accl), std::move(gyro), {}, {});
}

OverlayClip overlay(const QString& overlayId, int row, QPointF offset, QSizeF size, double endMs) {
    OverlayClip clip = testkit::overlayClip(overlayId + QString::number(row), row, 0, endMs, overlayId);
    clip.offset = offset;
    clip.size = size;
    return clip;
}

struct Case {
    QString label;
    QString path;
    QStringList overlayIds;  // gauges in a row along the bottom, then up
    bool title = false;
};

struct Figures {
    double presentedFps = 0;
    qint64 presented = 0, due = 0, dropped = 0, late = 0;
    double longestGapMs = 0, longestGapAtMs = 0;
    double cpuPerSecondMs = 0;
    double playedSeconds = 0;
    int surfaceKind = -1;
    bool ok = false;
};

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Notes when the stage's picture paints a frame it had not shown before.
class PresentationRecorder : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    explicit PresentationRecorder(TextureView* view) : view_(view) { view->installEventFilter(this); }
    std::vector<Clock::time_point> times;
    bool recording = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ || event->type() != QEvent::Paint || inside_) return false;
        const qint64 before = view_->presentedFrames();
        inside_ = true;
        static_cast<QObject*>(view_)->event(event);
        inside_ = false;
        if (recording && view_->presentedFrames() != before) times.push_back(Clock::now());
        return true;
    }

private:
    TextureView* view_;
    bool inside_ = false;
};

Figures play(const Case& c) {
    Figures figures;
    bench::StudioWindow window;
    if (!window) return figures;
    StudioShell* shell = window.shell;
    VideoWorkspaceState& workspace = window.workspace();
    SharedStateRegistry& registry = window.registry();
    ProjectState& project = window.project();
    if (!window.importVideos({c.path}, 1, 180000)) {
        std::printf("%s: the clip did not import\n", qPrintable(c.label));
        return figures;
    }
    // The import's own telemetry look-up finds nothing in a generated file; the ride stands in.
    TelemetryState& telemetry = registry.lookup<TelemetryState>();
    testkit::waitUntil([&] { return telemetry.status() != TelemetryLoadStatus::extracting; }, 30000);
    const double endMs = clipSeconds() * 1000.0;
    TelemetryStateTestAccess::set(telemetry, TelemetryLoadStatus::ready, rideDataset(endMs));

    Timeline next = project.timeline();
    const int perRow = 6;
    for (int i = 0; i < c.overlayIds.size(); ++i) {
        const QString& id = c.overlayIds[i];
        if (id == QLatin1String("map")) {
            next.overlayClips.push_back(overlay(id, i, {0.72, 0.04}, {0.25, 0.3}, endMs));
            continue;
        }
        const int column = i % perRow, row = i / perRow;
        next.overlayClips.push_back(overlay(id, i, {0.02 + 0.16 * column, 0.8 - 0.17 * row}, {0.14, 0.14}, endMs));
    }
    if (c.title) {
        OverlayClip title = overlay(QStringLiteral("textOverlay"), int(c.overlayIds.size()), {0.3, 0.05}, {0.4, 0.15}, endMs);
        title.text = TextOverlayData{};
        title.text->content = QStringLiteral("Morning ride");
        next.overlayClips.push_back(title);
    }
    next.overlayTrackCount = std::max(next.overlayTrackCount, int(next.overlayClips.size()));
    project.applyTimeline(std::move(next));

    TextureView* stage = shell->workspace()->textureView();
    // The picture of the playhead, as a user sees it before pressing play.
    if (!testkit::waitUntil([&] { return stage->isVisible() && stage->holdsFrame(); }, 90000)) {
        std::printf("%s: the stage shows no host picture (surface %d)\n", qPrintable(c.label),
                    int(workspace.buildPreviewSurface().kind));
        return figures;
    }
    testkit::waitUntil([] { return false; }, 1500);
    figures.surfaceKind = int(shell->workspace()->surface().kind);

    using Clock = std::chrono::steady_clock;
    PresentationRecorder presentations(stage);
    std::vector<Clock::time_point> turns;
    turns.reserve(size_t(playSeconds()) * 1200);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { turns.push_back(Clock::now()); });
    QEventLoop loop;
    ticker.start();
    const Clock::time_point started = Clock::now();
    const double cpuStart = processCpuMs();
    turns.push_back(started);
    presentations.recording = true;
    QTimer::singleShot(0, [&] { shell->workspace()->controls()->actions.togglePlay(); });
    QTimer::singleShot(playSeconds() * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    presentations.recording = false;
    ticker.stop();
    const Clock::time_point stopped = Clock::now();
    const double cpuMs = processCpuMs() - cpuStart;
    const bool stillPlaying = project.isPlaying();
    shell->workspace()->controls()->actions.togglePlay();
    testkit::waitUntil([] { return false; }, 500);

    const auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    figures.playedSeconds = ms(started, stopped) / 1000;
    for (size_t i = 1; i < turns.size(); ++i) {
        const double gap = ms(turns[i - 1], turns[i]);
        if (gap > figures.longestGapMs) {
            figures.longestGapMs = gap;
            figures.longestGapAtMs = ms(started, turns[i]);
        }
    }
    const std::vector<Clock::time_point>& shown = presentations.times;
    figures.presented = qint64(shown.size());
    // Frames are due from the first presentation (the start of play) to the end of the run.
    const double periodMs = 1000 / kFrameRate;
    if (!shown.empty()) figures.due = qint64(std::floor(ms(shown.front(), stopped) / periodMs)) + 1;
    figures.dropped = std::max<qint64>(0, figures.due - figures.presented);
    for (size_t i = 1; i < shown.size(); ++i)
        if (ms(shown[i - 1], shown[i]) > 1.5 * periodMs) ++figures.late;
    figures.presentedFps = shown.size() > 1 ? double(shown.size() - 1) * 1000 / ms(shown.front(), shown.back()) : 0;
    figures.cpuPerSecondMs = cpuMs / figures.playedSeconds;
    figures.ok = stillPlaying;
    std::printf("%s: %.2f presented fps (%lld of %lld due, %lld dropped = %.2f %%, %lld late); longest UI gap %.1f ms at %.0f ms; "
                "CPU %.0f ms per second of playback; surface %d; still playing at the end: %s\n",
                qPrintable(c.label), figures.presentedFps, (long long)figures.presented, (long long)figures.due,
                (long long)figures.dropped, figures.due ? 100.0 * double(figures.dropped) / double(figures.due) : 0.0,
                (long long)figures.late, figures.longestGapMs, figures.longestGapAtMs, figures.cpuPerSecondMs, figures.surfaceKind,
                stillPlaying ? "yes" : "no");
    // Where in the run the frames went missing: the frames presented in each second of play.
    QStringList perSecond;
    for (int second = 0; second < int(std::ceil(figures.playedSeconds)); ++second) {
        const auto from = started + std::chrono::seconds(second), to = from + std::chrono::seconds(1);
        perSecond << QString::number(std::count_if(shown.begin(), shown.end(), [&](Clock::time_point t) { return t >= from && t < to; }));
    }
    std::printf("%s: presented in each second: %s\n", qPrintable(c.label), qPrintable(perSecond.join(QLatin1Char(' '))));
    std::fflush(stdout);
    window.host.reset();
    QCoreApplication::processEvents();
    return figures;
}

int usableCores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Runs one case in a child process of its own, so no work a case leaves behind (a closed window's
// background tasks) runs into the next one's figures; echoes its lines and answers its presented rate.
double playInChild(const QString& caseName) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("editor_playback"), caseName});
    double fps = 0;
    QByteArray pending;
    const auto echo = [&](bool all) {
        pending += child.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0 || (all && !pending.isEmpty())) {
            const QByteArray line = end >= 0 ? pending.left(end) : pending;
            pending = end >= 0 ? pending.mid(end + 1) : QByteArray();
            if (line.startsWith("editor_playback: ")) fps = line.mid(17).split(' ').value(0).toDouble();
            else std::printf("%s\n", line.constData());
        }
        std::fflush(stdout);
    };
    while (!child.waitForFinished(200)) echo(false);
    echo(true);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) std::printf("%s: the case failed\n", qPrintable(caseName));
    return fps;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    // One case by its first word ("dual", "equirect", "flat") when given, in this process; else each
    // in a process of its own.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const std::vector<Case> cases{
        {QStringLiteral("dual lens 2 x 2880"), QString(), {"airspeed", "attitude", "altitude"}, true},
        {QStringLiteral("equirect 3840 x 1920"), QString(), {}, false},
        {QStringLiteral("flat 1080p, eleven gauges and a map"),
         QString(),
         {"airspeed", "attitude", "altitude", "heading", "verticalSpeed", "turnCoordinator", "dirtbikeSpeed", "carGForce",
          "dirtbikeCompass", "snowDescentRate", "lapTimer", "map"},
         false},
    };
    if (only.isEmpty()) {
        std::printf("playing %d s per case on %d usable cores\n", playSeconds(), usableCores());
        // The media first, so no case's figures include making another's.
        dualLensFile();
        equirectangularFile();
        flatFile();
        double worst = -1;
        for (const Case& c : cases) {
            const double fps = playInChild(c.label.section(QLatin1Char(' '), 0, 0));
            worst = worst < 0 ? fps : std::min(worst, fps);
        }
        bench::printFigure("editor_playback", std::max(worst, 0.0), "fps");
        return 0;
    }
    double worst = -1;
    for (size_t i = 0; i < cases.size(); ++i) {
        Case c = cases[i];
        if (!c.label.startsWith(only)) continue;
        c.path = i == 0 ? dualLensFile() : i == 1 ? equirectangularFile() : flatFile();
        const Figures figures = play(c);
        if (!figures.ok) std::printf("%s: did not play through\n", qPrintable(c.label));
        worst = worst < 0 ? figures.presentedFps : std::min(worst, figures.presentedFps);
    }
    bench::printFigure("editor_playback", std::max(worst, 0.0), "fps");
    return 0;
}
