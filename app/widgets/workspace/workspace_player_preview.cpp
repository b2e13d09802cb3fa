// Seeking, scrubbing, playing, volume and the recording hooks of the player world. Seeks are not
// serialised against each other: each takes a generation, and only the newest one publishes, clears
// the seek target and releases the native hold.

#include "app/widgets/workspace/workspace_player_preview.h"

#include "app/composition/preview_composition_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/timeline_audio_preview.h"
#include "app/util/background_task.h"
#include "app/widgets/stage/stage_overlays.h"
#include "app/widgets/workspace/workspace_hub.h"

#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

QString settleFailedLine(const std::exception_ptr& error) {
    return QStringLiteral("Paused Insta360 timeline seek settle failed: ") + exceptionText(error);
}

// Returns the position in timeline order, or -1 when the clip is absent. Both callers turn -1 into
// a playlist index of -1 and then leave the player alone.
int sortedIndexOf(const std::vector<VideoClip>& sorted, const QString& clipId) {
    for (int i = 0; i < int(sorted.size()); ++i)
        if (sorted[i].clipId == clipId) return i;
    return -1;
}

}  // namespace

// ---- Creation and disposal

WorkspacePlayerPreview::WorkspacePlayerPreview(WorkspaceHub& hub, const WorkspaceParts& parts, ValueNotifier<PlaybackViewState>& playbackView)
    : hub_(hub), parts_(parts), playbackView_(playbackView) {
    // Services are optional hooks. Without makePlayer, or when it throws, player_ stays null and
    // the object still works: the playhead, the composition preview and the audio preview do not
    // depend on it, so code here tests player_ before using it.
    const VideoWorkspaceServices& services = hub_.services();
    if (services.makePlayer) {
        try {
            player_ = services.makePlayer();
        } catch (...) {
            qWarning("The preview player could not be created: %s", qPrintable(exceptionText(std::current_exception())));
        }
    }
    // The decision is taken once per workspace. The marker of a GPU attempt is written only when a
    // file is really opened for GPU decoding: a run that never opens a video must not look like one
    // that crashed in the GPU path.
    if (services.decideDecoding) decodeDecision_ = services.decideDecoding().value_or(PreviewDecodeDecision{});
    if (player_) configurePreviewPlayer(*player_);
    // Created whether or not a player exists. The volume and sync methods below dereference
    // audioPreview_ without a test and rely on this.
    audioPreview_ = std::make_unique<TimelineAudioPreview>(services.makeAudioPlayer);
    connectPlayer();
}

WorkspacePlayerPreview::~WorkspacePlayerPreview() = default;

void WorkspacePlayerPreview::connectPlayer() {
    if (!player_) return;
    PreviewPlayer* p = player_.get();
    // The connections are kept so that disconnectPlayer can cut exactly these. Using this as the
    // context object also ends them when this object is destroyed.
    playerStreams_ = {
        connect(p, &PreviewPlayer::positionChanged, this, [this](qint64 ms) { handlePlayerPosition(ms); }),
        connect(p, &PreviewPlayer::durationChanged, this, [this](qint64 ms) { playerDurationMs_ = ms; }),
        connect(p, &PreviewPlayer::playingChanged, this, &WorkspacePlayerPreview::handlePlayerPlaying),
        connect(p, &PreviewPlayer::volumeChanged, this, &WorkspacePlayerPreview::handlePlayerVolume),
        connect(p, &PreviewPlayer::videoParamsChanged, this, &WorkspacePlayerPreview::handleVideoParams),
        connect(p, &PreviewPlayer::playlistIndexChanged, this, &WorkspacePlayerPreview::handlePlaylistIndex),
    };
    // Prefetching only smooths the step to the next playlist entry, so a player that rejects the
    // property is still usable and the error is dropped.
    try {
        player_->setProperty(QStringLiteral("prefetch-playlist"), QStringLiteral("yes"));
    } catch (...) {
    }
}

// Detaches from the player's signals without stopping or releasing the player itself. The switch
// timer goes with them.
void WorkspacePlayerPreview::disconnectPlayer() {
    for (const QMetaObject::Connection& c : playerStreams_) disconnect(c);
    playerStreams_.clear();
    switchTimer_.reset();
}

// The timers are dropped before the audio preview and the player are disposed. player_ is not
// reset here, so a non-null player_ does not tell whether dispose has already run.
void WorkspacePlayerPreview::dispose() {
    thumbnailTimer_.reset();
    publishTimer_.reset();
    switchTimer_.reset();
    if (audioPreview_) audioPreview_->dispose();
    if (player_) player_->dispose();
}

// Runs at construction and again from applyRecordingPhase, which relies on it to put video-sync
// back after a recording. A property added here is therefore reapplied at that moment too.
void WorkspacePlayerPreview::configurePreviewPlayer(PreviewPlayer& player) {
    for (const auto& [name, value] :
         {std::pair{"video-sync", "display-vdrop"}, std::pair{"interpolation", "no"}, std::pair{"framedrop", "vo"},
          std::pair{"vd-lavc-threads", "0"}}) {
        // The try sits inside the loop so that one rejected property does not keep the remaining
        // ones from being set.
        try {
            player.setProperty(QString::fromLatin1(name), QString::fromLatin1(value));
        } catch (...) {
        }
    }
}

