#pragma once

// The edge handle of overlay, audio, GPS and video clips: a thin grip that recognises horizontal
// drags (start, update with the horizontal delta, end on release and on cancel). Clip views paint
// their pair of handles through paintPair, and a press on an edge arms the lane's one handle with
// grab, which then takes the pointer until release.

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace kestrovan {

class OverlayTrimHandle {
public:
    enum class Alignment { left, right };

    // Movement before a press becomes a drag (a precise pointer's pan slop).
    static constexpr double dragSlopPx = 2;

    Alignment alignment = Alignment::left;
    QColor color;
    std::function<void()> onDragStart;
    std::function<void(double dx)> onDragUpdate;
    std::function<void()> onDragEnd;  // also when the drag is cancelled

    // Black at 12 %, 2 px padding, a 2 × 14 px grip at the aligned edge in the colour at 90 %.
    void paint(QPainter& painter, const QRectF& rect) const;
    // A clip box's two handles, left- and right-aligned, in one colour.
    static void paintPair(QPainter& painter, const QRectF& leftRect, const QRectF& rightRect, const QColor& color);

    // Arms the handle for a press on the left or right edge at `position`: `start` runs once the
    // press becomes a drag, `update` with each horizontal step, `end` on release or cancel.
    void grab(bool leftEdge, QPointF position, std::function<void()> start, std::function<void(double dx)> update,
              std::function<void()> end);

    void pointerDown(QPointF position);
    void pointerMove(QPointF position);
    void pointerUp();
    void cancel();
    bool dragging() const { return dragging_; }

private:
    std::optional<QPointF> down_;
    double lastX_ = 0;
    bool dragging_ = false;
};

}  // namespace kestrovan
