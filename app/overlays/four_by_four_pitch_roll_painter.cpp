/*
 * Draws one or two round tilt dials whose ring, horizon and small vehicle lean together with the
 * measured angle. paint() takes the dials for the box from layout() and hands each to paintDial(),
 * which picks pitch or roll values by the dial's flag. drawnDeg() makes the angle finite and holds
 * it to the range; the lean and the severity colour follow from that, while the number shown comes
 * from the measured angle. Each dial is stacked in a fixed order: bezel, ring, face with scale,
 * horizon, vehicle, readout. The parts that stand still come from cached images.
 */
#include "app/overlays/four_by_four_pitch_roll_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/glow_layers.h"
#include "app/overlays/module_text.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

// Colours are 0xAARRGGBB. The tables in styleFor() fill these fields by position, so field order
// and table order have to change together; the colours share one type, so a swapped pair would
// still compile.
struct Style {
    uint32_t bezel, track, severityLow, severityHigh, faceCentre, faceEdge, sky, ground, tick, number, body, outline,
        window, grille, lamp, tyre, hub, title, glow;
    // Switches the glows of ticks, vehicle and readout. The ring's glow depends on severity
    // instead.
    bool glowOn;
    // Multiplies the widths of ticks, horizon line and vehicle outlines, so 1.25 turns a 2 unit
    // line into 2.5.
    double strokeScale;
};

// The tables are function statics, built on the first call, so the returned reference stays valid
// and callers can hold it for a whole paint.
const Style& styleFor(FourByFourGaugeStyle style) {
    static const Style classic{0xFF111827, 0xFF1E293B, 0xFFCC3300, 0xFFFF1744, 0xFF2A3444, 0xFF0F1622, 0xFF3B5998,
                               0xFF2D3748, 0xFFF8FAFC, 0xFFE2E8F0, 0xFFF1F5F9, 0xFF0F172A, 0xFF64748B, 0xFFCBD5E1,
                               0xFFFDE68A, 0xFF334155, 0xFF1E293B, 0xFFE2E8F0, 0x00000000, false, 1.0};
    static const Style retro{0xFF1C1916, 0xFF2A2520, 0xFFCC4400, 0xFFEF5350, 0xFF2E2824, 0xFF181412, 0xFF3D5A80,
                             0xFF3E3028, 0xFFF5F0E8, 0xFFF5EDE0, 0xFFF5F0E8, 0xFF1C1916, 0xFF7A6E60, 0xFFD8CFC0,
                             0xFFFDE68A, 0xFF3A3228, 0xFF2A2520, 0xFFF5F0E8, 0x00000000, false, 1.25};
    static const Style neon{0xFF0A0A0F, 0xFF111118, 0xFF00E5FF, 0xFFE040FB, 0xFF0F0F18, 0xFF06060C, 0xFF004D5A,
                            0xFF0A1A1E, 0xFF00E5FF, 0xFF00E5FF, 0xFF00E5FF, 0xFF00B8D4, 0xFF006A7A, 0xFF006A7A,
                            0xFF00E5FF, 0xFF004D5A, 0xFF004D5A, 0xFF00E5FF, 0xFF00E5FF, true, 0.9};
    switch (style) {
    case FourByFourGaugeStyle::retro: return retro;
    case FourByFourGaugeStyle::neon: return neon;
    // Leaves for the return after the switch, which also serves a value outside the enum.
    case FourByFourGaugeStyle::classic: break;
    }
    return classic;
}

// Blends each channel on its own, alpha included, and rounds to the nearest step. The classic
// severity colours at t = 0.5 give red 204 + 51 * 0.5 = 229.5, so 230, green 37 and blue 34. t has
// to lie in 0..1 to keep the channels in range; severity() sees to that.
QColor mix(uint32_t from, uint32_t to, double t) {
    const QColor a = QColor::fromRgba(from), b = QColor::fromRgba(to);
    const auto lerp = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()),
                  lerp(a.alpha(), b.alpha()));
}

