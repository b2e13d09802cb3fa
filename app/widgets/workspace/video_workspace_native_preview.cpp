// The native 360-degree preview of the video workspace: the host reprojects the clip into a texture
// while the main player keeps playing the same file without video, for the clock and the sound.
// Three pumps (seek, viewport, refresh) each run at most once at a time and act on the newest
// request; an open in flight parks the newest open request. Every disposal raises `nativeEpoch_`, so
// work begun for an earlier preview stops at its next wait.

#include "app/composition/preview_composition_controller.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/enum_text.h"
#include "app/util/media_paths.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "app/widgets/workspace/video_workspace_tasks.h"

#include <QLoggingCategory>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>

#ifdef NDEBUG
// Opens, seeks, plays and disposes the host's 360 texture and keeps it in step with the timeline.
// One routine decides whether the asset qualifies, opens a texture if the asset or clip differs,
// then sends the viewport, the seek and the play state in that order. Playback waits for seeks:
// the seek pump signals when it is idle and starts play that was deferred. Code that resumes after
// a wait tests the alive flag before members, and often the epoch, since a disposal has by then
// reset the shared flags. With NDEBUG the category starts at info, so debug trace lines are silent
// by default.
Q_LOGGING_CATEGORY(sphericalPreviewTrace, "kestrovan.preview.spherical", QtInfoMsg)
#else
Q_LOGGING_CATEGORY(sphericalPreviewTrace, "kestrovan.preview.spherical")
#endif

