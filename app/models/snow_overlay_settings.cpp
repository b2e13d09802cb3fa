/*
 * Copies, loads and saves the options of the snow overlays. Loading reads each key with the
 * matching default at hand and passes the whole set through copyWith, so loaded and edited values
 * meet the same clamp. Saving uses the same key names, which must stay spelled alike on both sides
 * or a saved option will not be found again. A new option needs its line in copyWith, fromJson and
 * toJson.
 */
#include "app/models/snow_overlay_settings.h"

#include "app/models/aviation_settings_json.h"

#include <algorithm>

namespace kestrovan {

// Leaves this record untouched and builds a new one, taking each field from the change if present
// and from this record if not. Because absence is what means "keep", a given false or 0 is a real
// change.
SnowOverlaySettings SnowOverlaySettings::copyWith(const Changes& c) const {
    // The designated initializers must follow the member order of the struct. A member left out of
    // this list would compile but fall back to its declared default, losing the current value on
    // each copy. The clamp turns an intensity of 1.4 into 1.0 and -0.2 into 0.0.
    return {
        .snowDescentRailSpeedUnit = c.snowDescentRailSpeedUnit.value_or(snowDescentRailSpeedUnit),
        .snowDescentRailAltitudeUnit = c.snowDescentRailAltitudeUnit.value_or(snowDescentRailAltitudeUnit),
        .snowDescentRailShowSpeedReadout = c.snowDescentRailShowSpeedReadout.value_or(snowDescentRailShowSpeedReadout),
        .snowDescentRailShowAltitudeReadout = c.snowDescentRailShowAltitudeReadout.value_or(snowDescentRailShowAltitudeReadout),
        .snowDescentRailVisualIntensity = std::clamp(c.snowDescentRailVisualIntensity.value_or(snowDescentRailVisualIntensity), 0.0, 1.0),
        .snowDescentRailReadoutsSide = c.snowDescentRailReadoutsSide.value_or(snowDescentRailReadoutsSide),
        .snowDescentRailShowTopSpeedBurst = c.snowDescentRailShowTopSpeedBurst.value_or(snowDescentRailShowTopSpeedBurst),
        .snowDescentRailShowVertDropCounter = c.snowDescentRailShowVertDropCounter.value_or(snowDescentRailShowVertDropCounter),
        .snowDescentRailShowSnowSprayTail = c.snowDescentRailShowSnowSprayTail.value_or(snowDescentRailShowSnowSprayTail),
        .snowDescentRailShowTerrainEnergyGlow = c.snowDescentRailShowTerrainEnergyGlow.value_or(snowDescentRailShowTerrainEnergyGlow),
        .snowDescentRailShowDifficultyZones = c.snowDescentRailShowDifficultyZones.value_or(snowDescentRailShowDifficultyZones),
        .snowDescentRailShowLiftLineGates = c.snowDescentRailShowLiftLineGates.value_or(snowDescentRailShowLiftLineGates),
        .snowDescentRateUnit = c.snowDescentRateUnit.value_or(snowDescentRateUnit),
        .snowDescentRateReadoutsSide = c.snowDescentRateReadoutsSide.value_or(snowDescentRateReadoutsSide),
        .snowSlopeAngle = c.snowSlopeAngle.value_or(snowSlopeAngle),
    };
}

// Each key is looked up on its own in the shared document, so the order of keys there does not
// matter. The slope angle record is read through one key, as a nested value.
SnowOverlaySettings SnowOverlaySettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    // Starting from the defaults and going through copyWith is what applies the range rule to
    // loaded data: an intensity of 3 coming out of readSetting is stored as 1.0.
    return d.copyWith({
        .snowDescentRailSpeedUnit = readSetting(v, "snowDescentRailSpeedUnit", d.snowDescentRailSpeedUnit),
        .snowDescentRailAltitudeUnit = readSetting(v, "snowDescentRailAltitudeUnit", d.snowDescentRailAltitudeUnit),
        .snowDescentRailShowSpeedReadout = readSetting(v, "snowDescentRailShowSpeedReadout", d.snowDescentRailShowSpeedReadout),
        .snowDescentRailShowAltitudeReadout = readSetting(v, "snowDescentRailShowAltitudeReadout", d.snowDescentRailShowAltitudeReadout),
        .snowDescentRailVisualIntensity = readSetting(v, "snowDescentRailVisualIntensity", d.snowDescentRailVisualIntensity),
        .snowDescentRailReadoutsSide = readSetting(v, "snowDescentRailReadoutsSide", d.snowDescentRailReadoutsSide),
        .snowDescentRailShowTopSpeedBurst = readSetting(v, "snowDescentRailShowTopSpeedBurst", d.snowDescentRailShowTopSpeedBurst),
        .snowDescentRailShowVertDropCounter = readSetting(v, "snowDescentRailShowVertDropCounter", d.snowDescentRailShowVertDropCounter),
        .snowDescentRailShowSnowSprayTail = readSetting(v, "snowDescentRailShowSnowSprayTail", d.snowDescentRailShowSnowSprayTail),
        .snowDescentRailShowTerrainEnergyGlow = readSetting(v, "snowDescentRailShowTerrainEnergyGlow", d.snowDescentRailShowTerrainEnergyGlow),
        .snowDescentRailShowDifficultyZones = readSetting(v, "snowDescentRailShowDifficultyZones", d.snowDescentRailShowDifficultyZones),
        .snowDescentRailShowLiftLineGates = readSetting(v, "snowDescentRailShowLiftLineGates", d.snowDescentRailShowLiftLineGates),
        .snowDescentRateUnit = readSetting(v, "snowDescentRateUnit", d.snowDescentRateUnit),
        .snowDescentRateReadoutsSide = readSetting(v, "snowDescentRateReadoutsSide", d.snowDescentRateReadoutsSide),
        .snowSlopeAngle = readSetting(v, "snowSlopeAngle", d.snowSlopeAngle),
    });
}

