/*
 * Plays a composition plan into an engine texture. Each render tick reads the session clock, finds
 * the plan's segment at that time, asks the provider of each layer's source for a frame, and
 * composites and publishes the result unless the picture is the one already shown. Ticks run on a
 * thread of the session's own, or by hand in manual mode, while plan, seek and viewport calls come
 * in from outside. What both sides touch is kept under stateLock_, which is held to copy or swap
 * values and released before providers are opened, read or closed. A session is made by create(),
 * which starts the thread last, and ended by dispose(), which stops the thread before it closes
 * the providers.
 */
#include "host/composition/composition_session.h"

#include "app/timeline/transition_look.h"

#include "app/util/saturating_math.h"
#include "engine/texture_registry.h"
#include "host/composition/composition_log.h"
#include "host/composition/flat_asset_reader_provider.h"
#include "host/composition/spherical_frame_provider.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace kestrovan {

// Writes the shortest text that reads back as the same double, whatever the locale, and marks
// whole numbers as fractional: 90 gives "90.0", 0.5 stays "0.5". Text with an exponent is left
// alone, and the finiteness test keeps "inf" and "nan" from getting a ".0".
QString compositionNumberText(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    if (std::isfinite(value) && written.find_first_of(".e") == std::string::npos) written += ".0";
    return QString::fromStdString(written);
}

