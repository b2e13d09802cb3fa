#pragma once

#include <QStringList>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace kestrovan {

// What the GPS repair did to a dataset's GPS stream.
struct TelemetryRepairSummary {
    int64_t totalSamples = 0;
    int64_t malformedSamplesRemoved = 0;
    int64_t startupSamplesExcluded = 0;
    int64_t hardOutlierSamplesRemoved = 0;
    int64_t interpolatedSamples = 0;
    int64_t heldSamples = 0;
    double repairedCoverageRatio = 0;
    double confidenceScore = 0;
    QStringList warnings;

    // None when `value` is not an object; a count or ratio that is not a number throws
    // TelemetryTypeError; "warnings" that is not an array gives no warnings.
    static std::optional<TelemetryRepairSummary> fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    bool operator==(const TelemetryRepairSummary&) const = default;
};

}  // namespace kestrovan
