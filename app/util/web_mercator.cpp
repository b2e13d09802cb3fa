/*
 * Projects degrees onto world pixels, clamping input to the map's edges.
 */
#include "app/util/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kestrovan {
namespace {

constexpr double kMaxLatitudeDeg = 85.05112878;

// The clamp keeps the shift within 64 bits; zoom 1 gives 512.
double worldSize(int zoom) { return 256.0 * static_cast<double>(std::uint64_t{1} << std::clamp(zoom, 0, 40)); }

}  // namespace

double lonToWorldPixelX(int zoom, double longitudeDeg) {
    const double lon = std::clamp(longitudeDeg, -180.0, 180.0);
    return (lon + 180.0) / 360.0 * worldSize(zoom);
}

double latToWorldPixelY(int zoom, double latitudeDeg) {
    const double lat = std::clamp(latitudeDeg, -kMaxLatitudeDeg, kMaxLatitudeDeg);
    const double s = std::sin(lat * std::numbers::pi / 180.0);
    // The equator has s = 0 and lands at half the size, 128 at zoom 0. Unclamped, a pole would
    // divide by zero or take log of zero.
    return (0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi)) * worldSize(zoom);
}

}  // namespace kestrovan
