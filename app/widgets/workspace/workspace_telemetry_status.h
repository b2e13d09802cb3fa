#pragma once

// What the workspace's header says about the open video's telemetry: the chip, the banner line and
// its message, derived from the telemetry state on every rebuild.

#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/telemetry/telemetry_health.h"

#include <QColor>
#include <QString>

#include <optional>

namespace kestrovan {

struct WorkspaceTelemetryStatus {
    std::optional<QString> chipText;
    QColor chipColor;
    bool bannerVisible = false;
    bool showViewTelemetry = false;
    std::optional<QString> message;
    std::optional<TelemetryDatasetHealthStatus> health;

    // The header shows the line only with something to say.
    bool showsBannerLine() const { return bannerVisible && message.has_value(); }
    bool operator==(const WorkspaceTelemetryStatus&) const = default;

    // `health` is read only while the status is ready and a dataset is active.
    static WorkspaceTelemetryStatus derive(TelemetryLoadStatus status, TelemetryDataMode mode, bool hasRepaired,
                                           std::optional<TelemetryDatasetHealthStatus> health);
    static WorkspaceTelemetryStatus of(const TelemetryState& telemetry);
};

}  // namespace kestrovan
