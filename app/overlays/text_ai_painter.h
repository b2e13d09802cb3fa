#pragma once

#include "app/models/text_ai_anim.h"
#include "app/models/text_overlay_data.h"

#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>

class QPainter;

namespace kestrovan {

class TextOverlayPainter;
class TextAiUnitState;
struct AiGlyphUnit;
struct AiTextLayout;

// What every unit of one frame shares.
struct AiUnitPaintContext {
    const TextOverlayStyle& style;
    const AiTextLayout& layout;
    double fontPx = 0;
    double clipTimeMs = 0;
    QString scrambleSet = QStringLiteral("matrix");  // a known set name
};

// Draws an AI-animated title: each glyph by itself in the state the animation gives it, then its
// decorations and particles. The road every TextOverlayPainter hands such titles to.
void paintAiText(const TextOverlayPainter& painter, QPainter& canvas, QSizeF size, const TextAiAnim& spec);

// One glyph unit in one state: its clips, placement and layer, then its glyph passes.
void paintAiUnit(QPainter& canvas, const AiUnitPaintContext& context, const AiGlyphUnit& unit, const TextAiUnitState& state);

// A character of the named set for a scrambled unit; it changes every 55 ms.
QString scrambleGlyph(const QString& set, int charIndex, double clipTimeMs);

// The 4 × 5 colour matrix of a hue rotation followed by a saturation change, row by row.
std::array<double, 20> hueSaturationMatrix(double hueDeg, double saturation);

// The accent of a title's glyphs: its own, else one that stands out against its fill.
int64_t aiTextAccentColor(const TextOverlayStyle& style);

// How often the optional passes ran on this thread, for tests and the benchmark's split.
struct AiPaintCounters {
    long unitLayers = 0;
    long glowPasses = 0;
    long brightnessOverlays = 0;
    long fireTints = 0;
    long charTints = 0;
    long highlights = 0;
    long accentPills = 0;
    long chromaticSplits = 0;
    double lastChromaticSplitPx = 0;
    long trails = 0;
    long sheens = 0;
};
AiPaintCounters& aiPaintCounters();

}  // namespace kestrovan
