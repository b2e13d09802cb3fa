/*
 * Paints one frame of an animated title. paintAiText fits the layout to the box, compiles the
 * animation, samples it at the frame's phase and draws the background, then the non-space units,
 * then decorations and particles. For a unit, paintAiUnit sets the clips and the transform and
 * picks the shape, its own glyph or a scrambled one. paintAiGlyph then draws the passes around a
 * local origin at the glyph's centre, straight on the canvas or, for partial opacity, blur or a
 * colour change, in an offscreen layer composited afterwards. Sizes in em are multiplied by the
 * fitted font size, and the passes are tallied in per-thread counters.
 */
#include "app/overlays/text_ai_painter.h"

#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/text_ai/text_ai_particle_tables.h"
#include "app/overlays/text_ai_decorations.h"
#include "app/overlays/text_ai_layout.h"
#include "app/overlays/text_background_shapes.h"
#include "app/overlays/text_overlay_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

// Spaces count towards this limit although they are not drawn: with 10 spaces among the first 120
// units, 110 glyphs are painted.
constexpr int kAiUnitsPerFrame = 120;

double aiClamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Floor keeps the result positive for negative input (-0.25 gives 0.75), which the sine hashes
// below rely on. A tiny negative input can round up to exactly 1.
double aiFract(double v) { return v - std::floor(v); }

QColor aiLerpColor(const QColor& a, const QColor& b, double t) {
    t = aiClamp01(t);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Replaces the colour's alpha rather than scaling it. A caller that wants to keep the original
// transparency multiplies it in, as the trail pass does.
QColor aiWithAlpha(QColor c, double alpha) {
    c.setAlphaF(float(aiClamp01(alpha)));
    return c;
}

// Offset and blur are in pixels of the unit's local coordinates, already multiplied by the font
// size.
struct AiGlyphShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
};

// The outlines of what a unit shows, centred on the local origin.
struct AiGlyphShape {
    std::vector<QPainterPath> pieces;
    // Union of the pieces' bounding boxes. The offscreen images for shadows, halos and unit layers
    // are sized from it, so it has to be rebuilt whenever the pieces change.
    QRectF ink;
};

// Pieces are filled one at a time, so a translucent brush builds up where two pieces overlap. The
// shift moves the brush along with the outlines.
void fillAiPieces(QPainter& canvas, const std::vector<QPainterPath>& pieces, const QBrush& brush, QPointF shift = {}) {
    if (shift.isNull()) {
        for (const QPainterPath& piece : pieces) canvas.fillPath(piece, brush);
        return;
    }
    canvas.save();
    canvas.translate(shift);
    for (const QPainterPath& piece : pieces) canvas.fillPath(piece, brush);
    canvas.restore();
}

// A shadow of the glyph, blurred once and composited `times` times.
void paintAiShadow(QPainter& canvas, const AiGlyphShape& shape, const AiGlyphShadow& shadow, int times = 1) {
    if (shadow.color.alpha() == 0 || times <= 0 || shape.pieces.empty()) return;
    const double sigma = shadowSigma(shadow.blurRadius);
    // Without blur there is nothing to render offscreen, so the outline is filled directly at the
    // offset.
    if (sigma <= 0) {
        for (int i = 0; i < times; ++i) fillAiPieces(canvas, shape.pieces, shadow.color, shadow.offset);
        return;
    }
    // A Gaussian has almost faded out at three sigma, and 2 pixels more leave room for soft edges:
    // a sigma of 4 gives a margin of 14.
    const double reach = 3 * sigma + 2;
    const auto layer = renderOffscreen(canvas, shape.ink.translated(shadow.offset).adjusted(-reach, -reach, reach, reach),
                                       sigma, shadow.color,
                                       [&](QPainter& p) { fillAiPieces(p, shape.pieces, Qt::black, shadow.offset); });
    if (!layer) return;
    for (int i = 0; i < times; ++i) compositeOffscreen(canvas, *layer, 1);
}

// Applies a colour matrix to a premultiplied image, on its unpremultiplied colours.
void applyAiColourMatrix(QImage& image, const std::array<double, 20>& m) {
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = row[x];
            // A fully transparent pixel has no colour to recover, so it stays empty.
            if (qAlpha(px) == 0) continue;
            const QRgb c = qUnpremultiply(px);
            const double r = qRed(c), g = qGreen(c), b = qBlue(c), a = qAlpha(c);
            auto channel = [&](int k) {
                // k is the first index of a matrix row of five: four channel weights and an offset
                // in units of 255. The clamp matters because a hue turn can leave 0 to 255, and
                // qRgba keeps just the low eight bits, so 256 would become 0.
                return std::clamp(static_cast<int>(std::lround(m[k] * r + m[k + 1] * g + m[k + 2] * b + m[k + 3] * a +
                                                               m[k + 4] * 255)),
                                  0, 255);
            };
            row[x] = qPremultiply(qRgba(channel(0), channel(5), channel(10), channel(15)));
        }
    }
}

