#include "app/widgets/stage/preview_stage_layers.h"

#include "app/widgets/common/widget_stacking.h"

#include "app/state/project_state.h"
#include "app/timeline/canvas_geometry.h"
#include "app/widgets/stage/stage_overlay_layer.h"
#include "app/widgets/stage/stage_source.h"

#include <QTimer>
#include <QWidget>

namespace kestrovan {

PreviewStageLayers::PreviewStageLayers(StageSource& state, QWidget* stage)
    : QObject(stage),
      state_(state),
      stage_(stage),
      tools_(state),
      cropPicture_(new CropEditingPicture(state, tools_, stage)),
      frameBox_(new StageFrameBox(state, stage)),
      pinch_(new CropPinchTarget(tools_, stage)),
      overlays_(new StageOverlayLayer(state, stage)),
      ghost_(new OverlayDropGhost(state, *overlays_, stage)),
      cropEdit_(new CropEditLayer(tools_, stage)),
      reframe_(new ReframeGestureLayer(tools_, stage)),
      chip_(new ReframeStatusChip(stage)) {
    for (size_t i = 0; i < handles_.size(); ++i) handles_[i] = new CropHandleTarget(tools_, CropResizeHandle(i), stage);
    const auto later = [this] {
        if (scheduled_) return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            scheduled_ = false;
            rebuild();
        });
    };
    state_.onStageChanged(this, later);
    connect(&state_.cropPreviewNotifier(), &ValueNotifierBase::changed, this, [this] { rebuild(); });
    connect(&state_.playbackViewNotifier(), &ValueNotifierBase::changed, this, later);
    connect(&tools_, &StageFramingTools::changed, this, [this] { rebuild(); });
    rebuild();
}

void PreviewStageLayers::setStageRect(const QRect& stage) {
    stageRect_ = stage;
    rebuild();
}

void PreviewStageLayers::setFrameSize(std::optional<QSizeF> frame) {
    frameOverride_ = frame;
    rebuild();
}

void PreviewStageLayers::placeHandles() {
    const QRectF edit = tools_.editRect();
    for (CropResizeHandle h : {CropResizeHandle::topLeft, CropResizeHandle::top, CropResizeHandle::topRight, CropResizeHandle::right,
                               CropResizeHandle::bottomRight, CropResizeHandle::bottom, CropResizeHandle::bottomLeft,
                               CropResizeHandle::left})
        handles_[size_t(h)]->setGeometry(CropEditLayer::handleHitRect(h, edit).toAlignedRect());
}

void PreviewStageLayers::rebuild() {
    QSizeF frameSize;
    if (frameOverride_) {
        frameSize = *frameOverride_;
    } else {
        const ProjectState* project = state_.stageProject();
        const double aspect = project ? canvasAspect(project->effectiveCanvas()) : 16.0 / 9.0;
        const QSizeF room(std::max(0, stageRect_.width() - 2 * int(kStageFrameMargin)),
                          std::max(0, stageRect_.height() - 2 * int(kStageFrameMargin)));
        frameSize = room;
        if (aspect > 0 && !room.isEmpty()) {
            frameSize = QSizeF(room.width(), room.width() / aspect);
            if (frameSize.height() > room.height()) frameSize = QSizeF(room.height() * aspect, room.height());
        }
    }
    frame_ = QRectF(QPointF(kStageFrameMargin, kStageFrameMargin), frameSize);
    tools_.setFrameRect(frame_);

    const QRect whole(QPoint(0, 0), stageRect_.size());
    const bool cropShown = tools_.cropEditingShown();
    const bool reframeShown = tools_.reframeLayerActive();
    cropPicture_->setGeometry(whole);
    cropPicture_->setVisible(cropShown);
    frameBox_->setGeometry(whole);
    frameBox_->setFrameRect(frame_);
    frameBox_->setCropEditing(cropShown);
    pinch_->setGeometry(frame_.toAlignedRect());
    pinch_->setVisible(cropShown);
    overlays_->setGeometry(whole);
    overlays_->setGestureLayerActive(reframeShown);
    overlays_->setFrameSize(frameSize);
    cropEdit_->setGeometry(whole);
    cropEdit_->setVisible(cropShown);
    placeHandles();
    for (CropHandleTarget* h : handles_) h->setVisible(cropShown);
    reframe_->setGeometry(frame_.toAlignedRect());
    reframe_->setVisible(reframeShown);
    chip_->setGeometry(QRectF(kStageFrameMargin, kStageFrameMargin + 10, frameSize.width(), 40).toAlignedRect());
    const bool dragging = reframeShown && tools_.reframeDragging();
    if (dragging) {
        const ProjectState* project = state_.stageProject();
        const VideoClip* clip = tools_.stageClip();
        chip_->setText(reframeStatusText(project && clip ? project->currentReframeKeyframe(*clip) : std::nullopt));
    }
    chip_->setVisible(dragging);

    std::vector<QWidget*> stacking{cropPicture_, frameBox_, pinch_, overlays_, ghost_, cropEdit_};
    for (CropHandleTarget* h : handles_) stacking.push_back(h);
    stacking.push_back(reframe_);
    stacking.push_back(chip_);
    stackOnTop(stacking);
    if (cropShown) {
        cropEdit_->update();
        cropPicture_->update();
    }
}

}  // namespace kestrovan
