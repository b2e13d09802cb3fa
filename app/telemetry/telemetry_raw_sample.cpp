/*
 * Converts telemetry samples between JSON and TelemetryRawSample. parseRawSampleList walks a
 * stream and hands each object to fromJson, whose type errors pass through and end the whole list,
 * while toJson writes a single sample back.
 */
#include "app/telemetry/telemetry_raw_sample.h"

#include "app/telemetry/telemetry_errors.h"
#include "app/util/iso8601_date.h"

#include <QString>
#include <nlohmann/json.hpp>

namespace kestrovan {

TelemetryRawSample TelemetryRawSample::fromJson(const nlohmann::ordered_json& sample) {
    TelemetryRawSample out;
    // A missing or null time leaves cts at 0 instead of failing.
    if (const auto it = sample.find("cts"); it != sample.end() && !it->is_null()) {
        if (!it->is_number()) throw TelemetryTypeError("Telemetry sample \"cts\" must be a number");
        out.cts = it->get<double>();
    }
    if (const auto it = sample.find("value"); it != sample.end() && !it->is_null()) {
        if (!it->is_array()) throw TelemetryTypeError("Telemetry sample \"value\" must be an array");
        out.value.reserve(it->size());
        for (const auto& element : *it) {
            if (element.is_null()) {
                // A null keeps its place as 0 so that later slots do not shift: [1, null, 3]
                // becomes 1, 0, 3.
                out.value.push_back(0.0);
            } else if (element.is_number()) {
                out.value.push_back(element.get<double>());
            } else {
                throw TelemetryTypeError("Telemetry sample values must be numbers");
            }
        }
    }
    if (const auto it = sample.find("date"); it != sample.end()) {
        if (it->is_number()) {
            // A number is taken unchanged as epoch milliseconds; only text goes through the date
            // parser.
            out.date = it->get<double>();
        } else if (it->is_string()) {
            out.date = parseIso8601EpochMs(QString::fromStdString(it->get<std::string>()));
        }
    }
    return out;
}

nlohmann::ordered_json TelemetryRawSample::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["cts"] = cts;
    // The array is written even when empty, whereas the date is left out when unknown.
    auto& values = out["value"] = nlohmann::ordered_json::array();
    for (double v : value) values.push_back(v);
    if (date) out["date"] = *date;
    return out;
}

std::vector<TelemetryRawSample> parseRawSampleList(const nlohmann::ordered_json* list) {
    std::vector<TelemetryRawSample> out;
    if (list == nullptr || list->is_null()) return out;
    if (!list->is_array()) throw TelemetryTypeError("Telemetry stream must be an array");
    out.reserve(list->size());
    for (const auto& element : *list) {
        if (element.is_object()) out.push_back(TelemetryRawSample::fromJson(element));
    }
    return out;
}

}  // namespace kestrovan