namespace kestrovan {

using workspace_tasks::detach;
using workspace_tasks::errorText;

namespace {

// A missing value prints as nothing, so the trace of a disposal without a texture simply ends in
// "texture=".
QString text(const std::optional<QString>& value) { return value.value_or(QString()); }
QString text(std::optional<int64_t> value) { return value ? QString::number(*value) : QString(); }
QString text(double value) { return QString::number(value); }
QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString openFailedLine(const std::exception_ptr& error) {
    return QStringLiteral("Native 360 realtime preview failed: ") + errorText(error);
}
QString seekFailedLine(const std::exception_ptr& error) {
    return QStringLiteral("Insta360 native realtime seek failed: ") + errorText(error);
}
QString droppedSeekLine(const QString& seekKey, const std::optional<QString>& openKey, double ms) {
    return QStringLiteral("drop spherical seek reason=asset_changed seekSession=") + seekKey +
           QStringLiteral(" openSession=") + text(openKey) + QStringLiteral(" sourceMs=") + text(ms);
}
QString notRenderableReason() { return QStringLiteral("native_spherical_not_renderable"); }

}  // namespace

// ---- Trace and printed lines

void VideoWorkspaceState::trace(const QString& line) const {
    // A trace hook in the services takes the line in place of the log; print below works the same
    // way with its own hook.
    if (services_.debugTrace) services_.debugTrace(line);
    else qCDebug(sphericalPreviewTrace).noquote() << line;
}

void VideoWorkspaceState::print(const QString& line) const {
    if (services_.printLine) services_.printLine(line);
    else qWarning().noquote() << line;
}

// ---- Eligibility

std::optional<NativeSphericalPreviewSourceKind> VideoWorkspaceState::nativeSourceKindOf(const MediaAsset& asset) const {
    if (!isSphericalAsset(asset)) return std::nullopt;
    if (asset.spherical && asset.spherical->kind == SphericalSourceKind::stitchedEquirectangular)
        return NativeSphericalPreviewSourceKind::stitchedEquirectangular;
    if (asset.spherical && asset.spherical->kind == SphericalSourceKind::goproMaxRaw)
        return NativeSphericalPreviewSourceKind::goproMaxRaw;
    // The fallback for a spherical asset that has no metadata, or metadata of another kind than
    // the two above.
    return NativeSphericalPreviewSourceKind::originalInsv;
}

bool VideoWorkspaceState::canUseNativeSphericalPreview(const MediaAsset& asset) const {
    // An asset that failed to open once is refused here while its id stays in the set, which keeps
    // each stage build from trying the same broken open again.
    return isSphericalAsset(asset) && !nativeFailedAssetIds_.contains(asset.assetId) &&
           nativeCapabilities_.backend == NativePreviewBackendKind::nativeGpu && !nativeCapabilities_.prototype;
}

// True when a scrub moves from the open preview to an asset of another source kind. From stitched
// to GoPro Max raw is a change, from stitched to another stitched asset is not, and a flat asset,
// having no kind, counts as one.
bool VideoWorkspaceState::kindChangeWhileScrubbing(const MediaAsset& asset) const {
    const ProjectState* project = held_.project;
    if (!project || !project->isScrubbing() || !nativeSourceKind_) return false;
    if (nativeAssetId_ && *nativeAssetId_ == asset.assetId) return false;
    return nativeSourceKindOf(asset) != nativeSourceKind_;
}

bool VideoWorkspaceState::shouldUseNativePreview(const MediaAsset& asset) const {
    return !kindChangeWhileScrubbing(asset) && canUseNativeSphericalPreview(asset);
}

void VideoWorkspaceState::setVideoDecoding(const MediaAsset* asset) {
    PreviewPlayer* player = this->player();
    if (!player) return;
    // With the native preview drawing the picture, the player's own video track is switched off; a
    // null asset or one that cannot use the preview switches it on again.
    const bool off = asset && canUseNativeSphericalPreview(*asset);
    // The field has three states: on, off and unknown. When unset it equals neither value, so the
    // property is sent.
    if (videoDecodingOff_ == off) return;
    try {
        player->setProperty(QStringLiteral("vid"), off ? QStringLiteral("no") : QStringLiteral("auto"));
        videoDecodingOff_ = off;
    } catch (...) {
        // After a failure the player's real setting is unknown, so the next call has to send it
        // again.
        videoDecodingOff_.reset();
    }
}

// ---- Viewport and source time

std::optional<SphericalViewport> VideoWorkspaceState::previewViewportFor(const VideoClip& clip, double sourceMs) const {
    const ProjectState* project = held_.project;
    if (!project) return std::nullopt;
    // A drag in progress wins over the stored viewport, whichever clip was passed in, so the
    // picture follows the pointer before the project has the new value.
    if (drag_ && project->isSphericalClipId(drag_->clipId)) return drag_->viewport;
    if (!project->isSphericalClip(clip)) return std::nullopt;
    const StudioState* studio = held_.studio;
    // The dragged clip is not a 360 clip of the project here. The drag still counts while the
    // insta360 panel is open and the clip under the scrub position or playhead can use the native
    // preview.
    if (drag_ && studio && studio->rightPanel() == QStringLiteral("insta360")) {
        const ActiveSample under = project->activeSampleAt(project->scrubPreviewMs().value_or(project->playheadMs()));
        const MediaAsset* asset = under.clip ? project->assetById(under.clip->assetId) : nullptr;
        if (under.clip && project->isSphericalClip(*under.clip) && asset && canUseNativeSphericalPreview(*asset))
            return drag_->viewport;
    }
    return project->sphericalViewportAt(clip, sourceMs);
}

double VideoWorkspaceState::clampNativeSourceMs(const MediaAsset& asset, const VideoClip* clip, double ms) const {
    const double start = clip ? clip->sourceInMs : 0.0;
    const double end = clip ? clip->sourceOutMs : asset.durationMs;
    // An empty or reversed range has only its start to offer, and std::clamp needs ordered bounds.
    if (!(end > start)) return start;
    const double frameMs = asset.frameRate > 0 ? 1000.0 / asset.frameRate : 33.4;
    // Keeps seeks away from the tail by two frames, at least 50 ms. For a clip of 0-10000, 30
    // frames per second gives a guard of about 66.7 and a last position near 9933, while 60 per
    // second gives 50 and 9950.
    const double guard = std::max(50.0, 2 * frameMs);
    // In a clip shorter than the guard, the end minus the guard falls before the start; the inner
    // max then leaves the start as the only position.
    return std::clamp(ms, start, std::max(start, end - guard));
}

const VideoClip* VideoWorkspaceState::firstClipOfAssetAt(const QString& assetId, double sourceMs) const {
    const ProjectState* project = held_.project;
    if (!project) return nullptr;
    for (const VideoClip& clip : project->timeline().sortedVideoClips()) {
        // Half a millisecond of slack takes in times rounded at a cut. The project is asked for
        // the clip by id so that the returned pointer does not depend on the loop's list.
        if (clip.assetId == assetId && sourceMs >= clip.sourceInMs - 0.5 && sourceMs <= clip.sourceOutMs + 0.5)
            return project->videoClipById(clip.clipId);
    }
    return nullptr;
}

std::optional<QString> VideoWorkspaceState::nativeTargetAssetId() const {
    const ProjectState* project = held_.project;
    if (!project) return std::nullopt;
    // During a viewport drag the dragged clip decides, even if the view stands elsewhere.
    if (drag_ && project->viewportDragActive.value()) {
        const VideoClip* clip = project->videoClipById(drag_->clipId);
        return clip ? std::optional<QString>(clip->assetId) : std::nullopt;
    }
    // The time is taken from the scrub preview, then from the playhead of a scrub, and only then
    // from the view, which is held inside the timeline if that has a length.
    double ms = timelineMs();
    if (const std::optional<double> scrub = project->scrubPreviewMs()) ms = *scrub;
    else if (project->isScrubbing()) ms = project->playheadMs();
    else if (const double endMs = project->timelineEndMs(); endMs > 0) ms = std::clamp(ms, 0.0, endMs);
    const ActiveSample sample = project->activeSampleAt(ms);
    if (sample.clip) return sample.clip->assetId;
    // At the exact end of a clip there may be no active sample. A clip from 2000 with a duration
    // of 3000 still claims 5000, so the preview does not lose its target at the end of the
    // timeline.
    for (const VideoClip& clip : project->timeline().sortedVideoClips()) {
        if (std::abs(clip.timelineStartMs + clip.durationMs() - ms) <= 0.5) return clip.assetId;
    }
    return std::nullopt;
}

std::optional<double> VideoWorkspaceState::nativeSourceMsAtView() const {
    const ProjectState* project = held_.project;
    if (!project || !nativeAssetId_) return std::nullopt;
    const ActiveSample sample = project->activeSampleAt(timelineMs());
    if (!sample.clip || sample.clip->assetId != *nativeAssetId_) return std::nullopt;
    // Two clips can share one asset with different in and out points, so the asset alone does not
    // prove that the open preview belongs to the clip under the view.
    if (nativeClipId_ && sample.clip->clipId != *nativeClipId_) return std::nullopt;
    const MediaAsset* asset = project->assetById(sample.clip->assetId);
    if (!asset) return std::nullopt;
    return clampNativeSourceMs(*asset, sample.clip.get(), sample.sourceTimeMs);
}

// ---- Open or update

QCoro::Task<void> VideoWorkspaceState::openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport,
                                                                 double sourceMs, std::optional<VideoClip> clip) {
    // The asset, viewport and clip were passed by value, so they stay valid over the waits below
    // whatever happens to the project's own data.
    auto alive = alive_;
    if (compositionActive() || !held_.project) co_return;
    if (!clip) {
        if (const VideoClip* found = firstClipOfAssetAt(asset.assetId, sourceMs)) clip = *found;
    }
    const double clampedMs = clampNativeSourceMs(asset, clip ? &*clip : nullptr, sourceMs);
    const std::optional<QString> clipId = clip ? std::optional<QString>(clip->clipId) : std::nullopt;

    if (kindChangeWhileScrubbing(asset)) {
        // A parked request is dropped as well, or it would open a preview after the scrub for a
        // place the user has already left.
        pendingNativeOpen_.reset();
        co_return;
    }
    if (!shouldUseNativePreview(asset)) {
        pendingNativeOpen_.reset();
        if (nativeTextureId_ && !keepNativeTexture(&asset)) {
            QCoro::Task<void> disposing = disposeSphericalPreview(notRenderableReason());
            co_await std::move(disposing);
        }
        co_return;
    }
    // The view has moved to another asset since this call was made, so opening would show the
    // wrong clip. Without any target the request goes on.
    if (const std::optional<QString> target = nativeTargetAssetId(); target && *target != asset.assetId) co_return;
    // Changing from one open preview to another is limited in rate, as a scrub over many cuts
    // would otherwise reopen at each of them. A first open, with no texture yet, is not held back.
    if (nativeTextureId_ && (nativeAssetId_ != asset.assetId || nativeClipId_ != clipId)) {
        const int64_t now = services_.nowMs();
        if (lastNativeOpenAt_ && now - *lastNativeOpenAt_ < nativeReopenIntervalMs) co_return;
        lastNativeOpenAt_ = now;
    }
    if (nativeOpening_) {
        // A newer request replaces the parked one. The seek flag makes sure that the preview is
        // moved to the wanted position even if the open turns out to be for the same clip.
        pendingNativeOpen_ = std::make_shared<PendingNativeOpen>(PendingNativeOpen{asset, clip, clampedMs, viewport});
        nativeNeedsSeek_ = true;
        co_return;
    }

    setVideoDecoding(&asset);
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = nativePreview_;
    bool opened = false;
    if (!(nativeTextureId_ && nativeAssetId_ == asset.assetId && nativeClipId_ == clipId)) {
        NativeSphericalPreviewOpenRequest request;
        // This is the key that later seeks carry, the clip id if there is one and the asset id
        // otherwise. It must agree with the key built in seekNativePreview.
        request.assetId = clipId.value_or(asset.assetId);
        request.sourcePath = asset.filePath;
        request.sourceInMs = clip ? clip->sourceInMs : 0.0;
        request.sourceOutMs = clip ? clip->sourceOutMs : asset.durationMs;
        if (asset.insta360 && asset.insta360->lrvProxyPath) request.lrvPath = asset.insta360->lrvProxyPath;
        else if (asset.spherical && asset.spherical->lrvProxyPath) request.lrvPath = asset.spherical->lrvProxyPath;
        const NativeSphericalPreviewSourceKind kind =
            nativeSourceKindOf(asset).value_or(NativeSphericalPreviewSourceKind::originalInsv);
        const bool stitched = asset.spherical && isStitchedEquirectangularSource(*asset.spherical);
        // Stitched and GoPro Max sources get no paired lens file; for the others a path stored
        // with the asset is preferred to the one derived from the file name.
        if (!stitched && kind != NativeSphericalPreviewSourceKind::goproMaxRaw) {
            if (asset.insta360 && asset.insta360->pairedLensPath) request.pairedLensPath = asset.insta360->pairedLensPath;
            else request.pairedLensPath = pairedInsta360LensPath(asset.filePath);
        }
        request.sourceKind = kind;

        nativeOpening_ = true;
        // Remembered before the wait: if the value has changed when the host answers, a disposal
        // came in between and this result belongs to nobody.
        const int epoch = nativeEpoch_;
        std::exception_ptr failure;
        NativePreviewFrame frame;
        try {
            QCoro::Task<NativePreviewFrame> opening = backend->open(request);
            frame = co_await std::move(opening);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive || !mounted_ || epoch != nativeEpoch_) {
            // Nobody shows this texture any more.
            if (!failure) detach(backend->dispose(), "Disposing a native preview opened too late");
            // With another epoch the flag has already been cleared by the disposal and may now
            // belong to a newer open, so it is left alone.
            if (*alive && epoch == nativeEpoch_) nativeOpening_ = false;
            co_return;
        }
        if (failure) {
            reportPreviewFailure(failure);
            print(openFailedLine(failure));
            // Marks the asset before emitting changed, so that the rebuilt stage finds it
            // ineligible and shows the status panel.
            nativeFailedAssetIds_.insert(asset.assetId);
            nativeAssetId_.reset();
            nativeClipId_.reset();
            nativeSourceKind_.reset();
            nativeTextureId_.reset();
            nativeOpening_ = false;
            updateNativeRefreshTimer();
            emit changed();
            co_return;
        }
        const StudioState* studio = held_.studio;
        // Forced, because the comparison with the last calibration says nothing about a texture
        // that has only just been opened.
        applyNativeCalibration(studio ? studio->insta360RealtimeCalibration() : NativeSphericalPreviewCalibration::defaults(), true);
        nativeAssetId_ = asset.assetId;
        nativeClipId_ = clipId;
        nativeSourceKind_ = kind;
        nativeTextureId_ = frame.textureId;
        // The remembered viewport, seek and play state describe the previous texture. If they were
        // kept, equal values would be skipped and never reach the new one.
        pushedViewport_.reset();
        lastNativeSeekMs_.reset();
        nativePlaying_.reset();
        nativeOpening_ = false;
        updateNativeRefreshTimer();
        emit changed();
        opened = true;
    }

    setVideoDecoding(&asset);
    if (opened || pushedViewport_ != viewport) queueViewportPush(viewport);
    if (opened || nativeNeedsSeek_) {
        nativeNeedsSeek_ = false;
        seekNativePreview(clampedMs);
        // Let the seek finish before the play state is synchronised below. The epoch is tested
        // after the wait because a disposal may have cleared the preview meanwhile.
        if (nativeSeekPumpActive_) {
            const int epoch = nativeEpoch_;
            co_await qCoro(this, &VideoWorkspaceState::nativeSeekPumpIdle);
            if (!*alive || epoch != nativeEpoch_) co_return;
        }
    } else if (!playerPlaying() && (!lastNativeSeekMs_ || std::abs(*lastNativeSeekMs_ - clampedMs) > 8)) {
        // While paused, differences of up to 8 ms are ignored: after a seek to 1000 a request for
        // 1006 does nothing, one for 1012 seeks.
        seekNativePreview(clampedMs);
    }
    QCoro::Task<void> playState = syncNativePlayState(isActivelyPlaying(), opened);
    co_await std::move(playState);
    if (!*alive) co_return;
    // The request parked during the open is taken out of its field before the call, so that a
    // newer one parked during that call is not lost.
    if (pendingNativeOpen_ && mounted_ && !nativeOpening_) {
        const std::shared_ptr<PendingNativeOpen> parked = std::move(pendingNativeOpen_);
        pendingNativeOpen_.reset();
        QCoro::Task<void> reopening = openOrUpdateNativePreview(parked->asset, parked->viewport, parked->sourceMs, parked->clip);
        co_await std::move(reopening);
    }
}

