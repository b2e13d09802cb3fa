/*
 * Draws a vertical speed dial with a needle and a digital readout, in a full or a compact layout.
 * The needle angle, the readout text and its colour all start from the same clamped rate, the last
 * two after rounding it to steps of 5. The scale and captions form a static layer keyed by layout
 * and opacity; needle, hub and readout are drawn over it on each paint.
 */
#include "app/overlays/vertical_speed_gauge_painter.h"

#include "app/overlays/aviation_gauge_painting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

// One scale mark: value sets its angle, label is the unsigned figure in hundreds of feet per
// minute, and major makes the mark longer and thicker.
struct VsiTick {
    int value;
    const char* label;
    bool major;
};

constexpr VsiTick kTicks[] = {{0, "0", true},        {500, "5", false},    {1000, "10", true},
                              {1500, "15", false},   {2000, "20", true},   {-500, "5", false},
                              {-1000, "10", true},   {-1500, "15", false}, {-2000, "20", true}};

// Non-finite input becomes 0 before the clamp, so an infinite rate rests the needle at zero and
// not at an end of the scale.
double clampedRate(double fpm) { return std::clamp(finiteOr0(fpm), -2000.0, 2000.0); }

}  // namespace

VerticalSpeedGaugePainter::VerticalSpeedGaugePainter(double verticalSpeedFpm, double backgroundOpacity, bool compact)
    : verticalSpeedFpm_(verticalSpeedFpm), backgroundOpacity_(backgroundOpacity), compact_(compact) {}

// 1000 ft/min gives -75° and -2000 gives +150°, leaving a 60° gap on the left between the two ends
// of the scale.
double VerticalSpeedGaugePainter::needleAngleDeg() const { return dialAngleDeg(clampedRate(verticalSpeedFpm_)); }

// Clamping first is enough to keep the result in range, as 2000 is itself a multiple of 5. A rate
// of -2 rounds to zero, -3 to -5.
double VerticalSpeedGaugePainter::roundedRate() const { return std::round(clampedRate(verticalSpeedFpm_) / 5.0) * 5.0; }

QString VerticalSpeedGaugePainter::readoutText() const {
    if (!std::isfinite(verticalSpeedFpm_)) return QStringLiteral("--");
    // Converting to an integer also drops the sign of a negative zero, so -2 reads "0" and not
    // "-0".
    const long long r = std::llround(roundedRate());
    return r > 0 ? QStringLiteral("+%1").arg(r) : QString::number(r);
}

// Judged on the rounded rate so that colour and figure agree: -2 shows "0" in green, -3 shows "-5"
// in red.
QColor VerticalSpeedGaugePainter::readoutColour() const {
    return roundedRate() < 0 ? gauge_palette::readoutRed : gauge_palette::readoutGreen;
}

// Both members that the static drawing reads are in the key; the rate is not, since it affects
// only the parts drawn on top.
QString VerticalSpeedGaugePainter::staticKey() const {
    return staticLayerKey(QStringLiteral("verticalSpeedGauge"), QSizeF(kGaugeDesignSize, kGaugeDesignSize),
                          {gaugeKeyFlag(compact_), gaugeKeyNumber(backgroundOpacity_, 3)});
}

void VerticalSpeedGaugePainter::paint(QPainter& canvas, QSizeF size) const {
    paintFittedDesign(canvas, size, [this](QPainter& c, QSizeF s) { paintDesign(c, s); });
}

void VerticalSpeedGaugePainter::paintDesign(QPainter& canvas, QSizeF designSize) const {
    const auto geometry = gaugeGeometryFor(designSize);
    if (!geometry) return;
    const GaugeGeometry g = *geometry;
    const double ri = g.innerRadius;
    const QColor& ink = gauge_palette::scale;

    paintStaticLayer(canvas, staticKey(), designSize, [&](QPainter& c) {
        clipToGauge(c, g, [&] {
            drawBezelAndFace(c, g, backgroundOpacity_);
            for (const VsiTick& tick : kTicks) {
                const double angle = dialAngleDeg(tick.value);
                const double length = tick.major ? 0.12 * ri : 0.06 * ri;
                drawRadialLine(c, g, angle, 0.92 * ri - length, 0.92 * ri, ink, tick.major ? 2.5 : 1.5);
                // Compact keeps every mark but labels only 0, 10 and 20. The test also holds for
                // negative values, where -500 % 1000 is -500.
                if (compact_ && tick.value % 1000 != 0) continue;
                // Labels sit 0.1 ri inside the inner end of their mark: at 0.7 ri for major ones,
                // 0.76 ri for the others.
                drawCenteredText(c, g.at(angle, 0.92 * ri - length - 0.1 * ri), ink, 800,
                                 QString::fromLatin1(tick.label),
                                 compact_ ? std::max(8.0, 0.09 * ri) : std::max(10.0, 0.12 * ri));
            }
            if (!compact_) {
                const double big = std::max(10.0, 0.1 * ri);
                const double small = std::max(8.0, 0.08 * ri);
                drawCenteredText(c, g.center + QPointF(-0.4 * ri, -0.25 * ri), ink, 700, QStringLiteral("UP"), big);
                drawCenteredText(c, g.center + QPointF(-0.4 * ri, 0.25 * ri), ink, 700, QStringLiteral("DN"), big);
                drawCenteredText(c, g.center + QPointF(0.15 * ri, 0.15 * ri), ink, 700,
                                 QStringLiteral("VERTICAL SPEED"), small);
                drawCenteredText(c, g.center + QPointF(0.15 * ri, 0.28 * ri), ink, 700,
                                 QStringLiteral("100 FEET PER MIN"), small);
            }
        });
    });

    drawInsideGauge(canvas, [&] {
        // The angle goes to drawNeedle in radians, while the scale marks above pass degrees.
        drawNeedle(canvas, g.center, needleAngleDeg() * std::numbers::pi / 180.0, 0.7 * ri, 0.15 * ri, 0.04 * ri);
        drawNeedleHub(canvas, g.center, 0.08 * ri);
        const QSizeF box = compact_ ? QSizeF(0.42 * ri, 0.16 * ri) : QSizeF(0.5 * ri, 0.2 * ri);
        const double centreY = compact_ ? -0.38 * ri : -0.45 * ri;
        const double font = compact_ ? std::max(8.0, 0.62 * box.height()) : std::max(10.0, 0.65 * box.height());
        // The box is centred above the hub and drawn last, so it stays readable when the needle
        // points straight up, at 1200 ft/min.
        const QRectF rect(g.center + QPointF(-box.width() / 2, centreY - box.height() / 2), box);
        drawDigitalReadout(canvas, readoutColour(), rect, readoutText(), font);
    });
}

// The layout flag counts as well, because it changes the scale labels, the captions and the
// readout box.
bool VerticalSpeedGaugePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const VerticalSpeedGaugePainter*>(&old);
    return !p || paintedValueChanged(p->verticalSpeedFpm_, verticalSpeedFpm_) ||
           paintedValueChanged(p->backgroundOpacity_, backgroundOpacity_) || p->compact_ != compact_;
}

}  // namespace kestrovan
