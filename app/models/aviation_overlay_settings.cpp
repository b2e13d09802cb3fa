#include "app/models/aviation_overlay_settings.h"

namespace kestrovan {

AviationOverlaySettings AviationOverlaySettings::fromJson(const nlohmann::ordered_json& value) {
    AviationOverlaySettings settings;
    if (value.is_object()) settings.document_ = value;
    return settings;
}

const AviationOverlaySettings& AviationOverlaySettings::defaults() {
    static const AviationOverlaySettings value;
    return value;
}

}  // namespace kestrovan
