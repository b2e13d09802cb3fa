/*
 * Shared helpers for the snow overlays: number formatting, scale rounding, speed colours, text and
 * blurred shapes. Text passes through three steps: snowReadoutFont makes the font, layoutSnowText
 * measures and if need be elides the line, and drawSnowText draws the result without measuring its
 * width again. The font family is the one piece of shared state, settled on first use.
 */
#include "app/overlays/snow_painting.h"

#include "app/telemetry/series_interpolation.h"
#include "app/util/design_font.h"
#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/glow_layers.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Bounds values before the cast to long long, which is undefined for a double out of range.
// Doubles hold whole numbers exactly up to this size.
constexpr double kSportLargestInteger = 1e15;

// The next of 1, 2, 2.5, 5, 10 times the magnitude of x, for x > 0.
double snowNiceStep(double x) {
    // For x = 0.8 the magnitude is 0.1 and r is 8, which goes up to 10 and gives 1. Zero or a
    // negative x has no usable logarithm, so callers filter those out first.
    const double magnitude = std::pow(10.0, std::floor(std::log(x) / std::log(10.0)));
    const double r = x / magnitude;
    const double nice = r <= 1 ? 1 : r <= 2 ? 2 : r <= 2.5 ? 2.5 : r <= 5 ? 5 : 10;
    return magnitude * nice;
}

const QString& snowReadoutFamily() {
    // Inter has a true weight 800; DejaVu Sans, the other painters' face, stops at bold.
    static const QString family = [] {
        const QString inter = QStringLiteral("Inter");
        // The initialiser runs once, so the warning below appears at most once and the choice
        // holds for the life of the process.
        if (QFontDatabase::hasFamily(inter)) return inter;
        qWarning("Snow overlays: the Inter family is missing; readouts use DejaVu Sans at its boldest");
        return QStringLiteral("DejaVu Sans");
    }();
    return family;
}

}  // namespace

// NaN and infinities become 0 here, so a caller that must show them differently has to test first,
// as formatGroupedInt does.
long long sportRoundedInteger(double value) {
    return static_cast<long long>(roundHalfAway(std::isfinite(value) ? std::clamp(value, -kSportLargestInteger, kSportLargestInteger) : 0.0));
}

// Unlike sportRoundedInteger, hands a non-finite value on unchanged and leaves its text to
// gaugeReadoutInteger.
QString sportReadoutInteger(double value) {
    return gaugeReadoutInteger(std::isfinite(value) ? std::clamp(value, -kSportLargestInteger, kSportLargestInteger) : value);
}

QString formatGroupedInt(double value) {
    if (!std::isfinite(value)) return QStringLiteral("--");
    const long long n = sportRoundedInteger(value);
    const QString digits = QString::number(n < 0 ? -n : n);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one with six
        // left and one with three left, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += QLatin1Char(',');
        grouped += digits[i];
    }
    return n < 0 ? QLatin1Char('-') + grouped : grouped;
}

QString formatOneDecimal(double value) {
    if (!std::isfinite(value)) return QStringLiteral("--");
    const double bounded = std::clamp(value, -kSportLargestInteger, kSportLargestInteger);
    // Qt's fixed formatting is correctly rounded with ties up (0.25 gives 0.3), unlike printf's.
    const QString fixed = QString::number(bounded, 'f', 1);
    const qsizetype dot = fixed.indexOf(QLatin1Char('.'));
    bool ok = false;
    // The whole part is read from the rounded text, so a carry is already in it: 9.96 becomes
    // "10.0" and then "10", while 1234.56 becomes "1,234.6".
    const long long whole = fixed.left(dot < 0 ? fixed.size() : dot).toLongLong(&ok);
    QString text = formatGroupedInt(ok ? static_cast<double>(whole) : 0.0);
    if (dot >= 0 && dot + 1 < fixed.size() && fixed[dot + 1] != QLatin1Char('0'))
        text += QLatin1Char('.') + fixed[dot + 1];
    return text;
}

// Takes its bounds in either order, for limits computed from sizes that can cross on a small
// canvas.
double clampBetween(double value, double boundA, double boundB) {
    return std::clamp(value, std::min(boundA, boundB), std::max(boundA, boundB));
}

