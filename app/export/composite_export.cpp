/*
 * Exports the loaded video through one ffmpeg run, with rendered overlay frames piped in as its
 * second input. The work builds up in the members of LoadedVideoRoad: prepare() fixes the rate,
 * size, frame count, atlas and frame renderer, prepareEncode() settles the input file and the base
 * filter chain, and encode() turns both into a command line. That order matters, since encode()
 * reads what the two earlier steps stored. encodeComposite() then starts the process, feeds it one
 * frame at a time and throws if ffmpeg ends with an error.
 */
#include "app/export/composite_export.h"

#include "app/export/composite_audio_mix.h"
#include "app/export/composite_filter_graph.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/export_output.h"
#include "app/export/export_output_sizing.h"
#include "app/export/export_run.h"
#include "app/export/export_temp_directory.h"
#include "app/export/flat_crop_send_cmd.h"
#include "app/export/native_base_video.h"
#include "app/export/reframe_source.h"
#include "app/export/spherical_reframe_filter.h"
#include "app/export/timeline_composite_frame.h"
#include "app/models/export_status_sink.h"
#include "app/state/snapshot_calibration.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace kestrovan {
namespace {

const QString kCompositeMode = QStringLiteral("composite");

// What the frame renderer needs for the length of an export. It is held by shared_ptr, so copies
// of the renderer work on the same painter and snapshots.
struct SingleFrameState {
    std::unique_ptr<OverlayFramePainter> painter;
    TimelineCompositeFrame frame;  // the layouts and the recording's series; the snapshot changes per frame
    std::vector<TelemetrySnapshot> snapshots;
    MapBasemapProvider* basemaps = nullptr;
};

// Renders overlay frame n. The state is taken by value so that it outlives each suspension of the
// coroutine, and the frame is copied so that setting its snapshot leaves the shared one as it was.
// An n past the end takes the last snapshot: with 300 of them, frame 300 uses number 299. With
// none, the frame keeps the snapshot it came with.
QCoro::Task<QByteArray> renderSingleFrame(std::shared_ptr<SingleFrameState> state, int n) {
    TimelineCompositeFrame frame = state->frame;
    if (!state->snapshots.empty()) frame.snapshot = state->snapshots[std::min<size_t>(n, state->snapshots.size() - 1)];
    co_return co_await renderCompositeOverlayFrame(*state->painter, std::move(frame), state->basemaps,
                                                   state->painter->atlas().pipeFormat());
}

// Stands in for the overlay frames when there are no overlays: the filter graph reads a second
// input regardless, so something has to be sent. All four bytes are zero, alpha included.
QCoro::Task<QByteArray> transparentPixel() { co_return QByteArray(4, '\0'); }

}  // namespace

QCoro::Task<CompositeEncodeResult> encodeComposite(OverlayExportController& controller, QStringList arguments,
                                                   QString ffmpegPath, std::function<void(double)> onProgress,
                                                   OverlayAtlas atlas, int fps, OverlayFrameRenderer renderFrame, int frameCount) {
    const QString label = QStringLiteral("FFmpeg composite");
    controller.throwIfCanceled();
    OverlayFramePipe pipe(controller, controller.startExportProcess(ffmpegPath, arguments), label, OverlayStreamShape::of(atlas, fps),
                          stdinFlushThreshold(atlas.frameBytes()));
    CompositeEncodeResult result;
    int written = 0;
    // Captures this coroutine's locals by reference, which holds because feed() is awaited before
    // they go away. Of 25 frames, those at index 0, 10, 20 and 24 report 0.04, 0.44, 0.84 and 1.
    std::function<void()> afterFrame = [&] {
        const int j = written++;
        if (onProgress && (j % 10 == 0 || j == frameCount - 1)) onProgress(double(j + 1) / frameCount);
    };
    co_await pipe.feed(0, frameCount, std::move(renderFrame), result, std::move(afterFrame));
    // The exit code is asked for only after every frame has been fed, and the end of ffmpeg's
    // error output becomes part of the message.
    const int exitCode = co_await pipe.finish();
    if (exitCode != 0) {
        throw std::runtime_error(
            (label + QStringLiteral(" failed (%1): ").arg(exitCode) + ffmpegLogTail(pipe.errors().tail())).toStdString());
    }
    co_return result;
}

namespace {

// The loaded file, framed (or reframed) to the output size, with the overlays of the studio.
class LoadedVideoRoad final : public ExportRoad {
public:
    LoadedVideoRoad(ExportServices services, std::shared_ptr<const ExportJob> job)
        : ExportRoad(std::move(services), std::move(job),
                     ExportRoadTexts{.mode = kCompositeMode,
                                     .preparingStatus = QStringLiteral("Preparing composite export..."),
                                     .startingStatus = QStringLiteral("Rendering overlays and encoding..."),
                                     .encodingStatus = QStringLiteral("Rendering overlays and encoding..."),
                                     .timingLogLabel = QStringLiteral("Composite"),
                                     .timingLogRenderShare = true}) {}

