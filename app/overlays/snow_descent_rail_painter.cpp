/*
 * Draws a vertical rail on which a marker shows the current altitude between the lowest and
 * highest of the profile, with a speed-coloured fill above it, a trail, a burst on reaching high
 * speed, readout pills and a drop counter. paint gathers the values of one instant into a Frame,
 * and the paint helpers draw from that. The pill and counter layouts work from the size alone and
 * repeat the geometry and altitude steps, so they line up with the Frame only while both use the
 * same functions. Nothing is kept between paints: every picture follows from the painter's fields.
 */
#include "app/overlays/snow_descent_rail_painter.h"

#include "app/telemetry/snow_descent_rate_series.h"
#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/module_text.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace kestrovan {

// Values worked out once per paint and shared by the paint helpers. s is the size factor, whereas
// scale is the altitude range that maps feet to a height on the rail.
struct SnowDescentRailPainter::Frame {
    QSizeF size;
    Geometry geometry;
    double s = 1;
    double intensity = 0;
    AltitudeScale scale;
    double t = 0;
    double altitude = 0;  // smoothed, ft
    double y = 0;         // the marker's height
    double cx = 0;
    double railWidth = 0;
    double speedNorm = 0;
    QColor speedColour;
    double phase = 0, strength = 0;
    QColor accent;
    double dropFt = 0;
};

