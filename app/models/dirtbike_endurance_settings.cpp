/*
 * Builds, loads and saves the options of the endurance dash. The record is plain data, and both
 * ways of changing it meet in copyWith: callers pass a set of optional changes, while fromJson
 * fills such a set from JSON and applies it to defaults(). Loaded values therefore get the same
 * limits as edited ones. toJson writes the fields under the key names that fromJson reads, so a
 * renamed key must change in both.
 */
#include "app/models/dirtbike_endurance_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/models/reset_points.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

namespace {
constexpr int64_t kLastSecondOfDay = 86399;
}

// An empty optional in the changes means that the current value is kept; the result is a new
// record and this one stays untouched. A field left out of the returned list would silently fall
// back to its initializer in the header, so a new field must be added here too.
DirtbikeEnduranceSettings DirtbikeEnduranceSettings::copyWith(const Changes& c) const {
    std::optional<int> clockOverride;
    if (!c.clearClockStartTimeOfDaySecondsOverride) {
        std::optional<int64_t> chosen = c.clockStartTimeOfDaySecondsOverride;
        // Without a new or a current override, chosen stays empty and so does the result.
        if (!chosen && clockStartTimeOfDaySecondsOverride) chosen = *clockStartTimeOfDaySecondsOverride;
        // The clamp runs in 64 bits before the cast, so a huge number ends at the limit instead of
        // being cut down by the narrowing: 90000 becomes 86399 and -5 becomes 0.
        if (chosen) clockOverride = static_cast<int>(std::clamp<int64_t>(*chosen, 0, kLastSecondOfDay));
    }
    return {
        .showSpd = c.showSpd.value_or(showSpd),
        .showAvg = c.showAvg.value_or(showAvg),
        .showMax = c.showMax.value_or(showMax),
        .showDst1 = c.showDst1.value_or(showDst1),
        .showRt = c.showRt.value_or(showRt),
        .showOdo = c.showOdo.value_or(showOdo),
        .showClock = c.showClock.value_or(showClock),
        .showOuterShell = c.showOuterShell.value_or(showOuterShell),
        .surfaceOpacity = std::clamp(c.surfaceOpacity.value_or(surfaceOpacity), 0.0, 1.0),
        .colorTheme = c.colorTheme.value_or(colorTheme),
        .odoResetPointsMs = normalizeResetPoints(c.odoResetPointsMs.value_or(odoResetPointsMs)),
        .rtResetPointsMs = normalizeResetPoints(c.rtResetPointsMs.value_or(rtResetPointsMs)),
        .clockStartTimeOfDaySecondsOverride = clockOverride,
    };
}

DirtbikeEnduranceSettings DirtbikeEnduranceSettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    const auto flag = [&](const char* key) { return jsonBool(jsonField(v, key)); };
    return d.copyWith({
        .showSpd = flag("showSpd"),
        .showAvg = flag("showAvg"),
        .showMax = flag("showMax"),
        .showDst1 = flag("showDst1"),
        .showRt = flag("showRt"),
        .showOdo = flag("showOdo"),
        .showClock = flag("showClock"),
        .showOuterShell = flag("showOuterShell"),
        .surfaceOpacity = jsonDouble(jsonField(v, "surfaceOpacity")),
        .colorTheme = enumByNameOr(jsonField(v, "colorTheme"), d.colorTheme),
        .odoResetPointsMs = jsonNumberList(jsonField(v, "odoResetPointsMs")),
        .rtResetPointsMs = jsonNumberList(jsonField(v, "rtResetPointsMs")),
        .clockStartTimeOfDaySecondsOverride = jsonInt(jsonField(v, "clockStartTimeOfDaySecondsOverride")),
    });
}

nlohmann::ordered_json DirtbikeEnduranceSettings::toJson() const {
    return {
        {"showSpd", showSpd},
        {"showAvg", showAvg},
        {"showMax", showMax},
        {"showDst1", showDst1},
        {"showRt", showRt},
        {"showOdo", showOdo},
        {"showClock", showClock},
        {"showOuterShell", showOuterShell},
        {"surfaceOpacity", surfaceOpacity},
        {"colorTheme", enumToJson(colorTheme)},
        {"odoResetPointsMs", odoResetPointsMs},
        {"rtResetPointsMs", rtResetPointsMs},
        {"clockStartTimeOfDaySecondsOverride",
         clockStartTimeOfDaySecondsOverride ? nlohmann::ordered_json(*clockStartTimeOfDaySecondsOverride) : nlohmann::ordered_json()},
    };
}

const DirtbikeEnduranceSettings& DirtbikeEnduranceSettings::defaults() {
    static const DirtbikeEnduranceSettings value;
    return value;
}

}  // namespace kestrovan
