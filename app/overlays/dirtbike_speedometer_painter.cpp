/*
 * Turns a telemetry snapshot and the speedometer settings into one of three pictures of the
 * current speed. DirtbikeSpeedViewData::from first reduces both to checked values, and the painter
 * methods derive angles, lit segments, colours and texts from those. paint picks the style's
 * method, which draws a cached background and then the moving part over it, and the readout texts
 * go on last. The painter holds no changing state, so each call works from the same snapshot and
 * settings. What goes into a cached background has to be covered by shellKey.
 */
#include "app/overlays/dirtbike_speedometer_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/snow_painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrovan {

namespace {

// Each colour has a full alpha byte, which dirtbikeColour replaces with the alpha asked for.
constexpr uint32_t kSpeedoCyan = 0xFF22D3EE;
constexpr uint32_t kSpeedoRed = 0xFFFB7185;
constexpr uint32_t kSpeedoWhite = 0xFFF8FAFC;
constexpr uint32_t kSpeedoGrey = 0xFF94A3B8;
constexpr uint32_t kSpeedoDarkest = 0xFF020617;
constexpr uint32_t kSpeedoDark = 0xFF111827;
constexpr uint32_t kSpeedoDarkBlue = 0xFF0B1220;

// The canvas's y axis points down, so growing angles run clockwise: 0 is to the right of the
// centre and 90 straight below it.
QPointF speedoDialPoint(QPointF centre, double angleDeg, double radius) {
    const double a = angleDeg * std::numbers::pi / 180.0;
    return {centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a)};
}

// The scale covers 270 degrees and leaves a quarter open at the bottom: 0 is at 135 (lower left),
// 0.5 at 270 (straight up) and 1 at 405, the same as 45 (lower right).
double speedoDialAngle(double fraction) { return 135.0 + std::clamp(fraction, 0.0, 1.0) * 270.0; }

}  // namespace

DirtbikeSpeedViewData DirtbikeSpeedViewData::from(const DirtbikeSpeedometerSettings& settings,
                                                  const TelemetrySnapshot& snapshot) {
    DirtbikeSpeedViewData v;
    const bool kph = settings.unit == SpeedometerUnit::kph;
    const double raw = kph ? snapshot.speedKmh : snapshot.speedMph;
    // Negative speeds count as 0. An infinite speed is turned into NaN too, so that the later
    // steps have one marker for an unusable value.
    v.speed = std::isfinite(raw) ? std::max(raw, 0.0) : std::numeric_limits<double>::quiet_NaN();
    // The result is finite and at least 20, which fraction() and dialTicks rely on when they
    // divide by it.
    v.maxSpeed = std::isfinite(settings.maxSpeed) ? std::clamp(settings.maxSpeed, 20.0, 500.0) : 80.0;
    v.unitLabel = kph ? QStringLiteral("KMH") : QStringLiteral("MPH");
    v.showDigitalReadout = settings.showClassicDigitalReadout;
    v.opacity = settings.gaugeOpacity;
    // The small margin keeps a speed equal to the maximum, or above it by a rounding error, from
    // counting as overspeed.
    v.overspeed = std::isfinite(raw) && raw > settings.maxSpeed + 0.001;
    return v;
}

double DirtbikeSpeedViewData::fraction() const {
    if (!std::isfinite(speed)) return 0;
    // Speeds above the maximum stay at the end of the scale: with a maximum of 80, 60 gives 0.75
    // and 95 gives 1.
    return std::clamp(std::min(speed, maxSpeed) / maxSpeed, 0.0, 1.0);
}

QString DirtbikeSpeedViewData::speedText() const { return sportReadoutInteger(speed); }

QColor DirtbikeSpeedViewData::accent() const { return dirtbikeColour(overspeed ? kSpeedoRed : kSpeedoCyan); }

// Major ticks come every 10 units, or every 20 when the maximum is above 100, with one minor tick
// between them. A maximum of 80 gives 17 ticks from 0 to 80, of which 70, 75 and 80 are red
// because they lie past 0.85 of the scale (68). The maximum must be finite and above 0: the loop
// ends only when a tick passes it.
std::vector<DirtbikeSpeedometerPainter::DialTick> DirtbikeSpeedometerPainter::dialTicks(double maxSpeed) {
    const double major = maxSpeed > 100 ? 20 : 10;
    const double step = major / 2;
    std::vector<DialTick> ticks;
    for (int i = 0;; ++i) {
        const double v = i * step;
        // The margin keeps a tick that falls exactly on the maximum. When the maximum is not a
        // multiple of the step, the last tick stops short of the scale's end: at 83 it is 80.
        if (!(v <= maxSpeed + 0.001)) break;
        const double fraction = std::clamp(v / maxSpeed, 0.0, 1.0);
        ticks.push_back({v, speedoDialAngle(fraction), std::fmod(v, major) < 0.001, fraction > 0.85});
    }
    return ticks;
}

