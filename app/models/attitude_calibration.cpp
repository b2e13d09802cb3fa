/*
 * Copies, loads and saves the pitch and roll offsets. Loading goes through the same merge as
 * editing, starting from zero offsets, so a field that reads as no value stays 0, and values pass
 * through unclamped.
 */
#include "app/models/attitude_calibration.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_values.h"

namespace kestrovan {

AttitudeCalibration AttitudeCalibration::copyWith(const Changes& c) const {
    return {.pitchOffset = c.pitchOffset.value_or(pitchOffset), .rollOffset = c.rollOffset.value_or(rollOffset)};
}

AttitudeCalibration AttitudeCalibration::fromJson(const nlohmann::ordered_json& value) {
    return defaults().copyWith({
        .pitchOffset = jsonDouble(jsonField(value, "pitchOffset")),
        .rollOffset = jsonDouble(jsonField(value, "rollOffset")),
    });
}

nlohmann::ordered_json AttitudeCalibration::toJson() const {
    return {{"pitchOffset", pitchOffset}, {"rollOffset", rollOffset}};
}

const AttitudeCalibration& AttitudeCalibration::defaults() {
    static const AttitudeCalibration value;
    return value;
}

}  // namespace kestrovan
