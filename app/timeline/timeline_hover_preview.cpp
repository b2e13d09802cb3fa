/*
 * Turns a stream of pointer-driven requests into a single running chain of open, seek and publish.
 * request() keeps just the newest request, scheduleDispatch() starts drain() at once or by timer,
 * and drain() passes what it takes to the spherical path, the native flat path or, when that gives
 * no texture, the fallback player. A successful path ends in publish(), which stores the frame and
 * signals the notifier. Both native paths share one cached texture, identified by openKey_. After
 * waits the paths check that the controller still exists and that cancel() or dispose() has not
 * made their generation stale.
 */
#include "app/timeline/timeline_hover_preview.h"

#include "app/util/background_task.h"
#include "app/util/native_call_error.h"
#include "app/util/enum_text.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// The host's error code for an open that was overtaken. It is the one open failure that leaves a
// native path enabled.
const QString kSuperseded = QStringLiteral("hover_open_superseded");

bool sameCalibration(const NativeSphericalPreviewCalibration& a, const NativeSphericalPreviewCalibration& b) {
    return a.radiusScale == b.radiusScale && a.maxThetaDeg == b.maxThetaDeg && a.seamBlendWidth == b.seamBlendWidth &&
           a.backRotationDeg == b.backRotationDeg;
}

// A native error with code "a" and message "b" reads "a: b", and one without a code gives the
// message alone.
QString errorText(const std::exception& error) {
    if (const auto* call = dynamic_cast<const NativeCallError*>(&error))
        return call->code().isEmpty() ? call->message() : call->code() + QStringLiteral(": ") + call->message();
    return QString::fromUtf8(error.what());
}

}  // namespace

// The time bound is strict: 1000.0 and 1000.4 match, 1000.0 and 1000.5 do not. Calibration and the
// tile start have no tolerance, so any change there makes a new request.
bool TimelineHoverFrameRequest::sameAs(const TimelineHoverFrameRequest& o) const {
    return clipId == o.clipId && assetId == o.assetId && sourcePath == o.sourcePath &&
           std::abs(sourceTimeMs - o.sourceTimeMs) < 0.5 && outputWidth == o.outputWidth && outputHeight == o.outputHeight &&
           quarterTurns == o.quarterTurns && std::abs(aspectRatio - o.aspectRatio) < 0.0001 && spherical == o.spherical &&
           sphericalSeekToleranceMs == o.sphericalSeekToleranceMs && sphericalTileStartSourceMs == o.sphericalTileStartSourceMs &&
           tileViewport == o.tileViewport && sourceKind == o.sourceKind && sourceInMs == o.sourceInMs &&
           sourceOutMs == o.sourceOutMs && lrvPath == o.lrvPath && pairedLensPath == o.pairedLensPath &&
           viewport == o.viewport && sameCalibration(calibration, o.calibration) && previewRect == o.previewRect &&
           previewTileRect == o.previewTileRect;
}

bool TimelineHoverRealtimeFrame::sameAs(const TimelineHoverRealtimeFrame& o) const {
    return videoSurface == o.videoSurface && textureId == o.textureId && textureWidth == o.textureWidth &&
           textureHeight == o.textureHeight && previewRect == o.previewRect && previewTileRect == o.previewTileRect &&
           quarterTurns == o.quarterTurns && std::abs(aspectRatio - o.aspectRatio) < 0.0001;
}

// Odd quarter turns swap the sides first, then the longer side is scaled down to the limit:
// 1920x1080 gives 192x108 unturned and 108x192 after one turn. A size already within the limit is
// kept, never enlarged.
QSize hoverTileSize(int outputWidth, int outputHeight, int quarterTurns) {
    constexpr int limit = 1 << 30;
    int w = std::clamp(quarterTurns % 2 ? outputHeight : outputWidth, 1, limit);
    int h = std::clamp(quarterTurns % 2 ? outputWidth : outputHeight, 1, limit);
    const int longer = std::max(w, h);
    if (longer <= kHoverTileLongSide) return {w, h};
    const double scale = double(kHoverTileLongSide) / longer;
    // Rounding can reach 0 for a very thin picture: 4000x10 scales to 192x0.48, and the floor
    // makes that 192x1.
    return {std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale)))};
}

