/*
 * Turns one telemetry snapshot, its track and the settings into a drawn trip computer with
 * seven-segment digits. Data moves one way: the view data reduces the numbers to texts, layout()
 * places those texts as digit runs and anchored labels, and paint() draws them. Housing, display
 * and divider go into a cached layer, while digits, labels and the clock icon are drawn afresh in
 * each paint. Widths measured during layout must use the same glyph and label metrics as the
 * drawing, or neighbouring texts drift apart. Values that are not finite are mostly turned into 0
 * before they reach an integer conversion.
 */
#include "app/overlays/dirtbike_endurance_painter.h"

#include "app/telemetry/track_metrics_cache.h"
#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/dirtbike_trip_gauge_painter.h"
#include "app/overlays/snow_painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Keeps the trip distance to four digits and one decimal.
constexpr double kEnduranceDistanceCap = 9999.9;
// Beyond any run time or reading a recording has; keeps every integer conversion defined.
constexpr double kEnduranceLargest = 1e15;

// Distances are counted from the first track point. Without a track the snapshot serves as its own
// base, so the distance ridden comes out as 0.
double enduranceOdometerBase(const TelemetrySnapshot& snapshot, const std::vector<TelemetryTrackPoint>& track) {
    return track.empty() ? finiteOr0(snapshot.odometerMiles) : finiteOr0(track.front().odometerMiles);
}

// finiteOr0 has to come before the clamp, because std::clamp passes a NaN through. With a cap of
// 999, a value of 1200 shows as 999 and a negative one as 0.
QString enduranceWhole(double value, double cap) {
    return QString::number(sportRoundedInteger(std::clamp(finiteOr0(value), 0.0, cap)));
}

// Pads but never cuts: 5 gives "05" and 123 stays "123".
QString enduranceTwoDigits(long long value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Turns fractions of the canvas into canvas coordinates, so the outlines stretch with width and
// height separately.
QPointF enduranceAt(QSizeF size, double fx, double fy) { return {fx * size.width(), fy * size.height()}; }

// Each step is a kind and two points in canvas fractions. An 'L' step uses the first point only;
// any other kind is a quadratic curve with the first point as control and the second as its end.
QPainterPath endurancePath(QSizeF size, QPointF start, std::initializer_list<std::pair<char, std::pair<QPointF, QPointF>>> steps) {
    QPainterPath path(enduranceAt(size, start.x(), start.y()));
    for (const auto& [kind, points] : steps) {
        if (kind == 'L')
            path.lineTo(enduranceAt(size, points.first.x(), points.first.y()));
        else
            path.quadTo(enduranceAt(size, points.first.x(), points.first.y()), enduranceAt(size, points.second.x(), points.second.y()));
    }
    // Draws the last straight edge back to the start, so the step lists leave that edge out.
    path.closeSubpath();
    return path;
}

}  // namespace

// The values follow the field order of the struct, so reordering the fields would silently swap
// colours. The palettes are static, which keeps the returned reference valid after the call.
const DirtbikeEndurancePalette& DirtbikeEndurancePalette::of(DirtbikeEnduranceColorTheme theme) {
    static const DirtbikeEndurancePalette lcd{0xFFF8F9FB, 0xFFE4E7EA, 0xFF111827, 0xFF1F2937, 0xFF111827, 0xFF2E3136, 0xFF2B2D31};
    static const DirtbikeEndurancePalette red{0xFF38080D, 0xFF1B0406, 0xFFFF8A8A, 0xFFFF8A8A, 0xFFFFC8C8, 0xFFFF5E5E, 0xFFFF7A7A};
    static const DirtbikeEndurancePalette amber{0xFF2C1D08, 0xFF140D03, 0xFFFFD08A, 0xFFFFC974, 0xFFFFDCA9, 0xFFFFBE5A, 0xFFFFD07E};
    static const DirtbikeEndurancePalette ice{0xFF0B2034, 0xFF05111D, 0xFF8AD6FF, 0xFF7FCFFF, 0xFFB6E7FF, 0xFF7FE2FF, 0xFFA8EEFF};
    switch (theme) {
    case DirtbikeEnduranceColorTheme::nightRed: return red;
    case DirtbikeEnduranceColorTheme::amberGlow: return amber;
    case DirtbikeEnduranceColorTheme::iceBlue: return ice;
    case DirtbikeEnduranceColorTheme::classicLcd: break;
    }
    return lcd;
}

