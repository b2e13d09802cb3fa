#pragma once

// The media player world of the video workspace: the flat player with its playlist of the timeline's
// clips, the timeline audio preview beside it, and everything that keeps them on the playhead (seeks
// and the scrub pump, play and pause, clip ends, clip switches, volumes, the recording hooks and the
// loading of the project's media). It reads the whole through the hub and reaches the native 360 world,
// the composition world and the import through their parts' interfaces.
//
// Defined over workspace_player_preview.cpp (seek, playback, volume, audio preview, recording) and
// workspace_player_media.cpp (the player's events, clip switches and media loading).

#include "app/native_preview/native_preview_requests.h"
#include "app/preview/preview_decode_preferences.h"
#include "app/recording/recording_controller.h"
#include "app/state/preview_services.h"
#include "app/util/delay_timers.h"
#include "app/util/value_notifier.h"
#include "app/widgets/stage/stage_source.h"
#include "app/widgets/workspace/workspace_parts.h"
#include "app/player/preview_player.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrovan {

class PreviewCompositionController;
class ProjectState;
class TimelineAudioPreview;
class WorkspaceHub;
struct MediaAsset;
struct VideoClip;

class WorkspacePlayerPreview final : public QObject, public PreviewService, public PlayerWorld {
    Q_OBJECT
public:
    static constexpr int thumbnailPumpDelayMs = 120;
    static constexpr int visualSwitchTimeoutMs = 200;
    static constexpr int publishIntervalMs = 33;
    static constexpr int settleWindowMs = 900;
    static constexpr int jumpConfirmTimeoutMs = 300;
    static constexpr int switchSeekDelayMs = 50;
    static constexpr int pausedSettleDelayMs = 20;
    static constexpr int volumeRefreshIntervalMs = 250;
    static constexpr int audioSyncIntervalMs = 150;
    static constexpr double defaultVolume = 70.0;

    // The audio preview's last synchronisation request, for tests and diagnostics.
    struct AudioSyncRequest {
        double timelineMs = 0;
        bool playing = false;
        bool hardSync = false;
        bool operator==(const AudioSyncRequest&) const = default;
    };

    // A clip switch whose picture waits until the decoder reports the new clip's rotation or size.
    struct VisualSwitch {
        bool pending = false;
        bool waitsForParams = false;
        std::optional<int> rotation;
        std::optional<int> width, height;
        std::optional<QString> posterPath;
        int userRotation = 0;
    };

    // Makes the player (when the services have a maker) and the audio preview; the view is where the
    // playback pair is published. The native 360 world, the composition world and the import are
    // reached through the parts.
    WorkspacePlayerPreview(WorkspaceHub& hub, const WorkspaceParts& parts, ValueNotifier<PlaybackViewState>& playbackView);
    ~WorkspacePlayerPreview() override;

    // Drops the player's streams; the rest waits for dispose().
    void disconnectPlayer();
    // Stops the timers and ends the audio preview and the player.
    void dispose();

    // --- The preview service (seeks and playback in workspace_player_preview.cpp, the reloads and the
    // clip removal in workspace_player_media.cpp). ---
    QCoro::Task<> seekTimelineMs(double timelineMs) override;
    void requestTimelinePreviewSeek(double timelineMs) override;
    QCoro::Task<> pausePlayback() override;
    QCoro::Task<> togglePlayPause() override;
    void removeClip(const QString& clipId) override;
    QCoro::Task<> reloadLoadedProjectMedia() override;
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() override;
    QCoro::Task<> requestAudioPreviewSync(bool hardSync) override;

    // --- Seek and playback (workspace_player_preview.cpp). ---
    QCoro::Task<void> seekPlayerClamped(double ms);
    QCoro::Task<void> settlePausedSeek(int generation, int64_t positionMs, double timelineMs);
    bool isActivelyPlaying(std::optional<bool> playing = std::nullopt) const override;
    bool isPaused() const;
    QCoro::Task<void> setVolume(double value);
    QCoro::Task<void> toggleMute();
    double effectivePlayerVolume() const;
    QCoro::Task<void> applyVolumes() override;
    QCoro::Task<void> refreshPlayerVolume();
    QCoro::Task<void> syncAudioPreview(double timelineMs, bool forcePause, bool hardSync = false) override;
    double effectivePlayheadMs() const;
    QCoro::Task<void> beginRecordingPlayback(double timelineMs);
    QCoro::Task<void> endRecordingMonitoringMute();
    void handleRecordingMonitoringMuteChanged();
    // The composition's own sound: the volume, or silence while a take mutes the project's audio.
    double compositionVolume() const;
    // The player's sync mode follows the recording: the audio clock while a take runs.
    void applyRecordingPhase(RecordingPhase phase);

