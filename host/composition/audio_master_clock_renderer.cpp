/*
 * Converts between output frames and timeline time. Play and seek set an anchor and zero the
 * counts; render, called by the output, advances framesRendered_ and mixes what the providers
 * hold, while currentLocked turns played frames back into a time. stateLock_ guards the anchor,
 * the counts and the snapshot pointers, and render copies what it needs under it and mixes after
 * releasing it. updatePlan builds new snapshots beside the running mix, swaps them in and then
 * closes the providers that fell out.
 */
#include "host/composition/audio_master_clock_renderer.h"

#include "host/composition/composition_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QSet>

namespace kestrovan {
namespace {

// The rate as the log writes it: shortest exact form, always with a fraction ("2.0", "1.5").
QString rateText(double rate) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, rate);
    std::string written(text, error == std::errc() ? end : text);
    // A rate of 2 is written "2" and gains ".0", while 1e+30 already holds an "e" and stays. The
    // finite test keeps infinity from becoming "inf.0".
    if (std::isfinite(rate) && written.find_first_of(".e") == std::string::npos) written += ".0";
    return QString::fromStdString(written);
}

// A source that fails this test gets no new provider, and render passes over layers whose source
// is not in the map.
bool playable(const CompositionSourceDescriptor& source) {
    return source.sourceKind != CompositionSourceKind::placeholder && source.available && !source.filePath.isEmpty();
}

int64_t clampedSourceUs(const CompositionPlan& plan, const CompositionVideoLayer& layer, int64_t timelineUs) {
    // For a layer placed at 10,000,000 with sourceStartUs 2,000,000, timeline time 11,500,000
    // reads the source at 3,500,000. A clamp maximum of 0 or less sets no upper limit.
    int64_t s = timelineUs - layer.timelineStartUs + layer.sourceStartUs;
    if (s < 1) s = 0;
    const int64_t clampMaxUs = plan.sourceClampMaxUs(layer.sourceId);
    if (clampMaxUs > 0 && s > clampMaxUs) s = clampMaxUs;
    return s;
}

}  // namespace

// The output starts before the providers exist, so its first callbacks find playing_ false and get
// silence. The sample rate has to be settled before makeProvider runs, because each provider
// decodes at that rate. mixBuffer_ holds interleaved pairs, so its 16,384 floats serve a run of
// 8,192 frames.
AudioMasterClockRenderer::AudioMasterClockRenderer(const CompositionPlan& plan, Options options)
    : output_(options.output ? std::move(options.output) : makeSystemAudioOutput()),
      providerOptions_(std::move(options.providerOptions)),
      plan_(std::make_shared<const CompositionPlan>(plan)),
      providers_(std::make_shared<const ProviderMap>()),
      mixBuffer_(16'384, 0.0f) {
    audibleScratch_.reserve(16);
    const double preferred = output_->preferredSampleRate();
    sampleRate_ = preferred > 0 ? preferred : 48'000.0;
    QString error;
    if (output_->start(sampleRate_, [this](int n, float* left, float* right) { render(n, left, right); }, &error)) {
        available_ = true;
        compositionLog(QStringLiteral("audio clock: engine started at %1Hz (audio-master contract)")
                           .arg(QString::number(int64_t(std::llround(sampleRate_)))));
    } else {
        compositionLog(QStringLiteral("audio clock: engine start failed, host-time fallback: %1").arg(error));
    }
    ProviderMap opened;
    for (const CompositionSourceDescriptor& source : plan.sources) {
        if (playable(source)) opened.insert(source.sourceId, makeProvider(source));
    }
    std::lock_guard guard(stateLock_);
    providers_ = std::make_shared<const ProviderMap>(std::move(opened));
}

AudioMasterClockRenderer::~AudioMasterClockRenderer() { stop(); }

std::shared_ptr<AudioPcmProvider> AudioMasterClockRenderer::makeProvider(const CompositionSourceDescriptor& source) const {
    AudioPcmProvider::Options options =
        providerOptions_ ? providerOptions_(source.sourceId, source.filePath) : AudioPcmProvider::Options{};
    return std::make_shared<AudioPcmProvider>(source.sourceId, source.filePath, sampleRate_, std::move(options));
}

// The caller must hold stateLock_. Played frames are counted from firstMixedFrame_ and capped at
// framesRendered_, so the clock cannot pass what was mixed. With firstMixedFrame_ at 4,800 and
// 52,800 frames played at 48 kHz, 48,000 count and the result is the anchor plus 1,000,000.
int64_t AudioMasterClockRenderer::currentLocked() const {
    if (!playing_) return anchorTimelineUs_;
    int64_t frames = framesRendered_;
    const int64_t played = output_->playedFrames();
    if (played >= 0) {
        // The picture shows what is heard: nothing moves until the first mixed frame is played.
        frames = firstMixedFrame_ < 0 ? 0 : std::clamp<int64_t>(played - firstMixedFrame_, 0, framesRendered_);
    }
    return anchorTimelineUs_ + int64_t(double(frames) * 1e6 / sampleRate_);
}