int64_t WorkspacePlayerPreview::nowMs() const { return hub_.services().nowMs(); }

DelayTimers& WorkspacePlayerPreview::timers() const { return hub_.delayTimers(); }

void WorkspacePlayerPreview::print(const QString& line) const {
    const VideoWorkspaceServices& services = hub_.services();
    if (services.printLine) services.printLine(line);
    else qWarning().noquote() << line;
}

// ---- Reads

bool WorkspacePlayerPreview::isPaused() const {
    // Either side is enough to count as paused: a player that has stopped, or a project that says
    // it is not playing while the player has yet to follow. Without a project the player flag
    // decides alone.
    const ProjectState* project = hub_.held().project;
    return !playerPlaying_ || (project && !project->isPlaying());
}

// Stricter than the opposite of isPaused: a scrub in progress or a set scrub preview time also
// counts as not playing. The argument replaces playerPlaying_ when a caller knows a newer state
// than the stored one.
bool WorkspacePlayerPreview::isActivelyPlaying(std::optional<bool> playing) const {
    if (!playing.value_or(playerPlaying_)) return false;
    const ProjectState* project = hub_.held().project;
    if (!project) return true;
    return project->isPlaying() && !project->isScrubbing() && !project->scrubPreviewMs();
}

double WorkspacePlayerPreview::effectivePlayheadMs() const {
    const ProjectState* project = hub_.held().project;
    if (!project) return timelineMs_;
    // The namespace prefix is needed, because inside the class the plain name would find this
    // method and not the free function.
    return kestrovan::effectivePlayheadMs(*project, PlaybackViewState{playerPosition_, timelineMs_});
}

// ---- Seeking

QCoro::Task<void> WorkspacePlayerPreview::seekPlayerClamped(double ms) {
    // A duration of zero means the player has not reported one yet. There is then no range to
    // clamp to, so the seek is skipped.
    if (!player_ || playerDurationMs_ <= 0) co_return;
    // With a duration of 10000, a request for 12345.6 rounds to 12346 and becomes 10000, and -5
    // becomes 0.
    const int64_t target = std::clamp<int64_t>(std::llround(ms), 0, playerDurationMs_);
    QCoro::Task<void> seeking = player_->seek(target);
    co_await std::move(seeking);
}