    // --- Player events, media loading and clip switching (workspace_player_media.cpp). ---
    void handlePlayerPosition(int64_t positionMs);
    void handlePlayerPlaying(bool playing);
    void handlePlayerVolume(double volume);
    void handleVideoParams(const PreviewVideoParams& params);
    void handlePlaylistIndex(int index);
    void openStudioVideoPath(std::optional<QString> path);
    QCoro::Task<void> openSingleVideo(QString path);
    QCoro::Task<void> detectSingleVideoRotation(QString path);
    QCoro::Task<void> extractTelemetryForVideo(QString path);
    QCoro::Task<void> openInPlayer(std::vector<PreviewMediaItem> items, int index, bool play) override;
    void adoptClipAtIndex(int index);
    QCoro::Task<void> jumpToClip(int index) override;
    void setPlaybackView(int64_t positionMs, double timelineMs, bool publish = true) override;
    void publishPlaybackView();
    void publishPlaybackViewThrottled() override;
    double estimatedTimelineMs() const override;
    void commitPendingClipVisualSwitch();
    void queueThumbnail(const MediaAsset& asset) override;
    static void configurePreviewPlayer(PreviewPlayer& player);
    // Playlist of one item per clip whose file exists, in sorted order, each from its rounded in point.
    static std::vector<PreviewMediaItem> playlistFor(const std::vector<VideoClip>& sortedClips, const ProjectState& project);
    // "unknown" .. "8k" from the larger side.
    static QString sourceResolutionBucket(int width, int height);
    std::vector<VideoClip> sortedClips() const;
    // The playlist index of a sorted clip: clips whose file is missing have no item. -1 when out of range.
    int playlistIndexOf(const std::vector<VideoClip>& sorted, int clipIndex) const override;
    // The playlist of the bound project (none without one).
    std::vector<PreviewMediaItem> projectPlaylistFor(const std::vector<VideoClip>& sorted) const override;

    // --- What the other worlds change of the loaded media: the composition reports playing and
    // position, the playlist rebuild takes a seek generation and adopts the loaded clip, the import
    // hands over the open file's clip, a new project forgets the loaded clip. ---
    void setPlayerPlaying(bool playing) override { playerPlaying_ = playing; }
    void notePositionAt(int64_t nowMs) override { lastPositionAt_ = nowMs; }
    int beginSeekGeneration() override { return ++seekGeneration_; }
    void setSeekTargetMs(std::optional<double> targetMs) override { seekTargetMs_ = targetMs; }
    void forgetLoadedMedia() override;
    void adoptLoadedClip(int index) override;
    void adoptOpenFileClip(const QString& clipId) override;

