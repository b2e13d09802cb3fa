/*
 * Works out the distance travelled since the last trip reset and shows it as rolling number
 * wheels, a digital panel or a strip with a progress bar. DirtbikeTripMetrics::compute derives the
 * distances from the snapshot's odometer, the recorded track and the reset times;
 * DirtbikeTripViewData passes them on with the unit and opacity; and the painter draws the chosen
 * style from that. For a short time after a reset the wheels roll from the old distance to the new
 * one, while the other styles switch at once and mark the reset by colour. Backgrounds are cached
 * under keys that leave out the distance, and the changing parts are drawn over them.
 */
#include "app/overlays/dirtbike_trip_gauge_painter.h"

#include "app/telemetry/track_metrics_cache.h"
#include "app/overlays/aviation_gauge_painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

constexpr double kTripKmPerMile = 1.60934;
// The largest reading that five wheels can show, four for whole units and one for tenths;
// paintRollerWheels has the same limit as 99999 tenths.
constexpr double kTripCap = 9999.9;
constexpr uint32_t kTripCyan = 0xFF22D3EE;
constexpr uint32_t kTripResetRed = 0xFFF43F5E;
constexpr uint32_t kTripSpinDigit = 0xFFFFE4E6;
constexpr uint32_t kTripWhite = 0xFFF8FAFC;
constexpr uint32_t kTripGrey = 0xFF94A3B8;

double tripUnitFactor(SpeedometerUnit unit) { return unit == SpeedometerUnit::kph ? kTripKmPerMile : 1.0; }

// Also turns NaN and infinity into 0, so the distances that pass through here are drawable
// numbers.
double tripCapped(double distance) { return std::isfinite(distance) ? std::clamp(distance, 0.0, kTripCap) : 0.0; }

// One coordinate of a cubic curve from 0 to 1; the start point's term is 0 and drops out. For u =
// 0.5, p1 = 0.215 and p2 = 0.355 it gives 0.375 * 0.57 + 0.125 = 0.33875.
double tripBezierComponent(double u, double p1, double p2) {
    const double v = 1 - u;
    return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
}

// The alpha passed in replaces the one in the frame colour's own top byte.
QColor tripFrameColour(uint32_t frame, double alpha) { return dirtbikeColour(frame, std::clamp(alpha, 0.0, 1.0)); }

}  // namespace

std::optional<double> lastResetPointAtOrBefore(const std::vector<double>& resetPointsMs, double timeMs) {
    std::optional<double> found;
    // The last match in list order wins, so the list has to be in ascending order for this to be
    // the latest reset.
    for (const double p : resetPointsMs)
        if (p <= timeMs) found = p;
    return found;
}

double odometerAt(const std::vector<TelemetryTrackPoint>& track, SpeedometerUnit unit, double timeMs) {
    // This is the full odometer reading in the chosen unit; compute subtracts the reading at the
    // track's start itself.
    return trackOdometerMilesAt(track, timeMs) * tripUnitFactor(unit);
}

// Maps elapsed share x to progress along the curve with control points (0.215, 0.61) and (0.355,
// 1). Since the curve gives both as functions of u, it first finds the u whose horizontal value is
// x and then returns the vertical value there. At x = 0.33875, u is 0.5 and the result 0.72875:
// about a third of the time covers nearly three quarters of the way.
double tripResetEase(double x) {
    // The negated test sends NaN to 0 as well.
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    constexpr double x1 = 0.215, y1 = 0.61, x2 = 0.355, y2 = 1.0;
    double u = x;
    // Newton's method, starting from x itself, usually gets there in a few steps.
    for (int i = 0; i < 8; ++i) {
        const double error = tripBezierComponent(u, x1, x2) - x;
        if (std::abs(error) < 1e-9) return tripBezierComponent(u, y1, y2);
        const double v = 1 - u;
        // The derivative of the horizontal component with respect to u. When it is close to 0 the
        // division below would throw u far off, so the loop gives up and bisection takes over.
        const double slope = 3 * v * v * x1 + 6 * v * u * (x2 - x1) + 3 * u * u * (1 - x2);
        if (std::abs(slope) < 1e-6) break;
        u -= error / slope;
    }
    // Newton strayed or stalled: bisect, x(u) rises monotonically on 0..1.
    double lo = 0, hi = 1;
    u = x;
    // lo and hi always enclose the solution. The first split is at x, the later ones at the
    // middle, so 60 rounds are ample for the tolerance.
    for (int i = 0; i < 60; ++i) {
        const double at = tripBezierComponent(u, x1, x2);
        if (std::abs(at - x) < 1e-9) break;
        (at < x ? lo : hi) = u;
        u = (lo + hi) / 2;
    }
    return tripBezierComponent(u, y1, y2);
}

