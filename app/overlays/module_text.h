#pragma once

#include <QColor>
#include <QPointF>
#include <QString>

class QPainter;

namespace kestrovan {

enum class ModuleTextAlign { left, centre, right };

// One line in the default family at a pixel size, its vertical middle on the anchor's y; left starts
// at the anchor's x, right ends there, centre centres there.
void drawModuleText(QPainter& canvas, const QString& text, QPointF anchor, ModuleTextAlign align, const QColor& colour,
                    int weight, double size);

// One line in the monospace family (DejaVu Sans Mono: its figures are all one width, which stands in
// for tabular figures), weight 600, centred on the point and shrunk uniformly to at most maxWidth.
void drawFittedMonoText(QPainter& canvas, const QString& text, QPointF centre, double size, double maxWidth,
                        const QColor& colour);

// ARGB integer to colour; alphaF replaces the alpha when given (0..1).
QColor argbWithAlpha(uint32_t argb, double alphaF);

}  // namespace kestrovan
