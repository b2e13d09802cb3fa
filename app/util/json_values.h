#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan {

// Lenient readers used by every record's fromJson. None of them ever throws.

// A JSON number as a whole number, its fraction dropped (1.9 -> 1); anything else is absent.
std::optional<int64_t> jsonInt(const nlohmann::ordered_json& value);

// A real as a whole number, its fraction dropped toward zero and saturated beyond about ±9.2e18;
// absent for NaN and infinities. The JSON and the channel readers share this rule.
std::optional<int64_t> wholeNumberOfReal(double value);

// A JSON number as a double; anything else is absent. Non-finite values never occur in JSON.
std::optional<double> jsonDouble(const nlohmann::ordered_json& value);

// The value under a key of an object; a JSON null when the key is missing or the value is no object.
const nlohmann::ordered_json& jsonField(const nlohmann::ordered_json& object, const char* key);

// A JSON string's text (UTF-8); anything else is absent.
std::optional<std::string> jsonString(const nlohmann::ordered_json& value);

// The value itself when it is a JSON object, else null.
const nlohmann::ordered_json* jsonObject(const nlohmann::ordered_json& value);

// The elements of a JSON array that are objects, in order; empty when the value is no array.
std::vector<const nlohmann::ordered_json*> jsonObjectElements(const nlohmann::ordered_json& value);

// Converts each object element of a JSON array, skipping every other element.
template <typename T, typename Convert>
std::vector<T> jsonObjectList(const nlohmann::ordered_json& value, Convert convert) {
    std::vector<T> result;
    for (const nlohmann::ordered_json* element : jsonObjectElements(value)) result.push_back(convert(*element));
    return result;
}

// Position of the name that equals a JSON string exactly; absent for a non-string or no match.
std::optional<std::size_t> jsonNameIndex(std::span<const std::string_view> names, const nlohmann::ordered_json& value);

// An enumeration value by its JSON name, given the names in declaration order.
template <typename E, std::size_t N>
std::optional<E> enumByName(const std::array<std::string_view, N>& names, const nlohmann::ordered_json& value) {
    const auto index = jsonNameIndex(std::span<const std::string_view>(names.data(), N), value);
    if (!index) return std::nullopt;
    return static_cast<E>(*index);
}

}  // namespace kestrovan
