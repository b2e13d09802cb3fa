/*
 * Runs the realtime video preview: method calls change the preview state, and each change leads to
 * a redraw of a registered texture. Calls go through a table of handlers, which store viewport,
 * calibration and position under stateLock_ and then ask for a draw. scheduleDraw copies that
 * state into a snapshot for the render queue, runPass draws it there, and announcePass, back on
 * the bridge's own thread, tells the registry about the new frame. While playing, a timer thread
 * feeds the same path. The two locks are taken one after the other, not nested.
 */
#include "app/host/native_preview_bridge.h"

#include "app/host/native_base_video_export_service.h"
#include "app/host/native_preview_arguments.h"
#include "app/host/playable_video_url.h"
#include "app/host/serial_work_queue.h"
#include "engine/texture_registry.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace kestrovan {

// A repeating precise timer on a thread of its own, firing once at start.
class NativePreviewBridge::PlaybackTimer {
public:
    PlaybackTimer(int intervalMs, std::function<void()> tick) {
        thread_.setObjectName(QStringLiteral("kestrovan.preview-timer"));
        // Made without a parent, since a QObject with one cannot be moved to another thread.
        timer_ = new QTimer;
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(intervalMs);
        timer_->moveToThread(&thread_);
        // The timer lives on thread_ and emits there, so a direct connection runs tick on that
        // thread and not on the one that built the timer.
        QObject::connect(timer_, &QTimer::timeout, timer_, tick, Qt::DirectConnection);
        QObject::connect(&thread_, &QThread::started, timer_, [timer = timer_, tick] {
            tick();  // the first deadline is now
            timer->start();
        });
        thread_.start(QThread::TimeCriticalPriority);
    }
    // Must run on a thread other than the timer's own, as a blocking call to the own thread would
    // deadlock. The caller must not hold stateLock_ or renderStateLock_ either: a running tick may
    // be waiting for them while this waits for the tick.
    ~PlaybackTimer() {
        // Stopped and deleted on its own thread, after any tick that runs.
        QMetaObject::invokeMethod(timer_, [timer = timer_] { delete timer; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

private:
    QThread thread_;
    QTimer* timer_ = nullptr;
};

const QString& NativePreviewBridge::channelName() {
    static const QString name = QStringLiteral("kestrovan/native_preview");
    return name;
}

NativePreviewBridge::NativePreviewBridge(BinaryMessenger* messenger, TextureRegistry* registry)
    : NativePreviewBridge(messenger, registry, Options{}) {}

// Empty options fall back to the steady clock and to a texture set up for dual fisheye video; open
// later passes the real source kind to configureVideo.
NativePreviewBridge::NativePreviewBridge(BinaryMessenger* messenger, TextureRegistry* registry, Options options)
    : registry_(registry),
      clock_(options.clock ? std::move(options.clock) : steadyLensClock()),
      makeTexture_(std::move(options.makeTexture)),
      playbackIntervalMs_(options.playbackIntervalMs),
      renderQueue_(std::make_unique<SerialWorkQueue>("kestrovan.render")) {
    if (!makeTexture_) {
        makeTexture_ = [](int64_t width, int64_t height, const LensClock& clock) {
            return std::make_shared<NativePreviewTexture>(width, height, NativeSphericalSourceKind::dualFisheye, clock);
        };
    }
    // The table is filled before the channel exists, so the first call to arrive already finds its
    // handler.
    installMethods();
    channel_ = std::make_unique<MethodChannel>(messenger, channelName(), ChannelSide::host);
    QPointer<NativePreviewBridge> self(this);
    channel_->setMethodCallHandler([self](const MethodCall& call, MethodReply reply) {
        // The guard turns a call that comes after the bridge has gone into notImplemented instead
        // of a use of a dead object.
        if (self) self->handle(call, std::move(reply));
        else reply(MethodResult::notImplemented());
    });
}

// The order matters: first no new calls come in, then the producers of work stop, then the render
// queue, and the textures are unregistered last, when no pass can still be drawing into them.
NativePreviewBridge::~NativePreviewBridge() {
    channel_->setMethodCallHandler({});
    exports_.reset();  // stops the running exports and waits for their threads
    // Goes before the queue, because a tick posts to renderQueue_.
    timer_.reset();
    renderQueue_.reset();  // the pass that runs ends first; its announcement dies with this object
    if (textureId_ && registry_) registry_->unregisterTexture(*textureId_);
    if (hoverTextureId_ && registry_) registry_->unregisterTexture(*hoverTextureId_);
    if (hoverFlatTextureId_ && registry_) registry_->unregisterTexture(*hoverFlatTextureId_);
}

// An empty handler removes the method, and calls to it are then answered as not implemented.
// Setting a method again replaces its handler.
void NativePreviewBridge::setMethodHandler(const QString& method, MethodHandler handler) {
    if (handler) methods_.insert(method, std::move(handler));
    else methods_.remove(method);
}

void NativePreviewBridge::handle(const MethodCall& call, MethodReply reply) {
    const auto it = methods_.constFind(call.method);
    if (it == methods_.cend()) {
        reply(MethodResult::notImplemented());
        return;
    }
    const MethodHandler handler = it.value();  // a copy: a handler may change the table
    handler(call, std::move(reply));
}

void NativePreviewBridge::installMethods() {
    // The native export's progress calls go out on this bridge's channel while it has one.
    exports_ = std::make_unique<NativeBaseVideoExportService>([this](const QString& method, const QVariant& arguments) {
        // channel_ is still null when this lambda is made, so it is checked at each call. The
        // result of the progress call is ignored.
        if (channel_) channel_->invokeMethod(method, arguments, [](const MethodResult&) {});
    });
    for (const QString& method : {NativeBaseVideoExportService::exportMethod(), NativeBaseVideoExportService::cancelMethod()}) {
        setMethodHandler(method, [this](const MethodCall& call, MethodReply reply) { exports_->handle(call, reply); });
    }
    // A constant answer: neither the machine nor the opened video is consulted.
    setMethodHandler(QStringLiteral("capabilities"), [](const MethodCall&, MethodReply reply) {
        reply(MethodResult::success(QVariantMap{{QStringLiteral("backend"), QStringLiteral("nativeGpu")},
                                                {QStringLiteral("supportsOriginalInsv"), true},
                                                {QStringLiteral("supportsLrv"), true},
                                                {QStringLiteral("supportsHardwareDecode"), true},
                                                {QStringLiteral("supportsStabilization"), false},
                                                {QStringLiteral("prototype"), false}}));
    });
    setMethodHandler(QStringLiteral("open"), [this](const MethodCall& call, MethodReply reply) { open(call, std::move(reply)); });
    // The inner block lets go of stateLock_ before drawFrame, which takes the same lock for its
    // snapshot. The reply confirms that the state is stored, not that the frame has been drawn.
    setMethodHandler(QStringLiteral("setViewport"), [this](const MethodCall& call, MethodReply reply) {
        {
            std::lock_guard lock(stateLock_);
            viewport_ = SphericalViewportPayload::from(call.arguments);
        }
        drawFrame();
        reply(MethodResult::success());
    });
    setMethodHandler(QStringLiteral("setCalibration"), [this](const MethodCall& call, MethodReply reply) {
        {
            std::lock_guard lock(stateLock_);
            calibration_ = FisheyeCalibrationPayload::from(call.arguments);
        }
        drawFrame();
        reply(MethodResult::success());
    });
    setMethodHandler(QStringLiteral("seek"), [this](const MethodCall& call, MethodReply reply) { seek(call, std::move(reply)); });
    setMethodHandler(QStringLiteral("play"), [this](const MethodCall&, MethodReply reply) { play(std::move(reply)); });
    setMethodHandler(QStringLiteral("pause"), [this](const MethodCall&, MethodReply reply) { pause(std::move(reply)); });
    setMethodHandler(QStringLiteral("debugFrameStats"), [this](const MethodCall&, MethodReply reply) {
        reply(MethodResult::success(debugFrameStats()));
    });
    setMethodHandler(QStringLiteral("dispose"), [this](const MethodCall&, MethodReply reply) {
        disposeTexture();
        reply(MethodResult::success());
    });
    // Hover previews, stills and the native export add their rows when they are built.
}

// --- "open" ---

void NativePreviewBridge::open(const MethodCall& call, MethodReply reply) {
    // Both path checks come before any state changes, so a bad path leaves the current preview as
    // it was.
    const std::optional<QString> path = videoPath(call.arguments);
    if (!path) {
        reply(MethodResult::error(QStringLiteral("missing_path"), QStringLiteral("Native realtime preview requires a source path.")));
        return;
    }
    if (!QFileInfo(*path).isFile()) {
        reply(MethodResult::error(QStringLiteral("missing_file"), QStringLiteral("Native realtime preview source does not exist."),
                                  *path));
        return;
    }
    std::shared_ptr<NativePreviewTexture> texture;
    int64_t textureId = 0;
    {
        std::lock_guard lock(stateLock_);
        texture = texture_;
        textureId = textureId_.value_or(0);
    }
    // A second open reuses the registered texture, so its id stays the same for whoever shows it;
    // a new one is registered only when none is there.
    if (!texture) {
        texture = makeTexture_(kMainWidth, kMainHeight, clock_);
        textureId = registry_->registerTexture(texture);
    }
    const NativeSphericalSourceKind kind = sphericalSourceKind(call.arguments);
    {
        std::lock_guard lock(stateLock_);
        texture_ = texture;
        textureId_ = textureId;
        // Position and viewport start afresh with each open. The calibration, the playing flag and
        // the timer are carried over.
        sourceTimeMs_ = 0;
        viewport_ = SphericalViewportPayload{};
    }
    // Opening blocks while the files' headers are read, as the reply waits for the players.
    if (!texture->configureVideo(kestrovanPlayableVideoUrl(*path), pairedVideoUrl(call.arguments), kind)) {
        const QString message = kind == NativeSphericalSourceKind::stitchedEquirectangular
                                    ? QStringLiteral("Native spherical preview could not decode the equirectangular video.")
                                    : QStringLiteral("Native Insta360 preview could not decode both lens streams.");
        reply(MethodResult::error(QStringLiteral("missing_back_lens"), message, *path));
        return;
    }
    drawFrame();
    reply(MethodResult::success(QVariantMap{{QStringLiteral("textureId"), qint64(textureId)},
                                            {QStringLiteral("backend"), QStringLiteral("nativeGpu")},
                                            {QStringLiteral("sourceTimeMs"), sourceTimeMs()},
                                            {QStringLiteral("prototype"), false}}));
}

// --- Seeking and playback ---

void NativePreviewBridge::seek(const MethodCall& call, MethodReply reply) {
    // Draws twice: at once with the new position, so the request shows without waiting for the
    // player, and again from the callback given to the texture's seek.
    std::shared_ptr<NativePreviewTexture> texture;
    double time = 0;
    {
        std::lock_guard lock(stateLock_);
        // A call without a usable sourceTimeMs seeks to the position already held: at 4000 ms it
        // stays at 4000 ms.
        time = doubleArg(call.arguments, QStringLiteral("sourceTimeMs")).value_or(sourceTimeMs_);
        sourceTimeMs_ = time;
        texture = texture_;
    }
    if (texture) {
        QPointer<NativePreviewBridge> self(this);
        // Called outside stateLock_, as the callback leads to drawFrame, which takes that lock.
        // The QPointer covers a callback that comes after the bridge has gone.
        texture->seek(time, [self] {
            if (self) self->drawFrame();
        });
    }
    drawFrame();
    reply(MethodResult::success());
}

void NativePreviewBridge::play(MethodReply reply) {
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        // Set before the timer starts, because the first tick fires at once and returns without
        // effect when playing_ is false.
        playing_ = true;
        texture = texture_;
    }
    if (texture) texture->play();
    // Starts even with no texture open; the position then advances by kTickAdvanceMs per tick,
    // though nothing is drawn.
    startTimer();
    reply(MethodResult::success());
}

void NativePreviewBridge::pause(MethodReply reply) {
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        // Cleared before the timer is stopped, so a tick already under way sees it at its next
        // check and leaves the position alone.
        playing_ = false;
        texture = texture_;
    }
    if (texture) texture->pause();
    stopTimer();
    reply(MethodResult::success());
}

void NativePreviewBridge::startTimer() {
    // A repeated play keeps the running timer, so playbackTimersStarted_ counts real starts and
    // not calls.
    if (timer_) return;
    ++playbackTimersStarted_;
    timer_ = std::make_unique<PlaybackTimer>(playbackIntervalMs_, [this] { tick(); });
}

// Returns after any running tick has ended. Call it with neither lock held, as pause and
// disposeTexture do.
void NativePreviewBridge::stopTimer() { timer_.reset(); }

// Runs on the timer's thread, so what it shares with the method handlers is read and written under
// stateLock_.
void NativePreviewBridge::tick() {
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        if (!playing_) return;
        texture = texture_;
    }
    // The front player is the clock; without a valid time the position moves on by one tick.
    double playerSeconds = std::nan("");
    if (texture)
        if (const auto front = texture->frontPlayer()) playerSeconds = front->currentTimeSeconds();
    {
        std::lock_guard lock(stateLock_);
        // Checked again because the player was asked without the lock, and a pause may have come
        // in between; its position must not be overwritten.
        if (!playing_) return;
        // Player time is in seconds: 2.5 becomes 2500 ms. The player's value replaces the
        // position, so steps estimated earlier do not add up to a lasting drift.
        if (std::isfinite(playerSeconds)) sourceTimeMs_ = playerSeconds * 1000.0;
        else sourceTimeMs_ += kTickAdvanceMs;
    }
    drawFrame();
}

