/*
 * Draws single lines of text placed by their middle rather than by the baseline QPainter expects,
 * and builds colours from ARGB integers. Both drawing functions take their font from fontFor,
 * measure the text first, and restore the painter's state afterwards.
 */
#include "app/overlays/module_text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

QFont fontFor(const QString& family, int weight, double size) {
    QFont font(family);
    // Sizes round to whole pixels and stay at 1 or more, because Qt rejects a pixel size of zero
    // or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    return font;
}

const QString& monoFamily() {
    static const QString family = QStringLiteral("DejaVu Sans Mono");
    return family;
}

}  // namespace

void drawModuleText(QPainter& canvas, const QString& text, QPointF anchor, ModuleTextAlign align, const QColor& colour,
                    int weight, double size) {
    const QFont font = fontFor(QStringLiteral("DejaVu Sans"), weight, size);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    const double x = align == ModuleTextAlign::left    ? anchor.x()
                     : align == ModuleTextAlign::right ? anchor.x() - width
                                                       : anchor.x() - width / 2;
    canvas.save();
    canvas.setFont(font);
    canvas.setPen(colour);
    // With ascent 15 and descent 5 the baseline lands 5 below the anchor, so the line spans 10
    // above to 10 below it.
    canvas.drawText(QPointF(x, anchor.y() + (metrics.ascent() - metrics.descent()) / 2), text);
    canvas.restore();
}

void drawFittedMonoText(QPainter& canvas, const QString& text, QPointF centre, double size, double maxWidth,
                        const QColor& colour) {
    const QFont font = fontFor(monoFamily(), 600, size);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    // Text 200 wide in a maxWidth of 100 scales by 0.5. The floor of 1 avoids dividing by zero for
    // empty text.
    const double scale = std::min(1.0, maxWidth / std::max(width, 1.0));
    canvas.save();
    canvas.translate(centre);
    canvas.scale(scale, scale);
    canvas.setFont(font);
    canvas.setPen(colour);
    canvas.drawText(QPointF(-width / 2, (metrics.ascent() - metrics.descent()) / 2), text);
    canvas.restore();
}

QColor argbWithAlpha(uint32_t argb, double alphaF) {
    QColor c = QColor::fromRgba(argb);
    // A negative alphaF keeps the alpha held in the integer.
    if (alphaF >= 0) c.setAlphaF(static_cast<float>(std::clamp(alphaF, 0.0, 1.0)));
    return c;
}

}  // namespace kestrovan
