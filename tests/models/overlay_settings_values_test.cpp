/*
 * Checks the lenient readers that turn stored JSON into enums, colours and number lists, and the
 * small records built on them. A value of the wrong type or an unknown name gives the fallback, an
 * empty result or a skipped element instead of an error. The airspeed bands also pass through a
 * normalising step, both when read and when copied with changes, so their limits stay in order
 * whichever way a value came in.
 */
#include "app/models/airspeed_bands.h"
#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/aviation_settings_json.h"
#include "app/models/overlay_settings_enums.h"
#include "app/util/json_enum.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using nlohmann::ordered_json;

// The fallback also fixes which enum is read, so the same text can be looked up in different
// enums. A number is not taken as an index: 3 gives forward, just as null does.
TEST(OverlaySettingsReaders, EnumByNameOrMatchesExactNamesOnly) {
    const auto facing = [](const ordered_json& v) { return enumByNameOr(v, AttitudeCameraFacing::forward); };
    EXPECT_EQ(facing("left"), AttitudeCameraFacing::left);
    EXPECT_EQ(facing("backward"), AttitudeCameraFacing::backward);
    EXPECT_EQ(facing("Left"), AttitudeCameraFacing::forward);
    EXPECT_EQ(facing(3), AttitudeCameraFacing::forward);
    EXPECT_EQ(facing(nullptr), AttitudeCameraFacing::forward);
    EXPECT_EQ(enumByNameOr(ordered_json("kph"), HudSpeedUnit::knots), HudSpeedUnit::kph);
    EXPECT_EQ(enumByNameOr(ordered_json("KPH"), AviationAirspeedUnit::knots), AviationAirspeedUnit::knots);
    EXPECT_EQ(toName(SnowSlopeAngleSkin::avalancheRadar), "avalancheRadar");
    EXPECT_EQ(toName(DirtbikeEnduranceColorTheme::iceBlue), "iceBlue");
}

