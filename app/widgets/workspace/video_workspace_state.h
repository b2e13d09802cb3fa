#pragma once

// The state of the editor's centre column: a facade over the workspace's parts, each with its own
// state and tests, and the hub they all read (services, held state objects, mounted, messages). The
// parts are the media import (WorkspaceMediaImport), the preview worlds (WorkspacePlayerPreview with
// the media player, the timeline audio preview, seek and playback; WorkspaceNativePreview for 360
// files; WorkspaceCompositionPreview) and the project session (WorkspaceProjectSession: open, create,
// autosave). The facade binds them to the shared state objects, installs the preview and import into
// the project state, carries out the menu's commands, follows the window's full screen, chooses what
// the stage shows and gives crash reporting its context tags. Everything runs on the UI thread; every
// asynchronous step checks after each wait that the workspace is still mounted and stops quietly when
// it is not.

#include "app/audio/timeline_audio_player.h"
#include "app/native_preview/native_preview_requests.h"
#include "app/preview/preview_decode_preferences.h"
#include "app/models/clip_framing.h"
#include "app/models/project_assets.h"
#include "app/models/text_overlay_data.h"
#include "app/recording/recording_controller.h"
#include "app/timeline/timeline_clips.h"
#include "app/state/preview_services.h"
#include "app/state/project_library_state.h"
#include "app/diagnostics/failure_vocabulary.h"
#include "app/util/background_task.h"
#include "app/util/delay_timers.h"
#include "app/util/value_notifier.h"
#include "app/player/preview_player.h"
#include "app/widgets/workspace/reset_markers.h"
#include "app/widgets/workspace/workspace_account_link.h"
#include "app/widgets/workspace/video_workspace_services.h"
#include "app/widgets/workspace/workspace_composition_preview.h"
#include "app/widgets/workspace/workspace_hub.h"
#include "app/widgets/workspace/workspace_media_import.h"
#include "app/widgets/workspace/workspace_native_preview.h"
#include "app/widgets/workspace/workspace_player_preview.h"
#include "app/widgets/workspace/workspace_project_session.h"
#include "app/widgets/stage/overlay_tray.h"
#include "app/state/gps_telemetry_match.h"
#include "app/state/update_state.h"
#include "app/widgets/stage/stage_previews.h"
#include "app/widgets/stage/stage_source.h"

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

// Defined over video_workspace_state.cpp, video_workspace_stage.cpp, video_workspace_screen.cpp and
// video_workspace_telemetry_actions.cpp; the forwards reach the parts' files. Each section below names
// the file that holds it.
class VideoWorkspaceState : public QObject, public WorkspaceHub, public StageSource {
    Q_OBJECT
public:
    static constexpr int autosaveDelayMs = WorkspaceProjectSession::autosaveDelayMs;
    static constexpr int thumbnailPumpDelayMs = WorkspacePlayerPreview::thumbnailPumpDelayMs;
    static constexpr int visualSwitchTimeoutMs = WorkspacePlayerPreview::visualSwitchTimeoutMs;
    static constexpr int publishIntervalMs = WorkspacePlayerPreview::publishIntervalMs;
    static constexpr int settleWindowMs = WorkspacePlayerPreview::settleWindowMs;
    static constexpr int jumpConfirmTimeoutMs = WorkspacePlayerPreview::jumpConfirmTimeoutMs;
    static constexpr int messageDurationMs = 4000;
    static constexpr int switchSeekDelayMs = WorkspacePlayerPreview::switchSeekDelayMs;
    static constexpr int pausedSettleDelayMs = WorkspacePlayerPreview::pausedSettleDelayMs;
    static constexpr int volumeRefreshIntervalMs = WorkspacePlayerPreview::volumeRefreshIntervalMs;
    static constexpr int audioSyncIntervalMs = WorkspacePlayerPreview::audioSyncIntervalMs;
    static constexpr int nativeReopenIntervalMs = WorkspaceNativePreview::reopenIntervalMs;
    static constexpr int nativeRefreshIntervalMs = WorkspaceNativePreview::refreshIntervalMs;
    static constexpr int playlistReloadDelayMs = WorkspaceCompositionPreview::playlistReloadDelayMs;
    static constexpr int compositionLeaveSeekDelayMs = WorkspaceCompositionPreview::compositionLeaveSeekDelayMs;
    static constexpr double defaultVolume = WorkspacePlayerPreview::defaultVolume;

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
    QWidget* messageHost() const override { return messageHost_; }
    bool isMounted() const override { return mounted_; }
    // The view leaves or re-enters the screen tree without being disposed.
    void setMounted(bool mounted) { mounted_ = mounted && !disposed_; }
    bool isDisposed() const override { return disposed_; }
    // Runs the deferred commits and the pending save, then ends everything in order. Idempotent.
    void dispose();
    // Cancels what the workspace and its parts started without a waiter and waits a bounded while for
    // it to end: the orderly quit's last step before the window goes.
    QCoro::Task<void> settleBackgroundWork();
    // Called once after the first binding and the first frame: the start-up reopen of the latest project.
    std::function<void()> startupReopen;

