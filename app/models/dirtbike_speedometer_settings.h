/*
 * Declares the speedometer options as a plain value type, whose initializers double as the values
 * that defaults() returns.
 */
#pragma once

#include "app/models/overlay_settings_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Options of the dirt-bike speedometer overlay.
struct DirtbikeSpeedometerSettings {
    // Changing the unit does not convert maxSpeed: a dial that ends at 80 still ends at 80 in the
    // new unit.
    SpeedometerUnit unit = SpeedometerUnit::mph;
    DirtbikeSpeedStyle style = DirtbikeSpeedStyle::classicDial;
    double maxSpeed = 80;  // top of the dial in `unit`, 20..500
    bool maxSpeedIsAuto = true;
    bool showClassicDigitalReadout = true;
    double gaugeOpacity = 1.0;  // 0..1

    // An empty optional keeps the current value, so false can be told apart from not given.
    struct Changes {
        std::optional<SpeedometerUnit> unit;
        std::optional<DirtbikeSpeedStyle> style;
        std::optional<double> maxSpeed;
        std::optional<bool> maxSpeedIsAuto;
        std::optional<bool> showClassicDigitalReadout;
        std::optional<double> gaugeOpacity;
    };
    // Clamps maxSpeed and gaugeOpacity, given or kept.
    DirtbikeSpeedometerSettings copyWith(const Changes& changes) const;

    static DirtbikeSpeedometerSettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const DirtbikeSpeedometerSettings& defaults();

    bool operator==(const DirtbikeSpeedometerSettings&) const = default;
};

}  // namespace kestrovan
