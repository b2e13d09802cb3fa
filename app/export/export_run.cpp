/*
 * Carries one export from its guards to its ending. runExport asks the guards and the user for a
 * folder, lets the road describe and prepare itself, encodes the picture through
 * encodeWithFallbacks while the sound is mixed, then muxes and publishes the result. An error in
 * the guarded part of that sequence is kept as an exception_ptr, so the awaited cleanup can happen
 * first and endUnfinishedRun can then tell a cancellation from a failure. The helpers take the
 * controller, status, environment and analytics from the road's services, and the analytics
 * context built at the start is reused for the closing event.
 */
#include "app/export/export_run.h"

#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/export/audio_mix_preflight.h"
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/export_failure_message.h"
#include "app/export/export_output.h"
#include "app/export/export_output_sizing.h"
#include "app/export/export_temp_directory.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/ffmpeg_failure.h"
#include "app/models/export_status_sink.h"
#include "app/util/stack_trace.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>

namespace kestrovan {
namespace {

void trackExportEvent(const ExportServices& s, const QString& event, const OrderedProperties& properties) {
    // Analytics are optional: without them the event is dropped and the run goes on.
    if (s.analytics) s.analytics->track(event, properties);
}

// The update gate and the account; false (with the message and an "export_blocked") when the road
// must not run.
bool passesAccountGuards(const ExportServices& s, const QString& exportMode) {
    // The gate is asked before the account, so a signed-out user of a blocked version is told to
    // update, not to sign in.
    const ExportFeatureGate gate = s.environment->compositeExportGate();
    if (gate.blocked) {
        // The button's callback copies this pointer, not the reference `s`, because it may be
        // pressed after this function has returned.
        ExportEnvironment* environment = s.environment;
        s.environment->showMessage(
            gate.reason.value_or(QStringLiteral("Composite export is disabled for this app version. Please update Kestrovan.")),
            QStringLiteral("Install now"), [environment] { environment->installUpdate(); });
        s.controller->trackExportBlocked(QStringLiteral("feature_gate"), exportMode);
        return false;
    }
    if (!s.environment->signedIn()) {
        s.environment->showMessage(QStringLiteral("Create a free account to start exporting."));
        s.controller->trackExportBlocked(QStringLiteral("not_logged_in"), exportMode);
        return false;
    }
    return true;
}

ExportAnalyticsContext analyticsContextFor(const ExportJob& job, const QString& mode, const ExportRunDescription& description) {
    ExportAnalyticsContext context;
    context.exportMode = mode;
    context.enabledOverlayCount = job.studio.enabledOverlayCount;
    context.videoOverlayCount = int(job.studio.videoOverlays.size());
    context.exportedOverlayIds = description.exportedOverlayIds;
    context.telemetryModeName = toName(job.telemetry.mode);
    const std::optional<TelemetryDataset>& dataset = description.dataset;
    // All three must hold: repaired mode, a dataset, and repaired series in it. Choosing the mode
    // alone does not count as use.
    context.usedRepairedTelemetry = job.telemetry.mode == TelemetryDataMode::repaired && dataset && dataset->hasRepairedSeries();
    // Without a dataset the source duration and rate keep the context's defaults.
    if (dataset) {
        context.sourceDurationSeconds = dataset->effectiveDurationSeconds();
        context.sourceFps = dataset->frameRate;
    }
    context.displayedWidth = job.studio.displayWidth;
    context.displayedHeight = job.studio.displayHeight;
    return context;
}

// A source that went away (or can no longer be opened) while the run read it is the cause of the
// failure, whatever the encoder printed about its broken input: the failure names that file.
std::exception_ptr blamingUnreadableSource(const ExportRoad& road, std::exception_ptr failure) {
    // Used when the failure did not come from ffmpeg and so has no exit code of its own.
    int exitCode = 1;
    try {
        std::rethrow_exception(failure);
    } catch (const FfmpegFailure& e) {
        // A probe or input failure that already carries a path names its file, so it is kept
        // without looking at the disk.
        if (e.path() && (e.stage() == FailureStage::probe || e.stage() == FailureStage::input)) return failure;
        exitCode = e.exitCode();
    } catch (...) {
    }
    // The sources are tested now, after the failure. If they can all be opened, the original
    // failure stands.
    const std::optional<QString> unreadable = firstUnreadableSource(road.sourcePaths());
    if (!unreadable) return failure;
    return std::make_exception_ptr(unreadableSourceFailure(exitCode, *unreadable));
}

// Every ending of a run that did not complete: canceled (ExportCanceled) or failed (anything else,
// reported to crash reporting). The run's temporary files are deleted in both cases.
void endUnfinishedRun(const ExportRoad& road, const ExportAnalyticsContext& analytics, std::exception_ptr failure) {
    const ExportServices& s = road.services();
    bool canceled = false;
    try {
        // Rethrowing is how the type inside an exception_ptr is read. Only ExportCanceled counts
        // as a cancellation here.
        std::rethrow_exception(failure);
    } catch (const ExportCanceled&) {
        canceled = true;
    } catch (...) {
    }
    // Deleted before either ending is announced, so the early return for a canceled run cannot
    // skip it.
    deleteFiles(road.temporaryFiles());
    if (canceled) {
        s.status->setExportCanceled();
        trackExportEvent(s, QStringLiteral("export_cancelled"), exportEventProperties(analytics));
        if (s.environment->mounted()) s.environment->showMessage(QStringLiteral("Export canceled."));
        return;
    }
    // Replaced before anything reports it, so crash reporting, the road, the user's message and
    // the event all speak of the same cause.
    failure = blamingUnreadableSource(road, failure);
    CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::exportVideo);
    road.noteFailure(failure);
    const QString message = exportFailureMessage(failure);
    s.status->setExportFailed(message);
    const QVariantMap extra{{QStringLiteral("error_type"), failureCategory(failure)}, {QStringLiteral("recoverable"), true}};
    trackExportEvent(s, QStringLiteral("export_failed"), exportEventProperties(analytics, extra));
    // The status and the event are set whether or not the view still exists; only the message bar
    // needs it mounted.
    if (s.environment->mounted()) s.environment->showMessage(QStringLiteral("Export failed: ") + message);
}

void logTiming(const ExportRoadTexts& texts, const CompletedRun& run) {
    const CompositeEncodeResult& encoded = run.attempt.result;
    const double coverage = overlayRegionCoverage(run.region, run.width, run.height);
    QString share;
    if (texts.timingLogRenderShare) {
        // A wall time under 1 ms prints 0 instead of dividing by zero. For example, 250 ms of
        // rendering in 1000 ms gives " (25% of total)".
        share = QStringLiteral(" (%1% of total)")
                    .arg(run.encodeWallMs >= 1 ? QString::number(encoded.overlayRenderMs * 100.0 / run.encodeWallMs, 'f', 0)
                                               : QStringLiteral("0"));
    }
    // The arg calls bind tighter than +, so each literal fills only its own markers and the
    // numbering starts again at %1 in the second one. A new value needs its marker and its arg at
    // the same position in the same literal.
    qDebug().noquote() << texts.timingLogLabel +
                              QStringLiteral(" export timing \u2014 total(loop+encode)=%1ms, overlay_render=%2ms")
                                  .arg(run.encodeWallMs)
                                  .arg(encoded.overlayRenderMs) +
                              share +
                              QStringLiteral(", pipe_write=%1ms, snapshot_build=%2ms, frames=%3 @ %4fps, codec=%5, decode=%6, "
                                             "segments=%7, region=%8x%9 (coverage=%10% of %11x%12)")
                                  .arg(encoded.pipeWriteMs)
                                  .arg(run.snapshotMs)
                                  .arg(run.frameCount)
                                  .arg(run.fps)
                                  .arg(run.attempt.plan.codec)
                                  .arg(run.attempt.hardwareDecode ? QStringLiteral("hw") : QStringLiteral("sw"))
                                  .arg(encoded.segmentCount)
                                  .arg(run.region.width)
                                  .arg(run.region.height)
                                  .arg(QString::number(coverage * 100, 'f', 1))
                                  .arg(run.width)
                                  .arg(run.height);
}

// The ending of a completed run: the timing log line, the completed status with its file, the
// "export_completed" event with the encode figures, and the message bar while the view is there.
void reportCompletedRun(const ExportRoad& road, const ExportAnalyticsContext& analytics, const QVariantMap& roadExtra,
                        const CompletedRun& run) {
    const ExportServices& s = road.services();
    logTiming(road.texts(), run);
    s.status->setExportComplete({run.destination}, run.folder);
    const CompositeEncodeResult& encoded = run.attempt.result;
    // For an empty frame the coverage is sent as a null value, not as the 0 that
    // overlayRegionCoverage would return, so it cannot be read as a real run without overlay area.
    QVariantMap extra{{QStringLiteral("snapshot_build_ms"), run.snapshotMs},
                      {QStringLiteral("overlay_render_ms"), encoded.overlayRenderMs},
                      {QStringLiteral("pipe_write_ms"), encoded.pipeWriteMs},
                      {QStringLiteral("encode_wall_ms"), run.encodeWallMs},
                      {QStringLiteral("segment_count"), encoded.segmentCount},
                      {QStringLiteral("codec"), run.attempt.plan.codec},
                      {QStringLiteral("overlay_region_coverage"),
                       run.width * run.height >= 1 ? QVariant(overlayRegionCoverage(run.region, run.width, run.height))
                                                   : QVariant()}};
    extra.insert(QStringLiteral("output_file_count"), 1);
    extra.insert(QStringLiteral("export_duration_bucket"), exportDurationBucket(std::chrono::milliseconds(run.runMs)));
    // Inserted last: where the road uses a key already set above, the road's value replaces it.
    extra.insert(roadExtra);
    trackExportEvent(s, QStringLiteral("export_completed"), exportEventProperties(analytics, extra, run.resolutionName));
    if (s.environment->mounted()) s.environment->showMessage(run.message);
}

}  // namespace

