#pragma once

// The dirt-bike kinds' ids and the rules by which the studio state changes their options (and the
// elevation profile's, which the dirt-bike record keeps) one at a time (`StudioState::changeOverlaySetting`).
// The records themselves, their keys and defaults, are the project's (app/models).

#include "app/models/dirtbike_overlay_settings.h"
#include "app/models/overlay_setting_rule.h"
#include "app/overlays/kinds/route_kinds.h"

namespace kestrovan {

// The ids the catalog, the project file and the reports name the dirt-bike kinds by.
namespace dirtbikeKindId {
inline constexpr char speedometer[] = "dirtbikeSpeed";
inline constexpr char tripGauge[] = "dirtbikeTrip";
inline constexpr char endurance[] = "dirtbikeEndurance";
inline constexpr char compass[] = "dirtbikeCompass";
}  // namespace dirtbikeKindId

namespace dirtbikeSetting {
template <typename T>
using Rule = OverlaySettingRule<DirtbikeOverlaySettings, T>;
inline constexpr Rule<bool> showDirtbikeCompassDigitalReadout{&DirtbikeOverlaySettings::showDirtbikeCompassDigitalReadout,
                                                              dirtbikeKindId::compass, "digital_readout"};
inline constexpr Rule<double> dirtbikeCompassBackgroundOpacity{&DirtbikeOverlaySettings::dirtbikeCompassBackgroundOpacity,
                                                               dirtbikeKindId::compass, "background_opacity", 0.0, 1.0, 0.001};
inline constexpr Rule<QColor> dirtbikeAltitudeFillColor{&DirtbikeOverlaySettings::dirtbikeAltitudeFillColor,
                                                        routeKindId::altitudeGraph, "fill_color"};
inline constexpr Rule<double> dirtbikeAltitudeFillOpacity{&DirtbikeOverlaySettings::dirtbikeAltitudeFillOpacity,
                                                          routeKindId::altitudeGraph, "fill_opacity", 0.0, 1.0, 0.001};
inline constexpr Rule<DirtbikeAltitudeFillMode> dirtbikeAltitudeFillMode{&DirtbikeOverlaySettings::dirtbikeAltitudeFillMode,
                                                                         routeKindId::altitudeGraph, "fill_mode"};
inline constexpr Rule<DirtbikeAltitudeUnit> dirtbikeAltitudeUnit{&DirtbikeOverlaySettings::dirtbikeAltitudeUnit,
                                                                 routeKindId::altitudeGraph, "altitude_unit"};
inline constexpr Rule<SpeedometerUnit> dirtbikeAltitudeSpeedUnit{&DirtbikeOverlaySettings::dirtbikeAltitudeSpeedUnit,
                                                                 routeKindId::altitudeGraph, "speed_unit"};
inline constexpr Rule<bool> dirtbikeAltitudeShowAltitudeReadout{
    &DirtbikeOverlaySettings::dirtbikeAltitudeShowAltitudeReadout, routeKindId::altitudeGraph, "show_altitude_readout"};
inline constexpr Rule<bool> dirtbikeAltitudeShowSpeedReadout{&DirtbikeOverlaySettings::dirtbikeAltitudeShowSpeedReadout,
                                                             routeKindId::altitudeGraph, "show_speed_readout"};
}  // namespace dirtbikeSetting

// The unit and the maximum have operations of their own on the studio state (conversions, the automatic maximum).
namespace speedometerSetting {
template <typename T>
using Rule = OverlaySettingRule<DirtbikeSpeedometerSettings, T>;
inline constexpr Rule<bool> showClassicDigitalReadout{&DirtbikeSpeedometerSettings::showClassicDigitalReadout,
    dirtbikeKindId::speedometer, "show_classic_digital_readout"};
inline constexpr Rule<DirtbikeSpeedStyle> style{&DirtbikeSpeedometerSettings::style, dirtbikeKindId::speedometer, "style"};
inline constexpr Rule<double> gaugeOpacity{&DirtbikeSpeedometerSettings::gaugeOpacity,
    dirtbikeKindId::speedometer, "opacity", 0.0, 1.0, 0.001};
}  // namespace speedometerSetting

namespace tripGaugeSetting {
template <typename T>
using Rule = OverlaySettingRule<DirtbikeTripGaugeSettings, T>;
inline constexpr Rule<SpeedometerUnit> unit{&DirtbikeTripGaugeSettings::unit, dirtbikeKindId::tripGauge, "unit"};
inline constexpr Rule<DirtbikeTripStyle> style{&DirtbikeTripGaugeSettings::style, dirtbikeKindId::tripGauge, "style"};
inline constexpr Rule<DirtbikeTripRollerStyle> rollerStyle{&DirtbikeTripGaugeSettings::rollerStyle,
    dirtbikeKindId::tripGauge, "roller_style"};
inline constexpr Rule<double> gaugeOpacity{&DirtbikeTripGaugeSettings::gaugeOpacity,
    dirtbikeKindId::tripGauge, "opacity", 0.0, 1.0, 0.001};
}  // namespace tripGaugeSetting

// Speed and DST1 are always shown; the reset points and the clock start have operations of their own.
namespace enduranceSetting {
template <typename T>
using Rule = OverlaySettingRule<DirtbikeEnduranceSettings, T>;
inline constexpr Rule<bool> showAvg{&DirtbikeEnduranceSettings::showAvg, dirtbikeKindId::endurance, "show_avg"};
inline constexpr Rule<bool> showMax{&DirtbikeEnduranceSettings::showMax, dirtbikeKindId::endurance, "show_max"};
inline constexpr Rule<bool> showRt{&DirtbikeEnduranceSettings::showRt, dirtbikeKindId::endurance, "show_rt"};
inline constexpr Rule<bool> showClock{&DirtbikeEnduranceSettings::showClock, dirtbikeKindId::endurance, "show_clock"};
inline constexpr Rule<bool> showOuterShell{&DirtbikeEnduranceSettings::showOuterShell,
    dirtbikeKindId::endurance, "show_outer_shell"};
inline constexpr Rule<double> surfaceOpacity{&DirtbikeEnduranceSettings::surfaceOpacity,
    dirtbikeKindId::endurance, "surface_opacity", 0.0, 1.0, 0.001};
inline constexpr Rule<DirtbikeEnduranceColorTheme> colorTheme{&DirtbikeEnduranceSettings::colorTheme,
    dirtbikeKindId::endurance, "color_theme"};
}  // namespace enduranceSetting

}  // namespace kestrovan