namespace {

// frac(sin(...) · 43758.5453): the spray's scatter, a pure function of the streak and the frame bucket.
double railSprayHash(double a, double b) {
    const double z = std::sin(a * 12.9898 + b * 78.233) * 43758.5453;
    // The fractional part lies in [0, 1), so the result lies in [-1, 1) and scatters to both sides
    // of zero.
    return 2 * (z - std::floor(z)) - 1;
}

struct RailReadoutBand {
    double x0, x1, avail;
};
// The free band between the rail and the outer edge on the readouts' side, `railGap` from the rail and
// `edgeGap` from the edge.
RailReadoutBand railReadoutBand(const SnowDescentRailPainter::Geometry& g, bool readoutsRight, double railGap,
                                double edgeGap) {
    const double x0 = readoutsRight ? g.rail.right() + railGap : g.outer.left() + edgeGap;
    const double x1 = readoutsRight ? g.outer.right() - edgeGap : g.rail.left() - railGap;
    // In a narrow overlay x1 can fall left of x0; avail is then 0, and callers must test it before
    // using the edges.
    return {x0, x1, std::clamp(x1 - x0, 0.0, g.outer.width())};
}

QPainterPath railRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

SnowDescentRailPainter::Geometry SnowDescentRailPainter::geometryFor(QSizeF size, GaugeMarkingsSide readoutsSide) {
    Geometry g;
    const double W = size.width(), H = size.height();
    // Sizes of 2 or less, and NaN, get the default geometry.
    if (!(W > 2) || !(H > 2)) return g;
    // The layout is measured at a height of 460, where s is 1; a height of 920 gives 2. The limits
    // keep very small and very large overlays between 0.45 and 4.
    const double s = std::clamp(H / 460, 0.45, 4.0);
    g.scale = s;
    const double m = std::max(6 * s, 0.035 * std::min(W, H));
    g.outer = QRectF(m, m, std::max(W - 2 * m, 1.0), std::max(H - 2 * m, 1.0));
    if (g.outer.width() <= 6 || g.outer.height() <= 6) return g;
    g.cornerRadius = 10 * s;
    const double w = std::clamp(0.14 * W, 10 * s, 24 * s);
    // The rail stands on the side opposite the readouts, which leaves the rest of the width as one
    // free band for them.
    const double left = readoutsSide == GaugeMarkingsSide::left ? g.outer.right() - g.cornerRadius - w
                                                                : g.outer.left() + g.cornerRadius;
    g.rail = QRectF(QPointF(left, g.outer.top() + 13 * s), QPointF(left + w, g.outer.bottom() - 13 * s));
    g.drawable = g.rail.height() > 8 && g.rail.width() > 4;
    return g;
}

double SnowDescentRailPainter::intensity() const { return std::clamp(finiteOr0(visualIntensity), 0.0, 1.0); }

// Scans the whole profile, not just the part already played, so the rail's ends stay put during
// playback. With fewer than two points the default scale is returned.
SnowDescentRailPainter::AltitudeScale SnowDescentRailPainter::altitudeScale() const {
    AltitudeScale scale;
    if (altitudePoints.size() < 2) return scale;
    scale.lo = scale.hi = finiteOr0(altitudePoints.front().altitudeFt);
    for (const TelemetryAltitudePoint& p : altitudePoints) {
        scale.lo = std::min(scale.lo, finiteOr0(p.altitudeFt));
        scale.hi = std::max(scale.hi, finiteOr0(p.altitudeFt));
    }
    scale.range = scale.hi - scale.lo;
    // A profile flatter than 0.01 ft counts as having no range, which keeps yForAltitude from
    // dividing by almost nothing.
    scale.valid = std::abs(scale.range) > 0.01;
    return scale;
}

double SnowDescentRailPainter::yForAltitude(const QRectF& rail, const AltitudeScale& scale, double altitudeFt) {
    // Without a usable range the marker rests at the middle of the rail.
    if (!scale.valid) return rail.center().y();
    // The highest altitude maps to the top, since y grows downwards. On a scale from 1000 to 3000
    // ft, 2500 ft gives 0.75, a quarter of the way down; altitudes beyond the scale stop at the
    // rail's ends.
    const double y = rail.bottom() - rail.height() * std::clamp((finiteOr0(altitudeFt) - scale.lo) / scale.range, 0.0, 1.0);
    return std::clamp(y, rail.top(), rail.bottom());
}

std::optional<double> SnowDescentRailPainter::profileAltitudeAt(double timeMs) const {
    if (altitudePoints.empty()) return std::nullopt;
    return altitudeAt(altitudePoints.items(), timeMs);
}

// Averages the profile at 120 ms before, at and after the time with weights 1, 2, 1, then mixes in
// 15 % of the snapshot. Profile values of 1000, 1004 and 1008 with a snapshot of 1010 give 0.85 *
// 1004 + 0.15 * 1010 = 1004.9. An empty profile leaves the snapshot alone.
double SnowDescentRailPainter::smoothedAltitudeAt(double timeMs) const {
    const std::optional<double> c = profileAltitudeAt(timeMs);
    if (!c) return snapshot.altitudeFt;
    const double a = profileAltitudeAt(timeMs - 120).value_or(*c);
    const double b = profileAltitudeAt(timeMs + 120).value_or(*c);
    return 0.85 * (a + 2 * *c + b) / 4 + 0.15 * snapshot.altitudeFt;
}

// `from` is the starting value and therefore an upper limit on the result; it is also the answer
// for a time before startMs.
double SnowDescentRailPainter::lowestAltitudeSince(double timeMs, double startMs, double from) const {
    if (altitudePoints.empty()) return snapshot.altitudeFt;
    if (timeMs < startMs) return from;
    double lowest = from;
    for (const TelemetryAltitudePoint& p : altitudePoints) {
        // Stopping here relies on the points being in time order.
        if (p.ctsMs > timeMs) break;
        if (p.ctsMs >= startMs) lowest = std::min(lowest, p.altitudeFt);
    }
    // The loop sees stored points only; this also counts the altitude at timeMs itself when that
    // falls between two points.
    if (const std::optional<double> now = profileAltitudeAt(timeMs)) lowest = std::min(lowest, *now);
    return lowest;
}

// Returns the phase and strength of the burst shown for 450 ms after the speed rises through 0.9,
// or zeros outside it. The track is replayed from its start on each call, so seeking to a time
// gives the same burst as playing up to it.
std::pair<double, double> SnowDescentRailPainter::topSpeedBurstAt(double timeMs) const {
    if (trackPoints.size() < 2) return {0, 0};
    const auto& points = trackPoints.items();
    // A track that begins above the threshold has not crossed it, so it must first drop below 0.9
    // before a burst can start.
    bool above = points[0].speedNorm >= 0.9;
    std::optional<double> burst;
    double last = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (timeMs < points[i].ctsMs) break;
        const bool now = points[i].speedNorm >= 0.9;
        // Only an accepted crossing moves `last`. Crossings at 0, 1000 and 1600 ms therefore give
        // bursts at 0 and 1600: the one at 1000 is skipped and does not delay the next.
        if (!above && now && points[i].ctsMs - last >= 1500) burst = last = points[i].ctsMs;
        above = now;
    }
    if (!burst) return {0, 0};
    const double since = timeMs - *burst;
    if (!(since >= 0 && since <= 450)) return {0, 0};
    const double u = std::clamp(since / 450, 0.0, 1.0);
    const double k = 1 - u;
    const double e = std::pow(k, 6);
    // The phase rushes ahead while the strength fades almost evenly. At the crossing they are 0
    // and 1; after 225 ms k is 0.5 and e is 1/64, which gives about 0.98 and 0.40.
    return {1 - e, std::clamp(k * (1 - 0.2 * (1 - e)), 0.0, 1.0)};
}

