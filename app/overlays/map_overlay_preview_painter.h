#pragma once

#include "app/util/canvas_painter.h"

namespace kestrovan {

// The map kind's library swatch: a decorative map (ground, water, park, blocks, roads and a route
// coloured green to red) instead of real tiles. It has no inputs, so it never repaints.
class MapOverlayPreviewPainter : public CanvasPainter {
public:
    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter&) const override { return false; }
};

}  // namespace kestrovan
