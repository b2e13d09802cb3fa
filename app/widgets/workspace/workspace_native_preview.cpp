// The native 360-degree preview of the video workspace. Three pumps (seek, viewport, refresh) each
// run at most once at a time and act on the newest request; an open in flight parks the newest open
// request. Every disposal raises `epoch_`, so work begun for an earlier preview stops at its next wait.

#include "app/widgets/workspace/workspace_native_preview.h"

#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/background_task.h"
#include "app/util/enum_text.h"
#include "app/util/media_paths.h"
#include "app/player/preview_player.h"
#include "app/widgets/workspace/workspace_hub.h"

#include <QLoggingCategory>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>

#ifdef NDEBUG
// With NDEBUG the category starts at info level, so the qCDebug lines written by trace() stay
// silent unless a logging rule turns them on.
Q_LOGGING_CATEGORY(sphericalPreviewTrace, "kestrovan.preview.spherical", QtInfoMsg)
#else
Q_LOGGING_CATEGORY(sphericalPreviewTrace, "kestrovan.preview.spherical")
#endif

namespace kestrovan {

namespace {

// An absent value becomes an empty string, so a trace line keeps its keys in place, as in "clip=
// kind=".
QString text(const std::optional<QString>& value) { return value.value_or(QString()); }
QString text(std::optional<int64_t> value) { return value ? QString::number(*value) : QString(); }
QString text(double value) { return QString::number(value); }
QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString openFailedLine(const std::exception_ptr& error) {
    return QStringLiteral("Native 360 realtime preview failed: ") + exceptionText(error);
}
QString seekFailedLine(const std::exception_ptr& error) {
    return QStringLiteral("Insta360 native realtime seek failed: ") + exceptionText(error);
}
// Prints both keys, the one the seek was queued for and the one now open, so a trace shows which
// clip change made the seek obsolete.
QString droppedSeekLine(const QString& seekKey, const std::optional<QString>& openKey, double ms) {
    return QStringLiteral("drop spherical seek reason=asset_changed seekSession=") + seekKey +
           QStringLiteral(" openSession=") + text(openKey) + QStringLiteral(" sourceMs=") + text(ms);
}
QString notRenderableReason() { return QStringLiteral("native_spherical_not_renderable"); }

}  // namespace

// ---- Creation and capabilities

WorkspaceNativePreview::WorkspaceNativePreview(WorkspaceHub& hub, const WorkspaceParts& parts, QObject* parent)
    : QObject(parent), hub_(hub), parts_(parts),
      backend_(std::make_shared<MethodChannelNativePreviewBackend>(hub.services().messenger)) {}

WorkspaceNativePreview::~WorkspaceNativePreview() = default;

// The alive token is taken before the wait because this object may be gone when the host answers;
// nothing of it is touched until the token has been checked.
QCoro::Task<void> WorkspaceNativePreview::loadCapabilities() {
    auto alive = hub_.aliveToken();
    QCoro::Task<NativePreviewCapabilities> asking = backend_->capabilities();
    const NativePreviewCapabilities capabilities = co_await std::move(asking);
    if (!*alive || !hub_.isMounted()) co_return;
    capabilities_ = capabilities;
    capabilitiesLoaded_ = true;
    hub_.notifyChanged();
    // Eligibility depends on the capabilities, so the decoding choice made for the current asset
    // before they arrived may have to be turned round now.
    if (const MediaAsset* asset = parts_.player().currentAsset()) setVideoDecoding(asset);
}

// ---- Trace and printed lines

void WorkspaceNativePreview::trace(const QString& line) const {
    // A trace hook supplied by the services replaces the logging category; a line goes to one of
    // them, not to both.
    if (hub_.services().debugTrace) hub_.services().debugTrace(line);
    else qCDebug(sphericalPreviewTrace).noquote() << line;
}

void WorkspaceNativePreview::print(const QString& line) const {
    if (hub_.services().printLine) hub_.services().printLine(line);
    else qWarning().noquote() << line;
}

void WorkspaceNativePreview::reportPreviewFailure(std::exception_ptr error) {
    hub_.reportCapturedFailure(std::move(error), FailureOperation::preview);
}

// ---- Eligibility

std::optional<NativeSphericalPreviewSourceKind> WorkspaceNativePreview::nativeSourceKindOf(const MediaAsset& asset) const {
    // A flat asset has no kind. A spherical one that carries neither of the two kinds tested
    // below, or no spherical details at all, falls through to originalInsv.
    if (!isSphericalAsset(asset)) return std::nullopt;
    if (asset.spherical && asset.spherical->kind == SphericalSourceKind::stitchedEquirectangular)
        return NativeSphericalPreviewSourceKind::stitchedEquirectangular;
    if (asset.spherical && asset.spherical->kind == SphericalSourceKind::goproMaxRaw)
        return NativeSphericalPreviewSourceKind::goproMaxRaw;
    return NativeSphericalPreviewSourceKind::originalInsv;
}

// An asset whose open failed stays excluded, since clearFields() does not empty failedAssetIds_.
// This keeps the refresh pump from trying a broken file again on each round.
bool WorkspaceNativePreview::canUseNativeSphericalPreview(const MediaAsset& asset) const {
    return isSphericalAsset(asset) && !failedAssetIds_.contains(asset.assetId) &&
           capabilities_.backend == NativePreviewBackendKind::nativeGpu && !capabilities_.prototype;
}

// True when scrubbing has moved onto another asset that the open preview's source kind does not
// fit. The caller then leaves the open texture alone instead of tearing it down in the middle of
// the gesture.
bool WorkspaceNativePreview::kindChangeWhileScrubbing(const MediaAsset& asset) const {
    const ProjectState* project = hub_.held().project;
    if (!project || !project->isScrubbing() || !sourceKind_) return false;
    if (assetId_ && *assetId_ == asset.assetId) return false;
    // A flat asset gives an empty kind, which differs from any open kind, so scrubbing from a 360
    // clip onto a flat one counts as a change too.
    return nativeSourceKindOf(asset) != sourceKind_;
}

bool WorkspaceNativePreview::shouldUseNativePreview(const MediaAsset& asset) const {
    return !kindChangeWhileScrubbing(asset) && canUseNativeSphericalPreview(asset);
}

// Stops the player from decoding video while the native preview can draw the asset, and turns it
// on again for any other asset or for null.
void WorkspaceNativePreview::setVideoDecoding(const MediaAsset* asset) {
    PreviewPlayer* player = parts_.player().player();
    if (!player) return;
    const bool off = asset && canUseNativeSphericalPreview(*asset);
    // videoDecodingOff_ holds the last value the player accepted. While it is empty it equals
    // neither true nor false, so the property is written on the next call.
    if (videoDecodingOff_ == off) return;
    try {
        player->setProperty(QStringLiteral("vid"), off ? QStringLiteral("no") : QStringLiteral("auto"));
        videoDecodingOff_ = off;
    } catch (...) {
        // After a failed write the player's state is unknown; forgetting it makes the next call
        // try again.
        videoDecodingOff_.reset();
    }
}

// ---- Viewport and source time

std::optional<SphericalViewport> WorkspaceNativePreview::previewViewportFor(const VideoClip& clip, double sourceMs) const {
    const ProjectState* project = hub_.held().project;
    if (!project) return std::nullopt;
    // A drag on a spherical clip wins over the stored viewport whichever clip is asked about, so
    // the picture follows the pointer before the project holds the new value.
    if (drag_ && project->isSphericalClipId(drag_->clipId)) return drag_->viewport;
    if (!project->isSphericalClip(clip)) return std::nullopt;
    const StudioState* studio = hub_.held().studio;
    // A drag whose clip id is not a spherical clip counts only while the insta360 panel is open
    // and the clip under the scrub position, or else the playhead, can be shown natively.
    if (drag_ && studio && studio->rightPanel() == QStringLiteral("insta360")) {
        const ActiveSample under = project->activeSampleAt(project->scrubPreviewMs().value_or(project->playheadMs()));
        const MediaAsset* asset = under.clip ? project->assetById(under.clip->assetId) : nullptr;
        if (under.clip && project->isSphericalClip(*under.clip) && asset && canUseNativeSphericalPreview(*asset))
            return drag_->viewport;
    }
    return project->sphericalViewportAt(clip, sourceMs);
}

// Keeps a source time inside the clip's range, or inside the whole asset without a clip, and a
// little short of the end.
double WorkspaceNativePreview::clampNativeSourceMs(const MediaAsset& asset, const VideoClip* clip, double ms) const {
    const double start = clip ? clip->sourceInMs : 0.0;
    const double end = clip ? clip->sourceOutMs : asset.durationMs;
    // An empty or reversed range, such as an asset of unknown duration 0, has only its start to
    // offer.
    if (!(end > start)) return start;
    const double frameMs = asset.frameRate > 0 ? 1000.0 / asset.frameRate : 33.4;
    // The guard is two frames but at least 50 ms. At 30 fps it is about 66.7 ms, so a clip from
    // 1000 to 5000 is sought no later than about 4933; at 60 fps two frames are 33.3 ms and the 50
    // applies.
    const double guard = std::max(50.0, 2 * frameMs);
    // In a clip shorter than the guard the upper bound would fall below the start, which
    // std::clamp does not allow; the max raises it to the start.
    return std::clamp(ms, start, std::max(start, end - guard));
}

// Finds the earliest clip in timeline order that uses the asset and covers the source time, with
// half a millisecond of tolerance at both ends for rounding. The result is looked up by id, so it
// does not depend on the lifetime of the sorted list.
const VideoClip* WorkspaceNativePreview::firstClipOfAssetAt(const QString& assetId, double sourceMs) const {
    const ProjectState* project = hub_.held().project;
    if (!project) return nullptr;
    for (const VideoClip& clip : project->timeline().sortedVideoClips()) {
        if (clip.assetId == assetId && sourceMs >= clip.sourceInMs - 0.5 && sourceMs <= clip.sourceOutMs + 0.5)
            return project->videoClipById(clip.clipId);
    }
    return nullptr;
}

// The asset the view should be showing now. A viewport drag decides first, then the scrub preview,
// then the playhead while scrubbing, and last the player's position held within the timeline.
std::optional<QString> WorkspaceNativePreview::targetAssetId() const {
    const ProjectState* project = hub_.held().project;
    if (!project) return std::nullopt;
    if (drag_ && project->viewportDragActive.value()) {
        const VideoClip* clip = project->videoClipById(drag_->clipId);
        return clip ? std::optional<QString>(clip->assetId) : std::nullopt;
    }
    double ms = parts_.player().timelineMs();
    if (const std::optional<double> scrub = project->scrubPreviewMs()) ms = *scrub;
    else if (project->isScrubbing()) ms = project->playheadMs();
    else if (const double endMs = project->timelineEndMs(); endMs > 0) ms = std::clamp(ms, 0.0, endMs);
    const ActiveSample sample = project->activeSampleAt(ms);
    if (sample.clip) return sample.clip->assetId;
    // At the very end of a clip there may be no active sample. A clip that ends within 0.5 ms of
    // the position still counts: one starting at 2000 and lasting 3000 answers for 5000.
    for (const VideoClip& clip : project->timeline().sortedVideoClips()) {
        if (std::abs(clip.timelineStartMs + clip.durationMs() - ms) <= 0.5) return clip.assetId;
    }
    return std::nullopt;
}

// The clamped source time under the player's position, but only if that position lies on the clip
// the preview has open. An empty result tells syncNativePlayState() that the open texture has
// nothing to play here.
std::optional<double> WorkspaceNativePreview::sourceMsAtView() const {
    const ProjectState* project = hub_.held().project;
    if (!project || !assetId_) return std::nullopt;
    const ActiveSample sample = project->activeSampleAt(parts_.player().timelineMs());
    if (!sample.clip || sample.clip->assetId != *assetId_) return std::nullopt;
    if (clipId_ && sample.clip->clipId != *clipId_) return std::nullopt;
    const MediaAsset* asset = project->assetById(sample.clip->assetId);
    if (!asset) return std::nullopt;
    return clampNativeSourceMs(*asset, sample.clip.get(), sample.sourceTimeMs);
}

// ---- Open or update

QCoro::Task<void> WorkspaceNativePreview::openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport,
                                                                    double sourceMs, std::optional<VideoClip> clip) {
    // Brings the host's preview in line with the asset, clip, viewport and time, opening it only
    // when a different asset or clip is shown. Parameters are taken by value because the project
    // may change during the waits.
    auto alive = hub_.aliveToken();
    if (compositionActive() || !hub_.held().project) co_return;
    // Without a clip from the caller, the first one covering this time supplies the source range
    // and the session key.
    if (!clip) {
        if (const VideoClip* found = firstClipOfAssetAt(asset.assetId, sourceMs)) clip = *found;
    }
    const double clampedMs = clampNativeSourceMs(asset, clip ? &*clip : nullptr, sourceMs);
    const std::optional<QString> clipId = clip ? std::optional<QString>(clip->clipId) : std::nullopt;

    // The open texture stays as it is during such a scrub. The parked request is dropped so that
    // it cannot reopen the preview later.
    if (kindChangeWhileScrubbing(asset)) {
        pendingOpen_.reset();
        co_return;
    }
    if (!shouldUseNativePreview(asset)) {
        pendingOpen_.reset();
        // While playback, scrubbing or a seek is under way the texture may be worth keeping even
        // though this asset cannot use it; keepNativeTexture() decides.
        if (textureId_ && !keepNativeTexture(&asset)) {
            QCoro::Task<void> disposing = disposeSphericalPreview(notRenderableReason());
            co_await std::move(disposing);
        }
        co_return;
    }
    // The view has moved on to another asset since this request was made, so opening it would only
    // show an outdated picture.
    if (const std::optional<QString> target = targetAssetId(); target && *target != asset.assetId) co_return;
    // Replacing an open texture is limited to once per reopenIntervalMs, so dragging across many
    // short clips does not start an open for each. The first open, with no texture yet, is not
    // held back.
    if (textureId_ && (assetId_ != asset.assetId || clipId_ != clipId)) {
        const int64_t now = hub_.services().nowMs();
        if (lastOpenAt_ && now - *lastOpenAt_ < reopenIntervalMs) co_return;
        lastOpenAt_ = now;
    }
    if (opening_) {
        // Only the newest request is kept while an open is in flight; it runs at the end of the
        // call that is opening now. needsSeek_ makes that call seek even if the asset and clip
        // turn out to be the same.
        pendingOpen_ = std::make_shared<PendingOpen>(PendingOpen{asset, clip, clampedMs, viewport});
        needsSeek_ = true;
        co_return;
    }

    setVideoDecoding(&asset);
    // A copy of the shared pointer keeps the backend alive through the waits below, even if this
    // object is destroyed meanwhile.
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = backend_;
    bool opened = false;
    if (!(textureId_ && assetId_ == asset.assetId && clipId_ == clipId)) {
        NativeSphericalPreviewOpenRequest request;
        // The session is named after the clip when there is one, so two clips of one file are
        // separate sessions. seekNativePreview() builds its key by the same rule.
        request.assetId = clipId.value_or(asset.assetId);
        request.sourcePath = asset.filePath;
        request.sourceInMs = clip ? clip->sourceInMs : 0.0;
        request.sourceOutMs = clip ? clip->sourceOutMs : asset.durationMs;
        // The proxy stored with the insta360 details takes precedence over the one in the
        // spherical details.
        if (asset.insta360 && asset.insta360->lrvProxyPath) request.lrvPath = asset.insta360->lrvProxyPath;
        else if (asset.spherical && asset.spherical->lrvProxyPath) request.lrvPath = asset.spherical->lrvProxyPath;
        const NativeSphericalPreviewSourceKind kind =
            nativeSourceKindOf(asset).value_or(NativeSphericalPreviewSourceKind::originalInsv);
        const bool stitched = asset.spherical && isStitchedEquirectangularSource(*asset.spherical);
        // A second lens file is given only for sources that are neither stitched nor GoPro Max
        // raw. The stored path wins; otherwise it is derived from the name of the main file.
        if (!stitched && kind != NativeSphericalPreviewSourceKind::goproMaxRaw) {
            if (asset.insta360 && asset.insta360->pairedLensPath) request.pairedLensPath = asset.insta360->pairedLensPath;
            else request.pairedLensPath = pairedInsta360LensPath(asset.filePath);
        }
        request.sourceKind = kind;

        opening_ = true;
        // A disposal during the open raises epoch_, and the comparison after the wait then shows
        // that the result belongs to a preview that has been given up.
        const int epoch = epoch_;
        std::exception_ptr failure;
        NativePreviewFrame frame;
        try {
            QCoro::Task<NativePreviewFrame> opening = backend->open(request);
            frame = co_await std::move(opening);
        } catch (...) {
            failure = std::current_exception();
        }
        // Three things can have happened during the open: the workspace was destroyed, it was
        // unmounted, or this preview was disposed. In each case the fields are left without the
        // new texture.
        if (!*alive || !hub_.isMounted() || epoch != epoch_) {
            // Nobody shows this texture any more.
            if (!failure) hub_.backgroundWork().run(backend->dispose(), "Disposing a native preview opened too late");
            // After a disposal clearFields() has already lowered the flag, and a newer open may
            // have raised it again, so it is lowered here only if the epoch is still the same.
            if (*alive && epoch == epoch_) opening_ = false;
            co_return;
        }
        if (failure) {
            reportPreviewFailure(failure);
            print(openFailedLine(failure));
            // Marking the asset as failed makes canUseNativeSphericalPreview() refuse it from now
            // on, so later refreshes do not repeat the open.
            failedAssetIds_.insert(asset.assetId);
            assetId_.reset();
            clipId_.reset();
            sourceKind_.reset();
            textureId_.reset();
            opening_ = false;
            updateRefreshTimer();
            hub_.notifyChanged();
            co_return;
        }
        const StudioState* studio = hub_.held().studio;
        // Forced, because the same values may already be recorded as applied to an earlier preview
        // while this one has not received them.
        applyNativeCalibration(studio ? studio->insta360RealtimeCalibration() : NativeSphericalPreviewCalibration::defaults(), true);
        assetId_ = asset.assetId;
        clipId_ = clipId;
        sourceKind_ = kind;
        textureId_ = frame.textureId;
        // What was pushed, sought and played belonged to the previous texture. Were it kept, an
        // equal viewport or position would be taken for already sent.
        pushedViewport_.reset();
        lastSeekMs_.reset();
        playing_.reset();
        opening_ = false;
        updateRefreshTimer();
        hub_.notifyChanged();
        opened = true;
    }

    // Another call may have switched decoding during the open. If none did, the cached state makes
    // this a cheap no-op.
    setVideoDecoding(&asset);
    if (opened || pushedViewport_ != viewport) queueViewportPush(viewport);
    if (opened || needsSeek_) {
        needsSeek_ = false;
        seekNativePreview(clampedMs);
        // The seek may already have finished without a real wait, and its idle signal would then
        // be past. Waiting only while the pump is active avoids waiting for a signal that has
        // gone.
        if (seekPumpActive_) {
            const int epoch = epoch_;
            co_await qCoro(this, &WorkspaceNativePreview::seekPumpIdle);
            if (!*alive || epoch != epoch_) co_return;
        }
    } else if (!parts_.player().playerPlaying() && (!lastSeekMs_ || std::abs(*lastSeekMs_ - clampedMs) > 8)) {
        // While paused, a shift of more than 8 ms is worth a seek: after one to 1000, a request
        // for 1006 keeps the frame and one for 1009 seeks. During playback the host advances by
        // itself.
        seekNativePreview(clampedMs);
    }
    QCoro::Task<void> playState = syncNativePlayState(activelyPlaying(), opened);
    co_await std::move(playState);
    if (!*alive) co_return;
    // Runs the newest request parked during the open. Those parked while this nested call is
    // opening are picked up at its own end.
    if (pendingOpen_ && hub_.isMounted() && !opening_) {
        const std::shared_ptr<PendingOpen> parked = std::move(pendingOpen_);
        pendingOpen_.reset();
        QCoro::Task<void> reopening = openOrUpdateNativePreview(parked->asset, parked->viewport, parked->sourceMs, parked->clip);
        co_await std::move(reopening);
    }
}

