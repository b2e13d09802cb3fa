#pragma once

// The split tool: a one-shot mode of the timeline panel. While it is on, a layer over the whole
// content takes every pointer under a cross-hair cursor; a yellow cut line follows the pointer
// (snapping to the playhead within 10 px), and a click cuts the clip under it in two through the
// project's split of that kind, then the tool switches itself off.

#include "app/timeline/timeline_model.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QObject>

#include <optional>
#include <variant>

namespace kestrovan {

struct SnapResult;

// The item a cut would go through, as it was when it was looked up; the split finds it again by id.
using CutTarget = std::variant<VideoClip, OverlayClip, GpsStagingClip, AudioClip>;

class TimelineSplitTool : public TimelinePanelLayer {
public:
    explicit TimelineSplitTool(TimelinePanelContext& panel);
    ~TimelineSplitTool() override;

    bool active() const;
    std::optional<double> cutPreviewMs() const { return cutPreviewMs_; }
    std::optional<double> pinnedCutMs() const { return pinnedCutMs_; }

    void toggleSplitTool();
    void enterSplitTool();
    void exitSplitTool();
    void clearPinnedCutTarget();

    // The time a pointer at time t cuts at: the playhead when within 10 px of it, else t.
    SnapResult snapSplitTime(double timeMs) const;
    // The item under a content point (ruler included in the content) that spans t.
    std::optional<CutTarget> cutTargetAt(QPointF contentPoint, double timeMs) const;
    static bool canSplitTarget(const std::optional<CutTarget>& target, double timeMs);
    bool splitTarget(const std::optional<CutTarget>& target, double timeMs);

    void handleSplitHover(QPointF contentPoint);
    void handleSplitExit();
    void handleSplitTapDown(QPointF contentPoint);
    void handleSplitTapUp(QPointF contentPoint);

    // Layer input and painting.
    bool press(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override;
    bool hover(const TimelinePointer& pointer) override;
    void leave() override;
    void paintTop(QPainter& painter) override;

private:
    void setCutPreview(std::optional<double> timeMs);
    void updateSnapGuide(const SnapResult& snap);
    void followActiveFlag();

    std::optional<double> cutPreviewMs_;
    std::optional<CutTarget> pinnedCutTarget_;
    std::optional<double> pinnedCutMs_;
    bool pressed_ = false;
    QMetaObject::Connection flagConnection_;
};

}  // namespace kestrovan
