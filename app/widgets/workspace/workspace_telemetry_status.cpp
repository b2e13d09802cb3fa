/*
 * Turns the telemetry state into the chip, the banner flag and the message of the workspace
 * header. The reading side, of(), takes the load status, the data mode and the active dataset and
 * hands plain values to derive(), which holds the rules and depends on nothing else. Most of those
 * rules turn on one case worked out first: repaired data in use for a dataset that is not healthy,
 * which drops the chip and replaces the problem message.
 */
#include "app/widgets/workspace/workspace_telemetry_status.h"

#include "app/widgets/common/theme.h"

namespace kestrovan {

WorkspaceTelemetryStatus WorkspaceTelemetryStatus::derive(TelemetryLoadStatus status, TelemetryDataMode mode, bool hasRepaired,
                                                          std::optional<TelemetryDatasetHealthStatus> health) {
    using Health = TelemetryDatasetHealthStatus;
    WorkspaceTelemetryStatus out;
    out.health = health;
    const bool ready = status == TelemetryLoadStatus::ready;
    // An absent health is neither healthy nor unhealthy: a ready state without a dataset gets the
    // "No usable telemetry" chip below, but no banner.
    const bool unhealthy = health && *health != Health::healthy;
    const bool repairedActive = ready && hasRepaired && mode == TelemetryDataMode::repaired && unhealthy;

    if (status == TelemetryLoadStatus::extracting) out.chipText = QStringLiteral("Extracting telemetry…");
    else if (status == TelemetryLoadStatus::failed) out.chipText = QStringLiteral("Telemetry unavailable");
    else if (ready && !repairedActive && health != Health::healthy)
        out.chipText = health == Health::warning ? QStringLiteral("Telemetry issue") : QStringLiteral("No usable telemetry");

    if (status == TelemetryLoadStatus::extracting) out.chipColor = kThemeLink;
    else if (ready && health == Health::warning) out.chipColor = kThemeAmber;
    else out.chipColor = kThemeError;

    out.bannerVisible = repairedActive || (ready && unhealthy) || status == TelemetryLoadStatus::failed;
    out.showViewTelemetry = ready && unhealthy && !repairedActive;

    if (health == Health::warning) out.message = QStringLiteral("This video file has telemetry problems. Some overlays may not work.");
    else if (health == Health::unusable) out.message = QStringLiteral("This video file has no usable telemetry data.");
    else if (status == TelemetryLoadStatus::failed) out.message = QStringLiteral("This video file does not contain any telemetry data.");
    // The second branch also runs for a healthy dataset in repaired mode. Its message is then set
    // while bannerVisible stays false, so showsBannerLine() answers false.
    if (repairedActive) {
        out.message = QStringLiteral("Telemetry repaired and active.");
    } else if (mode == TelemetryDataMode::repaired && hasRepaired) {
        out.message = out.message ? QStringLiteral("Repaired telemetry active. ") + *out.message : QStringLiteral("Repaired telemetry active.");
    }
    return out;
}

WorkspaceTelemetryStatus WorkspaceTelemetryStatus::of(const TelemetryState& telemetry) {
    std::optional<TelemetryDatasetHealthStatus> health;
    const std::optional<TelemetryDataset>& dataset = telemetry.activeDataset();
    // A dataset that is still active while the status is extracting or failed lends no health to
    // the result.
    if (telemetry.status() == TelemetryLoadStatus::ready && dataset) health = dataset->healthSummary().status;
    const bool repaired = dataset && dataset->hasRepairedSeries();
    return derive(telemetry.status(), telemetry.dataMode(), repaired, health);
}

}  // namespace kestrovan
