// The composition preview in the video workspace: the switch between the player world and the
// composition world, the composition's position reports, the playlist rebuild after clip edits, the
// crop editor's source frame, and the one place that decides what the stage shows.

#include "app/composition/preview_composition_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "app/widgets/workspace/video_workspace_tasks.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {

using workspace_tasks::detach;

namespace {

// Picks what the stage shows and moves the editor between the player and the composition. Each
// build of the surface walks a fixed order of cases and returns the first that fits; work that
// would change the fields it reads is put off until the build has returned. Leaving the
// composition asks for a playlist rebuild, waits, then seeks the player to the playhead. The
// coroutines here hold a copy of the alive flag and test it after a wait before they touch
// members. Seeks also carry a generation, so an older one does not overwrite the position of a
// newer one.
QString frameKey(const QString& clipId, double sourceMs) {
    // Rounding gives positions in the same millisecond one key: clip c1 at 1199.6 and at 1200.4
    // both give c1@1200, so the crop editor does not seek again for a difference that small.
    return clipId + QLatin1Char('@') + QString::number(std::llround(sourceMs));
}

QString backgroundFallbackReason() { return QStringLiteral("video_background_fallback"); }

}  // namespace

bool VideoWorkspaceState::compositionActive() const { return composition_ && composition_->session().has_value(); }

// ---- Switching worlds

void VideoWorkspaceState::handleCompositionPreviewActiveChanged(bool active) {
    if (!mounted_) return;
    if (active) {
        // The player is paused and muted, not closed: the crop editor still uses it to show source
        // frames while the composition is active.
        if (PreviewPlayer* player = this->player()) {
            detach(player->pause(), "Pausing the player for the composition");
            detach(player->setVolume(0), "Silencing the player for the composition");
        }
        // The volume here runs from 0 to 100 and the composition takes 0 to 1, so 80 becomes 0.8
        // and anything above 100 is held at 1.
        detach(composition_->setVolume(std::clamp(volume() / 100.0, 0.0, 1.0)), "Setting the composition volume");
        // Forget the crop frame of an earlier session: the player may have moved since, and a
        // matching key would make requestCropSourceFrame skip a seek that is needed.
        cropFrameKey_.reset();
    } else {
        detach(applyVolumes(), "Applying the volumes");
        // During the composition this flag followed the composition's reports while the player
        // itself was paused, so it has to be cleared here, before the rebuild below, which refuses
        // to run while it is set.
        if (playerPlaying()) {
            playerPreview_->setPlayerPlaying(false);
            if (ProjectState* project = held_.project) project->setPlaying(false);
        }
        detach(seekToPlayheadAfterLeavingComposition(), "Returning to the player");
    }
    emit changed();
}

QCoro::Task<void> VideoWorkspaceState::seekToPlayheadAfterLeavingComposition() {
    // The first wait ends as soon as the rebuild has been requested, not when it is done; the
    // delay that follows comes before the seek to the playhead.
    auto alive = alive_;
    QCoro::Task<void> rebuilding = reloadTimelinePlaylistForEditedClips();
    co_await std::move(rebuilding);
    if (!*alive) co_return;
    QCoro::Task<void> waiting = waitFor(*services_.timers, compositionLeaveSeekDelayMs);
    co_await std::move(waiting);
    // The composition may have come back, or the project gone, during the delay; a seek would then
    // move a player that is no longer on show. The alive flag is tested first because the other
    // operands are members.
    if (!*alive || !mounted_ || compositionActive() || !held_.project) co_return;
    QCoro::Task<void> seeking = seekTimelineMs(held_.project->playheadMs());
    co_await std::move(seeking);
}

// ---- Position reports

void VideoWorkspaceState::handleCompositionPreviewPosition(double timelineMs, bool playing) {
    ProjectState* project = held_.project;
    StudioState* studio = held_.studio;
    if (!mounted_ || !project || !studio) return;
    // Changes of the play state come before the early return below: a report that playback stopped
    // has playing false and would otherwise leave without clearing the flags.
    if (playing != playerPlaying()) {
        playerPreview_->setPlayerPlaying(playing);
        emit changed();
        project->setPlaying(playing);
        if (playing) project->setScrubPreviewMs(std::nullopt);
        detach(syncAudioPreview(timelineMs, !playing, true), "Synchronising the audio preview");
    }
    // While the user scrubs, the scrub owns the playhead, so a late report from the composition
    // must not move it.
    if (project->isScrubbing() || project->scrubPreviewMs() || !playing) return;
    const ActiveSample sample = project->activeSampleAt(timelineMs);
    // Over a gap there is no clip to map to, so the timeline time stands in: at 7000 ms with no
    // clip, the source position is 7000 too.
    const double sourceMs = sample.clip ? sample.sourceTimeMs : timelineMs;
    studio->notePlaybackPositionMs(sourceMs);
    project->setPlayheadMs(timelineMs);
    setPlaybackView(std::llround(sourceMs), timelineMs, false);
    const int64_t now = services_.nowMs();
    playerPreview_->notePositionAt(now);
    // Position reports can come far more often than the audio needs, so these syncs are spaced by
    // the interval; the sync on a change of play state above does not wait for it.
    if (now - lastCompositionAudioSyncAt_ >= audioSyncIntervalMs) {
        lastCompositionAudioSyncAt_ = now;
        detach(syncAudioPreview(timelineMs, false, false), "Synchronising the audio preview");
    }
    publishPlaybackViewThrottled();
}

