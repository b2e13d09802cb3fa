/*
 * Applies changes to the dirt-bike speedometer options and converts them to and from JSON.
 * fromJson turns the stored values into a set of changes on top of defaults(), so copyWith is the
 * one place where the numeric limits are enforced for loading and editing alike.
 */
#include "app/models/dirtbike_speedometer_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

// maxSpeed is limited even while maxSpeedIsAuto is on, since neither field looks at the other: 10
// becomes 20 and 900 becomes 500.
DirtbikeSpeedometerSettings DirtbikeSpeedometerSettings::copyWith(const Changes& c) const {
    return {
        .unit = c.unit.value_or(unit),
        .style = c.style.value_or(style),
        .maxSpeed = std::clamp(c.maxSpeed.value_or(maxSpeed), 20.0, 500.0),
        .maxSpeedIsAuto = c.maxSpeedIsAuto.value_or(maxSpeedIsAuto),
        .showClassicDigitalReadout = c.showClassicDigitalReadout.value_or(showClassicDigitalReadout),
        .gaugeOpacity = std::clamp(c.gaugeOpacity.value_or(gaugeOpacity), 0.0, 1.0),
    };
}

DirtbikeSpeedometerSettings DirtbikeSpeedometerSettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    // The enum reads are handed their default directly; for the other fields, an empty optional
    // makes copyWith keep the value from d.
    return d.copyWith({
        .unit = enumByNameOr(jsonField(v, "unit"), d.unit),
        .style = enumByNameOr(jsonField(v, "style"), d.style),
        .maxSpeed = jsonDouble(jsonField(v, "maxSpeed")),
        .maxSpeedIsAuto = jsonBool(jsonField(v, "maxSpeedIsAuto")),
        .showClassicDigitalReadout = jsonBool(jsonField(v, "showClassicDigitalReadout")),
        .gaugeOpacity = jsonDouble(jsonField(v, "gaugeOpacity")),
    });
}

nlohmann::ordered_json DirtbikeSpeedometerSettings::toJson() const {
    return {
        {"unit", enumToJson(unit)},
        {"style", enumToJson(style)},
        {"maxSpeed", maxSpeed},
        {"maxSpeedIsAuto", maxSpeedIsAuto},
        {"showClassicDigitalReadout", showClassicDigitalReadout},
        {"gaugeOpacity", gaugeOpacity},
    };
}

const DirtbikeSpeedometerSettings& DirtbikeSpeedometerSettings::defaults() {
    static const DirtbikeSpeedometerSettings value;
    return value;
}

}  // namespace kestrovan
