#include "app/models/aviation_overlay_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

namespace {
double clampUnit(double value) { return std::clamp(value, 0.0, 1.0); }
}  // namespace

AviationOverlaySettings AviationOverlaySettings::copyWith(const Changes& c) const {
    return {
        .airspeedBands = c.airspeedBands.value_or(airspeedBands),
        .airspeedUnit = c.airspeedUnit.value_or(airspeedUnit),
        .showAirspeedDigitalReadout = c.showAirspeedDigitalReadout.value_or(showAirspeedDigitalReadout),
        .showDirtbikeCompassDigitalReadout = c.showDirtbikeCompassDigitalReadout.value_or(showDirtbikeCompassDigitalReadout),
        .dirtbikeCompassBackgroundOpacity = clampUnit(c.dirtbikeCompassBackgroundOpacity.value_or(dirtbikeCompassBackgroundOpacity)),
        .dirtbikeAltitudeFillColor = c.dirtbikeAltitudeFillColor.value_or(dirtbikeAltitudeFillColor),
        .dirtbikeAltitudeFillOpacity = clampUnit(c.dirtbikeAltitudeFillOpacity.value_or(dirtbikeAltitudeFillOpacity)),
        .dirtbikeAltitudeFillMode = c.dirtbikeAltitudeFillMode.value_or(dirtbikeAltitudeFillMode),
        .dirtbikeAltitudeUnit = c.dirtbikeAltitudeUnit.value_or(dirtbikeAltitudeUnit),
        .dirtbikeAltitudeSpeedUnit = c.dirtbikeAltitudeSpeedUnit.value_or(dirtbikeAltitudeSpeedUnit),
        .dirtbikeAltitudeShowAltitudeReadout = c.dirtbikeAltitudeShowAltitudeReadout.value_or(dirtbikeAltitudeShowAltitudeReadout),
        .dirtbikeAltitudeShowSpeedReadout = c.dirtbikeAltitudeShowSpeedReadout.value_or(dirtbikeAltitudeShowSpeedReadout),
        .snowDescentRailSpeedUnit = c.snowDescentRailSpeedUnit.value_or(snowDescentRailSpeedUnit),
        .snowDescentRailAltitudeUnit = c.snowDescentRailAltitudeUnit.value_or(snowDescentRailAltitudeUnit),
        .snowDescentRailShowSpeedReadout = c.snowDescentRailShowSpeedReadout.value_or(snowDescentRailShowSpeedReadout),
        .snowDescentRailShowAltitudeReadout = c.snowDescentRailShowAltitudeReadout.value_or(snowDescentRailShowAltitudeReadout),
        .snowDescentRailVisualIntensity = clampUnit(c.snowDescentRailVisualIntensity.value_or(snowDescentRailVisualIntensity)),
        .snowDescentRailReadoutsSide = c.snowDescentRailReadoutsSide.value_or(snowDescentRailReadoutsSide),
        .snowDescentRailShowTopSpeedBurst = c.snowDescentRailShowTopSpeedBurst.value_or(snowDescentRailShowTopSpeedBurst),
        .snowDescentRailShowVertDropCounter = c.snowDescentRailShowVertDropCounter.value_or(snowDescentRailShowVertDropCounter),
        .snowDescentRailShowSnowSprayTail = c.snowDescentRailShowSnowSprayTail.value_or(snowDescentRailShowSnowSprayTail),
        .snowDescentRailShowTerrainEnergyGlow = c.snowDescentRailShowTerrainEnergyGlow.value_or(snowDescentRailShowTerrainEnergyGlow),
        .snowDescentRailShowDifficultyZones = c.snowDescentRailShowDifficultyZones.value_or(snowDescentRailShowDifficultyZones),
        .snowDescentRailShowLiftLineGates = c.snowDescentRailShowLiftLineGates.value_or(snowDescentRailShowLiftLineGates),
        .snowDescentRateUnit = c.snowDescentRateUnit.value_or(snowDescentRateUnit),
        .snowDescentRateReadoutsSide = c.snowDescentRateReadoutsSide.value_or(snowDescentRateReadoutsSide),
        .gaugeBackgroundOpacity = clampUnit(c.gaugeBackgroundOpacity.value_or(gaugeBackgroundOpacity)),
        .altimeterZeroReferenceFt = c.altimeterZeroReferenceFt.value_or(altimeterZeroReferenceFt),
        .attitudeMount = c.attitudeMount.value_or(attitudeMount),
        .attitudeCalibration = c.attitudeCalibration.value_or(attitudeCalibration),
        .hudColor = c.hudColor.value_or(hudColor),
        .hudGlowEnabled = c.hudGlowEnabled.value_or(hudGlowEnabled),
        .hudGlowStrength = clampUnit(c.hudGlowStrength.value_or(hudGlowStrength)),
        .hudSpeedUnit = c.hudSpeedUnit.value_or(hudSpeedUnit),
        .hudAltitudeUnit = c.hudAltitudeUnit.value_or(hudAltitudeUnit),
        .hudShowCardinals = c.hudShowCardinals.value_or(hudShowCardinals),
        .hudShowDigitalHeading = c.hudShowDigitalHeading.value_or(hudShowDigitalHeading),
        .hudShowTrendMarkers = c.hudShowTrendMarkers.value_or(hudShowTrendMarkers),
        .speedometer = c.speedometer.value_or(speedometer),
        .tripGauge = c.tripGauge.value_or(tripGauge),
        .endurance = c.endurance.value_or(endurance),
        .fourByFourTilt = c.fourByFourTilt.value_or(fourByFourTilt),
        .snowSlopeAngle = c.snowSlopeAngle.value_or(snowSlopeAngle),
        .mapSettings = c.mapSettings.value_or(mapSettings),
    };
}