// Subtracts the distance already covered at the reset from the distance covered now, both from the
// same base. With base 100, odometer 112.5 and 104 at the reset, that is 12.5 - 4 = 8.5.
double distanceSinceReset(const std::vector<double>& resetPointsMs, const TelemetrySnapshot& snapshot,
                          const std::vector<TelemetryTrackPoint>& track) {
    const double base = enduranceOdometerBase(snapshot, track);
    double ridden = std::max(finiteOr0(snapshot.odometerMiles) - base, 0.0);
    // The extra 0.001 ms lets a reset placed exactly at the current position count despite
    // rounding.
    const std::optional<double> reset = lastResetPointAtOrBefore(resetPointsMs, snapshot.positionMs + 0.001);
    // Without a track there is no odometer reading to look up at the reset, and the distance is
    // already 0.
    if (reset && !track.empty()) ridden -= std::max(trackOdometerMilesAt(track, *reset) - base, 0.0);
    // Gives 0 if the odometer at the reset reads higher than it does now.
    return std::clamp(ridden, 0.0, kEnduranceDistanceCap);
}

// Uses the same 0.001 ms tolerance as the distance, so both counters restart at the same instant.
// A reset accepted just ahead of the position would give a tiny negative time, which the outer max
// turns into 0.
double runTimeSinceReset(const std::vector<double>& resetPointsMs, double positionMs) {
    const std::optional<double> reset = lastResetPointAtOrBefore(resetPointsMs, positionMs + 0.001);
    return std::max(reset ? positionMs - *reset : positionMs, 0.0);
}

QString formatRunTime(double ms) {
    const long long total = sportRoundedInteger(std::clamp(finiteOr0(ms), 0.0, kEnduranceLargest));
    // Integer division drops the part second: 3725999 ms is 3725 s and reads "01:02:05". The hours
    // are not wrapped, so a hundred hours read "100:00:00".
    const long long seconds = total / 1000;
    return enduranceTwoDigits(seconds / 3600) + QLatin1Char(':') + enduranceTwoDigits(seconds / 60 % 60) + QLatin1Char(':') +
           enduranceTwoDigits(seconds % 60);
}

// fmod keeps the sign of its input, so a negative remainder needs a day added: -10 becomes 86390.
// Input that is not finite counts as midnight.
double wrapSecondsOfDay(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double wrapped = std::fmod(seconds, 86400.0);
    return wrapped < 0 ? wrapped + 86400 : wrapped;
}

Clock12h formatClock12h(double secondsOfDay) {
    const long long whole = static_cast<long long>(std::floor(wrapSecondsOfDay(secondsOfDay)));
    // A tiny negative input can round to exactly 86400 when the wrap adds a day; the % 24 turns
    // that hour back into 0.
    const long long h24 = whole / 3600 % 24;
    // Hours 0 and 12 both show as 12. For example 47109 s is 13:05:09 and gives "1:05", "09" and
    // "PM".
    const long long hour = h24 % 12 == 0 ? 12 : h24 % 12;
    return {QString::number(hour) + QLatin1Char(':') + enduranceTwoDigits(whole / 60 % 60), enduranceTwoDigits(whole % 60),
            h24 < 12 ? QStringLiteral("AM") : QStringLiteral("PM")};
}

