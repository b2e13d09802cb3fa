#pragma once

// The native 360-degree preview world of the video workspace: the host reprojects the clip under the
// playhead into a texture while the main player keeps playing the same file without video, for the
// clock and the sound. It owns the client of the host's preview, what the host can do, the open
// preview's identity and its three pumps (seek, viewport, refresh). It reads the rest of the workspace
// through the hub and, for the player and the composition, through the narrow reads it is given.

#include "app/models/clip_framing.h"
#include "app/models/project_assets.h"
#include "app/native_preview/native_preview_requests.h"
#include "app/timeline/timeline_clips.h"
#include "app/util/delay_timers.h"
#include "app/widgets/stage/stage_previews.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrovan {

class MethodChannelNativePreviewBackend;
class PreviewPlayer;
class WorkspaceHub;

class WorkspaceNativePreview : public QObject {
    Q_OBJECT
public:
    static constexpr int reopenIntervalMs = 250;
    static constexpr int refreshIntervalMs = 16;

    // What the preview reads of the player and composition worlds. Empty members read as nothing
    // (time 0, not playing, no player, no current clip, no composition).
    struct PlayerReads {
        std::function<double()> viewTimelineMs;                   // the playback view's timeline time
        std::function<double()> estimatedTimelineMs;              // that time moved on by the clock while playing
        std::function<bool()> playerPlaying;                      // the main player plays
        std::function<bool(std::optional<bool> playing)> activelyPlaying;  // playing and not held by a seek
        std::function<bool()> seekPending;                        // a timeline seek has not landed yet
        std::function<bool()> compositionActive;                  // the composition preview shows instead
        std::function<PreviewPlayer*()> player;                   // the main player, whose video is switched
        std::function<const MediaAsset*()> currentAsset;          // the asset of the clip the player holds
    };

    WorkspaceNativePreview(WorkspaceHub& hub, PlayerReads reads, QObject* parent = nullptr);
    ~WorkspaceNativePreview() override;

    // The host's capabilities, asked once; until they arrive no asset is eligible.
    QCoro::Task<void> loadCapabilities();
    const NativePreviewCapabilities& capabilities() const { return capabilities_; }
    bool capabilitiesLoaded() const { return capabilitiesLoaded_; }

    // ---- Trace and printed lines.
    void trace(const QString& line) const;
    void print(const QString& line) const;

    // ---- Eligibility.
    std::optional<NativeSphericalPreviewSourceKind> nativeSourceKindOf(const MediaAsset& asset) const;
    bool canUseNativeSphericalPreview(const MediaAsset& asset) const;
    // Scrubbing onto another kind of 360 source keeps the open texture until the scrub ends.
    bool kindChangeWhileScrubbing(const MediaAsset& asset) const;
    bool shouldUseNativePreview(const MediaAsset& asset) const;
    // The main player decodes no video while its clip shows through the native preview.
    void setVideoDecoding(const MediaAsset* asset);
    std::optional<bool> videoDecodingOff() const { return videoDecodingOff_; }

    // ---- Viewport and source time.
    std::optional<SphericalViewport> previewViewportFor(const VideoClip& clip, double sourceMs) const;
    // Keeps a seek inside the clip and away from its last frames.
    double clampNativeSourceMs(const MediaAsset& asset, const VideoClip* clip, double ms) const;

