#pragma once

#include "app/models/overlay_settings_enums.h"
#include "app/models/snow_slope_angle_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Options of the snow overlays: the descent rail and the descent rate directly, the slope angle
// overlay in a record of its own (which keeps its own rules).
struct SnowOverlaySettings {
    SpeedometerUnit snowDescentRailSpeedUnit = SpeedometerUnit::mph;
    DirtbikeAltitudeUnit snowDescentRailAltitudeUnit = DirtbikeAltitudeUnit::feet;
    bool snowDescentRailShowSpeedReadout = true;
    bool snowDescentRailShowAltitudeReadout = true;
    double snowDescentRailVisualIntensity = 0.78;  // 0..1
    GaugeMarkingsSide snowDescentRailReadoutsSide = GaugeMarkingsSide::right;
    bool snowDescentRailShowTopSpeedBurst = true;
    bool snowDescentRailShowVertDropCounter = true;
    bool snowDescentRailShowSnowSprayTail = true;
    bool snowDescentRailShowTerrainEnergyGlow = true;
    bool snowDescentRailShowDifficultyZones = true;
    bool snowDescentRailShowLiftLineGates = true;
    SnowVerticalSpeedUnit snowDescentRateUnit = SnowVerticalSpeedUnit::feetPerSecond;
    GaugeMarkingsSide snowDescentRateReadoutsSide = GaugeMarkingsSide::right;
    SnowSlopeAngleSettings snowSlopeAngle;

    struct Changes {
        std::optional<SpeedometerUnit> snowDescentRailSpeedUnit;
        std::optional<DirtbikeAltitudeUnit> snowDescentRailAltitudeUnit;
        std::optional<bool> snowDescentRailShowSpeedReadout;
        std::optional<bool> snowDescentRailShowAltitudeReadout;
        std::optional<double> snowDescentRailVisualIntensity;
        std::optional<GaugeMarkingsSide> snowDescentRailReadoutsSide;
        std::optional<bool> snowDescentRailShowTopSpeedBurst;
        std::optional<bool> snowDescentRailShowVertDropCounter;
        std::optional<bool> snowDescentRailShowSnowSprayTail;
        std::optional<bool> snowDescentRailShowTerrainEnergyGlow;
        std::optional<bool> snowDescentRailShowDifficultyZones;
        std::optional<bool> snowDescentRailShowLiftLineGates;
        std::optional<SnowVerticalSpeedUnit> snowDescentRateUnit;
        std::optional<GaugeMarkingsSide> snowDescentRateReadoutsSide;
        std::optional<SnowSlopeAngleSettings> snowSlopeAngle;
    };
    // Clamps snowDescentRailVisualIntensity, given or kept; the slope angle record is stored as given.
    SnowOverlaySettings copyWith(const Changes& changes) const;

    // Reads its keys from the overlay settings document; other keys are left to the other families.
    static SnowOverlaySettings fromJson(const nlohmann::ordered_json& document);
    nlohmann::ordered_json toJson() const;

    static const SnowOverlaySettings& defaults();

    bool operator==(const SnowOverlaySettings&) const = default;
};

}  // namespace kestrovan
