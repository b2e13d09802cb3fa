/*
 * Rates how usable each sensor stream of a telemetry dataset is and condenses that into one
 * verdict and a set of analytics fields. Raw samples go through vectorSensorHealth or
 * gpsSensorHealth, and sensorAvailability turns the results into rows. summarizeSensorHealth
 * counts those rows, and telemetryDatasetAnalyticsProperties reports the counts beside coarse
 * duration and frame-rate buckets. Two independent helpers sort an operation's error text and
 * running time into similar coarse classes. No state is kept between calls, so each result follows
 * from the arguments alone.
 */
#include "app/telemetry/telemetry_health.h"

#include "app/telemetry/telemetry_dataset.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrovan {
namespace {

// Shared by both checks: no sample with three finite components, or no GPS sample with a position
// in range.
const QString kMalformed = QStringLiteral("Data present but samples are malformed");
const QString kAllZero = QStringLiteral("Data present but values are all zero");
const QString kNoLock = QStringLiteral("GPS data is present but this video file has no valid GPS lock");
const QString kPlaceholder = QStringLiteral("GPS data appears to be placeholder values in this video file");
const QString kJitter = QStringLiteral("GPS jitter/outliers detected; slope and elevation metrics may be inaccurate");

SensorHealth warning(const QString& message) { return {TelemetrySensorHealthStatus::warning, message}; }

}  // namespace

