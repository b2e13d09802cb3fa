#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kestrovan {

// The value of a time-ordered list at a time: the first value at or before the first time, the last at
// or after the last, linear between the two points around it (found by bisection). Points whose times
// lie less than `closestSpanMs` apart give the earlier one's value.
template <typename List, typename TimeOf, typename ValueOf>
double interpolateTimeSeries(const List& points, std::size_t count, double timeMs, TimeOf timeOf, ValueOf valueOf,
                             double closestSpanMs) {
    if (count == 0) return 0;
    if (timeMs <= timeOf(points[0])) return valueOf(points[0]);
    if (timeMs >= timeOf(points[count - 1])) return valueOf(points[count - 1]);
    if (std::isnan(timeMs)) return valueOf(points[0]);
    std::size_t lo = 0, hi = count - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (timeMs < timeOf(points[mid])) hi = mid;
        else lo = mid;
    }
    const double span = timeOf(points[hi]) - timeOf(points[lo]);
    if (!(std::abs(span) >= closestSpanMs)) return valueOf(points[lo]);
    const double f = std::clamp((timeMs - timeOf(points[lo])) / span, 0.0, 1.0);
    return valueOf(points[lo]) + (valueOf(points[hi]) - valueOf(points[lo])) * f;
}

}  // namespace kestrovan
