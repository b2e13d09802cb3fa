#pragma once

#include "app/models/text_overlay_data.h"

#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

class QPainter;

namespace kestrovan {

// What a background shape needs of a laid-out text block: its rectangle on the canvas and the
// width of the laid-out text. The AI layout fills it.
struct TextBlockGeometry {
    QRectF bounds;
    double blockWidth = 0;
};

// One of the sixteen shape names (exact, case-sensitive match); anything else is "rect".
QString normalizeTextBackgroundShape(const QString& name);

// The accent a background tints towards when the title names none: dark navy behind a light
// background (WCAG relative luminance above 0.55), bright cyan behind a dark one.
int64_t defaultTextAccentColor(int64_t background);

// The points of the "burst" (28) and "badge" (12) stars for a shape box; empty for other shapes.
QPolygonF textBackgroundStar(const QString& shape, const QRectF& box);

// Draws a title's background shape around its text block, tinted towards the accent by
// `accentMix` (0..1) and faded by `opacity` (0..1).
void paintTextBackgroundShape(QPainter& canvas, QSizeF size, const TextBlockGeometry& block,
                              const TextBackgroundStyle& background, std::optional<int64_t> accent, double opacity,
                              double fontPx, double accentMix);

}  // namespace kestrovan
