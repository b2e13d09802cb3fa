#pragma once

// Text pieces shared by the dirt-bike gauges (speedometer, trip gauge, endurance dash, compass): one
// line of text placed on an anchor, optionally outlined, in the default family.

#include "app/overlays/module_text.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include <vector>

class QPainter;

namespace kestrovan {

// One line of text as a gauge draws it: its vertical middle on the anchor's y, left/centre/right on
// its x. Gauges expose their texts as these so that their layout can be read without drawing.
struct DirtbikeLabel {
    QString text;
    QPointF anchor;
    ModuleTextAlign align = ModuleTextAlign::centre;
    QColor colour;
    double size = 0;
    int weight = 400;
    double letterSpacing = 0;
    bool operator==(const DirtbikeLabel&) const = default;
};

// The default family at a fractional pixel size, a numeric weight and absolute letter spacing.
QFont dirtbikeFont(double size, int weight, double letterSpacing = 0);
double dirtbikeTextWidth(const QString& text, double size, int weight, double letterSpacing = 0);

// Draws one label (from a cached image of it wherever the canvas only scales and moves); a label
// without letter spacing is laid out as the overlays' common module text.
void paintAnchoredLabel(QPainter& canvas, const DirtbikeLabel& label);
void paintAnchoredLabels(QPainter& canvas, const std::vector<DirtbikeLabel>& labels);

// The label centred on its anchor, first stroked in the outline colour, then filled over it.
void paintOutlinedLabel(QPainter& canvas, const DirtbikeLabel& label, const QColor& outline, double outlineWidth);

// The colour `argb` with its alpha replaced by a (0..1).
inline QColor dirtbikeColour(uint32_t argb, double a = 1.0) { return argbWithAlpha(argb, a); }

}  // namespace kestrovan
