#pragma once

// The edge handle of overlay, audio and video clips: a thin grip that recognises horizontal drags
// (start, update with the horizontal delta, end on release and on cancel) and an optional secondary
// tap. Clip views paint it into their box and forward the pointer to it while it holds the press.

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
    std::function<void(QPointF globalPosition)> onSecondaryTapDown;

    // Black at 12 %, 2 px padding, a 2 × 14 px grip at the aligned edge in the colour at 90 %.
    void paint(QPainter& painter, const QRectF& rect) const;

    void pointerDown(QPointF position, bool secondary = false, QPointF globalPosition = {});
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
