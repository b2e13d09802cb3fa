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
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        const double t = std::trunc(d);
        if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(t);
    }
    return std::nullopt;
}

std::optional<double> jsonDouble(const nlohmann::ordered_json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace kestrovan