// ---- Seek pump

void VideoWorkspaceState::seekNativePreview(double sourceMs) {
    const std::optional<QString> key = nativeClipId_ ? nativeClipId_ : nativeAssetId_;
    if (!nativeAssetId_ || !key) {
        trace(QStringLiteral("drop spherical seek reason=no_open_asset sourceMs=") + text(sourceMs));
        return;
    }
    // Clamped again, because callers may pass a raw time; the clip is looked up by the open id, as
    // its limits may have been edited since the open.
    double clamped = sourceMs;
    if (const ProjectState* project = held_.project) {
        if (const MediaAsset* asset = project->assetById(*nativeAssetId_)) {
            const VideoClip* clip = nativeClipId_ ? project->videoClipById(*nativeClipId_) : firstClipOfAssetAt(asset->assetId, sourceMs);
            clamped = clampNativeSourceMs(*asset, clip, sourceMs);
        }
    }
    if (std::abs(clamped - sourceMs) > 0.5) {
        trace(QStringLiteral("clamp spherical seek reason=tail_guard asset=") + *nativeAssetId_ + QStringLiteral(" fromMs=") +
              text(sourceMs) + QStringLiteral(" toMs=") + text(clamped));
    }
    // A waiting seek is overwritten, so a fast scrub sends only its newest position once the
    // running seek is done.
    pendingNativeSeek_ = std::pair<QString, double>(*key, clamped);
    if (nativeSeekPumpActive_) return;
    detach(runNativeSeekPump(), "Seeking the native preview");
}

