/*
 * Checks the JSON form of the map overlay settings and the rules for reading it. Most tests go
 * through a helper that parses text and hands the result to the reader, then compare single fields
 * or the whole record with the defaults. Bad values are handled key by key, so one unusable entry
 * leaves the others in force. Range limits belong to the reader; copyWith stores what it is given.
 */
#include "app/models/map_overlay_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

MapOverlaySettings readMapSettings(const char* json) {
    return MapOverlaySettings::fromJson(ordered_json::parse(json));
}

}  // namespace

TEST(MapOverlaySettings, DefaultWritesTenKeysInOrder) {
    EXPECT_EQ(MapOverlaySettings::defaults().toJson().dump(),
              R"({"style":"streets","mode":"overview","followZoom":15,"shape":"rounded","layerOpacity":1.0,"showTrail":true,)"
              R"("trailColorMode":"speed","trailColor":4281908728,"markerHeadingRotate":true,"showNorthArrow":false})");
    // An empty object, null and an array all give the defaults without an error.
    EXPECT_EQ(readMapSettings("{}"), MapOverlaySettings::defaults());
    EXPECT_EQ(readMapSettings("null"), MapOverlaySettings::defaults());
    EXPECT_EQ(readMapSettings("[]"), MapOverlaySettings::defaults());
}

TEST(MapOverlaySettings, ReadsClampsAndFallsBackPerKey) {
    // "terrain3d" is accepted as follow and written back as "follow", whereas "Follow" fails on
    // its capital letter and gives the default, overview.
    EXPECT_EQ(readMapSettings(R"({"mode": "terrain3d"})").mode, MapViewMode::follow);
    EXPECT_EQ(readMapSettings(R"({"mode": "terrain3d"})").toJson()["mode"], "follow");
    EXPECT_EQ(readMapSettings(R"({"mode": "Follow"})").mode, MapViewMode::overview);
    EXPECT_EQ(readMapSettings(R"({"mode": 5})").mode, MapViewMode::overview);

    struct Zoom { const char* json; int zoom; };
    // Numbers are held within 11 to 18, and 15.9 gives 15, not 16. A string or null counts as
    // absent and gives the default 15.
    for (const auto& z : {Zoom{R"({"followZoom": 25})", 18}, Zoom{R"({"followZoom": 3})", 11}, Zoom{R"({"followZoom": 15.9})", 15},
                          Zoom{R"({"followZoom": "12"})", 15}, Zoom{R"({"followZoom": null})", 15}}) {
        EXPECT_EQ(readMapSettings(z.json).followZoom, z.zoom) << z.json;
    }
    EXPECT_EQ(readMapSettings(R"({"layerOpacity": -0.5})").layerOpacity, 0.0);
    EXPECT_EQ(readMapSettings(R"({"layerOpacity": 1.7})").layerOpacity, 1.0);

    // The number is 0xFF38BDF8 with alpha in the top byte, so it exceeds the signed 32-bit range
    // and must be read as a wider or unsigned integer.
    const auto trail = readMapSettings(R"({"trailColor": 4281908728})").trailColor;
    EXPECT_EQ(trail.alpha(), 255);
    EXPECT_EQ(trail.red(), 0x38);
    EXPECT_EQ(trail.green(), 0xBD);
    EXPECT_EQ(trail.blue(), 0xF8);

    EXPECT_TRUE(readMapSettings(R"({"showTrail": "yes"})").showTrail);
    EXPECT_EQ(readMapSettings(R"({"style": "Dark", "shape": 2, "trailColorMode": "solid"})"),
              MapOverlaySettings::defaults().copyWith({.trailColorMode = MapTrailColorMode::solid}));
}

TEST(MapOverlaySettings, ChangedRecordReadsBackEqual) {
    // Each field differs from its default, so a key lost in writing or reading would break the
    // equality. Zoom and opacity stay within the reader's limits, which would otherwise alter
    // them.
    const auto settings = MapOverlaySettings::defaults().copyWith({
        .style = MapStyleId::hybrid, .mode = MapViewMode::follow, .followZoom = 12, .shape = MapOverlayShape::circle,
        .layerOpacity = 0.35, .showTrail = false, .trailColorMode = MapTrailColorMode::solid,
        .trailColor = QColor::fromRgba(0x7F102030), .markerHeadingRotate = false, .showNorthArrow = true,
    });
    EXPECT_EQ(MapOverlaySettings::fromJson(ordered_json::parse(settings.toJson().dump())), settings);
    EXPECT_EQ(mapStyleLabel(MapStyleId::hybrid), "Satellite + Labels");
    EXPECT_EQ(mapTrailColorModeLabel(MapTrailColorMode::speed), "By speed");
    EXPECT_EQ(mapTrailColorModeLabel(MapTrailColorMode::solid), "Solid");
}

TEST(MapOverlaySettings, CopiesClampNothingAndHugeZoomsSaturate) {
    const auto wild = MapOverlaySettings::defaults().copyWith({.followZoom = 25, .layerOpacity = 1.7});
    EXPECT_EQ(wild.followZoom, 25);
    EXPECT_EQ(wild.layerOpacity, 1.7);
    // 1e300 does not fit an int, so the limit has to be applied before the conversion, whose
    // result would otherwise be undefined.
    EXPECT_EQ(readMapSettings(R"({"followZoom": 1e300})").followZoom, 18);
    EXPECT_EQ(readMapSettings(R"({"followZoom": -1e300})").followZoom, 11);
}
