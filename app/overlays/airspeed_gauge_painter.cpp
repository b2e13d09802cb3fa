/*
 * Draws a round airspeed dial whose scale, coloured arcs and numerals follow the user's unit and
 * limits. Speeds and limits are stored in knots, and angles are always computed from knots; the
 * display unit only decides where marks fall and what text is shown. Painting has two stages: a
 * keyed static layer with face, arcs and marks, then the needle, hub and optional readout on top.
 * What the static layer draws must therefore be reflected in its key.
 */
#include "app/overlays/airspeed_gauge_painter.h"

#include "app/util/enum_text.h"
#include "app/overlays/aviation_gauge_painting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

struct UnitSteps {
    // Display units per knot: multiply to show a speed, divide to get back to knots.
    double factor;
    const char* caption;
    // Mark spacing in display units. Medium and major must be multiples of minor, or the scale
    // loop would step over them.
    int minor, medium, major;
};

UnitSteps stepsFor(AviationAirspeedUnit unit) {
    switch (unit) {
    case AviationAirspeedUnit::mph: return {1.150779448, "MPH", 5, 10, 20};
    case AviationAirspeedUnit::kph: return {1.852, "KPH", 10, 20, 40};
    // Knots leaves the switch for the return below, which also serves a value without a case.
    case AviationAirspeedUnit::knots: break;
    }
    return {1.0, "KNOTS", 5, 10, 20};
}

}  // namespace

double airspeedUnitFactor(AviationAirspeedUnit unit) { return stepsFor(unit).factor; }

AirspeedBands airspeedBandsInDisplayUnit(const AviationOverlaySettings& settings) {
    const double f = airspeedUnitFactor(settings.airspeedUnit);
    const AirspeedBands& b = settings.airspeedBands;
    AirspeedBands d = b;  // assigned field by field: copyWith would normalise the converted limits again
    d.min = b.min * f;
    d.max = b.max * f;
    d.whiteStart = b.whiteStart * f;
    d.whiteEnd = b.whiteEnd * f;
    d.greenStart = b.greenStart * f;
    d.greenEnd = b.greenEnd * f;
    d.yellowStart = b.yellowStart * f;
    d.yellowEnd = b.yellowEnd * f;
    d.redStart = b.redStart * f;
    return d;
}

AirspeedGaugePainter::AirspeedGaugePainter(double airspeedKnots, AviationOverlaySettings settings, bool compact)
    : airspeedKnots_(airspeedKnots), settings_(std::move(settings)), compact_(compact) {}

// Linear over 300° and not clamped. With limits 40 and 200, 120 knots gives 80 / 160 * 300 - 150 =
// 0°, the three o'clock position; angles grow clockwise. Needs max to differ from min.
double AirspeedGaugePainter::dialAngleDeg(double knots) const {
    const AirspeedBands& b = settings_.airspeedBands;
    return (knots - b.min) / (b.max - b.min) * 300.0 - 150.0;
}

double AirspeedGaugePainter::needleAngleDeg() const {
    const AirspeedBands& b = settings_.airspeedBands;
    // The clamp holds the needle at the ends of the scale, while readoutText still shows the
    // unclamped speed.
    return dialAngleDeg(std::clamp(finiteOr0(airspeedKnots_), b.min, b.max));
}

std::vector<AirspeedGaugePainter::ScaleMark> AirspeedGaugePainter::scaleMarks() const {
    const UnitSteps steps = stepsFor(settings_.airspeedUnit);
    const AirspeedBands d = airspeedBandsInDisplayUnit(settings_);
    std::vector<ScaleMark> marks;
    // Rounds the lower limit up to a multiple of the minor step: 42 with step 5 starts at 45. The
    // remainder tests below rely on this.
    const int first = static_cast<int>(std::ceil(d.min / steps.minor)) * steps.minor;
    for (int v = first; v <= d.max; v += steps.minor) {
        ScaleMark mark;
        mark.value = v;
        // Back to knots, because the dial angle is defined on the knot limits: a 100 MPH mark sits
        // at about 86.9 knots.
        mark.angleDeg = dialAngleDeg(v / steps.factor);
        // Largest step first, since a multiple of 20 is also a multiple of 10.
        mark.kind = v % steps.major == 0    ? MarkKind::major
                    : v % steps.medium == 0 ? MarkKind::medium
                                            : MarkKind::minor;
        // A compact dial numbers every second major mark: in knots 40 and 80 get numerals, 20 and
        // 60 do not.
        mark.numeral = mark.kind == MarkKind::major && (!compact_ || v % (2 * steps.major) == 0);
        marks.push_back(mark);
    }
    return marks;
}

QString AirspeedGaugePainter::unitCaption() const { return QString::fromLatin1(stepsFor(settings_.airspeedUnit).caption); }

QString AirspeedGaugePainter::readoutText() const {
    return gaugeReadoutInteger(airspeedKnots_ * airspeedUnitFactor(settings_.airspeedUnit));
}

// Must cover the settings the static layer reads: compact mode, unit, opacity and limits. Add any
// new setting drawn there, or a changed look would keep the same key. The speed stays out because
// only the needle and readout use it.
QString AirspeedGaugePainter::staticKey() const {
    const AirspeedBands& b = settings_.airspeedBands;
    QStringList parts{gaugeKeyFlag(compact_), enumText(settings_.airspeedUnit),
                      gaugeKeyNumber(settings_.gaugeBackgroundOpacity, 3)};
    for (double limit : {b.min, b.max, b.whiteStart, b.whiteEnd, b.greenStart, b.greenEnd, b.yellowStart, b.yellowEnd,
                         b.redStart})
        parts << gaugeKeyNumber(limit, 2);
    return staticLayerKey(QStringLiteral("airspeedGauge"), QSizeF(kGaugeDesignSize, kGaugeDesignSize), parts);
}

