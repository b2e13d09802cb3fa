#pragma once

// The 360-degree preview as an engine texture: up to two lens players (front and back lens, or a
// GoPro MAX file's two streams, or one stitched picture), render passes that pull their frames and
// reframe them into one output frame of a fixed size, and the newest published frame that the
// engine fetches through copyPixelBuffer.
//
// Threads: sources are installed, cleared and seeked on the main thread; passes run on the bridge's
// render thread, one at a time per texture; copyPixelBuffer on any thread. The players, kind, last
// frames and still time form one source set that an install or a clear replaces as a whole under the
// texture's lock; a pass takes the set current at its start and works on it alone, so a pass that
// overlaps an install never publishes a frame of the old source.

#include "host/native/bgra_frame_buffer.h"
#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/gopro_max_eac_reframe_renderer.h"
#include "host/native/lens_player.h"
#include "host/native/spherical_view_values.h"
#include "engine/texture_registry.h"

#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrovan {

// Times cross to the players in steps of 1/600 s, as the media clock counts them.
inline double mediaSeconds(double sourceTimeMs) {
    if (std::isnan(sourceTimeMs)) return 0;
    return std::round(std::max(sourceTimeMs / 1000.0, 0.0) * 600.0) / 600.0;
}

// Players opened for a texture, ready to install.
struct PreparedSphericalSource {
    std::shared_ptr<LensPlayer> frontMedia;
    std::shared_ptr<LensPlayer> backMedia;
    QString frontUrl;
    NativeSphericalSourceKind sourceKind = NativeSphericalSourceKind::dualFisheye;
};

class NativePreviewTexture : public ExternalTexture {
public:
    // Timings of the render passes, for the benchmarks.
    struct RenderStats {
        uint64_t passes = 0;
        uint64_t passesWithNewFrontFrame = 0;
        uint64_t stillReads = 0;
        double pullMs = 0;     // taking frames from the players
        double reframeMs = 0;  // reframing into the output frame
        double maxLagMs = 0;   // shown front frame behind the time pulled, while playing
    };

    // `clock` drives the players this texture opens (the steady clock when empty).
    NativePreviewTexture(int64_t outputWidth, int64_t outputHeight, NativeSphericalSourceKind sourceKind,
                         LensClock clock = {});
    ~NativePreviewTexture() override;

    int64_t outputWidth() const { return outputWidth_; }
    int64_t outputHeight() const { return outputHeight_; }

    // Opens the players of a source: the front is track 0 of `frontUrl`; the back (all kinds but
    // stitched equirectangular) is track 0 of `backUrl` when that has video, else track 1 of
    // `frontUrl`. None when a needed stream is missing. Any thread.
    static std::optional<PreparedSphericalSource> prepareVideoSources(const QString& frontUrl,
                                                                     const std::optional<QString>& backUrl,
                                                                     NativeSphericalSourceKind sourceKind,
                                                                     const LensClock& clock = {});
    // One video stream (`trackIndex` among the file's video streams) as a paused player; none when
    // there is no such stream.
    static std::shared_ptr<LensPlayer> makeVideoOutputItem(const QString& url, int trackIndex, const LensClock& clock = {});

    // Main thread. Installing pauses the old players; the new ones stand paused at the start.
    void adoptVideoSources(PreparedSphericalSource source);
    bool configureVideo(const QString& frontUrl, const std::optional<QString>& backUrl, NativeSphericalSourceKind sourceKind);
    void clearVideoOutputs();
    // Seeks both players (negative or NaN: 0); `completion` runs on the main loop once both landed
    // or were cut short, on the next turn when there are no players.
    void seek(double toSourceTimeMs, std::function<void()> completion = {});
    void play();   // front, then back
    void pause();  // front, then back

    std::shared_ptr<LensPlayer> frontPlayer() const;
    std::shared_ptr<LensPlayer> backPlayer() const;
    NativeSphericalSourceKind sourceKind() const;
    QString frontUrl() const;

    // The published frame (shared, not copied) or a null image.
    QImage copyPixelBuffer() override;
    BgraFrameBuffer publishedFrame() const;
    bool hasDecodedFrame() const;
    // "width", "height", "nonBlackPixels" (blue + green + red above 12) and "hasDecodedFrame".
    QVariantMap debugFrameStats() const;
    static QVariantMap emptyFrameStats();
    // The statistics of one published frame: its size and the pixels that are not near black.
    static QVariantMap frameStats(const BgraFrameBuffer& frame, bool hasDecodedFrame);

    // --- The render pass (the bridge's render thread) ---

    // Pulls the players' frames for the time, reframes and publishes; true when a real frame is on
    // show afterwards. Virtual so tests can hold a pass.
    virtual bool renderVideoFrame(const SphericalViewportPayload& viewport, double sourceTimeMs,
                                  const FisheyeCalibrationPayload& calibration);
    // Publishes the 640 × 360 opaque black placeholder, marked as no decoded frame.
    virtual void renderBlackFrame();
    // Reframes lens frames of the texture's kind into a new output frame; null when nothing could be
    // rendered (GoPro MAX has no processor path).
    BgraFrameBuffer renderSphericalFrame(const BgraFrameBuffer& front, const BgraFrameBuffer& back,
                                         const SphericalViewportPayload& viewport,
                                         const FisheyeCalibrationPayload& calibration);
    // A frame of the pool, which is remade when the size changes.
    WritableBgraFrameBuffer makeOutputBuffer(int width, int height);
    int outputPoolCreations() const { return outputPoolCreations_; }
    // The front source's frame at a time, read straight from the file.
    BgraFrameBuffer readStillFrame(double atSourceTimeMs);

    RenderStats renderStats() const;

private:
    struct SourceSet;
    std::shared_ptr<SourceSet> currentSources() const;
    void installSources(std::shared_ptr<SourceSet> sources);
    BgraFrameBuffer renderSphericalFrame(NativeSphericalSourceKind kind, const BgraFrameBuffer& front,
                                         const BgraFrameBuffer& back, const SphericalViewportPayload& viewport,
                                         const FisheyeCalibrationPayload& calibration);
    BgraFrameBuffer readStillFrame(const QString& frontUrl, double atSourceTimeMs);

    const int64_t outputWidth_;
    const int64_t outputHeight_;
    const LensClock clock_;

    // The render path's own: renderers and the output pool.
    FisheyeReframeRenderer metalRenderer_;
    EquirectangularReframeRenderer equirectangularMetalRenderer_;
    GoProMaxEacReframeRenderer goProMaxEacMetalRenderer_;
    std::optional<BgraFramePool> outputPool_;
    int outputPoolCreations_ = 0;

    mutable std::mutex lock_;  // guards the fields below
    std::shared_ptr<SourceSet> sources_;
    BgraFrameBuffer pixelBuffer_;
    bool hasDecodedFrame_ = false;
    RenderStats stats_;
};

}  // namespace kestrovan
