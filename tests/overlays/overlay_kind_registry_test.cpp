/*
 * Holds the registry of overlay kinds to its agreements with the code that reads it: the catalog,
 * the painter factory, the rules lookup and the data range choice. The tests walk overlayKinds()
 * or look kinds up by id and compare what the readers return for the same id. A newly registered
 * kind is therefore checked without new test code, except where a test spells out the ids it
 * expects.
 */
#include "app/overlays/kinds/overlay_kind_registry.h"

#include "app/models/overlay_catalog.h"
#include "app/overlays/aviation_gauge_painter_for.h"
#include "app/overlays/overlay_data_range.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrovan {
namespace {

TEST(OverlayKindRegistry, TheCatalogIsTheListedKindsInCategoryAndRankOrder) {
    std::vector<QString> listed;
    for (const OverlayKind* kind : overlayKinds()) {
        // Catalog and registry are compared as sequences, so overlayKinds() must already be in
        // catalog order; unlisted kinds are skipped without disturbing it.
        if (kind->listed) listed.push_back(kind->definition.id);
    }
    std::vector<QString> catalog;
    for (const OverlayDefinition& definition : overlayDefinitions()) catalog.push_back(definition.id);
    EXPECT_EQ(catalog, listed);
    ASSERT_FALSE(catalog.empty());

    // Categories contiguous in enumeration order; within one, ranks rise and no two kinds share one.
    const std::vector<OverlayDefinition>& rows = overlayDefinitions();
    // Comparing neighbours is enough: if no category is lower than the one before it, equal
    // categories must sit together. Ranks are compared only inside a category, so they may start
    // over in the next one.
    for (size_t i = 1; i < rows.size(); ++i) {
        const OverlayKind* before = overlayKindById(rows[i - 1].id);
        const OverlayKind* after = overlayKindById(rows[i].id);
        ASSERT_TRUE(before && after);
        EXPECT_LE(before->definition.category, after->definition.category) << rows[i].id.toStdString();
        if (before->definition.category == after->definition.category)
            EXPECT_LT(before->rank, after->rank) << rows[i].id.toStdString();
        EXPECT_EQ(*overlayDefinitionById(rows[i].id), after->definition);
    }
    // The registry's rows are the ones the catalog hands out, field by field.
    for (const OverlayDefinition& definition : rows) EXPECT_EQ(overlayKindById(definition.id)->definition, definition);
}

TEST(OverlayKindRegistry, AnUnlistedKindIsDrawnButOfferedNowhere) {
    const OverlayKind* dual = overlayKindById(QStringLiteral("fourByFourPitchRoll"));
    ASSERT_NE(dual, nullptr);
    EXPECT_FALSE(dual->listed);
    EXPECT_EQ(overlayDefinitionById(u"fourByFourPitchRoll"), nullptr);
    EXPECT_TRUE(dual->card.family.isEmpty());
    OverlayPainterRequest request;
    // Only the id is filled in; the painter has to be built from an otherwise default request.
    request.overlayId = dual->definition.id;
    EXPECT_TRUE(createOverlayPainter(request));
    // Lookups are exact: a label, another case or an empty id find nothing.
    for (const char* id : {"Airspeed", "MAP", "", "snowSpeedRibbon"}) EXPECT_EQ(overlayKindById(QString::fromLatin1(id)), nullptr) << id;
}

TEST(OverlayKindRegistry, EachKindOwnsItsPainterRulesAndLibraryLook) {
    std::set<QString> ids;
    for (const OverlayKind* kind : overlayKinds()) {
        const std::string id = kind->definition.id.toStdString();
        EXPECT_TRUE(ids.insert(kind->definition.id).second) << id;
        EXPECT_NE(kind->painter, nullptr) << id;
        EXPECT_EQ(overlayPainterMakerFor(kind->definition.id) != nullptr, true) << id;
        EXPECT_FALSE(kind->icon.isEmpty()) << id;
        // Addresses are compared, so the lookup must return the registry's own rules object; an
        // equal copy would fail.
        EXPECT_EQ(&overlayKindRules(kind->definition.id), &kind->rules) << id;
        // A kind whose data range depends on its view must be one that follows a span at all.
        if (kind->rules.dataRangeOnlyInOverview) EXPECT_TRUE(overlaySupportsDataRange(kind->definition.id)) << id;
    }
    // The round instruments are the kinds with a compact face.
    std::vector<QString> gauges;
    for (const OverlayKind* kind : overlayKinds()) {
        if (isAviationGaugeId(kind->definition.id)) gauges.push_back(kind->definition.id);
    }
    // The order counts as well as the ids: moving a gauge past another in the registry changes
    // this list.
    EXPECT_EQ(gauges, (std::vector<QString>{"airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed"}));
    // The kinds other parts make clips of by their content.
    EXPECT_EQ(textOverlayKindId(), "textOverlay");
    EXPECT_EQ(stopwatchOverlayKindId(), "stopwatch");
    // An unknown id and an empty one get the same fallback object, so a caller receives rules
    // without checking the id first.
    EXPECT_EQ(&overlayKindRules(u"speedo"), &overlayKindRules(u""));
}

TEST(OverlayKindRegistry, OnlyTheMapFollowsItsSpanByViewAndOnlyTheDirtbikeClustersShowResetMarkers) {
    const struct {
        const char* id;
        OverlayDataRange overview, follow;
    } rows[] = {
        {"map", OverlayDataRange::overlaySpan, OverlayDataRange::fullRecording},
        {"trackOutline", OverlayDataRange::overlaySpan, OverlayDataRange::overlaySpan},
        {"snowDescentRail", OverlayDataRange::overlaySpan, OverlayDataRange::overlaySpan},
        {"airspeed", OverlayDataRange::fullRecording, OverlayDataRange::fullRecording},
    };
    for (const auto& row : rows) {
        const QString id = QString::fromLatin1(row.id);
        // The clip asks for overlaySpan in both calls, so a difference between the two results
        // comes from the view mode alone. For "map" the span holds in overview and gives way to
        // fullRecording in follow.
        EXPECT_EQ(effectiveOverlayDataRange(id, OverlayDataRange::overlaySpan, MapViewMode::overview), row.overview) << row.id;
        EXPECT_EQ(effectiveOverlayDataRange(id, OverlayDataRange::overlaySpan, MapViewMode::follow), row.follow) << row.id;
    }
    std::vector<QString> trip, odometer;
    for (const OverlayKind* kind : overlayKinds()) {
        if (kind->rules.showsTripResetMarkers) trip.push_back(kind->definition.id);
        if (kind->rules.showsOdometerResetMarkers) odometer.push_back(kind->definition.id);
    }
    EXPECT_EQ(trip, std::vector<QString>{"dirtbikeTrip"});
    EXPECT_EQ(odometer, std::vector<QString>{"dirtbikeEndurance"});
}

}  // namespace
}  // namespace kestrovan