void AirspeedGaugePainter::paint(QPainter& canvas, QSizeF size) const {
    paintFittedDesign(canvas, size, [this](QPainter& c, QSizeF s) { paintDesign(c, s); });
}

void AirspeedGaugePainter::paintDesign(QPainter& canvas, QSizeF designSize) const {
    const auto geometry = gaugeGeometryFor(designSize);
    // Without a usable geometry nothing is drawn, not even the static layer.
    if (!geometry) return;
    const GaugeGeometry g = *geometry;
    const double ri = g.innerRadius;

    paintStaticLayer(canvas, staticKey(), designSize, [&](QPainter& c) {
        clipToGauge(c, g, [&] {
            drawBezelAndFace(c, g, settings_.gaugeBackgroundOpacity);
            const AirspeedBands& b = settings_.airspeedBands;
            const double w = 0.05 * ri;
            auto band = [&](double from, double to, double radius, QColor colour) {
                c.save();
                // The stroke is centred on the radius, reaching w / 2 to either side, and flat
                // caps make the arc end exactly at its limits.
                c.setPen(QPen(colour, w, Qt::SolidLine, Qt::FlatCap));
                c.setBrush(Qt::NoBrush);
                const QRectF box(g.center.x() - radius, g.center.y() - radius, 2 * radius, 2 * radius);
                // Qt's arcs run counter-clockwise in 1/16°; dial angles run clockwise.
                const double start = dialAngleDeg(from);
                // On a 40 to 200 knot scale, a band from 120 to 160 has start 0° and sweep 75°, so
                // drawArc gets 0 and -1200.
                const double sweep = dialAngleDeg(to) - start;
                c.drawArc(box, static_cast<int>(std::lround(-start * 16)), static_cast<int>(std::lround(-sweep * 16)));
                c.restore();
            };
            // White has its own radius so that it can overlap green in speed without hiding it: it
            // covers 0.855 to 0.905 of ri, green and yellow 0.915 to 0.965.
            band(b.whiteStart, b.whiteEnd, 0.88 * ri, QColor(0xF0, 0xF0, 0xF0));
            band(b.greenStart, b.greenEnd, 0.94 * ri, QColor(0x22, 0xC5, 0x5E));
            band(b.yellowStart, b.yellowEnd, 0.94 * ri, QColor(0xEA, 0xB3, 0x08));
            // One line across both rings, from the inner edge of the white one to the outer edge
            // of the green one.
            drawRadialLine(c, g, dialAngleDeg(b.redStart), 0.88 * ri - w / 2, 0.94 * ri + w / 2,
                           QColor(0xDC, 0x26, 0x26), 4);
            for (const ScaleMark& mark : scaleMarks()) {
                const double length = mark.kind == MarkKind::major ? 0.12 * ri : mark.kind == MarkKind::medium ? 0.08 * ri : 0.04 * ri;
                const double width = mark.kind == MarkKind::major ? 2.5 : mark.kind == MarkKind::medium ? 1.5 : 1;
                // Marks share an outer end at 0.82 ri, inside the white ring, and longer ones grow
                // towards the centre.
                drawRadialLine(c, g, mark.angleDeg, 0.82 * ri - length, 0.82 * ri, gauge_palette::scale, width);
                if (mark.numeral)
                    drawCenteredText(c, g.at(mark.angleDeg, 0.6 * ri), gauge_palette::scale, 800,
                                     QString::number(mark.value),
                                     compact_ ? std::max(8.0, 0.11 * ri) : std::max(10.0, 0.14 * ri));
            }
            // The compact dial drops both captions, and showsReadout() drops the digital readout
            // for it too.
            if (!compact_) {
                const double size = std::max(8.0, 0.09 * ri);
                drawCenteredText(c, g.center + QPointF(0, 0.18 * ri), gauge_palette::scale, 700,
                                 QStringLiteral("AIRSPEED"), size);
                drawCenteredText(c, g.center + QPointF(0, 0.32 * ri), gauge_palette::scale, 700, unitCaption(), size);
            }
        });
    });

    drawInsideGauge(canvas, [&] {
        // drawNeedle is given radians, whereas drawRadialLine above is given degrees. The hub
        // follows so that it covers the pivot.
        drawNeedle(canvas, g.center, needleAngleDeg() * std::numbers::pi / 180.0, 0.7 * ri, 0.15 * ri, 0.04 * ri);
        drawNeedleHub(canvas, g.center, 0.08 * ri);
        if (showsReadout()) {
            const QSizeF box(0.5 * ri, 0.22 * ri);
            // Y grows downwards, so the box is centred 0.25 ri above the middle of the dial.
            const QRectF rect(g.center + QPointF(-box.width() / 2, -0.25 * ri - box.height() / 2), box);
            drawDigitalReadout(canvas, gauge_palette::readoutGreen, rect, readoutText(),
                               std::max(12.0, 0.7 * box.height()));
        }
    });
}

// A different painter type makes the cast null and forces a repaint. Settings are compared as a
// whole, so toggling the readout also repaints although it is not in staticKey().
bool AirspeedGaugePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* previous = dynamic_cast<const AirspeedGaugePainter*>(&old);
    return !previous || paintedValueChanged(previous->airspeedKnots_, airspeedKnots_) ||
           previous->compact_ != compact_ || !(previous->settings_ == settings_);
}

}  // namespace kestrovan
