#pragma once

// Small reading and writing helpers shared by the text title records' JSON forms. Include only from
// .cpp files: it pulls in the full JSON header.

#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <algorithm>
#include <type_traits>

namespace kestrovan::textjson {

using nlohmann::ordered_json;

inline const ordered_json& field(const ordered_json& object, const char* key) { return jsonField(object, key); }

inline std::optional<QString> stringValue(const ordered_json& value) {
    const auto text = jsonString(value);
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

inline QString stringOr(const ordered_json& value, const QString& fallback) {
    return stringValue(value).value_or(fallback);
}

inline int clampedInt(const ordered_json& value, int fallback, int64_t low, int64_t high) {
    const auto read = jsonInt(value);
    if (!read) return fallback;
    return static_cast<int>(std::clamp<int64_t>(*read, low, high));
}

inline double realOr(const ordered_json& value, double fallback) { return jsonDouble(value).value_or(fallback); }

inline double clampedReal(const ordered_json& value, double fallback, double low, double high) {
    return std::clamp(realOr(value, fallback), low, high);
}

inline ordered_json stringJson(const QString& text) { return text.toStdString(); }

// JSON null for none; otherwise the value as a string, a name, a real, an integer or a record.
template <typename T>
ordered_json optionalJson(const std::optional<T>& value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, QString>) {
        return stringJson(*value);
    } else if constexpr (std::is_enum_v<T>) {
        return enumToJson(*value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return ordered_json(static_cast<double>(*value));
    } else if constexpr (std::is_integral_v<T>) {
        return ordered_json(static_cast<int64_t>(*value));
    } else {
        return value->toJson();
    }
}

// Writes the key only when the value is present.
template <typename T>
void putIfSet(ordered_json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = optionalJson(value);
}

template <typename T>
ordered_json listJson(const std::vector<T>& items) {
    ordered_json array = ordered_json::array();
    for (const auto& item : items) array.push_back(item.toJson());
    return array;
}

}  // namespace kestrovan::textjson
