#pragma once

// The snow kinds' ids and the rules by which the studio state changes their options one at a time
// (`StudioState::changeOverlaySetting`). The records themselves, their keys and defaults, are the
// project's (app/models).

#include "app/models/overlay_setting_rule.h"
#include "app/models/snow_overlay_settings.h"

namespace kestrovan {

// The ids the catalog, the project file and the reports name the snow kinds by.
namespace snowKindId {
inline constexpr char descentRail[] = "snowDescentRail";
inline constexpr char descentRate[] = "snowDescentRate";
inline constexpr char slopeAngle[] = "snowSlopeAngle";
}  // namespace snowKindId

// The terrain glow, difficulty zones and lift-line gates have no switch in the overlay card yet.
namespace snowSetting {
template <typename T>
using Rule = OverlaySettingRule<SnowOverlaySettings, T>;
inline constexpr Rule<SpeedometerUnit> snowDescentRailSpeedUnit{&SnowOverlaySettings::snowDescentRailSpeedUnit,
    snowKindId::descentRail, "speed_unit"};
inline constexpr Rule<DirtbikeAltitudeUnit> snowDescentRailAltitudeUnit{&SnowOverlaySettings::snowDescentRailAltitudeUnit,
    snowKindId::descentRail, "altitude_unit"};
inline constexpr Rule<bool> snowDescentRailShowSpeedReadout{&SnowOverlaySettings::snowDescentRailShowSpeedReadout,
    snowKindId::descentRail, "show_speed_readout"};
inline constexpr Rule<bool> snowDescentRailShowAltitudeReadout{&SnowOverlaySettings::snowDescentRailShowAltitudeReadout,
    snowKindId::descentRail, "show_altitude_readout"};
inline constexpr Rule<double> snowDescentRailVisualIntensity{&SnowOverlaySettings::snowDescentRailVisualIntensity,
    snowKindId::descentRail, "visual_intensity", 0.0, 1.0, 0.001};
inline constexpr Rule<GaugeMarkingsSide> snowDescentRailReadoutsSide{&SnowOverlaySettings::snowDescentRailReadoutsSide,
    snowKindId::descentRail, "readouts_side"};
inline constexpr Rule<bool> snowDescentRailShowTopSpeedBurst{&SnowOverlaySettings::snowDescentRailShowTopSpeedBurst,
    snowKindId::descentRail, "show_top_speed_burst"};
inline constexpr Rule<bool> snowDescentRailShowVertDropCounter{&SnowOverlaySettings::snowDescentRailShowVertDropCounter,
    snowKindId::descentRail, "show_vert_drop_counter"};
inline constexpr Rule<bool> snowDescentRailShowSnowSprayTail{&SnowOverlaySettings::snowDescentRailShowSnowSprayTail,
    snowKindId::descentRail, "show_snow_spray_tail"};
inline constexpr Rule<SnowVerticalSpeedUnit> snowDescentRateUnit{&SnowOverlaySettings::snowDescentRateUnit,
    snowKindId::descentRate, "unit"};
inline constexpr Rule<GaugeMarkingsSide> snowDescentRateReadoutsSide{&SnowOverlaySettings::snowDescentRateReadoutsSide,
    snowKindId::descentRate, "readouts_side"};
}  // namespace snowSetting

namespace slopeAngleSetting {
template <typename T>
using Rule = OverlaySettingRule<SnowSlopeAngleSettings, T>;
inline constexpr Rule<bool> showSpeedReadout{&SnowSlopeAngleSettings::showSpeedReadout,
    snowKindId::slopeAngle, "show_speed_readout"};
inline constexpr Rule<SpeedometerUnit> speedUnit{&SnowSlopeAngleSettings::speedUnit, snowKindId::slopeAngle, "speed_unit"};
inline constexpr Rule<SlopeLineSport> sport{&SnowSlopeAngleSettings::sport, snowKindId::slopeAngle, "slope_line_sport"};
inline constexpr Rule<double> sprayIntensity{&SnowSlopeAngleSettings::sprayIntensity,
    snowKindId::slopeAngle, "spray_intensity", 0.0, 1.0, 0.001};
}  // namespace slopeAngleSetting

}  // namespace kestrovan
