/*
 * Turns a clip's shared list of keyframe spans, plus a few view values, into the rail band drawn
 * on a canvas. Painting runs in horizontal strips, and the whole span pass is repeated inside each
 * strip's clip. That pass maps source times to x, then picks a glow, a line with chevrons or a
 * locked band for each span. The repaint test compares the same inputs, so new span data has to
 * arrive as a new list.
 */
#include "app/widgets/timeline_panel/reframe_rail_painter.h"

#include "app/widgets/timeline_panel/timeline_paint.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {
namespace {

QPen roundPen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

// A sine between two alphas: phase 0 gives 0.13, 0.25 the peak of 0.16 and 0.75 the low of 0.10.
// Phase 1 equals phase 0 again, so a looping flow has no jump.
double ReframeRailPainter::pulse(double phase) {
    return 0.1 + 0.06 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * phase));
}

void ReframeRailPainter::paint(QPainter& canvas, QSizeF size) const {
    const double w = size.width(), h = size.height();
    // The negated comparison also turns away a NaN width.
    if (!(w > 0) || !spans) return;
    // The raster engine hands every fill of more than about a hundred scan spans to its worker
    // threads, which costs far more than the fill itself for shapes this small. Painted in strips of
    // at most 30 device rows, each shape stays below that, and a rail with hundreds of keyframes
    // paints in well under a frame.
    const double rowsPerUnit = std::max(std::abs(canvas.deviceTransform().m22()), 1e-3);
    // Whole units per strip, at least one: at device scale 2 a strip is 15 units, so a rail 40
    // units high is painted in strips of 15, 15 and 10.
    const double strip = std::max(1.0, std::floor(30 / rowsPerUnit));
    for (double top = 0; top < h; top += strip) {
        canvas.save();
        // Intersecting keeps the clip the caller has set in force; replacing it would let the rail
        // paint outside the exposed area.
        canvas.setClipRect(QRectF(-1, top, w + 2, std::min(strip, h - top)), Qt::IntersectClip);
        paintSpans(canvas, w, h);
        canvas.restore();
    }
}

void ReframeRailPainter::paintSpans(QPainter& canvas, double w, double h) const {
    const double mid = h / 2;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    for (const auto& span : *spans) {
        // With sourceInMs 2000 and 0.1 px per ms, a span from 3000 to 5000 ms lands on x 100 to
        // 300. Clamping cuts off what the clip's trim hides; a span wholly outside shrinks to zero
        // width and is skipped below.
        const double x0 = std::clamp((span.startMs - sourceInMs) * pxPerMs, 0.0, w);
        const double x1 = std::clamp((span.endMs - sourceInMs) * pxPerMs, 0.0, w);
        if (!(x1 - x0 > 0.5)) continue;
        const bool hot = active && span.kind == ReframeSpanKind::changing;
        // Stretches before the first and after the last keyframe get no line, just the glow. They
        // are handled before the lock test, so a locked one shows no amber band either.
        if (span.head || span.tail) {
            if (hot) paintReframeSpanGlow(canvas, mid, x0, x1);
            continue;
        }
        if (span.locked) {
            paintLockedSpan(canvas, hot, mid, x0, x1, h);
            continue;
        }
        if (hot) paintReframeSpanGlow(canvas, mid, x0, x1);
        paintReframeSpanLine(canvas, hot, mid, x0, x1);
    }
    canvas.restore();
}

bool ReframeRailPainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* o = dynamic_cast<const ReframeRailPainter*>(&old);
    if (!o) return true;
    return paintedValueChanged(phase, o->phase) || animating != o->animating || active != o->active ||
           paintedValueChanged(pxPerMs, o->pxPerMs) || paintedValueChanged(sourceInMs, o->sourceInMs) ||
           spans != o->spans;
}

void ReframeRailPainter::paintReframeSpanGlow(QPainter& canvas, double mid, double x0, double x1) const {
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(rgba(cyan, animating ? pulse(phase) : 0.1));
    // The radius is half the 32 unit height, which rounds the ends into half circles.
    canvas.drawRoundedRect(QRectF(QPointF(x0, mid - 16), QPointF(x1, mid + 16)), 16, 16);
}

void ReframeRailPainter::paintReframeSpanLine(QPainter& canvas, bool hot, double mid, double x0, double x1) const {
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(roundPen(rgba(cyan, hot ? 1.0 : 0.8), hot ? 3.5 : 2.5));
    canvas.drawLine(QPointF(x0 + 4, mid), QPointF(x1 - 4, mid));
    if (active) paintReframeChevrons(canvas, hot, mid, x0 + 8, x1 - 8);
}

