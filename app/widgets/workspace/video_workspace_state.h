#pragma once

// The state of the editor's centre column and the hub of the workspace: it owns the preview machinery
// (the main media player, the composition preview controller, the native 360 preview client and the
// timeline audio preview), binds itself to the shared state objects, autosaves the open project,
// carries out the menu's project commands, follows the window's full screen and gives crash
// reporting its context tags. Everything runs on the UI thread; every asynchronous step checks after
// each wait that the workspace is still mounted and stops quietly when it is not.

#include "app/audio/timeline_audio_player.h"
#include "app/native_preview/native_preview_requests.h"
#include "app/preview/preview_decode_preferences.h"
#include "app/models/clip_framing.h"
#include "app/models/project_assets.h"
#include "app/recording/recording_controller.h"
#include "app/timeline/timeline_clips.h"
#include "app/state/preview_services.h"
#include "app/state/project_library_state.h"
#include "app/diagnostics/failure_vocabulary.h"
#include "app/util/delay_timers.h"
#include "app/util/value_notifier.h"
#include "app/widgets/workspace/preview_player.h"
#include "app/widgets/workspace/reset_markers.h"
#include "app/widgets/workspace/workspace_account_link.h"
#include "app/widgets/workspace/video_workspace_services.h"
#include "app/widgets/workspace/workspace_hub.h"
#include "app/widgets/workspace/workspace_project_session.h"
#include "app/widgets/stage/overlay_tray.h"
#include "app/state/gps_telemetry_match.h"
#include "app/state/update_state.h"
#include "app/widgets/stage/stage_previews.h"

#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class AppMenuState;
class AviationOverlaySettings;
class BinaryMessenger;
class DeferredEditCommits;
class DesktopAnalytics;
class MethodChannelNativePreviewBackend;
class PreviewCompositionController;
class ProjectState;
class StudioState;
class TelemetryState;
class TextureRegistry;
class TimelineAudioPreview;
class WindowManager;
class TelemetryDataset;
struct OverlayTimelineDragPayload;
struct TelemetryHelpActions;
enum class TelemetryExportMode;
struct MediaAsset;
struct VideoClip;

// What the preview stage shows, chosen in one place from the state (see buildPreviewSurface).
enum class StageSurfaceKind { spinner, composition, emptyCard, heldNative, statusPanel, native, player };

struct StageSurface {
    StageSurfaceKind kind = StageSurfaceKind::player;
    int64_t textureId = 0;                 // composition or native texture; 0 shows black
    std::optional<double> aspect;          // the composition's display aspect, when known
    QString key;                           // what the surface is keyed by (texture id or asset id)
    bool statusChecking = false;           // status panel: the capabilities have not arrived yet
    bool statusStitchedEquirect = false;   // status panel: a stitched equirectangular file
    bool operator==(const StageSurface&) const = default;
};

// The 360 drag on the stage: the live viewport for a clip at a source time.
struct SphericalDragOverride {
    SphericalViewport viewport;
    QString clipId;
    double sourceMs = 0;
};

// The preview's current pair, published when the position changes or the time moves by 0.5 ms or more.
struct PlaybackViewState {
    int64_t positionMs = 0;
    double timelineMs = 0;
    bool operator==(const PlaybackViewState&) const = default;
};

// Defined over video_workspace_state.cpp and the video_workspace_*.cpp files beside it; each section
// below names the file that holds it.
class VideoWorkspaceState : public QObject, public MediaImportService, public PreviewService, public WorkspaceHub {
    Q_OBJECT
public:
    static constexpr int autosaveDelayMs = WorkspaceProjectSession::autosaveDelayMs;
    static constexpr int thumbnailPumpDelayMs = 120;
    static constexpr int visualSwitchTimeoutMs = 200;
    static constexpr int publishIntervalMs = 33;
    static constexpr int settleWindowMs = 900;
    static constexpr int jumpConfirmTimeoutMs = 300;
    static constexpr int messageDurationMs = 4000;
    static constexpr int switchSeekDelayMs = 50;
    static constexpr int pausedSettleDelayMs = 20;
    static constexpr int volumeRefreshIntervalMs = 250;
    static constexpr int audioSyncIntervalMs = 150;
    static constexpr int nativeReopenIntervalMs = 250;
    static constexpr int nativeRefreshIntervalMs = 16;
    static constexpr int playlistReloadDelayMs = 120;
    static constexpr int compositionLeaveSeekDelayMs = 450;
    static constexpr double defaultVolume = 70.0;

