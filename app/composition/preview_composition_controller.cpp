/*
 * Turns edits of a project into host calls. scheduleSync gathers a burst, sync lets one run
 * through at a time and catches what it throws, and syncNow compares a fresh plan with the last
 * one to choose between doing nothing, sending an update, or opening and seeking a new session. A
 * co_await may resume after the controller or the project is gone, so the coroutines that use them
 * hold QPointers, and those that talk to the host hold their own share of the backend. While
 * session_ is empty, transport calls finish at once and host positions are dropped.
 */
#include "app/composition/preview_composition_controller.h"

#include "app/util/background_task.h"
#include "app/composition/composition_plan.h"
#include "app/composition/composition_plan_builder.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/util/native_call_error.h"
#include "app/state/project_state.h"
#include "app/util/delay_timers.h"
#include "app/util/enum_text.h"
#include "app/util/stack_trace.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <cmath>

namespace kestrovan {
namespace {

using Backend = MethodChannelPreviewCompositionBackend;

// Texts and plans are made outside the coroutines (GCC 12 miscompiles QStringLiteral inside them).

QString emptyTimelineReason() { return QStringLiteral("empty timeline"); }
QString aspectChangedReason() { return QStringLiteral("canvas aspect changed"); }
QString flagActiveLine() { return QStringLiteral("Composition preview flag active (harness backend)"); }
QString deactivatingLine(const QString& reason) { return QStringLiteral("Composition preview deactivating: ") + reason; }

QString sessionOpenLine(const CompositionPreviewSession& session) {
    return QStringLiteral("Composition preview session ") + QString::number(session.sessionId) +
           QStringLiteral(" open (texture ") + QString::number(session.textureId) + QStringLiteral(")");
}

// Rethrows the stored exception to recover its type: a host failure keeps its code and message, a
// standard exception gives its what() text, and anything else ends at "unknown error".
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NativeCallError& e) {
        return QStringLiteral("NativeCallError(") + e.code() + QStringLiteral(", ") + e.message() + QStringLiteral(")");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

bool isCompositorUnavailable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NativeCallError& e) {
        return e.code() == QLatin1String("compositor_unavailable");
    } catch (...) {
    }
    return false;
}

// Width over height, so 16 by 9 gives about 1.778. A zero or negative height falls back to that
// same shape instead of dividing by it.
double canvasAspect(const ProjectCanvas& canvas) {
    if (canvas.aspectHeight <= 0) return 16.0 / 9.0;
    return double(canvas.aspectWidth) / double(canvas.aspectHeight);
}

// One plan in two forms. The revision changes with each plan sent, so comparing the sent text
// would make an unchanged timeline look edited.
struct BuiltPlan {
    std::string text;            // as sent
    std::string comparisonText;  // without "revision"
};

// The plan of the state's timeline: the assets are the first of the project's videos for each
// clip's asset id.
BuiltPlan buildPlanFor(const ProjectState& state, const ProjectCanvas& canvas, int revision) {
    const Timeline& timeline = state.timeline();
    QSet<QString> wanted;
    for (const VideoClip& clip : timeline.videoClips) wanted.insert(clip.assetId);
    QHash<QString, MediaAsset> assets;
    for (const MediaAsset& asset : state.assets()) {
        // QHash::insert replaces an existing entry, so the second test is what keeps the first
        // asset of a duplicated id. Assets that no clip uses are left out of the plan.
        if (wanted.contains(asset.assetId) && !assets.contains(asset.assetId)) assets.insert(asset.assetId, asset);
    }
    const CompositionPlan plan = buildCompositionPlan(assets, canvas, state.resolver(), revision,
                                                      authoredTransitionsForTimeline(timeline),
                                                      authoredEdgeFadesForTimeline(timeline));
    CompositionPlan::Texts texts = plan.texts();
    return {std::move(texts.json), std::move(texts.comparison)};
}

QCoro::Task<void> nothing() { co_return; }

