#include "app/overlays/heading_gauge_painter.h"

#include "app/overlays/aviation_gauge_painting.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace kestrovan {

HeadingGaugePainter::HeadingGaugePainter(double headingDeg, double backgroundOpacity)
    : headingDeg_(headingDeg), backgroundOpacity_(backgroundOpacity) {}

// Rounds first and wraps after, so 359.6 becomes 360 and then "000°". The remainder keeps the sign
// of n, hence the added 360: −10 gives 350.
QString HeadingGaugePainter::readoutText() const {
    if (!std::isfinite(headingDeg_)) return QStringLiteral("--");
    const long long n = std::llround(headingDeg_);
    const long long m = ((n % 360) + 360) % 360;
    return QStringLiteral("%1°").arg(m, 3, 10, QLatin1Char('0'));
}

// Expects the multiples of 30 below 360 that paintDesign() passes. Other than the four letters,
// labels are tens of degrees: 30 reads "3" and 330 reads "33".
QString HeadingGaugePainter::cardLabel(int h) {
    switch (h) {
    case 0: return QStringLiteral("N");
    case 90: return QStringLiteral("E");
    case 180: return QStringLiteral("S");
    case 270: return QStringLiteral("W");
    default: return QString::number(h / 10);
    }
}

// The heading is left out because nothing in the static layer depends on it. The opacity has to be
// in, as it changes the face.
QString HeadingGaugePainter::staticKey() const {
    return staticLayerKey(QStringLiteral("headingGauge"), QSizeF(kGaugeDesignSize, kGaugeDesignSize),
                          {gaugeKeyNumber(backgroundOpacity_, 3)});
}

void HeadingGaugePainter::paint(QPainter& canvas, QSizeF size) const {
    paintFittedDesign(canvas, size, [this](QPainter& c, QSizeF s) { paintDesign(c, s); });
}

void HeadingGaugePainter::paintDesign(QPainter& canvas, QSizeF designSize) const {
    const auto geometry = gaugeGeometryFor(designSize);
    if (!geometry) return;
    const GaugeGeometry g = *geometry;
    const double ri = g.innerRadius;
    // Without a finite heading the card rests with N at the top, while the readout shows "--".
    const double heading = finiteOr0(headingDeg_);

    // The card's disc looks the same at every heading, so it belongs to the static layer.
    paintStaticLayer(canvas, staticKey(), designSize, [&](QPainter& c) {
        clipToGauge(c, g, [&] {
            drawBezelAndFace(c, g, backgroundOpacity_);
            c.setPen(Qt::NoPen);
            c.setBrush(QColor(0x1A, 0x1A, 0x1A));
            c.drawEllipse(g.center, 0.92 * ri, 0.92 * ri);
        });
    });

    drawInsideGauge(canvas, [&] {
        canvas.save();
        canvas.translate(g.center);
        // Turning the card backwards brings the current heading to the top: at 90 the E, drawn at
        // the right, moves up under the pointer.
        canvas.rotate(-heading);
        const GaugeGeometry card{{0, 0}, g.radius, ri};
        for (int h = 0; h < 360; h += 5) {
            const bool major = h % 30 == 0;
            const bool medium = h % 10 == 0;
            const double length = major ? 0.12 * ri : medium ? 0.08 * ri : 0.04 * ri;
            // Zero degrees points right, so 90 is taken off to put north at the top. Ticks share
            // their outer end at the disc's edge and grow inwards.
            drawRadialLine(canvas, card, h - 90.0, 0.92 * ri - length, 0.92 * ri, gauge_palette::scale,
                           major ? 2.5 : medium ? 1.5 : 1);
            if (!major) continue;
            const bool cardinal = h % 90 == 0;
            canvas.save();
            // Moves the origin to the label's place first, so the turn that follows spins the text
            // about its own middle and does not shift it round the card.
            canvas.translate(card.at(h - 90.0, 0.7 * ri));
            canvas.rotate(heading);  // labels stay upright on screen
            // With ri = 100 the cardinal letters are 12 * 1.2 = 14.4 high and the numbers 12.
            drawCenteredText(canvas, QPointF(0, 0), h == 0 ? gauge_palette::amber : gauge_palette::scale, 800,
                             cardLabel(h), cardinal ? std::max(0.12 * ri, 10.0) * 1.2 : std::max(10.0, 0.12 * ri));
            canvas.restore();
        }
        canvas.restore();

        canvas.save();
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(gauge_palette::amber);
        canvas.drawPolygon(QPolygonF({g.center + QPointF(0, -0.95 * ri), g.center + QPointF(-0.06 * ri, -0.82 * ri),
                                      g.center + QPointF(0.06 * ri, -0.82 * ri)}));
        canvas.setPen(QPen(gauge_palette::amber, 3, Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(g.center + QPointF(0, -0.25 * ri), g.center + QPointF(0, 0.15 * ri));
        canvas.drawLine(g.center + QPointF(-0.25 * ri, 0), g.center + QPointF(0.25 * ri, 0));
        canvas.drawLine(g.center + QPointF(-0.1 * ri, 0.12 * ri), g.center + QPointF(0.1 * ri, 0.12 * ri));
        canvas.setPen(Qt::NoPen);
        // Filled by the amber brush set for the pointer, which the lines in between leave
        // untouched.
        canvas.drawEllipse(g.center + QPointF(0, -0.25 * ri), 0.03 * ri, 0.03 * ri);
        canvas.restore();

        // The box spans 0.34 to 0.54 ri below the centre, between the aircraft figure, which ends
        // at 0.15, and the labels at 0.7.
        const QSizeF box(0.45 * ri, 0.2 * ri);
        const QRectF rect(g.center + QPointF(-box.width() / 2, 0.44 * ri - box.height() / 2), box);
        drawDigitalReadout(canvas, gauge_palette::readoutGreen, rect, readoutText(), std::max(12.0, 0.7 * box.height()));
    });
}

// A painter of another type gives a null cast and so a repaint.
bool HeadingGaugePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const HeadingGaugePainter*>(&old);
    return !p || paintedValueChanged(p->headingDeg_, headingDeg_) ||
           paintedValueChanged(p->backgroundOpacity_, backgroundOpacity_);
}

}  // namespace kestrovan
