// Seeking, scrubbing, playing, volume and the recording hooks of the video workspace. Seeks are not
// serialised against each other: each takes a generation, and only the newest one publishes, clears
// the seek target and releases the native hold.

#include "app/composition/preview_composition_controller.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/timeline_audio_preview.h"
#include "app/util/stack_trace.h"
#include "app/widgets/workspace/video_workspace_state.h"

#include <QTimer>
#include "app/widgets/workspace/video_workspace_tasks.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

using workspace_tasks::detach;
using workspace_tasks::errorText;

namespace {

QString settleFailedLine(const std::exception_ptr& error) {
    return QStringLiteral("Paused Insta360 timeline seek settle failed: ") + errorText(error);
}

// Finds the position of a clip by its id with a linear scan. The result is -1 when the id is
// absent, and callers must test for that before passing the index to playlistIndexOf().
int sortedIndexOf(const std::vector<VideoClip>& sorted, const QString& clipId) {
    for (int i = 0; i < int(sorted.size()); ++i)
        if (sorted[i].clipId == clipId) return i;
    return -1;
}

}  // namespace

// ---- Reads

bool VideoWorkspaceState::isPaused() const {
    // Either side can make the workspace paused: the player's flag or the project's. Without a
    // project the player's flag decides alone.
    const ProjectState* project = held_.project;
    return !playerPlaying_ || (project && !project->isPlaying());
}

// The argument, when given, stands in for playerPlaying_. Scrubbing or a pending scrub preview
// counts as not playing even while both play flags are true.
bool VideoWorkspaceState::isActivelyPlaying(std::optional<bool> playing) const {
    if (!playing.value_or(playerPlaying_)) return false;
    const ProjectState* project = held_.project;
    if (!project) return true;
    return project->isPlaying() && !project->isScrubbing() && !project->scrubPreviewMs();
}

// Sources are tried in order: the scrub preview, the project's playhead during a scrub, then
// timelineMs_ held inside the timeline. With an end of 10000, a timelineMs_ of 12000 reads as
// 10000. An end of 0 leaves the value alone, since clamping to an empty timeline would turn every
// position into 0.
double VideoWorkspaceState::effectivePlayheadMs() const {
    const ProjectState* project = held_.project;
    if (!project) return timelineMs_;
    if (const std::optional<double> scrub = project->scrubPreviewMs()) return *scrub;
    if (project->isScrubbing()) return project->playheadMs();
    const double endMs = project->timelineEndMs();
    return endMs > 0 ? std::clamp(timelineMs_, 0.0, endMs) : timelineMs_;
}

// ---- Seeking

QCoro::Task<void> VideoWorkspaceState::seekPlayerClamped(double ms) {
    // Until the duration is known there is no range to clamp into, so the call does nothing. With
    // a duration of 60000, a request for -20.4 seeks to 0 and one for 75000 seeks to 60000.
    if (!player_ || playerDurationMs_ <= 0) co_return;
    const int64_t target = std::clamp<int64_t>(std::llround(ms), 0, playerDurationMs_);
    QCoro::Task<void> seeking = player_->seek(target);
    co_await std::move(seeking);
}

