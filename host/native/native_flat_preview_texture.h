#pragma once

// The flat hover preview: one ordinary video played by a lens player on its first video stream and
// scaled to fit a small texture of a fixed size, with black bands where the aspect differs.
//
// Threads: sources are installed and seeked on the main thread; passes run on the bridge's render
// thread; copyPixelBuffer on any thread. The player and the last decoded frame form one source set
// that an install replaces as a whole under the texture's lock; a pass works on the set current at
// its start and publishes nothing when an install overlapped it.

#include "host/native/bgra_frame_buffer.h"
#include "host/native/lens_player.h"
#include "engine/texture_registry.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrovan {

class NativeFlatPreviewTexture : public ExternalTexture {
public:
    // Seeks may land this far from their target: scrubbing takes the nearest frame that is at hand.
    static constexpr double kSeekToleranceSeconds = 1.0 / 30.0;

    NativeFlatPreviewTexture(int64_t outputWidth, int64_t outputHeight, LensClock clock = {});
    ~NativeFlatPreviewTexture() override;

    int64_t outputWidth() const { return outputWidth_; }
    int64_t outputHeight() const { return outputHeight_; }

    // The first video stream of `url` as a paused player; null without one. Any thread.
    static std::shared_ptr<LensPlayer> prepareVideoSource(const QString& url, const LensClock& clock = {});
    static std::shared_ptr<LensPlayer> makeVideoOutputItem(const QString& url, const LensClock& clock = {});

    // Main thread. Pauses the old player; the published and the last decoded frame are dropped.
    void adoptVideoSource(std::shared_ptr<LensPlayer> player);
    std::shared_ptr<LensPlayer> player() const;
    // Moves the player (negative or NaN: 0) within the seek tolerance; `completion` runs on the main
    // loop once it landed or was cut short, or at once on this thread when there is no player.
    // Virtual so tests can hold a seek.
    virtual void seek(double toSourceTimeMs, std::function<void()> completion = {});

    // --- The render pass (the bridge's render thread) ---

    // Publishes the frame for the time scaled to fit; the last decoded frame when the player has
    // nothing for it, and that frame at its own size when scaling fails. Virtual so tests can hold it.
    virtual void render(double sourceTimeMs);
    // `source` scaled by min(W / w, H / h) and centred over opaque black in a new W × H frame; null when
    // either size is empty or no frame can be made.
    virtual BgraFrameBuffer renderSourceBuffer(const BgraFrameBuffer& source);

    QImage copyPixelBuffer() override;
    BgraFrameBuffer publishedFrame() const;

private:
    struct SourceSet {
        std::shared_ptr<LensPlayer> player;
        BgraFrameBuffer lastSourceBuffer;  // the render thread's alone
    };
    std::shared_ptr<SourceSet> currentSources() const;

    const int64_t outputWidth_;
    const int64_t outputHeight_;
    const LensClock clock_;

    mutable std::mutex lock_;  // guards the fields below
    std::shared_ptr<SourceSet> sources_;
    BgraFrameBuffer pixelBuffer_;
};

}  // namespace kestrovan