    // --- The two services the other screens call, and the project state through the operations it
    // has installed (bindDependencies): the import is the media import part, the preview is the player
    // world. ---
    MediaImportService& mediaImportService() { return *mediaImport_; }
    PreviewService& previewService() { return *playerPreview_; }

    // --- The ten operations the project state reaches the preview through (the player world's in
    // workspace_player_preview.h, imports forwarded to the media import part, the playlist rebuild in
    // workspace_composition_preview.cpp). ---
    QCoro::Task<> seekTimelineMs(double timelineMs) { return playerPreview_->seekTimelineMs(timelineMs); }
    void requestTimelinePreviewSeek(double timelineMs) { playerPreview_->requestTimelinePreviewSeek(timelineMs); }
    QCoro::Task<> pausePlayback() override { return playerPreview_->pausePlayback(); }
    QCoro::Task<> togglePlayPause() { return playerPreview_->togglePlayPause(); }
    QCoro::Task<> addVideoPaths(QStringList paths, std::optional<VideoImportPlacement> placement) {
        return mediaImport_->addVideoPaths(std::move(paths), placement);
    }
    QCoro::Task<> addAudioPaths(QStringList paths) { return mediaImport_->addAudioPaths(std::move(paths)); }
    void removeClip(const QString& clipId) { playerPreview_->removeClip(clipId); }
    QCoro::Task<> reloadLoadedProjectMedia() { return playerPreview_->reloadLoadedProjectMedia(); }
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() { return compositionWorld_->reloadTimelinePlaylistForEditedClips(); }
    QCoro::Task<> requestAudioPreviewSync(bool hardSync) { return playerPreview_->requestAudioPreviewSync(hardSync); }

    // --- What the workspace's parts read of it (the hub; video_workspace_state.cpp). ---
    const Services& services() const override { return services_; }
    std::shared_ptr<bool> aliveToken() const override { return alive_; }
    void showMessage(const QString& text) override;
    void track(const QString& name, const QVariantMap& properties) override;
    void reportCapturedFailure(std::exception_ptr error, FailureOperation operation) override;
    QWidget* dialogContext(QWidget* context = nullptr) const override { return context ? context : messageHost_.data(); }
    void afterFrame(std::function<void()> work) override;
    void notifyChanged() override { emit changed(); }
    void openChosenProject(const SavedProjectInfo& entry) override {
        if (openSavedProject) openSavedProject(entry);
    }

