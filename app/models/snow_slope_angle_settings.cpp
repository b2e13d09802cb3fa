/*
 * Copies, loads and saves the slope angle options, which the snow overlay settings hold as a
 * nested record. Loading lays the values read over the defaults through copyWith, so the spray
 * intensity is clamped there as well.
 */
#include "app/models/snow_slope_angle_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

// Absent changes keep the current value; a sprayIntensity of 1.5 is stored as 1.0.
SnowSlopeAngleSettings SnowSlopeAngleSettings::copyWith(const Changes& c) const {
    return {
        .skin = c.skin.value_or(skin),
        .sport = c.sport.value_or(sport),
        .showSpeedReadout = c.showSpeedReadout.value_or(showSpeedReadout),
        .speedUnit = c.speedUnit.value_or(speedUnit),
        .sprayIntensity = std::clamp(c.sprayIntensity.value_or(sprayIntensity), 0.0, 1.0),
    };
}

SnowSlopeAngleSettings SnowSlopeAngleSettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    // The enum reads carry their own fallback. The bool and double reads name none, so an empty
    // result relies on copyWith keeping the default.
    return d.copyWith({
        .skin = enumByNameOr(jsonField(v, "skin"), d.skin),
        .sport = enumByNameOr(jsonField(v, "sport"), d.sport),
        .showSpeedReadout = jsonBool(jsonField(v, "showSpeedReadout")),
        .speedUnit = enumByNameOr(jsonField(v, "speedUnit"), d.speedUnit),
        .sprayIntensity = jsonDouble(jsonField(v, "sprayIntensity")),
    });
}

nlohmann::ordered_json SnowSlopeAngleSettings::toJson() const {
    return {
        {"skin", enumToJson(skin)},
        {"sport", enumToJson(sport)},
        {"showSpeedReadout", showSpeedReadout},
        {"speedUnit", enumToJson(speedUnit)},
        {"sprayIntensity", sprayIntensity},
    };
}

const SnowSlopeAngleSettings& SnowSlopeAngleSettings::defaults() {
    // Created once, on the first call.
    static const SnowSlopeAngleSettings value;
    return value;
}

}  // namespace kestrovan
