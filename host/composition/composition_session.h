#pragma once

// One open composition preview: plays one plan in real time into one registered texture. The session
// owns a frame provider per plan source, the playback clock (the audio master clock, or the silent
// host-time clock when no sound can be played), the compositor and the output texture, and a render
// thread that runs the render tick about 60 times a second on absolute deadlines. The tick never waits
// for decoding: it composes whatever the providers have ready and publishes a frame only when the
// picture changed.
//
// Control operations come from the main thread and return at once; ticks run one at a time on the
// render thread; position reports are delivered on the main thread.

#include "app/composition/composition_plan.h"
#include "host/native/spherical_view_values.h"
#include "host/composition/audio_master_clock_renderer.h"
#include "host/composition/composition_metal_compositor.h"
#include "host/composition/composition_output_texture.h"
#include "host/composition/composition_session_clock.h"
#include "host/composition/frame_provider.h"
#include "host/composition/host_time.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrovan {

class TextureRegistry;

struct CompositionSessionOptions {
    // The silent host-time clock from the start, without trying the sound output.
    bool forceHostTimeClock = false;
    // The audio master clock for a plan (a test's output); the system's when empty.
    std::function<std::unique_ptr<AudioMasterClockRenderer>(const CompositionPlan&)> makeAudioRenderer;
    // A clock of the test's own instead of either (no sound).
    std::shared_ptr<CompositionSessionClock> clock;
    // The provider of a source; when empty or when it answers null, the session chooses by kind.
    std::function<std::shared_ptr<FrameProvider>(const CompositionSourceDescriptor&)> makeProvider;
    HostTimeSource hostTime;  // the steady clock when empty
    // Without the render thread the test runs every tick itself (renderTick).
    bool manualTicks = false;
    int64_t tickIntervalUs = 16'666;
    int compositorThreads = 0;  // 0: every reframe worker
    // Told, on the render thread, the layers and source frame times of every published frame
    // (benchmarks count dropped frames with it).
    std::function<void(const QStringList& layerIds, const std::vector<int64_t>& frameSourceUs)> onPresented;
};

class CompositionSession : public std::enable_shared_from_this<CompositionSession> {
public:
    using Options = CompositionSessionOptions;
    using PositionCallback = std::function<void(int64_t timelineUs, bool playing)>;

    static constexpr int64_t kLookaheadUs = 2'000'000;
    static constexpr int64_t kTickCatchUpWindowUs = 1'300'000;

    // A running session, or null (nothing registered, nothing opened) when the compositor cannot draw.
    // Main thread.
    static std::shared_ptr<CompositionSession> create(int sessionId, const CompositionPlan& plan, int outputWidth,
                                                      int outputHeight, TextureRegistry* registry, Options options = {});
    ~CompositionSession();
    CompositionSession(const CompositionSession&) = delete;
    CompositionSession& operator=(const CompositionSession&) = delete;

    int sessionId() const { return sessionId_; }
    int64_t textureId() const { return textureId_; }
    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }
    const std::shared_ptr<CompositionOutputTexture>& outputTexture() const { return outputTexture_; }
    CompositionSessionClock& clock() const { return *clock_; }
    // Present while the sound output plays; it is then the clock too.
    AudioMasterClockRenderer* audioRenderer() const { return audioRenderer_.get(); }

    void updatePlan(const CompositionPlan& plan);
    void play(std::optional<int64_t> fromUs, double rate);
    void pause();
    void seek(int64_t toUs);
    void setViewportOverride(const std::optional<QString>& sourceId, const std::optional<SphericalViewportPayload>& viewport);
    QVariantMap debugStats() const;
    void dispose();
    // Called on the main thread with each position report; set right after creation.
    void setPositionCallback(PositionCallback callback) { onPosition_ = std::move(callback); }

    // One render tick (the render thread's work; tests with manual ticks call it themselves).
    void renderTick();
    // Runs the ticks that seek and override queued (manual ticks only); answers how many ran.
    int runQueuedTicks();

    // The provider of a source, for tests.
    std::shared_ptr<FrameProvider> provider(const QString& sourceId) const;
    std::optional<std::pair<QString, SphericalViewportPayload>> viewportOverride() const;

    // Pure pieces of the tick.
    // The layer's source time at a timeline time: never before the source's start, nor past
    // `sourceClampMaxUs` when that is above 0 (the plan's `sourceClampMaxUs` for the layer's source).
    static int64_t layerSourceUs(const CompositionVideoLayer& layer, int64_t sourceClampMaxUs, int64_t timelineUs);
    static int layerQuarterTurns(const CompositionVideoLayer& layer, const CompositionPlan& plan);
    // The frame of a transition as its one description (TransitionLook) draws it, which the export
    // follows too: the compositor's state, per composed layer the draw offsets and the opacity that
    // replaces the plan's envelope (none: the envelope stands). With an output size a push moves by
    // whole pixels, as the export's does; `incomingLayer` carries a dip's cut.
    struct TransitionOutcome {
        CompositorTransitionState state;
        std::vector<std::pair<double, double>> drawOffsets;  // per composed layer
        std::vector<std::optional<double>> opacities;        // per composed layer
    };
    static TransitionOutcome transitionState(const CompositionTransition& transition, const QStringList& composedLayerIds,
                                             int64_t nowUs, const CompositionVideoLayer* incomingLayer = nullptr,
                                             int outputWidth = 0, int outputHeight = 0);
    static int histogramBucket(double intervalMs);

