#pragma once

// Cleaning a camera's GPS stream: the drifting start while the receiver locks on, single-sample
// spikes, repeated times and gaps. The raw stream stays as it is; the cleaned one is kept beside it.

#include "app/telemetry/telemetry_dataset.h"
#include "app/telemetry/telemetry_repair_summary.h"

#include <optional>
#include <vector>

namespace kestrovan {

struct RawTelemetryPoint {
    double cts = 0;
    std::vector<double> value;
    bool operator==(const RawTelemetryPoint&) const = default;
};

struct NormalizedSampleResult {
    std::vector<RawTelemetryPoint> samples;  // sorted by cts
    int droppedCount = 0;
};

struct TelemetryRepairResult {
    std::vector<RawTelemetryPoint> samples;
    TelemetryRepairSummary summary;
};

// The whole repair; accepts any input.
TelemetryRepairResult repairTelemetrySamples(const std::vector<RawTelemetryPoint>& points);
// Drops samples without a finite time or position, sorts by time and merges times under 0.001 ms
// apart (the later one wins).
NormalizedSampleResult normalizeTelemetrySamples(const std::vector<RawTelemetryPoint>& points);
// How many leading samples belong to the lock-on segment (0 when the recording moves at once).
int detectStartupLockOn(const std::vector<RawTelemetryPoint>& points, const std::vector<double>& cumulativeMeters);
// The smallest index whose cts is at or after t; -1 when none.
int firstIndexAtOrAfter(const std::vector<RawTelemetryPoint>& points, double t);

// A value list's slot; beyond the end the last entry, in an empty list 0.
double gpsValueAt(const std::vector<double>& value, std::size_t slot);
// The wall-clock date at time t, interpolated between the raw samples around it.
std::optional<double> interpolatedSampleDate(const SharedList<TelemetryRawSample>& samples, double t);

// The dataset with its repaired series derived from `repairedSamples`; every other member shared.
TelemetryDataset datasetWithRepair(const TelemetryDataset& dataset, std::vector<TelemetryRawSample> repairedSamples,
                                   const TelemetryRepairSummary& summary);
// Runs the repair over the dataset's raw GPS and gives the repaired dataset.
TelemetryDataset repairDatasetGps(const TelemetryDataset& dataset);

}  // namespace kestrovan