AviationOverlaySettings AviationOverlaySettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    return d.copyWith({
        .airspeedBands = jsonRecord<AirspeedBands>(v, "airspeedBands"),
        .airspeedUnit = enumByNameOr(jsonField(v, "airspeedUnit"), d.airspeedUnit),
        .showAirspeedDigitalReadout = jsonBool(jsonField(v, "showAirspeedDigitalReadout")),
        .showDirtbikeCompassDigitalReadout = jsonBool(jsonField(v, "showDirtbikeCompassDigitalReadout")),
        .dirtbikeCompassBackgroundOpacity = jsonDouble(jsonField(v, "dirtbikeCompassBackgroundOpacity")),
        .dirtbikeAltitudeFillColor = jsonColor(jsonField(v, "dirtbikeAltitudeFillColor")),
        .dirtbikeAltitudeFillOpacity = jsonDouble(jsonField(v, "dirtbikeAltitudeFillOpacity")),
        .dirtbikeAltitudeFillMode = enumByNameOr(jsonField(v, "dirtbikeAltitudeFillMode"), d.dirtbikeAltitudeFillMode),
        .dirtbikeAltitudeUnit = enumByNameOr(jsonField(v, "dirtbikeAltitudeUnit"), d.dirtbikeAltitudeUnit),
        .dirtbikeAltitudeSpeedUnit = enumByNameOr(jsonField(v, "dirtbikeAltitudeSpeedUnit"), d.dirtbikeAltitudeSpeedUnit),
        .dirtbikeAltitudeShowAltitudeReadout = jsonBool(jsonField(v, "dirtbikeAltitudeShowAltitudeReadout")),
        .dirtbikeAltitudeShowSpeedReadout = jsonBool(jsonField(v, "dirtbikeAltitudeShowSpeedReadout")),
        .snowDescentRailSpeedUnit = enumByNameOr(jsonField(v, "snowDescentRailSpeedUnit"), d.snowDescentRailSpeedUnit),
        .snowDescentRailAltitudeUnit = enumByNameOr(jsonField(v, "snowDescentRailAltitudeUnit"), d.snowDescentRailAltitudeUnit),
        .snowDescentRailShowSpeedReadout = jsonBool(jsonField(v, "snowDescentRailShowSpeedReadout")),
        .snowDescentRailShowAltitudeReadout = jsonBool(jsonField(v, "snowDescentRailShowAltitudeReadout")),
        .snowDescentRailVisualIntensity = jsonDouble(jsonField(v, "snowDescentRailVisualIntensity")),
        .snowDescentRailReadoutsSide = enumByNameOr(jsonField(v, "snowDescentRailReadoutsSide"), d.snowDescentRailReadoutsSide),
        .snowDescentRailShowTopSpeedBurst = jsonBool(jsonField(v, "snowDescentRailShowTopSpeedBurst")),
        .snowDescentRailShowVertDropCounter = jsonBool(jsonField(v, "snowDescentRailShowVertDropCounter")),
        .snowDescentRailShowSnowSprayTail = jsonBool(jsonField(v, "snowDescentRailShowSnowSprayTail")),
        .snowDescentRailShowTerrainEnergyGlow = jsonBool(jsonField(v, "snowDescentRailShowTerrainEnergyGlow")),
        .snowDescentRailShowDifficultyZones = jsonBool(jsonField(v, "snowDescentRailShowDifficultyZones")),
        .snowDescentRailShowLiftLineGates = jsonBool(jsonField(v, "snowDescentRailShowLiftLineGates")),
        .snowDescentRateUnit = enumByNameOr(jsonField(v, "snowDescentRateUnit"), d.snowDescentRateUnit),
        .snowDescentRateReadoutsSide = enumByNameOr(jsonField(v, "snowDescentRateReadoutsSide"), d.snowDescentRateReadoutsSide),
        .gaugeBackgroundOpacity = jsonDouble(jsonField(v, "gaugeBackgroundOpacity")),
        .altimeterZeroReferenceFt = jsonDouble(jsonField(v, "altimeterZeroReferenceFt")),
        .attitudeMount = jsonRecord<AttitudeMount>(v, "attitudeMount"),
        .attitudeCalibration = jsonRecord<AttitudeCalibration>(v, "attitudeCalibration"),
        .hudColor = jsonColor(jsonField(v, "hudColor")),
        .hudGlowEnabled = jsonBool(jsonField(v, "hudGlowEnabled")),
        .hudGlowStrength = jsonDouble(jsonField(v, "hudGlowStrength")),
        .hudSpeedUnit = enumByNameOr(jsonField(v, "hudSpeedUnit"), d.hudSpeedUnit),
        .hudAltitudeUnit = enumByNameOr(jsonField(v, "hudAltitudeUnit"), d.hudAltitudeUnit),
        .hudShowCardinals = jsonBool(jsonField(v, "hudShowCardinals")),
        .hudShowDigitalHeading = jsonBool(jsonField(v, "hudShowDigitalHeading")),
        .hudShowTrendMarkers = jsonBool(jsonField(v, "hudShowTrendMarkers")),
        .speedometer = jsonRecord<DirtbikeSpeedometerSettings>(v, "speedometer"),
        .tripGauge = jsonRecord<DirtbikeTripGaugeSettings>(v, "tripGauge"),
        .endurance = jsonRecord<DirtbikeEnduranceSettings>(v, "endurance"),
        .fourByFourTilt = jsonRecord<FourByFourTiltSettings>(v, "fourByFourTilt"),
        .snowSlopeAngle = jsonRecord<SnowSlopeAngleSettings>(v, "snowSlopeAngle"),
        .mapSettings = MapOverlaySettings::fromJson(jsonField(v, "mapSettings")),
    });
}

