#pragma once

// The media a project refers to (video files, GPS tracks) and its output canvas.

#include "app/models/insta360_models.h"
#include "app/models/spherical_models.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace kestrovan {

// An imported video file. Compared by identity only (no operator==).
struct MediaAsset {
    QString assetId;
    QString filePath;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int containerRotation = 0;  // display rotation stored in the container, degrees
    double durationMs = 0;
    double frameRate = 30;
    int64_t fileSizeBytes = 0;
    int64_t fileMtimeMs = 0;
    std::optional<QString> telemetryCacheKey;
    std::optional<QString> thumbnailPath;
    std::optional<bool> hasAudioStream;  // absent until known
    std::optional<int64_t> recordingStartEpochMs;
    std::optional<Insta360AssetInfo> insta360;
    std::optional<SphericalAssetInfo> spherical;

    struct Changes {
        std::optional<QString> filePath;
        std::optional<int64_t> fileSizeBytes, fileMtimeMs;
        std::optional<QString> thumbnailPath;
        std::optional<bool> hasAudioStream;
        std::optional<int64_t> recordingStartEpochMs;
        std::optional<Insta360AssetInfo> insta360;
        std::optional<SphericalAssetInfo> spherical;
    };
    // Picture size, rotation, duration, frame rate and telemetry cache key are kept.
    MediaAsset copyWith(const Changes& c) const;

    // "hasAudioStream" must be a boolean or null; any other type throws JsonTypeError.
    static MediaAsset fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// Whether the asset is a 360-degree recording (any spherical info, or an Insta360 360 file).
bool isSphericalAsset(const MediaAsset& asset);

// A GPS track. Compared by identity only (no operator==).
struct GpsAsset {
    QString assetId;
    QString filePath;
    std::optional<QString> displayName;
    int64_t fileSizeBytes = 0;
    int64_t fileMtimeMs = 0;
    std::optional<QString> creator;  // a GPX creator, or "Embedded video telemetry"
    std::optional<int64_t> startEpochMs;
    std::optional<int64_t> endEpochMs;
    int64_t sampleCount = 0;
    std::optional<double> minLat, minLon, maxLat, maxLon;
    std::optional<QString> telemetrySidecarKey;  // content version of the imported file

    static GpsAsset fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// The output frame. Compared by identity only (no operator==).
struct ProjectCanvas {
    int aspectWidth = 16;
    int aspectHeight = 9;
    QString presetId = QStringLiteral("source");  // "source" follows the source's own aspect
    std::optional<int> referenceWidth;
    std::optional<int> referenceHeight;

    // Also reads the older "width"/"height"; a side of 0 or less gives 16:9's side.
    static ProjectCanvas fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

}  // namespace kestrovan
