#pragma once

// The keyframe rails of the timeline's video rows: one rail over every clip whose framing is
// keyframed (or, with the 360 panel open, whose reframe is switched on), exactly over the clip's box.
// The rails follow the playhead and the preview's view drag without a panel build, and their gestures
// reach the project through the ProjectState: a tap selects and jumps, a drag moves a keyframe as one
// undo step, a secondary press opens the node's menu.

#include "app/timeline/timeline_geometry.h"
#include "app/widgets/timeline_panel/reframe_rail.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace kestrovan {

class ProjectState;
class StudioState;
struct VideoClipVisualLayout;

// Where one clip's rail sits (track-area coordinates) and what it is built from.
struct ReframeRailPlacement {
    QString clipId;
    QString key;  // "insta360-reframe-overlay-<id>"
    QRectF rect;
    VideoClip clip;
    std::vector<ReframeKeyframe> keyframes;  // source times
};

// The rail of a clip as its row draws it, or none when the clip gets no rail: a clip gets one when
// it has keyframes, or when the "insta360" panel is open and its 360 or flat reframe is switched on.
std::optional<ReframeRailPlacement> buildReframeRail(const StudioState* studio, const VideoClipVisualLayout& layout,
                                                     const TimelineLaneStack& lanes, const std::vector<int>& videoTracks,
                                                     double pxPerMs);

// The node's menu: "Lock position" / "Unlock position" and "Delete keyframe". Nothing opens while the
// panel is not on screen, and a choice applies only while it still is.
QCoro::Task<> showReframeKeyframeMenu(TimelinePanelContext& panel, ProjectState* project, VideoClip clip,
                                      ReframeKeyframe keyframe, QPoint globalPosition);

class ReframeRailLayer final : public QObject, public TimelinePanelLayer {
    Q_OBJECT
public:
    static constexpr int order = 40;
    static constexpr int mousePointer = 1;

    explicit ReframeRailLayer(TimelinePanelContext& panel);
    ~ReframeRailLayer() override;

    struct Rail {
        ReframeRailPlacement placement;
        ReframeRail* view = nullptr;  // owned by the layer
    };
    const std::vector<Rail>& rails() const { return rails_; }
    const Rail* railFor(const QString& clipId) const;
    int railRefreshCount() const { return refreshes_; }

    void paintChrome(QPainter& painter) override;
    bool press(const TimelinePointer& pointer) override;
    void move(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override;
    bool hover(const TimelinePointer& pointer) override;
    void leave() override;
    void rebuilt() override;

private:
    void syncRails();
    void refreshRails();
    ReframeRailInputs inputsFor(const ReframeRailPlacement& placement);
    ReframeRailPointerEvent eventFor(const Rail& rail, const TimelinePointer& pointer, Qt::MouseButtons buttons) const;
    const Rail* railOf(const ReframeRail* view) const;
    void dropRail(ReframeRail* view);

    std::vector<Rail> rails_;
    QPointer<ReframeRail> pressed_;
    bool transactionOpen_ = false;  // a node drag opened the gesture transaction
    bool tooltipShown_ = false;
    int refreshes_ = 0;
};

}  // namespace kestrovan
