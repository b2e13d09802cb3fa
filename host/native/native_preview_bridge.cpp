/*
 * Answers the UI's preview calls on one method channel by driving two previews, a main and a hover
 * one, each shown through a spherical or a flat video texture. A typical call changes the state
 * under stateLock_ and asks for a draw; the draw copies that state, renders on the render queue
 * and returns to the bridge's thread to announce the frame. Draws asked for during a pass are
 * merged into one more pass. Hover opens prepare their video on the thread pool and install it
 * only if no later hover open or disposal has overtaken them.
 */
#include "host/native/native_preview_bridge.h"

#include "host/native/native_base_video_export_service.h"
#include "host/native/native_preview_arguments.h"
#include "host/native/native_spherical_still_snapshotter.h"
#include "host/native/playable_video_url.h"
#include "host/native/serial_work_queue.h"
#include "engine/texture_registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace kestrovan {

// A repeating precise timer on a thread of its own, firing once at start.
class NativePreviewBridge::PlaybackTimer {
public:
    // The timer is created here but moved to thread_ before anything starts it, so its timeouts,
    // and with them tick, run on that thread and not on the caller's. The interval is in
    // milliseconds.
    PlaybackTimer(int intervalMs, std::function<void()> tick) {
        thread_.setObjectName(QStringLiteral("kestrovan.preview-timer"));
        timer_ = new QTimer;
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(intervalMs);
        timer_->moveToThread(&thread_);
        QObject::connect(timer_, &QTimer::timeout, timer_, tick, Qt::DirectConnection);
        // With timer_ as the context object this runs on the new thread, which matters because a
        // QTimer can only be started from the thread it lives in.
        QObject::connect(&thread_, &QThread::started, timer_, [timer = timer_, tick] {
            tick();  // the first deadline is now
            timer->start();
        });
        thread_.start(QThread::TimeCriticalPriority);
    }
    // Blocks until a running tick has returned, so no tick can reach the bridge once the timer is
    // gone. It must not run from within a tick: a blocking queued call to one's own thread never
    // returns.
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

NativePreviewBridge::NativePreviewBridge(BinaryMessenger* messenger, TextureRegistry* registry, Options options)
    : messenger_(messenger),
      registry_(registry),
      clock_(options.clock ? std::move(options.clock) : steadyLensClock()),
      makeTexture_(std::move(options.makeTexture)),
      makeFlatTexture_(std::move(options.makeFlatTexture)),
      beforeHoverPreparation_(std::move(options.beforeHoverPreparation)),
      playbackIntervalMs_(options.playbackIntervalMs),
      renderQueue_(std::make_unique<SerialWorkQueue>("kestrovan.render")) {
    // The clock and both texture factories can be supplied through the options; factories left
    // empty get the real textures here. The default spherical texture is created as dualFisheye,
    // and the kind of the actual video is passed along when one is opened.
    if (!makeTexture_) {
        makeTexture_ = [](int64_t width, int64_t height, const LensClock& clock) {
            return std::make_shared<NativePreviewTexture>(width, height, NativeSphericalSourceKind::dualFisheye, clock);
        };
    }
    if (!makeFlatTexture_) {
        makeFlatTexture_ = [](int64_t width, int64_t height, const LensClock& clock) {
            return std::make_shared<NativeFlatPreviewTexture>(width, height, clock);
        };
    }
    // The method table is filled before the channel gets its handler, so the first call to arrive
    // already finds its entry. The export service is created in this step too, while channel_ is
    // still null.
    installMethods();
    channel_ = std::make_unique<MethodChannel>(messenger, channelName(), ChannelSide::host);
    // The channel's handler holds the bridge weakly, so a call that is delivered after the bridge
    // has gone is answered as not implemented and touches no member.
    QPointer<NativePreviewBridge> self(this);
    channel_->setMethodCallHandler([self](const MethodCall& call, MethodReply reply) {
        if (self) self->handle(call, std::move(reply));
        else reply(MethodResult::notImplemented());
    });
}

NativePreviewBridge::~NativePreviewBridge() {
    channel_->setMethodCallHandler({});
    exports_.reset();  // stops the running exports and waits for their threads
    // The timer goes before the render queue because a tick ends in drawFrame, which posts to that
    // queue. The textures are unregistered last, when no pass can be drawing into them.
    timer_.reset();
    renderQueue_.reset();  // the pass that runs ends first; its announcement dies with this object
    if (textureId_ && registry_) registry_->unregisterTexture(*textureId_);
    if (hoverTextureId_ && registry_) registry_->unregisterTexture(*hoverTextureId_);
    if (hoverFlatTextureId_ && registry_) registry_->unregisterTexture(*hoverFlatTextureId_);
}

// Setting a handler for a name that is already in the table replaces the earlier one. An empty
// handler removes the entry, and calls to that name are then answered as not implemented.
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

// Fills the table that handle() looks calls up in. The handlers can hold a bare this because the
// table is a member and goes with the bridge.
void NativePreviewBridge::installMethods() {
    // The native export's progress calls go out on this bridge's channel while it has one.
    exports_ = std::make_unique<NativeBaseVideoExportService>([this](const QString& method, const QVariant& arguments) {
        // The test covers the time before the constructor has created the channel. Progress calls
        // expect no answer, so the result is dropped.
        if (channel_) channel_->invokeMethod(method, arguments, [](const MethodResult&) {});
    });
    for (const QString& method : {NativeBaseVideoExportService::exportMethod(), NativeBaseVideoExportService::cancelMethod()}) {
        setMethodHandler(method, [this](const MethodCall& call, MethodReply reply) { exports_->handle(call, reply); });
    }
    setMethodHandler(QStringLiteral("capabilities"), [](const MethodCall&, MethodReply reply) {
        // A fixed answer: nothing is probed, and it is the same whether or not a video is open.
        reply(MethodResult::success(QVariantMap{{QStringLiteral("backend"), QStringLiteral("nativeGpu")},
                                                {QStringLiteral("supportsOriginalInsv"), true},
                                                {QStringLiteral("supportsLrv"), true},
                                                {QStringLiteral("supportsHardwareDecode"), true},
                                                {QStringLiteral("supportsStabilization"), false},
                                                {QStringLiteral("prototype"), false}}));
    });
    setMethodHandler(QStringLiteral("open"), [this](const MethodCall& call, MethodReply reply) { open(call, std::move(reply)); });
    setMethodHandler(QStringLiteral("openFlatVideo"), [this](const MethodCall& call, MethodReply reply) {
        openFlatVideo(call, std::move(reply));
    });
    setMethodHandler(QStringLiteral("setViewport"), [this](const MethodCall& call, MethodReply reply) {
        {
            // The inner block ends before drawFrame, because scheduleDraw takes stateLock_ again
            // to copy the new viewport. The reply goes out once the draw is asked for, without
            // waiting for the frame. The calibration and hover setters below follow the same
            // pattern.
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
    setMethodHandler(QStringLiteral("openHover"), [this](const MethodCall& call, MethodReply reply) {
        openHover(call, std::move(reply));
    });
    setMethodHandler(QStringLiteral("openFlatHoverVideo"), [this](const MethodCall& call, MethodReply reply) {
        openFlatHoverVideo(call, std::move(reply));
    });
    setMethodHandler(QStringLiteral("seekHover"), [this](const MethodCall& call, MethodReply reply) {
        seekHover(call, std::move(reply));
    });
    setMethodHandler(QStringLiteral("setHoverViewport"), [this](const MethodCall& call, MethodReply reply) {
        {
            std::lock_guard lock(stateLock_);
            hoverViewport_ = SphericalViewportPayload::from(call.arguments);
        }
        drawHoverFrame();
        reply(MethodResult::success());
    });
    setMethodHandler(QStringLiteral("setHoverCalibration"), [this](const MethodCall& call, MethodReply reply) {
        {
            std::lock_guard lock(stateLock_);
            hoverCalibration_ = FisheyeCalibrationPayload::from(call.arguments);
        }
        drawHoverFrame();
        reply(MethodResult::success());
    });
    setMethodHandler(QStringLiteral("disposeHover"), [this](const MethodCall&, MethodReply reply) {
        disposeHoverTexture();
        reply(MethodResult::success());
    });
    setMethodHandler(QStringLiteral("snapshotStills"), [this](const MethodCall& call, MethodReply reply) {
        snapshotStills(call, std::move(reply));
    });
}

// Runs work on the application's thread if the bridge still lives there by then, else orphaned if
// at least the messenger does. The application object is the context, not the bridge, so that the
// call survives the bridge and a waiting UI call can still be answered. With no application
// object, neither function runs.
void NativePreviewBridge::postToMain(const QPointer<NativePreviewBridge>& self, const QPointer<BinaryMessenger>& messenger,
                                     std::function<void(NativePreviewBridge&)> work, std::function<void()> orphaned) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [self, messenger, work = std::move(work), orphaned = std::move(orphaned)] {
            if (self) work(*self);
            else if (messenger && orphaned) orphaned();
        },
        Qt::QueuedConnection);
}

// Takes stateLock_ through hoverSourceTimeMs, so callers must have released the lock before they
// build the reply.
QVariantMap NativePreviewBridge::hoverReply(int64_t textureId, const QString& backend) const {
    return {{QStringLiteral("textureId"), qint64(textureId)},
            {QStringLiteral("backend"), backend},
            {QStringLiteral("sourceTimeMs"), hoverSourceTimeMs()},
            {QStringLiteral("prototype"), false}};
}

// --- Hover previews ---

void NativePreviewBridge::openHover(const MethodCall& call, MethodReply reply) {
    // A spherical hover open has three steps: this thread checks the path and readies the texture,
    // a pool thread opens the video, and the main thread installs it and replies. Bad paths are
    // answered right here, before the current hover preview is touched.
    const std::optional<QString> path = videoPath(call.arguments);
    if (!path) {
        reply(MethodResult::error(QStringLiteral("missing_path"), QStringLiteral("Native hover preview requires a source path.")));
        return;
    }
    if (!QFileInfo(*path).isFile()) {
        reply(MethodResult::error(QStringLiteral("missing_file"), QStringLiteral("Native hover preview source does not exist."),
                                  *path));
        return;
    }
    // The slot turns spherical at once: the flat texture goes before the new source is ready.
    std::optional<int64_t> flatId;
    // Declared outside the locked block, so that if this turns out to be the last reference, the
    // flat texture is destroyed after stateLock_ has been released.
    std::shared_ptr<NativeFlatPreviewTexture> flat;
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        flatId = std::exchange(hoverFlatTextureId_, std::nullopt);
        flat = std::exchange(hoverFlatTexture_, nullptr);
        texture = hoverTexture_;
    }
    if (flatId) registry_->unregisterTexture(*flatId);
    if (!texture) {
        // A reused texture keeps showing its previous source until the new one is installed.
        texture = makeTexture_(kHoverWidth, kHoverHeight, clock_);
        const int64_t id = registry_->registerTexture(texture);
        // Texture and id are stored under one lock, since scheduleDraw reads them together and
        // draws nothing while either is missing.
        std::lock_guard lock(stateLock_);
        hoverTexture_ = texture;
        hoverTextureId_ = id;
    }
    const NativeSphericalSourceKind kind = sphericalSourceKind(call.arguments);
    const QString frontUrl = kestrovanPlayableVideoUrl(*path);
    const std::optional<QString> backUrl = pairedVideoUrl(call.arguments);
    uint64_t generation = 0;
    {
        std::lock_guard lock(stateLock_);
        // Each hover open that gets this far, spherical or flat, and each hover disposal raises
        // this number. A preparation that carries an older one has been overtaken: with opens 4
        // and 5 both loading, only 5 finds its number still current, whichever finishes first.
        generation = ++hoverOpenGeneration_;
    }
    // Weak, so that a slow preparation can recognise its texture later without keeping it alive
    // after a disposal.
    const std::weak_ptr<NativePreviewTexture> opened = texture;
    const QString sourcePath = *path;
    // Used both when a later open or disposal has won and, as the orphaned answer of postToMain,
    // when the bridge itself has gone before the preparation ended.
    const auto superseded = [reply, sourcePath] {
        reply(MethodResult::error(QStringLiteral("hover_open_superseded"),
                                  QStringLiteral("Native spherical hover preview was reopened or disposed while loading."),
                                  sourcePath));
    };
    // The job works on copies of the messenger, hook and clock because the bridge may be destroyed
    // while it runs. It does not use self on the pool thread; it only hands it on to postToMain,
    // which tests it on the main thread.
    QThreadPool::globalInstance()->start([self = QPointer(this), messenger = messenger_, hook = beforeHoverPreparation_,
                                          frontUrl, backUrl, kind, clock = clock_, generation, opened, sourcePath, reply,
                                          superseded] {
        if (hook) hook();
        // Kept behind a shared_ptr because std::function needs a copyable closure. The main-thread
        // step can then still move the prepared source out of it.
        auto prepared = std::make_shared<std::optional<PreparedSphericalSource>>(
            NativePreviewTexture::prepareVideoSources(frontUrl, backUrl, kind, clock));
        postToMain(
            self, messenger,
            [=](NativePreviewBridge& bridge) {
                std::shared_ptr<NativePreviewTexture> texture;
                int64_t id = 0;
                {
                    std::lock_guard lock(bridge.stateLock_);
                    // The number decides even when the texture matches: a second spherical open
                    // reuses the same texture, so comparing textures alone would let the older
                    // preparation install its video over the newer one.
                    if (bridge.hoverOpenGeneration_ == generation && bridge.hoverTexture_ &&
                        bridge.hoverTexture_ == opened.lock()) {
                        texture = bridge.hoverTexture_;
                        id = bridge.hoverTextureId_.value_or(0);
                    }
                }
                if (!texture) {
                    superseded();  // nothing is installed
                    return;
                }
                // Tested after the superseded case, so an overtaken open reports that even if its
                // video also failed. On failure nothing is adopted: the texture, its earlier
                // source, the position and the viewport stay as they were. The error code is the
                // same for every kind; only the message differs.
                if (!*prepared) {
                    const QString message =
                        kind == NativeSphericalSourceKind::stitchedEquirectangular
                            ? QStringLiteral("Native spherical hover preview could not decode the equirectangular video.")
                            : QStringLiteral("Native Insta360 hover preview could not decode both lens streams.");
                    reply(MethodResult::error(QStringLiteral("missing_back_lens"), message, sourcePath));
                    return;
                }
                texture->adoptVideoSources(std::move(**prepared));
                {
                    std::lock_guard lock(bridge.stateLock_);
                    // A new source starts at time 0 with the default viewport, while the hover
                    // calibration stays as last set. This comes before the draw and the reply, so
                    // both already carry the reset position.
                    bridge.hoverSourceTimeMs_ = 0;
                    bridge.hoverViewport_ = SphericalViewportPayload{};
                }
                bridge.drawHoverFrame();
                reply(MethodResult::success(bridge.hoverReply(id, QStringLiteral("nativeGpu"))));
            },
            superseded);
    });
}

void NativePreviewBridge::openFlatHoverVideo(const MethodCall& call, MethodReply reply) {
    // Only the plain sourcePath entry counts here; a proxy named in the arguments is not looked
    // at, unlike in the spherical opens. Arguments that are no map, or a path that is no text, end
    // as missing_path.
    const QVariant sourcePath =
        call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap().value(QStringLiteral("sourcePath")) : QVariant();
    if (sourcePath.typeId() != QMetaType::QString) {
        reply(MethodResult::error(QStringLiteral("missing_path"),
                                  QStringLiteral("Native flat hover preview requires a source path.")));
        return;
    }
    const QString path = sourcePath.toString();
    if (!QFileInfo(path).isFile()) {
        reply(MethodResult::error(QStringLiteral("missing_file"),
                                  QStringLiteral("Native flat hover preview source does not exist."), path));
        return;
    }
    // A missing width takes the default, while one that is given but too small is raised to 2: a
    // request for 0 or -5 gives 2. The same holds for the height.
    const int64_t width = std::max<int64_t>(channelIntegerEntry(call.arguments, QStringLiteral("width")).value_or(kFlatHoverWidth), 2);
    const int64_t height = std::max<int64_t>(channelIntegerEntry(call.arguments, QStringLiteral("height")).value_or(kFlatHoverHeight), 2);

    std::shared_ptr<NativeFlatPreviewTexture> flat;
    std::optional<int64_t> flatId;
    {
        std::lock_guard lock(stateLock_);
        flat = hoverFlatTexture_;
        flatId = hoverFlatTextureId_;
    }
    if (!flat || flat->outputWidth() != width || flat->outputHeight() != height) {
        // A texture of the same size is kept, so the UI keeps its id; another size replaces it.
        if (flatId) registry_->unregisterTexture(*flatId);
        flat = makeFlatTexture_(width, height, clock_);
        const int64_t id = registry_->registerTexture(flat);
        std::lock_guard lock(stateLock_);
        hoverFlatTexture_ = flat;
        hoverFlatTextureId_ = id;
    }
    std::optional<int64_t> sphericalId;
    std::shared_ptr<NativePreviewTexture> spherical;
    uint64_t generation = 0;
    {
        // By now the flat texture is in the slot, so taking the spherical one out leaves no moment
        // in which a hover draw finds neither. Raising the number in the same locked step
        // overtakes any spherical open that is still loading.
        std::lock_guard lock(stateLock_);
        sphericalId = std::exchange(hoverTextureId_, std::nullopt);
        spherical = std::exchange(hoverTexture_, nullptr);
        generation = ++hoverOpenGeneration_;
    }
    if (sphericalId) registry_->unregisterTexture(*sphericalId);

    const QString url = kestrovanPlayableVideoUrl(path);
    const std::weak_ptr<NativeFlatPreviewTexture> opened = flat;
    const auto superseded = [reply, path] {
        reply(MethodResult::error(QStringLiteral("hover_open_superseded"),
                                  QStringLiteral("Native flat hover preview was reopened or disposed while loading."), path));
    };
    // The rest follows the spherical hover open: prepare on the pool, then install on the main
    // thread if the number and the texture are still the current ones. The prepared player is null
    // when the video could not be opened.
    QThreadPool::globalInstance()->start([self = QPointer(this), messenger = messenger_, hook = beforeHoverPreparation_,
                                          url, clock = clock_, generation, opened, path, reply, superseded] {
        if (hook) hook();
        std::shared_ptr<LensPlayer> prepared = NativeFlatPreviewTexture::prepareVideoSource(url, clock);
        postToMain(
            self, messenger,
            [=](NativePreviewBridge& bridge) {
                std::shared_ptr<NativeFlatPreviewTexture> flat;
                int64_t id = 0;
                {
                    std::lock_guard lock(bridge.stateLock_);
                    if (bridge.hoverOpenGeneration_ == generation && bridge.hoverFlatTexture_ &&
                        bridge.hoverFlatTexture_ == opened.lock()) {
                        flat = bridge.hoverFlatTexture_;
                        id = bridge.hoverFlatTextureId_.value_or(0);
                    }
                }
                if (!flat) {
                    superseded();
                    return;
                }
                if (!prepared) {
                    reply(MethodResult::error(QStringLiteral("decoder_unavailable"),
                                              QStringLiteral("Native flat hover preview could not decode this video."), path));
                    return;
                }
                flat->adoptVideoSource(prepared);
                {
                    std::lock_guard lock(bridge.stateLock_);
                    bridge.hoverSourceTimeMs_ = 0;
                    // A seek on the previous source may still be marked as running. Without this
                    // reset, the first seek on the new source would only be stored as pending and
                    // not started.
                    bridge.hoverFlatSeekInFlight_ = false;
                    bridge.hoverFlatPendingSourceTimeMs_.reset();
                }
                bridge.drawHoverFrame();
                reply(MethodResult::success(bridge.hoverReply(id, QStringLiteral("nativeGpuFlatHover"))));
            },
            superseded);
    });
}

// Replies as soon as the seek is asked for, not when it has landed; the completion callbacks draw
// the frame. A call without sourceTimeMs seeks to the position already held. A flat texture takes
// precedence over a spherical one.
void NativePreviewBridge::seekHover(const MethodCall& call, MethodReply reply) {
    std::shared_ptr<NativeFlatPreviewTexture> flat;
    std::shared_ptr<NativePreviewTexture> spherical;
    bool startSeek = false;
    double time = 0;
    {
        std::lock_guard lock(stateLock_);
        time = channelNumberEntry(call.arguments, QStringLiteral("sourceTimeMs")).value_or(hoverSourceTimeMs_);
        hoverSourceTimeMs_ = time;
        flat = hoverFlatTexture_;
        spherical = hoverTexture_;
        if (flat) {
            // Only the newest target waits while a seek runs.
            hoverFlatPendingSourceTimeMs_ = time;
            startSeek = !hoverFlatSeekInFlight_;
        }
    }
    if (flat) {
        if (startSeek) drainFlatHoverSeek(flat);
    } else if (spherical) {
        QPointer<NativePreviewBridge> self(this);
        // Spherical targets are handed on one by one, without the waiting slot of the flat path.
        // The preview is drawn at once and again when the seek has landed, and scheduleDraw merges
        // the two if a pass is still under way.
        spherical->seek(time, [self] {
            if (self) self->drawHoverFrame();
        });
        drawHoverFrame();
    }
    reply(MethodResult::success());
}

// Starts the waiting flat seek, if there is one, and on completion starts the next. For targets
// 100, 200 and 300 ms in quick succession, 100 starts at once, 200 waits and is overwritten by
// 300, and 300 starts when 100 has landed; 200 is skipped. Dragging over the hover preview thus
// cannot pile up seeks.
void NativePreviewBridge::drainFlatHoverSeek(const std::shared_ptr<NativeFlatPreviewTexture>& flat) {
    double time = 0;
    {
        std::lock_guard lock(stateLock_);
        if (!hoverFlatPendingSourceTimeMs_) return;
        // The target is taken out and the seek marked as running in one locked step, so a target
        // that arrives from here on sees a seek in flight and merely waits.
        time = *std::exchange(hoverFlatPendingSourceTimeMs_, std::nullopt);
        hoverFlatSeekInFlight_ = true;
    }
    QPointer<NativePreviewBridge> self(this);
    const std::weak_ptr<NativeFlatPreviewTexture> seeking = flat;
    flat->seek(time, [self, seeking, time] {
        if (!self) return;
        std::shared_ptr<NativeFlatPreviewTexture> current;
        bool pending = false;
        {
            std::lock_guard lock(self->stateLock_);
            self->hoverFlatSeekInFlight_ = false;
            const auto texture = seeking.lock();
            // The texture was disposed or replaced during the seek, so its position is neither
            // stored nor drawn, and the waiting target is not started from here.
            if (!texture || texture != self->hoverFlatTexture_) return;
            current = texture;
            // Set to the target that has just landed, which may be older than the newest one asked
            // for, so the draw below asks for the frame that was sought. The follow-up seek moves
            // the position on when it lands in turn.
            self->hoverSourceTimeMs_ = time;
            pending = self->hoverFlatPendingSourceTimeMs_.has_value();
        }
        self->drawHoverFrame();
        // Called after the lock has been released, because drainFlatHoverSeek takes stateLock_
        // itself.
        if (pending) self->drainFlatHoverSeek(current);
    });
}

// --- Still snapshots ---

void NativePreviewBridge::snapshotStills(const MethodCall& call, MethodReply reply) {
    std::optional<NativeSphericalStillBatch> batch = NativeSphericalStillBatch::fromArguments(call.arguments);
    if (!batch) {
        reply(MethodResult::error(QStringLiteral("missing_args"), QStringLiteral("snapshotStills requires sourcePath and frames.")));
        return;
    }
    // A batch without frames is valid and gets an empty result list at once, without a pool job.
    // Only arguments that do not form a batch are an error.
    if (batch->frames.empty()) {
        reply(MethodResult::success(QVariantMap{{QStringLiteral("results"), QVariantList{}}}));
        return;
    }
    // Each batch works alone on the pool: its own texture, readers and frames; several may run at once.
    QThreadPool::globalInstance()->start([self = QPointer(this), messenger = messenger_, batch = std::move(*batch), reply] {
        const std::vector<bool> results = NativeSphericalStillSnapshotter::runBatch(batch);
        QVariantList list;
        for (const bool written : results) list.push_back(written);
        const auto answer = [reply, list] { reply(MethodResult::success(QVariantMap{{QStringLiteral("results"), list}})); };
        // The answer is passed for both cases, so the results are sent even if the bridge has gone
        // meanwhile. A hover open in that position reports itself as superseded instead.
        postToMain(self, messenger, [answer](NativePreviewBridge&) { answer(); }, answer);
    });
}

// --- "open" ---

void NativePreviewBridge::open(const MethodCall& call, MethodReply reply) {
    // Unlike a hover open, the main open runs from start to end on the calling thread, so no other
    // channel call can overtake it there and it needs no generation number.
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
    std::optional<int64_t> flatId;
    {
        std::lock_guard lock(stateLock_);
        texture = texture_;
        textureId = textureId_.value_or(0);
        // A flat main texture gives way to a spherical one.
        if (flatTexture_) {
            // textureId_ serves whichever main texture is set, and at most one of texture_ and
            // flatTexture_ is. So when a flat one is found here, the local texture is null, and
            // the old id copied above is replaced by a newly registered one below.
            flatTexture_ = nullptr;
            flatId = std::exchange(textureId_, std::nullopt);
        }
    }
    if (flatId) registry_->unregisterTexture(*flatId);
    if (!texture) {
        texture = makeTexture_(kMainWidth, kMainHeight, clock_);
        textureId = registry_->registerTexture(texture);
    }
    const NativeSphericalSourceKind kind = sphericalSourceKind(call.arguments);
    {
        std::lock_guard lock(stateLock_);
        // The texture is stored before its video is opened. A failed open therefore leaves it
        // registered, with position and viewport reset, and the next spherical open uses it again
        // under the same id. The calibration is not reset.
        texture_ = texture;
        textureId_ = textureId;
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

// --- "openFlatVideo" ---

void NativePreviewBridge::openFlatVideo(const MethodCall& call, MethodReply reply) {
    // Takes the plain sourcePath only, as the flat hover open does, with no proxy or paired lens.
    const QVariant sourcePath =
        call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap().value(QStringLiteral("sourcePath")) : QVariant();
    if (sourcePath.typeId() != QMetaType::QString) {
        reply(MethodResult::error(QStringLiteral("missing_path"), QStringLiteral("Native flat preview requires a source path.")));
        return;
    }
    const QString path = sourcePath.toString();
    if (!QFileInfo(path).isFile()) {
        reply(MethodResult::error(QStringLiteral("missing_file"), QStringLiteral("Native flat preview source does not exist."),
                                  path));
        return;
    }
    const int64_t width = std::max<int64_t>(channelIntegerEntry(call.arguments, QStringLiteral("width")).value_or(kMainWidth), 2);
    const int64_t height = std::max<int64_t>(channelIntegerEntry(call.arguments, QStringLiteral("height")).value_or(kMainHeight), 2);
    // Opening blocks while the file's header and first frame are read, as "open" does.
    std::shared_ptr<LensPlayer> player = NativeFlatPreviewTexture::prepareVideoSource(kestrovanPlayableVideoUrl(path), clock_);
    // The player is prepared before any state changes, so a video that cannot be decoded leaves
    // the current main preview, spherical or flat, just as it was.
    if (!player) {
        reply(MethodResult::error(QStringLiteral("decoder_unavailable"),
                                  QStringLiteral("Native flat preview could not decode this video."), path));
        return;
    }

    std::shared_ptr<NativeFlatPreviewTexture> flat;
    std::optional<int64_t> replacedId;
    {
        std::lock_guard lock(stateLock_);
        flat = flatTexture_;
        // A spherical main texture, or a flat one of another size, is replaced; one of the same size
        // is kept, so the UI keeps its id.
        if (texture_ || (flat && (flat->outputWidth() != width || flat->outputHeight() != height))) {
            // Both textures and the id go in one locked step. Until the new pair is stored,
            // scheduleDraw finds no main texture and returns, so a tick in between draws nothing.
            texture_ = nullptr;
            flatTexture_ = nullptr;
            flat = nullptr;
            replacedId = std::exchange(textureId_, std::nullopt);
        }
    }
    if (replacedId) registry_->unregisterTexture(*replacedId);
    if (!flat) {
        flat = makeFlatTexture_(width, height, clock_);
        const int64_t id = registry_->registerTexture(flat);
        std::lock_guard lock(stateLock_);
        flatTexture_ = flat;
        textureId_ = id;
    }
    flat->adoptVideoSource(std::move(player));
    int64_t textureId = 0;
    {
        std::lock_guard lock(stateLock_);
        // Read back from the member because it has two origins: a kept texture still has the id of
        // its earlier open, a new one the id stored a moment ago.
        textureId = textureId_.value_or(0);
        sourceTimeMs_ = 0;
    }
    drawFrame();
    reply(MethodResult::success(QVariantMap{{QStringLiteral("textureId"), qint64(textureId)},
                                            {QStringLiteral("backend"), QStringLiteral("nativeGpuFlat")},
                                            {QStringLiteral("sourceTimeMs"), sourceTimeMs()},
                                            {QStringLiteral("prototype"), false}}));
}

// Copies the texture under the lock and asks it for its player after the release. Null when the
// main preview is not flat, which lets play, pause and tick call it whatever is open.
std::shared_ptr<LensPlayer> NativePreviewBridge::mainFlatPlayer() const {
    std::shared_ptr<NativeFlatPreviewTexture> flat;
    {
        std::lock_guard lock(stateLock_);
        flat = flatTexture_;
    }
    return flat ? flat->player() : nullptr;
}

// --- Seeking and playback ---

void NativePreviewBridge::seek(const MethodCall& call, MethodReply reply) {
    std::shared_ptr<NativePreviewTexture> texture;
    std::shared_ptr<NativeFlatPreviewTexture> flat;
    double time = 0;
    {
        std::lock_guard lock(stateLock_);
        // Without a sourceTimeMs entry the target is the position already held. It is stored
        // before the seek starts, so draws made in the meantime already ask for the new time.
        time = channelNumberEntry(call.arguments, QStringLiteral("sourceTimeMs")).value_or(sourceTimeMs_);
        sourceTimeMs_ = time;
        texture = texture_;
        flat = flatTexture_;
    }
    if (flat) {
        QPointer<NativePreviewBridge> self(this);
        flat->seek(time, [self] {
            if (self) self->drawFrame();
        });
    } else if (texture) {
        QPointer<NativePreviewBridge> self(this);
        texture->seek(time, [self] {
            if (self) self->drawFrame();
        });
    }
    // Drawn now as well as on completion, so the preview does not wait for the seek to land. With
    // no texture open this does nothing, and the call still succeeds.
    drawFrame();
    reply(MethodResult::success());
}

void NativePreviewBridge::play(MethodReply reply) {
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        // Set before the timer starts, because the timer's first tick fires at once and returns
        // early while playing_ is false. The players are started before the timer as well, since a
        // tick reads its position from them.
        playing_ = true;
        texture = texture_;
    }
    if (texture) texture->play();
    if (const auto flat = mainFlatPlayer()) flat->play();
    startTimer();
    reply(MethodResult::success());
}

void NativePreviewBridge::pause(MethodReply reply) {
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        // Cleared first, so that a tick already under way sees it at its second check and leaves
        // the position alone. stopTimer then waits for that tick to end.
        playing_ = false;
        texture = texture_;
    }
    if (texture) texture->pause();
    if (const auto flat = mainFlatPlayer()) flat->pause();
    stopTimer();
    reply(MethodResult::success());
}

void NativePreviewBridge::startTimer() {
    // A second play without a pause keeps the running timer, so ticks do not double up. The
    // counter therefore counts timers actually created, not calls to play.
    if (timer_) return;
    ++playbackTimersStarted_;
    timer_ = std::make_unique<PlaybackTimer>(playbackIntervalMs_, [this] { tick(); });
}

// Waits for a tick that is running, and a tick takes stateLock_, so this must be called with that
// lock released or the two would wait for each other.
void NativePreviewBridge::stopTimer() { timer_.reset(); }

// Runs on the timer's thread: moves sourceTimeMs_ to where the player is and asks for a draw. The
// player is asked with the lock released, which is why the work is split over two locked blocks.
void NativePreviewBridge::tick() {
    std::shared_ptr<NativePreviewTexture> texture;
    {
        std::lock_guard lock(stateLock_);
        if (!playing_) return;
        texture = texture_;
    }
    // The front player is the clock; without a valid time the position moves on by one tick.
    double playerSeconds = std::nan("");
    if (texture) {
        if (const auto front = texture->frontPlayer()) playerSeconds = front->currentTimeSeconds();
    } else if (const auto flat = mainFlatPlayer()) {
        playerSeconds = flat->currentTimeSeconds();
    }
    {
        std::lock_guard lock(stateLock_);
        // Tested again because a pause or disposal may have come in while the player was being
        // asked; the position must not move after that.
        if (!playing_) return;
        // A player at 1.25 s gives 1250 ms. The value stays NaN when there is no player, and the
        // position then advances by kTickAdvanceMs per tick, so playback without a player clock
        // still moves.
        if (std::isfinite(playerSeconds)) sourceTimeMs_ = playerSeconds * 1000.0;
        else sourceTimeMs_ += kTickAdvanceMs;
    }
    drawFrame();
}

// --- Redraw scheduling ---

void NativePreviewBridge::drawFrame() { scheduleDraw(Preview::main); }
void NativePreviewBridge::drawHoverFrame() { scheduleDraw(Preview::hover); }

// Copies what a pass needs and posts it, unless a pass for the same preview is already waiting or
// running. In that case only a flag is set: five draws asked for during one pass lead to a single
// further pass, which takes a fresh copy of the state. The main and hover previews have separate
// flags but share one queue.
void NativePreviewBridge::scheduleDraw(Preview preview) {
    DrawSnapshot snapshot;
    snapshot.preview = preview;
    {
        std::lock_guard lock(stateLock_);
        const bool main = preview == Preview::main;
        if (main) {
            if ((!texture_ && !flatTexture_) || !textureId_) return;
            snapshot.texture = texture_;
            snapshot.flat = flatTexture_;
            snapshot.textureId = *textureId_;
        } else {
            // The flat hover's id when there is one, else the spherical one's.
            const std::optional<int64_t> id = hoverFlatTextureId_ ? hoverFlatTextureId_ : hoverTextureId_;
            if ((!hoverTexture_ && !hoverFlatTexture_) || !id) return;
            // The flat texture is left out of a hover snapshot on purpose of the lookup in
            // runPass, which reads the flat hover texture that is current when the pass runs.
            snapshot.texture = hoverTexture_;
            snapshot.textureId = *id;
        }
        snapshot.viewport = main ? viewport_ : hoverViewport_;
        snapshot.sourceTimeMs = main ? sourceTimeMs_ : hoverSourceTimeMs_;
        snapshot.calibration = main ? calibration_ : hoverCalibration_;
    }
    {
        // Taken only after stateLock_ has been released. The passes and disposals also hold the
        // two locks one after the other and not nested, so there is no lock order to keep.
        std::lock_guard lock(renderStateLock_);
        bool& scheduled = preview == Preview::main ? renderScheduled_ : hoverRenderScheduled_;
        bool& needsAnotherPass = preview == Preview::main ? renderNeedsAnotherPass_ : hoverRenderNeedsAnotherPass_;
        if (scheduled) {
            needsAnotherPass = true;
            return;
        }
        scheduled = true;
    }
    // A bare this is enough here, because the destructor ends renderQueue_ while the members a
    // pass uses are still there.
    renderQueue_->post([this, snapshot] { runPass(snapshot); });
}

// Runs on the render queue, so passes of both previews come one after the other. It locks the
// snapshot's weak references for the length of the pass, which keeps a texture alive if it is
// disposed during rendering.
void NativePreviewBridge::runPass(const DrawSnapshot& snapshot) {
    if (snapshot.preview == Preview::main) {
        const std::shared_ptr<NativePreviewTexture> texture = snapshot.texture.lock();
        const std::shared_ptr<NativeFlatPreviewTexture> flat = snapshot.flat.lock();
        if (!texture && !flat) return;  // disposed: the disposal has reset the flags
        if (flat) flat->render(snapshot.sourceTimeMs);
        else if (!texture->renderVideoFrame(snapshot.viewport, snapshot.sourceTimeMs, snapshot.calibration))
            texture->renderBlackFrame();
    } else {
        // The flat texture current now, else the spherical one of the snapshot. A pass that finds
        // neither (the flat one was replaced by a spherical open meanwhile) still ends below, so the
        // draws that arrived meanwhile get their pass.
        std::shared_ptr<NativeFlatPreviewTexture> flat;
        {
            std::lock_guard lock(stateLock_);
            flat = hoverFlatTexture_;
        }
        if (flat) {
            flat->render(snapshot.sourceTimeMs);
        } else if (const auto texture = snapshot.texture.lock()) {
            if (!texture->renderVideoFrame(snapshot.viewport, snapshot.sourceTimeMs, snapshot.calibration))
                texture->renderBlackFrame();
        }
    }
    bool drawAgain = false;
    {
        std::lock_guard lock(renderStateLock_);
        bool& scheduled = snapshot.preview == Preview::main ? renderScheduled_ : hoverRenderScheduled_;
        bool& needsAnotherPass =
            snapshot.preview == Preview::main ? renderNeedsAnotherPass_ : hoverRenderNeedsAnotherPass_;
        // From here a new draw posts a pass of its own instead of relying on this one. The merged
        // requests are taken out in the same locked step and travel with the announcement, so none
        // is lost or served twice.
        scheduled = false;
        drawAgain = std::exchange(needsAnotherPass, false);
    }
    // The announcement is made on the bridge's own thread, not on the render queue's. With this as
    // the context object, Qt drops the queued call if the bridge is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, preview = snapshot.preview, id = snapshot.textureId, drawAgain] { announcePass(preview, id, drawAgain); },
        Qt::QueuedConnection);
}

