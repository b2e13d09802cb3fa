#pragma once

// The aviation kinds' ids and the rules by which the studio state changes their options one at a time
// (`StudioState::changeOverlaySetting`). The records themselves, their keys and defaults, are the
// project's (app/models).

#include "app/models/aviation_gauge_settings.h"
#include "app/models/fighter_hud_settings.h"
#include "app/models/overlay_setting_rule.h"

namespace kestrovan {

// The ids the catalog, the project file and the reports name the aviation kinds by.
namespace aviationKindId {
inline constexpr char airspeed[] = "airspeed";
inline constexpr char attitude[] = "attitude";
inline constexpr char altimeter[] = "altitude";
inline constexpr char heading[] = "heading";
inline constexpr char turnCoordinator[] = "turnCoordinator";
inline constexpr char verticalSpeed[] = "verticalSpeed";
inline constexpr char fighterHud[] = "fighterHud";
}  // namespace aviationKindId

// The options the overlay cards change one at a time; the calibration, mount, altimeter zero and bands
// have operations of their own on the studio state.
namespace aviationGaugeSetting {
template <typename T>
using Rule = OverlaySettingRule<AviationGaugeSettings, T>;
inline constexpr Rule<AviationAirspeedUnit> airspeedUnit{&AviationGaugeSettings::airspeedUnit, aviationKindId::airspeed, "unit"};
inline constexpr Rule<bool> showAirspeedDigitalReadout{&AviationGaugeSettings::showAirspeedDigitalReadout, aviationKindId::airspeed,
                                                       "digital_readout"};
inline constexpr Rule<double> gaugeBackgroundOpacity{&AviationGaugeSettings::gaugeBackgroundOpacity, nullptr,
                                                     "gauge_background_opacity", 0.0, 1.0, 0.001};
}  // namespace aviationGaugeSetting

namespace fighterHudSetting {
template <typename T>
using Rule = OverlaySettingRule<FighterHudSettings, T>;
inline constexpr Rule<QColor> hudColor{&FighterHudSettings::hudColor, aviationKindId::fighterHud, "color"};
inline constexpr Rule<bool> hudGlowEnabled{&FighterHudSettings::hudGlowEnabled, aviationKindId::fighterHud, "glow_enabled"};
inline constexpr Rule<double> hudGlowStrength{&FighterHudSettings::hudGlowStrength,
    aviationKindId::fighterHud, "glow_strength", 0.0, 1.0, 0.001};
inline constexpr Rule<HudSpeedUnit> hudSpeedUnit{&FighterHudSettings::hudSpeedUnit, aviationKindId::fighterHud, "speed_unit"};
inline constexpr Rule<HudAltitudeUnit> hudAltitudeUnit{&FighterHudSettings::hudAltitudeUnit,
    aviationKindId::fighterHud, "altitude_unit"};
inline constexpr Rule<bool> hudShowCardinals{&FighterHudSettings::hudShowCardinals, aviationKindId::fighterHud, "show_cardinals"};
inline constexpr Rule<bool> hudShowDigitalHeading{&FighterHudSettings::hudShowDigitalHeading,
    aviationKindId::fighterHud, "show_digital_heading"};
inline constexpr Rule<bool> hudShowTrendMarkers{&FighterHudSettings::hudShowTrendMarkers,
    aviationKindId::fighterHud, "show_trend_markers"};
}  // namespace fighterHudSetting

}  // namespace kestrovan