// ---- Seek pump

void WorkspaceNativePreview::seekNativePreview(double sourceMs) {
    // The same key that named the session on open: the clip id if there is one, else the asset id.
    const std::optional<QString> key = clipId_ ? clipId_ : assetId_;
    if (!assetId_ || !key) {
        trace(QStringLiteral("drop spherical seek reason=no_open_asset sourceMs=") + text(sourceMs));
        return;
    }
    double clamped = sourceMs;
    if (const ProjectState* project = hub_.held().project) {
        if (const MediaAsset* asset = project->assetById(*assetId_)) {
            // Without an open clip the range comes from whichever clip of the asset covers this
            // time; if there is none, the whole asset is the range.
            const VideoClip* clip = clipId_ ? project->videoClipById(*clipId_) : firstClipOfAssetAt(asset->assetId, sourceMs);
            clamped = clampNativeSourceMs(*asset, clip, sourceMs);
        }
    }
    if (std::abs(clamped - sourceMs) > 0.5) {
        trace(QStringLiteral("clamp spherical seek reason=tail_guard asset=") + *assetId_ + QStringLiteral(" fromMs=") +
              text(sourceMs) + QStringLiteral(" toMs=") + text(clamped));
    }
    // Overwrites a request not yet sent, so a quick scrub costs one seek per host answer instead
    // of one per mouse move. The key travels along so the pump can notice a change of clip.
    pendingSeek_ = std::pair<QString, double>(*key, clamped);
    if (seekPumpActive_) return;
    hub_.backgroundWork().run(runSeekPump(), "Seeking the native preview");
}

