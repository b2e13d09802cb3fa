/*
 * Shows one video as small letterboxed frames. Installing a source swaps in a new source set and
 * clears the published frame; a render pass takes the current set, asks its player for a frame,
 * scales it and stores the result in pixelBuffer_ for readers. Decoding and scaling run outside
 * the lock, which is held just to copy or swap the shared pointers and frames. That is why a pass
 * checks again before publishing that its set is still the installed one.
 */
#include "host/native/native_flat_preview_texture.h"

#include "host/native/native_preview_texture.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QPainter>

#include <climits>
#include <cmath>

namespace kestrovan {

// sources_ begins as an empty set, not null, so callers of currentSources can read its player
// without a null check on the set.
NativeFlatPreviewTexture::NativeFlatPreviewTexture(int64_t outputWidth, int64_t outputHeight, LensClock clock)
    : outputWidth_(outputWidth), outputHeight_(outputHeight), clock_(clock ? std::move(clock) : steadyLensClock()),
      sources_(std::make_shared<SourceSet>()) {}

NativeFlatPreviewTexture::~NativeFlatPreviewTexture() = default;

std::shared_ptr<LensPlayer> NativeFlatPreviewTexture::prepareVideoSource(const QString& url, const LensClock& clock) {
    return makeVideoOutputItem(url, clock);
}

std::shared_ptr<LensPlayer> NativeFlatPreviewTexture::makeVideoOutputItem(const QString& url, const LensClock& clock) {
    if (url.isEmpty()) return nullptr;
    return LensPlayer::open(url, 0, clock, true);
}

// The returned pointer keeps the set and its player alive for the caller even if an install
// replaces it meanwhile.
std::shared_ptr<NativeFlatPreviewTexture::SourceSet> NativeFlatPreviewTexture::currentSources() const {
    std::lock_guard guard(lock_);
    return sources_;
}

void NativeFlatPreviewTexture::adoptVideoSource(std::shared_ptr<LensPlayer> player) {
    auto sources = std::make_shared<SourceSet>();
    sources->player = std::move(player);
    // Declared outside the locked block so that pausing, and perhaps destroying, the old player
    // happens after the lock is released and does not hold up readers.
    std::shared_ptr<SourceSet> old;
    {
        std::lock_guard guard(lock_);
        old = std::exchange(sources_, std::move(sources));
        pixelBuffer_ = {};
    }
    if (old && old->player) old->player->pause();
}

std::shared_ptr<LensPlayer> NativeFlatPreviewTexture::player() const { return currentSources()->player; }

void NativeFlatPreviewTexture::seek(double toSourceTimeMs, std::function<void()> completion) {
    const auto sources = currentSources();
    // Completing at once keeps a caller that waits for the seek from hanging when no video is
    // installed.
    if (!sources->player) {
        if (completion) completion();
        return;
    }
    sources->player->seek(
        mediaSeconds(toSourceTimeMs),
        [completion = std::move(completion)](bool) {
            if (completion) completion();
        },
        kSeekToleranceSeconds);
}

void NativeFlatPreviewTexture::render(double sourceTimeMs) {
    const std::shared_ptr<SourceSet> sources = currentSources();
    if (!sources->player) return;
    BgraFrameBuffer source;
    if (auto frame = sources->player->frameForItemTime(mediaSeconds(sourceTimeMs))) {
        // Copied before the move below, so the set keeps this frame for a later pass that gets
        // none.
        sources->lastSourceBuffer = frame->pixels;
        source = std::move(frame->pixels);
    } else {
        source = sources->lastSourceBuffer;
    }
    if (source.isNull()) return;
    BgraFrameBuffer scaled = renderSourceBuffer(source);
    std::lock_guard guard(lock_);
    // Publishing now would put a frame of the old video back after adoptVideoSource had cleared
    // it.
    if (sources != sources_) return;  // an install overlapped this pass
    pixelBuffer_ = scaled.isNull() ? source : std::move(scaled);
}

BgraFrameBuffer NativeFlatPreviewTexture::renderSourceBuffer(const BgraFrameBuffer& source) {
    // A BGRA pixel takes 4 bytes, so this bound keeps both the sizes and the bytes of a row within
    // int.
    if (outputWidth_ <= 0 || outputHeight_ <= 0 || outputWidth_ > INT_MAX / 4 || outputHeight_ > INT_MAX / 4) return {};
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) return {};
    const int width = int(outputWidth_), height = int(outputHeight_);
    WritableBgraFrameBuffer output(width, height);
    if (output.isNull()) return {};
    // The picture covers just the target rectangle; this fill is what shows as the bands.
    output.fill(bgraPixel(0, 0, 0, 255));
    const double w = source.width(), h = source.height();
    // The smaller ratio makes both sides fit. A 1920 × 1080 source in a 320 × 240 output gets
    // min(1/6, 2/9) = 1/6, so it is drawn 320 × 180 at (0, 30).
    const double scale = std::min(width / w, height / h);
    const QRectF target((width - w * scale) * 0.5, (height - h * scale) * 0.5, w * scale, h * scale);
    {
        // The canvas draws straight into the output's memory. The block ends the painter and then
        // the canvas before publish gives the buffer away.
        QImage canvas(output.bits(), width, height, output.bytesPerRow(), QImage::Format_RGB32);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(target, source.toOpaqueImage());
    }
    return std::move(output).publish();
}

QImage NativeFlatPreviewTexture::copyPixelBuffer() {
    std::lock_guard guard(lock_);
    return pixelBuffer_.toOpaqueImage();
}

BgraFrameBuffer NativeFlatPreviewTexture::publishedFrame() const {
    std::lock_guard guard(lock_);
    return pixelBuffer_;
}

}  // namespace kestrovan
