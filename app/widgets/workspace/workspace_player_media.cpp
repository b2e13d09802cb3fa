// The player world's media: the player's events, the mapping of its position onto the timeline, clip
// ends and clip switches, the loading of the project's media (or of a single file) into the player,
// clip removal and the thumbnails of the loaded clips.

#include "app/widgets/workspace/workspace_player_preview.h"

#include "app/audio/ffmpeg_report_parsers.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/state/timeline_audio_preview.h"
#include "app/telemetry/mp4_box_reader.h"
#include "app/util/background_task.h"
#include "app/util/rotation_degrees.h"
#include "app/widgets/workspace/container_rotation.h"
#include "app/widgets/workspace/workspace_hub.h"

#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QProcess>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Plays the project's clips, or a single file, through one flat player and keeps three numberings
// in step: the position in the source file, the time on the timeline, and the playlist index,
// which counts clips with an existing file. Player events update the stored view state, which is
// published at a limited rate and moves the playhead unless a scrub or a pending seek owns it.
// Clip ends, clip switches and loads run as background coroutines that check the alive token after
// a wait before touching members. currentClipId_, loadedClipIndex_ and currentFilePath_ describe
// the loaded clip together.
bool isLoadableFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

// ---- Reads

std::vector<VideoClip> WorkspacePlayerPreview::sortedClips() const {
    const ProjectState* project = hub_.held().project;
    return project ? project->timeline().sortedVideoClips() : std::vector<VideoClip>{};
}

// Looks the clip up from its stored id on each call, and the result can be null. The pointer leads
// into the project, so code that waits or edits the project copies the clip or calls this again
// afterwards, as ensurePlayerInsideClip does.
const VideoClip* WorkspacePlayerPreview::currentClip() const {
    const ProjectState* project = hub_.held().project;
    if (!project || !currentClipId_) return nullptr;
    return project->videoClipById(*currentClipId_);
}

const MediaAsset* WorkspacePlayerPreview::currentAsset() const {
    const VideoClip* clip = currentClip();
    // A clip can only have come from the project held by the hub, so a non-null clip also proves
    // that the project pointer can be followed here.
    return clip ? hub_.held().project->assetById(clip->assetId) : nullptr;
}

QStringList WorkspacePlayerPreview::pendingThumbnailAssetIds() const {
    QStringList ids;
    for (const auto& [id, entry] : pendingThumbnails_) ids << id;
    return ids;
}

// Clips without an asset or without an existing file get no item, so an item index can be lower
// than the clip index. With clips A, B and C where B's file is gone, C is clip 2 but item 1.
// playlistIndexOf and adoptClipAtIndex repeat this same filter; changing it in one place alone
// would make the player and the timeline disagree about the current clip.
std::vector<PreviewMediaItem> WorkspacePlayerPreview::playlistFor(const std::vector<VideoClip>& sorted, const ProjectState& project) {
    std::vector<PreviewMediaItem> items;
    for (const VideoClip& clip : sorted) {
        const MediaAsset* asset = project.assetById(clip.assetId);
        if (!asset || !isLoadableFile(asset->filePath)) continue;
        items.push_back({asset->filePath, int64_t(std::llround(clip.sourceInMs))});
    }
    return items;
}

std::vector<PreviewMediaItem> WorkspacePlayerPreview::projectPlaylistFor(const std::vector<VideoClip>& sorted) const {
    const ProjectState* project = hub_.held().project;
    return project ? playlistFor(sorted, *project) : std::vector<PreviewMediaItem>{};
}

// Counts the loadable clips that come before clipIndex. If the files of clips 0 and 2 exist and
// that of clip 1 does not, clipIndex 2 gives item 1. Without a project, or with an index outside
// the sorted clips, the result is -1, so callers bound the value before they hand it to the
// player.
int WorkspacePlayerPreview::playlistIndexOf(const std::vector<VideoClip>& sorted, int clipIndex) const {
    const ProjectState* project = hub_.held().project;
    if (!project || clipIndex < 0 || clipIndex >= int(sorted.size())) return -1;
    int index = 0;
    for (int i = 0; i < clipIndex; ++i) {
        const MediaAsset* asset = project->assetById(sorted[i].assetId);
        if (asset && isLoadableFile(asset->filePath)) ++index;
    }
    return index;
}

// Judges by the longer side, so portrait and landscape land in the same bucket: 1920x1080 and
// 1080x1920 both give a side of 1920 and so "1080p", while 1280x720 gives "720p". The limits lie
// below the nominal widths to admit slightly smaller pictures. Zero sizes, which openSingleVideo
// passes when there is no studio, give "unknown".
QString WorkspacePlayerPreview::sourceResolutionBucket(int width, int height) {
    const int side = std::max(width, height);
    if (side < 1) return QStringLiteral("unknown");
    if (side < 1200) return QStringLiteral("sub_720p");
    if (side < 1900) return QStringLiteral("720p");
    if (side < 2500) return QStringLiteral("1080p");
    if (side < 3800) return QStringLiteral("2k");
    if (side < 7000) return QStringLiteral("4k");
    return QStringLiteral("8k");
}

// The window is opened by handlePlaylistIndex and continueAtTarget. While it lasts, a position
// outside the current clip is taken as a leftover of the switch, and the audio resync and volume
// refresh that follow positions are held back.
bool WorkspacePlayerPreview::settleWindowOpen() const { return nowMs() < settleUntilMs_; }

// ---- Player

QCoro::Task<void> WorkspacePlayerPreview::openInPlayer(std::vector<PreviewMediaItem> items, int index, bool play) {
    // The old file is paused and stopped, and given 40 ms to wind down, before options are changed
    // and the new list is opened. Without a player this throws, and the callers end their loading
    // state in their handlers. The index counts playlist items, not timeline clips.
    auto alive = hub_.aliveToken();
    if (!player_) throw std::runtime_error("Flat video playback is not available");
    PreviewPlayer* player = player_.get();
    co_await player->pause();
    if (!*alive) co_return;
    co_await player->stop();
    if (!*alive) co_return;
    co_await waitFor(timers(), 40);
    // The player is checked again because it may have gone during the wait; the raw pointer taken
    // above is used below only after this check.
    if (!*alive || !player_) co_return;
    try {
        // Turns off the player's own rotation, including one stored in the file, because the
        // rotation is tracked here in detectedRotation_ and decoderRotation_. Each option is set
        // in its own try block so that a refused option does not prevent the file from opening.
        player->setProperty(QStringLiteral("video-rotate"), QStringLiteral("no"));
    } catch (...) {
    }
    // Filters of the previous file must not carry over to the next one. If the player refuses the
    // command, the property is tried instead, and the opening goes on even when both fail.
    try {
        player->command({QStringLiteral("vf"), QStringLiteral("clr"), QString()});
    } catch (...) {
        try {
            player->setProperty(QStringLiteral("vf"), QString());
        } catch (...) {
        }
    }
    try {
        player->setProperty(QStringLiteral("hwdec"), decodeDecision_.useGpu ? QStringLiteral("auto-safe") : QStringLiteral("no"));
    } catch (...) {
    }
    // The marker is written before the file is opened, and handleVideoParams clears it when the
    // first video parameters arrive. A marker that remains therefore tells that a GPU attempt
    // began but never got as far as a decoded picture. The flag keeps later openings from writing
    // it again.
    if (decodeDecision_.useGpu && !gpuMarkerWritten_) {
        gpuMarkerWritten_ = true;
        if (hub_.services().markGpuAttempt) hub_.services().markGpuAttempt();
    }
    QCoro::Task<void> opening = player->open(std::move(items), index, play);
    co_await std::move(opening);
}