TimelineHoverRealtimePreviewController::TimelineHoverRealtimePreviewController(
    BinaryMessenger* messenger, HoverFallbackPlayerFactory makeFallbackPlayer,
    std::function<QCoro::Task<void>()> waitForTilePresentation, QObject* parent)
    : QObject(parent),
      backend_(messenger),
      makeFallbackPlayer_(std::move(makeFallbackPlayer)),
      waitForTilePresentation_(std::move(waitForTilePresentation)),
      debugLog_([](const QString& text) { qDebug().noquote() << text; }),
      dispatchTimer_(new QTimer(this)) {
    dispatchTimer_->setSingleShot(true);
    connect(dispatchTimer_, &QTimer::timeout, this, [this] { runInBackground(drain(), "Showing a hover frame"); });
}

// Suspended coroutines hold their own copy of the flag, so they can still read it after the
// members are gone. That is why they test it before they touch any member, stale() included.
TimelineHoverRealtimePreviewController::~TimelineHoverRealtimePreviewController() {
    *alive_ = false;
    disposed_ = true;
}

// The source time and output size are left out, so pointer movement inside one tile keeps the
// identity and skips the tile's opening sequence.
TimelineHoverRealtimePreviewController::TileIdentity TimelineHoverRealtimePreviewController::requestKey(
    const TimelineHoverFrameRequest& request) {
    return {request.clipId, request.assetId, request.previewTileRect, request.sphericalTileStartSourceMs};
}

void TimelineHoverRealtimePreviewController::request(const TimelineHoverFrameRequest& request) {
    if (disposed_) return;
    // A match returns without replacing the stored request, so small steps cannot drift unnoticed:
    // after 1000.0, a request for 1000.4 is dropped, but 1000.8 is compared with 1000.0 and taken.
    if (pending_ && pending_->sameAs(request)) return;
    if (presented_ && presented_->sameAs(request)) return;
    pending_ = request;
    scheduleDispatch();
}

void TimelineHoverRealtimePreviewController::scheduleDispatch() {
    // While a drain runs, its own loop picks up the new request, so no second start is needed.
    if (disposed_ || draining_ || !pending_) return;
    // A timer that was never started has no usable elapsed time, so the first dispatch counts as
    // already due.
    const int64_t elapsedUs = dispatched_ ? sinceDispatch_.nsecsElapsed() / 1000 : dispatchIntervalUs;
    if (elapsedUs >= dispatchIntervalUs) {
        runInBackground(drain(), "Showing a hover frame");
        return;
    }
    if (dispatchTimer_->isActive()) return;
    // Rounds up to whole milliseconds so the timer does not aim short of the interval: with 5300
    // us elapsed, 10700 us remain and the timer gets 11 ms.
    dispatchTimer_->start(int((dispatchIntervalUs - elapsedUs + 999) / 1000));
}

void TimelineHoverRealtimePreviewController::cancel() {
    if (disposed_) return;
    // Makes a request in flight stale, so its result is discarded when its wait ends. The opened
    // texture and its key stay, which lets the next hover on the same source skip the open.
    ++generation_;
    pending_.reset();
    presented_.reset();
    presentedTile_.reset();
    dispatchTimer_->stop();
    clearFrame();
}

QCoro::Task<void> TimelineHoverRealtimePreviewController::dispose() {
    if (disposed_) co_return;
    // Set before the first wait, so new requests are refused and running paths count as stale
    // while the players shut down.
    disposed_ = true;
    dispatchTimer_->stop();
    const auto alive = alive_;
    if (fallback_) {
        try {
            // A failure here is swallowed so that the native side is still released below.
            co_await fallback_->dispose();
        } catch (...) {
        }
        if (!*alive) co_return;
    }
    try {
        co_await backend_.disposeHover();
    } catch (...) {
        // the host may be gone already
    }
}

