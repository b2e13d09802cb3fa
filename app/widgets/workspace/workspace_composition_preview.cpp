/*
 * Switches the preview between the media player and the composition, and feeds the composition's
 * positions back to the project, the studio state and the audio preview. When the composition
 * becomes active the player is paused and muted; when it ends the volumes return, a playlist
 * rebuild is requested and the player seeks to the playhead. Rebuilds go through one request flag
 * and one timer, and the flag stays set while playback, a load or an earlier rebuild holds them
 * back. Coroutines that suspend take the hub's alive token first and test it before touching
 * members again.
 */
#include "app/widgets/workspace/workspace_composition_preview.h"

#include "app/composition/preview_composition_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/background_task.h"
#include "app/widgets/workspace/workspace_hub.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kestrovan {

namespace {

QString cropFrameKeyOf(const QString& clipId, double sourceMs) {
    return clipId + QLatin1Char('@') + QString::number(std::llround(sourceMs));
}

}  // namespace

WorkspaceCompositionPreview::WorkspaceCompositionPreview(WorkspaceHub& hub, const WorkspaceParts& parts)
    : hub_(hub), parts_(parts),
      composition_(std::make_unique<PreviewCompositionController>(hub.services().messenger, &hub.delayTimers())) {
    // Both callbacks capture this, so they may run only while this object lives.
    composition_->positionCallback = [this](double ms, bool playing) { handleCompositionPreviewPosition(ms, playing); };
    composition_->activeChangedCallback = [this](bool active) { handleCompositionPreviewActiveChanged(active); };
}

// Defined here because the header only forward-declares PreviewCompositionController, and
// unique_ptr needs the full type to delete it.
WorkspaceCompositionPreview::~WorkspaceCompositionPreview() = default;

bool WorkspaceCompositionPreview::compositionActive() const { return composition_->session().has_value(); }

void WorkspaceCompositionPreview::scheduleCompositionSync() {
    if (!hub_.isDisposed()) composition_->scheduleSync(hub_.held().project.data());
}

// Drops a rebuild that still waits for its timer. One already running is not cancelled here: it
// ends through its own alive checks, and playlistReloadMayRun refuses new ones once the hub is
// disposed.
void WorkspaceCompositionPreview::dispose() {
    composition_->dispose();
    playlistReloadTimer_.reset();
}

// ---- Switching worlds

void WorkspaceCompositionPreview::handleCompositionPreviewActiveChanged(bool active) {
    if (!hub_.isMounted()) return;
    if (active) {
        if (PreviewPlayer* player = parts_.player().player()) {
            hub_.backgroundWork().run(player->pause(), "Pausing the player for the composition");
            hub_.backgroundWork().run(player->setVolume(0), "Silencing the player for the composition");
        }
        // The player world counts volume from 0 to 100, the composition from 0 to 1: 80 becomes
        // 0.8, and 130 is clamped to 1.0.
        hub_.backgroundWork().run(composition_->setVolume(std::clamp(parts_.player().volume() / 100.0, 0.0, 1.0)), "Setting the composition volume");
        // The key names the frame last sought in the player for the crop editor. Forgetting it
        // makes the next request seek again instead of being skipped as already shown.
        cropFrameKey_.reset();
    } else {
        hub_.backgroundWork().run(parts_.player().applyVolumes(), "Applying the volumes");
        // Playback does not carry over to the player, so a playing state left by the composition
        // is cleared in both the player world and the project. This also lets the rebuild
        // requested next pass playlistReloadMayRun.
        if (parts_.player().playerPlaying()) {
            parts_.player().setPlayerPlaying(false);
            if (ProjectState* project = hub_.held().project) project->setPlaying(false);
        }
        hub_.backgroundWork().run(seekToPlayheadAfterLeavingComposition(), "Returning to the player");
    }
    hub_.notifyChanged();
}

