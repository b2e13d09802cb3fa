/*
 * In-memory sources for code that reads telemetry, one for project data and one for loaded camera
 * data. Tests fill the public fields directly, except the timeline, which goes through
 * setTimeline() so that the resolver is rebuilt with it. Looking up an unknown id gives a null
 * pointer or an empty optional, not an error.
 */
#pragma once

#include "app/models/project_assets.h"
#include "app/timeline/telemetry_source_context.h"

#include <map>
#include <vector>

namespace kestrovan::testkit {

// A project with a timeline, its video assets and parsed GPS tracks.
class FakeProjectTelemetrySources : public ProjectTelemetrySources {
public:
    std::vector<MediaAsset> assets;
    std::map<QString, TelemetryDataset> gpsDatasets;

    void setTimeline(Timeline timeline) {
        // Copied first, because the next line moves the argument away; timeline() and resolver()
        // must describe the same timeline.
        timeline_ = timeline;
        resolver_ = TimelineResolver(std::move(timeline));
    }
    const Timeline& timeline() const override { return timeline_; }
    const TimelineResolver& resolver() const override { return resolver_; }
    const MediaAsset* assetById(const QString& assetId) const override {
        for (const auto& asset : assets) {
            // Points into assets, so the pointer may dangle once that vector is changed. With
            // duplicate ids the first asset wins.
            if (asset.assetId == assetId) return &asset;
        }
        return nullptr;
    }
    std::optional<TelemetryDataset> gpsDatasetFor(const QString& gpsAssetId) const override {
        const auto it = gpsDatasets.find(gpsAssetId);
        if (it == gpsDatasets.end()) return std::nullopt;
        // The caller gets its own TelemetryDataset object, not a reference into the map.
        return it->second;
    }

private:
    Timeline timeline_;
    TimelineResolver resolver_;
};

// Loaded camera telemetry by asset id.
class FakeLoadedTelemetry : public LoadedTelemetry {
public:
    std::map<QString, TelemetryDataset> datasets;
    TelemetryDataMode mode = TelemetryDataMode::original;
    // Independent of datasets: filling the map does not make a dataset active, so the test sets
    // this itself.
    std::optional<TelemetryDataset> active;

    std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const override {
        const auto it = datasets.find(assetId);
        if (it == datasets.end()) return std::nullopt;
        return it->second;
    }
    TelemetryDataMode dataMode() const override { return mode; }
    const std::optional<TelemetryDataset>& activeDataset() const override { return active; }
    SharedList<TelemetryAltitudePoint> activeAltitudeProfile() const override {
        // Worked out at each call from the current active dataset and mode, so changing either
        // takes effect at once; without an active dataset the list is default-constructed.
        return active ? active->altitudeProfileFor(mode) : SharedList<TelemetryAltitudePoint>{};
    }
};

// A northward drive at `speed` m/s with one GPS fix every `stepMs` for `durationMs`.
TelemetryDataset drivingDataset(double durationMs, double stepMs = 100, double speed = 10, double startLatitude = 47.0);

}  // namespace kestrovan::testkit
