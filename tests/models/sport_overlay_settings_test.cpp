/*
 * Checks the settings records of the dirtbike, four-by-four and snow overlays, and the clean-up of
 * the reset points some of them store. Each record is read leniently from JSON, changed through
 * copyWith and written back with its keys in a fixed order. Range limits and the reset point rules
 * apply on reading, and the copyWith cases show them there too. What a writer produces must
 * therefore read back equal to the record it came from.
 */
#include "app/models/dirtbike_endurance_settings.h"
#include "app/models/dirtbike_speedometer_settings.h"
#include "app/models/dirtbike_trip_gauge_settings.h"
#include "app/models/four_by_four_tilt_settings.h"
#include "app/models/reset_points.h"
#include "app/models/snow_slope_angle_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// Relies on ordered_json walking its keys in insertion order. The plain json type sorts them,
// which would hide the order the writers chose.
std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace

// Invalid and negative values become 0 before sorting, which matters because NaN has no place in a
// sort order. A point is then dropped when it lies 0.5 or less after the last one kept, not after
// its neighbour in the input: 1000.5 goes because it is 0.25 past 1000.25, yet 1000.875 stays
// because it is 0.625 past that same point. Infinity also counts as invalid, so it ends up as 0
// and not as the last point, and 0.3 is then too close to 0.
TEST(ResetPoints, NormaliseSortsZeroesInvalidAndDropsNearDuplicates) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { std::vector<double> in; std::vector<double> out; };
    const Case cases[] = {
        {{}, {}},
        {{3000, -5, 1000.25, 1000.5, 1000.875}, {0.0, 1000.25, 1000.875, 3000.0}},
        {{100, 100.5}, {100.0}},
        {{100, 100.50001}, {100.0, 100.50001}},
        {{nan, 0.3, inf, -inf, 2}, {0.0, 2.0}},
        {{5, 5, 5}, {5.0}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeResetPoints(c.in), c.out);
}

// Anything but a list reads as no reset points, and the quoted "1000" is not converted. copyWith
// sorts and clamps as well, so unsorted points and an opacity of 4 cannot enter a record that way.
TEST(DirtbikeTripGaugeSettings, ReadsResetPointsThroughTheNormalisation) {
    const auto read = [](const char* json) { return DirtbikeTripGaugeSettings::fromJson(ordered_json::parse(json)).tripResetPointsMs; };
    EXPECT_EQ(read(R"({"tripResetPointsMs": [3000, -5, 1000.25, 1000.5, 1000.875, "x"]})"),
              (std::vector<double>{0.0, 1000.25, 1000.875, 3000.0}));
    EXPECT_TRUE(read(R"({"tripResetPointsMs": "1000"})").empty());
    EXPECT_TRUE(read(R"({})").empty());

    const auto gauge = DirtbikeTripGaugeSettings::defaults().copyWith({.tripResetPointsMs = std::vector<double>{200, 100}, .gaugeOpacity = 4});
    EXPECT_EQ(gauge.tripResetPointsMs, (std::vector<double>{100, 200}));
    EXPECT_EQ(gauge.gaugeOpacity, 1.0);
}

// The override is a whole second of the day, 0 to 86399. The 1e300 case needs the clamp to come
// before the conversion to int, because converting a double outside the range of int is undefined.
// Null, text and a missing key all mean that no override is set, which differs from an override of
// 0.
TEST(DirtbikeEnduranceSettings, ClockOverrideIsClampedTruncatedOrAbsent) {
    struct Case { const char* json; std::optional<int> clock; };
    const Case cases[] = {
        {R"({"clockStartTimeOfDaySecondsOverride": 90000})", 86399},
        {R"({"clockStartTimeOfDaySecondsOverride": -1})", 0},
        {R"({"clockStartTimeOfDaySecondsOverride": 3600.9})", 3600},
        {R"({"clockStartTimeOfDaySecondsOverride": null})", std::nullopt},
        {R"({"clockStartTimeOfDaySecondsOverride": "3600"})", std::nullopt},
        {R"({"clockStartTimeOfDaySecondsOverride": 1e300})", 86399},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirtbikeEnduranceSettings::fromJson(ordered_json::parse(c.json)).clockStartTimeOfDaySecondsOverride, c.clock) << c.json;
    }
    // An unset clock is written as null and its key is kept, so the list of keys is the same for
    // every record.
    EXPECT_TRUE(DirtbikeEnduranceSettings::defaults().toJson()["clockStartTimeOfDaySecondsOverride"].is_null());
}