QCoro::Task<> WorkspacePlayerPreview::seekTimelineMs(double timelineMs) {
    // The token is shared with the coroutine frame and outlives this object. After each suspension
    // *alive has to be tested before any member is touched, since the workspace may have been
    // destroyed in the meantime.
    auto alive = hub_.aliveToken();
    ProjectState* project = hub_.held().project;
    if (!project) co_return;

    if (parts_.composition().compositionActive()) {
        // Playhead and view move before the composition seek is awaited, so the interface follows
        // the request at once and does not wait for the picture.
        project->setPlayheadMs(timelineMs);
        const ActiveSample sample = project->activeSampleAt(timelineMs);
        // A gap has no source time, so the timeline time stands in for it in the note to the
        // studio and in the published view.
        const double sourceMs = sample.clip ? sample.sourceTimeMs : timelineMs;
        if (StudioState* studio = hub_.held().studio) studio->notePlaybackPositionMs(sourceMs);
        setPlaybackView(std::llround(sourceMs), timelineMs);
        QCoro::Task<void> seeking = parts_.composition().compositionController()->seek(timelineMs);
        co_await std::move(seeking);
        if (!*alive) co_return;
        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, !playerPlaying_, true);
        co_await std::move(syncing);
        co_return;
    }

    // An explicit seek outranks scrubbing. Dropping the waiting target leaves the pump nothing
    // more to fetch, and the raised pump generation makes a step already in flight stop at its
    // next check.
    pendingPumpTargetMs_.reset();
    ++pumpGeneration_;
    const int generation = ++seekGeneration_;
    // Tests the token first, so the generation is not read through a dead this. It turns false as
    // soon as another seek has started.
    const auto current = [alive, generation, this] { return *alive && generation == seekGeneration_; };
    // Sampled once, before the first suspension. The steps below change the playing flags
    // themselves, pausePlayback for one, so asking again later could give another answer than the
    // one the user started from.
    const bool paused = isPaused();
    seekTargetMs_ = timelineMs;
    project->setPlayheadMs(timelineMs);
    // The project can be destroyed while this coroutine is suspended. The guarded pointer then
    // becomes null, where the raw one would dangle.
    QPointer<ProjectState> guard(project);

    // C++ does not allow co_await inside a catch handler. The exception is therefore stored, the
    // native hold is released after the handler, and only then is it thrown again.
    std::exception_ptr failure;
    try {
        const ActiveSample sample = project->activeSampleAt(timelineMs);
        const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
        if (!sample.clip) {
            // A gap: the player goes as near as it can, the playhead stays where it was asked.
            if (!sorted.empty()) {
                // The timeline time is used directly as a player position and is limited to the
                // duration of whatever is loaded, since no clip offers a source time here.
                QCoro::Task<void> seeking = seekPlayerClamped(timelineMs);
                co_await std::move(seeking);
                if (*alive && paused) {
                    QCoro::Task<void> pausing = pausePlayback();
                    co_await std::move(pausing);
                }
            }
            // A seek that was overtaken leaves the target and the view to its successor.
            if (current() && guard) {
                seekTargetMs_.reset();
                guard->setPlayheadMs(timelineMs);
                // The stage follows the published timeline time: it shows the gap's time, not the last clip's.
                setPlaybackView(playerPosition_, timelineMs);
            }
        } else {
            const int clipIndex = sortedIndexOf(sorted, sample.clip->clipId);
            // Timeline order and playlist order are separate numberings. loadedClipIndex_ belongs
            // to the second, so the sorted index has to be translated before the two are compared.
            const int playlistIndex = clipIndex < 0 ? -1 : playlistIndexOf(sorted, clipIndex);
            const MediaAsset* assetPointer = project->assetById(sample.clip->assetId);
            if (playlistIndex < 0 || !assetPointer || !player_) {
                // There is nothing to play for this clip. The target is cleared so that it does
                // not stay set, while the playhead keeps the requested time given to it above.
                if (current()) seekTargetMs_.reset();
            } else {
                // Clip and asset are copied before the first suspension. The project's own data
                // may be edited or removed while a seek is awaited, and assetPointer could then
                // point at nothing.
                const VideoClip clip = *sample.clip;
                const MediaAsset asset = *assetPointer;
                const double sourceMs = sample.sourceTimeMs;
                // True when another playlist entry has to be loaded first. Together with paused
                // and native it picks the path: a paused native clip that is already loaded takes
                // the short one, the rest go through the player.
                const bool switching = playlistIndex != loadedClipIndex_;
                const int64_t position = std::llround(sourceMs);
                const bool native = parts_.native().shouldUseNativePreview(asset);
                // Remembers that this seek asked for the hold, because the publishing step below
                // then has to open the native preview for the new clip and not just refresh it.
                bool holdTaken = false;
                bool done = false;

                if (!paused && switching && native) {
                    // Entering a 360 clip while playing: the native picture waits for the seek.
                    holdTaken = true;
                    QCoro::Task<void> holding = parts_.native().holdPlayForSeek();
                    co_await std::move(holding);
                    if (!*alive) co_return;
                }

                // Here the picture is published before the player has moved. The slow player seek
                // runs in the background through settlePausedSeek, which also takes over clearing
                // the seek target.
                if (paused && !switching && native) {
                    // The native frame is the picture; the player only keeps the clock and the sound.
                    if (current()) {
                        // The stale mark is set before refreshNativeFrame is called, so that the
                        // refresh happens with the new position already requested.
                        parts_.native().markNeedsSeek();
                        setPlaybackView(position, timelineMs);
                        hub_.notifyChanged();
                        guard->setPlayheadMs(timelineMs);
                        QCoro::Task<void> refreshing = parts_.native().refreshNativeFrame();
                        co_await std::move(refreshing);
                        if (!*alive) co_return;
                        hub_.backgroundWork().run(settlePausedSeek(generation, position, timelineMs), "Settling a paused seek");
                        // Forced pause and hard sync: the sound is set to the new time without
                        // being started.
                        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, true, true);
                        co_await std::move(syncing);
                        if (!*alive) co_return;
                        QCoro::Task<void> volume = refreshPlayerVolume();
                        co_await std::move(volume);
                        if (!*alive) co_return;
                    }
                    // Set even when a newer seek has taken over, so that an outdated request does
                    // not fall through to the player path.
                    done = true;
                }

                if (!done) {
                    if (switching) {
                        QCoro::Task<void> jumping = jumpToClip(playlistIndex);
                        co_await std::move(jumping);
                        if (!*alive) co_return;
                    }
                    // From here on stopped means that a newer seek has taken over or the player is
                    // gone. The remaining steps are then skipped, but control still reaches the
                    // hold release at the end.
                    bool stopped = !current();
                    if (!stopped) {
                        QCoro::Task<void> seeking = player_->seek(position);
                        co_await std::move(seeking);
                        if (!*alive) co_return;
                    }
                    // After a clip switch the same position is sought a second time,
                    // switchSeekDelayMs later, so that it also holds when the first seek reached
                    // the player while the new entry was still loading. A seek within the loaded
                    // clip needs no repeat.
                    if (!stopped && switching && current()) {
                        QCoro::Task<void> waiting = waitFor(timers(), switchSeekDelayMs);
                        co_await std::move(waiting);
                        if (!*alive) co_return;
                        stopped = !current() || !player_;
                        if (!stopped) {
                            QCoro::Task<void> seeking = player_->seek(position);
                            co_await std::move(seeking);
                            if (!*alive) co_return;
                        }
                    }
                    // A paused seek is done as pause, wait, seek, pause. The wait gives the player
                    // time to settle, the repeated seek corrects a position that drifted
                    // meanwhile, and the last pause covers a player that resumed on seeking.
                    if (!stopped && paused) {
                        QCoro::Task<void> pausing = pausePlayback();
                        co_await std::move(pausing);
                        if (!*alive) co_return;
                        // Unlike the helper in settlePausedSeek, current() here does not look at
                        // whether the workspace is mounted, so that is tested separately.
                        stopped = !hub_.isMounted() || !current();
                        if (!stopped) {
                            QCoro::Task<void> waiting = waitFor(timers(), pausedSettleDelayMs);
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
                    // The view is published only now, with the player at its position. Publishing
                    // earlier would show a time whose picture has not arrived.
                    if (!stopped && current() && guard) {
                        parts_.native().markNeedsSeek();
                        setPlaybackView(position, timelineMs);
                        // Three cases: a held clip gets its native preview opened at the new
                        // viewport, a paused one gets a single fresh frame, and a playing one
                        // without a hold needs neither because its picture moves on by itself.
                        if (holdTaken) {
                            if (const std::optional<SphericalViewport> viewport = parts_.native().previewViewportFor(clip, sourceMs)) {
                                QCoro::Task<void> opening = parts_.native().openOrUpdateNativePreview(asset, *viewport, sourceMs, clip);
                                co_await std::move(opening);
                                if (!*alive) co_return;
                            }
                        } else if (paused) {
                            QCoro::Task<void> refreshing = parts_.native().refreshNativeFrame();
                            co_await std::move(refreshing);
                            if (!*alive) co_return;
                        }
                        hub_.notifyChanged();
                        // The playhead is written again because listeners and awaited calls may
                        // have moved it since the start. The target is cleared after that, so the
                        // requested time is in place before the seek counts as finished.
                        if (guard) guard->setPlayheadMs(timelineMs);
                        if (current()) seekTargetMs_.reset();
                        // When paused, the sound is stopped and placed exactly. When playing, both
                        // flags are false and the sound follows the player's state with a soft
                        // sync.
                        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, paused, paused);
                        co_await std::move(syncing);
                        if (!*alive) co_return;
                        // The clip under the playhead may have its linked audio switched off, so
                        // the player's volume has to be worked out again after the jump.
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
    // Without this a failed seek would leave its target set. A newer seek has put its own target
    // there, which must stay.
    if (failure && current()) seekTargetMs_.reset();
    // Reached on success, failure, gap and overtaken seeks alike. Leaving it out on one of these
    // paths could keep the native picture held.
    QCoro::Task<void> releasing = releaseNativeHold(generation);
    co_await std::move(releasing);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> WorkspacePlayerPreview::releaseNativeHold(int generation) {
    // An overtaken seek leaves the hold to the newest one, even if it took the hold itself. When
    // endPlayHold reports that nothing was held, no play state is sent.
    if (generation != seekGeneration_ || !parts_.native().endPlayHold()) co_return;
    // The play state is read at this moment and not when the seek began, so a pause made during
    // the seek is respected.
    QCoro::Task<void> syncing = parts_.native().syncNativePlayState(isActivelyPlaying(), true);
    co_await std::move(syncing);
}

// The player's half of a paused native seek: seek, pause, wait, seek, pause. It runs beside the
// seek that started it and shares that seek's generation, so a newer seek ends it at the next
// check.
QCoro::Task<void> WorkspacePlayerPreview::settlePausedSeek(int generation, int64_t positionMs, double timelineMs) {
    auto alive = hub_.aliveToken();
    const auto current = [alive, generation, this] { return *alive && hub_.isMounted() && generation == seekGeneration_; };
    std::exception_ptr failure;
    try {
        if (player_) {
            QCoro::Task<void> seeking = player_->seek(positionMs);
            co_await std::move(seeking);
            if (current() && player_) {
                // Calls the player directly and not pausePlayback, so the project's flags stay as
                // they are and no change is announced for what is background work.
                QCoro::Task<void> pausing = player_->pause();
                co_await std::move(pausing);
                if (current()) {
                    QCoro::Task<void> waiting = waitFor(timers(), pausedSettleDelayMs);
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
        // A failure of an overtaken seek no longer concerns the user and goes to the printed log
        // alone. The newest one is also reported through the hub.
        if (current()) hub_.reportCapturedFailure(failure, FailureOperation::preview);
        print(settleFailedLine(failure));
    }
    // Runs after a failure too, so the target is not left set when the player refused the seek.
    if (current()) {
        seekTargetMs_.reset();
        if (ProjectState* project = hub_.held().project) project->setPlayheadMs(timelineMs);
    }
}

// ---- Scrubbing

void WorkspacePlayerPreview::requestTimelinePreviewSeek(double timelineMs) {
    ProjectState* project = hub_.held().project;
    if (!project) return;
    // While scrubbing, the playhead itself follows the pointer. Otherwise only the preview time is
    // set and the playhead keeps its place.
    if (project->isScrubbing()) project->setPlayheadMs(timelineMs);
    else project->setScrubPreviewMs(timelineMs);
    if (parts_.composition().compositionActive()) {
        hub_.backgroundWork().run(parts_.composition().compositionController()->seek(timelineMs), "Seeking the composition preview");
        hub_.backgroundWork().run(syncAudioPreview(timelineMs, true, true), "Synchronising the audio preview");
        return;
    }
    // One slot, the latest request wins. If 100, 200 and 300 arrive while the step for 100 is
    // running, 200 is overwritten and the pump goes straight to 300.
    pendingPumpTargetMs_ = timelineMs;
    // At most one pump is started. QCoro tasks begin running when called, so seekPumpActive_ is
    // already set when this line is done and the next request just leaves its target in the slot.
    if (!seekPumpActive_) hub_.backgroundWork().run(drainPendingSeeks(), "Scrubbing the preview");
}

QCoro::Task<void> WorkspacePlayerPreview::drainPendingSeeks() {
    auto alive = hub_.aliveToken();
    seekPumpActive_ = true;
    std::exception_ptr failure;
    try {
        while (*alive && hub_.isMounted() && pendingPumpTargetMs_) {
            // The slot is emptied before the step starts. A value found there later is therefore a
            // newer request, and pumpStep uses that to give up early.
            const double target = *std::exchange(pendingPumpTargetMs_, std::nullopt);
            const int generation = ++pumpGeneration_;
            QCoro::Task<void> step = pumpStep(generation, target);
            co_await std::move(step);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    // Cleared after a failure as well, since otherwise later requests would fill the slot with no
    // pump to empty it.
    seekPumpActive_ = false;
    // A target can still be waiting here if a step threw while a newer request was stored. A new
    // pump takes it before the failure is passed on.
    if (hub_.isMounted() && pendingPumpTargetMs_) hub_.backgroundWork().run(drainPendingSeeks(), "Scrubbing the preview");
    if (failure) std::rethrow_exception(failure);
}

// One scrub step. It has its own generation, separate from that of explicit seeks: seekTimelineMs
// raises both, so it can cancel a step, but a step does not cancel an explicit seek.
QCoro::Task<void> WorkspacePlayerPreview::pumpStep(int generation, double timelineMs) {
    auto alive = hub_.aliveToken();
    ProjectState* project = hub_.held().project;
    if (!project || generation != pumpGeneration_) co_return;
    const ActiveSample sample = project->activeSampleAt(timelineMs);
    // Over a gap nothing is sought or published, so the last picture stays.
    if (!sample.clip) co_return;
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    const int clipIndex = sortedIndexOf(sorted, sample.clip->clipId);
    const int index = clipIndex < 0 ? -1 : playlistIndexOf(sorted, clipIndex);
    if (index < 0 || !player_) co_return;
    const VideoClip clip = *sample.clip;
    const double sourceMs = sample.sourceTimeMs;
    const int64_t position = std::llround(sourceMs);
    // Taken before the first suspension, like the scrubbing flag below, so one step acts on one
    // consistent state.
    const bool paused = isPaused();
    const bool scrubbing = project->isScrubbing();
    const MediaAsset* assetPointer = project->assetById(clip.assetId);
    const std::optional<MediaAsset> asset = assetPointer ? std::optional<MediaAsset>(*assetPointer) : std::nullopt;
    const auto stepCurrent = [alive, generation, this] { return *alive && generation == pumpGeneration_; };

    // Applies when the scrub enters a clip other than the loaded one. If both sources have a
    // native kind and the kinds differ, only the time is published and the player stays on its
    // clip. In the other cases the step goes on and switches clips.
    if (scrubbing && index != loadedClipIndex_ && asset) {
        const MediaAsset* currentA = currentAsset();
        const std::optional<NativeSphericalPreviewSourceKind> kind = parts_.native().nativeSourceKindOf(*asset);
        const std::optional<NativeSphericalPreviewSourceKind> currentKind =
            currentA ? parts_.native().nativeSourceKindOf(*currentA) : std::nullopt;
        if (kind && currentKind && *kind != *currentKind) {
            // Another kind of 360 source: the texture stays until the scrub ends.
            setPlaybackView(position, timelineMs);
            if (stepCurrent()) hub_.notifyChanged();
            co_return;
        }
    }
    // The native preview already shows this clip, so a viewport push and a native seek are enough.
    // The player is not moved, which spares a decoder seek for each pointer movement.
    if (scrubbing && index == loadedClipIndex_ && asset && parts_.native().showsClip(*asset, clip) &&
        parts_.native().shouldUseNativePreview(*asset)) {
        if (const std::optional<SphericalViewport> viewport = parts_.native().previewViewportFor(clip, sourceMs)) parts_.native().queueViewportPush(*viewport);
        parts_.native().seekNativePreview(sourceMs);
        setPlaybackView(position, timelineMs);
        if (stepCurrent()) hub_.notifyChanged();
        co_return;
    }
    if (index != loadedClipIndex_) {
        QCoro::Task<void> jumping = jumpToClip(index);
        co_await std::move(jumping);
        // A newer target makes this step pointless, so it stops before the player seek and the
        // pump moves on to the newer time.
        if (!*alive || !hub_.isMounted() || !stepCurrent() || pendingPumpTargetMs_) co_return;
    }
    if (!player_) co_return;
    QCoro::Task<void> seeking = player_->seek(position);
    co_await std::move(seeking);
    // The same test after the seek: during a fast scrub intermediate positions are not published,
    // and the view jumps to the newer one.
    if (!*alive || !hub_.isMounted() || !stepCurrent() || pendingPumpTargetMs_) co_return;
    if (paused && player_) {
        QCoro::Task<void> pausing = player_->pause();
        co_await std::move(pausing);
        if (!*alive || !hub_.isMounted() || !stepCurrent()) co_return;
    }
    parts_.native().markNeedsSeek();
    setPlaybackView(position, timelineMs);
    hub_.notifyChanged();
    // No sound is synchronised while the pointer is dragged. Outside a scrub it is placed exactly,
    // and it stays silent if playback was paused.
    if (!scrubbing) {
        QCoro::Task<void> syncing = syncAudioPreview(timelineMs, paused, true);
        co_await std::move(syncing);
    }
}

// ---- Play and pause

void WorkspacePlayerPreview::handlePlayerPlaying(bool playing) {
    // Deferred to the next turn of the event loop, so the probes do not start inside the player's
    // signal. With this as the context, the call is dropped if the object is destroyed first.
    if (!playing) QTimer::singleShot(0, this, [this] { parts_.import().runDeferredProbes(); });
    ProjectState* project = hub_.held().project;
    std::optional<double> viewMs;
    if (!playing && project) {
        // The stopping point is estimated first, before the playing flags below are changed. The
        // same value then goes to the view, the playhead and the audio sync, so they agree on
        // where playback stopped.
        viewMs = estimatedTimelineMs();
        const ActiveSample sample = project->activeSampleAt(*viewMs);
        // In a gap there is no source time to convert to, so the last position known from the
        // player is kept.
        const int64_t position = sample.clip ? int64_t(std::llround(sample.sourceTimeMs)) : playerPosition_;
        setPlaybackView(position, *viewMs, false);
        project->setPlayheadMs(*viewMs);
    }
    if (project) {
        project->setPlaying(playing);
        // A preview time left from before would make isActivelyPlaying answer false during
        // playback.
        if (playing) project->setScrubPreviewMs(std::nullopt);
    }
    // Set before notifyChanged, so listeners that ask isPaused or isActivelyPlaying get the new
    // state.
    playerPlaying_ = playing;
    hub_.notifyChanged();
    parts_.native().updateRefreshTimer();
    hub_.backgroundWork().run(parts_.native().syncNativePlayState(playing, false), "Sending the native play state");
    if (!project) return;
    if (!playing) {
        // Playlist reloads and thumbnails are taken up again once playback has stopped.
        parts_.composition().resumePlaylistReload();
        scheduleThumbnailPump();
    }
    // On stopping, the estimate computed above is used and the sound is forced to pause. On
    // starting, the current timeline time is used. Both are hard syncs.
    hub_.backgroundWork().run(syncAudioPreview(viewMs.value_or(timelineMs_), !playing, true), "Synchronising the audio preview");
    if (!playing && viewMs) {
        publishPlaybackView();
        parts_.native().requestNativeRefresh();
    }
}

// The flags change before the player is asked, so the interface shows the pause at once. Without a
// player the method still leaves project and flag in the paused state.
QCoro::Task<> WorkspacePlayerPreview::pausePlayback() {
    if (parts_.composition().compositionActive()) hub_.backgroundWork().run(parts_.composition().compositionController()->pause(), "Pausing the composition preview");
    if (ProjectState* project = hub_.held().project) project->setPlaying(false);
    if (playerPlaying_) {
        playerPlaying_ = false;
        hub_.notifyChanged();
    }
    if (!player_) co_return;
    QCoro::Task<void> pausing = player_->pause();
    co_await std::move(pausing);
}

QCoro::Task<> WorkspacePlayerPreview::togglePlayPause() {
    if (parts_.composition().compositionActive()) {
        QCoro::Task<void> toggling = parts_.composition().compositionController()->isPlaying() ? parts_.composition().compositionController()->pause() : parts_.composition().compositionController()->play();
        co_await std::move(toggling);
        co_return;
    }
    if (!currentFilePath_ || !player_) co_return;
    // No flag is changed here. The player announces the result through playingChanged, and
    // handlePlayerPlaying updates the project and the rest from there.
    QCoro::Task<void> toggling = playerPlaying_ ? player_->pause() : player_->play();
    co_await std::move(toggling);
}

// ---- Volume

double WorkspacePlayerPreview::effectivePlayerVolume() const {
    // The monitoring mute comes before the clip's own setting and leaves volume_ untouched, so the
    // user's level is still there when recording ends. The result is on a scale of 0 to 100.
    if (monitoringMuted_) return 0;
    if (const ProjectState* project = hub_.held().project) {
        const ActiveSample sample = project->activeSampleAt(timelineMs_);
        if (sample.clip && !sample.clip->linkedAudioEnabled) return 0;
    }
    return volume_;
}

QCoro::Task<void> WorkspacePlayerPreview::setVolume(double value) {
    auto alive = hub_.aliveToken();
    value = std::clamp(value, 0.0, 100.0);
    // Zero is not remembered, which lets toggleMute go through this same method and still find the
    // level to return to.
    if (value > 0) volumeBeforeMute_ = value;
    volume_ = value;
    hub_.notifyChanged();
    if (parts_.composition().compositionActive()) hub_.backgroundWork().run(parts_.composition().compositionController()->setVolume(compositionVolume()), "Setting the composition volume");
    QCoro::Task<void> applying = applyVolumes();
    co_await std::move(applying);
    if (!*alive || !hub_.held().project) co_return;
    // Soft and without a forced pause: a volume change should not make running sound jump or stop.
    QCoro::Task<void> syncing = syncAudioPreview(timelineMs_, false, false);
    co_await std::move(syncing);
}

QCoro::Task<void> WorkspacePlayerPreview::toggleMute() {
    // At 60 the first call gives 0 and the second brings back 60. Anything up to 0.1 counts as
    // muted already. If no level above zero was remembered, defaultVolume is used.
    const double next = volume_ > 0.1 ? 0.0 : (volumeBeforeMute_ > 0 ? volumeBeforeMute_ : defaultVolume);
    QCoro::Task<void> setting = setVolume(next);
    co_await std::move(setting);
}

QCoro::Task<void> WorkspacePlayerPreview::applyVolumes() {
    // The audio preview takes 0 to 1, so 50 becomes 0.5. It gets the user's level even during a
    // monitoring mute, because there it is silenced through setSuppressed.
    audioPreview_->setVolume(std::clamp(volume_ / 100.0, 0.0, 1.0));
    if (!player_) co_return;
    const double effective = effectivePlayerVolume();
    // Recorded before the await, so a refresh that runs in between compares against the new level
    // and not the old one.
    lastAppliedVolume_ = effective;
    QCoro::Task<void> setting = player_->setVolume(effective);
    co_await std::move(setting);
}

// The sparing counterpart of applyVolumes, called after seeks and at intervals during playback. It
// sends a volume to the player only when the difference is worth it.
QCoro::Task<void> WorkspacePlayerPreview::refreshPlayerVolume() {
    audioPreview_->setVolume(std::clamp(volume_ / 100.0, 0.0, 1.0));
    if (!player_) co_return;
    const double effective = effectivePlayerVolume();
    const double reported = player_->volume();
    // Example: 80 was applied and the playhead enters a clip without linked audio. The effective
    // volume is 0, the difference is 80, and 0 is sent. With 80 wanted, 80 applied and 80.3
    // reported, nothing happens.
    const bool changedFromApplied = !lastAppliedVolume_ || std::abs(effective - *lastAppliedVolume_) >= 0.5;
    if (!changedFromApplied && std::abs(effective - reported) < 0.5) co_return;
    lastAppliedVolume_ = effective;
    // The wanted level has changed, but the player is already there. The new level is remembered
    // and no call is made.
    if (std::abs(effective - reported) <= 0.5) co_return;
    QCoro::Task<void> setting = player_->setVolume(effective);
    co_await std::move(setting);
}

void WorkspacePlayerPreview::maybeRefreshVolumeFromPosition() {
    const int64_t now = nowMs();
    if (now - lastVolumeRefreshAt_ < volumeRefreshIntervalMs) return;
    // The time is stored when the refresh starts, not when it ends, so a slow refresh does not
    // lengthen the interval.
    lastVolumeRefreshAt_ = now;
    hub_.backgroundWork().run(refreshPlayerVolume(), "Refreshing the player volume");
}

void WorkspacePlayerPreview::maybeSyncAudioWhilePlaying(double timelineMs) {
    const int64_t now = nowMs();
    if (now - lastAudioSyncAt_ < audioSyncIntervalMs) return;
    lastAudioSyncAt_ = now;
    // During playback the sound is synchronised softly at intervals, while starts, stops and
    // recordings ask for a hard sync.
    hub_.backgroundWork().run(syncAudioPreview(timelineMs, false, false), "Synchronising the audio preview");
}

// ---- Audio preview

QCoro::Task<void> WorkspacePlayerPreview::syncAudioPreview(double timelineMs, bool forcePause, bool hardSync) {
    const ProjectState* project = hub_.held().project;
    if (!project) co_return;
    audioPreview_->setVolume(std::clamp(volume_ / 100.0, 0.0, 1.0));
    // forcePause overrides a playing player. Without it the sound follows the player's flag.
    const bool playing = forcePause ? false : playerPlaying_;
    audioSyncRequests_.push_back({timelineMs, playing, hardSync});
    // Keeps the request record bounded: the 257th entry removes the oldest 128, which leaves 129.
    if (audioSyncRequests_.size() > 256) audioSyncRequests_.erase(audioSyncRequests_.begin(), audioSyncRequests_.begin() + 128);
    QCoro::Task<void> syncing = audioPreview_->sync(*project, timelineMs, playing, hardSync);
    co_await std::move(syncing);
}

QCoro::Task<> WorkspacePlayerPreview::requestAudioPreviewSync(bool hardSync) {
    if (!hub_.held().project) co_return;
    QCoro::Task<void> syncing = syncAudioPreview(effectivePlayheadMs(), false, hardSync);
    co_await std::move(syncing);
}

// ---- Playlist rebuild (the composition world keeps the pending rebuild)

QCoro::Task<> WorkspacePlayerPreview::reloadTimelinePlaylistForEditedClips() {
    QCoro::Task<> reloading = parts_.composition().reloadTimelinePlaylistForEditedClips();
    co_await std::move(reloading);
}

// ---- Recording hooks

QCoro::Task<void> WorkspacePlayerPreview::beginRecordingPlayback(double timelineMs) {
    RecordingController* recording = hub_.held().recording;
    // The mute is in place before the playback steps run, so the first volume applied below
    // already respects it. Without a recording controller it is off.
    monitoringMuted_ = recording && recording->monitoringMuted();
    audioPreview_->setSuppressed(monitoringMuted_);
    // Object, time and token are passed as parameters, not captured. Captures live in the lambda
    // object, which is gone after this statement, while parameters are copied into the coroutine
    // frame and survive suspension.
    return [](WorkspacePlayerPreview* self, double ms, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        QCoro::Task<void> applying = self->applyVolumes();
        co_await std::move(applying);
        if (!*alive) co_return;
        if (self->parts_.composition().compositionActive()) {
            // The stage draws the composition: it is what must move under the narration, from the playhead.
            PreviewCompositionController* composition = self->parts_.composition().compositionController();
            QCoro::Task<void> silencing = composition->setVolume(self->compositionVolume());
            co_await std::move(silencing);
            // The composition may have been closed during the await, and the controller pointer
            // may then no longer be valid, so both are tested before going on.
            if (!*alive || !self->parts_.composition().compositionActive()) co_return;
            // A composition that is already playing is left to run on. Only a stopped one is moved
            // to the requested time and started.
            if (!composition->isPlaying()) {
                QCoro::Task<void> seeking = self->seekTimelineMs(ms);
                co_await std::move(seeking);
                if (!*alive || !self->parts_.composition().compositionActive()) co_return;
                QCoro::Task<void> playing = composition->play();
                co_await std::move(playing);
                if (!*alive) co_return;
            }
        } else if (self->currentFilePath_ && self->player_) {
            if (!self->playerPlaying_) {
                QCoro::Task<void> seeking = self->seekTimelineMs(ms);
                co_await std::move(seeking);
                if (!*alive || !self->player_) co_return;
                QCoro::Task<void> playing = self->player_->play();
                co_await std::move(playing);
                if (!*alive || !self->player_) co_return;
            }
            // Zero is sent directly once playback is running, past the threshold in
            // refreshPlayerVolume that could skip the call.
            if (self->monitoringMuted_) {
                QCoro::Task<void> silencing = self->player_->setVolume(0);
                co_await std::move(silencing);
                if (!*alive) co_return;
            }
        }
        // Uses the playhead of this moment and not the requested time, since playback may have
        // moved on during the awaits or was already running elsewhere.
        QCoro::Task<void> syncing = self->syncAudioPreview(self->effectivePlayheadMs(), false, true);
        co_await std::move(syncing);
    }(this, timelineMs, hub_.aliveToken());
}

void WorkspacePlayerPreview::handleRecordingMonitoringMuteChanged() {
    RecordingController* recording = hub_.held().recording;
    // Reacts during the recording phase alone. The setting is read anyway when
    // beginRecordingPlayback runs.
    if (!recording || recording->phase() != RecordingPhase::recording) return;
    monitoringMuted_ = recording->monitoringMuted();
    audioPreview_->setSuppressed(monitoringMuted_);
    hub_.backgroundWork().run(applyRecordingVolumes(), "Applying the monitoring mute");
}

// The mute is lifted before the task is returned, so volume reads made in the meantime already
// give the user's level.
QCoro::Task<void> WorkspacePlayerPreview::endRecordingMonitoringMute() {
    monitoringMuted_ = false;
    audioPreview_->setSuppressed(false);
    return applyRecordingVolumes();
}

// On a scale of 0 to 1, unlike effectivePlayerVolume with its 0 to 100. Linked audio settings of
// single clips are not considered here.
double WorkspacePlayerPreview::compositionVolume() const {
    return monitoringMuted_ ? 0.0 : std::clamp(volume_ / 100.0, 0.0, 1.0);
}

QCoro::Task<void> WorkspacePlayerPreview::applyRecordingVolumes() {
    // Parameters replace captures for the same reason as in beginRecordingPlayback. The order is
    // player and audio preview first, then the composition, then a hard sync at the current
    // playhead.
    return [](WorkspacePlayerPreview* self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        QCoro::Task<void> applying = self->applyVolumes();
        co_await std::move(applying);
        if (!*alive) co_return;
        if (self->parts_.composition().compositionActive()) {
            QCoro::Task<void> setting = self->parts_.composition().compositionController()->setVolume(self->compositionVolume());
            co_await std::move(setting);
            if (!*alive) co_return;
        }
        QCoro::Task<void> syncing = self->syncAudioPreview(self->effectivePlayheadMs(), false, true);
        co_await std::move(syncing);
    }(this, hub_.aliveToken());
}

void WorkspacePlayerPreview::applyRecordingPhase(RecordingPhase phase) {
    if (!player_) return;
    // The timing mode already changes in the countdown, so it does not switch at the moment
    // recording begins. Video then follows the audio clock and not the display.
    if (phase == RecordingPhase::countdown || phase == RecordingPhase::recording) {
        try {
            player_->setProperty(QStringLiteral("video-sync"), QStringLiteral("audio"));
        } catch (...) {
        }
    } else {
        // Any other phase restores the whole set of preview properties, which includes the
        // video-sync value replaced above.
        configurePreviewPlayer(*player_);
    }
}

}  // namespace kestrovan
