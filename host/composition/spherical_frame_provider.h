#pragma once

// Serves a 360-degree source to the composition: decodes its lenses or streams with one or two flat
// providers, pairs their frames and reframes the pair into a flat 16:9 picture of the layer's current
// viewport. The last render is kept, so an unchanged frame and viewport cost nothing.

#include "app/composition/composition_plan.h"
#include "host/native/spherical_view_values.h"
#include "host/composition/frame_provider.h"
#include "host/composition/host_time.h"

#include <QSize>

#include <memory>
#include <mutex>

namespace kestrovan {

// One source kind's reframe: front and back lens (dual fisheye), the stitched picture (equirectangular,
// no back) or the top and bottom streams (GoPro MAX). Synchronous; false when it cannot draw.
class SphericalFrameRenderer {
public:
    virtual ~SphericalFrameRenderer() = default;
    virtual bool render(const BgraFrameBuffer& front, const BgraFrameBuffer& back, WritableBgraFrameBuffer& destination,
                        const SphericalViewportPayload& viewport) = 0;
};

// The host's renderer for a plan source kind: "insta360DualFisheye", "stitchedEquirectangular" or
// "goproMaxRaw"; null for any other kind.
std::unique_ptr<SphericalFrameRenderer> sphericalFrameRendererForKind(CompositionSourceKind sourceKind);

struct SphericalFrameProviderOptions {
    QSize renderSize{1920, 1080};
    HostTimeSource hostTime;
    std::unique_ptr<SphericalFrameRenderer> renderer;  // the kind's own when null
};

class SphericalFrameProvider : public FrameProvider {
public:
    // The composition's lens calibration: it offers no way to change it.
    static FisheyeCalibrationPayload fixedCalibration() { return {0.529, 102, 0.1, -1}; }
    // The 16:9 box a source is reframed into for an output this wide: at most 1920 × 1080, the
    // largest 16:9 picture the compositor draws.
    static QSize renderSizeForOutputWidth(int outputWidth);
    // Renders are paired when the back frame lies within this of the front one; the last render stands
    // in for a missing one this close to the requested time.
    static constexpr int64_t kLastRenderToleranceUs = 500'000;
    static constexpr double kPrewarmIntervalSeconds = 0.5;

    using Options = SphericalFrameProviderOptions;

    // Lens providers and renderer chosen by the source's kind; never fails.
    explicit SphericalFrameProvider(const CompositionSourceDescriptor& source, Options options = {});
    // Everything given: lens providers (`back` may be null), a renderer (may be null: every render fails).
    SphericalFrameProvider(const QString& sourceId, int64_t frameDurationUs, std::shared_ptr<DecodeAheadFrameProvider> front,
                           std::shared_ptr<DecodeAheadFrameProvider> back, std::unique_ptr<SphericalFrameRenderer> renderer,
                           QSize renderSize);
    ~SphericalFrameProvider() override;

    void ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs) override;
    std::optional<ProviderFrame> frame(int64_t sourceUs) override;
    void setQueueBoost(bool on) override;
    void close() override;

    // "front{…} back{…|none} cached=<sourceUs of the last render or -1>".
    QString debugQueueState() const;

    // The view the next request renders; the session sets it before each request.
    void setViewport(const SphericalViewportPayload& viewport);
    SphericalViewportPayload viewport() const;

    // Test and set of the prewarm rate limit: true (and the time noted) when at least half a second has
    // passed since the last prewarm.
    bool beginPrewarm(double nowSeconds);

    const QString& sourceId() const { return sourceId_; }
    int64_t frameDurationUs() const { return frameDurationUs_; }
    const std::shared_ptr<DecodeAheadFrameProvider>& front() const { return front_; }
    const std::shared_ptr<DecodeAheadFrameProvider>& back() const { return back_; }

private:
    std::optional<ProviderFrame> fallback(int64_t sourceUs) const;

    const QString sourceId_;
    const int64_t frameDurationUs_;
    const std::shared_ptr<DecodeAheadFrameProvider> front_;
    const std::shared_ptr<DecodeAheadFrameProvider> back_;
    const std::unique_ptr<SphericalFrameRenderer> renderer_;  // used on the render thread only
    const QSize renderSize_;
    BgraFramePool outputPool_;  // used on the render thread only

    mutable std::mutex lock_;
    SphericalViewportPayload viewport_;
    QString lastRenderKey_;
    std::optional<ProviderFrame> lastRendered_;
    double lastPrewarmHostSeconds_ = 0;
};

// Stands for a source that cannot be decoded: no frame, ever.
class PlaceholderProvider : public FrameProvider {
public:
    explicit PlaceholderProvider(const QString& sourceId) : sourceId_(sourceId) {}

    void ensureCoverage(int64_t, int64_t) override {}
    std::optional<ProviderFrame> frame(int64_t) override { return std::nullopt; }
    void setQueueBoost(bool) override {}
    void close() override {}

    const QString& sourceId() const { return sourceId_; }

private:
    const QString sourceId_;
};

}  // namespace kestrovan
