#pragma once

// What the parts of the video workspace offer each other. Each part implements its own interface
// below and reaches the others only through theirs: the media player world (PlayerWorld), the native
// 360 world (NativeWorld), the composition world (CompositionWorld), the media import (ImportWorld)
// and the project session (SessionWorld). The workspace makes the parts and hands each the same
// WorkspaceParts at construction; the parts call each other only after all of them exist.

#include "app/models/clip_framing.h"
#include "app/native_preview/native_preview_requests.h"
#include "app/player/preview_player.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cassert>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

class PreviewCompositionController;
class ProjectState;
struct MediaAsset;
struct VideoClip;

// The flat media player with its playlist of the timeline's clips, and the playback view.
class PlayerWorld {
public:
    virtual ~PlayerWorld() = default;

    // --- Reads. ---
    virtual PreviewPlayer* player() const = 0;  // none when the media player layer failed
    virtual bool playerPlaying() const = 0;
    // Playing and not held by a seek.
    virtual bool isActivelyPlaying(std::optional<bool> playing = std::nullopt) const = 0;
    virtual bool mediaLoading() const = 0;
    virtual double volume() const = 0;  // 0..100
    // The time the playback view shows, and that time moved on by the clock while playing.
    virtual double timelineMs() const = 0;
    virtual double estimatedTimelineMs() const = 0;
    virtual int loadedClipIndex() const = 0;
    virtual const std::optional<QString>& currentFilePath() const = 0;
    virtual const MediaAsset* currentAsset() const = 0;  // of the clip the player holds
    virtual std::optional<double> seekTargetMs() const = 0;  // a timeline seek that has not landed yet
    virtual int seekGeneration() const = 0;

    // --- What the other worlds change of the loaded media (the stored state only; the caller
    // announces it). ---
    virtual void setPlayerPlaying(bool playing) = 0;
    virtual void setSeekTargetMs(std::optional<double> targetMs) = 0;
    // Starts a new seek generation (older seeks stop publishing) and returns it.
    virtual int beginSeekGeneration() = 0;
    virtual void notePositionAt(int64_t nowMs) = 0;
    // The player now holds the clip at playlist `index`.
    virtual void adoptLoadedClip(int index) = 0;
    // An imported file the player has open already becomes the current clip, unless one is.
    virtual void adoptOpenFileClip(const QString& clipId) = 0;
    // A new project: nothing of the loaded clip stays, and the view goes back to the start.
    virtual void forgetLoadedMedia() = 0;

    // --- Playback. ---
    virtual QCoro::Task<> seekTimelineMs(double timelineMs) = 0;
    virtual QCoro::Task<> pausePlayback() = 0;
    virtual QCoro::Task<void> applyVolumes() = 0;
    virtual QCoro::Task<void> syncAudioPreview(double timelineMs, bool forcePause, bool hardSync = false) = 0;
    virtual void setPlaybackView(int64_t positionMs, double timelineMs, bool publish = true) = 0;
    virtual void publishPlaybackViewThrottled() = 0;
    virtual void queueThumbnail(const MediaAsset& asset) = 0;

    // --- The playlist. ---
    // One item per sorted clip whose file exists in the bound project, and the item of the clip at
    // `clipIndex` (-1 when it has none).
    virtual std::vector<PreviewMediaItem> projectPlaylistFor(const std::vector<VideoClip>& sorted) const = 0;
    virtual int playlistIndexOf(const std::vector<VideoClip>& sorted, int clipIndex) const = 0;
    virtual QCoro::Task<void> openInPlayer(std::vector<PreviewMediaItem> items, int index, bool play) = 0;
    virtual QCoro::Task<void> jumpToClip(int index) = 0;
    // Rebuilds all preview media of the bound project.
    virtual QCoro::Task<> reloadLoadedProjectMedia() = 0;
};

// The native 360 preview: a host texture for the clips the flat player cannot show as they are.
class NativeWorld {
public:
    virtual ~NativeWorld() = default;