// Closes a session nobody keeps; its own failure does not matter any more.
QCoro::Task<void> disposeQuietly(std::shared_ptr<Backend> backend, int64_t sessionId) {
    // The coroutine owns its share of the backend, so the close can finish after the controller is
    // destroyed.
    try {
        QCoro::Task<void> disposing = backend->dispose(sessionId);
        co_await std::move(disposing);
    } catch (...) {
    }
}

}  // namespace

PreviewCompositionController::PreviewCompositionController(BinaryMessenger* messenger, DelayTimers* timers,
                                                           QObject* parent)
    : QObject(parent),
      backend_(std::make_shared<Backend>(messenger)),
      timers_(timers ? timers : &DelayTimers::system()) {
    debugLog = [](const QString& line) { qDebug().noquote() << line; };
    // The handler captures a bare `this`, while running coroutines can keep the backend alive
    // longer than the controller. dispose() therefore has to clear it.
    backend_->setPositionHandler([this](const CompositionPositionUpdate& update) { handlePosition(update); });
}

PreviewCompositionController::~PreviewCompositionController() { dispose(); }

void PreviewCompositionController::log(const QString& line) const {
    if (debugLog) debugLog(line);
}

int PreviewCompositionController::outputHeightFor(double aspect) {
    // An aspect of 21:9 gives 548.57, rounded to 549; clearing the lowest bit makes it 548. A very
    // wide canvas that would round to 0 or 1 gets 2.
    const auto rounded = std::llround(double(kOutputWidth) / aspect);
    return int(std::max<long long>(2, rounded & ~1LL));
}

void PreviewCompositionController::scheduleSync(ProjectState* state) {
    if (disposed_) return;
    // Replaced on each call, even when the timer already runs. Calls at 0, 100 and 140 ms thus
    // give one run at 150 ms with the third call's state; later calls do not extend the wait.
    pendingState_ = state;
    if (coalescingTimer_) return;
    coalescingTimer_ = timers_->start(kCoalescingDelayMs, [this] {
        // Released before the run starts, so an edit made while the host is still answering can
        // start a new timer.
        coalescingTimer_.reset();
        runInBackground(sync(pendingState_.data()), "Updating the composition preview");
    });
}

QCoro::Task<void> PreviewCompositionController::sync(ProjectState* stateArg) {
    QPointer<ProjectState> state = stateArg;
    if (syncRunning_) {
        // A flag, not a count: five calls during one run lead to one rerun, which reads the
        // project as it is by then.
        syncRequestedAgain_ = true;
        co_return;
    }
    syncRunning_ = true;
    stage_ = CompositionSyncStage::buildComposition;
    QPointer<PreviewCompositionController> self = this;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> run = syncNow(state);
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the await, so no member may be touched before
    // this test.
    if (!self) co_return;
    if (failure) recordFailure(failure);
    syncRunning_ = false;
    if (syncRequestedAgain_ && !disposed_) {
        syncRequestedAgain_ = false;
        // The rerun takes the last scheduled state, or this run's own when none is left.
        ProjectState* next = pendingState_ ? pendingState_.data() : state.data();
        runInBackground(sync(next), "Updating the composition preview");
    }
}

void PreviewCompositionController::recordFailure(const std::exception_ptr& failure) {
    const bool sessionOpen = session_.has_value();
    if (!sessionOpen &&
        (stage_ == CompositionSyncStage::openComposition || stage_ == CompositionSyncStage::seekComposition)) {
        // Not tried again until the plan changes; a host without a compositor is not asked again at all.
        failedPlanText_ = lastPlanText_;
        if (isCompositorUnavailable(failure)) enabled_ = false;
    }
    // With a session open, forgetting the text makes the next synchronisation send the plan again
    // even if nothing was edited, since the host may not have taken it.
    lastPlanText_.reset();
    if (!disposed_) {
        FailureDetails details;
        details.contextTags.insert(QStringLiteral("preview_stage"), enumText(stage_));
        if (!sessionOpen) details.contextTags.insert(QStringLiteral("preview_fallback"), QStringLiteral("legacy_selected"));
        details.contextTags.insert(QStringLiteral("video_clip_count"), QString::number(videoClipCount_));
        CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::preview, details);
    }
    log(QStringLiteral("Composition preview sync failed: ") + failureText(failure));
}

