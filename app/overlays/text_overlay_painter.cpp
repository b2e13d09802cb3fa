/*
 * Lays title text out into glyph outlines and paints it. TextOverlayPainter::paint hands
 * AI-animated titles to the installed road; for the rest paintClassic takes the animation state,
 * builds the layers, places the canvas and draws background and text. The text ends up in
 * paintTextLayers, whether drawn whole, line by line, as a wave or under a typewriter clip. Fades,
 * blurs and tints go through renderOffscreen and compositeOffscreen, which work in device pixels.
 * Layouts and stroked outlines are cached per thread, while the road is shared by all threads
 * behind a mutex.
 */
#include "app/overlays/text_overlay_painter.h"

#include "app/overlays/image_blur.h"
#include "app/overlays/text_ai_painter.h"

#include <QGlyphRun>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <numbers>

namespace kestrovan {

namespace {

constexpr double kLayoutDpi = 96;

// "No width limit", kept well inside the text engine's fixed-point range.
constexpr double kUnlimitedWidthPx = 1e6;

// Text is laid out against this device so fonts resolve at exactly kLayoutDpi.
const QImage& layoutDevice() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 3780 dots per metre × 0.0254 is about 96 per inch, which has to agree with kLayoutDpi.
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return device;
}

// Guards aiRoad(), which hands out a plain reference: hold this lock while reading or replacing
// the road.
std::mutex& aiRoadMutex() {
    static std::mutex mutex;
    return mutex;
}

TextAiPaintRoad& aiRoad() {
    static TextAiPaintRoad road = paintAiText;
    return road;
}

double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

// Scale of the painter's current transform (the square root of its area factor).
double transformScale(const QTransform& t) { return std::sqrt(std::abs(t.determinant())); }

// Draws nothing when renderOffscreen finds no visible area. The opacity applies to the finished
// picture, so overlapping strokes inside it do not show through each other.
void paintOffscreen(QPainter& canvas, const QRectF& bounds, double opacity, double blurSigma,
                    const std::optional<QColor>& tint, const std::function<void(QPainter&)>& draw) {
    if (const auto layer = renderOffscreen(canvas, bounds, blurSigma, tint, draw)) compositeOffscreen(canvas, *layer, opacity);
}


// How far shadows and glows reach beyond the glyphs.
double shadowReach(const TextOverlayLayers& layers) {
    double reach = 0;
    for (const auto& shadow : layers.shadows) {
        // A Gaussian has all but faded after three sigma. An offset of (3, 4) with blur radius 10
        // reaches 5 + 3 × 6.27 + 2, about 25.8.
        reach = std::max(reach, std::hypot(shadow.offset.x(), shadow.offset.y()) + 3 * shadowSigma(shadow.blurRadius) + 2);
    }
    return reach;
}

// Fills `outlines` moved by `at`. The painter is moved rather than every outline copied; a gradient
// keeps its place on the canvas.
void fillOutlines(QPainter& canvas, const std::vector<QPainterPath>& outlines, QPointF at, const QBrush& brush) {
    QBrush moved = brush;
    // Moving the painter moves the gradient too, so the opposite move is added after the brush's
    // own transform.
    if (brush.gradient()) moved.setTransform(brush.transform() * QTransform::fromTranslate(-at.x(), -at.y()));
    canvas.save();
    canvas.translate(at);
    for (const QPainterPath& outline : outlines) canvas.fillPath(outline, moved);
    canvas.restore();
}

// The glyphs one at a time: the rasterizer works through a path in bands, each band walking every edge
// of the path, so many small fills cost far less than one large one.
void fillGlyphs(QPainter& canvas, const TextOverlayParagraph& paragraph, QPointF at, const QBrush& brush) {
    fillOutlines(canvas, paragraph.glyphPieces, at, brush);
}

// The outlines of a paragraph's glyphs stroked with a pen, kept for the few paragraphs painted last:
// stroking the curves again is a good part of an outlined title's frame.
const std::vector<QPainterPath>& strokedGlyphs(const std::shared_ptr<const TextOverlayParagraph>& paragraph,
                                               const QPen& pen) {
    // Holding the paragraph keeps its address from being reused, which makes the pointer
    // comparison below reliable. The pen's colour is not part of the key because it does not
    // change the outlines.
    struct Entry {
        std::shared_ptr<const TextOverlayParagraph> paragraph;
        double width;
        Qt::PenJoinStyle join;
        Qt::PenCapStyle cap;
        std::vector<QPainterPath> outlines;
    };
    // One list per thread needs no lock. The returned reference lasts until its entry drops out of
    // the list, so use it at once and do not keep it.
    thread_local std::list<Entry> entries;  // most recently used first
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->paragraph == paragraph && it->width == pen.widthF() && it->join == pen.joinStyle() &&
            it->cap == pen.capStyle()) {
            // splice relinks the node without copying its outlines.
            entries.splice(entries.begin(), entries, it);
            return entries.front().outlines;
        }
    }
    QPainterPathStroker stroker(pen);
    std::vector<QPainterPath> outlines;
    outlines.reserve(paragraph->glyphPieces.size());
    for (const QPainterPath& glyph : paragraph->glyphPieces) outlines.push_back(stroker.createStroke(glyph));
    entries.push_front({paragraph, pen.widthF(), pen.joinStyle(), pen.capStyle(), std::move(outlines)});
    // The entry just added is at the front, so the one dropped here is the least recently used.
    if (entries.size() > 8) entries.pop_back();
    return entries.front().outlines;
}

void strokeGlyphs(QPainter& canvas, const std::shared_ptr<const TextOverlayParagraph>& paragraph, QPointF at,
                  const QPen& pen) {
    fillOutlines(canvas, strokedGlyphs(paragraph, pen), at, pen.brush());
}

