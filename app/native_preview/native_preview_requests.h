#pragma once

// The records of the native preview channel: what the UI asks of the host's 360-degree and flat
// previews, and what the host answers.

#include "app/native_preview/native_spherical_export_request.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/models/clip_framing.h"
#include "app/util/enum_names.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

enum class NativePreviewBackendKind { unavailable, nativeGpu, lrvProxy };
template <>
struct EnumNames<NativePreviewBackendKind> {
    static constexpr std::array<std::string_view, 3> names{"unavailable", "nativeGpu", "lrvProxy"};
};

struct NativePreviewCapabilities {
    NativePreviewBackendKind backend = NativePreviewBackendKind::unavailable;
    bool prototype = false;

    static NativePreviewCapabilities unavailable() { return {}; }
    // A map's "backend" by name (unknown or missing: unavailable) and "prototype" when it is true;
    // anything but a map is unavailable.
    static NativePreviewCapabilities fromReply(const QVariant& reply);

    bool operator==(const NativePreviewCapabilities&) const = default;
};

// The engine texture the host draws a preview into.
struct NativePreviewFrame {
    int64_t textureId = 0;

    bool operator==(const NativePreviewFrame&) const = default;
};

struct NativeSphericalPreviewOpenRequest {
    QString assetId;
    QString sourcePath;
    double sourceInMs = 0;
    double sourceOutMs = 0;
    std::optional<QString> lrvPath;
    std::optional<QString> pairedLensPath;
    NativeSphericalPreviewSourceKind sourceKind = NativeSphericalPreviewSourceKind::originalInsv;

    QVariantMap toMap() const;  // optional paths left out when empty
};

// One still the host should write: the picture at a source time seen through a viewport.
struct NativeSphericalStillFrame {
    double sourceTimeMs = 0;
    QString outputPath;
    SphericalViewport viewport;

    QVariantMap toMap() const;
};

struct NativeSphericalStillsRequest {
    QString assetId;
    QString sourcePath;
    std::optional<QString> lrvPath;
    std::optional<QString> pairedLensPath;
    NativeSphericalPreviewSourceKind sourceKind = NativeSphericalPreviewSourceKind::originalInsv;
    int width = 0;
    int height = 0;
    std::vector<NativeSphericalStillFrame> frames;
    NativeSphericalPreviewCalibration calibration;

    QVariantMap toMap() const;  // optional paths left out when empty
};

// Which stills the host wrote, one flag per requested frame: element i of the reply's list (or of
// its "results") when that is the boolean true; everything else false.
std::vector<bool> stillResultsFromReply(const QVariant& reply, size_t frameCount);

}  // namespace kestrovan
