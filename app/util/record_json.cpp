/*
 * Reads and writes single JSON fields for records, and compares and hashes whole values. Readers
 * differ in how they treat a wrong type: some fall back, while the text and strict ones throw, so
 * the choice of reader decides whether a damaged field is an error. Writers keep non-finite
 * numbers out of the output. equivalent and equivalenceHash belong together: values that compare
 * equal must hash equal, so a change to one needs a matching change to the other.
 */
#include "app/util/record_json.h"

#include "app/util/generate_id.h"
#include "app/util/json_values.h"

#include <QHashFunctions>

#include <cmath>
#include <limits>

namespace kestrovan::recordjson {
namespace {

[[noreturn]] void throwTypeError(const char* key, const char* expected, const Json& value) {
    throw JsonTypeError(std::string("\"") + key + "\" must be " + expected + ", found " + value.type_name());
}

}  // namespace

// Null means no value, but another type throws; readId and readText inherit this, so their
// replacements cover null only and never hide a wrong type.
std::optional<QString> readOptionalText(const Json& object, const char* key) {
    const Json& value = jsonField(object, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throwTypeError(key, "text", value);
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// A new id is generated on each call without a stored one, so reading the same record twice gives
// two different ids.
QString readId(const Json& object, const char* key) {
    auto id = readOptionalText(object, key);
    return id ? *id : generateId();
}

QString readText(const Json& object, const char* key, const QString& fallback) {
    auto value = readOptionalText(object, key);
    return value ? *value : fallback;
}

// Clamps because a plain cast would wrap: 3000000000 becomes 2147483647 rather than a negative
// number.
int saturatedInt(int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int readInt(const Json& object, const char* key, int fallback) {
    const auto value = jsonInt(jsonField(object, key));
    return value ? saturatedInt(*value) : fallback;
}

int64_t readInt64(const Json& object, const char* key, int64_t fallback) {
    return jsonInt(jsonField(object, key)).value_or(fallback);
}

std::optional<int64_t> readOptionalInt64(const Json& object, const char* key) {
    return jsonInt(jsonField(object, key));
}

double readDouble(const Json& object, const char* key, double fallback) {
    return jsonDouble(jsonField(object, key)).value_or(fallback);
}

std::optional<double> readOptionalDouble(const Json& object, const char* key) {
    return jsonDouble(jsonField(object, key));
}

std::optional<double> numberOrNumericText(const Json& value) {
    if (value.is_number()) return jsonDouble(value);
    if (!value.is_string()) return std::nullopt;
    bool ok = false;
    const double parsed = QString::fromStdString(value.get_ref<const std::string&>()).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

// Only a stored false gives false; null, text or the number 0 count as true. readTrueOnlyIfTrue is
// the opposite, giving false for everything but a stored true.
bool readTrueUnlessFalse(const Json& object, const char* key) {
    const Json& value = jsonField(object, key);
    return !(value.is_boolean() && !value.get<bool>());
}

bool readTrueOnlyIfTrue(const Json& object, const char* key) {
    const Json& value = jsonField(object, key);
    return value.is_boolean() && value.get<bool>();
}

std::optional<bool> readStrictBool(const Json& object, const char* key) {
    const Json& value = jsonField(object, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) throwTypeError(key, "a boolean", value);
    return value.get<bool>();
}

// Strict about the type alone: a number still goes through jsonInt, whose empty answer is passed
// on.
std::optional<int64_t> readStrictInt(const Json& object, const char* key) {
    const Json& value = jsonField(object, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_number()) throwTypeError(key, "a number", value);
    return jsonInt(value);
}

// JSON has no form for NaN or infinity, so they are stored as null.
Json number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// A missing or non-finite value leaves the object untouched, including anything already stored
// under the key.
void putIfFinite(Json& object, const char* key, const std::optional<double>& value) {
    if (value && std::isfinite(*value)) object[key] = *value;
}

Json text(const QString& value) {
    return value.toStdString();
}

Json optionalText(const std::optional<QString>& value) {
    return value ? text(*value) : Json(nullptr);
}

bool equivalent(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) return a == b;  // compares across integer and float forms
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // With equal sizes and unique keys, finding each key of `a` in `b` is enough. Looking up
        // by key makes the order of entries irrelevant.
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !equivalent(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!equivalent(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

size_t hashDouble(double value, size_t seed) {
    // 0.0 and -0.0 compare equal, so both are hashed as 0.0.
    return qHash(value == 0.0 ? 0.0 : value, seed);
}

size_t equivalenceHash(const Json& value, size_t seed) {
    switch (value.type()) {
    case Json::value_t::null: return qHash(0, seed);
    case Json::value_t::boolean: return qHash(value.get<bool>() ? 3 : 2, seed);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // All number forms are hashed as double because 1 and 1.0 are equivalent. Large integers that
    // round to the same double merely share a hash.
    case Json::value_t::number_float: return hashDouble(value.get<double>(), seed);
    case Json::value_t::string: return qHash(QByteArrayView(value.get_ref<const std::string&>()), seed);
    case Json::value_t::array: {
        size_t h = qHash(value.size(), seed);
        // Each entry's hash seeds the next, so the order of an array counts.
        for (const Json& entry : value) h = equivalenceHash(entry, h);
        return h;
    }
    case Json::value_t::object: {
        size_t sum = 0;  // order-independent: entries are summed
        // The key's hash seeds its value's hash, tying the two together: {"a":1,"b":2} and
        // {"a":2,"b":1} feed different pairs into the sum. The caller's seed is mixed in once,
        // after the loop.
        for (auto it = value.begin(); it != value.end(); ++it)
            sum += equivalenceHash(it.value(), qHash(QByteArrayView(it.key()), 0));
        return qHashMulti(seed, value.size(), sum);
    }
    default: return seed;
    }
}

}  // namespace kestrovan::recordjson
