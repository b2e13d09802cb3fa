#pragma once

#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/overlay_setting_rule.h"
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

// Options both gauges share are reported for the selected one; the mount and calibration have
// operations of their own.
namespace fourByFourSetting {
template <typename T>
using Rule = OverlaySettingRule<FourByFourTiltSettings, T>;
inline constexpr Rule<double> pitchDialRangeDeg{&FourByFourTiltSettings::pitchDialRangeDeg,
    "fourByFourPitch", "dial_range_deg", 10.0, 90.0, 0.1};
inline constexpr Rule<double> rollDialRangeDeg{&FourByFourTiltSettings::rollDialRangeDeg,
    "fourByFourRoll", "dial_range_deg", 10.0, 90.0, 0.1};
inline constexpr Rule<bool> showNumericReadout{&FourByFourTiltSettings::showNumericReadout,
    nullptr, "show_numeric_readout"};
inline constexpr Rule<bool> showHorizon{&FourByFourTiltSettings::showHorizon, nullptr, "show_horizon"};
inline constexpr Rule<GaugeMarkingsSide> pitchMarkingsSide{&FourByFourTiltSettings::pitchMarkingsSide,
    "fourByFourPitch", "markings_side"};
inline constexpr Rule<GaugeMarkingsSide> rollMarkingsSide{&FourByFourTiltSettings::rollMarkingsSide,
    "fourByFourRoll", "markings_side"};
inline constexpr Rule<FourByFourGaugeStyle> style{&FourByFourTiltSettings::style, nullptr, "style"};
}  // namespace fourByFourSetting

}  // namespace kestrovan
