/*
 * Exports the whole timeline: TimelineRoad supplies the steps runExport needs from an ExportRoad,
 * and exportTimelineComposite is the way in. prepare() fixes frame rate, size, segments and sound
 * and builds the FrameRenderState. encode() then gives the encoder a callback that turns a frame
 * number into overlay bytes through renderTimelineFrame. encode(), sourcePaths() and
 * describeCompletion() read that state, so they need a finished prepare(). describe() and
 * prepare() use the first clip unchecked, so passesGuards() has to hold before them.
 */
#include "app/export/timeline_composite_export.h"

#include "app/export/composite_audio_mix.h"
#include "app/export/composite_codec_plan.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/export_output.h"
#include "app/export/export_output_sizing.h"
#include "app/export/export_run.h"
#include "app/export/ffmpeg_failure.h"
#include "app/export/project_frame_telemetry.h"
#include "app/export/timeline_composite_frame.h"
#include "app/export/timeline_composite_segments.h"
#include "app/export/timeline_segment_encoder.h"
#include "app/state/snapshot_calibration.h"

#include <QElapsedTimer>
#include <QHash>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace kestrovan {
namespace {

const QString kTimelineCompositeMode = QStringLiteral("timeline_composite");

// Everything a rendered frame needs for the whole export, shared by the frames in flight.
struct FrameRenderState {
    // Keeps the job alive, because context.document points into it.
    std::shared_ptr<const ExportJob> job;
    // Holds raw pointers to the job's document and to this struct's own segments and telemetry, so
    // the struct is made once on the heap and shared by pointer, not moved.
    TimelineFrameContext context;
    std::unique_ptr<ProjectFrameTelemetry> telemetry;
    std::vector<TimelineCompositeExportSegment> segments;
    std::unique_ptr<EmptyOverlayFrame> empty;
    std::unique_ptr<OverlayFramePainter> painter;
    MapBasemapProvider* basemaps = nullptr;
    // A plain sum over the frames built so far, so two builds must not run at the same moment.
    qint64 snapshotBuildNs = 0;
};

// Takes the state by value so that the coroutine itself holds it across the co_await, even if the
// road lets go of it first.
QCoro::Task<QByteArray> renderTimelineFrame(std::shared_ptr<FrameRenderState> state, int frame) {
    QElapsedTimer build;
    build.start();
    TimelineCompositeFrame composite = buildTimelineCompositeFrame(state->context, frame);
    // Read before painting starts, so the sum covers telemetry and layout work but not drawing.
    state->snapshotBuildNs += build.nsecsElapsed();
    // With no overlay on screen the painter is skipped and the ready-made empty frame is sent.
    if (composite.layouts.empty()) co_return state->empty->bytes();
    co_return co_await renderCompositeOverlayFrame(*state->painter, std::move(composite), state->basemaps,
                                                   state->painter->atlas().pipeFormat());
}

// The whole timeline: its clips in order with their transitions and edge fades, every overlay clip
// on a visible row, and all its sound.
class TimelineRoad final : public ExportRoad {
public:
    TimelineRoad(ExportServices services, std::shared_ptr<const ExportJob> job)
        : ExportRoad(std::move(services), std::move(job),
                     ExportRoadTexts{.mode = kTimelineCompositeMode,
                                     .preparingStatus = QStringLiteral("Preparing timeline composite export..."),
                                     .startingStatus = QStringLiteral("Starting timeline encoder..."),
                                     .encodingStatus = QStringLiteral("Rendering timeline composite..."),
                                     .timingLogLabel = QStringLiteral("Timeline composite"),
                                     .mixStageWithoutSound = true}),
          clips_(this->job().document.timeline->sortedVideoClips()) {
        // The parameter `job` hides the base's job() and has already been moved from, hence
        // this->job().
        const ProjectDocument& document = this->job().document;
        for (const OverlayClip& clip : document.timeline->overlayClips) {
            if (isExportedOverlayClip(clip, document)) exportedClips_.push_back(clip);
        }
    }

    // Stops at the first failing check. Only the stored path text is tested, so a path whose file
    // is gone from disk still passes here.
    bool passesGuards() const override {
        // Returns false so that a check can report and leave in one statement.
        const auto block = [this](const QString& message, const QString& reason) {
            services().environment->showMessage(message);
            services().controller->trackExportBlocked(reason, kTimelineCompositeMode);
            return false;
        };
        if (clips_.empty()) return block(QStringLiteral("Load a video before exporting."), QStringLiteral("missing_video"));
        for (const VideoClip& clip : clips_) {
            const MediaAsset* asset = job().document.assetById(clip.assetId);
            if (!asset || asset->filePath.isEmpty()) {
                return block(QStringLiteral("A timeline video is missing its source file."), QStringLiteral("missing_timeline_asset"));
            }
        }
        return true;
    }