void WorkspacePlayerPreview::handlePlayerVolume(double volume) {
    // Levels of 0.1 and below count as muted and are not stored, so volumeBeforeMute_ keeps the
    // last audible level to return to. After 60 and then 0, both fields still hold 60.
    if (volume <= 0.1) return;
    volume_ = volume;
    volumeBeforeMute_ = volume;
}

void WorkspacePlayerPreview::handleVideoParams(const PreviewVideoParams& params) {
    // The decoder has delivered parameters, so the GPU attempt noted by openInPlayer has succeeded
    // and its marker can go.
    if (decodeDecision_.useGpu && !gpuMarkerCleared_) {
        gpuMarkerCleared_ = true;
        if (hub_.services().clearGpuAttempt) hub_.services().clearGpuAttempt();
    }
    const int rotation = normalizeRotation(params.rotate, RotationSnap::quarterTurn);
    StudioState* studio = hub_.held().studio;
    const int width = params.displayWidth > 0 ? params.displayWidth : params.width;
    const int height = params.displayHeight > 0 ? params.displayHeight : params.height;
    if (studio && width > 0 && height > 0) {
        const MediaAsset* asset = currentAsset();
        const ProjectState* project = hub_.held().project;
        // During a switch the current clip may be unset, or its asset may have no stored size. The
        // asset under the shown timeline time is tried next, and only when that has no size either
        // does the decoder's size reach the studio.
        if ((!asset || asset->sourceWidth <= 0 || asset->sourceHeight <= 0) && project) {
            const ActiveSample sample = project->activeSampleAt(timelineMs_);
            asset = sample.assetId ? project->assetById(*sample.assetId) : nullptr;
        }
        if (asset && asset->sourceWidth > 0 && asset->sourceHeight > 0) studio->setVideoSize(asset->sourceWidth, asset->sourceHeight);
        else studio->setVideoSize(width, height);
    }
    if (rotation != decoderRotation_) {
        decoderRotation_ = rotation;
        hub_.notifyChanged();
    }
    // Either a matching rotation or a matching size is taken as proof that the new clip's picture
    // has arrived. Width and height may also match crosswise, because a rotated file can be
    // reported either way round: a switch waiting for 1920x1080 accepts 1080x1920 too.
    if (switch_.pending && switch_.waitsForParams) {
        const bool sameRotation = switch_.rotation && *switch_.rotation == rotation;
        const bool sameSize = switch_.width && switch_.height &&
                              ((params.width == *switch_.width && params.height == *switch_.height) ||
                               (params.width == *switch_.height && params.height == *switch_.width));
        if (sameRotation || sameSize) commitPendingClipVisualSwitch();
    }
    // Checked after the commit above, which may just have set detectedRotation_ from the asset. A
    // rotation already known that way takes precedence over the decoder's report.
    if (detectedRotation_ == 0 && rotation != 0 && studio) studio->setDetectedRotation(rotation);
}

// Reacts to the player moving on by itself. Repeats of the loaded index are ignored, and so is the
// target of a running jumpToClip, which adopts the clip itself; handling it here too would adopt
// it twice. The settle window is opened before the adoption so that late positions of the old clip
// are already caught.
void WorkspacePlayerPreview::handlePlaylistIndex(int index) {
    if (index == loadedClipIndex_ || (jumpTargetIndex_ && *jumpTargetIndex_ == index)) return;
    loadedClipIndex_ = index;
    settleUntilMs_ = nowMs() + settleWindowMs;
    audioPreview_->holdOffResync();
    adoptClipAtIndex(index);
}

// ---- Position, mapping and publication

void WorkspacePlayerPreview::handlePlayerPosition(int64_t positionMs) {
    // While the composition is the picture, the flat player's positions must not move the playhead
    // or the view.
    if (parts_.composition().compositionActive()) return;
    StudioState* studio = hub_.held().studio;
    if (!studio) return;
    ProjectState* project = hub_.held().project;
    const VideoClip* clipPointer = currentClip();
    const bool scrubbing = project && project->isScrubbing();
    const std::optional<double> scrubPreview = project ? project->scrubPreviewMs() : std::nullopt;
    // Shortly after a switch the player can still report the old place. With a source range of
    // 5000 to 9000 ms, 4920 is accepted and 4919 is not. Such a position is dropped before it
    // reaches the playhead and the player is brought back into the clip. A seek or scrub switches
    // this check off, since it sets the time itself.
    if (clipPointer && settleWindowOpen() && !seekTargetMs_ && !scrubPreview && !scrubbing &&
        (double(positionMs) < clipPointer->sourceInMs - 80 || double(positionMs) > clipPointer->sourceOutMs + 80)) {
        hub_.backgroundWork().run(ensurePlayerInsideClip(), "Keeping the player inside its clip");
        return;
    }
    studio->notePlaybackPositionMs(double(positionMs));
    double timelineMs = double(positionMs);
    std::optional<VideoClip> mappedClip;
    if (project && clipPointer) {
        // A scrub or an unlanded seek outranks the player's position, otherwise the view would
        // jump back to where the player still is. In the plain case the position is mapped: a clip
        // at 10000 ms on the timeline with source start 5000 shows source position 5500 as 10500.
        // Only this case fills mappedClip, so the clip end is never judged from a borrowed time.
        if (scrubPreview) {
            timelineMs = *scrubPreview;
        } else if (scrubbing) {
            timelineMs = project->playheadMs();
        } else if (seekTargetMs_) {
            timelineMs = *seekTargetMs_;
            project->setPlayheadMs(timelineMs);
        } else {
            timelineMs = clipPointer->timelineStartMs + (double(positionMs) - clipPointer->sourceInMs);
            project->setPlayheadMs(timelineMs);
            mappedClip = *clipPointer;
        }
    }
    setPlaybackView(positionMs, timelineMs, false);
    // estimatedTimelineMs counts on from this moment, so it has to be renewed together with the
    // stored time.
    lastPositionAt_ = nowMs();
    parts_.native().requestNativeRefresh();
    publishPlaybackViewThrottled();
    if (project) {
        const bool settling = settleWindowOpen();
        if (scrubPreview && !scrubbing) hub_.backgroundWork().run(syncAudioPreview(*scrubPreview, false, true), "Synchronising the audio preview");
        else if (playerPlaying_ && !settling) maybeSyncAudioWhilePlaying(timelineMs);
        if (!settling) maybeRefreshVolumeFromPosition();
    }
    if (mappedClip) clipEndCheck(*mappedClip, positionMs, timelineMs);
}