// A rectangle of the given size centred on the origin.
QRectF aiCentredRect(double w, double h) { return QRectF(-w / 2, -h / 2, w, h); }

AiGlyphShape aiGlyphShape(const AiGlyphUnit& unit, const std::optional<QString>& scrambled, const TextOverlayStyle& style,
                          double fontPx) {
    AiGlyphShape shape;
    if (scrambled) {
        // The huge width keeps the substitute glyph on one line. It is centred by its own advance,
        // not the unit's width, so a narrow or wide substitute still sits in the middle of the
        // original's place.
        const auto paragraph = layoutTextParagraph(*scrambled, aiGlyphTextStyle(style, fontPx), TextOverlayAlign::left, 1e6);
        const double width = paragraph->lines.empty() ? paragraph->width : paragraph->lines.front().advance;
        for (const QPainterPath& piece : paragraph->glyphPieces) {
            shape.pieces.push_back(piece.translated(-width / 2, -paragraph->height / 2));
        }
    } else if (unit.outline) {
        // The outlines are copied already centred. Whitespace has no outline and leaves the shape
        // empty.
        shape.pieces = unit.outline->centred();
    }
    for (const QPainterPath& piece : shape.pieces) shape.ink |= piece.boundingRect();
    return shape;
}

// The fill colour drawn towards the accent by the unit's accent mix.
QColor aiBaseColour(const TextOverlayStyle& style, const TextAiUnitState& state) {
    return aiLerpColor(argbColor(style.fillColor), argbColor(aiTextAccentColor(style)),
                       aiClamp01(state.valueOr(TextAiProperty::accentMix, 0)));
}

// The glow pass: two shadows of one blur under each of two (three past a boost of 1) draws of the glyph.
struct AiGlow {
    QColor color;
    double sigma = 0;
    int draws = 2;
};

std::optional<AiGlow> aiGlowOf(const TextOverlayStyle& style, const TextAiUnitState& state, const QColor& base, double em) {
    const double g = std::max(0.0, state.valueOr(TextAiProperty::glowBoost, 0));
    if (!style.glow && !(g > 0)) return std::nullopt;
    // A boost without a styled glow makes one of 0.25 em in the glyph's base colour. At 40 pixels
    // per em and a boost of 0.5 the radius is 2 * 0.25 * 40 * 1.5 = 30, and the draws stay at 2
    // because the boost is not above 1.
    const double radius = 2 * (style.glow ? style.glow->radiusEm : 0.25) * em * (1 + g);
    return AiGlow{style.glow ? argbColor(style.glow->color) : base, shadowSigma(radius), g > 1 ? 3 : 2};
}

// The glow's halo, all its shadows stacked into one blurred image. A unit in a layer has its halo drawn
// beside the layer, blurred by the unit's blur as well, through the unit's colour matrix and at its
// opacity: the layer then needs to hold only the glyph, not the halo's wide reach.
void paintAiHalo(QPainter& canvas, const AiGlyphShape& shape, const AiGlow& glow, double unitBlur, double opacity,
                 const std::array<double, 20>* matrix) {
    if (shape.pieces.empty()) return;
    // Two Gaussian blurs in a row equal one whose sigma is the root of the summed squares, so 3
    // and 4 give 5 and a single pass is enough.
    const double sigma = std::hypot(glow.sigma, unitBlur);
    const double reach = 3 * sigma + 2;
    auto halo = renderOffscreen(canvas, shape.ink.adjusted(-reach, -reach, reach, reach), sigma, glow.color,
                                [&](QPainter& p) { fillAiPieces(p, shape.pieces, Qt::black); });
    if (!halo) return;
    // Painting on the halo below detaches its pixels, so this copy keeps the single, unstacked
    // image as the source.
    const QImage once = halo->image;
    {
        // The image already holds one shadow, so the loop adds 2 * draws - 1 more: three for two
        // draws, four in total. The block ends the painter before the matrix reads the pixels.
        QPainter stack(&halo->image);
        for (int i = 1; i < 2 * glow.draws; ++i) stack.drawImage(0, 0, once);
    }
    if (matrix) applyAiColourMatrix(halo->image, *matrix);
    compositeOffscreen(canvas, *halo, opacity);
}

