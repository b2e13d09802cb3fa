#include "app/native_preview/native_spherical_preview_calibration.h"

namespace kestrovan {

const NativeSphericalPreviewCalibration& NativeSphericalPreviewCalibration::defaults() {
    static const NativeSphericalPreviewCalibration calibration;
    return calibration;
}

QVariantMap NativeSphericalPreviewCalibration::toMap() const {
    return {{QStringLiteral("radiusScale"), radiusScale},
            {QStringLiteral("maxThetaDeg"), maxThetaDeg},
            {QStringLiteral("seamBlendWidth"), seamBlendWidth},
            {QStringLiteral("backRotationDeg"), backRotationDeg}};
}

}  // namespace kestrovan