    // An empty path counts as no video. prepare() and prepareEncode() dereference videoPath
    // without a check of their own, so they depend on this guard having passed.
    bool passesGuards() const override {
        const std::optional<QString>& video = job().studio.videoPath;
        if (video && !video->isEmpty()) return true;
        services().environment->showMessage(QStringLiteral("Load a video before exporting."));
        services().controller->trackExportBlocked(QStringLiteral("missing_video"), kCompositeMode);
        return false;
    }

    ExportRunDescription describe() const override {
        ExportRunDescription description;
        description.dataset = job().telemetry.active;
        for (const OverlayPlacement& overlay : job().studio.videoOverlays) description.exportedOverlayIds << overlay.overlayId;
        return description;
    }

    // Works out everything that does not depend on the codec. Values needed again by encode(),
    // which is not given the ExportRunPlan, are also kept in members.
    QCoro::Task<ExportRunPlan> prepare() override {
        const ExportJob& job = this->job();
        const ExportServices& s = services();
        const std::optional<TelemetryDataset>& dataset = job.telemetry.active;
        const std::optional<VideoClip>& clip = job.loadedVideoClip;
        const MediaAsset* assetInProject = clip ? job.document.assetById(clip->assetId) : nullptr;
        // clip_ and asset_ are set together or not at all. A clip whose asset is not in the
        // project still supplies the duration and the audio switch below, but the picture is then
        // treated as a file off the timeline.
        if (clip && assetInProject) {
            clip_ = *clip;
            asset_ = *assetInProject;
        }
        double sourceFps = 30;
        // The recording's rate wins over the asset's, and 30 is left when neither is above zero.
        // Rounding then makes 29.97 into 30, and the floor of 1 keeps the divisions by plan.fps
        // valid.
        if (dataset && dataset->frameRate > 0) {
            sourceFps = dataset->frameRate;
        } else if (asset_ && asset_->frameRate > 0) {
            sourceFps = asset_->frameRate;
        }
        ExportRunPlan plan;
        plan.fps = std::max(1, static_cast<int>(std::round(sourceFps)));
        // A dataset decides the duration even when it yields 0; the clip is asked only when there
        // is no dataset. The negated test also catches NaN.
        const double seconds = dataset ? dataset->effectiveDurationSeconds() : clip ? clip->durationMs() / 1000 : 0;
        if (!(seconds > 0)) throw std::runtime_error("Could not determine video duration for export. Try reloading the video.");
        // Rounded up so that a last partial frame is still covered: 10.01 s at 30 fps is 300.3,
        // hence 301 frames.
        plan.frameCount = std::max(1, static_cast<int>(std::ceil(seconds * plan.fps)));

        const QSize size = singleVideoOutputSize(job);
        plan.width = size.width();
        plan.height = size.height();
        const std::vector<CompositeOverlayLayout> layouts = compositeOverlayLayouts(plan.height, plan.width, job.studio.videoOverlays);
        plan.region = layouts.empty() ? OverlayRegion{} : overlayRegionFor(layouts, plan.height, plan.width);
        atlas_ = layouts.empty() ? OverlayAtlas{} : overlayAtlasFor(layouts, plan.height, plan.width);

        s.status->setExportStage(QStringLiteral("Preparing telemetry frames..."), 0);
        auto frames = std::make_shared<SingleFrameState>();
        QElapsedTimer snapshotClock;
        snapshotClock.start();
        if (dataset) {
            const TelemetryDataMode mode = job.telemetry.mode;
            const AviationOverlaySettings settings = job.settings;
            // Snapshots are spaced by the export's whole rate, not the source's, so that snapshot
            // n belongs to output frame n: 33.3 ms apart at 30 fps. Each passes through the
            // calibration of the job's settings.
            frames->snapshots = buildFrameSnapshots(
                mode, *dataset, [settings](const TelemetrySnapshot& snapshot) { return calibrateSnapshot(settings, snapshot); },
                plan.frameCount, 1000.0 / plan.fps, s.controller->cancelCheck());
            frames->frame.trackPoints = dataset->trackPointsFor(mode);
            frames->frame.altitudeProfile = dataset->altitudeProfileFor(mode);
        }
        snapshotMs_ = snapshotClock.elapsed();
        frames->frame.layouts = layouts;
        // The painter gets the same atlas that encode() later hands to the filter graph. Both must
        // agree on it, since the graph cuts the parts out of the piped frame by the atlas's own
        // positions.
        frames->painter = std::make_unique<OverlayFramePainter>(job.settings, atlas_, job.document.projectId, s.makePainter);
        frames->basemaps = s.basemaps;
        renderFrame_ = layouts.empty() ? OverlayFrameRenderer([](int) { return transparentPixel(); })
                                       : OverlayFrameRenderer([frames](int n) { return renderSingleFrame(frames, n); });

        const QString videoPath = *job.studio.videoPath;
        plan.outputStem = sourceBaseName(videoPath) + QStringLiteral("_composite_") + QString::number(plan.height) + QLatin1Char('p');
        CompositeAudioMixPlan::TimelineOptions audioOptions;
        // With no clip to ask, the file's own sound is taken as enabled.
        audioOptions.fallbackLinkedAudioEnabled = clip ? clip->linkedAudioEnabled : true;
        audioOptions.fallbackVideoAudioPath = videoPath;
        plan.audio = CompositeAudioMixPlan::fromTimeline(*job.document.audioAssets, *job.document.assets, *job.document.timeline,
                                                         seconds * 1000, audioOptions);
        fps_ = plan.fps;
        frameCount_ = plan.frameCount;
        co_return plan;
    }

