/*
 * Answers a request for a source time with one flat picture drawn from one or two decoded lens
 * frames. The constructor taking a source descriptor picks the lens providers and renderer and
 * hands them to the other constructor. For each request, frame fetches the front frame, pairs it
 * with a back frame where there is a back stream, copies the view stored by setViewport and draws
 * into a pooled buffer. One mutex guards the view, the last render with its key and the prewarm
 * time; it is released while lenses decode or pixels are drawn. When a step yields nothing, the
 * last render stands in if it is near enough.
 */
#include "host/composition/spherical_frame_provider.h"

#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/gopro_max_eac_reframe_renderer.h"
#include "host/composition/composition_log.h"
#include "host/composition/flat_asset_reader_provider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace kestrovan {
namespace {

class FisheyeFrameRenderer : public SphericalFrameRenderer {
public:
    bool render(const BgraFrameBuffer& front, const BgraFrameBuffer& back, WritableBgraFrameBuffer& destination,
                const SphericalViewportPayload& viewport) override {
        return renderer_.render(front, back, destination, viewport, SphericalFrameProvider::fixedCalibration());
    }

private:
    FisheyeReframeRenderer renderer_;
};

// Ignores the back buffer. A stitched source gets no back provider, so frame passes an empty one
// here.
class EquirectangularFrameRenderer : public SphericalFrameRenderer {
public:
    bool render(const BgraFrameBuffer& front, const BgraFrameBuffer&, WritableBgraFrameBuffer& destination,
                const SphericalViewportPayload& viewport) override {
        return renderer_.render(front, destination, viewport);
    }

private:
    EquirectangularReframeRenderer renderer_;
};

class GoProMaxFrameRenderer : public SphericalFrameRenderer {
public:
    bool render(const BgraFrameBuffer& front, const BgraFrameBuffer& back, WritableBgraFrameBuffer& destination,
                const SphericalViewportPayload& viewport) override {
        return renderer_.render(front, back, destination, viewport);
    }

private:
    GoProMaxEacReframeRenderer renderer_;
};

constexpr CompositionSourceKind kDualFisheye = CompositionSourceKind::insta360DualFisheye;
constexpr CompositionSourceKind kStitched = CompositionSourceKind::stitchedEquirectangular;
constexpr CompositionSourceKind kGoProMax = CompositionSourceKind::goproMaxRaw;

// The back lens or bottom stream of a source, by its kind; null where the kind has none.
std::shared_ptr<DecodeAheadFrameProvider> backProviderFor(const CompositionSourceDescriptor& source, const HostTimeSource& hostTime) {
    const QString id = source.sourceId + QStringLiteral("#back");
    FlatAssetReaderProvider::Options options{hostTime};
    options.keepsDecodedPlanes = true;
    // With a paired file the back lens is stream 0 of that file. Without one, a dual fisheye
    // source falls through and is read like a two-stream file, its back lens being stream 1 of the
    // main file.
    if (source.sourceKind == kDualFisheye && source.pairedLensPath && !source.pairedLensPath->isEmpty()) {
        return std::make_shared<FlatAssetReaderProvider>(id, *source.pairedLensPath, source.frameRate, 0, options);
    }
    if (source.sourceKind != kDualFisheye && source.sourceKind != kGoProMax) return nullptr;
    // Whether the file holds a second stream is learnt on the decode workers, not here on the caller's
    // thread: a one-stream file leaves this provider without a stream, and the source reads as one lens.
    options.firstStreamStandsIn = false;
    return std::make_shared<FlatAssetReaderProvider>(id, source.filePath, source.frameRate, 1, options);
}

// Tells whether the last render can be reused. Seventeen significant digits keep any two different
// doubles apart, so the smallest change of view gives a new key. Time 2000000, generation 3, yaw
// 90, pitch 0, roll 0 and field of view 75.5 give "2000000|3|90,0,0,75.5".
QString renderKey(const ProviderFrame& front, const SphericalViewportPayload& v) {
    const auto number = [](double value) { return QString::number(value, 'g', 17); };
    return QString::number(front.sourceUs) + QLatin1Char('|') + QString::number(front.generation) + QLatin1Char('|') +
           number(v.yawDeg) + QLatin1Char(',') + number(v.pitchDeg) + QLatin1Char(',') + number(v.rollDeg) +
           QLatin1Char(',') + number(v.fovDeg);
}

}  // namespace

