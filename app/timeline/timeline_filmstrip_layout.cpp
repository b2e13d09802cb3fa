/*
 * Picks the time step between filmstrip tiles and works out which tiles to place and where. A step
 * comes from a fixed table, chosen so that one tile is at least as wide on screen as asked;
 * filmstripTilePlacements then lays multiples of that step over the source range and keeps those
 * near the visible window. Everything here is a pure function of its arguments, so equal inputs
 * give equal placements.
 */
#include "app/timeline/timeline_filmstrip_layout.h"

#include <array>
#include <cmath>
#include <algorithm>
#include <limits>

namespace kestrovan {
namespace {

constexpr std::array<int64_t, 36> kFineSteps{40, 50, 60, 80, 100, 120, 150, 200, 250, 300, 400, 500,
                                             600, 800, 1000, 1200, 1500, 2000, 2500, 3000, 4000, 5000, 6000, 8000,
                                             10000, 12000, 15000, 20000, 25000, 30000, 40000, 50000, 60000, 80000, 100000, 120000};
constexpr std::array<int64_t, 10> kCoarseSteps{250, 500, 1000, 2000, 5000, 10000, 20000, 30000, 60000, 120000};

template <size_t N>
int64_t stepFrom(const std::array<int64_t, N>& table, double scale, double tileWidth) {
    // The negated comparisons also catch NaN, which a plain <= 0 test would let through.
    if (!(tileWidth > 0) || !(scale > 0) || !std::isfinite(tileWidth)) return table.back();
    const double ratio = tileWidth / scale;
    for (const int64_t step : table)
        if (double(step) >= ratio) return step;
    return table.back();
}

}  // namespace

QString FilmstripTilePlacement::toString() const {
    return QStringLiteral("FilmstripTilePlacement(k=%1, D=%2ms, left=%3, width=%4)")
        .arg(index)
        .arg(stepMs)
        .arg(left)
        .arg(width);
}

int64_t filmstripTileStepMs(double scalePxPerMs, double tileWidthPx) { return stepFrom(kFineSteps, scalePxPerMs, tileWidthPx); }

int64_t coarseFilmstripTileStepMs(double scalePxPerMs, double tileWidthPx) {
    return stepFrom(kCoarseSteps, scalePxPerMs, tileWidthPx);
}

int filmstripTileHeightPx(double deviceHeightPx) { return deviceHeightPx <= 64 ? 64 : 128; }

std::vector<FilmstripTilePlacement> filmstripTilePlacements(int64_t stepMs, double scalePxPerMs, double sourceInMs,
                                                            double sourceOutMs, double visibleLeftPx,
                                                            double visibleRightPx) {
    std::vector<FilmstripTilePlacement> placements;
    // Written so that a comparison with a non-number does not reject the range.
    if (stepMs <= 0 || scalePxPerMs <= 0 || sourceInMs >= sourceOutMs) return placements;
    const double step = double(stepMs);
    double firstIndex = std::floor(sourceInMs / step);
    double lastIndex = std::floor(sourceOutMs / step);
    // A range that ends exactly on a tile boundary must not gain an empty tile: with a step of
    // 1000 and an end of 3000, the last index drops from 3 to 2.
    if (sourceOutMs <= step * lastIndex) lastIndex -= 1;
    // Converting a non-finite double to an integer is undefined, so this test must precede the
    // casts below.
    if (!std::isfinite(firstIndex) || !std::isfinite(lastIndex)) return placements;
    int64_t first = std::max<int64_t>(0, int64_t(firstIndex));
    const int64_t last = int64_t(lastIndex);
    if (last < first) return placements;

    const double width = step * scalePxPerMs;
    const double infinity = std::numeric_limits<double>::infinity();
    const double leftBound = std::isfinite(visibleLeftPx) ? visibleLeftPx - width : -infinity;
    const double rightBound = std::isfinite(visibleRightPx) ? visibleRightPx + width : infinity;
    // Far-zoomed long clips: start near the window instead of walking every tile before it.
    if (std::isfinite(leftBound)) {
        // Subtracts one more width than the loop's own test, so rounding cannot skip a wanted
        // tile. With step 1000, 0.1 px/ms, source start 0 and a left edge of 5050, the walk starts
        // at 48, drops it and places 49 first.
        const double skipBelow = std::floor(((leftBound - width) / scalePxPerMs + sourceInMs) / step);
        // The cap at last + 1 makes the loop run zero times when the window lies past the clip.
        if (std::isfinite(skipBelow) && skipBelow > double(first)) first = std::min(last + 1, int64_t(skipBelow));
    }
    for (int64_t k = first; k <= last; ++k) {
        const double left = (double(k) * step - sourceInMs) * scalePxPerMs;
        if (left + width < leftBound) continue;
        if (left > rightBound) break;
        placements.push_back({k, stepMs, left, width});
    }
    return placements;
}

}  // namespace kestrovan