nlohmann::ordered_json AviationOverlaySettings::toJson() const {
    return {
        {"airspeedBands", airspeedBands.toJson()},
        {"airspeedUnit", enumToJson(airspeedUnit)},
        {"showAirspeedDigitalReadout", showAirspeedDigitalReadout},
        {"showDirtbikeCompassDigitalReadout", showDirtbikeCompassDigitalReadout},
        {"dirtbikeCompassBackgroundOpacity", dirtbikeCompassBackgroundOpacity},
        {"dirtbikeAltitudeFillColor", colorToJson(dirtbikeAltitudeFillColor)},
        {"dirtbikeAltitudeFillOpacity", dirtbikeAltitudeFillOpacity},
        {"dirtbikeAltitudeFillMode", enumToJson(dirtbikeAltitudeFillMode)},
        {"dirtbikeAltitudeUnit", enumToJson(dirtbikeAltitudeUnit)},
        {"dirtbikeAltitudeSpeedUnit", enumToJson(dirtbikeAltitudeSpeedUnit)},
        {"dirtbikeAltitudeShowAltitudeReadout", dirtbikeAltitudeShowAltitudeReadout},
        {"dirtbikeAltitudeShowSpeedReadout", dirtbikeAltitudeShowSpeedReadout},
        {"snowDescentRailSpeedUnit", enumToJson(snowDescentRailSpeedUnit)},
        {"snowDescentRailAltitudeUnit", enumToJson(snowDescentRailAltitudeUnit)},
        {"snowDescentRailShowSpeedReadout", snowDescentRailShowSpeedReadout},
        {"snowDescentRailShowAltitudeReadout", snowDescentRailShowAltitudeReadout},
        {"snowDescentRailVisualIntensity", snowDescentRailVisualIntensity},
        {"snowDescentRailReadoutsSide", enumToJson(snowDescentRailReadoutsSide)},
        {"snowDescentRailShowTopSpeedBurst", snowDescentRailShowTopSpeedBurst},
        {"snowDescentRailShowVertDropCounter", snowDescentRailShowVertDropCounter},
        {"snowDescentRailShowSnowSprayTail", snowDescentRailShowSnowSprayTail},
        {"snowDescentRailShowTerrainEnergyGlow", snowDescentRailShowTerrainEnergyGlow},
        {"snowDescentRailShowDifficultyZones", snowDescentRailShowDifficultyZones},
        {"snowDescentRailShowLiftLineGates", snowDescentRailShowLiftLineGates},
        {"snowDescentRateUnit", enumToJson(snowDescentRateUnit)},
        {"snowDescentRateReadoutsSide", enumToJson(snowDescentRateReadoutsSide)},
        {"gaugeBackgroundOpacity", gaugeBackgroundOpacity},
        {"altimeterZeroReferenceFt", altimeterZeroReferenceFt},
        {"attitudeMount", attitudeMount.toJson()},
        {"attitudeCalibration", attitudeCalibration.toJson()},
        {"hudColor", colorToJson(hudColor)},
        {"hudGlowEnabled", hudGlowEnabled},
        {"hudGlowStrength", hudGlowStrength},
        {"hudSpeedUnit", enumToJson(hudSpeedUnit)},
        {"hudAltitudeUnit", enumToJson(hudAltitudeUnit)},
        {"hudShowCardinals", hudShowCardinals},
        {"hudShowDigitalHeading", hudShowDigitalHeading},
        {"hudShowTrendMarkers", hudShowTrendMarkers},
        {"speedometer", speedometer.toJson()},
        {"tripGauge", tripGauge.toJson()},
        {"endurance", endurance.toJson()},
        {"fourByFourTilt", fourByFourTilt.toJson()},
        {"snowSlopeAngle", snowSlopeAngle.toJson()},
        {"mapSettings", mapSettings.toJson()},
    };
}

const AviationOverlaySettings& AviationOverlaySettings::defaults() {
    static const AviationOverlaySettings value;
    return value;
}

}  // namespace kestrovan