DirtbikeEnduranceViewData DirtbikeEnduranceViewData::from(const DirtbikeEnduranceSettings& settings, const TelemetrySnapshot& snapshot,
                                                          const SharedList<TelemetryTrackPoint>& track) {
    // The negative part is cut off here, so the average, the maximum, the run time and the clock
    // all start from a position of at least 0.
    const double pos = std::max(finiteOr0(snapshot.positionMs), 0.0);
    // Trip resets play no part here: the average covers the whole ride from the first track point.
    const double ridden = std::max(finiteOr0(snapshot.odometerMiles) - enduranceOdometerBase(snapshot, track.items()), 0.0);
    const double hours = pos / 3600000.0;
    // Below 0.0001 h, which is 0.36 s, the quotient would be wild or a division by zero, so the
    // average stays 0. 30 miles in 2700000 ms is 30 / 0.75 = 40.
    const double average = hours > 0.0001 ? ridden / hours : 0.0;
    // A NaN speed survives this max because the comparison is false, hence the finiteOr0 in the
    // fallback for the maximum below.
    const double speed = std::max(snapshot.speedMph, 0.0);
    const double maximum = track.empty() ? finiteOr0(speed) : TrackMetricsCache::of(track)->maxSpeedMphAt(pos);

    DirtbikeEnduranceViewData v;
    v.showAvg = settings.showAvg;
    v.showMax = settings.showMax;
    v.showRt = settings.showRt;
    v.showClock = settings.showClock;
    v.speedText = sportReadoutInteger(speed);
    v.avgText = enduranceWhole(average, 999);
    v.maxText = enduranceWhole(maximum, 999);
    // distanceSinceReset reads the position straight from the snapshot, so it gets a copy with a
    // finite one.
    TelemetrySnapshot atPos = snapshot;
    atPos.positionMs = finiteOr0(snapshot.positionMs);
    v.dst1Text = QString::number(distanceSinceReset(settings.odoResetPointsMs, atPos, track.items()), 'f', 1);
    v.rtText = formatRunTime(runTimeSinceReset(settings.rtResetPointsMs, pos));
    // This is the time of day at position 0. The override wins; otherwise the snapshot's time is
    // moved back by the position, and with neither the clock counts up from midnight.
    double start = 0;
    if (settings.clockStartTimeOfDaySecondsOverride)
        start = *settings.clockStartTimeOfDaySecondsOverride;
    else if (snapshot.timeOfDaySeconds && std::isfinite(*snapshot.timeOfDaySeconds))
        start = wrapSecondsOfDay(*snapshot.timeOfDaySeconds - pos / 1000);
    // Adding the position makes the clock run with the recording. An override of 28800 at 90000 ms
    // gives 28890 s, shown as 8:01, 30 and AM.
    const Clock12h clock = formatClock12h(wrapSecondsOfDay(start + pos / 1000));
    v.clockText = clock.clockText;
    v.clockSecondsText = clock.secondsText;
    v.meridiemText = clock.meridiemText;
    return v;
}

// 6 and 9 are drawn with their tails and 7 without the upper left segment. An unknown glyph lights
// nothing, though segmentGlyphWidth still reserves room for it.
QString litSegments(QChar glyph) {
    switch (glyph.unicode()) {
    case '0': return QStringLiteral("abcdef");
    case '1': return QStringLiteral("bc");
    case '2': return QStringLiteral("abdeg");
    case '3': return QStringLiteral("abcdg");
    case '4': return QStringLiteral("bcfg");
    case '5': return QStringLiteral("acdfg");
    case '6': return QStringLiteral("acdefg");
    case '7': return QStringLiteral("abc");
    case '8': return QStringLiteral("abcdefg");
    case '9': return QStringLiteral("abcdfg");
    case '-': return QStringLiteral("g");
    default: return {};
    }
}

// Digits share one width, so a number keeps its place while its digits change. Colon, point, minus
// and space are narrower.
double segmentGlyphWidth(QChar glyph, double height) {
    const char16_t c = glyph.unicode();
    const double fraction = (c >= '0' && c <= '9') ? 0.58 : c == ':' ? 0.24 : c == '.' ? 0.18 : c == '-' ? 0.38 : c == ' ' ? 0.22 : 0.46;
    return fraction * height;
}

