/*
 * Draws the rider's descent rate as a vertical bar that fills downwards from its top edge. A frame
 * starts in paint, which takes its geometry from layoutFor and then draws back to front: track,
 * fill, ticks, readout pill. layoutFor samples the rate series, chooses a scale from the
 * recording's highest rate, and places the level, the ticks and the pill against that one scale.
 * Rates stay in feet per second until they are turned into text.
 */
#include "app/overlays/snow_descent_rate_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/module_text.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

SnowTextLine descentReadoutBuild(const QString& text, double fontSize, double s, double maxWidth) {
    return layoutSnowText(text, snowReadoutFont(fontSize, 0.05 * s), fontSize, argbWithAlpha(0xFFFFFFFF, 0.98),
                          std::max(maxWidth, 1.0));
}

// Measures with the same font and letter spacing that descentReadoutBuild lays out with. The two
// must stay in step, or text judged to fit would still be elided.
double descentNaturalWidth(const QString& text, double fontSize, double s) {
    return QFontMetricsF(snowReadoutFont(fontSize, 0.05 * s)).horizontalAdvance(text);
}

}  // namespace

// Rate zero sits at the top edge and scaleMax at the bottom, so a larger rate gives a larger y. In
// a bar 200 tall with its top at 20, rate 5 on a scale of 10 gives 120. The clamp holds the level
// inside the bar, and scaleMax must be above zero.
double SnowDescentRatePainter::yForRate(const QRectF& bar, double scaleMax, double rate) {
    return bar.top() + bar.height() * std::clamp(finiteOr0(rate) / scaleMax, 0.0, 1.0);
}

SnowTextLine SnowDescentRatePainter::fitReadoutText(const QString& text, double maxWidth, double s) {
    double fontSize = std::max(11.2 * s, 10.4);
    const double minFont = std::max(7.8 * s, 7.2);
    double natural = descentNaturalWidth(text, fontSize, s);
    // Shrinks by 8% a step until the text fits or the minimum is reached. With s = 1 the sizes are
    // 11.2, 10.3, 9.5, 8.7, 8.0 and then 7.8.
    while (natural > maxWidth + 0.01 && fontSize > minFont + 0.01) {
        fontSize = std::max(fontSize * 0.92, minFont);
        natural = descentNaturalWidth(text, fontSize, s);
        if (std::abs(fontSize - minFont) < 0.02) break;
    }
    // Still too wide at the minimum, so the size is scaled by the missing ratio: 60 wide in a room
    // of 45 takes 7.8 down to 5.85. It stops at 5.5, and descentReadoutBuild elides what still
    // does not fit. The minimum is at least 7.2, which keeps the clamp's bounds in order.
    if (natural > maxWidth + 0.01 && natural > 0.01) fontSize = std::clamp(maxWidth / natural * fontSize, 5.5, fontSize);
    return descentReadoutBuild(text, fontSize, s, maxWidth);
}

SnowDescentReadoutLayout SnowDescentRatePainter::layoutReadout(bool readoutsOnLeft, const QRectF& content,
                                                               const QString& text, const QRectF& bar, double levelY,
                                                               double s) {
    // x0 and x1 enclose the free band between the content edge and the bar, on whichever side the
    // readouts are.
    const double x0 = readoutsOnLeft ? content.left() + 7 * s : bar.right() + 8 * s;
    const double x1 = readoutsOnLeft ? bar.left() - 8 * s : content.right() - 7 * s;
    const double avail = std::clamp(x1 - x0, 0.0, content.width());
    SnowDescentReadoutLayout layout;
    layout.text = fitReadoutText(text, std::max(avail - 14 * s, 8.0), s);
    // Both width limits come from avail and maxW never drops below minW, as std::clamp requires.
    // With s = 1, avail 100 and text 50 wide, the limits are 40 and 100 and the pill is 64 wide.
    const double minW = std::clamp(avail, 16.0, 40.0);
    const double maxW = std::max(avail, minW);
    const double width = std::clamp(layout.text.width + 14 * s, minW, maxW);
    const double height = clampBetween(layout.text.height + 9 * s, 16, std::max(28 * s, 18.0));
    // The pill keeps its gap to the bar on either side, so a change in text width moves only its
    // far edge.
    const double left = readoutsOnLeft ? x1 - width : x0;
    // The pill is centred on the level but held inside the content. In very short content the
    // lower limit can pass the upper one, which clampBetween accepts and std::clamp does not.
    const double top = clampBetween(levelY - height / 2, content.top() + 3 * s, content.bottom() - 3 * s - height);
    layout.pill = QRectF(left, top, width, height);
    return layout;
}