// Requests the rebuild, waits, then seeks. The rebuild's timer takes 120 ms and the wait here 450
// ms, so an unblocked rebuild has about 330 ms to get going before the seek.
QCoro::Task<void> WorkspaceCompositionPreview::seekToPlayheadAfterLeavingComposition() {
    auto alive = hub_.aliveToken();
    QCoro::Task<void> rebuilding = reloadTimelinePlaylistForEditedClips();
    co_await std::move(rebuilding);
    if (!*alive) co_return;
    QCoro::Task<void> waiting = waitFor(hub_.delayTimers(), compositionLeaveSeekDelayMs);
    co_await std::move(waiting);
    // The project is fetched after the wait, not before, because it may have been replaced
    // meanwhile. The seek is also dropped when the composition became active again, as the player
    // must then stay in the background.
    ProjectState* project = *alive ? hub_.held().project.data() : nullptr;
    if (!*alive || !hub_.isMounted() || compositionActive() || !project) co_return;
    QCoro::Task<void> seeking = parts_.player().seekTimelineMs(project->playheadMs());
    co_await std::move(seeking);
}

// ---- Position reports

void WorkspaceCompositionPreview::handleCompositionPreviewPosition(double timelineMs, bool playing) {
    ProjectState* project = hub_.held().project;
    StudioState* studio = hub_.held().studio;
    if (!hub_.isMounted() || !project || !studio) return;
    // A change between playing and paused is handled before the early return below, so it gets
    // through even during a scrub. Clearing the scrub preview on start matters too: while one is
    // set, that return would keep the playhead from following.
    if (playing != parts_.player().playerPlaying()) {
        parts_.player().setPlayerPlaying(playing);
        hub_.notifyChanged();
        project->setPlaying(playing);
        if (playing) project->setScrubPreviewMs(std::nullopt);
        hub_.backgroundWork().run(parts_.player().syncAudioPreview(timelineMs, !playing, true), "Synchronising the audio preview");
    }
    // Paused reports end here, so they never move the playhead, and a scrub keeps control of it.
    if (project->isScrubbing() || project->scrubPreviewMs() || !playing) return;
    const ActiveSample sample = project->activeSampleAt(timelineMs);
    // Where no clip lies under the position, such as a gap, the timeline time stands in for the
    // source time.
    const double sourceMs = sample.clip ? sample.sourceTimeMs : timelineMs;
    studio->notePlaybackPositionMs(sourceMs);
    project->setPlayheadMs(timelineMs);
    parts_.player().setPlaybackView(std::llround(sourceMs), timelineMs, false);
    const int64_t now = hub_.services().nowMs();
    parts_.player().notePositionAt(now);
    // Limits the audio sync while positions stream in: after a sync at 1000 ms, a report at 1100
    // is skipped and one at 1150 syncs again. The change of playing state above syncs at once and
    // does not touch this clock.
    if (now - lastCompositionAudioSyncAt_ >= audioSyncIntervalMs) {
        lastCompositionAudioSyncAt_ = now;
        hub_.backgroundWork().run(parts_.player().syncAudioPreview(timelineMs, false, false), "Synchronising the audio preview");
    }
    parts_.player().publishPlaybackViewThrottled();
}

// ---- Playlist rebuild after clip edits

QCoro::Task<> WorkspaceCompositionPreview::reloadTimelinePlaylistForEditedClips() {
    // Records the request and finishes without suspending. Awaiting this task therefore does not
    // mean that the playlist has been rebuilt.
    requestPlaylistReload();
    co_return;
}

void WorkspaceCompositionPreview::requestPlaylistReload() {
    // Set before scheduling, so the request survives when schedulePlaylistReload is refused;
    // resumePlaylistReload picks it up later.
    playlistReloadRequested_ = true;
    schedulePlaylistReload();
}

void WorkspaceCompositionPreview::resumePlaylistReload() {
    if (playlistReloadRequested_) schedulePlaylistReload();
}

void WorkspaceCompositionPreview::cancelPlaylistReload() {
    // Affects only a rebuild that has not started. One in progress keeps playlistReloadActive_ and
    // clears it itself.
    playlistReloadTimer_.reset();
    playlistReloadRequested_ = false;
}

// Asked twice, when the timer is started and again when it has fired, since playback or a load can
// begin during the delay.
bool WorkspaceCompositionPreview::playlistReloadMayRun() const {
    const ProjectState* project = hub_.held().project;
    return !playlistReloadActive_ && !parts_.player().mediaLoading() && !parts_.player().playerPlaying() && !(project && project->isPlaying()) &&
           !hub_.isDisposed();
}

