/*
 * Copies, limits and serialises the four lens calibration numbers; each operation returns a new
 * value and leaves the original as it was.
 */
#include "app/native_preview/native_spherical_preview_calibration.h"

#include <algorithm>

namespace kestrovan {

NativeSphericalPreviewCalibration NativeSphericalPreviewCalibration::copyWith(const Changes& c) const {
    // The braces fill the fields by position, so this order must follow the declaration order in
    // the struct.
    return {c.radiusScale.value_or(radiusScale), c.maxThetaDeg.value_or(maxThetaDeg),
            c.seamBlendWidth.value_or(seamBlendWidth), c.backRotationDeg.value_or(backRotationDeg)};
}

NativeSphericalPreviewCalibration NativeSphericalPreviewCalibration::clamped() const {
    // Out-of-range values move to the nearest limit: a radiusScale of 0.6 becomes 0.56.
    return {std::clamp(radiusScale, 0.4, 0.56), std::clamp(maxThetaDeg, 85.0, 125.0),
            std::clamp(seamBlendWidth, 0.0, 0.35), std::clamp(backRotationDeg, -180.0, 180.0)};
}

const NativeSphericalPreviewCalibration& NativeSphericalPreviewCalibration::defaults() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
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
