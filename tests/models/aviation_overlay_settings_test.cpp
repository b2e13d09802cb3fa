/*
 * Pins down how the overlay settings are read from JSON, changed through copyWith and written
 * back. Reading is lenient: a missing or mistyped value takes its default and an out-of-range one
 * is corrected, so one bad entry does not cost the rest of the document. Writing is strict, with
 * text that must match fixture files byte for byte. everyFieldChanged supplies a record away from
 * the defaults, both for the fixture comparison and for the check that the families share out the
 * document's keys. A change to a field, a default or the key order therefore touches the fixtures
 * as well.
 */
#include "app/models/aviation_overlay_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <string>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// Malformed text throws in parse, before fromJson is reached; the leniency covers valid JSON of
// the wrong shape.
AviationOverlaySettings readAviationSettings(const char* json) {
    return AviationOverlaySettings::fromJson(ordered_json::parse(json));
}

}  // namespace

// An unknown key is passed over rather than refused, and a document that is no object at all
// counts as an empty one.
TEST(AviationOverlaySettings, EmptyObjectAndWrongTypesReadAsTheDefaults) {
    const auto& d = AviationOverlaySettings::defaults();
    EXPECT_EQ(readAviationSettings("{}"), d);
    EXPECT_EQ(readAviationSettings("{}").mapSettings, MapOverlaySettings::defaults());
    EXPECT_EQ(AviationOverlaySettings::fromJson(ordered_json::array()), d);
    // A string, a number and an array stand where nested records belong, and each of those records
    // falls back whole.
    EXPECT_EQ(readAviationSettings(R"({"unknownKey": 1, "speedometer": "fast", "tripGauge": 3, "mapSettings": [1]})"), d);
}

TEST(AviationOverlaySettings, ReadsEachKindLeniently) {
    struct Case { const char* json; AviationOverlaySettings expected; };
    const auto& d = AviationOverlaySettings::defaults();
    // Expected records are the defaults plus the values that should get through. Opacities are
    // clamped (-0.5 gives 0, 1.7 gives 1, which is also the default), while a wrong type or
    // unknown name falls back to the default. Colours are 32-bit ARGB numbers: 4278190335 is
    // 0xFF0000FF, opaque blue, and the text form "#0000FF" is not read.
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
    // The integer 1 is read into a floating-point field, so it is written back as 1.0 and not as
    // it came.
    EXPECT_EQ(readAviationSettings(R"({"gaugeBackgroundOpacity": 1})").toJson()["gaugeBackgroundOpacity"].dump(), "1.0");
}

// One mistyped map setting must not make the project unopenable: that key alone takes its default.
TEST(AviationOverlaySettings, MistypedMapSettingsKeepTheRestOfTheDocument) {
    // "12" is a string and is not converted to a number, so followZoom falls back to 15. The style
    // beside it and the hudColor after it show that the damage stays with that one key.
    const auto settings = readAviationSettings(R"({"mapSettings": {"followZoom": "12", "style": "dark"}, "hudColor": 4278190335})");
    EXPECT_EQ(settings.mapSettings.followZoom, 15);
    EXPECT_EQ(settings.mapSettings.style, MapStyleId::dark);
    EXPECT_EQ(settings.hudColor, QColor::fromRgba(0xFF0000FF));
}

