#pragma once

#include "app/models/overlay_settings_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// How the camera sat relative to the vehicle; calibration turns the measured pitch and roll by it.
struct AttitudeMount {
    AttitudeCameraFacing facing = AttitudeCameraFacing::forward;
    bool upsideDown = false;

    struct Changes {
        std::optional<AttitudeCameraFacing> facing;
        std::optional<bool> upsideDown;
    };
    AttitudeMount copyWith(const Changes& changes) const;

    static AttitudeMount fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const AttitudeMount& defaults();

    bool operator==(const AttitudeMount&) const = default;
};

}  // namespace kestrovan
