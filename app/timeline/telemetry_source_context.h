#pragma once

// What choosing an overlay's telemetry reads of the open project and of the loaded telemetry. The
// project editing state and the telemetry state provide these; tests use small fakes.

#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/timeline_resolver.h"

#include <QString>

#include <optional>

namespace kestrovan {

struct MediaAsset;

class ProjectTelemetrySources {
public:
    virtual ~ProjectTelemetrySources() = default;
    virtual const Timeline& timeline() const = 0;
    virtual const TimelineResolver& resolver() const = 0;
    virtual const MediaAsset* assetById(const QString& assetId) const = 0;
    // The parsed telemetry of a GPS asset, or none.
    virtual std::optional<TelemetryDataset> gpsDatasetFor(const QString& gpsAssetId) const = 0;
};

class LoadedTelemetry {
public:
    virtual ~LoadedTelemetry() = default;
    virtual std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const = 0;
    virtual TelemetryDataMode dataMode() const = 0;
    virtual const std::optional<TelemetryDataset>& activeDataset() const = 0;
    virtual SharedList<TelemetryAltitudePoint> activeAltitudeProfile() const = 0;
};

}  // namespace kestrovan