// The glyph passes in the unit's local coordinates.
void paintAiGlyph(QPainter& canvas, const AiUnitPaintContext& context, const AiGlyphUnit& unit,
                  const TextAiUnitState& state, const AiGlyphShape& shape, bool haloHere) {
    AiPaintCounters& counters = aiPaintCounters();
    const TextOverlayStyle& style = context.style;
    const double em = context.fontPx;
    const double W = unit.width;
    const double BH = context.layout.blockHeight;
    const QColor accent = argbColor(aiTextAccentColor(style));
    const QColor E = aiBaseColour(style, state);

    QBrush fill(E);
    if (style.fillGradientColor) {
        const double alpha = style.gradientAngleDeg.value_or(90) * std::numbers::pi / 180;
        const QPointF dir(std::cos(alpha), std::sin(alpha));
        const double o = std::clamp(state.valueOr(TextAiProperty::gradientOffset, 0), -1.0, 2.0);
        // The axis runs through the glyph's centre and is one block height long, at 90 degrees
        // from top to bottom. The offset slides it by that height: with a height of 100 and an
        // offset of 0.5 it spans y = 0 to 100, so the upper half of the glyph is plain base
        // colour.
        QLinearGradient gradient(dir * (-BH / 2 + o * BH), dir * (BH / 2 + o * BH));
        gradient.setColorAt(0, E);
        gradient.setColorAt(1, argbColor(*style.fillGradientColor));
        fill = QBrush(gradient);
    }
    std::optional<AiGlyphShadow> dropShadow;
    if (style.shadow) {
        // The boost widens the blur up to three times but leaves the offset alone. aiGlyphReach
        // repeats this formula and has to change with it.
        dropShadow = AiGlyphShadow{argbColor(style.shadow->color),
                                   QPointF(style.shadow->offsetXEm * em, style.shadow->offsetYEm * em),
                                   style.shadow->blurEm * em *
                                       (1 + std::clamp(state.valueOr(TextAiProperty::shadowBoost, 0), 0.0, 2.0))};
    }
    // A pass in a layer of its own at an alpha: one fill, so the canvas's opacity does the same.
    const auto atOpacity = [&](double alpha, const std::function<void()>& draw) {
        canvas.save();
        canvas.setOpacity(canvas.opacity() * aiClamp01(alpha));
        draw();
        canvas.restore();
    };

    const double m = aiClamp01(state.valueOr(TextAiProperty::backgroundAccentMix, 0));
    if (m > 0.001) {
        ++counters.accentPills;
        canvas.save();
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(aiWithAlpha(accent, 0.72 * m));
        // The pill sits slightly below the glyph's centre: at 100 pixels per em it runs from y =
        // -38 to 54 and is 18 pixels wider than the unit.
        canvas.drawRoundedRect(QRectF(-(W + 0.18 * em) / 2, 0.08 * em - 0.46 * em, W + 0.18 * em, 0.92 * em), 0.08 * em,
                               0.08 * em);
        canvas.restore();
    }

    if (const auto glow = aiGlowOf(style, state, E, em)) {
        // False for a unit in a layer, whose halo paintAiUnit has already drawn underneath;
        // drawing it here too would double it and be cut at the layer's edge.
        if (haloHere) paintAiHalo(canvas, shape, *glow, 0, 1, nullptr);
        for (int i = 0; i < glow->draws; ++i) {
            ++counters.glowPasses;
            fillAiPieces(canvas, shape.pieces, fill);
        }
    }

    const double strokeWidth = style.strokeWidthEm * em * (1 + std::clamp(state.valueOr(TextAiProperty::strokeBoost, 0), 0.0, 2.0));
    if (strokeWidth > 0 && !shape.pieces.empty()) {
        AiGlyphShape stroked;
        // The strokes kept with the layout belong to the unit's own glyph. A matching piece count
        // and first piece tell that the shape is that glyph and not a scrambled one, which is
        // stroked afresh below.
        if (unit.outline && shape.pieces.size() == unit.outline->centred().size() &&
            (shape.pieces.empty() || shape.pieces.front() == unit.outline->centred().front())) {
            stroked.pieces = unit.outline->stroked(strokeWidth);
        } else {
            QPen pen(Qt::black, strokeWidth);
            pen.setJoinStyle(Qt::RoundJoin);
            QPainterPathStroker stroker(pen);
            for (const QPainterPath& piece : shape.pieces) stroked.pieces.push_back(stroker.createStroke(piece));
        }
        for (const QPainterPath& piece : stroked.pieces) stroked.ink |= piece.boundingRect();
        // A stroked glyph casts two shadows: this one of the stroked outline, beneath the stroke,
        // and the one of the glyph itself, between stroke and fill.
        if (dropShadow) paintAiShadow(canvas, stroked, *dropShadow);
        fillAiPieces(canvas, stroked.pieces, argbColor(style.strokeColor));
    }

    if (dropShadow) paintAiShadow(canvas, shape, *dropShadow);
    fillAiPieces(canvas, shape.pieces, fill);

    const double k = aiClamp01(state.valueOr(TextAiProperty::highlightProgress, 0));
    if (k > 0.001) {
        ++counters.highlights;
        canvas.save();
        // The clip grows from the unit's left edge: with a width of 40 and a progress of 0.25 it
        // covers x = -20 to -10. The clip is two em high, so it does not cut the glyph at its line
        // height.
        canvas.setClipRect(QRectF(-W / 2, -em, W * k, 2 * em), Qt::IntersectClip);
        fillAiPieces(canvas, shape.pieces, argbColor(style.highlightColor.value_or(aiTextAccentColor(style))));
        canvas.restore();
    }

    const double brightness = state.valueOr(TextAiProperty::brightness, 1);
    if (brightness > 1.02 || brightness < 0.98) {
        ++counters.brightnessOverlays;
        const bool brighten = brightness > 1.02;
        // Brightness is imitated by a white or black copy on top: 1.3 lays white at 0.3, 0.6 lays
        // black at 0.4, and from 2 up the glyph is plain white. Within 0.02 of 1 the pass is
        // skipped.
        atOpacity(std::min(1.0, brighten ? brightness - 1 : 1 - brightness), [&] {
            canvas.save();
            canvas.setClipRect(aiCentredRect(W + em, 2 * em), Qt::IntersectClip);
            fillAiPieces(canvas, shape.pieces, brighten ? Qt::white : Qt::black);
            canvas.restore();
        });
    }

    const double f = aiClamp01(state.valueOr(TextAiProperty::fireTint, 0));
    if (f > 0.01) {
        ++counters.fireTints;
        // The gradient spans 1.05 em, so its middle colour at 0.45 falls about 0.08 em above the
        // glyph's centre.
        QLinearGradient fire(QPointF(0, -0.55 * em), QPointF(0, 0.5 * em));
        fire.setColorAt(0, QColor::fromRgba(0xFFFFF3B0));
        fire.setColorAt(0.45, QColor::fromRgba(0xFFFF9A3D));
        fire.setColorAt(1, QColor::fromRgba(0xFFD93B1E));
        atOpacity(f, [&] { fillAiPieces(canvas, shape.pieces, QBrush(fire)); });
    }

    const double c = aiClamp01(state.valueOr(TextAiProperty::charTint, 0));
    if (c > 0.01) {
        // Comes after the fire tint, so charring darkens the flames' colours as well.
        ++counters.charTints;
        atOpacity(c, [&] { fillAiPieces(canvas, shape.pieces, QColor::fromRgba(0xFF17120E)); });
    }

    const double d = std::clamp(state.valueOr(TextAiProperty::chromaticSplitEm, 0), 0.0, 0.25) * em;
    if (d > 0.01) {
        ++counters.chromaticSplits;
        counters.lastChromaticSplitPx = d;
        // Both ghosts are blended in one layer first and then screened onto the canvas together,
        // which can lighten what is there but not darken it. Half an em of room on either side
        // covers the largest split of a quarter em.
        const auto ghosts = renderOffscreen(canvas, aiCentredRect(W + em, 2 * em), 0, std::nullopt, [&](QPainter& p) {
            fillAiPieces(p, shape.pieces, QColor::fromRgba(0x88FF3355), QPointF(-d, 0));
            fillAiPieces(p, shape.pieces, QColor::fromRgba(0x8833CCFF), QPointF(d, 0));
        });
        if (ghosts) {
            canvas.save();
            canvas.setCompositionMode(QPainter::CompositionMode_Screen);
            compositeOffscreen(canvas, *ghosts, 1);
            canvas.restore();
        }
    }

    const double r = aiClamp01(state.valueOr(TextAiProperty::trailStrength, 0));
    if (r > 0.01) {
        ++counters.trails;
        for (int i = 1; i <= 3; ++i) {
            // At full strength the copies have 0.22, 0.11 and about 0.07 of the base alpha and lie
            // 0.08, 0.16 and 0.24 em to the left. They are drawn over the glyph, and the last one
            // sets the 0.25 em allowed in aiGlyphReach.
            fillAiPieces(canvas, shape.pieces, aiWithAlpha(E, E.alphaF() * 0.22 / i * r),
                         QPointF(-0.08 * i * r * em, 0.02 * i * em));
        }
    }

    // Asks for presence, not for a non-zero value, because a sheen of 0 is a real position: the
    // band at the block's left edge.
    if (state.has(TextAiProperty::sheen)) {
        const QRectF& bounds = context.layout.bounds;
        const double BW = context.layout.blockWidth;
        const double x = BW > 0 ? (unit.center.x() - bounds.left()) / BW : 0.5;
        const double s = state.valueOr(TextAiProperty::sheen, 0);
        // A bell curve around the band's position with a deviation of 0.11 block widths (2 * 0.11
        // * 0.11 = 0.0242). A unit 0.11 away gets about 0.61, so white at 0.55; beyond roughly
        // 0.29 the value drops under 0.03 and the pass is skipped.
        const double a = std::exp(-(x - s) * (x - s) / 0.0242);
        if (a > 0.03) {
            ++counters.sheens;
            atOpacity(std::min(a, 1.0) * 0.9, [&] {
                canvas.save();
                canvas.setClipRect(aiCentredRect(W + em, 2 * em), Qt::IntersectClip);
                fillAiPieces(canvas, shape.pieces, Qt::white);
                canvas.restore();
            });
        }
    }
}