QString SnowDescentRatePainter::formatDescentRate(double rateFtPerSec) const {
    // 10 ft/s is 3.048 m/s and reads "3 m/s", because formatOneDecimal drops a zero decimal.
    if (unit == SnowVerticalSpeedUnit::metersPerSecond) return formatOneDecimal(rateFtPerSec * 0.3048) + QStringLiteral(" m/s");
    return formatOneDecimal(rateFtPerSec) + QStringLiteral(" ft/s");
}

SnowDescentRatePainter::Layout SnowDescentRatePainter::layoutFor(QSizeF size) const {
    Layout l;
    const double W = size.width(), H = size.height();
    // Written as negated comparisons so that a NaN size is rejected as well. Each early return
    // leaves drawable false, even where some fields are already filled in.
    if (!(W > 2) || !(H > 2)) return l;
    // A canvas 420 high has scale 1, and pixel constants below are multiplied by s. At 120 by 420
    // the margin is 6 and the bar 16.8 wide.
    const double s = std::clamp(H / 420, 0.45, 4.0);
    l.scale = s;
    const double m = std::max(6 * s, 0.035 * std::min(W, H));
    l.content = QRectF(m, m, std::max(W - 2 * m, 1.0), std::max(H - 2 * m, 1.0));
    if (l.content.width() <= 6 || l.content.height() <= 12) return l;
    const bool onLeft = readoutsSide == GaugeMarkingsSide::left;
    const double bw = std::clamp(0.14 * W, 10 * s, 22 * s);
    // The bar goes to the side opposite the readouts, leaving the rest of the width to the pill.
    const double barLeft = onLeft ? l.content.right() - 8 * s - bw : l.content.left() + 8 * s;
    l.bar = QRectF(QPointF(barLeft, l.content.top() + 10 * s), QPointF(barLeft + bw, l.content.bottom() - 10 * s));
    if (bw <= 4 || l.bar.height() <= 8) return l;
    l.drawable = true;

    const std::shared_ptr<const SnowDescentRateSeries> series = descentRateSeriesFor(altitudePoints);
    l.rate = sampleSeriesAt(*series, snapshot.positionMs);
    l.maxRate = series->maxRate;
    // A highest rate of 20 becomes 22 with headroom and rounds up to a scale of 25. A recording
    // without descent still gets 5, since the floor of 4 rounds up too. With fewer than two points
    // the scale is a fixed 10.
    l.scaleMax = series->pointCount >= 2 ? niceRateCeiling(std::max(1.1 * l.maxRate, 4.0)) : 10;
    l.levelY = yForRate(l.bar, l.scaleMax, l.rate);
    l.peak = peakIntensity(l.maxRate, l.rate);

    // Ticks fall on each half step. A scale of 25 has step 5, giving 11 ticks from 0 to 25, six of
    // them major.
    const double step = tickStep(l.scaleMax);
    const double outerX = onLeft ? l.bar.right() : l.bar.left();
    const double outwards = onLeft ? 1 : -1;
    int half = 0;
    // The small allowance keeps the last tick when repeated addition lands just above scaleMax,
    // and the count of 64 bounds the loop whatever the step.
    for (double v = 0; v <= l.scaleMax + 0.0001 && half < 64; v += step / 2, ++half) {
        // Compares with a tolerance because v is a running sum and may miss an exact multiple of
        // step.
        const bool major = std::abs(v / step - std::round(v / step)) < 0.001;
        const double y = yForRate(l.bar, l.scaleMax, v);
        l.ticks.push_back({v, major, QPointF(outerX, y), QPointF(outerX + outwards * (major ? 5 : 2) * s, y)});
    }
    l.readout = layoutReadout(onLeft, l.content, formatDescentRate(l.rate), l.bar, l.levelY, s);
    return l;
}