std::unique_ptr<SphericalFrameRenderer> sphericalFrameRendererForKind(CompositionSourceKind sourceKind) {
    if (sourceKind == kDualFisheye) return std::make_unique<FisheyeFrameRenderer>();
    if (sourceKind == kStitched) return std::make_unique<EquirectangularFrameRenderer>();
    if (sourceKind == kGoProMax) return std::make_unique<GoProMaxFrameRenderer>();
    return nullptr;
}

QSize SphericalFrameProvider::renderSizeForOutputWidth(int outputWidth) {
    // The integer division by two and back rounds down to an even number, here and for the height.
    // A width of 1279 becomes 1278, whose height 718.875 rounds to 719 and then drops to 718; a
    // width of 10 is raised to 16 and gives 16 × 8.
    const int width = std::clamp(outputWidth, 16, 1920) / 2 * 2;
    const int height = std::max(2, int(std::lround(width * 9.0 / 16.0)) / 2 * 2);
    return {width, height};
}

// Only the renderer is moved out of the options, so the unspecified order in which the arguments
// are evaluated cannot disturb the host time or the render size. A kind without a renderer still
// constructs, but its frame calls then yield no picture.
SphericalFrameProvider::SphericalFrameProvider(const CompositionSourceDescriptor& source, Options options)
    : SphericalFrameProvider(
          source.sourceId, compositionFrameDurationUs(source.frameRate),
          std::make_shared<FlatAssetReaderProvider>(source.sourceId + QStringLiteral("#front"), source.filePath,
                                                    source.frameRate, 0,
                                                    FlatAssetReaderProvider::Options{.hostTime = options.hostTime,
                                                                                     .keepsDecodedPlanes = true}),
          backProviderFor(source, options.hostTime),
          options.renderer ? std::move(options.renderer) : sphericalFrameRendererForKind(source.sourceKind),
          options.renderSize) {}

// The front provider must not be null, since the methods call it unchecked. The pool is sized once
// from the render size, so another output size needs a new provider.
SphericalFrameProvider::SphericalFrameProvider(const QString& sourceId, int64_t frameDurationUs,
                                               std::shared_ptr<DecodeAheadFrameProvider> front,
                                               std::shared_ptr<DecodeAheadFrameProvider> back,
                                               std::unique_ptr<SphericalFrameRenderer> renderer, QSize renderSize)
    : sourceId_(sourceId),
      frameDurationUs_(frameDurationUs),
      front_(std::move(front)),
      back_(std::move(back)),
      renderer_(std::move(renderer)),
      renderSize_(renderSize),
      outputPool_(renderSize.width(), renderSize.height(), 4) {}

// The lens providers are shared, so a holder of front() or back() can outlive this object, but
// finds them closed. After an explicit close they are closed a second time here.
SphericalFrameProvider::~SphericalFrameProvider() { close(); }

void SphericalFrameProvider::ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs) {
    front_->ensureCoverage(sourceUs, catchUpWindowUs, true);
    // Asked anew on every call, because the answer can change once the decode workers have opened
    // the file.
    if (back_ && !back_->hasNoStream()) back_->ensureCoverage(sourceUs, catchUpWindowUs, true);
}

// Measures from the front frame's time of the last render, limit included: a render at 2,000,000
// serves a request for 2,500,000 but not for 2,500,001. It takes the lock itself, so a caller must
// not hold it.
std::optional<ProviderFrame> SphericalFrameProvider::fallback(int64_t sourceUs) const {
    std::lock_guard guard(lock_);
    if (lastRendered_ && std::llabs(lastRendered_->sourceUs - sourceUs) <= kLastRenderToleranceUs) return lastRendered_;
    return std::nullopt;
}

