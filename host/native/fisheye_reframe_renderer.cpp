/*
 * Draws a flat view from a front lens frame and an optional back lens frame, using the calibration
 * passed with each call. Both render overloads lead to one template that differs only in the
 * target type. It turns viewport, calibration and target size into the parameter block, then runs
 * the kernel on both pictures.
 */
#include "host/native/fisheye_reframe_renderer.h"

#include "host/native/reframe_uniforms.h"

#include <atomic>

namespace kestrovan {
namespace {
std::atomic<bool> gFisheyeAvailable{true};
}

// Stays in force for existing and new renderers until it is set again; each render reads it once,
// at its start.
void FisheyeReframeRenderer::setAvailableForTesting(bool available) { gFisheyeAvailable = available; }
bool FisheyeReframeRenderer::isAvailable() { return gFisheyeAvailable; }

template <typename Target>
bool FisheyeReframeRenderer::renderInto(const BgraFrameBuffer& front, const BgraFrameBuffer& back, const Target& target,
                                        const SphericalViewportPayload& viewport,
                                        const FisheyeCalibrationPayload& calibration) {
    // Only the front frame is required; a null back frame is a normal case.
    if (!isAvailable() || front.isNull() || target.isEmpty()) return false;
    // Kept apart from the frames because the front is passed twice when there is no back: the
    // parameter block then carries false, which the second picture alone would not show.
    const bool hasBack = !back.isNull();
    lastUniforms_ = fisheyeReframeUniforms(viewport, calibration, hasBack, target.width, target.height);
    // Without a back lens the front frame takes its slot, as the kernel always reads two.
    withReframeSources(front, hasBack ? back : front, [&](const auto& frontLens, const auto& backLens) {
        reframeFisheyeKernel(frontLens, backLens, target, lastUniforms_);
    });
    return true;
}

bool FisheyeReframeRenderer::render(const BgraFrameBuffer& front, const BgraFrameBuffer& back,
                                    WritableBgraFrameBuffer& destination, const SphericalViewportPayload& viewport,
                                    const FisheyeCalibrationPayload& calibration) {
    return renderInto(front, back, destination.target(), viewport, calibration);
}

bool FisheyeReframeRenderer::render(const BgraFrameBuffer& front, const BgraFrameBuffer& back,
                                    const Yuv420Target& destination, const SphericalViewportPayload& viewport,
                                    const FisheyeCalibrationPayload& calibration) {
    return renderInto(front, back, destination, viewport, calibration);
}

}  // namespace kestrovan