double SnowDescentRailPainter::verticalDropFt() const {
    const AltitudeScale scale = altitudeScale();
    if (!scale.valid) return 0;
    // The top is the highest point of the whole profile, while the low counts only up to the
    // current position. A top of 3000 ft and a low so far of 2400 ft give 600, and climbing again
    // does not reduce it. A valid scale implies at least two points, so front() exists.
    return std::max(scale.hi - lowestAltitudeSince(snapshot.positionMs, altitudePoints.front().ctsMs, scale.hi), 0.0);
}

SnowDescentRailPainter::Frame SnowDescentRailPainter::frameFor(QSizeF size) const {
    Frame f;
    f.size = size;
    f.geometry = geometryFor(size, readoutsSide);
    f.s = f.geometry.scale;
    f.intensity = intensity();
    f.scale = altitudeScale();
    f.t = snapshot.positionMs;
    f.altitude = smoothedAltitudeAt(f.t);
    f.y = yForAltitude(f.geometry.rail, f.scale, f.altitude);
    f.cx = f.geometry.rail.center().x();
    f.railWidth = f.geometry.rail.width();
    f.speedNorm = speedNormAt(trackPoints.items(), f.t);
    f.speedColour = descentSpeedColor(f.speedNorm);
    // With the burst switched off both values stay 0, which is what keeps the flare and the ring
    // from being drawn.
    if (showTopSpeedBurst) std::tie(f.phase, f.strength) = topSpeedBurstAt(f.t);
    f.accent = mixColours(QColor::fromRgba(0xFF67E8F9), f.speedColour, 0.55 + 0.12 * f.strength);
    f.dropFt = verticalDropFt();
    return f;
}

// Takes the same steps as the Frame's y, so the pills centre on the marker as it is drawn.
double SnowDescentRailPainter::markerY(QSizeF size) const {
    const Geometry g = geometryFor(size, readoutsSide);
    return yForAltitude(g.rail, altitudeScale(), smoothedAltitudeAt(snapshot.positionMs));
}

int SnowDescentRailPainter::sprayDirection(QSizeF size) const {
    const Geometry g = geometryFor(size, readoutsSide);
    const AltitudeScale scale = altitudeScale();
    const double y = yForAltitude(g.rail, scale, smoothedAltitudeAt(snapshot.positionMs));
    const double delta = y - yForAltitude(g.rail, scale, smoothedAltitudeAt(snapshot.positionMs - 100));
    // Compares the marker's height with that of 100 ms earlier. Rising by at least 0.01 px gives
    // -1; descending or standing still gives 1.
    return delta <= -0.01 ? -1 : 1;
}

int SnowDescentRailPainter::sprayStreakCount(double speedNorm, double intensity) {
    // At rest with no intensity this gives 5 streaks, with both at 1 it gives 18, and with both at
    // 0.5 the sum of 11.5 rounds to 12.
    return std::max(static_cast<int>(std::round(10 * speedNorm + 5 + 3 * intensity)), 5);
}

