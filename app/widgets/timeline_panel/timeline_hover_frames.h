#pragma once

// Hover frames: while the pointer rests over the timeline, the frame under it is shown inside the
// hovered filmstrip tile without moving the playhead. Hover events only store the pointer's x; the
// time, the clip lookup and the request are worked out once after the frame, paced by a 100 ms dwell
// for the first request and 8 ms for later ones, and handed to the panel's hover preview controller.
// The layer draws the controller's frame over the tile it was asked for.

#include "app/timeline/timeline_hover_preview.h"
#include "app/util/delay_timers.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace kestrovan {

class BinaryMessenger;
class ProjectState;
class TextureRegistry;
class TimelinePanelState;
struct MediaAsset;
struct NativeSphericalPreviewCalibration;
struct VideoClip;

// The filmstrip tile under a hover time, in track-area coordinates.
struct HoverTileSample {
    QRectF previewTileRect;  // the whole tile
    int64_t tileStartSourceMs = 0;
    int64_t tileStepMs = 0;
    QRectF previewRect;  // the part of the tile that is visible
};

// Where a requested frame is shown, and how a 360 seek may round.
struct HoverFrameTile {
    std::optional<QRectF> previewRect;
    std::optional<QRectF> previewTileRect;
    double sphericalSeekToleranceMs = 0;
    std::optional<double> sphericalTileStartSourceMs;
};

// min(100, step / 2), never below 0.
double hoverSeekToleranceMs(double tileStepMs);
// (container rotation + user rotation) as quarter turns 0..3.
int clipQuarterTurns(const MediaAsset& asset, const VideoClip& clip);
// The LRV proxy when the asset has one, else its file: flat hover frames decode the small proxy.
QString hoverSourcePath(const MediaAsset& asset);
// The request for the clip playing at `timelineMs`; none when nothing with a file plays there.
std::optional<TimelineHoverFrameRequest> hoverFrameRequestAt(const ProjectState& project,
                                                             const NativeSphericalPreviewCalibration& calibration,
                                                             double timelineMs, const HoverFrameTile& tile = {});

// The video view inside a frame box: the frame's aspect scaled to cover the box, centred (box-local).
QRectF realtimeVideoFrameRect(const TimelineHoverRealtimeFrame& frame, QSizeF box);
// Draws the frame covering `box` on black: the texture (turned by the frame's quarter turns), the
// fallback player's picture, or black alone.
void paintRealtimeVideoFrame(QPainter& painter, const TimelineHoverRealtimeFrame& frame, const QRectF& box,
                             TextureRegistry* textures);
// The hover frame view: the frame over its whole tile, clipped to the visible part with corners of
// radius 3. Nothing for a frame without a preview rectangle.
void paintHoverFrameView(QPainter& painter, const TimelineHoverRealtimeFrame& frame, TextureRegistry* textures);

// The panel side of hover frames; one per panel state.
class TimelineHoverFrames : public QObject {
    Q_OBJECT
public:
    static constexpr int dwellMs = 100;
    static constexpr int warmIntervalMs = 8;

    using ControllerFactory = std::function<std::unique_ptr<TimelineHoverRealtimePreviewController>()>;
    struct Hooks {
        std::function<void(std::function<void()>)> afterFrame;
        DelayTimers* timers = nullptr;
        ControllerFactory makeController;
    };

    TimelineHoverFrames(TimelinePanelState& panel, Hooks hooks);
    ~TimelineHoverFrames() override;

    // Pointer motion over the rows (content coordinates) at the panel's pixels per ms.
    void handleRowsHover(QPointF contentPoint, double pxPerMs);
    void requestHoverFrameAt(double timelineMs, const HoverFrameTile& tile = {});
    // The hover frame part of clearing the hover preview: pending values, timers, warmth, controller.
    void clear();
    // Disposes the controller; nothing is requested afterwards.
    void dispose();

    std::optional<HoverTileSample> hoverSampleAt(double timelineMs, double pxPerMs) const;

    // Made on first use.
    TimelineHoverRealtimePreviewController& hoverRealtimePreview();
    TimelineHoverRealtimePreviewController* controller() const { return controller_.get(); }

    // For tests and diagnostics.
    bool warm() const { return warm_; }
    bool stepScheduled() const { return stepScheduled_; }
    const std::optional<TimelineHoverFrameRequest>& pendingRequest() const { return pendingRequest_; }

signals:
    // The controller was made; its frames can be listened to from now on.
    void controllerCreated();

private:
    void scheduleHoverFrame(double x, double pxPerMs);
    void runHoverFrame();
    void queueHoverFrameRequest(const TimelineHoverFrameRequest& request);
    void sendPendingHoverFrame();
    DelayTimers& timers() const;

    TimelinePanelState& panel_;
    Hooks hooks_;
    std::unique_ptr<TimelineHoverRealtimePreviewController> controller_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<double> pendingX_, pendingPxPerMs_;
    bool stepScheduled_ = false;
    std::optional<TimelineHoverFrameRequest> pendingRequest_;
    bool warm_ = false;
    bool disposed_ = false;
    DelayTimers::Handle fastTimer_, dwellTimer_;
};

// The production controller: native hover previews over `messenger`, the libmpv player as fallback.
TimelineHoverFrames::ControllerFactory defaultHoverPreviewFactory(BinaryMessenger* messenger);

// Feeds pointer hovers to the panel's hover frames and draws the controller's frame above the clips.
class TimelineHoverFrameLayer : public QObject, public TimelinePanelLayer {
    Q_OBJECT
public:
    explicit TimelineHoverFrameLayer(TimelinePanelContext& panel);

    void paintChrome(QPainter& painter) override;
    bool hover(const TimelinePointer& pointer) override;

private:
    void listenToController();
    void repaintFrameArea();
    std::optional<QRectF> shownRect() const;  // panel coordinates

    QPointer<TimelineHoverRealtimePreviewController> listened_;
    std::optional<QRectF> lastPainted_;
    QMetaObject::Connection surfaceConnection_;
};

}  // namespace kestrovan
