/*
 * Reads values out of parsed JSON in two ways: the lenient readers answer a wrong type with an
 * absent result, while the strict ones throw the library's type error. Member lookups go through
 * jsonField, and the strict readers add presentJsonMember on top to treat null as missing before
 * they check the type. Returned pointers and references lead into the caller's document, or to a
 * constant kept here, so the document must outlive them and stay unmodified while they are used.
 */
#include "app/util/json_values.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace kestrovan {

std::optional<int64_t> jsonInt(const nlohmann::ordered_json& value) {
    if (value.is_number_integer()) {
        // The library counts unsigned values as integers too, and they can exceed the signed
        // range. Comparing before the cast saturates them: 18446744073709551615 becomes
        // 9223372036854775807 instead of turning negative.
        if (value.is_number_unsigned()) {
            const auto u = value.get<uint64_t>();
            return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(u);
        }
        return value.get<int64_t>();
    }
    if (value.is_number_float()) return wholeNumberOfReal(value.get<double>());
    return std::nullopt;
}

std::optional<int64_t> wholeNumberOfReal(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    // Casting a double outside the int64_t range is undefined behaviour. The bound lies slightly
    // inside that range, so every value that reaches the cast fits.
    if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

std::optional<double> jsonDouble(const nlohmann::ordered_json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

const nlohmann::ordered_json& jsonField(const nlohmann::ordered_json& object, const char* key) {
    // Static, so the returned reference stays valid after the call; all failed lookups share this
    // one null.
    static const nlohmann::ordered_json absent;
    if (!object.is_object()) return absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

std::optional<std::string> jsonString(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

const nlohmann::ordered_json* jsonObject(const nlohmann::ordered_json& value) {
    return value.is_object() ? &value : nullptr;
}

// The pointers refer to elements inside the given array, so never pass a temporary whose result is
// kept.
std::vector<const nlohmann::ordered_json*> jsonObjectElements(const nlohmann::ordered_json& value) {
    std::vector<const nlohmann::ordered_json*> elements;
    if (!value.is_array()) return elements;
    for (const auto& element : value) {
        if (element.is_object()) elements.push_back(&element);
    }
    return elements;
}

// When a name occurs twice the first position wins. enumByName casts this index straight to the
// enumeration, so the order of the names must match values counting up from zero.
std::optional<std::size_t> jsonNameIndex(std::span<const std::string_view> names, const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    return std::nullopt;
}

// Builds the message by hand so that it names the key, and keeps the library's id 302 so that
// callers can catch it like the library's own type errors.
void throwJsonMemberType(const char* key, const char* expected, const nlohmann::ordered_json& value) {
    throw nlohmann::ordered_json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + value.type_name() + " (key \"" + key + "\")", nullptr);
}

void requireJsonObject(const nlohmann::ordered_json& value, const char* what) {
    if (!value.is_object()) throwJsonMemberType(what, "object", value);
}

const nlohmann::ordered_json& requiredJsonObject(const nlohmann::ordered_json& answer, const char* key) {
    const nlohmann::ordered_json& value = jsonField(answer, key);
    // A missing key arrives here as null, so the error for an absent "data" reads: type must be
    // object, but is null (key "data").
    requireJsonObject(value, key);
    return value;
}

const nlohmann::ordered_json* presentJsonMember(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json& value = jsonField(object, key);
    // When the outer value is not an object, this also gives null, so the strict readers report an
    // absent member instead of throwing. Callers that need the outer type enforced must call
    // requireJsonObject on it first.
    return value.is_null() ? nullptr : &value;
}

std::optional<QString> strictJsonText(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json* value = presentJsonMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throwJsonMemberType(key, "string", *value);
    // An empty string is still a present value and stays distinct from an absent one.
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<bool> strictJsonBool(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json* value = presentJsonMember(object, key);
    if (!value) return std::nullopt;
    // Nothing is converted: 0, 1 and "true" all throw.
    if (!value->is_boolean()) throwJsonMemberType(key, "boolean", *value);
    return value->get<bool>();
}

std::optional<double> strictJsonNumber(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json* value = presentJsonMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) throwJsonMemberType(key, "number", *value);
    return value->get<double>();
}

std::optional<int64_t> strictJsonWholeNumber(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json* value = presentJsonMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) throwJsonMemberType(key, "number", *value);
    // The type is checked first because jsonInt alone would report a text as absent and hide the
    // mismatch. A value of 2.7 gives 2.
    return jsonInt(*value);
}

const nlohmann::ordered_json* strictJsonObject(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json* value = presentJsonMember(object, key);
    // A null pointer skips the check and is returned as it is, so callers must test the result
    // before using it.
    if (value && !value->is_object()) throwJsonMemberType(key, "object", *value);
    return value;
}

const nlohmann::ordered_json* strictJsonArray(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json* value = presentJsonMember(object, key);
    // Only the container is checked; its elements may be of any type.
    if (value && !value->is_array()) throwJsonMemberType(key, "array", *value);
    return value;
}

const nlohmann::ordered_json& strictJsonObjectOrEmpty(const nlohmann::ordered_json& object, const char* key) {
    // Static because a reference to it is returned; a local object would be gone by the time the
    // caller reads it.
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    const nlohmann::ordered_json* value = strictJsonObject(object, key);
    return value ? *value : empty;
}

}  // namespace kestrovan
