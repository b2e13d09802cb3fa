#pragma once

// Pure repairs the editing state applies to every timeline it commits: overlays moved apart on their
// rows and transitions that no longer apply dropped.

#include "app/timeline/timeline_model.h"

#include <QString>

#include <vector>

namespace kestrovan {

// Moves overlapping overlays apart; false (and the list untouched) when no two overlap.
bool resolveOverlayOverlaps(std::vector<OverlayClip>& clips);

// The free start nearest to the wanted one (never below 0) for an overlay of that length on the row,
// among the row's overlays other than `clipId`.
double nearestFreeOverlayStartMs(const QString& clipId, int row, double lengthMs, double wantedStartMs,
                                 const std::vector<OverlayClip>& clips);

// Drops transitions that no longer apply; false when every transition stays.
bool pruneTransitions(Timeline& timeline);

}  // namespace kestrovan