// Adds a gap of 0.08 heights between glyphs, none after the last. "12:34" at height 100 is 4 * 58
// + 24 + 4 * 8 = 288. The negated test also turns away a NaN height.
double segmentTextWidth(const QString& text, double height) {
    if (text.isEmpty() || !(height > 0)) return 0;
    double width = 0.08 * height * static_cast<double>(text.size() - 1);
    for (const QChar c : text) width += segmentGlyphWidth(c, height);
    return width;
}

// The width a run really takes once segmentGlyphBoxes has shrunk it into a box of this limit,
// which layout() needs to place text right behind the digits.
double fittedSegmentWidth(const QString& text, double height, double limit) {
    if (!(height > 0) || !(limit > 0)) return 0;
    return std::min(segmentTextWidth(text, height), limit);
}

std::vector<SegmentGlyphBox> segmentGlyphBoxes(const QRectF& rect, const QString& text, ModuleTextAlign align) {
    std::vector<SegmentGlyphBox> boxes;
    if (text.isEmpty() || !(rect.width() > 1) || !(rect.height() > 1)) return boxes;
    const double h = rect.height();
    const double natural = segmentTextWidth(text, h);
    // Text is only ever shrunk, never enlarged. "12:34" in a box 144 wide and 100 high has a
    // natural width of 288, so the factor is 0.5 and the glyphs are 50 high.
    const double k = std::min(1.0, rect.width() / natural);
    const double run = natural * k;
    double x = align == ModuleTextAlign::left    ? rect.left()
               : align == ModuleTextAlign::right ? rect.right() - run
                                                 : rect.center().x() - run / 2;
    // The height shrinks by the same factor to keep the digit shapes, so the run is centred again
    // in the full box.
    const double top = rect.center().y() - k * h / 2;
    for (const QChar c : text) {
        const double gw = segmentGlyphWidth(c, h) * k;
        boxes.push_back({c, QRectF(x, top, gw, k * h)});
        x += gw + 0.08 * h * k;
    }
    return boxes;
}

// Sets the painter's pen and brush and leaves them changed; callers that care must save and
// restore.
void paintSegmentGlyph(QPainter& canvas, const QRectF& box, QChar glyph, const QColor& colour) {
    const double gw = box.width(), gh = box.height();
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(colour);
    if (glyph == QLatin1Char(':')) {
        const double r = 0.23 * gw;
        canvas.drawEllipse(QPointF(box.center().x(), box.top() + 0.35 * gh), r, r);
        canvas.drawEllipse(QPointF(box.center().x(), box.top() + 0.68 * gh), r, r);
        return;
    }
    if (glyph == QLatin1Char('.')) {
        const double r = 0.3 * gw;
        canvas.drawEllipse(QPointF(box.center().x(), box.bottom() - 0.12 * gh), r, r);
        return;
    }
    const QString lit = litSegments(glyph);
    if (lit.isEmpty()) return;
    // Stroke thickness is 13% of the glyph height, but at least one unit so that small digits stay
    // visible.
    const double e = std::max(1.0, 0.13 * gh);
    const double radius = 0.45 * e;
    const double l = box.left(), r = box.right(), t = box.top(), b = box.bottom(), mid = box.center().y();
    for (const QChar s : lit) {
        QRectF seg;
        switch (s.unicode()) {
        // Horizontal bars start 0.6 of a thickness in from the side, so they still overlap the
        // upright bars, which are a full thickness wide, and the corners join.
        case 'a': seg = QRectF(QPointF(l + 0.6 * e, t), QPointF(r - 0.6 * e, t + e)); break;
        case 'g': seg = QRectF(QPointF(l + 0.6 * e, mid - e / 2), QPointF(r - 0.6 * e, mid + e / 2)); break;
        case 'd': seg = QRectF(QPointF(l + 0.6 * e, b - e), QPointF(r - 0.6 * e, b)); break;
        // The upper uprights stop half a thickness above the middle, at the edge of the middle
        // bar, while the lower ones start at the middle itself.
        case 'f': seg = QRectF(QPointF(l, t + 0.5 * e), QPointF(l + e, mid - 0.5 * e)); break;
        case 'b': seg = QRectF(QPointF(r - e, t + 0.5 * e), QPointF(r, mid - 0.5 * e)); break;
        case 'e': seg = QRectF(QPointF(l, mid), QPointF(l + e, b - 0.5 * e)); break;
        case 'c': seg = QRectF(QPointF(r - e, mid), QPointF(r, b - 0.5 * e)); break;
        default: continue;
        }
        canvas.drawRoundedRect(seg, radius, radius);
    }
}

