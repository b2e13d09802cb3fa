#pragma once

// Pure repairs the editing state applies to every timeline it commits: overlays moved apart on their
// rows and transitions that no longer apply dropped.

#include "app/timeline/timeline_model.h"

#include <QString>

#include <vector>

namespace kestrovan {

// Moves overlapping overlays apart; false (and the list untouched) when no two overlap. Row by row in
// (row, start, id) order, each overlay takes the free start nearest its own among those placed before
// it, found in one sweep of the row.
bool resolveOverlayOverlaps(std::vector<OverlayClip>& clips);

// The same repair trying every candidate start of every overlay against every placed one (slow on
// crowded rows): the sweep keeps to it, and it takes the rows the sweep does not (times beyond two
// years or not finite, negative lengths or ones under 1/256 ms, an id twice).
bool resolveOverlayOverlapsByCandidates(std::vector<OverlayClip>& clips);

// The free start nearest to the wanted one (never below 0) for an overlay of that length on the row,
// among the row's overlays other than `clipId`.
double nearestFreeOverlayStartMs(const QString& clipId, int row, double lengthMs, double wantedStartMs,
                                 const std::vector<OverlayClip>& clips);

// Drops transitions that no longer apply; false when every transition stays.
bool pruneTransitions(Timeline& timeline);

}  // namespace kestrovan