QCoro::Task<void> VideoWorkspaceState::runNativeSeekPump() {
    auto alive = alive_;
    const int epoch = nativeEpoch_;
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = nativePreview_;
    nativeSeekPumpActive_ = true;
    bool failed = false;
    while (*alive && mounted_ && epoch == nativeEpoch_ && pendingNativeSeek_) {
        const std::pair<QString, double> request = *std::exchange(pendingNativeSeek_, std::nullopt);
        const std::optional<QString> openKey = nativeClipId_ ? nativeClipId_ : nativeAssetId_;
        // The preview was opened for another clip after this seek was queued, and its source time
        // would mean nothing there.
        if (!openKey || *openKey != request.first) {
            trace(droppedSeekLine(request.first, openKey, request.second));
            continue;
        }
        // Set before the wait, so an open-or-update that comes during the seek compares with the
        // position under way and does not queue it twice.
        lastNativeSeekMs_ = request.second;
        std::exception_ptr failure;
        try {
            QCoro::Task<void> seeking = backend->seek(request.second, request.first);
            co_await std::move(seeking);
        } catch (...) {
            failure = std::current_exception();
        }
        // After a disposal the active flag may already belong to a new pump, so an old run leaves
        // without touching it.
        if (!*alive || epoch != nativeEpoch_) co_return;
        if (failure) {
            if (mounted_) reportPreviewFailure(failure);
            print(seekFailedLine(failure));
            // The position was not reached; forgetting it lets the same time be requested again.
            lastNativeSeekMs_.reset();
            failed = true;
            break;
        }
    }
    if (!*alive || epoch != nativeEpoch_) co_return;
    nativeSeekPumpActive_ = false;
    if (!failed && mounted_ && pendingNativeSeek_) {
        detach(runNativeSeekPump(), "Seeking the native preview");
        co_return;
    }
    // Play was put off while seeks were running. The forced call seeks once more to the current
    // position before it starts playback.
    if (nativePlayDeferred_) {
        nativePlayDeferred_ = false;
        detach(syncNativePlayState(isActivelyPlaying(), true), "Playing the native preview");
    }
    // The deferred play may just have started a new pump. Coroutines waiting for idle must not go
    // on then; that pump gives the signal when it ends.
    if (!nativeSeekPumpActive_) emit nativeSeekPumpIdle();
}