private:
    struct RenderLoop;

    CompositionSession(int sessionId, const CompositionPlan& plan, int outputWidth, int outputHeight,
                       TextureRegistry* registry, Options options);

    void openProvider(const CompositionSourceDescriptor& source);
    void startRenderLoop();
    void queueTick();
    void prewarm(const CompositionPlan& plan, int64_t nowUs);
    void publishBlack();
    void notifyPosition(int64_t timelineUs);
    void deliverPosition(int64_t timelineUs, bool playing, double postedSeconds);
    void logHoldDiagnostic(const CompositionVideoLayer& layer, FrameProvider* provider, int64_t sourceUs);
    void recordPresentation(int64_t nowUs, const CompositionSegment& segment, const QStringList& composedLayerIds);
    QString histogramTextLocked() const;
    QString prefix() const;

    const int sessionId_;
    const int outputWidth_;
    const int outputHeight_;
    TextureRegistry* const registry_;
    const HostTimeSource hostTime_;
    Options options_;
    std::unique_ptr<CompositionMetalCompositor> compositor_;
    std::shared_ptr<CompositionOutputTexture> outputTexture_;
    std::shared_ptr<AudioMasterClockRenderer> audioRenderer_;
    std::shared_ptr<CompositionSessionClock> clock_;
    int64_t textureId_ = -1;
    std::unique_ptr<BgraFramePool> pixelBufferPool_;  // render thread only
    std::shared_ptr<RenderLoop> loop_;

    mutable std::mutex stateLock_;
    CompositionPlan plan_;
    QHash<QString, std::shared_ptr<FrameProvider>> providers_;
    std::optional<std::pair<QString, SphericalViewportPayload>> viewportOverride_;
    bool disposed_ = false;
    int queuedManualTicks_ = 0;
    std::optional<double> lastPresentedHostSeconds_;
    int64_t lastPresentedSegmentStartUs_ = -1;
    double postBoundaryWindowStartSeconds_ = -1.0;
    double postBoundaryWorstMs_ = 0;
    std::map<int, int64_t> presentedDurationHistogram_;
    double maxBoundaryIntervalMs_ = 0;
    double maxSteadyIntervalMs_ = 0;
    int64_t boundaryCrossings_ = 0;
    int64_t heldFrameTicks_ = 0;
    int64_t renderedFrames_ = 0;
    QStringList lastComposedLayerIds_;

    // Render thread only.
    QString lastContentKey_;
    double lastHoldLogHostSeconds_ = 0;
    double lastPositionNotifyHostSeconds_ = 0;

    // Main thread only.
    // When the last stall line was written (steady clock): the positions queued behind one stall
    // write no lines of their own.
    double lastStallLoggedSeconds_ = 0;
    PositionCallback onPosition_;
};

// Numbers in content keys and log lines: the shortest text that reads back as the same double,
// always with a fraction ("90.0", "-3.0", "0.25").
QString compositionNumberText(double value);

}  // namespace kestrovan