    // ---- Open, seek, play.
    QCoro::Task<void> openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport, double sourceMs,
                                                std::optional<VideoClip> clip);
    void seekNativePreview(double sourceMs);
    QCoro::Task<void> syncNativePlayState(bool playing, bool force);
    // Entering a 360 clip while playing: the native picture pauses until the seek has landed.
    QCoro::Task<void> holdPlayForSeek();
    // Ends the hold; false when none was taken.
    bool endPlayHold() { return std::exchange(playHold_, false); }
    void markNeedsSeek() { needsSeek_ = true; }

    // ---- Viewport, calibration and refresh.
    void queueViewportPush(const SphericalViewport& viewport, bool force = false);
    void applyNativeCalibration(const NativeSphericalPreviewCalibration& calibration, bool force = false);
    void requestNativeRefresh();
    QCoro::Task<void> refreshNativeFrame();
    // Runs the 16 ms refresh while the player plays an open 360 clip, and stops it otherwise.
    void updateRefreshTimer();
    void cancelRefreshTimer() { refreshTimer_.reset(); }

    // ---- Keeping and disposing.
    bool keepNativeTexture(const MediaAsset* asset = nullptr) const;
    void setDragOverride(std::optional<SphericalDragOverride> drag);
    // Forgets the drag without rebuilding the stage (the caller does).
    void forgetDragOverride() { drag_.reset(); }
    QCoro::Task<void> disposeSphericalPreview(QString reason);
    QCoro::Task<void> disposeNativeAtProjectBoundary();

    // ---- Reads.
    const std::optional<SphericalDragOverride>& dragOverride() const { return drag_; }
    const std::optional<QString>& assetId() const { return assetId_; }
    const std::optional<QString>& clipId() const { return clipId_; }
    std::optional<int64_t> textureId() const { return textureId_; }
    bool opening() const { return opening_; }
    // The texture shows this clip of this asset now and is not being opened.
    bool showsClip(const MediaAsset& asset, const VideoClip& clip) const {
        return textureId_ && assetId_ == asset.assetId && clipId_ == clip.clipId && !opening_;
    }
    bool playHold() const { return playHold_; }
    std::optional<bool> playing() const { return playing_; }
    bool needsSeek() const { return needsSeek_; }
    bool seekPumpActive() const { return seekPumpActive_; }
    bool refreshTimerRunning() const { return refreshTimer_ != nullptr; }
    const QSet<QString>& failedAssetIds() const { return failedAssetIds_; }
    std::optional<NativeSphericalPreviewCalibration> appliedCalibration() const { return appliedCalibration_; }
    const QString& lastDisposeReason() const { return lastDisposeReason_; }
    int epoch() const { return epoch_; }
    MethodChannelNativePreviewBackend* backend() const { return backend_.get(); }

signals:
    // The seek pump has nothing more to send.
    void seekPumpIdle();

private:
    QString disposeTraceLine(const QString& reason) const;
    QString boundaryTraceLine() const;
    QString skipPlayTraceLine() const;
    QString deferPlayTraceLine(double sourceMs) const;
    void reportPreviewFailure(std::exception_ptr error);
    QCoro::Task<void> runSeekPump();
    QCoro::Task<void> runViewportPump();
    QCoro::Task<void> runRefreshPump();
    QCoro::Task<void> disposeOnHost();
    void clearFields();
    std::optional<QString> targetAssetId() const;
    const VideoClip* firstClipOfAssetAt(const QString& assetId, double sourceMs) const;
    std::optional<double> sourceMsAtView() const;
    bool activelyPlaying(std::optional<bool> playing = std::nullopt) const { return reads_.activelyPlaying(playing); }

    WorkspaceHub& hub_;
    PlayerReads reads_;
    std::shared_ptr<MethodChannelNativePreviewBackend> backend_;
    NativePreviewCapabilities capabilities_;
    bool capabilitiesLoaded_ = false;
    std::optional<bool> videoDecodingOff_;

    QSet<QString> failedAssetIds_;
    std::optional<QString> assetId_, clipId_;
    std::optional<NativeSphericalPreviewSourceKind> sourceKind_;
    std::optional<int64_t> textureId_;
    bool opening_ = false;
    struct PendingOpen {
        MediaAsset asset;
        std::optional<VideoClip> clip;
        double sourceMs = 0;
        SphericalViewport viewport;
    };
    std::shared_ptr<PendingOpen> pendingOpen_;
    std::optional<int64_t> lastOpenAt_;
    std::optional<std::pair<QString, double>> pendingSeek_;
    bool seekPumpActive_ = false;
    std::optional<double> lastSeekMs_;
    bool needsSeek_ = false;
    std::optional<bool> playing_;
    bool playDeferred_ = false;
    bool playHold_ = false;
    std::optional<SphericalViewport> pendingViewport_, pushedViewport_;
    bool viewportPumpActive_ = false;
    bool refreshRequested_ = false;
    bool refreshPumpActive_ = false;
    DelayTimers::Handle refreshTimer_;
    std::optional<NativeSphericalPreviewCalibration> appliedCalibration_;
    std::optional<SphericalDragOverride> drag_;
    int epoch_ = 0;  // raised by every disposal: work of an older preview stops
    QString lastDisposeReason_;
};

}  // namespace kestrovan
