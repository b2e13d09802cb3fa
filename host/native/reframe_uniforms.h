#pragma once

// The parameter blocks the renderers hand their kernels, worked out in double and stored as floats.

#include "host/native/reframe_kernels.h"
#include "host/native/spherical_view_values.h"

namespace kestrovan {

// The overlap band of the GoPro MAX face packing, in pixels.
constexpr double kGoProMaxEacOverlap = 64.0;

EquirectangularReframeUniforms equirectangularReframeUniforms(const SphericalViewportPayload& viewport, int width,
                                                              int height);
GoProMaxEacReframeUniforms goProMaxEacReframeUniforms(const SphericalViewportPayload& viewport, int width, int height);
// A seam narrower than 0.0001 is widened to it, so the blend never divides by zero.
FisheyeReframeUniforms fisheyeReframeUniforms(const SphericalViewportPayload& viewport,
                                              const FisheyeCalibrationPayload& calibration, bool hasBack, int width,
                                              int height);

}  // namespace kestrovan