QString SnowDescentRailPainter::formatRailAltitude(double altitudeFt) const {
    // Altitudes are held in feet throughout and converted only here, for the text: 1000 ft goes
    // out as 304.8 m.
    if (altitudeUnit == DirtbikeAltitudeUnit::meters) return formatGroupedInt(altitudeFt * 0.3048) + QStringLiteral(" m");
    return formatGroupedInt(altitudeFt) + QStringLiteral(" ft");
}

QString SnowDescentRailPainter::formatRailSpeed() const {
    const double speed = speedUnit == SpeedometerUnit::kph ? snapshot.speedKmh : snapshot.speedMph;
    return sportReadoutInteger(speed) + (speedUnit == SpeedometerUnit::kph ? QStringLiteral(" kph")
                                                                                           : QStringLiteral(" mph"));
}

// Lays out the speed pill above the altitude pill, next to the rail and centred on the marker as
// far as the space allows. The list is empty when both readouts are off or the band is too narrow.
std::vector<SnowDescentRailPainter::Pill> SnowDescentRailPainter::railPills(QSizeF size) const {
    const Geometry g = geometryFor(size, readoutsSide);
    if (!g.drawable) return {};
    const double s = g.scale;
    const QRectF& O = g.outer;
    const bool right = readoutsSide == GaugeMarkingsSide::right;
    const auto [x0, x1, avail] = railReadoutBand(g, right, 9 * s, 8 * s);
    if (avail <= 4) return {};
    const double limit = std::max(avail - 12 * s, 4.0);
    std::vector<Pill> pills;
    if (showSpeedReadout) {
        // Within these two blocks `size` is the font size and hides the parameter; markerY further
        // down gets the overlay's size again.
        const double size = std::max(10.6 * s, 10.0);
        pills.push_back({{}, layoutSnowText(formatRailSpeed(), snowReadoutFont(size, 0.08 * s), size,
                                            argbWithAlpha(0xFFFFFFFF, 0.96), limit)});
    }
    if (showAltitudeReadout) {
        const double size = std::max(10.2 * s, 9.8);
        pills.push_back({{}, layoutSnowText(formatRailAltitude(smoothedAltitudeAt(snapshot.positionMs)),
                                            snowReadoutFont(size, 0.04 * s), size, argbWithAlpha(0xFFFFFFFF, 0.95), limit)});
    }
    if (pills.empty()) return {};
    double widest = 0, tallest = 0;
    for (const Pill& p : pills) {
        widest = std::max(widest, p.text.width);
        tallest = std::max(tallest, p.text.height);
    }
    // Both pills take the size of the larger text, so they line up and do not differ in width as
    // the figures change.
    const double pw = clampBetween(widest + 12 * s, std::min(avail, 34.0), avail);
    const double ph = clampBetween(tallest + 8 * s, 16, std::max(26 * s, 16.0));
    const double count = static_cast<double>(pills.size());
    // Two pills 20 high at s = 1 make a stack of 2 * 20 + 4 = 44.
    const double stack = count * ph + (count - 1) * 4 * s;
    // Keeps room for the drop counter below the pills. Together with the 3 * s taken off next this
    // leaves 61 * s, just more than the counter's largest height of 52 * s plus its 7 * s distance
    // from the edge.
    const double lowestBottom = showVertDropCounter ? O.bottom() - 58 * s : O.bottom();
    const double topMin = O.top() + 3 * s;
    // In a low overlay the room can be less than the stack. topMax must still not fall below
    // topMin, because std::clamp is undefined with its limits reversed; the stack then starts at
    // topMin.
    const double topMax = std::max(topMin, lowestBottom - 3 * s - stack);
    const double y = markerY(size);
    double top = std::clamp(y - stack / 2, topMin, topMax);
    // The pills sit against the rail, whereas the drop counter sits against the outer edge.
    const double x = right ? x0 : x1 - pw;
    for (Pill& p : pills) {
        p.rect = QRectF(x, top, pw, ph);
        top += ph + 4 * s;
    }
    return pills;
}