double niceRateCeiling(double x) {
    // The negated test also catches NaN, along with zero and negatives, none of which snowNiceStep
    // can handle.
    if (!(x > 0)) return 4;
    if (!std::isfinite(x)) return 4;
    return snowNiceStep(x);
}

double tickStep(double scaleMax) {
    // Aims at about five steps: a scale of 25 gives 5. The floor of 0.25 keeps the argument
    // positive for a zero or non-finite scale.
    const double q = std::max((std::isfinite(scaleMax) ? scaleMax : 0.0) / 5, 0.25);
    return snowNiceStep(q);
}

double speedNormAt(const std::vector<TelemetryTrackPoint>& points, double timeMs) {
    const double value = interpolateTimeSeries(
        points, points.size(), timeMs, [](const TelemetryTrackPoint& p) { return p.ctsMs; },
        [](const TelemetryTrackPoint& p) { return p.speedNorm; }, 0.001);
    // Callers can rely on 0 to 1, with a non-finite result read as standstill.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

QColor mixColours(const QColor& from, const QColor& to, double f) {
    // f = 0 gives from and f = 1 gives to. The clamp keeps channels valid when f lies outside that
    // range, and alpha is mixed like the rest.
    const auto channel = [f](double a, double b) { return std::clamp(a + (b - a) * f, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())),
                            static_cast<float>(channel(from.alphaF(), to.alphaF())));
}

QColor descentSpeedColor(double speedNorm) {
    const double v = std::isfinite(speedNorm) ? std::clamp(speedNorm, 0.0, 1.0) : 0.0;
    const QColor cyan = QColor::fromRgba(0xFF67E8F9);
    const QColor ice = QColor::fromRgba(0xFFE6FFFB);
    const QColor amber = QColor::fromRgba(0xFFF59E0B);
    // Two ramps meet at ice: 0.25 is halfway from cyan to ice, 0.75 halfway from ice to amber, and
    // 0.5 is ice itself.
    return v >= 0.5 ? mixColours(ice, amber, (v - 0.5) / 0.5) : mixColours(cyan, ice, v / 0.5);
}

QFont snowReadoutFont(double pixels, double letterSpacing, int weight) {
    QFont font(snowReadoutFamily());
    // Painters draw on images at 96 dpi whatever the screen says.
    setFontLogicalPixels(font, std::max(pixels, 0.5), 96);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

SnowTextLine layoutSnowText(const QString& text, const QFont& font, double fontSize, const QColor& colour,
                            double maxWidth) {
    // The line's height is the font size, not the font's own line height; drawSnowText and the
    // pill layouts depend on that.
    SnowTextLine line{text, font, colour, fontSize, 0, fontSize};
    const QFontMetricsF metrics(font);
    // A maxWidth of zero or less means no limit. The width is measured after eliding, so it
    // matches the text that is drawn.
    if (maxWidth > 0 && metrics.horizontalAdvance(text) > maxWidth)
        line.text = metrics.elidedText(text, Qt::ElideRight, maxWidth);
    line.width = metrics.horizontalAdvance(line.text);
    return line;
}

// topLeft is the corner of the line box, not the baseline. With height 11.2, ascent 10 and descent
// 3, the baseline falls 9.1 below it.
void drawSnowText(QPainter& canvas, const SnowTextLine& line, QPointF topLeft) {
    if (line.text.isEmpty()) return;
    const QFontMetricsF metrics(line.font);
    canvas.save();
    canvas.setFont(line.font);
    canvas.setPen(line.colour);
    // The line box is one font size tall; the glyphs' middle sits on its middle.
    const double baseline = topLeft.y() + line.height / 2 + (metrics.ascent() - metrics.descent()) / 2;
    canvas.drawText(QPointF(topLeft.x(), baseline), line.text);
    canvas.restore();
}

// The shape has to be added before composite, which puts the glow on the canvas. bounds should
// enclose everything draw paints, strokes included.
void paintBlurredShape(QPainter& canvas, const QRectF& bounds, double sigma, std::function<void(QPainter&)> draw) {
    GlowLayers glow(canvas);
    glow.add(bounds, sigma, std::move(draw));
    glow.composite();
}

}  // namespace kestrovan
