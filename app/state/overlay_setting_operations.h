#pragma once

// The studio state's plain overlay-setting operations, one row each; the studio state declares and
// defines them from this table. Two kinds of row:
//   EXACT(operation, parameter type, field written, overlay reported, setting reported): a switch,
//     choice or colour, changed when the new value is not the stored one;
//   NUMBER(operation, field written, lowest, highest, smallest change, overlay reported, setting
//     reported): clamped first, changed when it moves at least the smallest change.
// The field is a path into the overlay settings record (a direct field or one of a sub-record). An
// empty overlay id reports the change for the selected overlay (the option serves several kinds).
// Operations with rules of their own (units with conversions, reset points, calibrations, mounts,
// the airspeed bands, the map) are written out in the studio state.
#define KESTROVAN_OVERLAY_SETTING_OPERATIONS(EXACT, NUMBER)                                                                      \
    /* Switches. */                                                                                                              \
    EXACT(setAirspeedDigitalReadout, bool, showAirspeedDigitalReadout, "airspeed", "digital_readout")                            \
    EXACT(setDirtbikeCompassDigitalReadout, bool, showDirtbikeCompassDigitalReadout, "dirtbikeCompass", "digital_readout")       \
    EXACT(setDirtbikeAltitudeShowAltitudeReadout, bool, dirtbikeAltitudeShowAltitudeReadout, "dirtbikeAltitudeGraph",            \
          "show_altitude_readout")                                                                                               \
    EXACT(setDirtbikeAltitudeShowSpeedReadout, bool, dirtbikeAltitudeShowSpeedReadout, "dirtbikeAltitudeGraph",                  \
          "show_speed_readout")                                                                                                  \
    EXACT(setSnowDescentRailShowSpeedReadout, bool, snowDescentRailShowSpeedReadout, "snowDescentRail", "show_speed_readout")    \
    EXACT(setSnowDescentRailShowAltitudeReadout, bool, snowDescentRailShowAltitudeReadout, "snowDescentRail",                    \
          "show_altitude_readout")                                                                                               \
    EXACT(setSnowDescentRailShowTopSpeedBurst, bool, snowDescentRailShowTopSpeedBurst, "snowDescentRail", "show_top_speed_burst") \
    EXACT(setSnowDescentRailShowVertDropCounter, bool, snowDescentRailShowVertDropCounter, "snowDescentRail",                    \
          "show_vert_drop_counter")                                                                                              \
    EXACT(setSnowDescentRailShowSnowSprayTail, bool, snowDescentRailShowSnowSprayTail, "snowDescentRail", "show_snow_spray_tail") \
    EXACT(setSlopeLineShowSpeedReadout, bool, snowSlopeAngle.showSpeedReadout, "snowSlopeAngle", "show_speed_readout")           \
    EXACT(setFourByFourShowNumericReadout, bool, fourByFourTilt.showNumericReadout, "", "show_numeric_readout")                  \
    EXACT(setFourByFourShowHorizon, bool, fourByFourTilt.showHorizon, "", "show_horizon")                                        \
    EXACT(setEnduranceShowAvg, bool, endurance.showAvg, "dirtbikeEndurance", "show_avg")                                         \
    EXACT(setEnduranceShowMax, bool, endurance.showMax, "dirtbikeEndurance", "show_max")                                         \
    EXACT(setEnduranceShowRt, bool, endurance.showRt, "dirtbikeEndurance", "show_rt")                                            \
    EXACT(setEnduranceShowClock, bool, endurance.showClock, "dirtbikeEndurance", "show_clock")                                   \
    EXACT(setEnduranceShowOuterShell, bool, endurance.showOuterShell, "dirtbikeEndurance", "show_outer_shell")                   \
    EXACT(setSpeedometerShowClassicDigitalReadout, bool, speedometer.showClassicDigitalReadout, "dirtbikeSpeed",                 \
          "show_classic_digital_readout")                                                                                        \
    EXACT(setHudGlowEnabled, bool, hudGlowEnabled, "fighterHud", "glow_enabled")                                                 \
    EXACT(setHudShowCardinals, bool, hudShowCardinals, "fighterHud", "show_cardinals")                                           \
    EXACT(setHudShowDigitalHeading, bool, hudShowDigitalHeading, "fighterHud", "show_digital_heading")                           \
    EXACT(setHudShowTrendMarkers, bool, hudShowTrendMarkers, "fighterHud", "show_trend_markers")                                 \
    /* Choices. */                                                                                                               \
    EXACT(setAirspeedUnit, AviationAirspeedUnit, airspeedUnit, "airspeed", "unit")                                               \
    EXACT(setDirtbikeAltitudeSpeedUnit, SpeedometerUnit, dirtbikeAltitudeSpeedUnit, "dirtbikeAltitudeGraph", "speed_unit")       \
    EXACT(setDirtbikeAltitudeUnit, DirtbikeAltitudeUnit, dirtbikeAltitudeUnit, "dirtbikeAltitudeGraph", "altitude_unit")         \
    EXACT(setDirtbikeAltitudeFillMode, DirtbikeAltitudeFillMode, dirtbikeAltitudeFillMode, "dirtbikeAltitudeGraph", "fill_mode") \
    EXACT(setSnowDescentRailSpeedUnit, SpeedometerUnit, snowDescentRailSpeedUnit, "snowDescentRail", "speed_unit")               \
    EXACT(setSnowDescentRailAltitudeUnit, DirtbikeAltitudeUnit, snowDescentRailAltitudeUnit, "snowDescentRail", "altitude_unit") \
    EXACT(setSnowDescentRailReadoutsSide, GaugeMarkingsSide, snowDescentRailReadoutsSide, "snowDescentRail", "readouts_side")    \
    EXACT(setSnowDescentRateUnit, SnowVerticalSpeedUnit, snowDescentRateUnit, "snowDescentRate", "unit")                         \
    EXACT(setSnowDescentRateReadoutsSide, GaugeMarkingsSide, snowDescentRateReadoutsSide, "snowDescentRate", "readouts_side")    \
    EXACT(setSlopeLineSpeedUnit, SpeedometerUnit, snowSlopeAngle.speedUnit, "snowSlopeAngle", "speed_unit")                      \
    EXACT(setSlopeLineSport, SlopeLineSport, snowSlopeAngle.sport, "snowSlopeAngle", "slope_line_sport")                         \
    EXACT(setFourByFourPitchMarkingsSide, GaugeMarkingsSide, fourByFourTilt.pitchMarkingsSide, "fourByFourPitch", "markings_side") \
    EXACT(setFourByFourRollMarkingsSide, GaugeMarkingsSide, fourByFourTilt.rollMarkingsSide, "fourByFourRoll", "markings_side")  \
    EXACT(setFourByFourStyle, FourByFourGaugeStyle, fourByFourTilt.style, "", "style")                                           \
    EXACT(setEnduranceColorTheme, DirtbikeEnduranceColorTheme, endurance.colorTheme, "dirtbikeEndurance", "color_theme")         \
    EXACT(setTripGaugeUnit, SpeedometerUnit, tripGauge.unit, "dirtbikeTrip", "unit")                                             \
    EXACT(setTripGaugeStyle, DirtbikeTripStyle, tripGauge.style, "dirtbikeTrip", "style")                                        \
    EXACT(setTripGaugeRollerStyle, DirtbikeTripRollerStyle, tripGauge.rollerStyle, "dirtbikeTrip", "roller_style")               \
    EXACT(setSpeedometerStyle, DirtbikeSpeedStyle, speedometer.style, "dirtbikeSpeed", "style")                                  \
    EXACT(setHudSpeedUnit, HudSpeedUnit, hudSpeedUnit, "fighterHud", "speed_unit")                                               \
    EXACT(setHudAltitudeUnit, HudAltitudeUnit, hudAltitudeUnit, "fighterHud", "altitude_unit")                                   \
    /* Numbers. */                                                                                                               \
    NUMBER(setDirtbikeCompassBackgroundOpacity, dirtbikeCompassBackgroundOpacity, 0.0, 1.0, 0.001, "dirtbikeCompass",            \
           "background_opacity")                                                                                                 \
    NUMBER(setDirtbikeAltitudeFillOpacity, dirtbikeAltitudeFillOpacity, 0.0, 1.0, 0.001, "dirtbikeAltitudeGraph", "fill_opacity") \
    NUMBER(setSnowDescentRailVisualIntensity, snowDescentRailVisualIntensity, 0.0, 1.0, 0.001, "snowDescentRail",                \
           "visual_intensity")                                                                                                   \
    NUMBER(setSlopeLineSprayIntensity, snowSlopeAngle.sprayIntensity, 0.0, 1.0, 0.001, "snowSlopeAngle", "spray_intensity")      \
    NUMBER(setEnduranceSurfaceOpacity, endurance.surfaceOpacity, 0.0, 1.0, 0.001, "dirtbikeEndurance", "surface_opacity")        \
    NUMBER(setTripGaugeOpacity, tripGauge.gaugeOpacity, 0.0, 1.0, 0.001, "dirtbikeTrip", "opacity")                              \
    NUMBER(setSpeedometerOpacity, speedometer.gaugeOpacity, 0.0, 1.0, 0.001, "dirtbikeSpeed", "opacity")                         \
    NUMBER(setHudGlowStrength, hudGlowStrength, 0.0, 1.0, 0.001, "fighterHud", "glow_strength")                                  \
    NUMBER(setGaugeBackgroundOpacity, gaugeBackgroundOpacity, 0.0, 1.0, 0.001, "", "gauge_background_opacity")                   \
    NUMBER(setFourByFourPitchDialRange, fourByFourTilt.pitchDialRangeDeg, 10.0, 90.0, 0.1, "fourByFourPitch", "dial_range_deg")  \
    NUMBER(setFourByFourRollDialRange, fourByFourTilt.rollDialRangeDeg, 10.0, 90.0, 0.1, "fourByFourRoll", "dial_range_deg")     \
    /* Colours. */                                                                                                               \
    EXACT(setDirtbikeAltitudeFillColor, const QColor&, dirtbikeAltitudeFillColor, "dirtbikeAltitudeGraph", "fill_color")         \
    EXACT(setHudColor, const QColor&, hudColor, "fighterHud", "color")