// Decides in three steps whether playback has to leave the clip: the mapped time already belongs
// to another clip, the source end is reached and another clip covers the end time, or the next
// clip in order is taken across a gap. advanceRunning_ stops the many positions that arrive during
// one advance from starting further ones.
void WorkspacePlayerPreview::clipEndCheck(const VideoClip& clip, int64_t positionMs, double mappedMs) {
    ProjectState* project = hub_.held().project;
    if (!project || !playerPlaying_ || advanceRunning_ || seekTargetMs_ || project->scrubPreviewMs() ||
        project->isScrubbing())
        return;
    const ActiveSample atMapped = project->activeSampleAt(mappedMs);
    if (atMapped.clip && atMapped.clip->clipId != clip.clipId) {
        hub_.backgroundWork().run(continueAtTarget(mappedMs), "Continuing at the next clip");
        return;
    }
    // The end counts as reached 16 ms early, because positions arrive in steps and the last one
    // may fall short of the exact end. With a source end of 9000 ms, 8984 is the first position
    // that qualifies.
    if (double(positionMs) < clip.sourceOutMs - 16) return;
    const double clipEndMs = clip.timelineStartMs + clip.durationMs();
    const ActiveSample atEnd = project->activeSampleAt(clipEndMs);
    if (atEnd.clip && atEnd.clip->clipId != clip.clipId) {
        hub_.backgroundWork().run(continueAtTarget(clipEndMs), "Continuing at the clip's end");
        return;
    }
    // No other clip covers the end time, so there is a gap or nothing more. If this clip ends at
    // 14000 ms and the next starts at 16000, playback goes on at 16000 and the gap is skipped;
    // after the last clip it stops.
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const VideoClip& c) { return c.clipId == clip.clipId; });
    if (it == sorted.end()) return;
    if (it + 1 == sorted.end()) hub_.backgroundWork().run(stopAtTimelineEnd(clip), "Stopping at the timeline's end");
    else hub_.backgroundWork().run(continueAtTarget((it + 1)->timelineStartMs), "Continuing at the next clip");
}

// Whether playback ran is noted before the seek, which may change it, and playback is resumed
// afterwards. advanceRunning_ has to be cleared on failure as well, because clipEndCheck does
// nothing while it is set and later clip ends would pass unnoticed.
QCoro::Task<void> WorkspacePlayerPreview::continueAtTarget(double targetMs) {
    auto alive = hub_.aliveToken();
    advanceRunning_ = true;
    const bool wasPlaying = playerPlaying_;
    settleUntilMs_ = nowMs() + settleWindowMs;
    try {
        co_await seekTimelineMs(targetMs);
        if (*alive && wasPlaying && player_) co_await player_->play();
    } catch (...) {
        if (*alive) advanceRunning_ = false;
        throw;
    }
    if (*alive) advanceRunning_ = false;
}

// Takes its own copy of the clip, since the timeline may change during the waits. The seek target
// pins the playhead and the view to the clip's end while the player seeks and pauses; positions
// reported meanwhile are shown as that target. Both the target and advanceRunning_ are released on
// the failure path too, or later positions would stay pinned.
QCoro::Task<void> WorkspacePlayerPreview::stopAtTimelineEnd(VideoClip clip) {
    auto alive = hub_.aliveToken();
    ProjectState* project = hub_.held().project;
    if (!project || !player_) co_return;
    advanceRunning_ = true;
    const double endMs = clip.timelineStartMs + clip.durationMs();
    const int64_t outMs = int64_t(std::llround(clip.sourceOutMs));
    seekTargetMs_ = endMs;
    project->setPlayheadMs(endMs);
    try {
        co_await player_->seek(outMs);
        if (*alive) co_await pausePlayback();
        if (*alive && hub_.isMounted()) setPlaybackView(outMs, endMs);
    } catch (...) {
        if (*alive) {
            seekTargetMs_.reset();
            advanceRunning_ = false;
        }
        throw;
    }
    if (!*alive) co_return;
    seekTargetMs_.reset();
    advanceRunning_ = false;
}

// Brings a player that sits outside its clip back to the clip's source start. It waits 20 ms
// first, so that a position still on its way can settle, and then checks everything again because
// a seek, a scrub or another clip may have come in between. A second call for the same clip during
// the wait returns at once.
QCoro::Task<void> WorkspacePlayerPreview::ensurePlayerInsideClip() {
    auto alive = hub_.aliveToken();
    const VideoClip* clip = currentClip();
    if (!clip || seekTargetMs_ || (insideCheckClipId_ && *insideCheckClipId_ == clip->clipId) || !player_) co_return;
    const QString clipId = clip->clipId;
    insideCheckClipId_ = clipId;
    const int generation = ++insideCheckGeneration_;
    co_await waitFor(timers(), 20);
    if (!*alive) co_return;
    // Only the newest check may clear the id. An older one that wakes up later would otherwise
    // erase the mark of the check running for another clip.
    if (generation == insideCheckGeneration_) insideCheckClipId_.reset();
    ProjectState* project = hub_.held().project;
    clip = currentClip();
    if (!hub_.isMounted() || !project || !clip || generation != insideCheckGeneration_ || currentClipId_ != clipId || seekTargetMs_ ||
        project->isScrubbing() || project->scrubPreviewMs() || !player_)
        co_return;
    const int64_t position = player_->positionMs();
    if (double(position) >= clip->sourceInMs - 80 && double(position) <= clip->sourceOutMs + 80) co_return;
    const int64_t inMs = int64_t(std::llround(clip->sourceInMs));
    const double startMs = clip->timelineStartMs;
    co_await player_->seek(inMs);
    if (!*alive || !hub_.isMounted() || !hub_.held().project) co_return;
    setPlaybackView(inMs, startMs);
    hub_.held().project->setPlayheadMs(startMs);
}

// Stores the pair and, unless told otherwise, publishes it at once. handlePlayerPosition passes
// false so that the frequent player positions go through the throttled path instead.
void WorkspacePlayerPreview::setPlaybackView(int64_t positionMs, double timelineMs, bool publish) {
    playerPosition_ = positionMs;
    timelineMs_ = timelineMs;
    if (publish) publishPlaybackView();
}

