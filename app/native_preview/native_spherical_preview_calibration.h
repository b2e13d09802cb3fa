#pragma once

// The dual-fisheye lens calibration the host uses to unwrap the two lens images.

#include <QVariantMap>

#include <optional>

namespace kestrovan {

struct NativeSphericalPreviewCalibration {
    double radiusScale = 0.529;
    double maxThetaDeg = 102.0;
    double seamBlendWidth = 0.1;
    double backRotationDeg = -1.0;

    struct Changes {
        std::optional<double> radiusScale, maxThetaDeg, seamBlendWidth, backRotationDeg;
    };
    NativeSphericalPreviewCalibration copyWith(const Changes& c) const;  // nothing clamped
    // Each field inside what the preview accepts: radius 0.4..0.56, lens 85..125°, blend 0..0.35,
    // rear rotation -180..180°.
    NativeSphericalPreviewCalibration clamped() const;

    static const NativeSphericalPreviewCalibration& defaults();
    QVariantMap toMap() const;  // "radiusScale", "maxThetaDeg", "seamBlendWidth", "backRotationDeg"

    bool operator==(const NativeSphericalPreviewCalibration&) const = default;
};

}  // namespace kestrovan
