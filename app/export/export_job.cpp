/*
 * Finds the telemetry dataset held for one asset; an unknown id gives none.
 */
#include "app/export/export_job.h"

namespace kestrovan {

std::optional<TelemetryDataset> ExportTelemetry::datasetForAsset(const QString& assetId) const {
    const auto it = byAssetId.find(assetId);
    return it == byAssetId.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace kestrovan
