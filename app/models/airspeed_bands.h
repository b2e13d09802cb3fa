#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

// Scale and coloured arcs of the airspeed indicator, in knots whatever unit the gauge shows.
struct AirspeedBands {
    double min = 40;
    double max = 200;
    double whiteStart = 48;
    double whiteEnd = 85;
    double greenStart = 60;
    double greenEnd = 145;
    double yellowStart = 145;
    double yellowEnd = 185;
    double redStart = 185;

    struct Changes {
        std::optional<double> min, max, whiteStart, whiteEnd, greenStart, greenEnd, yellowStart, yellowEnd, redStart;
    };
    // Merges the changes and normalises the result.
    AirspeedBands copyWith(const Changes& changes) const;

    // 0 <= min <= 450, min + 10 <= max <= 500, every limit within [min, max], each arc's end at or after its start.
    AirspeedBands normalized() const;

    static AirspeedBands fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const AirspeedBands& defaults();

    bool operator==(const AirspeedBands&) const = default;
};

}  // namespace kestrovan
