#include "app/export/composite_export.h"

#include "app/export/audio_mix_preflight.h"
#include "app/export/composite_audio_mix.h"
#include "app/export/composite_codec_plan.h"
#include "app/export/composite_filter_graph.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/export_output.h"
#include "app/export/export_output_sizing.h"
#include "app/export/export_run.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/flat_crop_send_cmd.h"
#include "app/export/native_base_video.h"
#include "app/export/export_temp_directory.h"
#include "app/export/reframe_source.h"
#include "app/export/spherical_reframe_filter.h"
#include "app/export/timeline_composite_export.h"
#include "app/export/timeline_composite_frame.h"
#include "app/models/export_status_sink.h"
#include "app/state/snapshot_calibration.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>

namespace kestrovan {
namespace {

const QString kMode = QStringLiteral("composite");

struct SingleFrameState {
    OverlayFrameInputs base;
    std::vector<TelemetrySnapshot> snapshots;
    const OverlayPainterFactory* painters = nullptr;
    MapBasemapProvider* basemaps = nullptr;
};

QCoro::Task<QByteArray> renderSingleFrame(std::shared_ptr<SingleFrameState> state, int frame) {
    OverlayFrameInputs inputs = state->base;
    if (!state->snapshots.empty()) inputs.snapshot = state->snapshots[std::min<size_t>(frame, state->snapshots.size() - 1)];
    co_return co_await renderCompositeOverlayFrame(std::move(inputs), *state->painters, state->basemaps);
}

QCoro::Task<QByteArray> transparentPixel() { co_return QByteArray(4, '\0'); }

}  // namespace

QCoro::Task<CompositeEncodeResult> encodeComposite(OverlayExportController& controller, QStringList arguments,
                                                   QString ffmpegPath, std::function<void(double)> onProgress,
                                                   OverlayAtlas atlas, OverlayFrameRenderer renderFrame, int frameCount) {
    const QString label = QStringLiteral("FFmpeg composite");
    controller.throwIfCanceled();
    OverlayFramePipe pipe(controller, controller.startExportProcess(ffmpegPath, arguments), label,
                          stdinFlushThreshold(atlas.frameBytes()));
    CompositeEncodeResult result;
    int written = 0;
    std::function<void()> afterFrame = [&] {
        const int j = written++;
        if (onProgress && (j % 10 == 0 || j == frameCount - 1)) onProgress(double(j + 1) / frameCount);
    };
    co_await pipe.feed(0, frameCount, std::move(renderFrame), result, std::move(afterFrame));
    const int exitCode = co_await pipe.finish();
    if (exitCode != 0) {
        throw std::runtime_error(
            (label + QStringLiteral(" failed (%1): ").arg(exitCode) + ffmpegLogTail(pipe.errors().tail())).toStdString());
    }
    co_return result;
}

QCoro::Task<void> exportLoadedVideo(ExportServices s, ExportJob job) {
    if (!passesAccountGuards(s, kMode)) co_return;
    const std::optional<QString> folder = co_await s.environment->chooseExportFolder();
    if (!folder || folder->isEmpty()) co_return;

    OverlayExportController& controller = *s.controller;
    ExportStatusSink& status = *s.status;
    const ProjectDocument& document = job.document;
    const QString videoPath = *job.studio.videoPath;
    controller.beginRun();
    status.setExportRunning(QStringLiteral("Preparing composite export..."));
    QElapsedTimer runClock;
    runClock.start();

    const TelemetryDataMode mode = job.telemetry.mode;
    const std::optional<TelemetryDataset>& dataset = job.telemetry.active;
    const std::vector<OverlayPlacement>& videoOverlays = job.studio.videoOverlays;
    ExportAnalyticsContext analyticsContext;
    analyticsContext.exportMode = kMode;
    analyticsContext.enabledOverlayCount = job.studio.enabledOverlayCount;
    analyticsContext.videoOverlayCount = int(videoOverlays.size());
    for (const OverlayPlacement& overlay : videoOverlays) analyticsContext.exportedOverlayIds << overlay.overlayId;
    analyticsContext.telemetryModeName = toName(mode);
    analyticsContext.usedRepairedTelemetry = mode == TelemetryDataMode::repaired && dataset && dataset->hasRepairedSeries();
    if (dataset) {
        analyticsContext.sourceDurationSeconds = dataset->effectiveDurationSeconds();
        analyticsContext.sourceFps = dataset->frameRate;
    }
    analyticsContext.displayedWidth = job.studio.displayWidth;
    analyticsContext.displayedHeight = job.studio.displayHeight;
    trackExportEvent(s, QStringLiteral("export_started"), exportEventProperties(analyticsContext, {}, exportResolutionName(job)));

    QStringList temporaryFiles;
    std::optional<ExportOutput> output;
    std::shared_ptr<AudioMixRun> mix;
    std::exception_ptr failure;
    try {
        sweepStaleTempFiles();
        const QString ffmpeg = resolveFfmpegPath();
        const FfmpegCapabilities capabilities = co_await probeEncoders(ffmpeg);
        emit controller.changed();

        const std::optional<VideoClip>& clip = job.loadedVideoClip;
        const MediaAsset* assetInProject = clip ? document.assetById(clip->assetId) : nullptr;
        const std::optional<MediaAsset> asset = assetInProject ? std::optional<MediaAsset>(*assetInProject) : std::nullopt;
        double sourceFps = 30;
        if (dataset && dataset->frameRate > 0) {
            sourceFps = dataset->frameRate;
        } else if (asset && asset->frameRate > 0) {
            sourceFps = asset->frameRate;
        }
        const int fps = std::max(1, static_cast<int>(std::round(sourceFps)));
        const double seconds = dataset ? dataset->effectiveDurationSeconds() : clip ? clip->durationMs() / 1000 : 0;
        if (!(seconds > 0)) throw std::runtime_error("Could not determine video duration for export. Try reloading the video.");
        const int frameCount = std::max(1, static_cast<int>(std::ceil(seconds * fps)));

        const QSize size = singleVideoOutputSize(job);
        const int W = size.width(), H = size.height();
        const std::vector<CompositeOverlayLayout> layouts = compositeOverlayLayouts(H, W, videoOverlays);
        const OverlayRegion region = layouts.empty() ? OverlayRegion{} : overlayRegionFor(layouts, H, W);
        const OverlayAtlas atlas = layouts.empty() ? OverlayAtlas{} : overlayAtlasFor(layouts, H, W);

        status.setExportStage(QStringLiteral("Preparing telemetry frames..."), 0);
        auto frames = std::make_shared<SingleFrameState>();
        QElapsedTimer snapshotClock;
        snapshotClock.start();
        if (dataset) {
            const AviationOverlaySettings settings = job.settings;
            frames->snapshots = buildFrameSnapshots(
                mode, *dataset, [settings](const TelemetrySnapshot& snapshot) { return calibrateSnapshot(settings, snapshot); },
                frameCount, 1000.0 / fps, controller.cancelCheck());
            frames->base.trackPoints = dataset->trackPointsFor(mode);
            frames->base.altitudeProfile = dataset->altitudeProfileFor(mode);
        }
        const qint64 snapshotMs = snapshotClock.elapsed();
        frames->base.settings = job.settings;
        frames->base.layouts = layouts;
        frames->base.projectId = document.projectId;
        frames->base.atlas = atlas;
        frames->painters = s.painters;
        frames->basemaps = s.basemaps;

        const QString base = uniqueExportBaseName(sourceBaseName(videoPath) + QStringLiteral("_composite_") + QString::number(H) +
                                                      QLatin1Char('p'),
                                                  *folder);
        const QString destination = QDir(*folder).filePath(base + QStringLiteral(".mp4"));
        output = ExportOutput::create();

        CompositeAudioMixPlan::TimelineOptions audioOptions;
        audioOptions.fallbackLinkedAudioEnabled = clip ? clip->linkedAudioEnabled : true;
        audioOptions.fallbackVideoAudioPath = videoPath;
        CompositeAudioMixPlan audio = CompositeAudioMixPlan::fromTimeline(*document.audioAssets, *document.assets, *document.timeline,
                                                                          seconds * 1000, audioOptions);
        std::function<void()> cancelCheck = controller.cancelCheck();
        audio = co_await preflightAudioMixPlan(std::move(audio), ffmpeg, std::move(cancelCheck));
        const double lastFraction = audio.layers.empty() ? 0.985 : 0.9;
        double firstFraction = 0.03;

        // The base picture: the host's reframed base video, or the clip's framing or reframing when
        // the file is on the timeline.
        QString input = videoPath;
        QString chain = QStringLiteral("scale=%1:%2").arg(W).arg(H);
        int rotation = job.studio.loadedVideoRotation;
        const bool native = clip && asset && usesNativeRoad(s.nativeExporter, *asset, *clip);
        if (native) {
            status.setExportStage(QStringLiteral("Rendering native Insta360 base video..."), 0);
            QString out = QDir(exportTemporaryDirectory())
                              .filePath(QStringLiteral("kestrovan_insta360_native_%1.mp4").arg(QDateTime::currentMSecsSinceEpoch() * 1000));
            temporaryFiles << out;
            std::function<void(double)> hostProgress = [&status](double fraction) {
                OverlayExportController::stageProgress(status, QStringLiteral("Rendering native Insta360 base video..."), fraction,
                                                       0.48, 0.03);
            };
            input = co_await renderNativeBaseVideo(*s.nativeExporter, *asset, job.calibration, *clip, fps, std::move(hostProgress),
                                                   std::move(out), H, W, &controller);
            controller.throwIfCanceled();
            rotation = 0;
            firstFraction = 0.48;
        } else if (clip && asset) {
            const bool reframed = isReframedSpherical(*asset, *clip);
            rotation = reframed ? 0 : normalizeDegrees(asset->containerRotation + clip->userRotation);
            const QString sphericalFile = reframeCommandFilePath(QStringLiteral("kestrovan_reframe_"));
            const QString spherical = sphericalReframeFilter(*asset, job.calibration, *clip, fps, sphericalFile, H, W);
            if (spherical.contains(QStringLiteral("sendcmd=f="))) temporaryFiles << sphericalFile;
            std::optional<QString> flat;
            if (spherical.isEmpty()) {
                const QString flatFile = reframeCommandFilePath(QStringLiteral("kestrovan_reframe_flat_"));
                flat = flatCropSendCmdFilter(*asset, *clip, fps, flatFile, H, W);
                if (flat) temporaryFiles << flatFile;
            }
            chain = framingFilter(flat, *asset, *clip, spherical, H, W);
        }
        const QString baseChain = clip && asset && !native
                                      ? baseVideoFilter(&*asset, chain, &*clip, job.calibration, rotationFilterPrefix(rotation))
                                      : baseVideoFilter(nullptr, chain, nullptr, job.calibration, rotationFilterPrefix(rotation));

        const QString workVideo = output->filePath(QStringLiteral("video.mp4"));
        const bool mixAudio = !audio.layers.empty();
        OverlayFrameRenderer renderFrame = layouts.empty() ? OverlayFrameRenderer([](int) { return transparentPixel(); })
                                                           : OverlayFrameRenderer([frames](int n) { return renderSingleFrame(frames, n); });
        status.setExportStage(QStringLiteral("Rendering overlays and encoding..."), firstFraction);
        QElapsedTimer encodeClock;
        encodeClock.start();
        std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan, bool)> encode = [&](CompositeCodecPlan plan,
                                                                                                  bool hardwareDecode) {
            QStringList args{QStringLiteral("-y")};
            args << plan.deviceArgs;
            if (hardwareDecode) args << hardwareDecodeArgs();
            args << QStringLiteral("-noautorotate") << QStringLiteral("-i") << input;
            args << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("rgba")
                 << QStringLiteral("-framerate") << QString::number(fps) << QStringLiteral("-video_size")
                 << QStringLiteral("%1x%2").arg(atlas.width).arg(atlas.height) << QStringLiteral("-i") << QStringLiteral("pipe:0");
            // The output runs at the export's whole rate, as the overlay frames do: a 29.97 fps source
            // left at its own rate would let the gauges drift from the picture over a long video.
            args << QStringLiteral("-filter_complex") << overlayCompositeGraph(baseChain, atlas, plan.outputFilterTail)
                 << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-r") << QString::number(fps);
            if (mixAudio) {
                args << QStringLiteral("-an");
            } else {
                args << QStringLiteral("-map") << QStringLiteral("0:a:0?") << QStringLiteral("-c:a") << QStringLiteral("copy");
            }
            args << plan.args << plan.pixelFormatArgs();
            args << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-map_chapters") << QStringLiteral("-1")
                 << QStringLiteral("-movflags") << QStringLiteral("+faststart") << workVideo;
            std::function<void(double)> progress = [&status, firstFraction, lastFraction](double fraction) {
                OverlayExportController::stageProgress(status, QStringLiteral("Rendering overlays and encoding..."), fraction,
                                                       lastFraction, firstFraction);
            };
            return encodeComposite(controller, args, ffmpeg, std::move(progress), atlas, renderFrame, frameCount);
        };
        std::vector<CompositeCodecPlan> plans = compositeCodecPlans(capabilities, fps, H, W);
        QString sources = describeExportSources(QStringList{input});
        // The sound does not depend on the picture: it is mixed while the picture encodes.
        mix = controller.startAudioMix(ffmpeg, audio);
        const EncodeAttempt attempt =
            co_await encodeWithFallbacks(s, std::move(plans), workVideo, std::move(sources), firstFraction, std::move(encode));
        if (mixAudio) status.setExportStage(QStringLiteral("Mixing timeline audio..."), lastFraction);
        std::function<void()> saving = [&status] { status.setExportStage(QStringLiteral("Saving completed video..."), 0.99); };
        std::shared_ptr<AudioMixRun> startedMix = std::exchange(mix, nullptr);
        co_await controller.muxAndPublish(*output, ffmpeg, std::move(saving), destination, std::move(startedMix), workVideo);
        const qint64 wallMs = encodeClock.elapsed();

        const CompositeEncodeResult& encoded = attempt.result;
        const double coverage = overlayRegionCoverage(region, W, H);
        const double share = wallMs >= 1 ? encoded.overlayRenderMs * 100.0 / wallMs : 0;
        CompletedRun completed;
        completed.logLabel = QStringLiteral("Composite");
        completed.logRenderShare = true;
        completed.attempt = attempt;
        completed.snapshotMs = snapshotMs;
        completed.encodeWallMs = wallMs;
        completed.runMs = runClock.elapsed();
        completed.frameCount = frameCount;
        completed.fps = fps;
        completed.width = W;
        completed.height = H;
        completed.region = region;
        completed.destination = destination;
        completed.folder = *folder;
        completed.resolutionName = H == job.studio.displayHeight ? QStringLiteral("original") : QString::number(H) + QLatin1Char('p');
        completed.message = QStringLiteral("Composite export complete. Timing: total %1s, overlay render %2% (%3s), overlay coverage %4%.")
                                .arg(QString::number(wallMs / 1000.0, 'f', 1), QString::number(share, 'f', 0),
                                     QString::number(encoded.overlayRenderMs / 1000.0, 'f', 1),
                                     QString::number(coverage * 100, 'f', 0));
        reportCompletedRun(s, analyticsContext, completed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (mix) co_await controller.abandonAudioMix(std::move(mix));
    if (failure) endUnfinishedRun(s, analyticsContext, failure, temporaryFiles);
    if (output) output->cleanup();
    controller.endRun();
    emit controller.changed();
}

}  // namespace kestrovan
