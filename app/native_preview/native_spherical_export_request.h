#pragma once

// What the host needs to render a reframed 360-degree clip as a flat base video.

#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/models/clip_framing.h"
#include "app/util/enum_names.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace kestrovan {

struct SphericalAssetInfo;

enum class NativeSphericalPreviewSourceKind { originalInsv, lrvProxy, stitchedEquirectangular, goproMaxRaw };
template <>
struct EnumNames<NativeSphericalPreviewSourceKind> {
    static constexpr std::array<std::string_view, 4> names{"originalInsv", "lrvProxy", "stitchedEquirectangular",
                                                           "goproMaxRaw"};
};

struct NativeSphericalExportRequest {
    QString sourcePath;
    std::optional<QString> pairedLensPath;
    NativeSphericalPreviewSourceKind sourceKind = NativeSphericalPreviewSourceKind::originalInsv;
    QString outputPath;
    int width = 0, height = 0, fps = 0;
    double sourceInMs = 0, durationMs = 0;
    std::vector<SphericalViewport> viewportSamples;  // one per output frame
    NativeSphericalPreviewCalibration calibration;

    // The channel's argument map; "pairedLensPath" is left out when there is none.
    QVariantMap toMap() const;
};

// A viewport as the channel carries it: the preset only when not "linear", distortion only when not 0.
QVariantMap sphericalViewportMap(const SphericalViewport& viewport);

// A verified stitched equirectangular source, played and exported as one 360-degree picture.
bool isStitchedEquirectangularSource(const SphericalAssetInfo& info);

}  // namespace kestrovan