void TimelineHoverRealtimePreviewController::publish(TimelineHoverRealtimeFrame frame) {
    // A seek inside the same texture usually yields an equal frame, and then no signal goes out.
    // Listeners hear of a new surface, texture or geometry, not of each new picture.
    if (frame_ && frame_->sameAs(frame)) return;
    frame_ = std::move(frame);
    emit frameNotifier_.changed();
}

void TimelineHoverRealtimePreviewController::clearFrame() {
    if (!frame_) return;
    frame_.reset();
    emit frameNotifier_.changed();
}

TimelineHoverRealtimeFrame TimelineHoverRealtimePreviewController::frameFor(const TimelineHoverFrameRequest& request) const {
    TimelineHoverRealtimeFrame frame;
    frame.width = request.outputWidth;
    frame.height = request.outputHeight;
    frame.previewRect = request.previewRect;
    frame.previewTileRect = request.previewTileRect;
    frame.quarterTurns = request.quarterTurns;
    frame.aspectRatio = request.aspectRatio;
    return frame;
}

QCoro::Task<void> TimelineHoverRealtimePreviewController::drain() {
    // The timer may fire after a direct dispatch has already started or finished the work. This
    // guard, and the loop condition when nothing is pending, make such a call harmless.
    if (disposed_ || draining_) co_return;
    draining_ = true;
    const auto alive = alive_;
    while (!disposed_ && pending_) {
        // Taking the request out before any wait leaves the slot free for a newer one, which the
        // loop then handles without waiting for the interval. The generation is read at the same
        // moment, so a later cancel() is noticed.
        const TimelineHoverFrameRequest request = *std::exchange(pending_, std::nullopt);
        const int generation = generation_;
        sinceDispatch_.start();
        dispatched_ = true;
        ++dispatchCount_;
        try {
            if (request.spherical) {
                // Spherical requests never reach the fallback player. Once the native path is
                // disabled they are consumed without a picture.
                if (!nativeSphericalDisabled_) co_await runSpherical(request, generation);
                if (!*alive) co_return;
                continue;
            }
            if (!nativeFlatDisabled_) {
                const bool handled = co_await runNativeFlat(request, generation);
                if (!*alive) co_return;
                if (handled) continue;
            }
            co_await runFallback(request, generation);
            if (!*alive) co_return;
        } catch (const std::exception& error) {
            if (!*alive) co_return;
            debugLog_(QStringLiteral("Timeline hover realtime preview failed: ") + errorText(error));
            // The failed request is already out of the slot and is not retried. A newer one
            // waiting is rescheduled below, at the normal interval.
            break;
        }
    }
    draining_ = false;
    if (!disposed_ && pending_) scheduleDispatch();
}