QCoro::Task<void> PreviewCompositionController::syncNow(QPointer<ProjectState> state) {
    QPointer<PreviewCompositionController> self = this;
    const std::shared_ptr<Backend> backend = backend_;
    // Asked once per controller. If the answer is no, enabled_ stays false and each later run ends
    // at the test below.
    if (!capabilitiesChecked_) {
        QCoro::Task<CompositionPreviewCapabilities> asking = backend->capabilities();
        const CompositionPreviewCapabilities capabilities = co_await std::move(asking);
        if (!self) co_return;
        enabled_ = capabilities.available && capabilities.supportsFlat;
        capabilitiesChecked_ = true;
        if (enabled_) log(flagActiveLine());
    }
    if (!enabled_ || disposed_ || !state) co_return;

    videoClipCount_ = int(state->timeline().videoClips.size());
    if (videoClipCount_ == 0) {
        QCoro::Task<void> closing = deactivate(emptyTimelineReason());
        co_await std::move(closing);
        co_return;
    }
    const ProjectCanvas canvas = state->effectiveCanvas();
    const double aspect = canvasAspect(canvas);
    // The tolerance absorbs rounding in the division. Going from 16:9 to 4:3 changes the aspect by
    // about 0.444 and replaces the session, whose output height was fixed when it was opened.
    if (session_ && sessionAspect_ && std::abs(*sessionAspect_ - aspect) > 0.001) {
        // The host's output has the old shape: close it and open a new session below.
        QCoro::Task<void> closing = deactivate(aspectChangedReason());
        co_await std::move(closing);
        // Closing waits on a timer and on the host, so the controller, its disposed state and the
        // project must be checked again before the plan is built.
        if (!self || disposed_ || !state) co_return;
    }

    // The next revision is only proposed here. It is counted below once the plan is known to
    // differ, so skipped runs use up no numbers.
    BuiltPlan built = buildPlanFor(*state, canvas, revisionCounter_ + 1);
    if (!session_ && failedPlanText_ == built.comparisonText) co_return;
    if (session_ && lastPlanText_ == built.comparisonText) co_return;
    revisionCounter_ += 1;
    // Stored before the host is called, because recordFailure copies it into failedPlanText_ when
    // opening or seeking fails.
    lastPlanText_ = built.comparisonText;

    if (session_) {
        stage_ = CompositionSyncStage::updateComposition;
        QCoro::Task<void> updating = backend->updatePlan(built.text);
        co_await std::move(updating);
        // A new live override set during the await empties pendingOverrideClear_, so the clear is
        // skipped and does not wipe out the view now being dragged.
        if (!self || !pendingOverrideClear_) co_return;
        pendingOverrideClear_.reset();
        QCoro::Task<void> clearing = backend->setViewportOverride(std::nullopt);
        co_await std::move(clearing);
        co_return;
    }

    const int outputHeight = outputHeightFor(aspect);
    stage_ = CompositionSyncStage::openComposition;
    QCoro::Task<CompositionPreviewSession> opening = backend->open(built.text, outputHeight);
    const CompositionPreviewSession opened = co_await std::move(opening);
    // The host has already created the session, so leaving here without closing it would leak it.
    // The local backend is used because backend_ may be gone.
    if (!self || disposed_) {
        runInBackground(disposeQuietly(backend, opened.sessionId), "Closing a composition session");
        co_return;
    }
    stage_ = CompositionSyncStage::seekComposition;
    // The project can vanish while the host opens the session; the last known position then stands
    // in for its playhead.
    const double playheadMs = state ? state->playheadMs() : positionMs_;
    std::exception_ptr seekFailure;
    try {
        QCoro::Task<void> seeking = backend->seek(microsecondsFromMs(playheadMs));
        co_await std::move(seeking);
    } catch (...) {
        seekFailure = std::current_exception();
    }
    if (seekFailure || !self || disposed_) {
        // A session that could not be put in place is closed, never kept half-open.
        runInBackground(disposeQuietly(backend, opened.sessionId), "Closing a composition session");
        // Passed on to sync so that the failure is recorded under the seek stage, and this plan is
        // not opened again until it changes.
        if (seekFailure) std::rethrow_exception(seekFailure);
        co_return;
    }
    // Published only after the seek succeeded. Until this point transport calls do nothing and
    // position reports are ignored, so listeners never see a session at the wrong place.
    session_ = opened;
    sessionAspect_ = aspect;
    positionMs_ = playheadMs;
    failedPlanText_.reset();
    log(sessionOpenLine(opened));
    if (activeChangedCallback) activeChangedCallback(true);
    emit changed();
}

