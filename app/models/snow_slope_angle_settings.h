#pragma once

#include "app/models/overlay_settings_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Options of the snow slope angle overlay. Unlike the other overlays, its speed readout starts hidden.
struct SnowSlopeAngleSettings {
    SnowSlopeAngleSkin skin = SnowSlopeAngleSkin::slopeLine;
    SlopeLineSport sport = SlopeLineSport::snowboard;
    bool showSpeedReadout = false;
    SpeedometerUnit speedUnit = SpeedometerUnit::mph;
    double sprayIntensity = 0.7;  // 0..1

    struct Changes {
        std::optional<SnowSlopeAngleSkin> skin;
        std::optional<SlopeLineSport> sport;
        std::optional<bool> showSpeedReadout;
        std::optional<SpeedometerUnit> speedUnit;
        std::optional<double> sprayIntensity;
    };
    // Clamps sprayIntensity, given or kept.
    SnowSlopeAngleSettings copyWith(const Changes& changes) const;

    static SnowSlopeAngleSettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const SnowSlopeAngleSettings& defaults();

    bool operator==(const SnowSlopeAngleSettings&) const = default;
};

}  // namespace kestrovan