void WorkspacePlayerPreview::publishPlaybackView() {
    const PlaybackViewState& published = playbackView_.value();
    // A change of less than half a millisecond at the same source position is not worth a rebuild
    // of the listeners, so it is held back; the stored values still advance.
    if (published.positionMs == playerPosition_ && std::abs(published.timelineMs - timelineMs_) < 0.5) return;
    lastPublishAtMs_ = nowMs();
    playbackView_.publish(PlaybackViewState{playerPosition_, timelineMs_});
    parts_.native().requestNativeRefresh();
}

void WorkspacePlayerPreview::publishPlaybackViewThrottled() {
    const ProjectState* project = hub_.held().project;
    const bool live = playerPlaying_ && !(project && (project->isScrubbing() || project->scrubPreviewMs()));
    // When paused or scrubbing, the user expects the exact time at once, so a waiting timer is
    // dropped and the state goes out immediately, together with a change notice for the rest of
    // the workspace.
    if (!live) {
        publishTimer_.reset();
        publishPlaybackView();
        hub_.notifyChanged();
        return;
    }
    const int64_t sinceLast = nowMs() - lastPublishAtMs_;
    if (sinceLast >= publishIntervalMs) {
        publishTimer_.reset();
        publishPlaybackView();
        return;
    }
    // A timer that is already waiting will publish whatever is stored when it fires, so newer
    // positions need no timer of their own. This way the last position of a burst is not lost,
    // though it goes out a little later.
    if (publishTimer_) return;
    publishTimer_ = timers().start(int(publishIntervalMs - sinceLast), [this] {
        publishTimer_.reset();
        publishPlaybackView();
    });
}

double WorkspacePlayerPreview::estimatedTimelineMs() const {
    double ms = timelineMs_;
    const ProjectState* project = hub_.held().project;
    const bool live = playerPlaying_ && !seekTargetMs_ && !(project && (project->isScrubbing() || project->scrubPreviewMs()));
    // Moves the last known time on by the clock, at most 250 ms: a position of 10000 received 200
    // ms ago gives 10200, and one received 400 ms ago gives 10250. The cap keeps the estimate from
    // running away while the player stalls, and the lower bound of 0 absorbs a clock that steps
    // back.
    if (live) ms += double(std::clamp<int64_t>(nowMs() - lastPositionAt_, 0, 250));
    const double endMs = project ? project->timelineEndMs() : 0;
    if (endMs > 0) ms = std::clamp(ms, 0.0, endMs);
    return ms;
}

// ---- Adopting and switching clips

void WorkspacePlayerPreview::syncStudioVideoInfo(const MediaAsset& asset, const VideoClip& clip) {
    StudioState* studio = hub_.held().studio;
    if (!studio) return;
    studio->assignContainerRotation(asset.containerRotation);
    studio->assignPreviewRotation(clip.userRotation);
    if (asset.sourceWidth > 0 && asset.sourceHeight > 0) studio->setVideoSize(asset.sourceWidth, asset.sourceHeight);
}

// Makes the clip behind a playlist item the current one and brings the stage, the studio, the
// telemetry and the view in line with it. It does not move the player to the item; that has
// happened already or is up to the caller. An index without a matching item changes nothing.
void WorkspacePlayerPreview::adoptClipAtIndex(int index) {
    ProjectState* project = hub_.held().project;
    if (!hub_.isMounted() || !project) return;
    const std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    // The index is a playlist index: it counts only clips whose file exists.
    int clipIndex = -1;
    for (int i = 0, item = 0; i < int(sorted.size()); ++i) {
        const MediaAsset* a = project->assetById(sorted[i].assetId);
        if (!a || !isLoadableFile(a->filePath)) continue;
        // Compares before counting up. If clip 1 has no file, clip 0 is item 0 and clip 2 is item
        // 1, so index 1 ends the loop at i = 2.
        if (item++ == index) {
            clipIndex = i;
            break;
        }
    }
    if (clipIndex < 0) return;
    const VideoClip clip = sorted[clipIndex];
    const MediaAsset* assetPointer = project->assetById(clip.assetId);
    if (!assetPointer) return;
    const MediaAsset asset = *assetPointer;
    currentClipId_ = clip.clipId;
    currentFilePath_ = asset.filePath;
    parts_.native().setVideoDecoding(&asset);
    // Must run before syncStudioVideoInfo. The switch compares the new clip with the rotation and
    // size the studio still holds from the old one; once those are overwritten, no difference
    // would be found.
    startVisualSwitch(asset, clip);
    syncStudioVideoInfo(asset, clip);
    if (StudioState* studio = hub_.held().studio) studio->assignVideoPath(asset.filePath);
    if (TelemetryState* telemetry = hub_.held().telemetry) telemetry->activateLoadedDataset(asset.assetId, true);

    const std::optional<double> scrubPreview = project->scrubPreviewMs();
    const bool scrubbing = project->isScrubbing();
    double viewMs = clip.timelineStartMs;
    // The playhead moves to the clip's start only when nothing else is steering it. During a scrub
    // or a seek the clip changed because of that movement, so the view keeps the time asked for
    // instead of snapping to the start.
    if (!seekTargetMs_ && !seekPumpActive_ && !pendingPumpTargetMs_ && !scrubPreview && !scrubbing) {
        project->setPlayheadMs(viewMs);
    } else if (scrubPreview) {
        viewMs = *scrubPreview;
    } else if (seekTargetMs_) {
        viewMs = *seekTargetMs_;
    } else if (scrubbing) {
        viewMs = project->playheadMs();
    }
    setPlaybackView(int64_t(std::llround(clip.sourceInMs)), viewMs);
    if (playerPlaying_) hub_.backgroundWork().run(applyVolumes(), "Applying the volume");
    if (!seekTargetMs_ && !scrubPreview && !scrubbing) hub_.backgroundWork().run(ensurePlayerInsideClip(), "Keeping the player inside its clip");
    hub_.notifyChanged();
}

QCoro::Task<void> WorkspacePlayerPreview::jumpToClip(int index) {
    auto alive = hub_.aliveToken();
    if (!player_) co_return;
    auto confirmed = std::make_shared<QPromise<void>>();
    confirmed->start();
    QFuture<void> done = confirmed->future();
    // Both the player's report and the timeout call this, and a promise may be finished only once,
    // hence the check. The lambda shares ownership of the promise, so a late call still finds it
    // alive.
    const auto finish = [confirmed] {
        if (!confirmed->future().isFinished()) confirmed->finish();
    };
    // Connected before the jump is sent, because the player may report the new index while the
    // jump is still being awaited.
    const QMetaObject::Connection listening =
        connect(player_.get(), &PreviewPlayer::playlistIndexChanged, this, [finish, index](int reported) {
            if (reported == index) finish();
        });
    // A player that never reports the index must not leave the jump waiting. After the timeout the
    // clip is adopted just as after a confirmation.
    DelayTimers::Handle timeout = timers().start(jumpConfirmTimeoutMs, finish);
    // While this is set, handlePlaylistIndex leaves the target index alone. It stays set for
    // another 30 ms after the adoption below, so that a late report of the same index is ignored
    // too.
    jumpTargetIndex_ = index;
    try {
        co_await player_->jump(index);
        co_await std::move(done);
    } catch (...) {
        if (*alive) {
            disconnect(listening);
            jumpTargetIndex_.reset();
        }
        throw;
    }
    timeout.reset();
    if (!*alive) co_return;
    loadedClipIndex_ = index;
    adoptClipAtIndex(index);
    co_await waitFor(timers(), 30);
    if (!*alive) co_return;
    disconnect(listening);
    jumpTargetIndex_.reset();
}

