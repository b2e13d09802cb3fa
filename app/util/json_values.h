#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace kestrovan {

// Lenient readers used by every record's fromJson. Neither ever throws.

// A JSON number as a whole number, its fraction dropped (1.9 -> 1); anything else is absent.
std::optional<int64_t> jsonInt(const nlohmann::ordered_json& value);

// A JSON number as a double; anything else is absent. Non-finite values never occur in JSON.
std::optional<double> jsonDouble(const nlohmann::ordered_json& value);

}  // namespace kestrovan
