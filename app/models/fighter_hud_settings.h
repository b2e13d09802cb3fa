#pragma once

#include "app/models/overlay_settings_enums.h"

#include <QColor>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Options of the fighter head-up display.
struct FighterHudSettings {
    QColor hudColor = QColor::fromRgba(0xFF62FF8A);
    bool hudGlowEnabled = true;
    double hudGlowStrength = 0.45;  // 0..1
    HudSpeedUnit hudSpeedUnit = HudSpeedUnit::knots;
    HudAltitudeUnit hudAltitudeUnit = HudAltitudeUnit::feet;
    bool hudShowCardinals = true;
    bool hudShowDigitalHeading = true;
    bool hudShowTrendMarkers = true;

    struct Changes {
        std::optional<QColor> hudColor;
        std::optional<bool> hudGlowEnabled;
        std::optional<double> hudGlowStrength;
        std::optional<HudSpeedUnit> hudSpeedUnit;
        std::optional<HudAltitudeUnit> hudAltitudeUnit;
        std::optional<bool> hudShowCardinals, hudShowDigitalHeading, hudShowTrendMarkers;
    };
    // Clamps hudGlowStrength, given or kept.
    FighterHudSettings copyWith(const Changes& changes) const;

    // Reads its keys from the overlay settings document; other keys are left to the other families.
    static FighterHudSettings fromJson(const nlohmann::ordered_json& document);
    nlohmann::ordered_json toJson() const;

    static const FighterHudSettings& defaults();

    bool operator==(const FighterHudSettings&) const = default;
};

}  // namespace kestrovan
