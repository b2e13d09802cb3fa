/*
 * Measures a title's text and grows its box until the text fits. measureTextOverlayExtent lays the
 * text out at a fixed size and turns the result into em. textOverlayBoxFitting adds room for
 * padding, decoration and movement, then converts em into fractions of the frame. Titles with an
 * AI animation are measured a second time with their own layout, and the larger size counts.
 */
#include "app/overlays/text_overlay_box.h"

#include "app/overlays/text_ai_layout.h"
#include "app/overlays/text_overlay_painter.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// A working size alone: lengths are divided by it again, so the results are in em.
constexpr double kMeasureFontPx = 100;
constexpr double kUnboundedWidthPx = 1e6;
// Room left around the text for what the animations do to it (a shake, a pop past full size).
constexpr double kAnimationRoomXEm = 0.5;
constexpr double kAnimationRoomYEm = 0.3;

}  // namespace

TextOverlayExtentEm measureTextOverlayExtent(const TextOverlayData& title) {
    const TextOverlayStyle& style = title.style;
    // Rounds to whole hundreds within 100..900: 650 becomes 700 and 0 becomes 100.
    const int weight = int(std::clamp<double>(std::round(double(style.fontWeightIndex) / 100), 1, 9)) * 100;
    const TextOverlayTextStyle textStyle = textOverlayFontStyle(style.fontFamily, style.fillColor, weight, style.italic,
                                                                kMeasureFontPx, style.lineHeight,
                                                                style.letterSpacingEm * kMeasureFontPx);
    const auto paragraph = layoutTextParagraph(title.content, textStyle, TextOverlayAlign::left, kUnboundedWidthPx);
    TextOverlayExtentEm extent;
    // Counts the newlines in the text, so empty lines and a trailing newline take up height too.
    extent.lines = int(std::max<qsizetype>(1, title.content.split(QLatin1Char('\n')).size()));
    extent.textWidth = paragraph->width / kMeasureFontPx;
    extent.textHeight = style.lineHeight * extent.lines;
    extent.padding = style.background ? style.background->paddingEm : 0;
    // These lie over each other around the same glyphs, so the widest counts and not their sum.
    extent.decoration = std::max({style.strokeWidthEm, style.glow ? style.glow->radiusEm : 0.0,
                                  style.shadow ? style.shadow->blurEm : 0.0});
    return extent;
}

QSizeF textOverlayBoxFitting(const TextOverlayData& title, QSizeF atLeast, double frameAspect) {
    // The negated comparison also turns away a NaN aspect.
    if (title.content.isEmpty() || !(frameAspect > 0) || !std::isfinite(frameAspect)) return atLeast;
    const TextAiAnim* spec = title.aiAnim.get();
    if (spec && spec->layout && spec->layout->path.size() >= 3) return atLeast;
    const TextOverlayExtentEm extent = measureTextOverlayExtent(title);
    double widthEm = extent.textWidth;
    double heightEm = extent.textHeight;
    if (spec) {
        // The AI road sets each glyph by itself, without the paragraph's kerning: measure it as drawn.
        const double frameHeightPx = 1000;
        const double fontPx = textFontPx(title.style.fontSizeFrac, frameHeightPx);
        const AiTextLayout layout = buildAiTextLayout(title.content, title.style, QSizeF(frameAspect * frameHeightPx, frameHeightPx),
                                                      std::nullopt, textAiWordSwap(*spec), fontPx);
        widthEm = std::max(widthEm, layout.blockWidth / fontPx);
        heightEm = std::max(heightEm, layout.blockHeight / fontPx);
    }
    const double aroundEm = extent.padding + extent.decoration;
    // The surroundings count on both sides: text 5 em wide with 0.2 em padding and 0.1 em
    // decoration wants 5 + 2 × (0.3 + 0.5) = 6.6 em.
    const double wantedWidthEm = widthEm + 2 * (aroundEm + kAnimationRoomXEm);
    const double wantedHeightEm = heightEm + 2 * (aroundEm + kAnimationRoomYEm);
    // The font is a fraction of the frame's height (at least 4 px of a 1000 px frame).
    const double emOfHeight = std::max(title.style.fontSizeFrac, 0.004);
    // An em is a fraction of the height, so widths are divided by the aspect as well: 6.6 em at
    // 0.1 in a frame of aspect 2 take 0.33 of its width.
    const double width = wantedWidthEm * emOfHeight / frameAspect;
    const double height = wantedHeightEm * emOfHeight;
    if (!std::isfinite(width) || !std::isfinite(height)) return atLeast;
    // The upper bound is raised to `atLeast` where that exceeds 1, as std::clamp needs its low
    // bound not above its high one.
    return {std::clamp(width, atLeast.width(), std::max(1.0, atLeast.width())),
            std::clamp(height, atLeast.height(), std::max(1.0, atLeast.height()))};
}

}  // namespace kestrovan
