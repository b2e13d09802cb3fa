/*
 * Packs a viewport, and for dual fisheye a lens calibration, into the flat float blocks the
 * reframe kernels read. Each builder lets one shared helper fill the view slots, then adds its own
 * layout's values behind them. Angles given in degrees are stored in radians, computed in double
 * and narrowed to float last.
 */
#include "host/native/reframe_uniforms.h"

#include "host/native/reframe_projection.h"

#include <algorithm>
#include <numbers>

namespace kestrovan {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Slots 0 to 6, common to every block; answers the globe blend for the slot each kernel keeps it in.
template <size_t N>
double fillViewSlots(std::array<float, N>& block, const SphericalViewportPayload& viewport, int width, int height) {
    const ReframeViewParameters view = reframeViewParameters(viewport, width, height);
    block[0] = float(width);
    block[1] = float(height);
    block[2] = float(view.hFov);
    block[3] = float(view.vFov);
    // Yaw, pitch and roll are converted without limits or wrapping, unlike the field of view,
    // which is clamped before it gets here.
    block[4] = float(viewport.yawDeg * kRadiansPerDegree);
    block[5] = float(viewport.pitchDeg * kRadiansPerDegree);
    block[6] = float(viewport.rollDeg * kRadiansPerDegree);
    return view.globeProjectionBlend;
}

}  // namespace

EquirectangularReframeUniforms equirectangularReframeUniforms(const SphericalViewportPayload& viewport, int width,
                                                              int height) {
    EquirectangularReframeUniforms block{};
    block[7] = float(fillViewSlots(block, viewport, width, height));
    return block;
}

GoProMaxEacReframeUniforms goProMaxEacReframeUniforms(const SphericalViewportPayload& viewport, int width, int height) {
    GoProMaxEacReframeUniforms block{};
    block[7] = float(fillViewSlots(block, viewport, width, height));
    block[8] = float(kGoProMaxEacOverlap);
    return block;
}

FisheyeReframeUniforms fisheyeReframeUniforms(const SphericalViewportPayload& viewport,
                                              const FisheyeCalibrationPayload& calibration, bool hasBack, int width,
                                              int height) {
    FisheyeReframeUniforms block{};
    // Held back for slot 12, since slot 7 carries hasBack in this layout.
    const double globeBlend = fillViewSlots(block, viewport, width, height);
    block[7] = hasBack ? 1.0f : 0.0f;
    block[8] = float(calibration.radiusScale);
    block[9] = float(calibration.maxThetaDeg * kRadiansPerDegree);
    // The floor keeps the two smoothstep edges, -seamBlend and seamBlend, apart: a width of 0
    // becomes 0.0001, practically a hard seam.
    block[10] = float(std::max(calibration.seamBlendWidth, 0.0001));
    block[11] = float(calibration.backRotationDeg * kRadiansPerDegree);
    block[12] = float(globeBlend);
    return block;
}

}  // namespace kestrovan