    // --- Autosave and the flush before the window or the program goes (the project session,
    // workspace_project_session.cpp). ---
    void scheduleAutosave() { session_->scheduleAutosave(); }
    QCoro::Task<void> autosave(bool includeTelemetry = false) { return session_->autosave(includeTelemetry); }
    bool autosavePending() const { return session_->autosavePending(); }
    bool autosaveSuspended() const { return session_->autosaveSuspended(); }
    void setAutosaveSuspended(bool suspended) { session_->setAutosaveSuspended(suspended); }
    std::optional<int> savedGpsRevision() const { return session_->savedGpsRevision(); }
    void setSavedGpsRevision(std::optional<int> revision) { session_->setSavedGpsRevision(revision); }
    // A commit that a gesture holds back (an overlay move, a crop, a drop); it answers whether it ran.
    void addDeferredCommit(QObject* owner, std::function<bool()> commitIfPending) override {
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
    bool fileDragHover() const override { return fileDragHover_; }
    void setFileDragHover(bool hover);
    QMap<QString, QString> diagnosticContext() const;
    // The menu's flows; the workspace fills the empty ones with its own (tests replace them).
    std::function<void()> renameProjectFromMenu;
    std::function<void()> newProjectFromMenu;
    std::function<void(const SavedProjectInfo& entry)> openSavedProject;
    QCoro::Task<void> openProjectFromMenu() { return session_->openProjectFromMenu(); }
    int menuActionsHandled() const { return menuActionsHandled_; }

    // --- Media loading and clip switching (the player world, workspace_player_media.cpp). ---
    void openStudioVideoPath(std::optional<QString> path) { playerPreview_->openStudioVideoPath(std::move(path)); }
    QCoro::Task<void> openSingleVideo(QString path) { return playerPreview_->openSingleVideo(std::move(path)); }
    QCoro::Task<void> detectSingleVideoRotation(QString path) { return playerPreview_->detectSingleVideoRotation(std::move(path)); }
    QCoro::Task<void> extractTelemetryForVideo(QString path) { return playerPreview_->extractTelemetryForVideo(std::move(path)); }
    void adoptClipAtIndex(int index) { playerPreview_->adoptClipAtIndex(index); }
    QCoro::Task<void> jumpToClip(int index) { return playerPreview_->jumpToClip(index); }
    void setPlaybackView(int64_t positionMs, double timelineMs, bool publish = true) {
        playerPreview_->setPlaybackView(positionMs, timelineMs, publish);
    }
    void publishPlaybackView() { playerPreview_->publishPlaybackView(); }
    void publishPlaybackViewThrottled() { playerPreview_->publishPlaybackViewThrottled(); }
    double estimatedTimelineMs() const { return playerPreview_->estimatedTimelineMs(); }
    void commitPendingClipVisualSwitch() { playerPreview_->commitPendingClipVisualSwitch(); }
    void setVideoDecoding(const MediaAsset* asset) { native_->setVideoDecoding(asset); }
    static void configurePreviewPlayer(PreviewPlayer& player) { WorkspacePlayerPreview::configurePreviewPlayer(player); }
    // Playlist of one item per clip whose file exists, in sorted order, each from its rounded in point.
    static std::vector<PreviewMediaItem> playlistFor(const std::vector<VideoClip>& sortedClips, const ProjectState& project) {
        return WorkspacePlayerPreview::playlistFor(sortedClips, project);
    }
    // "unknown" .. "8k" from the larger side.
    static QString sourceResolutionBucket(int width, int height) { return WorkspacePlayerPreview::sourceResolutionBucket(width, height); }

    // --- Seek and playback (the player world, workspace_player_preview.cpp). ---
    QCoro::Task<void> seekPlayerClamped(double ms) { return playerPreview_->seekPlayerClamped(ms); }
    QCoro::Task<void> settlePausedSeek(int generation, int64_t positionMs, double timelineMs) {
        return playerPreview_->settlePausedSeek(generation, positionMs, timelineMs);
    }
    bool isActivelyPlaying(std::optional<bool> playing = std::nullopt) const { return playerPreview_->isActivelyPlaying(playing); }
    bool isPaused() const { return playerPreview_->isPaused(); }
    QCoro::Task<void> setVolume(double value) { return playerPreview_->setVolume(value); }
    QCoro::Task<void> toggleMute() { return playerPreview_->toggleMute(); }
    double effectivePlayerVolume() const { return playerPreview_->effectivePlayerVolume(); }
    QCoro::Task<void> applyVolumes() { return playerPreview_->applyVolumes(); }
    QCoro::Task<void> refreshPlayerVolume() { return playerPreview_->refreshPlayerVolume(); }
    QCoro::Task<void> syncAudioPreview(double timelineMs, bool forcePause, bool hardSync = false) {
        return playerPreview_->syncAudioPreview(timelineMs, forcePause, hardSync);
    }
    double effectivePlayheadMs() const { return playerPreview_->effectivePlayheadMs(); }
    QCoro::Task<void> beginRecordingPlayback(double timelineMs) { return playerPreview_->beginRecordingPlayback(timelineMs); }
    QCoro::Task<void> endRecordingMonitoringMute() { return playerPreview_->endRecordingMonitoringMute(); }
    void handleRecordingMonitoringMuteChanged() { playerPreview_->handleRecordingMonitoringMuteChanged(); }
    int seekGeneration() const { return playerPreview_->seekGeneration(); }
    bool seekPumpActive() const { return playerPreview_->seekPumpActive(); }
    using AudioSyncRequest = WorkspacePlayerPreview::AudioSyncRequest;
    const std::vector<AudioSyncRequest>& audioSyncRequests() const { return playerPreview_->audioSyncRequests(); }
    TimelineAudioPreview* audioPreview() const { return playerPreview_->audioPreview(); }

    // --- Native 360 preview (the part in workspace_native_preview.cpp; these forward to it). ---
    bool shouldUseNativePreview(const MediaAsset& asset) const override { return native_->shouldUseNativePreview(asset); }
    std::optional<NativeSphericalPreviewSourceKind> nativeSourceKindOf(const MediaAsset& asset) const {
        return native_->nativeSourceKindOf(asset);
    }
    bool kindChangeWhileScrubbing(const MediaAsset& asset) const { return native_->kindChangeWhileScrubbing(asset); }
    std::optional<SphericalViewport> previewViewportFor(const VideoClip& clip, double sourceMs) const {
        return native_->previewViewportFor(clip, sourceMs);
    }
    double clampNativeSourceMs(const MediaAsset& asset, const VideoClip* clip, double ms) const {
        return native_->clampNativeSourceMs(asset, clip, ms);
    }
    QCoro::Task<void> openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport, double sourceMs,
                                                std::optional<VideoClip> clip) override {
        return native_->openOrUpdateNativePreview(std::move(asset), viewport, sourceMs, std::move(clip));
    }
    void seekNativePreview(double sourceMs) { native_->seekNativePreview(sourceMs); }
    void queueViewportPush(const SphericalViewport& viewport, bool force = false) override { native_->queueViewportPush(viewport, force); }
    QCoro::Task<void> syncNativePlayState(bool playing, bool force) { return native_->syncNativePlayState(playing, force); }
    void requestNativeRefresh() { native_->requestNativeRefresh(); }
    QCoro::Task<void> refreshNativeFrame() { return native_->refreshNativeFrame(); }
    void applyNativeCalibration(const NativeSphericalPreviewCalibration& calibration, bool force = false) {
        native_->applyNativeCalibration(calibration, force);
    }
    QCoro::Task<void> disposeSphericalPreview(QString reason) { return native_->disposeSphericalPreview(std::move(reason)); }
    QCoro::Task<void> disposeNativeAtProjectBoundary() { return native_->disposeNativeAtProjectBoundary(); }
    bool keepNativeTexture(const MediaAsset* asset = nullptr) const { return native_->keepNativeTexture(asset); }
    void setDragOverride(std::optional<SphericalDragOverride> drag) override { native_->setDragOverride(std::move(drag)); }
    const std::optional<SphericalDragOverride>& dragOverride() const override { return native_->dragOverride(); }
    const std::optional<QString>& nativeAssetId() const override { return native_->assetId(); }
    const std::optional<QString>& nativeClipId() const override { return native_->clipId(); }
    std::optional<int64_t> nativeTextureId() const { return native_->textureId(); }
    bool nativeOpening() const { return native_->opening(); }
    bool nativePlayHold() const { return native_->playHold(); }
    std::optional<bool> nativePlaying() const { return native_->playing(); }
    bool nativeNeedsSeek() const { return native_->needsSeek(); }
    void markNativeNeedsSeek() override { native_->markNeedsSeek(); }
    bool nativeSeekPumpActive() const { return native_->seekPumpActive(); }
    bool nativeRefreshTimerRunning() const { return native_->refreshTimerRunning(); }
    const QSet<QString>& nativeFailedAssetIds() const { return native_->failedAssetIds(); }
    std::optional<NativeSphericalPreviewCalibration> appliedCalibration() const { return native_->appliedCalibration(); }
    // The messenger's client, for tests that drive the host.
    MethodChannelNativePreviewBackend* nativePreview() const { return native_->backend(); }
    TextureRegistry* textureRegistry() const { return services_.textures; }

