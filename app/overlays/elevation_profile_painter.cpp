/*
 * Paints altitude against time as a line with a filled area below it, a cross-hair at the current
 * position and optional altitude and speed texts. geometryFor() splits the box into an inner
 * rectangle and a smaller plot, leaving a band above and below for the texts. axesFor() then maps
 * time and altitude onto that plot, and sampledPoints() thins the curve to suit the width. The
 * area is filled with one colour or with a gradient whose colours come from the speeds of the
 * separate track list.
 */
#include "app/overlays/elevation_profile_painter.h"

#include "app/telemetry/series_interpolation.h"
#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/module_text.h"
#include "app/overlays/snow_painting.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

const QColor kProfileCursorCyan = QColor::fromRgba(0xFF67E8F9);
const QColor kProfileDot = QColor::fromRgba(0xFFF8FAFC);

QString profileRoundedText(double value, const char* unit) {
    return sportReadoutInteger(value) + QLatin1Char(' ') + QLatin1String(unit);
}

// The two lines have separate extents because paint() runs the vertical one over the plot's height
// and the horizontal one over the wider inner rectangle. The dot comes last to cover the crossing.
// The canvas is left with no pen and the dot's brush set.
void paintProfileCursor(QPainter& canvas, const QRectF& vertical, double horizontalLeft, double horizontalRight,
                        QPointF centre, double s) {
    canvas.setPen(QPen(argbWithAlpha(0xFF67E8F9, 0.84), 1.5 * s));
    canvas.drawLine(QPointF(centre.x(), vertical.top()), QPointF(centre.x(), vertical.bottom()));
    canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, 0.55), 1.2 * s));
    canvas.drawLine(QPointF(horizontalLeft, centre.y()), QPointF(horizontalRight, centre.y()));
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(kProfileDot);
    canvas.drawEllipse(centre, 4 * s, 4 * s);
}

}  // namespace

// Times outside the curve stick to the plot's edges. With t0 = 1000 and span = 4000, time 2000
// falls a quarter of the way across. The span must not be zero, which axesFor() sees to.
double DirtbikeAltitudeGraphPainter::Axes::xAt(double timeMs) const {
    return plot.left() + std::clamp((finiteOr0(timeMs) - t0) / span, 0.0, 1.0) * plot.width();
}

// Screen y grows downwards, so height is subtracted from the bottom. With a0 = 500 and range =
// 200, an altitude of 550 lies a quarter of the way up.
double DirtbikeAltitudeGraphPainter::Axes::yAt(double altitudeFt) const {
    return plot.bottom() - std::clamp((finiteOr0(altitudeFt) - a0) / range, 0.0, 1.0) * plot.height();
}

// For a 400 by 140 box the scale is 1, the inner rectangle 374 by 110, each band 17.6 and the plot
// 74.8 high.
DirtbikeAltitudeGraphPainter::Geometry DirtbikeAltitudeGraphPainter::geometryFor(QSizeF size) {
    Geometry g;
    const double s = std::clamp(size.height() / 140, 0.6, 4.0);
    g.scale = s;
    g.inner = QRectF(13 * s, 14 * s, std::max(size.width() - 26 * s, 1.0), std::max(size.height() - 30 * s, 1.0));
    // Too small to split: returns before the plot is set, so callers that paint must check
    // drawable first.
    if (g.inner.width() <= 2 || g.inner.height() <= 2) return g;
    double band = std::max(12 * s, 0.16 * g.inner.height());
    const double reserve = std::max(24 * s, 0.35 * g.inner.height());
    const double room = std::max(g.inner.height() - reserve, 0.0);
    // Shrinks both bands equally so the plot keeps its reserve. At height 40 the inner height is
    // 22 and the reserve 14.4, so the bands drop from 7.2 to 3.8 each.
    if (2 * band > room && band > 0) band *= room / (2 * band);
    g.plot = QRectF(QPointF(g.inner.left(), g.inner.top() + band), QPointF(g.inner.right(), g.inner.bottom() - band));
    g.drawable = g.plot.height() > 2;
    return g;
}