void paintSegmentText(QPainter& canvas, const QRectF& rect, const QString& text, ModuleTextAlign align, const QColor& colour) {
    for (const SegmentGlyphBox& g : segmentGlyphBoxes(rect, text, align)) paintSegmentGlyph(canvas, g.box, g.glyph, colour);
}

// The 700 and 0.2 must match the values dashLabel in layout() gives its labels, or the room
// measured differs from the text drawn.
double dashLabelWidth(const QString& text, double size) { return dirtbikeTextWidth(text, size, 700, 0.2); }

void paintClockIcon(QPainter& canvas, QPointF centre, const QColor& colour, double radius) {
    const double width = std::max(1.0, 0.24 * radius);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(colour, width));
    canvas.drawEllipse(centre, radius, radius);
    canvas.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    // Canvas y grows downwards, so the negative offset points this hand at twelve; the other
    // points at three.
    canvas.drawLine(centre, centre + QPointF(0, -0.45 * radius));
    canvas.drawLine(centre, centre + QPointF(0.35 * radius, 0));
}

// Runs clockwise from the upper left corner. The closing line forms the slanted upper left edge.
QPainterPath outerShellPath(QSizeF size) {
    return endurancePath(size, {0.095, 0.14},
                         {{'Q', {{0.2, 0.03}, {0.5, 0.04}}},
                          {'Q', {{0.79, 0.04}, {0.9, 0.13}}},
                          {'L', {{0.965, 0.36}, {}}},
                          {'Q', {{0.992, 0.5}, {0.965, 0.64}}},
                          {'L', {{0.9, 0.87}, {}}},
                          {'Q', {{0.79, 0.96}, {0.5, 0.95}}},
                          {'Q', {{0.2, 0.97}, {0.1, 0.88}}},
                          {'L', {{0.032, 0.64}, {}}},
                          {'Q', {{0.006, 0.5}, {0.032, 0.36}}}});
}

// Follows the same clockwise course further in, so the housing stays visible as a rim around it.
QPainterPath innerBezelPath(QSizeF size) {
    return endurancePath(size, {0.14, 0.22},
                         {{'Q', {{0.23, 0.13}, {0.5, 0.13}}},
                          {'Q', {{0.77, 0.13}, {0.86, 0.21}}},
                          {'L', {{0.91, 0.39}, {}}},
                          {'Q', {{0.93, 0.5}, {0.91, 0.61}}},
                          {'L', {{0.86, 0.79}, {}}},
                          {'Q', {{0.77, 0.87}, {0.5, 0.86}}},
                          {'Q', {{0.23, 0.87}, {0.14, 0.79}}},
                          {'L', {{0.09, 0.61}, {}}},
                          {'Q', {{0.07, 0.5}, {0.09, 0.39}}}});
}

QPainterPath shellWingPath(QSizeF size, bool right) {
    static constexpr double wing[][2] = {{0.022, 0.26}, {0.085, 0.2}, {0.11, 0.32}, {0.11, 0.46}, {0.078, 0.52}, {0.02, 0.46}};
    QPolygonF polygon;
    // The right wing is the left one turned by half a turn, not mirrored: both coordinates flip,
    // so (0.022, 0.26) becomes (0.978, 0.74) and the right wing sits lower.
    for (const auto& p : wing) polygon << enduranceAt(size, right ? 1 - p[0] : p[0], right ? 1 - p[1] : p[1]);
    QPainterPath path;
    path.addPolygon(polygon);
    path.closeSubpath();
    return path;
}

