/*
 * Paints a small decorative map from fixed fractions of the size it is given, so the picture
 * depends on nothing but that size. Positions scale with width and height separately, while
 * strokes and corner radii scale with the shorter side and keep their proportions on a wide or
 * tall swatch. Layers go down from back to front: ground, water, park, blocks, roads, route, arrow
 * and border, inside one rounded clip that the closing restore removes.
 */
#include "app/overlays/map_overlay_preview_painter.h"

#include "app/overlays/module_text.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <initializer_list>

namespace kestrovan {

namespace {

// Blends each channel linearly, t = 0 giving a and t = 1 giving b. The alphas of both inputs are
// dropped: the result is opaque.
QColor mixColour(QColor a, QColor b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

}  // namespace

void MapOverlayPreviewPainter::paint(QPainter& canvas, QSizeF size) const {
    const double w = size.width(), h = size.height();
    // Written as a negation so that a NaN width or height is turned away as well as zero and
    // negative ones.
    if (!(w > 0 && h > 0)) return;
    const double s = std::min(w, h);
    const auto at = [&](double x, double y) { return QPointF(x * w, y * h); };
    const auto road = [&](std::initializer_list<QPointF> fractions, const QColor& colour, double width) {
        QPainterPath path;
        bool first = true;
        for (const QPointF& f : fractions) {
            if (first) path.moveTo(at(f.x(), f.y()));
            else path.lineTo(at(f.x(), f.y()));
            first = false;
        }
        canvas.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        canvas.setBrush(Qt::NoBrush);
        canvas.drawPath(path);
    };

    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, w, h), 0.08 * s, 0.08 * s);
    // Intersecting keeps whatever clip the caller had set; replacing it could let the swatch paint
    // outside its place.
    canvas.setClipPath(frame, Qt::IntersectClip);
    canvas.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(0xFF162033));

    QPainterPath water(at(0.64, 0));
    water.cubicTo(at(0.80, 0.22), at(0.68, 0.42), at(1, 0.60));
    water.lineTo(at(1, 1));
    water.lineTo(at(0.58, 1));
    water.cubicTo(at(0.74, 0.78), at(0.56, 0.58), at(0.64, 0));
    water.closeSubpath();
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(0xFF164E63));
    canvas.drawPath(water);
    canvas.setBrush(QColor::fromRgba(0xFF166534));
    canvas.drawPolygon(QPolygonF({at(0.05, 0.56), at(0.36, 0.48), at(0.48, 0.78), at(0.18, 1), at(0, 1), at(0, 0.67)}));
    canvas.setBrush(argbWithAlpha(0xFFFFFFFF, 0.07));
    for (const QRectF& b : {QRectF(0.08, 0.08, 0.18, 0.12), QRectF(0.31, 0.10, 0.20, 0.16), QRectF(0.10, 0.28, 0.24, 0.16),
                            QRectF(0.43, 0.33, 0.17, 0.12), QRectF(0.49, 0.58, 0.16, 0.18)})
        canvas.drawRoundedRect(QRectF(b.x() * w, b.y() * h, b.width() * w, b.height() * h), 0.015 * s, 0.015 * s);

    // The same road twice: the wider dark stroke goes first, so (0.036 - 0.02) / 2 = 0.008 * s of
    // it shows as a shadow along each side.
    road({{0.02, 0.24}, {0.31, 0.31}, {0.62, 0.26}, {0.98, 0.36}}, argbWithAlpha(0xFF000000, 0.26), 0.036 * s);
    road({{0.02, 0.24}, {0.31, 0.31}, {0.62, 0.26}, {0.98, 0.36}}, argbWithAlpha(0xFFFFFFFF, 0.48), 0.02 * s);
    road({{0.21, 0}, {0.27, 0.28}, {0.25, 0.52}, {0.36, 1}}, argbWithAlpha(0xFFFFFFFF, 0.48), 0.024 * s);
    road({{0.53, 0}, {0.48, 0.22}, {0.56, 0.48}, {0.50, 1}}, argbWithAlpha(0xFFFFFFFF, 0.48), 0.018 * s);
    road({{0, 0.66}, {0.28, 0.60}, {0.58, 0.66}, {1, 0.84}}, argbWithAlpha(0xFFFFFFFF, 0.48), 0.018 * s);

    const QPointF route[] = {{0.17, 0.78}, {0.28, 0.62}, {0.45, 0.67}, {0.58, 0.48}, {0.73, 0.51}, {0.84, 0.34}};
    road({route[0], route[1], route[2], route[3], route[4], route[5]}, argbWithAlpha(0xFF000000, 0.44), 0.046 * s);
    // Six points make five segments, so i / 4.0 runs from 0 to 1: the first segment is pure green,
    // the third an even mix and the last pure red.
    for (int i = 0; i < 5; ++i) {
        canvas.setPen(QPen(mixColour(QColor::fromRgba(0xFF22C55E), QColor::fromRgba(0xFFEF4444), i / 4.0), 0.026 * s,
                           Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(at(route[i].x(), route[i].y()), at(route[i + 1].x(), route[i + 1].y()));
    }

    const double k = 0.05 * s;
    canvas.save();
    canvas.translate(at(route[5].x(), route[5].y()));
    // rotate takes degrees, so 0.78 radians becomes about 44.7. With y pointing down this turns
    // clockwise, and the arrow, drawn with its tip up, points to the upper right.
    canvas.rotate(0.78 * 180 / 3.14159265358979323846);
    canvas.setPen(QPen(Qt::white, 0.008 * s));
    canvas.setBrush(QColor::fromRgba(0xFF38BDF8));
    canvas.drawPolygon(QPolygonF({{0, -1.5 * k}, {k, k}, {0, 0.42 * k}, {-k, k}}));
    canvas.restore();

    canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, 0.82), 0.012 * s));
    canvas.setBrush(Qt::NoBrush);
    // The inset exceeds half the pen width (0.006 * s), so the clip does not cut into the border.
    const double inset = 0.008 * s;
    canvas.drawRoundedRect(QRectF(inset, inset, w - 2 * inset, h - 2 * inset), 0.08 * s, 0.08 * s);
    canvas.restore();
}

}  // namespace kestrovan
