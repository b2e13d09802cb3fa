#pragma once

#include "app/models/airspeed_bands.h"
#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/overlay_settings_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Options of the six aviation gauges: the airspeed indicator's bands (knots whatever unit is shown),
// unit and readout, the bezel and face opacity they share, the altitude the altimeter subtracts from
// the one it shows (may be negative) and the attitude indicator's camera mount and zero offsets.
struct AviationGaugeSettings {
    AirspeedBands airspeedBands;
    AviationAirspeedUnit airspeedUnit = AviationAirspeedUnit::knots;
    bool showAirspeedDigitalReadout = true;
    double gaugeBackgroundOpacity = 1.0;  // 0..1
    double altimeterZeroReferenceFt = 0.0;
    AttitudeMount attitudeMount;
    AttitudeCalibration attitudeCalibration;

    struct Changes {
        std::optional<AirspeedBands> airspeedBands;
        std::optional<AviationAirspeedUnit> airspeedUnit;
        std::optional<bool> showAirspeedDigitalReadout;
        std::optional<double> gaugeBackgroundOpacity;
        std::optional<double> altimeterZeroReferenceFt;
        std::optional<AttitudeMount> attitudeMount;
        std::optional<AttitudeCalibration> attitudeCalibration;
    };
    // Clamps gaugeBackgroundOpacity, given or kept; the bands are stored as given (not normalised again).
    AviationGaugeSettings copyWith(const Changes& changes) const;

    // Reads its keys from the overlay settings document; other keys are left to the other families.
    static AviationGaugeSettings fromJson(const nlohmann::ordered_json& document);
    nlohmann::ordered_json toJson() const;

    static const AviationGaugeSettings& defaults();

    bool operator==(const AviationGaugeSettings&) const = default;
};

}  // namespace kestrovan
