#pragma once

// Facts about a 360-degree source, as the probes find them and the project keeps them.

#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace kestrovan {

enum class SphericalSourceKind { stitchedEquirectangular, insta360DualFisheye, goproMaxRaw };
template <>
struct EnumNames<SphericalSourceKind> {
    static constexpr std::array<std::string_view, 3> names{"stitchedEquirectangular", "insta360DualFisheye", "goproMaxRaw"};
};

struct SphericalAssetInfo {
    SphericalSourceKind kind = SphericalSourceKind::stitchedEquirectangular;
    std::optional<QString> vendor;
    std::optional<QString> projection;  // "equirectangular", "equiangular-cubemap", ...
    bool isStitched = false;
    bool hasEmbeddedTelemetry = false;
    int videoTrackCount = 1;
    std::optional<QString> pairedLensPath;  // second lens file of a two-file recording
    std::optional<QString> lrvProxyPath;
    nlohmann::ordered_json sourceMetadata = nlohmann::ordered_json::object();  // further probe details

    // The booleans must be booleans or null and the track count a number or null; any other type
    // throws JsonTypeError.
    static SphericalAssetInfo fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    // Metadata maps compare by their entries, whatever their order.
    bool operator==(const SphericalAssetInfo& other) const;
};
size_t qHash(const SphericalAssetInfo& info, size_t seed = 0) noexcept;

}  // namespace kestrovan
