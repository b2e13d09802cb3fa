/*
 * Declares the health ratings for single sensors and whole datasets, the functions that compute
 * them from raw samples, and the short labels used to report datasets and operations.
 */
#pragma once

#include "app/telemetry/telemetry_raw_sample.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace kestrovan {

// A forward declaration is enough because the dataset is only taken by reference here.
class TelemetryDataset;

enum class TelemetrySensorId { gps, accl, gyro, grav, magn };
enum class TelemetrySensorHealthStatus { missing, available, warning };
enum class TelemetryDatasetHealthStatus { healthy, warning, unusable };

QString toName(TelemetrySensorId id);
QString toName(TelemetrySensorHealthStatus status);
QString toName(TelemetryDatasetHealthStatus status);

struct TelemetrySensorAvailability {
    TelemetrySensorId id = TelemetrySensorId::gps;
    QString label;
    TelemetrySensorHealthStatus status = TelemetrySensorHealthStatus::missing;
    std::optional<QString> message;  // only with `warning`
    bool operator==(const TelemetrySensorAvailability&) const = default;
};

// The counts overlap: presentCount is the sum of availableCount and warningCount, so missing
// sensors appear in none of them. The default matches the result for no rows.
struct TelemetryDatasetHealthSummary {
    TelemetryDatasetHealthStatus status = TelemetryDatasetHealthStatus::unusable;
    int presentCount = 0;
    int availableCount = 0;
    int warningCount = 0;
    bool operator==(const TelemetryDatasetHealthSummary&) const = default;
};

// A sensor's rating before it gets an id and label. The default, missing without a message, is
// what the checks return for an empty stream.
struct SensorHealth {
    TelemetrySensorHealthStatus status = TelemetrySensorHealthStatus::missing;
    std::optional<QString> message;
};

SensorHealth vectorSensorHealth(const std::vector<TelemetryRawSample>& samples);
SensorHealth gpsSensorHealth(const std::vector<TelemetryRawSample>& samples);
// Looks only at each row's status; ids, labels and messages have no influence.
TelemetryDatasetHealthSummary summarizeSensorHealth(const std::vector<TelemetrySensorAvailability>& rows);

// Analytics descriptions of datasets and operations.
nlohmann::ordered_json telemetryDatasetAnalyticsProperties(const TelemetryDataset& dataset);
QString telemetryOperationErrorType(const std::optional<QString>& message);
QString operationDurationBucket(std::chrono::milliseconds duration);

}  // namespace kestrovan
