/*
 * Draws a spherical viewport from a pair of frames, top and bottom, by computing uniforms for the
 * destination size and running the kernel over both.
 */
#include "app/host/gopro_max_eac_reframe_renderer.h"

#include "app/host/reframe_uniforms.h"

#include <atomic>

namespace kestrovan {
namespace {
std::atomic<bool> gMaxEacAvailable{true};
}

void GoProMaxEacReframeRenderer::setAvailableForTesting(bool available) { gMaxEacAvailable = available; }
bool GoProMaxEacReframeRenderer::isAvailable() { return gMaxEacAvailable; }

// Both frames are required; if either is null, the result is false and the destination and
// lastUniforms_ stay unchanged.
bool GoProMaxEacReframeRenderer::render(const BgraFrameBuffer& top, const BgraFrameBuffer& bottom,
                                        WritableBgraFrameBuffer& destination,
                                        const SphericalViewportPayload& viewport) {
    if (!isAvailable() || bottom.isNull() || top.isNull() || destination.isNull()) return false;
    lastUniforms_ = goProMaxEacReframeUniforms(viewport, destination.width(), destination.height());
    reframeGoProMaxEacKernel(top.view(), bottom.view(), destination.target(), lastUniforms_);
    return true;
}

}  // namespace kestrovan