// Sends queued seeks one at a time until none is left, then starts a deferred play and reports
// idle.
QCoro::Task<void> WorkspaceNativePreview::runSeekPump() {
    auto alive = hub_.aliveToken();
    const int epoch = epoch_;
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = backend_;
    seekPumpActive_ = true;
    bool failed = false;
    while (*alive && hub_.isMounted() && epoch == epoch_ && pendingSeek_) {
        const std::pair<QString, double> request = *std::exchange(pendingSeek_, std::nullopt);
        const std::optional<QString> openKey = clipId_ ? clipId_ : assetId_;
        // The preview may have been switched to another clip after this seek was queued; its time
        // would be meaningless there.
        if (!openKey || *openKey != request.first) {
            trace(droppedSeekLine(request.first, openKey, request.second));
            continue;
        }
        // Recorded before the wait, so that requests arriving meanwhile are compared with the seek
        // in flight.
        lastSeekMs_ = request.second;
        std::exception_ptr failure;
        try {
            QCoro::Task<void> seeking = backend->seek(request.second, request.first);
            co_await std::move(seeking);
        } catch (...) {
            failure = std::current_exception();
        }
        // After a disposal the flags are left alone: clearFields() has reset them and a new pump
        // may already be using them.
        if (!*alive || epoch != epoch_) co_return;
        if (failure) {
            if (hub_.isMounted()) reportPreviewFailure(failure);
            print(seekFailedLine(failure));
            // The host did not reach this position, so it is forgotten and asking for the same
            // time again sends a new seek.
            lastSeekMs_.reset();
            failed = true;
            break;
        }
    }
    if (!*alive || epoch != epoch_) co_return;
    seekPumpActive_ = false;
    if (!failed && hub_.isMounted() && pendingSeek_) {
        hub_.backgroundWork().run(runSeekPump(), "Seeking the native preview");
        co_return;
    }
    // Play was asked for while a seek was running. Forcing it gets past the hold and the
    // comparison with the last state.
    if (playDeferred_) {
        playDeferred_ = false;
        hub_.backgroundWork().run(syncNativePlayState(activelyPlaying(), true), "Playing the native preview");
    }
    // The deferred play seeks first and may have started this pump again. In that case the new run
    // reports idle, not this one.
    if (!seekPumpActive_) emit seekPumpIdle();
}

