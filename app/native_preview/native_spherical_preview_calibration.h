#pragma once

// The dual-fisheye lens calibration the host uses to unwrap the two lens images.

#include <QVariantMap>

namespace kestrovan {

struct NativeSphericalPreviewCalibration {
    double radiusScale = 0.529;
    double maxThetaDeg = 102.0;
    double seamBlendWidth = 0.1;
    double backRotationDeg = -1.0;

    static const NativeSphericalPreviewCalibration& defaults();
    QVariantMap toMap() const;  // "radiusScale", "maxThetaDeg", "seamBlendWidth", "backRotationDeg"

    bool operator==(const NativeSphericalPreviewCalibration&) const = default;
};

}  // namespace kestrovan