std::optional<SnowDescentRailPainter::DropCounter> SnowDescentRailPainter::vertDropCounter(QSizeF size) const {
    const Geometry g = geometryFor(size, readoutsSide);
    if (!g.drawable || !showVertDropCounter) return std::nullopt;
    const double s = g.scale;
    const QRectF& O = g.outer;
    const bool right = readoutsSide == GaugeMarkingsSide::right;
    const auto [x0, x1, avail] = railReadoutBand(g, right, 8 * s, 7.5 * s);
    if (avail < 26 * s) return std::nullopt;
    DropCounter counter;
    // A low or narrow overlay gets the compact form: smaller figures and no label.
    counter.compact = O.height() < 130 * s || avail < 44 * s;
    const QString text = formatRailAltitude(verticalDropFt());
    const double valueSize = std::max((counter.compact ? 9.8 : 11.4) * s, 9.4);
    counter.value = layoutSnowText(counter.compact ? text : text.toUpper(), snowReadoutFont(valueSize, 0.04 * s), valueSize,
                                   argbWithAlpha(0xFFFFFFFF, 0.97), std::max(avail - 10 * s, 1.0));
    double labelHeight = 0, labelWidth = 0;
    if (!counter.compact) {
        const double labelSize = std::max(7.9 * s, 7.6);
        counter.label = layoutSnowText(QStringLiteral("VERT DROPPED"), snowReadoutFont(labelSize, 0.18 * s), labelSize,
                                       argbWithAlpha(0xFFFFFFFF, 0.72), std::max(avail, 1.0));
        labelHeight = counter.label->height;
        labelWidth = counter.label->width;
    }
    const double gap = counter.compact ? 0 : 2.5 * s;
    // The 10 * s is the padding above and below the text, and the gap is the space under the
    // label. paintVertDropCounter steps down by the same amounts, so the two must change together.
    const double bh = clampBetween(labelHeight + gap + counter.value.height + 10 * s, 16, std::max(52 * s, 16.0));
    const double bw = clampBetween(std::max(counter.value.width, labelWidth) + 12 * s, std::min(avail, 34.0), avail);
    const double left = right ? x1 - bw : x0;
    const double bottom = O.bottom() - 7 * s;
    counter.box = QRectF(left, bottom - bh, bw, bh);
    return counter;
}

void SnowDescentRailPainter::paint(QPainter& canvas, QSizeF size) const {
    const Frame f = frameFor(size);
    if (!f.geometry.drawable) return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.save();
    // This clip holds the glows and the trail within the outer rectangle. It is lifted before the
    // readouts are drawn, so their borders are not cut by it.
    canvas.setClipPath(railRoundedRect(f.geometry.outer, f.geometry.cornerRadius), Qt::IntersectClip);
    paintRailTrack(canvas, f);
    paintRailFill(canvas, f);
    if (showSnowSprayTail) paintSprayTail(canvas, f);
    else if (f.scale.valid) paintRestingTrail(canvas, f);
    paintRailMarker(canvas, f);
    canvas.restore();
    paintRailReadouts(canvas, f);
    if (showVertDropCounter) paintVertDropCounter(canvas, f);
    canvas.restore();
}

void SnowDescentRailPainter::paintRailTrack(QPainter& canvas, const Frame& f) const {
    const QRectF& L = f.geometry.rail;
    const double w = f.railWidth;
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(argbWithAlpha(0xFF0B1220, 0.78));
    canvas.drawRoundedRect(L, w / 2, w / 2);
    const double inset = std::max(1.2 * f.s, 1.0);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(argbWithAlpha(0xFFFFFFFF, 0.08), std::max(f.s, 1.0)));
    // Taking the inset off the radius keeps the outline's round ends concentric with the rail's.
    const double radius = std::max(w / 2 - inset, 0.0);
    canvas.drawRoundedRect(L.adjusted(inset, inset, -inset, -inset), radius, radius);
}