    ExportRunDescription describe() const override {
        ExportRunDescription description;
        // The first clip's recording stands for the whole run in the description, even when later
        // clips come from other assets.
        description.dataset = job().telemetry.datasetForAsset(clips_.front().assetId);
        for (const OverlayClip& clip : exportedClips_) {
            // Lists an overlay once however many clips use it: two clips of one overlay give one
            // id here but count as 2 in timeline_overlay_clip_count.
            if (!description.exportedOverlayIds.contains(clip.overlayId)) description.exportedOverlayIds << clip.overlayId;
        }
        description.extra = {{QStringLiteral("timeline_clip_count"), int(clips_.size())},
                             {QStringLiteral("timeline_overlay_clip_count"), int(exportedClips_.size())}};
        return description;
    }

    QCoro::Task<ExportRunPlan> prepare() override {
        const std::shared_ptr<const ExportJob>& job = sharedJob();
        const ProjectDocument& document = job->document;
        const AviationOverlaySettings& settings = job->settings;
        const VideoClip& firstClip = clips_.front();
        // Dereferenced without a test because passesGuards() has already found an asset for each
        // clip.
        const MediaAsset firstAsset = *document.assetById(firstClip.assetId);
        const std::optional<TelemetryDataset> dataset = job->telemetry.datasetForAsset(firstClip.assetId);

        ExportRunPlan plan;
        // The recording's frame rate wins when it is positive; a zero or NaN rate fails the
        // comparison and falls back to the asset's.
        const double sourceFps = dataset && dataset->frameRate > 0 ? dataset->frameRate : firstAsset.frameRate;
        // Whole frames per second: 29.97 becomes 30, so a frame lasts 33.33 ms. The finite check
        // comes before the cast because converting NaN or infinity to int is undefined; such a
        // rate ends as 1, which also keeps the division below from dividing by zero.
        plan.fps = std::max(1, static_cast<int>(std::round(std::isfinite(sourceFps) ? sourceFps : 0)));
        const double frameDurationMs = 1000.0 / plan.fps;

        const QSize source = compositeSourceSize(*job, &firstClip);
        ExportCanvasShape canvas = exportCanvasShape(job->canvas);
        canvas.referenceWidth = source.width();
        canvas.referenceHeight = source.height();
        // Height goes before width here and in the layout, region and atlas calls below; swapping
        // them would still compile.
        const QSize size = compositeOutputSize(canvas, source.height(), source.width(),
                                               effectiveExportResolution(job->studio.exportResolution, source.height()));
        const int W = size.width(), H = size.height();
        plan.width = W;
        plan.height = H;

        const std::vector<CompositeOverlayLayout> placements = timelineOverlayLayouts(exportedClips_, H, W);
        // With no exported overlay clip the region and atlas stay at their defaults, and the
        // sizing functions are not called with an empty list.
        plan.region = placements.empty() ? OverlayRegion{} : overlayRegionFor(placements, H, W);
        atlas_ = placements.empty() ? OverlayAtlas{} : overlayAtlasFor(placements, H, W);

        QHash<QString, MediaAsset> assets;
        // If two assets share an id, the later one replaces the earlier.
        for (const MediaAsset& asset : *document.assets) assets.insert(asset.assetId, asset);
        auto state = std::make_shared<FrameRenderState>();
        state->job = job;
        state->segments = buildTimelineCompositeSegments(assets, *document.resolver, document.timeline->transitions, frameDurationMs);
        // Summed per segment, not taken from the total duration, because each segment rounds up to
        // whole frames. At 40 ms a frame, two segments of 1010 ms take 26 frames each, 52
        // together, where 2020 ms in one piece would take 51.
        for (const auto& segment : state->segments) plan.frameCount += segment.frameCount;
        // Reached when no segment has a positive duration.
        if (plan.frameCount < 1) throw std::runtime_error("Could not determine timeline duration for export.");

        plan.outputStem =
            sourceBaseName(firstAsset.filePath) + QStringLiteral("_timeline_composite_") + QString::number(H) + QLatin1Char('p');
        // A local whose address goes into audioOptions, so it has to be declared here, where it
        // outlives the fromTimeline call.
        ExportTimeBase timeBase{state->segments, frameDurationMs};
        CompositeAudioMixPlan::TimelineOptions audioOptions;
        audioOptions.fallbackLinkedAudioEnabled = false;
        audioOptions.timeBase = &timeBase;
        // The sound's length is worked out from the frame count so that it matches the rounded-up
        // picture: 52 frames at 25 fps ask for 2080 ms.
        plan.audio = CompositeAudioMixPlan::fromTimeline(*document.audioAssets, *document.assets, *document.timeline,
                                                         plan.frameCount / double(plan.fps) * 1000, audioOptions);

        state->telemetry = std::make_unique<ProjectFrameTelemetry>(job);
        state->context.checkCanceled = services().controller->cancelCheck();
        state->context.outputHeight = H;
        state->context.outputWidth = W;
        // These addresses stay valid because the state owns the job and the segments, and the
        // later move of `state` moves only the shared pointer.
        state->context.document = &job->document;
        state->context.segments = &state->segments;
        state->context.frameDurationMs = frameDurationMs;
        state->context.settings = settings;
        // Captures a copy of the settings, so the callback does not depend on the local reference.
        state->context.calibrateSnapshot = [settings](const TelemetrySnapshot& snapshot) {
            return calibrateSnapshot(settings, snapshot);
        };
        state->context.telemetry = state->telemetry.get();
        state->empty = std::make_unique<EmptyOverlayFrame>(atlas_);
        // Each exported clip's kind is resolved once, at the first frame, into the table both use.
        state->context.kinds = std::make_shared<ExportOverlayKinds>(services().makePainter);
        state->painter = std::make_unique<OverlayFramePainter>(settings, atlas_, document.projectId, state->context.kinds);
        state->basemaps = services().basemaps;
        // Stored only after the steps above have succeeded, so a prepare() that throws on a fresh
        // road leaves state_ null.
        state_ = std::move(state);
        fps_ = plan.fps;
        totalFrames_ = plan.frameCount;
        co_return plan;
    }