void NativePreviewBridge::announcePass(Preview preview, int64_t textureId, bool drawAgain) {
    bool current = false;
    {
        std::lock_guard lock(stateLock_);
        // An empty optional compares unequal to a number, so a disposed slot counts as not
        // current. For the hover preview either id may match, as the pass may have drawn its flat
        // or its spherical texture.
        current = preview == Preview::main ? textureId_ == textureId
                                           : (hoverFlatTextureId_ == textureId || hoverTextureId_ == textureId);
    }
    // A pass for a texture that was disposed or replaced meanwhile announces nothing. The main
    // preview's pending pass goes with it; a hover draw asked for meanwhile is for the texture that
    // took its place, and still runs (it does nothing when there is none).
    if (current) registry_->markTextureFrameAvailable(textureId);
    // Goes through scheduleDraw rather than repeating the old snapshot, so the merged draws show
    // the newest viewport, position and calibration.
    if (drawAgain && (current || preview == Preview::hover)) scheduleDraw(preview);
}

// --- Disposal and statistics ---

void NativePreviewBridge::disposeTexture() {
    // First, because a tick could otherwise ask for another draw while the state below is being
    // taken apart.
    stopTimer();
    std::optional<int64_t> id;
    std::shared_ptr<NativePreviewTexture> texture;
    std::shared_ptr<NativeFlatPreviewTexture> flat;
    {
        std::lock_guard lock(stateLock_);
        playing_ = false;
    }
    {
        std::lock_guard lock(renderStateLock_);
        // A pass that finds its main texture gone returns before it clears these flags. Left set,
        // they would make every draw for the next main texture only mark another pass, and none
        // would be posted.
        renderScheduled_ = false;
        renderNeedsAnotherPass_ = false;
    }
    {
        std::lock_guard lock(stateLock_);
        id = std::exchange(textureId_, std::nullopt);
        texture = std::exchange(texture_, nullptr);
        flat = std::exchange(flatTexture_, nullptr);
    }
    if (flat)
        if (const auto player = flat->player()) player->pause();
    if (id) registry_->unregisterTexture(*id);
    // The texture and its players go with the last reference (a running pass may hold one).
}