// --- Redraw scheduling ---

void NativePreviewBridge::drawFrame() { scheduleDraw(Preview::main); }
void NativePreviewBridge::drawHoverFrame() { scheduleDraw(Preview::hover); }

// Allows one pass at a time for each preview and merges the requests that come meanwhile. If three
// arrive during a pass, they only set the same flag, and one further pass follows with the state
// as it is by then. Main and hover have separate flags, so neither holds back the other.
void NativePreviewBridge::scheduleDraw(Preview preview) {
    DrawSnapshot snapshot;
    snapshot.preview = preview;
    {
        std::lock_guard lock(stateLock_);
        const bool main = preview == Preview::main;
        const auto& texture = main ? texture_ : hoverTexture_;
        const auto& id = main ? textureId_ : hoverTextureId_;
        // Returns before a flag is set; otherwise renderScheduled_ would stay true with no pass to
        // clear it.
        if (!texture || !id) return;
        // A weak reference: a pass waiting in the queue does not keep a disposed texture and its
        // players alive.
        snapshot.texture = texture;
        snapshot.textureId = *id;
        snapshot.viewport = main ? viewport_ : hoverViewport_;
        snapshot.sourceTimeMs = main ? sourceTimeMs_ : hoverSourceTimeMs_;
        snapshot.calibration = main ? calibration_ : hoverCalibration_;
    }
    {
        std::lock_guard lock(renderStateLock_);
        bool& scheduled = preview == Preview::main ? renderScheduled_ : hoverRenderScheduled_;
        bool& needsAnotherPass = preview == Preview::main ? renderNeedsAnotherPass_ : hoverRenderNeedsAnotherPass_;
        if (scheduled) {
            // This snapshot is dropped. The follow-up pass takes a new one, so it draws the latest
            // viewport and position and not the ones from this request.
            needsAnotherPass = true;
            return;
        }
        scheduled = true;
    }
    renderQueue_->post([this, snapshot] { runPass(snapshot); });
}