// ---- Playlist rebuild after clip edits

QCoro::Task<> VideoWorkspaceState::reloadTimelinePlaylistForEditedClips() {
    // The flag outlives a refusal: if the rebuild may not run now, it stays set until a later call
    // of schedulePlaylistReload gets through.
    playlistReloadRequested_ = true;
    schedulePlaylistReload();
    co_return;
}

// Asked when the timer is armed, and again when it fires, since playback or loading may have begun
// in between. Opening a playlist during playback would interrupt it.
bool VideoWorkspaceState::playlistReloadMayRun() const {
    const ProjectState* project = held_.project;
    return !playlistReloadActive_ && !mediaLoading() && !playerPlaying() && !(project && project->isPlaying()) && !disposed_;
}

// A new request puts a fresh timer in the place of the one before, so edits in quick succession
// lead to one rebuild after the last of them.
void VideoWorkspaceState::schedulePlaylistReload() {
    if (!playlistReloadMayRun()) return;
    playlistReloadTimer_ = services_.timers->start(playlistReloadDelayMs, [this] {
        playlistReloadTimer_.reset();
        detach(runPlaylistReload(), "Rebuilding the playlist");
    });
}

QCoro::Task<void> VideoWorkspaceState::runPlaylistReload() {
    // Reopens the player with the edited clips, paused at the place the playhead shows. The early
    // returns leave the request flag set, so the rebuild is still owed.
    auto alive = alive_;
    ProjectState* project = held_.project;
    if (!playlistReloadMayRun() || !playlistReloadRequested_ || !project || !player()) co_return;
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    if (sorted.empty()) co_return;
    std::vector<PreviewMediaItem> items = playlistFor(sorted, *project);
    // A missing file would shift every later clip's index: wait until the media is back.
    if (items.size() != sorted.size()) co_return;

    // The request is taken before the first wait, so an edit made during the rebuild sets the flag
    // anew and is seen at the end. The active flag blocks a second run and must be cleared on each
    // path where this object still lives.
    playlistReloadRequested_ = false;
    playlistReloadActive_ = true;
    const int generation = playerPreview_->beginSeekGeneration();
    const double endMs = project->timelineEndMs();
    // A playhead beyond an edited timeline is pulled back: at 12000 with an end of 9000 the target
    // is 9000. The inner max keeps the upper bound from falling below the lower one.
    const double targetMs = std::clamp(project->playheadMs(), 0.0, std::max(0.0, endMs));
    const ActiveSample sample = project->activeSampleAt(targetMs);
    // An index into the sorted clips is also the playlist index, since both lists were just found
    // to have the same length. The clip under the target comes first, then the next one to start,
    // then the last. With clips at 0-4000 and 6000-9000, a target of 5000 gives index 1.
    int index = -1;
    if (sample.clip) {
        for (int i = 0; i < int(sorted.size()); ++i)
            if (sorted[i].clipId == sample.clip->clipId) index = i;
    }
    if (index < 0) {
        for (int i = 0; i < int(sorted.size()) && index < 0; ++i)
            if (sorted[i].timelineStartMs >= targetMs) index = i;
    }
    if (index < 0) index = int(sorted.size()) - 1;
    const VideoClip clip = sorted[index];
    // In a gap before the chosen clip the player waits on its first frame; past the end of the
    // last clip it goes to the out point. Only a clip under the target uses the sampled time.
    double sourceMs = clip.sourceInMs;
    if (sample.clip && sample.clip->clipId == clip.clipId) sourceMs = sample.sourceTimeMs;
    else if (targetMs >= clip.timelineStartMs + clip.durationMs()) sourceMs = clip.sourceOutMs;
    const int64_t position = std::llround(sourceMs);
    // The project may be deleted during the waits below, so from here on it is reached only
    // through this guard.
    QPointer<ProjectState> guard(project);

    std::exception_ptr failure;
    try {
        playerPreview_->setSeekTargetMs(targetMs);
        QCoro::Task<void> opening = openInPlayer(std::move(items), index, false);
        co_await std::move(opening);
        if (*alive) {
            playerPreview_->setLoadedClipIndex(index);
            adoptClipAtIndex(index);
            if (PreviewPlayer* player = this->player()) {
                QCoro::Task<void> seeking = player->seek(position);
                co_await std::move(seeking);
            }
        }
        if (*alive) {
            QCoro::Task<void> pausing = pausePlayback();
            co_await std::move(pausing);
        }
        // Write the position only if no newer seek has begun and the project still exists;
        // otherwise the playhead would jump back to where this rebuild started.
        if (*alive && mounted_ && generation == seekGeneration() && guard) {
            setPlaybackView(position, targetMs);
            emit changed();
            guard->setPlayheadMs(targetMs);
        }
    } catch (...) {
        // The error is kept so that the seek target and the active flag are restored first, then
        // thrown on to the caller. Throwing at once would block later rebuilds.
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (generation == seekGeneration()) playerPreview_->setSeekTargetMs(std::nullopt);
    playlistReloadActive_ = false;
    if (playlistReloadRequested_) schedulePlaylistReload();
    if (failure) std::rethrow_exception(failure);
}

// ---- The crop editor's source frame

void VideoWorkspaceState::requestCropSourceFrame(const QString& clipId, double sourceMs) {
    // The clip is noted before the checks, so even a refused request tells a running pump that
    // another clip is being edited, and the pump stops at its next round.
    cropEditClipId_ = clipId;
    const ProjectState* project = held_.project;
    if (!project || playerPlaying()) return;
    const ActiveSample sample = project->activeSampleAt(timelineMs());
    if (!sample.clip || sample.clip->clipId != clipId) return;
    if (cropFrameKey_ == frameKey(clipId, sourceMs)) return;
    // Only the newest position is kept. If 1000, 1040 and 1080 arrive during one seek, the pump
    // goes straight to 1080 afterwards.
    cropRequestedSourceMs_ = sourceMs;
    if (!cropPumpActive_) detach(pumpCropSourceFrame(), "Showing the crop editor's frame");
}

QCoro::Task<void> VideoWorkspaceState::pumpCropSourceFrame() {
    // Moves the paused player to the requested source frame, changing the clip first where needed.
    // It runs while the composition is active and ends when no request is left or the edited clip
    // changes.
    auto alive = alive_;
    cropPumpActive_ = true;
    const std::optional<QString> clipId = cropEditClipId_;
    try {
        while (*alive && mounted_ && compositionActive()) {
            if (cropEditClipId_ != clipId || !clipId || !cropRequestedSourceMs_) break;
            const double sourceMs = *std::exchange(cropRequestedSourceMs_, std::nullopt);
            const std::vector<VideoClip> sorted = sortedClips();
            int clipIndex = -1;
            for (int i = 0; i < int(sorted.size()); ++i)
                if (sorted[i].clipId == *clipId) clipIndex = i;
            const int index = clipIndex < 0 ? -1 : playlistIndexOf(sorted, clipIndex);
            if (index < 0 || !player()) break;
            if (index != loadedClipIndex()) {
                QCoro::Task<void> jumping = jumpToClip(index);
                co_await std::move(jumping);
                if (!*alive || !player()) break;
            }
            QCoro::Task<void> seeking = player()->seek(std::llround(sourceMs));
            co_await std::move(seeking);
            if (!*alive) co_return;
            // The key is set only once the seek has finished, so a frame counts as shown when it
            // has been reached, not when it was asked for.
            cropFrameKey_ = frameKey(*clipId, sourceMs);
        }
    } catch (...) {
        // After a failure the player's position is unknown; without a key the same frame can be
        // requested again.
        if (*alive) cropFrameKey_.reset();
    }
    if (*alive) cropPumpActive_ = false;
}

// ---- The stage

void VideoWorkspaceState::scheduleCompositionSync() {
    if (composition_ && !disposed_) composition_->scheduleSync(held_.project.data());
}

void VideoWorkspaceState::afterFrame(std::function<void()> work) {
    // The work runs from the event loop after the current call has returned. Qt drops it if this
    // object is destroyed first, and the mounted test covers a workspace that was taken down but
    // still exists.
    QTimer::singleShot(0, this, [this, work = std::move(work)] {
        if (mounted_) work();
    });
}

void VideoWorkspaceState::writeFallbackTrace(const QString& label) {
    const ProjectState* project = held_.project;
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    const QString line = label + QStringLiteral(" spherical reason=video_background_fallback asset=") +
                         nativeAssetId_.value_or(QString()) + QStringLiteral(" texture=") +
                         (nativeTextureId_ ? QString::number(*nativeTextureId_) : QString()) + QStringLiteral(" playing=") +
                         flag(playerPlaying()) + QStringLiteral(" projectPlaying=") + flag(project && project->isPlaying()) +
                         QStringLiteral(" pendingSeek=") + flag(seekTargetMs().has_value()) + QStringLiteral(" opening=") +
                         flag(nativeOpening_) + QStringLiteral(" transition=") + flag(nativePlayHold_);
    // The stage may be rebuilt many times in the same state, so a line equal to the last one is
    // not written again.
    if (line == lastFallbackTrace_) return;
    lastFallbackTrace_ = line;
    trace(line);
}

StageSurface VideoWorkspaceState::buildPreviewSurface() {
    // The order of the cases is the rule: loading, composition, no video, 360 clip, held 360
    // texture, player. A new case has to be placed with care, since an earlier one hides those
    // after it.
    StageSurface surface;
    if (mediaLoading()) {
        surface.kind = StageSurfaceKind::spinner;
        return surface;
    }
    scheduleCompositionSync();
    if (compositionActive()) {
        surface.kind = StageSurfaceKind::composition;
        surface.textureId = composition_->session()->textureId;
        surface.aspect = composition_->sessionAspect();
        surface.key = QString::number(surface.textureId);
        return surface;
    }
    const StudioState* studio = held_.studio;
    if (!studio || !studio->videoPath() || studio->videoPath()->isEmpty()) {
        surface.kind = StageSurfaceKind::emptyCard;
        return surface;
    }
    ProjectState* project = held_.project;
    const ActiveSample sample = project ? project->activeSampleAt(timelineMs()) : ActiveSample{};
    const MediaAsset* assetPointer = sample.clip && project ? project->assetById(sample.clip->assetId) : nullptr;
    if (sample.clip && assetPointer && isSphericalAsset(*assetPointer)) {
        // A copy, because the open below runs after this build and the project may have changed
        // its assets by then.
        const MediaAsset asset = *assetPointer;
        if (kindChangeWhileScrubbing(asset)) {
            surface.kind = StageSurfaceKind::heldNative;
            surface.textureId = nativeTextureId_.value_or(0);
            surface.key = QString::number(surface.textureId);
            return surface;
        }
        if (!shouldUseNativePreview(asset)) {
            surface.kind = StageSurfaceKind::statusPanel;
            // Checking means that the host's capabilities are still unknown. An asset that already
            // failed to open shows the final status even before they are loaded.
            surface.statusChecking = !nativeCapabilitiesLoaded_ && !nativeFailedAssetIds_.contains(asset.assetId);
            surface.statusStitchedEquirect = asset.spherical && isStitchedEquirectangularSource(*asset.spherical);
            surface.key = asset.assetId;
            return surface;
        }
        if (!playerPlaying() || project->viewportDragActive.value()) {
            const VideoClip clip = *sample.clip;
            const double sourceMs = sample.sourceTimeMs;
            // Builds that follow each other before the deferred open has run share that one open,
            // which works with the clip and time of the first.
            if (!nativeOpenScheduled_) {
                nativeOpenScheduled_ = true;
                afterFrame([this, asset, clip, sourceMs] {
                    nativeOpenScheduled_ = false;
                    const std::optional<SphericalViewport> viewport = previewViewportFor(clip, sourceMs);
                    if (viewport) detach(openOrUpdateNativePreview(asset, *viewport, sourceMs, clip), "Opening the native preview");
                });
            }
        }
        surface.kind = StageSurfaceKind::native;
        // A texture of another asset must not appear under this clip, so the id stays 0 until the
        // open for this asset has finished.
        surface.textureId = nativeAssetId_ == asset.assetId ? nativeTextureId_.value_or(0) : 0;
        surface.key = asset.assetId;
        return surface;
    }
    // The view has left the 360 clip. While something is still moving or opening, the old texture
    // stays, which avoids dropping and reopening it when the view only passes over a gap.
    if (nativeTextureId_ && keepNativeTexture(assetPointer)) {
        writeFallbackTrace(QStringLiteral("hold"));
        surface.kind = StageSurfaceKind::heldNative;
        surface.textureId = *nativeTextureId_;
        surface.key = QString::number(surface.textureId);
        return surface;
    }
    if (nativeTextureId_) {
        writeFallbackTrace(QStringLiteral("schedule dispose"));
        // Disposal clears native fields and emits changed, so it waits until this build is over.
        // The texture is tested again because other work may have disposed it meanwhile.
        afterFrame([this] {
            if (nativeTextureId_) detach(disposeSphericalPreview(backgroundFallbackReason()), "Disposing the native preview");
        });
    }
    surface.kind = StageSurfaceKind::player;
    return surface;
}

}  // namespace kestrovan
