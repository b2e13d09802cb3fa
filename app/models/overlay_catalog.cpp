/*
 * Serves two tables: a fixed list of overlay categories, and a list of overlay kinds that is empty
 * until fillOverlayCatalog hands it over. The id lookups and flag queries share one linear search
 * over the kinds, so before the fill they find nothing and the flags read false. Refilling the
 * list invalidates pointers and references to its earlier rows.
 */
#include "app/models/overlay_catalog.h"

#include <algorithm>

namespace kestrovan {

const std::vector<OverlayCategory>& overlayCategories() {
    using C = OverlayCategoryId;
    // The rows must stay in enumeration order, because overlayCategory uses the id's number as the
    // index.
    static const std::vector<OverlayCategory> categories{
        {C::maps, QStringLiteral("Maps"), QStringLiteral("Real-world map overlay with your GPS route and position."), QStringLiteral("map")},
        {C::aviation, QStringLiteral("Aviation"), QStringLiteral("Cockpit-style six-pack and navigation instruments."), QStringLiteral("flight")},
        {C::dirtbike, QStringLiteral("Dirt Bike"), QStringLiteral("Off-road speed, route trace, and ride distance overlays."),
         QStringLiteral("two_wheeler")},
        {C::carTrack, QStringLiteral("Car / Track"), QStringLiteral("Speed, G-force, lap timing, and acceleration overlays."),
         QStringLiteral("speed")},
        {C::fourByFour, QStringLiteral("4x4"), QStringLiteral("Off-road pitch and roll instrumentation overlays."), QStringLiteral("terrain")},
        {C::snowboarding, QStringLiteral("Snowboarding"), QStringLiteral("Snow line overlays and style metrics."),
         QStringLiteral("downhill_skiing")},
        {C::text, QStringLiteral("Text"), QStringLiteral("Styled, animated titles, captions, and label overlays."), QStringLiteral("title")},
    };
    return categories;
}

// Nothing is searched or range-checked: carTrack has the value 3 and so picks the fourth row. A
// value outside the enumeration would read past the list.
const OverlayCategory& overlayCategory(OverlayCategoryId id) {
    return overlayCategories()[static_cast<std::size_t>(id)];
}

namespace {

// Being local to a function, the list is built before its first use, even when that use comes from
// another library's static initialisation.
std::vector<OverlayDefinition>& catalogRows() {
    static std::vector<OverlayDefinition> rows;
    return rows;
}

}  // namespace

const std::vector<OverlayDefinition>& overlayDefinitions() { return catalogRows(); }

void fillOverlayCatalog(std::vector<OverlayDefinition> definitions) { catalogRows() = std::move(definitions); }

// The pointer leads into the shared list and is good only until the next fill, so copy the row to
// keep it longer.
const OverlayDefinition* overlayDefinitionById(QStringView id) {
    const auto& definitions = overlayDefinitions();
    const auto it = std::find_if(definitions.begin(), definitions.end(), [&](const OverlayDefinition& d) { return d.id == id; });
    return it == definitions.end() ? nullptr : &*it;
}

bool isSquareLockedOverlayId(QStringView id) {
    const OverlayDefinition* definition = overlayDefinitionById(id);
    return definition && definition->squareLocked;
}

bool overlayDrawsTrack(QStringView id) {
    const OverlayDefinition* definition = overlayDefinitionById(id);
    return definition && definition->drawsTrack;
}

// Returns copies, which outlive a later fill; a category without kinds gives an empty list.
std::vector<OverlayDefinition> overlayDefinitionsInCategory(OverlayCategoryId category) {
    std::vector<OverlayDefinition> matching;
    for (const auto& definition : overlayDefinitions()) {
        if (definition.category == category) matching.push_back(definition);
    }
    return matching;
}

}  // namespace kestrovan
