#pragma once

// The transitions that can be placed on a cut, in the order of the library panel and of every kind
// menu. Edge fades are not in it: they are placed from the video clip menu.

#include "app/timeline/timeline_clips.h"

#include <QString>

#include <vector>

namespace kestrovan {

struct TransitionCatalogEntry {
    TimelineTransitionKind kind = TimelineTransitionKind::crossDissolve;
    QString label;
    QString icon;  // a shell icon name
};

const std::vector<TransitionCatalogEntry>& transitionCatalog();

// The row of that kind; the cross dissolve row for kinds outside the catalogue (the edge fades).
const TransitionCatalogEntry& catalogEntryFor(TimelineTransitionKind kind);

}  // namespace kestrovan
