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

// The project's one record of telemetry overlay options, saved under the project key "aviation".
// Field names are the JSON keys and the order below is the order they are written in. Opacities are
// fractions 0..1; colours are written as 32-bit ARGB integers.
struct AviationOverlaySettings {
    // Airspeed indicator (knots whatever unit is shown).
    AirspeedBands airspeedBands;
    AviationAirspeedUnit airspeedUnit = AviationAirspeedUnit::knots;
    bool showAirspeedDigitalReadout = true;
    // Dirt-bike compass.
    bool showDirtbikeCompassDigitalReadout = true;
    double dirtbikeCompassBackgroundOpacity = 0.25;
    // Dirt-bike elevation profile.
    QColor dirtbikeAltitudeFillColor = QColor::fromRgba(0xFF22D3EE);
    double dirtbikeAltitudeFillOpacity = 0.42;
    DirtbikeAltitudeFillMode dirtbikeAltitudeFillMode = DirtbikeAltitudeFillMode::speedGradient;
    DirtbikeAltitudeUnit dirtbikeAltitudeUnit = DirtbikeAltitudeUnit::feet;
    SpeedometerUnit dirtbikeAltitudeSpeedUnit = SpeedometerUnit::mph;
    bool dirtbikeAltitudeShowAltitudeReadout = true;
    bool dirtbikeAltitudeShowSpeedReadout = true;
    // Snow descent rail and descent rate.
    SpeedometerUnit snowDescentRailSpeedUnit = SpeedometerUnit::mph;
    DirtbikeAltitudeUnit snowDescentRailAltitudeUnit = DirtbikeAltitudeUnit::feet;
    bool snowDescentRailShowSpeedReadout = true;
    bool snowDescentRailShowAltitudeReadout = true;
    double snowDescentRailVisualIntensity = 0.78;
    GaugeMarkingsSide snowDescentRailReadoutsSide = GaugeMarkingsSide::right;
    bool snowDescentRailShowTopSpeedBurst = true;
    bool snowDescentRailShowVertDropCounter = true;
    bool snowDescentRailShowSnowSprayTail = true;
    bool snowDescentRailShowTerrainEnergyGlow = true;
    bool snowDescentRailShowDifficultyZones = true;
    bool snowDescentRailShowLiftLineGates = true;
    SnowVerticalSpeedUnit snowDescentRateUnit = SnowVerticalSpeedUnit::feetPerSecond;
    GaugeMarkingsSide snowDescentRateReadoutsSide = GaugeMarkingsSide::right;
    // The six aviation gauges.
    double gaugeBackgroundOpacity = 1.0;  // bezel and face
    double altimeterZeroReferenceFt = 0.0;  // subtracted from the altitude shown; may be negative
    AttitudeMount attitudeMount;
    AttitudeCalibration attitudeCalibration;
    // Fighter head-up display.
    QColor hudColor = QColor::fromRgba(0xFF62FF8A);
    bool hudGlowEnabled = true;
    double hudGlowStrength = 0.45;
    HudSpeedUnit hudSpeedUnit = HudSpeedUnit::knots;
    HudAltitudeUnit hudAltitudeUnit = HudAltitudeUnit::feet;
    bool hudShowCardinals = true;
    bool hudShowDigitalHeading = true;
    bool hudShowTrendMarkers = true;
    // Overlays with records of their own.
    DirtbikeSpeedometerSettings speedometer;
    DirtbikeTripGaugeSettings tripGauge;
    DirtbikeEnduranceSettings endurance;
    FourByFourTiltSettings fourByFourTilt;
    SnowSlopeAngleSettings snowSlopeAngle;
    MapOverlaySettings mapSettings;

    struct Changes {
        std::optional<AirspeedBands> airspeedBands;
        std::optional<AviationAirspeedUnit> airspeedUnit;
        std::optional<bool> showAirspeedDigitalReadout;
        std::optional<bool> showDirtbikeCompassDigitalReadout;
        std::optional<double> dirtbikeCompassBackgroundOpacity;
        std::optional<QColor> dirtbikeAltitudeFillColor;
        std::optional<double> dirtbikeAltitudeFillOpacity;
        std::optional<DirtbikeAltitudeFillMode> dirtbikeAltitudeFillMode;
        std::optional<DirtbikeAltitudeUnit> dirtbikeAltitudeUnit;
        std::optional<SpeedometerUnit> dirtbikeAltitudeSpeedUnit;
        std::optional<bool> dirtbikeAltitudeShowAltitudeReadout;
        std::optional<bool> dirtbikeAltitudeShowSpeedReadout;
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
        std::optional<double> gaugeBackgroundOpacity;
        std::optional<double> altimeterZeroReferenceFt;
        std::optional<AttitudeMount> attitudeMount;
        std::optional<AttitudeCalibration> attitudeCalibration;
        std::optional<QColor> hudColor;
        std::optional<bool> hudGlowEnabled;
        std::optional<double> hudGlowStrength;
        std::optional<HudSpeedUnit> hudSpeedUnit;
        std::optional<HudAltitudeUnit> hudAltitudeUnit;
        std::optional<bool> hudShowCardinals;
        std::optional<bool> hudShowDigitalHeading;
        std::optional<bool> hudShowTrendMarkers;
        std::optional<DirtbikeSpeedometerSettings> speedometer;
        std::optional<DirtbikeTripGaugeSettings> tripGauge;
        std::optional<DirtbikeEnduranceSettings> endurance;
        std::optional<FourByFourTiltSettings> fourByFourTilt;
        std::optional<SnowSlopeAngleSettings> snowSlopeAngle;
        std::optional<MapOverlaySettings> mapSettings;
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