    // --- Reads. ---
    PreviewPlayer* player() const override { return player_.get(); }
    TimelineAudioPreview* audioPreview() const { return audioPreview_.get(); }
    const PreviewDecodeDecision& decodeDecision() const { return decodeDecision_; }
    const std::optional<QString>& currentClipId() const { return currentClipId_; }
    int loadedClipIndex() const override { return loadedClipIndex_; }
    const std::optional<QString>& currentFilePath() const override { return currentFilePath_; }
    const MediaAsset* currentAsset() const override;
    const VideoClip* currentClip() const;
    bool mediaLoading() const override { return mediaLoading_; }
    bool playerPlaying() const override { return playerPlaying_; }
    int64_t playerPosition() const { return playerPosition_; }
    double timelineMs() const override { return timelineMs_; }
    int64_t playerDurationMs() const { return playerDurationMs_; }
    double volume() const override { return volume_; }
    double volumeBeforeMute() const { return volumeBeforeMute_; }
    int decoderRotation() const { return decoderRotation_; }
    int detectedRotation() const { return detectedRotation_; }
    int effectiveContainerRotation() const { return detectedRotation_ != 0 ? detectedRotation_ : decoderRotation_; }
    std::optional<double> seekTargetMs() const override { return seekTargetMs_; }
    int seekGeneration() const override { return seekGeneration_; }
    bool seekPumpActive() const { return seekPumpActive_; }
    bool monitoringMuted() const { return monitoringMuted_; }
    const std::vector<AudioSyncRequest>& audioSyncRequests() const { return audioSyncRequests_; }
    const VisualSwitch& visualSwitch() const { return switch_; }
    QStringList pendingThumbnailAssetIds() const;

private:
    void connectPlayer();
    QCoro::Task<void> drainPendingSeeks();
    QCoro::Task<void> pumpStep(int pumpGeneration, double timelineMs);
    QCoro::Task<void> releaseNativeHold(int generation);
    void maybeRefreshVolumeFromPosition();
    void maybeSyncAudioWhilePlaying(double timelineMs);
    // The player, the composition and the audio preview after the monitoring mute changed.
    QCoro::Task<void> applyRecordingVolumes();
    QCoro::Task<void> importStudioVideo(QString path);
    QCoro::Task<void> importOpenedVideo(QString path);
    QCoro::Task<void> reloadProjectMediaNow(ProjectState* project);
    // The project holds no video the player can open: nothing of the one before stays on the stage.
    // Without clips the studio's video and the telemetry go too; clips whose files moved keep theirs
    // for the relinking.
    QCoro::Task<void> showNoProjectMedia(bool noClips);
    QCoro::Task<void> loadAssetTelemetry(QString assetId, QString path);
    void startVisualSwitch(const MediaAsset& asset, const VideoClip& clip);
    void syncStudioVideoInfo(const MediaAsset& asset, const VideoClip& clip);
    void clipEndCheck(const VideoClip& clip, int64_t positionMs, double mappedMs);
    QCoro::Task<void> continueAtTarget(double targetMs);
    QCoro::Task<void> stopAtTimelineEnd(VideoClip clip);
    QCoro::Task<void> ensurePlayerInsideClip();
    void scheduleThumbnailPump();
    QCoro::Task<void> runThumbnailPump();
    bool settleWindowOpen() const;
    int64_t nowMs() const;
    DelayTimers& timers() const;
    void print(const QString& line) const;

    WorkspaceHub& hub_;
    const WorkspaceParts& parts_;
    ValueNotifier<PlaybackViewState>& playbackView_;

    std::unique_ptr<PreviewPlayer> player_;
    std::vector<QMetaObject::Connection> playerStreams_;
    std::unique_ptr<TimelineAudioPreview> audioPreview_;
    PreviewDecodeDecision decodeDecision_;
    bool gpuMarkerWritten_ = false;
    bool gpuMarkerCleared_ = false;
    std::optional<int> jumpTargetIndex_;

    // Playback view and loaded media.
    int64_t playerPosition_ = 0;
    double timelineMs_ = 0;
    int64_t playerDurationMs_ = 0;
    bool playerPlaying_ = false;
    double volume_ = defaultVolume;
    double volumeBeforeMute_ = defaultVolume;
    int64_t lastPositionAt_ = 0;
    std::optional<QString> currentClipId_;
    int loadedClipIndex_ = 0;
    std::optional<QString> currentFilePath_;
    bool mediaLoading_ = false;
    int decoderRotation_ = 0;
    int detectedRotation_ = 0;
    std::optional<double> seekTargetMs_;
    int seekGeneration_ = 0;
    int pumpGeneration_ = 0;
    std::optional<double> pendingPumpTargetMs_;
    bool seekPumpActive_ = false;
    int64_t settleUntilMs_ = -1;
    bool advanceRunning_ = false;
    std::optional<QString> insideCheckClipId_;
    int insideCheckGeneration_ = 0;
    DelayTimers::Handle publishTimer_;
    int64_t lastPublishAtMs_ = -1000000;
    VisualSwitch switch_;
    DelayTimers::Handle switchTimer_;
    std::map<QString, std::pair<double, QString>> pendingThumbnails_;
    DelayTimers::Handle thumbnailTimer_;
    bool thumbnailBusy_ = false;

    // Volume and audio preview pacing.
    std::optional<double> lastAppliedVolume_;
    int64_t lastVolumeRefreshAt_ = -1000000;
    int64_t lastAudioSyncAt_ = -1000000;
    std::vector<AudioSyncRequest> audioSyncRequests_;
    bool monitoringMuted_ = false;
};

}  // namespace kestrovan