// How far a unit's passes other than the glow's halo reach beyond its glyph's ink: the layer needs no
// more than that, and blurring the empty rest of it would be most of a frame.
double aiGlyphReach(const TextOverlayStyle& style, const TextAiUnitState& state, double em) {
    double reach = 2;  // the edges' anti-aliasing
    if (state.valueOr(TextAiProperty::backgroundAccentMix, 0) > 0.001) reach = std::max(reach, 0.3 * em);
    if (state.valueOr(TextAiProperty::trailStrength, 0) > 0.01) reach = std::max(reach, 0.25 * em);
    // The limits in this function mirror the passes of paintAiGlyph. A pass that draws farther out
    // has to be added here as well, or the layer cuts it off as soon as the unit fades or blurs.
    reach = std::max(reach, std::clamp(state.valueOr(TextAiProperty::chromaticSplitEm, 0), 0.0, 0.25) * em + 2);
    const double stroke = style.strokeWidthEm * em * (1 + std::clamp(state.valueOr(TextAiProperty::strokeBoost, 0), 0.0, 2.0));
    if (style.shadow) {
        const double blur = style.shadow->blurEm * em * (1 + std::clamp(state.valueOr(TextAiProperty::shadowBoost, 0), 0.0, 2.0));
        reach = std::max(reach, std::hypot(style.shadow->offsetXEm, style.shadow->offsetYEm) * em + stroke / 2 +
                                    3 * shadowSigma(blur) + 2);
    }
    // A stroke is centred on the outline, so half of its width lies outside the ink.
    return reach + stroke / 2;
}

}  // namespace