void ReframeRailPainter::paintReframeChevrons(QPainter& canvas, bool hot, double mid, double a, double b) const {
    // The caller has already taken 8 off either end, so chevrons need a span at least 30 wide.
    if (b - a < 14) return;
    constexpr double kStep = 34;
    // Phase 0.5 shifts the row by 17. At phase 1 the shift is a full step, which puts each chevron
    // where its successor stood at phase 0, so the flow looks continuous.
    const double d = animating && hot ? phase * kStep : 0;
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(roundPen(hot ? QColor::fromRgba(brightCyan) : rgba(cyan, 0.6), 2));
    for (double x = a + d; x <= b; x += kStep) {
        QPainterPath chevron;
        chevron.moveTo(x - 3.5, mid - 5);
        chevron.lineTo(x + 2, mid);
        chevron.lineTo(x - 3.5, mid + 5);
        canvas.drawPath(chevron);
    }
}

void ReframeRailPainter::paintLockedSpan(QPainter& canvas, bool hot, double mid, double x0, double x1,
                                         double height) const {
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(rgba(amber, hot && animating ? pulse(phase) : 0.1));
    canvas.drawRect(QRectF(QPointF(x0, 0), QPointF(x1, height)));

    canvas.setBrush(Qt::NoBrush);
    QPen line(QColor::fromRgba(amber), 5);
    line.setCapStyle(Qt::RoundCap);
    canvas.setPen(line);
    canvas.drawLine(QPointF(x0 + 4, mid), QPointF(x1 - 4, mid));

    canvas.setPen(QPen(rgba(amber, 0.65), 2));
    // On a span from 0 to 100 the ticks fall at 18, 40, 62 and 84; the next, at 106, is past the
    // limit of 92.
    for (double x = x0 + 18; x < x1 - 8; x += 22) canvas.drawLine(QPointF(x, mid - 6), QPointF(x, mid + 6));

    if (x1 - x0 >= 30) paintLockBadge(canvas, (x0 + x1) / 2, mid - 14);
}

void ReframeRailPainter::paintLockBadge(QPainter& canvas, double cx, double cy) {
    const QColor amberColor = QColor::fromRgba(amber);
    const QColor ground = QColor::fromRgba(badgeGround);

    // Camera body, with its top edge where the viewfinder sits.
    const QRectF body(cx - 10, cy + 1 - 6.5, 20, 13);
    QPen outline(amberColor, 1.6);
    outline.setJoinStyle(Qt::RoundJoin);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(ground);
    canvas.drawRoundedRect(body, 2.5, 2.5);
    canvas.setPen(outline);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRoundedRect(body, 2.5, 2.5);

    QPainterPath viewfinder;
    viewfinder.moveTo(cx - 5, cy - 5.5);
    viewfinder.lineTo(cx - 2.5, cy - 9);
    viewfinder.lineTo(cx + 2.5, cy - 9);
    viewfinder.lineTo(cx + 5, cy - 5.5);
    viewfinder.closeSubpath();
    canvas.fillPath(viewfinder, amberColor);

    canvas.setPen(QPen(amberColor, 1.6));
    canvas.drawEllipse(QPointF(cx, cy + 2), 3.4, 3.4);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(amberColor);
    canvas.drawEllipse(QPointF(cx, cy + 2), 1.2, 1.2);

    // The padlock's body is filled with the amber brush and without a pen, both still set from the
    // lens dot above.
    canvas.drawRoundedRect(QRectF(QPointF(cx + 6, cy + 4), QPointF(cx + 13, cy + 10)), 1.3, 1.3);

    // Shackle: up, a clockwise half circle bulging upwards, and down again.
    QPainterPath shackle;
    shackle.moveTo(cx + 7.5, cy + 4);
    shackle.lineTo(cx + 7.5, cy + 2.8);
    // The arc starts at the left middle of its box, at cy + 2.8, exactly where the line before it
    // ended, so no extra joining segment appears.
    shackle.arcTo(QRectF(cx + 7.5, cy + 0.8, 4, 4), 180, -180);
    shackle.lineTo(cx + 11.5, cy + 4);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(roundPen(ground, 1.1));
    canvas.drawPath(shackle);
}

}  // namespace kestrovan
