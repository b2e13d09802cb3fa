#pragma once

// The three small values every reframing call of the host needs: a view into the sphere, the lens
// calibration of dual-fisheye footage and the kind of 360-degree source. The readers take channel
// values and never fail: anything missing or ill-typed takes the default.

#include "app/util/enum_names.h"

#include <QVariant>

namespace kestrovan {

// Degrees, passed on unchanged: the renderers limit the field of view themselves.
struct SphericalViewportPayload {
    double yawDeg = 0;
    double pitchDeg = 0;
    double rollDeg = 0;
    double fovDeg = 90;

    // A text-keyed map with "yawDeg", "pitchDeg", "rollDeg" and "fovDeg"; any other value gives (0, 0, 0, 90).
    static SphericalViewportPayload from(const QVariant& value);

    bool operator==(const SphericalViewportPayload&) const = default;
};

// The equidistant lens model of the two fisheye lenses, clamped into its ranges when read.
struct FisheyeCalibrationPayload {
    double radiusScale = 0.529;     // 0.4 .. 0.56 of the smaller frame side
    double maxThetaDeg = 102;       // 85 .. 125
    double seamBlendWidth = 0.1;    // 0 .. 0.35
    double backRotationDeg = -1;    // -180 .. 180

    // A text-keyed map with "radiusScale", "maxThetaDeg", "seamBlendWidth" and "backRotationDeg";
    // any other value gives the defaults. NaN ends at the field's upper bound.
    static FisheyeCalibrationPayload from(const QVariant& value);

    bool operator==(const FisheyeCalibrationPayload&) const = default;
};

enum class NativeSphericalSourceKind { dualFisheye, stitchedEquirectangular, goProMaxRaw };

template <>
struct EnumNames<NativeSphericalSourceKind> {
    static constexpr std::array<std::string_view, 3> names{"dualFisheye", "stitchedEquirectangular", "goproMaxRaw"};
};

// The kind a "sourceKind" channel value selects: "stitchedEquirectangular" and "goproMaxRaw" name
// their kinds, everything else (camera-file names such as "originalInsv", other types, no value)
// means the two lenses of an Insta360 recording.
NativeSphericalSourceKind nativeSphericalSourceKindFrom(const QVariant& value);

}  // namespace kestrovan