AiPaintCounters& aiPaintCounters() {
    // One set per thread, so painting on several workers needs no lock. A reader sees the counts
    // of its own thread.
    thread_local AiPaintCounters counters;
    return counters;
}

int64_t aiTextAccentColor(const TextOverlayStyle& style) {
    return style.accentColor.value_or(defaultTextAccentColor(style.fillColor));
}

std::array<double, 20> hueSaturationMatrix(double hueDeg, double saturation) {
    // Returns four rows of five, for red, green, blue and alpha. In both factors the weights of a
    // row add up to 1, so greys keep their value at any hue; a saturation of 0 makes the three
    // colour rows equal and the result grey.
    const double a = hueDeg * std::numbers::pi / 180;
    const double cs = std::cos(a), sn = std::sin(a);
    const double H[3][3] = {
        {0.213 + cs * 0.787 - sn * 0.213, 0.715 - cs * 0.715 - sn * 0.715, 0.072 - cs * 0.072 + sn * 0.928},
        {0.213 - cs * 0.213 + sn * 0.143, 0.715 + cs * 0.285 + sn * 0.140, 0.072 - cs * 0.072 - sn * 0.283},
        {0.213 - cs * 0.213 - sn * 0.787, 0.715 - cs * 0.715 + sn * 0.715, 0.072 + cs * 0.928 + sn * 0.072}};
    const double q = saturation;
    const double Q[3][3] = {{0.213 + 0.787 * q, 0.715 - 0.715 * q, 0.072 - 0.072 * q},
                            {0.213 - 0.213 * q, 0.715 + 0.285 * q, 0.072 - 0.072 * q},
                            {0.213 - 0.213 * q, 0.715 - 0.715 * q, 0.072 + 0.928 * q}};
    std::array<double, 20> m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            // The product is Q times H, so the hue turns first and the saturation is applied to
            // the turned colour.
            for (int k = 0; k < 3; ++k) v += Q[r][k] * H[k][c];
            m[r * 5 + c] = v;
        }
    }
    // Alpha passes through unchanged; the offsets in the fifth column stay 0.
    m[18] = 1;
    return m;
}