QRectF centredRect(double cx, double cy, double w, double h) { return QRectF(cx - w / 2, cy - h / 2, w, h); }

}  // namespace

FourByFourPitchRollPainter::FourByFourPitchRollPainter(TelemetrySnapshot snapshot, FourByFourTiltSettings settings,
                                                       FourByFourGaugeMode mode)
    : snapshot_(snapshot), settings_(std::move(settings)), mode_(mode) {}

FourByFourPitchRollPainter::Layout FourByFourPitchRollPainter::layout(QSizeF size) const {
    const double w = size.width(), h = size.height();
    Layout layout;
    // Written as a negated test so that a NaN width or height also returns no dials, which paint()
    // takes as nothing to draw.
    if (!(w > 40 && h > 24)) return layout;
    if (mode_ == FourByFourGaugeMode::dual) {
        layout.titleScale = std::clamp(std::min(w / 380, h / 200), 0.45, 3.8);
        // A 380 by 200 box gives min(83.6, 72) = 72, with centres at x = 98.8 and 281.2. That
        // leaves 38.4 units between the two radii for the title.
        const double r = std::clamp(std::min(0.22 * w, 0.36 * h), 24.0, 140.0);
        layout.dials = {{true, {0.26 * w, 0.5 * h}, r}, {false, {0.74 * w, 0.5 * h}, r}};
    } else {
        // The bezel reaches 1.02 of this radius, about 0.44 of the shorter side, so it stays
        // within the half that the box offers.
        layout.dials = {{mode_ == FourByFourGaugeMode::pitch, {w / 2, h / 2}, 0.43 * std::min(w, h)}};
    }
    return layout;
}

double FourByFourPitchRollPainter::rangeDeg(bool pitch) const {
    return pitch ? settings_.pitchDialRangeDeg : settings_.rollDialRangeDeg;
}

double FourByFourPitchRollPainter::measuredDeg(bool pitch) const {
    return pitch ? snapshot_.fourByFourPitchDeg : snapshot_.fourByFourRollDeg;
}

// The finite check has to come before the clamp, since std::clamp returns a NaN unchanged. An
// infinite reading is therefore drawn level, not at the end of the dial.
double FourByFourPitchRollPainter::drawnDeg(bool pitch) const {
    const double r = rangeDeg(pitch);
    return std::clamp(finiteOr0(measuredDeg(pitch)), -r, r);
}

// Uses the size of the angle alone, so both directions colour alike: with a range of 45, +30 and
// −30 both give 0.67. The range has to be above zero for the division.
double FourByFourPitchRollPainter::severity(bool pitch) const {
    return std::clamp(std::abs(drawnDeg(pitch)) / rangeDeg(pitch), 0.0, 1.0);
}

QColor FourByFourPitchRollPainter::severityColour(bool pitch) const {
    const Style& s = styleFor(settings_.style);
    return mix(s.severityLow, s.severityHigh, severity(pitch));
}

// QString::number writes the minus sign itself, so only the plus is added here. With a range of 45
// and a measured 60 the dial stops at 45 while the text still tells the real angle.
QString FourByFourPitchRollPainter::readoutText(bool pitch) const {
    const double d = measuredDeg(pitch);
    if (!std::isfinite(d)) return QStringLiteral("--");
    return (d >= 0 ? QStringLiteral("+") : QString()) + QString::number(d, 'f', 1) + QStringLiteral("°");
}

// A range of 45 gives −45, −40 and so on to 45, 19 values in all; paintDial() puts numbers on the
// multiples of ten, here −40 to 40.
std::vector<int> FourByFourPitchRollPainter::scaleValues(bool pitch) const {
    const int n = static_cast<int>(std::lround(rangeDeg(pitch)));
    std::vector<int> values;
    for (int u = -n; u <= n; u += 5) values.push_back(u);
    return values;
}

