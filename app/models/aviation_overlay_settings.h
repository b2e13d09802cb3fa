#pragma once

#include <nlohmann/json.hpp>

namespace kestrovan {

// The project's one overlay settings record. For now it carries the saved "aviation" object whole,
// so a project round-trips every overlay option; the typed fields are built on top of it.
class AviationOverlaySettings {
public:
    AviationOverlaySettings() = default;

    // Never fails: anything that is not a JSON object gives the default settings.
    static AviationOverlaySettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const { return document_; }

    static const AviationOverlaySettings& defaults();

    bool operator==(const AviationOverlaySettings& other) const { return document_ == other.document_; }

private:
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
};

}  // namespace kestrovan