QString toName(TelemetrySensorId id) {
    switch (id) {
    case TelemetrySensorId::gps: return QStringLiteral("gps");
    case TelemetrySensorId::accl: return QStringLiteral("accl");
    case TelemetrySensorId::gyro: return QStringLiteral("gyro");
    case TelemetrySensorId::grav: return QStringLiteral("grav");
    case TelemetrySensorId::magn: return QStringLiteral("magn");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

QString toName(TelemetrySensorHealthStatus status) {
    switch (status) {
    case TelemetrySensorHealthStatus::missing: return QStringLiteral("missing");
    case TelemetrySensorHealthStatus::available: return QStringLiteral("available");
    case TelemetrySensorHealthStatus::warning: return QStringLiteral("warning");
    }
    return {};
}

// These words are sent as "telemetry_health", so changing one changes the reported data.
QString toName(TelemetryDatasetHealthStatus status) {
    switch (status) {
    case TelemetryDatasetHealthStatus::healthy: return QStringLiteral("healthy");
    case TelemetryDatasetHealthStatus::warning: return QStringLiteral("warning");
    case TelemetryDatasetHealthStatus::unusable: return QStringLiteral("unusable");
    }
    return {};
}

// An empty stream is missing, not a warning. One usable sample that is not zero is enough for
// available: 999 samples of (0, 0, 0) and one of (0, 0, 9.8) still pass.
SensorHealth vectorSensorHealth(const std::vector<TelemetryRawSample>& samples) {
    if (samples.empty()) return {};
    int usable = 0, nonZero = 0;
    for (const auto& s : samples) {
        // Short or non-finite samples are skipped without lowering the result as long as a good
        // one exists.
        if (s.value.size() < 3) continue;
        const double x = s.value[0], y = s.value[1], z = s.value[2];
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        ++usable;
        if (std::sqrt(x * x + y * y + z * z) > 1e-6) ++nonZero;
    }
    if (usable == 0) return warning(kMalformed);
    if (nonZero > 0) return {TelemetrySensorHealthStatus::available, std::nullopt};
    return warning(kAllZero);
}

// One pass collects counters, then the checks below run in order and the first that matches
// decides the message, so their order is part of the result.
SensorHealth gpsSensorHealth(const std::vector<TelemetryRawSample>& samples) {
    if (samples.empty()) return {};
    int valid = 0, fixInfo = 0, fixes = 0, precisionInfo = 0, goodPrecision = 0, zeroPositions = 0, moving = 0;
    int pairs = 0, jitterEvents = 0, severeJumps = 0;
    const TelemetryRawSample* previous = nullptr;
    for (const auto& s : samples) {
        const auto& v = s.value;
        const std::size_t n = v.size();
        // A skipped sample does not become `previous`, so the next pair is measured across the gap
        // it leaves.
        if (n < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1]) || v[0] < -90 || v[0] > 90 || v[1] < -180 || v[1] > 180) {
            continue;
        }
        // Streams with fewer slots leave fixInfo and precisionInfo at 0, which later means the
        // lock cannot be judged, not that it is absent.
        if (n >= 9 && std::isfinite(v[8])) {
            ++fixInfo;
            if (v[8] > 0) ++fixes;
        }
        // A precision of zero or less counts as no information rather than as a very good value.
        if (n >= 8 && std::isfinite(v[7]) && v[7] > 0) {
            ++precisionInfo;
            if (v[7] < 50) ++goodPrecision;
        }
        // Without a fourth slot the speed is taken as 0, so such samples fall under the slow rules
        // below.
        const double u = n >= 4 ? std::abs(v[3]) : 0.0;
        if (std::abs(v[0]) <= 1e-6 && std::abs(v[1]) <= 1e-6) ++zeroPositions;
        if (previous != nullptr) {
            const double dt = std::abs(s.cts - previous->cts) / 1000.0;
            // Pairs under 10 ms apart are neither judged nor counted, since dividing by so short a
            // time would magnify small position noise.
            if (dt >= 0.01) {
                const double d = haversineMeters(previous->value[0], previous->value[1], v[0], v[1]);
                const bool slow = u < 0.8;
                if (slow && d > 25.0) ++jitterEvents;
                // Both the ratio and the difference must be exceeded. At a reported 2 m/s, 15 m in
                // one second implies 15 m/s: ratio 7.5 and difference 13 make a jitter event but
                // no severe jump, while 30 m (difference 28) makes both.
                if (u >= 1.5) {
                    const double implied = d / dt;
                    if (implied / u > 2.0 && std::abs(implied - u) > 10.0) ++jitterEvents;
                    if (implied / u > 3.0 && std::abs(implied - u) > 20.0) ++severeJumps;
                }
                // The limit is a rate in feet per second, about 3.7 m of height within 0.1 s. A
                // slow pair can score here and for distance, so jitterEvents may exceed pairs.
                if (n >= 3 && previous->value.size() >= 3 && slow &&
                    std::abs(v[2] - previous->value[2]) * telemetry_units::feetPerMeter / dt > 120.0) {
                    ++jitterEvents;
                }
                ++pairs;
            }
        }
        if (u > 0.05) ++moving;
        ++valid;
        // Points into the caller's vector, which must not change during the loop.
        previous = &s;
    }
    if (valid == 0) return warning(kMalformed);
    const bool lockInfo = fixInfo > 0 || precisionInfo > 0;
    const bool lock = fixes > 0 || goodPrecision > 0;
    // With no fix or precision data at all this check is passed over. One good sample from either
    // source is enough for a lock.
    if (lockInfo && !lock) return warning(kNoLock);
    // Either rule may deny: a fix without a good precision still counts as denied here.
    const bool lockDenied = (fixInfo > 0 && fixes == 0) || (precisionInfo > 0 && goodPrecision == 0);
    // Past the check above, lockDenied is true only when the two sources disagree. Five samples at
    // 0, 0 without speed, with fix 0 and precision 10, have a lock by precision but are denied by
    // fix, and end here.
    if (zeroPositions == valid && moving == 0 && lockDenied && valid >= 5) return warning(kPlaceholder);
    // Twelve events suffice at any length from 8 pairs on; six need a share of 1.5 percent. Six in
    // 300 pairs (0.02) warn, six in 600 (0.01) do not.
    if (pairs >= 8 && (jitterEvents >= 12 || (jitterEvents >= 6 && double(jitterEvents) / pairs >= 0.015) || severeJumps >= 3)) {
        return warning(kJitter);
    }
    return {TelemetrySensorHealthStatus::available, std::nullopt};
}

TelemetryDatasetHealthSummary summarizeSensorHealth(const std::vector<TelemetrySensorAvailability>& rows) {
    TelemetryDatasetHealthSummary out;
    for (const auto& row : rows) {
        if (row.status != TelemetrySensorHealthStatus::missing) ++out.presentCount;
        if (row.status == TelemetrySensorHealthStatus::available) ++out.availableCount;
        if (row.status == TelemetrySensorHealthStatus::warning) ++out.warningCount;
    }
    // Missing sensors do not lower the verdict: GPS available and four missing is healthy.
    // Warnings without a single available sensor are unusable, as is an empty list.
    out.status = out.availableCount == 0   ? TelemetryDatasetHealthStatus::unusable
                 : out.warningCount == 0 ? TelemetryDatasetHealthStatus::healthy
                                         : TelemetryDatasetHealthStatus::warning;
    return out;
}