DirtbikeAltitudeGraphPainter::Axes DirtbikeAltitudeGraphPainter::axesFor(const QRectF& plot) const {
    Axes axes;
    axes.plot = plot;
    if (altitudePoints.size() < 2) return axes;
    axes.t0 = finiteOr0(altitudePoints.front().ctsMs);
    const double span = finiteOr0(altitudePoints.back().ctsMs) - axes.t0;
    // Avoids a division by almost zero when the points share one time; the range below gets the
    // same treatment. A flat track at 300 ft thus has a range of 1 and lies on the plot's bottom
    // edge.
    axes.span = std::abs(span) < 0.01 ? 1 : span;
    double lo = finiteOr0(altitudePoints.front().altitudeFt), hi = lo;
    // Scans the full list rather than the thinned samples, so a peak that sampling skips still
    // counts towards the scale.
    for (const TelemetryAltitudePoint& p : altitudePoints) {
        lo = std::min(lo, finiteOr0(p.altitudeFt));
        hi = std::max(hi, finiteOr0(p.altitudeFt));
    }
    axes.a0 = lo;
    axes.range = std::abs(hi - lo) < 0.01 ? 1 : hi - lo;
    return axes;
}

std::size_t DirtbikeAltitudeGraphPainter::samplingStep(std::size_t pointCount, double innerWidth) {
    // The upper bound keeps the conversion to an integer in range, and a width that is not finite
    // falls back to the 32-column minimum.
    const double rounded = std::isfinite(innerWidth) ? std::round(std::clamp(innerWidth, 0.0, 1e9)) : 0.0;
    const auto columns = std::max<std::size_t>(32, static_cast<std::size_t>(rounded));
    // Whole-number division: 4000 points over 374 columns gives a step of 10, while 700 points
    // give 1 and are all kept. There can be almost twice as many samples as columns.
    return std::max<std::size_t>(1, pointCount / columns);
}

std::vector<TelemetryAltitudePoint> DirtbikeAltitudeGraphPainter::sampledPoints(double innerWidth) const {
    const std::size_t n = altitudePoints.size();
    const std::size_t k = samplingStep(n, innerWidth);
    std::vector<TelemetryAltitudePoint> samples;
    samples.reserve(n / k + 2);
    for (std::size_t i = 0; i < n; i += k) samples.push_back(altitudePoints[i]);
    // Adds the last point when the step jumps over it, so the curve reaches its end. With 101
    // points and a step of 3 the loop stops at index 99, and index 100 is added here.
    if (n > 0 && (n - 1) % k != 0) samples.push_back(altitudePoints.back());
    return samples;
}

// Works out the same point as paint(), including the plot's centre when there are fewer than two
// points; keep the two in step.
QPointF DirtbikeAltitudeGraphPainter::cursorAt(QSizeF size) const {
    const Geometry g = geometryFor(size);
    if (altitudePoints.size() < 2) return g.plot.center();
    const Axes axes = axesFor(g.plot);
    return {axes.xAt(snapshot.positionMs), axes.yAt(snapshot.altitudeFt)};
}

