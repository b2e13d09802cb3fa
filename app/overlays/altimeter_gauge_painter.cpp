/*
 * Draws a two-needle altimeter with a digital readout, all in feet. One clamped altitude drives
 * both needles: the long one turns once per 1000 ft and the short one once per 10,000 ft, over a
 * shared scale of ten numerals. The face, marks and captions form a keyed static layer, and the
 * parts that move with altitude are painted over it. Angles are in degrees, clockwise, with -90 at
 * the top where the zero is.
 */
#include "app/overlays/altimeter_gauge_painter.h"

#include "app/overlays/aviation_gauge_painting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

// std::fmod keeps the sign of the value, so a negative remainder is moved up by one modulus: -3
// with modulus 10 gives 7.
double positiveRemainder(double value, double modulus) {
    const double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}

}  // namespace

AltimeterGaugePainter::AltimeterGaugePainter(double altitudeFt, double backgroundOpacity)
    : altitudeFt_(altitudeFt), backgroundOpacity_(backgroundOpacity) {}

// Altitudes below zero show as 0, and so does NaN, because its comparison is false.
double AltimeterGaugePainter::shownAltitude() const { return altitudeFt_ > 0 ? altitudeFt_ : 0.0; }

double AltimeterGaugePainter::longNeedleAngleDeg() const {
    // At 2500 ft this is 25, remainder 5, so 5 * 36 - 90 = 90°, straight down at the numeral 5.
    return positiveRemainder(finiteOr0(shownAltitude()) / 100.0, 10.0) * 36.0 - 90.0;
}

double AltimeterGaugePainter::shortNeedleAngleDeg() const {
    // At 2500 ft this is 2.5 * 36 - 90 = 0°, halfway between the numerals 2 and 3. 12,500 ft gives
    // the same angles, so only the readout tells them apart.
    return positiveRemainder(finiteOr0(shownAltitude()) / 1000.0, 10.0) * 36.0 - 90.0;
}

QString AltimeterGaugePainter::readoutText() const {
    // NaN compares false, so it reaches the readout as "--" rather than as 0.
    return gaugeReadoutInteger(std::isnan(altitudeFt_) ? altitudeFt_ : shownAltitude());
}

// Opacity is the one setting the static layer depends on. Altitude stays out because needles and
// readout are drawn outside that layer.
QString AltimeterGaugePainter::staticKey() const {
    return staticLayerKey(QStringLiteral("altimeterGauge"), QSizeF(kGaugeDesignSize, kGaugeDesignSize),
                          {gaugeKeyNumber(backgroundOpacity_, 3)});
}

void AltimeterGaugePainter::paint(QPainter& canvas, QSizeF size) const {
    paintFittedDesign(canvas, size, [this](QPainter& c, QSizeF s) { paintDesign(c, s); });
}

void AltimeterGaugePainter::paintDesign(QPainter& canvas, QSizeF designSize) const {
    const auto geometry = gaugeGeometryFor(designSize);
    if (!geometry) return;
    const GaugeGeometry g = *geometry;
    const double ri = g.innerRadius;

    paintStaticLayer(canvas, staticKey(), designSize, [&](QPainter& c) {
        clipToGauge(c, g, [&] {
            drawBezelAndFace(c, g, backgroundOpacity_);
            for (int i = 0; i < 50; ++i) {
                // Fifty marks lie 7.2° apart, starting at the top. Each fifth one carries a
                // numeral from 0 to 9, so one mark is 20 ft on the long needle and 200 ft on the
                // short one.
                const double angle = i / 50.0 * 360.0 - 90.0;
                const bool major = i % 5 == 0;
                const double length = major ? 0.1 * ri : 0.05 * ri;
                drawRadialLine(c, g, angle, 0.92 * ri - length, 0.92 * ri, gauge_palette::scale, major ? 2.5 : 1);
                if (major)
                    drawCenteredText(c, g.at(angle, 0.72 * ri), gauge_palette::scale, 800, QString::number(i / 5),
                                     std::max(12.0, 0.14 * ri));
            }
            const double size = std::max(8.0, 0.09 * ri);
            drawCenteredText(c, g.center + QPointF(0, 0.22 * ri), gauge_palette::scale, 700,
                             QStringLiteral("ALTITUDE"), size);
            drawCenteredText(c, g.center + QPointF(0, 0.35 * ri), gauge_palette::scale, 700, QStringLiteral("FEET"),
                             size);
        });
    });

    drawInsideGauge(canvas, [&] {
        const double toRad = std::numbers::pi / 180.0;
        // The short needle goes first so that the long one lies over it, and the hub then covers
        // both pivots.
        drawNeedle(canvas, g.center, shortNeedleAngleDeg() * toRad, 0.45 * ri, 0.1 * ri, 0.06 * ri);
        drawNeedle(canvas, g.center, longNeedleAngleDeg() * toRad, 0.7 * ri, 0.12 * ri, 0.035 * ri);
        drawNeedleHub(canvas, g.center, 0.08 * ri);
        const QSizeF box(0.55 * ri, 0.22 * ri);
        // Centred 0.35 ri above the middle of the dial, as y grows downwards.
        const QRectF rect(g.center + QPointF(-box.width() / 2, -0.35 * ri - box.height() / 2), box);
        drawDigitalReadout(canvas, gauge_palette::readoutGreen, rect, readoutText(), std::max(12.0, 0.7 * box.height()));
    });
}

bool AltimeterGaugePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const AltimeterGaugePainter*>(&old);
    // The null test must come first, since the comparisons after it read through p. The stored
    // altitude is compared, not the clamped one.
    return !p || paintedValueChanged(p->altitudeFt_, altitudeFt_) ||
           paintedValueChanged(p->backgroundOpacity_, backgroundOpacity_);
}

}  // namespace kestrovan