// An empty optional in the changes means "keep", so it cannot also mean "remove". That is why
// clearing has a flag of its own, and the flag wins when a new value such as 7200 comes with it.
TEST(DirtbikeEnduranceSettings, CopyWithClearsKeepsAndRenormalises) {
    const auto withClock = DirtbikeEnduranceSettings::defaults().copyWith({
        .odoResetPointsMs = std::vector<double>{500, -1, 500.2},
        .rtResetPointsMs = std::vector<double>{10},
        .clockStartTimeOfDaySecondsOverride = 3600,
    });
    EXPECT_EQ(withClock.odoResetPointsMs, (std::vector<double>{0, 500}));
    EXPECT_FALSE(withClock.copyWith({.clockStartTimeOfDaySecondsOverride = 7200, .clearClockStartTimeOfDaySecondsOverride = true})
                     .clockStartTimeOfDaySecondsOverride);
    EXPECT_EQ(withClock.copyWith({}), withClock);
    EXPECT_EQ(withClock.copyWith({.clockStartTimeOfDaySecondsOverride = 7200}).clockStartTimeOfDaySecondsOverride, 7200);

    // 0 is not a boolean, so showRt keeps its default of true instead of turning off, while the
    // real false for showOdo is taken.
    const auto read = DirtbikeEnduranceSettings::fromJson(ordered_json::parse(R"({"odoResetPointsMs": "x", "showRt": 0, "showOdo": false})"));
    EXPECT_TRUE(read.odoResetPointsMs.empty());
    EXPECT_TRUE(read.showRt);
    EXPECT_FALSE(read.showOdo);
}

// Out-of-range numbers move to the nearest limit and do not fall back to the default: a maxSpeed
// of 5 gives 20 and one of 750 gives 500. The doubled braces build a JSON object with a single
// key.
TEST(SportOverlaySettings, NumbersAreClampedWhenRead) {
    EXPECT_EQ(DirtbikeSpeedometerSettings::fromJson({{"maxSpeed", 5}}).maxSpeed, 20);
    EXPECT_EQ(DirtbikeSpeedometerSettings::fromJson({{"maxSpeed", 750}}).maxSpeed, 500);
    EXPECT_EQ(DirtbikeSpeedometerSettings::fromJson({{"gaugeOpacity", -2}}).gaugeOpacity, 0);
    EXPECT_EQ(FourByFourTiltSettings::fromJson({{"pitchDialRangeDeg", 0}}).pitchDialRangeDeg, 10);
    EXPECT_EQ(FourByFourTiltSettings::fromJson({{"rollDialRangeDeg", 120}}).rollDialRangeDeg, 90);
    // Smoothing stops at 0.01 and not at 0, so a stored 0 never reaches the record.
    EXPECT_EQ(FourByFourTiltSettings::fromJson({{"smoothingAlpha", 0}}).smoothingAlpha, 0.01);
    EXPECT_EQ(SnowSlopeAngleSettings::fromJson({{"sprayIntensity", 3}}).sprayIntensity, 1);

    const auto empty4x4 = FourByFourTiltSettings::fromJson(ordered_json::object());
    EXPECT_EQ(empty4x4.pitchDialRangeDeg, 45);
    EXPECT_EQ(empty4x4.rollDialRangeDeg, 35);
    // Choosing a sport does not switch the readout on; with its key missing, it keeps its default
    // of off.
    EXPECT_FALSE(SnowSlopeAngleSettings::fromJson({{"sport", "ski"}}).showSpeedReadout);
    EXPECT_EQ(FourByFourTiltSettings::fromJson({{"style", "neon"}}).style, FourByFourGaugeStyle::neon);
    EXPECT_EQ(FourByFourTiltSettings::fromJson({{"style", "Neon"}}).style, FourByFourGaugeStyle::classic);
}

// The array is not read as two offsets, so the calibration falls back to its defaults. The mount
// and the markings side beside it are still read, as one bad part does not discard the rest.
TEST(SportOverlaySettings, FourByFourReadsItsMountAndCalibrationOnlyFromObjects) {
    const auto tilt = FourByFourTiltSettings::fromJson(ordered_json::parse(
        R"({"mount": {"facing": "right", "upsideDown": true}, "calibration": [1, 2], "rollMarkingsSide": "left"})"));
    EXPECT_EQ(tilt.mount, (AttitudeMount{.facing = AttitudeCameraFacing::right, .upsideDown = true}));
    EXPECT_EQ(tilt.calibration, AttitudeCalibration::defaults());
    EXPECT_EQ(tilt.rollMarkingsSide, GaugeMarkingsSide::left);
}