    using Dependencies = VideoWorkspaceDependencies;
    using Held = VideoWorkspaceHeld;
    using Services = VideoWorkspaceServices;
    using SaveFileRequest = VideoWorkspaceSaveFileRequest;
    using SaveQueue = VideoWorkspaceSaveQueue;
    using ThumbnailMaker = VideoWorkspaceThumbnailMaker;
    using ProjectLibraryDialogOpener = VideoWorkspaceProjectLibraryDialogOpener;
    using AccountLink = WorkspaceAccountLink;

    VideoWorkspaceState(Services services, std::function<Dependencies()> dependencies, QObject* parent = nullptr);
    ~VideoWorkspaceState() override;

    // --- Lifecycle (video_workspace_state.cpp). ---
    void bindDependencies();
    // Where the workspace shows its messages; none before the view exists.
    void setMessageHost(QWidget* view) { messageHost_ = view; }
    QWidget* messageHost() const { return messageHost_; }
    bool isMounted() const override { return mounted_; }
    // The view leaves or re-enters the screen tree without being disposed.
    void setMounted(bool mounted) { mounted_ = mounted && !disposed_; }
    bool isDisposed() const override { return disposed_; }
    // Runs the deferred commits and the pending save, then ends everything in order. Idempotent.
    void dispose();
    // Called once after the first binding and the first frame: the start-up reopen of the latest project.
    std::function<void()> startupReopen;

    // --- The two services the other screens call, and the project state through the operations it
    // has installed (bindDependencies). ---
    MediaImportService& mediaImportService() { return *this; }
    PreviewService& previewService() { return *this; }

    // --- The ten operations the project state reaches the preview through (seeks and playback in
    // video_workspace_playback.cpp, imports in video_workspace_import.cpp, reloads in
    // video_workspace_state.cpp, the audio sync in video_workspace_composition.cpp). ---
    QCoro::Task<> seekTimelineMs(double timelineMs) override;
    void requestTimelinePreviewSeek(double timelineMs) override;
    QCoro::Task<> pausePlayback() override;
    QCoro::Task<> togglePlayPause() override;
    QCoro::Task<> addVideoPaths(QStringList paths, std::optional<VideoImportPlacement> placement) override;
    QCoro::Task<> addAudioPaths(QStringList paths) override;
    void removeClip(const QString& clipId) override;
    QCoro::Task<> reloadLoadedProjectMedia() override;
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() override;
    QCoro::Task<> requestAudioPreviewSync(bool hardSync) override;

    // --- What the workspace's parts read of it (the hub; video_workspace_state.cpp). ---
    const Services& services() const override { return services_; }
    std::shared_ptr<bool> aliveToken() const override { return alive_; }
    void showMessage(const QString& text) override;
    void track(const QString& name, const QVariantMap& properties) override;
    void reportCapturedFailure(std::exception_ptr error, FailureOperation operation) override;
    QWidget* dialogContext(QWidget* context = nullptr) const override { return context ? context : messageHost_.data(); }
    void afterFrame(std::function<void()> work) override;
    void notifyChanged() override { emit changed(); }

    // --- Autosave and the flush before the window or the program goes (the project session,
    // workspace_project_session.cpp). ---
    WorkspaceProjectSession& projectSession() { return *session_; }
    void scheduleAutosave() { session_->scheduleAutosave(); }
    QCoro::Task<void> autosave(bool includeTelemetry = false) { return session_->autosave(includeTelemetry); }
    bool autosavePending() const { return session_->autosavePending(); }
    bool autosaveSuspended() const { return session_->autosaveSuspended(); }
    void setAutosaveSuspended(bool suspended) { session_->setAutosaveSuspended(suspended); }
    std::optional<int> savedGpsRevision() const { return session_->savedGpsRevision(); }
    void setSavedGpsRevision(std::optional<int> revision) { session_->setSavedGpsRevision(revision); }
    // A commit that a gesture holds back (an overlay move, a crop, a drop); it answers whether it ran.
    void addDeferredCommit(QObject* owner, std::function<bool()> commitIfPending) {
        session_->addDeferredCommit(owner, std::move(commitIfPending));
    }
    // Runs the deferred commits, then saves at once when a save was pending or a commit ran.
    QCoro::Task<void> flushPendingWork() { return session_->flushPendingWork(); }