    // --- Composition preview (WorkspaceCompositionPreview, workspace_composition_preview.cpp; what
    // the workspace hands it in video_workspace_stage.cpp). ---
    WorkspaceCompositionPreview& compositionWorld() const { return *compositionWorld_; }
    bool compositionActive() const override { return compositionWorld_->compositionActive(); }
    void handleCompositionPreviewActiveChanged(bool active) { compositionWorld_->handleCompositionPreviewActiveChanged(active); }
    void handleCompositionPreviewPosition(double timelineMs, bool playing) {
        compositionWorld_->handleCompositionPreviewPosition(timelineMs, playing);
    }
    void scheduleCompositionSync() { compositionWorld_->scheduleCompositionSync(); }
    bool playlistReloadRequested() const { return compositionWorld_->playlistReloadRequested(); }
    bool playlistReloadActive() const { return compositionWorld_->playlistReloadActive(); }
    // The crop editor asks for the uncropped frame of its clip while the composition shows.
    void requestCropSourceFrame(const QString& clipId, double sourceMs) override { compositionWorld_->requestCropSourceFrame(clipId, sourceMs); }
    QCoro::Task<void> pumpCropSourceFrame() { return compositionWorld_->pumpCropSourceFrame(); }
    const std::optional<QString>& cropFrameKey() const override { return compositionWorld_->cropFrameKey(); }
    bool cropPumpActive() const { return compositionWorld_->cropPumpActive(); }

