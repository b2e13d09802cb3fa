#pragma once

// Puts a TelemetryState into a chosen load and repair state, as the tool, the loads and a repair
// would, and announces it; for screens that only read the state.
#include "app/state/telemetry_state.h"

#include <optional>
#include <utility>

namespace kestrovan {

class TelemetryStateTestAccess {
public:
    static void set(TelemetryState& t, TelemetryLoadStatus status, std::optional<TelemetryDataset> dataset = std::nullopt,
                    bool repairing = false, bool repaired = false, TelemetryDataMode mode = TelemetryDataMode::original) {
        t.status_ = status;
        t.activeDataset_ = std::move(dataset);
        t.isRepairing_ = repairing;
        t.hasRepairedData_ = repaired;
        t.dataMode_ = mode;
        t.announce();
    }

    // A dataset loaded for a video asset, as a finished load leaves it.
    static void addDataset(TelemetryState& t, const QString& assetId, TelemetryDataset dataset) {
        t.datasets_[assetId] = std::move(dataset);
        t.announce();
    }

    struct Repair {
        bool repairing = false;
        std::optional<TelemetryRepairSummary> summary;
        std::optional<QString> error;
        bool repaired = false;
        TelemetryDataMode mode = TelemetryDataMode::original;
        std::optional<TelemetryDataset> dataset;  // replaces the active dataset when given
    };
    // The repair part of the state; the dataset only when `repair.dataset` holds one.
    static void setRepair(TelemetryState& t, Repair repair) {
        t.isRepairing_ = repair.repairing;
        t.repairSummary_ = std::move(repair.summary);
        t.repairError_ = std::move(repair.error);
        t.hasRepairedData_ = repair.repaired;
        t.dataMode_ = repair.mode;
        if (repair.dataset) t.activeDataset_ = std::move(repair.dataset);
        t.announce();
    }
};

}  // namespace kestrovan
