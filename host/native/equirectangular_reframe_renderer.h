#pragma once

#include "host/native/bgra_frame_buffer.h"
#include "host/native/reframe_kernels.h"
#include "host/native/spherical_view_values.h"

namespace kestrovan {

// Stitched equirectangular frames to a flat view.
class EquirectangularReframeRenderer {
public:
    EquirectangularReframeRenderer() = default;  // never fails; nothing is shared with other renderers

    // Reframes into the whole of `destination` and answers true, or answers false and leaves the
    // destination undefined. Synchronous; one renderer is driven from one thread at a time.
    bool render(const BgraFrameBuffer& source, WritableBgraFrameBuffer& destination,
                const SphericalViewportPayload& viewport);
    // The same into an encoder's 4:2:0 frame.
    bool render(const BgraFrameBuffer& source, const Yuv420Target& destination, const SphericalViewportPayload& viewport);

    // The parameter block of the last render that reached the kernel.
    const EquirectangularReframeUniforms& lastUniforms() const { return lastUniforms_; }

    // Makes every renderer of this class answer false, as a renderer without its GPU would; the
    // callers' fallbacks are tested with it.
    static void setAvailableForTesting(bool available);
    static bool isAvailable();

private:
    template <typename Target>
    bool renderInto(const BgraFrameBuffer& source, const Target& target, const SphericalViewportPayload& viewport);

    EquirectangularReframeUniforms lastUniforms_{};
};

}  // namespace kestrovan