void NativePreviewBridge::disposeHoverTexture() {
    {
        std::lock_guard lock(stateLock_);
        // Raised first, so hover opens that are still preparing find an outdated number, install
        // nothing and answer as superseded.
        ++hoverOpenGeneration_;
    }
    {
        std::lock_guard lock(renderStateLock_);
        // Lets the first draw of the next hover preview post its pass at once, even if one for the
        // old texture is still in the queue.
        hoverRenderScheduled_ = false;
        hoverRenderNeedsAnotherPass_ = false;
    }
    std::optional<int64_t> hoverId, flatId;
    std::shared_ptr<NativePreviewTexture> hover;
    std::shared_ptr<NativeFlatPreviewTexture> flat;
    {
        std::lock_guard lock(stateLock_);
        // The seek state goes together with the texture it belongs to, so the first seek on the
        // next flat hover texture starts and does not wait for one that no longer matters.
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

// Looks at the flat main texture first, then the spherical main one, then the spherical hover one,
// and gives the empty statistics when there is none of them.
QVariantMap NativePreviewBridge::debugFrameStats() const {
    std::shared_ptr<NativePreviewTexture> texture;
    std::shared_ptr<NativeFlatPreviewTexture> flat;
    {
        std::lock_guard lock(stateLock_);
        flat = flatTexture_;
        texture = texture_ ? texture_ : hoverTexture_;  // never the flat hover texture
    }
    if (flat) {
        const BgraFrameBuffer frame = flat->publishedFrame();
        return NativePreviewTexture::frameStats(frame, !frame.isNull());
    }
    return texture ? texture->debugFrameStats() : NativePreviewTexture::emptyFrameStats();
}

// This and the accessors below return copies taken under stateLock_, so they must not be called
// with it held. Values from two calls may belong to different moments.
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

std::shared_ptr<NativePreviewTexture> NativePreviewBridge::texture() const {
    std::lock_guard lock(stateLock_);
    return texture_;
}

std::shared_ptr<NativeFlatPreviewTexture> NativePreviewBridge::flatTexture() const {
    std::lock_guard lock(stateLock_);
    return flatTexture_;
}

std::optional<int64_t> NativePreviewBridge::textureId() const {
    std::lock_guard lock(stateLock_);
    return textureId_;
}

// timer_ is not covered by stateLock_. It is created and reset by the play, pause and dispose
// calls, so ask from the thread that handles those.
bool NativePreviewBridge::hasPlaybackTimer() const { return timer_ != nullptr; }

std::shared_ptr<NativePreviewTexture> NativePreviewBridge::hoverTexture() const {
    std::lock_guard lock(stateLock_);
    return hoverTexture_;
}

std::optional<int64_t> NativePreviewBridge::hoverTextureId() const {
    std::lock_guard lock(stateLock_);
    return hoverTextureId_;
}

std::shared_ptr<NativeFlatPreviewTexture> NativePreviewBridge::hoverFlatTexture() const {
    std::lock_guard lock(stateLock_);
    return hoverFlatTexture_;
}

std::optional<int64_t> NativePreviewBridge::hoverFlatTextureId() const {
    std::lock_guard lock(stateLock_);
    return hoverFlatTextureId_;
}

double NativePreviewBridge::hoverSourceTimeMs() const {
    std::lock_guard lock(stateLock_);
    return hoverSourceTimeMs_;
}

SphericalViewportPayload NativePreviewBridge::hoverViewport() const {
    std::lock_guard lock(stateLock_);
    return hoverViewport_;
}

FisheyeCalibrationPayload NativePreviewBridge::hoverCalibration() const {
    std::lock_guard lock(stateLock_);
    return hoverCalibration_;
}

bool NativePreviewBridge::hoverFlatSeekInFlight() const {
    std::lock_guard lock(stateLock_);
    return hoverFlatSeekInFlight_;
}

// Has a value while a target waits for the running flat seek; drainFlatHoverSeek empties it when
// it takes that target up.
std::optional<double> NativePreviewBridge::hoverFlatPendingSourceTimeMs() const {
    std::lock_guard lock(stateLock_);
    return hoverFlatPendingSourceTimeMs_;
}

// Grows with each hover open that passes its path checks, even if its video then fails to load,
// and with each hover disposal.
uint64_t NativePreviewBridge::hoverOpenGeneration() const {
    std::lock_guard lock(stateLock_);
    return hoverOpenGeneration_;
}

// Guarded by renderStateLock_, unlike the accessors above. True from the moment a hover pass is
// posted until it has rendered or the hover preview is disposed.
bool NativePreviewBridge::hoverRenderScheduled() {
    std::lock_guard lock(renderStateLock_);
    return hoverRenderScheduled_;
}

}  // namespace kestrovan
