/*
 * Copies, loads and saves the aviation gauge settings as one value. Loading reads each field with
 * its default as the fallback and passes the result through the same copy step as an edit, so the
 * opacity limit applies on both paths. The nested groups are converted as whole values.
 */
#include "app/models/aviation_gauge_settings.h"

#include "app/models/aviation_settings_json.h"

#include <algorithm>

namespace kestrovan {

// Builds a new value field by field. A member added to the struct but left out here would fall
// back to its initialiser on every copy, losing what was set.
AviationGaugeSettings AviationGaugeSettings::copyWith(const Changes& c) const {
    return {
        .airspeedBands = c.airspeedBands.value_or(airspeedBands),
        .airspeedUnit = c.airspeedUnit.value_or(airspeedUnit),
        .showAirspeedDigitalReadout = c.showAirspeedDigitalReadout.value_or(showAirspeedDigitalReadout),
        .gaugeBackgroundOpacity = std::clamp(c.gaugeBackgroundOpacity.value_or(gaugeBackgroundOpacity), 0.0, 1.0),
        .altimeterZeroReferenceFt = c.altimeterZeroReferenceFt.value_or(altimeterZeroReferenceFt),
        .attitudeMount = c.attitudeMount.value_or(attitudeMount),
        .attitudeCalibration = c.attitudeCalibration.value_or(attitudeCalibration),
    };
}

AviationGaugeSettings AviationGaugeSettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    return d.copyWith({
        .airspeedBands = readSetting(v, "airspeedBands", d.airspeedBands),
        .airspeedUnit = readSetting(v, "airspeedUnit", d.airspeedUnit),
        .showAirspeedDigitalReadout = readSetting(v, "showAirspeedDigitalReadout", d.showAirspeedDigitalReadout),
        .gaugeBackgroundOpacity = readSetting(v, "gaugeBackgroundOpacity", d.gaugeBackgroundOpacity),
        .altimeterZeroReferenceFt = readSetting(v, "altimeterZeroReferenceFt", d.altimeterZeroReferenceFt),
        .attitudeMount = readSetting(v, "attitudeMount", d.attitudeMount),
        .attitudeCalibration = readSetting(v, "attitudeCalibration", d.attitudeCalibration),
    });
}

nlohmann::ordered_json AviationGaugeSettings::toJson() const {
    return {
        {"airspeedBands", writeSetting(airspeedBands)},
        {"airspeedUnit", writeSetting(airspeedUnit)},
        {"showAirspeedDigitalReadout", writeSetting(showAirspeedDigitalReadout)},
        {"gaugeBackgroundOpacity", writeSetting(gaugeBackgroundOpacity)},
        {"altimeterZeroReferenceFt", writeSetting(altimeterZeroReferenceFt)},
        {"attitudeMount", writeSetting(attitudeMount)},
        {"attitudeCalibration", writeSetting(attitudeCalibration)},
    };
}

// Built on first use and kept for the whole run, so the references taken from it stay valid.
const AviationGaugeSettings& AviationGaugeSettings::defaults() {
    static const AviationGaugeSettings value;
    return value;
}

}  // namespace kestrovan