// Runs from green at 0 through yellow at 0.5 to red at 1, by HSL conversion. Chroma is 0.7728 and
// m is 0.1936, so 0 gives (49, 246, 49) and 1 gives (246, 49, 49).
QColor DirtbikeAltitudeGraphPainter::speedHueColor(double v) {
    const double hue = (1 - std::clamp(finiteOr0(v), 0.0, 1.0)) * 120;
    const double saturation = 0.92, lightness = 0.58;
    const double chroma = (1 - std::abs(2 * lightness - 1)) * saturation;
    const double h = hue / 60;
    const double x = chroma * (1 - std::abs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    // The hue ends at 120, so three branches are enough; the last is reached only at h = 2, where
    // x is 0.
    if (h < 1) r = chroma, g = x;
    else if (h < 2) r = x, g = chroma;
    else g = chroma, b = x;
    const double m = lightness - chroma / 2;
    const auto level = [m](double c) { return static_cast<int>(std::lround(std::clamp(c + m, 0.0, 1.0) * 255)); };
    return QColor(level(r), level(g), level(b));
}

double DirtbikeAltitudeGraphPainter::gradientSpeedNormAt(double timeMs) const {
    const double value = interpolateTimeSeries(
        trackPoints.items(), trackPoints.size(), timeMs, [](const TelemetryTrackPoint& p) { return p.ctsMs; },
        [](const TelemetryTrackPoint& p) { return p.speedNorm; }, 0.0001);
    return std::clamp(finiteOr0(value), 0.0, 1.0);
}

// Gives no gradient when there are too few samples, too short a span or fewer than two usable
// stops; paint() then falls back to plain green.
std::optional<QGradientStops> DirtbikeAltitudeGraphPainter::speedGradientFor(
    const std::vector<TelemetryAltitudePoint>& samples) const {
    if (samples.size() < 2) return std::nullopt;
    const double first = samples.front().ctsMs;
    const double span = samples.back().ctsMs - first;
    // The negated form also rejects a NaN span.
    if (!(std::abs(span) >= 0.0001)) return std::nullopt;
    QGradientStops stops;
    for (const TelemetryAltitudePoint& p : samples) {
        double d = std::clamp(finiteOr0((p.ctsMs - first) / span), 0.0, 1.0);
        // Stops must strictly ascend. A second sample at 0.5 moves to 0.5005, and one that cannot
        // move because the last stop is already at 1 is dropped.
        if (!stops.isEmpty() && d <= stops.back().first) {
            d = std::clamp(stops.back().first + 0.0005, 0.0, 1.0);
            if (d <= stops.back().first) continue;
        }
        QColor colour = speedHueColor(gradientSpeedNormAt(p.ctsMs));
        colour.setAlphaF(static_cast<float>(std::clamp(finiteOr0(fillOpacity), 0.0, 1.0)));
        stops.append({d, colour});
    }
    if (stops.size() < 2) return std::nullopt;
    if (stops.front().first > 0) stops.prepend({0.0, stops.front().second});
    if (stops.back().first < 1) stops.append({1.0, stops.back().second});
    return stops;
}

QString DirtbikeAltitudeGraphPainter::formatProfileAltitude() const {
    // Altitude is kept in feet and converted only for the text, 1000 ft becoming 304.8 m; the axes
    // stay in feet whatever the unit.
    return altitudeUnit == DirtbikeAltitudeUnit::meters ? profileRoundedText(snapshot.altitudeFt * 0.3048, "m")
                                                        : profileRoundedText(snapshot.altitudeFt, "ft");
}

QString DirtbikeAltitudeGraphPainter::formatProfileSpeed() const {
    return speedUnit == SpeedometerUnit::kph ? profileRoundedText(snapshot.speedKmh, "kph")
                                             : profileRoundedText(snapshot.speedMph, "mph");
}

QPointF DirtbikeAltitudeGraphPainter::readoutLabelTopLeft(const QRectF& inner, QSizeF label, double bandBottom,
                                                          double bandTop, QPointF anchor) {
    const double x = clampBetween(anchor.x() - label.width() / 2, inner.left(), inner.right() - label.width());
    const double upper = bandBottom - label.height();
    // Tests the limits first because std::clamp needs them in order. In a band from 14 to 27.6, a
    // label 10 high may start as low as 17.6. One 16 high does not fit: it is centred at 12.8,
    // then moved down to the inner top at 14.
    double y = bandTop <= upper ? std::clamp(anchor.y() - label.height() / 2, bandTop, upper) : (bandTop + upper) / 2;
    // A label taller than R has no place inside it: it hangs from R's top.
    y = label.height() > inner.height() ? inner.top() : std::clamp(y, inner.top(), inner.bottom() - label.height());
    return {x, y};
}

double DirtbikeAltitudeGraphPainter::readoutFontSize(const Geometry& geometry) {
    // The first term is a floor for low boxes: at height 40 it gives 6 where 12% of the inner
    // height would be 2.64. At height 140 the second wins with 13.2.
    return std::max(10 * geometry.scale, 0.12 * geometry.inner.height());
}

void DirtbikeAltitudeGraphPainter::paintReadoutLabel(QPainter& canvas, const Geometry& geometry, const QColor& colour,
                                                     const QString& text, double bandBottom, double bandTop,
                                                     QPointF anchor) const {
    const double fontSize = readoutFontSize(geometry);
    const SnowTextLine line = layoutSnowText(text, snowReadoutFont(fontSize, 0, 700), fontSize, colour);
    // One line without an ellipsis: a text wider than R is not drawn.
    if (line.width > geometry.inner.width()) return;
    drawSnowText(canvas, line,
                 readoutLabelTopLeft(geometry.inner, QSizeF(line.width, line.height), bandBottom, bandTop, anchor));
}

void DirtbikeAltitudeGraphPainter::paintReadouts(QPainter& canvas, const Geometry& g, double cursorX) const {
    const double s = g.scale;
    const QRectF& r = g.inner;
    const QRectF& p = g.plot;
    if (showAltitudeReadout) {
        const double gap = std::max(4 * s, 0.03 * p.height());
        // The band is passed bottom edge first, then top edge; the same holds for the speed text
        // below.
        paintReadoutLabel(canvas, g, argbWithAlpha(0xFFFFFFFF, 0.92), formatProfileAltitude(), p.top() - gap, r.top(),
                          QPointF(cursorX, (r.top() + p.top()) / 2));
    }
    if (showSpeedReadout) {
        const double gap = std::max(2 * s, 1.0);
        paintReadoutLabel(canvas, g, argbWithAlpha(0xFFFFFFFF, 0.82), formatProfileSpeed(), r.bottom(), p.bottom() + gap,
                          QPointF(cursorX, (p.bottom() + gap + r.bottom()) / 2));
    }
}

void DirtbikeAltitudeGraphPainter::paint(QPainter& canvas, QSizeF size) const {
    const Geometry g = geometryFor(size);
    if (!g.drawable) return;
    const double s = g.scale;
    const QRectF& r = g.inner;
    const QRectF& p = g.plot;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    if (altitudePoints.size() < 2) {
        const QPointF c = p.center();
        paintProfileCursor(canvas, p, p.left(), p.right(), c, s);
        paintReadouts(canvas, g, c.x());
        canvas.restore();
        return;
    }

    const Axes axes = axesFor(p);
    // Two or more points always yield at least two samples, so front() and back() are valid from
    // here on.
    const std::vector<TelemetryAltitudePoint> samples = sampledPoints(r.width());
    QPainterPath line;
    line.moveTo(axes.xAt(samples.front().ctsMs), axes.yAt(samples.front().altitudeFt));
    for (std::size_t i = 1; i < samples.size(); ++i) line.lineTo(axes.xAt(samples[i].ctsMs), axes.yAt(samples[i].altitudeFt));
    const double firstX = axes.xAt(samples.front().ctsMs);
    const double lastX = axes.xAt(samples.back().ctsMs);
    QPainterPath fill = line;
    // Closes the area at the inner rectangle's bottom, not the plot's, so even the lowest point
    // has colour below it.
    fill.lineTo(lastX, r.bottom());
    fill.lineTo(firstX, r.bottom());
    fill.closeSubpath();

    // This nested save limits the rounded clip to the curve and cursor; the texts are painted
    // after it is undone.
    canvas.save();
    QPainterPath clip;
    clip.addRoundedRect(r, 8 * s, 8 * s);
    canvas.setClipPath(clip);
    const double opacity = std::clamp(finiteOr0(fillOpacity), 0.0, 1.0);
    QBrush brush;
    if (fillMode == DirtbikeAltitudeFillMode::solid || samples.size() < 2) {
        QColor solid = fillColor;
        // Replaces the colour's own alpha, so fillOpacity alone decides how strong the area is.
        solid.setAlphaF(static_cast<float>(opacity));
        brush = solid;
    } else {
        const double xa = std::min(firstX, lastX), xb = std::max(firstX, lastX);
        const std::optional<QGradientStops> stops = speedGradientFor(samples);
        // The stops run from first to last sample, so the gradient must cover exactly the same x
        // range; below half a unit it is not used.
        if (stops && xb - xa >= 0.5) {
            QLinearGradient gradient(QPointF(xa, r.top()), QPointF(xb, r.top()));
            gradient.setStops(*stops);
            gradient.setSpread(QGradient::PadSpread);
            brush = gradient;
        } else {
            QColor green = speedHueColor(0);
            green.setAlphaF(static_cast<float>(opacity));
            brush = green;
        }
    }
    canvas.fillPath(fill, brush);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, 0.88), 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    canvas.drawPath(line);
    // Uses the snapshot's altitude rather than the curve's, so the dot can stand off the line.
    const QPointF cursor(axes.xAt(snapshot.positionMs), axes.yAt(snapshot.altitudeFt));
    paintProfileCursor(canvas, p, r.left(), r.right(), cursor, s);
    canvas.restore();

    paintReadouts(canvas, g, cursor.x());
    canvas.restore();
}

bool DirtbikeAltitudeGraphPainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* previous = dynamic_cast<const DirtbikeAltitudeGraphPainter*>(&old);
    if (!previous) return true;
    const TelemetrySnapshot& was = previous->snapshot;
    // Covers each value that paint() reads. A new field that affects the picture must be added
    // here, or a change to it alone will not ask for a repaint.
    return paintedValueChanged(snapshot.positionMs, was.positionMs) ||
           paintedValueChanged(snapshot.altitudeFt, was.altitudeFt) ||
           paintedValueChanged(snapshot.speedMph, was.speedMph) || paintedValueChanged(snapshot.speedKmh, was.speedKmh) ||
           fillColor != previous->fillColor || paintedValueChanged(fillOpacity, previous->fillOpacity) ||
           fillMode != previous->fillMode || altitudeUnit != previous->altitudeUnit || speedUnit != previous->speedUnit ||
           showAltitudeReadout != previous->showAltitudeReadout || showSpeedReadout != previous->showSpeedReadout ||
           !trackPoints.sharesItemsWith(previous->trackPoints) || !altitudePoints.sharesItemsWith(previous->altitudePoints);
}

}  // namespace kestrovan
