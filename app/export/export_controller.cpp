/*
 * Holds the state of the running export and drives its ffmpeg children through the audio mix, the
 * mux and the publishing. Cancellation is cooperative: requestCancel sets a flag and has the
 * children killed, and the waiting coroutines turn the flag into ExportCanceled at their next
 * check. The mix can start early through startAudioMix and run beside the picture; its AudioMixRun
 * must then go to muxAndPublish or abandonAudioMix, which await it and delete its file. Coroutines
 * here take strings and shared pointers by value because they outlive the caller's expressions
 * across a suspension.
 */
#include "app/export/export_controller.h"

#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/util/background_task.h"
#include "app/util/child_error_output.h"
#include "app/export/export_canceled.h"
#include "app/export/export_output.h"
#include "app/export/export_temp_directory.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/ffmpeg_failure.h"
#include "app/export/ffmpeg_stall_watch.h"
#include "app/export/native_base_video.h"
#include "app/util/process_event_wait.h"
#include "app/models/export_status_sink.h"
#include "app/util/stack_trace.h"
#include "app/diagnostics/subprocess_registry.h"

#include <QDateTime>
#include <QPointer>
#include <QProcess>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace kestrovan {
namespace {

// The trailing underscore is part of the name glibc reads.
const char* const kMallocMmapThreshold = "MALLOC_MMAP_THRESHOLD_";

}  // namespace

OverlayExportController::OverlayExportController(DesktopAnalytics* analytics, SubprocessRegistry* registry, bool probeAtStart,
                                                 QObject* parent)
    : QObject(parent), analytics_(analytics), registry_(registry ? registry : &SubprocessRegistry::instance()),
      ffmpegStallDeadline_(kFfmpegStallDeadline) {
    // The coroutine starts inside this call, so its first changed() is emitted before anyone can
    // connect; read probingFfmpeg() for the initial state.
    if (probeAtStart) work_.run(probeFfmpeg(), "Probing ffmpeg");  // it only reports
}

// Settled in the destructor's body, while the members still exist, because the end of the probe
// writes probingFfmpeg_ and emits changed().
OverlayExportController::~OverlayExportController() { work_.settleNow(std::chrono::seconds(2)); }

// Emits changed() even when the value stays the same, as setRelinking does.
void OverlayExportController::setExporting(bool value) {
    exporting_ = value;
    emit changed();
}

void OverlayExportController::setRelinking(bool value) {
    relinking_ = value;
    emit changed();
}

void OverlayExportController::setRecoveringMedia(bool value) { recoveringMedia_ = value; }

void OverlayExportController::setLastRelinkableFailure(std::optional<RelinkableExportFailure> failure) {
    lastRelinkableFailure_ = std::move(failure);
    emit changed();
}

void OverlayExportController::beginRun() { cancelRequested_ = false; }

void OverlayExportController::endRun() { cancelRequested_ = false; }

// The flag must be set before the kill: a stage woken by its dying ffmpeg checks the flag first
// and ends as canceled, where it would otherwise report an ffmpeg failure. The kill runs in the
// background, so children may still be alive when this returns.
void OverlayExportController::requestCancel() {
    cancelRequested_ = true;
    if (analytics_) analytics_->track(QStringLiteral("export_cancel_requested"));
    work_.run(registry_->killTagged(SubprocessTag::exportRun), "Stopping the export");  // the road notices the flag
    if (nativeInFlight_) nativeInFlight_->cancelExportBaseVideo(nativeInFlightPath_);
    emit changed();
}

// The exporter is not owned. Pass null once its render ends, or a later cancel would still call
// it.
void OverlayExportController::setNativeBaseVideoInFlight(NativeBaseVideoExporter* exporter, const QString& outputPath) {
    nativeInFlight_ = exporter;
    nativeInFlightPath_ = exporter ? outputPath : QString();
}

void OverlayExportController::throwIfCanceled() const {
    if (cancelRequested_) throw ExportCanceled();
}

// The returned function holds a plain pointer to the controller and must not outlive it.
std::function<void()> OverlayExportController::cancelCheck() const {
    return [this] { throwIfCanceled(); };
}