    // The base picture: the host's reframed base video, or the clip's framing or reframing when the
    // file is on the timeline.
    QCoro::Task<double> prepareEncode(const ExportRunPlan& plan) override {
        const ExportJob& job = this->job();
        const ExportServices& s = services();
        const int W = plan.width, H = plan.height;
        input_ = *job.studio.videoPath;
        // The plain scale is kept for a file off the timeline and for a native base video; only
        // the framed or reframed road below replaces it.
        QString chain = QStringLiteral("scale=%1:%2").arg(W).arg(H);
        int rotation = job.studio.loadedVideoRotation;
        double firstFraction = 0.03;
        const bool onTimeline = clip_ && asset_;
        const bool native = onTimeline && usesNativeRoad(s.nativeExporter, *asset_, *clip_);
        if (native) {
            ExportStatusSink& status = *s.status;
            status.setExportStage(QStringLiteral("Rendering native Insta360 base video..."), 0);
            QString out = QDir(exportTemporaryDirectory())
                              .filePath(QStringLiteral("kestrovan_insta360_native_%1.mp4").arg(QDateTime::currentMSecsSinceEpoch() * 1000));
            // Listed before rendering starts, so that temporaryFiles() names the file even if the
            // render fails halfway or is canceled.
            temporaryFiles_ << out;
            std::function<void(double)> hostProgress = [&status](double fraction) {
                OverlayExportController::stageProgress(status, QStringLiteral("Rendering native Insta360 base video..."), fraction,
                                                       0.48, 0.03);
            };
            input_ = co_await renderNativeBaseVideo(*s.nativeExporter, *asset_, job.calibration, *clip_, plan.fps,
                                                    std::move(hostProgress), std::move(out), H, W, s.controller);
            s.controller->throwIfCanceled();
            // The native base video is taken as already framed and upright, so it gets neither a
            // rotation nor the clip's framing. 0.48 is also the upper bound given to its progress
            // reports, so the returned fraction carries on from there.
            rotation = 0;
            firstFraction = 0.48;
        } else if (onTimeline) {
            const bool reframed = isReframedSpherical(*asset_, *clip_);
            // encode() turns off ffmpeg's own rotation, so the container's angle has to be added
            // to the user's here. The sum must come out as 0, 90, 180 or 270, because
            // rotationFilterPrefix() answers any other angle with no filter. A reframed spherical
            // clip is not rotated at all.
            rotation = reframed ? 0 : normalizeDegrees(asset_->containerRotation + clip_->userRotation);
            const QString sphericalFile = reframeCommandFilePath(QStringLiteral("kestrovan_reframe_"));
            const QString spherical = sphericalReframeFilter(*asset_, job.calibration, *clip_, plan.fps, sphericalFile, H, W);
            // The command file counts as temporary only when the chain refers to it.
            if (spherical.contains(QStringLiteral("sendcmd=f="))) temporaryFiles_ << sphericalFile;
            std::optional<QString> flat;
            // The flat crop is tried only when there is no spherical chain; framingFilter() would
            // put the spherical one first anyway.
            if (spherical.isEmpty()) {
                const QString flatFile = reframeCommandFilePath(QStringLiteral("kestrovan_reframe_flat_"));
                flat = flatCropSendCmdFilter(*asset_, *clip_, plan.fps, flatFile, H, W);
                if (flat) temporaryFiles_ << flatFile;
            }
            chain = framingFilter(flat, *asset_, *clip_, spherical, H, W);
        }
        // Null asset and clip send baseVideoFilter() down its plain branch, so a native base video
        // is not stitched from two lenses a second time.
        baseChain_ = onTimeline && !native
                         ? baseVideoFilter(&*asset_, chain, &*clip_, job.calibration, rotationFilterPrefix(rotation))
                         : baseVideoFilter(nullptr, chain, nullptr, job.calibration, rotationFilterPrefix(rotation));
        co_return firstFraction;
    }