// The parameters are taken by value because a coroutine's frame keeps its own copies, while
// references could dangle once it suspends. What `encode` itself refers to must still outlive the
// task. The plans must end with a software one, since that is what stops the loop with an error.
QCoro::Task<EncodeAttempt> encodeWithFallbacks(
    ExportServices s, std::vector<CompositeCodecPlan> plans, QString workVideo, QString sourcesText, double firstFraction,
    std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan plan, bool hardwareDecode)> encode) {
    std::exception_ptr lastFailure;
    for (const CompositeCodecPlan& plan : plans) {
        // With one hardware plan followed by libx264 there are at most three attempts: hardware
        // encode with hardware decode, hardware encode with software decode, then software for
        // both.
        const std::vector<bool> decodeChoices = plan.hardware ? std::vector<bool>{true, false} : std::vector<bool>{false};
        for (const bool hardwareDecode : decodeChoices) {
            std::exception_ptr failure;
            QString failureText;
            try {
                CompositeEncodeResult result = co_await encode(plan, hardwareDecode);
                co_return EncodeAttempt{result, plan, hardwareDecode};
            } catch (const std::exception& error) {
                failure = std::current_exception();
                failureText = QString::fromUtf8(error.what());
            } catch (...) {
                failure = std::current_exception();
            }
            // A cancellation must stop here, or the interrupted encode would pass for a hardware
            // fault and start the next attempt. The attempt's own exception is passed on, so
            // endUnfinishedRun still sees its type.
            if (s.controller->cancelRequested() || !plan.hardware) std::rethrow_exception(failure);
            lastFailure = failure;
            // A failed hardware attempt leaves no partial video behind.
            deleteFiles({workVideo});
            // After hardware decoding fails, the same plan is tried again with software decoding;
            // after that fails too, the loop moves on to the next plan.
            if (hardwareDecode) {
                qInfo().noquote() << QStringLiteral("Export compatibility: hardware decode failed for \"") + sourcesText +
                                         QStringLiteral("\"; continuing with ") + plan.codec +
                                         QStringLiteral(" hardware encode + software decode.");
                // The bar goes back to the encode's first fraction because the next attempt starts
                // the video over.
                s.status->setExportStage(QStringLiteral("Hardware decoder unavailable. Retrying hardware encode..."), firstFraction);
            } else {
                qInfo().noquote() << QStringLiteral("Hardware encoder ") + plan.codec +
                                         QStringLiteral(" failed with software decode; retrying software encoder fallback. ") +
                                         failureText;
                s.status->setExportStage(QStringLiteral("Hardware encoder unavailable. Retrying export..."), firstFraction);
            }
        }
    }
    // The list always ends with the software plan, whose failure was passed on above.
    std::rethrow_exception(lastFailure);
}