// ---- Play state

QCoro::Task<void> VideoWorkspaceState::syncNativePlayState(bool playing, bool force) {
    auto alive = alive_;
    const bool wanted = isActivelyPlaying(playing);
    // A hold blocks ordinary calls, but a forced one goes through, such as the one after an open
    // or after a deferred play.
    if (!nativeTextureId_ || (nativePlayHold_ && !force)) co_return;
    const int epoch = nativeEpoch_;
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = nativePreview_;
    const std::optional<double> sourceMs = nativeSourceMsAtView();
    // Playback is wanted but the open clip is not under the view, so there is no position to play
    // from; the host is paused once and left there.
    if (wanted && !sourceMs) {
        trace(skipPlayTraceLine());
        if (nativePlaying_ != false) {
            nativePlaying_ = false;
            QCoro::Task<void> pausing = backend->pause();
            co_await std::move(pausing);
        }
        co_return;
    }
    if (!force && nativePlaying_ == wanted) co_return;
    if (!wanted) {
        nativePlayDeferred_ = false;
        nativePlaying_ = false;
        QCoro::Task<void> pausing = backend->pause();
        co_await std::move(pausing);
        if (!*alive || epoch != nativeEpoch_) co_return;
        // The host stops wherever it happens to be, so a seek puts it on the frame that the
        // timeline shows.
        if (sourceMs) seekNativePreview(*sourceMs);
        co_return;
    }
    if (!nativeSeekPumpActive_) {
        // Seek before play, so that the picture starts level with the clock. If newer seeks keep
        // the pump busy, play is deferred below.
        seekNativePreview(*sourceMs);
        if (nativeSeekPumpActive_) {
            co_await qCoro(this, &VideoWorkspaceState::nativeSeekPumpIdle);
            if (!*alive || epoch != nativeEpoch_) co_return;
        }
        if (!nativeSeekPumpActive_) {
            nativePlaying_ = true;
            QCoro::Task<void> starting = backend->play();
            co_await std::move(starting);
            co_return;
        }
    }
    // The seek pump reads this flag when it ends and starts playback then. Until that time the
    // host is paused, so that it does not run on from an old position.
    nativePlayDeferred_ = true;
    trace(deferPlayTraceLine(*sourceMs));
    // The play state may be unset after an open; the comparison treats that like playing and sends
    // a pause.
    if (nativePlaying_ != false) {
        nativePlaying_ = false;
        QCoro::Task<void> pausing = backend->pause();
        co_await std::move(pausing);
    }
}