// Seeks by one of two routes. With a composition active, the controller does the work and no
// generation is taken. Otherwise the playlist player, the native preview and the audio preview are
// brought to the same point step by step, and each step first checks that no newer seek has
// started.
QCoro::Task<> VideoWorkspaceState::seekTimelineMs(double timelineMs) {
    // The shared flag is copied into the coroutine frame, so it can still be read after this
    // object is gone. It must be tested after a co_await before any member is touched.
    auto alive = alive_;
    ProjectState* project = held_.project;
    if (!project) co_return;

    if (compositionActive()) {
        project->setPlayheadMs(timelineMs);
        const ActiveSample sample = project->activeSampleAt(timelineMs);
        // In a gap there is no source time, so the timeline time stands in for it.
        const double sourceMs = sample.clip ? sample.sourceTimeMs : timelineMs;
        if (StudioState* studio = held_.studio) studio->notePlaybackPositionMs(sourceMs);
        setPlaybackView(std::llround(sourceMs), timelineMs);
        QCoro::Task<void> seeking = compositionController()->seek(timelineMs);
        co_await std::move(seeking);
        if (!*alive) co_return;
        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, !playerPlaying_, true);
        co_await std::move(syncing);
        co_return;
    }

    // Drops the waiting scrub target and makes a running pump step stale, so that an older scrub
    // position cannot be published over this seek.
    pendingPumpTargetMs_.reset();
    ++pumpGeneration_;
    const int generation = ++seekGeneration_;
    // The order matters: seekGeneration_ is read through this, which is valid only while *alive is
    // true.
    const auto current = [alive, generation, this] { return *alive && generation == seekGeneration_; };
    // Read once, before the first suspension, because the steps below pause the player themselves.
    // The whole seek then follows the state it was requested in.
    const bool paused = isPaused();
    seekTargetMs_ = timelineMs;
    project->setPlayheadMs(timelineMs);
    // The project may be destroyed while the seek is suspended; the QPointer then turns null,
    // where the raw pointer would dangle.
    QPointer<ProjectState> guard(project);

    // C++ does not allow co_await inside a catch handler. The exception is therefore kept here,
    // the native hold is released after the handler, and only then is it rethrown.
    std::exception_ptr failure;
    try {
        const ActiveSample sample = project->activeSampleAt(timelineMs);
        const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
        if (!sample.clip) {
            // A gap: the player goes as near as it can, the playhead stays where it was asked.
            if (!sorted.empty()) {
                // The timeline time is used directly as a player position and is cut to the loaded
                // media's duration. With no clips at all the player is left alone.
                QCoro::Task<void> seeking = seekPlayerClamped(timelineMs);
                co_await std::move(seeking);
                if (*alive && paused) {
                    QCoro::Task<void> pausing = pausePlayback();
                    co_await std::move(pausing);
                }
            }
            if (current() && guard) {
                seekTargetMs_.reset();
                guard->setPlayheadMs(timelineMs);
            }
        } else {
            // Two lookups are chained: the clip's place among the sorted clips, then its place in
            // the playlist. -1 from the first skips the second.
            const int clipIndex = sortedIndexOf(sorted, sample.clip->clipId);
            const int playlistIndex = clipIndex < 0 ? -1 : playlistIndexOf(sorted, clipIndex);
            const MediaAsset* assetPointer = project->assetById(sample.clip->assetId);
            if (playlistIndex < 0 || !assetPointer || !player_) {
                // The clip cannot be played, so the seek ends here. The playhead was already moved
                // above; only the seek target still has to be cleared.
                if (current()) seekTargetMs_.reset();
            } else {
                // The clip and the asset are copied because the project can change them while the
                // coroutine is suspended, and assetPointer refers to the project's own data.
                const VideoClip clip = *sample.clip;
                const MediaAsset asset = *assetPointer;
                const double sourceMs = sample.sourceTimeMs;
                const bool switching = playlistIndex != loadedClipIndex_;
                const int64_t position = std::llround(sourceMs);
                const bool native = shouldUseNativePreview(asset);
                bool holdTaken = false;
                bool done = false;

                if (!paused && switching && native) {
                    // Entering a 360 clip while playing: the native picture waits for the seek.
                    holdTaken = true;
                    nativePlayHold_ = true;
                    nativePlayDeferred_ = false;
                    nativePlaying_.reset();
                    // The local shared pointer keeps the backend alive through the pause, even if
                    // nativePreview_ is replaced meanwhile.
                    const std::shared_ptr<MethodChannelNativePreviewBackend> backend = nativePreview_;
                    QCoro::Task<void> pausing = backend->pause();
                    co_await std::move(pausing);
                    if (!*alive) co_return;
                }

                // Paused inside the clip that is already loaded: the view and the native frame are
                // updated at once, and the slower player seek is left to a detached task.
                if (paused && !switching && native) {
                    // The native frame is the picture; the player only keeps the clock and the sound.
                    if (current()) {
                        nativeNeedsSeek_ = true;
                        setPlaybackView(position, timelineMs);
                        emit changed();
                        guard->setPlayheadMs(timelineMs);
                        QCoro::Task<void> refreshing = refreshNativeFrame();
                        co_await std::move(refreshing);
                        if (!*alive) co_return;
                        // This task clears seekTargetMs_ when it has finished, which is why this
                        // branch does not clear it. The target thus stays set while the player is
                        // still catching up.
                        detach(settlePausedSeek(generation, position, timelineMs), "Settling a paused seek");
                        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, true, true);
                        co_await std::move(syncing);
                        if (!*alive) co_return;
                        QCoro::Task<void> volume = refreshPlayerVolume();
                        co_await std::move(volume);
                        if (!*alive) co_return;
                    }
                    done = true;
                }

                if (!done) {
                    if (switching) {
                        QCoro::Task<void> jumping = jumpToClip(playlistIndex);
                        co_await std::move(jumping);
                        if (!*alive) co_return;
                    }
                    // Once stopped is true the remaining steps are skipped, but control still runs
                    // down to the release of the hold, which ignores a stale generation by itself.
                    bool stopped = !current();
                    if (!stopped) {
                        QCoro::Task<void> seeking = player_->seek(position);
                        co_await std::move(seeking);
                        if (!*alive) co_return;
                    }
                    // After a clip change the same position is sent a second time when the delay
                    // has passed, provided this is still the newest seek.
                    if (!stopped && switching && current()) {
                        QCoro::Task<void> waiting = waitFor(*services_.timers, switchSeekDelayMs);
                        co_await std::move(waiting);
                        if (!*alive) co_return;
                        stopped = !current() || !player_;
                        if (!stopped) {
                            QCoro::Task<void> seeking = player_->seek(position);
                            co_await std::move(seeking);
                            if (!*alive) co_return;
                        }
                    }
                    // A paused seek ends with pause, wait, seek, pause. If the clip also changed,
                    // the player gets three seeks to the same position in all: one after the jump,
                    // one after the switch delay and one after the settle delay. Without a clip
                    // change it gets two.
                    if (!stopped && paused) {
                        QCoro::Task<void> pausing = pausePlayback();
                        co_await std::move(pausing);
                        if (!*alive) co_return;
                        stopped = !mounted_ || !current();
                        if (!stopped) {
                            QCoro::Task<void> waiting = waitFor(*services_.timers, pausedSettleDelayMs);
                            co_await std::move(waiting);
                            if (!*alive) co_return;
                            stopped = !current() || !player_;
                        }
                        if (!stopped) {
                            QCoro::Task<void> seeking = player_->seek(position);
                            co_await std::move(seeking);
                            if (!*alive) co_return;
                            QCoro::Task<void> pausing2 = pausePlayback();
                            co_await std::move(pausing2);
                            if (!*alive) co_return;
                        }
                    }
                    // Only the newest seek publishes its position. The awaits above may also have
                    // outlived the project, hence the test of guard.
                    if (!stopped && current() && guard) {
                        nativeNeedsSeek_ = true;
                        setPlaybackView(position, timelineMs);
                        // A seek that took the hold opens or updates the native preview at the new
                        // source time. A paused one only refreshes the frame, and a playing seek
                        // without the hold does neither.
                        if (holdTaken) {
                            if (const std::optional<SphericalViewport> viewport = previewViewportFor(clip, sourceMs)) {
                                QCoro::Task<void> opening = openOrUpdateNativePreview(asset, *viewport, sourceMs, clip);
                                co_await std::move(opening);
                                if (!*alive) co_return;
                            }
                        } else if (paused) {
                            QCoro::Task<void> refreshing = refreshNativeFrame();
                            co_await std::move(refreshing);
                            if (!*alive) co_return;
                        }
                        emit changed();
                        if (guard) guard->setPlayheadMs(timelineMs);
                        // The native calls above suspend, so a newer seek may have set its own
                        // target by now. Clearing without this test would erase that target.
                        if (current()) seekTargetMs_.reset();
                        // A paused seek forces the audio to pause and asks for a hard sync. A
                        // playing seek follows the player's state with a soft one.
                        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, paused, paused);
                        co_await std::move(syncing);
                        if (!*alive) co_return;
                        QCoro::Task<void> volume = refreshPlayerVolume();
                        co_await std::move(volume);
                        if (!*alive) co_return;
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    // A failed seek must not leave its target behind, but it may clear it only if no newer seek
    // owns it.
    if (failure && current()) seekTargetMs_.reset();
    // Runs after success and failure alike, so an error does not leave the native picture held.
    QCoro::Task<void> releasing = releaseNativeHold(generation);
    co_await std::move(releasing);
    if (failure) std::rethrow_exception(failure);
}

// The hold belongs to the newest seek, not to the one that took it. If seek 5 takes the hold and
// seek 6 starts before it ends, the release from 5 is ignored and the one from 6 lifts the hold,
// even though 6 never took it. The play state is worked out at release time, so a pause made
// during the seek counts.
QCoro::Task<void> VideoWorkspaceState::releaseNativeHold(int generation) {
    if (!nativePlayHold_ || generation != seekGeneration_) co_return;
    nativePlayHold_ = false;
    QCoro::Task<void> syncing = syncNativePlayState(isActivelyPlaying(), true);
    co_await std::move(syncing);
}

// Brings the player to rest at a position the native preview already shows: seek, pause, wait,
// seek, pause. Each suspension is followed by a check, so a newer seek or an unmount ends the
// sequence early. It runs detached, so failures are reported here and not rethrown.
QCoro::Task<void> VideoWorkspaceState::settlePausedSeek(int generation, int64_t positionMs, double timelineMs) {
    auto alive = alive_;
    const auto current = [alive, generation, this] { return *alive && mounted_ && generation == seekGeneration_; };
    std::exception_ptr failure;
    try {
        if (player_) {
            QCoro::Task<void> seeking = player_->seek(positionMs);
            co_await std::move(seeking);
            if (current() && player_) {
                QCoro::Task<void> pausing = player_->pause();
                co_await std::move(pausing);
                if (current()) {
                    QCoro::Task<void> waiting = waitFor(*services_.timers, pausedSettleDelayMs);
                    co_await std::move(waiting);
                    if (current() && player_) {
                        QCoro::Task<void> seeking2 = player_->seek(positionMs);
                        co_await std::move(seeking2);
                        if (current() && player_) {
                            QCoro::Task<void> pausing2 = player_->pause();
                            co_await std::move(pausing2);
                        }
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        // The failure of a superseded seek is only printed; the newest one is also reported.
        if (current()) reportPreviewFailure(failure);
        print(settleFailedLine(failure));
    }
    // Reached after a failure too, so the target is cleared whether or not the player got there.
    if (current()) {
        seekTargetMs_.reset();
        if (ProjectState* project = held_.project) project->setPlayheadMs(timelineMs);
    }
}

// ---- Scrubbing

void VideoWorkspaceState::requestTimelinePreviewSeek(double timelineMs) {
    ProjectState* project = held_.project;
    if (!project) return;
    // During a scrub the playhead itself moves. Otherwise only the scrub preview position is set
    // and the playhead stays where it is.
    if (project->isScrubbing()) project->setPlayheadMs(timelineMs);
    else project->setScrubPreviewMs(timelineMs);
    if (compositionActive()) {
        detach(compositionController()->seek(timelineMs), "Seeking the composition preview");
        detach(syncAudioPreview(timelineMs, true, true), "Synchronising the audio preview");
        return;
    }
    // Only the latest target is kept. If 100, 200 and 300 arrive while a step is running, the next
    // step goes to 300 and the other two are dropped.
    pendingPumpTargetMs_ = timelineMs;
    if (!seekPumpActive_) detach(drainPendingSeeks(), "Scrubbing the preview");
}

// Runs one pump step after another until no target is waiting. seekPumpActive_ keeps it to a
// single loop; it is set before the first suspension, so requests arriving meanwhile only replace
// the target.
QCoro::Task<void> VideoWorkspaceState::drainPendingSeeks() {
    auto alive = alive_;
    seekPumpActive_ = true;
    std::exception_ptr failure;
    try {
        while (*alive && mounted_ && pendingPumpTargetMs_) {
            // The slot is emptied before the step starts, so a value found in it later is a newer
            // request. pumpStep() uses this to give up early.
            const double target = *std::exchange(pendingPumpTargetMs_, std::nullopt);
            const int generation = ++pumpGeneration_;
            QCoro::Task<void> step = pumpStep(generation, target);
            co_await std::move(step);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    seekPumpActive_ = false;
    // A step that throws leaves the loop while a newer target may be waiting. A fresh loop picks
    // it up before the error is passed on; the flag has to be false by then.
    if (mounted_ && pendingPumpTargetMs_) detach(drainPendingSeeks(), "Scrubbing the preview");
    if (failure) std::rethrow_exception(failure);
}

// Shows one scrub position with as little work as possible: a native-only update where the texture
// already fits, otherwise a single player seek without the settle delays of seekTimelineMs(). It
// leaves seekTargetMs_ untouched.
QCoro::Task<void> VideoWorkspaceState::pumpStep(int generation, double timelineMs) {
    auto alive = alive_;
    ProjectState* project = held_.project;
    if (!project || generation != pumpGeneration_) co_return;
    const ActiveSample sample = project->activeSampleAt(timelineMs);
    // In a gap the player keeps its position. The project's playhead or scrub preview was already
    // moved by the request.
    if (!sample.clip) co_return;
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    const int clipIndex = sortedIndexOf(sorted, sample.clip->clipId);
    const int index = clipIndex < 0 ? -1 : playlistIndexOf(sorted, clipIndex);
    if (index < 0 || !player_) co_return;
    const VideoClip clip = *sample.clip;
    const double sourceMs = sample.sourceTimeMs;
    const int64_t position = std::llround(sourceMs);
    const bool paused = isPaused();
    const bool scrubbing = project->isScrubbing();
    const MediaAsset* assetPointer = project->assetById(clip.assetId);
    const std::optional<MediaAsset> asset = assetPointer ? std::optional<MediaAsset>(*assetPointer) : std::nullopt;
    const auto stepCurrent = [alive, generation, this] { return *alive && generation == pumpGeneration_; };

    if (scrubbing && index != loadedClipIndex_ && asset) {
        const MediaAsset* currentA = currentAsset();
        const std::optional<NativeSphericalPreviewSourceKind> kind = nativeSourceKindOf(*asset);
        const std::optional<NativeSphericalPreviewSourceKind> currentKind =
            currentA ? nativeSourceKindOf(*currentA) : std::nullopt;
        // Both clips must have a source kind for this shortcut. If either has none, the step goes
        // on to jumpToClip().
        if (kind && currentKind && *kind != *currentKind) {
            // Another kind of 360 source: the texture stays until the scrub ends.
            setPlaybackView(position, timelineMs);
            if (stepCurrent()) emit changed();
            co_return;
        }
    }
    // The open texture must belong to exactly this asset and clip and must not be in the middle of
    // opening. Then the viewport and the native seek are enough, and the player is not moved
    // during the scrub.
    if (scrubbing && index == loadedClipIndex_ && asset && nativeTextureId_ && nativeAssetId_ == asset->assetId &&
        nativeClipId_ == clip.clipId && !nativeOpening_ && shouldUseNativePreview(*asset)) {
        if (const std::optional<SphericalViewport> viewport = previewViewportFor(clip, sourceMs)) queueViewportPush(*viewport);
        seekNativePreview(sourceMs);
        setPlaybackView(position, timelineMs);
        if (stepCurrent()) emit changed();
        co_return;
    }
    if (index != loadedClipIndex_) {
        QCoro::Task<void> jumping = jumpToClip(index);
        co_await std::move(jumping);
        // A waiting target means that this position is already out of date, so the step ends and
        // the loop moves on to the newer one.
        if (!*alive || !mounted_ || !stepCurrent() || pendingPumpTargetMs_) co_return;
    }
    if (!player_) co_return;
    QCoro::Task<void> seeking = player_->seek(position);
    co_await std::move(seeking);
    if (!*alive || !mounted_ || !stepCurrent() || pendingPumpTargetMs_) co_return;
    if (paused && player_) {
        QCoro::Task<void> pausing = player_->pause();
        co_await std::move(pausing);
        if (!*alive || !mounted_ || !stepCurrent()) co_return;
    }
    nativeNeedsSeek_ = true;
    setPlaybackView(position, timelineMs);
    emit changed();
    // The audio preview is left alone during a scrub and synchronised only for a preview outside
    // one.
    if (!scrubbing) {
        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, paused, true);
        co_await std::move(syncing);
    }
}

// ---- Play and pause

void VideoWorkspaceState::handlePlayerPlaying(bool playing) {
    // The zero timer puts the probes off until control is back in the event loop. With this as its
    // context, the call is dropped if the object is destroyed first.
    if (!playing) QTimer::singleShot(0, this, [this] { runDeferredProbes(); });
    ProjectState* project = held_.project;
    std::optional<double> viewMs;
    if (!playing && project) {
        // On a stop the estimated time becomes the final position for the view, the playhead and
        // the audio. In a gap the last player position serves as the source position.
        viewMs = estimatedTimelineMs();
        const ActiveSample sample = project->activeSampleAt(*viewMs);
        const int64_t position = sample.clip ? int64_t(std::llround(sample.sourceTimeMs)) : playerPosition_;
        setPlaybackView(position, *viewMs, false);
        project->setPlayheadMs(*viewMs);
    }
    if (project) {
        project->setPlaying(playing);
        // A scrub preview left in place would make isActivelyPlaying() return false and pin
        // effectivePlayheadMs() to the old scrub position.
        if (playing) project->setScrubPreviewMs(std::nullopt);
    }
    // Must be set before the audio sync below, which reads this flag when playback starts.
    playerPlaying_ = playing;
    emit changed();
    updateNativeRefreshTimer();
    detach(syncNativePlayState(playing, false), "Sending the native play state");
    if (!project) return;
    if (!playing) {
        compositionWorld().resumePlaylistReload();
        scheduleThumbnailPump();
    }
    detach(syncAudioPreview(viewMs.value_or(timelineMs_), !playing, true), "Synchronising the audio preview");
    if (!playing && viewMs) {
        publishPlaybackView();
        requestNativeRefresh();
    }
}

// Clears the play flags before awaiting the player, so isPaused() is already true while the pause
// is under way. changed() is emitted only if the player's flag was set.
QCoro::Task<> VideoWorkspaceState::pausePlayback() {
    if (compositionActive()) detach(compositionController()->pause(), "Pausing the composition preview");
    if (ProjectState* project = held_.project) project->setPlaying(false);
    if (playerPlaying_) {
        playerPlaying_ = false;
        emit changed();
    }
    if (!player_) co_return;
    QCoro::Task<void> pausing = player_->pause();
    co_await std::move(pausing);
}

QCoro::Task<> VideoWorkspaceState::togglePlayPause() {
    if (compositionActive()) {
        QCoro::Task<void> toggling = compositionController()->isPlaying() ? compositionController()->pause() : compositionController()->play();
        co_await std::move(toggling);
        co_return;
    }
    if (!currentFilePath_ || !player_) co_return;
    // playerPlaying_ only picks the command here and is not changed by this method.
    QCoro::Task<void> toggling = playerPlaying_ ? player_->pause() : player_->play();
    co_await std::move(toggling);
}

// ---- Volume

double VideoWorkspaceState::effectivePlayerVolume() const {
    // Works on the 0 to 100 scale. Monitoring mute wins, then a clip whose linked audio is off
    // gives 0; in a gap the user's volume applies.
    if (monitoringMuted_) return 0;
    if (const ProjectState* project = held_.project) {
        const ActiveSample sample = project->activeSampleAt(timelineMs_);
        if (sample.clip && !sample.clip->linkedAudioEnabled) return 0;
    }
    return volume_;
}

QCoro::Task<void> VideoWorkspaceState::setVolume(double value) {
    auto alive = alive_;
    value = std::clamp(value, 0.0, 100.0);
    // Only values above 0 are remembered, so muting does not overwrite the level that toggleMute()
    // restores.
    if (value > 0) volumeBeforeMute_ = value;
    volume_ = value;
    emit changed();
    // The composition takes 0 to 1, so a volume of 60 is sent as 0.6.
    if (compositionActive()) detach(compositionController()->setVolume(std::clamp(value / 100.0, 0.0, 1.0)), "Setting the composition volume");
    QCoro::Task<void> applying = applyVolumes();
    co_await std::move(applying);
    if (!*alive || !held_.project) co_return;
    QCoro::Task<void> syncing = syncAudioPreview(timelineMs_, false, false);
    co_await std::move(syncing);
}

QCoro::Task<void> VideoWorkspaceState::toggleMute() {
    // Anything up to 0.1 counts as muted. From 35 the first call gives 0 and the second gives 35
    // again; with nothing remembered, defaultVolume is used.
    const double next = volume_ > 0.1 ? 0.0 : (volumeBeforeMute_ > 0 ? volumeBeforeMute_ : defaultVolume);
    QCoro::Task<void> setting = setVolume(next);
    co_await std::move(setting);
}

// Sends the volume to the player without comparing it first, unlike refreshPlayerVolume(). The
// audio preview gets the user's volume, not the effective one, so a clip with its linked audio off
// silences only the player.
QCoro::Task<void> VideoWorkspaceState::applyVolumes() {
    audioPreview_->setVolume(std::clamp(volume_ / 100.0, 0.0, 1.0));
    if (!player_) co_return;
    const double effective = effectivePlayerVolume();
    lastAppliedVolume_ = effective;
    QCoro::Task<void> setting = player_->setVolume(effective);
    co_await std::move(setting);
}

// Sends a volume only when the player's reported value is more than 0.5 off. If 40 was applied, 40
// is wanted and the player reports 40.3, nothing happens; if it reports 0, 40 is sent again. If
// the wanted value falls to 0 and the player already reports 0.2, only lastAppliedVolume_ is
// updated.
QCoro::Task<void> VideoWorkspaceState::refreshPlayerVolume() {
    audioPreview_->setVolume(std::clamp(volume_ / 100.0, 0.0, 1.0));
    if (!player_) co_return;
    const double effective = effectivePlayerVolume();
    const double reported = player_->volume();
    const bool changedFromApplied = !lastAppliedVolume_ || std::abs(effective - *lastAppliedVolume_) >= 0.5;
    if (!changedFromApplied && std::abs(effective - reported) < 0.5) co_return;
    lastAppliedVolume_ = effective;
    if (std::abs(effective - reported) <= 0.5) co_return;
    QCoro::Task<void> setting = player_->setVolume(effective);
    co_await std::move(setting);
}

void VideoWorkspaceState::maybeRefreshVolumeFromPosition() {
    const int64_t now = services_.nowMs();
    if (now - lastVolumeRefreshAt_ < volumeRefreshIntervalMs) return;
    // Stamped before the refresh starts, so calls during a slow refresh are held back as well.
    lastVolumeRefreshAt_ = now;
    detach(refreshPlayerVolume(), "Refreshing the player volume");
}

// Limits position updates during playback to one soft sync per audioSyncIntervalMs.
void VideoWorkspaceState::maybeSyncAudioWhilePlaying(double timelineMs) {
    const int64_t now = services_.nowMs();
    if (now - lastAudioSyncAt_ < audioSyncIntervalMs) return;
    lastAudioSyncAt_ = now;
    detach(syncAudioPreview(timelineMs, false, false), "Synchronising the audio preview");
}

// ---- Audio preview

QCoro::Task<void> VideoWorkspaceState::syncAudioPreview(double timelineMs, bool forcePause, bool hardSync) {
    const ProjectState* project = held_.project;
    if (!project) co_return;
    audioPreview_->setVolume(std::clamp(volume_ / 100.0, 0.0, 1.0));
    // forcePause can only stop the audio. When it is false, the audio follows playerPlaying_ and
    // may still be paused.
    const bool playing = forcePause ? false : playerPlaying_;
    audioSyncRequests_.push_back({timelineMs, playing, hardSync});
    // Keeps the request record bounded: the 257th entry causes the oldest 128 to be dropped, which
    // leaves 129.
    if (audioSyncRequests_.size() > 256) audioSyncRequests_.erase(audioSyncRequests_.begin(), audioSyncRequests_.begin() + 128);
    QCoro::Task<void> syncing = audioPreview_->sync(*project, timelineMs, playing, hardSync);
    co_await std::move(syncing);
}

QCoro::Task<> VideoWorkspaceState::requestAudioPreviewSync(bool hardSync) {
    if (!held_.project) co_return;
    QCoro::Task<void> syncing = syncAudioPreview(effectivePlayheadMs(), false, hardSync);
    co_await std::move(syncing);
}

// ---- Recording hooks

QCoro::Task<void> VideoWorkspaceState::beginRecordingPlayback(double timelineMs) {
    RecordingController* recording = held_.recording;
    // Set before applyVolumes() runs, because effectivePlayerVolume() reads it.
    monitoringMuted_ = recording && recording->monitoringMuted();
    audioPreview_->setSuppressed(monitoringMuted_);
    // The lambda object is gone once this statement ends, while its coroutine may still be
    // suspended. The values are therefore passed as parameters, which live in the coroutine frame;
    // captures would dangle.
    return [](VideoWorkspaceState* self, double ms, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        QCoro::Task<void> applying = self->applyVolumes();
        co_await std::move(applying);
        if (!*alive) co_return;
        if (self->currentFilePath_ && self->player_) {
            // If the player is already running there is no seek and no play call; only the volumes
            // and the audio sync are applied.
            if (!self->playerPlaying_) {
                QCoro::Task<void> seeking = self->seekTimelineMs(ms);
                co_await std::move(seeking);
                if (!*alive || !self->player_) co_return;
                QCoro::Task<void> playing = self->player_->play();
                co_await std::move(playing);
                if (!*alive || !self->player_) co_return;
            }
            if (self->monitoringMuted_) {
                QCoro::Task<void> silencing = self->player_->setVolume(0);
                co_await std::move(silencing);
                if (!*alive) co_return;
            }
        }
        QCoro::Task<void> syncing = self->syncAudioPreview(self->effectivePlayheadMs(), false, true);
        co_await std::move(syncing);
    }(this, timelineMs, alive_);
}

void VideoWorkspaceState::handleRecordingMonitoringMuteChanged() {
    RecordingController* recording = held_.recording;
    // Changes outside the recording phase are ignored here; beginRecordingPlayback() reads the
    // setting again when it is called.
    if (!recording || recording->phase() != RecordingPhase::recording) return;
    monitoringMuted_ = recording->monitoringMuted();
    audioPreview_->setSuppressed(monitoringMuted_);
    detach([](VideoWorkspaceState* self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        QCoro::Task<void> applying = self->applyVolumes();
        co_await std::move(applying);
        if (!*alive) co_return;
        QCoro::Task<void> syncing = self->syncAudioPreview(self->effectivePlayheadMs(), false, true);
        co_await std::move(syncing);
    }(this, alive_), "Applying the monitoring mute");
}

QCoro::Task<void> VideoWorkspaceState::endRecordingMonitoringMute() {
    // Cleared first, so that applyVolumes() computes the normal volume again and the hard sync
    // follows with the audio preview no longer suppressed.
    monitoringMuted_ = false;
    audioPreview_->setSuppressed(false);
    return [](VideoWorkspaceState* self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        QCoro::Task<void> applying = self->applyVolumes();
        co_await std::move(applying);
        if (!*alive) co_return;
        QCoro::Task<void> syncing = self->syncAudioPreview(self->effectivePlayheadMs(), false, true);
        co_await std::move(syncing);
    }(this, alive_);
}

void VideoWorkspaceState::reportPreviewFailure(std::exception_ptr error) {
    // The stack trace is taken here, at the point of reporting, not where the exception was
    // thrown.
    CrashReporting::instance().captureFailure(error, currentStackTrace(), FailureOperation::preview);
}

}  // namespace kestrovan