// With a start reading of 10, 15 at the reset and 17.5 now, sinceStart is 7.5 and atReset 5, so
// the distance is 2.5 and the previous distance 5. About 373 ms after the reset the ease is about
// 0.73, and the wheels show roughly 5 - 2.5 * 0.73, or 3.2.
DirtbikeTripMetrics DirtbikeTripMetrics::compute(const TelemetrySnapshot& snapshot, const std::vector<TelemetryTrackPoint>& track,
                                                 const std::vector<double>& resetPointsMs, SpeedometerUnit unit) {
    const double k = tripUnitFactor(unit);
    const double total = finiteOr0(snapshot.odometerMiles) * k;
    // Distances count from the track's first point, not from the odometer's zero. With an empty
    // track the whole odometer reading counts.
    const double base = track.empty() ? 0.0 : finiteOr0(track.front().odometerMiles) * k;
    const double sinceStart = std::max(total - base, 0.0);
    const double pos = snapshot.positionMs;

    DirtbikeTripMetrics m;
    // The small margin lets a reset at the current position count even if rounding has put it a
    // hair later.
    const std::optional<double> reset = lastResetPointAtOrBefore(resetPointsMs, pos + 0.001);
    if (!reset) {
        // Without a reset the three distances are equal and resetting keeps its default, so
        // nothing rolls.
        m.distance = m.displayDistance = m.previousDistance = tripCapped(sinceStart);
        return m;
    }
    const double r = *reset;
    const double atReset = std::max(odometerAt(track, unit, r) - base, 0.0);
    m.distance = tripCapped(sinceStart - atReset);
    // nextafter makes the limit strict: an earlier reset must lie more than 0.5 ms before this
    // one. For a reset at 1000, one at 999.5 is skipped and one at 999.4 is taken. Near duplicates
    // would otherwise make the previous distance almost 0 and suppress the roll.
    const std::optional<double> earlierReset = lastResetPointAtOrBefore(resetPointsMs, std::nextafter(r - 0.5, -1e300));
    // Before the first reset the trip began at the start of the track, hence 0.
    const double earlier = earlierReset ? std::max(odometerAt(track, unit, *earlierReset) - base, 0.0) : 0.0;
    m.previousDistance = tripCapped(atReset - earlier);
    const double elapsed = pos - r;
    // Elapsed can be slightly negative because of the margin above; the roll then waits until the
    // reset is reached. With no previous distance there is nothing to roll back.
    m.resetting = elapsed >= 0 && elapsed < 1100 && m.previousDistance > 0.0001;
    // The target is the live distance, which may keep growing during the roll. As the ease ends at
    // 1, the wheels pass into the normal reading without a jump.
    m.displayDistance = m.resetting ? tripCapped(m.previousDistance + (m.distance - m.previousDistance) * tripResetEase(elapsed / 1100))
                                    : m.distance;
    return m;
}

DirtbikeTripViewData DirtbikeTripViewData::from(const DirtbikeTripGaugeSettings& settings, const TelemetrySnapshot& snapshot,
                                                const std::vector<TelemetryTrackPoint>& track) {
    const DirtbikeTripMetrics m = DirtbikeTripMetrics::compute(snapshot, track, settings.tripResetPointsMs, settings.unit);
    // The values are matched to the members by position, so their order has to follow the
    // struct's.
    return {m.distance, m.displayDistance, settings.unit == SpeedometerUnit::kph ? QStringLiteral("KM") : QStringLiteral("MI"),
            m.resetting, settings.gaugeOpacity};
}

// One decimal below 100 and whole numbers from there on: 12.34 becomes "12.3" and 123.6 becomes
// "124".
QString formatTripDistance(double distance) {
    if (!std::isfinite(distance)) return QStringLiteral("--");
    if (distance < 100) return QString::number(distance, 'f', 1);
    return QString::number(roundHalfAway(distance), 'f', 0);
}

