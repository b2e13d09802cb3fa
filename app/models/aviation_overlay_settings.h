#pragma once

#include "app/models/map_overlay_settings.h"
#include "app/models/airspeed_bands.h"
#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/dirtbike_endurance_settings.h"
#include "app/models/dirtbike_speedometer_settings.h"
#include "app/models/dirtbike_trip_gauge_settings.h"
#include "app/models/four_by_four_tilt_settings.h"
#include "app/models/overlay_settings_enums.h"
#include "app/models/snow_slope_angle_settings.h"

#include <QColor>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// The fields of the overlay settings record, one row each: type, name (also the JSON key and the
// name in `Changes`), default and the limit `copyWith` keeps it within (`asGiven`, or `unitRange` for
// 0..1). The order is the declaration order and the order the JSON object is written in. Which overlay
// a field serves and what the editor reports when it changes are in the studio state's table of
// setting operations.
#define KESTROVAN_AVIATION_OVERLAY_FIELDS(FIELD)                                                          \
    /* Airspeed indicator (knots whatever unit is shown). */                                              \
    FIELD(AirspeedBands, airspeedBands, AirspeedBands{}, asGiven)                                         \
    FIELD(AviationAirspeedUnit, airspeedUnit, AviationAirspeedUnit::knots, asGiven)                       \
    FIELD(bool, showAirspeedDigitalReadout, true, asGiven)                                                \
    /* Dirt-bike compass. */                                                                              \
    FIELD(bool, showDirtbikeCompassDigitalReadout, true, asGiven)                                         \
    FIELD(double, dirtbikeCompassBackgroundOpacity, 0.25, unitRange)                                      \
    /* Dirt-bike elevation profile. */                                                                    \
    FIELD(QColor, dirtbikeAltitudeFillColor, QColor::fromRgba(0xFF22D3EE), asGiven)                       \
    FIELD(double, dirtbikeAltitudeFillOpacity, 0.42, unitRange)                                           \
    FIELD(DirtbikeAltitudeFillMode, dirtbikeAltitudeFillMode, DirtbikeAltitudeFillMode::speedGradient, asGiven) \
    FIELD(DirtbikeAltitudeUnit, dirtbikeAltitudeUnit, DirtbikeAltitudeUnit::feet, asGiven)                \
    FIELD(SpeedometerUnit, dirtbikeAltitudeSpeedUnit, SpeedometerUnit::mph, asGiven)                      \
    FIELD(bool, dirtbikeAltitudeShowAltitudeReadout, true, asGiven)                                       \
    FIELD(bool, dirtbikeAltitudeShowSpeedReadout, true, asGiven)                                          \
    /* Snow descent rail and descent rate. */                                                             \
    FIELD(SpeedometerUnit, snowDescentRailSpeedUnit, SpeedometerUnit::mph, asGiven)                       \
    FIELD(DirtbikeAltitudeUnit, snowDescentRailAltitudeUnit, DirtbikeAltitudeUnit::feet, asGiven)         \
    FIELD(bool, snowDescentRailShowSpeedReadout, true, asGiven)                                           \
    FIELD(bool, snowDescentRailShowAltitudeReadout, true, asGiven)                                        \
    FIELD(double, snowDescentRailVisualIntensity, 0.78, unitRange)                                        \
    FIELD(GaugeMarkingsSide, snowDescentRailReadoutsSide, GaugeMarkingsSide::right, asGiven)              \
    FIELD(bool, snowDescentRailShowTopSpeedBurst, true, asGiven)                                          \
    FIELD(bool, snowDescentRailShowVertDropCounter, true, asGiven)                                        \
    FIELD(bool, snowDescentRailShowSnowSprayTail, true, asGiven)                                          \
    FIELD(bool, snowDescentRailShowTerrainEnergyGlow, true, asGiven)                                      \
    FIELD(bool, snowDescentRailShowDifficultyZones, true, asGiven)                                        \
    FIELD(bool, snowDescentRailShowLiftLineGates, true, asGiven)                                          \
    FIELD(SnowVerticalSpeedUnit, snowDescentRateUnit, SnowVerticalSpeedUnit::feetPerSecond, asGiven)      \
    FIELD(GaugeMarkingsSide, snowDescentRateReadoutsSide, GaugeMarkingsSide::right, asGiven)              \
    /* The six aviation gauges: bezel and face opacity, and the altitude subtracted from the one shown  \
       (may be negative). */                                                                              \
    FIELD(double, gaugeBackgroundOpacity, 1.0, unitRange)                                                 \
    FIELD(double, altimeterZeroReferenceFt, 0.0, asGiven)                                                 \
    FIELD(AttitudeMount, attitudeMount, AttitudeMount{}, asGiven)                                         \
    FIELD(AttitudeCalibration, attitudeCalibration, AttitudeCalibration{}, asGiven)                       \
    /* Fighter head-up display. */                                                                        \
    FIELD(QColor, hudColor, QColor::fromRgba(0xFF62FF8A), asGiven)                                        \
    FIELD(bool, hudGlowEnabled, true, asGiven)                                                            \
    FIELD(double, hudGlowStrength, 0.45, unitRange)                                                       \
    FIELD(HudSpeedUnit, hudSpeedUnit, HudSpeedUnit::knots, asGiven)                                       \
    FIELD(HudAltitudeUnit, hudAltitudeUnit, HudAltitudeUnit::feet, asGiven)                               \
    FIELD(bool, hudShowCardinals, true, asGiven)                                                          \
    FIELD(bool, hudShowDigitalHeading, true, asGiven)                                                     \
    FIELD(bool, hudShowTrendMarkers, true, asGiven)                                                       \
    /* Overlays with records of their own, which keep their own rules. */                                 \
    FIELD(DirtbikeSpeedometerSettings, speedometer, DirtbikeSpeedometerSettings{}, asGiven)               \
    FIELD(DirtbikeTripGaugeSettings, tripGauge, DirtbikeTripGaugeSettings{}, asGiven)                     \
    FIELD(DirtbikeEnduranceSettings, endurance, DirtbikeEnduranceSettings{}, asGiven)                     \
    FIELD(FourByFourTiltSettings, fourByFourTilt, FourByFourTiltSettings{}, asGiven)                      \
    FIELD(SnowSlopeAngleSettings, snowSlopeAngle, SnowSlopeAngleSettings{}, asGiven)                      \
    FIELD(MapOverlaySettings, mapSettings, MapOverlaySettings{}, asGiven)

