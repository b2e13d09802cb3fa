#pragma once

#include "app/insta360/insta360_trailer_parser.h"
#include "app/telemetry/telemetry_dataset.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace kestrovan {

// A telemetry document from sorted, non-empty trailer fixes: GPS slots latitude, longitude,
// altitude, speed, course (non-finite speed, altitude and course written as 0), "cts" from the
// first fix, "date" as epoch ms, frame rate 59.94, "source" "insta360_embedded".
nlohmann::ordered_json insta360SamplesToTelemetryJson(const std::vector<Insta360GpsSample>& samples,
                                                      double durationSeconds);

// The document of a file's trailer, or none when the file is missing or has no usable fix.
std::optional<nlohmann::ordered_json> extractInsta360TelemetryJsonFromFile(const QString& path);

// Throws TelemetryFormatError "Invalid Insta360 telemetry JSON payload." for JSON that is no object,
// and the JSON reader's own error for text that is not JSON.
TelemetryDataset parseInsta360TelemetryDatasetFromJsonString(const QByteArray& text);

}  // namespace kestrovan
