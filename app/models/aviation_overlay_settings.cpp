#include "app/models/aviation_overlay_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>
#include <type_traits>

namespace kestrovan {

namespace {

// The limits of the field table.
template <typename T>
T asGiven(T value) {
    return value;
}
double unitRange(double value) { return std::clamp(value, 0.0, 1.0); }

// One field read from the settings object by the reader for its type; none keeps the default.
template <typename T>
std::optional<T> readField(const nlohmann::ordered_json& object, const char* key, const T& fallback) {
    const nlohmann::ordered_json& value = jsonField(object, key);
    if constexpr (std::is_same_v<T, bool>) {
        return jsonBool(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return jsonDouble(value);
    } else if constexpr (std::is_same_v<T, QColor>) {
        return jsonColor(value);
    } else if constexpr (std::is_enum_v<T>) {
        return enumByNameOr(value, fallback);
    } else if constexpr (std::is_same_v<T, MapOverlaySettings>) {
        // The map reader always answers (its defaults for a missing object) and may throw on a wrong type.
        return MapOverlaySettings::fromJson(value);
    } else {
        return jsonRecord<T>(object, key);
    }
}

template <typename T>
nlohmann::ordered_json writeField(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        return value;
    } else if constexpr (std::is_same_v<T, QColor>) {
        return colorToJson(value);
    } else if constexpr (std::is_enum_v<T>) {
        return enumToJson(value);
    } else {
        return value.toJson();
    }
}

}  // namespace

AviationOverlaySettings AviationOverlaySettings::copyWith(const Changes& c) const {
#define KESTROVAN_COPY_FIELD(Type, name, fallback, limit) .name = limit(c.name.value_or(name)),
    return {KESTROVAN_AVIATION_OVERLAY_FIELDS(KESTROVAN_COPY_FIELD)};
#undef KESTROVAN_COPY_FIELD
}

AviationOverlaySettings AviationOverlaySettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
#define KESTROVAN_READ_FIELD(Type, name, fallback, limit) .name = readField<Type>(v, #name, d.name),
    return d.copyWith({KESTROVAN_AVIATION_OVERLAY_FIELDS(KESTROVAN_READ_FIELD)});
#undef KESTROVAN_READ_FIELD
}

nlohmann::ordered_json AviationOverlaySettings::toJson() const {
#define KESTROVAN_WRITE_FIELD(Type, name, fallback, limit) {#name, writeField(name)},
    return {KESTROVAN_AVIATION_OVERLAY_FIELDS(KESTROVAN_WRITE_FIELD)};
#undef KESTROVAN_WRITE_FIELD
}

const AviationOverlaySettings& AviationOverlaySettings::defaults() {
    static const AviationOverlaySettings value;
    return value;
}

}  // namespace kestrovan