// Mean of each k × k block (pixels beyond the edges count as empty), as if drawn k times smaller.
QImage reduceCoverage(const QImage& coverage, int k) {
    if (k <= 1) return coverage;
    const int w = coverage.width(), h = coverage.height();
    // Rounded up, so a partial block at the right or bottom edge still gets a pixel.
    QImage out((w + k - 1) / k, (h + k - 1) / k, QImage::Format_Alpha8);
    std::vector<uint32_t> sums(out.width());
    const uint32_t area = k * k;
    for (int oy = 0; oy < out.height(); ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = oy * k; y < std::min(h, (oy + 1) * k); ++y) {
            const uchar* in = coverage.constScanLine(y);
            for (int ox = 0, x = 0; ox < out.width(); ++ox) {
                uint32_t sum = 0;
                // x is not reset between blocks: each block goes on where the last one stopped,
                // and the row is read once.
                for (const int end = std::min(w, x + k); x < end; ++x) sum += in[x];
                sums[ox] += sum;
            }
        }
        uchar* row = out.scanLine(oy);
        // Half the area is added to round to nearest. With k = 2 a block of 255, 255, 0, 0 gives
        // (510 + 2) / 4 = 128.
        for (int ox = 0; ox < out.width(); ++ox) row[ox] = static_cast<uchar>((sums[ox] + area / 2) / area);
    }
    return out;
}

