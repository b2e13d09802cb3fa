#pragma once

// Which tiles a clip's filmstrip shows: the step between tile times, the tile height and where each
// tile sits inside the clip.

#include <QString>

#include <cstdint>
#include <vector>

namespace kestrovan {

struct FilmstripTilePlacement {
    int64_t index = 0;    // the tile shows source time index × stepMs
    int64_t stepMs = 0;
    double left = 0;      // clip-local pixels
    double width = 0;

    bool operator==(const FilmstripTilePlacement&) const = default;
    // "FilmstripTilePlacement(k=3, D=1000ms, left=12.5, width=40)"
    QString toString() const;
};

// The first step of the table that is at least tileWidthPx / scale; 120,000 when nothing fits or
// the inputs are not usable.
int64_t filmstripTileStepMs(double scalePxPerMs, double tileWidthPx);
// The coarse table used during a zoom gesture (never finer than 250 ms).
int64_t coarseFilmstripTileStepMs(double scalePxPerMs, double tileWidthPx);
// 64 or 128 device pixels.
int filmstripTileHeightPx(double deviceHeightPx);

// The tiles aligned to multiples of `stepMs` that cover the source range, plus one beyond each edge
// of the visible window (clip-local pixels; either edge may be infinite).
std::vector<FilmstripTilePlacement> filmstripTilePlacements(int64_t stepMs, double scalePxPerMs, double sourceInMs,
                                                            double sourceOutMs, double visibleLeftPx,
                                                            double visibleRightPx);

}  // namespace kestrovan
