#pragma once

#include "app/models/aviation_gauge_settings.h"
#include "app/models/dirtbike_overlay_settings.h"
#include "app/models/fighter_hud_settings.h"
#include "app/models/four_by_four_tilt_settings.h"
#include "app/models/map_overlay_settings.h"
#include "app/models/snow_overlay_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <type_traits>

namespace kestrovan {

// The keys of the settings document in the order it is written, one row each: the record that holds
// the field (a family, or the document itself for the 4x4 gauges and the map), its type and its name,
// which is also the JSON key and the name in `Changes`.
#define KESTROVAN_AVIATION_OVERLAY_DOCUMENT(KEY)                                          \
    KEY(AviationGaugeSettings, AirspeedBands, airspeedBands)                              \
    KEY(AviationGaugeSettings, AviationAirspeedUnit, airspeedUnit)                        \
    KEY(AviationGaugeSettings, bool, showAirspeedDigitalReadout)                          \
    KEY(DirtbikeOverlaySettings, bool, showDirtbikeCompassDigitalReadout)                 \
    KEY(DirtbikeOverlaySettings, double, dirtbikeCompassBackgroundOpacity)                \
    KEY(DirtbikeOverlaySettings, QColor, dirtbikeAltitudeFillColor)                       \
    KEY(DirtbikeOverlaySettings, double, dirtbikeAltitudeFillOpacity)                     \
    KEY(DirtbikeOverlaySettings, DirtbikeAltitudeFillMode, dirtbikeAltitudeFillMode)      \
    KEY(DirtbikeOverlaySettings, DirtbikeAltitudeUnit, dirtbikeAltitudeUnit)              \
    KEY(DirtbikeOverlaySettings, SpeedometerUnit, dirtbikeAltitudeSpeedUnit)              \
    KEY(DirtbikeOverlaySettings, bool, dirtbikeAltitudeShowAltitudeReadout)               \
    KEY(DirtbikeOverlaySettings, bool, dirtbikeAltitudeShowSpeedReadout)                  \
    KEY(SnowOverlaySettings, SpeedometerUnit, snowDescentRailSpeedUnit)                   \
    KEY(SnowOverlaySettings, DirtbikeAltitudeUnit, snowDescentRailAltitudeUnit)           \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowSpeedReadout)                       \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowAltitudeReadout)                    \
    KEY(SnowOverlaySettings, double, snowDescentRailVisualIntensity)                      \
    KEY(SnowOverlaySettings, GaugeMarkingsSide, snowDescentRailReadoutsSide)              \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowTopSpeedBurst)                      \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowVertDropCounter)                    \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowSnowSprayTail)                      \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowTerrainEnergyGlow)                  \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowDifficultyZones)                    \
    KEY(SnowOverlaySettings, bool, snowDescentRailShowLiftLineGates)                      \
    KEY(SnowOverlaySettings, SnowVerticalSpeedUnit, snowDescentRateUnit)                  \
    KEY(SnowOverlaySettings, GaugeMarkingsSide, snowDescentRateReadoutsSide)              \
    KEY(AviationGaugeSettings, double, gaugeBackgroundOpacity)                            \
    KEY(AviationGaugeSettings, double, altimeterZeroReferenceFt)                          \
    KEY(AviationGaugeSettings, AttitudeMount, attitudeMount)                              \
    KEY(AviationGaugeSettings, AttitudeCalibration, attitudeCalibration)                  \
    KEY(FighterHudSettings, QColor, hudColor)                                             \
    KEY(FighterHudSettings, bool, hudGlowEnabled)                                         \
    KEY(FighterHudSettings, double, hudGlowStrength)                                      \
    KEY(FighterHudSettings, HudSpeedUnit, hudSpeedUnit)                                   \
    KEY(FighterHudSettings, HudAltitudeUnit, hudAltitudeUnit)                             \
    KEY(FighterHudSettings, bool, hudShowCardinals)                                       \
    KEY(FighterHudSettings, bool, hudShowDigitalHeading)                                  \
    KEY(FighterHudSettings, bool, hudShowTrendMarkers)                                    \
    KEY(DirtbikeOverlaySettings, DirtbikeSpeedometerSettings, speedometer)                \
    KEY(DirtbikeOverlaySettings, DirtbikeTripGaugeSettings, tripGauge)                    \
    KEY(DirtbikeOverlaySettings, DirtbikeEnduranceSettings, endurance)                    \
    KEY(AviationOverlaySettings, FourByFourTiltSettings, fourByFourTilt)                  \
    KEY(SnowOverlaySettings, SnowSlopeAngleSettings, snowSlopeAngle)                      \
    KEY(AviationOverlaySettings, MapOverlaySettings, mapSettings)