    // --- Eligibility and viewport. ---
    virtual bool shouldUseNativePreview(const MediaAsset& asset) const = 0;
    virtual std::optional<NativeSphericalPreviewSourceKind> nativeSourceKindOf(const MediaAsset& asset) const = 0;
    virtual std::optional<SphericalViewport> previewViewportFor(const VideoClip& clip, double sourceMs) const = 0;
    // Turns the player's own video decoding off while the native texture is the picture.
    virtual void setVideoDecoding(const MediaAsset* asset) = 0;

    // --- Open, seek, play, refresh. ---
    virtual QCoro::Task<void> openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport, double sourceMs,
                                                        std::optional<VideoClip> clip) = 0;
    virtual void seekNativePreview(double sourceMs) = 0;
    virtual QCoro::Task<void> syncNativePlayState(bool playing, bool force) = 0;
    // Entering a 360 clip while playing: the native picture is held (and paused) until the seek lands.
    virtual QCoro::Task<void> holdPlayForSeek() = 0;
    // Ends the hold; false when none was taken.
    virtual bool endPlayHold() = 0;
    virtual void markNeedsSeek() = 0;
    virtual void queueViewportPush(const SphericalViewport& viewport, bool force = false) = 0;
    virtual void requestNativeRefresh() = 0;
    virtual QCoro::Task<void> refreshNativeFrame() = 0;
    virtual void updateRefreshTimer() = 0;
    virtual QCoro::Task<void> disposeNativeAtProjectBoundary() = 0;

    // --- Reads. ---
    virtual const std::optional<QString>& assetId() const = 0;
    virtual std::optional<int64_t> textureId() const = 0;
    virtual bool opening() const = 0;
    virtual bool playHold() const = 0;
    // The texture shows this clip of this asset now and is not being opened.
    virtual bool showsClip(const MediaAsset& asset, const VideoClip& clip) const = 0;
    // The 360 debug trace.
    virtual void trace(const QString& line) const = 0;
};

// The composition preview and the player's playlist rebuilt after clip edits.
class CompositionWorld {
public:
    virtual ~CompositionWorld() = default;

    virtual bool compositionActive() const = 0;
    virtual PreviewCompositionController* compositionController() const = 0;
    // A new clip: the playlist rebuild waits while playback runs.
    virtual void requestPlaylistReload() = 0;
    // Runs the playlist rebuild asked for while playback ran.
    virtual void resumePlaylistReload() = 0;
    // Drops a scheduled playlist rebuild: a full reload follows.
    virtual void cancelPlaylistReload() = 0;
    virtual QCoro::Task<> reloadTimelinePlaylistForEditedClips() = 0;
};

// The media import.
class ImportWorld {
public:
    virtual ~ImportWorld() = default;

    virtual QCoro::Task<bool> refreshProjectAssets(ProjectState* project) = 0;
    virtual void runDeferredProbes() = 0;
    // The clip id of the imported video, none when it was not imported.
    virtual QCoro::Task<std::optional<QString>> importVideoFile(QString path) = 0;
};

// The project session.
class SessionWorld {
public:
    virtual ~SessionWorld() = default;

    virtual QCoro::Task<void> autosave(bool includeTelemetry = false) = 0;
};

// The parts as each finds the others. The workspace fills it as it makes them; a part reads it only
// once all exist (never in its constructor).
class WorkspaceParts {
public:
    PlayerWorld* playerWorld = nullptr;
    NativeWorld* nativeWorld = nullptr;
    CompositionWorld* compositionWorld = nullptr;
    ImportWorld* importWorld = nullptr;
    SessionWorld* sessionWorld = nullptr;

    PlayerWorld& player() const { return *(assert(playerWorld), playerWorld); }
    NativeWorld& native() const { return *(assert(nativeWorld), nativeWorld); }
    CompositionWorld& composition() const { return *(assert(compositionWorld), compositionWorld); }
    ImportWorld& import() const { return *(assert(importWorld), importWorld); }
    SessionWorld& session() const { return *(assert(sessionWorld), sessionWorld); }
};

}  // namespace kestrovan
