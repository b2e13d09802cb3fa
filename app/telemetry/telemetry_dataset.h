#pragma once

#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_errors.h"
#include "app/telemetry/telemetry_health.h"
#include "app/telemetry/telemetry_raw_sample.h"
#include "app/telemetry/telemetry_repair_summary.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace kestrovan {

enum class TelemetryDataMode { original, repaired };
QString toName(TelemetryDataMode mode);

// The telemetry of one recording or GPS track, with the series derived from it. Immutable in spirit:
// the lists are shared by every copy and never change after construction.
class TelemetryDataset {
public:
    double durationSeconds = 0;
    double frameRate = 30;
    SharedList<TelemetryRawSample> gps;
    SharedList<TelemetryRawSample> accl;
    SharedList<TelemetryRawSample> gyro;
    SharedList<TelemetryRawSample> grav;
    SharedList<TelemetryRawSample> magn;
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<SmoothedHeadingSample> headingSeries;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
    SharedList<FourByFourTiltSample> tiltSamples;
    SharedList<TelemetryRawSample> repairedGps;
    SharedList<TelemetryTrackPoint> repairedTrackPoints;
    SharedList<SmoothedHeadingSample> repairedHeadingSeries;
    SharedList<TelemetryAltitudePoint> repairedAltitudeProfile;
    std::optional<TelemetryRepairSummary> repairSummary;

    // Builds a dataset from its raw streams, deriving every series.
    static TelemetryDataset fromStreams(double durationSeconds, double frameRate, std::vector<TelemetryRawSample> gps,
                                        std::vector<TelemetryRawSample> accl, std::vector<TelemetryRawSample> gyro,
                                        std::vector<TelemetryRawSample> grav, std::vector<TelemetryRawSample> magn,
                                        std::vector<TelemetryRawSample> repairedGps = {},
                                        std::optional<TelemetryRepairSummary> repairSummary = std::nullopt);

    // Throws TelemetryTypeError when a value has the wrong JSON type (the whole document is rejected),
    // std::invalid_argument when `document` is not an object.
    static TelemetryDataset fromJson(const nlohmann::ordered_json& document);
    nlohmann::ordered_json toJson() const;

    bool hasRepairedSeries() const;
    const SharedList<TelemetryRawSample>& gpsSamplesFor(TelemetryDataMode mode) const;
    const SharedList<TelemetryTrackPoint>& trackPointsFor(TelemetryDataMode mode) const;
    const SharedList<SmoothedHeadingSample>& headingSeriesFor(TelemetryDataMode mode) const;
    const SharedList<TelemetryAltitudePoint>& altitudeProfileFor(TelemetryDataMode mode) const;

    // The telemetry's length in seconds: the recording's duration or its streams', whichever is longer.
    double effectiveDurationSeconds() const;
    bool hasAnySensorData() const;

    // Snapshot at a source position in milliseconds (truncated to whole milliseconds).
    TelemetrySnapshot snapshotAt(double positionMs, TelemetryDataMode mode = TelemetryDataMode::original) const;
    static std::optional<DrivingGForce> drivingGForceAt(const SharedList<TelemetryRawSample>& gps,
                                                        const SharedList<SmoothedHeadingSample>& heading, double t);

    std::vector<TelemetrySensorAvailability> sensorAvailability() const;
    TelemetryDatasetHealthSummary healthSummary() const;

    bool operator==(const TelemetryDataset&) const = default;
};

// Cuts "accl", "gyro", "grav" and "magn" arrays of more than 90,000 entries to every step-th entry
// plus the last, in place, before any sample object is built. "gps" is never thinned.
void thinDenseSensorStreams(nlohmann::ordered_json& document);

// Reads, decodes, thins and builds; meant for a background worker. The sample lists are decoded and
// thinned as the file is read, never held as JSON (telemetry_document_reader.cpp); the result is what
// thinDenseSensorStreams and fromJson give for the whole document. Throws the reader's error for an
// unreadable file or bad JSON, TelemetryFormatError "Invalid telemetry JSON payload." for a
// non-object, std::runtime_error "Telemetry extraction reported an error." for "error": true.
TelemetryDataset parseTelemetryDatasetFromFile(const QString& path);

// True when `gps` is empty or some sample carries a finite course (slot 4).
bool gpsSamplesCarryCourse(const TelemetryDataset& dataset);

using TelemetryDatasetsByAssetId = std::vector<std::pair<QString, TelemetryDataset>>;

nlohmann::ordered_json telemetryByAssetIdToJson(const TelemetryDatasetsByAssetId& datasets);

struct RestoredProjectTelemetry {
    TelemetryDatasetsByAssetId datasets;
    bool hasRepaired = false;
    int restoredCount = 0;
};
// Entries that fail to decode are skipped silently.
RestoredProjectTelemetry restoreProjectTelemetryFromJson(const nlohmann::ordered_json& telemetryByAssetId);

}  // namespace kestrovan
