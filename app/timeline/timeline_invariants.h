#pragma once

// What every committed timeline keeps, whatever sequence of edits made it: the checks a long run of
// edits, undos and redos must never break.

#include "app/models/project_assets.h"
#include "app/timeline/timeline_model.h"

#include <QStringList>

#include <vector>

namespace kestrovan {

// One line per broken rule; empty when the timeline is sound:
// - video clips: positive length, an existing asset, no two overlapping on one track;
// - overlay clips: positive length, a row inside the row count, no two overlapping on one row;
// - GPS staging and audio clips: positive length; audio clips on an existing track;
// - transitions: every clip they name exists;
// - ids unique within each kind of clip.
QStringList timelineInvariantViolations(const Timeline& timeline, const std::vector<MediaAsset>& assets);

}  // namespace kestrovan
