#pragma once

#include <vector>

namespace kestrovan {

// Reset points of the trip gauge and the endurance dash, in milliseconds of telemetry position:
// non-finite and negative values become 0, the list is sorted ascending, and a point no more than
// 0.5 ms after the last kept one is dropped as a near-duplicate.
std::vector<double> normalizeResetPoints(std::vector<double> points);

}  // namespace kestrovan
