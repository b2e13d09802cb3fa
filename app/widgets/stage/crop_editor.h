#pragma once

// The stage's framing tools: the crop editor of a flat clip in crop mode (the whole source picture
// under the crop, eight aspect-keeping handles, pinch and pan) and the 360-degree gestures of a
// spherical clip (drag turns, Shift-drag rolls, pinch and scroll zoom). One gesture is one undo step.

#include "app/models/clip_framing.h"
#include "app/util/delay_timers.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrovan {

class ProjectState;
class StageSource;
struct VideoClip;

enum class CropResizeHandle { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left };

// Smallest crop width for a crop of aspect a (width / height in source fractions), and height.
double cropMinWidth(double aspect);
double cropMinHeight(double aspect);

// The rectangle a handle drag of `dragPx` (accumulated, pixels) makes of the start rectangle, with
// the frame rectangle W × H as the pixel scale; clamped.
FractionRect cropHandleDragRect(CropResizeHandle handle, const FractionRect& start, QPointF dragPx, double frameWidth,
                                double frameHeight);
// Pinch and pan: the start rectangle scaled by 1/scale around its centre, moved against the focal
// point's travel; a scale of 0 or below counts as 1.
FractionRect cropPinchRect(const FractionRect& start, double scale, QPointF focalTravelPx, double frameWidth, double frameHeight);
// Where the handles and the shading go: the frame, or during a handle drag `shown` mapped into the
// frame relative to the drag's start rectangle.
QRectF cropEditRect(const QRectF& frame, const std::optional<FractionRect>& dragStart, const FractionRect& shown);
// Where the whole source picture (aspect a) lies so that the crop C covers the frame, centred.
QRectF cropPictureRect(const QRectF& frame, double sourceAspect, const FractionRect& crop);
// One update of a 360 drag from its start viewport.
SphericalViewport reframeDragViewport(const SphericalViewport& start, QPointF offsetPx, double scale, bool roll);
// The chip over a 360 drag.
QString reframeStatusText(const std::optional<ReframeKeyframe>& current);

// The workspace's handlers for the framing tools; they edit the project through its transactions.
class StageFramingTools : public QObject {
    Q_OBJECT
public:
    static constexpr int cropCommitRetryMs = 700;

    explicit StageFramingTools(StageSource& state, QObject* parent = nullptr);
    ~StageFramingTools() override;

    void setFrameRect(const QRectF& frame) { frame_ = frame; }
    QRectF frameRect() const { return frame_; }

    // The stage's timeline time (the effective playhead); the clip active then, and whether its crop
    // editing is shown. Gestures act on that clip at its source time for the stage's time.
    double stageTimeMs() const;
    const VideoClip* stageClip() const;
    bool cropEditingShown() const;
    // The crop the picture is laid out by, and where the handles go.
    std::optional<FractionRect> shownCropRect() const;
    QRectF editRect() const;
    // The 360 layer lies over the stage (reframe panel open on a spherical clip in the native preview).
    bool reframeLayerActive() const;
    bool reframeDragging() const { return startViewport_.has_value(); }

    // Crop handles.
    void handleDragStart(CropResizeHandle handle);
    void handleDragUpdate(CropResizeHandle handle, QPointF deltaPx);
    void handleDragEnd();
    std::optional<FractionRect> handleDragStartRect() const { return dragStartRect_; }
    // Pinch and pan over the frame.
    void pinchStart(QPointF focal);
    void pinchUpdate(QPointF focal, double scale);
    void pinchEnd();
    void commitCrop(const std::optional<QString>& clipId);
    bool cropRetryPending() const { return retryTimer_ != nullptr; }

    // 360 gestures.
    void reframeStart();
    void reframeUpdate(QPointF offsetPx, double scale, bool roll);
    void reframeEnd();
    void reframeScroll(double dy);

    // The crop waiting for playback to stop, at once (the window closes).
    bool flushPending();

signals:
    void changed();

private:
    ProjectState* project() const;
    double playheadSourceMs(const VideoClip& clip) const;
    std::optional<FractionRect> currentCrop(const QString& clipId) const;
    void publishCrop(const QString& clipId, const FractionRect& rect);
    void scheduleRetry();

    StageSource& state_;
    QRectF frame_;
    std::optional<QString> dragClipId_;
    std::optional<FractionRect> dragStartRect_;
    QPointF dragAccumulated_;
    std::optional<QString> pinchClipId_;
    std::optional<FractionRect> pinchStartRect_;
    std::optional<QPointF> pinchStartFocal_;
    std::optional<SphericalViewport> startViewport_;
    DelayTimers::Handle retryTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Layer 1: the clip's whole source picture laid out by the crop, visible up to the stage's edge.
class CropEditingPicture : public QWidget {
    Q_OBJECT
public:
    CropEditingPicture(StageSource& state, StageFramingTools& tools, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StageSource& state_;
    StageFramingTools& tools_;
};

// Layer 3: pinch and one-finger pan over the frame rectangle.
class CropPinchTarget : public QWidget {
    Q_OBJECT
public:
    CropPinchTarget(StageFramingTools& tools, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    StageFramingTools& tools_;
    bool panning_ = false;
    double nativeScale_ = 1;
};

// Layer 6: the shading, border, thirds grid and the handles' marks (no pointer input; the handles'
// hit targets lie above it).
class CropEditLayer : public QWidget {
    Q_OBJECT
public:
    CropEditLayer(StageFramingTools& tools, QWidget* parent = nullptr);
    // The hit box of a handle around its anchor on the edit rectangle.
    static QRectF handleHitRect(CropResizeHandle handle, const QRectF& editRect);
    static QRectF handleMarkRect(CropResizeHandle handle, const QRectF& editRect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StageFramingTools& tools_;
};

// One handle's hit target: its cursor, and the drag it starts.
class CropHandleTarget : public QWidget {
    Q_OBJECT
public:
    CropHandleTarget(StageFramingTools& tools, CropResizeHandle handle, QWidget* parent = nullptr);
    CropResizeHandle handle() const { return handle_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    StageFramingTools& tools_;
    CropResizeHandle handle_;
    QPointF last_;
    bool dragging_ = false;
};

// Layer 7: drag, Shift-drag, pinch and scroll over the frame rectangle.
class ReframeGestureLayer : public QWidget {
    Q_OBJECT
public:
    ReframeGestureLayer(StageFramingTools& tools, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    StageFramingTools& tools_;
    QPointF startFocal_;
    bool active_ = false;
    bool pinching_ = false;
};

// Layer 8: the pill naming what a 360 drag changes.
class ReframeStatusChip : public QWidget {
    Q_OBJECT
public:
    ReframeStatusChip(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace kestrovan
