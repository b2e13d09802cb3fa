/*
 * Draws a head-up flight display in one colour from a telemetry snapshot and the overlay settings:
 * pitch ladder, bank scale, speed and altitude tapes, vertical speed and a heading dial. Small
 * const methods turn the snapshot into offsets, ticks, angles and texts, and paint places them as
 * fractions of the box. paint splits the picture into a fixed part, handed to paintCachedLayer
 * under a key, and a moving part drawn over it on every call. Both parts go through HudInk, which
 * either queues glows or draws sharp marks, so one drawing routine serves both passes.
 */
#include "app/overlays/fighter_hud_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/glow_layers.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <numbers>
#include <vector>

namespace kestrovan {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// Angles run clockwise on screen because y grows downwards, with 0 pointing right. Callers
// subtract 90 to make 0 point straight up: a bank mark at 30 becomes -60, which lies up and to the
// right.
QPointF polarDeg(QPointF c, double r, double deg) { return c + QPointF(r * std::cos(deg * kDeg), r * std::sin(deg * kDeg)); }

enum class Align { left, centre, right };

// The three drawing primitives in the HUD's one colour. An ink with glow layers only queues each
// element's glow there; one without draws the sharp element.
class HudInk {
public:
    // The ink keeps a reference to the painter and a plain pointer to the glow layers, so both
    // must outlive it. A null `glows` selects sharp drawing.
    HudInk(QPainter& canvas, QColor colour, GlowLayers* glows, double strength)
        : canvas_(canvas), colour_(colour), glows_(glows), k_(strength) {}

