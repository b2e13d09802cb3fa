#pragma once

// The keyframe rail of one clip: its reframe keyframes as round nodes at their source times, a ghost
// node where an edit of the view would add one, and the span band below them. A node is tapped
// (select and jump), dragged along the rail (previewed here until release, then committed once by the
// owner) or opened with a secondary press (its menu). While the view is edited the band flows.

#include "app/insta360/reframe_affordance.h"
#include "app/timeline/timeline_clips.h"
#include "app/widgets/timeline_panel/reframe_rail_painter.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QPainter;
class QVariantAnimation;

namespace kestrovan {

// One pointer event reaching a node.
struct ReframeRailPointerEvent {
    int pointer = 0;
    Qt::MouseButtons buttons;  // held at a press
    QPointF global;
    QPointF local;  // rail coordinates
    QString deviceKind = QStringLiteral("mouse");
};

// Where a secondary press on a node happened.
struct ReframeRailTapDetails {
    QPointF global;
    QPointF local;
    QString deviceKind;
};

// What the rail is given at every rebuild.
struct ReframeRailInputs {
    VideoClip clip;
    std::vector<ReframeKeyframe> keyframes;  // source times
    QString nodeLabel;
    double pxPerMs = 0;
    ReframeAffordanceState affordance;
    bool active = false;
    bool flowing = false;
    bool reduceMotion = false;
    std::optional<double> selectedSourceMs;
    std::function<void(const ReframeKeyframe&)> onNodeTap;
    std::function<void(const ReframeKeyframe&)> onNodeDragStart;
    std::function<void(const ReframeKeyframe&, double targetMs)> onNodeDragCommit;
    std::function<void(const ReframeKeyframe&)> onNodeDragCancel;
    std::function<void(const ReframeKeyframe&, const ReframeRailTapDetails&)> onNodeSecondaryTapDown;
};

// One node as built: where it is drawn and where it can be pressed (rail coordinates).
struct ReframeRailNode {
    ReframeKeyframe keyframe;  // as shown (a dragged one at its previewed time)
    double x = 0;
    QRectF visualRect;               // the 18 px column the node is centred in
    bool selected = false;
    bool locked = false;
    std::optional<QRectF> hitRect;   // none on rails too narrow to press
    QString key;                     // "reframe-keyframe-node-<clip>-<ms>"
    QString tooltip;
};

// What one build of the rail shows.
struct ReframeRailLayout {
    bool empty = true;  // no positive pixels per millisecond
    double width = 0;   // the clip's source duration in pixels
    double height = 72;
    bool previewing = false;
    ReframeAffordanceState affordance;
    ReframeSpanList spans;
    std::optional<double> selectedMs;
    std::optional<QRectF> ghostRect;  // the 20 px column of the ghost node
    std::vector<ReframeRailNode> nodes;
};

class ReframeRail : public QObject {
    Q_OBJECT
public:
    static constexpr double flowCycleMs = 1100;
    static constexpr double nodeEaseMs = 140;
    static constexpr double tapSlopPx = 2;

    explicit ReframeRail(ReframeRailInputs inputs, QObject* parent = nullptr);
    ~ReframeRail() override;

    // A rebuild with new values; the gesture and the drag preview survive it.
    void setInputs(ReframeRailInputs inputs);
    const ReframeRailInputs& inputs() const { return inputs_; }
    const ReframeRailLayout& layout() const { return layout_; }

    // The band's painter at the flow's present value.
    ReframeRailPainter bandPainter() const;
    // Band, ghost and nodes, in rail coordinates; `size` is the rail's box.
    void paint(QPainter& painter, QSizeF size) const;
    // The node whose hit area holds the point (a later node lies above an earlier one).
    const ReframeRailNode* nodeAt(QPointF local) const;
    // The shown diameter of a node: 14 px, 18 px when selected, easing between them.
    double nodeDiameter(const ReframeRailNode& node) const;

    // Pointer handlers of the nodes.
    void handleNodePointerDown(const ReframeKeyframe& keyframe, const ReframeRailPointerEvent& event);
    void handleNodePointerMove(const ReframeRailPointerEvent& event);
    void handleNodePointerUp(const ReframeRailPointerEvent& event);
    void handleNodePointerCancel(const ReframeRailPointerEvent& event);
    void endNodeGesture();
    void syncFlow();

    // The gesture, read by the owner and tests.
    std::optional<int> activePointer() const { return activePointer_; }
    const std::optional<ReframeKeyframe>& pressedKeyframe() const { return pressedKeyframe_; }
    bool dragging() const { return dragging_; }
    std::optional<double> dragFromMs() const { return dragFromMs_; }
    std::optional<double> dragToMs() const { return dragToMs_; }
    bool flowRunning() const;
    double flowValue() const;

signals:
    // Something drawn changed (a rebuild or an animation tick).
    void repaintNeeded();

private:
    void rebuild();
    void ensureFlow();
    void startFlow();
    void stopFlow();
    double nodeAmount(const QString& key) const;
    const QImage& nodeSprite(bool locked, double amount, qreal ratio) const;

    ReframeRailInputs inputs_;
    ReframeRailLayout layout_;
    QVariantAnimation* flow_ = nullptr;  // made on first use
    QVariantAnimation* nodeEase_ = nullptr;
    std::map<QString, std::pair<double, double>> nodeSelection_;  // key → (from, to) of the ease
    mutable std::map<int, QImage> nodeSprites_;  // by lock and eased size
    mutable qreal spriteRatio_ = 0;

    std::optional<int> activePointer_;
    std::optional<ReframeKeyframe> pressedKeyframe_;
    std::optional<QPointF> pressPosition_;
    bool dragging_ = false;
    std::optional<double> dragFromMs_, dragToMs_;
};

}  // namespace kestrovan