QString scrambleGlyph(const QString& set, int charIndex, double clipTimeMs) {
    const std::u32string_view glyphs = textAiGlyphSetGlyphs(set);
    const int count = static_cast<int>(glyphs.size());
    if (count == 0) return QString();
    // A hash instead of a random generator: the same character and time give the same glyph, so a
    // repainted or exported frame matches. Time counts in steps of 55 ms, so 56 and 109 ms show
    // the same glyph and 110 ms the next.
    const double v = std::sin((charIndex * 7.13 + std::floor(clipTimeMs / 55) * 1.71) * 127.1) * 43758.5453;
    // The modulo catches a fraction rounded up to 1: with 10 glyphs, index 10 becomes 0 instead of
    // running past the end.
    int index = static_cast<int>(std::floor(aiFract(v) * count)) % count;
    if (index < 0) index += count;
    const char32_t point = glyphs[index];
    return QString::fromUcs4(&point, 1);
}

void paintAiUnit(QPainter& canvas, const AiUnitPaintContext& context, const AiGlyphUnit& unit, const TextAiUnitState& state) {
    const double opacity = aiClamp01(state.valueOr(TextAiProperty::opacity, 1));
    // 0.004 is about one step of an 8-bit alpha, so what is skipped would hardly show.
    if (opacity <= 0.004) return;
    const AiTextLayout& layout = context.layout;
    const double em = context.fontPx;
    const QRectF& bounds = layout.bounds;
    const double BW = layout.blockWidth, BH = layout.blockHeight, W = unit.width;

    canvas.save();
    // The block-wide clips are set before the unit's transform, in canvas coordinates, so the
    // wipe's edge stays put while glyphs move or turn through it. They intersect, so several
    // reveals can combine.
    if (state.has(TextAiProperty::reveal)) {
        const double r = aiClamp01(state.valueOr(TextAiProperty::reveal));
        // The right edge travels across the block: with its left at 100 and a width of 400, a
        // reveal of 0.5 ends at x = 300. The extra em on the left leaves room for glyphs that
        // overhang.
        canvas.setClipRect(QRectF(QPointF(bounds.left() - em, bounds.top() - 0.75 * BH),
                                  QPointF(bounds.left() + BW * r, bounds.top() + 1.75 * BH)),
                           Qt::IntersectClip);
    }
    if (state.has(TextAiProperty::revealY)) {
        const double r = aiClamp01(state.valueOr(TextAiProperty::revealY));
        const double top = bounds.top() - 0.75 * BH;
        // The clip starts 0.75 block heights above the text and is up to 2.5 high, so its lower
        // edge reaches the top of the block at 0.3.
        canvas.setClipRect(QRectF(QPointF(bounds.left() - em, top), QPointF(bounds.left() + BW + em, top + 2.5 * BH * r)),
                           Qt::IntersectClip);
    }
    if (state.has(TextAiProperty::iris)) {
        const double r = aiClamp01(state.valueOr(TextAiProperty::iris));
        // At 1 the circle reaches one em past the distance from the centre to half the width
        // across and a full height down: a block of 600 by 400 at 40 pixels per em gives 500 + 40
        // = 540.
        const double radius = std::max(0.01, (std::sqrt(BW * BW / 4 + BH * BH) + em) * r);
        QPainterPath circle;
        circle.addEllipse(bounds.center(), radius, radius);
        canvas.setClipPath(circle, Qt::IntersectClip);
    }

    const double spacing = state.valueOr(TextAiProperty::letterSpacingEm, 0);
    // Spreads the units about the middle one: five characters move by -2 to 2 steps, so 0.1 em at
    // 40 pixels per em shifts the ends by 8 pixels. The index runs over the whole title, without
    // spaces.
    QPointF P = unit.center + QPointF((unit.charIndex - (layout.charCount - 1) / 2.0) * spacing * em, 0);
    double theta = 0;
    if (layout.path && unit.pathT) {
        const AiPathSample s = layout.path->sampleAt(*unit.pathT + state.valueOr(TextAiProperty::pathOffset, 0));
        // The point on the path replaces the position, including the letter spacing shift above.
        P = s.position;
        if (layout.orientToPath) theta = s.angle;
    }
    const double pixelation = state.valueOr(TextAiProperty::pixelation, 0);
    if (pixelation > 0.01) {
        const double cell = std::max(1.0, aiClamp01(pixelation) * em * 0.16);
        // Snaps the position to a grid, not the glyph's pixels. At 100 pixels per em and a value
        // of 0.5 the cell is 8 pixels, so x = 101 moves to 104.
        P = QPointF(std::round(P.x() / cell) * cell, std::round(P.y() / cell) * cell);
    }
    const double arcDeg = state.valueOr(TextAiProperty::arcDeg, 0);
    if (std::abs(arcDeg) > 0.5 && BW > 0) {
        // The block's width becomes an arc of this angle: 600 pixels at 90 degrees give a radius
        // of about 382 and turn the ends by 45 degrees. A negative angle gives a negative radius
        // and bends the other way. Angles up to half a degree are skipped, which keeps the
        // division away from zero.
        const double R = BW / (arcDeg * std::numbers::pi / 180);
        const double phi = (unit.center.x() - bounds.center().x()) / R;
        // Starts again from the laid-out centre, so an arc overrides the path, the letter spacing
        // and the pixel grid.
        P = QPointF(bounds.center().x() + R * std::sin(phi), unit.center.y() + R * (1 - std::cos(phi)));
        theta = phi;
    }

    // The pivot relative to the glyph's centre, which 0.5 stands for. Turning, scaling and skewing
    // happen between the translation by K and the one back.
    const QPointF K((state.valueOr(TextAiProperty::anchorX, layout.anchor.x()) - 0.5) * W,
                    (state.valueOr(TextAiProperty::anchorY, layout.anchor.y()) - 0.5) * em);
    const double scale = state.valueOr(TextAiProperty::scale, 1);
    const double toRad = std::numbers::pi / 180;
    canvas.translate(P.x() + state.valueOr(TextAiProperty::translateXEm, 0) * em,
                     P.y() + state.valueOr(TextAiProperty::translateYEm, 0) * em);
    canvas.translate(K);
    // QPainter takes degrees, while theta from the path or the arc is in radians.
    canvas.rotate((theta + state.valueOr(TextAiProperty::rotationDeg, 0) * toRad) / toRad);
    // Turns about the vertical and horizontal axes are imitated by the cosine alone, without
    // perspective: 60 degrees halves the width and beyond 90 the glyph is mirrored.
    canvas.scale(scale * state.valueOr(TextAiProperty::scaleX, 1) * std::cos(state.valueOr(TextAiProperty::rotateYDeg, 0) * toRad),
                 scale * state.valueOr(TextAiProperty::scaleY, 1) * std::cos(state.valueOr(TextAiProperty::rotateXDeg, 0) * toRad));
    const double skewX = std::tan(state.valueOr(TextAiProperty::skewXDeg, 0) * toRad);
    const double skewY = std::tan(state.valueOr(TextAiProperty::skewYDeg, 0) * toRad);
    // Combined with the current transform, so the skew acts on the glyph before scale and rotation
    // do.
    if (skewX != 0 || skewY != 0) canvas.setTransform(QTransform(1, skewY, skewX, 1, 0, 0), true);
    canvas.translate(-K);

    if (state.has(TextAiProperty::revealLocal)) {
        const double r = aiClamp01(state.valueOr(TextAiProperty::revealLocal));
        const double left = -W / 2 - 0.08 * em;
        // Set after the transform, so this wipe turns and scales with the glyph, unlike the
        // block-wide ones.
        canvas.setClipRect(QRectF(left, -0.8 * em, (W + 0.16 * em) * r, 1.6 * em), Qt::IntersectClip);
    }

    std::optional<QString> scrambled;
    const double z = aiClamp01(state.valueOr(TextAiProperty::scramble, 0));
    if (z > 0) {
        const double t = context.clipTimeMs;
        const double v = std::sin((unit.charIndex * 3.77 + std::floor(t / 55) * 0.913) * 127.1) * 43758.5453;
        // The amount is the share of characters scrambled at a time: at 0.3 about three in ten.
        // The draw uses other factors than scrambleGlyph but the same 55 ms step, so the choice
        // and the glyph change together.
        if (aiFract(v) < z) scrambled = scrambleGlyph(context.scrambleSet, unit.charIndex, t);
    }
    const AiGlyphShape shape = aiGlyphShape(unit, scrambled, context.style, em);

    const double blur = std::max(0.0, state.valueOr(TextAiProperty::blurEm, 0)) * em;
    const double saturation = std::max(0.0, state.valueOr(TextAiProperty::saturation, 1));
    const double hue = state.valueOr(TextAiProperty::hueShiftDeg, 0);
    const bool colourFilter = saturation != 1 || hue != 0;
    // Overlapping passes painted one by one at half opacity would show through each other, and
    // blur and colour changes need finished pixels, so these cases go through a layer. Other units
    // are drawn directly, which is cheaper.
    if (opacity < 0.999 || blur > 0.001 || colourFilter) {
        ++aiPaintCounters().unitLayers;
        const auto matrix = hueSaturationMatrix(hue, saturation);
        if (const auto glow = aiGlowOf(context.style, state, aiBaseColour(context.style, state), em)) {
            paintAiHalo(canvas, shape, *glow, blur > 0.001 ? blur : 0, opacity, colourFilter ? &matrix : nullptr);
        }
        const double reach = aiGlyphReach(context.style, state, em);
        // Hides the layout's bounds from here on. The fixed box caps the layer when a large shadow
        // or stroke would make the reach very wide.
        const QRectF bounds = aiCentredRect(W + 4 * em, 5 * em) & shape.ink.adjusted(-reach, -reach, reach, reach);
        auto layer = renderOffscreen(canvas, bounds, blur > 0.001 ? blur : 0, std::nullopt,
                                     [&](QPainter& p) { paintAiGlyph(p, context, unit, state, shape, false); });
        if (layer) {
            // The colours change before compositing, so the opacity acts on the finished glyph.
            if (colourFilter) applyAiColourMatrix(layer->image, matrix);
            compositeOffscreen(canvas, *layer, opacity);
        }
    } else {
        paintAiGlyph(canvas, context, unit, state, shape, true);
    }
    canvas.restore();
}