// With start 0.2, end 0.8 and fraction 0.5 the sink gets 0.2 + 0.6 * 0.5 = 0.5. An end below start
// counts as an empty span, so progress stays at start, and a full last stage is held at 0.999.
void OverlayExportController::stageProgress(ExportStatusSink& sink, const QString& status, double fraction, double end, double start) {
    const double span = std::max(0.0, end - start);
    const double progress = std::clamp(start + span * std::clamp(fraction, 0.0, 1.0), 0.0, 0.999);
    sink.setExportStage(status, progress);
}

void OverlayExportController::trackExportBlocked(const QString& blockedReason, const QString& exportMode) {
    if (!analytics_) return;
    analytics_->track(QStringLiteral("export_blocked"),
                      {{QStringLiteral("export_mode"), exportMode}, {QStringLiteral("blocked_reason"), blockedReason}});
}

std::shared_ptr<QProcess> OverlayExportController::startExportProcess(const QString& ffmpegPath, const QStringList& arguments) {
    SubprocessOptions options;
    options.reportFailure = true;
    // ffmpeg copies every video frame it lays overlays on into a freshly allocated buffer; with
    // glibc's default threshold each such buffer is a new mapping, faulted in page by page and
    // unmapped again, which costs more than the overlay itself. Keeping frame-sized blocks on the
    // heap lets them be reused. Only the allocator's strategy changes, never a byte of output.
    if (!qEnvironmentVariableIsSet(kMallocMmapThreshold)) {
        // Only set when the environment has no value of its own, so a user's choice wins. Blocks
        // below the threshold come from the heap: a 3840x2160 picture at 4 bytes a pixel takes
        // 33177600 bytes and just fits under it.
        options.environment.insert(QString::fromLatin1(kMallocMmapThreshold), QStringLiteral("33554432"));  // 32 MiB
    }
    return registry_->start(ffmpegPath, arguments, SubprocessTag::exportRun, options);
}

QCoro::Task<void> OverlayExportController::probeFfmpeg() {
    // Keeps two probes from overlapping; a call after the first has ended probes again.
    if (probingFfmpeg_) co_return;
    probingFfmpeg_ = true;
    emit changed();
    // The application may go (and the controller with it) while the probe still runs.
    const QPointer<OverlayExportController> self(this);
    std::exception_ptr failure;
    try {
        const QString ffmpeg = resolveFfmpegPath();
        co_await probeEncoders(ffmpeg);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported before the check of `self`, as this needs nothing from the controller and a failure
    // counts even when the controller is gone.
    if (failure) CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::exportProbe);
    if (!self) co_return;
    probingFfmpeg_ = false;
    emit changed();
}

QCoro::Task<void> OverlayExportController::runFfmpegStage(QString ffmpegPath, QStringList arguments, QString label) {
    // Checked before the start, so a cancel that is already flagged launches no further ffmpeg.
    throwIfCanceled();
    std::shared_ptr<QProcess> process = startExportProcess(ffmpegPath, arguments);
    co_await finishFfmpegStage(std::move(process), std::move(label));
}

// Collects the error output while ffmpeg runs, then judges the ending in a fixed order: a failed
// wait, a cancel, the exit code.
QCoro::Task<void> OverlayExportController::finishFfmpegStage(std::shared_ptr<QProcess> process, QString label) {
    ChildErrorOutput errors;
    QObject::connect(process.get(), &QProcess::readyReadStandardError, this, [&errors, p = process.get()] { errors.drain(*p); });
    // Read and dropped, so that standard output does not pile up in QProcess's buffer.
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, this, [p = process.get()] { p->readAllStandardOutput(); });
    std::exception_ptr stalled;
    try {
        FfmpegProgressWatch watch(*process, ffmpegStallDeadline_);
        co_await waitForFfmpegExit(process.get(), watch);
    } catch (...) {
        stalled = std::current_exception();
    }
    // `errors` is not heard from once this returns.
    QObject::disconnect(process.get(), nullptr, this, nullptr);
    if (stalled) std::rethrow_exception(stalled);
    // Picks up what arrived after the last signal, so the tail used for classification is
    // complete.
    errors.drain(*process);
    errors.finish();
    // Must come before the exit code: an ffmpeg killed by a cancel also ends abnormally and would
    // pass for a failure.
    throwIfCanceled();
    // exitCode() means nothing after a crash or kill, so -1 stands in and counts as a failure.
    const int exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    if (exitCode == 0) co_return;
    // The label is compared exactly, so changing the "audio mix" text at the caller would file mix
    // failures under audioMux.
    const FailureStage stage = label == QLatin1String("audio mix") ? FailureStage::audioMix : FailureStage::audioMux;
    throw FfmpegFailure(exitCode, stage, classifyFfmpegFailure(errors.tail()));
}