// Compares the new clip's rotation, user rotation and size with what is shown now. If something
// differs, the change is held as a pending switch until the decoder reports the new picture, so
// that the old picture is not shown with the new clip's geometry. If nothing differs, the rotation
// state is brought in line at once.
void WorkspacePlayerPreview::startVisualSwitch(const MediaAsset& asset, const VideoClip& clip) {
    StudioState* studio = hub_.held().studio;
    const int rotation = normalizeRotation(asset.containerRotation, RotationSnap::quarterTurn);
    const int userRotation = normalizeRotation(clip.userRotation, RotationSnap::quarterTurn);
    const bool rotationChanges = rotation != effectiveContainerRotation();
    const bool userRotationChanges = studio && userRotation != studio->previewRotation();
    bool sizeChanges = false;
    if (studio && asset.sourceWidth >= 1 && asset.sourceHeight >= 1 && studio->videoWidth() >= 1 && studio->videoHeight() >= 1)
        sizeChanges = asset.sourceWidth != studio->videoWidth() || asset.sourceHeight != studio->videoHeight();
    switchTimer_.reset();
    if (!rotationChanges && !userRotationChanges && !sizeChanges) {
        switch_ = {};
        if (detectedRotation_ != rotation || decoderRotation_ != 0) {
            detectedRotation_ = rotation;
            decoderRotation_ = 0;
            hub_.notifyChanged();
        }
        return;
    }
    VisualSwitch next;
    next.pending = true;
    // A changed user rotation alone does not alter what the decoder reports, so there is nothing
    // to wait for in handleVideoParams, and the timer started below completes the switch.
    next.waitsForParams = rotationChanges || sizeChanges;
    if (rotationChanges) next.rotation = rotation;
    if (sizeChanges) {
        next.width = asset.sourceWidth;
        next.height = asset.sourceHeight;
    }
    if (asset.thumbnailPath && !asset.thumbnailPath->isEmpty() && isLoadableFile(*asset.thumbnailPath))
        next.posterPath = *asset.thumbnailPath;
    next.userRotation = userRotation;
    switch_ = next;
    // Ends the switch even when matching parameters never arrive, for instance because the decoder
    // reports another size than the asset stores.
    switchTimer_ = timers().start(visualSwitchTimeoutMs, [this] { commitPendingClipVisualSwitch(); });
    hub_.notifyChanged();
}

void WorkspacePlayerPreview::commitPendingClipVisualSwitch() {
    switchTimer_.reset();
    // The pending state is emptied before listeners are notified, so that they already see the
    // switch as finished. A call without a pending switch changes nothing and notifies nobody.
    const VisualSwitch was = std::exchange(switch_, VisualSwitch{});
    if (was.rotation && *was.rotation != detectedRotation_) {
        detectedRotation_ = *was.rotation;
        decoderRotation_ = 0;
        hub_.notifyChanged();
    } else if (was.pending) {
        hub_.notifyChanged();
    }
}

// ---- Loading the project's media

QCoro::Task<> WorkspacePlayerPreview::reloadLoadedProjectMedia() {
    ProjectState* project = hub_.held().project;
    if (!project || !hub_.held().studio || !hub_.held().telemetry) co_return;
    parts_.composition().cancelPlaylistReload();
    QCoro::Task<void> reloading = reloadProjectMediaNow(project);
    co_await std::move(reloading);
}

