#pragma once

#include "app/models/text_overlay_data.h"
#include "app/models/text_overlay_fonts.h"
#include "app/overlays/text_overlay_animation.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace kestrovan {

class TextOverlayPainter;

// max(4, fontSizeFrac × referenceHeight): a title's font size in pixels, the unit of every Em size.
double textFontPx(double fontSizeFrac, double referenceHeight);

// fract(sin(a × 12.9898 + b × 78.233) × 43758.5453) × 2 − 1, in −1..1.
double textNoise(double a, double b);

// The part of R (grown text box) uncovered by a wipe at fraction f in a direction.
QRectF wipeClipRect(const QRectF& r, TextAnimDirection direction, double f);

// Progress of line `index` of `count` rising in (or sinking out) at phase progress a: each line
// takes a share e = 1 / ((count − 1) × 0.4 + 1) of the phase and starts 0.4 × e after the previous.
double riseLineProgress(double a, int index, int count);

// ARGB integer to QColor (the low 32 bits).
QColor argbColor(int64_t argb);

// The content laid out once: glyph outlines, lines and per-code-unit boxes in paragraph coordinates
// (top-left of the text block at 0, 0). Lines lie lineHeight × fontPx apart, ascent and descent
// scaled into that height; each line is aligned within the block's width.
struct TextOverlayParagraph {
    struct Line {
        int start = 0;      // first code unit
        int length = 0;     // code units, the line separator included
        double x = 0;       // left edge after alignment
        double top = 0;
        double height = 0;
        double baseline = 0;  // from the block's top
        double ascent = 0;    // of the font, unscaled
        double naturalWidth = 0;
        double advance = 0;  // the pen's travel, trailing spaces included
    };

    QString text;  // the content with "\n" as U+2028, same code unit indices
    QPainterPath glyphs;
    std::vector<QPainterPath> glyphPieces;  // the same outlines one glyph at a time, as they are drawn
    QRectF inkBounds;  // of the glyph outlines
    std::vector<Line> lines;
    std::vector<std::vector<double>> caretX;  // per line: x of each caret position start..start+length
    double width = 0;
    double height = 0;

    // Boxes of the code units in [from, to), each as tall as its line; separators have none.
    QList<QRectF> boxes(int from, int to) const;
};

// The three looks of a title's text, drawn over one another at the same point: `effects` (the
// effects colour beneath its shadows and glows), the optional `stroke`, then `fill`. They share
// one paragraph, so they coincide exactly.
struct TextOverlayLayers {
    struct Shadow {
        QColor color;
        QPointF offset;
        double blurRadius = 0;
    };

    std::shared_ptr<const TextOverlayParagraph> paragraph;
    TextOverlayTextStyle textStyle;
    QColor effectsColor;
    std::vector<Shadow> shadows;
    QBrush fillBrush;
    std::optional<QPen> strokePen;

    double width() const { return paragraph->width; }
    double height() const { return paragraph->height; }
};

// Lays out the painter's content in the title's look for the given animation state. Text is set
// at 96 dpi and drawn as glyph outlines, so pixel sizes are exact on every device.
TextOverlayLayers buildTextOverlayTextStyles(const TextOverlayPainter& painter, const TextOverlayStyle& style,
                                             const TextAnimState& state, double fontPx, double maxWidth);

// The paragraph of a text in a style, aligned within its block (the widest line, at most maxWidth).
std::shared_ptr<const TextOverlayParagraph> layoutTextParagraph(const QString& text, const TextOverlayTextStyle& style,
                                                                TextOverlayAlign align, double maxWidth);

// The same, laid out afresh each call: for callers that keep what they lay out themselves.
std::shared_ptr<const TextOverlayParagraph> buildTextOverlayParagraph(const QString& text, const TextOverlayTextStyle& style,
                                                                      TextOverlayAlign align, double maxWidth);

// What was drawn offscreen: a premultiplied image of a device-space rectangle, at full resolution
// or, for wide blurs, reduced (a blur hides the lost detail and costs far less).
struct OffscreenImage {
    QImage image;
    QRect deviceRect;
};

// Draws `draw` (in the canvas's current coordinates) into an offscreen image of the device area
// that `bounds` covers, blurred by `blurSigma` (in current coordinates) and, with a tint, turned
// into the tint colour over the drawn coverage. Empty when nothing of it can be seen.
std::optional<OffscreenImage> renderOffscreen(QPainter& canvas, const QRectF& bounds, double blurSigma,
                                              const std::optional<QColor>& tint,
                                              const std::function<void(QPainter&)>& draw);

// Composites an offscreen image back at its device position (moved by a device offset), in the
// canvas's current composition mode.
void compositeOffscreen(QPainter& canvas, const OffscreenImage& layer, double opacity, QPointF deviceOffset = {});

// Sigma of a text shadow's blur radius, as the toolkit converts it.
double shadowSigma(double blurRadius);

// Draws the glitch copies (when glitching), then effects, stroke and fill at `origin`.
void paintTextLayers(QPainter& canvas, const TextOverlayLayers& layers, QPointF origin, const TextAnimState& state,
                     double fontPx, double clipLocalMs);

// Lays a string out left to right without a width limit and paints it with its box centred on the
// canvas origin.
void paintCentredText(QPainter& canvas, const QString& text, const TextOverlayTextStyle& style);

// The drawing of titles with an AI animation: paintAiText unless another road is installed (tests
// record the hand-over with one); null puts paintAiText back.
using TextAiPaintRoad = std::function<void(const TextOverlayPainter&, QPainter&, QSizeF, const TextAiAnim&)>;
void setTextAiPaintRoad(TextAiPaintRoad road);

// Draws one text title at one moment of its clip, for the preview and the export alike. An
// immutable value: build one per frame.
class TextOverlayPainter {
public:
    TextOverlayPainter(TextOverlayData data, TextClipTiming timing, double referenceHeight);

    const TextOverlayData& data() const { return data_; }
    const TextClipTiming& timing() const { return timing_; }
    double referenceHeight() const { return referenceHeight_; }
    double fontPx() const { return textFontPx(data_.style.fontSizeFrac, referenceHeight_); }

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const TextOverlayPainter& previous) const;

private:
    void paintClassic(QPainter& canvas, QSizeF size) const;

    TextOverlayData data_;
    TextClipTiming timing_;
    double referenceHeight_;
};

}  // namespace kestrovan