    // --- Menu and window (video_workspace_state.cpp; Open Project in workspace_project_session.cpp). ---
    void handleAppMenuAction();
    void onWindowEnterFullScreen();
    void onWindowLeaveFullScreen();
    QCoro::Task<void> setSystemFullScreen(bool fullScreen);
    bool systemFullScreen() const { return systemFullScreen_; }
    bool fileDragHover() const { return fileDragHover_; }
    void setFileDragHover(bool hover);
    QMap<QString, QString> diagnosticContext() const;
    // Filled by the flows that land with the rest of the workspace; empty does nothing.
    std::function<void()> renameProjectFromMenu;
    std::function<void()> newProjectFromMenu;
    std::function<void(const SavedProjectInfo& entry)> openSavedProject;
    QCoro::Task<void> openProjectFromMenu() { return session_->openProjectFromMenu(); }
    int menuActionsHandled() const { return menuActionsHandled_; }

    // --- Media loading and clip switching (video_workspace_state.cpp). ---
    void openStudioVideoPath(std::optional<QString> path);
    QCoro::Task<void> openSingleVideo(QString path);
    QCoro::Task<void> detectSingleVideoRotation(QString path);
    QCoro::Task<void> extractTelemetryForVideo(QString path);
    void adoptClipAtIndex(int index);
    QCoro::Task<void> jumpToClip(int index);
    void setPlaybackView(int64_t positionMs, double timelineMs, bool publish = true);
    void publishPlaybackView();
    void publishPlaybackViewThrottled();
    double estimatedTimelineMs() const;
    void commitPendingClipVisualSwitch();
    void setVideoDecoding(const MediaAsset* asset);
    static void configurePreviewPlayer(PreviewPlayer& player);
    // Playlist of one item per clip whose file exists, in sorted order, each from its rounded in point.
    static std::vector<PreviewMediaItem> playlistFor(const std::vector<VideoClip>& sortedClips, const ProjectState& project);
    // "unknown" .. "8k" from the larger side.
    static QString sourceResolutionBucket(int width, int height);

    // --- Seek and playback (video_workspace_playback.cpp). ---
    QCoro::Task<void> seekPlayerClamped(double ms);
    QCoro::Task<void> settlePausedSeek(int generation, int64_t positionMs, double timelineMs);
    bool isActivelyPlaying(std::optional<bool> playing = std::nullopt) const;
    bool isPaused() const;
    QCoro::Task<void> setVolume(double value);
    QCoro::Task<void> toggleMute();
    double effectivePlayerVolume() const;
    QCoro::Task<void> applyVolumes();
    QCoro::Task<void> refreshPlayerVolume();
    QCoro::Task<void> syncAudioPreview(double timelineMs, bool forcePause, bool hardSync = false);
    double effectivePlayheadMs() const;
    QCoro::Task<void> beginRecordingPlayback(double timelineMs);
    QCoro::Task<void> endRecordingMonitoringMute();
    void handleRecordingMonitoringMuteChanged();
    int seekGeneration() const { return seekGeneration_; }
    bool seekPumpActive() const { return seekPumpActive_; }
    // The audio preview's last synchronisation request, for tests and diagnostics.
    struct AudioSyncRequest {
        double timelineMs = 0;
        bool playing = false;
        bool hardSync = false;
        bool operator==(const AudioSyncRequest&) const = default;
    };
    const std::vector<AudioSyncRequest>& audioSyncRequests() const { return audioSyncRequests_; }
    TimelineAudioPreview* audioPreview() const { return audioPreview_.get(); }

