#pragma once

// The host end of "kestrovan/native_preview": the main 360-degree preview rendered into an engine
// texture (open, seek, play, pause, view and lens calibration, dispose), its redraw scheduling and
// its playback timer. The main texture may instead be a flat one ("openFlatVideo"): one ordinary
// video scaled to fit, drawn like the flat hover preview, that seek, play, pause, the statistics and
// dispose act on while it is open. Methods are looked up in one table; later features add their rows with
// setMethodHandler.
//
// Hover previews (one at a time: a spherical one or a flat one) open asynchronously: their media are
// prepared on the thread pool and installed on the main thread, where a generation count lets only
// the newest open install anything. Still snapshots run in batches on the thread pool.
//
// Threads: calls arrive on the main thread. Render passes run one at a time on the bridge's render
// thread; the 16 ms playback timer ticks on a thread of its own. `stateLock_` guards the textures and
// their ids, the views, calibrations and positions, the hover seek queue and generation, and the
// playing flag; `renderStateLock_` guards only the scheduling flags. The two are never held together,
// nor with a texture's own lock.

#include "host/native/lens_player.h"
#include "host/native/native_flat_preview_texture.h"
#include "host/native/native_preview_texture.h"
#include "host/native/spherical_view_values.h"
#include "engine/method_channel.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrovan {

class NativeBaseVideoExportService;
class SerialWorkQueue;
class TextureRegistry;

class NativePreviewBridge : public QObject {
    Q_OBJECT
public:
    using MethodHandler = std::function<void(const MethodCall& call, MethodReply reply)>;
    using TextureFactory = std::function<std::shared_ptr<NativePreviewTexture>(int64_t width, int64_t height,
                                                                                const LensClock& clock)>;

    using FlatTextureFactory =
        std::function<std::shared_ptr<NativeFlatPreviewTexture>(int64_t width, int64_t height, const LensClock& clock)>;

    struct Options {
        LensClock clock;                // the players' clock; the steady clock when empty
        TextureFactory makeTexture;     // how textures are made; plain ones when empty
        FlatTextureFactory makeFlatTexture;
        int playbackIntervalMs = 16;
        // Runs on the preparing thread before each hover preparation (tests hold preparations here).
        std::function<void()> beforeHoverPreparation;
    };

    static const QString& channelName();  // "kestrovan/native_preview"
    // Position added per timer tick when the front player gives no valid time.
    static constexpr double kTickAdvanceMs = 16.667;
    static constexpr int64_t kMainWidth = 960;
    static constexpr int64_t kMainHeight = 540;
    static constexpr int64_t kHoverWidth = 320;
    static constexpr int64_t kHoverHeight = 180;
    static constexpr int64_t kFlatHoverWidth = 192;
    static constexpr int64_t kFlatHoverHeight = 108;

    NativePreviewBridge(BinaryMessenger* messenger, TextureRegistry* registry);
    NativePreviewBridge(BinaryMessenger* messenger, TextureRegistry* registry, Options options);
    ~NativePreviewBridge() override;

    // Adds (or replaces) the handler of one method name.
    void setMethodHandler(const QString& method, MethodHandler handler);
    // Dispatches one call on the exact method name; unknown names answer not implemented.
    void handle(const MethodCall& call, MethodReply reply);

    // Requests a pass of the main preview; nothing without a texture. Any thread.
    void drawFrame();
    // The twin scheduler of the hover preview, spherical or flat.
    void drawHoverFrame();
    void disposeTexture();
    void disposeHoverTexture();

    TextureRegistry* textureRegistry() const { return registry_; }
    // The native base-video exports ("exportBaseVideo", "cancelExportBaseVideo").
    NativeBaseVideoExportService& exports() { return *exports_; }
    SerialWorkQueue& renderQueue() { return *renderQueue_; }
    const LensClock& clock() const { return clock_; }