// The project's one record of telemetry overlay options, saved under the project key "aviation".
// Opacities are fractions 0..1; colours are written as 32-bit ARGB integers.
struct AviationOverlaySettings {
#define KESTROVAN_DECLARE_FIELD(Type, name, fallback, limit) Type name = fallback;
    KESTROVAN_AVIATION_OVERLAY_FIELDS(KESTROVAN_DECLARE_FIELD)
#undef KESTROVAN_DECLARE_FIELD

    // One optional per field, by the field's name: `copyWith({.hudColor = c})`.
    struct Changes {
#define KESTROVAN_DECLARE_CHANGE(Type, name, fallback, limit) std::optional<Type> name;
        KESTROVAN_AVIATION_OVERLAY_FIELDS(KESTROVAN_DECLARE_CHANGE)
#undef KESTROVAN_DECLARE_CHANGE
    };
    // Replaces the given fields. The five opacity-like doubles are clamped to 0..1, given or kept; nested
    // records are stored exactly as given (they carry their own rules), the bands are not normalised again.
    AviationOverlaySettings copyWith(const Changes& changes) const;

    // Never fails: a key of the wrong JSON type, an unknown enumeration name or a missing key takes the
    // default, out-of-range numbers are clamped, and nothing of an earlier record is consulted.
    static AviationOverlaySettings fromJson(const nlohmann::ordered_json& value);
    // Every field, defaults included, in declaration order.
    nlohmann::ordered_json toJson() const;

    static const AviationOverlaySettings& defaults();

    bool operator==(const AviationOverlaySettings&) const = default;
};

}  // namespace kestrovan