void SnowDescentRailPainter::paintRailFill(QPainter& canvas, const Frame& f) const {
    const QRectF& L = f.geometry.rail;
    // The fill runs from the top of the rail down to the marker, so it grows as the altitude drops
    // and is left out within half a pixel of the top.
    const double yFill = std::clamp(f.y, L.top(), L.bottom());
    if (yFill - L.top() <= 0.5) return;
    const double s = f.s, I = f.intensity, e = 0.25, strength = f.strength, w = f.railWidth;
    canvas.save();
    canvas.setClipPath(railRoundedRect(L, w / 2), Qt::IntersectClip);
    const QRectF filled(QPointF(L.left(), L.top()), QPointF(L.right(), yFill));
    QLinearGradient gradient(filled.topLeft(), filled.bottomLeft());
    QColor bottom = f.speedColour;
    // With no intensity and no burst the alpha is 0.28 + 0.22 * 0.25 = 0.335; with both at 1 it is
    // 0.925, just under the upper limit.
    bottom.setAlphaF(static_cast<float>(std::clamp(0.28 + 0.24 * I + 0.22 * e + (0.15 + 0.2 * I) * strength, 0.2, 0.95)));
    gradient.setColorAt(0.0, argbWithAlpha(0xFFBFF7FF, 0.74 + 0.06 * e));
    gradient.setColorAt(0.55, argbWithAlpha(0xFF67E8F9, 0.48 + 0.2 * I + 0.12 * e));
    gradient.setColorAt(1.0, bottom);
    canvas.fillRect(filled, gradient);

    QColor glow = f.speedColour;
    glow.setAlphaF(static_cast<float>(std::clamp(0.09 + 0.14 * I + 0.2 * e + (0.15 + 0.2 * I) * strength, 0.06, 0.65)));
    const double glowWidth = (0.35 + I + 0.75 * e) * 5 * s + w;
    const QPointF top(f.cx, L.top()), level(f.cx, yFill);
    // The bounds are widened by the full glowWidth. The line and its round caps reach out only
    // half of that, which leaves the rest for the blur.
    paintBlurredShape(canvas, QRectF(top, level).adjusted(-glowWidth, -glowWidth, glowWidth, glowWidth),
                      5 * s * (0.45 + I + 0.75 * e), [=](QPainter& p) {
                          p.setPen(QPen(glow, glowWidth, Qt::SolidLine, Qt::RoundCap));
                          p.drawLine(top, level);
                      });
    if (strength > 0.001) {
        // The flare whitens just the last 12 * s above the marker, or less when the marker is
        // nearer the top.
        const QPointF flareTop(f.cx, std::max(L.top(), yFill - 12 * s));
        const double flareWidth = w + 10 * s;
        const QColor flare = argbWithAlpha(0xFFFFFFFF, 0.1 + 0.14 * strength);
        paintBlurredShape(canvas, QRectF(flareTop, level).adjusted(-flareWidth, -flareWidth, flareWidth, flareWidth),
                          8.5 * s * (0.6 + strength), [=](QPainter& p) {
                              p.setPen(QPen(flare, flareWidth, Qt::SolidLine, Qt::RoundCap));
                              p.drawLine(flareTop, level);
                          });
    }
    canvas.restore();
}

void SnowDescentRailPainter::paintRestingTrail(QPainter& canvas, const Frame& f) const {
    canvas.setPen(Qt::NoPen);
    // Four dots step down and to the right from the marker while they shrink and fade: the first
    // has a radius of 2.4 * s, the last 1.5 * s.
    for (int i = 0; i < 4; ++i) {
        const double fade = 1 - i / 4.0;
        canvas.setBrush(argbWithAlpha(0xFFFFFFFF, fade * (0.03 + 0.08 * f.intensity)));
        const double radius = (1.2 + 1.2 * fade) * f.s;
        canvas.drawEllipse(QPointF(f.cx + (i - 1.5) * 1.2 * f.s, f.y + 1.3 * f.s * i), radius, radius);
    }
}