// Returns true when nothing more is to be done for the request, which includes stale and unshown
// results. False sends it to the fallback player.
QCoro::Task<bool> TimelineHoverRealtimePreviewController::runNativeFlat(TimelineHoverFrameRequest request, int generation) {
    const auto alive = alive_;
    const QSize size = hoverTileSize(request.outputWidth, request.outputHeight, request.quarterTurns);
    // The size is part of the key because the texture is opened at that size. Sources of 1920x1080
    // and 3840x2160 both map to 192x108, so such a change of output size does not reopen.
    const QStringList key{request.assetId, request.sourcePath, QString::number(size.width()), QString::number(size.height())};
    std::optional<int64_t> texture;
    if (openKey_ == key && textureId_) {
        texture = textureId_;
    } else {
        try {
            const NativePreviewFrame opened = co_await backend_.openFlatHoverVideo(request.sourcePath, size.width(), size.height());
            if (!*alive) co_return true;
            openKey_ = key;
            textureId_ = opened.textureId;
            textureSize_ = size;
            texture = opened.textureId;
        } catch (const NativeCallError& error) {
            if (!*alive) co_return true;
            if (error.code() != kSuperseded) {
                debugLog_(QStringLiteral("Timeline native flat hover preview failed: ") + errorText(error));
                nativeFlatDisabled_ = true;
            }
        } catch (const std::exception& error) {
            if (!*alive) co_return true;
            debugLog_(QStringLiteral("Timeline native flat hover preview failed: ") + errorText(error));
            nativeFlatDisabled_ = true;
        }
    }
    // Tested before the missing texture, so a cancelled hover does not start the fallback player.
    if (stale(generation)) co_return true;
    if (!texture) co_return false;

    bool shown = false;
    try {
        shown = co_await backend_.seekHover(request.sourceTimeMs);
    } catch (const std::exception& error) {
        if (!*alive) co_return true;
        debugLog_(QStringLiteral("Timeline native flat hover seek failed: ") + errorText(error));
        // A failed flat seek disables this path for good, while a spherical seek that throws only
        // ends the current drain.
        nativeFlatDisabled_ = true;
        co_return false;
    }
    // A seek that shows nothing is not a failure: the frame published earlier stays and the
    // fallback is not tried.
    if (!*alive || !shown || stale(generation)) co_return true;
    TimelineHoverRealtimeFrame frame = frameFor(request);
    frame.textureId = *texture;
    frame.textureWidth = size.width();
    frame.textureHeight = size.height();
    publish(std::move(frame));
    if (!pending_) presented_ = request;
    co_return true;
}

QCoro::Task<void> TimelineHoverRealtimePreviewController::runFallback(TimelineHoverFrameRequest request, int generation) {
    const auto alive = alive_;
    if (stale(generation)) co_return;
    if (!fallback_) {
        if (!makeFallbackPlayer_) co_return;
        fallback_ = makeFallbackPlayer_();
        co_await fallback_->setVolume(0);
        if (!*alive) co_return;
    }
    if (request.sourcePath != fallbackPath_) {
        fallbackPath_ = request.sourcePath;
        // From here the player no longer holds the old source, so a repeat of the last shown
        // request must run again instead of being dropped as already presented.
        presented_.reset();
        co_await fallback_->open(request.sourcePath);
        if (!*alive) co_return;
        // Muted again after each open, so silence does not depend on the player keeping its volume
        // across sources.
        co_await fallback_->setVolume(0);
        if (!*alive) co_return;
    }
    // With a newer request waiting, the seek would be wasted, so control goes back to the loop in
    // drain().
    if (stale(generation) || pending_) co_return;
    co_await fallback_->seek(std::llround(request.sourceTimeMs));
    if (!*alive || stale(generation) || pending_) co_return;
    presented_ = request;
    TimelineHoverRealtimeFrame frame = frameFor(request);
    frame.videoSurface = fallback_->surface();
    publish(std::move(frame));
}

