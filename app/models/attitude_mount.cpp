/*
 * Copies, loads and saves the camera's mounting. Loading merges onto the defaults, so a facing
 * name that is not recognised becomes forward, and an upsideDown that reads as no value stays
 * false.
 */
#include "app/models/attitude_mount.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"

namespace kestrovan {

AttitudeMount AttitudeMount::copyWith(const Changes& c) const {
    return {.facing = c.facing.value_or(facing), .upsideDown = c.upsideDown.value_or(upsideDown)};
}

AttitudeMount AttitudeMount::fromJson(const nlohmann::ordered_json& value) {
    return defaults().copyWith({
        .facing = enumByNameOr(jsonField(value, "facing"), defaults().facing),
        .upsideDown = jsonBool(jsonField(value, "upsideDown")),
    });
}

nlohmann::ordered_json AttitudeMount::toJson() const {
    return {{"facing", enumToJson(facing)}, {"upsideDown", upsideDown}};
}

const AttitudeMount& AttitudeMount::defaults() {
    static const AttitudeMount value;
    return value;
}

}  // namespace kestrovan
