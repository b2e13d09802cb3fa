#include "app/models/aviation_overlay_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

AviationOverlaySettings readAviationSettings(const char* json) {
    return AviationOverlaySettings::fromJson(ordered_json::parse(json));
}

}  // namespace

TEST(AviationOverlaySettings, EmptyObjectAndWrongTypesReadAsTheDefaults) {
    const auto& d = AviationOverlaySettings::defaults();
    EXPECT_EQ(readAviationSettings("{}"), d);
    EXPECT_EQ(readAviationSettings("{}").mapSettings, MapOverlaySettings::defaults());
    EXPECT_EQ(AviationOverlaySettings::fromJson(ordered_json::array()), d);
    EXPECT_EQ(readAviationSettings(R"({"unknownKey": 1, "speedometer": "fast", "tripGauge": 3, "mapSettings": [1]})"), d);
}

TEST(AviationOverlaySettings, ReadsEachKindLeniently) {
    struct Case { const char* json; AviationOverlaySettings expected; };
    const auto& d = AviationOverlaySettings::defaults();
    const Case cases[] = {
        {R"({"gaugeBackgroundOpacity": 1})", d},
        {R"({"gaugeBackgroundOpacity": 0.5})", d.copyWith({.gaugeBackgroundOpacity = 0.5})},
        {R"({"gaugeBackgroundOpacity": -0.5})", d.copyWith({.gaugeBackgroundOpacity = 0.0})},
        {R"({"gaugeBackgroundOpacity": 1.7})", d},
        {R"({"gaugeBackgroundOpacity": "1"})", d},
        {R"({"airspeedUnit": "KNOTS"})", d},
        {R"({"airspeedUnit": "mph"})", d.copyWith({.airspeedUnit = AviationAirspeedUnit::mph})},
        {R"({"airspeedUnit": "fast"})", d},
        {R"({"hudSpeedUnit": "kph"})", d.copyWith({.hudSpeedUnit = HudSpeedUnit::kph})},
        {R"({"showAirspeedDigitalReadout": 0})", d},
        {R"({"showAirspeedDigitalReadout": false})", d.copyWith({.showAirspeedDigitalReadout = false})},
        {R"({"hudColor": 4278190335})", d.copyWith({.hudColor = QColor::fromRgba(0xFF0000FF)})},
        {R"({"hudColor": "#0000FF"})", d},
        {R"({"altimeterZeroReferenceFt": -120.5})", d.copyWith({.altimeterZeroReferenceFt = -120.5})},
        {R"({"attitudeMount": []})", d},
        {R"({"attitudeMount": {"facing": "backward"}})", d.copyWith({.attitudeMount = AttitudeMount{.facing = AttitudeCameraFacing::backward}})},
        {R"({"snowDescentRateUnit": "metersPerSecond", "snowDescentRailReadoutsSide": "left"})",
         d.copyWith({.snowDescentRailReadoutsSide = GaugeMarkingsSide::left, .snowDescentRateUnit = SnowVerticalSpeedUnit::metersPerSecond})},
        {R"({"endurance": {"showClock": false}})", d.copyWith({.endurance = DirtbikeEnduranceSettings{.showClock = false}})},
        {R"({"hudGlowStrength": 9, "dirtbikeAltitudeFillOpacity": -1, "snowDescentRailVisualIntensity": 2, "dirtbikeCompassBackgroundOpacity": 1.5})",
         d.copyWith({.dirtbikeCompassBackgroundOpacity = 1, .dirtbikeAltitudeFillOpacity = 0, .snowDescentRailVisualIntensity = 1, .hudGlowStrength = 1})},
    };
    for (const auto& c : cases) EXPECT_EQ(readAviationSettings(c.json), c.expected) << c.json;
    EXPECT_EQ(readAviationSettings(R"({"gaugeBackgroundOpacity": 1})").toJson()["gaugeBackgroundOpacity"].dump(), "1.0");
}

// One mistyped map setting must not make the project unopenable: that key alone takes its default.
TEST(AviationOverlaySettings, MistypedMapSettingsKeepTheRestOfTheDocument) {
    const auto settings = readAviationSettings(R"({"mapSettings": {"followZoom": "12", "style": "dark"}, "hudColor": 4278190335})");
    EXPECT_EQ(settings.mapSettings.followZoom, 15);
    EXPECT_EQ(settings.mapSettings.style, MapStyleId::dark);
    EXPECT_EQ(settings.hudColor, QColor::fromRgba(0xFF0000FF));
}

TEST(AviationOverlaySettings, CopyWithClampsOpacitiesAndStoresNestedRecordsAsGiven) {
    const auto& d = AviationOverlaySettings::defaults();
    EXPECT_EQ(d.copyWith({.hudGlowStrength = 2}).hudGlowStrength, 1.0);
    EXPECT_EQ(d.copyWith({.altimeterZeroReferenceFt = -9000}).altimeterZeroReferenceFt, -9000);
    EXPECT_EQ(d.copyWith({}), d);

    AviationOverlaySettings raw = d;
    raw.gaugeBackgroundOpacity = 3;  // only a record built by hand can hold this
    EXPECT_EQ(raw.copyWith({}).gaugeBackgroundOpacity, 1.0);

    const AirspeedBands unnormalised{.min = 300, .max = 100};
    EXPECT_EQ(d.copyWith({.airspeedBands = unnormalised}).airspeedBands, unnormalised);
    const AttitudeMount mount{.facing = AttitudeCameraFacing::right, .upsideDown = true};
    const auto mounted = d.copyWith({.attitudeMount = mount, .attitudeCalibration = AttitudeCalibration{}});
    EXPECT_EQ(mounted.attitudeMount, mount);
    EXPECT_EQ(mounted.hudColor, d.hudColor);
}

TEST(AviationOverlaySettings, WritesAllFortyFourKeysAndReadsBackEqual) {
    const auto json = AviationOverlaySettings::defaults().toJson();
    ASSERT_EQ(json.size(), 44u);
    EXPECT_EQ(json.begin().key(), "airspeedBands");
    EXPECT_EQ(std::prev(json.end()).key(), "mapSettings");
    EXPECT_EQ(json["airspeedUnit"], "knots");
    EXPECT_EQ(json["dirtbikeAltitudeFillMode"], "speedGradient");
    EXPECT_EQ(json["snowDescentRateUnit"], "feetPerSecond");
    EXPECT_EQ(json["hudColor"], ordered_json(0xFF62FF8Au));
    EXPECT_EQ(json["dirtbikeAltitudeFillColor"], ordered_json(0xFF22D3EEu));
    EXPECT_EQ(json["mapSettings"], MapOverlaySettings::defaults().toJson());

    const auto changed = AviationOverlaySettings::defaults().copyWith({
        .airspeedBands = AirspeedBands::defaults().copyWith({.max = 250, .redStart = 230}),
        .airspeedUnit = AviationAirspeedUnit::kph,
        .dirtbikeCompassBackgroundOpacity = 0.6,
        .dirtbikeAltitudeFillColor = QColor::fromRgbF(0.2, 0.4, 0.6, 0.8),
        .dirtbikeAltitudeUnit = DirtbikeAltitudeUnit::meters,
        .snowDescentRailShowLiftLineGates = false,
        .altimeterZeroReferenceFt = 512.25,
        .attitudeCalibration = AttitudeCalibration{.pitchOffset = 1.5, .rollOffset = -3},
        .hudColor = QColor::fromRgba(0x80FF0000),
        .hudAltitudeUnit = HudAltitudeUnit::meters,
        .tripGauge = DirtbikeTripGaugeSettings::defaults().copyWith({.tripResetPointsMs = std::vector<double>{10, 20}}),
        .fourByFourTilt = FourByFourTiltSettings::defaults().copyWith({.style = FourByFourGaugeStyle::neon}),
        .mapSettings = MapOverlaySettings::defaults().copyWith({.mode = MapViewMode::follow, .followZoom = 17}),
    });
    const auto reread = AviationOverlaySettings::fromJson(ordered_json::parse(changed.toJson().dump()));
    // A colour keeps 8 bits per channel through the file.
    EXPECT_EQ(reread.dirtbikeAltitudeFillColor.rgba(), changed.dirtbikeAltitudeFillColor.rgba());
    EXPECT_EQ(reread.copyWith({.dirtbikeAltitudeFillColor = changed.dirtbikeAltitudeFillColor}), changed);
    EXPECT_EQ(reread.toJson(), changed.toJson());
}