// Wheel 0 is the thousands and wheel 4 the tenths, which turns steadily. Another wheel rests on
// its digit until the value to its right passes 9, then turns along with it. At 12.95 (tenths =
// 129.5) the units wheel has digit 2 and 9.5 to its right, so it stands at 2.5; the tens wheel has
// 2.95 to its right and stays at 1.
double rollerWheelPosition(int wheel, double tenths) {
    // The value is returned unreduced, as paintRollingDigit wraps it to 0..10. This exit also
    // keeps places[wheel + 1] inside the table.
    if (wheel >= 4) return tenths;
    static constexpr double places[] = {10000, 1000, 100, 10, 1};
    const double digit = std::fmod(std::floor(tenths / places[wheel]), 10.0);
    const double right = std::fmod(tenths / places[wheel + 1], 10.0);
    return digit + (right >= 9 ? std::min(right - 9, 1.0) : 0.0);
}

const TripRollerTheme& TripRollerTheme::of(DirtbikeTripRollerStyle style) {
    // The themes are built once and live until the program ends, so callers may keep the
    // reference.
    static const TripRollerTheme moto{0xFF4B5563, 0xFF111827, 0xFF020617, 0xFF0F172A,
                                      0x99FFFFFF, 0xFFE2E8F0, 0xFFF8FAFC, 0xFF7DD3FC};
    static const TripRollerTheme amber{0xFF3F2A16, 0xFF1F1206, 0xFF120A02, 0xFF2B1804,
                                       0x80F59E0B, 0xFFFBBF24, 0xFFFFF7ED, 0xFFF59E0B};
    static const TripRollerTheme mono{0xFF020617, 0xFF00131A, 0xFF00070A, 0xFF001018,
                                      0x6600E5FF, 0xFF67E8F9, 0xFFE6FFFD, 0xFF22D3EE};
    switch (style) {
    case DirtbikeTripRollerStyle::retroAmber: return amber;
    case DirtbikeTripRollerStyle::modernMono: return mono;
    // Leaves the switch for the default below, which also serves a value outside the listed
    // styles.
    case DirtbikeTripRollerStyle::photorealMoto: break;
    }
    return moto;
}

// Tries up to six sizes, each 0.9 of the one before: from 30 these are 27, 24.3, 21.87, 19.68 and
// 17.71. If the sixth is still too wide, drawn keeps its default and the caller paints no text.
TripFittedLabel TripFittedLabel::fit(const QString& text, double startSize, double maxWidth) {
    TripFittedLabel fitted;
    double size = startSize;
    for (int layout = 1; layout <= 6; ++layout) {
        fitted.size = size;
        fitted.layouts = layout;
        // A size of 8 or less is accepted even when the text is too wide. The width is measured at
        // weight 700, which has to match the weight the caller draws with.
        if (dirtbikeTextWidth(text, size, 700) <= maxWidth || size <= 8) {
            fitted.drawn = true;
            return fitted;
        }
        size *= 0.9;
    }
    return fitted;
}

void paintRollingDigit(QPainter& canvas, const QColor& colour, const QRectF& rect, double position) {
    // The second fmod brings negative positions into range: -0.5 becomes 9.5.
    const double p = std::isfinite(position) ? std::fmod(std::fmod(position, 10.0) + 10.0, 10.0) : 0.0;
    const int d = std::clamp(static_cast<int>(std::floor(p)), 0, 9);
    const double frac = p - d;
    // The distance between neighbouring digits on the wheel. At position 2.5 in a rectangle 100
    // high, the 2 is centred 41 above the middle and the 3 the same distance below.
    const double pitch = 0.82 * rect.height();
    const double size = 0.74 * rect.height();
    const QPointF middle = rect.center();
    canvas.save();
    // Cuts off the parts of passing digits outside the wheel, within any clip already set.
    canvas.setClipRect(rect, Qt::IntersectClip);
    paintAnchoredLabel(canvas, {QString::number(d), {middle.x(), middle.y() - frac * pitch}, ModuleTextAlign::centre,
                                colour, size, 800});
    // At rest one digit is enough. The remainder makes 0 follow 9.
    if (frac > 0)
        paintAnchoredLabel(canvas, {QString::number((d + 1) % 10), {middle.x(), middle.y() + (1 - frac) * pitch},
                                    ModuleTextAlign::centre, colour, size, 800});
    canvas.restore();
}

QColor DirtbikeTripGaugePainter::rollerDigitColour(int wheel, bool resetting) const {
    // During the roll all five wheels take the same colour, whatever the theme.
    if (resetting) return dirtbikeColour(kTripSpinDigit);
    const TripRollerTheme& theme = TripRollerTheme::of(settings->rollerStyle);
    return dirtbikeColour(wheel == 4 ? theme.tenthsDigit : theme.digit);
}

