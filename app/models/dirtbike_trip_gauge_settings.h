#pragma once

#include "app/models/overlay_settings_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace kestrovan {

// Options of the dirt-bike trip gauge; the distance restarts at each reset point.
struct DirtbikeTripGaugeSettings {
    SpeedometerUnit unit = SpeedometerUnit::mph;
    DirtbikeTripStyle style = DirtbikeTripStyle::classicRoller;
    DirtbikeTripRollerStyle rollerStyle = DirtbikeTripRollerStyle::photorealMoto;
    std::vector<double> tripResetPointsMs;  // normalised: sorted, non-negative, no near-duplicates
    double gaugeOpacity = 1.0;              // 0..1

    struct Changes {
        std::optional<SpeedometerUnit> unit;
        std::optional<DirtbikeTripStyle> style;
        std::optional<DirtbikeTripRollerStyle> rollerStyle;
        std::optional<std::vector<double>> tripResetPointsMs;
        std::optional<double> gaugeOpacity;
    };
    // Normalises the reset points and clamps gaugeOpacity, given or kept.
    DirtbikeTripGaugeSettings copyWith(const Changes& changes) const;

    static DirtbikeTripGaugeSettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const DirtbikeTripGaugeSettings& defaults();

    bool operator==(const DirtbikeTripGaugeSettings&) const = default;
};

}  // namespace kestrovan