    // What the preview holds now (tests and diagnostics).
    double sourceTimeMs() const;
    bool isPlaying() const;
    SphericalViewportPayload viewport() const;
    FisheyeCalibrationPayload calibration() const;
    std::shared_ptr<NativePreviewTexture> texture() const;
    // The flat main texture while "openFlatVideo" is what the main preview shows.
    std::shared_ptr<NativeFlatPreviewTexture> flatTexture() const;
    std::optional<int64_t> textureId() const;  // the main texture's, spherical or flat
    bool hasPlaybackTimer() const;
    int playbackTimersStarted() const { return playbackTimersStarted_; }
    std::shared_ptr<NativePreviewTexture> hoverTexture() const;
    std::optional<int64_t> hoverTextureId() const;
    std::shared_ptr<NativeFlatPreviewTexture> hoverFlatTexture() const;
    std::optional<int64_t> hoverFlatTextureId() const;
    double hoverSourceTimeMs() const;
    SphericalViewportPayload hoverViewport() const;
    FisheyeCalibrationPayload hoverCalibration() const;
    bool hoverFlatSeekInFlight() const;
    std::optional<double> hoverFlatPendingSourceTimeMs() const;
    uint64_t hoverOpenGeneration() const;
    bool hoverRenderScheduled();

private:
    enum class Preview { main, hover };
    struct DrawSnapshot {
        Preview preview = Preview::main;
        std::weak_ptr<NativePreviewTexture> texture;
        std::weak_ptr<NativeFlatPreviewTexture> flat;  // the main preview's flat texture
        int64_t textureId = 0;
        SphericalViewportPayload viewport;
        double sourceTimeMs = 0;
        FisheyeCalibrationPayload calibration;
    };
    class PlaybackTimer;

    void installMethods();
    void scheduleDraw(Preview preview);
    void runPass(const DrawSnapshot& snapshot);
    void announcePass(Preview preview, int64_t textureId, bool drawAgain);
    void startTimer();
    void stopTimer();
    void tick();

    void open(const MethodCall& call, MethodReply reply);
    void openFlatVideo(const MethodCall& call, MethodReply reply);
    std::shared_ptr<LensPlayer> mainFlatPlayer() const;
    void seek(const MethodCall& call, MethodReply reply);
    void play(MethodReply reply);
    void pause(MethodReply reply);
    void openHover(const MethodCall& call, MethodReply reply);
    void openFlatHoverVideo(const MethodCall& call, MethodReply reply);
    void seekHover(const MethodCall& call, MethodReply reply);
    void drainFlatHoverSeek(const std::shared_ptr<NativeFlatPreviewTexture>& flat);
    void snapshotStills(const MethodCall& call, MethodReply reply);
    QVariantMap hoverReply(int64_t textureId, const QString& backend) const;
    // Runs `work` on the main loop; `orphaned` instead when this bridge is gone by then but the
    // engine still takes replies.
    static void postToMain(const QPointer<NativePreviewBridge>& self, const QPointer<BinaryMessenger>& messenger,
                           std::function<void(NativePreviewBridge&)> work, std::function<void()> orphaned);
    QVariantMap debugFrameStats() const;

    QPointer<BinaryMessenger> messenger_;
    TextureRegistry* registry_;
    LensClock clock_;
    TextureFactory makeTexture_;
    FlatTextureFactory makeFlatTexture_;
    std::function<void()> beforeHoverPreparation_;
    int playbackIntervalMs_;
    std::unique_ptr<SerialWorkQueue> renderQueue_;
    std::unique_ptr<MethodChannel> channel_;
    std::unique_ptr<NativeBaseVideoExportService> exports_;
    QHash<QString, MethodHandler> methods_;

    // Scheduling flags.
    std::mutex renderStateLock_;
    bool renderScheduled_ = false;
    bool renderNeedsAnotherPass_ = false;
    bool hoverRenderScheduled_ = false;
    bool hoverRenderNeedsAnotherPass_ = false;

    // Preview state.
    mutable std::mutex stateLock_;
    std::shared_ptr<NativePreviewTexture> texture_;
    std::shared_ptr<NativeFlatPreviewTexture> flatTexture_;  // at most one of the two main textures
    std::optional<int64_t> textureId_;
    double sourceTimeMs_ = 0;
    bool playing_ = false;
    SphericalViewportPayload viewport_;
    FisheyeCalibrationPayload calibration_;
    std::shared_ptr<NativePreviewTexture> hoverTexture_;
    std::optional<int64_t> hoverTextureId_;
    std::shared_ptr<NativeFlatPreviewTexture> hoverFlatTexture_;
    std::optional<int64_t> hoverFlatTextureId_;
    bool hoverFlatSeekInFlight_ = false;
    std::optional<double> hoverFlatPendingSourceTimeMs_;
    double hoverSourceTimeMs_ = 0;
    SphericalViewportPayload hoverViewport_;
    FisheyeCalibrationPayload hoverCalibration_;
    uint64_t hoverOpenGeneration_ = 0;

    // Main thread only.
    std::unique_ptr<PlaybackTimer> timer_;
    int playbackTimersStarted_ = 0;
};

}  // namespace kestrovan