TEST(AviationOverlaySettings, CopyWithClampsOpacitiesAndStoresNestedRecordsAsGiven) {
    const auto& d = AviationOverlaySettings::defaults();
    EXPECT_EQ(d.copyWith({.hudGlowStrength = 2}).hudGlowStrength, 1.0);
    // The altimeter reference is no opacity and has no such range, so -9000 is stored as given.
    EXPECT_EQ(d.copyWith({.altimeterZeroReferenceFt = -9000}).altimeterZeroReferenceFt, -9000);
    EXPECT_EQ(d.copyWith({}), d);

    AviationOverlaySettings raw = d;
    raw.gaugeBackgroundOpacity = 3;  // only a record built by hand can hold this
    // copyWith clamps the values it carries over as well as those it is given, so even a copy
    // without changes brings the 3 down to 1.0.
    EXPECT_EQ(raw.copyWith({}).gaugeBackgroundOpacity, 1.0);

    const AirspeedBands unnormalised{.min = 300, .max = 100};
    // Nested records are handed over unchanged, so a caller can store bands whose min lies above
    // their max.
    EXPECT_EQ(d.copyWith({.airspeedBands = unnormalised}).airspeedBands, unnormalised);
    const AttitudeMount mount{.facing = AttitudeCameraFacing::right, .upsideDown = true};
    const auto mounted = d.copyWith({.attitudeMount = mount, .attitudeCalibration = AttitudeCalibration{}});
    EXPECT_EQ(mounted.attitudeMount, mount);
    EXPECT_EQ(mounted.hudColor, d.hudColor);
}

TEST(AviationOverlaySettings, WritesAllFortyFourKeysAndReadsBackEqual) {
    const auto json = AviationOverlaySettings::defaults().toJson();
    ASSERT_EQ(json.size(), 44u);
    // ordered_json keeps insertion order, so the first and last keys serve as a check on the order
    // in which the fields are written.
    EXPECT_EQ(json.begin().key(), "airspeedBands");
    EXPECT_EQ(std::prev(json.end()).key(), "mapSettings");
    EXPECT_EQ(json["airspeedUnit"], "knots");
    EXPECT_EQ(json["dirtbikeAltitudeFillMode"], "speedGradient");
    EXPECT_EQ(json["snowDescentRateUnit"], "feetPerSecond");
    // Alpha comes first: 0xFF62FF8A is opaque, with red 0x62, green 0xFF and blue 0x8A. It is
    // stored as a plain number, not as text.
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
    // Going through dump and parse, and not just through the JSON object, puts the numbers through
    // their text form too.
    const auto reread = AviationOverlaySettings::fromJson(ordered_json::parse(changed.toJson().dump()));
    // A colour keeps 8 bits per channel through the file.
    EXPECT_EQ(reread.dirtbikeAltitudeFillColor.rgba(), changed.dirtbikeAltitudeFillColor.rgba());
    // QColor compares 16 bits per channel where the document holds 8, so the colour made from
    // fractions is put back before the whole records are compared.
    EXPECT_EQ(reread.copyWith({.dirtbikeAltitudeFillColor = changed.dirtbikeAltitudeFillColor}), changed);
    EXPECT_EQ(reread.toJson(), changed.toJson());
}