QString DirtbikeTripGaugePainter::rallyText() const {
    const DirtbikeTripViewData view = viewData();
    // Uses the true distance, so this text drops at once at a reset instead of rolling.
    return QStringLiteral("TRIP ") + formatTripDistance(view.distance) + QLatin1Char(' ') + view.unitLabel;
}

std::vector<DirtbikeLabel> DirtbikeTripGaugePainter::labels(QSizeF size) const {
    const DirtbikeTripViewData view = viewData();
    const double w = size.width(), h = size.height();
    const bool compact = isCompact(size);
    const double op = std::clamp(view.opacity, 0.0, 1.0);
    using A = ModuleTextAlign;
    std::vector<DirtbikeLabel> out;
    // The captions fade with the gauge's opacity, while readings and the reset mark keep full
    // strength.
    switch (settings->style) {
    case DirtbikeTripStyle::classicRoller: {
        const QColor caption = dirtbikeColour(TripRollerTheme::of(settings->rollerStyle).caption, op);
        const double captionSize = (compact ? 0.13 : 0.16) * h;
        out.push_back({QStringLiteral("TRIP"), {0.08 * w, 0.2 * h}, A::left, caption, captionSize, 700});
        out.push_back({view.unitLabel, {0.92 * w, 0.2 * h}, A::right, caption, captionSize, 700});
        if (view.resetting)
            out.push_back({QStringLiteral("RESET"), {0.5 * w, 0.94 * h}, A::centre, dirtbikeColour(kTripResetRed),
                           (compact ? 0.1 : 0.12) * h, 700});
        break;
    }
    case DirtbikeTripStyle::digitalPanel:
        out.push_back({QStringLiteral("TRIP DISTANCE"), {0.08 * w, 0.24 * h}, A::left, dirtbikeColour(kTripGrey, op), 0.14 * h, 700});
        out.push_back({formatTripDistance(view.distance), {0.08 * w, 0.62 * h}, A::left, dirtbikeColour(kTripWhite), 0.46 * h, 800});
        out.push_back({view.unitLabel, {0.92 * w, 0.64 * h}, A::right, dirtbikeColour(view.resetting ? kTripResetRed : kTripCyan),
                       0.18 * h, 800});
        break;
    // The strip's text is missing here because its size has to be fitted first; paintRallyStrip
    // draws it.
    case DirtbikeTripStyle::rallyStrip: break;
    }
    return out;
}

void DirtbikeTripGaugePainter::paint(QPainter& canvas, QSizeF size) const {
    if (!(size.width() >= 40) || !(size.height() >= 24)) return;
    canvas.save();
    // Keeps strokes and text inside the gauge's own rectangle.
    canvas.setClipRect(QRectF(QPointF(0, 0), size), Qt::IntersectClip);
    canvas.setRenderHint(QPainter::Antialiasing);
    const DirtbikeTripViewData view = viewData();
    switch (settings->style) {
    case DirtbikeTripStyle::classicRoller: paintClassicRoller(canvas, size, view); break;
    case DirtbikeTripStyle::digitalPanel: paintDigitalPanel(canvas, size, view); break;
    case DirtbikeTripStyle::rallyStrip: paintRallyStrip(canvas, size, view); break;
    }
    paintAnchoredLabels(canvas, labels(size));
    canvas.restore();
}

