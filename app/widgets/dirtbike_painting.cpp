/*
 * Builds DejaVu Sans fonts at a fixed 96 dpi and paints anchored labels, plain or outlined. Plain
 * labels without letter spacing go to drawModuleText; spaced and outlined ones build their font
 * with dirtbikeFont and take their text origin from dirtbikeLabelOrigin, so both land on the same
 * spot. The painter's state is saved and restored around the direct drawing.
 */
#include "app/widgets/dirtbike_painting.h"

#include "app/util/design_font.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace kestrovan {

// A NaN or infinite size becomes 1, sizes below 0.5 are raised to 0.5 and weights are held to
// 100–900, so odd input still gives a usable font.
QFont dirtbikeFont(double size, int weight, double letterSpacing) {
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
    // Centres the line vertically on the anchor: with ascent 12 and descent 4 the baseline sits 4
    // below it, and the text reaches 8 either way.
    return {x, label.anchor.y() + (metrics.ascent() - metrics.descent()) / 2};
}

}  // namespace

void paintAnchoredLabel(QPainter& canvas, const DirtbikeLabel& label) {
    // Written as a negation so that a NaN size is rejected too.
    if (label.text.isEmpty() || !(label.size > 0)) return;
    if (label.letterSpacing == 0) {
        drawModuleText(canvas, label.text, label.anchor, label.align, label.colour, label.weight, label.size);
        return;
    }
    const QFont font = dirtbikeFont(label.size, label.weight, label.letterSpacing);
    canvas.save();
    canvas.setFont(font);
    canvas.setPen(label.colour);
    canvas.drawText(dirtbikeLabelOrigin(label, QFontMetricsF(font)), label.text);
    canvas.restore();
}

void paintAnchoredLabels(QPainter& canvas, const std::vector<DirtbikeLabel>& labels) {
    for (const DirtbikeLabel& label : labels) paintAnchoredLabel(canvas, label);
}

void paintOutlinedLabel(QPainter& canvas, const DirtbikeLabel& label, const QColor& outline, double outlineWidth) {
    if (label.text.isEmpty() || !(label.size > 0)) return;
    const QFont font = dirtbikeFont(label.size, label.weight, label.letterSpacing);
    QPainterPath path;
    path.addText(dirtbikeLabelOrigin(label, QFontMetricsF(font)), font, label.text);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(outline, outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The stroke straddles the glyph edge and the fill then covers its inner half, so with an
    // opaque colour an outlineWidth of 4 shows 2 outside the letters.
    canvas.drawPath(path);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(label.colour);
    canvas.drawPath(path);
    canvas.restore();
}

}  // namespace kestrovan