    // --- The stage (video_workspace_stage.cpp). ---
    // What the stage shows now; asks the controller to synchronise, and schedules the native open or
    // the fallback disposal after the frame.
    StageSurface buildPreviewSurface();
    // The empty stage's tap: the video picker of the import (tests replace it).
    std::function<void()> openVideoPicker;

    // Player events (the player's six streams land in the player world).
    void handlePlayerPosition(int64_t positionMs) { playerPreview_->handlePlayerPosition(positionMs); }
    void handlePlayerPlaying(bool playing) { playerPreview_->handlePlayerPlaying(playing); }
    void handlePlayerVolume(double volume) { playerPreview_->handlePlayerVolume(volume); }
    void handleVideoParams(const PreviewVideoParams& params) { playerPreview_->handleVideoParams(params); }
    void handlePlaylistIndex(int index) { playerPreview_->handlePlaylistIndex(index); }

    // --- Reads for the stage and for tests (video_workspace_state.cpp). ---
    ValueNotifier<PlaybackViewState> playbackView{PlaybackViewState{}};
    ProjectState* stageProject() const override;
    StudioState* stageStudio() const override;
    TelemetryState* stageTelemetry() const override;
    QMetaObject::Connection onStageChanged(QObject* receiver, std::function<void()> slot) override;
    ValueNotifier<PlaybackViewState>& playbackViewNotifier() override { return playbackView; }
    ValueNotifier<std::optional<CropPreview>>& cropPreviewNotifier() override { return cropPreview; }
    ValueNotifier<std::optional<OverlayDropPreview>>& dropPreviewNotifier() override { return dropPreview; }
    PreviewPlayer* player() const override { return playerPreview_->player(); }
    PreviewCompositionController* compositionController() const override { return &compositionWorld_->controller(); }
    const PreviewDecodeDecision& decodeDecision() const { return playerPreview_->decodeDecision(); }
    const NativePreviewCapabilities& nativeCapabilities() const { return native_->capabilities(); }
    bool nativeCapabilitiesLoaded() const { return native_->capabilitiesLoaded(); }
    const std::optional<QString>& currentClipId() const { return playerPreview_->currentClipId(); }
    int loadedClipIndex() const { return playerPreview_->loadedClipIndex(); }
    const std::optional<QString>& currentFilePath() const override { return playerPreview_->currentFilePath(); }
    const MediaAsset* currentAsset() const { return playerPreview_->currentAsset(); }
    const VideoClip* currentClip() const { return playerPreview_->currentClip(); }
    bool mediaLoading() const override { return playerPreview_->mediaLoading(); }
    bool playerPlaying() const override { return playerPreview_->playerPlaying(); }
    int64_t playerPosition() const { return playerPreview_->playerPosition(); }
    double timelineMs() const { return playerPreview_->timelineMs(); }
    int64_t playerDurationMs() const { return playerPreview_->playerDurationMs(); }
    double volume() const { return playerPreview_->volume(); }
    double volumeBeforeMute() const { return playerPreview_->volumeBeforeMute(); }
    int decoderRotation() const { return playerPreview_->decoderRotation(); }
    int detectedRotation() const { return playerPreview_->detectedRotation(); }
    int effectiveContainerRotation() const { return playerPreview_->effectiveContainerRotation(); }
    // ((preview rotation + effective container rotation) mod 360) / 90.
    int stageQuarterTurns() const override;
    std::optional<double> seekTargetMs() const { return playerPreview_->seekTargetMs(); }
    std::optional<bool> videoDecodingOff() const { return native_->videoDecodingOff(); }
    bool canUseNativeSphericalPreview(const MediaAsset& asset) const { return native_->canUseNativeSphericalPreview(asset); }
    bool monitoringMuted() const { return playerPreview_->monitoringMuted(); }
    const Held& held() const override { return held_; }
    const QString& lastNativeDisposeReason() const { return native_->lastDisposeReason(); }
    // The overlay selected on the stage; full screen clears it.
    const std::optional<QString>& selectedStageOverlayId() const override { return selectedStageOverlayId_; }

