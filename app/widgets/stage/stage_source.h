#pragma once

// What the stage's layers read and ask of the preview they sit on: the state objects bound now, the
// playback pair, the passing values of gestures, the crop editor's clip, the 360 drag and the few
// preview operations a gesture starts. The video workspace implements it; the stage knows nothing
// else of the workspace.

#include "app/models/clip_framing.h"
#include "app/util/value_notifier.h"
#include "app/widgets/stage/stage_previews.h"

#include <QMetaObject>
#include <QPointF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace kestrovan {

class BinaryMessenger;
class DelayTimers;
class PreviewCompositionController;
class PreviewPlayer;
class ProjectState;
class StudioState;
class TelemetryState;
struct MediaAsset;
struct VideoClip;

// The preview's current pair, published when the position changes or the time moves by 0.5 ms or more.
struct PlaybackViewState {
    int64_t positionMs = 0;
    double timelineMs = 0;
    bool operator==(const PlaybackViewState&) const = default;
};

class StageSource {
public:
    virtual ~StageSource() = default;

    // --- The shared state objects bound now (none before the first binding). ---
    virtual ProjectState* stageProject() const = 0;
    virtual StudioState* stageStudio() const = 0;
    virtual TelemetryState* stageTelemetry() const = 0;

    // Calls `slot` (in `receiver`'s life) whenever the stage should rebuild.
    virtual QMetaObject::Connection onStageChanged(QObject* receiver, std::function<void()> slot) = 0;
    virtual bool isDisposed() const = 0;
    virtual DelayTimers& delayTimers() const = 0;
    virtual BinaryMessenger* messenger() const = 0;
    // Where messages show; none before the view exists.
    virtual QWidget* messageHost() const = 0;
    // A commit that a gesture holds back; it answers whether it ran. Runs before a save or a close.
    virtual void addDeferredCommit(QObject* owner, std::function<bool()> commitIfPending) = 0;

    // --- The playback pair and the values of gestures under way. ---
    virtual ValueNotifier<PlaybackViewState>& playbackViewNotifier() = 0;
    virtual ValueNotifier<std::optional<CropPreview>>& cropPreviewNotifier() = 0;
    virtual ValueNotifier<std::optional<OverlayDropPreview>>& dropPreviewNotifier() = 0;
    // System files dragged over the workspace.
    virtual bool fileDragHover() const = 0;
    // Whether a global point lies inside the overlay tray's box.
    virtual bool overlayTrayContains(QPointF globalPos) const = 0;

    // --- The overlay selected on the stage. ---
    virtual const std::optional<QString>& selectedStageOverlayId() const = 0;
    virtual void selectPreviewOverlay(std::optional<QString> overlayId) = 0;

    // --- The flat player and the composition. ---
    virtual PreviewPlayer* player() const = 0;
    virtual bool playerPlaying() const = 0;
    virtual bool mediaLoading() const = 0;
    virtual const std::optional<QString>& currentFilePath() const = 0;
    // A clip switch whose picture waits for the decoder's report of the new clip.
    virtual bool pictureSwitchPending() const = 0;
    // ((preview rotation + effective container rotation) mod 360) / 90.
    virtual int stageQuarterTurns() const = 0;
    virtual QCoro::Task<> pausePlayback() = 0;
    virtual bool compositionActive() const = 0;
    virtual PreviewCompositionController* compositionController() const = 0;

    // --- The crop editor. ---
    virtual const std::optional<QString>& cropEditorClipId() const = 0;
    virtual void setCropEditorClipId(std::optional<QString> clipId) = 0;
    // The uncropped frame of the crop editor's clip while the composition shows, and its key.
    virtual void requestCropSourceFrame(const QString& clipId, double sourceMs) = 0;
    virtual const std::optional<QString>& cropFrameKey() const = 0;

    // --- The 360 preview under a drag. ---
    virtual bool shouldUseNativePreview(const MediaAsset& asset) const = 0;
    virtual const std::optional<SphericalDragOverride>& dragOverride() const = 0;
    virtual void setDragOverride(std::optional<SphericalDragOverride> drag) = 0;
    virtual const std::optional<QString>& nativeAssetId() const = 0;
    virtual const std::optional<QString>& nativeClipId() const = 0;
    virtual void queueViewportPush(const SphericalViewport& viewport, bool force = false) = 0;
    virtual void markNativeNeedsSeek() = 0;
    virtual QCoro::Task<void> openOrUpdateNativePreview(MediaAsset asset, SphericalViewport viewport, double sourceMs,
                                                        std::optional<VideoClip> clip) = 0;
};

}  // namespace kestrovan