// ---- Play state

QCoro::Task<void> WorkspaceNativePreview::syncNativePlayState(bool playing, bool force) {
    // Plays or pauses the host to match the player. Playing goes through a seek first, so that the
    // picture starts at the timeline's position.
    auto alive = hub_.aliveToken();
    const bool wanted = activelyPlaying(playing);
    // While a hold is on, only forced calls get through.
    if (!textureId_ || (playHold_ && !force)) co_return;
    const int epoch = epoch_;
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = backend_;
    const std::optional<double> sourceMs = sourceMsAtView();
    if (wanted && !sourceMs) {
        trace(skipPlayTraceLine());
        // An empty playing_ also differs from false, so a pause is sent when the host's state is
        // unknown, and is skipped only when it is known to be paused.
        if (playing_ != false) {
            playing_ = false;
            QCoro::Task<void> pausing = backend->pause();
            co_await std::move(pausing);
        }
        co_return;
    }
    if (!force && playing_ == wanted) co_return;
    if (!wanted) {
        playDeferred_ = false;
        playing_ = false;
        QCoro::Task<void> pausing = backend->pause();
        co_await std::move(pausing);
        if (!*alive || epoch != epoch_) co_return;
        // The host may have run on a little before it paused; the seek brings the still frame back
        // to the time read before the wait.
        if (sourceMs) seekNativePreview(*sourceMs);
        co_return;
    }
    if (!seekPumpActive_) {
        seekNativePreview(*sourceMs);
        if (seekPumpActive_) {
            co_await qCoro(this, &WorkspaceNativePreview::seekPumpIdle);
            if (!*alive || epoch != epoch_) co_return;
        }
        // Checked again because another seek may have begun during the wait. Play then falls
        // through to the deferred path below.
        if (!seekPumpActive_) {
            playing_ = true;
            QCoro::Task<void> starting = backend->play();
            co_await std::move(starting);
            co_return;
        }
    }
    // The seek pump picks this up when it runs dry; until then the host stays paused so it does
    // not run on from the old position.
    playDeferred_ = true;
    trace(deferPlayTraceLine(*sourceMs));
    if (playing_ != false) {
        playing_ = false;
        QCoro::Task<void> pausing = backend->pause();
        co_await std::move(pausing);
    }
}

