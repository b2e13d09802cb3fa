#pragma once

#include "host/native/bgra_frame_buffer.h"
#include "host/native/reframe_kernels.h"
#include "host/native/spherical_view_values.h"

namespace kestrovan {

// The two EAC streams of a GoPro MAX recording to a flat view.
class GoProMaxEacReframeRenderer {
public:
    GoProMaxEacReframeRenderer() = default;  // never fails; nothing is shared with other renderers

    // Reframes into the whole of `destination` and answers true, or answers false and leaves the
    // destination undefined. Synchronous; one renderer is driven from one thread at a time.
    // Without a `bottom` frame there is no picture: false.
    bool render(const BgraFrameBuffer& top, const BgraFrameBuffer& bottom, WritableBgraFrameBuffer& destination,
                const SphericalViewportPayload& viewport);
    // The same into an encoder's 4:2:0 frame.
    bool render(const BgraFrameBuffer& top, const BgraFrameBuffer& bottom, const Yuv420Target& destination,
                const SphericalViewportPayload& viewport);

    // The parameter block of the last render that reached the kernel.
    const GoProMaxEacReframeUniforms& lastUniforms() const { return lastUniforms_; }

    // Makes every renderer of this class answer false, as a renderer without its GPU would; the
    // callers' fallbacks are tested with it.
    static void setAvailableForTesting(bool available);
    static bool isAvailable();

private:
    template <typename Target>
    bool renderInto(const BgraFrameBuffer& top, const BgraFrameBuffer& bottom, const Target& target,
                    const SphericalViewportPayload& viewport);

    GoProMaxEacReframeUniforms lastUniforms_{};
};

}  // namespace kestrovan