// The order of the paths matters: the first bad one is the file that gets the blame, even if
// others are unreadable too.
std::optional<QString> firstUnreadableSource(const QStringList& paths) {
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        QFile file(path);
        // Opening the file also catches one that exists but may not be read, which isFile alone
        // would let through. The QFile closes itself at the end of each pass.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return path;
    }
    return std::nullopt;
}

QString describeExportSources(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths) {
        // For "/a/b/c.mp4" the last slash is at 4, so mid(5) gives "c.mp4". Without a slash
        // lastIndexOf gives -1 and mid(0) keeps the whole text.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        // Files of the same name in different folders count once, as only the name is compared.
        if (!name.isEmpty() && !names.contains(name)) names << name;
    }
    if (names.isEmpty()) return QStringLiteral("unknown source");
    if (names.size() <= 3) return names.join(QStringLiteral(", "));
    // Five different names give the first three and " +2 more".
    return names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" +%1 more").arg(names.size() - 3);
}

ExportRoad::ExportRoad(ExportServices services, std::shared_ptr<const ExportJob> job, ExportRoadTexts texts)
    : services_(std::move(services)), job_(std::move(job)), texts_(std::move(texts)) {}

ExportRoad::~ExportRoad() = default;

// For roads with nothing to do at this point: the encode's progress then starts at 3 % of the
// whole.
QCoro::Task<double> ExportRoad::prepareEncode(const ExportRunPlan&) { co_return 0.03; }

