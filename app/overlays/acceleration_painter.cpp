/*
 * Walks a telemetry track once, in time order, to time standing starts and speed crossings, then
 * paints the three results as labelled rows. The painter's constructor does the walk up to the
 * snapshot's position, so painting only formats stored times. A later complete run replaces an
 * earlier one of the same kind.
 */
#include "app/overlays/acceleration_painter.h"

#include "app/overlays/car_speed_painter.h"
#include "app/overlays/module_text.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

constexpr double kMphPerMps = 2.23693629;
// A reading below this counts as standing, so a start need not show exactly zero.
constexpr double kStandingMph = 1;

double mph(const TelemetryTrackPoint& p) { return p.speedMps * kMphPerMps; }

// Time at which a value going from va (at ta) to vb (at tb) reaches the threshold.
double crossingMs(double ta, double va, double tb, double vb, double threshold) {
    // Guards the division below. Otherwise the crossing is linear: 50 mph at 1000 ms and 70 mph at
    // 2000 ms reach 60 at 1500 ms.
    if (vb == va) return tb;
    return ta + (threshold - va) / (vb - va) * (tb - ta);
}

}  // namespace

AccelerationRuns AccelerationRuns::from(const SharedList<TelemetryTrackPoint>& track, double positionMs) {
    AccelerationRuns runs;
    // The empty test must come first because front() needs an element.
    if (track.empty() || !std::isfinite(positionMs) || track.front().ctsMs > positionMs) return runs;
    std::optional<double> standStartMs;
    double standOdometer = 0;
    bool awaitingSixty = false, awaitingQuarter = false;
    std::optional<double> sixtyStartMs;
    // Each standing point overwrites the start and rearms both standing runs, so time counts from
    // the last such point.
    const auto standAt = [&](const TelemetryTrackPoint& p) {
        standStartMs = p.ctsMs;
        standOdometer = p.odometerMiles;
        awaitingSixty = awaitingQuarter = true;
    };
    if (mph(track.front()) < kStandingMph) standAt(track.front());
    // Relies on points sorted by time; it stops at the first one past the position, so a crossing
    // counts only once its second point is reached.
    for (std::size_t i = 1; i < track.size() && track[i].ctsMs <= positionMs; ++i) {
        const TelemetryTrackPoint& a = track[i - 1];
        const TelemetryTrackPoint& b = track[i];
        const double va = mph(a), vb = mph(b);
        if (va < 60 && vb >= 60) {
            const double t = crossingMs(a.ctsMs, va, b.ctsMs, vb, 60);
            if (awaitingSixty && standStartMs) {
                runs.zeroToSixtySec = (t - *standStartMs) / 1000.0;
                awaitingSixty = false;
            }
            // Set even when no standing start is pending, so a rolling 60-130 run is timed too.
            sixtyStartMs = t;
        }
        if (vb < 60) sixtyStartMs.reset();
        // Tested after the 60 crossing so that a single step from 55 to 135 mph yields both
        // crossings.
        if (sixtyStartMs && va < 130 && vb >= 130) {
            runs.sixtyToHundredThirtySec = (crossingMs(a.ctsMs, va, b.ctsMs, vb, 130) - *sixtyStartMs) / 1000.0;
            // Without this, wavering around 130 would time again from the old start; a new run
            // needs another upward crossing of 60.
            sixtyStartMs.reset();
        }
        if (awaitingQuarter && standStartMs) {
            // The odometer is in miles: a start at 12.00 finishes at 12.25, interpolated like the
            // speeds.
            const double target = standOdometer + 0.25;
            if (a.odometerMiles < target && b.odometerMiles >= target) {
                runs.quarterMileSec =
                    (crossingMs(a.ctsMs, a.odometerMiles, b.ctsMs, b.odometerMiles, target) - *standStartMs) / 1000.0;
                awaitingQuarter = false;
            }
        }
        // Done last, so this pair is still measured against the previous start and the new one
        // applies from the next pair.
        if (vb < kStandingMph) standAt(b);
    }
    return runs;
}

QString AccelerationRuns::text(const std::optional<double>& seconds) {
    if (!seconds || !std::isfinite(*seconds)) return QStringLiteral("--.--");
    return QStringLiteral("%1s").arg(*seconds, 0, 'f', 2);
}

// runs_ reads trackPoints_ after the parameter has been moved from, so trackPoints_ must stay
// declared before runs_.
AccelerationPainter::AccelerationPainter(TelemetrySnapshot snapshot, SharedList<TelemetryTrackPoint> trackPoints)
    : snapshot_(snapshot), trackPoints_(std::move(trackPoints)),
      runs_(AccelerationRuns::from(trackPoints_, snapshot.positionMs)) {}

void AccelerationPainter::paint(QPainter& canvas, QSizeF size) const {
    const double w = size.width(), h = size.height();
    // Written as a negated test so that NaN sizes are rejected as well.
    if (!(w > 0 && h > 0)) return;
    const double k = carModuleScale(h, 100);
    canvas.save();
    drawCarModuleBackdrop(canvas, size, k, 0.38);
    const struct {
        const char* label;
        const std::optional<double>& value;
        double y;
    } rows[] = {{"0-60 MPH", runs_.zeroToSixtySec, 0.24},
                {"60-130 MPH", runs_.sixtyToHundredThirtySec, 0.50},
                {"1/4 MILE", runs_.quarterMileSec, 0.76}};
    for (const auto& row : rows) {
        drawModuleText(canvas, QString::fromLatin1(row.label), {0.06 * w, row.y * h}, ModuleTextAlign::left,
                       QColor::fromRgba(0xFF94A3B8), 700, std::max(10 * k, 0.11 * h));
        drawModuleText(canvas, AccelerationRuns::text(row.value), {0.94 * w, row.y * h}, ModuleTextAlign::right,
                       Qt::white, 800, std::max(11 * k, 0.13 * h));
    }
    canvas.restore();
}

}  // namespace kestrovan
