#include "app/util/json_values.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kestrovan {

std::optional<int64_t> jsonInt(const nlohmann::ordered_json& value) {
    if (value.is_number_integer()) {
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

std::vector<const nlohmann::ordered_json*> jsonObjectElements(const nlohmann::ordered_json& value) {
    std::vector<const nlohmann::ordered_json*> elements;
    if (!value.is_array()) return elements;
    for (const auto& element : value) {
        if (element.is_object()) elements.push_back(&element);
    }
    return elements;
}

std::optional<std::size_t> jsonNameIndex(std::span<const std::string_view> names, const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    return std::nullopt;
}

}  // namespace kestrovan