bool AudioMasterClockRenderer::isPlaying() const {
    std::lock_guard guard(stateLock_);
    return playing_;
}

int64_t AudioMasterClockRenderer::currentTimelineUs() const {
    std::lock_guard guard(stateLock_);
    return currentLocked();
}

void AudioMasterClockRenderer::play(int64_t fromUs, double rate) {
    {
        std::lock_guard guard(stateLock_);
        // Anchor and counts change under one lock, so no reader pairs a new anchor with old
        // counts. framesHandedOut_ is not reset, because the output's played count also runs on
        // over its whole life.
        anchorTimelineUs_ = fromUs;
        framesRendered_ = 0;
        firstMixedFrame_ = -1;
        playing_ = true;
    }
    if (!(rate == 1.0)) {
        compositionLog(QStringLiteral("audio clock: non-1x rate %1 not supported yet; playing 1x").arg(rateText(rate)));
    }
    // What the output holds now is silence (a pause or seek dropped the sound before it): the clock
    // waits until the first mixed frame behind it is heard.
}

void AudioMasterClockRenderer::pause() {
    {
        std::lock_guard guard(stateLock_);
        if (!playing_) return;
        // This must come before playing_ is cleared, since currentLocked then returns the old
        // anchor. The anchor becomes the time heard, not the later time already mixed, so resuming
        // from it skips nothing.
        anchorTimelineUs_ = currentLocked();
        playing_ = false;
    }
    // Called with stateLock_ released, because render takes that lock and a callback may be under
    // way in the output.
    output_->discardPending();
}

void AudioMasterClockRenderer::seek(int64_t toUs) {
    bool wasPlaying = false;
    {
        std::lock_guard guard(stateLock_);
        anchorTimelineUs_ = toUs;
        framesRendered_ = 0;
        firstMixedFrame_ = -1;
        wasPlaying = playing_;
    }
    // While paused, moving the anchor is enough: render mixes nothing until the next play.
    if (!wasPlaying) return;
    // The output drops what it holds; what was mixed from the new time meanwhile went with it, so the
    // mix starts there again.
    output_->discardPending();
    std::lock_guard guard(stateLock_);
    // The lock was free during the discard, so another call may have moved the anchor; the counts
    // then belong to that call and are left alone.
    if (anchorTimelineUs_ == toUs) {
        framesRendered_ = 0;
        firstMixedFrame_ = -1;
    }
}