// Pauses the host and blocks unforced play changes and frame refreshes while the hold is on.
// playing_ is emptied so that the next sync does not rely on an earlier state.
QCoro::Task<void> WorkspaceNativePreview::holdPlayForSeek() {
    playHold_ = true;
    playDeferred_ = false;
    playing_.reset();
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = backend_;
    QCoro::Task<void> pausing = backend->pause();
    co_await std::move(pausing);
}

// ---- Viewport and calibration

void WorkspaceNativePreview::queueViewportPush(const SphericalViewport& viewport, bool force) {
    // An equal viewport can be skipped only if nothing is queued. With A pushed and B waiting, a
    // return to A has to replace B, or the preview would end on B.
    if (!force && pushedViewport_ == viewport && !pendingViewport_) return;
    pendingViewport_ = viewport;
    if (!viewportPumpActive_) hub_.backgroundWork().run(runViewportPump(), "Pushing the native viewport");
}

// Sends the newest viewport, one call at a time; those set during a call replace each other, and
// only the last is sent.
QCoro::Task<void> WorkspaceNativePreview::runViewportPump() {
    auto alive = hub_.aliveToken();
    const int epoch = epoch_;
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = backend_;
    viewportPumpActive_ = true;
    while (*alive && hub_.isMounted() && epoch == epoch_ && pendingViewport_) {
        const SphericalViewport viewport = *std::exchange(pendingViewport_, std::nullopt);
        pushedViewport_ = viewport;
        bool failed = false;
        try {
            QCoro::Task<void> pushing = backend->setViewport(viewport);
            co_await std::move(pushing);
        } catch (...) {
            failed = true;
        }
        if (failed) break;
    }
    if (!*alive || epoch != epoch_) co_return;
    viewportPumpActive_ = false;
    // Reached with work left after a failed push: a newer viewport that arrived meanwhile gets a
    // pump of its own.
    if (hub_.isMounted() && pendingViewport_) queueViewportPush(*pendingViewport_, true);
}

