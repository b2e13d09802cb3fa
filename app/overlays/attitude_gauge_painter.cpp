/*
 * Draws an artificial horizon from a pitch, a roll and a background opacity. paint scales the
 * fixed design square into the box and hands over to paintDesign, which lays down the cached bezel
 * and face, then the card that shifts with pitch and turns with roll, then the bank scale that
 * turns without shifting, and last the fixed pointer and aircraft symbol. These groups are
 * bracketed by save and restore, so the fixed symbol starts from untilted design coordinates.
 */
#include "app/overlays/attitude_gauge_painter.h"

#include "app/overlays/aviation_gauge_painting.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>

namespace kestrovan {

AttitudeGaugePainter::AttitudeGaugePainter(double pitchDeg, double rollDeg, double backgroundOpacity)
    : pitchDeg_(pitchDeg), rollDeg_(rollDeg), backgroundOpacity_(backgroundOpacity) {}

// Canvas y grows downward, so a positive pitch lowers the horizon: 20° on a face of radius 200
// gives 20 / 10 * 0.15 * 200 = 60 units.
double AttitudeGaugePainter::horizonOffset(double pitchDeg, double ri) { return finiteOr0(pitchDeg) / 10.0 * 0.15 * ri; }

// Pitch and roll stay out of the key because the recorded layer does not depend on them; with them
// in it, a moving gauge would keep recording new layers. An opacity of 0.5 gives
// "attitudeGauge|480|480|0.500".
QString AttitudeGaugePainter::staticKey() const {
    return staticLayerKey(QStringLiteral("attitudeGauge"), QSizeF(kGaugeDesignSize, kGaugeDesignSize),
                          {gaugeKeyNumber(backgroundOpacity_, 3)});
}

void AttitudeGaugePainter::paint(QPainter& canvas, QSizeF size) const {
    paintFittedDesign(canvas, size, [this](QPainter& c, QSizeF s) { paintDesign(c, s); });
}

void AttitudeGaugePainter::paintDesign(QPainter& canvas, QSizeF designSize) const {
    const auto geometry = gaugeGeometryFor(designSize);
    if (!geometry) return;
    const GaugeGeometry g = *geometry;
    const double ri = g.innerRadius;
    const double roll = finiteOr0(rollDeg_);
    const double d = horizonOffset(pitchDeg_, ri);
    const QColor white(0xFF, 0xFF, 0xFF);

    paintStaticLayer(canvas, staticKey(), designSize, [&](QPainter& c) {
        clipToGauge(c, g, [&] { drawBezelAndFace(c, g, backgroundOpacity_); });
    });

    // Only the horizon card can reach past the face, so only it is clipped (to the face).
    drawInsideGauge(canvas, [&] {
        canvas.save();
        canvas.translate(g.center);
        // The origin is moved to the centre before the rotation, so the card turns about the
        // middle of the gauge. A positive roll turns it clockwise on screen.
        canvas.rotate(roll);
        QPainterPath face;
        face.addEllipse(QPointF(0, 0), ri, ri);
        // Intersecting keeps a clip the canvas already carries, which the default replace mode
        // would drop.
        canvas.setClipPath(face, Qt::IntersectClip);
        canvas.setPen(Qt::NoPen);
        canvas.fillRect(QRectF(-1.5 * ri, d - 1.5 * ri, 3 * ri, 1.5 * ri), QColor(0x1A, 0x5F, 0xB4));
        canvas.fillRect(QRectF(-1.5 * ri, d, 3 * ri, 1.5 * ri), QColor(0x7A, 0x4A, 0x1A));
        canvas.setPen(QPen(white, 2));
        canvas.drawLine(QPointF(-ri, d), QPointF(ri, d));
        for (int p : {-30, -20, -10, 10, 20, 30}) {
            // Uses the same 0.15 ri per 10° as horizonOffset, so the rung equal to the current
            // pitch crosses the centre: at pitch 10, d is 0.15 ri and the +10 rung lands on y = 0.
            const double y = d - p / 10.0 * 0.15 * ri;
            const double h = std::abs(p) == 10 ? 0.3 * ri : 0.4 * ri;
            canvas.setPen(QPen(white, std::abs(p) == 10 ? 1.5 : 2));
            canvas.drawLine(QPointF(-h, y), QPointF(h, y));
            const QString label = QString::number(std::abs(p));
            const double size = std::max(8.0, 0.08 * ri);
            drawCenteredText(canvas, QPointF(-h - 0.08 * ri, y), white, 700, label, size);
            drawCenteredText(canvas, QPointF(h + 0.08 * ri, y), white, 700, label, size);
        }
        canvas.restore();

        canvas.save();
        canvas.translate(g.center);
        canvas.rotate(roll);
        const GaugeGeometry local{{0, 0}, g.radius, ri};
        canvas.setPen(QPen(white, 2));
        canvas.setBrush(Qt::NoBrush);
        const double r = 0.85 * ri;
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from 3 o'clock.
        // Starting at 150° and sweeping back 120° ends at 30°, which spans the ticks from -60 to
        // 60 across the top.
        canvas.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 150 * 16, -120 * 16);
        for (int bank : {-60, -45, -30, -20, -10, 0, 10, 20, 30, 45, 60}) {
            const bool major = std::abs(bank) != 10 && std::abs(bank) != 20;
            const double length = major ? 0.08 * ri : 0.05 * ri;
            // Dial angle 0 is 3 o'clock, so subtracting 90 puts bank 0 at 12 o'clock. The local
            // geometry is centred on (0, 0) because the canvas has already been moved to the
            // centre.
            drawRadialLine(canvas, local, bank - 90.0, r - length, r, white, major ? 2 : 1.5);
        }
        canvas.restore();

        // From here the roll no longer applies, so the pointer stays upright and the bank scale
        // turns behind it.
        canvas.save();
        canvas.setPen(QPen(gauge_palette::outline, 1.5));
        canvas.setBrush(QColor(0xFF, 0xD8, 0x4D));
        canvas.drawPolygon(QPolygonF({g.center + QPointF(0, -0.76 * ri), g.center + QPointF(-0.065 * ri, -0.9 * ri),
                                      g.center + QPointF(0.065 * ri, -0.9 * ri)}));
        canvas.setPen(QPen(gauge_palette::amber, 4, Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(g.center + QPointF(-0.45 * ri, 0), g.center + QPointF(-0.15 * ri, 0));
        canvas.drawLine(g.center + QPointF(0.15 * ri, 0), g.center + QPointF(0.45 * ri, 0));
        canvas.setPen(QPen(gauge_palette::amber, 3, Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(g.center + QPointF(-0.45 * ri, 0), g.center + QPointF(-0.45 * ri, 0.08 * ri));
        canvas.drawLine(g.center + QPointF(0.45 * ri, 0), g.center + QPointF(0.45 * ri, 0.08 * ri));
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(gauge_palette::amber);
        canvas.drawEllipse(g.center, 0.03 * ri, 0.03 * ri);
        canvas.restore();
    });
}

bool AttitudeGaugePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const AttitudeGaugePainter*>(&old);
    // A painter of another type makes the cast null, and that test has to come first because the
    // comparisons read through p.
    return !p || paintedValueChanged(p->pitchDeg_, pitchDeg_) || paintedValueChanged(p->rollDeg_, rollDeg_) ||
           paintedValueChanged(p->backgroundOpacity_, backgroundOpacity_);
}

}  // namespace kestrovan