// The project's one record of telemetry overlay options, saved under the project key "aviation": made
// of the options of each overlay family (the aviation gauges, the dirt-bike and snow overlays, the
// fighter HUD), the 4x4 gauges' record and the map's. Every field is reached by its own name
// (`settings.hudColor`, `settings.tripGauge.gaugeOpacity`); a family is reached as its record
// (`settings.record<FighterHudSettings>()`). The text, stopwatch, track outline, car and g-force
// overlays keep no options here.
struct AviationOverlaySettings : AviationGaugeSettings, DirtbikeOverlaySettings, SnowOverlaySettings, FighterHudSettings {
    FourByFourTiltSettings fourByFourTilt;
    MapOverlaySettings mapSettings;

    // One optional per field, by the field's name, in the document's order: `copyWith({.hudColor = c})`.
    struct Changes {
#define KESTROVAN_DECLARE_CHANGE(Owner, Type, name) std::optional<Type> name;
        KESTROVAN_AVIATION_OVERLAY_DOCUMENT(KESTROVAN_DECLARE_CHANGE)
#undef KESTROVAN_DECLARE_CHANGE
    };
    // Replaces the given fields through each family's copy: the five opacity-like doubles are clamped to
    // 0..1, given or kept; nested records are stored exactly as given (they carry their own rules), the
    // bands are not normalised again.
    AviationOverlaySettings copyWith(const Changes& changes) const;

    // Never fails: a key of the wrong JSON type, an unknown enumeration name or a missing key takes the
    // default, out-of-range numbers are clamped, and nothing of an earlier record is consulted.
    static AviationOverlaySettings fromJson(const nlohmann::ordered_json& value);
    // Every field, defaults included, in the document's order.
    nlohmann::ordered_json toJson() const;

    static const AviationOverlaySettings& defaults();

    // The one record of type `Record` in the document: a family, or a record nested in one.
    template <typename Record>
    const Record& record() const;
    // A copy holding `value` as its record of that type; the rest is kept as it is.
    template <typename Record>
    AviationOverlaySettings withRecord(const Record& value) const;

    bool operator==(const AviationOverlaySettings&) const = default;

private:
    template <typename Record>
    static constexpr auto nestedRecord();
};

template <typename Record>
constexpr auto AviationOverlaySettings::nestedRecord() {
    if constexpr (std::is_same_v<Record, DirtbikeSpeedometerSettings>) return &AviationOverlaySettings::speedometer;
    else if constexpr (std::is_same_v<Record, DirtbikeTripGaugeSettings>) return &AviationOverlaySettings::tripGauge;
    else if constexpr (std::is_same_v<Record, DirtbikeEnduranceSettings>) return &AviationOverlaySettings::endurance;
    else if constexpr (std::is_same_v<Record, SnowSlopeAngleSettings>) return &AviationOverlaySettings::snowSlopeAngle;
    else if constexpr (std::is_same_v<Record, FourByFourTiltSettings>) return &AviationOverlaySettings::fourByFourTilt;
    else if constexpr (std::is_same_v<Record, MapOverlaySettings>) return &AviationOverlaySettings::mapSettings;
    else static_assert(std::is_same_v<Record, void>, "not a record of the overlay settings");
}

template <typename Record>
const Record& AviationOverlaySettings::record() const {
    if constexpr (std::is_base_of_v<Record, AviationOverlaySettings>) return *this;
    else return this->*nestedRecord<Record>();
}

template <typename Record>
AviationOverlaySettings AviationOverlaySettings::withRecord(const Record& value) const {
    AviationOverlaySettings next = *this;
    if constexpr (std::is_base_of_v<Record, AviationOverlaySettings>) static_cast<Record&>(next) = value;
    else next.*nestedRecord<Record>() = value;
    return next;
}

}  // namespace kestrovan