// Puts `tint` over `target` where `coverage` says, `coverage` being k times coarser than `target` and
// moved by `offset` target pixels; sampled bilinearly between pixel centres, beyond its edges empty.
void blendTintedCoverage(QImage& target, const QImage& coverage, int k, QPointF offset, const QColor& tint) {
    const QRgb premultiplied = qPremultiply(tint.rgba());
    const int cw = coverage.width(), ch = coverage.height();
    const int tw = target.width();
    // Rows of the padded copy are two pixels longer than the coverage, so a sample at an edge can
    // still read its right and lower neighbours.
    const int pw = cw + 2;
    const std::vector<uint8_t> padded = paddedCoverage(coverage);
    // The horizontal sampling is the same for each row, so it is worked out once. A negative index
    // marks a column the coverage does not touch, and firstX to lastX narrows the loop to the
    // rest.
    std::vector<CoarseTap> columns(tw);
    int firstX = tw, lastX = -1;
    for (int x = 0; x < tw; ++x) {
        columns[x] = coarseTap(x, offset.x(), k, cw);
        if (columns[x].index >= 0) {
            firstX = std::min(firstX, x);
            lastX = x;
        }
    }
    // Two 8-bit channels share a word with eight free bits above each, so one multiplication
    // scales both without one spilling into the other.
    const uint32_t tintRb = premultiplied & 0x00FF00FF;
    const uint32_t tintAg = (premultiplied >> 8) & 0x00FF00FF;
    for (int y = 0; y < target.height(); ++y) {
        const CoarseTap row = coarseTap(y, offset.y(), k, ch);
        if (row.index < 0) continue;
        const uint8_t* upper = &padded[row.index * pw];
        const uint8_t* lower = upper + pw;
        auto* out = reinterpret_cast<uint32_t*>(target.scanLine(y));
        for (int x = firstX; x <= lastX; ++x) {
            const CoarseTap c = columns[x];
            if (c.index < 0) continue;
            // The weights in each direction add up to 256, so both steps together scale by 65536.
            // The shift by 16 undoes that, and the added half rounds: full coverage comes out as
            // 255 again.
            const uint32_t top = upper[c.index] * (256 - c.next) + upper[c.index + 1] * c.next;
            const uint32_t bottom = lower[c.index] * (256 - c.next) + lower[c.index + 1] * c.next;
            const uint32_t a = (top * (256 - row.next) + bottom * row.next + (1u << 15)) >> 16;
            if (a == 0) continue;
            // The tint at this coverage, two channels at a time, then over what is there.
            uint32_t rb = tintRb * a + 0x00800080;
            // Divides both channels by 255 with rounding and without a division. 255 × 128 = 32640
            // gives 32768 after the added 128, then (32768 + 128) >> 8 = 128.
            rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
            uint32_t ag = tintAg * a + 0x00800080;
            ag = ((ag + ((ag >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
            const uint32_t source = rb | (ag << 8);
            const uint32_t keep = 255 - (source >> 24);
            const uint32_t d = out[x];
            uint32_t drb = (d & 0x00FF00FF) * keep + 0x00800080;
            drb = ((drb + ((drb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
            uint32_t dag = ((d >> 8) & 0x00FF00FF) * keep + 0x00800080;
            dag = ((dag + ((dag >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
            // The sum cannot carry into the next channel: a premultiplied source channel is at
            // most its alpha, and the scaled target channel at most `keep`.
            out[x] = source + (drb | (dag << 8));
        }
    }
}

// The blurred shadows and glows: blurred copies of one shape, the glyphs' coverage. It is drawn once,
// at the resolution the narrowest blur allows, and every shadow reduces it further as far as its own
// blur allows before blurring (a blur hides the lost detail and costs far less on fewer pixels).
void paintBlurredShadows(QPainter& canvas, const TextOverlayLayers& layers, QPointF origin,
                         const std::vector<const TextOverlayLayers::Shadow*>& shadows) {
    const QPaintDevice* device = canvas.device();
    if (!device || shadows.empty()) return;
    const QTransform transform = canvas.transform();
    const double scale = transformScale(transform);
    double narrowest = std::numeric_limits<double>::max(), reach = 0, farthest = 0;
    for (const auto* shadow : shadows) {
        // Blur radii are in the painter's units. The transform's scale turns them into device
        // pixels, which the areas and reductions below are counted in.
        const double sigmaPx = shadowSigma(shadow->blurRadius) * scale;
        narrowest = std::min(narrowest, sigmaPx);
        reach = std::max(reach, std::ceil(3 * sigmaPx) + 1);
        farthest = std::max(farthest, std::hypot(shadow->offset.x(), shadow->offset.y()) * scale);
    }
    // Ink a few canvases away cannot reach the visible area, nor can a blur that wide show; bounded, every
    // area below stays within whole pixel numbers.
    const double farOut = 4.0 * (device->width() + device->height());
    reach = std::min(reach, farOut);
    farthest = std::min(farthest, farOut);
    QRectF limit(0, 0, device->width(), device->height());
    // The clip's bounds come in the painter's coordinates and have to be mapped before they meet
    // the device rectangle.
    if (canvas.hasClipping()) limit &= transform.mapRect(canvas.clipBoundingRect());
    // What can reach the visible area, from wherever a shadow's offset puts it.
    limit.adjust(-reach - farthest, -reach - farthest, reach + farthest, reach + farthest);
    const QRectF inkBounds = layers.paragraph->inkBounds.translated(origin);
    const QRect area = (transform.mapRect(inkBounds).adjusted(-reach, -reach, reach, reach) & limit).toAlignedRect();
    if (area.isEmpty()) return;

    // A reduction past the area's own size buys nothing; bounded first, a huge blur stays a whole number.
    const int f0 = std::max(1, static_cast<int>(std::min(narrowest / 1.5, double(std::max(area.width(), area.height())))));
    QImage drawn((area.width() + f0 - 1) / f0, (area.height() + f0 - 1) / f0, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is converted.
        QPainter offscreen(&drawn);
        offscreen.setRenderHints(canvas.renderHints());
        // Read from left to right: the canvas transform, then the area's corner moved to the
        // origin, then the reduction.
        offscreen.setTransform(transform * QTransform::fromTranslate(-area.x(), -area.y()) *
                               QTransform::fromScale(1.0 / f0, 1.0 / f0));
        // Black is arbitrary, as just the alpha channel is kept.
        fillGlyphs(offscreen, *layers.paragraph, origin, QBrush(Qt::black));
    }
    const QImage coverage = drawn.convertToFormat(QImage::Format_Alpha8);

    // Each shadow goes over the others on the mask's grid; the canvas then takes them in one image.
    QImage layer(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    for (const auto* shadow : shadows) {
        const double sigmaPx = shadowSigma(shadow->blurRadius) * scale;
        // How much further this shadow can be reduced. With f0 = 4 and a sigma of 12.5 px, k is 2,
        // and the remaining blur is 12.5 / 8, about 1.56 pixels.
        const int k = std::max(1, static_cast<int>(sigmaPx / 1.5 / f0));
        QImage blurred = reduceCoverage(coverage, k);
        gaussianBlurImage(blurred, sigmaPx / (f0 * k));
        // Taking the mapped origin away leaves rotation and scale but drops the translation, which
        // the mask already contains.
        const QPointF offset = (transform.map(shadow->offset) - transform.map(QPointF())) / f0;
        blendTintedCoverage(layer, blurred, k, offset, shadow->color);
    }
    // The target is the layer's size times f0, not the area: the layer was rounded up, and
    // stretching it into the area would shift the shadows.
    compositeOffscreen(canvas, {layer, QRect(area.topLeft(), layer.size() * f0)}, 1);
}

void paintEffects(QPainter& canvas, const TextOverlayLayers& layers, QPointF origin) {
    // Collects neighbouring blurred shadows, so that one coverage mask serves the whole run.
    std::vector<const TextOverlayLayers::Shadow*> blurred;
    const auto flushBlurred = [&] {
        paintBlurredShadows(canvas, layers, origin, blurred);
        blurred.clear();
    };
    for (const auto& shadow : layers.shadows) {
        if (shadowSigma(shadow.blurRadius) > 0) {
            blurred.push_back(&shadow);
            continue;
        }
        // Painted in their order: the blurred ones before this sharp one go first.
        flushBlurred();
        fillGlyphs(canvas, *layers.paragraph, origin + shadow.offset, shadow.color);
    }
    flushBlurred();
    // The letter bodies go over the shadows here; the outline and the fill follow in
    // paintTextLayers.
    fillGlyphs(canvas, *layers.paragraph, origin, layers.effectsColor);
}

// y of the ease-out-cubic timing curve, a cubic Bézier through (0.215, 0.61) and (0.355, 1).
double easeOutCubicCurve(double x) {
    constexpr double x1 = 0.215, y1 = 0.61, x2 = 0.355, y2 = 1.0;
    auto bezier = [](double t, double a, double b) {
        const double u = 1 - t;
        // The curve's ends are fixed at 0 and 1, so the term of the first end point drops out.
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    x = clampUnit(x);
    double lo = 0, hi = 1, t = x;
    // Solves x(t) = x by halving. x rises steadily with t because both x control values lie within
    // 0..1, and 60 halvings go past the precision a double has near 1.
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        if (bezier(t, x1, x2) < x) {
            lo = t;
        } else {
            hi = t;
        }
    }
    return bezier(t, y1, y2);
}

QPainterPath boxesPath(const QList<QRectF>& boxes, QPointF origin, double growX, double growY) {
    QPainterPath path;
    // Grown neighbours overlap. The default odd-even rule would cut those overlaps out of the
    // clip.
    path.setFillRule(Qt::WindingFill);
    for (const QRectF& box : boxes) path.addRect(box.translated(origin).adjusted(-growX, -growY, growX, growY));
    return path;
}

void paintWave(QPainter& canvas, const TextOverlayLayers& layers, QPointF origin, const TextAnimState& state,
               double fontPx, double clipLocalMs) {
    const int length = static_cast<int>(layers.paragraph->text.length());
    const int moving = std::min(length, 120);
    const QList<QRectF> boxes = layers.paragraph->boxes(0, moving);
    // Text made up of nothing but line breaks has no boxes and is drawn without the wave.
    if (boxes.isEmpty()) {
        paintTextLayers(canvas, layers, origin, state, fontPx, clipLocalMs);
        return;
    }
    // The text is drawn once; each box then shows its part of that picture, moved.
    const double reach = std::max(fontPx, shadowReach(layers));
    const QRectF bounds = QRectF(origin, QSizeF(layers.width(), layers.height())).adjusted(-reach, -reach, reach, reach);
    const auto picture = renderOffscreen(canvas, bounds, 0, std::nullopt, [&](QPainter& p) {
        paintTextLayers(p, layers, origin, state, fontPx, clipLocalMs);
    });
    if (!picture) return;
    const QTransform transform = canvas.transform();
    for (int i = 0; i < boxes.size(); ++i) {
        // Each box is 0.65 radians ahead of the one before it. At full strength and a font size of
        // 100 it moves up to 12 either way.
        const double dy = std::sin(i * 0.65 + state.loopPhase) * 0.12 * fontPx * state.loopStrength;
        canvas.save();
        // The clip is set before the move, so the window stays in place while the picture shifts
        // behind it.
        canvas.setClipRect(boxes[i].translated(origin).adjusted(-0.5, -0.5 - fontPx, 0.5, 0.5 + fontPx), Qt::IntersectClip);
        canvas.translate(0, dy);
        // compositeOffscreen drops the transform, so the move is handed over as the distance
        // between the two mapped origins, in device pixels.
        compositeOffscreen(canvas, *picture, 1, canvas.transform().map(QPointF()) - transform.map(QPointF()));
        canvas.restore();
    }
    if (moving < length) {
        // Text beyond the first 120 code units stays still.
        canvas.save();
        canvas.setClipPath(boxesPath(layers.paragraph->boxes(moving, length), origin, 0.5, 0.5), Qt::IntersectClip);
        compositeOffscreen(canvas, *picture, 1);
        canvas.restore();
    }
}

void paintStaggeredLines(QPainter& canvas, const TextOverlayLayers& layers, QPointF origin, const TextAnimState& state,
                         double fontPx, double clipLocalMs) {
    const auto& lines = layers.paragraph->lines;
    if (lines.empty()) {
        paintTextLayers(canvas, layers, origin, state, fontPx, clipLocalMs);
        return;
    }
    // Leaving counts back from 1 to 0, so the lines sink away in the reverse of their entry, the
    // last one first.
    const double a = state.lineStagger ? state.inProgress : 1 - state.outProgress;
    const int n = static_cast<int>(lines.size());
    for (int i = 0; i < n; ++i) {
        const double p = riseLineProgress(a, i, n);
        // This line has not started yet, or has already gone.
        if (p == 0) continue;
        const auto& line = lines[i];
        const QRectF l(QPointF(origin.x() - fontPx, origin.y() + line.top),
                       QPointF(origin.x() + layers.width() + fontPx, origin.y() + line.top + line.height));
        const double m = easeOutCubicCurve(p);
        const double grow = 0.5 * fontPx;
        paintOffscreen(canvas, l.adjusted(-grow, -grow, grow, grow), p, 0, std::nullopt, [&](QPainter& q) {
            // paintTextLayers draws the whole text each time, and this clip leaves just the one
            // line's strip. Set before the move, it stays put while the line rises into it.
            q.setClipRect(l, Qt::IntersectClip);
            // The line starts 0.8 of the font size below its place.
            q.translate(0, (1 - m) * 0.8 * fontPx);
            paintTextLayers(q, layers, origin, state, fontPx, clipLocalMs);
        });
    }
}

}  // namespace

// Text is at least 4 px tall, so a zero fraction still gives a usable font: 0.05 of 1080 gives 54,
// 0.001 gives 4.
double textFontPx(double fontSizeFrac, double referenceHeight) { return std::max(4.0, fontSizeFrac * referenceHeight); }

double riseLineProgress(double a, int index, int count) {
    if (count < 2) return clampUnit(a);
    // The duration of one line, chosen so that the last ends at a = 1 when each starts 0.4 of a
    // duration after the one before. For three lines e is 1 / 1.8; at a = 0.5 they stand at 0.9,
    // 0.5 and 0.1.
    const double e = 1 / ((count - 1) * 0.4 + 1);
    return clampUnit((a - index * 0.4 * e) / e);
}

// Spreads the hash over -1..1, so the shake goes both ways.
double textNoise(double a, double b) { return textHash(a, b) * 2 - 1; }

QRectF wipeClipRect(const QRectF& r, TextAnimDirection direction, double f) {
    f = clampUnit(f);
    const double l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    switch (direction) {
    // The direction is the way the uncovered edge travels, so left uncovers from the right side: a
    // quarter of a 0..200 box shows 150..200.
    case TextAnimDirection::left: return QRectF(QPointF(rr - (rr - l) * f, t), QPointF(rr, b));
    case TextAnimDirection::right: return QRectF(QPointF(l, t), QPointF(l + (rr - l) * f, b));
    case TextAnimDirection::up: return QRectF(QPointF(l, b - (b - t) * f), QPointF(rr, b));
    case TextAnimDirection::down: return QRectF(QPointF(l, t), QPointF(rr, t + (b - t) * f));
    }
    return r;
}

// Draws the part of `bounds` that can show into an image of its own, in device pixels, blurred and
// tinted as asked. The result is empty when nothing can show or a number is not finite. The
// canvas's opacity and clip are not carried into the image; compositeOffscreen applies them.
std::optional<OffscreenImage> renderOffscreen(QPainter& canvas, const QRectF& bounds, double blurSigma,
                                              const std::optional<QColor>& tint,
                                              const std::function<void(QPainter&)>& draw) {
    const QPaintDevice* device = canvas.device();
    if (!device) return std::nullopt;
    const QTransform transform = canvas.transform();
    const double sigmaPx = blurSigma * transformScale(transform);
    if (!std::isfinite(sigmaPx)) return std::nullopt;
    // A blur reaching further than the canvas is as wide as it; beyond that the rectangles below would
    // leave the range of whole pixels.
    const double margin = std::min(std::ceil(3 * sigmaPx), double(std::max(device->width(), device->height()))) + 1;
    QRectF limit(0, 0, device->width(), device->height());
    if (canvas.hasClipping()) {
        // Only what can reach the visible area matters; keep the blur's reach around it.
        limit &= transform.mapRect(canvas.clipBoundingRect()).adjusted(-margin, -margin, margin, margin);
    }
    const QRectF area = transform.mapRect(bounds) & limit.adjusted(-margin, -margin, margin, margin);
    // A shape or transform that left the real numbers draws nothing.
    if (!std::isfinite(area.left()) || !std::isfinite(area.top()) || !std::isfinite(area.right()) ||
        !std::isfinite(area.bottom()))
        return std::nullopt;
    const QRect rect = area.toAlignedRect();
    if (rect.isEmpty()) return std::nullopt;

    // Blurred content is drawn smaller, as a blur hides the lost detail. A sigma of 9 px gives a
    // reduction of 6 and leaves a cheap blur of 1.5 pixels; without a blur it stays at 1.
    const int reduction = static_cast<int>(std::clamp(sigmaPx / 1.5, 1.0, double(std::max(rect.width(), rect.height()))));
    // Rounded up so the edge is not cut off: 100 px at a reduction of 6 take 17 pixels.
    const QSize imageSize((rect.width() + reduction - 1) / reduction, (rect.height() + reduction - 1) / reduction);
    OffscreenImage result{QImage(imageSize, QImage::Format_ARGB32_Premultiplied), rect};
    result.image.fill(Qt::transparent);
    {
        // Has to end before the image is converted and blurred below, hence the scope.
        QPainter offscreen(&result.image);
        offscreen.setRenderHints(canvas.renderHints());
        offscreen.setTransform(transform * QTransform::fromTranslate(-rect.x(), -rect.y()) *
                               QTransform::fromScale(1.0 / reduction, 1.0 / reduction));
        draw(offscreen);
    }
    if (tint) {
        // Only the drawn coverage is kept, so only the alpha channel needs blurring.
        QImage coverage = result.image.convertToFormat(QImage::Format_Alpha8);
        gaussianBlurImage(coverage, sigmaPx / reduction);
        // Each pixel gets the tint at its coverage, so the colours `draw` used are lost and just
        // their alpha matters.
        colouriseCoverage(result.image, coverage, *tint);
    } else {
        gaussianBlurImage(result.image, sigmaPx / reduction);
    }
    return result;
}

void compositeOffscreen(QPainter& canvas, const OffscreenImage& layer, double opacity, QPointF deviceOffset) {
    canvas.save();
    // The layer is already in device pixels, so the transform would count twice. A clip set
    // earlier keeps its place on the device.
    canvas.resetTransform();
    // Multiplied, so a fade the caller has set on the canvas still counts.
    canvas.setOpacity(canvas.opacity() * opacity);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = QRectF(layer.deviceRect).translated(deviceOffset);
    // An unreduced layer goes on pixel for pixel and needs no scaling.
    if (layer.image.size() == layer.deviceRect.size()) {
        canvas.drawImage(target.topLeft(), layer.image);
    } else {
        // A scaled image is drawn a band of rows at a time: Qt hands a taller scaled draw to its thread
        // pool, whose waking and waiting costs more than the few small bands save, and a frame holds dozens
        // of such draws (one halo per glyph).
        constexpr int kBandRows = 60;
        const QRect rows = target.toAlignedRect();
        // Each band draws the same image into the same target and just the clip differs, so the
        // bands join without a seam: 130 rows go as 60, 60 and 10.
        for (int top = rows.top(); top <= rows.bottom(); top += kBandRows) {
            canvas.save();
            canvas.setClipRect(QRect(rows.left(), top, rows.width(), std::min(kBandRows, rows.bottom() - top + 1)),
                               Qt::IntersectClip);
            canvas.drawImage(target, layer.image);
            canvas.restore();
        }
    }
    canvas.restore();
}

// A radius of 10 gives a sigma of about 6.27. Zero stays exactly zero, which paintEffects reads as
// a sharp shadow.
double shadowSigma(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

QColor argbColor(int64_t argb) { return QColor::fromRgba(static_cast<QRgb>(static_cast<uint32_t>(argb))); }

// One box for each code unit from `from` up to but not including `to`, line by line. Line breaks
// get none, so the list can be shorter than the range.
QList<QRectF> TextOverlayParagraph::boxes(int from, int to) const {
    QList<QRectF> result;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const Line& line = lines[li];
        const int begin = std::max(from, line.start);
        const int end = std::min(to, line.start + line.length);
        for (int i = begin; i < end; ++i) {
            if (text.at(i) == QChar::LineSeparator) continue;
            const double x1 = caretX[li][i - line.start];
            const double x2 = caretX[li][i - line.start + 1];
            // In right-to-left text the carets run backwards, hence the minimum and the absolute
            // width.
            result.append(QRectF(std::min(x1, x2), line.top, std::abs(x2 - x1), line.height));
        }
    }
    return result;
}

namespace {

std::shared_ptr<const TextOverlayParagraph> buildTextParagraph(const QString& text, const TextOverlayTextStyle& style,
                                                               TextOverlayAlign align, double maxWidth) {
    auto paragraph = std::make_shared<TextOverlayParagraph>();
    paragraph->text = text;
    // QTextLayout breaks lines at this character. It replaces the newline one for one, so
    // positions in the paragraph match those in the title's content.
    paragraph->text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    paragraph->glyphs.setFillRule(Qt::WindingFill);

    QTextLayout layout(paragraph->text, style.font(kLayoutDpi), &layoutDevice());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    // Keeps the layout details that QTextLayout otherwise drops after endLayout; carets and glyph
    // runs are read from them below.
    layout.setCacheEnabled(true);

    std::vector<QTextLine> textLines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(maxWidth, 1.0));
        textLines.push_back(line);
    }
    layout.endLayout();

    double widest = 0;
    for (const QTextLine& line : textLines) widest = std::max(widest, line.naturalTextWidth());
    // The widest line sets the width, so short text is placed by its own size and not by the width
    // it was allowed.
    paragraph->width = std::min(widest, std::max(maxWidth, 0.0));

    double top = 0;
    for (QTextLine& line : textLines) {
        const double ascent = line.ascent(), descent = line.descent();
        const double height = style.height ? *style.height * style.fontSizePx : ascent + descent;
        // Shares the line height out in the font's own proportion of ascent to descent. With 80
        // and 20 in a height of 120 the baseline lies at 96.
        const double baseline = ascent + descent > 0 ? ascent * height / (ascent + descent) : 0;
        double x = 0;
        if (align == TextOverlayAlign::center) x = (paragraph->width - line.naturalTextWidth()) / 2;
        if (align == TextOverlayAlign::right) x = paragraph->width - line.naturalTextWidth();
        // Qt places a line by its top, so the ascent comes off the baseline. This has to happen
        // before the carets and glyph runs are read, as both include the line's position.
        line.setPosition(QPointF(x, top + baseline - ascent));

        TextOverlayParagraph::Line metrics;
        metrics.start = line.textStart();
        metrics.length = line.textLength();
        metrics.x = x;
        metrics.top = top;
        metrics.height = height;
        metrics.baseline = top + baseline;
        metrics.ascent = ascent;
        metrics.naturalWidth = line.naturalTextWidth();
        metrics.advance = line.horizontalAdvance();
        paragraph->lines.push_back(metrics);

        std::vector<double> carets;
        // One caret more than there are code units, as boxes() reads the caret on both sides of
        // each unit.
        for (int i = 0; i <= metrics.length; ++i) carets.push_back(line.cursorToX(metrics.start + i));
        paragraph->caretX.push_back(std::move(carets));
        top += height;
    }
    paragraph->height = top;

    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            QPainterPath glyph = font.pathForGlyph(indexes[i]).translated(positions[i]);
            // Spaces have no outline and are left out of the pieces.
            if (glyph.isEmpty()) continue;
            // The outlines are kept twice: joined here for the ink bounds, and singly below for
            // painting and stroking.
            paragraph->glyphs.addPath(glyph);
            glyph.setFillRule(Qt::WindingFill);
            paragraph->glyphPieces.push_back(std::move(glyph));
        }
    }
    paragraph->inkBounds = paragraph->glyphs.boundingRect();
    return paragraph;
}

// Laid-out paragraphs by everything their layout depends on (the colour is not part of it). A title
// keeps its text and look for many frames, and laying it out with its glyph outlines is most of a
// plain frame's cost. One small cache per thread: export frames are painted on worker threads.
class TextParagraphCache {
public:
    std::shared_ptr<const TextOverlayParagraph> obtain(const QString& text, const TextOverlayTextStyle& style,
                                                       TextOverlayAlign align, double maxWidth) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->matches(text, style, align, maxWidth)) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().paragraph;
            }
        }
        entries_.push_front({text, style, align, maxWidth, buildTextParagraph(text, style, align, maxWidth)});
        // An evicted paragraph lives on for as long as a caller still holds it.
        if (entries_.size() > kCapacity) entries_.pop_back();
        return entries_.front().paragraph;
    }

private:
    static constexpr std::size_t kCapacity = 24;

    struct Entry {
        QString text;
        TextOverlayTextStyle style;
        TextOverlayAlign align;
        double maxWidth;
        std::shared_ptr<const TextOverlayParagraph> paragraph;

        // The cheap comparisons come first and the two strings last. A new style field that
        // changes the layout has to be added here, or stale layouts would be handed out.
        bool matches(const QString& t, const TextOverlayTextStyle& s, TextOverlayAlign a, double w) const {
            return maxWidth == w && align == a && style.fontSizePx == s.fontSizePx && style.weight == s.weight &&
                   style.italic == s.italic && style.stretch == s.stretch && style.height == s.height &&
                   style.letterSpacingPx == s.letterSpacingPx && style.family == s.family && text == t;
        }
    };
    std::list<Entry> entries_;  // most recently used first
};

}  // namespace

// Lays out anew each time, past the cache that layoutTextParagraph uses.
std::shared_ptr<const TextOverlayParagraph> buildTextOverlayParagraph(const QString& text, const TextOverlayTextStyle& style,
                                                                      TextOverlayAlign align, double maxWidth) {
    return buildTextParagraph(text, style, align, maxWidth);
}

std::shared_ptr<const TextOverlayParagraph> layoutTextParagraph(const QString& text, const TextOverlayTextStyle& style,
                                                                TextOverlayAlign align, double maxWidth) {
    thread_local TextParagraphCache cache;
    return cache.obtain(text, style, align, maxWidth);
}

TextOverlayLayers buildTextOverlayTextStyles(const TextOverlayPainter& painter, const TextOverlayStyle& style,
                                             const TextAnimState& state, double fontPx, double maxWidth) {
    const int weightStep = static_cast<int>(std::clamp<long long>(std::llround(style.fontWeightIndex / 100.0), 1, 9));
    // The expand animation changes the spacing from frame to frame. As spacing is part of the
    // cache key, such frames are laid out afresh and may wrap differently.
    const double letterSpacingPx = (style.letterSpacingEm + state.trackingExtraEm) * fontPx;

    TextOverlayLayers layers;
    layers.textStyle = textOverlayFontStyle(style.fontFamily, style.fillColor, weightStep * 100, style.italic, fontPx,
                                            style.lineHeight, letterSpacingPx);
    layers.paragraph = layoutTextParagraph(painter.data().content, layers.textStyle, style.align, maxWidth);

    const QColor fill = argbColor(style.fillColor);
    // A see-through fill with an outline shows its letter bodies in the outline colour.
    layers.effectsColor = fill.alphaF() < 0.05 && style.strokeWidthEm > 0 ? argbColor(style.strokeColor) : fill;

    // The list order is the painting order: the shadow lies lowest, then the glow's two halos.
    if (style.shadow) {
        layers.shadows.push_back({argbColor(style.shadow->color),
                                  QPointF(style.shadow->offsetXEm * fontPx, style.shadow->offsetYEm * fontPx),
                                  style.shadow->blurEm * fontPx});
    }
    if (style.glow) {
        const double r = style.glow->radiusEm * fontPx;
        // The glow is made of two halos, at one and at two times the radius, which together are
        // bright near the letters and fade out slowly.
        layers.shadows.push_back({argbColor(style.glow->color), QPointF(), r});
        layers.shadows.push_back({argbColor(style.glow->color), QPointF(), 2 * r});
    }
    if (style.strokeWidthEm > 0) {
        // The pen is centred on the outline, so half its width falls inside the letter, where the
        // fill is painted over it.
        QPen pen(argbColor(style.strokeColor), style.strokeWidthEm * fontPx);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::FlatCap);
        layers.strokePen = pen;
    }
    if (style.fillGradientColor) {
        // Runs from the top of the canvas the text is painted on, not from the text's top.
        QLinearGradient gradient(QPointF(0, 0), QPointF(0, std::max(fontPx, layers.height())));
        gradient.setColorAt(0, fill);
        gradient.setColorAt(1, argbColor(*style.fillGradientColor));
        gradient.setSpread(QGradient::PadSpread);
        layers.fillBrush = QBrush(gradient);
    } else {
        layers.fillBrush = QBrush(fill);
    }
    return layers;
}

// Paints from back to front: the two glitch copies, shadows and bodies, the outline, and the fill
// on top. Another order would hide the fill under the stroke or the text under its own shadow.
void paintTextLayers(QPainter& canvas, const TextOverlayLayers& layers, QPointF origin, const TextAnimState& state,
                     double fontPx, double clipLocalMs) {
    if (state.glitchAmount > 0.01) {
        // The truncated time keeps one shift for 100 ms, so the copies jump instead of sliding.
        const double n = std::trunc(clipLocalMs / 100);
        const double r = textHash(n, 21);
        // Between 0.06 and 0.16 of the font size at full strength: a hash of 0.5 at size 100 gives
        // 11.
        const QPointF shift((r * 0.1 + 0.06) * fontPx * state.glitchAmount, 0);
        for (const auto& [offset, tint] : {std::pair{-shift, QColor::fromRgba(0xCCFF3B5C)},
                                           std::pair{shift, QColor::fromRgba(0xCC22D3EE)}}) {
            const QPointF at = origin + offset;
            const double grow = layers.height();
            const QRectF bounds = QRectF(at, QSizeF(layers.width(), layers.height())).adjusted(-grow, -grow, grow, grow);
            // The tint replaces the fill's colours, so even a gradient title gets copies in one
            // flat colour.
            paintOffscreen(canvas, bounds, 1, 0, tint,
                           [&](QPainter& p) { fillGlyphs(p, *layers.paragraph, at, layers.fillBrush); });
        }
    }
    paintEffects(canvas, layers, origin);
    if (layers.strokePen) strokeGlyphs(canvas, layers.paragraph, origin, *layers.strokePen);
    fillGlyphs(canvas, *layers.paragraph, origin, layers.fillBrush);
}

// Centres the text on the painter's origin, so the caller moves the canvas to where the middle
// should be. The colour comes from the style passed in, as cached layouts are shared between
// colours.
void paintCentredText(QPainter& canvas, const QString& text, const TextOverlayTextStyle& style) {
    const auto paragraph = layoutTextParagraph(text, style, TextOverlayAlign::left, kUnlimitedWidthPx);
    fillGlyphs(canvas, *paragraph, QPointF(-paragraph->width / 2, -paragraph->height / 2), argbColor(style.color));
}

void setTextAiPaintRoad(TextAiPaintRoad road) {
    std::lock_guard lock(aiRoadMutex());
    // An empty road brings back paintAiText.
    aiRoad() = road ? std::move(road) : TextAiPaintRoad(paintAiText);
}

TextOverlayPainter::TextOverlayPainter(TextOverlayData data, TextClipTiming timing, double referenceHeight)
    : data_(std::move(data)), timing_(timing), referenceHeight_(referenceHeight) {}

namespace {

// Whether a classic title in this state also draws from the clip time itself (shaking, glitching,
// staggered lines, a wave), not only from the state.
bool drawsFromClipTime(const TextAnimState& state) {
    // The glitch threshold has to match the one in paintTextLayers, or frames that do glitch could
    // be skipped as unchanged.
    return state.shakeAmount > 0 || state.glitchAmount > 0.01 || state.lineStagger || state.lineStaggerOut ||
           (state.loopKind == TextLoopKind::wave && state.loopStrength > 0);
}

}  // namespace

bool TextOverlayPainter::shouldRepaint(const TextOverlayPainter& previous) const {
    if (!(data_ == previous.data_ && referenceHeight_ == previous.referenceHeight_)) return true;
    // Data and height are equal at this point, so the same timing means the same picture.
    if (timing_ == previous.timing_) return false;
    // A classic title draws from its animation state: two moments of the same state, as all of the
    // stretch between its in and out animations is, show the same picture.
    if (data_.aiAnim) return true;
    const TextAnimState now = TextAnimState::at(data_.animations, timing_);
    // The state includes both progresses and the loop phase, so frames within a phase or a loop
    // already differ here.
    return !(now == TextAnimState::at(data_.animations, previous.timing_)) || drawsFromClipTime(now);
}

void TextOverlayPainter::paint(QPainter& canvas, QSizeF size) const {
    // The negated comparisons also turn away NaN sizes.
    if (data_.content.isEmpty() || !(size.width() > 0) || !(size.height() > 0) || !(referenceHeight_ > 0)) return;
    if (data_.aiAnim) {
        // The road is copied under the lock and called after it is released. Painting threads so
        // do not wait for each other, and a road may itself call setTextAiPaintRoad without a
        // deadlock.
        TextAiPaintRoad road;
        {
            std::lock_guard lock(aiRoadMutex());
            road = aiRoad();
        }
        if (road) road(*this, canvas, size, *data_.aiAnim);
        return;
    }
    paintClassic(canvas, size);
}

void TextOverlayPainter::paintClassic(QPainter& canvas, QSizeF size) const {
    const TextAnimState state = TextAnimState::at(data_.animations, timing_);
    // Leaves before the layout when nothing would be visible.
    if (state.opacity <= 0.001 || state.scale <= 0.001) return;

    const TextOverlayStyle& style = data_.style;
    const double W = size.width(), H = size.height();
    const double fontPx = this->fontPx();
    const double padPx = style.background ? style.background->paddingEm * fontPx : 0;
    // The wrapping width is at least one font size, so a box narrower than its padding does not
    // give zero or less. 300 wide with 20 padding leaves 260.
    const double maxWidth = std::max(W - 2 * padPx, fontPx);
    const TextOverlayLayers layers = buildTextOverlayTextStyles(*this, style, state, fontPx, maxWidth);

    const double w = layers.width(), h = layers.height();
    double x = (W - w) / 2;
    if (style.align == TextOverlayAlign::left) x = padPx;
    if (style.align == TextOverlayAlign::right) x = W - padPx - w;
    const double y = (H - h) / 2;
    const QRectF textRect(x, y, w, h);
    const QPointF origin(x, y);

    canvas.save();
    canvas.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    double dx = state.translateXEm * fontPx, dy = state.translateYEm * fontPx;
    if (state.shakeAmount > 0) {
        // A new jolt comes every 66 ms. The different second arguments, 3 and 11, keep the two
        // directions from moving in step.
        const double n = std::trunc(timing_.clipLocalMs / 66);
        dx += textNoise(n, 3) * 0.08 * fontPx * state.shakeAmount;
        dy += textNoise(n, 11) * 0.06 * fontPx * state.shakeAmount;
    }
    // The origin goes to the canvas centre, and the move back follows after the rotation and
    // scale, so both act about the centre. The offset comes before them and is neither turned nor
    // scaled.
    canvas.translate(W / 2 + dx, H / 2 + dy);
    if (state.rotationRad != 0) canvas.rotate(state.rotationRad * 180 / std::numbers::pi);
    if (state.scale != 1) canvas.scale(state.scale, state.scale);
    canvas.translate(-W / 2, -H / 2);

    // Draws background and text, either straight onto the canvas or into a layer, so it has to use
    // `p` and not `canvas`.
    auto body = [&](QPainter& p) {
        if (state.wipeFraction < 1) {
            // The wiped area is one font size larger than the text on each side, so shadows and
            // strokes are uncovered along with the letters.
            p.setClipRect(wipeClipRect(textRect.adjusted(-fontPx, -fontPx, fontPx, fontPx), state.wipeDirection,
                                       state.wipeFraction),
                          Qt::IntersectClip);
        }
        if (style.background) {
            const QRectF box = style.background->fillCanvas ? QRectF(0, 0, W, H)
                                                            : textRect.adjusted(-padPx, -padPx, padPx, padPx);
            const double radius = style.background->cornerRadiusEm * fontPx;
            p.setPen(Qt::NoPen);
            p.setBrush(argbColor(style.background->color));
            p.drawRoundedRect(box, radius, radius);
        }
        if (state.revealFraction >= 1) {
            if (state.lineStagger || state.lineStaggerOut) {
                paintStaggeredLines(p, layers, origin, state, fontPx, timing_.clipLocalMs);
            } else if (state.loopKind == TextLoopKind::wave && state.loopStrength > 0) {
                paintWave(p, layers, origin, state, fontPx, timing_.clipLocalMs);
            } else {
                paintTextLayers(p, layers, origin, state, fontPx, timing_.clipLocalMs);
            }
            return;
        }
        // Rounded down, so a character appears once its full share is reached: half of 11 code
        // units shows 5.
        const int shown = static_cast<int>(std::floor(state.revealFraction * data_.content.length()));
        if (shown < 1) return;
        p.save();
        // The whole text is laid out and then clipped, so letters do not shift or rewrap as more
        // of them appear.
        p.setClipPath(boxesPath(layers.paragraph->boxes(0, shown), origin, 1, 1), Qt::IntersectClip);
        paintTextLayers(p, layers, origin, state, fontPx, timing_.clipLocalMs);
        p.restore();
    };

    // Shadow, outline and fill overlap. Fading them as one layer keeps the lower ones from showing
    // through, and a blur needs the finished picture as well.
    if (state.opacity < 1 || state.blurEm > 0) {
        const double grow = 3 * fontPx;
        // Only what the layer can hold: the text with its effects and moves, and the background.
        const double reach = 2 * fontPx + shadowReach(layers);
        QRectF content = textRect.adjusted(-reach, -reach, reach, reach);
        if (style.background) {
            content |= style.background->fillCanvas ? QRectF(0, 0, W, H) : textRect.adjusted(-padPx, -padPx, padPx, padPx);
        }
        // Content more than three font sizes outside the canvas is cut off, which bounds the layer
        // for very long text.
        paintOffscreen(canvas, content & QRectF(0, 0, W, H).adjusted(-grow, -grow, grow, grow), clampUnit(state.opacity),
                       state.blurEm * fontPx, std::nullopt, body);
    } else {
        body(canvas);
    }
    canvas.restore();
}

}  // namespace kestrovan
