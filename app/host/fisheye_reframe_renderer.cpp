/*
 * Draws a spherical viewport from one or two fisheye lens frames, turning viewport, calibration
 * and destination size into uniforms for the kernel.
 */
#include "app/host/fisheye_reframe_renderer.h"

#include "app/host/reframe_uniforms.h"

#include <atomic>

namespace kestrovan {
namespace {
std::atomic<bool> gFisheyeAvailable{true};
}

void FisheyeReframeRenderer::setAvailableForTesting(bool available) { gFisheyeAvailable = available; }
bool FisheyeReframeRenderer::isAvailable() { return gFisheyeAvailable; }

// The front frame is required and the back one optional; hasBack enters the uniforms as well. On
// false, the destination and lastUniforms_ are left as they were.
bool FisheyeReframeRenderer::render(const BgraFrameBuffer& front, const BgraFrameBuffer& back,
                                    WritableBgraFrameBuffer& destination, const SphericalViewportPayload& viewport,
                                    const FisheyeCalibrationPayload& calibration) {
    if (!isAvailable() || front.isNull() || destination.isNull()) return false;
    const bool hasBack = !back.isNull();
    lastUniforms_ = fisheyeReframeUniforms(viewport, calibration, hasBack, destination.width(), destination.height());
    // Without a back lens the front frame takes its slot, as the kernel always reads two.
    reframeFisheyeKernel(front.view(), hasBack ? back.view() : front.view(), destination.target(), lastUniforms_);
    return true;
}

}  // namespace kestrovan