namespace {

// KESTROVAN_FIXTURES_DIR has to be a string literal or something that converts to a string, set
// when the tests are built.
std::string aviationFixturePath(const std::string& name) {
    return std::string(KESTROVAN_FIXTURES_DIR) + "/aviation_settings/" + name;
}

// Binary mode keeps line endings as stored, which the byte comparisons need. A missing file fails
// the expectation and yields an empty string, and parsing that then throws.
std::string readAviationFixture(const std::string& name) {
    std::ifstream in(aviationFixturePath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The settings document as the fixtures hold it: the writer's output, indented for people to read.
std::string storedText(const AviationOverlaySettings& settings) { return settings.toJson().dump(2) + "\n"; }

// Every one of the 44 fields away from its default, nested records included.
AviationOverlaySettings everyFieldChanged() {
    // The named fields must follow the order of their declaration, or the initialiser does not
    // compile. The opacities lie between 0 and 1 so that clamping leaves them alone, and the
    // colours are built from whole 8-bit channels, so they survive the file exactly. A new field
    // needs a value here and an entry in every_field.json.
    return AviationOverlaySettings::defaults().copyWith({
        .airspeedBands = AirspeedBands::defaults().copyWith({.min = 30, .max = 240, .whiteStart = 40, .whiteEnd = 90,
                                                             .greenStart = 65, .greenEnd = 150, .yellowStart = 150,
                                                             .yellowEnd = 210, .redStart = 215}),
        .airspeedUnit = AviationAirspeedUnit::mph,
        .showAirspeedDigitalReadout = false,
        .showDirtbikeCompassDigitalReadout = false,
        .dirtbikeCompassBackgroundOpacity = 0.625,
        .dirtbikeAltitudeFillColor = QColor::fromRgba(0x80102030),
        .dirtbikeAltitudeFillOpacity = 0.1,
        .dirtbikeAltitudeFillMode = DirtbikeAltitudeFillMode::solid,
        .dirtbikeAltitudeUnit = DirtbikeAltitudeUnit::meters,
        .dirtbikeAltitudeSpeedUnit = SpeedometerUnit::kph,
        .dirtbikeAltitudeShowAltitudeReadout = false,
        .dirtbikeAltitudeShowSpeedReadout = false,
        .snowDescentRailSpeedUnit = SpeedometerUnit::kph,
        .snowDescentRailAltitudeUnit = DirtbikeAltitudeUnit::meters,
        .snowDescentRailShowSpeedReadout = false,
        .snowDescentRailShowAltitudeReadout = false,
        .snowDescentRailVisualIntensity = 0.3,
        .snowDescentRailReadoutsSide = GaugeMarkingsSide::left,
        .snowDescentRailShowTopSpeedBurst = false,
        .snowDescentRailShowVertDropCounter = false,
        .snowDescentRailShowSnowSprayTail = false,
        .snowDescentRailShowTerrainEnergyGlow = false,
        .snowDescentRailShowDifficultyZones = false,
        .snowDescentRailShowLiftLineGates = false,
        .snowDescentRateUnit = SnowVerticalSpeedUnit::metersPerSecond,
        .snowDescentRateReadoutsSide = GaugeMarkingsSide::left,
        .gaugeBackgroundOpacity = 0.55,
        .altimeterZeroReferenceFt = -1234.5,
        .attitudeMount = AttitudeMount{.facing = AttitudeCameraFacing::backward, .upsideDown = true},
        .attitudeCalibration = AttitudeCalibration{.pitchOffset = 2.25, .rollOffset = -7.5},
        .hudColor = QColor::fromRgba(0xC0FF8000),
        .hudGlowEnabled = false,
        .hudGlowStrength = 0.9,
        .hudSpeedUnit = HudSpeedUnit::kph,
        .hudAltitudeUnit = HudAltitudeUnit::meters,
        .hudShowCardinals = false,
        .hudShowDigitalHeading = false,
        .hudShowTrendMarkers = false,
        .speedometer = DirtbikeSpeedometerSettings::defaults().copyWith(
            {.unit = SpeedometerUnit::kph, .style = DirtbikeSpeedStyle::rallyMinimal, .maxSpeed = 145,
             .maxSpeedIsAuto = false, .showClassicDigitalReadout = false, .gaugeOpacity = 0.75}),
        .tripGauge = DirtbikeTripGaugeSettings::defaults().copyWith(
            {.unit = SpeedometerUnit::kph, .style = DirtbikeTripStyle::digitalPanel,
             .rollerStyle = DirtbikeTripRollerStyle::modernMono, .tripResetPointsMs = std::vector<double>{1500, 62000.5},
             .gaugeOpacity = 0.4}),
        .endurance = DirtbikeEnduranceSettings::defaults().copyWith(
            {.showSpd = false, .showAvg = false, .showMax = false, .showDst1 = false, .showRt = false, .showOdo = false,
             .showClock = false, .showOuterShell = false, .surfaceOpacity = 0.35,
             .colorTheme = DirtbikeEnduranceColorTheme::amberGlow, .odoResetPointsMs = std::vector<double>{0, 90000},
             .rtResetPointsMs = std::vector<double>{45000.25}, .clockStartTimeOfDaySecondsOverride = 43210}),
        .fourByFourTilt = FourByFourTiltSettings::defaults().copyWith(
            {.mount = AttitudeMount{.facing = AttitudeCameraFacing::left, .upsideDown = false},
             .calibration = AttitudeCalibration{.pitchOffset = -3.5, .rollOffset = 1.25}, .pitchDialRangeDeg = 60,
             .rollDialRangeDeg = 20, .showNumericReadout = false, .showHorizon = false, .smoothingAlpha = 0.5,
             .pitchMarkingsSide = GaugeMarkingsSide::right, .rollMarkingsSide = GaugeMarkingsSide::left,
             .style = FourByFourGaugeStyle::retro}),
        .snowSlopeAngle = SnowSlopeAngleSettings::defaults().copyWith(
            {.skin = SnowSlopeAngleSkin::avalancheRadar, .sport = SlopeLineSport::ski, .showSpeedReadout = true,
             .speedUnit = SpeedometerUnit::kph, .sprayIntensity = 0.2}),
        .mapSettings = MapOverlaySettings::defaults().copyWith(
            {.style = MapStyleId::topo, .mode = MapViewMode::follow, .followZoom = 13, .shape = MapOverlayShape::circle,
             .layerOpacity = 0.6, .showTrail = false, .trailColorMode = MapTrailColorMode::solid,
             .trailColor = QColor::fromRgba(0xFF00FF00), .markerHeadingRotate = false, .showNorthArrow = true}),
    });
}

}  // namespace

// Project files written by earlier versions read to the same record and write back to the same bytes.
TEST(AviationOverlaySettings, StoredDocumentsRoundTripByteForByte) {
    struct Case { const char* file; AviationOverlaySettings expected; };
    // These two have their expected record spelled out, so reading and writing are checked apart:
    // two opposite mistakes that cancel out in a round trip would still show.
    const Case cases[] = {
        {"defaults.json", AviationOverlaySettings::defaults()},
        {"every_field.json", everyFieldChanged()},
    };
    for (const auto& c : cases) {
        const std::string text = readAviationFixture(c.file);
        const auto settings = AviationOverlaySettings::fromJson(ordered_json::parse(text));
        EXPECT_EQ(settings, c.expected) << c.file;
        EXPECT_EQ(storedText(settings), text) << c.file;
    }
    // These documents hold corrected values already, so reading them must correct nothing further;
    // correcting twice has to give the same as correcting once.
    for (const char* file : {"out_of_range.json", "wrong_types.json", "missing_keys.json"}) {
        const std::string text = readAviationFixture(file);
        EXPECT_EQ(storedText(AviationOverlaySettings::fromJson(ordered_json::parse(text))), text) << file;
    }
}

// Hand-written documents with values out of range, of the wrong JSON type or left out read to the
// corrected record the earlier versions wrote.
TEST(AviationOverlaySettings, LenientDocumentsReadToTheStoredCorrections) {
    struct Case {
        const char* name;
        // Looks at chosen fields by value; the comparison with the stored text further down covers
        // the remaining ones.
        std::function<void(const AviationOverlaySettings&)> check;
    };
    const Case cases[] = {
        {"out_of_range",
         [](const AviationOverlaySettings& s) {
             EXPECT_EQ(s.airspeedBands.min, 450);
             EXPECT_EQ(s.airspeedBands.max, 460);
             EXPECT_EQ(s.dirtbikeCompassBackgroundOpacity, 1.0);
             EXPECT_EQ(s.dirtbikeAltitudeFillOpacity, 0.0);
             EXPECT_EQ(s.gaugeBackgroundOpacity, 0.0);
             EXPECT_EQ(s.altimeterZeroReferenceFt, -120.5);
             EXPECT_EQ(s.hudColor.rgba(), 0xFF000000u);
             EXPECT_EQ(s.hudGlowStrength, 1.0);
             EXPECT_EQ(s.speedometer.maxSpeed, 500);
             // The reset points come out in ascending order with 0 as the smallest, and a number
             // as large as 1e300 may stand among them.
             EXPECT_EQ(s.tripGauge.tripResetPointsMs, (std::vector<double>{0, 1000, 2000, 3000, 1e300}));
             EXPECT_EQ(s.tripGauge.gaugeOpacity, 0.0);
             EXPECT_EQ(s.endurance.odoResetPointsMs, (std::vector<double>{0, 5, 6.01}));
             // 86399 is 24 × 3600 - 1, the last second of a day.
             EXPECT_EQ(s.endurance.clockStartTimeOfDaySecondsOverride, 86399);
             EXPECT_EQ(s.fourByFourTilt.pitchDialRangeDeg, 10);
             EXPECT_EQ(s.fourByFourTilt.rollDialRangeDeg, 90);
             EXPECT_EQ(s.fourByFourTilt.smoothingAlpha, 0.01);
             // The offset stands at 181, past half a turn: angles here are not wrapped into the
             // range from -180 to 180.
             EXPECT_EQ(s.fourByFourTilt.calibration.rollOffset, 181);
         }},
        {"wrong_types",
         [](const AviationOverlaySettings& s) {
             const auto& d = AviationOverlaySettings::defaults();
             EXPECT_EQ(s.airspeedBands, d.airspeedBands);
             EXPECT_EQ(s.airspeedUnit, AviationAirspeedUnit::knots);
             EXPECT_TRUE(s.showAirspeedDigitalReadout);
             EXPECT_EQ(s.dirtbikeCompassBackgroundOpacity, 0.25);
             EXPECT_EQ(s.dirtbikeAltitudeFillColor, d.dirtbikeAltitudeFillColor);
             EXPECT_EQ(s.snowDescentRailReadoutsSide, GaugeMarkingsSide::right);
             EXPECT_EQ(s.attitudeCalibration, (AttitudeCalibration{.pitchOffset = 0, .rollOffset = 2}));
             EXPECT_EQ(s.hudSpeedUnit, HudSpeedUnit::kph);
             EXPECT_EQ(s.hudAltitudeUnit, HudAltitudeUnit::feet);
             EXPECT_EQ(s.speedometer, DirtbikeSpeedometerSettings::defaults());
             EXPECT_EQ(s.tripGauge.rollerStyle, DirtbikeTripRollerStyle::retroAmber);
             EXPECT_EQ(s.tripGauge.unit, SpeedometerUnit::mph);
             EXPECT_TRUE(s.tripGauge.tripResetPointsMs.empty());
             EXPECT_TRUE(s.endurance.showSpd);
             EXPECT_FALSE(s.endurance.showAvg);
             EXPECT_EQ(s.endurance.odoResetPointsMs, (std::vector<double>{1000, 3000.5}));
             // The override is optional, so without a usable value it stays unset instead of
             // becoming 0, which would mean midnight.
             EXPECT_FALSE(s.endurance.clockStartTimeOfDaySecondsOverride.has_value());
             EXPECT_EQ(s.fourByFourTilt.mount, AttitudeMount{});
             // The fallback goes field by field inside a nested record: mount is back at its
             // default while showHorizon still holds a value of its own.
             EXPECT_FALSE(s.fourByFourTilt.showHorizon);
             EXPECT_EQ(s.snowSlopeAngle, SnowSlopeAngleSettings::defaults());
             EXPECT_EQ(s.mapSettings, MapOverlaySettings::defaults());
         }},
        {"missing_keys",
         [](const AviationOverlaySettings& s) {
             EXPECT_EQ(s.airspeedUnit, AviationAirspeedUnit::mph);
             EXPECT_EQ(s.hudColor.rgba(), 0xFF0000FFu);
             EXPECT_EQ(s.speedometer.unit, SpeedometerUnit::kph);
             EXPECT_EQ(s.speedometer.maxSpeed, 80);
             EXPECT_FALSE(s.endurance.showClock);
             EXPECT_EQ(s.endurance.rtResetPointsMs, std::vector<double>{250});
             // A record that is partly present keeps what it has: upsideDown is true here, while
             // facing is filled in as forward.
             EXPECT_TRUE(s.fourByFourTilt.mount.upsideDown);
             EXPECT_EQ(s.fourByFourTilt.mount.facing, AttitudeCameraFacing::forward);
             EXPECT_EQ(s.mapSettings.style, MapStyleId::dark);
             EXPECT_EQ(s.gaugeBackgroundOpacity, 1.0);
         }},
    };
    for (const auto& c : cases) {
        // Attaches the case name to failures inside the check functions, which do not print it
        // themselves.
        SCOPED_TRACE(c.name);
        // Each name stands for two files: the ".input.json" one is read, and what is written back
        // must equal the ".json" one, which the round-trip test above uses as its source.
        const auto input = ordered_json::parse(readAviationFixture(std::string(c.name) + ".input.json"));
        const auto settings = AviationOverlaySettings::fromJson(input);
        c.check(settings);
        EXPECT_EQ(storedText(settings), readAviationFixture(std::string(c.name) + ".json"));
    }
}

// Each family reads and writes its own keys of the document, with the values the document holds; the
// families, the 4x4 record and the map record together hold every key once.
TEST(AviationOverlaySettings, EachFamilyHoldsItsOwnKeysOfTheDocument) {
    // Values away from the defaults matter here: with defaults, many fields hold the same value,
    // and a family that used the wrong key could go unnoticed.
    const AviationOverlaySettings settings = everyFieldChanged();
    const ordered_json document = settings.toJson();
    // Four families are taken through record; the 4x4 tilt and the map settings belong to none of
    // them, so their two keys are put together by hand.
    const ordered_json families[] = {
        settings.record<AviationGaugeSettings>().toJson(),
        settings.record<DirtbikeOverlaySettings>().toJson(),
        settings.record<SnowOverlaySettings>().toJson(),
        settings.record<FighterHudSettings>().toJson(),
        {{"fourByFourTilt", settings.fourByFourTilt.toJson()}, {"mapSettings", settings.mapSettings.toJson()}},
    };
    std::set<std::string> seen;
    for (const ordered_json& family : families) {
        for (const auto& [key, value] : family.items()) {
            // insert reports false for a key already in the set, which catches a key claimed by
            // two families.
            EXPECT_TRUE(seen.insert(key).second) << key << " held twice";
            // Has to stop the test: document is const, and reading a missing key from a const JSON
            // object through [] is undefined.
            ASSERT_TRUE(document.contains(key)) << key;
            EXPECT_EQ(value, document[key]) << key;
        }
    }
    // With no key held twice and each one found in the document, equal counts mean that no key is
    // left without a holder.
    EXPECT_EQ(seen.size(), document.size());

    // Each family is given the whole document and has to pass over the keys of the others.
    EXPECT_EQ(AviationGaugeSettings::fromJson(document), settings.record<AviationGaugeSettings>());
    EXPECT_EQ(DirtbikeOverlaySettings::fromJson(document), settings.record<DirtbikeOverlaySettings>());
    EXPECT_EQ(SnowOverlaySettings::fromJson(document), settings.record<SnowOverlaySettings>());
    EXPECT_EQ(FighterHudSettings::fromJson(document), settings.record<FighterHudSettings>());
    // record also reaches a record nested inside a family, here the trip gauge.
    EXPECT_EQ(settings.record<DirtbikeTripGaugeSettings>(), settings.tripGauge);

    // A copy through one family's record keeps the others as they were.
    const auto hud = settings.record<FighterHudSettings>().copyWith({.hudGlowStrength = 0.1});
    const auto changed = settings.withRecord(hud);
    EXPECT_EQ(changed.hudGlowStrength, 0.1);
    // Putting the first record back gives the first settings again, which shows that the swap
    // altered nothing outside this family.
    EXPECT_EQ(changed.withRecord(settings.record<FighterHudSettings>()), settings);
}