    // --- Native 360 preview (video_workspace_native_preview.cpp). ---
    bool shouldUseNativePreview(const MediaAsset& asset) const;
    std::optional<NativeSphericalPreviewSourceKind> nativeSourceKindOf(const MediaAsset& asset) const;
    bool kindChangeWhileScrubbing(const MediaAsset& asset) const;
    std::optional<SphericalViewport> previewViewportFor(const VideoClip& clip, double sourceMs) const;
    double clampNativeSourceMs(const MediaAsset& asset, const VideoClip* clip, double ms) const;
    QCoro::Task<void> openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport, double sourceMs,
                                                std::optional<VideoClip> clip);
    void seekNativePreview(double sourceMs);
    void queueViewportPush(const SphericalViewport& viewport, bool force = false);
    QCoro::Task<void> syncNativePlayState(bool playing, bool force);
    void requestNativeRefresh();
    QCoro::Task<void> refreshNativeFrame();
    void applyNativeCalibration(const NativeSphericalPreviewCalibration& calibration, bool force = false);
    QCoro::Task<void> disposeSphericalPreview(QString reason);
    QCoro::Task<void> disposeNativeAtProjectBoundary();
    bool keepNativeTexture(const MediaAsset* asset = nullptr) const;
    void setDragOverride(std::optional<SphericalDragOverride> drag);
    const std::optional<SphericalDragOverride>& dragOverride() const { return drag_; }
    const std::optional<QString>& nativeAssetId() const { return nativeAssetId_; }
    const std::optional<QString>& nativeClipId() const { return nativeClipId_; }
    std::optional<int64_t> nativeTextureId() const { return nativeTextureId_; }
    bool nativeOpening() const { return nativeOpening_; }
    bool nativePlayHold() const { return nativePlayHold_; }
    std::optional<bool> nativePlaying() const { return nativePlaying_; }
    bool nativeNeedsSeek() const { return nativeNeedsSeek_; }
    void markNativeNeedsSeek() { nativeNeedsSeek_ = true; }
    bool nativeSeekPumpActive() const { return nativeSeekPumpActive_; }
    bool nativeRefreshTimerRunning() const { return nativeRefreshTimer_ != nullptr; }
    const QSet<QString>& nativeFailedAssetIds() const { return nativeFailedAssetIds_; }
    std::optional<NativeSphericalPreviewCalibration> appliedCalibration() const { return appliedCalibration_; }
    // The messenger's client, for tests that drive the host.
    MethodChannelNativePreviewBackend* nativePreview() const { return nativePreview_.get(); }
    TextureRegistry* textureRegistry() const { return services_.textures; }

    // --- Composition preview and the stage (video_workspace_composition.cpp; the stage's reads in
    // video_workspace_state.cpp). ---
    bool compositionActive() const;
    void handleCompositionPreviewActiveChanged(bool active);
    void handleCompositionPreviewPosition(double timelineMs, bool playing);
    // What the stage shows now; asks the controller to synchronise, and schedules the native open or
    // the fallback disposal after the frame.
    StageSurface buildPreviewSurface();
    void scheduleCompositionSync();
    bool playlistReloadRequested() const { return playlistReloadRequested_; }
    bool playlistReloadActive() const { return playlistReloadActive_; }
    // The crop editor asks for the uncropped frame of its clip while the composition shows.
    void requestCropSourceFrame(const QString& clipId, double sourceMs);
    QCoro::Task<void> pumpCropSourceFrame();
    const std::optional<QString>& cropFrameKey() const { return cropFrameKey_; }
    bool cropPumpActive() const { return cropPumpActive_; }
    // The empty stage's tap; the picker arrives with the import flow.
    std::function<void()> openVideoPicker;

    // Player events (the player's six streams land here).
    void handlePlayerPosition(int64_t positionMs);
    void handlePlayerPlaying(bool playing);
    void handlePlayerVolume(double volume);
    void handleVideoParams(const PreviewVideoParams& params);
    void handlePlaylistIndex(int index);

    // --- Reads for the stage and for tests (video_workspace_state.cpp). ---
    ValueNotifier<PlaybackViewState> playbackView{PlaybackViewState{}};
    PreviewPlayer* player() const { return player_.get(); }
    PreviewCompositionController* compositionController() const { return composition_.get(); }
    const PreviewDecodeDecision& decodeDecision() const { return decodeDecision_; }
    const NativePreviewCapabilities& nativeCapabilities() const { return nativeCapabilities_; }
    bool nativeCapabilitiesLoaded() const { return nativeCapabilitiesLoaded_; }
    const std::optional<QString>& currentClipId() const { return currentClipId_; }
    int loadedClipIndex() const { return loadedClipIndex_; }
    const std::optional<QString>& currentFilePath() const { return currentFilePath_; }
    const MediaAsset* currentAsset() const;
    const VideoClip* currentClip() const;
    bool mediaLoading() const { return mediaLoading_; }
    bool playerPlaying() const { return playerPlaying_; }
    int64_t playerPosition() const { return playerPosition_; }
    double timelineMs() const { return timelineMs_; }
    int64_t playerDurationMs() const { return playerDurationMs_; }
    double volume() const { return volume_; }
    double volumeBeforeMute() const { return volumeBeforeMute_; }
    int decoderRotation() const { return decoderRotation_; }
    int detectedRotation() const { return detectedRotation_; }
    int effectiveContainerRotation() const { return detectedRotation_ != 0 ? detectedRotation_ : decoderRotation_; }
    // ((preview rotation + effective container rotation) mod 360) / 90.
    int stageQuarterTurns() const;
    std::optional<double> seekTargetMs() const { return seekTargetMs_; }
    std::optional<bool> videoDecodingOff() const { return videoDecodingOff_; }
    bool canUseNativeSphericalPreview(const MediaAsset& asset) const;
    bool monitoringMuted() const { return monitoringMuted_; }
    std::optional<RecordingPhase> lastRecordingPhase() const { return lastRecordingPhase_; }
    const Held& held() const override { return held_; }
    const QString& lastNativeDisposeReason() const { return lastNativeDisposeReason_; }
    // The overlay selected on the stage (its own interactions land later); full screen clears it.
    const std::optional<QString>& selectedStageOverlayId() const { return selectedStageOverlayId_; }
    void setSelectedStageOverlayId(std::optional<QString> overlayId) { selectedStageOverlayId_ = std::move(overlayId); }
    // The stage's own selection of a surface overlay: remembered (the stage rebuilds when it changed);
    // an overlay id also selects the kind in the studio state. Nothing once unmounted.

    // --- Stage tools (video_workspace_state.cpp): crop gestures, the crop editor's clip (the overlay
    // ghost is `dropPreview`). ---
    ValueNotifier<std::optional<CropPreview>> cropPreview{std::nullopt};
    const std::optional<QString>& cropEditorClipId() const { return cropEditClipId_; }
    void setCropEditorClipId(std::optional<QString> clipId);
    // Whether a global point lies inside the overlay tray's box; the screen layout installs it.
    std::function<bool(QPointF globalPos)> overlayTrayContains;
    DelayTimers& delayTimers() const override;
    BinaryMessenger* messenger() const { return services_.messenger; }
    QStringList pendingThumbnailAssetIds() const;

    struct VisualSwitch {
        bool pending = false;
        bool waitsForParams = false;
        std::optional<int> rotation;
        std::optional<int> width, height;
        std::optional<QString> posterPath;
        int userRotation = 0;
    };
    const VisualSwitch& visualSwitch() const { return switch_; }

    // ---- The screen: header, controls, tray (the workspace's parts around the stage;
    // video_workspace_screen.cpp). ----
    // A press beside the stage's frame closes the crop editor.
    void closeCropEditor() {
        if (!cropEditClipId_) return;
        cropEditClipId_.reset();
        emit changed();
    }
    const std::optional<SelectedResetMarker>& selectedResetMarker() const { return selectedResetMarker_; }
    void selectResetMarker(ResetMarkerKind kind, double ms);
    void removeResetMarker(ResetMarkerKind kind, double ms);
    void removeSelectedResetMarker();
    // Clears a selected marker whose point is gone (one frame later).
    void validateSelectedResetMarker();
    void rotateCurrentClip();
    // The time the screen shows for a timeline time (the scrub preview, the scrubbed playhead, or the
    // time clamped to the timeline's end).
    double displayedTimeMs(double timelineMs) const;
    int64_t playbackLengthMs() const;
    // The enabled overlays parked in the tray, in catalogue order.
    std::vector<OverlayDefinition> trayOverlays() const;
    OverlayTrayContent trayContent() const;
    // The overlay selected on the stage while the timeline has no overlay clips.
    std::optional<QString> surfaceSelection() const;
    void renameProject(QWidget* context);
    // What's New, at most once per workspace life.
    void showWhatsNewIfDue();
    bool whatsNewOffered() const { return whatsNewOffered_; }
    void viewChangelog(const QString& url);
    // Remembers the telemetry pair; a switch to ready sets the automatic speedometer maximum after the frame.
    void noteTelemetryStatus();

    // ---- Overlay drags onto the stage (video_workspace_screen.cpp). ----
    ValueNotifier<std::optional<OverlayDropPreview>> dropPreview{std::nullopt};
    static constexpr int dropPreviewClearDelayMs = 120;
    static constexpr int overlayCommitDelayMs = 700;
    // `point` is the drop point in fractions of the frame.
    void updateOverlayDropPreview(const QString& overlayId, QPointF point);
    void clearOverlayDropPreview();
    void scheduleOverlayDropPreviewClear();
    void dropTrayOverlayOnPreview(const QString& overlayId, QPointF point);
    std::optional<QString> dropOverlayOnPreview(const OverlayTimelineDragPayload& payload, QPointF point);
    void selectPreviewOverlay(std::optional<QString> overlayId);
    void deferOverlayCommitWhilePlaying();
    bool overlayCommitPending() const { return overlayCommitTimer_ != nullptr; }

    // ---- Media import and drop (video_workspace_import.cpp). ----
    QCoro::Task<void> openVideoPickerNow();
    QCoro::Task<void> handleDroppedFiles(QStringList paths);
    struct VideoProbe {
        double durationMs = 0;
        int height = 0;
        std::optional<int64_t> recordingStartEpochMs;
        int rotation = 0;
        int width = 0;
        bool ffmpegSkipped = false;
    };
    // With a report the import already read, ffmpeg does not run again.
    QCoro::Task<VideoProbe> probeVideoFile(QString path, std::optional<QString> ffmpegReport = std::nullopt);
    static int normalizeProbeRotation(int degrees);
    // Reads the "-i" report: creation time, rotation (when 0), duration, size.
    static void applyFfmpegReport(VideoProbe& probe, const QString& report);
    QCoro::Task<std::optional<QString>> importVideoFile(QString path, std::optional<VideoImportPlacement> placement);
    QCoro::Task<void> addVideoToOpenMedia(QString path, std::optional<VideoImportPlacement>& placement,
                                          std::optional<QString> ffmpegReport = std::nullopt);
    static bool isImportableAudioPath(const QString& path);
    // Placements asked of addVideoAsset, for tests.
    const std::vector<std::optional<VideoImportPlacement>>& placementsAsked() const { return placementsAsked_; }
    // Container probes run so far (new files and stored assets), for tests.
    int containerProbeRuns() const { return containerProbeRuns_; }
    // Assets whose creation-time probe waits for playback to stop.
    const QSet<QString>& deferredProbeAssetIds() const { return deferredProbeAssetIds_; }

    // ---- GPS prompts (video_workspace_import.cpp). ----
    QCoro::Task<void> loadImportedVideoTelemetry(QString assetId, QString path, MediaAsset asset,
                                                 std::optional<std::vector<GpsTelemetryMatch>> existingMatches);
    // The clip (as it is now) has a binding of the same GPS asset whose range lies within 1 ms.
    static bool gpsMatchAlreadyBound(const GpsTelemetryMatch& match, const VideoClip& clip);
    static QString gpsSourcesQuestion(int gpsAssetCount);
    static QString gpsVideosQuestion(const QString& name, int videoCount);
    QCoro::Task<void> offerMatchingGpsForVideo(MediaAsset asset, std::function<bool()> isCurrent,
                                               std::vector<GpsTelemetryMatch> matches);
    QCoro::Task<void> offerVideoGpsToMatchingVideos(GpsAsset gpsAsset, QString videoAssetId, std::function<bool()> isCurrent);

    // ---- Project open and create (the project session, workspace_project_session.cpp). ----
    QCoro::Task<void> reopenLatestProject() { return session_->reopenLatestProject(); }
    QCoro::Task<void> openSavedProjectFlow(SavedProjectInfo info, bool checkMissingMedia, bool showMessage) {
        return session_->openSavedProjectFlow(std::move(info), checkMissingMedia, showMessage);
    }
    QCoro::Task<void> createNewProject() { return session_->createNewProject(); }
    QCoro::Task<std::optional<Project>> relinkMissingMediaAfterOpen(QString projectId, Project project) {
        return session_->relinkMissingMediaAfterOpen(std::move(projectId), std::move(project));
    }
    static bool projectFileHasInlineTelemetry(const QString& path, int chunkBytes = 64 * 1024) {
        return WorkspaceProjectSession::projectFileHasInlineTelemetry(path, chunkBytes);
    }

    // ---- Telemetry actions (video_workspace_telemetry_actions.cpp). ----
    std::shared_ptr<const TelemetryHelpActions> telemetryHelpActions() const { return helpActions_; }
    QCoro::Task<void> openTelemetryTips(QWidget* context);
    QCoro::Task<void> openTelemetrySensorsDialog(QWidget* context);
    QCoro::Task<void> repairTelemetry(QWidget* context);
    QCoro::Task<void> exportTelemetry(QWidget* context);
    // The video file's name before its last dot (a leading dot is kept), "video" without a name.
    static QString telemetryExportBaseName(const QString& videoPath);
    static nlohmann::ordered_json repairedTelemetryDocument(const TelemetryDataset& dataset);
    const AccountLink& account() const { return services_.account; }
    void showMessageText(const QString& text) { showMessage(text); }

