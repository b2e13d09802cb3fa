/*
 * Fits straight lines to nine velocity samples and projects the slopes onto the mean direction of
 * travel. A single missing or invalid sample voids the result.
 */
#include "app/telemetry/driving_g_force.h"

#include "app/telemetry/telemetry_series.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

std::optional<DrivingGForce> computeDrivingGForce(const std::function<std::optional<DrivingSample>(double)>& sample,
                                                  double first, double last, double t) {
    if (!std::isfinite(t) || t < first || t > last) return std::nullopt;
    const double lo = std::max(first, t - 600.0);
    const double hi = std::min(last, t + 600.0);
    // At either end of the range the window shrinks to 600 ms, which is still accepted; a shorter
    // range gives none.
    if (hi - lo < 600.0) return std::nullopt;
    const double mid = (lo + hi) / 2.0;
    double sumTT = 0, sumNT = 0, sumET = 0, sumN = 0, sumE = 0, maxSpeed = 0;
    for (int i = 0; i <= 8; ++i) {
        const double ti = lo + i * (hi - lo) / 8.0;
        const auto s = sample(ti);
        if (!s || !std::isfinite(s->speedMps) || s->speedMps < 0 || !std::isfinite(s->headingDeg)) return std::nullopt;
        const double theta = s->headingDeg * std::numbers::pi / 180.0;
        const double v = s->speedMps;
        // Times centred on the window sum to zero, so the slope is simply sumNT / sumTT.
        const double tau = (ti - mid) / 1000.0;
        sumTT += tau * tau;
        sumNT += v * std::cos(theta) * tau;
        sumET += v * std::sin(theta) * tau;
        sumN += v * std::cos(theta);
        sumE += v * std::sin(theta);
        maxSpeed = std::max(maxSpeed, v);
    }
    // Below 1 m/s throughout counts as standing still: zero, not none.
    if (maxSpeed < 1.0) return DrivingGForce{0.0, 0.0};
    const double f = std::sqrt(sumE * sumE + sumN * sumN);
    if (f < 1e-6) return std::nullopt;
    const double aE = sumET / sumTT, aN = sumNT / sumTT;
    const double uE = sumE / f, uN = sumN / f;
    // Heading north (uE 0, uN 1), an eastward aE comes out as positive lateral g.
    return DrivingGForce{(aE * uN - aN * uE) / telemetry_units::standardGravity,
                         (aE * uE + aN * uN) / telemetry_units::standardGravity};
}

}  // namespace kestrovan
