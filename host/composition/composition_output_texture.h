#pragma once

// The texture a composition session registers with the engine: it holds the newest composed frame and
// hands it out, without copying, whenever the engine draws. Frames are published from the session's
// render thread and read from any thread; the lock is held only to swap or read the frame handle.

#include "host/native/bgra_frame_buffer.h"
#include "engine/texture_registry.h"

#include <mutex>

namespace kestrovan {

class CompositionOutputTexture : public ExternalTexture {
public:
    CompositionOutputTexture() = default;

    // The newest frame over its own pixels (the image keeps them alive); a null image before the first
    // publication. The same frame may be handed out any number of times. Composed frames are opaque and
    // the image says so: the stage then draws it straight from these pixels, where an image with an
    // alpha channel would first be converted to premultiplied pixels on every paint.
    QImage copyPixelBuffer() override;

    // Makes `frame` the newest one and lets go of the previous one. A frame is never cleared: the
    // texture shows its newest frame until a newer one arrives.
    void publish(BgraFrameBuffer frame);

    // The newest frame itself; null before the first publication.
    BgraFrameBuffer latestFrame() const;

private:
    mutable std::mutex lock_;
    BgraFrameBuffer latest_;
};

}  // namespace kestrovan