// Runs on the render queue and holds a strong reference while it draws, so a disposal meanwhile
// cannot destroy the texture under it.
void NativePreviewBridge::runPass(const DrawSnapshot& snapshot) {
    const std::shared_ptr<NativePreviewTexture> texture = snapshot.texture.lock();
    if (!texture) return;  // disposed: the disposal has reset the flags
    // A frame that cannot be rendered becomes black, so the pass still has something to announce.
    if (!texture->renderVideoFrame(snapshot.viewport, snapshot.sourceTimeMs, snapshot.calibration)) texture->renderBlackFrame();
    bool drawAgain = false;
    {
        std::lock_guard lock(renderStateLock_);
        bool& scheduled = snapshot.preview == Preview::main ? renderScheduled_ : hoverRenderScheduled_;
        bool& needsAnotherPass =
            snapshot.preview == Preview::main ? renderNeedsAnotherPass_ : hoverRenderNeedsAnotherPass_;
        // Both flags change under one lock. A request before this point is picked up through
        // drawAgain, and one after it starts its own pass, so none falls between the two.
        scheduled = false;
        drawAgain = std::exchange(needsAnotherPass, false);
    }
    // Queued to the bridge's thread, where the registry is told. Qt drops the call if the bridge
    // is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, preview = snapshot.preview, id = snapshot.textureId, drawAgain] { announcePass(preview, id, drawAgain); },
        Qt::QueuedConnection);
}

