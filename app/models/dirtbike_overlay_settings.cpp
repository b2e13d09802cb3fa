/*
 * Combines the options of the dirt-bike overlays into one record that can be copied with changes,
 * loaded and saved. The compass and altitude fields are handled here, while the speedometer, trip
 * gauge and endurance dash travel through as whole records. fromJson reads each field with the
 * matching default at hand and passes the results through copyWith on defaults(), so a loaded
 * opacity is limited just like an edited one. toJson uses the same keys, and the two lists have to
 * stay in step.
 */
#include "app/models/dirtbike_overlay_settings.h"

#include "app/models/aviation_settings_json.h"

#include <algorithm>

namespace kestrovan {

// A given nested record replaces the current one as a whole; nothing is merged field by field. To
// change only the trip gauge style, call copyWith on the current tripGauge first and pass its
// result here. Passing a fresh record with just the style set would put its other fields back to
// their defaults. The opacities are limited here, so 1.4 is stored as 1.0 and -0.2 as 0.0.
DirtbikeOverlaySettings DirtbikeOverlaySettings::copyWith(const Changes& c) const {
    return {
        .showDirtbikeCompassDigitalReadout = c.showDirtbikeCompassDigitalReadout.value_or(showDirtbikeCompassDigitalReadout),
        .dirtbikeCompassBackgroundOpacity =
            std::clamp(c.dirtbikeCompassBackgroundOpacity.value_or(dirtbikeCompassBackgroundOpacity), 0.0, 1.0),
        .dirtbikeAltitudeFillColor = c.dirtbikeAltitudeFillColor.value_or(dirtbikeAltitudeFillColor),
        .dirtbikeAltitudeFillOpacity = std::clamp(c.dirtbikeAltitudeFillOpacity.value_or(dirtbikeAltitudeFillOpacity), 0.0, 1.0),
        .dirtbikeAltitudeFillMode = c.dirtbikeAltitudeFillMode.value_or(dirtbikeAltitudeFillMode),
        .dirtbikeAltitudeUnit = c.dirtbikeAltitudeUnit.value_or(dirtbikeAltitudeUnit),
        .dirtbikeAltitudeSpeedUnit = c.dirtbikeAltitudeSpeedUnit.value_or(dirtbikeAltitudeSpeedUnit),
        .dirtbikeAltitudeShowAltitudeReadout = c.dirtbikeAltitudeShowAltitudeReadout.value_or(dirtbikeAltitudeShowAltitudeReadout),
        .dirtbikeAltitudeShowSpeedReadout = c.dirtbikeAltitudeShowSpeedReadout.value_or(dirtbikeAltitudeShowSpeedReadout),
        .speedometer = c.speedometer.value_or(speedometer),
        .tripGauge = c.tripGauge.value_or(tripGauge),
        .endurance = c.endurance.value_or(endurance),
    };
}

// The keys sit in a document shared with other settings families, so a new key must not clash with
// one of theirs. The designated initializers have to follow the order in which Changes declares
// its fields, or the code does not compile.
DirtbikeOverlaySettings DirtbikeOverlaySettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    return d.copyWith({
        .showDirtbikeCompassDigitalReadout =
            readSetting(v, "showDirtbikeCompassDigitalReadout", d.showDirtbikeCompassDigitalReadout),
        .dirtbikeCompassBackgroundOpacity = readSetting(v, "dirtbikeCompassBackgroundOpacity", d.dirtbikeCompassBackgroundOpacity),
        .dirtbikeAltitudeFillColor = readSetting(v, "dirtbikeAltitudeFillColor", d.dirtbikeAltitudeFillColor),
        .dirtbikeAltitudeFillOpacity = readSetting(v, "dirtbikeAltitudeFillOpacity", d.dirtbikeAltitudeFillOpacity),
        .dirtbikeAltitudeFillMode = readSetting(v, "dirtbikeAltitudeFillMode", d.dirtbikeAltitudeFillMode),
        .dirtbikeAltitudeUnit = readSetting(v, "dirtbikeAltitudeUnit", d.dirtbikeAltitudeUnit),
        .dirtbikeAltitudeSpeedUnit = readSetting(v, "dirtbikeAltitudeSpeedUnit", d.dirtbikeAltitudeSpeedUnit),
        .dirtbikeAltitudeShowAltitudeReadout =
            readSetting(v, "dirtbikeAltitudeShowAltitudeReadout", d.dirtbikeAltitudeShowAltitudeReadout),
        .dirtbikeAltitudeShowSpeedReadout = readSetting(v, "dirtbikeAltitudeShowSpeedReadout", d.dirtbikeAltitudeShowSpeedReadout),
        .speedometer = readSetting(v, "speedometer", d.speedometer),
        .tripGauge = readSetting(v, "tripGauge", d.tripGauge),
        .endurance = readSetting(v, "endurance", d.endurance),
    });
}

// The ordered JSON type keeps insertion order, so the keys come out in the order listed here.
nlohmann::ordered_json DirtbikeOverlaySettings::toJson() const {
    return {
        {"showDirtbikeCompassDigitalReadout", writeSetting(showDirtbikeCompassDigitalReadout)},
        {"dirtbikeCompassBackgroundOpacity", writeSetting(dirtbikeCompassBackgroundOpacity)},
        {"dirtbikeAltitudeFillColor", writeSetting(dirtbikeAltitudeFillColor)},
        {"dirtbikeAltitudeFillOpacity", writeSetting(dirtbikeAltitudeFillOpacity)},
        {"dirtbikeAltitudeFillMode", writeSetting(dirtbikeAltitudeFillMode)},
        {"dirtbikeAltitudeUnit", writeSetting(dirtbikeAltitudeUnit)},
        {"dirtbikeAltitudeSpeedUnit", writeSetting(dirtbikeAltitudeSpeedUnit)},
        {"dirtbikeAltitudeShowAltitudeReadout", writeSetting(dirtbikeAltitudeShowAltitudeReadout)},
        {"dirtbikeAltitudeShowSpeedReadout", writeSetting(dirtbikeAltitudeShowSpeedReadout)},
        {"speedometer", writeSetting(speedometer)},
        {"tripGauge", writeSetting(tripGauge)},
        {"endurance", writeSetting(endurance)},
    };
}

const DirtbikeOverlaySettings& DirtbikeOverlaySettings::defaults() {
    // Built once, on the first call, from the initializers in the header, and alive until the
    // program ends, which lets fromJson hold a reference to it.
    static const DirtbikeOverlaySettings value;
    return value;
}

}  // namespace kestrovan
