#include "host/composition/composition_output_texture.h"

#include <QImage>

namespace kestrovan {

QImage CompositionOutputTexture::copyPixelBuffer() { return latestFrame().toOpaqueImage(); }

void CompositionOutputTexture::publish(BgraFrameBuffer frame) {
    BgraFrameBuffer previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(latest_, std::move(frame));
    }
    // The previous frame's pixels may be freed here, outside the lock.
}

BgraFrameBuffer CompositionOutputTexture::latestFrame() const {
    std::lock_guard lock(lock_);
    return latest_;
}

}  // namespace kestrovan
