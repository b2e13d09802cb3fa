/*
 * Grades synthetic sensor streams and checks the verdicts, first stream by stream and then rolled
 * up for a whole dataset. Small builders make evenly timed samples with a chosen defect, and these
 * go either straight to the per-sensor checks or through TelemetryDataset::fromStreams. The
 * roll-up is read back as a health summary and as analytics properties. The bucket cases sit on or
 * next to the limits, so moving a threshold shows up as a changed label.
 */
#include "app/telemetry/telemetry_dataset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using Status = TelemetrySensorHealthStatus;

namespace {

TelemetryRawSample s(double cts, std::vector<double> value) { return {cts, std::move(value), std::nullopt}; }

// Sample i lands at i * stepMs, so three samples at the default step sit at 0, 1000 and 2000 ms.
std::vector<TelemetryRawSample> repeat(int n, std::vector<double> value, double stepMs = 1000) {
    std::vector<TelemetryRawSample> out;
    for (int i = 0; i < n; ++i) out.push_back(s(i * stepMs, value));
    return out;
}

// Still fixes (speed 0), each `metres` north of the previous.
std::vector<TelemetryRawSample> jumpyFixes(int n, double metres) {
    std::vector<TelemetryRawSample> out;
    // Dividing by the metres in one degree of latitude turns the step into degrees: 30 m adds
    // about 0.00027. The last slot, speed, stays 0, so the movement contradicts the reported
    // speed.
    for (int i = 0; i < n; ++i) out.push_back(s(i * 1000.0, {47 + i * metres / 111194.93, 8, 400, 0}));
    return out;
}

TEST(TelemetryHealth, NoSamplesIsUnusable) {
    const TelemetryDataset empty;
    const auto rows = empty.sensorAvailability();
    ASSERT_EQ(rows.size(), 5u);
    const char* labels[] = {"GPS", "Accelerometer", "Gyroscope", "Gravity", "Magnetometer"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].label, QString::fromLatin1(labels[i]));
        EXPECT_EQ(rows[i].status, Status::missing);
    }
    // The three counts are present, usable and warning sensors, in that order.
    EXPECT_EQ(empty.healthSummary(), (TelemetryDatasetHealthSummary{TelemetryDatasetHealthStatus::unusable, 0, 0, 0}));
}

TEST(TelemetryHealth, VectorStreams) {
    // Zeros throughout are reported as a fault, while one non-zero component, as in {0, 1, 0}
    // below, is enough to pass. Two components instead of three make a sample malformed.
    EXPECT_EQ(vectorSensorHealth(repeat(100, {0, 0, 0})).message, QStringLiteral("Data present but values are all zero"));
    EXPECT_EQ(vectorSensorHealth(repeat(10, {1, 2})).message, QStringLiteral("Data present but samples are malformed"));
    EXPECT_EQ(vectorSensorHealth(repeat(10, {0, 1, 0})).status, Status::available);

    const auto zeros = TelemetryDataset::fromStreams(0, 30, {}, repeat(100, {0, 0, 0}), {}, {}, {});
    // The accelerometer counts as present and as a warning but not as usable, and with no usable
    // sensor the dataset is unusable rather than merely in warning.
    EXPECT_EQ(zeros.healthSummary(), (TelemetryDatasetHealthSummary{TelemetryDatasetHealthStatus::unusable, 1, 0, 1}));
}

TEST(TelemetryHealth, GpsRules) {
    const QString noLock = QStringLiteral("GPS data is present but this video file has no valid GPS lock");
    const QString placeholder = QStringLiteral("GPS data appears to be placeholder values in this video file");
    const QString jitter = QStringLiteral("GPS jitter/outliers detected; slope and elevation metrics may be inaccurate");
    const QString malformed = QStringLiteral("Data present but samples are malformed");

    // Slot 8 carries the lock state here, and it is 0 in the ten samples.
    auto unlocked = repeat(10, {47, 8, 400, 5, 5, 0, 0, 0, 0});
    EXPECT_EQ(gpsSensorHealth(unlocked).message, noLock);
    // One locked sample among ten is enough to lift the no-lock verdict.
    unlocked[3].value[8] = 3;
    EXPECT_EQ(gpsSensorHealth(unlocked).status, Status::available);

    // Four slots: no lock information, so neither the lock nor the placeholder rule applies.
    EXPECT_EQ(gpsSensorHealth(repeat(10, {0, 0, 0, 0})).status, Status::available);
    // A fix exists, so the lock is not denied by the fix rule and precision decides.
    EXPECT_EQ(gpsSensorHealth(repeat(10, {0, 0, 0, 0, 0, 0, 0, 60, 3})).message, placeholder);
    // The same values as in the line above, but four samples are too few for the placeholder
    // verdict.
    EXPECT_EQ(gpsSensorHealth(repeat(4, {0, 0, 0, 0, 0, 0, 0, 60, 3})).status, Status::available);

    // Ten fixes give nine jumps of 30 m and are flagged; five fixes give four such jumps, which is
    // not enough evidence.
    EXPECT_EQ(gpsSensorHealth(jumpyFixes(10, 30)).message, jitter);
    EXPECT_EQ(gpsSensorHealth(jumpyFixes(5, 30)).status, Status::available);
    // A latitude of 95 is outside the range of -90 to 90, so no sample here is valid.
    EXPECT_EQ(gpsSensorHealth(repeat(5, {95, 8})).message, malformed);
    // Invalid samples are skipped and do not break pairs.
    auto withJunk = jumpyFixes(10, 1);
    // Goes between the fixes at 2000 and 3000 ms, which keeps the list in time order. Its
    // neighbours are still 1 m apart once it is skipped.
    withJunk.insert(withJunk.begin() + 3, s(2500, {95, 8}));
    EXPECT_EQ(gpsSensorHealth(withJunk).status, Status::available);
}

