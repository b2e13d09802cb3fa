#pragma once

// The 4x4 kinds' ids and the rules by which the studio state changes their options one at a time
// (`StudioState::changeOverlaySetting`). The record itself, its keys and defaults, is the project's
// (app/models).

#include "app/models/four_by_four_tilt_settings.h"
#include "app/models/overlay_setting_rule.h"

namespace kestrovan {

// The ids the catalog, the project file and the reports name the 4x4 kinds by.
namespace fourByFourKindId {
inline constexpr char pitch[] = "fourByFourPitch";
inline constexpr char roll[] = "fourByFourRoll";
// The dual inclinometer of older projects, drawn by its id but no longer offered.
inline constexpr char pitchRoll[] = "fourByFourPitchRoll";
}  // namespace fourByFourKindId

// Options both gauges share are reported for the selected one; the mount and calibration have
// operations of their own.
namespace fourByFourSetting {
template <typename T>
using Rule = OverlaySettingRule<FourByFourTiltSettings, T>;
inline constexpr Rule<double> pitchDialRangeDeg{&FourByFourTiltSettings::pitchDialRangeDeg,
    fourByFourKindId::pitch, "dial_range_deg", 10.0, 90.0, 0.1};
inline constexpr Rule<double> rollDialRangeDeg{&FourByFourTiltSettings::rollDialRangeDeg,
    fourByFourKindId::roll, "dial_range_deg", 10.0, 90.0, 0.1};
inline constexpr Rule<bool> showNumericReadout{&FourByFourTiltSettings::showNumericReadout,
    nullptr, "show_numeric_readout"};
inline constexpr Rule<bool> showHorizon{&FourByFourTiltSettings::showHorizon, nullptr, "show_horizon"};
inline constexpr Rule<GaugeMarkingsSide> pitchMarkingsSide{&FourByFourTiltSettings::pitchMarkingsSide,
    fourByFourKindId::pitch, "markings_side"};
inline constexpr Rule<GaugeMarkingsSide> rollMarkingsSide{&FourByFourTiltSettings::rollMarkingsSide,
    fourByFourKindId::roll, "markings_side"};
inline constexpr Rule<FourByFourGaugeStyle> style{&FourByFourTiltSettings::style, nullptr, "style"};
}  // namespace fourByFourSetting

}  // namespace kestrovan
