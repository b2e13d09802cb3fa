/*
 * Draws the speed panel and supplies a scale, a backdrop and a lap time format for car modules.
 * paint derives one scale from the box height, lays the backdrop, which also sets antialiasing,
 * and then places the texts at fractions of the box.
 */
#include "app/overlays/car_speed_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/module_text.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrovan {

double carModuleScale(double height, double divisor) { return std::clamp(height / divisor, 0.6, 4.0); }

void drawCarModuleBackdrop(QPainter& canvas, QSizeF size, double scale, double opacity) {
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(argbWithAlpha(0xFF000000, opacity));
    canvas.drawRoundedRect(QRectF(QPointF(0, 0), size), 12 * scale, 12 * scale);
}

QString formatLapTime(double ms) {
    if (!std::isfinite(ms)) return QStringLiteral("--:--.--");
    // The sign is dropped, so -500 ms reads like 500. For 61,239 ms the parts are 1 minute, 1
    // second and 239 / 10 = 23 hundredths, giving "01:01.23".
    const long long whole = std::llabs(std::llround(ms));
    const long long minutes = (whole / 60000) % 100;
    const long long seconds = (whole / 1000) % 60;
    const long long hundredths = (whole % 1000) / 10;
    return QStringLiteral("%1:%2.%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(hundredths, 2, 10, QLatin1Char('0'));
}

QString CarSpeedPainter::mphText() const { return gaugeReadoutInteger(snapshot_.speedMph); }
QString CarSpeedPainter::kmhText() const { return gaugeReadoutInteger(snapshot_.speedKmh) + QStringLiteral(" KMH"); }

void CarSpeedPainter::paint(QPainter& canvas, QSizeF size) const {
    const double w = size.width(), h = size.height();
    if (!(w > 0 && h > 0)) return;
    const double k = carModuleScale(h, 100);
    canvas.save();
    drawCarModuleBackdrop(canvas, size, k, 0.36);
    // The tag and km/h sizes have a floor of 11 * k, which counts in low boxes where the scale is
    // held at 0.6: at height 40 the tag gets 6.6, not 4.8.
    drawModuleText(canvas, mphText(), {0.08 * w, 0.54 * h}, ModuleTextAlign::left, Qt::white, 800, 0.46 * h);
    drawModuleText(canvas, QStringLiteral("MPH"), {0.72 * w, 0.40 * h}, ModuleTextAlign::left,
                   QColor::fromRgba(0xFFFB7185), 700, std::max(11 * k, 0.12 * h));
    drawModuleText(canvas, kmhText(), {0.62 * w, 0.62 * h}, ModuleTextAlign::left, QColor::fromRgba(0xFF94A3B8), 600,
                   std::max(11 * k, 0.10 * h));
    canvas.restore();
}

}  // namespace kestrovan