void WorkspaceCompositionPreview::schedulePlaylistReload() {
    if (!playlistReloadMayRun()) return;
    // The run clears the request flag as it starts, so all edits made before then share one
    // rebuild.
    playlistReloadTimer_ = hub_.delayTimers().start(playlistReloadDelayMs, [this] {
        playlistReloadTimer_.reset();
        hub_.backgroundWork().run(runPlaylistReload(), "Rebuilding the playlist");
    });
}

QCoro::Task<void> WorkspaceCompositionPreview::runPlaylistReload() {
    auto alive = hub_.aliveToken();
    ProjectState* project = hub_.held().project;
    // Each return up to the playlist size check leaves the request set, so a later resume can try
    // again.
    if (!playlistReloadMayRun() || !playlistReloadRequested_ || !project || !parts_.player().player()) co_return;
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    if (sorted.empty()) co_return;
    std::vector<PreviewMediaItem> items = parts_.player().projectPlaylistFor(sorted);
    // A missing file would shift every later clip's index: wait until the media is back.
    if (items.size() != sorted.size()) co_return;

    // Cleared before the first suspension. An edit that arrives during the rebuild sets it again,
    // and the resume at the end then schedules another round with the new clips.
    playlistReloadRequested_ = false;
    playlistReloadActive_ = true;
    // Remembered to tell later whether another seek has begun; if so, that seek's position and
    // target are left alone.
    const int generation = parts_.player().beginSeekGeneration();
    const double endMs = project->timelineEndMs();
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    const double targetMs = std::clamp(project->playheadMs(), 0.0, std::max(0.0, endMs));
    const ActiveSample sample = project->activeSampleAt(targetMs);
    // Picks the clip to open: the one under the playhead, else the first that starts at or after
    // it, else the last. With clips at 0-4000 and 6000-9000, a playhead in the gap at 5000 gives
    // index 1.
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
    // The start of the clip is the default, which suits a playhead in a gap before it. Under the
    // playhead the sampled source time is used, and past the clip's end its out point.
    double sourceMs = clip.sourceInMs;
    if (sample.clip && sample.clip->clipId == clip.clipId) sourceMs = sample.sourceTimeMs;
    else if (targetMs >= clip.timelineStartMs + clip.durationMs()) sourceMs = clip.sourceOutMs;
    const int64_t position = std::llround(sourceMs);
    // The project can be destroyed while the player opens and seeks, so after the awaits it is
    // reached only through this guard.
    QPointer<ProjectState> guard(project);

    // Holds an error until the state below is restored; without it, a failed open would leave
    // playlistReloadActive_ set and block later rebuilds.
    std::exception_ptr failure;
    try {
        parts_.player().setSeekTargetMs(targetMs);
        QCoro::Task<void> opening = parts_.player().openInPlayer(std::move(items), index, false);
        co_await std::move(opening);
        if (*alive) {
            parts_.player().adoptLoadedClip(index);
            if (PreviewPlayer* player = parts_.player().player()) {
                QCoro::Task<void> seeking = player->seek(position);
                co_await std::move(seeking);
            }
        }
        if (*alive) {
            QCoro::Task<void> pausing = parts_.player().pausePlayback();
            co_await std::move(pausing);
        }
        // The view and the playhead are written only if no newer seek took over and the project
        // still exists.
        if (*alive && hub_.isMounted() && generation == parts_.player().seekGeneration() && guard) {
            parts_.player().setPlaybackView(position, targetMs, true);
            hub_.notifyChanged();
            guard->setPlayheadMs(targetMs);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (generation == parts_.player().seekGeneration()) parts_.player().setSeekTargetMs(std::nullopt);
    // Must precede the resume, because playlistReloadMayRun refuses while it is set. A failed
    // rebuild is not repeated by itself, as its request was already used up.
    playlistReloadActive_ = false;
    resumePlaylistReload();
    if (failure) std::rethrow_exception(failure);
}

// ---- The crop editor's source frame

void WorkspaceCompositionPreview::setCropEditorClipId(std::optional<QString> clipId) {
    if (clipId == cropEditClipId_) return;
    cropEditClipId_ = std::move(clipId);
    hub_.notifyChanged();
}

// Asks for a still frame of the clip being cropped. Nothing is sought during playback or when the
// clip is not the one under the player's position, though the clip id is kept either way.
void WorkspaceCompositionPreview::requestCropSourceFrame(const QString& clipId, double sourceMs) {
    cropEditClipId_ = clipId;
    const ProjectState* project = hub_.held().project;
    if (!project || parts_.player().playerPlaying()) return;
    const ActiveSample sample = project->activeSampleAt(parts_.player().timelineMs());
    if (!sample.clip || sample.clip->clipId != clipId) return;
    if (cropFrameKey_ == cropFrameKeyOf(clipId, sourceMs)) return;
    // One slot holds the latest wish. If 1100 and then 1200 are requested while the pump seeks to
    // 1000, it goes on to 1200 and skips 1100.
    cropRequestedSourceMs_ = sourceMs;
    if (!cropPumpActive_) hub_.backgroundWork().run(pumpCropSourceFrame(), "Showing the crop editor's frame");
}

QCoro::Task<void> WorkspaceCompositionPreview::pumpCropSourceFrame() {
    auto alive = hub_.aliveToken();
    cropPumpActive_ = true;
    // Fixed for the whole run: when the editor moves to another clip, the loop stops rather than
    // mixing frames of both.
    const std::optional<QString> clipId = cropEditClipId_;
    try {
        while (*alive && hub_.isMounted() && compositionActive()) {
            if (cropEditClipId_ != clipId || !clipId || !cropRequestedSourceMs_) break;
            // Takes the value and empties the slot, so the next round sees only requests made
            // since.
            const double sourceMs = *std::exchange(cropRequestedSourceMs_, std::nullopt);
            const ProjectState* project = hub_.held().project;
            const std::vector<VideoClip> sorted = project ? project->timeline().sortedVideoClips() : std::vector<VideoClip>{};
            int clipIndex = -1;
            for (int i = 0; i < int(sorted.size()); ++i)
                if (sorted[i].clipId == *clipId) clipIndex = i;
            // The playlist's index can differ from the one on the timeline, so it is translated; a
            // negative result ends the pump.
            const int index = clipIndex < 0 ? -1 : parts_.player().playlistIndexOf(sorted, clipIndex);
            if (index < 0 || !parts_.player().player()) break;
            if (index != parts_.player().loadedClipIndex()) {
                QCoro::Task<void> jumping = parts_.player().jumpToClip(index);
                co_await std::move(jumping);
                if (!*alive || !parts_.player().player()) break;
            }
            QCoro::Task<void> seeking = parts_.player().player()->seek(std::llround(sourceMs));
            co_await std::move(seeking);
            if (!*alive) co_return;
            // Stored once the seek has finished, so the key never announces a frame that is still
            // on its way.
            cropFrameKey_ = cropFrameKeyOf(*clipId, sourceMs);
        }
    } catch (...) {
        // An error ends the pump quietly. Without the key, the same frame can be requested again.
        if (*alive) cropFrameKey_.reset();
    }
    if (*alive) cropPumpActive_ = false;
}

// ---- The stage's fallback trace

void WorkspaceCompositionPreview::writeFallbackTrace(const QString& label) {
    const ProjectState* project = hub_.held().project;
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    const std::optional<int64_t> textureId = parts_.native().textureId();
    const QString line = label + QStringLiteral(" spherical reason=video_background_fallback asset=") +
                         parts_.native().assetId().value_or(QString()) + QStringLiteral(" texture=") +
                         (textureId ? QString::number(*textureId) : QString()) + QStringLiteral(" playing=") +
                         flag(parts_.player().playerPlaying()) + QStringLiteral(" projectPlaying=") + flag(project && project->isPlaying()) +
                         QStringLiteral(" pendingSeek=") + flag(parts_.player().seekTargetMs().has_value()) + QStringLiteral(" opening=") +
                         flag(parts_.native().opening()) + QStringLiteral(" transition=") + flag(parts_.native().playHold());
    // Compares with the previous line only, so a state that returns after a different one is
    // written again.
    if (line == lastFallbackTrace_) return;
    lastFallbackTrace_ = line;
    parts_.native().trace(line);
}

}  // namespace kestrovan
