#pragma once

// Shared pieces of the sport overlays' snow and dirt-bike route painters: number texts, scale helpers,
// speed lookups and the readout text they lay out.

#include "app/telemetry/telemetry_series.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace kestrovan {

// Rounded half away from zero and bounded to ±1e15, so that no huge or non-finite value reaches an
// integer conversion; a non-finite value counts as 0.
long long sportRoundedInteger(double value);
// The readout text of the rounded value, bounded the same way; "--" when it is not finite.
QString sportReadoutInteger(double value);

// Digits of the rounded value with "," between groups of three, "-" in front of negatives; "--" when
// the value is not finite.
QString formatGroupedInt(double value);
// One decimal, ties to the larger tenth, the whole part grouped, a trailing ".0" dropped; "--" when not finite.
QString formatOneDecimal(double value);

// value clamped into the interval between the two bounds, whichever order they come in.
double clampBetween(double value, double boundA, double boundB);
// The next of 1, 2, 2.5, 5, 10 times a power of ten at or above x; 4 for x ≤ 0.
double niceRateCeiling(double x);
// Tick spacing for a scale from 0 to scaleMax: about a fifth of it, rounded the same way.
double tickStep(double scaleMax);

// The track's normalised speed at a time (end values outside, linear between), clamped to 0..1; 0 without points.
double speedNormAt(const std::vector<TelemetryTrackPoint>& points, double timeMs);
// Slow is cyan, middle speeds ice white, top speed amber.
QColor descentSpeedColor(double speedNorm);

// Component-wise linear between two colours, alpha included.
QColor mixColours(const QColor& from, const QColor& to, double f);

// The snow readouts' face: a sans-serif family at weight 800 (or the nearest the system has), a
// fractional pixel size and absolute letter spacing.
QFont snowReadoutFont(double pixels, double letterSpacing, int weight = 800);

// One line of text laid out for drawing: its font, colour and box (line height 1.0 × the font size).
struct SnowTextLine {
    QString text;
    QFont font;
    QColor colour;
    double fontSize = 0;
    double width = 0;
    double height = 0;
};
// Lays `text` out; with a positive maxWidth it is cut with "…" to fit.
SnowTextLine layoutSnowText(const QString& text, const QFont& font, double fontSize, const QColor& colour,
                            double maxWidth = 0);
// Draws a laid-out line with its box's top left at `topLeft`.
void drawSnowText(QPainter& canvas, const SnowTextLine& line, QPointF topLeft);

// Draws `draw` (which covers `bounds`) blurred by a Gaussian of `sigma`, in place in the drawing order.
void paintBlurredShape(QPainter& canvas, const QRectF& bounds, double sigma, std::function<void(QPainter&)> draw);

}  // namespace kestrovan