int DirtbikeSpeedometerPainter::litHudSegments(double fraction) {
    // The count is rounded, not cut off: 0.5 of 18 lights 9 segments, and 0.03 (0.54 of a segment)
    // already lights one.
    return std::clamp(static_cast<int>(roundHalfAway(fraction * hudSegmentCount)), 0, hudSegmentCount);
}

std::vector<QColor> DirtbikeSpeedometerPainter::hudSegmentColours(double fraction) {
    // A lit segment's colour depends on its place, not on overspeed: the last two of the 18 are
    // red, so the first red one appears once the fraction reaches about 0.917 (16.5 of 18).
    const int lit = litHudSegments(fraction);
    std::vector<QColor> colours;
    for (int i = 0; i < hudSegmentCount; ++i)
        colours.push_back(i < lit ? dirtbikeColour(i < 16 ? kSpeedoCyan : kSpeedoRed, 0.95) : dirtbikeColour(0xFFFFFFFF, 0.12));
    return colours;
}

std::vector<DirtbikeLabel> DirtbikeSpeedometerPainter::labels(QSizeF size) const {
    // paint does not use this combined list: it draws the scale numbers inside the cached dial and
    // the readout afresh, so a change to either list shows up both here and on the canvas.
    std::vector<DirtbikeLabel> out = dialScaleLabels(size);
    const std::vector<DirtbikeLabel> readout = readoutLabels(size);
    out.insert(out.end(), readout.begin(), readout.end());
    return out;
}

std::vector<DirtbikeLabel> DirtbikeSpeedometerPainter::dialScaleLabels(QSizeF size) const {
    std::vector<DirtbikeLabel> out;
    if (settings->style != DirtbikeSpeedStyle::classicDial) return out;
    const double w = size.width(), h = size.height();
    const QPointF c(w / 2, h / 2);
    // The same radius is worked out in readoutLabels and paintClassicDial. The three have to
    // agree, or numbers and ticks drift apart.
    const double r = 0.48 * std::min(w, h);
    for (const DialTick& tick : dialTicks(viewData().maxSpeed))
        if (tick.major)
            out.push_back({QString::number(static_cast<int>(tick.value)), speedoDialPoint(c, tick.angleDeg, 0.66 * r),
                           ModuleTextAlign::centre, dirtbikeColour(kSpeedoGrey), 0.11 * r, 700});
    return out;
}

std::vector<DirtbikeLabel> DirtbikeSpeedometerPainter::readoutLabels(QSizeF size) const {
    const DirtbikeSpeedViewData v = viewData();
    const double w = size.width(), h = size.height();
    const QColor white = dirtbikeColour(kSpeedoWhite), grey = dirtbikeColour(kSpeedoGrey), red = dirtbikeColour(kSpeedoRed);
    using A = ModuleTextAlign;
    std::vector<DirtbikeLabel> out;
    // Positions and text sizes are shares of the radius or of the height, so the layout scales
    // with the canvas: a 200 by 200 dial has a radius of 96 and speed digits of size 32.64.
    switch (settings->style) {
    case DirtbikeSpeedStyle::classicDial: {
        const QPointF c(w / 2, h / 2);
        const double r = 0.48 * std::min(w, h);
        if (v.showDigitalReadout) {
            out.push_back({v.speedText(), {c.x(), c.y() + 0.3 * r}, A::centre, white, 0.34 * r, 800});
            out.push_back({v.unitLabel, {c.x(), c.y() + 0.48 * r}, A::centre, v.accent(), 0.12 * r, 700});
        } else {
            // Without the digital speed the unit moves up a little and grows, and a caption takes
            // the place of the digits.
            out.push_back({v.unitLabel, {c.x(), c.y() + 0.44 * r}, A::centre, v.accent(), 0.14 * r, 700});
            out.push_back({QStringLiteral("SPEED"), {c.x(), c.y() + 0.28 * r}, A::centre, grey, 0.09 * r, 700});
        }
        if (v.overspeed) out.push_back({QStringLiteral("OVR"), {c.x(), c.y() - 0.48 * r}, A::centre, red, 0.12 * r, 800});
        break;
    }
    case DirtbikeSpeedStyle::digitalHud:
        // This style has no separate overspeed text, so the speed itself turns red; the other two
        // keep it white and add a label.
        out.push_back({v.speedText(), {0.1 * w, 0.42 * h}, A::left, v.overspeed ? red : white, 0.46 * h, 800});
        out.push_back({v.unitLabel, {0.1 * w, 0.7 * h}, A::left, v.accent(), 0.12 * h, 700});
        break;
    case DirtbikeSpeedStyle::rallyMinimal:
        out.push_back({v.speedText(), {0.5 * w, 0.52 * h}, A::centre, white, 0.4 * h, 800});
        out.push_back({v.unitLabel, {0.5 * w, 0.68 * h}, A::centre, grey, 0.1 * h, 700});
        if (v.overspeed) out.push_back({QStringLiteral("OVERSPEED"), {0.5 * w, 0.17 * h}, A::centre, red, 0.09 * h, 800});
        break;
    }
    return out;
}

