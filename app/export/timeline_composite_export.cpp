#include "app/export/timeline_composite_export.h"

#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/export/composite_codec_plan.h"
#include "app/export/audio_mix_preflight.h"
#include "app/export/composite_audio_mix.h"
#include "app/export/export_analytics.h"
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/export_failure_message.h"
#include "app/export/export_output.h"
#include "app/export/export_output_sizing.h"
#include "app/export/export_run.h"
#include "app/export/export_temp_directory.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/ffmpeg_failure.h"
#include "app/export/project_frame_telemetry.h"
#include "app/export/timeline_composite_frame.h"
#include "app/export/timeline_composite_segments.h"
#include "app/export/timeline_segment_encoder.h"
#include "app/models/export_status_sink.h"
#include "app/state/snapshot_calibration.h"
#include "app/util/stack_trace.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <set>

namespace kestrovan {
namespace {

const QString kMode = QStringLiteral("timeline_composite");

QString fileNameOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The blocked-export guards; false (and a message) when the road must not run.
bool passesGuards(const ExportServices& s, const ExportJob& job) {
    const std::vector<VideoClip> clips = job.document.timeline->sortedVideoClips();
    const auto block = [&](const QString& message, const QString& reason, std::optional<QString> action = std::nullopt,
                           std::function<void()> onAction = {}) {
        s.environment->showMessage(message, action, std::move(onAction));
        s.controller->trackExportBlocked(reason, kMode);
        return false;
    };
    if (clips.empty()) return block(QStringLiteral("Load a video before exporting."), QStringLiteral("missing_video"));
    for (const VideoClip& clip : clips) {
        const MediaAsset* asset = job.document.assetById(clip.assetId);
        if (!asset || asset->filePath.isEmpty()) {
            return block(QStringLiteral("A timeline video is missing its source file."), QStringLiteral("missing_timeline_asset"));
        }
    }
    return passesAccountGuards(s, kMode);
}

// Everything a rendered frame needs for the whole export, shared by the frames in flight.
struct FrameRenderState {
    std::shared_ptr<const ExportJob> job;
    TimelineFrameContext context;
    std::unique_ptr<ProjectFrameTelemetry> telemetry;
    std::vector<TimelineCompositeExportSegment> segments;
    std::unique_ptr<EmptyOverlayFrame> empty;
    std::unique_ptr<OverlayFramePainter> painter;
    MapBasemapProvider* basemaps = nullptr;
    qint64 snapshotBuildNs = 0;
};

QCoro::Task<QByteArray> renderTimelineFrame(std::shared_ptr<FrameRenderState> state, int frame) {
    QElapsedTimer build;
    build.start();
    TimelineCompositeFrame composite = buildTimelineCompositeFrame(state->context, frame);
    state->snapshotBuildNs += build.nsecsElapsed();
    if (composite.layouts.empty()) co_return state->empty->bytes();
    co_return co_await renderCompositeOverlayFrame(*state->painter, std::move(composite), state->basemaps);
}

}  // namespace

QString describeExportSources(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths) {
        const QString name = fileNameOf(path);
        if (!name.isEmpty() && !names.contains(name)) names << name;
    }
    if (names.isEmpty()) return QStringLiteral("unknown source");
    if (names.size() <= 3) return names.join(QStringLiteral(", "));
    return names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" +%1 more").arg(names.size() - 3);
}

void sweepStaleTempFiles(std::chrono::seconds minimumAge) {
    try {
        const QDir folder(exportTemporaryDirectory());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QStringList prefixes{QStringLiteral("kestrovan_composite_"), QStringLiteral("kestrovan_reframe_"),
                                   QStringLiteral("kestrovan_insta360_native_")};
        const QFileInfoList entries =
            folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (std::none_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return name.startsWith(p); })) continue;
            const QDateTime modified = entry.lastModified().toUTC();
            if (!modified.isValid() || modified.secsTo(now) < minimumAge.count()) continue;
            if (entry.isDir()) {
                QDir(entry.absoluteFilePath()).removeRecursively();
            } else {
                QFile::remove(entry.absoluteFilePath());
            }
        }
    } catch (const std::exception&) {
        // Best effort: leftovers are swept by a later export.
    }
}

