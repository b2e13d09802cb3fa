#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace kestrovan {

// One sample of a telemetry stream: its time in ms from the start of the recording, its values by
// slot and, when known, its wall-clock date in epoch milliseconds.
struct TelemetryRawSample {
    double cts = 0;
    std::vector<double> value;
    std::optional<double> date;

    // Throws TelemetryTypeError for a wrong JSON type ("cts" not a number, a value element neither
    // number nor null); a "date" of another type simply gives no date.
    static TelemetryRawSample fromJson(const nlohmann::ordered_json& sample);
    nlohmann::ordered_json toJson() const;

    bool operator==(const TelemetryRawSample&) const = default;
};

// Samples of a stream: absent or null gives none; elements that are not objects are skipped; a
// value other than an array throws TelemetryTypeError.
std::vector<TelemetryRawSample> parseRawSampleList(const nlohmann::ordered_json* list);

}  // namespace kestrovan
