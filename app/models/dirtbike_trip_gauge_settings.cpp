/*
 * Applies changes to the trip gauge options and converts them to and from JSON. Stored values pass
 * through copyWith on top of defaults(), which puts the reset points in normal form and limits the
 * opacity before a loaded record is returned.
 */
#include "app/models/dirtbike_trip_gauge_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/models/reset_points.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

// The reset points are normalised on each call, even when only the style changes. The members are
// public, so a list assigned directly stays as it is until the next copyWith.
DirtbikeTripGaugeSettings DirtbikeTripGaugeSettings::copyWith(const Changes& c) const {
    return {
        .unit = c.unit.value_or(unit),
        .style = c.style.value_or(style),
        .rollerStyle = c.rollerStyle.value_or(rollerStyle),
        .tripResetPointsMs = normalizeResetPoints(c.tripResetPointsMs.value_or(tripResetPointsMs)),
        .gaugeOpacity = std::clamp(c.gaugeOpacity.value_or(gaugeOpacity), 0.0, 1.0),
    };
}

DirtbikeTripGaugeSettings DirtbikeTripGaugeSettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    return d.copyWith({
        .unit = enumByNameOr(jsonField(v, "unit"), d.unit),
        .style = enumByNameOr(jsonField(v, "style"), d.style),
        .rollerStyle = enumByNameOr(jsonField(v, "rollerStyle"), d.rollerStyle),
        // A present key that is not an array reads as no points, the same as an absent one.
        .tripResetPointsMs = jsonNumberList(jsonField(v, "tripResetPointsMs")),
        .gaugeOpacity = jsonDouble(jsonField(v, "gaugeOpacity")),
    });
}

// Writes the members as they stand, without normalising or clamping them; fromJson does both when
// the values are read back.
nlohmann::ordered_json DirtbikeTripGaugeSettings::toJson() const {
    return {
        {"unit", enumToJson(unit)},
        {"style", enumToJson(style)},
        {"rollerStyle", enumToJson(rollerStyle)},
        {"tripResetPointsMs", tripResetPointsMs},
        {"gaugeOpacity", gaugeOpacity},
    };
}

const DirtbikeTripGaugeSettings& DirtbikeTripGaugeSettings::defaults() {
    static const DirtbikeTripGaugeSettings value;
    return value;
}

}  // namespace kestrovan
