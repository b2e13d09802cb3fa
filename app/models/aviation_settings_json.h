#pragma once

#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <QColor>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace kestrovan {

// Lenient readers shared by the overlay settings records, beside the general ones of json_values.h:
// a value of the wrong JSON type reads as absent, so the record keeps its default. None of them throws.

// A JSON boolean, else none (0 and "true" are not booleans).
std::optional<bool> jsonBool(const nlohmann::ordered_json& value);

// A JSON number truncated toward zero whose low 32 bits are ARGB (alpha in bits 24-31), else none.
std::optional<uint32_t> jsonArgb(const nlohmann::ordered_json& value);
std::optional<QColor> jsonColor(const nlohmann::ordered_json& value);

// The numbers of a JSON array in order, other elements skipped; anything but an array gives [].
std::vector<double> jsonNumberList(const nlohmann::ordered_json& value);

// The nested record under `key` read by its own reader when the value is a JSON object, else none.
template <typename Record>
std::optional<Record> jsonRecord(const nlohmann::ordered_json& object, const char* key) {
    const auto* nested = jsonObject(jsonField(object, key));
    if (!nested) return std::nullopt;
    return Record::fromJson(*nested);
}

// A colour as the 32-bit ARGB integer the settings files hold (each channel rounded to 8 bits).
nlohmann::ordered_json colorToJson(const QColor& color);

// One option of a settings object read by the reader for its type: a boolean, a number, a colour, an
// enumeration name (`fallback` for an unknown one) or a nested record read by its own reader. None
// keeps the default.
template <typename T>
std::optional<T> readSetting(const nlohmann::ordered_json& object, const char* key, const T& fallback) {
    if constexpr (std::is_same_v<T, bool>) {
        return jsonBool(jsonField(object, key));
    } else if constexpr (std::is_same_v<T, double>) {
        return jsonDouble(jsonField(object, key));
    } else if constexpr (std::is_same_v<T, QColor>) {
        return jsonColor(jsonField(object, key));
    } else if constexpr (std::is_enum_v<T>) {
        return enumByNameOr(jsonField(object, key), fallback);
    } else {
        return jsonRecord<T>(object, key);
    }
}

// One option as the settings files hold it.
template <typename T>
nlohmann::ordered_json writeSetting(const T& value) {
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

}  // namespace kestrovan
