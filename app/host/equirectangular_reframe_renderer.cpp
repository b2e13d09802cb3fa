/*
 * Draws a spherical viewport from one equirectangular frame by deriving uniforms from the viewport
 * and destination size, then running the kernel with them.
 */
#include "app/host/equirectangular_reframe_renderer.h"

#include "app/host/reframe_uniforms.h"

#include <atomic>

namespace kestrovan {
namespace {
std::atomic<bool> gEquirectAvailable{true};
}

void EquirectangularReframeRenderer::setAvailableForTesting(bool available) { gEquirectAvailable = available; }
bool EquirectangularReframeRenderer::isAvailable() { return gEquirectAvailable; }

// On false, neither the destination nor lastUniforms_ has been touched. The availability flag is
// shared by all renderers of this type.
bool EquirectangularReframeRenderer::render(const BgraFrameBuffer& source, WritableBgraFrameBuffer& destination,
                                            const SphericalViewportPayload& viewport) {
    if (!isAvailable() || source.isNull() || destination.isNull()) return false;
    lastUniforms_ = equirectangularReframeUniforms(viewport, destination.width(), destination.height());
    reframeEquirectangularKernel(source.view(), destination.target(), lastUniforms_);
    return true;
}

}  // namespace kestrovan
