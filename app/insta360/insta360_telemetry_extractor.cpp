/*
 * Carries GPS samples from a camera file's trailer into the app's telemetry JSON, and turns such
 * JSON text into a TelemetryDataset. Extraction parses the trailer, stops if there are no samples,
 * and takes the duration from the first and last ones. Reading back accepts only a JSON object.
 */
#include "app/insta360/insta360_telemetry_extractor.h"

#include "app/util/bounded_json.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

// `samples` must not be empty, since the first and last are read unchecked; the extractor below
// tests hasSamples before calling. Times count from the first sample: epochs 5000 and 7500 give
// cts 0 and 2500.
nlohmann::ordered_json insta360SamplesToTelemetryJson(const std::vector<Insta360GpsSample>& samples,
                                                      double durationSeconds) {
    using json = nlohmann::ordered_json;
    const int64_t t0 = samples.front().epochMs;
    json gps = json::array();
    for (const auto& s : samples) {
        gps.push_back(json{{"cts", double(s.epochMs - t0)},
                           {"date", double(s.epochMs)},
                           {"value", {s.latitude, s.longitude, finiteOrZero(s.altitude), finiteOrZero(s.speed),
                                      finiteOrZero(s.course)}}});
    }
    const double lastSeconds = double(samples.back().epochMs - t0) / 1000.0;
    json doc = json::object();
    // The duration is never shorter than the last sample's time: 2.0 s given and 2.5 s of samples
    // yields 2.5.
    doc["video"] = {{"duration", std::max(durationSeconds, lastSeconds)}, {"frameRate", 59.94}};
    doc["streams"] = {{"gps", std::move(gps)}};
    doc["source"] = "insta360_embedded";
    return doc;
}

std::optional<nlohmann::ordered_json> extractInsta360TelemetryJsonFromFile(const QString& path) {
    if (!QFileInfo::exists(path)) return std::nullopt;
    const auto result = Insta360TrailerParser().parse(path);
    if (!result.hasSamples()) return std::nullopt;
    const double seconds = double(result.samples.back().epochMs - result.samples.front().epochMs) / 1000.0;
    return insta360SamplesToTelemetryJson(result.samples, seconds);
}

TelemetryDataset parseInsta360TelemetryDatasetFromJsonString(const QByteArray& text) {
    nlohmann::ordered_json value;
    try {
        value = parseBoundedJson(std::string_view(text.constData(), std::size_t(text.size())));
    } catch (const JsonNestingError& error) {
        // Too deep nesting is reported with the same error type as a payload that is not an
        // object; other parse exceptions pass through unchanged.
        throw TelemetryFormatError(error.what());
    }
    if (!value.is_object()) throw TelemetryFormatError("Invalid Insta360 telemetry JSON payload.");
    return TelemetryDataset::fromJson(value);
}

}  // namespace kestrovan
