/*
 * Turns the frames of one or two lens players into a single reframed picture that the engine can
 * fetch. Opening a source yields a prepared bundle, and installing it replaces the whole source
 * set and drops the published picture. Each render pass then takes the current set, pulls frames
 * at the front player's time, reframes them outside the lock and publishes the result under it.
 * Fetching hands out a picture only once a pass has published a real one, so a freshly installed
 * source shows nothing until then. Playback and seeking act on the players of whichever set is
 * current.
 */
#include "host/native/native_preview_texture.h"

#include "host/native/native_spherical_still_snapshotter.h"
#include "host/native/processor_reframe.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <future>
#include <cmath>

namespace kestrovan {

namespace {


double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Everything a pass remembers about one source lives here, so replacing the set also forgets the
// old frames and still time. Passes write the remembered frames without the texture's lock, which
// relies on passes running one at a time. The set's address is its identity: a pass compares it
// with the current one before publishing.
struct NativePreviewTexture::SourceSet {
    std::shared_ptr<LensPlayer> frontPlayer;
    std::shared_ptr<LensPlayer> backPlayer;
    QString frontUrl;
    NativeSphericalSourceKind sourceKind = NativeSphericalSourceKind::dualFisheye;
    // The render path's memory of this source.
    BgraFrameBuffer lastFrontBuffer;
    // Used when the back player has nothing new while the front does, or the other way round, so a
    // pass can still reframe a pair.
    BgraFrameBuffer lastBackBuffer;
    // Media time of the last frame the front player delivered. Stills do not update it, so it
    // counts for lag only while no still time is set.
    double lastFrontTimeSeconds = 0;
    // Set only while lastFrontBuffer holds a still read from the file; the next frame from the
    // front player clears it.
    std::optional<double> lastStillFrameTimeMs;
};

// Starts with an empty source set rather than a null one, so the accessors and passes can use the
// set without checking the pointer.
NativePreviewTexture::NativePreviewTexture(int64_t outputWidth, int64_t outputHeight, NativeSphericalSourceKind sourceKind,
                                           LensClock clock)
    : outputWidth_(outputWidth), outputHeight_(outputHeight), clock_(clock ? std::move(clock) : steadyLensClock()),
      sources_(std::make_shared<SourceSet>()) {
    sources_->sourceKind = sourceKind;
}

NativePreviewTexture::~NativePreviewTexture() = default;

std::shared_ptr<LensPlayer> NativePreviewTexture::makeVideoOutputItem(const QString& url, int trackIndex,
                                                                       const LensClock& clock) {
    if (url.isEmpty() || trackIndex < 0) return nullptr;
    return LensPlayer::open(url, trackIndex, clock);
}

std::optional<PreparedSphericalSource> NativePreviewTexture::prepareVideoSources(const QString& frontUrl,
                                                                                const std::optional<QString>& backUrl,
                                                                                NativeSphericalSourceKind sourceKind,
                                                                                const LensClock& clock) {
    PreparedSphericalSource prepared;
    // The back lens opens beside the front one: each open reads a header and decodes a first frame.
    std::future<std::shared_ptr<LensPlayer>> back;
    // A stitched picture has no second lens, so its back player stays null and the check at the
    // end does not require one.
    if (sourceKind != NativeSphericalSourceKind::stitchedEquirectangular) {
        back = std::async(std::launch::async, [frontUrl, backUrl, clock] {
            std::shared_ptr<LensPlayer> player;
            if (backUrl) player = makeVideoOutputItem(*backUrl, 0, clock);
            // Both lenses as two streams of one file, or a paired file without video.
            if (!player) player = makeVideoOutputItem(frontUrl, 1, clock);
            return player;
        });
    }
    // The front opens on the calling thread while the back opens on its own, so the wait is about
    // the longer of the two opens, not their sum.
    prepared.frontMedia = makeVideoOutputItem(frontUrl, 0, clock);
    // Waits for the back open even when the front has already failed, so no open is still running
    // when this returns.
    if (back.valid()) prepared.backMedia = back.get();
    if (!prepared.frontMedia) return std::nullopt;
    if (sourceKind != NativeSphericalSourceKind::stitchedEquirectangular && !prepared.backMedia) return std::nullopt;
    prepared.frontUrl = frontUrl;
    prepared.sourceKind = sourceKind;
    return prepared;
}

std::shared_ptr<NativePreviewTexture::SourceSet> NativePreviewTexture::currentSources() const {
    std::lock_guard guard(lock_);
    return sources_;
}

// The swap and the reset of the published picture happen under one lock, so no reader sees the old
// picture beside the new set. The old players are paused after the lock is released, which keeps
// player calls out of it.
void NativePreviewTexture::installSources(std::shared_ptr<SourceSet> sources) {
    std::shared_ptr<SourceSet> old;
    {
        std::lock_guard guard(lock_);
        old = std::exchange(sources_, std::move(sources));
        pixelBuffer_ = {};
        hasDecodedFrame_ = false;
    }
    if (old && old->frontPlayer) old->frontPlayer->pause();
    if (old && old->backPlayer) old->backPlayer->pause();
    // The old players stop with their last reference (a pass may still hold the old set).
}

void NativePreviewTexture::adoptVideoSources(PreparedSphericalSource source) {
    auto sources = std::make_shared<SourceSet>();
    sources->sourceKind = source.sourceKind;
    sources->frontPlayer = std::move(source.frontMedia);
    sources->backPlayer = std::move(source.backMedia);
    sources->frontUrl = std::move(source.frontUrl);
    installSources(std::move(sources));
}

// Opens on the calling thread and installs only a complete source. On failure the previous source
// is removed too, so the texture ends up empty instead of still showing the old video.
bool NativePreviewTexture::configureVideo(const QString& frontUrl, const std::optional<QString>& backUrl,
                                          NativeSphericalSourceKind sourceKind) {
    auto prepared = prepareVideoSources(frontUrl, backUrl, sourceKind, clock_);
    if (!prepared) {
        clearVideoOutputs();
        return false;
    }
    adoptVideoSources(std::move(*prepared));
    return true;
}

void NativePreviewTexture::clearVideoOutputs() { installSources(std::make_shared<SourceSet>()); }

void NativePreviewTexture::seek(double toSourceTimeMs, std::function<void()> completion) {
    // Rounds to the nearest 1/600 s: 100.4 ms is 60.24 steps, becomes 60 and so seeks to 0.1 s.
    const double target = mediaSeconds(toSourceTimeMs);
    const auto sources = currentSources();
    std::vector<std::shared_ptr<LensPlayer>> players;
    for (const auto& player : {sources->frontPlayer, sources->backPlayer})
        if (player) players.push_back(player);
    // Without players the completion is queued, not called here, so the caller never sees it run
    // before seek returns. It is dropped if there is no application object to queue it on.
    if (players.empty()) {
        if (completion && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(completion), Qt::QueuedConnection);
        return;
    }
    // Both completions arrive on the main loop; the last one to land runs the caller's.
    auto remaining = std::make_shared<int>(int(players.size()));
    auto done = std::make_shared<std::function<void()>>(std::move(completion));
    for (const auto& player : players) {
        // The result flag is ignored, so an interrupted seek counts down like a landed one. With
        // two players the count goes from 2 to 1 to 0, and the caller's completion runs once, at
        // 0.
        player->seek(target, [remaining, done](bool) {
            if (--*remaining == 0 && *done) (*done)();
        });
    }
}

void NativePreviewTexture::play() {
    const auto sources = currentSources();
    if (sources->frontPlayer) sources->frontPlayer->play();
    if (sources->backPlayer) sources->backPlayer->play();
}

void NativePreviewTexture::pause() {
    const auto sources = currentSources();
    if (sources->frontPlayer) sources->frontPlayer->pause();
    if (sources->backPlayer) sources->backPlayer->pause();
}

std::shared_ptr<LensPlayer> NativePreviewTexture::frontPlayer() const { return currentSources()->frontPlayer; }
std::shared_ptr<LensPlayer> NativePreviewTexture::backPlayer() const { return currentSources()->backPlayer; }
NativeSphericalSourceKind NativePreviewTexture::sourceKind() const { return currentSources()->sourceKind; }
QString NativePreviewTexture::frontUrl() const { return currentSources()->frontUrl; }

QImage NativePreviewTexture::copyPixelBuffer() {
    std::lock_guard guard(lock_);
    // The black placeholder is no picture: the stage goes on showing the frame it had (the previous
    // texture's, while a reopened preview decodes its first frame) instead of flashing black.
    if (!hasDecodedFrame_) return {};
    return pixelBuffer_.toOpaqueImage();
}

BgraFrameBuffer NativePreviewTexture::publishedFrame() const {
    std::lock_guard guard(lock_);
    return pixelBuffer_;
}

bool NativePreviewTexture::hasDecodedFrame() const {
    std::lock_guard guard(lock_);
    return hasDecodedFrame_;
}

QVariantMap NativePreviewTexture::emptyFrameStats() {
    return {{QStringLiteral("width"), 0},
            {QStringLiteral("height"), 0},
            {QStringLiteral("nonBlackPixels"), 0},
            {QStringLiteral("hasDecodedFrame"), false}};
}

// Takes the frame and its flag together under the lock, then counts pixels after releasing it, so
// the full scan does not hold up a pass or a fetch.
QVariantMap NativePreviewTexture::debugFrameStats() const {
    BgraFrameBuffer frame;
    bool decoded = false;
    {
        std::lock_guard guard(lock_);
        frame = pixelBuffer_;
        decoded = hasDecodedFrame_;
    }
    return frameStats(frame, decoded);
}

// A null frame keeps the zero size and count but still reports the flag it was given. The
// threshold is on the sum of three channels: 4, 4, 4 gives 12 and is not counted, while 5, 4, 4
// gives 13 and is.
QVariantMap NativePreviewTexture::frameStats(const BgraFrameBuffer& frame, bool hasDecodedFrame) {
    QVariantMap stats = emptyFrameStats();
    stats.insert(QStringLiteral("hasDecodedFrame"), hasDecodedFrame);
    if (frame.isNull()) return stats;
    int nonBlack = 0;
    for (int y = 0; y < frame.height(); ++y) {
        const uchar* pixel = frame.constScanLine(y);
        for (int x = 0; x < frame.width(); ++x, pixel += 4)
            if (int(pixel[0]) + int(pixel[1]) + int(pixel[2]) > 12) ++nonBlack;
    }
    stats.insert(QStringLiteral("width"), frame.width());
    stats.insert(QStringLiteral("height"), frame.height());
    stats.insert(QStringLiteral("nonBlackPixels"), nonBlack);
    return stats;
}

bool NativePreviewTexture::renderVideoFrame(const SphericalViewportPayload& viewport, double sourceTimeMs,
                                            const FisheyeCalibrationPayload& calibration) {
    // Holding this reference keeps the players and remembered frames alive for the whole pass,
    // even if an install replaces the set meanwhile.
    const std::shared_ptr<SourceSet> sources = currentSources();
    LensPlayer* front = sources->frontPlayer.get();
    LensPlayer* back = sources->backPlayer.get();
    if (!front) return false;

    const auto pullStarted = std::chrono::steady_clock::now();
    const double requested = mediaSeconds(sourceTimeMs);
    const bool paused = front->rate() == 0;
    const double playerTime = front->currentTimeSeconds();
    // The player's clock is the media clock: the output's time for "now" is the player's time.
    const double hostTime = playerTime;
    double itemTime;
    // The player's own time decides which frame is pulled; the requested time steps in only when a
    // paused player reports a time that is not finite.
    if (paused) itemTime = std::isfinite(playerTime) ? playerTime : requested;
    else itemTime = std::isfinite(hostTime) ? hostTime : playerTime;

    std::optional<LensFrame> newFront = front->frameForItemTime(itemTime);
    // Both lenses are asked for the same time, taken from the front player, so the two halves of
    // the picture belong together.
    std::optional<LensFrame> newBack = back ? back->frameForItemTime(itemTime) : std::nullopt;
    const double pullMs = msSince(pullStarted);
    if (newFront) {
        sources->lastFrontBuffer = newFront->pixels;
        sources->lastFrontTimeSeconds = newFront->timeSeconds;
        // The remembered front frame is now the player's, so a later paused pass must not take it
        // for the still of some earlier time.
        sources->lastStillFrameTimeMs.reset();
    }
    if (newBack) sources->lastBackBuffer = newBack->pixels;

    BgraFrameBuffer frontFrame;
    bool readStill = false;
    // Only stitched sources take this way; a paused pair of lenses falls back to the last frames
    // pulled from its players.
    if (paused && sources->sourceKind == NativeSphericalSourceKind::stitchedEquirectangular && !newFront) {
        // A paused stitched source whose player has nothing new: read the frame at the time from the
        // file, once per time (a request within half a millisecond reuses it).
        if (!sources->lastFrontBuffer.isNull() && sources->lastStillFrameTimeMs &&
            std::abs(*sources->lastStillFrameTimeMs - sourceTimeMs) <= 0.5) {
            // With a still held for 1000 ms, a request for 1000.4 ms reuses it, while 1000.6 ms
            // reads the file again.
            frontFrame = sources->lastFrontBuffer;
        } else {
            readStill = true;
            BgraFrameBuffer still = readStillFrame(sources->frontUrl, sourceTimeMs);
            // A failed read leaves the still time as it was, so the next pass at this time tries
            // the file again, and this one shows the last front frame if there is any.
            if (!still.isNull()) {
                sources->lastFrontBuffer = still;
                sources->lastStillFrameTimeMs = sourceTimeMs;
                frontFrame = still;
            } else {
                frontFrame = sources->lastFrontBuffer;
            }
        }
    } else {
        frontFrame = newFront ? newFront->pixels : sources->lastFrontBuffer;
    }

    // Nothing to draw yet. The pass is counted, and the answer is true only if a real picture
    // published earlier is still on show.
    if (frontFrame.isNull()) {
        std::lock_guard guard(lock_);
        ++stats_.passes;
        stats_.pullMs += pullMs;
        return hasDecodedFrame_ && !pixelBuffer_.isNull();
    }
    const BgraFrameBuffer backFrame = newBack ? newBack->pixels : sources->lastBackBuffer;

    const auto reframeStarted = std::chrono::steady_clock::now();
    // Reframing runs without the lock, so the engine can go on fetching the previous picture
    // meanwhile.
    BgraFrameBuffer rendered = renderSphericalFrame(sources->sourceKind, frontFrame, backFrame, viewport, calibration);
    // Nothing reframed (no output frame, or GoPro MAX without its renderer): the lens frame as it is.
    if (rendered.isNull()) rendered = frontFrame;
    const double reframeMs = msSince(reframeStarted);

    // The comparison of sets and the publishing share this lock, so an install cannot slip in
    // between them. The counters come first and therefore include passes whose picture is then
    // discarded.
    std::lock_guard guard(lock_);
    ++stats_.passes;
    stats_.pullMs += pullMs;
    stats_.reframeMs += reframeMs;
    if (readStill) ++stats_.stillReads;
    if (newFront) ++stats_.passesWithNewFrontFrame;
    // A pull at 2.000 s that still shows the front frame of 1.960 s gives a lag of 40 ms; the
    // largest value seen is kept.
    if (!paused && std::isfinite(itemTime) && !sources->lastStillFrameTimeMs)
        stats_.maxLagMs = std::max(stats_.maxLagMs, (itemTime - sources->lastFrontTimeSeconds) * 1000.0);
    // A pass that overlapped an install or a clear shows nothing of the old source.
    if (sources != sources_) return hasDecodedFrame_ && !pixelBuffer_.isNull();
    pixelBuffer_ = std::move(rendered);
    hasDecodedFrame_ = true;
    return true;
}

// Clearing the flag matters as much as the black pixels: copyPixelBuffer then returns a null
// image, while publishedFrame still hands out the placeholder. If the buffer cannot be made, the
// previous picture and flag stay.
void NativePreviewTexture::renderBlackFrame() {
    WritableBgraFrameBuffer black(640, 360);
    if (black.isNull()) return;
    black.fill(bgraPixel(0, 0, 0, 255));
    BgraFrameBuffer placeholder = std::move(black).publish();
    std::lock_guard guard(lock_);
    pixelBuffer_ = std::move(placeholder);
    hasDecodedFrame_ = false;
}

BgraFrameBuffer NativePreviewTexture::renderSphericalFrame(const BgraFrameBuffer& front, const BgraFrameBuffer& back,
                                                           const SphericalViewportPayload& viewport,
                                                           const FisheyeCalibrationPayload& calibration) {
    // Reads the kind under the texture's lock, so this must not be called with that lock held.
    return renderSphericalFrame(sourceKind(), front, back, viewport, calibration);
}

// Takes the kind as an argument so that a pass uses the kind of its own source set, even if
// another source is installed while it runs.
BgraFrameBuffer NativePreviewTexture::renderSphericalFrame(NativeSphericalSourceKind kind, const BgraFrameBuffer& front,
                                                           const BgraFrameBuffer& back,
                                                           const SphericalViewportPayload& viewport,
                                                           const FisheyeCalibrationPayload& calibration) {
    if (front.isNull()) return {};
    WritableBgraFrameBuffer output = makeOutputBuffer(int(outputWidth_), int(outputHeight_));
    if (output.isNull()) return {};
    switch (kind) {
    case NativeSphericalSourceKind::goProMaxRaw:
        // This kind needs both streams; a null result makes renderVideoFrame show the front frame
        // unreframed.
        if (back.isNull() || !goProMaxEacMetalRenderer_.render(front, back, output, viewport)) return {};
        break;
    case NativeSphericalSourceKind::stitchedEquirectangular:
        // When the renderer reports failure, the processor version draws the same view into the
        // same output buffer. The dual fisheye case below falls back in the same way.
        if (!equirectangularMetalRenderer_.render(front, output, viewport))
            renderEquirectangularViewport(front.view(), output.bits(), output.bytesPerRow(), output.width(),
                                          output.height(), viewport);
        break;
    case NativeSphericalSourceKind::dualFisheye:
        if (!metalRenderer_.render(front, back, output, viewport, calibration))
            renderDualFisheyeViewport(front.view(), back.view(), output.target(), viewport, calibration);
        break;
    }
    return std::move(output).publish();
}

// The pool is kept between passes and has no lock of its own, so calls must not overlap. A change
// of size drops the old pool before the new size is checked, so a width or height of zero or less
// returns a null buffer and leaves no pool behind.
WritableBgraFrameBuffer NativePreviewTexture::makeOutputBuffer(int width, int height) {
    if (!outputPool_ || outputPool_->width() != width || outputPool_->height() != height) {
        outputPool_.reset();
        if (width <= 0 || height <= 0) return {};
        outputPool_.emplace(width, height);
        ++outputPoolCreations_;
    }
    return outputPool_->take();
}

BgraFrameBuffer NativePreviewTexture::readStillFrame(double atSourceTimeMs) {
    return readStillFrame(frontUrl(), atSourceTimeMs);
}

// The file is named by the caller, which lets a pass read from its own source set instead of the
// one current by then.
BgraFrameBuffer NativePreviewTexture::readStillFrame(const QString& frontUrl, double atSourceTimeMs) {
    return NativeSphericalStillSnapshotter::readFrontStill(frontUrl, atSourceTimeMs);
}

NativePreviewTexture::RenderStats NativePreviewTexture::renderStats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

}  // namespace kestrovan
