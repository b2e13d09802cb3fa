/*
 * Keeps the limits of an airspeed scale consistent whenever they are changed or read. Loaded JSON
 * becomes a set of changes to the defaults, and every set of changes is merged first and
 * normalised afterwards, so limits are judged against the new scale and not the old one.
 */
#include "app/models/airspeed_bands.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

AirspeedBands AirspeedBands::copyWith(const Changes& c) const {
    AirspeedBands merged = *this;
    merged.min = c.min.value_or(min);
    merged.max = c.max.value_or(max);
    merged.whiteStart = c.whiteStart.value_or(whiteStart);
    merged.whiteEnd = c.whiteEnd.value_or(whiteEnd);
    merged.greenStart = c.greenStart.value_or(greenStart);
    merged.greenEnd = c.greenEnd.value_or(greenEnd);
    merged.yellowStart = c.yellowStart.value_or(yellowStart);
    merged.yellowEnd = c.yellowEnd.value_or(yellowEnd);
    merged.redStart = c.redStart.value_or(redStart);
    return merged.normalized();
}

AirspeedBands AirspeedBands::normalized() const {
    // Starts from the defaults, so a field added to the struct must be assigned here or each copy
    // would reset it.
    AirspeedBands n;
    n.min = std::clamp(min, 0.0, 450.0);
    // With min at most 450 the lower bound is at most 460, so the clamp's bounds stay in order. A
    // min of 300 with a max of 200 gives a max of 310.
    n.max = std::clamp(max, n.min + 10, 500.0);
    const auto within = [&](double v) { return std::clamp(v, n.min, n.max); };
    // An end before its start collapses the arc to zero length: moving whiteStart to 90 on the
    // defaults lifts whiteEnd from 85 to 90.
    const auto arcEnd = [&](double end, double start) { return std::clamp(within(end), start, n.max); };
    n.whiteStart = within(whiteStart);
    n.whiteEnd = arcEnd(whiteEnd, n.whiteStart);
    n.greenStart = within(greenStart);
    n.greenEnd = arcEnd(greenEnd, n.greenStart);
    n.yellowStart = within(yellowStart);
    n.yellowEnd = arcEnd(yellowEnd, n.yellowStart);
    n.redStart = within(redStart);
    return n;
}

AirspeedBands AirspeedBands::fromJson(const nlohmann::ordered_json& value) {
    const auto read = [&](const char* key) { return jsonDouble(jsonField(value, key)); };
    // A field that reads as no value keeps its default, still fitted to the scale: with only a max
    // of 100 stored, greenEnd drops from 145 to 100.
    return defaults().copyWith({
        .min = read("min"),
        .max = read("max"),
        .whiteStart = read("whiteStart"),
        .whiteEnd = read("whiteEnd"),
        .greenStart = read("greenStart"),
        .greenEnd = read("greenEnd"),
        .yellowStart = read("yellowStart"),
        .yellowEnd = read("yellowEnd"),
        .redStart = read("redStart"),
    });
}

nlohmann::ordered_json AirspeedBands::toJson() const {
    return {
        {"min", min},
        {"max", max},
        {"whiteStart", whiteStart},
        {"whiteEnd", whiteEnd},
        {"greenStart", greenStart},
        {"greenEnd", greenEnd},
        {"yellowStart", yellowStart},
        {"yellowEnd", yellowEnd},
        {"redStart", redStart},
    };
}

const AirspeedBands& AirspeedBands::defaults() {
    static const AirspeedBands value;
    return value;
}

}  // namespace kestrovan