// Loads in a fixed order: asset facts first, then the clip under the playhead, then the paused
// player with its seek and volumes, and last the stored state. The project can be closed during a
// wait, so it is watched through a guarded pointer and checked after each one.
QCoro::Task<void> WorkspacePlayerPreview::reloadProjectMediaNow(ProjectState* project) {
    auto alive = hub_.aliveToken();
    QPointer<ProjectState> guard(project);
    const auto stillHere = [&] { return *alive && guard && hub_.held().studio && hub_.held().telemetry; };
    std::vector<VideoClip> sorted = project->timeline().sortedVideoClips();
    if (sorted.empty()) {
        QCoro::Task<void> unloading = showNoProjectMedia(true);
        co_await std::move(unloading);
        co_return;
    }

    // Each asset's camera path and container facts, once: an asset handled before keeps what it stores.
    QCoro::Task<bool> refreshing = parts_.import().refreshProjectAssets(project);
    const bool refreshed = co_await std::move(refreshing);
    if (!refreshed || !stillHere()) co_return;
    for (const VideoClip& clip : sorted) {
        const MediaAsset* asset = project->assetById(clip.assetId);
        if (asset && isLoadableFile(asset->filePath)) queueThumbnail(*asset);
    }

    // Read again because the clips may have changed while the assets were being refreshed.
    sorted = project->timeline().sortedVideoClips();
    const double endMs = project->timelineEndMs();
    const double atMs = std::clamp(project->playheadMs(), 0.0, std::max(0.0, endMs));
    const ActiveSample sample = project->activeSampleAt(atMs);
    // The first clip is the fallback when the playhead lies on no clip. With clips from 0 to 10000
    // and from 15000 ms, a playhead at 12000 loads the first clip at its source start, and the
    // playhead is later set to 0. On a clip, the playhead keeps its place and the source time
    // comes from the sample.
    int chosenIndex = 0;
    double chosenMs = sorted.front().timelineStartMs;
    double sourceMs = sorted.front().sourceInMs;
    if (sample.clip) {
        const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const VideoClip& c) { return c.clipId == sample.clip->clipId; });
        if (it != sorted.end()) {
            chosenIndex = int(it - sorted.begin());
            chosenMs = atMs;
            sourceMs = sample.sourceTimeMs;
        }
    }
    const VideoClip chosen = sorted[chosenIndex];
    const MediaAsset* chosenAsset = project->assetById(chosen.assetId);
    if (!chosenAsset) co_return;
    // Clip and asset are copied because the project may replace its own data during the waits
    // below.
    const MediaAsset asset = *chosenAsset;

    mediaLoading_ = true;
    setPlaybackView(0, timelineMs_);
    playerDurationMs_ = 0;
    decoderRotation_ = 0;
    detectedRotation_ = 0;
    hub_.notifyChanged();
    // Has to be called on each way out from here, failures included. openSingleVideo refuses to
    // start while mediaLoading_ is set, so a forgotten call would block later openings.
    const auto loadingDone = [&] {
        if (!*alive) return;
        mediaLoading_ = false;
        hub_.notifyChanged();
    };
    try {
        std::vector<PreviewMediaItem> items = playlistFor(sorted, *project);
        if (items.empty()) {
            // None of the project's files can be read (moved, or on a drive not plugged in): the stage
            // must not go on showing the previous project's picture, behind the "Link media" dialog too.
            loadingDone();
            QCoro::Task<void> unloading = showNoProjectMedia(false);
            co_await std::move(unloading);
            co_return;
        }
        const int playlistIndex = std::max(0, playlistIndexOf(sorted, chosenIndex));
        const int64_t sourcePosition = std::llround(sourceMs);
        QCoro::Task<void> opening = openInPlayer(std::move(items), playlistIndex, false);
        co_await std::move(opening);
        if (!stillHere()) {
            loadingDone();
            co_return;
        }
        co_await player_->seek(sourcePosition);
        if (!stillHere()) {
            loadingDone();
            co_return;
        }
        co_await applyVolumes();
        if (!stillHere()) {
            loadingDone();
            co_return;
        }

        // No wait follows until loading ends, so the clip id, index, path, view and playhead
        // change together, after the player has opened the list and finished its seek.
        currentClipId_ = chosen.clipId;
        loadedClipIndex_ = playlistIndex;
        currentFilePath_ = asset.filePath;
        setPlaybackView(sourcePosition, chosenMs);
        project->setPlayheadMs(chosenMs);
        hub_.held().studio->assignVideoPath(asset.filePath);
        syncStudioVideoInfo(asset, chosen);
        parts_.native().setVideoDecoding(&asset);
        if (hub_.held().telemetry->hasDatasetForAsset(asset.assetId)) hub_.held().telemetry->activateLoadedDataset(asset.assetId, true);
        detectedRotation_ = normalizeRotation(asset.containerRotation, RotationSnap::quarterTurn);
        decoderRotation_ = 0;
        switch_ = {};

        // Telemetry is read in the background for the readable clips that need it, so the picture
        // does not wait for it.
        for (const VideoClip& clip : sorted) {
            const MediaAsset* a = project->assetById(clip.assetId);
            if (!a || !isLoadableFile(a->filePath)) continue;
            if (shouldReextractTelemetry(*a, *hub_.held().telemetry)) hub_.backgroundWork().run(loadAssetTelemetry(a->assetId, a->filePath), "Loading telemetry");
        }
    } catch (...) {
        loadingDone();
        throw;
    }
    loadingDone();
}

// Empties the stage in two situations. With no clips at all, the studio's video is closed and the
// telemetry is reset; when clips exist but none of their files can be read, both are left as they
// are because the project still refers to them.
QCoro::Task<void> WorkspacePlayerPreview::showNoProjectMedia(bool noClips) {
    auto alive = hub_.aliveToken();
    currentClipId_.reset();
    currentFilePath_.reset();
    setPlaybackView(0, 0);
    hub_.backgroundWork().run(parts_.native().disposeNativeAtProjectBoundary(), "Disposing the native preview");
    if (player_) {
        // A player that fails to stop must not keep the rest of the state from being cleared.
        try {
            co_await player_->stop();
        } catch (...) {
        }
        if (!*alive) co_return;
    }
    if (!hub_.held().studio || !hub_.held().telemetry) co_return;
    parts_.native().setVideoDecoding(nullptr);
    if (noClips) {
        hub_.held().studio->closeVideo();
        hub_.held().telemetry->resetForProject();
    }
    playerDurationMs_ = 0;
    decoderRotation_ = 0;
    detectedRotation_ = 0;
    hub_.notifyChanged();
}

// The strings are taken by value because the loading runs in the background, after the caller's
// asset may be gone.
QCoro::Task<void> WorkspacePlayerPreview::loadAssetTelemetry(QString assetId, QString path) {
    TelemetryState* telemetry = hub_.held().telemetry;
    if (!telemetry) co_return;
    QCoro::Task<bool> loading = telemetry->loadDatasetForAsset(assetId, path);
    co_await std::move(loading);
}

// ---- Single-file mode

void WorkspacePlayerPreview::openStudioVideoPath(std::optional<QString> path) {
    // Closing comes first: an empty path stops the player if a file was open and clears rotation,
    // telemetry and clip. A path is handled in one of two ways below, depending on whether the
    // project already has clips.
    if (!path || path->isEmpty()) {
        if (currentFilePath_) {
            currentFilePath_.reset();
            if (player_) hub_.backgroundWork().run(player_->stop(), "Stopping the player");
            parts_.native().setVideoDecoding(nullptr);
        }
        decoderRotation_ = 0;
        detectedRotation_ = 0;
        if (TelemetryState* telemetry = hub_.held().telemetry) telemetry->resetForProject();
        currentClipId_.reset();
        hub_.notifyChanged();
        return;
    }
    // Without a current clip, handlePlayerPosition shows the file's own time and leaves the
    // playhead alone, which is what a single file needs until it has been imported.
    currentClipId_.reset();
    parts_.native().setVideoDecoding(nullptr);
    ProjectState* project = hub_.held().project;
    if (project && project->timeline().videoClips.empty() && isLoadableFile(*path)) {
        // The chosen file becomes the project's first clip, then the project's media are loaded.
        hub_.backgroundWork().run(importStudioVideo(*path), "Importing the chosen video");
        return;
    }
    const std::function<void()> endActivity = CrashReporting::instance().beginActivity(DiagnosticActivity::mediaOpen);
    // The task and the end callback are passed as parameters, which the coroutine keeps in its own
    // frame. Captures would live in the temporary lambda, which is gone by the time the opening
    // resumes. The activity is ended on success and on failure alike.
    hub_.backgroundWork().run([](QCoro::Task<void> opening, std::function<void()> end) -> QCoro::Task<void> {
        try {
            co_await std::move(opening);
        } catch (...) {
            end();
            throw;
        }
        end();
    }(openSingleVideo(*path), endActivity), "Opening a video");
    if (!project) return;
    hub_.backgroundWork().run(importOpenedVideo(*path), "Importing the opened video");
}

QCoro::Task<void> WorkspacePlayerPreview::importStudioVideo(QString path) {
    auto alive = hub_.aliveToken();
    QCoro::Task<std::optional<QString>> importing = parts_.import().importVideoFile(path);
    const std::optional<QString> clipId = co_await std::move(importing);
    if (!*alive || !clipId) co_return;
    QCoro::Task<void> reloading = reloadLoadedProjectMedia();
    co_await std::move(reloading);
}