    // Follows input_, so it is meaningful only after prepareEncode(), and names the rendered file
    // when there was a native pass.
    QStringList sourcePaths() const override { return {input_}; }

    // Builds the command line and hands over the encoding task. The members are read but not
    // changed, and renderFrame_ is copied, so a further attempt can run with another codec plan or
    // without hardware decoding. The local args may go out of scope, because encodeComposite()
    // takes its list by value.
    QCoro::Task<CompositeEncodeResult> encode(CompositeCodecPlan plan, bool hardwareDecode, ExportEncodeTarget target) override {
        QStringList args{QStringLiteral("-y")};
        args << plan.deviceArgs;
        // ffmpeg applies input options to the next -i, so these must come before the video and
        // thus do not touch the overlay stream.
        if (hardwareDecode) args << hardwareDecodeArgs();
        // Without -noautorotate ffmpeg would turn the picture by the container's angle before the
        // graph does so again. This file must stay input 0 and the overlay stream input 1, as the
        // graph names them [0:v] and [1:v].
        args << QStringLiteral("-noautorotate") << QStringLiteral("-i") << input_;
        args << overlayStreamInputArguments();
        // The output runs at the export's whole rate, as the overlay frames do: a 29.97 fps source
        // left at its own rate would let the gauges drift from the picture over a long video.
        args << QStringLiteral("-filter_complex") << overlayCompositeGraph(baseChain_, atlas_, fps_, plan.outputFilterTail)
             << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-r") << QString::number(fps_);
        if (target.soundMixedApart) {
            args << QStringLiteral("-an");
        } else {
            // The question mark makes the audio optional, so a file without sound still encodes.
            // The track is copied, not encoded again.
            args << QStringLiteral("-map") << QStringLiteral("0:a:0?") << QStringLiteral("-c:a") << QStringLiteral("copy");
        }
        args << plan.args << plan.pixelFormatArgs();
        // Drops the source's global metadata and chapters; faststart moves the index to the front
        // of the file so that playback can begin before all of it is read.
        args << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-map_chapters") << QStringLiteral("-1")
             << QStringLiteral("-movflags") << QStringLiteral("+faststart") << target.workVideo;
        return encodeComposite(*services().controller, args, target.ffmpegPath, std::move(target.onProgress), atlas_, fps_,
                               renderFrame_, frameCount_);
    }

    void describeCompletion(CompletedRun& run) const override {
        const CompositeEncodeResult& encoded = run.attempt.result;
        const double coverage = overlayRegionCoverage(run.region, run.width, run.height);
        // The check avoids dividing by zero on a run too short to measure. 12000 ms of rendering
        // in a 40000 ms encode gives 30 percent.
        const double share = run.encodeWallMs >= 1 ? encoded.overlayRenderMs * 100.0 / run.encodeWallMs : 0;
        run.snapshotMs = snapshotMs_;
        // Only the height is compared, so "original" does not speak for the width.
        run.resolutionName =
            run.height == job().studio.displayHeight ? QStringLiteral("original") : QString::number(run.height) + QLatin1Char('p');
        run.message = QStringLiteral("Composite export complete. Timing: total %1s, overlay render %2% (%3s), overlay coverage %4%.")
                          .arg(QString::number(run.encodeWallMs / 1000.0, 'f', 1), QString::number(share, 'f', 0),
                               QString::number(encoded.overlayRenderMs / 1000.0, 'f', 1), QString::number(coverage * 100, 'f', 0));
    }

    QStringList temporaryFiles() const override { return temporaryFiles_; }

private:
    std::optional<VideoClip> clip_;   // the clip showing the loaded file, when its asset is in the project
    std::optional<MediaAsset> asset_;
    int fps_ = 1;
    int frameCount_ = 1;
    OverlayAtlas atlas_;
    // Holds the shared SingleFrameState, or the lone transparent pixel when there are no overlays.
    OverlayFrameRenderer renderFrame_;
    qint64 snapshotMs_ = 0;
    QString input_;
    // Ends in "[base];", the label overlayCompositeGraph() picks up.
    QString baseChain_;
    QStringList temporaryFiles_;
};

}  // namespace

// The road lives in this coroutine's frame, and runExport() is awaited here, so the reference it
// is given stays valid for the whole run. The job is moved into a shared const copy.
QCoro::Task<void> exportLoadedVideo(ExportServices services, ExportJob job) {
    LoadedVideoRoad road(std::move(services), std::make_shared<const ExportJob>(std::move(job)));
    co_await runExport(road);
}

}  // namespace kestrovan
