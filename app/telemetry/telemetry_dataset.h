#pragma once

#include <nlohmann/json.hpp>

namespace kestrovan {

// The telemetry of one recording or GPS track. For now it carries its document unchanged; the
// parsed streams and derived series are built on top of this document.
class TelemetryDataset {
public:
    TelemetryDataset() = default;

    // Throws std::invalid_argument when `document` is not a JSON object.
    static TelemetryDataset fromJson(const nlohmann::ordered_json& document);
    nlohmann::ordered_json toJson() const { return document_; }

    bool operator==(const TelemetryDataset& other) const { return document_ == other.document_; }

private:
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
};

}  // namespace kestrovan