// Writes every option, including those equal to their defaults, so a saved document states its
// values outright and does not change if a default does.
nlohmann::ordered_json SnowOverlaySettings::toJson() const {
    // Each inner pair starts with a string, which makes the JSON library build an object rather
    // than an array. An ordered_json keeps the keys in the order listed here.
    return {
        {"snowDescentRailSpeedUnit", writeSetting(snowDescentRailSpeedUnit)},
        {"snowDescentRailAltitudeUnit", writeSetting(snowDescentRailAltitudeUnit)},
        {"snowDescentRailShowSpeedReadout", writeSetting(snowDescentRailShowSpeedReadout)},
        {"snowDescentRailShowAltitudeReadout", writeSetting(snowDescentRailShowAltitudeReadout)},
        {"snowDescentRailVisualIntensity", writeSetting(snowDescentRailVisualIntensity)},
        {"snowDescentRailReadoutsSide", writeSetting(snowDescentRailReadoutsSide)},
        {"snowDescentRailShowTopSpeedBurst", writeSetting(snowDescentRailShowTopSpeedBurst)},
        {"snowDescentRailShowVertDropCounter", writeSetting(snowDescentRailShowVertDropCounter)},
        {"snowDescentRailShowSnowSprayTail", writeSetting(snowDescentRailShowSnowSprayTail)},
        {"snowDescentRailShowTerrainEnergyGlow", writeSetting(snowDescentRailShowTerrainEnergyGlow)},
        {"snowDescentRailShowDifficultyZones", writeSetting(snowDescentRailShowDifficultyZones)},
        {"snowDescentRailShowLiftLineGates", writeSetting(snowDescentRailShowLiftLineGates)},
        {"snowDescentRateUnit", writeSetting(snowDescentRateUnit)},
        {"snowDescentRateReadoutsSide", writeSetting(snowDescentRateReadoutsSide)},
        {"snowSlopeAngle", writeSetting(snowSlopeAngle)},
    };
}

const SnowOverlaySettings& SnowOverlaySettings::defaults() {
    // Built on the first call, which C++ makes thread-safe, and kept for the rest of the program,
    // so the returned reference stays valid. It is shared and const; callers get a changed version
    // through copyWith.
    static const SnowOverlaySettings value;
    return value;
}

}  // namespace kestrovan
