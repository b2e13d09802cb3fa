#pragma once

// The reading and writing rules shared by every record of the project document. Readers accept any
// JSON object and fill defaults; only a value of an impossible type for a text field (or one of the
// few strict fields) throws JsonTypeError, which ends the read of the whole document.

#include "app/util/enum_names.h"
#include "app/util/json_type_error.h"
#include "app/util/json_values.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan::recordjson {

using Json = nlohmann::ordered_json;

// Identifier: absent or null gives a new generateId(); anything but text throws.
QString readId(const Json& object, const char* key);
// Text: absent or null gives `fallback`; anything but text throws.
QString readText(const Json& object, const char* key, const QString& fallback = {});
std::optional<QString> readOptionalText(const Json& object, const char* key);
// A whole number saturated to int's range.
int saturatedInt(int64_t value);
// Whole numbers: any JSON number with its fraction dropped, saturated to the type's range.
int readInt(const Json& object, const char* key, int fallback);
int64_t readInt64(const Json& object, const char* key, int64_t fallback);
std::optional<int64_t> readOptionalInt64(const Json& object, const char* key);
// Doubles: any finite JSON number.
double readDouble(const Json& object, const char* key, double fallback);
std::optional<double> readOptionalDouble(const Json& object, const char* key);
// A finite number, or text holding one (surrounding blanks allowed).
std::optional<double> numberOrNumericText(const Json& value);
// Booleans of the lenient kinds.
bool readTrueUnlessFalse(const Json& object, const char* key);
bool readTrueOnlyIfTrue(const Json& object, const char* key);
// Booleans that must be a boolean or null; anything else throws.
std::optional<bool> readStrictBool(const Json& object, const char* key);
// Whole numbers that must be a number or null; anything else throws.
std::optional<int64_t> readStrictInt(const Json& object, const char* key);

// A list of records: not an array gives an empty list; entries that are not objects are skipped.
template <typename T>
std::vector<T> readList(const Json& object, const char* key) {
    std::vector<T> out;
    const Json& value = jsonField(object, key);
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (const Json& entry : value)
        if (entry.is_object()) out.push_back(T::fromJson(entry));
    return out;
}

template <typename T>
Json writeList(const std::vector<T>& items) {
    Json out = Json::array();
    for (const T& item : items) out.push_back(item.toJson());
    return out;
}

// A double as JSON: non-finite values become null (the reader then takes the default).
Json number(double value);
Json text(const QString& value);
// Puts the key only for a present, finite value (absent reads back the same).
void putIfFinite(Json& object, const char* key, const std::optional<double>& value);
Json optionalText(const std::optional<QString>& value);  // null when absent

// Enumerations are written by name and read by exact name (names in EnumNames<E>); a value that is
// not text or matches no name gives nothing.
template <typename E>
std::optional<E> readEnum(const Json& value) {
    return enumByName<E>(EnumNames<E>::names, value);
}

template <typename E>
Json nameJson(E value) {
    return std::string(toName(value));
}

// Deep comparison in which objects are equal by key set and values, whatever their order; numbers
// compare by value, so a NaN never occurs (JSON has none).
bool equivalent(const Json& a, const Json& b);
// A hash that agrees with `equivalent`: object entries contribute independently of their order.
size_t equivalenceHash(const Json& value, size_t seed = 0);

// Hash of a double that agrees with ==: 0.0 and -0.0 hash alike.
size_t hashDouble(double value, size_t seed = 0);

}  // namespace kestrovan::recordjson
