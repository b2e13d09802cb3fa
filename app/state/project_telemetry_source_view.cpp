#include "app/state/project_telemetry_source_view.h"

#include "app/state/project_state.h"

namespace kestrovan {

const Timeline& ProjectTelemetrySourceView::timeline() const { return project_.timeline(); }

const TimelineResolver& ProjectTelemetrySourceView::resolver() const { return project_.resolver(); }

const MediaAsset* ProjectTelemetrySourceView::assetById(const QString& assetId) const { return project_.assetById(assetId); }

std::optional<TelemetryDataset> ProjectTelemetrySourceView::gpsDatasetFor(const QString& gpsAssetId) const {
    // Copies share the parsed series, so handing out a value costs no parse and no list copy.
    const auto dataset = project_.gpsDatasetFor(gpsAssetId);
    if (!dataset) return std::nullopt;
    return *dataset;
}

}  // namespace kestrovan
