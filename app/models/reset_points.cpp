/*
 * Repairs, sorts and thins a list of reset points, in that order.
 */
#include "app/models/reset_points.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

std::vector<double> normalizeResetPoints(std::vector<double> points) {
    if (points.empty()) return points;
    for (auto& point : points) {
        // NaN must go before the sort, whose ordering it would break.
        if (!std::isfinite(point) || point < 0) point = 0;
    }
    std::sort(points.begin(), points.end());
    std::vector<double> kept;
    kept.reserve(points.size());
    for (const double point : points) {
        // Measures from the last kept point: 0, 0.4, 0.8 keeps 0 and 0.8.
        if (kept.empty() || point - kept.back() > 0.5) kept.push_back(point);
    }
    return kept;
}

}  // namespace kestrovan
