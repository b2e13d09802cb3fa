#pragma once

// The stack of layers the preview stage draws over its picture, bottom to top: the crop editor's
// source picture, the frame box, the crop pinch target, the overlay cards, the drop ghost, the crop
// handles, the 360 gesture layer and its status chip. The stage widget hosts them as its children.

#include "app/widgets/stage/crop_editor.h"

#include <QObject>
#include <QRect>
#include <QRectF>

#include <array>
#include <optional>

class QWidget;

namespace kestrovan {

class OverlayDropGhost;
class StageFrameBox;
class StageOverlayLayer;
class StageSource;

class PreviewStageLayers : public QObject {
    Q_OBJECT
public:
    PreviewStageLayers(StageSource& state, QWidget* stage);

    // The stage's box; the frame rectangle (32 pixels in) takes the canvas's shape inside it unless
    // the screen layout gives its size.
    void setStageRect(const QRect& stage);
    void setFrameSize(std::optional<QSizeF> frame);
    QRectF frameRect() const { return frame_; }
    // Shows, hides and orders the layers for the state as it is now.
    void rebuild();

    StageFramingTools& framingTools() { return tools_; }
    StageOverlayLayer* overlayLayer() const { return overlays_; }
    StageFrameBox* frameBox() const { return frameBox_; }
    OverlayDropGhost* dropGhost() const { return ghost_; }
    CropEditingPicture* cropPicture() const { return cropPicture_; }
    CropPinchTarget* pinchTarget() const { return pinch_; }
    CropEditLayer* cropEditLayer() const { return cropEdit_; }
    CropHandleTarget* cropHandle(CropResizeHandle handle) const { return handles_[size_t(handle)]; }
    ReframeGestureLayer* reframeLayer() const { return reframe_; }
    ReframeStatusChip* statusChip() const { return chip_; }

private:
    void placeHandles();

    StageSource& state_;
    QWidget* stage_;
    StageFramingTools tools_;
    QRect stageRect_;
    std::optional<QSizeF> frameOverride_;
    QRectF frame_;
    CropEditingPicture* cropPicture_;
    StageFrameBox* frameBox_;
    CropPinchTarget* pinch_;
    StageOverlayLayer* overlays_;
    OverlayDropGhost* ghost_;
    CropEditLayer* cropEdit_;
    std::array<CropHandleTarget*, 8> handles_{};
    ReframeGestureLayer* reframe_;
    ReframeStatusChip* chip_;
    bool scheduled_ = false;
};

}  // namespace kestrovan