    // --- Stage tools (video_workspace_state.cpp): crop gestures, the crop editor's clip (the overlay
    // ghost is `dropPreview`). ---
    ValueNotifier<std::optional<CropPreview>> cropPreview{std::nullopt};
    const std::optional<QString>& cropEditorClipId() const override { return compositionWorld_->cropEditorClipId(); }
    void setCropEditorClipId(std::optional<QString> clipId) override { compositionWorld_->setCropEditorClipId(std::move(clipId)); }
    // Whether a global point lies inside the overlay tray's box; the screen layout installs the test.
    std::function<bool(QPointF globalPos)> overlayTrayHitTest;
    bool overlayTrayContains(QPointF globalPos) const override { return overlayTrayHitTest && overlayTrayHitTest(globalPos); }
    DelayTimers& delayTimers() const override;
    BackgroundWork& backgroundWork() override { return work_; }
    BinaryMessenger* messenger() const override { return services_.messenger; }
    QStringList pendingThumbnailAssetIds() const { return playerPreview_->pendingThumbnailAssetIds(); }

    using VisualSwitch = WorkspacePlayerPreview::VisualSwitch;
    const VisualSwitch& visualSwitch() const { return playerPreview_->visualSwitch(); }
    bool pictureSwitchPending() const override { return playerPreview_->visualSwitch().pending; }

    // ---- The screen: header, controls, tray (the workspace's parts around the stage;
    // video_workspace_screen.cpp). ----
    // A press beside the stage's frame closes the crop editor.
    void closeCropEditor() { compositionWorld_->setCropEditorClipId(std::nullopt); }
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
    void viewChangelog(const QString& url);
    // Remembers the telemetry pair; a switch to ready sets the automatic speedometer maximum after the frame.
    void noteTelemetryStatus();

