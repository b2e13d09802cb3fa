/*
 * Draws the shape behind a title's text block and works out its colour. paintTextBackgroundShape
 * checks the name, pads the text block into a box, mixes the base colour towards the accent and
 * takes the one branch that matches the name. The burst and badge points come from
 * textBackgroundStar, which can also be called without painting. Sizes in em become canvas units
 * by multiplying with the font size, and nothing is kept between calls.
 */
#include "app/overlays/text_background_shapes.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

// Each name but "rect" has its own branch in paintTextBackgroundShape. A name added here without a
// branch there would draw as the plain rounded rectangle.
const std::array<const char*, 16> kShapeNames{"rect",     "circle",  "burst",   "speech",  "ribbon",     "underline",
                                              "brackets", "tag",     "highlighter", "scribble", "sticker", "callout",
                                              "lowerThird", "tape",  "badge",   "thought"};

// Undoes the sRGB transfer curve of one 0..255 channel. For 128, c is about 0.502 and the result
// about 0.216.
double linearChannel(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. The alpha bits do not count.
double relativeLuminance(uint32_t argb) {
    return 0.2126 * linearChannel((argb >> 16) & 0xFF) + 0.7152 * linearChannel((argb >> 8) & 0xFF) +
           0.0722 * linearChannel(argb & 0xFF);
}

int lerpChannel(int a, int b, double t) { return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255); }

QColor argb(uint32_t value) { return QColor::fromRgba(value); }

QPainterPath closedPolygon(const QPolygonF& points) {
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

// Qt's default pen has square caps and bevelled joins. Flat caps end the bracket arms exactly at
// their length, and mitred joins keep the corners sharp.
QPen strokePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

}  // namespace

QString normalizeTextBackgroundShape(const QString& name) {
    for (const char* shape : kShapeNames) {
        if (name == QLatin1String(shape)) return name;
    }
    return QStringLiteral("rect");
}

int64_t defaultTextAccentColor(int64_t background) {
    return relativeLuminance(static_cast<uint32_t>(background)) > 0.55 ? 0xFF0F172A : 0xFF6EE7FF;
}

QPolygonF textBackgroundStar(const QString& shape, const QRectF& box) {
    const double w = box.width(), h = box.height();
    const QPointF c = box.center();
    QPolygonF points;
    if (shape == QLatin1String("burst")) {
        // The outer radius follows the longer side, and every second point sits at 0.74 of it. A
        // 310 × 100 box gives radii 200 and 148; the 0.72 below flattens the star, so its first
        // point lies 144 above the centre.
        const double rho = std::max(w, h) / 1.55;
        for (int i = 0; i < 28; ++i) {
            const double angle = i / 28.0 * 2 * std::numbers::pi - std::numbers::pi / 2;
            const double d = i % 2 == 0 ? rho : 0.74 * rho;
            points << QPointF(c.x() + std::cos(angle) * d, c.y() + std::sin(angle) * d * 0.72);
        }
    } else if (shape == QLatin1String("badge")) {
        for (int i = 0; i < 12; ++i) {
            const double angle = i * std::numbers::pi / 6 - std::numbers::pi / 2;
            // Measured from the shorter side, so a badge stays round on a wide box: 100 × 300
            // gives radii 56 and 45.
            const double d = (i % 2 == 0 ? 0.56 : 0.45) * std::min(w, h);
            points << QPointF(c.x() + std::cos(angle) * d, c.y() + std::sin(angle) * d);
        }
    }
    return points;
}