void NativePreviewBridge::announcePass(Preview preview, int64_t textureId, bool drawAgain) {
    {
        std::lock_guard lock(stateLock_);
        // After a disposal the optional is empty and so differs from any id; after a new open it
        // holds the new texture's id. In both cases the requested extra pass is dropped too.
        const auto& current = preview == Preview::main ? textureId_ : hoverTextureId_;
        // A pass for a texture that was disposed or replaced meanwhile announces nothing.
        if (current != textureId) return;
    }
    registry_->markTextureFrameAvailable(textureId);
    if (drawAgain) scheduleDraw(preview);
}

// --- Disposal and statistics ---

void NativePreviewBridge::disposeTexture() {
    // First, so that no tick asks for another draw while the texture is being taken away.
    stopTimer();
    std::optional<int64_t> id;
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        playing_ = false;
    }
    {
        std::lock_guard lock(renderStateLock_);
        // A queued pass that finds its texture gone returns without clearing the flags. Left true,
        // this one would make scheduleDraw hold back the draws of the next opened video.
        renderScheduled_ = false;
        renderNeedsAnotherPass_ = false;
    }
    {
        std::lock_guard lock(stateLock_);
        // Id and texture leave under one lock, so scheduleDraw sees both or neither. A second
        // disposal finds an empty id and unregisters nothing.
        id = std::exchange(textureId_, std::nullopt);
        texture = std::exchange(texture_, nullptr);
    }
    if (id) registry_->unregisterTexture(*id);
    // The texture and its players go with the last reference (a running pass may hold one).
}

