/*
 * Flattens a reframed export request into the argument map for the host and decides whether a
 * source counts as a finished equirectangular picture. The request's map nests one viewport map
 * per sample and the calibration's own map.
 */
#include "app/native_preview/native_spherical_export_request.h"

#include "app/models/spherical_models.h"
#include "app/util/enum_text.h"

#include <QVariantList>

namespace kestrovan {

QVariantMap sphericalViewportMap(const SphericalViewport& viewport) {
    QVariantMap map{{QStringLiteral("yawDeg"), viewport.yawDeg},
                    {QStringLiteral("pitchDeg"), viewport.pitchDeg},
                    {QStringLiteral("rollDeg"), viewport.rollDeg},
                    {QStringLiteral("fovDeg"), viewport.fovDeg}};
    // A missing key stands for "linear", so a viewport with that preset and no distortion is sent
    // as just four angles. An empty preset id differs from "linear" and is sent.
    if (viewport.fovPresetId != QLatin1String("linear")) map.insert(QStringLiteral("fovPresetId"), viewport.fovPresetId);
    if (viewport.distortion != 0) map.insert(QStringLiteral("distortion"), viewport.distortion);
    return map;
}

QVariantMap NativeSphericalExportRequest::toMap() const {
    QVariantList samples;
    samples.reserve(static_cast<qsizetype>(viewportSamples.size()));
    // Sample order is the output frame order: 2000 ms at 30 fps takes 60 maps.
    for (const SphericalViewport& viewport : viewportSamples) samples.append(sphericalViewportMap(viewport));
    QVariantMap map{{QStringLiteral("sourcePath"), sourcePath},
                    {QStringLiteral("sourceKind"), enumText(sourceKind)},
                    {QStringLiteral("outputPath"), outputPath},
                    {QStringLiteral("width"), width},
                    {QStringLiteral("height"), height},
                    {QStringLiteral("fps"), fps},
                    {QStringLiteral("sourceInMs"), sourceInMs},
                    {QStringLiteral("durationMs"), durationMs},
                    {QStringLiteral("viewportSamples"), samples},
                    {QStringLiteral("calibration"), calibration.toMap()}};
    if (pairedLensPath && !pairedLensPath->isEmpty()) map.insert(QStringLiteral("pairedLensPath"), *pairedLensPath);
    return map;
}

// All three facts must agree, and the projection text is compared exactly, including case.
bool isStitchedEquirectangularSource(const SphericalAssetInfo& info) {
    return info.kind == SphericalSourceKind::stitchedEquirectangular && info.isStitched &&
           info.projection == QStringLiteral("equirectangular");
}

}  // namespace kestrovan
