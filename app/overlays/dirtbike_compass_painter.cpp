/*
 * Draws a compass tape that slides under a fixed centre pointer, with an optional digital readout
 * beneath. The heading is wrapped into one turn, tapeX turns angles into positions, and
 * degreeMarks and cardinalMarks list the marks that are visible, with their fade. compassRows
 * derives the vertical layout from the height alone, so the marks, the pointer and the readout
 * stay aligned. paint puts a cached backdrop down first, then the marks, the pointer and the
 * readout.
 */
#include "app/overlays/dirtbike_compass_painter.h"

#include "app/overlays/aviation_gauge_painting.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrovan {

namespace {

struct CompassCardinal {
    double angleDeg;
    const char* label;
};
// The order matters: compassCardinalLabel uses the index as a count of 45° steps, so entry i has
// to sit at 45 * i.
constexpr std::array<CompassCardinal, 8> kCompassCardinals{{{0, "N"}, {45, "NE"}, {90, "E"}, {135, "SE"},
                                                            {180, "S"}, {225, "SW"}, {270, "W"}, {315, "NW"}}};

constexpr uint32_t kCompassAmber = 0xFFF59E0B;
constexpr uint32_t kCompassAmberOutline = 0xFF2B1600;
constexpr uint32_t kCompassTick = 0xFF94A3B8;
constexpr uint32_t kCompassDegreeText = 0xFFF8FAFC;
constexpr uint32_t kCompassDegreeOutline = 0xFF020617;
constexpr uint32_t kCompassCyan = 0xFF00E5FF;
constexpr uint32_t kCompassCyanOutline = 0xFF032237;

double compassWrap(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    // The inner remainder keeps the sign of its input, so a turn is added and the remainder taken
    // again: -30 becomes 330. The result stays at or above 0 and below 360.
    const double wrapped = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    return wrapped >= 360 ? 0 : wrapped;
}

struct CompassRows {
    double s, top, bandBottom, centreLine, cardinalRow, degreeRow, readoutRow;
};
CompassRows compassRows(double height) {
    const double s = DirtbikeCompassPainter::scaleFor(height);
    const double t = 10 * s;
    // The values must follow the member order, since they are plain doubles and a swap would still
    // compile. At height 80 the scale is 1, so the band runs from 10 to 54, its centre line is at
    // 32.88 and the readout row at 69.
    return {s, t, t + 44 * s, t + 0.52 * 44 * s, t + 0.32 * 44 * s, t + 0.74 * 44 * s, t + 44 * s + 2 + 13 * s};
}

}  // namespace

QString compassCardinalLabel(double headingDeg) {
    if (!std::isfinite(headingDeg)) return {};
    const double n = compassWrap(headingDeg);
    // Adding half a sector centres each name on its direction, and the modulo brings the last half
    // sector back to north: 350 gives 372.5 / 45, floored to 8, which becomes 0.
    const int index = static_cast<int>(std::floor((n + 22.5) / 45)) % 8;
    return QString::fromLatin1(kCompassCardinals[static_cast<std::size_t>(index)].label);
}

QString compassHeadingLabel(int degrees) {
    // North is written as 360; other values are padded to three digits, so 45 reads "045".
    if (degrees == 0) return QStringLiteral("360");
    return QStringLiteral("%1").arg(degrees, 3, 10, QLatin1Char('0'));
}

double DirtbikeCompassPainter::tapeHeadingDeg() const { return compassWrap(headingDeg); }

double DirtbikeCompassPainter::scaleFor(double height) { return std::clamp(finiteOr0(height) / 80, 0.55, 4.0); }

double DirtbikeCompassPainter::tapeX(double angleDeg, double width) const {
    // The width spans 180°, with the heading in the middle. At heading 90 and width 360 a degree
    // takes 2 units, so 120° lies at 240. The angle is not wrapped here, so callers must pass the
    // turn that lies near the heading.
    return (angleDeg - tapeHeadingDeg()) * width / 180 + width / 2;
}