    // ---- Overlay drags onto the stage (video_workspace_screen.cpp). ----
    ValueNotifier<std::optional<OverlayDropPreview>> dropPreview{std::nullopt};
    static constexpr int dropPreviewClearDelayMs = 120;
    static constexpr int overlayCommitDelayMs = 700;
    // `point` is the drop point in fractions of the frame; `size` the box the drop will give (the
    // overlay's own when none).
    void updateOverlayDropPreview(const QString& overlayId, QPointF point, std::optional<QSizeF> size = std::nullopt);
    // The box a dragged panel payload lands in: a title's fits its text (measured once per title).
    QSizeF overlayDropSize(const OverlayTimelineDragPayload& payload);
    void clearOverlayDropPreview();
    void scheduleOverlayDropPreviewClear();
    void dropTrayOverlayOnPreview(const QString& overlayId, QPointF point);
    std::optional<QString> dropOverlayOnPreview(const OverlayTimelineDragPayload& payload, QPointF point);
    // The stage's own selection of a surface overlay: remembered (the stage rebuilds when it changed);
    // an overlay id also selects the kind in the studio state. Nothing once unmounted.
    void selectPreviewOverlay(std::optional<QString> overlayId) override;
    void deferOverlayCommitWhilePlaying();
    bool overlayCommitPending() const { return overlayCommitTimer_ != nullptr; }

    // ---- Media import and drop, and the GPS prompts of an imported video: forwards to the part
    // (workspace_media_import.cpp). ----
    QCoro::Task<void> openVideoPickerNow() { return mediaImport_->openVideoPickerNow(); }
    QCoro::Task<void> handleDroppedFiles(QStringList paths) { return mediaImport_->handleDroppedFiles(std::move(paths)); }
    using VideoProbe = WorkspaceMediaImport::VideoProbe;
    QCoro::Task<VideoProbe> probeVideoFile(QString path, std::optional<QString> ffmpegReport = std::nullopt) {
        return mediaImport_->probeVideoFile(std::move(path), std::move(ffmpegReport));
    }
    static void applyFfmpegReport(VideoProbe& probe, const QString& report) { WorkspaceMediaImport::applyFfmpegReport(probe, report); }
    QCoro::Task<std::optional<QString>> importVideoFile(QString path, std::optional<VideoImportPlacement> placement) {
        return mediaImport_->importVideoFile(std::move(path), placement);
    }
    QCoro::Task<void> addVideoToOpenMedia(QString path, std::optional<VideoImportPlacement>& placement,
                                          std::optional<QString> ffmpegReport = std::nullopt) {
        return mediaImport_->addVideoToOpenMedia(std::move(path), placement, std::move(ffmpegReport));
    }
    static bool isImportableAudioPath(const QString& path) { return WorkspaceMediaImport::isImportableAudioPath(path); }
    const std::vector<std::optional<VideoImportPlacement>>& placementsAsked() const { return mediaImport_->placementsAsked(); }
    int containerProbeRuns() const { return mediaImport_->containerProbeRuns(); }
    const QSet<QString>& deferredProbeAssetIds() const { return mediaImport_->deferredProbeAssetIds(); }
    QCoro::Task<void> loadImportedVideoTelemetry(QString assetId, QString path, MediaAsset asset,
                                                 std::optional<std::vector<GpsTelemetryMatch>> existingMatches) {
        return mediaImport_->loadImportedVideoTelemetry(std::move(assetId), std::move(path), std::move(asset), std::move(existingMatches));
    }
    static bool gpsMatchAlreadyBound(const GpsTelemetryMatch& match, const VideoClip& clip) {
        return WorkspaceMediaImport::gpsMatchAlreadyBound(match, clip);
    }
    static QString gpsSourcesQuestion(int gpsAssetCount) { return WorkspaceMediaImport::gpsSourcesQuestion(gpsAssetCount); }
    static QString gpsVideosQuestion(const QString& name, int videoCount) {
        return WorkspaceMediaImport::gpsVideosQuestion(name, videoCount);
    }
    QCoro::Task<void> offerMatchingGpsForVideo(MediaAsset asset, std::function<bool()> isCurrent, std::vector<GpsTelemetryMatch> matches) {
        return mediaImport_->offerMatchingGpsForVideo(std::move(asset), std::move(isCurrent), std::move(matches));
    }
    QCoro::Task<void> offerVideoGpsToMatchingVideos(GpsAsset gpsAsset, QString videoAssetId, std::function<bool()> isCurrent) {
        return mediaImport_->offerVideoGpsToMatchingVideos(std::move(gpsAsset), std::move(videoAssetId), std::move(isCurrent));
    }