QCoro::Task<void> PreviewCompositionController::deactivate(QString reason) {
    if (!session_) co_return;
    log(deactivatingLine(reason));
    // Copied because session_ is emptied before the wait, while the host still needs the id
    // afterwards.
    const int64_t sessionId = session_->sessionId;
    session_.reset();
    sessionAspect_.reset();
    lastPlanText_.reset();
    playing_ = false;
    if (activeChangedCallback) activeChangedCallback(false);
    emit changed();

    QPointer<PreviewCompositionController> self = this;
    const std::shared_ptr<Backend> backend = backend_;
    // The workspace switches its picture first; the host lets go of the texture a little later.
    QCoro::Task<void> waiting = waitFor(*timers_, kDisposeDelayMs);
    co_await std::move(waiting);
    // Only the stage needs the controller. The host is told to close the session even if the
    // controller was destroyed during the wait.
    if (self) stage_ = CompositionSyncStage::disposeComposition;
    QCoro::Task<void> disposing = backend->dispose(sessionId);
    co_await std::move(disposing);
}

QCoro::Task<void> PreviewCompositionController::play() {
    if (!session_) return nothing();
    return backend_->play();
}

QCoro::Task<void> PreviewCompositionController::pause() {
    if (!session_) return nothing();
    return backend_->pause();
}

QCoro::Task<void> PreviewCompositionController::seek(double positionMs) {
    if (!session_) return nothing();
    // Set before the host answers, so positionMs() gives the target at once; later position
    // reports overwrite it.
    positionMs_ = positionMs;
    return backend_->seek(microsecondsFromMs(positionMs));
}

QCoro::Task<void> PreviewCompositionController::setVolume(double volume) {
    if (!session_) return nothing();
    return backend_->setVolume(volume);
}

QCoro::Task<void> PreviewCompositionController::setViewportOverride(const QString& sourceId,
                                                                    std::optional<SphericalViewport> viewport) {
    if (!session_) return nothing();
    if (!viewport) {
        // Nothing is sent yet. syncNow clears the host's override after its next successful plan
        // update, and tests only whether a value is present here.
        pendingOverrideClear_ = sourceId;
        return nothing();
    }
    pendingOverrideClear_.reset();
    return backend_->setViewportOverride(CompositionViewportOverride{sourceId, *viewport});
}

void PreviewCompositionController::handlePosition(const CompositionPositionUpdate& update) {
    // Late reports of a session already replaced carry the old id and must not move the new one's
    // position.
    if (!session_ || update.sessionId != session_->sessionId) return;
    positionMs_ = double(update.timelineUs) / 1000.0;
    playing_ = update.playing;
    if (positionCallback) positionCallback(positionMs_, playing_);
}

void PreviewCompositionController::dispose() {
    if (disposed_) return;
    // Set first, so that scheduleSync refuses new work and suspended runs stop when they resume.
    // The destructor calls dispose() too, which makes a second call normal.
    disposed_ = true;
    coalescingTimer_.reset();
    backend_->setPositionHandler({});
    if (session_) runInBackground(disposeQuietly(backend_, session_->sessionId), "Closing the composition session");
    session_.reset();
    sessionAspect_.reset();
}

}  // namespace kestrovan