// The key lists are compared with their order, so moving, adding or renaming a written key fails
// here. The round trips below then use values away from the defaults, because a reader that
// skipped a key would go unnoticed if the value were the default anyway.
TEST(SportOverlaySettings, WritersWriteEveryKeyInFieldOrderAndReadBackEqual) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf(DirtbikeSpeedometerSettings::defaults().toJson()),
              (Keys{"unit", "style", "maxSpeed", "maxSpeedIsAuto", "showClassicDigitalReadout", "gaugeOpacity"}));
    EXPECT_EQ(keysOf(DirtbikeTripGaugeSettings::defaults().toJson()), (Keys{"unit", "style", "rollerStyle", "tripResetPointsMs", "gaugeOpacity"}));
    EXPECT_EQ(keysOf(DirtbikeEnduranceSettings::defaults().toJson()),
              (Keys{"showSpd", "showAvg", "showMax", "showDst1", "showRt", "showOdo", "showClock", "showOuterShell", "surfaceOpacity",
                    "colorTheme", "odoResetPointsMs", "rtResetPointsMs", "clockStartTimeOfDaySecondsOverride"}));
    EXPECT_EQ(keysOf(FourByFourTiltSettings::defaults().toJson()),
              (Keys{"mount", "calibration", "pitchDialRangeDeg", "rollDialRangeDeg", "showNumericReadout", "showHorizon", "smoothingAlpha",
                    "pitchMarkingsSide", "rollMarkingsSide", "style"}));
    EXPECT_EQ(keysOf(SnowSlopeAngleSettings::defaults().toJson()), (Keys{"skin", "sport", "showSpeedReadout", "speedUnit", "sprayIntensity"}));

    const auto speedometer = DirtbikeSpeedometerSettings::defaults().copyWith(
        {.unit = SpeedometerUnit::kph, .style = DirtbikeSpeedStyle::rallyMinimal, .maxSpeed = 140.5, .maxSpeedIsAuto = false});
    // Compares the exact text, so whole doubles must keep their decimal part, as in 1.0, and
    // fields left out of the change appear with their defaults.
    EXPECT_EQ(speedometer.toJson().dump(),
              R"({"unit":"kph","style":"rallyMinimal","maxSpeed":140.5,"maxSpeedIsAuto":false,"showClassicDigitalReadout":true,"gaugeOpacity":1.0})");
    EXPECT_EQ(DirtbikeSpeedometerSettings::fromJson(speedometer.toJson()), speedometer);

    // These points are already in order and more than 0.5 apart, so the clean-up leaves them alone
    // and the comparison tests just the writing and reading.
    const auto trip = DirtbikeTripGaugeSettings::defaults().copyWith(
        {.style = DirtbikeTripStyle::rallyStrip, .rollerStyle = DirtbikeTripRollerStyle::modernMono, .tripResetPointsMs = std::vector<double>{12.5, 4000}});
    EXPECT_EQ(DirtbikeTripGaugeSettings::fromJson(trip.toJson()), trip);

    const auto endurance = DirtbikeEnduranceSettings::defaults().copyWith(
        {.showMax = false, .surfaceOpacity = 0.3, .colorTheme = DirtbikeEnduranceColorTheme::amberGlow,
         .rtResetPointsMs = std::vector<double>{1, 2}, .clockStartTimeOfDaySecondsOverride = 45000});
    // 45000 lies within the day, at 12:30:00, so no clamping hides a reading error.
    EXPECT_EQ(endurance.toJson()["clockStartTimeOfDaySecondsOverride"], ordered_json(45000));
    EXPECT_EQ(DirtbikeEnduranceSettings::fromJson(endurance.toJson()), endurance);

    const auto tilt = FourByFourTiltSettings::defaults().copyWith(
        {.calibration = AttitudeCalibration{.pitchOffset = 3.5, .rollOffset = -1}, .smoothingAlpha = 0.5, .style = FourByFourGaugeStyle::retro});
    EXPECT_EQ(FourByFourTiltSettings::fromJson(tilt.toJson()), tilt);

    const auto slope = SnowSlopeAngleSettings::defaults().copyWith(
        {.skin = SnowSlopeAngleSkin::powderGauge, .sport = SlopeLineSport::ski, .showSpeedReadout = true, .speedUnit = SpeedometerUnit::kph});
    EXPECT_EQ(SnowSlopeAngleSettings::fromJson(slope.toJson()), slope);
}
