/*
 * Draws one frame of a slope overlay for the snapshot's position, in three layers: snow spray, a
 * rider glyph tilted by the slope angle, and a line of readouts at the bottom. The slope angle
 * comes from a series built from the track and altitude lists, the normalised speed from the track
 * points. The spray keeps no state between frames: a particle's place follows from its index,
 * hashed to a repeatable number, and from the playback time, so seeking to the same position gives
 * the same picture. The rider and the spray meet at the feet because slopeSprayFrame, paint and
 * paintRider use the same pivot and size factors, which have to change together.
 */
#include "app/overlays/snow_slope_angle_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/module_text.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <tuple>

namespace kestrovan {

namespace {

// The icon font's downhill skier and snowboarder.
constexpr char16_t kSlopeSkiGlyph = 0xE509;
constexpr char16_t kSlopeSnowboardGlyph = 0xE513;

// The static is filled on first use, so the font file is loaded and a missing font reported at
// most once per run. A family that is already installed is used without loading the file. An empty
// result makes paintRider draw nothing.
const QString& slopeIconFamily() {
    static const QString family = [] {
        const QString name = QStringLiteral("Material Icons");
        if (!QFontDatabase::hasFamily(name)) {
            QFontDatabase::addApplicationFont(
                QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        }
        if (!QFontDatabase::hasFamily(name)) {
            qWarning("Slope angle overlay: the Material Icons font is missing; the rider is not drawn");
            return QString();
        }
        return name;
    }();
    return family;
}

// Repeatable pseudo-random number from 0 up to 1: the fraction left after blowing a sine up by a
// large factor. n picks the particle and j the property, so one pair gives the same number in
// every frame; changing the constants reshuffles the whole spray.
double slopeRandom(double n, double j) {
    const double jTerm = 78.233 * j;
    const double z = std::sin(12.9898 * n + jTerm) * 43758.5453;
    return z - std::floor(z);
}

// A text shadow's blur radius as a Gaussian's sigma, the usual conversion.
double slopeShadowSigma(double blurRadius) { return blurRadius > 0 ? 0.57735 * blurRadius + 0.5 : 0; }

double slopeWrap(double x) { return x - std::floor(x); }

QColor slopeSprayColour(uint32_t low, uint32_t high, double m) {
    return mixColours(QColor::fromRgba(low), QColor::fromRgba(high), m);
}

// Replaces the alpha the colour had instead of multiplying it. The clamp keeps the value inside
// the 0 to 1 that setAlphaF accepts.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return colour;
}

// Geometry shared by the spray layers. back and side are perpendicular unit vectors: back points
// up the slope, away from the feet, and side from the pivot towards the feet. tail is in pixels,
// while base still has to be multiplied by s.
struct SlopeSprayFrame {
    QPointF anchor, back, side;
    double tail = 0, base = 0, lengthFactor = 0, c = 0, m = 0, s = 1, time = 0;
};

// With y pointing down, an angle of 0 gives back = (-1, 0) and side = (0, 1), so the spray trails
// to the left; at 30 degrees back is about (-0.87, -0.5), left and upwards. The angle is limited
// to the same 0 to 60 as the rider's tilt.
SlopeSprayFrame slopeSprayFrame(QSizeF size, double s, double angleDeg, double speedNorm, double intensity, double time) {
    SlopeSprayFrame f;
    const double theta = std::clamp(angleDeg, 0.0, 60.0) * std::numbers::pi / 180;
    // The glyph size as paintRider computes it from its base size of 0.52 times the height. At a
    // height of 220 this is about 118 pixels, which puts the anchor about 45 pixels from the
    // pivot.
    const double g = std::max(1.03 * 0.52 * size.height(), 30.0);
    const QPointF pivot(size.width() / 2, 0.48 * size.height());
    f.back = QPointF(-std::cos(theta), -std::sin(theta));
    f.side = QPointF(-std::sin(theta), std::cos(theta));
    f.anchor = pivot + 0.38 * g * f.side;
    f.c = speedNorm;
    f.m = intensity;
    f.s = s;
    // The trail reaches from a quarter of the width at speed 0 to 80 % of it at speed 1.
    f.tail = (0.55 * f.c + 0.25) * size.width();
    f.base = 14 * f.c + 5;
    f.lengthFactor = 0.4 * f.m + 0.6;
    // A non-finite time would turn the particle positions into NaN, so it counts as 0, and huge
    // times are bounded.
    f.time = std::isfinite(time) ? std::clamp(time, -1e12, 1e12) : 0;
    return f;
}

}  // namespace

// Sizes are designed for a shorter side of 220 pixels, where the scale is 1. A side of 100 would
// give 0.45 and is raised to 0.55; from 880 upwards the scale stays at 4.
double SnowSlopeAnglePainter::scaleFor(QSizeF size) {
    return std::clamp(std::min(size.width(), size.height()) / 220, 0.55, 4.0);
}

// The value is not limited here; the tilt, the text and the spray geometry each clamp it to 0 to
// 60 themselves.
double SnowSlopeAnglePainter::angleDeg() const {
    const auto series = slopeAngleSeriesFor(trackPoints, altitudePoints);
    return finiteOr0(sampleSeriesAt(*series, snapshot.positionMs));
}

// Relates the current angle to the series' largest one. The result strengthens the rider's glow
// and the pale halo behind the readouts.
double SnowSlopeAnglePainter::peak() const {
    const auto series = slopeAngleSeriesFor(trackPoints, altitudePoints);
    return peakIntensity(series->maxAngleDeg, finiteOr0(sampleSeriesAt(*series, snapshot.positionMs)));
}

double SnowSlopeAnglePainter::speedNorm() const { return speedNormAt(trackPoints.items(), snapshot.positionMs); }

// The fixed offset is subtracted after the clamp, so on level ground the skier is turned 9 degrees
// counterclockwise and the snowboarder 7. The ranges are -9 to 51 and -7 to 53.
double SnowSlopeAnglePainter::riderTiltDeg() const {
    return std::clamp(angleDeg(), 0.0, 60.0) - (sport == SlopeLineSport::ski ? 9 : 7);
}

// The layers join in as speed rises: streaks above 0.03, powder above 0.12, glints above 0.3. The
// constant terms let a layer start with a visible group instead of a single particle. A speed of
// 0.5 at intensity 0.8 gives 36 streaks, 20 powder grains and 8 glints (7.88 rounded).
SnowSlopeAnglePainter::SprayCounts SnowSlopeAnglePainter::sprayCounts(double speedNorm, double sprayIntensity) {
    const double c = finiteOr0(speedNorm);
    const double m = std::clamp(finiteOr0(sprayIntensity), 0.0, 1.0);
    SprayCounts counts;
    if (!(c > 0.03 && m > 0.01)) return counts;
    counts.streaks = static_cast<int>(std::round(50 * c * m + 16));
    if (c > 0.12) counts.powder = static_cast<int>(std::round(30 * c * m + 8));
    if (c > 0.3 && m > 0.2) counts.glints = static_cast<int>(std::round(18 * (c - 0.3) * m + 5));
    return counts;
}

// Streak i depends on random channels 100 and 101. paintSpray walks the result by index and
// recomputes the phase from channel 100, so the order and the number of entries must stay tied to
// i.
std::vector<std::pair<QPointF, QPointF>> SnowSlopeAnglePainter::sprayStreaks(QSizeF size) const {
    const double c = speedNorm();
    const SprayCounts counts = sprayCounts(c, sprayIntensity);
    const SlopeSprayFrame f = slopeSprayFrame(size, scaleFor(size), angleDeg(), c,
                                              std::clamp(finiteOr0(sprayIntensity), 0.0, 1.0), snapshot.positionMs);
    std::vector<std::pair<QPointF, QPointF>> streaks;
    for (int i = 0; i < counts.streaks; ++i) {
        // Phase of the streak's journey from the feet (0) to the end of the trail (1), after which
        // it starts over. The random part staggers the streaks. One journey takes 5 seconds at
        // speed 0 and about 1.2 seconds at speed 1.
        const double p = slopeWrap(slopeRandom(i, 100) + f.time * (0.65 * c + 0.2) * 0.001);
        const double q = 2 * slopeRandom(i, 101) - 1;
        // The trail fans out: at its end the sideways reach is 4.5 times that at the feet. q runs
        // from -1 to 1, which spreads the streaks to both sides.
        const double spread = (3.5 * p + 1) * f.base * f.s * f.m;
        const QPointF start = f.anchor + p * f.tail * f.back + q * spread * f.side;
        const double length = f.base * f.s * (1 - 0.35 * p) * f.lengthFactor;
        streaks.emplace_back(start, start + length * f.back);
    }
    return streaks;
}

// Clamped before rounding, so a computed angle of 63.2 reads 60 and a negative one reads 0.
QString SnowSlopeAnglePainter::angleText() const {
    return sportReadoutInteger(std::clamp(angleDeg(), 0.0, 60.0)) + QChar(0x00B0);
}

QString SnowSlopeAnglePainter::speedText() const {
    const bool kph = speedUnit == SpeedometerUnit::kph;
    const double speed = kph ? snapshot.speedKmh : snapshot.speedMph;
    const QString label = kph ? QStringLiteral("KPH") : QStringLiteral("MPH");
    return sportReadoutInteger(speed) + QLatin1Char(' ') + label;
}

// The slots are measured from fixed sample texts, not from the current values, and the total is
// built from the slots. That keeps the fitted size and the position steady while the digits
// change. Without the speed readout, speed stays empty and the total is the angle's slot alone.
SnowSlopeAnglePainter::Lane SnowSlopeAnglePainter::laneForFont(double fontSize, QSizeF size) const {
    const double s = scaleFor(size);
    const QFont font = snowReadoutFont(fontSize, 0.45 * s);
    const QColor angleColour = argbWithAlpha(0xFFF8FCFF, 0.96);
    const QColor speedColour = argbWithAlpha(0xFFB9F0FF, 0.78);
    Lane lane;
    lane.fontSize = fontSize;
    lane.angle = layoutSnowText(angleText(), font, fontSize, angleColour);
    lane.angleSlot = layoutSnowText(QStringLiteral("88") + QChar(0x00B0), font, fontSize, angleColour).width;
    lane.total = lane.angleSlot;
    if (showSpeedReadout) {
        lane.speed = layoutSnowText(speedText(), font, fontSize, speedColour);
        const QString reference = QStringLiteral("000 ") + (speedUnit == SpeedometerUnit::kph ? QStringLiteral("KPH")
                                                                                              : QStringLiteral("MPH"));
        lane.speedSlot = layoutSnowText(reference, font, fontSize, speedColour).width;
        lane.total = lane.angleSlot + 6 * s + lane.speedSlot;
    }
    return lane;
}

// Starts at 22 times the scale, but at least 15 pixels, and shrinks in half-pixel steps until the
// slots fit between the side margins. The text is laid out again at each step because its width
// depends on the font.
SnowSlopeAnglePainter::Lane SnowSlopeAnglePainter::fittedLane(QSizeF size) const {
    const double W = size.width(), H = size.height();
    const double s = scaleFor(size);
    const double available = std::max(W - 8 * s, 1.0);
    double f = std::max(22 * s, 15.0);
    Lane lane = laneForFont(f, size);
    // The negated comparison also counts a NaN width as not fitting. The loop ends at 6 pixels,
    // and that lane is used even if it is still too wide.
    while (!(lane.total <= available) && f > 6) {
        const double next = std::max(f - 0.5, 6.0);
        if (std::abs(next - f) < 0.001) break;
        f = next;
        lane = laneForFont(f, size);
    }
    // Centred, with a margin of 4 units. When the lane is wider than the room, both bounds become
    // the left margin, so the text starts there and runs over on the right.
    const double x0 = clampBetween(W / 2 - lane.total / 2, 4 * s, std::max(W - lane.total - 4 * s, 4 * s));
    const double h = std::max(lane.angle.height, lane.speed ? lane.speed->height : 0.0);
    // The inner max keeps the upper bound from dropping below 0, which std::clamp requires; a box
    // lower than the text puts the lane at the top.
    const double y = std::clamp(H - h - 6 * s, 0.0, std::max(H - h, 0.0));
    lane.origin = QPointF(x0, y);
    return lane;
}

// A painter of another type forces a repaint. The skin is left out because it does not affect the
// drawing.
bool SnowSlopeAnglePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* previous = dynamic_cast<const SnowSlopeAnglePainter*>(&old);
    if (!previous) return true;
    return paintedValueChanged(snapshot.positionMs, previous->snapshot.positionMs) ||
           !trackPoints.sharesItemsWith(previous->trackPoints) ||
           !altitudePoints.sharesItemsWith(previous->altitudePoints) || sport != previous->sport ||
           showSpeedReadout != previous->showSpeedReadout || speedUnit != previous->speedUnit ||
           paintedValueChanged(sprayIntensity, previous->sprayIntensity);
}