    // One entry per segment in timeline order: a file used by several segments repeats, and a
    // blank tail adds its empty path.
    QStringList sourcePaths() const override {
        QStringList paths;
        for (const auto& segment : state_->segments) paths << segment.asset.filePath;
        return paths;
    }

    QCoro::Task<CompositeEncodeResult> encode(CompositeCodecPlan plan, bool hardwareDecode, ExportEncodeTarget target) override {
        TimelineSegmentEncode encode;
        encode.plan = std::move(plan);
        encode.ffmpegPath = target.ffmpegPath;
        encode.fps = fps_;
        encode.calibration = job().calibration;
        encode.onProgress = std::move(target.onProgress);
        encode.outputPath = target.workVideo;
        encode.atlas = atlas_;
        // The callback owns a share of the state, so frames can be rendered for as long as the
        // encoder keeps the callback.
        encode.renderFrame = [state = state_](int frame) { return renderTimelineFrame(state, frame); };
        // Copied, not moved: the frame callback still looks times up in state_->segments through
        // the context while the encoder works from its own list.
        encode.segments = state_->segments;
        encode.outputHeight = state_->context.outputHeight;
        encode.outputWidth = state_->context.outputWidth;
        encode.totalFrames = totalFrames_;
        encode.hardwareDecode = hardwareDecode;
        encode.nativeExporter = services().nativeExporter;
        return encodeTimelineSegments(*services().controller, std::move(encode));
    }

    void describeCompletion(CompletedRun& run) const override {
        // Whole milliseconds, rounded down: 2,999,999 ns is reported as 2.
        run.snapshotMs = state_->snapshotBuildNs / 1000000;
        run.resolutionName = exportResolutionName(job(), run.height);
        run.message = QStringLiteral("Timeline composite export complete.");
    }

    // An unreadable source can be relinked while the project is still the one exported: the failure
    // names the exported revision, and Relink is offered only while it is current.
    void noteFailure(std::exception_ptr failure) const override {
        // Rethrowing is how the type behind an exception_ptr is found. Other failures end in the
        // empty catch-all, so they leave the last relinkable failure as it was.
        try {
            std::rethrow_exception(failure);
        } catch (const FfmpegFailure& ffmpegFailure) {
            // Only a failure while probing or reading an input, with a known path, points at a
            // source that relinking could replace.
            if ((ffmpegFailure.stage() == FailureStage::probe || ffmpegFailure.stage() == FailureStage::input) &&
                ffmpegFailure.path()) {
                const ProjectDocument& document = job().document;
                services().controller->setLastRelinkableFailure(
                    RelinkableExportFailure{*ffmpegFailure.path(), document.projectId, document.editRevision});
            }
        } catch (...) {
        }
    }

private:
    std::vector<VideoClip> clips_;  // sorted
    // In document order, not row order; the paint order is settled later by exportedOverlayClips.
    std::vector<OverlayClip> exportedClips_;
    OverlayAtlas atlas_;
    // Null until prepare() has finished.
    std::shared_ptr<FrameRenderState> state_;
    int fps_ = 1;
    int totalFrames_ = 0;
};

}  // namespace

// The job is moved into a shared const object, so the road and the frames in flight read one
// unchanging copy. The road lives in this coroutine until runExport is done with it.
QCoro::Task<void> exportTimelineComposite(ExportServices services, ExportJob job) {
    TimelineRoad road(std::move(services), std::make_shared<const ExportJob>(std::move(job)));
    co_await runExport(road);
}

}  // namespace kestrovan
