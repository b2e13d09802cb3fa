// Export throughput against a bare transcode: a 60 s 1080p30 clip (testsrc2 with stereo pink noise,
// the hiss of wind and road a camera records) as the only timeline clip, with three gauges and a
// classic title, exported through the timeline road with libx264; and the same clip transcoded by
// ffmpeg alone with the export's own libx264 and sound settings, so both sides encode the same
// picture and the same sound. The last line is the export's frames per second over the whole run
// divided by the transcode's.
#include "app/analytics/desktop_analytics.h"
#include "app/export/composite_audio_mix.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/overlay_atlas.h"
#include "app/export/timeline_composite_export.h"
#include "app/main/export_job_builder.h"
#include "app/state/project_state.h"
#include "app/state/project_telemetry_reset.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "tests/support/timeline_builders.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace kestrovan {
namespace {

constexpr int kSeconds = 60;
constexpr int kFps = 30;

class BenchAnalytics final : public DesktopAnalytics {
public:
    void track(const QString& name, const AnalyticsProperties& properties) override {
        if (name == QLatin1String("export_completed")) completed = properties.toVariantMap();
        if (name == QLatin1String("export_failed")) std::fprintf(stderr, "export failed\n");
    }
    QVariantMap completed;
};

class NoTelemetryReset final : public ProjectTelemetryReset {
public:
    void resetForProject() override {}
};

class BenchEnvironment final : public ExportEnvironment {
public:
    explicit BenchEnvironment(QString folder) : folder_(std::move(folder)) {}
    bool signedIn() const override { return true; }
    ExportFeatureGate compositeExportGate() const override { return {}; }
    void installUpdate() override {}
    // A copy: QCoro moves from whatever co_return names.
    QCoro::Task<std::optional<QString>> chooseExportFolder() override { co_return std::optional<QString>(folder_); }
    bool mounted() const override { return true; }
    void showMessage(const QString& text, const std::optional<QString>&, std::function<void()>) override {
        std::printf("message: %s\n", qPrintable(text));
    }

private:
    QString folder_;
};

QString timingLine;

void captureTiming(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains(QStringLiteral("export timing"))) timingLine = message;
}

bool runFfmpeg(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-y", "-hide_banner", "-loglevel", "error"} + arguments);
    ffmpeg.waitForFinished(-1);
    if (ffmpeg.exitCode() != 0) std::fprintf(stderr, "%s\n", ffmpeg.readAllStandardError().constData());
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

long peakRssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0;
}

// CPU seconds (user and system) of this process and of its children that have ended. On a busy
// machine the wall-clock ratio swings with the load; the CPU each side spends does not.
struct CpuSeconds {
    double self = 0;
    double children = 0;
};

double seconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

CpuSeconds cpuNow() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(self), seconds(children)};
}

OverlayClip overlay(const QString& id, const QString& overlayId, int row, QPointF offset, QSizeF size) {
    OverlayClip clip = testkit::overlayClip(id, row, 0, kSeconds * 1000, overlayId);
    clip.offset = offset;
    clip.size = size;
    return clip;
}

