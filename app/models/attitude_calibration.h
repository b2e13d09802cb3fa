#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Zero offsets in degrees subtracted from the mounted pitch and roll. Not limited.
struct AttitudeCalibration {
    double pitchOffset = 0;
    double rollOffset = 0;

    struct Changes {
        std::optional<double> pitchOffset, rollOffset;
    };
    AttitudeCalibration copyWith(const Changes& changes) const;

    static AttitudeCalibration fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const AttitudeCalibration& defaults();

    bool operator==(const AttitudeCalibration&) const = default;
};

}  // namespace kestrovan
