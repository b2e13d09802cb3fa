#pragma once

#include <QString>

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

// Strict readers for the answers of our own services, where a value of the wrong type means the
// answer is not what the client expects. A member that is missing or null is absent; a member of
// another type throws the JSON library's type_error 302 ("type must be string, but is number
// (key "title")"), which the callers turn into their "could not be read" message.

// Throws that type_error for the member `key` holding `value` where `expected` belongs.
[[noreturn]] void throwJsonMemberType(const char* key, const char* expected, const nlohmann::ordered_json& value);
// Throws it, naming `what`, unless `value` is an object.
void requireJsonObject(const nlohmann::ordered_json& value, const char* what);
// The object under `key`; throws unless `answer` is an object holding one there (missing included).
const nlohmann::ordered_json& requiredJsonObject(const nlohmann::ordered_json& answer, const char* key);
// The member under `key`, or null when it is missing or null.
const nlohmann::ordered_json* presentJsonMember(const nlohmann::ordered_json& object, const char* key);
std::optional<QString> strictJsonText(const nlohmann::ordered_json& object, const char* key);
std::optional<bool> strictJsonBool(const nlohmann::ordered_json& object, const char* key);
std::optional<double> strictJsonNumber(const nlohmann::ordered_json& object, const char* key);
// Any number, its fraction dropped toward zero and saturated as jsonInt does.
std::optional<int64_t> strictJsonWholeNumber(const nlohmann::ordered_json& object, const char* key);
// The object or array under `key`, or null when it is missing or null.
const nlohmann::ordered_json* strictJsonObject(const nlohmann::ordered_json& object, const char* key);
const nlohmann::ordered_json* strictJsonArray(const nlohmann::ordered_json& object, const char* key);
// The object under `key`, or an empty object when it is missing or null.
const nlohmann::ordered_json& strictJsonObjectOrEmpty(const nlohmann::ordered_json& object, const char* key);

}  // namespace kestrovan
