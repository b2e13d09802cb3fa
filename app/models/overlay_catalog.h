#pragma once

#include "app/util/enum_names.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace kestrovan {

enum class OverlayCategoryId { maps, aviation, dirtbike, carTrack, fourByFour, snowboarding, text };

template <>
struct EnumNames<OverlayCategoryId> {
    static constexpr std::array<std::string_view, 7> names{"maps", "aviation", "dirtbike", "carTrack", "fourByFour", "snowboarding", "text"};
};

struct OverlayCategory {
    OverlayCategoryId id;
    QString label;
    QString description;
    QString icon;  // Material Icons glyph name, e.g. "two_wheeler"

    bool operator==(const OverlayCategory&) const = default;
};

// One overlay kind a user can add. `id` is the overlay id every other part of the editor names it by.
struct OverlayDefinition {
    QString id;
    OverlayCategoryId category;
    QString label;
    QString description;

    bool operator==(const OverlayDefinition&) const = default;
};

// The seven categories in enumeration order.
const std::vector<OverlayCategory>& overlayCategories();
const OverlayCategory& overlayCategory(OverlayCategoryId id);

// The 25 overlay kinds in display order (categories contiguous, in enumeration order); lists, tiles and
// timeline rows follow this order.
const std::vector<OverlayDefinition>& overlayDefinitions();

// Exact, case-sensitive lookup; null for an id outside the catalog (such as "fourByFourPitchRoll").
const OverlayDefinition* overlayDefinitionById(QStringView id);

// The definitions of one category, in display order.
std::vector<OverlayDefinition> overlayDefinitionsInCategory(OverlayCategoryId category);

}  // namespace kestrovan