void SnowDescentRailPainter::paintSprayTail(QPainter& canvas, const Frame& f) const {
    if (altitudePoints.empty()) {
        paintRestingTrail(canvas, f);
        return;
    }
    const double s = f.s, q = f.speedNorm, I = f.intensity;
    const int dir = sprayDirection(f.size);
    const int count = sprayStreakCount(q, I);
    // Time is cut into steps of about a thirtieth of a second, and the scatter changes only from
    // one step to the next: 100 ms falls in step 3. Painting the same moment again gives the same
    // spray. A non-finite time uses step 0, and the clamp bounds the value fed to the hash.
    const double bucket = std::isfinite(f.t) ? std::floor(std::clamp(f.t, -1e12, 1e12) / 33.333) : 0;
    for (int i = 0; i < count; ++i) {
        // Falls with the distance from the marker and thins, shortens and dims the streaks. With 5
        // streaks it goes from 1 to 1 - 4/6, about 0.33, so the last one is still visible.
        const double o = std::clamp(1 - static_cast<double>(i) / (count + 1), 0.0, 1.0);
        const double r1 = railSprayHash(i + 17, bucket + 41);
        const double r2 = railSprayHash(i + 73, bucket + 11);
        const QPointF start(f.cx + (3.5 * q + 1.5 + 2 * I) * s * r1,
                            f.y - dir * (i * (0.45 * q + 0.9) + 2.2) * s * (0.8 + q) + 0.7 * s * r2);
        const double dx = r1 * (1.8 * q + 1.2) * s;
        const double dy = -dir * (4.5 * q + 2.5) * s * o;
        canvas.setPen(QPen(argbWithAlpha(0xFFBFF7FF, std::clamp((0.05 + 0.12 * I + 0.12 * q) * o, 0.0, 0.65)),
                           (0.9 + 0.7 * o) * s, Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(start, start + QPointF(dx, dy));
        // Every second streak also carries a soft dot, about a third of the way along it.
        if (i % 2 == 0) {
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(argbWithAlpha(0xFFFFFFFF, std::clamp(o * (0.04 + 0.1 * q), 0.0, 0.45)));
            const double radius = (0.9 + 1.6 * o) * s;
            canvas.drawEllipse(start + QPointF(0.3 * dx, 0.35 * dy), radius, radius);
        }
    }
}

// Draws from back to front: the glow, the burst's ring and halo, then the white dot and its rim,
// so that the dot stays clear during a burst.
void SnowDescentRailPainter::paintRailMarker(QPainter& canvas, const Frame& f) const {
    const double s = f.s, I = f.intensity;
    const QPointF p(f.cx, f.y);
    QColor glow = f.speedColour;
    glow.setAlphaF(static_cast<float>(std::clamp(0.1 + 0.14 * I, 0.06, 0.55)));
    const double glowRadius = (9 + 10 * I) * s;
    paintBlurredShape(canvas, QRectF(p, p).adjusted(-glowRadius, -glowRadius, glowRadius, glowRadius),
                      6 * s * (0.55 + I), [=](QPainter& painter) {
                          painter.setPen(Qt::NoPen);
                          painter.setBrush(glow);
                          painter.drawEllipse(p, glowRadius, glowRadius);
                      });
    if (f.strength > 0.001) {
        // As the phase goes from 0 to 1 the ring widens from 8 * s to 22 * s, and its pen thins
        // from 1.8 * s to 1 * s.
        const double rho = (8 + 14 * f.phase) * s;
        QColor ring = mixColours(QColor::fromRgba(0xFFE6FFFB), f.speedColour, 0.35);
        ring.setAlphaF(static_cast<float>(0.1 + 0.5 * f.strength));
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(ring, (1 + 0.8 * (1 - f.phase)) * s));
        canvas.drawEllipse(p, rho, rho);
        const double halo = rho + 3.5 * s;
        const QColor haloColour = argbWithAlpha(0xFFFFFFFF, 0.08 + 0.18 * f.strength);
        const double haloWidth = 1.2 * s;
        paintBlurredShape(canvas, QRectF(p, p).adjusted(-halo - s * 2, -halo - s * 2, halo + s * 2, halo + s * 2),
                          4 * s * (0.6 + f.strength), [=](QPainter& painter) {
                              painter.setBrush(Qt::NoBrush);
                              painter.setPen(QPen(haloColour, haloWidth));
                              painter.drawEllipse(p, halo, halo);
                          });
    }
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(0xFFF8FAFC));
    canvas.drawEllipse(p, 5 * s, 5 * s);
    QColor rim = f.speedColour;
    rim.setAlphaF(0.74f);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(rim, 1.2 * s));
    canvas.drawEllipse(p, 8.4 * s, 8.4 * s);
}

