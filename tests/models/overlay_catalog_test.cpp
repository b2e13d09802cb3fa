#include "app/models/overlay_catalog.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace kestrovan;

namespace {

QStringList idsOf(const std::vector<OverlayDefinition>& definitions) {
    QStringList ids;
    for (const auto& d : definitions) ids << d.id;
    return ids;
}

}  // namespace

TEST(OverlayCatalog, CategoriesInEnumerationOrderWithTheirSizes) {
    const auto& categories = overlayCategories();
    ASSERT_EQ(categories.size(), 7u);
    const int sizes[] = {1, 7, 6, 5, 2, 3, 1};
    for (std::size_t i = 0; i < categories.size(); ++i) {
        EXPECT_EQ(categories[i].id, static_cast<OverlayCategoryId>(i));
        EXPECT_EQ(overlayDefinitionsInCategory(categories[i].id).size(), static_cast<std::size_t>(sizes[i])) << toName(categories[i].id);
    }
    EXPECT_EQ(overlayCategory(OverlayCategoryId::carTrack).label, "Car / Track");
    EXPECT_EQ(overlayCategory(OverlayCategoryId::dirtbike).icon, "two_wheeler");
    EXPECT_EQ(overlayCategory(OverlayCategoryId::snowboarding).icon, "downhill_skiing");
}

TEST(OverlayCatalog, DefinitionsInDisplayOrderWithContiguousCategories) {
    const auto& definitions = overlayDefinitions();
    EXPECT_EQ(idsOf(definitions),
              (QStringList{"map", "airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed", "fighterHud",
                           "dirtbikeSpeed", "dirtbikeTrip", "dirtbikeEndurance", "trackOutline", "dirtbikeAltitudeGraph", "dirtbikeCompass",
                           "carSpeed", "carGForce", "stopwatch", "lapTimer", "acceleration", "fourByFourPitch", "fourByFourRoll",
                           "snowDescentRail", "snowDescentRate", "snowSlopeAngle", "textOverlay"}));
    for (std::size_t i = 1; i < definitions.size(); ++i) {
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
        EXPECT_EQ(overlayDefinitionById(definition.id), &definition);
    }
    EXPECT_EQ(overlayDefinitionById(u"Airspeed"), nullptr);
    EXPECT_EQ(overlayDefinitionById(u"fourByFourPitchRoll"), nullptr);
    EXPECT_EQ(overlayDefinitionById(u""), nullptr);

    EXPECT_EQ(idsOf(overlayDefinitionsInCategory(OverlayCategoryId::aviation)),
              (QStringList{"airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed", "fighterHud"}));
    EXPECT_EQ(idsOf(overlayDefinitionsInCategory(OverlayCategoryId::text)), QStringList{"textOverlay"});
}