// Sends the calibration only when it differs from the last one applied, unless forced. A failure
// is swallowed, so the preview goes on without it.
void WorkspaceNativePreview::applyNativeCalibration(const NativeSphericalPreviewCalibration& calibration, bool force) {
    if (!force && appliedCalibration_ == calibration) return;
    appliedCalibration_ = calibration;
    if (!backend_) return;
    // The lambda captures nothing and takes its values as parameters: a coroutine copies its
    // parameters into its frame, while captures would die with the lambda object at the first
    // wait.
    hub_.backgroundWork().run([](std::shared_ptr<MethodChannelNativePreviewBackend> backend,
              NativeSphericalPreviewCalibration value) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> sending = backend->setCalibration(value);
            co_await std::move(sending);
        } catch (...) {
        }
    }(backend_, calibration), "Sending the lens calibration");
}

// ---- Refresh

void WorkspaceNativePreview::requestNativeRefresh() {
    // Any number of requests during a running refresh collapse into this one flag and lead to a
    // single further round.
    refreshRequested_ = true;
    if (!refreshPumpActive_ && !hub_.isDisposed()) hub_.backgroundWork().run(runRefreshPump(), "Refreshing the native preview");
}

QCoro::Task<void> WorkspaceNativePreview::runRefreshPump() {
    auto alive = hub_.aliveToken();
    refreshPumpActive_ = true;
    while (*alive && refreshRequested_) {
        // Lowered before the refresh starts, so a request made during it is seen by the loop and
        // not lost.
        refreshRequested_ = false;
        QCoro::Task<void> refreshing = refreshNativeFrame();
        co_await std::move(refreshing);
    }
    if (!*alive) co_return;
    refreshPumpActive_ = false;
    if (refreshRequested_) requestNativeRefresh();
}