// ---- Viewport and calibration

void VideoWorkspaceState::queueViewportPush(const SphericalViewport& viewport, bool force) {
    // An equal viewport is skipped only if none is waiting. With A pushed and B waiting, a new A
    // has to replace B, or the picture would end on B.
    if (!force && pushedViewport_ == viewport && !pendingViewport_) return;
    pendingViewport_ = viewport;
    if (!viewportPumpActive_) detach(runViewportPump(), "Pushing the native viewport");
}

QCoro::Task<void> VideoWorkspaceState::runViewportPump() {
    auto alive = alive_;
    const int epoch = nativeEpoch_;
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = nativePreview_;
    viewportPumpActive_ = true;
    while (*alive && mounted_ && epoch == nativeEpoch_ && pendingViewport_) {
        const SphericalViewport viewport = *std::exchange(pendingViewport_, std::nullopt);
        // Noted before the send, so a request for the same viewport during the wait is not queued
        // again.
        pushedViewport_ = viewport;
        bool failed = false;
        try {
            QCoro::Task<void> pushing = backend->setViewport(viewport);
            co_await std::move(pushing);
        } catch (...) {
            failed = true;
        }
        // A failed push ends this run without a report; the next viewport change starts another.
        if (failed) break;
    }
    if (!*alive || epoch != nativeEpoch_) co_return;
    viewportPumpActive_ = false;
    // A viewport that arrived during a failed push is still waiting here and goes out through a
    // new pump.
    if (mounted_ && pendingViewport_) queueViewportPush(*pendingViewport_, true);
}