void AudioMasterClockRenderer::render(int frameCount, float* left, float* right) {
    if (!left || frameCount <= 0) return;
    const int64_t n = frameCount;
    int64_t anchorUs = 0;
    int64_t baseFrames = 0;  // frames rendered since the anchor before this call
    std::shared_ptr<const CompositionPlan> plan;
    std::shared_ptr<const ProviderMap> providers;
    {
        std::lock_guard guard(stateLock_);
        // Silent calls count too, so that this index matches the output's played count. If ten
        // silent calls of 512 frames come before play, the first mixed frame has index 5,120.
        const int64_t handedBefore = framesHandedOut_;
        framesHandedOut_ += n;
        if (!playing_ || !available_ || stopped_) {
            plan.reset();
        } else {
            anchorUs = anchorTimelineUs_;
            baseFrames = framesRendered_;
            if (firstMixedFrame_ < 0) firstMixedFrame_ = handedBefore;
            // Counted before the mixing, so a seek that zeroes the count meanwhile is not followed
            // by a late addition from this call.
            framesRendered_ += n;
            plan = plan_;
            providers = providers_;
        }
    }
    // Cleared first because layers are added onto the planes and gaps are skipped without writing.
    std::fill(left, left + n, 0.0f);
    if (right) std::fill(right, right + n, 0.0f);
    if (!plan) return;
    if (int64_t(mixBuffer_.size()) < 2 * n) mixBuffer_.assign(size_t(2 * n), 0.0f);

    std::vector<const CompositionVideoLayer*>& audible = audibleScratch_;
    // Times come from the whole frame count since the anchor, so runs never drift by truncation.
    const auto timeOfFrame = [&](int64_t k) { return anchorUs + int64_t(double(baseFrames + k) * 1e6 / sampleRate_); };
    int64_t k0 = 0;
    // Each pass handles one run of frames inside a single segment or gap. Both branches advance k0
    // by at least 1, which is what ends the loop.
    while (k0 < n) {
        const int64_t u0 = timeOfFrame(k0);
        const int64_t remaining = n - k0;
        const CompositionSegment* segment = nullptr;
        for (const CompositionSegment& s : plan->segments) {
            // The end is exclusive, so a time on the seam of two adjoining segments belongs to the
            // later one.
            if (s.startUs <= u0 && u0 < s.endUs) {
                segment = &s;
                break;
            }
        }
        audible.clear();
        if (segment) {
            for (const CompositionVideoLayer& layer : segment->videoLayers)
                if (providers->contains(layer.sourceId)) audible.push_back(&layer);
        }
        if (audible.empty()) {
            k0 += framesUntilBoundary(*plan, u0, remaining);
            continue;
        }
        // With 10,000 µs left in the segment at 48 kHz the run is 480 frames, or fewer if the
        // request ends sooner. Less than one frame left truncates to 0, and the lower bound of 1
        // keeps the loop moving.
        const int64_t length =
            std::clamp<int64_t>(int64_t(double(segment->endUs - u0) / 1e6 * sampleRate_), 1, remaining);
        for (const CompositionVideoLayer* layer : audible) {
            const std::shared_ptr<AudioPcmProvider>& provider = providers->value(layer->sourceId);
            // Urgent, because the sound is due now. In steady playback the cursor is already
            // within tolerance, so this only checks it; pull then moves it on by the run's length.
            provider->ensureCursor(clampedSourceUs(*plan, *layer, u0), true);
            // Fills the whole run, with zeros where sound is lacking, so nothing of the previous
            // layer is left in the shared buffer.
            provider->pull(mixBuffer_.data(), int(length));
            for (int64_t k = 0; k < length; ++k) {
                const int64_t u = timeOfFrame(k0 + k);
                // A frame 1,000 µs from the nearer segment edge gets 0.2, and one 5,000 µs or more
                // inside gets 1. A segment shorter than 10,000 µs never reaches full level.
                const double edge =
                    std::clamp(double(std::max<int64_t>(std::min(u - segment->startUs, segment->endUs - u), 0)) / kRampUs, 0.0, 1.0);
                double weight = 0;
                // Opacities that add up to more than 1 are scaled back: two layers at 0.8 weigh
                // 1.6 and play at 0.5 each. A sum below 1 is not raised, so a lone layer at 0.4
                // stays at 0.4.
                for (const CompositionVideoLayer* other : audible) weight += other->opacity.valueAt(u);
                const double normaliser = weight > 1 ? 1 / weight : 1;
                const float gain = float(edge * normaliser * layer->opacity.valueAt(u));
                left[k0 + k] += gain * mixBuffer_[size_t(2 * k)];
                if (right) right[k0 + k] += gain * mixBuffer_[size_t(2 * k + 1)];
            }
        }
        k0 += length;
    }
}

int64_t AudioMasterClockRenderer::framesUntilBoundary(const CompositionPlan& plan, int64_t t, int64_t cap) const {
    int64_t frames = 0;
    if (const CompositionSegment* segment = plan.segmentAt(t)) {
        frames = int64_t(double(segment->endUs - t) / 1e6 * sampleRate_);
    } else {
        const CompositionSegment* next = nullptr;
        // Takes the first later start it meets, which is the nearest one only while the segments
        // are ordered by startUs.
        for (const CompositionSegment& s : plan.segments) {
            if (s.startUs > t) {
                next = &s;
                break;
            }
        }
        // Nothing starts after t, so the rest of the request is one silent run.
        if (!next) return cap;
        frames = int64_t(double(next->startUs - t) / 1e6 * sampleRate_);
    }
    // A distance below one frame truncates to 0; returning 1 instead lets render's loop step over
    // the edge.
    if (frames > 0) return std::min(cap, frames);
    return cap <= 0 ? cap : 1;
}

// Keeps a replaced map alive so that a callback dropping its copy is not the one to free the map
// and its providers.
void AudioMasterClockRenderer::retire(std::shared_ptr<const ProviderMap> map) {
    std::lock_guard guard(retiredLock_);
    // A map only this list holds can go now; one a callback still holds waits for the next change.
    std::erase_if(retired_, [](const auto& held) { return held.use_count() == 1; });
    retired_.push_back(std::move(map));
}