void SnowDescentRailPainter::paintRailReadouts(QPainter& canvas, const Frame& f) const {
    const double s = f.s, I = f.intensity;
    QColor stroke = f.speedColour;
    stroke.setAlphaF(static_cast<float>(0.3 + 0.14 * I));
    // No check of the readout switches is needed here, since railPills leaves out the ones that
    // are off.
    for (const Pill& pill : railPills(f.size)) {
        canvas.setBrush(argbWithAlpha(0xFF0F172A, 0.68 + 0.1 * I));
        canvas.setPen(QPen(stroke, 1.05 * s));
        const double radius = pill.rect.height() / 2;
        canvas.drawRoundedRect(pill.rect, radius, radius);
        drawSnowText(canvas, pill.text,
                     QPointF(pill.rect.center().x() - pill.text.width / 2, pill.rect.center().y() - pill.text.height / 2));
    }
}

void SnowDescentRailPainter::paintVertDropCounter(QPainter& canvas, const Frame& f) const {
    const std::optional<DropCounter> counter = vertDropCounter(f.size);
    if (!counter) return;
    const double s = f.s, I = f.intensity;
    QColor stroke = f.accent;
    stroke.setAlphaF(static_cast<float>(0.32 + 0.2 * I));
    canvas.setBrush(argbWithAlpha(0xFF020617, 0.7 + 0.1 * I));
    canvas.setPen(QPen(stroke, 1.15 * s));
    canvas.drawRoundedRect(counter->box, 8 * s, 8 * s);
    // Starts half of the box's 10 * s padding below its top edge; without a label the value takes
    // this place.
    double top = counter->box.top() + 5 * s;
    const double centreX = counter->box.center().x();
    if (counter->label) {
        drawSnowText(canvas, *counter->label, QPointF(centreX - counter->label->width / 2, top));
        top += counter->label->height + 2.5 * s;
    }
    drawSnowText(canvas, counter->value, QPointF(centreX - counter->value.width / 2, top));
}

// A painter of another type calls for a repaint. Otherwise the fields are compared one by one, so
// a new field that affects the picture has to be added here, or a change to it alone would leave
// the old picture standing.
bool SnowDescentRailPainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* previous = dynamic_cast<const SnowDescentRailPainter*>(&old);
    if (!previous) return true;
    const TelemetrySnapshot& was = previous->snapshot;
    return paintedValueChanged(snapshot.positionMs, was.positionMs) ||
           paintedValueChanged(snapshot.altitudeFt, was.altitudeFt) ||
           paintedValueChanged(snapshot.speedMph, was.speedMph) || paintedValueChanged(snapshot.speedKmh, was.speedKmh) ||
           !trackPoints.sharesItemsWith(previous->trackPoints) ||
           !altitudePoints.sharesItemsWith(previous->altitudePoints) || speedUnit != previous->speedUnit ||
           altitudeUnit != previous->altitudeUnit || showSpeedReadout != previous->showSpeedReadout ||
           showAltitudeReadout != previous->showAltitudeReadout ||
           paintedValueChanged(visualIntensity, previous->visualIntensity) || readoutsSide != previous->readoutsSide ||
           showTopSpeedBurst != previous->showTopSpeedBurst || showVertDropCounter != previous->showVertDropCounter ||
           showSnowSprayTail != previous->showSnowSprayTail ||
           showTerrainEnergyGlow != previous->showTerrainEnergyGlow ||
           showDifficultyZones != previous->showDifficultyZones || showLiftLineGates != previous->showLiftLineGates;
}

}  // namespace kestrovan