// Runs beside openSingleVideo, which has the file in the player already, so only the clip id is
// taken over and nothing is reloaded. From then on player positions are mapped onto the timeline
// through that clip.
QCoro::Task<void> WorkspacePlayerPreview::importOpenedVideo(QString path) {
    auto alive = hub_.aliveToken();
    QCoro::Task<std::optional<QString>> importing = parts_.import().importVideoFile(path);
    const std::optional<QString> clipId = co_await std::move(importing);
    if (!*alive || !clipId) co_return;
    currentClipId_ = clipId;
    parts_.native().setVideoDecoding(currentAsset());
}

QCoro::Task<void> WorkspacePlayerPreview::openSingleVideo(QString path) {
    auto alive = hub_.aliveToken();
    // The file that is already open is not opened again, and a second opening during a load is
    // dropped, not queued.
    if ((currentFilePath_ && *currentFilePath_ == path) || mediaLoading_) co_return;
    mediaLoading_ = true;
    setPlaybackView(0, timelineMs_);
    hub_.notifyChanged();
    const QString extension = StudioState::fileExtensionOf(path);
    try {
        std::vector<PreviewMediaItem> single{PreviewMediaItem{path, 0}};
        QCoro::Task<void> opening = openInPlayer(std::move(single), 0, true);
        co_await std::move(opening);
        if (!*alive) co_return;
        co_await applyVolumes();
        if (!*alive) co_return;
        // Stored only after the player has opened the file. The rotation detection started below
        // compares against it to notice that another file has taken over.
        currentFilePath_ = path;
        const StudioState* studio = hub_.held().studio;
        hub_.track(QStringLiteral("video_loaded"),
              {{QStringLiteral("file_extension"), extension},
               {QStringLiteral("source_resolution"),
                sourceResolutionBucket(studio ? studio->videoWidth() : 0, studio ? studio->videoHeight() : 0)}});
        hub_.backgroundWork().run(detectSingleVideoRotation(path), "Detecting the video's rotation");
        if (hub_.held().telemetry) hub_.backgroundWork().run(extractTelemetryForVideo(path), "Extracting telemetry");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!*alive) co_return;
        if (hub_.isMounted()) hub_.reportCapturedFailure(error, FailureOperation::mediaImport);
        // Without this, the check at the top could take the failed file for the open one and
        // refuse another try.
        currentFilePath_.reset();
        hub_.track(QStringLiteral("video_load_failed"), {{QStringLiteral("file_extension"), extension},
                                                    {QStringLiteral("error_type"), QStringLiteral("player_open_failed")},
                                                    {QStringLiteral("recoverable"), true}});
        hub_.showMessage(QStringLiteral("Could not load video: ") + exceptionText(error));
    }
    if (!*alive) co_return;
    mediaLoading_ = false;
    hub_.notifyChanged();
}

QCoro::Task<void> WorkspacePlayerPreview::detectSingleVideoRotation(QString path) {
    auto alive = hub_.aliveToken();
    std::optional<int> rotation;
    try {
        // The container's header is tried first because it needs no extra process. A file that
        // yields no rotation this way, or fails to be read, falls through to FFmpeg.
        if (const std::optional<QByteArray> moov = readMp4MoovBox(path)) rotation = mp4ContainerRotation(*moov);
    } catch (...) {
        rotation.reset();
    }
    if (!rotation) {
        try {
            QProcess process;
            process.setProgram(hub_.services().locateFfmpeg());
            process.setArguments({QStringLiteral("-hide_banner"), QStringLiteral("-i"), path});
            process.start();
            if (process.waitForStarted()) {
                auto finished = qCoro(process).waitForFinished(std::chrono::milliseconds(30000));
                co_await std::move(finished);
                if (!*alive) co_return;
                // "-i" without an output always ends with an error status; the stream report is what counts.
                const QString report = QString::fromUtf8(process.readAllStandardError());
                // Only a report that lists a stream counts. If FFmpeg could not read the file, the
                // rotation stays unknown and is not taken as zero.
                if (report.contains(QStringLiteral("Stream #"))) rotation = parseFfmpegRotationDegrees(report);
            }
        } catch (...) {
        }
    }
    // The detection can take up to 30 seconds, and another file may have been opened by then. Its
    // rotation must not be overwritten with this one's.
    if (!*alive || !rotation || !hub_.isMounted() || currentFilePath_ != path) co_return;
    detectedRotation_ = normalizeRotation(*rotation, RotationSnap::quarterTurn);
    if (StudioState* studio = hub_.held().studio) studio->setDetectedRotation(detectedRotation_);
    hub_.notifyChanged();
}

QCoro::Task<void> WorkspacePlayerPreview::extractTelemetryForVideo(QString path) {
    auto alive = hub_.aliveToken();
    TelemetryState* telemetry = hub_.held().telemetry;
    if (!telemetry) co_return;
    QCoro::Task<void> extracting = telemetry->extractForVideo(path);
    co_await std::move(extracting);
    // Read from the hub again, because the telemetry state may have been released during the
    // extraction.
    if (!*alive || !hub_.held().telemetry) co_return;
    if (StudioState* studio = hub_.held().studio) studio->applyAutoSpeedometerMax(hub_.held().telemetry);
    if (hub_.isMounted() && hub_.held().telemetry->status() == TelemetryLoadStatus::failed)
        hub_.showMessage(QStringLiteral("No embedded telemetry found. Add a GPX file for GPS data."));
}

// ---- Removing a clip

