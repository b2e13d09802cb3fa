#pragma once

// Reading GPS tracks from GPX files. The reader is tolerant on purpose: GPX from loggers, phones and
// camera apps varies in prefixes, case and quoting, so the points are picked out with patterns
// instead of a strict XML parser.

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

struct GpxTrackPoint {
    double latitude = 0;
    double longitude = 0;
    int64_t timestampMs = 0;  // epoch milliseconds, UTC
    std::optional<double> elevation;  // metres
    std::optional<double> speed;      // metres per second, as written
    bool operator==(const GpxTrackPoint&) const = default;
};

struct GpxParseResult {
    std::vector<GpxTrackPoint> points;  // sorted by timestampMs
    std::optional<QString> creator;
    std::optional<double> minLat, minLon, maxLat, maxLon;

    std::optional<int64_t> firstTimestampMs() const;
    std::optional<int64_t> lastTimestampMs() const;
    double durationMs() const;
    // The track as a telemetry document with one GPS stream.
    nlohmann::ordered_json toTelemetryJson() const;
};

class GpxParser {
public:
    // Never fails: text that is not GPX gives no points; broken points are skipped.
    static GpxParseResult parse(const QString& text);
};

// True for a path ending in ".gpx" in any letter case.
bool isGpxPath(const QString& path);

// The content key of a GPX file, the same recipe as the telemetry cache key: SHA-256 (lower-case hex)
// of "<path>|<size>|<modification ms>". Uses the caller's file status; the file is not touched.
QString gpsAssetIdFor(const QString& path, int64_t fileSizeBytes, int64_t modifiedEpochMs);

}  // namespace kestrovan
