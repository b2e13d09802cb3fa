#include "app/telemetry/telemetry_dataset.h"

#include <stdexcept>

namespace kestrovan {

TelemetryDataset TelemetryDataset::fromJson(const nlohmann::ordered_json& document) {
    if (!document.is_object()) throw std::invalid_argument("Telemetry document must be a JSON object");
    TelemetryDataset dataset;
    dataset.document_ = document;
    return dataset;
}

}  // namespace kestrovan