std::optional<DirtbikeEndurancePainter::Layout> DirtbikeEndurancePainter::layout(QSizeF size) const {
    const double w = size.width(), h = size.height();
    // Written as negated comparisons so that a NaN size is refused too.
    if (!(w >= 120) || !(h >= 44)) return std::nullopt;
    const DirtbikeEnduranceViewData v = viewData();
    const DirtbikeEndurancePalette& palette = DirtbikeEndurancePalette::of(settings->colorTheme);
    const QColor label = dirtbikeColour(palette.label), primary = dirtbikeColour(palette.primaryDigit),
                 secondary = dirtbikeColour(palette.secondaryDigit);
    using A = ModuleTextAlign;
    const auto dashLabel = [&](const QString& text, QPointF anchor, A align, double size) {
        return DirtbikeLabel{text, anchor, align, label, size, 700, 0.2};
    };

    Layout out;
    out.display = settings->showOuterShell ? QRectF(0.18 * w, 0.3 * h, 0.64 * w, 0.42 * h) : QRectF(0.04 * w, 0.1 * h, 0.92 * w, 0.8 * h);
    // Taken from the height for all four sides, which keeps the margin even on a wide canvas.
    const double inset = 0.024 * h;
    out.content = out.display.adjusted(inset, inset, -inset, -inset);
    const double L = out.content.left(), Rt = out.content.right(), T = out.content.top(), Bt = out.content.bottom();
    const double CW = out.content.width(), D = out.content.height();
    // paint() works out the divider line from the same 0.47; change both together.
    const double divider = L + 0.47 * CW;

    // Left: speed, then the AVG / MAX column.
    const double t = 0.46 * CW;
    const double xr = L + 0.99 * t;
    out.runs.push_back({QRectF(QPointF(L + 0.01 * t, T + 0.03 * D), QPointF(L + 0.51 * t, T + 0.97 * D)), v.speedText, A::left, primary});
    out.labels.push_back(dashLabel(QStringLiteral("M/H"), {L + 0.51 * t + 0.02 * t + 0.065 * t, T + 0.89 * D}, A::centre, 0.12 * D));
    const double xs = L + 0.68 * t;
    // The minimum of 8 here and below keeps a box wide enough for segmentGlyphBoxes, which returns
    // nothing for widths up to 1.
    const double columnWidth = std::max(8.0, xr - xs);
    const double J = 0.47 * D;
    // Each row has a fixed top, so hiding one leaves its space empty and the other does not move.
    const auto row = [&](bool shown, double top, const QString& name, const QString& value) {
        if (!shown) return;
        out.labels.push_back(dashLabel(name, {xs + columnWidth, top + 0.12 * J}, A::right, 0.18 * J));
        out.runs.push_back({QRectF(xs, top + 0.26 * J, columnWidth, 0.72 * J), value, A::right, secondary});
    };
    row(v.showAvg, T + 0.02 * D, QStringLiteral("AVG"), v.avgText);
    row(v.showMax, T + 0.51 * D, QStringLiteral("MAX"), v.maxText);

    // Right: clock and run time on the upper row, DST1 below.
    const double xo = divider + 0.01 * CW;
    const double N = Rt - xo;
    // P is half of O, so a small label above small seconds together stand as high as the main
    // digits beside them.
    const double O = 0.21 * D, P = 0.105 * D, Q = 0.82 * P, R = 0.018 * D, S = T + 0.01 * D;
    if (v.showClock) {
        out.clockIcon = QPointF(xo + 0.04 * N, T + 0.08 * D);
        out.clockIconRadius = 0.032 * D;
        // Room for the wider of the two stacked texts, AM or PM above the seconds.
        const double V = std::max(dashLabelWidth(v.meridiemText, Q), segmentTextWidth(v.clockSecondsText, P));
        const double X = xo + 0.08 * N;
        // Limits the digits so that they, the gap and the stacked texts end by 53% of the right
        // part. The run time starts from 55%, so the two groups stay apart unless the minimum
        // widths take over.
        const double Y = std::max(8.0, std::min(0.24 * N, xo + 0.53 * N - X - R - V));
        out.runs.push_back({QRectF(X, S, Y, O), v.clockText, A::left, primary});
        // The seconds follow the digits as drawn, not the box, so a short time such as "1:05"
        // leaves no hole before them.
        const double a = fittedSegmentWidth(v.clockText, O, Y);
        out.labels.push_back(dashLabel(v.meridiemText, {X + a + R, S + 0.5 * P}, A::left, Q));
        out.runs.push_back({QRectF(X + a + R, S + P, std::max(8.0, V), P), v.clockSecondsText, A::left, primary});
    }
    if (v.showRt) {
        const QStringList pieces = v.rtText.split(QLatin1Char(':'));
        // "01:02:05" splits into large "01:02" and small "05". Longer hours stay in the main part,
        // which shrinks to fit.
        const QString main = pieces.mid(0, 2).join(QLatin1Char(':'));
        const QString seconds = pieces.size() > 2 ? pieces[2] : QStringLiteral("00");
        const double V = std::max(dashLabelWidth(QStringLiteral("RT"), Q), segmentTextWidth(seconds, P));
        const double end = Rt - 0.01 * N;
        const double Z = std::max(8.0, std::max(8.0, end - (xo + 0.55 * N)) - R - V);
        const double a = fittedSegmentWidth(main, O, Z);
        // Builds the group backwards from the right edge: digits, gap and stacked texts end
        // exactly there, and a wider time grows to the left.
        const double X = end - (a + R + V);
        out.runs.push_back({QRectF(X, S, Z, O), main, A::left, primary});
        out.labels.push_back(dashLabel(QStringLiteral("RT"), {X + a + R, S + 0.5 * P}, A::left, Q));
        out.runs.push_back({QRectF(X + a + R, S + P, std::max(8.0, V), P), seconds, A::left, primary});
    }
    const double dstLabelSize = 0.1 * D, g = 0.02 * N;
    // The number begins after the measured label with a margin on either side, and takes all the
    // width that is left.
    const double left = xo + g + dashLabelWidth(QStringLiteral("DST1"), dstLabelSize) + g;
    const QRectF dst(left, Bt - 0.015 * D - 0.46 * D, std::max(8.0, Rt - g - left), 0.46 * D);
    out.labels.push_back(dashLabel(QStringLiteral("DST1"), {left - g, dst.center().y()}, A::right, dstLabelSize));
    out.runs.push_back({dst, v.dst1Text, A::right, secondary});
    return out;
}