QCoro::Task<void> WorkspaceNativePreview::refreshNativeFrame() {
    ProjectState* project = hub_.held().project;
    if (compositionActive() || playHold_ || !project || !hub_.held().studio || !hub_.isMounted()) co_return;
    // Uses the player's estimated time instead of its last reported one, which suits a timer that
    // samples the viewport during playback.
    const ActiveSample sample = project->activeSampleAt(parts_.player().estimatedTimelineMs());
    if (!sample.clip) co_return;
    const MediaAsset* assetPointer = project->assetById(sample.clip->assetId);
    if (!assetPointer || !canUseNativeSphericalPreview(*assetPointer)) co_return;
    const std::optional<SphericalViewport> viewport = previewViewportFor(*sample.clip, sample.sourceTimeMs);
    if (!viewport) co_return;
    // During playback of the clip already open the host advances by itself, so only a changed
    // viewport is sent. Going through the full open path would cost seeks and play checks on each
    // tick.
    if (parts_.player().playerPlaying() && textureId_ && assetId_ == assetPointer->assetId && clipId_ == sample.clip->clipId &&
        !opening_) {
        if (pushedViewport_ != *viewport) queueViewportPush(*viewport);
        co_return;
    }
    QCoro::Task<void> opening = openOrUpdateNativePreview(*assetPointer, *viewport, sample.sourceTimeMs, *sample.clip);
    co_await std::move(opening);
}

// Runs the timer only while the player plays and a texture of a spherical asset is open; in any
// other state it is dropped.
void WorkspaceNativePreview::updateRefreshTimer() {
    bool wanted = parts_.player().playerPlaying() && textureId_ && assetId_ && !hub_.isDisposed();
    if (wanted) {
        const ProjectState* project = hub_.held().project;
        const MediaAsset* asset = project ? project->assetById(*assetId_) : nullptr;
        wanted = asset && isSphericalAsset(*asset);
    }
    if (!wanted) {
        refreshTimer_.reset();
        return;
    }
    // A running timer is left to finish. Restarting it on each call could put the next refresh off
    // again and again.
    if (refreshTimer_) return;
    refreshTimer_ = hub_.delayTimers().start(refreshIntervalMs, [this] {
        // The timer fires once, so it is released first; otherwise updateRefreshTimer() would find
        // it still set and not start the next one.
        refreshTimer_.reset();
        requestNativeRefresh();
        updateRefreshTimer();
    });
}