void AudioMasterClockRenderer::updatePlan(const CompositionPlan& plan) {
    std::shared_ptr<const CompositionPlan> oldPlan;
    std::shared_ptr<const ProviderMap> oldProviders;
    {
        std::lock_guard guard(stateLock_);
        if (stopped_) return;
        oldPlan = plan_;
        oldProviders = providers_;
    }
    // Built without the lock, so the callback goes on mixing the old snapshot while new providers
    // are made. Overlapping calls would both start from the same old map, so they have to run one
    // after another.
    ProviderMap next;
    std::vector<std::shared_ptr<AudioPcmProvider>> closing;
    for (const CompositionSourceDescriptor& source : plan.sources) {
        const CompositionSourceDescriptor* before = oldPlan->source(source.sourceId);
        const auto kept = oldProviders->constFind(source.sourceId);
        // An unchanged path keeps its provider, cursor and decoded sound included, so an edit
        // elsewhere in the plan does not interrupt it.
        if (before && before->filePath == source.filePath && kept != oldProviders->cend()) {
            next.insert(source.sourceId, kept.value());
            continue;
        }
        if (kept != oldProviders->cend()) closing.push_back(kept.value());
        if (playable(source)) next.insert(source.sourceId, makeProvider(source));
    }
    // Sources the plan no longer lists are not heard any more: their providers close now.
    for (auto it = oldProviders->cbegin(); it != oldProviders->cend(); ++it)
        if (!plan.source(it.key())) closing.push_back(it.value());
    {
        std::lock_guard guard(stateLock_);
        plan_ = std::make_shared<const CompositionPlan>(plan);
        providers_ = std::make_shared<const ProviderMap>(std::move(next));
    }
    // Closed after the swap, so later callbacks no longer find these providers. One still mixing
    // from the old map gets silence from them.
    for (const auto& provider : closing) provider->close();
    retire(std::move(oldProviders));
}

void AudioMasterClockRenderer::prewarm(int64_t nowUs, int64_t horizonUs, bool quietPeriod) {
    std::shared_ptr<const CompositionPlan> plan;
    std::shared_ptr<const ProviderMap> providers;
    bool playing = false;
    {
        std::lock_guard guard(stateLock_);
        plan = plan_;
        providers = providers_;
        playing = playing_;
    }
    const CompositionSegment* current = plan->segmentAt(nowUs);
    // While paused, the topmost layer under the playhead is primed, so that play finds sound
    // ready. On equal zIndex the first one listed wins.
    if (!playing && current && !current->videoLayers.empty()) {
        const CompositionVideoLayer* top = &current->videoLayers.front();
        for (const CompositionVideoLayer& layer : current->videoLayers)
            if (layer.zIndex > top->zIndex) top = &layer;
        if (const auto provider = providers->value(top->sourceId)) provider->ensureCursor(clampedSourceUs(*plan, *top, nowUs), false);
    }
    // A source has one provider with one cursor, so priming it for a later segment would pull it
    // away from the sound needed now. Sources under the playhead are therefore skipped below.
    QSet<QString> onScreen;
    if (current)
        for (const CompositionVideoLayer& layer : current->videoLayers) onScreen.insert(layer.sourceId);
    for (const CompositionSegment& segment : plan->segments) {
        if (!(nowUs < segment.startUs && segment.startUs < horizonUs)) continue;
        // In a quiet period with nowUs at 10,000,000, a segment starting at 11,900,000 is primed
        // and one at 12,500,000 is left for later.
        if (quietPeriod && segment.startUs - nowUs > 2'000'000) continue;
        for (const CompositionVideoLayer& layer : segment.videoLayers) {
            if (onScreen.contains(layer.sourceId)) continue;
            if (const auto provider = providers->value(layer.sourceId))
                provider->ensureCursor(clampedSourceUs(*plan, layer, segment.startUs), false);
        }
    }
}

void AudioMasterClockRenderer::stop() {
    std::shared_ptr<const ProviderMap> providers;
    {
        std::lock_guard guard(stateLock_);
        if (stopped_) return;
        stopped_ = true;
        playing_ = false;
        // An empty map takes the place of the old one, so providers_ is never null for methods
        // called after the stop.
        providers = std::exchange(providers_, std::make_shared<const ProviderMap>());
    }
    for (const auto& provider : *providers) provider->close();
    // Also outside stateLock_, since a callback still running may need that lock to finish.
    output_->stop();
    retire(std::move(providers));
}

void AudioMasterClockRenderer::setVolume(float volume) { output_->setVolume(std::clamp(volume, 0.0f, 1.0f)); }

float AudioMasterClockRenderer::volume() const { return output_->volume(); }

int64_t AudioMasterClockRenderer::framesMixed() const {
    std::lock_guard guard(stateLock_);
    return framesRendered_;
}

AudioMasterClockRenderer::ProviderMap AudioMasterClockRenderer::providers() const {
    std::lock_guard guard(stateLock_);
    return *providers_;
}

int64_t AudioMasterClockRenderer::underrunFrames() const {
    std::shared_ptr<const ProviderMap> providers;
    {
        std::lock_guard guard(stateLock_);
        providers = providers_;
    }
    int64_t total = 0;
    // Covers the current map only: a provider replaced by updatePlan takes its count along, so the
    // total can fall.
    for (const auto& provider : *providers) total += provider->underrunFrames();
    return total;
}

}  // namespace kestrovan
