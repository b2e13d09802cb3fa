#pragma once

// Facts about an Insta360 camera file, as the container probe finds them and the project keeps them.

#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

enum class Insta360SourceKind { flatMp4, freeFrame, sphericalInsv };
template <>
struct EnumNames<Insta360SourceKind> {
    static constexpr std::array<std::string_view, 3> names{"flatMp4", "freeFrame", "sphericalInsv"};
};

// Compared by identity only (no operator==).
struct Insta360AssetInfo {
    Insta360SourceKind kind = Insta360SourceKind::flatMp4;
    std::optional<QString> pairedLensPath;
    std::optional<QString> lrvProxyPath;
    std::optional<QString> cameraModel;
    std::optional<QString> firmwareVersion;
    bool hasImu = false;
    bool hasGps = false;
    int videoTrackCount = 1;  // 2 or more when each lens has its own stream
    bool hasInstTrailer = false;

    // The booleans must be booleans or null and the track count a number or null; any other type
    // throws JsonTypeError.
    static Insta360AssetInfo fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

}  // namespace kestrovan