void WorkspacePlayerPreview::removeClip(const QString& clipId) {
    // The removed clip's index and the player's position are recorded before the project changes,
    // since both are needed to choose what to show next and can't be recovered afterwards.
    ProjectState* project = hub_.held().project;
    if (!project) return;
    const std::vector<VideoClip> before = project->timeline().sortedVideoClips();
    const auto removedIt = std::find_if(before.begin(), before.end(), [&](const VideoClip& c) { return c.clipId == clipId; });
    if (removedIt == before.end()) return;
    const int removedIndex = int(removedIt - before.begin());
    const VideoClip removed = *removedIt;
    const bool wasCurrent = currentClipId_ == clipId;
    const std::optional<QString> previousClipId = currentClipId_;
    const int64_t previousPosition = player_ ? player_->positionMs() : playerPosition_;

    hub_.backgroundWork().run(pausePlayback(), "Pausing before a clip removal");
    for (const MediaAsset& asset : project->deleteVideoClip(clipId)) {
        // An asset that the project's history still refers to keeps its telemetry, so bringing the
        // clip back does not leave it without data.
        if (!project->historyReferencesAsset(asset.assetId))
            if (TelemetryState* telemetry = hub_.held().telemetry) telemetry->forgetAsset(asset.assetId);
    }

    const std::vector<VideoClip> after = project->timeline().sortedVideoClips();
    const std::vector<PreviewMediaItem> items = playlistFor(after, *project);
    const auto empty = [this] {
        currentClipId_.reset();
        setPlaybackView(0, 0);
        if (player_) hub_.backgroundWork().run(player_->stop(), "Stopping the player");
        parts_.native().setVideoDecoding(nullptr);
        if (StudioState* studio = hub_.held().studio) studio->closeVideo();
        hub_.notifyChanged();
    };
    if (before.size() < 2 || after.empty()) {
        empty();
        return;
    }
    if (items.empty()) return;

    // When the current clip goes, the clip that moves into its place follows: removing clip 1 of
    // three keeps index 1, the former clip 2. Removing the last, index 2, is bounded to 1. When
    // another clip goes, the current one is found by its id, because its index may have shifted.
    int keptIndex = removedIndex;
    if (!wasCurrent && previousClipId) {
        const auto it = std::find_if(after.begin(), after.end(), [&](const VideoClip& c) { return c.clipId == *previousClipId; });
        if (it != after.end()) keptIndex = int(it - after.begin());
    }
    keptIndex = std::min(keptIndex, int(after.size()) - 1);
    const VideoClip kept = after[keptIndex];
    const MediaAsset* keptAsset = project->assetById(kept.assetId);
    if (!keptAsset) return;
    const MediaAsset asset = *keptAsset;
    currentClipId_ = kept.clipId;
    loadedClipIndex_ = std::min(playlistIndexOf(after, keptIndex), int(items.size()) - 1);
    currentFilePath_ = asset.filePath;
    syncStudioVideoInfo(asset, kept);
    if (StudioState* studio = hub_.held().studio) studio->assignVideoPath(asset.filePath);
    if (TelemetryState* telemetry = hub_.held().telemetry) telemetry->activateLoadedDataset(asset.assetId, true);

    // A clip that was current before keeps the player's earlier source position; a successor
    // begins at its own source start.
    int64_t seekMs = previousPosition;
    if (wasCurrent) {
        seekMs = std::llround(kept.sourceInMs);
        setPlaybackView(seekMs, kept.timelineStartMs);
        project->setPlayheadMs(kept.timelineStartMs);
        detectedRotation_ = normalizeRotation(asset.containerRotation, RotationSnap::quarterTurn);
        decoderRotation_ = 0;
    } else if (removed.timelineStartMs < kept.timelineStartMs) {
        const double mapped = kept.timelineStartMs + (double(previousPosition) - kept.sourceInMs);
        setPlaybackView(previousPosition, mapped);
        project->setPlayheadMs(mapped);
    }
    hub_.notifyChanged();
    // The playlist's items have changed, so the list is opened anew, paused, and the seek follows
    // once it is open. The alive token travels along because self may be destroyed before the
    // opening returns.
    hub_.backgroundWork().run([](WorkspacePlayerPreview* self, std::shared_ptr<bool> alive, std::vector<PreviewMediaItem> playlist, int index,
              int64_t positionMs) -> QCoro::Task<void> {
        QCoro::Task<void> opening = self->openInPlayer(std::move(playlist), index, false);
        co_await std::move(opening);
        if (!*alive || !self->player_) co_return;
        co_await self->player_->seek(positionMs);
    }(this, hub_.aliveToken(), items, loadedClipIndex_, seekMs), "Showing the clip after a removal");
}

// ---- Thumbnails

void WorkspacePlayerPreview::forgetLoadedMedia() {
    currentClipId_.reset();
    loadedClipIndex_ = 0;
    currentFilePath_.reset();
    // The transport must not keep the length of a file that is no longer the project's.
    playerDurationMs_ = 0;
    setPlaybackView(0, 0);
}

// The index is stored first, so when the player reports the same index afterwards,
// handlePlaylistIndex sees nothing new and does not adopt the clip again.
void WorkspacePlayerPreview::adoptLoadedClip(int index) {
    loadedClipIndex_ = index;
    adoptClipAtIndex(index);
}

void WorkspacePlayerPreview::adoptOpenFileClip(const QString& clipId) {
    if (!currentClipId_) currentClipId_ = clipId;
}

void WorkspacePlayerPreview::queueThumbnail(const MediaAsset& asset) {
    if (asset.thumbnailPath && isLoadableFile(*asset.thumbnailPath)) return;
    // Keyed by asset id, so an asset used by several clips, or queued again, is made once, with
    // the latest duration and path.
    pendingThumbnails_[asset.assetId] = {asset.durationMs, asset.filePath};
    scheduleThumbnailPump();
}

void WorkspacePlayerPreview::scheduleThumbnailPump() {
    if (!hub_.held().project) {
        pendingThumbnails_.clear();
        return;
    }
    // One timer or one running job at a time. Calls made meanwhile only add to the queue, and
    // runThumbnailPump schedules the next round itself when entries remain.
    if (thumbnailTimer_ || thumbnailBusy_ || pendingThumbnails_.empty() || hub_.isDisposed()) return;
    thumbnailTimer_ = timers().start(thumbnailPumpDelayMs, [this] {
        thumbnailTimer_.reset();
        hub_.backgroundWork().run(runThumbnailPump(), "Making a thumbnail");
    });
}

QCoro::Task<void> WorkspacePlayerPreview::runThumbnailPump() {
    auto alive = hub_.aliveToken();
    if (!hub_.held().project) {
        pendingThumbnails_.clear();
        co_return;
    }
    if (pendingThumbnails_.empty() || thumbnailBusy_) co_return;
    const auto first = pendingThumbnails_.begin();
    const QString assetId = first->first;
    // Copied out before the erase below destroys the entry. As the entry leaves the queue before
    // the work starts, a failed thumbnail is not tried again until someone queues the asset anew.
    const auto [durationMs, path] = first->second;
    pendingThumbnails_.erase(first);
    thumbnailBusy_ = true;
    std::optional<QString> thumbnail;
    try {
        QCoro::Task<std::optional<QString>> making = hub_.services().makeThumbnail(path, durationMs);
        thumbnail = co_await std::move(making);
    } catch (...) {
    }
    // The busy flag is released after failures too, since the block above swallows them; otherwise
    // the queue would stand still.
    if (!*alive) co_return;
    thumbnailBusy_ = false;
    ProjectState* project = hub_.held().project;
    if (hub_.isMounted() && thumbnail && project) {
        // The asset is looked up again because it may have been removed, or given a thumbnail,
        // while this one was being made. An existing thumbnail path is not replaced.
        const MediaAsset* asset = project->assetById(assetId);
        if (asset && (!asset->thumbnailPath || asset->thumbnailPath->isEmpty())) project->setAssetThumbnail(assetId, *thumbnail);
    }
    if (!pendingThumbnails_.empty()) scheduleThumbnailPump();
}

}  // namespace kestrovan
