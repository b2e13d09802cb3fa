/*
 * Applies changes to the fighter head-up display options and moves them in and out of the overlay
 * settings document. fromJson reads each field with its default from defaults() and lets copyWith
 * assemble the record, so the glow strength is limited on loading as well as on editing. toJson
 * writes the same keys that fromJson reads.
 */
#include "app/models/fighter_hud_settings.h"

#include "app/models/aviation_settings_json.h"

#include <algorithm>

namespace kestrovan {

// hudGlowStrength does not depend on hudGlowEnabled: switching the glow off keeps the strength, so
// switching it on again brings back the same value. A strength of 1.5 is stored as 1.0.
FighterHudSettings FighterHudSettings::copyWith(const Changes& c) const {
    return {
        .hudColor = c.hudColor.value_or(hudColor),
        .hudGlowEnabled = c.hudGlowEnabled.value_or(hudGlowEnabled),
        .hudGlowStrength = std::clamp(c.hudGlowStrength.value_or(hudGlowStrength), 0.0, 1.0),
        .hudSpeedUnit = c.hudSpeedUnit.value_or(hudSpeedUnit),
        .hudAltitudeUnit = c.hudAltitudeUnit.value_or(hudAltitudeUnit),
        .hudShowCardinals = c.hudShowCardinals.value_or(hudShowCardinals),
        .hudShowDigitalHeading = c.hudShowDigitalHeading.value_or(hudShowDigitalHeading),
        .hudShowTrendMarkers = c.hudShowTrendMarkers.value_or(hudShowTrendMarkers),
    };
}

FighterHudSettings FighterHudSettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    // A new option needs a line here, in copyWith and in toJson, as well as in the record and its
    // Changes.
    return d.copyWith({
        .hudColor = readSetting(v, "hudColor", d.hudColor),
        .hudGlowEnabled = readSetting(v, "hudGlowEnabled", d.hudGlowEnabled),
        .hudGlowStrength = readSetting(v, "hudGlowStrength", d.hudGlowStrength),
        .hudSpeedUnit = readSetting(v, "hudSpeedUnit", d.hudSpeedUnit),
        .hudAltitudeUnit = readSetting(v, "hudAltitudeUnit", d.hudAltitudeUnit),
        .hudShowCardinals = readSetting(v, "hudShowCardinals", d.hudShowCardinals),
        .hudShowDigitalHeading = readSetting(v, "hudShowDigitalHeading", d.hudShowDigitalHeading),
        .hudShowTrendMarkers = readSetting(v, "hudShowTrendMarkers", d.hudShowTrendMarkers),
    });
}

nlohmann::ordered_json FighterHudSettings::toJson() const {
    return {
        {"hudColor", writeSetting(hudColor)},
        {"hudGlowEnabled", writeSetting(hudGlowEnabled)},
        {"hudGlowStrength", writeSetting(hudGlowStrength)},
        {"hudSpeedUnit", writeSetting(hudSpeedUnit)},
        {"hudAltitudeUnit", writeSetting(hudAltitudeUnit)},
        {"hudShowCardinals", writeSetting(hudShowCardinals)},
        {"hudShowDigitalHeading", writeSetting(hudShowDigitalHeading)},
        {"hudShowTrendMarkers", writeSetting(hudShowTrendMarkers)},
    };
}

const FighterHudSettings& FighterHudSettings::defaults() {
    static const FighterHudSettings value;
    return value;
}

}  // namespace kestrovan