// The order sets what covers what: spray at the back, then the rider, then the readouts. A box of
// 2 pixels or less on a side, or a NaN size, draws nothing.
void SnowSlopeAnglePainter::paint(QPainter& canvas, QSizeF size) const {
    if (!(size.width() > 2) || !(size.height() > 2)) return;
    const double s = scaleFor(size);
    const double peakNow = peak();
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    paintSpray(canvas, size, s, speedNorm());
    // The inner save and restore confine the pivot and the tilt to the rider. The spray works the
    // slope into its own coordinates, and the readouts stay upright.
    canvas.save();
    canvas.translate(size.width() / 2, 0.48 * size.height());
    canvas.rotate(riderTiltDeg());
    paintRider(canvas, 0.52 * size.height(), s, peakNow);
    canvas.restore();
    paintReadouts(canvas, size, s, peakNow);
    canvas.restore();
}

void SnowSlopeAnglePainter::paintSpray(QPainter& canvas, QSizeF size, double s, double c) const {
    const SprayCounts counts = sprayCounts(c, sprayIntensity);
    // Powder and glints need more speed than streaks do, so no streaks means an empty spray.
    if (counts.streaks == 0) return;
    const double m = std::clamp(finiteOr0(sprayIntensity), 0.0, 1.0);
    const SlopeSprayFrame f = slopeSprayFrame(size, s, angleDeg(), c, m, snapshot.positionMs);
    const QColor blue = slopeSprayColour(0xFF5EB8E0, 0xFF3DD8FF, m);
    const QColor white = slopeSprayColour(0xFFE8F4FA, 0xFFFFFFFF, m);
    const QColor gold = slopeSprayColour(0xFFFFE4A0, 0xFFFFD040, m);
    const QColor shadow = QColor::fromRgba(0xFF06101C);

    // Glow at the feet.
    const double G = (0.45 * c + 0.25) * m;
    const double Q = (8 * c + 3) * s * m;
    const auto blurredDisc = [&canvas](QPointF centre, double radius, QColor colour, double sigma) {
        paintBlurredShape(canvas, QRectF(centre, centre).adjusted(-radius, -radius, radius, radius), sigma,
                          [=](QPainter& p) {
                              p.setPen(Qt::NoPen);
                              p.setBrush(colour);
                              p.drawEllipse(centre, radius, radius);
                          });
    };
    // A wide, faint white disc goes down first and a tighter, stronger blue one over it, both
    // shifted slightly up the trail. At full speed and intensity and scale 1 their radii are 19.8
    // and 8.8 pixels.
    blurredDisc(f.anchor + 2 * s * f.back, 1.8 * Q, withAlpha(white, 0.5 * G), 5 * s);
    blurredDisc(f.anchor + s * f.back, 0.8 * Q, withAlpha(blue, 0.8 * G), 2.5 * s);

    const auto line = [&canvas](QPointF a, QPointF b, QColor colour, double width) {
        canvas.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        canvas.drawLine(a, b);
    };
    // Streaks.
    const std::vector<std::pair<QPointF, QPointF>> streaks = sprayStreaks(size);
    for (int i = 0; i < static_cast<int>(streaks.size()); ++i) {
        const auto& streak = streaks[static_cast<std::size_t>(i)];
        // Must stay the same formula and channel as in sprayStreaks, or the fade would no longer
        // match the streak's place on the trail.
        const double p = slopeWrap(slopeRandom(i, 100) + f.time * (0.65 * c + 0.2) * 0.001);
        const double fade = std::clamp(1 - 0.45 * p, 0.0, 1.0);
        // The random number is below 1, so this gives 0, 1 or 2, about a third of the streaks for
        // each colour.
        const int pick = static_cast<int>(std::floor(3 * slopeRandom(i, 103)));
        const QColor colour = pick == 0 ? blue : pick == 1 ? white : gold;
        const double width = std::max((1.5 * slopeRandom(i, 104) + 1.8) * s, 1.2);
        const double a = (0.4 * c + 0.6) * m * fade;
        const QPointF offset(0.8 * s, 0.8 * s);
        // A wider, offset dark line under the streak keeps it readable on bright footage.
        line(streak.first + offset, streak.second + offset, withAlpha(shadow, 0.5 * a), width + s);
        line(streak.first, streak.second, withAlpha(colour, a), width);
    }
    // Powder.
    for (int i = 0; i < counts.powder; ++i) {
        // The shifted index and the separate channels keep the powder from repeating the streaks'
        // pattern.
        const double n = i + 60;
        const double p = slopeWrap(slopeRandom(n, 110) + f.time * (0.8 * c + 0.3) * 0.001);
        const double q = 2 * slopeRandom(n, 111) - 1;
        const double fade = std::clamp(1 - 0.6 * p, 0.0, 1.0);
        // Powder travels 1.3 times the trail's length and fans out further than the streaks.
        const QPointF start = f.anchor + 1.3 * p * f.tail * f.back + q * (4 * p + 1.5) * (16 * c + 6) * s * m * f.side;
        const QPointF end = start + f.base * s * (1 - 0.25 * p) * f.lengthFactor * f.back;
        const double a = fade * (0.45 * c + 0.4) * m;
        const QPointF offset(0.5 * s, 0.5 * s);
        line(start + offset, end + offset, withAlpha(shadow, 0.4 * a), std::max(1.2 * s, 0.8));
        line(start, end, withAlpha(i % 2 == 1 ? blue : white, a), std::max(s, 0.6));
    }
    // Glints, one blurred layer for all of them.
    if (counts.glints > 0) {
        const double e = c - 0.3;
        std::vector<std::tuple<QPointF, double, QColor>> glints;
        QRectF bounds;
        for (int i = 0; i < counts.glints; ++i) {
            const double n = i + 90;
            const double p = slopeWrap(slopeRandom(n, 120) + f.time * (0.3 * c + 0.12) * 0.001);
            const double q = 2 * slopeRandom(n, 121) - 1;
            const double r = slopeRandom(n, 122);
            const double fade = std::clamp(1 - 0.55 * p, 0.0, 1.0);
            const QPointF centre = f.anchor + 0.9 * p * f.tail * f.back + q * (2.5 * p + 1) * (16 * c + 8) * s * m * f.side;
            const double radius = (5 * r + 3) * s * m;
            glints.emplace_back(centre, radius, withAlpha(gold, fade * (0.25 * e + 0.15) * m));
            // The blur needs a rectangle that covers the whole drawing, so it grows by each
            // glint's full disc. The first union replaces the empty rectangle.
            bounds |= QRectF(centre, centre).adjusted(-radius, -radius, radius, radius);
        }
        paintBlurredShape(canvas, bounds, 4 * s, [glints](QPainter& p) {
            p.setPen(Qt::NoPen);
            for (const auto& [centre, radius, colour] : glints) {
                p.setBrush(colour);
                p.drawEllipse(centre, radius, radius);
            }
        });
    }
}