void VideoWorkspaceState::applyNativeCalibration(const NativeSphericalPreviewCalibration& calibration, bool force) {
    if (!force && appliedCalibration_ == calibration) return;
    // Recorded even without a backend, since the next successful open sends the calibration by
    // force.
    appliedCalibration_ = calibration;
    if (!nativePreview_) return;
    // The lambda captures nothing: its coroutine may outlive the lambda object, and captures would
    // die with that, while parameters are kept in the coroutine itself.
    detach([](std::shared_ptr<MethodChannelNativePreviewBackend> backend,
              NativeSphericalPreviewCalibration value) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> sending = backend->setCalibration(value);
            co_await std::move(sending);
        } catch (...) {
        }
    }(nativePreview_, calibration), "Sending the lens calibration");
}

// ---- Refresh

void VideoWorkspaceState::requestNativeRefresh() {
    nativeRefreshRequested_ = true;
    if (!nativeRefreshPumpActive_ && !disposed_) detach(runNativeRefreshPump(), "Refreshing the native preview");
}

QCoro::Task<void> VideoWorkspaceState::runNativeRefreshPump() {
    auto alive = alive_;
    nativeRefreshPumpActive_ = true;
    while (*alive && nativeRefreshRequested_) {
        // Cleared before the work, so a request made during the refresh is seen by the loop and
        // leads to one more round, however many requests came in.
        nativeRefreshRequested_ = false;
        QCoro::Task<void> refreshing = refreshNativeFrame();
        co_await std::move(refreshing);
    }
    if (!*alive) co_return;
    nativeRefreshPumpActive_ = false;
    if (nativeRefreshRequested_) requestNativeRefresh();
}

QCoro::Task<void> VideoWorkspaceState::refreshNativeFrame() {
    ProjectState* project = held_.project;
    if (compositionActive() || nativePlayHold_ || !project || !held_.studio || !mounted_) co_return;
    const ActiveSample sample = project->activeSampleAt(estimatedTimelineMs());
    if (!sample.clip) co_return;
    const MediaAsset* assetPointer = project->assetById(sample.clip->assetId);
    if (!assetPointer || !canUseNativeSphericalPreview(*assetPointer)) co_return;
    const std::optional<SphericalViewport> viewport = previewViewportFor(*sample.clip, sample.sourceTimeMs);
    if (!viewport) co_return;
    // During playback of the clip already open, the host advances by itself. Only the viewport has
    // to follow, and a seek each time would make the picture stutter.
    if (playerPlaying() && nativeTextureId_ && nativeAssetId_ == assetPointer->assetId &&
        nativeClipId_ == sample.clip->clipId && !nativeOpening_) {
        if (pushedViewport_ != *viewport) queueViewportPush(*viewport);
        co_return;
    }
    QCoro::Task<void> opening = openOrUpdateNativePreview(*assetPointer, *viewport, sample.sourceTimeMs, *sample.clip);
    co_await std::move(opening);
}

void VideoWorkspaceState::updateNativeRefreshTimer() {
    bool wanted = playerPlaying() && nativeTextureId_ && nativeAssetId_ && !disposed_;
    if (wanted) {
        const ProjectState* project = held_.project;
        // The asset may have left the project while its texture is still open, so it is looked up
        // again each time.
        const MediaAsset* asset = project ? project->assetById(*nativeAssetId_) : nullptr;
        wanted = asset && isSphericalAsset(*asset);
    }
    if (!wanted) {
        nativeRefreshTimer_.reset();
        return;
    }
    // A running timer is kept. Restarting it on each call would push the next refresh back again
    // and again.
    if (nativeRefreshTimer_) return;
    nativeRefreshTimer_ = services_.timers->start(nativeRefreshIntervalMs, [this] {
        // The handle is cleared first, because updateNativeRefreshTimer takes a set handle for a
        // running timer and would not arm the next one.
        nativeRefreshTimer_.reset();
        requestNativeRefresh();
        updateNativeRefreshTimer();
    });
}

// ---- Keeping and disposing

