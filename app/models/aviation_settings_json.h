#pragma once

#include "app/util/json_values.h"

#include <QColor>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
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

}  // namespace kestrovan
