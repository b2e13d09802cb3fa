#pragma once

#include <QSizeF>

class QPainter;

namespace kestrovan {

// One instant of one overlay, drawn into a canvas of a given size. Painters are immutable values made
// anew for every rebuild or exported frame; they read no global state, so the preview and the export
// draw the same pixels on any thread.
class CanvasPainter {
public:
    virtual ~CanvasPainter() = default;
    virtual void paint(QPainter& canvas, QSizeF size) const = 0;
    // Whether this painter, replacing `old` at the same place, draws something different. A painter of
    // another kind always repaints.
    virtual bool shouldRepaint(const CanvasPainter& old) const = 0;
};

// Repaint rule for two doubles: equal values keep the picture, a NaN always repaints.
inline bool paintedValueChanged(double a, double b) { return !(a == b); }

}  // namespace kestrovan
