#pragma once

// The preview stage's overlay layers: the frame box around the picture, the overlay cards at the
// effective playhead (timeline clips, or the overlays placed on the video surface when the timeline
// holds no overlay clip), the drop ghost, and the full-screen preview's non-interactive copy.

#include "app/util/delay_timers.h"
#include "app/widgets/common/paint_surface.h"
#include "app/widgets/stage/stage_overlays.h"
#include "app/widgets/stage/video_overlay_card.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

namespace kestrovan {

class ProjectState;
class StudioState;
class TelemetryState;
class StageSource;
struct CompositeOverlayLayout;
struct TimelineCompositeFrame;

// The drawing inputs shared by the cards of one rebuild.
struct StageOverlayView {
    TelemetrySnapshot rawSnapshot;  // the picture's own, before calibration: the per-clip views start from it
    TelemetrySnapshot snapshot;
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
};

// Layer 2: rounded frame around the frame rectangle; the gradient over the picture; a cyan border
// while something is dragged over the stage. Takes no pointer input.
class StageFrameBox : public QWidget {
    Q_OBJECT
public:
    StageFrameBox(StageSource& state, QWidget* parent = nullptr);
    void setFrameRect(const QRectF& frame);
    void setCropEditing(bool cropEditing);
    bool dragHover() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StageSource& state_;
    QRectF frame_;
    bool cropEditing_ = false;
    bool hover_ = false;
    CachedPicture picture_;
};

class StageOverlayLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int overlayCommitDelayMs = 700;
    static constexpr double ghostOpacity = 0.92;

    StageOverlayLayer(StageSource& state, QWidget* parent = nullptr);
    ~StageOverlayLayer() override;

    // W and H of the frame rectangle, which starts 32 pixels in.
    void setFrameSize(QSizeF frame);
    QSizeF frameSize() const { return frame_; }
    // Set while the 360 gesture layer lies over the stage: a press does not clear the selection then.
    void setGestureLayerActive(bool active) { gestureLayerActive_ = active; }

    void rebuild();
    // Cards in drawing order, and by key (clip id in timeline mode, overlay id on the surface).
    std::vector<VideoOverlayCard*> cards() const;
    VideoOverlayCard* card(const QString& key) const;
    const StageOverlayView& stageView() const { return stageView_; }
    int rebuilds() const { return rebuilds_; }

    // Pending card deliveries and the announcement held back while playing, at once (the window closes).
    bool flushPending();
    bool overlayCommitPending() const { return commitTimer_ != nullptr; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void bind();
    void scheduleRebuild();
    void commitPlacement(const QPointer<ProjectState>& project, const QString& clipId, QPointF offset, std::optional<QSizeF> size);
    void scheduleOverlayCommit(QPointer<ProjectState> project);
    void deliverPendingGestures();
    void removeOverlay(const QString& overlayId, const std::optional<QString>& clipId);
    TimelineCompositeFrame buildStageFrame(double t);
    VideoOverlayCardConfig timelineCardConfig(const TimelineOverlayPlacement& placement, const CompositeOverlayLayout& layout,
                                              bool someSelected);
    VideoOverlayCardConfig surfaceCardConfig(const OverlayDefinition& definition, bool someSelected);
    void updateMask();

    StageSource& state_;
    QPointer<ProjectState> project_;
    QPointer<StudioState> studio_;
    QPointer<TelemetryState> telemetry_;
    QSizeF frame_;
    bool gestureLayerActive_ = false;
    bool timelineMode_ = false;
    bool counted_ = false;
    bool rebuildScheduled_ = false;
    bool rebuilding_ = false;
    int rebuilds_ = 0;
    StageOverlayView stageView_;
    // The export's planning of the frame: its overlay kinds and its segments of the timeline.
    struct FramePlan;
    std::unique_ptr<FramePlan> plan_;
    std::vector<QString> order_;
    std::map<QString, VideoOverlayCard*> cards_;
    DelayTimers::Handle commitTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Layer 5: the overlay dragged over the stage, drawn from the workspace-wide telemetry at 92 %.
class OverlayDropGhost : public QWidget {
    Q_OBJECT
public:
    OverlayDropGhost(StageSource& state, StageOverlayLayer& layer, QWidget* parent = nullptr);
    void rebuild();
    QWidget* visual() const { return visual_; }

private:
    StageSource& state_;
    StageOverlayLayer& layer_;
    QWidget* visual_ = nullptr;
};

}  // namespace kestrovan