bool VideoWorkspaceState::keepNativeTexture(const MediaAsset* asset) const {
    // Decides whether a texture with no matching clip on show may stay for a moment. A seek in
    // flight keeps it before anything else is considered.
    if (!nativeTextureId_) return false;
    if (nativeSeekPumpActive_) return true;
    const ProjectState* project = held_.project;
    const MediaAsset* subject = asset;
    // Called without an asset, for instance over a gap, it judges the asset that the preview
    // should show next.
    if (!subject && project) {
        if (const std::optional<QString> target = nativeTargetAssetId()) subject = project->assetById(*target);
    }
    // A flat asset has no source kind, so the texture goes even while the timeline is moving.
    if (subject && !nativeSourceKindOf(*subject)) return false;
    const bool projectMoves = project && (project->scrubPreviewMs() || project->isScrubbing() || project->isPlaying());
    return projectMoves || nativePlayHold_ || playerPlaying() || seekTargetMs().has_value() || nativeOpening_;
}

void VideoWorkspaceState::setDragOverride(std::optional<SphericalDragOverride> drag) {
    drag_ = std::move(drag);
    emit changed();
}

void VideoWorkspaceState::clearNativeFields() {
    // Running coroutines see the new number after their wait and leave. They then do not reset
    // their own pump flags, which is why those are cleared here by hand.
    ++nativeEpoch_;
    nativeAssetId_.reset();
    nativeClipId_.reset();
    nativeSourceKind_.reset();
    nativeTextureId_.reset();
    nativeOpening_ = false;
    pendingNativeOpen_.reset();
    // Without a last time the reopen limit starts afresh, so a preview opened after a disposal is
    // not held back by the one before it.
    lastNativeOpenAt_.reset();
    pendingNativeSeek_.reset();
    nativeSeekPumpActive_ = false;
    lastNativeSeekMs_.reset();
    nativeNeedsSeek_ = false;
    nativePlaying_.reset();
    nativePlayDeferred_ = false;
    nativePlayHold_ = false;
    pendingViewport_.reset();
    pushedViewport_.reset();
    viewportPumpActive_ = false;
    nativeRefreshRequested_ = false;
    nativeRefreshTimer_.reset();
    drag_.reset();
}

QString VideoWorkspaceState::disposeTraceLine(const QString& reason) const {
    return QStringLiteral("dispose spherical reason=") + reason + QStringLiteral(" asset=") + text(nativeAssetId_) +
           QStringLiteral(" clip=") + text(nativeClipId_) + QStringLiteral(" kind=") +
           (nativeSourceKind_ ? enumText(*nativeSourceKind_) : QString()) + QStringLiteral(" texture=") + text(nativeTextureId_);
}

QString VideoWorkspaceState::boundaryTraceLine() const {
    return QStringLiteral("dispose native project-boundary sphericalAsset=") + text(nativeAssetId_) +
           QStringLiteral(" sphericalTexture=") + text(nativeTextureId_) + QStringLiteral(" flatAsset= flatTexture=");
}

QString VideoWorkspaceState::skipPlayTraceLine() const {
    return QStringLiteral("skip spherical play reason=no_matching_source openAsset=") + text(nativeAssetId_) +
           QStringLiteral(" timelineMs=") + text(timelineMs());
}

QString VideoWorkspaceState::deferPlayTraceLine(double sourceMs) const {
    return QStringLiteral("defer spherical play reason=seek_in_flight asset=") + text(nativeAssetId_) +
           QStringLiteral(" sourceMs=") + text(sourceMs);
}

QCoro::Task<void> VideoWorkspaceState::disposeSphericalPreview(QString reason) {
    // The line is built first, because it reads the ids that the next call clears.
    trace(disposeTraceLine(reason));
    clearNativeFields();
    lastNativeDisposeReason_ = reason;
    // The stage is told before the host is asked to dispose, so it can stop showing the texture
    // while the host still works. Once this object is disposed, no signal is sent.
    if (!disposed_) emit changed();
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = nativePreview_;
    if (!backend) co_return;
    // A host error is swallowed: the fields are already clear, so nothing here still depends on
    // the texture.
    try {
        QCoro::Task<void> disposing = backend->dispose();
        co_await std::move(disposing);
    } catch (...) {
        // The host lets go of its texture on its own when it is gone.
    }
}

QCoro::Task<void> VideoWorkspaceState::disposeNativeAtProjectBoundary() {
    trace(boundaryTraceLine());
    clearNativeFields();
    // The player's video setting is treated as unknown in the next project, so the next
    // setVideoDecoding sends it even if the value is the same.
    videoDecodingOff_.reset();
    emit changed();
    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = nativePreview_;
    if (!backend) co_return;
    try {
        QCoro::Task<void> disposing = backend->dispose();
        co_await std::move(disposing);
    } catch (...) {
        // The host lets go of its texture on its own when it is gone.
    }
}

}  // namespace kestrovan
