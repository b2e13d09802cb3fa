/*
 * Puts single lines of text on a gauge canvas, plain or outlined. The public paint functions all
 * end in paintDirtbikeLabel, which goes one of two ways: where the canvas only moves and scales it
 * blits a cached image of the text, otherwise it draws the text straight onto the canvas. The
 * cached image is itself made by the direct drawing routine, so font and placement follow one set
 * of rules. Images are kept in the gauges' static layer cache under a key built from what shapes
 * their pixels.
 */
#include "app/overlays/dirtbike_painting.h"

#include "app/util/design_font.h"
#include "app/overlays/aviation_gauge_painting.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QTransform>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace kestrovan {

QFont dirtbikeFont(double size, int weight, double letterSpacing) {
    // A size that is not finite becomes 1, and 0.5 is the smallest size used, so zero and negative
    // sizes still give a usable font.
    QFont font(QStringLiteral("DejaVu Sans"));
    // Painters draw on images at 96 dpi whatever the screen says.
    setFontLogicalPixels(font, std::max(std::isfinite(size) ? size : 1.0, 0.5), 96);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

double dirtbikeTextWidth(const QString& text, double size, int weight, double letterSpacing) {
    if (text.isEmpty()) return 0;
    return QFontMetricsF(dirtbikeFont(size, weight, letterSpacing)).horizontalAdvance(text);
}

namespace {

// Left edge and baseline of a label's text.
QPointF dirtbikeLabelOrigin(const DirtbikeLabel& label, const QFontMetricsF& metrics) {
    const double width = metrics.horizontalAdvance(label.text);
    const double x = label.align == ModuleTextAlign::left    ? label.anchor.x()
                     : label.align == ModuleTextAlign::right ? label.anchor.x() - width
                                                             : label.anchor.x() - width / 2;
    // The baseline lies half of ascent minus descent below the anchor, which centres the line on
    // it: ascent 10 and descent 2 put the baseline 4 below, so the line runs from 6 above to 6
    // below.
    return {x, label.anchor.y() + (metrics.ascent() - metrics.descent()) / 2};
}

}  // namespace

namespace {

void drawDirtbikeLabelDirectly(QPainter& canvas, const DirtbikeLabel& label, const QColor* outline, double outlineWidth) {
    if (!outline && label.letterSpacing == 0) {
        drawModuleText(canvas, label.text, label.anchor, label.align, label.colour, label.weight, label.size);
        return;
    }
    const QFont font = dirtbikeFont(label.size, label.weight, label.letterSpacing);
    canvas.save();
    if (!outline) {
        canvas.setFont(font);
        canvas.setPen(label.colour);
        canvas.drawText(dirtbikeLabelOrigin(label, QFontMetricsF(font)), label.text);
        canvas.restore();
        return;
    }
    // The stroke is centred on the glyph edges and the fill then covers its inner half, so under
    // an opaque fill about half of outlineWidth shows. Filling first would let the stroke eat into
    // the letters.
    QPainterPath path;
    path.addText(dirtbikeLabelOrigin(label, QFontMetricsF(font)), font, label.text);
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(*outline, outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    canvas.drawPath(path);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(label.colour);
    canvas.drawPath(path);
    canvas.restore();
}

QString dirtbikeLabelKeyColour(const QColor& c) { return QString::number(c.rgba(), 16); }

// Laying out and rasterising large text is most of a gauge's frame, and the same few texts come back
// frame after frame (often only moved, or faded): each is drawn once per device scale into an image,
// at full strength, and blitted at the nearest device pixel with the label's own alpha as opacity.
void paintDirtbikeLabel(QPainter& canvas, const DirtbikeLabel& label, const QColor* outline, double outlineWidth) {
    // The size test is written as a negation so that NaN is turned away along with zero and
    // negative sizes.
    if (label.text.isEmpty() || !(label.size > 0) || !std::isfinite(label.anchor.x()) || !std::isfinite(label.anchor.y())) return;
    const QPaintDevice* device = canvas.device();
    const QTransform world = canvas.combinedTransform();
    // Rotated, sheared and mirrored canvases cannot use an upright image. A view transform would
    // outlast the reset of the world transform below, and a canvas opacity under 1 would be
    // overwritten by setOpacity there.
    if (!device || canvas.viewTransformEnabled() || world.type() > QTransform::TxScale || !(world.m11() > 0) ||
        !(world.m22() > 0) || canvas.opacity() < 1 || canvas.compositionMode() != QPainter::CompositionMode_SourceOver) {
        drawDirtbikeLabelDirectly(canvas, label, outline, outlineWidth);
        return;
    }
    // The stronger alpha becomes the blit's opacity and is divided out of both colours: a fill at
    // 0.4 with an outline at 0.8 is cached as 0.5 and 1.0, then blitted at 0.8.
    const double strength = std::max<double>(label.colour.alphaF(), outline ? outline->alphaF() : 0.0);
    if (!(strength > 0)) return;
    DirtbikeLabel full = label;
    full.anchor = QPointF(0, 0);
    full.colour.setAlphaF(static_cast<float>(std::min(1.0, label.colour.alphaF() / strength)));
    QColor fullOutline = outline ? *outline : QColor();
    if (outline) fullOutline.setAlphaF(static_cast<float>(std::min(1.0, outline->alphaF() / strength)));

    const double ratio = device->devicePixelRatio();
    const double sx = world.m11() * ratio, sy = world.m22() * ratio;
    // Whatever changes the pixels must be in this key, or a label would get another one's image.
    // The anchor and the strength stay out because the blit applies them. One arg call takes all
    // the parts, so a "%2" inside a label is not mistaken for a placeholder.
    const QString key = QStringLiteral("dirtbikeLabel|%1|%2|%3|%4|%5|%6|%7|%8|%9")
                            .arg(label.text, QString::number(label.size, 'g', 6), QString::number(label.weight),
                                 QString::number(label.letterSpacing, 'g', 6), QString::number(static_cast<int>(label.align)),
                                 dirtbikeLabelKeyColour(full.colour), outline ? dirtbikeLabelKeyColour(fullOutline) : QString(),
                                 QString::number(outline ? outlineWidth : 0, 'g', 6),
                                 QStringLiteral("%1x%2").arg(sx, 0, 'f', 6).arg(sy, 0, 'f', 6));
    const auto image = gaugeStaticLayerCache().obtainRaster(key, [&] {
        const QFont font = dirtbikeFont(label.size, label.weight, label.letterSpacing);
        const QFontMetricsF metrics(font);
        const QPointF origin = dirtbikeLabelOrigin(full, metrics);
        // Generous: the font's whole line, the advance and the stroke, whatever the glyphs' overhang.
        const double margin = (outline ? outlineWidth : 0) + 0.25 * label.size + 2;
        const QRectF bounds(origin.x() - margin, origin.y() - metrics.ascent() - margin,
                            metrics.horizontalAdvance(label.text) + 2 * margin, metrics.height() + 2 * margin);
        const QRectF deviceBounds = QTransform::fromScale(sx, sy).mapRect(bounds);
        // Rounding outwards keeps partly covered edge pixels: a span from -10.4 to 10.2 becomes
        // -11 to 11, 22 pixels wide.
        const QPoint topLeft(static_cast<int>(std::floor(deviceBounds.left())), static_cast<int>(std::floor(deviceBounds.top())));
        const QSize pixels(static_cast<int>(std::ceil(deviceBounds.right())) - topLeft.x(),
                           static_cast<int>(std::ceil(deviceBounds.bottom())) - topLeft.y());
        QImage raster(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        raster.fill(Qt::transparent);
        QPainter painter(&raster);
        painter.setRenderHint(QPainter::Antialiasing);
        // The scale applies first and the shift second, so the shift counts in image pixels.
        painter.setTransform(QTransform::fromScale(sx, sy) * QTransform::fromTranslate(-topLeft.x(), -topLeft.y()));
        drawDirtbikeLabelDirectly(painter, full, outline ? &fullOutline : nullptr, outlineWidth);
        painter.end();
        // The offset travels with the image and tells the blit where its corner lies relative to
        // the anchor.
        raster.setOffset(topLeft);
        return raster;
    });
    const QPointF deviceAnchor = world.map(label.anchor) * ratio;
    // The anchor is rounded before the offset is added: 12.6 with offset -11 puts the image at 2.
    const QPoint at(static_cast<int>(std::lround(deviceAnchor.x())) + image->offset().x(),
                    static_cast<int>(std::lround(deviceAnchor.y())) + image->offset().y());
    canvas.save();
    canvas.setWorldTransform(QTransform());
    canvas.setOpacity(strength);
    if (ratio == 1) {
        canvas.drawImage(at, *image);
    } else {
        // The ratio is set on a copy, which leaves the cached image as it was.
        QImage scaled = *image;
        scaled.setDevicePixelRatio(ratio);
        canvas.drawImage(QPointF(at) / ratio, scaled);
    }
    canvas.restore();
}

}  // namespace

void paintAnchoredLabel(QPainter& canvas, const DirtbikeLabel& label) { paintDirtbikeLabel(canvas, label, nullptr, 0); }

void paintAnchoredLabels(QPainter& canvas, const std::vector<DirtbikeLabel>& labels) {
    for (const DirtbikeLabel& label : labels) paintAnchoredLabel(canvas, label);
}

void paintOutlinedLabel(QPainter& canvas, const DirtbikeLabel& label, const QColor& outline, double outlineWidth) {
    paintDirtbikeLabel(canvas, label, &outline, outlineWidth);
}

}  // namespace kestrovan
