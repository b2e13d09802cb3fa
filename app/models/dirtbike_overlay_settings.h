#pragma once

#include "app/models/dirtbike_endurance_settings.h"
#include "app/models/dirtbike_speedometer_settings.h"
#include "app/models/dirtbike_trip_gauge_settings.h"
#include "app/models/overlay_settings_enums.h"

#include <QColor>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Options of the dirt-bike overlays: the compass and the elevation profile directly, the speedometer,
// trip gauge and endurance dash in records of their own (which keep their own rules).
struct DirtbikeOverlaySettings {
    bool showDirtbikeCompassDigitalReadout = true;
    double dirtbikeCompassBackgroundOpacity = 0.25;  // 0..1
    QColor dirtbikeAltitudeFillColor = QColor::fromRgba(0xFF22D3EE);
    double dirtbikeAltitudeFillOpacity = 0.42;  // 0..1
    DirtbikeAltitudeFillMode dirtbikeAltitudeFillMode = DirtbikeAltitudeFillMode::speedGradient;
    DirtbikeAltitudeUnit dirtbikeAltitudeUnit = DirtbikeAltitudeUnit::feet;
    SpeedometerUnit dirtbikeAltitudeSpeedUnit = SpeedometerUnit::mph;
    bool dirtbikeAltitudeShowAltitudeReadout = true;
    bool dirtbikeAltitudeShowSpeedReadout = true;
    DirtbikeSpeedometerSettings speedometer;
    DirtbikeTripGaugeSettings tripGauge;
    DirtbikeEnduranceSettings endurance;

    struct Changes {
        std::optional<bool> showDirtbikeCompassDigitalReadout;
        std::optional<double> dirtbikeCompassBackgroundOpacity;
        std::optional<QColor> dirtbikeAltitudeFillColor;
        std::optional<double> dirtbikeAltitudeFillOpacity;
        std::optional<DirtbikeAltitudeFillMode> dirtbikeAltitudeFillMode;
        std::optional<DirtbikeAltitudeUnit> dirtbikeAltitudeUnit;
        std::optional<SpeedometerUnit> dirtbikeAltitudeSpeedUnit;
        std::optional<bool> dirtbikeAltitudeShowAltitudeReadout, dirtbikeAltitudeShowSpeedReadout;
        std::optional<DirtbikeSpeedometerSettings> speedometer;
        std::optional<DirtbikeTripGaugeSettings> tripGauge;
        std::optional<DirtbikeEnduranceSettings> endurance;
    };
    // Clamps the two opacities, given or kept; the nested records are stored as given.
    DirtbikeOverlaySettings copyWith(const Changes& changes) const;

    // Reads its keys from the overlay settings document; other keys are left to the other families.
    static DirtbikeOverlaySettings fromJson(const nlohmann::ordered_json& document);
    nlohmann::ordered_json toJson() const;

    static const DirtbikeOverlaySettings& defaults();

    bool operator==(const DirtbikeOverlaySettings&) const = default;
};

}  // namespace kestrovan
