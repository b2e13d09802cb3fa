/*
 * Checks the overlay catalog against the kind registry and against the code that relies on its
 * rows. The first tests cover categories, display order and lookup by id; the next pins the size,
 * square and track rules stored in the rows. The last runs the editor state, export layout and
 * telemetry functions over the catalog's ids and compares their answers with the row, or with the
 * fallback constants when there is none. A new kind that is square-locked or draws a track
 * therefore needs its id in the expected lists here.
 */
#include "app/models/overlay_catalog.h"

#include "app/overlays/kinds/overlay_kind_registry.h"

#include "app/export/composite_overlay_frame.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_telemetry_scope.h"
#include "app/overlays/overlay_data_range.h"
#include "app/models/overlay_placement.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace kestrovan;

namespace {

// Keeps the order of the definitions, so comparing the resulting lists checks order as well as
// content.
QStringList idsOf(const std::vector<OverlayDefinition>& definitions) {
    QStringList ids;
    for (const auto& d : definitions) ids << d.id;
    return ids;
}

}  // namespace

TEST(OverlayCatalog, CategoriesInEnumerationOrderWithTheirSizes) {
    const auto& categories = overlayCategories();
    ASSERT_EQ(categories.size(), 7u);
    // Each category holds the listed kinds of the registry that name it.
    for (std::size_t i = 0; i < categories.size(); ++i) {
        // A category's enumeration value must equal its position in the list, so reordering one
        // means reordering the other.
        EXPECT_EQ(categories[i].id, static_cast<OverlayCategoryId>(i));
        std::size_t listed = 0;
        // The condition adds 1 for a listed kind of this category and 0 otherwise, giving a count
        // taken from the registry to hold against the catalog's own.
        for (const OverlayKind* kind : overlayKinds()) listed += kind->listed && kind->definition.category == categories[i].id;
        EXPECT_GT(listed, 0u) << toName(categories[i].id);
        EXPECT_EQ(overlayDefinitionsInCategory(categories[i].id).size(), listed) << toName(categories[i].id);
    }
    EXPECT_EQ(overlayCategory(OverlayCategoryId::carTrack).label, "Car / Track");
    EXPECT_EQ(overlayCategory(OverlayCategoryId::dirtbike).icon, "two_wheeler");
    EXPECT_EQ(overlayCategory(OverlayCategoryId::snowboarding).icon, "downhill_skiing");
}

TEST(OverlayCatalog, DefinitionsInDisplayOrderWithContiguousCategories) {
    const auto& definitions = overlayDefinitions();
    // The kinds known here keep this order; a kind added later may come in anywhere its category allows.
    const QStringList known{"map", "airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed", "fighterHud",
                           "dirtbikeSpeed", "dirtbikeTrip", "dirtbikeEndurance", "trackOutline", "dirtbikeAltitudeGraph", "dirtbikeCompass",
                           "carSpeed", "carGForce", "stopwatch", "lapTimer", "acceleration", "fourByFourPitch", "fourByFourRoll",
                           "snowDescentRail", "snowDescentRate", "snowSlopeAngle", "textOverlay"};
    // Reduces the catalog to the ids known above, so additional kinds do not disturb the
    // comparison, but a missing, repeated or moved known id does.
    QStringList shownKnown;
    for (const QString& id : idsOf(definitions))
        if (known.contains(id)) shownKnown << id;
    EXPECT_EQ(shownKnown, known);
    for (std::size_t i = 1; i < definitions.size(); ++i) {
        // Categories that do not decrease between neighbours keep each category's definitions in
        // one unbroken run.
        EXPECT_LE(definitions[i - 1].category, definitions[i].category) << definitions[i].id.toStdString();
    }
    EXPECT_EQ(overlayDefinitionById(u"altitude")->label, "Altimeter");
    EXPECT_EQ(overlayDefinitionById(u"stopwatch")->description, "Start and stop a chronograph at video moments. No GPS required.");
}

TEST(OverlayCatalog, LookupIsExact) {
    QSet<QString> seen;
    for (const auto& definition : overlayDefinitions()) {
        EXPECT_FALSE(seen.contains(definition.id));
        seen.insert(definition.id);
        // Compares addresses: lookup must return the catalog's own element and not a copy, so the
        // list has to stay in place between calls.
        EXPECT_EQ(overlayDefinitionById(definition.id), &definition);
    }
    // Lookup is case-sensitive, and an id without a row gives a null pointer, as does the empty
    // id.
    EXPECT_EQ(overlayDefinitionById(u"Airspeed"), nullptr);
    EXPECT_EQ(overlayDefinitionById(u"fourByFourPitchRoll"), nullptr);
    EXPECT_EQ(overlayDefinitionById(u""), nullptr);

    EXPECT_EQ(idsOf(overlayDefinitionsInCategory(OverlayCategoryId::aviation)),
              (QStringList{"airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed", "fighterHud"}));
    EXPECT_EQ(idsOf(overlayDefinitionsInCategory(OverlayCategoryId::text)), QStringList{"textOverlay"});
}