// Expects the canvas to be moved to the pivot and tilted already, so coordinates are relative to
// the pivot. The glyph is turned into a path so that one outline serves for shadow, glow, edge and
// fill.
void SnowSlopeAnglePainter::paintRider(QPainter& canvas, double baseSize, double s, double peakNow) const {
    const QString& family = slopeIconFamily();
    if (family.isEmpty()) return;
    const double g = std::max(1.03 * baseSize, 30.0);
    QFont font(family);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(g))));
    const QString glyph(QChar(sport == SlopeLineSport::ski ? kSlopeSkiGlyph : kSlopeSnowboardGlyph));
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(glyph);
    // The glyph's box runs from 0.62 of its size above the pivot to 0.38 below it, and that lower
    // edge is where slopeSprayFrame puts the spray's anchor.
    const QPointF origin(-width / 2, -0.62 * g);
    QPainterPath path;
    // addText expects the baseline. Half the difference of ascent and descent below the box's
    // middle centres the text height: with 100 and 20 the baseline sits 40 lower, leaving 60 on
    // either side.
    path.addText(QPointF(origin.x(), origin.y() + g / 2 + (metrics.ascent() - metrics.descent()) / 2), font, glyph);

    canvas.setPen(Qt::NoPen);
    canvas.setBrush(argbWithAlpha(0xFF000000, 0.4));
    canvas.drawPath(path.translated(1.6 * s, 1.8 * s));
    const QColor glow = argbWithAlpha(0xFFB9F0FF, 0.24 + 0.18 * peakNow);
    const double glowWidth = std::max(1.2 * s, 1.0);
    paintBlurredShape(canvas, path.boundingRect().adjusted(-glowWidth, -glowWidth, glowWidth, glowWidth), 2.4 * s,
                      [=](QPainter& p) {
                          p.setBrush(Qt::NoBrush);
                          p.setPen(QPen(glow, glowWidth));
                          p.drawPath(path);
                      });
    canvas.setBrush(Qt::NoBrush);
    // The dark edge is stroked before the fill, which covers its inner half, so about half the pen
    // width shows around the figure.
    canvas.setPen(QPen(argbWithAlpha(0xFF06101C, 0.72), std::max(1.3 * s, 1.0)));
    canvas.drawPath(path);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(argbWithAlpha(0xFFF8FCFF, 0.94));
    canvas.drawPath(path);
}