void DirtbikeSpeedometerPainter::paint(QPainter& canvas, QSizeF size) const {
    // Written as negations so that a NaN size is turned away as well as one that is too small.
    if (!(size.width() >= 40) || !(size.height() >= 40)) return;
    const DirtbikeSpeedViewData view = viewData();
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    switch (settings->style) {
    case DirtbikeSpeedStyle::classicDial: paintClassicDial(canvas, size, view); break;
    case DirtbikeSpeedStyle::digitalHud: paintDigitalHud(canvas, size, view); break;
    case DirtbikeSpeedStyle::rallyMinimal: paintRallyMinimal(canvas, size, view); break;
    }
    // Drawn last, so the texts lie over the needle and the dial.
    paintAnchoredLabels(canvas, readoutLabels(size));
    canvas.restore();
}

QString DirtbikeSpeedometerPainter::shellKey(const char* part, QSizeF size, const DirtbikeSpeedViewData& view) {
    // Part, size, maximum and opacity identify a background. Opacity is clamped as in the paint
    // methods, so 1.5 and 1 share an entry. The panel and the arc's background do not depend on
    // the maximum; for them a new one merely leads to another entry.
    return staticLayerKey(QStringLiteral("dirtbikeSpeedometer") + QLatin1String(part), size,
                          {gaugeKeyNumber(view.maxSpeed, 4), gaugeKeyNumber(std::clamp(view.opacity, 0.0, 1.0), 4)});
}

void DirtbikeSpeedometerPainter::paintClassicDial(QPainter& canvas, QSizeF size, const DirtbikeSpeedViewData& view) const {
    const double m = std::min(size.width(), size.height());
    // Line widths and the hub grow with the shorter side, 1 at 280, but stay within 0.5 to 4 times
    // their base width.
    const double s = std::clamp(m / 280, 0.5, 4.0);
    const double op = std::clamp(view.opacity, 0.0, 1.0);
    const QPointF c(size.width() / 2, size.height() / 2);
    const double r = 0.48 * m;

    // Face, rim and scale change only with the size, the maximum and the opacity.
    paintCachedLayer(canvas, shellKey("Dial", size, view), QRectF(QPointF(0, 0), size), [&](QPainter& layer) {
        QPainter& canvas = layer;
        canvas.setRenderHint(QPainter::Antialiasing);
        QRadialGradient face(c, r);
        face.setColorAt(0, dirtbikeColour(kSpeedoDark, 0.94 * op));
        face.setColorAt(1, dirtbikeColour(kSpeedoDarkest, 0.98 * op));
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(face);
        canvas.drawEllipse(c, r, r);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.2 * op), 2.2 * s));
        canvas.drawEllipse(c, r, r);

        for (const DialTick& tick : dialTicks(view.maxSpeed)) {
            // Ticks share their outer end at 0.92 of the radius and grow inwards, to 0.78 for
            // major and 0.84 for minor ones.
            const double outer = 0.92 * r, inner = outer - (tick.major ? 0.14 : 0.08) * r;
            canvas.setPen(QPen(tick.redZone ? dirtbikeColour(kSpeedoRed) : dirtbikeColour(kSpeedoWhite, 0.8),
                               (tick.major ? 2.4 : 1.2) * s, Qt::SolidLine, Qt::RoundCap));
            canvas.drawLine(speedoDialPoint(c, tick.angleDeg, outer), speedoDialPoint(c, tick.angleDeg, inner));
        }
        paintAnchoredLabels(canvas, dialScaleLabels(size));
    });

    // An unusable speed has fraction 0, so the needle then rests at the start of the scale.
    canvas.setPen(QPen(view.accent(), 3 * s, Qt::SolidLine, Qt::RoundCap));
    canvas.drawLine(c, speedoDialPoint(c, speedoDialAngle(view.fraction()), 0.86 * r));

    // The hub comes after the needle to cover its inner end; the dark disc on top leaves a white
    // ring 3.5 * s wide.
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(dirtbikeColour(kSpeedoWhite));
    canvas.drawEllipse(c, 7.5 * s, 7.5 * s);
    canvas.setBrush(dirtbikeColour(kSpeedoDarkest));
    canvas.drawEllipse(c, 4 * s, 4 * s);
}