signals:
    // The stage rebuilds.
    void changed();
    // The native seek pump has nothing more to send.
    void nativeSeekPumpIdle();

private:
    void create();
    void installDefaultScreenServices();
    // What the project session asks of the preview and the menu.
    WorkspaceProjectSession::Hooks projectSessionHooks();
    QCoro::Task<void> importStudioVideo(QString path);
    QCoro::Task<void> importOpenedVideo(QString path);
    void bindProjectState(ProjectState* project);
    void bindStudioState(StudioState* studio);
    void bindMenu(AppMenuState* menu);
    void bindRecordingController(RecordingController* recording);
    void handleStudioStateChanged();
    void handleRecordingControllerChanged();
    void applyRecordingPhase(RecordingPhase phase);
    void onProjectStateChanged();
    QCoro::Task<void> loadNativeCapabilities();
    void readInitialFullScreen();
    QCoro::Task<void> openInPlayer(std::vector<PreviewMediaItem> items, int index, bool play);
    QCoro::Task<void> reloadProjectMediaNow(ProjectState* project);
    QCoro::Task<void> loadAssetTelemetry(QString assetId, QString path);
    void startVisualSwitch(const MediaAsset& asset, const VideoClip& clip);
    void syncStudioVideoInfo(const MediaAsset& asset, const VideoClip& clip);
    void clipEndCheck(const VideoClip& clip, int64_t positionMs, double mappedMs);
    QCoro::Task<void> continueAtTarget(double targetMs);
    QCoro::Task<void> stopAtTimelineEnd(VideoClip clip);
    QCoro::Task<void> ensurePlayerInsideClip();
    void queueThumbnail(const MediaAsset& asset);
    void scheduleThumbnailPump();
    QCoro::Task<void> runThumbnailPump();
    void forgetCurrentClip();
    void reportFailure(std::exception_ptr error);
    void clearRecordingHooks(RecordingController* recording);
    bool settleWindowOpen() const;
    std::vector<VideoClip> sortedClips() const;
    int playlistIndexOf(const std::vector<VideoClip>& sorted, int clipIndex) const;
    void cancelTimers();
    // Seek and playback.
    QCoro::Task<void> drainPendingSeeks();
    QCoro::Task<void> pumpStep(int pumpGeneration, double timelineMs);
    QCoro::Task<void> releaseNativeHold(int generation);
    void maybeRefreshVolumeFromPosition();
    void maybeSyncAudioWhilePlaying(double timelineMs);
    // Native 360 preview.
    void trace(const QString& line) const;
    QString disposeTraceLine(const QString& reason) const;
    QString boundaryTraceLine() const;
    QString skipPlayTraceLine() const;
    QString deferPlayTraceLine(double sourceMs) const;
    void print(const QString& line) const;
    void reportPreviewFailure(std::exception_ptr error);
    void updateNativeRefreshTimer();
    QCoro::Task<void> runNativeSeekPump();
    QCoro::Task<void> runViewportPump();
    QCoro::Task<void> runNativeRefreshPump();
    void clearNativeFields();
    std::optional<QString> nativeTargetAssetId() const;
    const VideoClip* firstClipOfAssetAt(const QString& assetId, double sourceMs) const;
    std::optional<double> nativeSourceMsAtView() const;
    // Composition and the stage.
    void schedulePlaylistReload();
    bool playlistReloadMayRun() const;
    QCoro::Task<void> runPlaylistReload();
    QCoro::Task<void> seekToPlayheadAfterLeavingComposition();
    void writeFallbackTrace(const QString& label);
    // The screen's parts.
    void publishHelpActions();
    void runDeferredProbes();
    QCoro::Task<void> probeCreationTimeLater(QString assetId, QString path);
    // The import of a camera path already resolved, with the ffmpeg report read for it, if any.
    QCoro::Task<std::optional<QString>> importCameraFile(QString path, std::optional<VideoImportPlacement> placement,
                                                         std::optional<QString> ffmpegReport);
    QCoro::Task<std::optional<QString>> readFfmpegReport(QString path);
    // The container probe of a stored asset, at most once per asset and file; returns the asset as
    // the project holds it now.
    QCoro::Task<MediaAsset> refreshAssetFacts(MediaAsset asset);
    // Resolves the camera paths and refreshes the facts of the clips' assets not handled yet; false
    // when the workspace or the project object went away meanwhile.
    QCoro::Task<bool> refreshProjectAssets(ProjectState* project);
    bool assetFactsCurrent(const MediaAsset& asset) const;
    void noteAssetFactsCurrent(const MediaAsset& asset);
    bool importIsCurrent(ProjectState* project, const QString& projectId, const QString& assetId, const QString& path,
                         const std::function<bool()>& stillWanted) const;

    std::optional<SelectedResetMarker> selectedResetMarker_;
    bool whatsNewOffered_ = false;
    std::optional<std::pair<int, int>> lastTelemetryPair_;
    DelayTimers::Handle dropClearTimer_;
    DelayTimers::Handle overlayCommitTimer_;
    std::vector<std::optional<VideoImportPlacement>> placementsAsked_;
    QSet<QString> deferredProbeAssetIds_;
    QSet<QString> probedLaterAssetIds_;
    // The assets whose path and container facts are settled, by project and asset id, with the file
    // they were settled for: a file changed on disk is looked at again.
    struct AssetFileStamp {
        QString path;
        int64_t sizeBytes = 0;
        int64_t mtimeMs = 0;
        static AssetFileStamp of(const QString& path);
        bool operator==(const AssetFileStamp&) const = default;
    };
    std::map<QString, AssetFileStamp> factsCheckedAssets_;
    int containerProbeRuns_ = 0;
    std::shared_ptr<const TelemetryHelpActions> helpActions_;
    bool overlayCommitRegistered_ = false;

    Services services_;
    std::function<Dependencies()> dependencies_;
    Held held_;
    QString lastNativeDisposeReason_;
    std::optional<QString> selectedStageOverlayId_;
    std::optional<int> jumpTargetIndex_;
    QPointer<QWidget> messageHost_;
    bool mounted_ = false;
    bool disposed_ = false;
    bool boundOnce_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::unique_ptr<PreviewPlayer> player_;
    std::vector<QMetaObject::Connection> playerStreams_;
    std::vector<QMetaObject::Connection> listeners_;
    std::unique_ptr<PreviewCompositionController> composition_;
    std::shared_ptr<MethodChannelNativePreviewBackend> nativePreview_;
    std::unique_ptr<TimelineAudioPreview> audioPreview_;
    PreviewDecodeDecision decodeDecision_;
    bool gpuMarkerWritten_ = false;
    bool gpuMarkerCleared_ = false;
    NativePreviewCapabilities nativeCapabilities_;
    bool nativeCapabilitiesLoaded_ = false;
    std::optional<bool> videoDecodingOff_;

    // Playback view and loaded media.
    int64_t playerPosition_ = 0;
    double timelineMs_ = 0;
    int64_t playerDurationMs_ = 0;
    bool playerPlaying_ = false;
    double volume_ = 70.0;
    double volumeBeforeMute_ = 70.0;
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

    // Project open and create, autosave.
    std::unique_ptr<WorkspaceProjectSession> session_;

    // Volume and audio preview pacing.
    std::optional<double> lastAppliedVolume_;
    int64_t lastVolumeRefreshAt_ = -1000000;
    int64_t lastAudioSyncAt_ = -1000000;
    std::vector<AudioSyncRequest> audioSyncRequests_;

    // Native 360 preview.
    QSet<QString> nativeFailedAssetIds_;
    std::optional<QString> nativeAssetId_, nativeClipId_;
    std::optional<NativeSphericalPreviewSourceKind> nativeSourceKind_;
    std::optional<int64_t> nativeTextureId_;
    bool nativeOpening_ = false;
    struct PendingNativeOpen {
        MediaAsset asset;
        std::optional<VideoClip> clip;
        double sourceMs = 0;
        SphericalViewport viewport;
    };
    std::shared_ptr<PendingNativeOpen> pendingNativeOpen_;
    std::optional<int64_t> lastNativeOpenAt_;
    std::optional<std::pair<QString, double>> pendingNativeSeek_;
    bool nativeSeekPumpActive_ = false;
    std::optional<double> lastNativeSeekMs_;
    bool nativeNeedsSeek_ = false;
    std::optional<bool> nativePlaying_;
    bool nativePlayDeferred_ = false;
    bool nativePlayHold_ = false;
    std::optional<SphericalViewport> pendingViewport_, pushedViewport_;
    bool viewportPumpActive_ = false;
    bool nativeRefreshRequested_ = false;
    bool nativeRefreshPumpActive_ = false;
    DelayTimers::Handle nativeRefreshTimer_;
    std::optional<NativeSphericalPreviewCalibration> appliedCalibration_;
    std::optional<SphericalDragOverride> drag_;
    int nativeEpoch_ = 0;  // raised by every disposal: work of an older preview stops

    // Composition preview and the stage.
    bool playlistReloadRequested_ = false;
    bool playlistReloadActive_ = false;
    DelayTimers::Handle playlistReloadTimer_;
    std::optional<QString> cropEditClipId_;
    std::optional<double> cropRequestedSourceMs_;
    bool cropPumpActive_ = false;
    std::optional<QString> cropFrameKey_;
    int64_t lastCompositionAudioSyncAt_ = -1000000;
    QString lastFallbackTrace_;
    bool nativeOpenScheduled_ = false;

    // Recording, window and menu.
    bool monitoringMuted_ = false;
    std::optional<RecordingPhase> lastRecordingPhase_;
    bool systemFullScreen_ = false;
    bool fileDragHover_ = false;
    int menuActionsHandled_ = 0;
};

}  // namespace kestrovan