// Each text is centred in its slot, so a one-digit angle sits in the middle of the room kept for
// two digits.
void SnowSlopeAnglePainter::paintReadouts(QPainter& canvas, QSizeF size, double s, double peakNow) const {
    const Lane lane = fittedLane(size);
    std::vector<std::pair<SnowTextLine, QPointF>> texts;
    texts.emplace_back(lane.angle, QPointF(lane.origin.x() + (lane.angleSlot - lane.angle.width) / 2, lane.origin.y()));
    if (lane.speed)
        texts.emplace_back(*lane.speed, QPointF(lane.origin.x() + lane.angleSlot + 6 * s +
                                                    (lane.speedSlot - lane.speed->width) / 2,
                                                lane.origin.y()));
    QRectF bounds;
    for (const auto& [text, at] : texts) bounds |= QRectF(at, QSizeF(text.width, text.height));
    // Two shadows without offset: a dark one close in and a pale halo that brightens near the steepest angle.
    const auto shadowPass = [&](uint32_t argb, double alpha, double sigma) {
        const QColor colour = argbWithAlpha(argb, alpha);
        paintBlurredShape(canvas, bounds, sigma, [texts, colour](QPainter& p) {
            // The entries are copied on purpose: the shadow recolours its own copy while the
            // captured texts stay unchanged.
            for (auto [text, at] : texts) {
                text.colour = colour;
                drawSnowText(p, text, at);
            }
        });
    };
    shadowPass(0xFF06101C, 0.7, slopeShadowSigma(3 * s));
    shadowPass(0xFFB9F0FF, 0.15 + 0.15 * peakNow, slopeShadowSigma(6 * s));
    for (const auto& [text, at] : texts) drawSnowText(canvas, text, at);
}

}  // namespace kestrovan
