/*
 * Implements the two interfaces through which telemetry scope code reads a project and its
 * telemetry, backed by public members that a benchmark fills directly. Datasets come from drive()
 * and go into the map under an asset id; the same id in the asset list ties the two together.
 * There is no active dataset and no separate GPS dataset, so lookups by asset are the one source
 * of samples.
 */
#pragma once

// A project and loaded telemetry made in memory for the telemetry scope benchmarks.

#include "app/timeline/timeline_telemetry_scope.h"

#include <cmath>
#include <map>

namespace kestrovan::bench {

// Makes a straight drive north at 10 m/s, sampled at 18 Hz. A degree of latitude is about 111195
// m, so after 60 s the position has moved 600 m, or about 0.0054 degrees.
inline TelemetryDataset drive(double durationMs, double startLat) {
    constexpr double metersPerDegree = 6371000.0 * M_PI / 180.0;
    std::vector<TelemetryRawSample> gps;
    for (double cts = 0; cts <= durationMs; cts += 1000.0 / 18) {
        gps.push_back({cts, {startLat + 10 * cts / 1000.0 / metersPerDegree, 8.0, 400.0, 10.0}, std::nullopt});
    }
    return TelemetryDataset::fromStreams(durationMs / 1000, 30, std::move(gps), {}, {}, {}, {});
}

class BenchProject : public ProjectTelemetrySources {
public:
    Timeline timelineValue;
    TimelineResolver resolverValue;
    std::vector<MediaAsset> assets;
    const Timeline& timeline() const override { return timelineValue; }
    const TimelineResolver& resolver() const override { return resolverValue; }
    const MediaAsset* assetById(const QString& id) const override {
        for (const auto& a : assets) {
            // The pointer refers into the vector, so adding or removing assets can invalidate it.
            if (a.assetId == id) return &a;
        }
        return nullptr;
    }
    std::optional<TelemetryDataset> gpsDatasetFor(const QString&) const override { return std::nullopt; }
};

class BenchTelemetry : public LoadedTelemetry {
public:
    std::map<QString, TelemetryDataset> datasets;
    // Must stay empty: activeDataset() returns a reference to it, which needs an object that
    // outlives the call.
    std::optional<TelemetryDataset> none;
    std::optional<TelemetryDataset> datasetForAsset(const QString& id) const override {
        const auto it = datasets.find(id);
        return it == datasets.end() ? std::nullopt : std::optional<TelemetryDataset>(it->second);
    }
    TelemetryDataMode dataMode() const override { return TelemetryDataMode::original; }
    const std::optional<TelemetryDataset>& activeDataset() const override { return none; }
    SharedList<TelemetryAltitudePoint> activeAltitudeProfile() const override { return {}; }
};

}  // namespace kestrovan::bench
