#pragma once

#include "app/models/overlay_settings_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

// Options of the endurance dash: which fields show, its theme, and the points where ODO and RT restart.
struct DirtbikeEnduranceSettings {
    bool showSpd = true;
    bool showAvg = true;
    bool showMax = true;
    bool showDst1 = true;
    bool showRt = true;
    bool showOdo = true;
    bool showClock = true;
    bool showOuterShell = true;
    double surfaceOpacity = 1.0;  // 0..1
    DirtbikeEnduranceColorTheme colorTheme = DirtbikeEnduranceColorTheme::classicLcd;
    std::vector<double> odoResetPointsMs;  // normalised
    std::vector<double> rtResetPointsMs;   // normalised
    // Time of day (seconds after midnight, 0..86399) the clock shows at telemetry position 0, in place of
    // the telemetry's own time of day.
    std::optional<int> clockStartTimeOfDaySecondsOverride;

    struct Changes {
        std::optional<bool> showSpd, showAvg, showMax, showDst1, showRt, showOdo, showClock, showOuterShell;
        std::optional<double> surfaceOpacity;
        std::optional<DirtbikeEnduranceColorTheme> colorTheme;
        std::optional<std::vector<double>> odoResetPointsMs;
        std::optional<std::vector<double>> rtResetPointsMs;
        std::optional<int64_t> clockStartTimeOfDaySecondsOverride;
        bool clearClockStartTimeOfDaySecondsOverride = false;  // wins over a given override
    };
    // Clamps surfaceOpacity and the clock override, normalises both reset lists, given or kept.
    DirtbikeEnduranceSettings copyWith(const Changes& changes) const;

    static DirtbikeEnduranceSettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;  // the clock override is written as null when there is none

    static const DirtbikeEnduranceSettings& defaults();

    bool operator==(const DirtbikeEnduranceSettings&) const = default;
};

}  // namespace kestrovan
