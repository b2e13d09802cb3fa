#pragma once

// Plays the sound of a composition plan and is, at the same time, its clock: the timeline time is what
// the output has played since the last play or seek, so the picture follows what is heard. The render
// callback mixes, for every output frame, the layers of the segment holding that frame's time with
// their opacity envelopes as gains, a 5 ms fade at every segment edge and silence in gaps.
//
// The callback runs on the output's thread; it neither allocates (beyond growing its scratch buffer
// for an unusually large request) nor waits: the plan and the provider map are immutable snapshots
// swapped under a short lock, and providers only copy what they have decoded.

#include "host/composition/audio_pcm_provider.h"
#include "app/composition/composition_plan.h"
#include "host/composition/composition_session_clock.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrovan {

// Where the mixed sound goes: pulls two planes of float frames through the render function.
class AudioOutput {
public:
    using RenderFunction = std::function<void(int frameCount, float* left, float* right)>;

    virtual ~AudioOutput() = default;
    // The rate the output plays best; 0 when it has no device.
    virtual double preferredSampleRate() = 0;
    // Starts pulling at the rate; false, with the reason, when the output cannot play.
    virtual bool start(double sampleRate, RenderFunction render, QString* error) = 0;
    virtual void stop() = 0;
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    // Frames heard since the start, counted over every render call; -1 when the output cannot tell,
    // and the clock then counts the frames handed out.
    virtual int64_t playedFrames() const { return -1; }
    // Drops what was handed out and not yet heard (a pause or seek must not leave old sound playing).
    virtual void discardPending() {}
};

// The system's default sound device through a QAudioSink in pull mode on a thread of its own.
std::unique_ptr<AudioOutput> makeSystemAudioOutput();

struct AudioMasterClockRendererOptions {
    std::unique_ptr<AudioOutput> output;  // the system's when null
    // The options of each source's provider (a test's decoder, a test's clock); defaults when empty.
    std::function<AudioPcmProvider::Options(const QString& sourceId, const QString& filePath)> providerOptions;
};

class AudioMasterClockRenderer : public CompositionSessionClock {
public:
    using Options = AudioMasterClockRendererOptions;
    using ProviderMap = QHash<QString, std::shared_ptr<AudioPcmProvider>>;

    static constexpr int64_t kRampUs = 5'000;

    // Starts the output (leaving `available` false when it cannot) and opens the providers.
    explicit AudioMasterClockRenderer(const CompositionPlan& plan, Options options = {});
    ~AudioMasterClockRenderer() override;
    AudioMasterClockRenderer(const AudioMasterClockRenderer&) = delete;
    AudioMasterClockRenderer& operator=(const AudioMasterClockRenderer&) = delete;

    bool available() const { return available_; }
    double sampleRate() const { return sampleRate_; }

    bool isPlaying() const override;
    int64_t currentTimelineUs() const override;
    void play(int64_t fromUs, double rate) override;
    void pause() override;
    void seek(int64_t toUs) override;

    // The output's callback: fills `frameCount` frames of each plane (`right` may be null).
    void render(int frameCount, float* left, float* right);

    void updatePlan(const CompositionPlan& plan);
    // Primes, not urgently, what is about to be heard (see the session's prewarm).
    void prewarm(int64_t nowUs, int64_t horizonUs, bool quietPeriod);
    // Closes the providers and stops the output; the clock stops.
    void stop();

    void setVolume(float volume);
    float volume() const;

    // Frames handed to the output since the last play or seek while playing.
    int64_t framesMixed() const;

    ProviderMap providers() const;
    int64_t underrunFrames() const;  // over every provider

    // Frames of silence or mix until the next segment edge after `t` (capped at `cap`; at least 1).
    int64_t framesUntilBoundary(const CompositionPlan& plan, int64_t t, int64_t cap) const;

private:
    int64_t currentLocked() const;
    std::shared_ptr<AudioPcmProvider> makeProvider(const CompositionSourceDescriptor& source) const;
    void retire(std::shared_ptr<const ProviderMap> map);

    const std::unique_ptr<AudioOutput> output_;
    const std::function<AudioPcmProvider::Options(const QString&, const QString&)> providerOptions_;
    double sampleRate_ = 48'000;
    bool available_ = false;

    mutable std::mutex stateLock_;
    std::shared_ptr<const CompositionPlan> plan_;
    std::shared_ptr<const ProviderMap> providers_;
    int64_t anchorTimelineUs_ = 0;
    int64_t framesRendered_ = 0;
    int64_t framesHandedOut_ = 0;          // over the output's life, every call counted
    int64_t firstMixedFrame_ = -1;         // index of the first frame mixed since the anchor
    bool playing_ = false;
    bool stopped_ = false;

    std::vector<float> mixBuffer_;  // the callback's alone
    std::vector<const CompositionVideoLayer*> audibleScratch_;  // the callback's alone
    std::mutex retiredLock_;
    std::vector<std::shared_ptr<const ProviderMap>> retired_;  // maps a callback may still hold
};

}  // namespace kestrovan
