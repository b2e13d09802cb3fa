/*
 * Defines the option lists of the overlay settings and gives each enumeration an array of its text
 * names. Every array follows the declaration order of its enumeration, so the two have to be
 * edited together. Inserting or reordering enumerators changes their numeric values, while the
 * text names can stay the same.
 */
#pragma once

#include "app/util/enum_names.h"

namespace kestrovan {

// The closed choices of the overlay settings. Values are written to files by the names below, and the
// declaration order is the index the editor's pickers use.

enum class AviationAirspeedUnit { knots, mph, kph };
// Has the same choices and order as AviationAirspeedUnit but is a separate type, so one cannot be
// assigned to the other without a cast.
enum class HudSpeedUnit { knots, mph, kph };
enum class HudAltitudeUnit { feet, meters };
// Starts at mph, so numbers do not carry over from HudSpeedUnit: kph is 1 here and 2 there.
// Convert by meaning, not by index.
enum class SpeedometerUnit { mph, kph };
enum class DirtbikeAltitudeUnit { feet, meters };
enum class DirtbikeAltitudeFillMode { speedGradient, solid };
enum class SnowVerticalSpeedUnit { feetPerSecond, metersPerSecond };
enum class GaugeMarkingsSide { left, right };
// The directions run clockwise as seen from above, from forward at 0 to left at 3. In
// GaugeMarkingsSide left is 0, so the two are not interchangeable by number.
enum class AttitudeCameraFacing { forward, right, backward, left };
enum class DirtbikeSpeedStyle { classicDial, digitalHud, rallyMinimal };
enum class DirtbikeTripStyle { classicRoller, digitalPanel, rallyStrip };
enum class DirtbikeTripRollerStyle { photorealMoto, retroAmber, modernMono };
enum class DirtbikeEnduranceColorTheme { classicLcd, nightRed, amberGlow, iceBlue };
enum class SnowSlopeAngleSkin { alpineDial, steepnessHud, powderGauge, avalancheRadar, slopeLine };
enum class SlopeLineSport { snowboard, ski };
enum class FourByFourGaugeStyle { classic, retro, neon };

template <>
struct EnumNames<AviationAirspeedUnit> {
    // The length is spelled out in each array. Too many names fail to compile, but too few leave
    // empty names at the end without an error, so raise the count and add the name together.
    static constexpr std::array<std::string_view, 3> names{"knots", "mph", "kph"};
};
template <>
struct EnumNames<HudSpeedUnit> {
    static constexpr std::array<std::string_view, 3> names{"knots", "mph", "kph"};
};
template <>
struct EnumNames<HudAltitudeUnit> {
    static constexpr std::array<std::string_view, 2> names{"feet", "meters"};
};
template <>
struct EnumNames<SpeedometerUnit> {
    // Names need to be distinct only within one array; "mph" also occurs in the two other speed
    // unit arrays.
    static constexpr std::array<std::string_view, 2> names{"mph", "kph"};
};
template <>
struct EnumNames<DirtbikeAltitudeUnit> {
    static constexpr std::array<std::string_view, 2> names{"feet", "meters"};
};
template <>
struct EnumNames<DirtbikeAltitudeFillMode> {
    // The text matches the enumerator's spelling, including case. Changing it changes the name
    // used in files, even if the enumerator stays the same.
    static constexpr std::array<std::string_view, 2> names{"speedGradient", "solid"};
};
template <>
struct EnumNames<SnowVerticalSpeedUnit> {
    static constexpr std::array<std::string_view, 2> names{"feetPerSecond", "metersPerSecond"};
};
template <>
struct EnumNames<GaugeMarkingsSide> {
    static constexpr std::array<std::string_view, 2> names{"left", "right"};
};
template <>
struct EnumNames<AttitudeCameraFacing> {
    static constexpr std::array<std::string_view, 4> names{"forward", "right", "backward", "left"};
};
template <>
struct EnumNames<DirtbikeSpeedStyle> {
    static constexpr std::array<std::string_view, 3> names{"classicDial", "digitalHud", "rallyMinimal"};
};
template <>
struct EnumNames<DirtbikeTripStyle> {
    static constexpr std::array<std::string_view, 3> names{"classicRoller", "digitalPanel", "rallyStrip"};
};
template <>
struct EnumNames<DirtbikeTripRollerStyle> {
    static constexpr std::array<std::string_view, 3> names{"photorealMoto", "retroAmber", "modernMono"};
};
template <>
struct EnumNames<DirtbikeEnduranceColorTheme> {
    static constexpr std::array<std::string_view, 4> names{"classicLcd", "nightRed", "amberGlow", "iceBlue"};
};
template <>
struct EnumNames<SnowSlopeAngleSkin> {
    // Position ties a name to its value: avalancheRadar is 3 and therefore the fourth entry.
    // Swapping two strings would still compile but exchange their meanings.
    static constexpr std::array<std::string_view, 5> names{"alpineDial", "steepnessHud", "powderGauge", "avalancheRadar", "slopeLine"};
};
template <>
struct EnumNames<SlopeLineSport> {
    static constexpr std::array<std::string_view, 2> names{"snowboard", "ski"};
};
template <>
struct EnumNames<FourByFourGaugeStyle> {
    static constexpr std::array<std::string_view, 3> names{"classic", "retro", "neon"};
};

}  // namespace kestrovan
