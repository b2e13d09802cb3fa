/*
 * Draws a flat view from a pair of frames, top and bottom, that together make up one picture. Both
 * render overloads forward to one template, which refuses incomplete input, computes the parameter
 * block from viewport and target size, and hands both streams to the kernel.
 */
#include "host/native/gopro_max_eac_reframe_renderer.h"

#include "host/native/reframe_uniforms.h"

#include <atomic>

namespace kestrovan {
namespace {
std::atomic<bool> gMaxEacAvailable{true};
}

void GoProMaxEacReframeRenderer::setAvailableForTesting(bool available) { gMaxEacAvailable = available; }
bool GoProMaxEacReframeRenderer::isAvailable() { return gMaxEacAvailable; }

template <typename Target>
bool GoProMaxEacReframeRenderer::renderInto(const BgraFrameBuffer& top, const BgraFrameBuffer& bottom, const Target& target,
                                            const SphericalViewportPayload& viewport) {
    // Both streams are required: neither stands in for the other, so one null frame makes the call
    // answer false.
    if (!isAvailable() || bottom.isNull() || top.isNull() || target.isEmpty()) return false;
    lastUniforms_ = goProMaxEacReframeUniforms(viewport, target.width, target.height);
    // Top goes first and bottom second throughout. Both have the same type, so the compiler would
    // not notice a swap.
    withReframeSources(top, bottom, [&](const auto& topStream, const auto& bottomStream) {
        reframeGoProMaxEacKernel(topStream, bottomStream, target, lastUniforms_);
    });
    return true;
}

// The writable buffer is reduced to its target view; a null buffer gives an empty target, and the
// call answers false.
bool GoProMaxEacReframeRenderer::render(const BgraFrameBuffer& top, const BgraFrameBuffer& bottom,
                                        WritableBgraFrameBuffer& destination, const SphericalViewportPayload& viewport) {
    return renderInto(top, bottom, destination.target(), viewport);
}

bool GoProMaxEacReframeRenderer::render(const BgraFrameBuffer& top, const BgraFrameBuffer& bottom,
                                        const Yuv420Target& destination, const SphericalViewportPayload& viewport) {
    return renderInto(top, bottom, destination, viewport);
}

}  // namespace kestrovan