namespace {

SphericalViewportPayload viewportPayload(const SphericalViewport& v) { return {v.yawDeg, v.pitchDeg, v.rollDeg, v.fovDeg}; }

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
QString formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

// Log text for a list of ids: a and b give ["a", "b"], an empty list gives [].
QString quotedList(const QStringList& ids) {
    QStringList quoted;
    for (const QString& id : ids) quoted << QLatin1Char('"') + id + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Runs the work later on the application object's thread, even when called from that thread, so
// the caller never re-enters itself. With no application object the work is dropped.
void postToMain(std::function<void()> work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

// What the render thread waits on. The thread holds its own shared pointer to this, not to the
// session, so the mutex and the condition outlive a session that is destroyed during a tick.
struct CompositionSession::RenderLoop {
    std::mutex mutex;
    std::condition_variable wake;
    // Goes from false to true once; the loop then returns without another tick.
    bool stop = false;
    // Ticks asked for since the loop last woke. The loop resets it to 0 and draws once for all of
    // them.
    int requested = 0;
    std::thread thread;
};

// Returns null when the compositor has no pipeline; nothing is registered and no provider is
// opened by then. The remaining steps are ordered so that the render thread finds the texture id,
// the buffer pool and the providers in place at its first tick.
std::shared_ptr<CompositionSession> CompositionSession::create(int sessionId, const CompositionPlan& plan, int outputWidth,
                                                               int outputHeight, TextureRegistry* registry, Options options) {
    std::shared_ptr<CompositionSession> session(
        new CompositionSession(sessionId, plan, outputWidth, outputHeight, registry, std::move(options)));
    if (!session->compositor_->hasPipeline()) {
        if (session->audioRenderer_) session->audioRenderer_->stop();
        session->disposed_ = true;
        return nullptr;
    }
    session->textureId_ = registry->registerTexture(session->outputTexture_);
    // Four buffers at the clamped output size. When take() has none to give, the tick ends without
    // drawing and a later one tries again.
    session->pixelBufferPool_ = std::make_unique<BgraFramePool>(session->outputWidth_, session->outputHeight_, 4);
    std::vector<CompositionSourceDescriptor> sources;
    {
        // The sources are copied out because openProvider() takes this same lock.
        std::lock_guard guard(session->stateLock_);
        sources = session->plan_.sources;
    }
    for (const CompositionSourceDescriptor& source : sources) session->openProvider(source);
    // Has to come after the session is owned by a shared pointer: the loop uses weak_from_this(),
    // which yields an empty pointer inside the constructor.
    session->startRenderLoop();
    compositionLog(session->prefix() + QStringLiteral("open texture=%1 revision=%2 segments=%3 sources=%4")
                                           .arg(QString::number(session->textureId_), QString::number(plan.revision),
                                                QString::number(plan.segments.size()), QString::number(plan.sources.size())));
    return session;
}

// Chooses the clock once for the session's life: the one given in the options, else an audio
// renderer that reports itself available, else host time. Output sides are raised to at least 2
// pixels, so a width of 0 becomes 2.
CompositionSession::CompositionSession(int sessionId, const CompositionPlan& plan, int outputWidth, int outputHeight,
                                       TextureRegistry* registry, Options options)
    : sessionId_(sessionId),
      outputWidth_(std::max(outputWidth, 2)),
      outputHeight_(std::max(outputHeight, 2)),
      registry_(registry),
      hostTime_(hostTimeSourceOr(options.hostTime)),
      options_(std::move(options)),
      plan_(plan) {
    compositor_ = std::make_unique<CompositionMetalCompositor>();
    compositor_->setThreadLimit(options_.compositorThreads);
    outputTexture_ = std::make_shared<CompositionOutputTexture>();
    if (options_.clock) {
        clock_ = options_.clock;
    } else if (!options_.forceHostTimeClock) {
        // The factory may return null, which leads to the host time clock just as an unavailable
        // renderer does.
        std::unique_ptr<AudioMasterClockRenderer> renderer =
            options_.makeAudioRenderer ? options_.makeAudioRenderer(plan) : std::make_unique<AudioMasterClockRenderer>(plan);
        if (renderer && renderer->available()) {
            audioRenderer_ = std::move(renderer);
            // The clock and the audio renderer are one object here, so seek, play and pause on
            // clock_ move the sound too. With a clock from the options audioRenderer_ stays null,
            // and its uses below check for that.
            clock_ = audioRenderer_;
        } else if (renderer) {
            renderer->stop();
        }
    }
    if (!clock_) clock_ = std::make_shared<HostTimeSessionClock>(hostTime_);
}

// Also ends a session that was never disposed: it stops the loop, then the audio, then closes
// whatever providers are left. After dispose() the provider map is empty.
CompositionSession::~CompositionSession() {
    if (loop_) {
        {
            // Set under the mutex so the loop cannot test its condition, miss the change and then
            // go to sleep.
            std::lock_guard guard(loop_->mutex);
            loop_->stop = true;
        }
        loop_->wake.notify_all();
        // The last owner may be a tick on the render thread itself.
        if (loop_->thread.joinable()) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // ends the process, so in that case it is detached. The loop then finds its weak
            // pointer expired or the stop flag set, and returns.
            if (loop_->thread.get_id() == std::this_thread::get_id()) loop_->thread.detach();
            else loop_->thread.join();
        }
    }
    if (audioRenderer_) audioRenderer_->stop();
    for (const auto& provider : providers_) provider->close();
}

QString CompositionSession::prefix() const { return QStringLiteral("session %1: ").arg(sessionId_); }

// Makes the provider for one source and files it under the source id. The factory in the options
// goes first; when there is none or it returns null, the source's kind decides. Inserting replaces
// an entry without closing it, so updatePlan() takes out and closes the old provider beforehand.
void CompositionSession::openProvider(const CompositionSourceDescriptor& source) {
    std::shared_ptr<FrameProvider> provider;
    if (options_.makeProvider) provider = options_.makeProvider(source);
    if (!provider) {
        const CompositionSourceKind kind = source.sourceKind;
        // A source that is offline or has no path is given a placeholder whatever its kind, so its
        // layers still find a provider.
        if (kind == CompositionSourceKind::placeholder || !source.available || source.filePath.isEmpty()) {
            provider = std::make_shared<PlaceholderProvider>(source.sourceId);
        } else if (kind == CompositionSourceKind::flat) {
            FlatAssetReaderProvider::Options flat;
            flat.hostTime = options_.hostTime;
            provider = std::make_shared<FlatAssetReaderProvider>(source.sourceId, source.filePath, source.frameRate, 0, flat);
        } else {  // one of the 360-degree kinds
            SphericalFrameProvider::Options options;
            options.hostTime = options_.hostTime;
            options.renderSize = SphericalFrameProvider::renderSizeForOutputWidth(outputWidth_);
            provider = std::make_shared<SphericalFrameProvider>(source, std::move(options));
        }
    }
    {
        // The provider is built before the lock is taken, so a render tick does not wait for a
        // file to be opened.
        std::lock_guard guard(stateLock_);
        providers_.insert(source.sourceId, provider);
    }
    compositionLog(prefix() + QStringLiteral("provider open %1").arg(source.sourceId));
}

// In manual mode no loop exists and loop_ stays null; ticks then come from runQueuedTicks().
void CompositionSession::startRenderLoop() {
    if (options_.manualTicks) return;
    loop_ = std::make_shared<RenderLoop>();
    // At least 1 ms, so that an interval of 0 or less does not turn the loop into a busy spin.
    const auto period = std::chrono::microseconds(std::max<int64_t>(options_.tickIntervalUs, 1000));
    // The thread holds the session weakly and takes a strong pointer for the length of one tick. A
    // waiting loop therefore does not keep the session alive, but a running tick can be its last
    // owner.
    loop_->thread = std::thread([weak = weak_from_this(), loop = loop_, period, id = sessionId_] {
        const std::string name = "session " + std::to_string(id);
        // Linux allows 15 characters for a thread name and refuses longer ones.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Starting at the present moment makes the first tick due at once.
        auto deadline = std::chrono::steady_clock::now();
        for (;;) {
            bool requested = false;
            {
                std::unique_lock lock(loop->mutex);
                // Wakes for a stop, a request or the deadline. On a timeout the request count is
                // 0, which marks the tick as a scheduled one.
                loop->wake.wait_until(lock, deadline, [&] { return loop->stop || loop->requested > 0; });
                if (loop->stop) return;
                requested = loop->requested > 0;
                loop->requested = 0;
            }
            if (auto session = weak.lock()) session->renderTick();
            else return;
            // A requested tick is an extra one: the deadline stays where it was, so a run of seeks
            // does not shift the regular rhythm.
            if (!requested) {
                // Absolute deadlines: a late tick is followed by the next due one, never by a burst.
                deadline += period;
                const auto now = std::chrono::steady_clock::now();
                // Skips the periods already missed. With a period of 10 ms, a deadline of 110 and
                // the time at 135, 25 / 10 gives 2, plus 1 is 3 periods, so the next tick is due
                // at 140. The added 1 keeps the deadline later than now even when both are equal.
                if (deadline <= now) deadline += period * ((now - deadline) / period + 1);
            }
        }
    });
}

// Asks for a tick ahead of schedule. Manual mode only counts the request until runQueuedTicks() is
// called; otherwise the render thread is woken. Once the session is disposed the thread has ended
// and a request draws nothing.
void CompositionSession::queueTick() {
    if (options_.manualTicks) {
        std::lock_guard guard(stateLock_);
        ++queuedManualTicks_;
        return;
    }
    if (!loop_) return;
    {
        std::lock_guard guard(loop_->mutex);
        ++loop_->requested;
    }
    loop_->wake.notify_all();
}

// Returns how many requests were waiting, not how many ticks ran: three seeks return 3 and draw
// once. The count is taken under the lock and the tick runs outside it, since renderTick() takes
// the lock itself.
int CompositionSession::runQueuedTicks() {
    int count = 0;
    {
        std::lock_guard guard(stateLock_);
        count = std::exchange(queuedManualTicks_, 0);
    }
    // Queued ticks coalesce as on the render thread: one tick catches up with every request.
    if (count > 0) renderTick();
    return count;
}

// Swaps the plan first and then brings the providers in line: changed or new sources are opened,
// unchanged ones keep their provider and what it has decoded, and those no longer in the plan are
// closed. A tick in between may see the new plan with a source that has no provider yet, and skips
// that layer. Does nothing after dispose().
void CompositionSession::updatePlan(const CompositionPlan& plan) {
    CompositionPlan oldPlan;
    {
        std::lock_guard guard(stateLock_);
        if (disposed_) return;
        oldPlan = std::exchange(plan_, plan);
    }
    for (const CompositionSourceDescriptor& source : plan.sources) {
        const CompositionSourceDescriptor* old = oldPlan.source(source.sourceId);
        // A source that comes back (its file found again at the same path) gets a real provider instead
        // of its placeholder, and one that goes offline stops reading.
        if (old && old->filePath == source.filePath && old->sourceKind == source.sourceKind && old->available == source.available)
            continue;
        std::shared_ptr<FrameProvider> previous;
        {
            std::lock_guard guard(stateLock_);
            // Gives null for a source that is new to the plan, hence the test before close(). A
            // tick that copied the map earlier may still hold the old provider, which its shared
            // pointer keeps alive.
            previous = providers_.take(source.sourceId);
        }
        if (previous) previous->close();
        openProvider(source);
    }
    // Walking a copy lets entries be removed from the real map on the way, and keeps the lock free
    // while providers close.
    QHash<QString, std::shared_ptr<FrameProvider>> current;
    {
        std::lock_guard guard(stateLock_);
        current = providers_;
    }
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (plan.source(it.key())) continue;
        {
            std::lock_guard guard(stateLock_);
            providers_.remove(it.key());
        }
        it.value()->close();
    }
    if (audioRenderer_) audioRenderer_->updatePlan(plan);
    compositionLog(prefix() + QStringLiteral("plan updated to revision %1").arg(plan.revision));
}

// Seeks first when a start is given, then plays from the time the clock reports, so one call
// serves both a fresh start and a resume from the present position.
void CompositionSession::play(std::optional<int64_t> fromUs, double rate) {
    if (fromUs) clock_->seek(*fromUs);
    clock_->play(clock_->currentTimelineUs(), rate);
    compositionLog(prefix() + QStringLiteral("play from %1us").arg(clock_->currentTimelineUs()));
}

void CompositionSession::pause() {
    clock_->pause();
    compositionLog(prefix() + QStringLiteral("pause at %1us").arg(clock_->currentTimelineUs()));
}

// The tick request shows the new position without waiting for the next scheduled tick; in manual
// mode it is what makes the seek visible at all.
void CompositionSession::seek(int64_t toUs) {
    clock_->seek(toUs);
    queueTick();
}

// Replaces the plan's viewport for one source while the user looks around. Both values are needed;
// if either is absent the override is cleared and the plan's own viewport applies again. A new
// override replaces the previous one, whichever source that was for.
void CompositionSession::setViewportOverride(const std::optional<QString>& sourceId,
                                             const std::optional<SphericalViewportPayload>& viewport) {
    {
        std::lock_guard guard(stateLock_);
        if (sourceId && viewport) viewportOverride_ = std::make_pair(*sourceId, *viewport);
        else viewportOverride_.reset();
    }
    queueTick();
}

std::optional<std::pair<QString, SphericalViewportPayload>> CompositionSession::viewportOverride() const {
    std::lock_guard guard(stateLock_);
    return viewportOverride_;
}

// Null when the id is unknown, and for every id after dispose().
std::shared_ptr<FrameProvider> CompositionSession::provider(const QString& sourceId) const {
    std::lock_guard guard(stateLock_);
    return providers_.value(sourceId);
}

// The caller must hold stateLock_. Buckets are written as in "16ms:120 20ms:3".
QString CompositionSession::histogramTextLocked() const {
    QStringList parts;
    for (const auto& [bucket, count] : presentedDurationHistogram_) parts << QStringLiteral("%1ms:%2").arg(bucket).arg(count);
    return parts.join(QLatin1Char(' '));
}

// The figures of the render side are read under one lock so that they belong to the same moment.
// The clock is asked while the lock is held, so a clock must not call back into the session.
QVariantMap CompositionSession::debugStats() const {
    QVariantMap stats;
    {
        std::lock_guard guard(stateLock_);
        stats.insert(QStringLiteral("sessionId"), sessionId_);
        stats.insert(QStringLiteral("textureId"), qint64(textureId_));
        stats.insert(QStringLiteral("timelineUs"), qint64(clock_->currentTimelineUs()));
        stats.insert(QStringLiteral("playing"), clock_->isPlaying());
        stats.insert(QStringLiteral("renderedFrames"), qint64(renderedFrames_));
        stats.insert(QStringLiteral("heldFrameTicks"), qint64(heldFrameTicks_));
        stats.insert(QStringLiteral("boundaryCrossings"), qint64(boundaryCrossings_));
        stats.insert(QStringLiteral("maxBoundaryIntervalMs"), maxBoundaryIntervalMs_);
        stats.insert(QStringLiteral("maxSteadyIntervalMs"), maxSteadyIntervalMs_);
        stats.insert(QStringLiteral("activeLayerIds"), QVariant(QVariantList(lastComposedLayerIds_.cbegin(), lastComposedLayerIds_.cend())));
        stats.insert(QStringLiteral("presentedDurationHistogram"), histogramTextLocked());
    }
    // Read without the lock: audioRenderer_ is set in the constructor and not replaced afterwards.
    // The two audio figures below are left out of the map when there is no renderer.
    stats.insert(QStringLiteral("audioClock"), audioRenderer_ ? audioRenderer_->available() : false);
    if (audioRenderer_) {
        stats.insert(QStringLiteral("audioSampleRate"), audioRenderer_->sampleRate());
        stats.insert(QStringLiteral("audioUnderrunFrames"), qint64(audioRenderer_->underrunFrames()));
    }
    return stats;
}

// The first call does the work and later ones return at once. The order matters: the flag turns
// away new ticks, the join waits for the one under way, and only then are the providers closed, so
// they do not vanish beneath it. Called from the render thread itself, the join is skipped and the
// destructor deals with the thread.
void CompositionSession::dispose() {
    QHash<QString, std::shared_ptr<FrameProvider>> providers;
    {
        std::lock_guard guard(stateLock_);
        if (disposed_) return;
        disposed_ = true;
        providers = std::exchange(providers_, {});
    }
    if (loop_) {
        {
            std::lock_guard guard(loop_->mutex);
            loop_->stop = true;
        }
        loop_->wake.notify_all();
        if (loop_->thread.joinable() && loop_->thread.get_id() != std::this_thread::get_id()) loop_->thread.join();
    }
    for (const auto& provider : providers) provider->close();
    if (audioRenderer_) audioRenderer_->stop();
    QString histogram;
    {
        std::lock_guard guard(stateLock_);
        histogram = histogramTextLocked();
    }
    // Empty when no frame interval was measured, for example when the session never played.
    if (!histogram.isEmpty()) compositionLog(prefix() + QStringLiteral("presented-duration histogram ") + histogram);
    // The UI stops showing the texture first; until then the engine may still draw its last frame.
    if (registry_ && textureId_ >= 0) {
        // The registry is the timer's context object, so the call is dropped if the registry is
        // destroyed within the 500 ms. The captured texture stays alive until then even if the
        // session is gone.
        QTimer::singleShot(500, registry_, [registry = registry_, id = textureId_, texture = outputTexture_] {
            registry->unregisterTexture(id);
        });
    }
    compositionLog(prefix() + QStringLiteral("disposed (texture unregister deferred)"));
}

// --- the render tick ---

int64_t CompositionSession::layerSourceUs(const CompositionVideoLayer& layer, int64_t sourceClampMaxUs, int64_t timelineUs) {
    // Moves a timeline time into the source. With a layer that starts at 2,000,000 and a source
    // start of 500,000, the time 3,000,000 gives 1,500,000. The saturating operations hold extreme
    // plan values at the integer limits instead of overflowing.
    int64_t s = saturatingAdd(saturatingSub(timelineUs, layer.timelineStartUs), layer.sourceStartUs);
    // A target well before the layer's start would be negative: in the same example 1,000,000
    // gives -500,000, which becomes 0.
    if (s < 0) s = 0;
    // A limit of 0 or less means no limit. Otherwise later times stay on the limit, so the layer
    // holds that picture.
    if (sourceClampMaxUs > 0 && s > sourceClampMaxUs) s = sourceClampMaxUs;
    return s;
}

// Turns of the file and of the user added together, not wrapped: 270 and 180 degrees give 3 + 2 =
// 5. A source missing from the plan counts as unrotated, and angles between the quarters are cut
// down by the integer division.
int CompositionSession::layerQuarterTurns(const CompositionVideoLayer& layer, const CompositionPlan& plan) {
    const CompositionSourceDescriptor* source = plan.source(layer.sourceId);
    return (source ? source->containerRotation / 90 : 0) + layer.transform.userRotation / 90;
}

namespace {

// The plan's transition as the look both roads draw. The plan carries a dip's cut as the time its
// incoming layer starts to show.
TransitionLook lookOf(const CompositionTransition& transition, const CompositionVideoLayer* incomingLayer) {
    TransitionLook look;
    switch (transition.kind) {
    case CompositionTransitionKind::dipToBlack:
        look.kind = TimelineTransitionKind::dipToBlack;
        break;
    case CompositionTransitionKind::dipToWhite:
        look.kind = TimelineTransitionKind::dipToWhite;
        break;
    case CompositionTransitionKind::additiveDissolve:
        look.kind = TimelineTransitionKind::additiveDissolve;
        break;
    case CompositionTransitionKind::wipe:
        look.kind = TimelineTransitionKind::wipe;
        break;
    case CompositionTransitionKind::push:
        look.kind = TimelineTransitionKind::push;
        break;
    // Any other kind is drawn as a cross dissolve, which matches the last branch of
    // transitionState().
    default:
        look.kind = TimelineTransitionKind::crossDissolve;
        break;
    }
    look.curve = transition.progress == CompositionProgressCurve::smoothstep ? TimelineTransitionCurve::smoothstep
                                                                             : TimelineTransitionCurve::linear;
    look.direction = transition.direction();
    look.softness = std::clamp(transition.softness(), 0.0, 1.0);
    const bool dip = transition.kind == CompositionTransitionKind::dipToBlack || transition.kind == CompositionTransitionKind::dipToWhite;
    // Without an incoming layer, or with one that has no opacity points, the look keeps its
    // default cut.
    if (dip && incomingLayer && !incomingLayer->opacity.points.empty()) {
        look.cutFraction = TransitionLook::cutFractionOf(double(transition.startUs), double(incomingLayer->opacity.points.front().timelineUs),
                                                         double(transition.endUs));
    }
    return look;
}

}  // namespace

// Works from its arguments alone. The ids are the layers being drawn, from the lowest up, and the
// offsets and opacities returned use the same indices. An opacity left empty means that the layer
// keeps its own.
CompositionSession::TransitionOutcome CompositionSession::transitionState(const CompositionTransition& transition,
                                                                          const QStringList& ids, int64_t nowUs,
                                                                          const CompositionVideoLayer* incomingLayer,
                                                                          int outputWidth, int outputHeight) {
    TransitionOutcome outcome;
    outcome.drawOffsets.assign(size_t(ids.size()), {0.0, 0.0});
    outcome.opacities.assign(size_t(ids.size()), std::nullopt);
    CompositorTransitionState& state = outcome.state;
    // A layer whose frame was not ready is not in the list, so either index may be -1; each branch
    // below has to allow for that.
    const int outgoing = int(ids.indexOf(transition.outgoingLayerId));
    const int incoming = int(ids.indexOf(transition.incomingLayerId));
    const TransitionLook look = lookOf(transition, incomingLayer);
    // The share of the transition that has passed: from 1,000,000 to 2,000,000, the time 1,250,000
    // gives 0.25. One with no length, or a reversed one, counts as finished, which also avoids
    // dividing by zero.
    const double r = transition.endUs > transition.startUs
                         ? std::clamp(double(nowUs - transition.startUs) / double(transition.endUs - transition.startUs), 0.0, 1.0)
                         : 1.0;
    const TransitionLook::Mix mix = look.mixAt(r);
    const auto setOpacity = [&](int index, double opacity) {
        if (index >= 0) outcome.opacities[size_t(index)] = opacity;
    };
    const CompositionTransitionKind kind = transition.kind;
    if (kind == CompositionTransitionKind::dipToBlack || kind == CompositionTransitionKind::dipToWhite) {
        if (mix.whiteBackground) state.dipRed = state.dipGreen = state.dipBlue = 1;
        setOpacity(outgoing, mix.outgoing);
        setOpacity(incoming, mix.incoming);
    } else if (kind == CompositionTransitionKind::additiveDissolve) {
        // This blend is told which input comes in. Without that layer the state stays as it was,
        // and the outgoing picture is drawn normally at its own opacity.
        if (incoming >= 0) {
            state.blendMode = CompositorTransitionState::additive;
            state.incomingIndex = incoming;
            setOpacity(outgoing, mix.outgoing);
            setOpacity(incoming, mix.incoming);
        }
    } else if (kind == CompositionTransitionKind::wipe) {
        // No opacities are set: the wipe is described by its edge, feather and direction, and the
        // layers keep their own opacity.
        if (incoming >= 0) {
            state.blendMode = CompositorTransitionState::wipe;
            state.wipeFeather = look.wipeFeather();
            state.wipeEdge = look.wipeEdgeAt(r);
            state.directionCode = look.wipeDirectionCode();
            state.incomingIndex = incoming;
        }
    } else if (kind == CompositionTransitionKind::push) {
        if (outputWidth > 0 && outputHeight > 0) {
            // Offsets are worked out in pixels of the real output and handed on as fractions of
            // it: 960 pixels of 1920 become 0.5.
            const TransitionLook::PixelOffsets moved = look.pushOffsetsAt(r, outputWidth, outputHeight);
            if (outgoing >= 0)
                outcome.drawOffsets[size_t(outgoing)] = {double(moved.outgoingX) / outputWidth, double(moved.outgoingY) / outputHeight};
            if (incoming >= 0)
                outcome.drawOffsets[size_t(incoming)] = {double(moved.incomingX) / outputWidth, double(moved.incomingY) / outputHeight};
        } else {
            // With no output size, a finished push on a 1 by 1 picture yields the direction alone,
            // and the progress scales it. For a direction of (-1, 0) and p = 0.25, the outgoing
            // layer sits at -0.25 and the incoming one at 0.75, edge to edge.
            const TransitionLook::PixelOffsets unit = look.pushOffsetsAt(1, 1, 1);
            const double p = look.progressAt(r);
            const double dx = unit.outgoingX, dy = unit.outgoingY;
            if (outgoing >= 0) outcome.drawOffsets[size_t(outgoing)] = {p * dx, p * dy};
            if (incoming >= 0) outcome.drawOffsets[size_t(incoming)] = {-dx * (1 - p), -dy * (1 - p)};
        }
    } else if (outgoing >= 0 && incoming >= 0) {
        // A cross dissolve: the lower picture stays whole and the upper one is laid over it at its
        // share, so the two always add up to the whole picture.
        const bool incomingOnTop = incoming > outgoing;
        // With the incoming layer on top at a share of 0.3, the outgoing one below is set to 1.0
        // and shows through at 0.7. When the order is reversed, the outgoing layer on top takes
        // its own share instead.
        setOpacity(incomingOnTop ? outgoing : incoming, 1.0);
        setOpacity(incomingOnTop ? incoming : outgoing, incomingOnTop ? mix.incoming : mix.outgoing);
    }
    return outcome;
}

// Rounds to the nearest multiple of 4 ms, with halves going up: 16.7 gives 16 and 18 gives 20.
// Everything from there up to the longest interval ends in the 100 bucket, so 250 counts as 100.
int CompositionSession::histogramBucket(double intervalMs) {
    const int bucket = int(std::lround(intervalMs / 4.0)) * 4;
    return std::min(bucket, 100);
}

// One pass from clock to texture. The plan is copied so that the whole tick works on a single
// revision even if updatePlan() runs meanwhile. Ticks that change no picture still report the
// position, apart from those that end for want of a pool or buffer or because compositing failed.
void CompositionSession::renderTick() {
    CompositionPlan plan;
    {
        std::lock_guard guard(stateLock_);
        if (disposed_) return;
        plan = plan_;
    }
    int64_t nowUs = clock_->currentTimelineUs();
    // The plan's end is exclusive, so the clock is put 1 us before it: an end of 10,000,000 stops
    // at 9,999,999, where the last segment can still be found. The maximum keeps an empty plan
    // from seeking before its start.
    if (nowUs >= plan.timelineEndUs && clock_->isPlaying()) {
        clock_->pause();
        clock_->seek(std::max(plan.timelineStartUs, plan.timelineEndUs - 1));
        nowUs = clock_->currentTimelineUs();
        compositionLog(prefix() + QStringLiteral("reached plan end, pausing"));
    }
    // Runs ahead of the early returns, so sources also load during gaps, holds and unchanged
    // pictures.
    prewarm(plan, nowUs);
    const CompositionSegment* segment = plan.segmentAt(nowUs);
    if (!segment) {
        publishBlack();
        notifyPosition(nowUs);
        return;
    }
    // Text that names everything the picture depends on: layers, frame times, generations,
    // opacity, turns, crop, viewport and transition. When it equals the key of the last published
    // picture, compositing is skipped. Anything new that alters the picture has to go into it, or
    // the change will not be shown.
    QString key;
    std::vector<CompositorLayerInput> inputs;
    QStringList layerIds;
    std::vector<int64_t> frameTimes;
    bool held = false;
    QHash<QString, std::shared_ptr<FrameProvider>> providers;
    std::optional<std::pair<QString, SphericalViewportPayload>> override;
    {
        std::lock_guard guard(stateLock_);
        providers = providers_;
        override = viewportOverride_;
    }
    for (const CompositionVideoLayer& layer : segment->videoLayers) {
        const std::shared_ptr<FrameProvider> provider = providers.value(layer.sourceId);
        if (!provider) continue;
        const int64_t sourceUs = layerSourceUs(layer, plan.sourceClampMaxUs(layer.sourceId), nowUs);
        provider->ensureCoverage(sourceUs, kTickCatchUpWindowUs);
        QString viewportKey;
        if (auto* spherical = dynamic_cast<SphericalFrameProvider*>(provider.get())) {
            SphericalViewportPayload view;
            // The override wins over the plan's viewport, and with neither the default view is
            // used. The plan's viewport is looked up by source time in milliseconds, not by
            // timeline time.
            if (override && override->first == layer.sourceId) view = override->second;
            else if (layer.sphericalViewport) view = viewportPayload(layer.sphericalViewport->viewportAt(double(sourceUs) / 1000.0));
            spherical->setViewport(view);
            viewportKey = QStringList{compositionNumberText(view.yawDeg), compositionNumberText(view.pitchDeg),
                                      compositionNumberText(view.rollDeg), compositionNumberText(view.fovDeg)}
                              .join(QLatin1Char(','));
        }
        std::optional<ProviderFrame> frame = provider->frame(sourceUs);
        if (!frame) {
            // A placeholder without a frame is simply left out. For other providers it means that
            // decoding is behind, which counts as a hold.
            if (dynamic_cast<PlaceholderProvider*>(provider.get())) continue;
            logHoldDiagnostic(layer, provider.get(), sourceUs);
            held = true;
            continue;
        }
        const int turns = layerQuarterTurns(layer, plan);
        // Opacity follows the timeline, while the animated crop below follows the source time.
        const double opacity = layer.opacity.valueAt(nowUs);
        FractionRect crop = layer.transform.cropRect;
        if (layer.flatViewport) {
            if (const auto animated = layer.flatViewport->cropRectAt(sourceUs)) crop = *animated;
        }
        // Opacity is rounded to three places, so 0.5001 and 0.5004 count as the same picture.
        key += layer.layerId + QLatin1Char(':') + QString::number(frame->sourceUs) + QLatin1Char(':') +
               QString::number(frame->generation) + QLatin1Char(':') + formatted("%.3f", opacity) + QLatin1Char(':') +
               QString::number(turns) + QLatin1Char(':') +
               QStringList{compositionNumberText(crop.left), compositionNumberText(crop.top), compositionNumberText(crop.width),
                           compositionNumberText(crop.height)}
                   .join(QLatin1Char(',')) +
               QLatin1Char(':') + viewportKey + QLatin1Char('|');
        // Inputs, layer ids and frame times grow together, so one index means the same layer in
        // all three; the transition code relies on it.
        inputs.push_back(CompositorLayerInput{std::move(frame->pixelBuffer), turns, crop, opacity, 0, 0});
        layerIds << layer.layerId;
        frameTimes.push_back(frame->sourceUs);
    }
    // Nothing can be drawn yet, so the last picture stays up instead of flashing black. If at
    // least one layer has its frame, the tick goes on without the late ones.
    if (held && inputs.empty()) {
        {
            std::lock_guard guard(stateLock_);
            ++heldFrameTicks_;
        }
        notifyPosition(nowUs);
        return;
    }
    CompositorTransitionState state = CompositorTransitionState::neutral();
    if (const CompositionTransition* transition = plan.transitionAt(nowUs)) {
        const CompositionVideoLayer* incomingLayer = nullptr;
        for (const CompositionVideoLayer& layer : segment->videoLayers) {
            if (layer.layerId == transition->incomingLayerId) incomingLayer = &layer;
        }
        const TransitionOutcome outcome =
            transitionState(*transition, layerIds, nowUs, incomingLayer, pixelBufferPool_ ? pixelBufferPool_->width() : 0,
                            pixelBufferPool_ ? pixelBufferPool_->height() : 0);
        state = outcome.state;
        // The red value stands for the whole background, since a dip sets red, green and blue
        // together.
        key += QStringLiteral("T:%1:%2:%3:%4:%5")
                   .arg(QString::number(state.blendMode), formatted("%.4f", state.wipeEdge), QString::number(state.directionCode),
                        QString::number(state.incomingIndex), compositionNumberText(state.dipRed));
        for (size_t i = 0; i < inputs.size(); ++i) {
            const auto [x, y] = outcome.drawOffsets[i];
            inputs[i].drawOffsetX = x;
            inputs[i].drawOffsetY = y;
            if (x != 0 || y != 0) key += QLatin1Char(':') + formatted("%.4f", x) + QLatin1Char(',') + formatted("%.4f", y);
            if (const std::optional<double> opacity = outcome.opacities[i]) {
                // Takes the place of the layer's own opacity, not a factor on top of it.
                inputs[i].opacity = *opacity;
                key += QStringLiteral(":o") + formatted("%.3f", *opacity);
            }
        }
    }
    // An empty key, from a segment with nothing to draw, is never taken as a repeat.
    if (!key.isEmpty() && key == lastContentKey_) {
        notifyPosition(nowUs);
        return;
    }
    if (!pixelBufferPool_) return;
    BgraFrameBuffer composed;
    if (const BgraFrameBuffer* whole = CompositionMetalCompositor::unchangedLayer(inputs, state, pixelBufferPool_->width(),
                                                                                  pixelBufferPool_->height());
        whole && compositor_->hasPipeline()) {
        // The provider's frame is the picture: shown as it is, one whole-frame copy less each frame.
        composed = *whole;
    } else {
        WritableBgraFrameBuffer buffer = pixelBufferPool_->take();
        if (buffer.isNull()) return;
        if (!compositor_->composite(inputs, buffer, state)) {
            compositionLog(prefix() + QStringLiteral("composite failed"));
            return;
        }
        composed = std::move(buffer).publish();
    }
    // Stored only once there is a picture, so a tick that found no buffer or failed to composite
    // is tried again.
    lastContentKey_ = key;
    // The frame is published before the engine is told of it, so that the engine finds the new one
    // when it comes to fetch.
    outputTexture_->publish(std::move(composed));
    registry_->markTextureFrameAvailable(textureId_);
    recordPresentation(nowUs, *segment, layerIds);
    if (options_.onPresented) options_.onPresented(layerIds, frameTimes);
    notifyPosition(nowUs);
}

// Gets sources ready for the stretch from now to the lookahead horizon, so that their frames are
// decoded before their segment starts. It runs on every live tick and relies on the providers to
// make repeated requests cheap.
void CompositionSession::prewarm(const CompositionPlan& plan, int64_t nowUs) {
    const int64_t horizon = nowUs + kLookaheadUs;
    const double now = hostTime_();
    bool quiet = false;
    {
        std::lock_guard guard(stateLock_);
        // True for up to 1.5 s after a segment change. recordPresentation() closes the window with
        // the first steady frame later than 1 s, so the time is often shorter.
        quiet = postBoundaryWindowStartSeconds_ >= 0 && now - postBoundaryWindowStartSeconds_ < 1.5;
    }
    if (audioRenderer_) audioRenderer_->prewarm(nowUs, horizon, quiet);
    QHash<QString, std::shared_ptr<FrameProvider>> providers;
    {
        std::lock_guard guard(stateLock_);
        providers = providers_;
    }
    const CompositionSegment* current = plan.segmentAt(nowUs);
    QSet<QString> upcoming;
    for (const CompositionSegment& segment : plan.segments) {
        // Keeps the segments that overlap the span from now to the horizon, ends excluded: one
        // that ends exactly now is left out.
        if (!(nowUs < segment.endUs && segment.startUs < horizon)) continue;
        for (const CompositionVideoLayer& layer : segment.videoLayers) {
            const std::shared_ptr<FrameProvider> provider = providers.value(layer.sourceId);
            if (!provider) continue;
            // True when the source is in the current segment, even if this layer belongs to a
            // later one. Such a source gets the longer window of 4 s.
            const bool onScreen = current && std::any_of(current->videoLayers.cbegin(), current->videoLayers.cend(),
                                                         [&](const CompositionVideoLayer& l) { return l.sourceId == layer.sourceId; });
            int64_t targetUs = 0;
            int64_t window = 1'300'000;
            if (onScreen) {
                targetUs = std::max(segment.startUs, nowUs);
                window = 4'000'000;
            } else if (segment.startUs <= nowUs) {
                targetUs = nowUs;
            } else {
                targetUs = segment.startUs;
                // Close enough to be given priority: at 10.0 s a segment that starts at 12.0 s
                // qualifies, one at 13.0 s does not. Sources already on screen are not added.
                if (segment.startUs - nowUs <= 2'500'000) upcoming.insert(layer.sourceId);
            }
            const int64_t sourceUs = layerSourceUs(layer, plan.sourceClampMaxUs(layer.sourceId), targetUs);
            if (auto* flat = dynamic_cast<FlatAssetReaderProvider*>(provider.get())) {
                flat->ensureCoverage(sourceUs, window, false);
            } else if (auto* spherical = dynamic_cast<SphericalFrameProvider*>(provider.get())) {
                if (!spherical->beginPrewarm(now)) continue;
                spherical->front()->ensureCoverage(sourceUs, window, true);
                // A file without a second stream has nothing to cover on the back side.
                if (spherical->back() && !spherical->back()->hasNoStream())
                    spherical->back()->ensureCoverage(sourceUs, window, true);
            } else if (auto* ahead = dynamic_cast<DecodeAheadFrameProvider*>(provider.get())) {
                ahead->ensureCoverage(sourceUs, window, false);
            } else {
                provider->ensureCoverage(sourceUs, window);
            }
        }
    }
    // Set for every provider at each tick, so the boost also ends by itself once a source is no
    // longer upcoming.
    for (auto it = providers.cbegin(); it != providers.cend(); ++it) it.value()->setQueueBoost(upcoming.contains(it.key()));
}

// Draws an empty picture once per gap. The key "gap" cannot match that of a drawn segment, which
// contains colons, so the first picture after the gap is always published.
void CompositionSession::publishBlack() {
    if (lastContentKey_ == QLatin1String("gap")) return;
    if (!pixelBufferPool_) return;
    WritableBgraFrameBuffer buffer = pixelBufferPool_->take();
    if (buffer.isNull()) return;
    if (!compositor_->composite({}, buffer, CompositorTransitionState::neutral())) return;
    lastContentKey_ = QStringLiteral("gap");
    outputTexture_->publish(std::move(buffer).publish());
    registry_->markTextureFrameAvailable(textureId_);
}

// Sends at most about 30 positions a second; those in between are dropped, and a later tick brings
// a newer one. The posted work holds the session weakly, so a waiting position does not keep it
// alive.
void CompositionSession::notifyPosition(int64_t timelineUs) {
    const double now = hostTime_();
    if (now - lastPositionNotifyHostSeconds_ < 1.0 / 30.0) return;
    lastPositionNotifyHostSeconds_ = now;
    const bool playing = clock_->isPlaying();
    postToMain([weak = weak_from_this(), timelineUs, playing, posted = steadyHostSeconds()] {
        if (const auto session = weak.lock()) session->deliverPosition(timelineUs, playing, posted);
    });
}

void CompositionSession::deliverPosition(int64_t timelineUs, bool playing, double postedSeconds) {
    // How long the position waited in the main thread's queue: that is the main thread's stall. The
    // time between two deliveries would also count a render tick that posted nothing (a slow decode,
    // no free buffer), which the UI thread cannot help. Steady clock, as the post read it.
    const double now = steadyHostSeconds();
    const double waitedMs = (now - postedSeconds) * 1000.0;
    // One stall is logged once. If positions posted at 1.00 and 1.03 both arrive at 1.30, the
    // first is logged and sets the mark to 1.30; the second was posted before that and is passed
    // over.
    if (playing && waitedMs > 150 && postedSeconds > lastStallLoggedSeconds_) {
        compositionLog(QStringLiteral("platform/UI thread stall %1ms").arg(int64_t(waitedMs)));
        lastStallLoggedSeconds_ = now;
    }
    if (onPosition_) onPosition_(timelineUs, playing);
}

// Writes at most one line in 0.4 s for the whole session, whichever layer is late, since a hold
// can repeat at every tick.
void CompositionSession::logHoldDiagnostic(const CompositionVideoLayer& layer, FrameProvider* provider, int64_t sourceUs) {
    const double now = hostTime_();
    if (now - lastHoldLogHostSeconds_ <= 0.4) return;
    lastHoldLogHostSeconds_ = now;
    QString queue = QStringLiteral("n/a");
    if (auto* spherical = dynamic_cast<SphericalFrameProvider*>(provider)) queue = spherical->debugQueueState();
    else if (auto* ahead = dynamic_cast<DecodeAheadFrameProvider*>(provider)) queue = ahead->debugQueueState();
    compositionLog(prefix() + QStringLiteral("HOLD layer=%1 requested=%2us provider[%3]").arg(layer.layerId).arg(sourceUs).arg(queue));
}

// Measures the time between published pictures. Repeated pictures do not come here, so a picture
// that stays up for several ticks counts as one long interval. Intervals are kept only while
// playing and from the second picture on.
void CompositionSession::recordPresentation(int64_t nowUs, const CompositionSegment& segment, const QStringList& layerIds) {
    const double t = hostTime_();
    QStringList lines;
    {
        std::lock_guard guard(stateLock_);
        ++renderedFrames_;
        if (lastPresentedHostSeconds_ && clock_->isPlaying()) {
            const double intervalMs = (t - *lastPresentedHostSeconds_) * 1000.0;
            // Segments are told apart by their start time; a negative one means that none has been
            // shown yet. Intervals inside a segment count as steady, the others as boundary
            // crossings.
            if (segment.startUs == lastPresentedSegmentStartUs_ || lastPresentedSegmentStartUs_ < 0) {
                maxSteadyIntervalMs_ = std::max(maxSteadyIntervalMs_, intervalMs);
                if (postBoundaryWindowStartSeconds_ >= 0) {
                    // For 1 s after a crossing the worst steady interval is collected. The first
                    // steady frame past that second logs the result and closes the window with -1;
                    // its own interval is not part of it.
                    if (t - postBoundaryWindowStartSeconds_ <= 1) {
                        postBoundaryWorstMs_ = std::max(postBoundaryWorstMs_, intervalMs);
                    } else {
                        lines << prefix() + QStringLiteral("post-boundary 1s worst=") + formatted("%.1f", postBoundaryWorstMs_) +
                                     QStringLiteral("ms");
                        postBoundaryWindowStartSeconds_ = -1.0;
                    }
                }
                ++presentedDurationHistogram_[histogramBucket(intervalMs)];
            } else {
                ++boundaryCrossings_;
                maxBoundaryIntervalMs_ = std::max(maxBoundaryIntervalMs_, intervalMs);
                lines << prefix() + QStringLiteral("boundary crossed at %1us interval=").arg(nowUs) + formatted("%.1f", intervalMs) +
                             QStringLiteral("ms layers=") + quotedList(layerIds);
                // A crossing opens the window afresh, and one that comes while a window is still
                // open restarts it without logging the earlier result.
                postBoundaryWindowStartSeconds_ = t;
                postBoundaryWorstMs_ = 0;
            }
        }
        lastPresentedHostSeconds_ = t;
        lastPresentedSegmentStartUs_ = segment.startUs;
        lastComposedLayerIds_ = layerIds;
    }
    // Logged after the lock is released, so that writing a line does not hold up the other thread.
    for (const QString& line : lines) compositionLog(line);
}

}  // namespace kestrovan