int run() {
    QTemporaryDir work;
    qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("data")).toLocal8Bit());
    const QString clip = work.filePath(QStringLiteral("clip.mp4"));
    std::printf("making a %d s 1080p30 clip...\n", kSeconds);
    // A pure tone would not do: ffmpeg's AAC encoder spends about four times as long on one as on
    // noise, and that would swamp the picture on both sides.
    if (!runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1920x1080:rate=%1").arg(kFps), "-f", "lavfi", "-i",
                    "anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:seed=7", "-t", QString::number(kSeconds), "-pix_fmt",
                    "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2", clip})) {
        return 1;
    }

    // The bare transcode with the export's 1080p30 libx264 settings and its sound encoding: the
    // export always encodes the clip's sound again (its mix), so the yardstick does too.
    const CpuSeconds beforeBare = cpuNow();
    double bareMs = bench::timeNs([&] {
                        runFfmpeg(QStringList{"-i", clip, "-c:v", "libx264", "-preset", "faster", "-threads", "0", "-b:v", "8500k",
                                              "-maxrate", "11475k", "-bufsize", "17000k", "-pix_fmt", "yuv420p"} +
                                  exportAudioEncodeArguments() + QStringList{work.filePath(QStringLiteral("bare.mp4"))});
                    }) / 1e6;
    const CpuSeconds afterBare = cpuNow();
    const double frames = kSeconds * kFps;
    const double bareFps = frames / (bareMs / 1000);
    std::printf("bare libx264 transcode: %.0f ms, %.1f frames/s\n", bareMs, bareFps);
    // The sound's share of both sides, to read the picture's own figures off the totals.
    const CpuSeconds beforeSound = cpuNow();
    runFfmpeg(QStringList{"-i", clip, "-vn"} + exportAudioEncodeArguments() + QStringList{work.filePath(QStringLiteral("sound.m4a"))});
    const double soundCpu = cpuNow().children - beforeSound.children;

    BenchAnalytics analytics;
    NoTelemetryReset reset;
    ProjectState project(&analytics, &reset);
    MediaAsset asset;
    asset.assetId = QStringLiteral("clip");
    asset.filePath = clip;
    asset.sourceWidth = 1920;
    asset.sourceHeight = 1080;
    asset.durationMs = kSeconds * 1000;
    asset.frameRate = kFps;
    asset.hasAudioStream = true;
    Project document;
    document.projectId = QStringLiteral("bench");
    document.assets = {asset};
    VideoClip video;
    video.clipId = QStringLiteral("v");
    video.assetId = QStringLiteral("clip");
    video.sourceOutMs = kSeconds * 1000;
    document.timeline.videoClips = {video};
    OverlayClip title = overlay(QStringLiteral("t"), QStringLiteral("textOverlay"), 3, {0.3, 0.05}, {0.4, 0.15});
    title.text = TextOverlayData{};
    title.text->content = QStringLiteral("Morning ride");
    document.timeline.overlayClips = {overlay(QStringLiteral("g1"), QStringLiteral("airspeed"), 0, {0.05, 0.72}, {0.13, 0.13}),
                                      overlay(QStringLiteral("g2"), QStringLiteral("attitude"), 1, {0.2, 0.72}, {0.13, 0.13}),
                                      overlay(QStringLiteral("g3"), QStringLiteral("altitude"), 2, {0.35, 0.72}, {0.13, 0.13}),
                                      title};
    project.loadProject(document);
    const OverlayAtlas atlas = overlayAtlasFor(timelineOverlayLayouts(document.timeline.overlayClips, 1080, 1920), 1080, 1920);

    SubprocessRegistry registry;
    OverlayExportController controller(&analytics, &registry, false);
    StudioState studio;
    TelemetryState telemetry(&analytics);
    QDir().mkpath(work.filePath(QStringLiteral("out")));
    BenchEnvironment environment(work.filePath(QStringLiteral("out")));
    ExportServices services;
    services.controller = &controller;
    services.environment = &environment;
    services.analytics = &analytics;
    services.project = &project;
    services.status = &studio;
    services.takeJob = [&] { return takeExportJob(project, &studio, &telemetry); };

    // The software plan on both sides: no hardware encoder is probed.
    qputenv("FFMPEG_BINARY_PATH", QByteArrayLiteral("/usr/bin/ffmpeg"));
    // When each status text first shows, to see where the time outside the encode goes.
    QElapsedTimer exportClock;
    QStringList stages;
    QObject::connect(&studio, &StudioState::changed, &studio, [&] {
        const QString status = studio.exportStatus();
        if (stages.isEmpty() || !stages.back().startsWith(status + QLatin1Char('@'))) {
            stages << status + QLatin1Char('@') + QString::number(exportClock.elapsed());
        }
    });
    qInstallMessageHandler(captureTiming);
    exportClock.start();
    const CpuSeconds beforeExport = cpuNow();
    const double exportMs = bench::timeNs([&] {
                                auto task = exportTimelineComposite(services, services.takeJob());
                                QCoro::waitFor(task);
                            }) / 1e6;
    const CpuSeconds afterExport = cpuNow();
    qInstallMessageHandler(nullptr);
    QObject::disconnect(&studio, &StudioState::changed, &studio, nullptr);
    if (studio.exportError()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(*studio.exportError()));
        return 1;
    }
    const double exportFps = frames / (exportMs / 1000);
    const double encodeMs = analytics.completed.value(QStringLiteral("encode_wall_ms")).toDouble();
    std::printf("export (button to complete): %.0f ms, %.1f frames/s\n", exportMs, exportFps);
    std::printf("export encode stage: %.0f ms, %.1f frames/s\n", encodeMs, encodeMs > 0 ? frames / (encodeMs / 1000) : 0.0);
    std::printf("timing: %s\n", qPrintable(timingLine));
    std::printf("piped overlay frame: %dx%d in %d part(s)\n", atlas.width, atlas.height, int(atlas.parts.size()));
    std::printf("status texts (first shown at ms): %s\n", qPrintable(stages.join(QStringLiteral(", "))));
    const double bareCpu = afterBare.children - beforeBare.children;
    const double exportChildrenCpu = afterExport.children - beforeExport.children;
    const double exportSelfCpu = afterExport.self - beforeExport.self;
    const double exportCpu = exportChildrenCpu + exportSelfCpu;
    std::printf("cpu: bare transcode %.1f s; export %.1f s (ffmpeg children %.1f s, editor %.1f s); bare/export %.3f\n", bareCpu,
                exportCpu, exportChildrenCpu, exportSelfCpu, bareCpu / std::max(0.001, exportCpu));
    std::printf("cpu without the sound's encode (%.1f s on each side): bare/export %.3f\n", soundCpu,
                (bareCpu - soundCpu) / std::max(0.001, exportCpu - soundCpu));
    std::printf("peak RSS of the editor process: %ld kB\n", peakRssKb());
    bench::printFigure("export_vs_ffmpeg", exportFps / bareFps, "ratio");
    return 0;
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    return kestrovan::run();
}
