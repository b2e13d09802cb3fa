#pragma once

// Member lookups shared by the two readers of the telemetry document (the tree reader and the
// streaming reader): both must refuse the same wrong types with the same messages.

#include "app/telemetry/telemetry_errors.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace kestrovan {

// Above this many samples a dense stream (accelerometer, gyroscope) is thinned when read.
inline constexpr std::size_t kDenseStreamLimit = 90000;

// The object under `key`, or null when absent or null; any other type is refused.
inline const nlohmann::ordered_json* telemetryObjectMember(const nlohmann::ordered_json& parent, const char* key,
                                                           const char* what) {
    const auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return nullptr;
    if (!it->is_object()) throw TelemetryTypeError(std::string("Telemetry \"") + what + "\" must be an object");
    return &*it;
}

inline const nlohmann::ordered_json* telemetryMember(const nlohmann::ordered_json* parent, const char* key) {
    if (parent == nullptr) return nullptr;
    const auto it = parent->find(key);
    return it == parent->end() ? nullptr : &*it;
}

// The number under `key` of the video block, `fallback` when absent or null.
inline double telemetryNumberOr(const nlohmann::ordered_json* parent, const char* key, double fallback) {
    const auto* value = telemetryMember(parent, key);
    if (value == nullptr || value->is_null()) return fallback;
    if (!value->is_number()) throw TelemetryTypeError(std::string("Telemetry video \"") + key + "\" must be a number");
    return value->get<double>();
}

}  // namespace kestrovan
