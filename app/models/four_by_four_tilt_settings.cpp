/*
 * Applies changes to the options of the 4x4 pitch and roll gauges and converts them to and from
 * JSON. The mount and calibration are records with their own JSON form, nested under their own
 * keys, while the remaining fields are read and written here. Loading goes through copyWith on
 * defaults(), so stored dial ranges and smoothing obey the same limits as edited ones.
 */
#include "app/models/four_by_four_tilt_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

// The two dial ranges are limited separately, so pitch and roll may differ: a pitch range of 5
// becomes 10 and a roll range of 120 becomes 90. The lower limit of smoothingAlpha is 0.01, which
// turns a given 0 into 0.01.
FourByFourTiltSettings FourByFourTiltSettings::copyWith(const Changes& c) const {
    return {
        .mount = c.mount.value_or(mount),
        .calibration = c.calibration.value_or(calibration),
        .pitchDialRangeDeg = std::clamp(c.pitchDialRangeDeg.value_or(pitchDialRangeDeg), 10.0, 90.0),
        .rollDialRangeDeg = std::clamp(c.rollDialRangeDeg.value_or(rollDialRangeDeg), 10.0, 90.0),
        .showNumericReadout = c.showNumericReadout.value_or(showNumericReadout),
        .showHorizon = c.showHorizon.value_or(showHorizon),
        .smoothingAlpha = std::clamp(c.smoothingAlpha.value_or(smoothingAlpha), 0.01, 1.0),
        .pitchMarkingsSide = c.pitchMarkingsSide.value_or(pitchMarkingsSide),
        .rollMarkingsSide = c.rollMarkingsSide.value_or(rollMarkingsSide),
        .style = c.style.value_or(style),
    };
}

FourByFourTiltSettings FourByFourTiltSettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    // Giving a mount or calibration replaces the whole record in the result, and copyWith does not
    // check what is inside it.
    return d.copyWith({
        .mount = jsonRecord<AttitudeMount>(v, "mount"),
        .calibration = jsonRecord<AttitudeCalibration>(v, "calibration"),
        .pitchDialRangeDeg = jsonDouble(jsonField(v, "pitchDialRangeDeg")),
        .rollDialRangeDeg = jsonDouble(jsonField(v, "rollDialRangeDeg")),
        .showNumericReadout = jsonBool(jsonField(v, "showNumericReadout")),
        .showHorizon = jsonBool(jsonField(v, "showHorizon")),
        .smoothingAlpha = jsonDouble(jsonField(v, "smoothingAlpha")),
        .pitchMarkingsSide = enumByNameOr(jsonField(v, "pitchMarkingsSide"), d.pitchMarkingsSide),
        .rollMarkingsSide = enumByNameOr(jsonField(v, "rollMarkingsSide"), d.rollMarkingsSide),
        .style = enumByNameOr(jsonField(v, "style"), d.style),
    });
}

nlohmann::ordered_json FourByFourTiltSettings::toJson() const {
    return {
        {"mount", mount.toJson()},
        {"calibration", calibration.toJson()},
        {"pitchDialRangeDeg", pitchDialRangeDeg},
        {"rollDialRangeDeg", rollDialRangeDeg},
        {"showNumericReadout", showNumericReadout},
        {"showHorizon", showHorizon},
        {"smoothingAlpha", smoothingAlpha},
        {"pitchMarkingsSide", enumToJson(pitchMarkingsSide)},
        {"rollMarkingsSide", enumToJson(rollMarkingsSide)},
        {"style", enumToJson(style)},
    };
}

const FourByFourTiltSettings& FourByFourTiltSettings::defaults() {
    static const FourByFourTiltSettings value;
    return value;
}

}  // namespace kestrovan
