/*
 * Draws a round dial where a small aircraft shape banks with the turn rate and a ball slides
 * sideways with the side force. Painting fits a fixed design to the canvas, puts down the static
 * layer first (face, marks, lettering, tube) and then the aircraft and ball on top. Sizes are
 * mostly fractions of the inner radius, so the parts keep their proportions.
 */
#include "app/overlays/turn_coordinator_gauge_painter.h"

#include "app/overlays/aviation_gauge_painting.h"

#include <QPainter>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>

namespace kestrovan {

TurnCoordinatorGaugePainter::TurnCoordinatorGaugePainter(double turnRateDegPerSec, double gForceX,
                                                         double backgroundOpacity)
    : turnRateDegPerSec_(turnRateDegPerSec), gForceX_(gForceX), backgroundOpacity_(backgroundOpacity) {}

// A rate of 2°/s banks 20°; from 3°/s on it stays at 30°. finiteOr0 comes before the clamp because
// std::clamp would let a NaN through to the canvas rotation.
double TurnCoordinatorGaugePainter::bankDeg() const { return std::clamp(finiteOr0(turnRateDegPerSec_) * 10.0, -30.0, 30.0); }

// The limit is reached at 0.4375 g. With the ball's radius of 0.042 ri its edge then lies 0.217 ri
// from the centre, still inside the tube's half-width of 0.25 ri.
double TurnCoordinatorGaugePainter::ballOffset(double ri) const {
    return std::clamp(finiteOr0(gForceX_) * 0.4 * ri, -0.175 * ri, 0.175 * ri);
}

// Opacity is the one member the static drawing reads, so it belongs in the key; turn rate and side
// force stay out because they move only what is drawn afterwards. A new member used in that
// drawing must be added here.
QString TurnCoordinatorGaugePainter::staticKey() const {
    return staticLayerKey(QStringLiteral("turnCoordinatorGauge"), QSizeF(kGaugeDesignSize, kGaugeDesignSize),
                          {gaugeKeyNumber(backgroundOpacity_, 3)});
}

void TurnCoordinatorGaugePainter::paint(QPainter& canvas, QSizeF size) const {
    paintFittedDesign(canvas, size, [this](QPainter& c, QSizeF s) { paintDesign(c, s); });
}

void TurnCoordinatorGaugePainter::paintDesign(QPainter& canvas, QSizeF designSize) const {
    const auto geometry = gaugeGeometryFor(designSize);
    if (!geometry) return;
    const GaugeGeometry g = *geometry;
    const double ri = g.innerRadius;
    const QPointF c0 = g.center;
    const QColor& ink = gauge_palette::scale;

    paintStaticLayer(canvas, staticKey(), designSize, [&](QPainter& c) {
        clipToGauge(c, g, [&] {
            drawBezelAndFace(c, g, backgroundOpacity_);
            drawRadialLine(c, g, -45, 0.7 * ri, 0.85 * ri, ink, 3);
            drawRadialLine(c, g, -135, 0.7 * ri, 0.85 * ri, ink, 3);
            // The floor of 10 takes over once ri falls below about 83.
            const double letter = std::max(10.0, 0.12 * ri);
            drawCenteredText(c, c0 + QPointF(0.55 * ri, -0.55 * ri), ink, 700, QStringLiteral("L"), letter);
            drawCenteredText(c, c0 + QPointF(-0.55 * ri, -0.55 * ri), ink, 700, QStringLiteral("R"), letter);
            c.save();
            c.setPen(QPen(ink, 3));
            c.drawLine(c0 + QPointF(0, -0.7 * ri), c0 + QPointF(0, -0.85 * ri));
            const QRectF tube(c0.x() - 0.25 * ri, c0.y() + 0.45 * ri - 0.06 * ri, 0.5 * ri, 0.12 * ri);
            c.setPen(QPen(QColor(0x4A, 0x4A, 0x4A), 2));
            c.setBrush(QColor(0x1A, 0x1A, 0x1A));
            c.drawRoundedRect(tube, 0.06 * ri, 0.06 * ri);
            c.setPen(QPen(ink, 2));
            // Marks 0.072 ri either side of the centre leave a gap of 0.03 ri beside a centred
            // ball.
            for (double x : {-0.072 * ri, 0.072 * ri})
                c.drawLine(QPointF(c0.x() + x, tube.top() - 2), QPointF(c0.x() + x, tube.bottom() + 2));
            c.restore();
            const double s = std::max(8.0, 0.08 * ri);
            drawCenteredText(c, c0 + QPointF(0, 0.7 * ri), ink, 700, QStringLiteral("TURN COORDINATOR"), s);
            // The 0.8 applies after the floor of 8, so these two captions can shrink to 6.4.
            drawCenteredText(c, c0 + QPointF(0, 0.82 * ri), ink, 500, QStringLiteral("2 MIN"), 0.8 * s);
            drawCenteredText(c, c0 + QPointF(0, -0.75 * ri), ink, 500, QStringLiteral("NO PITCH"), 0.8 * s);
        });
    });

    drawInsideGauge(canvas, [&] {
        canvas.save();
        // Moving the origin before rotating makes the aircraft bank about its own middle, 0.15 ri
        // above the dial's centre. The restore below keeps the ball out of that rotation.
        canvas.translate(c0 + QPointF(0, -0.15 * ri));
        canvas.rotate(bankDeg());
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(gauge_palette::needle);
        canvas.drawEllipse(QPointF(0, 0), 0.04 * ri, 0.15 * ri);
        canvas.drawPolygon(QPolygonF({{-0.45 * ri, 0}, {-0.1 * ri, -0.03 * ri}, {-0.1 * ri, 0.03 * ri}}));
        canvas.drawPolygon(QPolygonF({{0.45 * ri, 0}, {0.1 * ri, -0.03 * ri}, {0.1 * ri, 0.03 * ri}}));
        canvas.drawPolygon(QPolygonF({{-0.12 * ri, 0.12 * ri}, {0, 0.15 * ri}, {0.12 * ri, 0.12 * ri}}));
        canvas.restore();

        const double r = 0.042 * ri;
        // Same height as the tube's centre line, so only the x position varies.
        const QPointF ball = c0 + QPointF(ballOffset(ri), 0.45 * ri);
        // The focal point sits a quarter radius up and left, which puts the lightest grey there
        // and makes the disc look round.
        QRadialGradient shade(ball, r, ball + QPointF(-r / 4, -r / 4));
        shade.setColorAt(0, QColor(0x4A, 0x4A, 0x4A));
        shade.setColorAt(0.5, QColor(0x2A, 0x2A, 0x2A));
        shade.setColorAt(1, QColor(0x0A, 0x0A, 0x0A));
        canvas.save();
        canvas.setBrush(shade);
        canvas.setPen(QPen(QColor(0x5A, 0x5A, 0x5A), 1));
        canvas.drawEllipse(ball, r, r);
        canvas.restore();
    });
}

// Raw inputs are compared, not the clamped bank and offset; a painter of another type fails the
// cast and forces a repaint.
bool TurnCoordinatorGaugePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const TurnCoordinatorGaugePainter*>(&old);
    return !p || paintedValueChanged(p->turnRateDegPerSec_, turnRateDegPerSec_) ||
           paintedValueChanged(p->gForceX_, gForceX_) || paintedValueChanged(p->backgroundOpacity_, backgroundOpacity_);
}

}  // namespace kestrovan
