/*
 * Moves the GPS repair figures between the struct and ordered JSON, using the same key names in
 * both directions. Reading starts from a default summary and passes the numeric fields through one
 * helper, so a missing or null key keeps its default while a value of the wrong type throws.
 * Warnings are read more leniently, and writing puts out the full set of keys.
 */
#include "app/telemetry/telemetry_repair_summary.h"

#include "app/telemetry/telemetry_errors.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrovan {
namespace {

// Leaves target untouched when the key is absent or null, so the caller must have set its default
// first.
template <typename T>
void readNumber(const nlohmann::ordered_json& object, const char* key, T& target) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_number()) throw TelemetryTypeError(std::string("Repair summary \"") + key + "\" must be a number");
    if constexpr (std::is_integral_v<T>) {
        // A count written with a fraction is cut toward zero, so 12.9 becomes 12; a non-finite
        // value becomes 0.
        if (it->is_number_float()) {
            const double v = it->get<double>();
            target = std::isfinite(v) ? static_cast<T>(std::trunc(v)) : 0;
        } else {
            target = it->get<T>();
        }
    } else {
        target = it->get<T>();
    }
}

}  // namespace

std::optional<TelemetryRepairSummary> TelemetryRepairSummary::fromJson(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    TelemetryRepairSummary s;
    readNumber(value, "totalSamples", s.totalSamples);
    readNumber(value, "malformedSamplesRemoved", s.malformedSamplesRemoved);
    readNumber(value, "startupSamplesExcluded", s.startupSamplesExcluded);
    readNumber(value, "hardOutlierSamplesRemoved", s.hardOutlierSamplesRemoved);
    readNumber(value, "interpolatedSamples", s.interpolatedSamples);
    readNumber(value, "heldSamples", s.heldSamples);
    readNumber(value, "repairedCoverageRatio", s.repairedCoverageRatio);
    readNumber(value, "confidenceScore", s.confidenceScore);
    if (const auto it = value.find("warnings"); it != value.end() && it->is_array()) {
        for (const auto& w : *it) {
            // Entries that are not strings are skipped without an error.
            if (w.is_string()) s.warnings.append(QString::fromStdString(w.get<std::string>()));
        }
    }
    return s;
}

nlohmann::ordered_json TelemetryRepairSummary::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["totalSamples"] = totalSamples;
    out["malformedSamplesRemoved"] = malformedSamplesRemoved;
    out["startupSamplesExcluded"] = startupSamplesExcluded;
    out["hardOutlierSamplesRemoved"] = hardOutlierSamplesRemoved;
    out["interpolatedSamples"] = interpolatedSamples;
    out["heldSamples"] = heldSamples;
    out["repairedCoverageRatio"] = repairedCoverageRatio;
    out["confidenceScore"] = confidenceScore;
    // Assigning the array first means an empty list is still written as []. No key may be added to
    // out while list is in use: ordered_json keeps its members in a vector, which can move them
    // when it grows.
    auto& list = out["warnings"] = nlohmann::ordered_json::array();
    for (const auto& w : warnings) list.push_back(w.toStdString());
    return out;
}

}  // namespace kestrovan