QCoro::Task<void> exportTimelineComposite(ExportServices s, ExportJob takenJob) {
    const auto job = std::make_shared<const ExportJob>(std::move(takenJob));
    if (!passesGuards(s, *job)) co_return;
    const std::optional<QString> folder = co_await s.environment->chooseExportFolder();
    if (!folder || folder->isEmpty()) co_return;

    OverlayExportController& controller = *s.controller;
    ExportStatusSink& status = *s.status;
    const ProjectDocument& document = job->document;
    const AviationOverlaySettings& settings = job->settings;
    controller.beginRun();
    status.setExportRunning(QStringLiteral("Preparing timeline composite export..."));
    QElapsedTimer runClock;
    runClock.start();
    const QString projectId = document.projectId;
    const int projectRevision = document.editRevision;

    const TelemetryDataMode mode = job->telemetry.mode;
    const std::vector<VideoClip> clips = document.timeline->sortedVideoClips();
    const VideoClip firstClip = clips.front();
    const MediaAsset firstAsset = *document.assetById(firstClip.assetId);
    const std::optional<TelemetryDataset> dataset = job->telemetry.datasetForAsset(firstClip.assetId);

    std::vector<OverlayClip> exportedClips;
    QStringList exportedOverlayIds;
    for (const OverlayClip& clip : document.timeline->overlayClips) {
        if (!isExportedOverlayClip(clip, document)) continue;
        exportedClips.push_back(clip);
        if (!exportedOverlayIds.contains(clip.overlayId)) exportedOverlayIds << clip.overlayId;
    }
    ExportAnalyticsContext analyticsContext;
    analyticsContext.exportMode = kMode;
    analyticsContext.enabledOverlayCount = job->studio.enabledOverlayCount;
    analyticsContext.videoOverlayCount = int(job->studio.videoOverlays.size());
    analyticsContext.exportedOverlayIds = exportedOverlayIds;
    analyticsContext.telemetryModeName = toName(mode);
    analyticsContext.usedRepairedTelemetry = mode == TelemetryDataMode::repaired && dataset && dataset->hasRepairedSeries();
    if (dataset) {
        analyticsContext.sourceDurationSeconds = dataset->effectiveDurationSeconds();
        analyticsContext.sourceFps = dataset->frameRate;
    }
    analyticsContext.displayedWidth = job->studio.displayWidth;
    analyticsContext.displayedHeight = job->studio.displayHeight;
    const QVariantMap countExtra{{QStringLiteral("timeline_clip_count"), int(clips.size())},
                                 {QStringLiteral("timeline_overlay_clip_count"), int(exportedClips.size())}};
    trackExportEvent(s, QStringLiteral("export_started"), exportEventProperties(analyticsContext, countExtra, exportResolutionName(*job)));

    std::optional<ExportOutput> output;
    std::shared_ptr<AudioMixRun> mix;
    std::exception_ptr failure;
    try {
        sweepStaleTempFiles();
        const QString ffmpeg = resolveFfmpegPath();
        const FfmpegCapabilities capabilities = co_await probeEncoders(ffmpeg);
        emit controller.changed();

        const double sourceFps = dataset && dataset->frameRate > 0 ? dataset->frameRate : firstAsset.frameRate;
        const int fps = std::max(1, static_cast<int>(std::round(std::isfinite(sourceFps) ? sourceFps : 0)));
        const double frameDurationMs = 1000.0 / fps;

        const QSize source = compositeSourceSize(*job, &firstClip);
        ExportCanvasShape canvas = exportCanvasShape(job->canvas);
        canvas.referenceWidth = source.width();
        canvas.referenceHeight = source.height();
        const QSize size = compositeOutputSize(canvas, source.height(), source.width(), job->studio.exportResolution);
        const int W = size.width(), H = size.height();

        const std::vector<CompositeOverlayLayout> placements = timelineOverlayLayouts(exportedClips, H, W);
        const OverlayRegion region = placements.empty() ? OverlayRegion{} : overlayRegionFor(placements, H, W);
        const OverlayAtlas atlas = placements.empty() ? OverlayAtlas{} : overlayAtlasFor(placements, H, W);

        QHash<QString, MediaAsset> assets;
        for (const MediaAsset& asset : *document.assets) assets.insert(asset.assetId, asset);
        auto state = std::make_shared<FrameRenderState>();
        state->job = job;
        state->segments = buildTimelineCompositeSegments(assets, *document.resolver, document.timeline->transitions, frameDurationMs);
        int totalFrames = 0;
        for (const auto& segment : state->segments) totalFrames += segment.frameCount;
        if (totalFrames < 1) throw std::runtime_error("Could not determine timeline duration for export.");

        const QString base = uniqueExportBaseName(
            sourceBaseName(firstAsset.filePath) + QStringLiteral("_timeline_composite_") + QString::number(H) + QLatin1Char('p'), *folder);
        const QString destination = QDir(*folder).filePath(base + QStringLiteral(".mp4"));
        output = ExportOutput::create();

        ExportTimeBase timeBase{state->segments, frameDurationMs};
        CompositeAudioMixPlan::TimelineOptions audioOptions;
        audioOptions.fallbackLinkedAudioEnabled = false;
        audioOptions.timeBase = &timeBase;
        CompositeAudioMixPlan audio = CompositeAudioMixPlan::fromTimeline(*document.audioAssets, *document.assets, *document.timeline,
                                                                          totalFrames / double(fps) * 1000, audioOptions);
        std::function<void()> cancelCheck = controller.cancelCheck();
        audio = co_await preflightAudioMixPlan(std::move(audio), ffmpeg, std::move(cancelCheck));

        const QString workVideo = output->filePath(QStringLiteral("video.mp4"));
        const std::vector<CompositeCodecPlan> plans = compositeCodecPlans(capabilities, fps, H, W);
        const double lastFraction = audio.layers.empty() ? 0.985 : 0.9;

        status.setExportStage(QStringLiteral("Starting timeline encoder..."), 0.03);
        state->telemetry = std::make_unique<ProjectFrameTelemetry>(job);
        state->context.checkCanceled = controller.cancelCheck();
        state->context.outputHeight = H;
        state->context.outputWidth = W;
        state->context.document = &job->document;
        state->context.segments = &state->segments;
        state->context.frameDurationMs = frameDurationMs;
        state->context.settings = settings;
        state->context.calibrateSnapshot = [settings](const TelemetrySnapshot& snapshot) {
            return calibrateSnapshot(settings, snapshot);
        };
        state->context.telemetry = state->telemetry.get();
        state->empty = std::make_unique<EmptyOverlayFrame>(atlas);
        state->painter = std::make_unique<OverlayFramePainter>(settings, atlas, projectId, s.makePainter);
        state->basemaps = s.basemaps;
        QStringList sourcePaths;
        for (const auto& segment : state->segments) sourcePaths << segment.asset.filePath;
        const QString sources = describeExportSources(sourcePaths);

        QElapsedTimer encodeClock;
        encodeClock.start();
        // The sound does not depend on the picture: it is mixed while the picture encodes.
        mix = controller.startAudioMix(ffmpeg, audio);
        // Named, not temporaries inside co_await: GCC 12 may destroy such temporaries twice.
        std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan, bool)> encodeTimeline =
            [&](CompositeCodecPlan plan, bool hardwareDecode) {
            TimelineSegmentEncode encode;
            encode.plan = std::move(plan);
            encode.ffmpegPath = ffmpeg;
            encode.fps = fps;
            encode.calibration = job->calibration;
            encode.onProgress = [&status, lastFraction](double fraction) {
                OverlayExportController::stageProgress(status, QStringLiteral("Rendering timeline composite..."), fraction,
                                                       lastFraction, 0.03);
            };
            encode.outputPath = workVideo;
            encode.atlas = atlas;
            encode.renderFrame = [state](int frame) { return renderTimelineFrame(state, frame); };
            encode.segments = state->segments;
            encode.outputHeight = H;
            encode.outputWidth = W;
            encode.totalFrames = totalFrames;
            encode.hardwareDecode = hardwareDecode;
            encode.nativeExporter = s.nativeExporter;
            return encodeTimelineSegments(controller, std::move(encode));
        };
        const EncodeAttempt attempt = co_await encodeWithFallbacks(s, plans, workVideo, sources, 0.03, std::move(encodeTimeline));
        const qint64 encodeWallMs = encodeClock.elapsed();

        status.setExportStage(QStringLiteral("Mixing timeline audio..."), lastFraction);
        std::function<void()> saving = [&status] { status.setExportStage(QStringLiteral("Saving completed video..."), 0.99); };
        std::shared_ptr<AudioMixRun> startedMix = std::exchange(mix, nullptr);
        co_await controller.muxAndPublish(*output, ffmpeg, std::move(saving), destination, std::move(startedMix), workVideo);

        CompletedRun completed;
        completed.logLabel = QStringLiteral("Timeline composite");
        completed.attempt = attempt;
        completed.snapshotMs = state->snapshotBuildNs / 1000000;
        completed.encodeWallMs = encodeWallMs;
        completed.runMs = runClock.elapsed();
        completed.frameCount = totalFrames;
        completed.fps = fps;
        completed.width = W;
        completed.height = H;
        completed.region = region;
        completed.destination = destination;
        completed.folder = *folder;
        completed.resolutionName = exportResolutionName(*job, H);
        completed.extra = {{QStringLiteral("timeline_clip_count"), int(clips.size())},
                           {QStringLiteral("timeline_overlay_clip_count"), int(exportedClips.size())}};
        completed.message = QStringLiteral("Timeline composite export complete.");
        reportCompletedRun(s, analyticsContext, completed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (mix) co_await controller.abandonAudioMix(std::move(mix));

    if (failure) {
        endUnfinishedRun(s, analyticsContext, failure, {}, [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const FfmpegFailure& ffmpegFailure) {
                // An unreadable source can be relinked while the project is still the one exported: the
                // failure names the exported revision, and Relink is offered only while it is current.
                if (ffmpegFailure.stage() == FailureStage::probe && ffmpegFailure.path()) {
                    controller.setLastRelinkableFailure(RelinkableExportFailure{*ffmpegFailure.path(), projectId, projectRevision});
                }
            } catch (...) {
            }
        });
    }
    if (output) output->cleanup();
    controller.endRun();
    emit controller.changed();
}

}  // namespace kestrovan