// Drawn from back to front: housing, bezel, then the wings over both. The opacity multiplies the
// alpha of every fill and outline.
void DirtbikeEndurancePainter::paintShell(QPainter& canvas, QSizeF size, double so) const {
    const double w = size.width(), h = size.height();
    canvas.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outer = outerShellPath(size);
    QLinearGradient housing(0, 0, w, h);
    housing.setColorAt(0, dirtbikeColour(0xFF34353A, so));
    housing.setColorAt(1, dirtbikeColour(0xFF0E0F12, so));
    canvas.setBrush(housing);
    canvas.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.16 * so), std::max(1.2, 0.014 * h)));
    canvas.drawPath(outer);

    QLinearGradient bezel(0, 0, 0, h);
    bezel.setColorAt(0, dirtbikeColour(0xFF17181B, so));
    bezel.setColorAt(1, dirtbikeColour(0xFF050506, so));
    canvas.setBrush(bezel);
    canvas.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.12 * so), std::max(1.0, 0.01 * h)));
    canvas.drawPath(innerBezelPath(size));

    for (const bool right : {false, true}) {
        const QPainterPath wing = shellWingPath(size, right);
        const QRectF box = wing.boundingRect();
        // The gradient runs from the outer top corner inwards on either side, so the diagonal is
        // swapped for the right wing.
        QLinearGradient fill(right ? box.topRight() : box.topLeft(), right ? box.bottomLeft() : box.bottomRight());
        fill.setColorAt(0, dirtbikeColour(0xFF25262A, so));
        fill.setColorAt(1, dirtbikeColour(0xFF121317, so));
        canvas.setBrush(fill);
        canvas.setPen(QPen(dirtbikeColour(0xFFFFFFFF, 0.1 * so), std::max(1.0, 0.008 * h)));
        canvas.drawPath(wing);
    }
}

