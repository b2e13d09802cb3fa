#include "app/overlays/lap_timer_painter.h"

#include "app/overlays/car_speed_painter.h"
#include "app/overlays/module_text.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

constexpr double kDepartureMeters = 15;
constexpr double kAwayMeters = 50;

}  // namespace

LapTimes LapTimes::from(const SharedList<TelemetryTrackPoint>& track, double positionMs) {
    LapTimes laps;
    if (track.empty() || !std::isfinite(positionMs)) return laps;
    const TelemetryTrackPoint& origin = track.front();
    const auto distance = [&](const TelemetryTrackPoint& p) {
        return std::hypot(p.xMeters - origin.xMeters, p.yMeters - origin.yMeters);
    };
    bool armed = true;  // the first departure needs no excursion
    double previousDistance = 0;
    for (std::size_t i = 1; i < track.size() && track[i].ctsMs <= positionMs; ++i) {
        const double d = distance(track[i]);
        if (armed && previousDistance <= kDepartureMeters && d > kDepartureMeters) {
            const double f = (kDepartureMeters - previousDistance) / (d - previousDistance);
            laps.lapStartsMs.push_back(track[i - 1].ctsMs + f * (track[i].ctsMs - track[i - 1].ctsMs));
            armed = false;
        }
        if (d > kAwayMeters) armed = true;
        previousDistance = d;
    }
    return laps;
}

QString LapTimes::lapText() const {
    const int lap = std::max<int>(1, static_cast<int>(lapStartsMs.size()));
    return QStringLiteral("LAP %1").arg(lap, 2, 10, QLatin1Char('0'));
}

QString LapTimes::elapsedText(double positionMs) const {
    return formatLapTime(lapStartsMs.empty() ? 0.0 : std::max(0.0, positionMs - lapStartsMs.back()));
}

QString LapTimes::deltaText() const {
    if (lapStartsMs.size() < 3) return QStringLiteral("DELTA --:--.--");
    std::vector<double> lapsMs;
    for (std::size_t i = 1; i < lapStartsMs.size(); ++i) lapsMs.push_back(lapStartsMs[i] - lapStartsMs[i - 1]);
    const double last = lapsMs.back();
    const double best = *std::min_element(lapsMs.begin(), lapsMs.end() - 1);
    const double delta = last - best;
    return QStringLiteral("DELTA ") + (delta < 0 ? QLatin1Char('-') : QLatin1Char('+')) + formatLapTime(std::abs(delta));
}

LapTimerPainter::LapTimerPainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> trackPoints)
    : snapshot_(snapshot), trackPoints_(std::move(trackPoints)), laps_(LapTimes::from(trackPoints_, snapshot.positionMs)) {}

void LapTimerPainter::paint(QPainter& canvas, QSizeF size) const {
    const double w = size.width(), h = size.height();
    if (!(w > 0 && h > 0)) return;
    const double k = carModuleScale(h, 110);
    canvas.save();
    drawCarModuleBackdrop(canvas, size, k, 0.40);
    drawModuleText(canvas, laps_.lapText(), {0.08 * w, 0.20 * h}, ModuleTextAlign::left, QColor::fromRgba(0xFF94A3B8),
                   700, std::max(11 * k, 0.12 * h));
    drawModuleText(canvas, laps_.elapsedText(snapshot_.positionMs), {0.08 * w, 0.52 * h}, ModuleTextAlign::left,
                   Qt::white, 800, std::max(18 * k, 0.27 * h));
    drawModuleText(canvas, laps_.deltaText(), {0.08 * w, 0.78 * h}, ModuleTextAlign::left, QColor::fromRgba(0xFF22C55E),
                   700, std::max(11 * k, 0.12 * h));
    canvas.restore();
}

}  // namespace kestrovan
