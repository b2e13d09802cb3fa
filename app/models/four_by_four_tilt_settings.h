#pragma once

#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/overlay_settings_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Options of the 4x4 pitch and roll gauges, with their own mount and zero offsets.
struct FourByFourTiltSettings {
    AttitudeMount mount;
    AttitudeCalibration calibration;
    double pitchDialRangeDeg = 45;  // 10..90
    double rollDialRangeDeg = 35;   // 10..90
    bool showNumericReadout = true;
    bool showHorizon = true;
    double smoothingAlpha = 0.16;  // 0.01..1
    GaugeMarkingsSide pitchMarkingsSide = GaugeMarkingsSide::left;
    GaugeMarkingsSide rollMarkingsSide = GaugeMarkingsSide::right;
    FourByFourGaugeStyle style = FourByFourGaugeStyle::classic;

    struct Changes {
        std::optional<AttitudeMount> mount;
        std::optional<AttitudeCalibration> calibration;
        std::optional<double> pitchDialRangeDeg, rollDialRangeDeg;
        std::optional<bool> showNumericReadout, showHorizon;
        std::optional<double> smoothingAlpha;
        std::optional<GaugeMarkingsSide> pitchMarkingsSide, rollMarkingsSide;
        std::optional<FourByFourGaugeStyle> style;
    };
    // Clamps the dial ranges and smoothingAlpha, given or kept; mount and calibration are stored as given.
    FourByFourTiltSettings copyWith(const Changes& changes) const;

    static FourByFourTiltSettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const FourByFourTiltSettings& defaults();

    bool operator==(const FourByFourTiltSettings&) const = default;
};

}  // namespace kestrovan