TEST(OverlayCatalog, KindRowsCarryPlacementAndTrackRules) {
    QStringList square, tracked;
    for (const auto& definition : overlayDefinitions()) {
        if (definition.squareLocked) square << definition.id;
        if (definition.drawsTrack) tracked << definition.id;
    }
    // Both lists follow display order. Belonging to the aviation category does not make an overlay
    // square: fighterHud is absent here and has a default size of 0.72 by 0.56.
    EXPECT_EQ(square, (QStringList{"airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed",
                                   "fourByFourPitch", "fourByFourRoll"}));
    EXPECT_EQ(tracked, (QStringList{"map", "dirtbikeTrip", "dirtbikeEndurance", "trackOutline", "dirtbikeAltitudeGraph",
                                    "snowDescentRail", "snowDescentRate", "snowSlopeAngle"}));

    struct Case {
        const char16_t* id;
        QSizeF defaultSize;
    };
    const Case sizes[] = {{u"airspeed", {0.26, 0.26}}, {u"fourByFourRoll", {0.24, 0.24}}, {u"fighterHud", {0.72, 0.56}},
                          {u"snowDescentRail", {0.18, 0.86}}, {u"map", {0.2, 0.2}},          {u"textOverlay", {0.2, 0.2}}};
    for (const Case& c : sizes) EXPECT_EQ(overlayDefinitionById(c.id)->defaultSize, c.defaultSize);
    EXPECT_EQ(overlayDefinitionById(u"dirtbikeCompass")->maxSizeOnVideo, QSizeF(0.95, 0.95));
    // The largest size is optional; a row without one tests as false, so callers must check before
    // reading it.
    EXPECT_FALSE(overlayDefinitionById(u"dirtbikeTrip")->maxSizeOnVideo);

    // Ids outside the catalog are neither square nor tracked.
    for (const char16_t* id : {u"fourByFourPitchRoll", u"Airspeed", u""}) {
        EXPECT_FALSE(isSquareLockedOverlayId(id));
        EXPECT_FALSE(overlayDrawsTrack(id));
    }
}

// Every place that lays out, sizes or scopes an overlay reads the same row.
TEST(OverlayCatalog, EditorExportAndTelemetryRulesAgreeWithTheRows) {
    // fourByFourPitchRoll has no row, so it takes the fallback branch of the checks below.
    QStringList ids{QStringLiteral("fourByFourPitchRoll"), QStringLiteral("speed")};
    for (const auto& definition : overlayDefinitions()) ids << definition.id;
    for (const QString& id : ids) {
        const OverlayDefinition* row = overlayDefinitionById(id);
        // The null test must come first, because the row's fields can only be read when the lookup
        // found one.
        const bool square = row && row->squareLocked;
        const bool tracked = row && row->drawsTrack;
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(StudioState::isSquareGauge(id), square);
        // The sides go in unequal, so equal sides in the result have to come from the square lock.
        const QSizeF normalized = StudioState::normalizeOverlaySize(id, {0.3, 0.4});
        EXPECT_EQ(normalized.width() == normalized.height(), square);
        // The 1000 by 1000 canvas gives a fraction the same pixel length on both axes. The
        // requested 0.1 by 0.3 would be 100 by 300, so only a square-locked id may end with equal
        // sides.
        const auto layouts = compositeOverlayLayouts(1000, 1000, {{id, true, OverlaySurface::video, {0, 0}, {0.1, 0.3}}});
        // Stops the test here if no layout came back, since the next check reads the first
        // element.
        ASSERT_EQ(layouts.size(), 1u);
        EXPECT_EQ(layouts[0].width == layouts[0].height, square);
        // Without a row, the default and smallest sizes come from shared constants.
        EXPECT_EQ(StudioState::defaultOverlaySize(id), row ? row->defaultSize : kDefaultOverlaySize);
        EXPECT_EQ(minOverlaySizeOnVideo(id), row ? row->minSizeOnVideo : kDefaultMinOverlaySizeOnVideo);
        OverlayClip clip;
        clip.overlayId = id;
        EXPECT_EQ(overlayNeedsGpsTrack(&clip), tracked);
        // Both telemetry checks must follow the row's drawsTrack flag; a kind that draws a track
        // also supports a data range.
        EXPECT_EQ(overlaySupportsDataRange(id), tracked);
    }
    // The compass keeps between its smallest size on the video and 0.95 of the frame.
    EXPECT_EQ(StudioState::normalizeOverlaySize(QStringLiteral("dirtbikeCompass"), {0.1, 2}), QSizeF(0.22, 0.95));
}