void ExportRoad::noteFailure(std::exception_ptr) const {}

// A road that writes files outside the run's work folder must override this, or endUnfinishedRun
// has nothing of its to delete.
QStringList ExportRoad::temporaryFiles() const { return {}; }

// The road is held by reference across every suspension, so the caller must keep it alive until
// the task has finished.
QCoro::Task<void> runExport(ExportRoad& road) {
    const ExportServices& s = road.services();
    const ExportRoadTexts& texts = road.texts();
    // The || stops at the first refusal, so the user gets one message and not several. This comes
    // before beginRun, so a refusal needs no cleanup.
    if (!road.passesGuards() || !passesAccountGuards(s, texts.mode)) co_return;
    const std::optional<QString> folder = co_await s.environment->chooseExportFolder();
    if (!folder || folder->isEmpty()) co_return;

    OverlayExportController& controller = *s.controller;
    ExportStatusSink& status = *s.status;
    const ExportJob& job = road.job();
    controller.beginRun();
    status.setExportRunning(texts.preparingStatus);
    // Times the run from here, preparation included; encodeClock below starts only just before the
    // encode.
    QElapsedTimer runClock;
    runClock.start();
    const ExportRunDescription description = road.describe();
    const ExportAnalyticsContext analytics = analyticsContextFor(job, texts.mode, description);
    trackExportEvent(s, QStringLiteral("export_started"), exportEventProperties(analytics, description.extra, exportResolutionName(job)));

    // Declared outside the try block, so that the cleanup after it can still reach whatever was
    // started.
    std::optional<ExportOutput> output;
    std::shared_ptr<AudioMixRun> mix;
    // The encoder probe needs nothing the road prepares, so it runs meanwhile.
    std::optional<QCoro::Task<FfmpegCapabilities>> probing;
    bool probed = false;
    std::exception_ptr failure;
    try {
        sweepStaleTempFiles();
        const QString ffmpeg = resolveFfmpegPath();
        // Started here but awaited only after the sound check. Until then it is an open task that
        // the cleanup below has to wait for.
        probing = probeEncoders(ffmpeg);

        QCoro::Task<ExportRunPlan> preparing = road.prepare();
        const ExportRunPlan plan = co_await std::move(preparing);
        const QString base = uniqueExportBaseName(plan.outputStem, *folder);
        const QString destination = QDir(*folder).filePath(base + QStringLiteral(".mp4"));
        output = ExportOutput::create();

        QCoro::Task<CompositeAudioMixPlan> checkingSound = preflightAudioMixPlan(plan.audio, ffmpeg, controller.cancelCheck());
        const CompositeAudioMixPlan audio = co_await std::move(checkingSound);
        // Set before the await, not after: if the probe throws here, it has already been awaited
        // and the cleanup must not await it a second time.
        probed = true;
        const FfmpegCapabilities capabilities = co_await *probing;
        emit controller.changed();
        const bool mixesSound = !audio.layers.empty();
        // Where the encode's share of the bar ends. With sound it stops at 0.9 to leave room for
        // the mixing stage; without, it runs to 0.985, just below the saving stage at 0.99.
        const double lastFraction = mixesSound ? 0.9 : 0.985;
        QCoro::Task<double> preparingEncode = road.prepareEncode(plan);
        const double firstFraction = co_await std::move(preparingEncode);

        status.setExportStage(texts.startingStatus, firstFraction);
        ExportEncodeTarget target;
        target.ffmpegPath = ffmpeg;
        target.workVideo = output->filePath(QStringLiteral("video.mp4"));
        target.soundMixedApart = mixesSound;
        // The callback refers to the status and the road's texts, so a road must not call it after
        // the run has ended.
        target.onProgress = [&status, &texts, firstFraction, lastFraction](double fraction) {
            OverlayExportController::stageProgress(status, texts.encodingStatus, fraction, lastFraction, firstFraction);
        };
        // Height comes before width in this call. Both are ints, so swapping them would compile
        // without a warning.
        std::vector<CompositeCodecPlan> plans = compositeCodecPlans(capabilities, plan.fps, plan.height, plan.width);
        QString sources = describeExportSources(road.sourcePaths());
        QElapsedTimer encodeClock;
        encodeClock.start();
        // The sound does not depend on the picture: it is mixed while the picture encodes.
        mix = controller.startAudioMix(ffmpeg, audio);
        // Named, not temporaries inside co_await: GCC 12 may destroy such temporaries twice.
        std::function<QCoro::Task<CompositeEncodeResult>(CompositeCodecPlan, bool)> encode =
            [&road, &target](CompositeCodecPlan codecPlan, bool hardwareDecode) {
                return road.encode(std::move(codecPlan), hardwareDecode, target);
            };
        const EncodeAttempt attempt = co_await encodeWithFallbacks(s, std::move(plans), target.workVideo, std::move(sources),
                                                                   firstFraction, std::move(encode));
        if (mixesSound || texts.mixStageWithoutSound) status.setExportStage(QStringLiteral("Mixing timeline audio..."), lastFraction);
        std::function<void()> saving = [&status] { status.setExportStage(QStringLiteral("Saving completed video..."), 0.99); };
        // Leaves `mix` null before the mux begins. From here the mix belongs to muxAndPublish, and
        // if that throws, the cleanup below does not abandon it as well.
        std::shared_ptr<AudioMixRun> startedMix = std::exchange(mix, nullptr);
        co_await controller.muxAndPublish(*output, ffmpeg, std::move(saving), destination, std::move(startedMix), target.workVideo);

        CompletedRun completed;
        completed.attempt = attempt;
        // Read after muxAndPublish, so it covers failed attempts, the wait for the sound, the mux
        // and the publishing along with the encode.
        completed.encodeWallMs = encodeClock.elapsed();
        completed.runMs = runClock.elapsed();
        completed.frameCount = plan.frameCount;
        completed.fps = plan.fps;
        completed.width = plan.width;
        completed.height = plan.height;
        completed.region = plan.region;
        completed.destination = destination;
        completed.folder = *folder;
        // Fills in the snapshot time, the resolution name and the message, which
        // reportCompletedRun reads next.
        road.describeCompletion(completed);
        reportCompletedRun(road, analytics, description.extra, completed);
    } catch (...) {
        // Only stored here, because co_await is not allowed inside a catch handler and the cleanup
        // has to await.
        failure = std::current_exception();
    }
    // Still set only when the run broke off after the mix was started and before it was handed to
    // the mux.
    if (mix) co_await controller.abandonAudioMix(std::move(mix));
    // Its children are not the export's: they end by themselves, and the run waits for them.
    if (probing && !probed) {
        // An error of the probe is dropped here: the run has already failed, and its first failure
        // is the one to report.
        try {
            co_await *probing;
        } catch (...) {
        }
    }
    if (failure) endUnfinishedRun(road, analytics, failure);
    // Done for completed runs too. `output` is empty when the run broke off before its work folder
    // was made.
    if (output) output->cleanup();
    controller.endRun();
    // Sent after endRun, so listeners that look at the controller see the run as over.
    emit controller.changed();
}

QString exportResolutionName(const ExportJob& job, std::optional<int> height) {
    // Without an effective height the answer is "original", even if `height` is given. With an
    // effective 1080, no `height` gives "1080p" and a `height` of 720 gives "720p".
    const std::optional<int> effective = effectiveExportResolution(job);
    if (!effective) return QStringLiteral("original");
    return QString::number(height.value_or(*effective)) + QLatin1Char('p');
}

double overlayRegionCoverage(const OverlayRegion& region, int width, int height) {
    // Worked out in double, as an int division would cut any partial share to 0. A 960 x 540
    // region in a 1920 x 1080 frame gives 518400 / 2073600 = 0.25.
    return width * height >= 1 ? double(region.width) * region.height / (double(width) * height) : 0;
}

}  // namespace kestrovan