void DirtbikeTripGaugePainter::paintClassicRoller(QPainter& canvas, QSizeF size, const DirtbikeTripViewData& view) const {
    const double w = size.width(), h = size.height();
    const double s = std::clamp(std::min(w, h) / 120, 0.6, 4.0);
    const double op = std::clamp(view.opacity, 0.0, 1.0);
    const bool compact = isCompact(size);
    const bool mono = settings->rollerStyle == DirtbikeTripRollerStyle::modernMono;
    const bool body = op > 0.001;
    const TripRollerTheme& theme = TripRollerTheme::of(settings->rollerStyle);
    const QRectF window(0.06 * w, (compact ? 0.3 : 0.34) * h, 0.88 * w, (compact ? 0.56 : 0.52) * h);
    const double inset = 0.04 * h;
    const QRectF wheels = window.adjusted(inset, inset, -inset, -inset);

    // Everything but the digits changes only with the size, the theme and the opacity.
    const QString key = staticLayerKey(QStringLiteral("dirtbikeTripRoller"), size,
                                       {QString::number(static_cast<int>(settings->rollerStyle)), gaugeKeyNumber(op, 4)});
    paintCachedLayer(canvas, key, QRectF(QPointF(0, 0), size), [&](QPainter& layer) {
        layer.setRenderHint(QPainter::Antialiasing);
        if (body) {
            const double radius = (mono ? 3 : 9) * s;
            QLinearGradient fill(0, 0, 0, h);
            fill.setColorAt(0, dirtbikeColour(theme.shellTop, 0.96 * op));
            fill.setColorAt(1, dirtbikeColour(theme.shellBottom, 0.98 * op));
            layer.setPen(QPen(tripFrameColour(theme.frame, 0.18 * op), 1.1 * s));
            layer.setBrush(fill);
            layer.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);
            if (mono) {
                layer.setPen(QPen(tripFrameColour(theme.frame, 0.18 * op), 0.7 * s));
                layer.drawLine(QPointF(0.06 * w, 0.16 * h), QPointF(0.94 * w, 0.16 * h));
                layer.drawLine(QPointF(0.06 * w, 0.84 * h), QPointF(0.94 * w, 0.84 * h));
            }
            const double windowRadius = (mono ? 2.5 : 7) * s;
            QLinearGradient face(window.topLeft(), window.bottomLeft());
            face.setColorAt(0, dirtbikeColour(theme.wheelFace, 0.94 * op));
            face.setColorAt(1, dirtbikeColour(theme.tenthsFace, 0.94 * op));
            layer.setPen(QPen(tripFrameColour(theme.frame, 0.22 * op), s));
            layer.setBrush(face);
            layer.drawRoundedRect(window, windowRadius, windowRadius);
            if (mono) {
                const QRectF marks = window.adjusted(2.6 * s, 2.6 * s, -2.6 * s, -2.6 * s);
                const double len = 0.18 * marks.height();
                layer.setPen(QPen(tripFrameColour(theme.frame, 0.6 * op), 1.2 * s, Qt::SolidLine, Qt::SquareCap));
                for (const QPointF corner : {marks.topLeft(), marks.topRight(), marks.bottomLeft(), marks.bottomRight()}) {
                    // Both strokes of a corner mark point inwards: from the top left they go right
                    // and down, from the bottom right left and up.
                    const double dx = corner.x() < marks.center().x() ? len : -len;
                    const double dy = corner.y() < marks.center().y() ? len : -len;
                    layer.drawLine(corner, corner + QPointF(dx, 0));
                    layer.drawLine(corner, corner + QPointF(0, dy));
                }
            }
        }
        // No distance means wheel faces without digits, and then the reset flag has no effect. The
        // digits follow in a second call outside the cache.
        paintRollerWheels(layer, false, wheels, theme, op, std::nullopt);
    });
    paintRollerWheels(canvas, view.resetting, wheels, theme, op, view.displayDistance);
}

void DirtbikeTripGaugePainter::paintRollerWheels(QPainter& canvas, bool resetting, const QRectF& rect, const TripRollerTheme& theme,
                                                 double opacity, std::optional<double> displayDistance) const {
    const double gap = 0.012 * rect.width();
    // Five wheels and four gaps fill the width: 500 wide gives gaps of 6 and wheels of (500 - 24)
    // / 5 = 95.2.
    const double q = (rect.width() - 4 * gap) / 5;
    const double radius = 0.1 * rect.height();
    // Works in tenths, so the wheels' places are whole powers of ten; 12.95 becomes 129.5.
    const double tenths = std::clamp(finiteOr0(displayDistance.value_or(0)) * 10, 0.0, 99999.0);
    for (int i = 0; i < 5; ++i) {
        const QRectF wheel(rect.left() + i * (q + gap), rect.top(), q, rect.height());
        if (displayDistance) {
            // The inset keeps the clipped digits clear of the wheel's rim.
            const double in = 0.07 * q;
            paintRollingDigit(canvas, rollerDigitColour(i, resetting), wheel.adjusted(in, in, -in, -in), rollerWheelPosition(i, tenths));
            continue;
        }
        canvas.setBrush(dirtbikeColour(i == 4 ? theme.tenthsFace : theme.wheelFace, opacity));
        canvas.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.13 * opacity), 0.9));
        canvas.drawRoundedRect(wheel, radius, radius);
        // The decimal point, centred on the gap between the units and the tenths wheel, near the
        // lower edge.
        if (i == 3) {
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(dirtbikeColour(kTripGrey, opacity));
            const double r = 0.05 * rect.height();
            canvas.drawEllipse(QPointF(wheel.right() + gap / 2, rect.bottom() - 0.18 * rect.height()), r, r);
        }
    }
}

