/*
 * Draws a flat view from a single frame, into either BGRA rows or a 4:2:0 target. Both render
 * overloads meet in one template, which checks its input, builds the parameter block for the
 * target's size and runs the kernel over the source's pixels.
 */
#include "host/native/equirectangular_reframe_renderer.h"

#include "host/native/reframe_uniforms.h"

#include <atomic>

namespace kestrovan {
namespace {
// One flag for every instance, atomic because renderers may run on different threads.
std::atomic<bool> gEquirectAvailable{true};
}

void EquirectangularReframeRenderer::setAvailableForTesting(bool available) { gEquirectAvailable = available; }
bool EquirectangularReframeRenderer::isAvailable() { return gEquirectAvailable; }

template <typename Target>
bool EquirectangularReframeRenderer::renderInto(const BgraFrameBuffer& source, const Target& target,
                                                const SphericalViewportPayload& viewport) {
    // Returning before the block is rebuilt leaves lastUniforms() describing the previous
    // successful call.
    if (!isAvailable() || source.isNull() || target.isEmpty()) return false;
    lastUniforms_ = equirectangularReframeUniforms(viewport, target.width, target.height);
    // The helper takes two sources, so the one frame fills both places and the second view is
    // ignored.
    withReframeSources(source, source, [&](const auto& picture, const auto&) {
        reframeEquirectangularKernel(picture, target, lastUniforms_);
    });
    return true;
}

bool EquirectangularReframeRenderer::render(const BgraFrameBuffer& source, WritableBgraFrameBuffer& destination,
                                            const SphericalViewportPayload& viewport) {
    return renderInto(source, destination.target(), viewport);
}

bool EquirectangularReframeRenderer::render(const BgraFrameBuffer& source, const Yuv420Target& destination,
                                            const SphericalViewportPayload& viewport) {
    return renderInto(source, destination, viewport);
}

}  // namespace kestrovan