TEST(OverlaySettingsReaders, JsonColorTruncatesAndKeepsTheLow32Bits) {
    struct Case { ordered_json value; std::optional<QRgb> argb; };
    const Case cases[] = {
        {4294901760, 0xFFFF0000u},            // opaque red
        {16711680, 0x00FF0000u},              // no alpha bits: transparent red
        {4278190080.9, 0xFF000000u},          // fraction dropped: opaque black
        {4278190335, 0xFF0000FFu},            // opaque blue
        {-1, 0xFFFFFFFFu},                    // two's complement low bits
        {4294967296.0 + 255, 0x000000FFu},    // bits above 32 are dropped
        {"#FF0000", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto color = jsonColor(c.value);
        // This has to stop the test on a mismatch, since the check below dereferences the expected
        // value whenever a colour was read.
        ASSERT_EQ(color.has_value(), c.argb.has_value()) << c.value.dump();
        if (color) EXPECT_EQ(color->rgba(), *c.argb) << c.value.dump();
    }
    // A colour with zero alpha still keeps its channels: 16711680 is 0x00FF0000, so red stays 255.
    EXPECT_EQ(jsonColor(16711680)->alpha(), 0);
    EXPECT_EQ(jsonColor(16711680)->red(), 255);
    EXPECT_EQ(colorToJson(QColor::fromRgba(0xFF62FF8A)), ordered_json(4284678026u));
}

// Elements are tested by JSON type and not converted, so true does not become 1. A lone number is
// not wrapped into a list of one.
TEST(OverlaySettingsReaders, JsonNumberListKeepsNumbersInOrder) {
    EXPECT_EQ(jsonNumberList(ordered_json::parse(R"([1, "x", 3.5, null, true])")), (std::vector<double>{1.0, 3.5}));
    EXPECT_TRUE(jsonNumberList("1, 2").empty());
    EXPECT_TRUE(jsonNumberList(7).empty());
    EXPECT_TRUE(jsonNumberList(ordered_json::object()).empty());
}

TEST(AirspeedBands, NormalizedKeepsLimitsConsistent) {
    const auto& d = AirspeedBands::defaults();
    // Writes fields straight into a copy of the defaults, so that normalized() meets values that
    // copyWith would already have corrected.
    const auto withRaw = [&](auto change) {
        AirspeedBands b = d;
        change(b);
        return b.normalized();
    };
    EXPECT_EQ(d.normalized(), d);

    // A min of 480 is cut to 450, and max must stay at least 10 above it, hence 460.
    const auto highMin = withRaw([](AirspeedBands& b) { b.min = 480; });
    EXPECT_EQ(highMin.min, 450);
    EXPECT_GE(highMin.max, 460);

    const auto tightMax = withRaw([](AirspeedBands& b) { b.min = 200; b.max = 205; });
    EXPECT_EQ(tightMax.max, 210);
    EXPECT_EQ(withRaw([](AirspeedBands& b) { b.max = 900; }).max, 500);

    // When a pair is reversed the start wins and the end is raised to it, so the arc becomes empty
    // instead of swapping its ends.
    const auto reversedWhite = withRaw([](AirspeedBands& b) { b.whiteStart = 100; b.whiteEnd = 60; });
    EXPECT_EQ(reversedWhite.whiteStart, 100);
    EXPECT_EQ(reversedWhite.whiteEnd, 100);
    EXPECT_EQ(withRaw([](AirspeedBands& b) { b.redStart = 20; }).redStart, 40);
    EXPECT_EQ(withRaw([](AirspeedBands& b) { b.min = -30; }).min, 0);
}

// Values below the new min collapse onto it, so the white and green arcs become empty at 150,
// while 185 already lies within 150..200 and stands.
TEST(AirspeedBands, RaisingMinPullsEveryArcAlong) {
    const auto b = AirspeedBands::defaults().copyWith({.min = 150});
    EXPECT_EQ(b, (AirspeedBands{.min = 150, .max = 200, .whiteStart = 150, .whiteEnd = 150, .greenStart = 150,
                                .greenEnd = 150, .yellowStart = 150, .yellowEnd = 185, .redStart = 185}));
}

// The quoted min is ignored and the default 40 stays. The new max of 120 then pulls redStart down
// from 300 and both yellow ends down to 120, while greenEnd at 100.5 already fits.
TEST(AirspeedBands, JsonReadsNumbersOnlyAndNormalises) {
    const auto b = AirspeedBands::fromJson(ordered_json::parse(R"({"min": "60", "max": 120, "redStart": 300, "greenEnd": 100.5})"));
    EXPECT_EQ(b.min, 40);
    EXPECT_EQ(b.max, 120);
    EXPECT_EQ(b.redStart, 120);
    EXPECT_EQ(b.greenEnd, 100.5);
    EXPECT_EQ(b.toJson().dump(),
              R"({"min":40.0,"max":120.0,"whiteStart":48.0,"whiteEnd":85.0,"greenStart":60.0,"greenEnd":100.5,)"
              R"("yellowStart":120.0,"yellowEnd":120.0,"redStart":120.0})");
    EXPECT_EQ(AirspeedBands::fromJson(b.toJson()), b);
}

TEST(AttitudeRecords, ReadLenientlyAndWriteInFieldOrder) {
    EXPECT_EQ(AttitudeCalibration::fromJson(ordered_json::parse(R"({"pitchOffset": "4", "rollOffset": -2.5})")),
              (AttitudeCalibration{.pitchOffset = 0, .rollOffset = -2.5}));
    EXPECT_EQ(AttitudeCalibration{}.copyWith({.pitchOffset = 400}).pitchOffset, 400);  // no limits

    const AttitudeMount mount{.facing = AttitudeCameraFacing::left, .upsideDown = true};
    EXPECT_EQ(mount.toJson().dump(), R"({"facing":"left","upsideDown":true})");
    EXPECT_EQ(AttitudeMount::fromJson(mount.toJson()), mount);
    // Both fields fall back separately, the name for its capital letter and the 1 for not being a
    // boolean, which together equal the defaults.
    EXPECT_EQ(AttitudeMount::fromJson(ordered_json::parse(R"({"facing": "Left", "upsideDown": 1})")), AttitudeMount::defaults());
}