// ---- Keeping and disposing

bool WorkspaceNativePreview::keepNativeTexture(const MediaAsset* asset) const {
    if (!textureId_) return false;
    // Tested before the asset's kind, so a running seek keeps the texture even when the subject is
    // flat.
    if (seekPumpActive_) return true;
    const ProjectState* project = hub_.held().project;
    const MediaAsset* subject = asset;
    if (!subject && project) {
        if (const std::optional<QString> target = targetAssetId()) subject = project->assetById(*target);
    }
    if (subject && !nativeSourceKindOf(*subject)) return false;
    // While the project or player is moving, or an open is in flight, a mismatch may last only a
    // moment, and disposing would mean a costly reopen.
    const bool projectMoves = project && (project->scrubPreviewMs() || project->isScrubbing() || project->isPlaying());
    return projectMoves || playHold_ || parts_.player().playerPlaying() || parts_.player().seekTargetMs().has_value() || opening_;
}

void WorkspaceNativePreview::setDragOverride(std::optional<SphericalDragOverride> drag) {
    drag_ = std::move(drag);
    hub_.notifyChanged();
}

// Returns the preview to its unopened state. Failed assets, the capabilities, the applied
// calibration and the decoding state are left as they are.
void WorkspaceNativePreview::clearFields() {
    ++epoch_;
    assetId_.reset();
    clipId_.reset();
    sourceKind_.reset();
    textureId_.reset();
    opening_ = false;
    pendingOpen_.reset();
    lastOpenAt_.reset();
    pendingSeek_.reset();
    // The overtaken pumps return without lowering their flags, so this is done here and a new
    // preview can start its own pumps at once.
    seekPumpActive_ = false;
    lastSeekMs_.reset();
    needsSeek_ = false;
    playing_.reset();
    playDeferred_ = false;
    playHold_ = false;
    pendingViewport_.reset();
    pushedViewport_.reset();
    viewportPumpActive_ = false;
    refreshRequested_ = false;
    refreshTimer_.reset();
    drag_.reset();
}

QString WorkspaceNativePreview::disposeTraceLine(const QString& reason) const {
    return QStringLiteral("dispose spherical reason=") + reason + QStringLiteral(" asset=") + text(assetId_) +
           QStringLiteral(" clip=") + text(clipId_) + QStringLiteral(" kind=") +
           (sourceKind_ ? enumText(*sourceKind_) : QString()) + QStringLiteral(" texture=") + text(textureId_);
}

QString WorkspaceNativePreview::boundaryTraceLine() const {
    return QStringLiteral("dispose native project-boundary sphericalAsset=") + text(assetId_) +
           QStringLiteral(" sphericalTexture=") + text(textureId_) + QStringLiteral(" flatAsset= flatTexture=");
}

QString WorkspaceNativePreview::skipPlayTraceLine() const {
    return QStringLiteral("skip spherical play reason=no_matching_source openAsset=") + text(assetId_) +
           QStringLiteral(" timelineMs=") + text(parts_.player().timelineMs());
}

QString WorkspaceNativePreview::deferPlayTraceLine(double sourceMs) const {
    return QStringLiteral("defer spherical play reason=seek_in_flight asset=") + text(assetId_) +
           QStringLiteral(" sourceMs=") + text(sourceMs);
}

// The trace line is built before the fields are cleared, as it prints them. They are cleared
// before the host is asked, so the view stops using the texture first.
QCoro::Task<void> WorkspaceNativePreview::disposeSphericalPreview(QString reason) {
    trace(disposeTraceLine(reason));
    clearFields();
    lastDisposeReason_ = reason;
    if (!hub_.isDisposed()) hub_.notifyChanged();
    QCoro::Task<void> disposing = disposeOnHost();
    co_await std::move(disposing);
}

QCoro::Task<void> WorkspaceNativePreview::disposeNativeAtProjectBoundary() {
    trace(boundaryTraceLine());
    clearFields();
    // Unlike an ordinary disposal, this also forgets the decoding state, so the next
    // setVideoDecoding() writes the property whatever its value was.
    videoDecodingOff_.reset();
    hub_.notifyChanged();
    QCoro::Task<void> disposing = disposeOnHost();
    co_await std::move(disposing);
}

// Errors are swallowed here because the fields are already cleared and the callers have nothing
// left to undo.
QCoro::Task<void> WorkspaceNativePreview::disposeOnHost() {
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = backend_;
    if (!backend) co_return;
    try {
        QCoro::Task<void> disposing = backend->dispose();
        co_await std::move(disposing);
    } catch (...) {
        // The host lets go of its texture on its own when it is gone.
    }
}

}  // namespace kestrovan