QCoro::Task<void> TimelineHoverRealtimePreviewController::runSpherical(TimelineHoverFrameRequest request, int generation) {
    const auto alive = alive_;
    if (!request.viewport) {
        // Without a viewport there is nothing to aim at. This also drops a waiting request and
        // removes the visible frame.
        cancel();
        co_return;
    }
    // Five entries against the flat path's four, so a flat texture is never taken for a spherical
    // one. Moving between the two kinds reopens the source.
    const QStringList key{request.assetId, request.sourcePath, request.lrvPath.value_or(QString()),
                          request.pairedLensPath.value_or(QString()), enumText(request.sourceKind)};
    std::optional<int64_t> texture;
    if (openKey_ == key && textureId_) {
        texture = textureId_;
    } else {
        NativeSphericalPreviewOpenRequest open;
        open.assetId = request.assetId;
        open.sourcePath = request.sourcePath;
        // The clip's in and out points are not passed on, and the key omits them too, so one
        // opened source serves clips with different trims.
        open.sourceInMs = 0;
        open.sourceOutMs = 0;
        open.lrvPath = request.lrvPath;
        open.pairedLensPath = request.pairedLensPath;
        open.sourceKind = request.sourceKind;
        try {
            const NativePreviewFrame opened = co_await backend_.openHover(open);
            if (!*alive) co_return;
            openKey_ = key;
            textureId_ = opened.textureId;
            textureSize_.reset();
            // The new texture has shown no tile yet, so the tile's start frame must be shown
            // again.
            presentedTile_.reset();
            texture = opened.textureId;
        } catch (const NativeCallError& error) {
            if (!*alive) co_return;
            if (error.code() != kSuperseded) {
                debugLog_(QStringLiteral("Timeline native spherical hover preview failed: ") + errorText(error));
                nativeSphericalDisabled_ = true;
            }
        } catch (const std::exception& error) {
            if (!*alive) co_return;
            debugLog_(QStringLiteral("Timeline native spherical hover preview failed: ") + errorText(error));
            nativeSphericalDisabled_ = true;
        }
    }
    if (stale(generation) || !texture) co_return;

    const TileIdentity tile = requestKey(request);
    // A new tile is shown in two steps: its start frame first, then the pointer's time. With a
    // start of 4000 and a pointer at 4250, the 4000 frame is published and painted before the seek
    // to 4250.
    if (!presentedTile_ || !(*presentedTile_ == tile)) {
        // The old frame may point at the same texture, so it is withdrawn before the new viewport
        // changes what that texture shows.
        clearFrame();
        co_await backend_.setHoverCalibration(request.calibration);
        if (!*alive || stale(generation)) co_return;
        co_await backend_.setHoverViewport(request.tileViewport.value_or(*request.viewport));
        if (!*alive || stale(generation)) co_return;
        // Without a tile start the pointer's own time is used, and the difference tested below is
        // 0, so one seek completes the request.
        const double tileStart = request.sphericalTileStartSourceMs.value_or(request.sourceTimeMs);
        const bool shown = co_await backend_.seekHover(tileStart, 0.0);
        if (!*alive || stale(generation) || !shown) co_return;
        presentedTile_ = tile;
        // Read before publishing and waiting, to tell a request that was already queued from one
        // that arrives during the paint wait. The first kind ends this request at once; the second
        // still lets a request at the tile start be recorded as presented.
        const bool pendingAtStart = pending_.has_value();
        // A start frame is skipped when the waiting request belongs to another tile, since it
        // would be replaced right away.
        if (!pending_ || requestKey(*pending_) == tile) {
            TimelineHoverRealtimeFrame frame = frameFor(request);
            frame.textureId = *texture;
            publish(std::move(frame));
            if (waitForTilePresentation_) co_await waitForTilePresentation_();
            if (!*alive || stale(generation)) co_return;
        }
        if (pendingAtStart) co_return;
        if (std::abs(request.sourceTimeMs - tileStart) < 0.5) {
            presented_ = request;
            co_return;
        }
        if (pending_) co_return;
    }

    co_await backend_.setHoverCalibration(request.calibration);
    if (!*alive || stale(generation)) co_return;
    co_await backend_.setHoverViewport(*request.viewport);
    if (!*alive || stale(generation)) co_return;
    // The start frame was sought with zero tolerance, while this seek uses the request's own.
    const bool shown = co_await backend_.seekHover(request.sourceTimeMs, request.sphericalSeekToleranceMs);
    if (!*alive || !shown || stale(generation)) co_return;
    TimelineHoverRealtimeFrame frame = frameFor(request);
    frame.textureId = *texture;
    publish(std::move(frame));
    presented_ = request;
}

}  // namespace kestrovan