void SnowDescentRatePainter::paint(QPainter& canvas, QSizeF size) const {
    const Layout l = layoutFor(size);
    if (!l.drawable) return;
    const double s = l.scale, peak = l.peak;
    const QRectF& bar = l.bar;
    const double bw = bar.width();
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);

    // Track.
    canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, 0.10), std::max(1.05 * s, 1.0)));
    canvas.setBrush(argbWithAlpha(0xFF07101E, 0.78));
    canvas.drawRoundedRect(bar, bw / 2, bw / 2);
    if (peak > 0.001) {
        const QColor glow = argbWithAlpha(0xFFBFF7FF, 0.03 + 0.14 * peak);
        // The stroke widens with peak. The bounds below grow by the full width, which covers the
        // stroke's sides and the round caps that reach past both ends of the bar.
        const double width = bw + 7 * s * peak;
        const QPointF top(bar.center().x(), bar.top()), bottom(bar.center().x(), bar.bottom());
        paintBlurredShape(canvas, bar.adjusted(-width, -width, width, width), 6.5 * s * (0.55 + peak), [=](QPainter& p) {
            p.setPen(QPen(glow, width, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(top, bottom);
        });
    }

    // Fill.
    if (l.levelY - bar.top() > 0.5) {
        // This inner save confines the capsule clip to the fill; without the matching restore the
        // ticks and the pill, which lie outside the bar, would be cut away.
        canvas.save();
        QPainterPath capsule;
        capsule.addRoundedRect(bar, bw / 2, bw / 2);
        canvas.setClipPath(capsule, Qt::IntersectClip);
        const QRectF filled(bar.topLeft(), QPointF(bar.right(), l.levelY));
        // The gradient spans the filled part, not the whole bar, so its last colour is always at
        // the current level.
        QLinearGradient gradient(filled.topLeft(), filled.bottomLeft());
        gradient.setColorAt(0.0, argbWithAlpha(0xFFE6FFFB, 0.70));
        gradient.setColorAt(0.55, argbWithAlpha(0xFF67E8F9, 0.52));
        gradient.setColorAt(1.0, argbWithAlpha(0xFF22D3EE, 0.72));
        canvas.fillRect(filled, gradient);
        const QPointF level(bar.center().x(), l.levelY);
        const double radius = (bw + 9 * s) / 2;
        const QColor disc = argbWithAlpha(0xFFFFFFFF, std::clamp(0.05 + 0.22 * peak, 0.0, 0.35));
        paintBlurredShape(canvas, QRectF(level, level).adjusted(-radius, -radius, radius, radius), 7 * s * (0.6 + peak),
                          [=](QPainter& p) {
                              p.setPen(Qt::NoPen);
                              p.setBrush(disc);
                              p.drawEllipse(level, radius, radius);
                          });
        canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, 0.72 + 0.18 * peak), std::max(1.3 * s, 1.2), Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(QPointF(bar.left() + s, l.levelY), QPointF(bar.right() - s, l.levelY));
        canvas.restore();
    }

    // Ticks.
    for (const Tick& tick : l.ticks) {
        canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, tick.major ? 0.36 : 0.22),
                           tick.major ? std::max(1.05 * s, 1.0) : std::max(0.95 * s, 1.0), Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(tick.from, tick.to);
    }

    // Readout pill.
    const QRectF& pill = l.readout.pill;
    const double radius = pill.height() / 2;
    canvas.setBrush(argbWithAlpha(0xFF0F172A, 0.74 + 0.08 * peak));
    canvas.setPen(QPen(argbWithAlpha(0xFF67E8F9, 0.28 + 0.22 * peak), std::max(1.1 * s, 1.0)));
    canvas.drawRoundedRect(pill, radius, radius);
    if (peak > 0.001) {
        // The rim lies s outside the pill, and its corner radius grows by the same s so that the
        // two outlines stay parallel.
        const QRectF rim = pill.adjusted(-s, -s, s, s);
        const QColor rimColour = argbWithAlpha(0xFFFFFFFF, 0.04 + 0.12 * peak);
        paintBlurredShape(canvas, rim.adjusted(-2 * s, -2 * s, 2 * s, 2 * s), 5 * s * (0.55 + peak), [=](QPainter& p) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(rimColour, s));
            p.drawRoundedRect(rim, radius + s, radius + s);
        });
    }
    // Centres the line box rather than the glyphs; drawSnowText works out the baseline inside that
    // box.
    drawSnowText(canvas, l.readout.text,
                 QPointF(pill.left() + (pill.width() - l.readout.text.width) / 2,
                         pill.top() + (pill.height() - l.readout.text.height) / 2));
    canvas.restore();
}

bool SnowDescentRatePainter::shouldRepaint(const CanvasPainter& old) const {
    // A painter of another type gives null, and the first test then asks for a repaint before
    // previous is dereferenced.
    const auto* previous = dynamic_cast<const SnowDescentRatePainter*>(&old);
    return !previous || paintedValueChanged(snapshot.positionMs, previous->snapshot.positionMs) ||
           paintedValueChanged(snapshot.altitudeFt, previous->snapshot.altitudeFt) ||
           !altitudePoints.sharesItemsWith(previous->altitudePoints) || unit != previous->unit ||
           readoutsSide != previous->readoutsSide;
}

}  // namespace kestrovan