    // The alpha scales the colour's own alpha instead of replacing it: 0.88 on a half-transparent
    // colour gives 0.44. Glow factors can push the request past 1, hence the clamp.
    QColor at(double alpha) const {
        QColor c = colour_;
        c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0) * colour_.alphaF()));
        return c;
    }

    QPainter& painter() const { return canvas_; }

    // These glow sizes are shared with hudGlowReach, which works out how much margin the glows
    // need, so a change here carries over to the painted area. At strength 1 a stroke's glow is
    // 3.8 times its width with a sigma of 13.3 widths; at strength 0 it is 2 and 1.8.
    static double strokeGlowWidth(double width, double strength) { return (1.8 * strength + 2) * width; }
    static double strokeGlowSigma(double width, double strength) {
        return strokeGlowWidth(width, strength) * (2.6 * strength + 0.9);
    }
    static double fillGlowSigma(double strength) { return 8 * strength + 4; }

    void stroke(const QPainterPath& path, double alpha, double width) {
        if (glows_) {
            const double glowWidth = strokeGlowWidth(width, k_);
            const QPen pen(at((0.42 * k_ + 0.18) * alpha), glowWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            // The bounds grow by the full glow width on each side. The path's own rectangle
            // ignores the pen and has no height at all for a horizontal line. Path and pen are
            // captured by value because the queued drawing can run after this call's locals are
            // gone.
            glows_->add(path.boundingRect().adjusted(-glowWidth, -glowWidth, glowWidth, glowWidth),
                        strokeGlowSigma(width, k_), [path, pen](QPainter& p) {
                            p.setPen(pen);
                            p.setBrush(Qt::NoBrush);
                            p.drawPath(path);
                        });
            return;
        }
        canvas_.setPen(QPen(at(alpha), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        canvas_.setBrush(Qt::NoBrush);
        canvas_.drawPath(path);
    }
    void line(QPointF a, QPointF b, double alpha, double width) {
        QPainterPath path(a);
        path.lineTo(b);
        stroke(path, alpha, width);
    }
    void fill(const QPolygonF& polygon, double alpha) {
        QPainterPath path;
        path.addPolygon(polygon);
        path.closeSubpath();
        fillPath(path, alpha, fillGlowSigma(k_), 0.42 * k_ + 0.22);
    }
    // A label font with its metrics; the few sizes a display uses are kept, not looked up for every label.
    struct LabelFont {
        // The metrics are taken from this same font, letter spacing included, so measured and
        // drawn widths agree.
        QFont font;
        QFontMetricsF metrics;
    };
    // Looks up by exact size and weight, in a list each thread has for itself. The returned
    // reference lasts until its entry is dropped from the front, so use it at once and don't store
    // it.
    static const LabelFont& font(double size, int weight) {
        struct Entry {
            double size;
            int weight;
            LabelFont labelFont;
        };
        thread_local std::deque<Entry> fonts;  // references stay valid as entries come and go
        for (const Entry& entry : fonts) {
            if (entry.size == size && entry.weight == weight) return entry.labelFont;
        }
        QFont f(QStringLiteral("DejaVu Sans"));
        // The pixel size is rounded and kept at 1 or more, since Qt rejects zero. The spacing
        // below uses the unrounded size, so 14.0 and 14.4 are both 14 pixel fonts but differ in
        // spacing and get separate entries.
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
        f.setWeight(static_cast<QFont::Weight>(weight));
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.04 * size);
        // Sizes follow the box: a resized display brings new ones, so only the latest few are kept.
        if (fonts.size() >= 24) fonts.pop_front();
        // The oldest entry is the one dropped, even if it is still in use; the next request for it
        // simply builds it again at the back.
        fonts.push_back({size, weight, {f, QFontMetricsF(f)}});
        return fonts.back().labelFont;
    }
    static double width(const QString& text, double size, int weight) {
        return font(size, weight).metrics.horizontalAdvance(text);
    }
    // The size at which a label is at most `room` wide: its own, or smaller in whole pixels, so a
    // tall display's labels stay inside its box.
    static double sizeWithin(const QString& text, double size, int weight, double room) {
        const double natural = width(text, size, weight);
        // Written as a negation so that a NaN width or room also keeps the label's own size.
        if (!(natural > room)) return size;
        // Rounding down matters because font() rounds to the nearest pixel and could otherwise go
        // back up past the room. Size 20 with a natural width of 50 and a room of 40 gives 16.
        // Negative room counts as zero and ends at the minimum of 1.
        return std::max(1.0, std::floor(size * std::max(0.0, room) / natural));
    }
    void text(const QString& text, QPointF anchor, double alpha, double size, Align align = Align::centre,
              int weight = 600) {
        const LabelFont& labelFont = font(size, weight);
        const QFont& f = labelFont.font;
        const QFontMetricsF& metrics = labelFont.metrics;
        const double w = metrics.horizontalAdvance(text);
        const double x = align == Align::left ? anchor.x() : align == Align::right ? anchor.x() - w : anchor.x() - w / 2;
        // drawText wants a baseline, so this places it to centre the ascent and descent on the
        // anchor. With ascent 12 and descent 4 the baseline sits 4 below the anchor and the text
        // spans 8 above to 8 below.
        const QPointF origin(x, anchor.y() + (metrics.ascent() - metrics.descent()) / 2);
        // Drawn as text rather than as a glyph outline: the painter keeps rendered glyphs, where an outline
        // would be fetched from the font and filled again every frame.
        if (glows_) {
            const QColor glow = at((0.4 * k_ + 0.25) * alpha);
            // The font is captured as a copy, not as the reference into the font list, because its
            // entry may be dropped before the queued text is drawn.
            glows_->add(QRectF(origin.x(), origin.y() - metrics.ascent(), w, metrics.height()),
                        (0.45 * k_ + 0.2) * size / 2, [f, origin, text, glow](QPainter& p) {
                            p.setFont(f);
                            p.setPen(glow);
                            p.drawText(origin, text);
                        });
            return;
        }
        canvas_.setFont(f);
        canvas_.setPen(at(alpha));
        canvas_.drawText(origin, text);
    }

private:
    void fillPath(const QPainterPath& path, double alpha, double glowSigma, double glowAlpha) {
        if (glows_) {
            const QColor glow = at(glowAlpha * alpha);
            glows_->add(path.boundingRect(), glowSigma, [path, glow](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(glow);
                p.drawPath(path);
            });
            return;
        }
        canvas_.setPen(Qt::NoPen);
        canvas_.setBrush(at(alpha));
        canvas_.drawPath(path);
    }

    QPainter& canvas_;
    QColor colour_;
    GlowLayers* glows_;
    double k_;
};

QString threeDigits(long long value) { return QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0')); }

}  // namespace

FighterHudPainter::FighterHudPainter(TelemetrySnapshot snapshot, AviationOverlaySettings settings)
    : snapshot_(snapshot), settings_(std::move(settings)) {}

// The shorter side sets the line thickness: 640 by 360 gives 1.125. It stops growing at 2.2,
// reached at 704 pixels, and small displays keep at least 1 so that thin lines stay visible.
double FighterHudPainter::strokeUnit(QSizeF size) {
    return std::clamp(std::min(size.width(), size.height()) / 320.0, 1.0, 2.2);
}

// A strength of almost nothing counts as off, which lets paint leave out the whole glow pass.
bool FighterHudPainter::glowOn() const { return settings_.hudGlowEnabled && settings_.hudGlowStrength > 0.001; }

// Offsets are measured down from the display's centre at 0.0185 of the height per degree. At pitch
// 10 the +10 rung is at 0 and the horizon is 0.185 h below. The 0.38 h limit keeps rungs within
// about 20.5 degrees of the present pitch, so level flight shows -20 to 20.
std::vector<FighterHudPainter::Rung> FighterHudPainter::visibleRungs(double h) const {
    std::vector<Rung> rungs;
    const double pitch = finiteOr0(snapshot_.pitchDeg);
    for (int p = -90; p <= 90; p += 5) {
        const double y = 0.0185 * h * (pitch - p);
        if (y >= -0.38 * h && y <= 0.38 * h) rungs.push_back({p, y});
    }
    return rungs;
}

// The bank scale ends at 60 degrees either way, so the pointer stops 10 degrees past it. Only the
// pointer is limited; the pitch ladder turns by the full roll.
double FighterHudPainter::rollPointerDeg() const { return std::clamp(finiteOr0(snapshot_.rollDeg), -70.0, 70.0); }

double FighterHudPainter::displayedSpeed() const {
    double v = 0;
    switch (settings_.hudSpeedUnit) {
    case HudSpeedUnit::knots: v = snapshot_.speedMph * 0.868976; break;
    case HudSpeedUnit::mph: v = snapshot_.speedMph; break;
    case HudSpeedUnit::kph: v = snapshot_.speedKmh; break;
    }
    // NaN is passed on as it is, because std::max(0.0, NaN) returns 0 and a missing speed would
    // then look like standing still. Negative speeds become 0.
    return std::isnan(v) ? v : std::max(0.0, v);
}

QString FighterHudPainter::speedUnitLabel() const {
    switch (settings_.hudSpeedUnit) {
    case HudSpeedUnit::mph: return QStringLiteral("MPH");
    case HudSpeedUnit::kph: return QStringLiteral("KPH");
    // Knots share the final return, which also gives every path through the function a value.
    case HudSpeedUnit::knots: break;
    }
    return QStringLiteral("KT");
}

QString FighterHudPainter::speedReadout() const { return gaugeReadoutInteger(displayedSpeed()); }

double FighterHudPainter::displayedAltitude() const {
    return settings_.hudAltitudeUnit == HudAltitudeUnit::meters ? snapshot_.altitudeFt * 0.3048 : snapshot_.altitudeFt;
}

QString FighterHudPainter::altitudeUnitLabel() const {
    return settings_.hudAltitudeUnit == HudAltitudeUnit::meters ? QStringLiteral("M") : QStringLiteral("FT");
}

QString FighterHudPainter::altitudeReadout() const { return gaugeReadoutInteger(displayedAltitude()); }

namespace {

// `window` is half the tape's span in altitude units, `step` the distance between ticks and
// `labelStep` the distance between labelled ones. A window of 500 therefore shows 1000 feet over
// the tape's 0.6 h. labelStep must be a multiple of step, or some labels would never be reached.
struct TapeScale {
    double window, step, labelStep;
};

}  // namespace

std::vector<int> FighterHudPainter::speedTicks(double h) const {
    const double v = finiteOr0(displayedSpeed());
    std::vector<int> ticks;
    // The tape covers 60 units over 0.6 h, centred on v at 0.44 h. The loop starts on a multiple
    // of 5 just below the tape and runs slightly past its top, leaving the exact cut to the y
    // test. On a 400 pixel high display, v = 42 walks 10 to 75 and keeps 15 to 70.
    for (double u = std::floor((v - 30) / 5) * 5; u <= v + 35; u += 5) {
        if (u < 0) continue;
        const double y = 0.44 * h - (0.6 * h / 60) * (u - v);
        if (y >= 0.14 * h - 2 && y <= 0.74 * h + 2) ticks.push_back(static_cast<int>(u));
    }
    return ticks;
}

std::vector<int> FighterHudPainter::altitudeLabels(double h) const {
    const bool meters = settings_.hudAltitudeUnit == HudAltitudeUnit::meters;
    const TapeScale scale = meters ? TapeScale{160, 10, 50} : TapeScale{500, 20, 100};
    const double z = finiteOr0(displayedAltitude());
    std::vector<int> labels;
    // Starting on a multiple of the step makes ticks stick to round altitudes while the tape
    // slides. At 1234 feet the walk starts at 720 and the labels kept are 800 to 1700. paint
    // repeats this walk for its own ticks, so a change of scale or limits belongs in both.
    for (double u = std::floor((z - scale.window) / scale.step) * scale.step; u <= z + scale.window + scale.step;
         u += scale.step) {
        const double y = 0.44 * h - (0.6 * h / (2 * scale.window)) * (u - z);
        // Comparing with exact zero works because u is always a whole number here; it holds below
        // sea level too, where fmod gives -0.
        if (std::fmod(u, scale.labelStep) == 0 && y >= 0.14 * h - 2 && y <= 0.74 * h + 2)
            labels.push_back(static_cast<int>(u));
    }
    return labels;
}

// The result is a fraction of the display's height, positive for a climb. Full deflection, 0.144,
// comes at 2500 feet or 760 metres a minute; 1250 feet a minute gives 0.072.
double FighterHudPainter::verticalSpeedDeflection() const {
    const bool meters = settings_.hudAltitudeUnit == HudAltitudeUnit::meters;
    const double vs = finiteOr0(snapshot_.verticalSpeedFpm) * (meters ? 0.3048 : 1.0);
    return std::clamp(vs / (meters ? 760.0 : 2500.0), -1.0, 1.0) * 0.144;
}

QString FighterHudPainter::verticalSpeedReadout() const {
    const bool meters = settings_.hudAltitudeUnit == HudAltitudeUnit::meters;
    const double vs = snapshot_.verticalSpeedFpm * (meters ? 0.3048 : 1.0);
    // The test must come before llround, whose result is unspecified for NaN or infinity. Rounding
    // to tens keeps the last digit from flickering: 1234 reads 1230.
    if (!std::isfinite(vs)) return QStringLiteral("--");
    return QString::number(std::llround(vs / 10) * 10);
}

// The arc shows two degrees for each degree per second, so a turn of 3 gives 6, and it is full at
// 30. Sweeps of 0.2 or less return exactly 0, which paint takes as nothing to draw.
double FighterHudPainter::turnSweepDeg() const {
    const double sweep = std::clamp(2 * finiteOr0(snapshot_.turnRateDegPerSec), -60.0, 60.0);
    return std::abs(sweep) > 0.2 ? sweep : 0.0;
}

double FighterHudPainter::headingNormalised() const {
    const double h = finiteOr0(snapshot_.headingDeg);
    // fmod keeps the sign of its input, so the second pass brings negatives into 0 to 360: -30
    // becomes 330, and 725 becomes 5.
    return std::fmod(std::fmod(h, 360) + 360, 360);
}

QString FighterHudPainter::digitalHeading() const {
    // Checks the raw heading, since a missing one must not be shown as a real direction.
    if (!std::isfinite(snapshot_.headingDeg)) return QStringLiteral("--");
    return threeDigits(std::llround(headingNormalised()));
}

QString FighterHudPainter::roseLabel(int angle, bool cardinals) {
    if (cardinals) {
        switch (angle) {
        case 0: return QStringLiteral("N");
        case 90: return QStringLiteral("E");
        case 180: return QStringLiteral("S");
        case 270: return QStringLiteral("W");
        default: break;
        }
    }
    return threeDigits(angle);
}

QPointF FighterHudPainter::digitalHeadingCentre(QSizeF size) {
    const double w = size.width(), h = size.height();
    // This must stay equal to the dial radius in paint. As it is at most 0.3 h, the dial's own
    // position is at least 1.036 h, so the 0.97 h limit decides.
    const double p = std::min(0.26 * w, 0.3 * h);
    // Where the dial would put it lies below the box for every shape; keep it just inside.
    return {0.5 * w, std::min(1.12 * h - 0.28 * p, 0.97 * h)};
}

namespace {

// The bottom of the heading dial's clip, below the box.
double dialClipBottom(double h) { return 1.12 * h + 2; }

// How far the glows spread past what they glow around.
double hudGlowReach(QSizeF size, const AviationOverlaySettings& settings) {
    const double strength = std::clamp(settings.hudGlowStrength, 0.0, 1.0);
    const double g = 1.35 * FighterHudPainter::strokeUnit(size);
    // Three sigmas cover nearly all of a Gaussian blur. Fills have a sigma independent of size, so
    // they win at low strength and thick strokes at high: 640 by 360 at strength 1 gives about 66
    // pixels. The stroke width g is the thickest in the fixed part; a thicker fixed stroke must be
    // counted here too.
    return 3 * std::max(HudInk::strokeGlowSigma(g, strength), HudInk::fillGlowSigma(strength)) + HudInk::strokeGlowWidth(g, strength);
}

}  // namespace

// The box is extended down to the dial's clip before the margin is added on all sides. The margin
// is included even when the glow is off.
QRectF FighterHudPainter::paintedArea(QSizeF size, const AviationOverlaySettings& settings) {
    const double reach = hudGlowReach(size, settings);
    return QRectF(0, 0, size.width(), dialClipBottom(size.height())).adjusted(-reach, -reach, reach, reach);
}

void FighterHudPainter::paint(QPainter& canvas, QSizeF size) const {
    if (!draws(size)) return;
    const double w = size.width(), h = size.height();
    const double s = strokeUnit(size), g = 1.35 * s;
    // The common zero line: the ladder's centre and the present value on both tapes all lie at
    // 0.44 h, so the tape formulas must keep using that height.
    const QPointF centre(0.5 * w, 0.44 * h);
    const double strength = std::clamp(settings_.hudGlowStrength, 0.0, 1.0);
    const double bankR = 0.2 * w;
    const double a = 0.16 * w, n = 0.84 * w;  // the speed and altitude tapes' lines
    const double p = std::min(0.26 * w, 0.3 * h);
    // The dial's centre lies below the box, so only its upper part shows, starting no higher than
    // 0.82 h.
    const QPointF dialCentre(0.5 * w, 1.12 * h);
    const QRectF dialClip(QPointF(0.5 * w - p - 2, 1.12 * h - p - 2), QPointF(0.5 * w + p + 2, dialClipBottom(h)));
    // Used for both the frames and the room given to their texts, so a readout always fits the
    // frame drawn around it.
    const auto boxAt = [&](QPointF boxCentre) {
        const double boxW = 0.14 * w, boxH = 0.11 * h;
        return QRectF(boxCentre.x() - boxW / 2, boxCentre.y() - boxH / 2, boxW, boxH);
    };
    const QPointF speedBox(0.078 * w, 0.46 * h), altitudeBox(0.922 * w, 0.46 * h);

    // The scales, frames and markers that stay put whatever the snapshot.
    const auto drawFixed = [&](HudInk& ink) {
        QPainter& c = ink.painter();
        QPainterPath arc;
        const QRectF bankBox(centre.x() - bankR, centre.y() - bankR, 2 * bankR, 2 * bankR);
        // Qt measures arc angles anticlockwise from the right, unlike polarDeg. From 150, a sweep
        // of -120 passes over the top to 30, which is 60 degrees either side of upright.
        arc.arcMoveTo(bankBox, 150);
        arc.arcTo(bankBox, 150, -120);
        ink.stroke(arc, 0.68, s);
        for (int b : {-60, -45, -30, -20, -10, 0, 10, 20, 30, 45, 60}) {
            // The marks at 0, 30, 45 and 60 are long and thick, those at 10 and 20 short and thin.
            const bool major = std::abs(b) != 10 && std::abs(b) != 20;
            const double length = major ? 0.028 * h : 0.018 * h;
            ink.line(polarDeg(centre, bankR, b - 90), polarDeg(centre, bankR - length, b - 90), major ? 0.88 : 0.7,
                     major ? g : s);
        }
        ink.fill(QPolygonF({{0.5 * w, 0.44 * h - bankR - 0.014 * h},
                            {0.5 * w - 0.011 * w, 0.44 * h - bankR + 0.006 * h},
                            {0.5 * w + 0.011 * w, 0.44 * h - bankR + 0.006 * h}}),
                 0.95);

        // Flight path marker.
        const double r = 0.022 * w;
        QPainterPath ring;
        ring.addEllipse(centre, r, r);
        ink.stroke(ring, 0.95, g);
        ink.line(centre + QPointF(-0.85 * r, 0), centre + QPointF(-2.5 * r, 0), 0.95, g);
        ink.line(centre + QPointF(0.85 * r, 0), centre + QPointF(2.5 * r, 0), 0.95, g);
        ink.line(centre + QPointF(0, r), centre + QPointF(0, 2.15 * r), 0.95, g);

        // Tape lines, their readout frames and pointers.
        for (const QPointF boxCentre : {speedBox, altitudeBox}) {
            QPainterPath outline;
            outline.addRoundedRect(boxAt(boxCentre), 0.012 * h, 0.012 * h);
            ink.stroke(outline, 0.92, s);
        }
        ink.line({a, 0.14 * h}, {a, 0.74 * h}, 0.84, s);
        ink.line({a + 0.008 * w, 0.44 * h}, {a + 0.027 * w, 0.44 * h - 0.019 * h}, 0.98, g);
        ink.line({a + 0.008 * w, 0.44 * h}, {a + 0.027 * w, 0.44 * h + 0.019 * h}, 0.98, g);
        ink.line({n, 0.14 * h}, {n, 0.74 * h}, 0.84, s);
        ink.line({n - 0.008 * w, 0.44 * h}, {n - 0.027 * w, 0.44 * h - 0.019 * h}, 0.98, g);
        ink.line({n - 0.008 * w, 0.44 * h}, {n - 0.027 * w, 0.44 * h + 0.019 * h}, 0.98, g);

        // The heading dial's rings and lubber mark.
        c.save();
        c.setClipRect(dialClip);
        QPainterPath outer, inner;
        outer.addEllipse(dialCentre, p, p);
        inner.addEllipse(dialCentre, 0.86 * p, 0.86 * p);
        ink.stroke(outer, 0.64, s);
        ink.stroke(inner, 0.5, s);
        ink.fill(QPolygonF({{0.5 * w, 1.12 * h - p - 0.012 * h}, {0.5 * w - 0.012 * w, 1.12 * h - p + 0.008 * h},
                            {0.5 * w + 0.012 * w, 1.12 * h - p + 0.008 * h}}),
                 0.98);
        c.restore();
    };

    // What moves with the snapshot.
    const auto drawMoving = [&](HudInk& ink) {
        QPainter& c = ink.painter();
        // Pitch ladder.
        c.save();
        // The clip is set before the turn, so its rectangle stays upright while the ladder tilts.
        // It also keeps the rungs clear of the tapes at 0.16 w and 0.84 w.
        c.setClipRect(QRectF(QPointF(0.22 * w, 0.09 * h), QPointF(0.78 * w, h)));
        c.translate(centre);
        c.rotate(finiteOr0(snapshot_.rollDeg));
        for (const Rung& rung : visibleRungs(h)) {
            const double y = rung.offset;
            // The horizon is one unbroken line; other rungs leave a gap around the flight path
            // marker.
            if (rung.pitchDeg == 0) {
                ink.line({-0.21 * w, y}, {0.21 * w, y}, 0.95, g);
                continue;
            }
            const bool ten = rung.pitchDeg % 10 == 0;
            const double l = ten ? 0.145 * w : 0.11 * w;
            ink.line({-l, y}, {-0.028 * w, y}, ten ? 0.9 : 0.65, ten ? g : s);
            ink.line({0.028 * w, y}, {l, y}, ten ? 0.9 : 0.65, ten ? g : s);
            if (ten) {
                const QString label = QString::number(std::abs(rung.pitchDeg));
                ink.text(label, {-l - 0.02 * w, y}, 0.86, 0.03 * h, Align::right);
                ink.text(label, {l + 0.02 * w, y}, 0.86, 0.03 * h, Align::left);
            }
        }
        c.restore();

        // Bank pointer.
        const double pointer = rollPointerDeg() - 90;
        ink.line(polarDeg(centre, bankR - 0.025 * h, pointer), polarDeg(centre, bankR + 0.004 * h, pointer), 0.98,
                 1.75 * s);

        const auto readout = [&](QPointF boxCentre, const QString& value, const QString& unit) {
            const double gap = 0.08 * boxAt(boxCentre).width();
            // Value and unit share the frame's inner width; on a tall display they shrink together to fit it.
            const double room = 0.9 * boxAt(boxCentre).width() - gap;
            const double valueNatural = HudInk::width(value, 0.052 * h, 700);
            const double unitNatural = HudInk::width(unit, 0.027 * h, 600);
            const double natural = valueNatural + unitNatural;
            // Value and unit are each allowed the same share of their natural width. In a frame
            // 100 wide the gap is 8 and the room 82; widths of 90 and 30 are scaled by 0.683 to
            // 61.5 and 20.5.
            const double shrink = natural > room ? std::max(0.0, room) / natural : 1;
            const double valueSize = HudInk::sizeWithin(value, 0.052 * h, 700, valueNatural * shrink);
            const double unitSize = HudInk::sizeWithin(unit, 0.027 * h, 600, unitNatural * shrink);
            // Measured again at the chosen sizes, because whole-pixel fonts rarely fill their
            // share exactly and the pair would sit off centre.
            const double valueW = HudInk::width(value, valueSize, 700);
            const double unitW = HudInk::width(unit, unitSize, 600);
            const double start = boxCentre.x() - (valueW + gap + unitW) / 2;
            ink.text(value, {start, boxCentre.y()}, 0.98, valueSize, Align::left, 700);
            ink.text(unit, {start + valueW + gap, boxCentre.y()}, 0.88, unitSize, Align::left, 600);
        };
        // A label set off from the tapes towards the display's left or right edge keeps inside it.
        const double edge = 0.008 * w;
        const auto sideLabel = [&](const QString& label, QPointF anchor, double alpha, double size, Align align) {
            // A left-aligned label grows to the right edge and a right-aligned one to the left. At
            // w = 1000 both tapes' labels get 107 pixels.
            const double room = align == Align::left ? w - edge - anchor.x() : anchor.x() - edge;
            ink.text(label, anchor, alpha, HudInk::sizeWithin(label, size, 600, room), align);
        };
        const auto outsideBox = [&](double y) {
            // The frame's half height of 0.055 h plus a small margin hides ticks from 0.393 h to
            // 0.527 h, which would otherwise run into the frame. On the speed tape that is from
            // about 8.7 below the present speed to 4.7 above.
            const double top = 0.46 * h - 0.055 * h - 0.012 * h, bottom = 0.46 * h + 0.055 * h + 0.012 * h;
            return y < top || y > bottom;
        };

        // Speed tape.
        const double v = finiteOr0(displayedSpeed());
        for (int u : speedTicks(h)) {
            // The same mapping as in speedTicks, which has already dropped ticks beyond the tape's
            // ends.
            const double y = 0.44 * h - (0.6 * h / 60) * (u - v);
            if (!outsideBox(y)) continue;
            const bool ten = u % 10 == 0;
            ink.line({a, y}, {a - (ten ? 0.034 : 0.02) * w, y}, ten ? 0.88 : 0.62, ten ? g : s);
            if (ten) sideLabel(QString::number(u), {a - 0.045 * w, y}, 0.88, 0.028 * h, Align::right);
        }
        readout(speedBox, speedReadout(), speedUnitLabel());

        // Altitude tape.
        const bool meters = settings_.hudAltitudeUnit == HudAltitudeUnit::meters;
        const TapeScale scale = meters ? TapeScale{160, 10, 50} : TapeScale{500, 20, 100};
        const double z = finiteOr0(displayedAltitude());
        // Visits unlabelled ticks as well, so it cannot use altitudeLabels, which returns only the
        // labelled ones.
        for (double u = std::floor((z - scale.window) / scale.step) * scale.step; u <= z + scale.window + scale.step;
             u += scale.step) {
            const double y = 0.44 * h - (0.6 * h / (2 * scale.window)) * (u - z);
            if (y < 0.14 * h - 2 || y > 0.74 * h + 2 || !outsideBox(y)) continue;
            const bool label = std::fmod(u, scale.labelStep) == 0;
            ink.line({n, y}, {n + (label ? 0.034 : 0.02) * w, y}, label ? 0.88 : 0.62, label ? g : s);
            if (label)
                sideLabel(QString::number(static_cast<long long>(u)), {n + 0.045 * w, y}, 0.88, 0.028 * h, Align::left);
        }
        readout(altitudeBox, altitudeReadout(), altitudeUnitLabel());

        // Vertical speed.
        if (settings_.hudShowTrendMarkers) {
            const double x = n - 0.065 * w;
            // Subtracted because y grows downwards: a climb moves the marker up from the zero
            // line.
            const double y1 = 0.44 * h - verticalSpeedDeflection() * h;
            ink.line({x, 0.44 * h}, {x, y1}, 0.88, g);
            ink.fill(QPolygonF({{x, y1}, {x - 0.011 * w, y1 + 0.014 * h}, {x + 0.011 * w, y1 + 0.014 * h}}), 0.88);
        }
        // Shown whether or not the trend markers are on. The number ends and the unit starts at
        // fixed points either side of a small gap, so changing digits never shift the unit.
        ink.text(verticalSpeedReadout(), {n + 0.028 * w, 0.788 * h}, 0.86, 0.03 * h, Align::right);
        sideLabel(meters ? QStringLiteral("M/MIN") : QStringLiteral("FT/MIN"), {n + 0.035 * w, 0.788 * h}, 0.86, 0.03 * h,
                  Align::left);

        // Heading dial: the card turns under the lubber mark.
        const double heading = headingNormalised();
        c.save();
        // Two saved states are nested here: the outer one holds the clip, the inner one the card's
        // rotation. Restoring the inner one first leaves the turn arc clipped but not turned with
        // the card.
        c.setClipRect(dialClip);
        c.save();
        c.translate(dialCentre);
        // Turning back by the heading brings the matching mark to the top: at 90, the mark at the
        // right moves up under the lubber mark.
        c.rotate(-heading);
        for (int angle = 0; angle < 360; angle += 5) {
            const bool ten = angle % 10 == 0;
            const double length = ten ? 0.09 * p : 0.05 * p;
            ink.line(polarDeg({0, 0}, 0.985 * p, angle - 90), polarDeg({0, 0}, 0.985 * p - length, angle - 90),
                     ten ? 0.9 : 0.55, ten ? g : s);
            if (angle % 30 != 0) continue;
            const bool cardinal = angle % 90 == 0;
            c.save();
            c.translate(polarDeg({0, 0}, 0.775 * p, angle - 90));
            // Cancels the card's rotation around the label's own position, so the text stays
            // upright at every heading.
            c.rotate(heading);
            ink.text(roseLabel(angle, settings_.hudShowCardinals), {0, 0}, cardinal ? 0.96 : 0.82,
                     cardinal ? 0.031 * h : 0.026 * h, Align::centre, cardinal ? 700 : 600);
            c.restore();
        }
        c.restore();
        if (settings_.hudShowTrendMarkers) {
            const double sweep = turnSweepDeg();
            if (sweep != 0) {
                QPainterPath turn;
                const QRectF box(dialCentre.x() - 0.93 * p, dialCentre.y() - 0.93 * p, 1.86 * p, 1.86 * p);
                turn.arcMoveTo(box, 90);
                // Negative because Qt sweeps anticlockwise, while a positive turn rate must run
                // clockwise from the top. polarDeg runs clockwise, so the arrowhead below uses
                // sweep with its sign unchanged and lands on the arc's end.
                turn.arcTo(box, 90, -sweep);
                ink.stroke(turn, 0.74, s);
                const QPointF e = polarDeg(dialCentre, 0.93 * p, sweep - 90);
                const double sigma = sweep > 0 ? 1 : -1;
                ink.fill(QPolygonF({e, {e.x() - sigma * 0.011 * w, e.y() - 0.013 * h},
                                    {e.x() - sigma * 0.011 * w, e.y() + 0.013 * h}}),
                         0.78);
            }
        }
        c.restore();
        if (settings_.hudShowDigitalHeading)
            ink.text(digitalHeading(), digitalHeadingCentre(size), 0.97, 0.04 * h, Align::centre, 700);
    };

    // Each part is walked twice: first for its glows, blurred a few layers at a time, then for the sharp
    // strokes over them. The fixed part, glows and all, is kept as one image per size and look.
    const bool glow = glowOn();
    const QColor colour = settings_.hudColor;
    const auto paintPart = [&](QPainter& target, const std::function<void(HudInk&)>& draw) {
        // Set on the target each time, because the cached layer is drawn with a different painter
        // from the canvas. On the canvas the restore at the end undoes it.
        target.setRenderHint(QPainter::Antialiasing);
        if (glow) {
            // The layers live only inside this block, so they are gone before the sharp pass
            // starts.
            GlowLayers glows(target, colour);
            HudInk glowInk(target, colour, &glows, strength);
            draw(glowInk);
        }
        HudInk ink(target, colour, nullptr, strength);
        draw(ink);
    };
    canvas.save();
    // The fixed part reaches below the box with the dial, and its glows spread three sigmas further.
    const QRectF fixedArea = paintedArea(size, settings_);
    // The key must name everything drawFixed depends on, or a stale image could be reused.
    // Strength goes in after clamping, so settings above 1 share an image, and is left out without
    // glow because sharp marks ignore it. Anything new that affects the fixed part has to be added
    // here.
    const QString key = QStringLiteral("fighterHud|%1|%2|%3|%4")
                            .arg(w, 0, 'f', 2)
                            .arg(h, 0, 'f', 2)
                            .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(glow ? gaugeKeyNumber(strength, 3) : QStringLiteral("noGlow"));
    paintCachedLayer(canvas, key, fixedArea, [&](QPainter& layer) { paintPart(layer, drawFixed); });
    // Drawn second so that moving marks lie over the scales and their glows.
    paintPart(canvas, drawMoving);
    canvas.restore();
}

}  // namespace kestrovan