// Gives a row for all five sensors in a fixed order, missing ones included. Each call scans the
// streams again.
std::vector<TelemetrySensorAvailability> TelemetryDataset::sensorAvailability() const {
    const auto row = [](TelemetrySensorId id, const char* label, SensorHealth health) {
        return TelemetrySensorAvailability{id, QString::fromLatin1(label), health.status, health.message};
    };
    return {
        row(TelemetrySensorId::gps, "GPS", gpsSensorHealth(gps.items())),
        row(TelemetrySensorId::accl, "Accelerometer", vectorSensorHealth(accl.items())),
        row(TelemetrySensorId::gyro, "Gyroscope", vectorSensorHealth(gyro.items())),
        row(TelemetrySensorId::grav, "Gravity", vectorSensorHealth(grav.items())),
        row(TelemetrySensorId::magn, "Magnetometer", vectorSensorHealth(magn.items())),
    };
}

TelemetryDatasetHealthSummary TelemetryDataset::healthSummary() const { return summarizeSensorHealth(sensorAvailability()); }

nlohmann::ordered_json telemetryDatasetAnalyticsProperties(const TelemetryDataset& dataset) {
    const auto summary = dataset.healthSummary();
    const double duration = dataset.effectiveDurationSeconds();
    // Upper bounds are exclusive, so exactly 60 seconds falls in "1-5min".
    const char* durationBucket = duration < 60     ? "<1min"
                                 : duration < 300  ? "1-5min"
                                 : duration < 600  ? "5-10min"
                                 : duration < 1800 ? "10-30min"
                                                   : "30min+";
    const double fps = dataset.frameRate;
    // Upper bounds are inclusive and leave room for fractional rates: 29.97 gives "30" and 59.94
    // gives "60", while 25 still counts as "24".
    const char* fpsBucket = fps <= 25    ? "24"
                            : fps <= 31  ? "30"
                            : fps <= 51  ? "50"
                            : fps <= 61  ? "60"
                            : fps <= 121 ? "120"
                                         : "120+";
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["has_telemetry"] = dataset.hasAnySensorData();
    // The has_ fields tell only that samples exist; a GPS stream without a lock is true here and
    // counted as a warning below.
    out["has_gps"] = !dataset.gps.empty();
    out["has_accl"] = !dataset.accl.empty();
    out["has_gyro"] = !dataset.gyro.empty();
    out["has_grav"] = !dataset.grav.empty();
    out["has_magn"] = !dataset.magn.empty();
    out["telemetry_health"] = toName(summary.status).toStdString();
    out["present_sensor_count"] = summary.presentCount;
    out["usable_sensor_count"] = summary.availableCount;
    out["warning_sensor_count"] = summary.warningCount;
    out["video_duration_bucket"] = durationBucket;
    out["source_fps_bucket"] = fpsBucket;
    return out;
}

// The first matching word wins, so the order matters: "ffmpeg wrote invalid JSON" gives
// ffmpeg_failed, not invalid_json. An absent and an empty message both end as "unknown".
QString telemetryOperationErrorType(const std::optional<QString>& message) {
    const QString text = message.value_or(QString()).toLower();
    if (text.contains(QLatin1String("node"))) return QStringLiteral("node_missing_or_failed");
    if (text.contains(QLatin1String("ffmpeg"))) return QStringLiteral("ffmpeg_failed");
    if (text.contains(QLatin1String("json"))) return QStringLiteral("invalid_json");
    if (text.contains(QLatin1String("empty"))) return QStringLiteral("empty_payload");
    if (!text.isEmpty()) return QStringLiteral("extractor_failed");
    return QStringLiteral("unknown");
}

QString operationDurationBucket(std::chrono::milliseconds duration) {
    // The cast drops the fraction, so 4999 ms counts as 4 seconds and stays in "<5s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds < 5) return QStringLiteral("<5s");
    if (seconds < 10) return QStringLiteral("5-10s");
    if (seconds < 30) return QStringLiteral("10-30s");
    if (seconds < 60) return QStringLiteral("30-60s");
    return QStringLiteral("60s+");
}

}  // namespace kestrovan
