/*
 * Checks the type of a JSON value before converting it to a boolean, colour or number list, and
 * writes colours back as integers.
 */
#include "app/models/aviation_settings_json.h"

#include "app/util/json_values.h"

namespace kestrovan {

std::optional<bool> jsonBool(const nlohmann::ordered_json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<uint32_t> jsonArgb(const nlohmann::ordered_json& value) {
    const auto whole = jsonInt(value);
    if (!whole) return std::nullopt;
    // Going through uint64_t keeps the low 32 bits of a negative number: -1 becomes 0xFFFFFFFF,
    // opaque white.
    return static_cast<uint32_t>(static_cast<uint64_t>(*whole) & 0xFFFFFFFFu);
}

std::optional<QColor> jsonColor(const nlohmann::ordered_json& value) {
    const auto argb = jsonArgb(value);
    if (!argb) return std::nullopt;
    // fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would ignore.
    return QColor::fromRgba(*argb);
}

std::vector<double> jsonNumberList(const nlohmann::ordered_json& value) {
    std::vector<double> numbers;
    if (!value.is_array()) return numbers;
    for (const auto& element : value) {
        // Skipped elements leave no gap, so later numbers move to lower indexes: [1, "a", 3] gives
        // {1, 3}.
        if (const auto number = jsonDouble(element)) numbers.push_back(*number);
    }
    return numbers;
}

nlohmann::ordered_json colorToJson(const QColor& color) {
    return static_cast<uint32_t>(color.rgba());
}

}  // namespace kestrovan