QCoro::Task<void> OverlayExportController::mixMuxAndPublish(ExportOutput& output, QString ffmpegPath, std::function<void()> saving,
                                                            QString destinationPath, CompositeAudioMixPlan plan, QString videoPath) {
    // A statement of its own, because ffmpegPath is moved away in the next one.
    std::shared_ptr<AudioMixRun> mix = startAudioMix(ffmpegPath, plan);
    co_await muxAndPublish(output, std::move(ffmpegPath), std::move(saving), std::move(destinationPath), std::move(mix),
                           std::move(videoPath));
}

std::shared_ptr<AudioMixRun> OverlayExportController::startAudioMix(const QString& ffmpegPath, const CompositeAudioMixPlan& plan) {
    // Null stands for an export without sound; muxAndPublish and abandonAudioMix both accept it.
    if (plan.layers.empty()) return nullptr;
    throwIfCanceled();
    auto mix = std::make_shared<AudioMixRun>();
    mix->path = exportTemporaryDirectory() + QStringLiteral("/kestrovan_audio_mix_") +
                QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) + QStringLiteral(".m4a");
    mix->process = startExportProcess(ffmpegPath, plan.ffmpegArguments(mix->path));
    // The task starts here and not at its await, so the error output is read from now on. A
    // failure is kept in the task and thrown when `finished` is awaited.
    mix->finished = finishFfmpegStage(mix->process, QStringLiteral("audio mix"));  // runs on by itself
    return mix;
}

QCoro::Task<void> OverlayExportController::abandonAudioMix(std::shared_ptr<AudioMixRun> mix) {
    if (!mix) co_return;
    // Killing makes the stage below end early instead of mixing to the end.
    if (mix->process->state() != QProcess::NotRunning) co_await registry_->killTree(mix->process);
    try {
        co_await mix->finished;
    } catch (...) {
        // The export already ends for another reason; the mix's own ending no longer matters.
    }
    // Deleted only after the stage has ended, when ffmpeg no longer writes the file.
    deleteFiles({mix->path});
}

// `output` is held by reference and must live until the task ends. Without a mix the video is
// published as it is, with no mux.
QCoro::Task<void> OverlayExportController::muxAndPublish(ExportOutput& output, QString ffmpegPath, std::function<void()> saving,
                                                         QString destinationPath, std::shared_ptr<AudioMixRun> mix,
                                                         QString videoPath) {
    if (!mix) {
        if (saving) saving();
        output.publish(cancelCheck(), videoPath, destinationPath);
        co_return;
    }
    const QString audio = mix->path;
    const QString completed = output.filePath(QStringLiteral("completed.mp4"));
    std::exception_ptr failure;
    try {
        // Rethrows a failure or cancel of the mix, so no mux starts on a broken sound file.
        co_await mix->finished;
        // Catches a cancel that came after the mix had already ended.
        throwIfCanceled();
        // Takes the first video stream of the picture file and the first audio stream of the mix,
        // both copied without encoding again. The -1 values drop metadata and chapters, and
        // faststart moves the index to the front of the file.
        const QStringList muxArguments{QStringLiteral("-y"),   QStringLiteral("-i"),   videoPath,
                                       QStringLiteral("-i"),   audio,                  QStringLiteral("-map"),
                                       QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("1:a:0"),
                                       QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"),
                                       QStringLiteral("copy"), QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                                       QStringLiteral("-map_chapters"), QStringLiteral("-1"), QStringLiteral("-movflags"),
                                       QStringLiteral("+faststart"), completed};
        co_await runFfmpegStage(ffmpegPath, muxArguments, QStringLiteral("audio mux"));
        if (saving) saving();
        output.publish(cancelCheck(), completed, destinationPath);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike; the rethrow has to wait until the file is deleted.
    deleteFiles({audio});
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrovan
