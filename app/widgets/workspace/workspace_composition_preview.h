#pragma once

// The composition world of the video workspace: the host's composition session, the switch between
// the player and the composition, the composition's position reports, the player's playlist rebuilt
// after clip edits, and the crop editor's uncropped frame while the composition shows. It reads the
// whole through the hub; of the player and the native 360 preview it knows only the calls the
// workspace hands in.

#include "app/util/delay_timers.h"
#include "app/player/preview_player.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class PreviewCompositionController;
class WorkspaceHub;
struct VideoClip;

class WorkspaceCompositionPreview {
public:
    static constexpr int playlistReloadDelayMs = 120;
    static constexpr int compositionLeaveSeekDelayMs = 450;
    // The audio preview follows the composition's positions at most this often.
    static constexpr int audioSyncIntervalMs = 150;

    // What the composition needs of the player world.
    struct PlayerWorld {
        std::function<PreviewPlayer*()> player;  // none when the media player layer failed
        std::function<bool()> playing;
        std::function<void(bool playing)> setPlaying;  // the stored state only; the caller announces it
        std::function<bool()> mediaLoading;
        std::function<double()> volume;      // 0..100
        std::function<double()> timelineMs;  // the time the view shows
        std::function<int()> loadedClipIndex;
        std::function<std::optional<double>()> seekTargetMs;
        std::function<void(std::optional<double> timelineMs)> setSeekTargetMs;
        // Starts a new seek generation (older seeks stop publishing) and returns it.
        std::function<int()> nextSeekGeneration;
        std::function<int()> seekGeneration;
        std::function<void(int64_t atMs)> notePositionAt;
        std::function<QCoro::Task<void>()> applyVolumes;
        std::function<QCoro::Task<void>(double timelineMs)> seekTimelineMs;
        std::function<QCoro::Task<void>()> pausePlayback;
        std::function<QCoro::Task<void>(double timelineMs, bool forcePause, bool hardSync)> syncAudioPreview;
        std::function<void(int64_t positionMs, double timelineMs, bool publish)> setPlaybackView;
        std::function<void()> publishPlaybackViewThrottled;
        // The player's playlist for the sorted clips (one item per clip whose file exists), and the
        // item of the clip at `clipIndex` (-1 when it has none).
        std::function<std::vector<PreviewMediaItem>(const std::vector<VideoClip>& sorted)> playlistFor;
        std::function<int(const std::vector<VideoClip>& sorted, int clipIndex)> playlistIndexOf;
        // Opens the playlist paused at `index`.
        std::function<QCoro::Task<void>(std::vector<PreviewMediaItem> items, int index)> openPlaylist;
        // The player now holds the clip at playlist `index`.
        std::function<void(int index)> adoptLoadedClip;
        std::function<QCoro::Task<void>(int index)> jumpToClip;
    };

    // What the stage's fallback trace reads of the native 360 preview.
    struct NativeWorld {
        std::function<std::optional<QString>()> assetId;
        std::function<std::optional<int64_t>()> textureId;
        std::function<bool()> opening;
        std::function<bool()> playHold;
        std::function<void(const QString& line)> trace;  // the 360 debug trace
    };

    WorkspaceCompositionPreview(WorkspaceHub& hub, PlayerWorld player, NativeWorld native);
    ~WorkspaceCompositionPreview();
    WorkspaceCompositionPreview(const WorkspaceCompositionPreview&) = delete;
    WorkspaceCompositionPreview& operator=(const WorkspaceCompositionPreview&) = delete;

    PreviewCompositionController& controller() const { return *composition_; }
    bool compositionActive() const;
    void scheduleCompositionSync();
    // Closes the session for good and drops the waiting rebuild.
    void dispose();

    // --- Switching worlds and the composition's positions. ---
    void handleCompositionPreviewActiveChanged(bool active);
    void handleCompositionPreviewPosition(double timelineMs, bool playing);
    QCoro::Task<void> seekToPlayheadAfterLeavingComposition();

    // --- The player's playlist rebuilt after clip edits: requests coalesce and wait while playback,
    // a media load or another rebuild runs. ---
    QCoro::Task<> reloadTimelinePlaylistForEditedClips();
    void requestPlaylistReload();
    // Schedules the waiting rebuild, if any (playback stopped, say).
    void resumePlaylistReload();
    // A full media reload replaces the waiting rebuild.
    void cancelPlaylistReload();
    void cancelTimers() { playlistReloadTimer_.reset(); }
    bool playlistReloadMayRun() const;
    void schedulePlaylistReload();
    QCoro::Task<void> runPlaylistReload();
    bool playlistReloadRequested() const { return playlistReloadRequested_; }
    bool playlistReloadActive() const { return playlistReloadActive_; }

    // --- The crop editor's clip and its uncropped frame while the composition shows. ---
    const std::optional<QString>& cropEditorClipId() const { return cropEditClipId_; }
    // The stage rebuilds when the clip changed.
    void setCropEditorClipId(std::optional<QString> clipId);
    void requestCropSourceFrame(const QString& clipId, double sourceMs);
    QCoro::Task<void> pumpCropSourceFrame();
    const std::optional<QString>& cropFrameKey() const { return cropFrameKey_; }
    bool cropPumpActive() const { return cropPumpActive_; }

    // The stage's trace while it falls back from the native texture to the player; a line equal to
    // the last one is not written again.
    void writeFallbackTrace(const QString& label);

private:
    WorkspaceHub& hub_;
    PlayerWorld player_;
    NativeWorld native_;
    std::unique_ptr<PreviewCompositionController> composition_;

    bool playlistReloadRequested_ = false;
    bool playlistReloadActive_ = false;
    DelayTimers::Handle playlistReloadTimer_;
    std::optional<QString> cropEditClipId_;
    std::optional<double> cropRequestedSourceMs_;
    bool cropPumpActive_ = false;
    std::optional<QString> cropFrameKey_;
    int64_t lastCompositionAudioSyncAt_ = -1000000;
    QString lastFallbackTrace_;
};

}  // namespace kestrovan