void FourByFourPitchRollPainter::paint(QPainter& canvas, QSizeF size) const {
    const Layout l = layout(size);
    if (l.dials.empty()) return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    for (const Dial& dial : l.dials) paintDial(canvas, dial);
    if (mode_ == FourByFourGaugeMode::dual) {
        const Style& s = styleFor(settings_.style);
        // The height term sets the title sizes in most boxes, because k is at most h / 200 until
        // it meets its floor of 0.45. At that floor 10 * k is 4.5, which takes over for "4x4"
        // below a height of about 56.
        const double w = size.width(), h = size.height(), k = l.titleScale;
        drawModuleText(canvas, QStringLiteral("4x4"), {0.5 * w, 0.42 * h}, ModuleTextAlign::centre,
                       QColor::fromRgba(s.title), 800, std::max(10 * k, 0.08 * h));
        drawModuleText(canvas, QStringLiteral("TILT"), {0.5 * w, 0.55 * h}, ModuleTextAlign::centre,
                       argbWithAlpha(s.title, 0.7), 600, std::max(7.5 * k, 0.05 * h));
    }
    canvas.restore();
}

// Each rotated part saves and restores the canvas, so the cached layers and the readout are drawn
// upright. Moving a part changes what covers it, as the pieces overlap.
void FourByFourPitchRollPainter::paintDial(QPainter& canvas, const Dial& dial) const {
    const Style& s = styleFor(settings_.style);
    const QPointF c = dial.centre;
    const double R = dial.radius;
    const double d = drawnDeg(dial.pitch);
    const double t = severity(dial.pitch);
    const QColor severe = severityColour(dial.pitch);
    // Width of the severity ring, whose centre line runs at 0.9 R. With R = 100 the band is 24
    // wide and covers 78 to 102, the outer edge being the bezel's radius.
    const double band = 0.24 * R;

    // Radius of the face, a little inside the band's inner edge at 0.78 R. Horizon, vehicle and
    // readout are sized from it.
    const double rho = 0.76 * R;
    const bool left = (dial.pitch ? settings_.pitchMarkingsSide : settings_.rollMarkingsSide) == GaugeMarkingsSide::left;
    const double ri = 0.78 * R;
    const GaugeGeometry g{c, R, ri};
    // Angles grow clockwise from the right, so positive values sit above the horizontal on either
    // side: +10 becomes −10 on the right and 190 on the left.
    const auto tickAngle = [&](int u) { return left ? 180.0 + u : -u; };

    // Bezel, track, face and scale never move, so they come from cached images: one under the severity
    // ring and one over it (the ring runs beneath the scale's ticks and numbers).
    const QString dialKey = QStringLiteral("fourByFour|%1|%2|%3|%4|%5")
                                .arg(static_cast<int>(settings_.style))
                                .arg(c.x(), 0, 'f', 2)
                                .arg(c.y(), 0, 'f', 2)
                                .arg(R, 0, 'f', 3);
    // The area has to hold the whole drawing: half of 2.1 R is 1.05 R, just beyond the bezel's
    // 1.02 R.
    paintCachedLayer(canvas, dialKey + QStringLiteral("|under"), centredRect(c.x(), c.y(), 2.1 * R, 2.1 * R),
                     [&](QPainter& layer) {
                         layer.setRenderHint(QPainter::Antialiasing);
                         layer.setPen(Qt::NoPen);
                         layer.setBrush(QColor::fromRgba(s.bezel));
                         layer.drawEllipse(c, 1.02 * R, 1.02 * R);
                         layer.setBrush(Qt::NoBrush);
                         layer.setPen(QPen(argbWithAlpha(s.track, 0.6), band));
                         layer.drawEllipse(c, 0.9 * R, 0.9 * R);
                     });

    const QRectF ring = centredRect(c.x(), c.y(), 1.8 * R, 1.8 * R);
    canvas.save();
    // Turns about the dial's centre instead of the canvas origin. The minus sign makes a positive
    // angle lift the right end of the ring, so at +10 that end meets the +10 tick of a right-hand
    // scale.
    canvas.translate(c);
    canvas.rotate(-d);
    canvas.translate(-c);
    QColor ringColour = severe;
    ringColour.setAlphaF(0.85f);
    canvas.setPen(QPen(ringColour, band, Qt::SolidLine, Qt::FlatCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right, so a span of
    // −180 * 16 is the lower half of the circle.
    canvas.drawArc(ring, 0, -180 * 16);
    // The glow starts past 40 % of the range and strengthens with severity, with an alpha of 0.06
    // at t = 0.5. ringGlow is destroyed at the end of this block, which draws the glow over the
    // ring and before the scale covers it.
    if (t > 0.4) {
        QColor glow = severe;
        glow.setAlphaF(static_cast<float>(0.12 * t));
        GlowLayers ringGlow(canvas);
        // The bounds grow by 1.1 bands because the glow's pen is 2.2 bands wide and half of it
        // falls outside the arc's rectangle.
        ringGlow.add(ring.adjusted(-band * 1.1, -band * 1.1, band * 1.1, band * 1.1), band, [=](QPainter& p) {
            p.setPen(QPen(glow, 2.2 * band, Qt::SolidLine, Qt::FlatCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(ring, 0, -180 * 16);
        });
    }
    canvas.restore();

    // Range and side move the ticks, so they belong in the key. Whatever else the scale comes to
    // depend on has to join them, or an outdated image could be shown.
    const QString scaleKey = dialKey + QStringLiteral("|over|%1|%2|%3")
                                           .arg(dial.pitch ? QStringLiteral("pitch") : QStringLiteral("roll"))
                                           .arg(rangeDeg(dial.pitch), 0, 'f', 3)
                                           .arg(gaugeKeyFlag(left));
    paintCachedLayer(canvas, scaleKey, centredRect(c.x(), c.y(), 2.4 * R, 2.4 * R), [&](QPainter& layer) {
        layer.setRenderHint(QPainter::Antialiasing);
        QRadialGradient face(c, rho);
        face.setColorAt(0, QColor::fromRgba(s.faceCentre));
        face.setColorAt(1, QColor::fromRgba(s.faceEdge));
        layer.setPen(Qt::NoPen);
        layer.setBrush(face);
        layer.drawEllipse(c, rho, rho);
        {
            // The ticks' glows are blurred together, over the ticks and under the numbers.
            GlowLayers tickGlow(layer);
            const QPen glowPen(argbWithAlpha(s.glow, 0.25), 0.08 * band, Qt::SolidLine, Qt::FlatCap);
            for (int u : scaleValues(dial.pitch)) {
                const double angle = tickAngle(u);
                // The remainder is 0 for negative multiples of ten too, while −25 % 10 is −5, so
                // the test works on both halves of the scale.
                const bool major = u % 10 == 0;
                const double outer = ri + (major ? 0.12 : 0.2) * band;
                drawRadialLine(layer, g, angle, ri + 0.03 * band, outer, argbWithAlpha(s.tick, major ? 0.55 : 0.4),
                               0.04 * band * s.strokeScale, Qt::FlatCap);
                if (s.glowOn) {
                    const QPointF a = g.at(angle, ri + 0.03 * band), b = g.at(angle, outer);
                    // The rectangle is normalised because b may lie left of or above a. A level
                    // tick has no height at all, but add() widens the area by its blur margin
                    // before testing for empty, so its glow is kept.
                    tickGlow.add(QRectF(a, b).normalized(), 0.06 * band, [=](QPainter& p) {
                        p.setPen(glowPen);
                        p.drawLine(a, b);
                    });
                }
            }
        }
        // The sign is dropped, so +20 and −20 both read 20. With R = 100 the numbers sit at 78 +
        // 13.2 = 91.2, near the middle of the ring's band, and are 11 units high.
        for (int u : scaleValues(dial.pitch))
            if (u % 10 == 0)
                drawModuleText(layer, QString::number(std::abs(u)), g.at(tickAngle(u), ri + 0.55 * band),
                               ModuleTextAlign::centre, QColor::fromRgba(s.number), 700, std::max(0.46 * band, 6.0));
    });

    // The horizon stays inside the face, clear of the scale drawn with it.
    if (settings_.showHorizon) {
        canvas.save();
        canvas.translate(c);
        QPainterPath clip;
        clip.addEllipse(QPointF(0, 0), 0.95 * rho, 0.95 * rho);
        // Intersecting keeps any clip the caller has set; the restore below removes this circle
        // again before the vehicle is drawn.
        canvas.setClipPath(clip, Qt::IntersectClip);
        canvas.rotate(-d);
        // The two halves reach 1.3 rho from the centre and the clip only 0.95 rho, so the circle
        // stays filled at every angle.
        canvas.fillRect(QRectF(-1.3 * rho, -1.3 * rho, 2.6 * rho, 1.3 * rho), argbWithAlpha(s.sky, 0.35));
        canvas.fillRect(QRectF(-1.3 * rho, 0, 2.6 * rho, 1.3 * rho), argbWithAlpha(s.ground, 0.4));
        canvas.setPen(QPen(argbWithAlpha(s.tick, 0.45), 0.03 * rho * s.strokeScale));
        canvas.drawLine(QPointF(-rho, 0), QPointF(rho, 0));
        canvas.restore();
    }

    canvas.save();
    canvas.translate(c);
    canvas.rotate(-d);
    // Unit of length for the vehicle: every shape below is a fraction of it, so the drawing scales
    // with the dial.
    const double x = (dial.pitch ? 0.92 : 0.88) * rho;
    const QColor bodyFill = argbWithAlpha(s.body, 0.9);
    const QPen outlinePen(QColor::fromRgba(s.outline), 0.025 * x * s.strokeScale);
    const QPen tyrePen(QColor::fromRgba(s.tyre), 0.025 * x * s.strokeScale);
    // Created outside the branches, so it lives until the end of the function. Each branch
    // composites it by hand to fix where the glow lands.
    GlowLayers bodyGlow(canvas);
    // The path's bounds leave out half the pen, 0.03 x, which falls inside the margin of three
    // sigmas, 0.12 x, that add() puts around them.
    const auto glowAround = [&](const QPainterPath& path) {
        if (!s.glowOn) return;
        const QPen pen(argbWithAlpha(s.glow, 0.3), 0.06 * x);
        // Captures by value, which copies the path behind the reference; the closure runs only at
        // composite().
        bodyGlow.add(path.boundingRect(), 0.04 * x, [=](QPainter& p) {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        });
    };
    // Takes centre, radius and hub as fractions of x. With x = 50, wheel(-0.24, 0.14, 0.11, 0.06)
    // is centred at (−12, 7) with radius 5.5 and a hub of 3.
    const auto wheel = [&](double cx, double cy, double r, double hub) {
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(bodyFill);
        canvas.drawEllipse(QPointF(cx * x, cy * x), r * x, r * x);
        canvas.setPen(tyrePen);
        canvas.setBrush(Qt::NoBrush);
        canvas.drawEllipse(QPointF(cx * x, cy * x), r * x, r * x);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor::fromRgba(s.hub));
        canvas.drawEllipse(QPointF(cx * x, cy * x), hub * x, hub * x);
    };
    QPainterPath body;
    if (dial.pitch) {
        body.addRoundedRect(centredRect(0, -0.05 * x, 0.86 * x, 0.28 * x), 0.08 * x, 0.08 * x);
        canvas.setPen(outlinePen);
        canvas.setBrush(bodyFill);
        canvas.drawPath(body);
        QPainterPath cabin;
        cabin.addPolygon(QPolygonF({{-0.25 * x, -0.1 * x}, {-0.06 * x, -0.3 * x}, {0.22 * x, -0.3 * x}, {0.28 * x, -0.1 * x}}));
        cabin.closeSubpath();
        canvas.drawPath(cabin);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(argbWithAlpha(s.window, 0.6));
        canvas.drawPolygon(QPolygonF({{-0.18 * x, -0.12 * x}, {-0.03 * x, -0.27 * x}, {0.18 * x, -0.27 * x}, {0.22 * x, -0.12 * x}}));
        glowAround(body);
        glowAround(cabin);
        // Puts the glow over body and cabin but under the wheels. Left to the destructor, it would
        // come after the readout and lie on top of it.
        bodyGlow.composite();
        wheel(-0.24, 0.14, 0.11, 0.06);
        wheel(0.24, 0.14, 0.11, 0.06);
    } else {
        // Roll shows the vehicle end on: a narrower, taller body with grille bars and lamps placed
        // in mirrored pairs about x = 0.
        body.addRoundedRect(centredRect(0, -0.02 * x, 0.62 * x, 0.44 * x), 0.08 * x, 0.08 * x);
        canvas.setPen(outlinePen);
        canvas.setBrush(bodyFill);
        canvas.drawPath(body);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(argbWithAlpha(s.window, 0.6));
        canvas.drawRoundedRect(centredRect(0, -0.2 * x, 0.45 * x, 0.14 * x), 0.04 * x, 0.04 * x);
        canvas.setBrush(QColor::fromRgba(s.grille));
        canvas.drawRect(centredRect(0, 0, 0.1 * x, 0.24 * x));
        canvas.drawRect(centredRect(-0.13 * x, 0, 0.07 * x, 0.22 * x));
        canvas.drawRect(centredRect(0.13 * x, 0, 0.07 * x, 0.22 * x));
        canvas.setBrush(argbWithAlpha(s.lamp, 0.7));
        canvas.drawRoundedRect(centredRect(-0.24 * x, -0.06 * x, 0.08 * x, 0.06 * x), 0.02 * x, 0.02 * x);
        canvas.drawRoundedRect(centredRect(0.24 * x, -0.06 * x, 0.08 * x, 0.06 * x), 0.02 * x, 0.02 * x);
        glowAround(body);
        // Same order as in the side view: glow first, wheels over it.
        bodyGlow.composite();
        wheel(-0.22, 0.24, 0.1, 0.05);
        wheel(0.22, 0.24, 0.1, 0.05);
    }
    canvas.restore();

    if (settings_.showNumericReadout) {
        // Placed after the restore, so the number stays upright and does not swing with the
        // vehicle. With rho = 76 it sits 47 units below the centre at a size of 16.7.
        const QPointF at(c.x(), c.y() + 0.62 * rho);
        const double size = std::max(0.22 * rho, 8.0);
        const QString text = readoutText(dial.pitch);
        drawModuleText(canvas, text, at, ModuleTextAlign::centre, QColor::fromRgba(s.number), 700, size);
        // A second, translucent pass over the same text, without any blur.
        if (s.glowOn) drawModuleText(canvas, text, at, ModuleTextAlign::centre, argbWithAlpha(s.glow, 0.4), 700, size);
    }
}

// The cast gives null for another kind of painter, which forces a repaint. Only the two tilt
// angles of the snapshot are compared, so a further snapshot value drawn here would need its own
// test to refresh the dial.
bool FourByFourPitchRollPainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const FourByFourPitchRollPainter*>(&old);
    return !p || paintedValueChanged(p->snapshot_.fourByFourPitchDeg, snapshot_.fourByFourPitchDeg) ||
           paintedValueChanged(p->snapshot_.fourByFourRollDeg, snapshot_.fourByFourRollDeg) ||
           !(p->settings_ == settings_) || p->mode_ != mode_;
}

}  // namespace kestrovan