void paintTextBackgroundShape(QPainter& canvas, QSizeF size, const TextBlockGeometry& block,
                              const TextBackgroundStyle& background, std::optional<int64_t> accent, double opacity,
                              double fontPx, double accentMix) {
    const QString shape = normalizeTextBackgroundShape(background.shape);
    const double fs = fontPx;
    const double pad = background.paddingEm * fs;
    const double corner = background.cornerRadiusEm * fs;
    // fillCanvas takes effect for "rect" alone; the other shapes stay around the padded text
    // block. Unknown names have become "rect" by now and can fill the canvas too.
    const QRectF r = background.fillCanvas && shape == QLatin1String("rect")
                         ? QRectF(0, 0, size.width(), size.height())
                         : block.bounds.adjusted(-pad, -pad, pad, pad);
    const double l = r.left(), t = r.top(), rr = r.right(), b = r.bottom(), w = r.width(), h = r.height();
    const double cx = r.center().x(), cy = r.center().y();

    const uint32_t base = static_cast<uint32_t>(background.color);
    const uint32_t accentColor = static_cast<uint32_t>(accent.value_or(defaultTextAccentColor(background.color)));
    const double mix = std::clamp(accentMix, 0.0, 1.0);
    // The accent changes red, green and blue, while the alpha comes from the base colour alone. At
    // a mix of 0.25 a channel going from 200 to 100 becomes 175.
    QColor paint(lerpChannel(qRed(base), qRed(accentColor), mix), lerpChannel(qGreen(base), qGreen(accentColor), mix),
                 lerpChannel(qBlue(base), qBlue(accentColor), mix));
    paint.setAlphaF(static_cast<float>(std::clamp(qAlpha(base) / 255.0 * opacity, 0.0, 1.0)));

    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(paint);
    auto fill = [&](const QPainterPath& path) { canvas.fillPath(path, paint); };
    auto stroke = [&](const QPainterPath& path, double width) { canvas.strokePath(path, strokePen(paint, width)); };

    if (shape == QLatin1String("circle")) {
        // Slightly more than half the longer side: a 190 × 80 box gives a radius of 100.
        const double radius = std::max(w, h) / 1.9;
        canvas.drawEllipse(QPointF(cx, cy), radius, radius);
    } else if (shape == QLatin1String("burst") || shape == QLatin1String("badge")) {
        fill(closedPolygon(textBackgroundStar(shape, r)));
    } else if (shape == QLatin1String("speech")) {
        const double radius = std::max(corner, 0.4 * fs);
        canvas.drawRoundedRect(r, radius, radius);
        // The tail starts one unit above the bottom edge, so it overlaps the body and no
        // antialiased gap shows between them.
        fill(closedPolygon({QPointF(cx - 0.22 * w, b - 1), QPointF(cx - 0.1 * w, b - 1), QPointF(cx - 0.26 * w, b + 0.9 * fs)}));
    } else if (shape == QLatin1String("ribbon")) {
        canvas.drawRect(r);
        // The sign mirrors one tail to both ends. With h = 100 each tail reaches 75 outwards, its
        // notch cuts back to 55, and it stays 12 clear of the band's top and bottom.
        for (const auto& [s, x0] : {std::pair{-1.0, l}, std::pair{1.0, rr}}) {
            const double u = 0.12 * h, k = 0.75 * h * s;
            fill(closedPolygon({QPointF(x0, t + u), QPointF(x0 + k, t + u), QPointF(x0 + 0.55 * k, t + h / 2),
                                QPointF(x0 + k, b - u), QPointF(x0, b - u)}));
        }
    } else if (shape == QLatin1String("underline")) {
        // Placed from the unpadded text block, not from r, so the padding widens the bar without
        // pushing it further down.
        const QRectF bar(block.bounds.left() - 0.5 * pad, block.bounds.bottom() + 0.12 * fs, block.blockWidth + pad, 0.13 * fs);
        canvas.drawRoundedRect(bar, 0.07 * fs, 0.07 * fs);
    } else if (shape == QLatin1String("brackets")) {
        const double a = 0.28 * std::min(w, h);
        QPainterPath marks;
        const std::array<std::array<double, 4>, 4> corners{{{l, t, 1, 1}, {rr, t, -1, 1}, {l, b, 1, -1}, {rr, b, -1, -1}}};
        // The sign pair of each corner points into the box, so both arms run along its edges. The
        // arm length comes from the shorter side, which keeps opposite arms from meeting.
        for (const auto& [x, y, sx, sy] : corners) {
            marks.moveTo(x + sx * a, y);
            marks.lineTo(x, y);
            marks.lineTo(x, y + sy * a);
        }
        stroke(marks, std::max(0.09 * fs, 2.0));
    } else if (shape == QLatin1String("tag")) {
        fill(closedPolygon({QPointF(l + 0.6 * h, t), QPointF(rr, t), QPointF(rr, b), QPointF(l + 0.6 * h, b), QPointF(l, cy)}));
    } else if (shape == QLatin1String("highlighter")) {
        fill(closedPolygon({QPointF(l, t + 0.25 * h), QPointF(rr, t), QPointF(rr - 0.12 * fs, b - 0.02 * h),
                            QPointF(l + 0.08 * fs, b)}));
    } else if (shape == QLatin1String("scribble")) {
        QPainterPath oval;
        const double g = 0.12 * fs;
        oval.addEllipse(r.adjusted(-g, -g, g, g));
        stroke(oval, 0.09 * fs);
    } else if (shape == QLatin1String("sticker")) {
        // Just an outline is drawn. At a font size of 100 its middle runs 14 outside the box and
        // it is 16 wide, so it covers the ring from 6 to 22 outside.
        QPainterPath outline;
        const double g = 0.14 * fs;
        outline.addRoundedRect(r.adjusted(-g, -g, g, g), corner, corner);
        stroke(outline, 0.16 * fs);
    } else if (shape == QLatin1String("callout")) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(r, corner, corner);
        path.addPolygon(QPolygonF({QPointF(rr - 0.55 * fs, b), QPointF(rr + 0.25 * fs, b + 0.45 * fs),
                                   QPointF(rr - 0.25 * fs, b - 0.05 * fs)}));
        path.closeSubpath();
        fill(path);
    } else if (shape == QLatin1String("lowerThird")) {
        // The band spans the whole canvas width; the text block sets just its top and bottom.
        // Without an accent the bar below takes its own fixed cyan, not defaultTextAccentColor.
        canvas.drawRect(QRectF(QPointF(0, t), QPointF(size.width(), b)));
        // The accent bar keeps full strength while the band fades.
        canvas.fillRect(QRectF(QPointF(0, t), QPointF(0.12 * fs, b)), argb(static_cast<uint32_t>(accent.value_or(0xFF22D3EE))));
    } else if (shape == QLatin1String("tape")) {
        canvas.save();
        // The origin moves to the box centre first, so the tilt of about 2.3 degrees anticlockwise
        // turns the strip about its middle.
        canvas.translate(cx, cy);
        canvas.rotate(-0.04 * 180 / std::numbers::pi);
        canvas.drawRect(QRectF(-w / 2, -h / 2, w, h));
        canvas.restore();
    } else if (shape == QLatin1String("thought")) {
        canvas.drawEllipse(r);
        canvas.drawEllipse(QPointF(l + 0.15 * fs, b + 0.18 * fs), 0.13 * fs, 0.13 * fs);
    } else {
        canvas.drawRoundedRect(r, corner, corner);
    }
    canvas.restore();
}

}  // namespace kestrovan