void DirtbikeTripGaugePainter::paintDigitalPanel(QPainter& canvas, QSizeF size, const DirtbikeTripViewData& view) const {
    const double w = size.width(), h = size.height();
    const double s = std::clamp(std::min(w, h) / 120, 0.6, 4.0);
    const double op = std::clamp(view.opacity, 0.0, 1.0);
    // This skips just the panel; paint still adds the texts from labels afterwards.
    if (op <= 0.001) return;
    const QRectF body(0, 0, w, h);
    paintCachedLayer(canvas, staticLayerKey(QStringLiteral("dirtbikeTripPanel"), size, {gaugeKeyNumber(op, 4)}), body, [&](QPainter& layer) {
        layer.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(body.topLeft(), body.bottomRight());
        fill.setColorAt(0, dirtbikeColour(0xFF0F172A, 0.9 * op));
        fill.setColorAt(1, dirtbikeColour(0xFF111827, 0.98 * op));
        layer.setBrush(fill);
        layer.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.18 * op), s));
        layer.drawRoundedRect(body, 10 * s, 10 * s);
    });
}

void DirtbikeTripGaugePainter::paintRallyStrip(QPainter& canvas, QSizeF size, const DirtbikeTripViewData& view) const {
    const double w = size.width(), h = size.height();
    const double s = std::clamp(std::min(w, h) / 120, 0.6, 4.0);
    const double op = std::clamp(view.opacity, 0.0, 1.0);
    const QRectF bar(0.06 * w, 0.3 * h, 0.88 * w, 0.2 * h);
    paintCachedLayer(canvas, staticLayerKey(QStringLiteral("dirtbikeTripStrip"), size, {gaugeKeyNumber(op, 4)}), QRectF(0, 0, w, h),
                     [&](QPainter& layer) {
                         layer.setRenderHint(QPainter::Antialiasing);
                         if (op > 0.001) {
                             layer.setBrush(dirtbikeColour(0xFF020617, 0.86 * op));
                             layer.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.16 * op), s));
                             layer.drawRoundedRect(QRectF(0, 0, w, h), 10 * s, 10 * s);
                         }
                         layer.setPen(Qt::NoPen);
                         layer.setBrush(dirtbikeColour(0xFFFFFFFF, 0.1 * op));
                         layer.drawRoundedRect(bar, 4 * s, 4 * s);
                     });
    canvas.setPen(Qt::NoPen);
    // The bar shows the part of the current unit already covered: at 12.3 it is about 30 percent
    // full, and at a whole number nothing is drawn.
    const double progress = view.distance - std::floor(view.distance);
    if (progress > 0) {
        canvas.setBrush(dirtbikeColour(view.resetting ? kTripResetRed : kTripCyan));
        canvas.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(bar.width() * progress, bar.height())), 4 * s, 4 * s);
    }
    const QString text = rallyText();
    // The text may be as wide as the bar above it, 0.88 of the canvas.
    const TripFittedLabel fitted = TripFittedLabel::fit(text, (isCompact(size) ? 0.19 : 0.24) * h, 0.88 * w);
    if (fitted.drawn)
        paintAnchoredLabel(canvas, {text, {0.06 * w, 0.74 * h}, ModuleTextAlign::left, dirtbikeColour(kTripWhite), fitted.size, 700});
}

bool dirtbikeTrackChanged(const SharedList<TelemetryTrackPoint>& now, const SharedList<TelemetryTrackPoint>& before,
                          bool compareSpeed) {
    // Compares the length and the last point, not the points before it, so the cost does not grow
    // with the track. Equal lengths and the empty test make back() valid on both lists.
    if (now.size() != before.size()) return true;
    if (now.empty()) return false;
    const TelemetryTrackPoint& a = now.back();
    const TelemetryTrackPoint& b = before.back();
    return paintedValueChanged(a.ctsMs, b.ctsMs) || paintedValueChanged(a.odometerMiles, b.odometerMiles) ||
           (compareSpeed && paintedValueChanged(a.speedMps, b.speedMps));
}

bool DirtbikeTripGaugePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* o = dynamic_cast<const DirtbikeTripGaugePainter*>(&old);
    if (!o || o->snapshot != snapshot || o->settings != settings) return true;
    // The speed is left out of the comparison because this gauge does not show it.
    return dirtbikeTrackChanged(track, o->track, false);
}

}  // namespace kestrovan