double DirtbikeCompassPainter::edgeFade(double x, double width) {
    // Fades over the outer 22% of both sides, with a smooth curve that is flat at its two ends. At
    // width 400 that is 88 units: x = 44 gives u = 0.5 and a fade of 0.5, and a point outside the
    // tape gives 0.
    const double u = std::clamp(std::min(x, width - x) / (0.22 * width), 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

double DirtbikeCompassPainter::tapeBottom(double height) { return compassRows(height).bandBottom; }

std::vector<DirtbikeCompassPainter::TapeMark> DirtbikeCompassPainter::degreeMarks(double width) const {
    const double heading = tapeHeadingDeg();
    std::vector<TapeMark> marks;
    // Counted in whole steps from a heading within one turn, so the walk always ends.
    const int first = static_cast<int>(std::ceil((heading - 90) / 30));
    for (int step = first; step * 30.0 <= heading + 120; ++step) {
        const double a = step * 30.0;
        const double x = tapeX(a, width);
        if (x < -20 || x > width + 20) continue;
        const double fade = edgeFade(x, width);
        if (fade < 0.02) continue;
        // The angle stays unwrapped for its position, while the label is wrapped: -60 reads "300".
        marks.push_back({a, x, fade, compassHeadingLabel(static_cast<int>(compassWrap(a))), false, dirtbikeColour(kCompassDegreeText, fade)});
    }
    return marks;
}

std::vector<DirtbikeCompassPainter::TapeMark> DirtbikeCompassPainter::cardinalMarks(double width) const {
    std::vector<TapeMark> marks;
    for (const CompassCardinal& c : kCompassCardinals) {
        const QString label = QString::fromLatin1(c.label);
        const bool primary = label.size() == 1;
        // Tries the neighbouring turns as well, so names carry over north. At heading 350 the N at
        // 0° is far off the tape, but its copy at 360° lies 10° right of the centre.
        for (const double turn : {-360.0, 0.0, 360.0}) {
            const double a = c.angleDeg + turn;
            const double x = tapeX(a, width);
            if (x < -24 || x > width + 24) continue;
            const double fade = edgeFade(x, width);
            if (fade < 0.02) continue;
            marks.push_back({a, x, fade, label, primary, dirtbikeColour(kCompassAmber, (primary ? 1.0 : 0.7) * fade)});
        }
    }
    return marks;
}

DirtbikeCompassPainter::Readout DirtbikeCompassPainter::readout(QSizeF size) const {
    const CompassRows rows = compassRows(size.height());
    const double s = rows.s;
    Readout r;
    // Rounding can reach 360, as at 359.6, which prints "360" just as 0 does, so the readout has
    // no jump at north. A non-finite heading shows "--" with an empty direction.
    r.number = std::isfinite(headingDeg) ? compassHeadingLabel(static_cast<int>(roundHalfAway(tapeHeadingDeg())))
                                         : QStringLiteral("--");
    r.direction = compassCardinalLabel(headingDeg);
    const double w1 = dirtbikeTextWidth(r.number, 14 * s, 800, 1.5 * s);
    const double w2 = dirtbikeTextWidth(r.direction, 13 * s, 700, 1.2 * s);
    const double gap = 12 * s;
    // Centres number, gap and direction as one group. With widths 40 and 20, a gap of 12 and a box
    // of 400, left is 200 - 36 = 164, the number is centred at 184 and the direction at 226.
    const double left = size.width() / 2 - (w1 + gap + w2) / 2;
    r.numberLabel = {r.number, {left + w1 / 2, rows.readoutRow}, ModuleTextAlign::centre, dirtbikeColour(kCompassCyan), 14 * s, 800, 1.5 * s};
    r.directionLabel = {r.direction, {left + w1 + gap + w2 / 2, rows.readoutRow}, ModuleTextAlign::centre,
                        dirtbikeColour(kCompassAmber, 0.95), 13 * s, 700, 1.2 * s};
    return r;
}

void DirtbikeCompassPainter::paint(QPainter& canvas, QSizeF size) const {
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    const CompassRows rows = compassRows(h);
    const double s = rows.s;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);

    const QRectF background(0, 0, w, h);
    const double opacity = std::clamp(finiteOr0(backgroundOpacity), 0.0, 1.0);
    // The box size is part of the key because this layer is drawn in box units and not in the
    // gauges' design square. The heading is left out, as nothing in the layer moves with it.
    paintCachedLayer(canvas, staticLayerKey(QStringLiteral("dirtbikeCompassTape"), size, {gaugeKeyNumber(opacity, 4)}), background,
                     [&](QPainter& layer) {
                         // The layer may be painted by a fresh painter that lacks the canvas's
                         // hint. It may also be the canvas itself, so the pen and brush set here
                         // can remain, and the steps below set their own.
                         layer.setRenderHint(QPainter::Antialiasing);
                         layer.setPen(Qt::NoPen);
                         layer.setBrush(dirtbikeColour(0xFF000000, opacity));
                         layer.drawRoundedRect(background, 12 * s, 12 * s);
                         layer.setBrush(Qt::NoBrush);
                         layer.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.14), 1));
                         layer.drawRoundedRect(background, 12 * s, 12 * s);
                         layer.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.10), 0.8 * s));
                         layer.drawLine(QPointF(0, rows.centreLine), QPointF(w, rows.centreLine));
                     });

    for (const TapeMark& m : degreeMarks(w)) {
        canvas.setPen(QPen(dirtbikeColour(kCompassTick, 0.7 * m.fade), 1.2 * s));
        // Degree ticks hang below the centre line and cardinal ticks rise above it, so the two do
        // not overlap where both fall on the same angle, as at 90°.
        canvas.drawLine(QPointF(m.x, rows.centreLine + 2 * s), QPointF(m.x, rows.centreLine + 8 * s));
        paintOutlinedLabel(canvas, {m.label, {m.x, rows.degreeRow}, ModuleTextAlign::centre, m.colour, 11 * s, 600, 0.5 * s},
                           dirtbikeColour(kCompassDegreeOutline, 0.95 * m.fade), 1.7 * s);
    }
    for (const TapeMark& m : cardinalMarks(w)) {
        canvas.setPen(QPen(dirtbikeColour(kCompassAmber, (m.primary ? 0.9 : 0.55) * m.fade), (m.primary ? 1.5 : 1.0) * s));
        canvas.drawLine(QPointF(m.x, rows.centreLine - 2 * s), QPointF(m.x, rows.centreLine - (m.primary ? 10 : 6) * s));
        paintOutlinedLabel(canvas,
                           {m.label, {m.x, rows.cardinalRow}, ModuleTextAlign::centre, m.colour, (m.primary ? 13 : 11) * s, 800, 0.5 * s},
                           dirtbikeColour(kCompassAmberOutline, 0.95 * m.fade), 1.7 * s);
    }

    // Drawn after the marks so that the pointer and its faint line stay visible over a label
    // passing the centre.
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(dirtbikeColour(kCompassAmber));
    canvas.drawPolygon(QPolygonF{QPointF(w / 2 - 6 * s, 0), QPointF(w / 2 + 6 * s, 0), QPointF(w / 2, rows.top + s)});
    canvas.setPen(QPen(dirtbikeColour(kCompassAmber, 0.35), s));
    canvas.drawLine(QPointF(w / 2, rows.top), QPointF(w / 2, rows.bandBottom));

    if (showDigitalReadout) {
        const Readout r = readout(size);
        paintOutlinedLabel(canvas, r.numberLabel, dirtbikeColour(kCompassCyanOutline), 2.2 * s);
        paintOutlinedLabel(canvas, r.directionLabel, dirtbikeColour(kCompassAmberOutline), 2 * s);
    }
    canvas.restore();
}

bool DirtbikeCompassPainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* o = dynamic_cast<const DirtbikeCompassPainter*>(&old);
    // The null test comes first because the other comparisons read through o. The inputs compared
    // are the heading, the readout switch and the opacity.
    return !o || paintedValueChanged(headingDeg, o->headingDeg) || showDigitalReadout != o->showDigitalReadout ||
           paintedValueChanged(backgroundOpacity, o->backgroundOpacity);
}

}  // namespace kestrovan