void DirtbikeEndurancePainter::paint(QPainter& canvas, QSizeF size) const {
    const std::optional<Layout> layout = this->layout(size);
    if (!layout) return;
    const double h = size.height();
    // Applies to the surface only; digits, labels and icon keep their full colour even at 0.
    const double so = std::clamp(finiteOr0(settings->surfaceOpacity), 0.0, 1.0);
    const double lw = std::max(1.0, 0.01 * h);
    const DirtbikeEndurancePalette& palette = DirtbikeEndurancePalette::of(settings->colorTheme);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    if (so > 0) {
        // Housing, display and divider change only with the size, the theme and the opacity.
        const QString key = staticLayerKey(QStringLiteral("dirtbikeEnduranceSurface"), size,
                                           {gaugeKeyFlag(settings->showOuterShell), QString::number(static_cast<int>(settings->colorTheme)),
                                            gaugeKeyNumber(so, 4)});
        // Whatever this drawing reads has to be part of the key. The display and content
        // rectangles depend only on the size and the shell flag, so they are covered; a new input
        // left out of the key would leave an outdated layer on screen.
        paintCachedLayer(canvas, key, QRectF(QPointF(0, 0), size), [&](QPainter& layer) {
            layer.setRenderHint(QPainter::Antialiasing);
            if (settings->showOuterShell) paintShell(layer, size, so);
            const double radius = (settings->showOuterShell ? 0.035 : 0.05) * h;
            QLinearGradient display(layout->display.topLeft(), layout->display.bottomRight());
            display.setColorAt(0, dirtbikeColour(palette.displayTopLeft, so));
            display.setColorAt(1, dirtbikeColour(palette.displayBottomRight, so));
            layer.setBrush(display);
            layer.setPen(QPen(dirtbikeColour(palette.border, 0.48 * so), lw));
            layer.drawRoundedRect(layout->display, radius, radius);
            const double x = layout->content.left() + 0.47 * layout->content.width();
            layer.setPen(QPen(dirtbikeColour(palette.divider, 0.5 * so), std::max(1.0, 0.007 * h)));
            layer.drawLine(QPointF(x, layout->content.top()), QPointF(x, layout->content.bottom()));
        });
    }
    const double grow = 0.01 * h;
    // Intersecting keeps any clip the caller has set. The margin of 1% of the height lets drawing
    // reach slightly past the content before it is cut.
    canvas.setClipRect(layout->content.adjusted(-grow, -grow, grow, grow), Qt::IntersectClip);
    for (const SegmentRun& run : layout->runs) paintSegmentText(canvas, run.rect, run.text, run.align, run.colour);
    paintAnchoredLabels(canvas, layout->labels);
    if (layout->clockIcon) paintClockIcon(canvas, *layout->clockIcon, dirtbikeColour(palette.label), layout->clockIconRadius);
    canvas.restore();
}

// Snapshot and settings are compared as pointers, which is cheap but treats equal contents in a
// new object as a change. Painters built from plain values make their own copies and so differ
// from one another.
bool DirtbikeEndurancePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* o = dynamic_cast<const DirtbikeEndurancePainter*>(&old);
    if (!o || o->snapshot != snapshot || o->settings != settings) return true;
    return dirtbikeTrackChanged(track, o->track, true);
}

}  // namespace kestrovan