TEST(TelemetryHealth, SummaryCountsAndAnalytics) {
    // The GPS stream has no lock and counts as a warning, while the accelerometer is usable. That
    // gives two present, one usable and one warning, so the dataset as a whole is in warning.
    const auto d = TelemetryDataset::fromStreams(0, 29.97, repeat(10, {47, 8, 400, 5, 5, 0, 0, 0, 0}),
                                                 repeat(5, {0, 1, 0}), {}, {}, {});
    EXPECT_EQ(d.healthSummary(), (TelemetryDatasetHealthSummary{TelemetryDatasetHealthStatus::warning, 2, 1, 1}));
    const auto props = telemetryDatasetAnalyticsProperties(d);
    std::vector<std::string> keys;
    for (const auto& [k, v] : props.items()) keys.push_back(k);
    // Compares lists, so the order of the keys is checked along with their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"has_telemetry", "has_gps", "has_accl", "has_gyro", "has_grav", "has_magn",
                                              "telemetry_health", "present_sensor_count", "usable_sensor_count",
                                              "warning_sensor_count", "video_duration_bucket", "source_fps_bucket"}));
    EXPECT_EQ(props["telemetry_health"], "warning");
    EXPECT_EQ(props["has_gyro"], false);
    EXPECT_EQ(props["video_duration_bucket"], "<1min");
    EXPECT_EQ(props["source_fps_bucket"], "30");
}

TEST(TelemetryHealth, Buckets) {
    // The limits have some slack above the nominal rate: 25 still falls in "24" and 25.01 moves on
    // to "30", while 31 stays in "30" and 121 in "120".
    struct Fps { double fps; const char* bucket; } fpsCases[] = {
        {25, "24"}, {25.01, "30"}, {31, "30"}, {50, "50"}, {60, "60"}, {61.5, "120"}, {121, "120"}, {240, "120+"}};
    for (const auto& c : fpsCases) {
        const auto d = TelemetryDataset::fromStreams(0, c.fps, {}, {}, {}, {}, {});
        EXPECT_EQ(telemetryDatasetAnalyticsProperties(d)["source_fps_bucket"], c.bucket) << c.fps;
    }
    // A lower limit belongs to its own bucket: 59.9 s is "<1min" but 60 s is already "1-5min", and
    // 300 s starts "5-10min".
    struct Duration { double seconds; const char* bucket; } durationCases[] = {
        {59.9, "<1min"}, {60, "1-5min"}, {300, "5-10min"}, {600, "10-30min"}, {1800, "30min+"}};
    for (const auto& c : durationCases) {
        const auto d = TelemetryDataset::fromStreams(c.seconds, 30, {}, {}, {}, {}, {});
        EXPECT_EQ(telemetryDatasetAnalyticsProperties(d)["video_duration_bucket"], c.bucket) << c.seconds;
    }
    using std::chrono::milliseconds;
    // Operation times follow the same rule: 4999 ms is still under 5 s, and 5000 ms opens the next
    // bucket.
    EXPECT_EQ(operationDurationBucket(milliseconds(4999)), "<5s");
    EXPECT_EQ(operationDurationBucket(milliseconds(5000)), "5-10s");
    EXPECT_EQ(operationDurationBucket(milliseconds(29999)), "10-30s");
    EXPECT_EQ(operationDurationBucket(milliseconds(30000)), "30-60s");
    EXPECT_EQ(operationDurationBucket(milliseconds(60000)), "60s+");

    // The message names both tools, and the Node match must win over the ffmpeg one.
    EXPECT_EQ(telemetryOperationErrorType(QStringLiteral("Node crashed, ffmpeg too")), "node_missing_or_failed");
    EXPECT_EQ(telemetryOperationErrorType(QStringLiteral("FFmpeg failed")), "ffmpeg_failed");
    EXPECT_EQ(telemetryOperationErrorType(QStringLiteral("Invalid JSON")), "invalid_json");
    EXPECT_EQ(telemetryOperationErrorType(QStringLiteral("Empty output")), "empty_payload");
    EXPECT_EQ(telemetryOperationErrorType(QStringLiteral("Telemetry extraction failed.")), "extractor_failed");
    EXPECT_EQ(telemetryOperationErrorType(std::nullopt), "unknown");
}

}  // namespace
