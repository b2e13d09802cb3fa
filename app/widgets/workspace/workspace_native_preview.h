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
#include "app/widgets/workspace/workspace_parts.h"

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

class WorkspaceNativePreview : public QObject, public NativeWorld {
    Q_OBJECT
public:
    static constexpr int reopenIntervalMs = 250;
    static constexpr int refreshIntervalMs = 16;

    // Reads the player world (time, playing, the player and its clip) and the composition world
    // (whether it shows instead) through the parts.
    WorkspaceNativePreview(WorkspaceHub& hub, const WorkspaceParts& parts, QObject* parent = nullptr);
    ~WorkspaceNativePreview() override;

    // The host's capabilities, asked once; until they arrive no asset is eligible.
    QCoro::Task<void> loadCapabilities();
    const NativePreviewCapabilities& capabilities() const { return capabilities_; }
    bool capabilitiesLoaded() const { return capabilitiesLoaded_; }

    // ---- Trace and printed lines.
    void trace(const QString& line) const override;
    void print(const QString& line) const;

    // ---- Eligibility.
    std::optional<NativeSphericalPreviewSourceKind> nativeSourceKindOf(const MediaAsset& asset) const override;
    bool canUseNativeSphericalPreview(const MediaAsset& asset) const;
    // Scrubbing onto another kind of 360 source keeps the open texture until the scrub ends.
    bool kindChangeWhileScrubbing(const MediaAsset& asset) const;
    bool shouldUseNativePreview(const MediaAsset& asset) const override;
    // The main player decodes no video while its clip shows through the native preview.
    void setVideoDecoding(const MediaAsset* asset) override;
    std::optional<bool> videoDecodingOff() const { return videoDecodingOff_; }

    // ---- Viewport and source time.
    std::optional<SphericalViewport> previewViewportFor(const VideoClip& clip, double sourceMs) const override;
    // Keeps a seek inside the clip and away from its last frames.
    double clampNativeSourceMs(const MediaAsset& asset, const VideoClip* clip, double ms) const;

    // ---- Open, seek, play.
    QCoro::Task<void> openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport, double sourceMs,
                                                std::optional<VideoClip> clip) override;
    void seekNativePreview(double sourceMs) override;
    QCoro::Task<void> syncNativePlayState(bool playing, bool force) override;
    // Entering a 360 clip while playing: the native picture pauses until the seek has landed.
    QCoro::Task<void> holdPlayForSeek() override;
    // Ends the hold; false when none was taken.
    bool endPlayHold() override { return std::exchange(playHold_, false); }
    void markNeedsSeek() override { needsSeek_ = true; }

    // ---- Viewport, calibration and refresh.
    void queueViewportPush(const SphericalViewport& viewport, bool force = false) override;
    void applyNativeCalibration(const NativeSphericalPreviewCalibration& calibration, bool force = false);
    void requestNativeRefresh() override;
    QCoro::Task<void> refreshNativeFrame() override;
    // Runs the 16 ms refresh while the player plays an open 360 clip, and stops it otherwise.
    void updateRefreshTimer() override;
    void cancelRefreshTimer() { refreshTimer_.reset(); }

    // ---- Keeping and disposing.
    bool keepNativeTexture(const MediaAsset* asset = nullptr) const;
    void setDragOverride(std::optional<SphericalDragOverride> drag);
    // Forgets the drag without rebuilding the stage (the caller does).
    void forgetDragOverride() { drag_.reset(); }
    QCoro::Task<void> disposeSphericalPreview(QString reason);
    QCoro::Task<void> disposeNativeAtProjectBoundary() override;

    // ---- Reads.
    const std::optional<SphericalDragOverride>& dragOverride() const { return drag_; }
    const std::optional<QString>& assetId() const override { return assetId_; }
    const std::optional<QString>& clipId() const { return clipId_; }
    std::optional<int64_t> textureId() const override { return textureId_; }
    bool opening() const override { return opening_; }
    // The texture shows this clip of this asset now and is not being opened.
    bool showsClip(const MediaAsset& asset, const VideoClip& clip) const override {
        return textureId_ && assetId_ == asset.assetId && clipId_ == clip.clipId && !opening_;
    }
    bool playHold() const override { return playHold_; }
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
    bool activelyPlaying(std::optional<bool> playing = std::nullopt) const { return parts_.player().isActivelyPlaying(playing); }
    // The composition world is made after this one.
    bool compositionActive() const { return parts_.compositionWorld && parts_.compositionWorld->compositionActive(); }

    WorkspaceHub& hub_;
    const WorkspaceParts& parts_;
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
