/*
 * Keeps the transition rows in one list that is built on the first call and then shared by
 * reference, so the references handed out stay valid until the program's statics are destroyed.
 * Lookup by kind is a plain search through that list.
 */
#include "app/timeline/transition_catalog.h"

namespace kestrovan {

const std::vector<TransitionCatalogEntry>& transitionCatalog() {
    static const std::vector<TransitionCatalogEntry> catalog{
        {TimelineTransitionKind::crossDissolve, QStringLiteral("Cross dissolve"), QStringLiteral("gradient")},
        {TimelineTransitionKind::dipToBlack, QStringLiteral("Dip to black"), QStringLiteral("tonality")},
        {TimelineTransitionKind::dipToWhite, QStringLiteral("Dip to white"), QStringLiteral("brightness")},
        {TimelineTransitionKind::additiveDissolve, QStringLiteral("Additive dissolve"), QStringLiteral("flare")},
        {TimelineTransitionKind::wipe, QStringLiteral("Wipe"), QStringLiteral("switch_right")},
        {TimelineTransitionKind::push, QStringLiteral("Push"), QStringLiteral("double_arrow")},
    };
    return catalog;
}

const TransitionCatalogEntry& catalogEntryFor(TimelineTransitionKind kind) {
    const auto& catalog = transitionCatalog();
    for (const auto& entry : catalog)
        if (entry.kind == kind) return entry;
    // Relies on the cross dissolve being the first row; reordering the list would change this
    // fallback.
    return catalog.front();
}

}  // namespace kestrovan