void DirtbikeSpeedometerPainter::paintDigitalHud(QPainter& canvas, QSizeF size, const DirtbikeSpeedViewData& view) const {
    const double w = size.width(), h = size.height();
    const double s = std::clamp(std::min(w, h) / 220, 0.6, 4.0);
    const double op = std::clamp(view.opacity, 0.0, 1.0);
    const QRectF panel(0, 0, w, h);

    paintCachedLayer(canvas, shellKey("Hud", size, view), panel, [&](QPainter& canvas) {
        canvas.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(panel.topLeft(), panel.bottomRight());
        fill.setColorAt(0, dirtbikeColour(kSpeedoDarkBlue, 0.88 * op));
        fill.setColorAt(1, dirtbikeColour(kSpeedoDark, 0.96 * op));
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(fill);
        canvas.drawRoundedRect(panel, 16 * s, 16 * s);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.15 * op), 1.2 * s));
        canvas.drawRoundedRect(panel, 16 * s, 16 * s);
    });

    const double gap = 2.5 * s;
    // The bar takes 0.84 of the width. The 17 is one less than hudSegmentCount and has to change
    // with it. At 400 by 220, s is 1 and the gap 2.5, so each segment gets (336 - 42.5) / 18,
    // about 16.3.
    const double g = (0.84 * w - 17 * gap) / hudSegmentCount;
    const std::vector<QColor> colours = hudSegmentColours(view.fraction());
    canvas.setPen(Qt::NoPen);
    for (int i = 0; i < hudSegmentCount; ++i) {
        canvas.setBrush(colours[static_cast<std::size_t>(i)]);
        canvas.drawRoundedRect(QRectF(0.08 * w + i * (g + gap), 0.78 * h, g, 0.08 * h), 3 * s, 3 * s);
    }
}

void DirtbikeSpeedometerPainter::paintRallyMinimal(QPainter& canvas, QSizeF size, const DirtbikeSpeedViewData& view) const {
    const double w = size.width(), h = size.height();
    const double s = std::clamp(std::min(w, h) / 220, 0.6, 4.0);
    const double op = std::clamp(view.opacity, 0.0, 1.0);
    const QRectF panel(0, 0, w, h);
    const QRectF ellipse(0.08 * w, 0.08 * h, 0.84 * w, 0.58 * h);
    // Shared by the cached full track and the live part, so both follow the same curve. The canvas
    // is a parameter because the track is drawn on the layer's painter.
    const auto arc = [&](QPainter& canvas, double sweepDeg, const QColor& colour) {
        QPainterPath path;
        path.arcMoveTo(ellipse, 180);
        path.arcTo(ellipse, 180, -sweepDeg);  // clockwise on screen, over the top
        canvas.setPen(QPen(colour, 7 * s, Qt::SolidLine, Qt::RoundCap));
        canvas.setBrush(Qt::NoBrush);
        canvas.drawPath(path);
    };

    paintCachedLayer(canvas, shellKey("Rally", size, view), panel, [&](QPainter& canvas) {
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(dirtbikeColour(kSpeedoDarkest, 0.84 * op));
        canvas.drawRoundedRect(panel, 14 * s, 14 * s);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.14 * op), s));
        canvas.drawRoundedRect(panel, 14 * s, 14 * s);

        arc(canvas, 180, dirtbikeColour(0xFFFFFFFF, 0.14 * op));
    });
    // The live arc is the same share of the half circle as the speed is of the maximum: 0.5 sweeps
    // 90 degrees and ends at the top. At 0 just the track shows.
    if (view.fraction() > 0) arc(canvas, view.fraction() * 180, view.accent());
}

bool DirtbikeSpeedometerPainter::shouldRepaint(const CanvasPainter& old) const {
    // A painter of another type has nothing to compare with and counts as changed. Values altered
    // in place behind the same pointers would go unnoticed here.
    const auto* o = dynamic_cast<const DirtbikeSpeedometerPainter*>(&old);
    return !o || o->snapshot != snapshot || o->settings != settings;
}

}  // namespace kestrovan