    // ---- Project open and create (the project session, workspace_project_session.cpp). ----
    QCoro::Task<void> reopenLatestProject() { return session_->reopenLatestProject(); }
    // Files handed over at start (the command line, the desktop's "Open With"): imported into the
    // project the start-up opens (the latest one), into the new project only when there is none.
    QCoro::Task<void> openLaunchFiles(QStringList files);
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

signals:
    // The stage rebuilds.
    void changed();
    // The native seek pump has nothing more to send.
    void nativeSeekPumpIdle();

private:
    void create();
    void installDefaultScreenServices();
    void bindProjectState(ProjectState* project);
    void bindStudioState(StudioState* studio);
    void bindMenu(AppMenuState* menu);
    void bindRecordingController(RecordingController* recording);
    void handleStudioStateChanged();
    void handleRecordingControllerChanged();
    void applyRecordingPhase(RecordingPhase phase) { playerPreview_->applyRecordingPhase(phase); }
    void onProjectStateChanged();
    void readInitialFullScreen();
    void clearRecordingHooks(RecordingController* recording);
    void cancelTimers();
    // The screen's parts.
    void publishHelpActions();
    // The media import part's, as the rest of the workspace calls it.
    void runDeferredProbes() { mediaImport_->runDeferredProbes(); }

    std::optional<SelectedResetMarker> selectedResetMarker_;
    bool whatsNewOffered_ = false;
    std::optional<std::pair<int, int>> lastTelemetryPair_;
    DelayTimers::Handle dropClearTimer_;
    struct MeasuredDropTitle {
        TextOverlayData text;
        std::optional<QSizeF> asked;
        QSizeF size;
    };
    std::optional<MeasuredDropTitle> measuredDropTitle_;  // the title dragged last
    DelayTimers::Handle overlayCommitTimer_;
    // What the workspace and its parts started without a waiter; made before the parts and gone after them.
    BackgroundWork work_{QStringLiteral("The video workspace")};
    // The parts as each finds the others, filled as the parts are made (the import first).
    WorkspaceParts parts_;
    std::unique_ptr<WorkspaceMediaImport> mediaImport_ = std::make_unique<WorkspaceMediaImport>(*this, parts_);
    std::shared_ptr<const TelemetryHelpActions> helpActions_;
    bool overlayCommitRegistered_ = false;

    Services services_;
    std::function<Dependencies()> dependencies_;
    Held held_;
    std::optional<QString> selectedStageOverlayId_;
    QPointer<QWidget> messageHost_;
    bool mounted_ = false;
    bool disposed_ = false;
    bool boundOnce_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // The native 360 world (its own fields live in the part); made before the player world and
    // gone after it, as the player world calls into it.
    std::unique_ptr<WorkspaceNativePreview> native_;
    // The player world: the media player, the audio preview and the loaded media.
    std::unique_ptr<WorkspacePlayerPreview> playerPreview_;
    std::vector<QMetaObject::Connection> listeners_;
    std::unique_ptr<WorkspaceCompositionPreview> compositionWorld_;

    // Project open and create, autosave.
    std::unique_ptr<WorkspaceProjectSession> session_;

    // The stage.
    bool nativeOpenScheduled_ = false;

    // Recording, window and menu.
    std::optional<RecordingPhase> lastRecordingPhase_;
    bool systemFullScreen_ = false;
    bool fileDragHover_ = false;
    int menuActionsHandled_ = 0;
};

}  // namespace kestrovan