void paintAiText(const TextOverlayPainter& painter, QPainter& canvas, QSizeF size, const TextAiAnim& spec) {
    const TextOverlayData& data = painter.data();
    const TextOverlayStyle& style = data.style;
    const bool wordSwap = textAiWordSwap(spec);
    const FittedAiTextLayout fitted = fittedAiTextLayout(data.content, style, size, spec.layout, wordSwap, painter.fontPx());
    const auto& layout = fitted.layout;
    // The fitted size, not the painter's own, has to be used from here on, so that strokes,
    // shadows and offsets in em shrink with the text.
    const double fontPx = fitted.fontPx;
    // The painter's shared specification is compiled once for all its frames; a spec handed in apart
    // from a title is compiled for this frame alone.
    const auto compiled = data.aiAnim && data.aiAnim.get() == &spec
                              ? compiledAiAnimation(data.aiAnim)
                              : std::make_shared<const TextAiCompiledAnimation>(TextAiCompiledAnimation::compile(spec));
    // Decorations and particles come from the compiled copy, which holds only what is animated.
    const TextAiAnim& animated = compiled->spec();

    const TextAiUnitCounts counts{layout->charCount, layout->wordCount, layout->lineCount};
    const TextAiFramePhase phase = textAiFramePhaseAt(animated, painter.timing(), counts);
    const TextAiUnitState block = compiled->blockStateAt(phase);
    const double blockOpacity = aiClamp01(block.valueOr(TextAiProperty::opacity, 1));

    canvas.save();
    canvas.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (style.background && blockOpacity > 0.004) {
        paintTextBackgroundShape(canvas, size, TextBlockGeometry{layout->bounds, layout->blockWidth}, *style.background,
                                 style.accentColor, blockOpacity, fontPx,
                                 aiClamp01(block.valueOr(TextAiProperty::backgroundAccentMix, 0)));
    }

    const AiUnitPaintContext context{style, *layout, fontPx, phase.clipTimeMs, normalizeParticleCharset(spec.scrambleSet)};
    // The block's width in em.
    const TextAiLayoutMetrics metrics{layout->blockWidth / fontPx};
    const int considered = std::min<int>(kAiUnitsPerFrame, static_cast<int>(layout->units.size()));
    int drawn = 0;
    for (int i = 0; i < considered; ++i) {
        const AiGlyphUnit& unit = layout->units[i];
        if (unit.isSpace) continue;
        // The index counts drawn units, so a space takes no turn in the animation: in "a b" the b
        // has index 1. The totals cover the whole layout, so the cap on painted units does not
        // change the timing of those shown.
        const TextAiGlyphUnits glyph{drawn++, layout->charCount, unit.wordIndex, layout->wordCount, unit.lineIndex,
                                     layout->lineCount};
        paintAiUnit(canvas, context, unit, compiled->unitStateAt(glyph, phase, metrics));
    }

    const AiDecorationFrame frame{size, *layout, *compiled, animated, style, fontPx, phase, painter.timing()};
    // Decorations and then particles go over the finished glyphs, from the same layout and phase,
    // so they follow the text of this frame.
    paintAiDecorations(canvas, frame);
    paintAiParticles(canvas, frame);
    canvas.restore();
}

}  // namespace kestrovan
