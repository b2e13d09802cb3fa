#pragma once

#include "app/util/enum_names.h"

#include <QSizeF>
#include <QString>
#include <QStringView>

#include <optional>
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

// The sizes of a kind that names none of its own, and of an id outside the catalog.
inline constexpr QSizeF kDefaultOverlaySize{0.2, 0.2};
inline constexpr QSizeF kDefaultMinOverlaySizeOnVideo{0.12, 0.1};
inline constexpr QSizeF kDefaultMinOverlaySizeSecondary{0.12, 0.08};

// One overlay kind a user can add. `id` is the overlay id every other part of the editor names it by.
// Beside what the lists show, the row says how the kind sits on the video (sizes are fractions of the
// frame) and what it draws from; placement, the export and the telemetry rules read these fields
// instead of lists of ids of their own.
struct OverlayDefinition {
    QString id{};
    OverlayCategoryId category{};
    QString label{};
    QString description{};
    // The round gauges keep a square box.
    bool squareLocked = false;
    // Draws a whole GPS track or series, so it needs the track and may follow its own span of it.
    bool drawsTrack = false;
    QSizeF defaultSize = kDefaultOverlaySize;
    // Smallest size placed directly on the video, and smallest size of an overlay clip's card.
    QSizeF minSizeOnVideo = kDefaultMinOverlaySizeOnVideo;
    QSizeF minSizeSecondary = kDefaultMinOverlaySizeSecondary;
    // Largest size on the video, for the kinds that have one.
    std::optional<QSizeF> maxSizeOnVideo{};
    // Width over height of the kind's picture in the library tiles and drag previews.
    double previewAspectRatio = 1.0;

    bool operator==(const OverlayDefinition&) const = default;
};

// The seven categories in enumeration order.
const std::vector<OverlayCategory>& overlayCategories();
const OverlayCategory& overlayCategory(OverlayCategoryId id);

// The 25 overlay kinds in display order (categories contiguous, in enumeration order); lists, tiles and
// timeline rows follow this order. Each kind owns its row: the overlay kinds registry fills the list as
// the editor loads, before anything asks for it.
const std::vector<OverlayDefinition>& overlayDefinitions();
// Replaces the whole list; only the kinds registry calls it, while the editor loads.
void fillOverlayCatalog(std::vector<OverlayDefinition> definitions);

// Exact, case-sensitive lookup; null for an id outside the catalog (such as a kind that is drawn but not offered).
const OverlayDefinition* overlayDefinitionById(QStringView id);

// The row's flags for any id; false for an id outside the catalog.
bool isSquareLockedOverlayId(QStringView id);
bool overlayDrawsTrack(QStringView id);

// The definitions of one category, in display order.
std::vector<OverlayDefinition> overlayDefinitionsInCategory(OverlayCategoryId category);

}  // namespace kestrovan