std::optional<ProviderFrame> SphericalFrameProvider::frame(int64_t sourceUs) {
    const std::optional<ProviderFrame> front = front_->frame(sourceUs);
    if (!front) return fallback(sourceUs);
    std::optional<ProviderFrame> back;
    if (back_ && !back_->hasNoStream()) {
        // Both lenses are always asked, so both drop their due frames in step.
        back = back_->frame(sourceUs);
        // The lenses may differ by up to one frame, limit included. With a frame duration of
        // 33,333 a back frame 33,333 away is paired, and one 33,334 away is not.
        if (!back || std::llabs(back->sourceUs - front->sourceUs) > frameDurationUs_) return fallback(sourceUs);
    }
    SphericalViewportPayload view;
    {
        // The copy gives the key and the render the same view, even if setViewport runs in
        // between.
        std::lock_guard guard(lock_);
        view = viewport_;
    }
    const QString key = renderKey(*front, view);
    {
        std::lock_guard guard(lock_);
        // Checked before a buffer is taken, so a repeated request uses none of the pool.
        if (lastRendered_ && key == lastRenderKey_) return lastRendered_;
    }
    WritableBgraFrameBuffer destination;
    try {
        destination = outputPool_.take();
    } catch (const std::bad_alloc&) {
        // Running out of memory costs this one picture instead of throwing into the caller.
        return fallback(sourceUs);
    }
    if (destination.isNull()) return fallback(sourceUs);
    const BgraFrameBuffer backPixels = back ? back->pixelBuffer : BgraFrameBuffer();
    // The render runs without the lock, so setViewport and viewport do not wait for the drawing.
    if (!renderer_ || !renderer_->render(front->pixelBuffer, backPixels, destination, view)) {
        compositionLog(QStringLiteral("spherical %1: reframe render failed").arg(sourceId_));
        return fallback(sourceUs);
    }
    // The picture carries the front frame's time, not the requested one; fallback measures its
    // distance from that.
    ProviderFrame rendered{front->sourceUs, std::move(destination).publish(), front->generation};
    std::lock_guard guard(lock_);
    // Key and picture change under one lock, so the key describes the picture stored beside it.
    lastRenderKey_ = key;
    lastRendered_ = rendered;
    return rendered;
}

void SphericalFrameProvider::setQueueBoost(bool on) {
    front_->setQueueBoost(on);
    if (back_) back_->setQueueBoost(on);
}

// The lenses are closed before the lock is taken, so their closing does not hold up users of the
// view. Dropping the last render leaves fallback nothing to return.
void SphericalFrameProvider::close() {
    front_->close();
    if (back_) back_->close();
    std::lock_guard guard(lock_);
    lastRendered_.reset();
    lastRenderKey_.clear();
}

QString SphericalFrameProvider::debugQueueState() const {
    int64_t cached = -1;
    {
        std::lock_guard guard(lock_);
        if (lastRendered_) cached = lastRendered_->sourceUs;
    }
    return QStringLiteral("front{") + front_->debugQueueState() + QStringLiteral("} back{") +
           (back_ && !back_->hasNoStream() ? back_->debugQueueState() : QStringLiteral("none")) + QStringLiteral("} cached=") +
           QString::number(cached);
}

void SphericalFrameProvider::setViewport(const SphericalViewportPayload& viewport) {
    std::lock_guard guard(lock_);
    viewport_ = viewport;
}

SphericalViewportPayload SphericalFrameProvider::viewport() const {
    std::lock_guard guard(lock_);
    return viewport_;
}

// Test and set share one lock, so two callers cannot both win the same interval. After a grant at
// 10.0, a call at 10.4 is refused and leaves the noted time alone, and one at 10.5 is granted.
bool SphericalFrameProvider::beginPrewarm(double nowSeconds) {
    std::lock_guard guard(lock_);
    if (nowSeconds - lastPrewarmHostSeconds_ < kPrewarmIntervalSeconds) return false;
    lastPrewarmHostSeconds_ = nowSeconds;
    return true;
}

}  // namespace kestrovan