// Clears the spherical and the flat hover preview together, whichever is open, and leaves the main
// preview and its timer alone.
void NativePreviewBridge::disposeHoverTexture() {
    {
        std::lock_guard lock(stateLock_);
        ++hoverOpenGeneration_;
    }
    {
        std::lock_guard lock(renderStateLock_);
        hoverRenderScheduled_ = false;
        hoverRenderNeedsAnotherPass_ = false;
    }
    std::optional<int64_t> hoverId, flatId;
    // Locals take over the references, so the textures are let go at the end of the function,
    // after unregistering and outside stateLock_.
    std::shared_ptr<NativePreviewTexture> hover;
    std::shared_ptr<ExternalTexture> flat;
    {
        std::lock_guard lock(stateLock_);
        hoverFlatSeekInFlight_ = false;
        hoverFlatPendingSourceTimeMs_.reset();
        hoverId = std::exchange(hoverTextureId_, std::nullopt);
        flatId = std::exchange(hoverFlatTextureId_, std::nullopt);
        hover = std::exchange(hoverTexture_, nullptr);
        flat = std::exchange(hoverFlatTexture_, nullptr);
    }
    if (hoverId) registry_->unregisterTexture(*hoverId);
    if (flatId) registry_->unregisterTexture(*flatId);
}

// The main texture comes first, then the spherical hover one; with neither open, the empty
// statistics are returned.
QVariantMap NativePreviewBridge::debugFrameStats() const {
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        texture = texture_ ? texture_ : hoverTexture_;  // never the flat hover texture
    }
    return texture ? texture->debugFrameStats() : NativePreviewTexture::emptyFrameStats();
}

// Takes the lock because a tick writes the position from the timer's thread.
double NativePreviewBridge::sourceTimeMs() const {
    std::lock_guard lock(stateLock_);
    return sourceTimeMs_;
}

bool NativePreviewBridge::isPlaying() const {
    std::lock_guard lock(stateLock_);
    return playing_;
}

SphericalViewportPayload NativePreviewBridge::viewport() const {
    std::lock_guard lock(stateLock_);
    return viewport_;
}

FisheyeCalibrationPayload NativePreviewBridge::calibration() const {
    std::lock_guard lock(stateLock_);
    return calibration_;
}

// The caller gets a shared reference, which keeps the texture alive even if the preview is
// disposed meanwhile.
std::shared_ptr<NativePreviewTexture> NativePreviewBridge::texture() const {
    std::lock_guard lock(stateLock_);
    return texture_;
}

std::optional<int64_t> NativePreviewBridge::textureId() const {
    std::lock_guard lock(stateLock_);
    return textureId_;
}

// True from play until pause or disposal, whether or not a video is open.
bool NativePreviewBridge::hasPlaybackTimer() const { return timer_ != nullptr; }

}  // namespace kestrovan
