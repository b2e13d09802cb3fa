/*
 * Exercises sound playback in two layers: AudioPcmProvider decodes a source ahead of a cursor, and
 * AudioMasterClockRenderer mixes providers according to a plan and derives the timeline time from
 * the frames. Most tests replace files with TestReader, whose samples are frame numbers or a
 * constant level, throttled through a shared DecodeGate, and replace the sound device with a fake.
 * Decoding runs in the background, so tests wait with eventually() or waitForDecodeQueue() before
 * counting, and the gate must be released before a provider is destroyed. The last tests use real
 * files, a PulseAudio null sink and a missing sound server.
 */
#include "host/composition/audio_master_clock_renderer.h"
#include "host/composition/audio_pcm_provider.h"
#include "host/composition/composition_session_clock.h"

#include "tests/support/null_sink_server.h"
#include "tests/support/composition_test_support.h"
#include "tests/support/fake_program.h"
#include <QTemporaryDir>

#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>

namespace kestrovan {
namespace {

using testkit::CapturedLog;
using testkit::ManualClock;

constexpr double kRate = 48'000;

// How much a test reader may decode: blocks wait while the budget is spent (until released).
struct DecodeGate {
    // Guards the three counters below, which the decoding side changes while a test reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // The maximum value means no limit and is never counted down; any other value is what may
    // still be decoded.
    int64_t budgetFrames = std::numeric_limits<int64_t>::max();
    // Counts blocks, not frames, so a test can tell how often the provider went back to its
    // reader.
    int blocksHanded = 0;
    // Raised by testOpener each time a provider asks for a reader, before any frame is decoded.
    int opens = 0;

    // Replaces the budget rather than adding to it. The lock is dropped before notifying, so a
    // woken reader does not run straight into a held mutex.
    void setBudget(int64_t frames) {
        {
            std::lock_guard lock(mutex);
            budgetFrames = frames;
        }
        changed.notify_all();
    }
    void release() { setBudget(std::numeric_limits<int64_t>::max()); }
    int blocks() {
        std::lock_guard lock(mutex);
        return blocksHanded;
    }
};

// Numbers its frames: frame i of the file carries i on the left and -i on the right; or, with a level,
// that constant on both channels.
class TestReader : public PcmReader {
public:
    TestReader(int64_t firstFrame, std::shared_ptr<DecodeGate> gate, int blockFrames, std::optional<float> level,
               int64_t endFrame)
        : next_(firstFrame), gate_(std::move(gate)), blockFrames_(blockFrames), level_(level), end_(endFrame) {}

    // Runs on the provider's decoding side and may block there until the gate has budget. An empty
    // result means the end of the file, or that the gate stayed shut for ten seconds.
    std::optional<std::vector<float>> nextBlock() override {
        // Checked before the gate, so a finished reader ends at once even with no budget and
        // counts no block.
        if (next_ >= end_) return std::nullopt;
        int64_t frames = 0;
        {
            std::unique_lock lock(gate_->mutex);
            // Never hangs a test for long: a stuck gate ends the reader.
            if (!gate_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate_->budgetFrames > 0; }))
                return std::nullopt;
            // A block may be shorter than asked: with blocks of 1,000 and a budget of 300 the
            // first has 300 frames, and the next call waits.
            frames = std::min<int64_t>({blockFrames_, gate_->budgetFrames, end_ - next_});
            if (gate_->budgetFrames != std::numeric_limits<int64_t>::max()) gate_->budgetFrames -= frames;
            ++gate_->blocksHanded;
        }
        // Samples are interleaved, left then right, and are filled in after the lock is gone, so
        // the gate is not held during the work.
        std::vector<float> block(size_t(frames) * 2);
        for (int64_t i = 0; i < frames; ++i) {
            // A float holds whole numbers exactly up to 16,777,216. The longest test reaches frame
            // 15,359,999, so frame numbers survive the conversion.
            block[size_t(2 * i)] = level_ ? *level_ : float(next_ + i);
            block[size_t(2 * i + 1)] = level_ ? *level_ : -float(next_ + i);
        }
        next_ += frames;
        return block;
    }

private:
    int64_t next_;
    std::shared_ptr<DecodeGate> gate_;
    int blockFrames_;
    std::optional<float> level_;
    int64_t end_;
};

// Makes an opener that always succeeds and starts its reader at the frame for the requested time:
// 625,000 microseconds at 48,000 Hz is frame 30,000. Readers opened after a reprime share the same
// gate, so budget and counters carry on across them.
PcmReaderOpener testOpener(std::shared_ptr<DecodeGate> gate, int blockFrames = 1000, std::optional<float> level = {},
                           int64_t endFrame = std::numeric_limits<int64_t>::max()) {
    return [=](int64_t startUs, double rate) {
        {
            std::lock_guard lock(gate->mutex);
            ++gate->opens;
        }
        PcmReaderOpening opening;
        opening.status = PcmReaderOpening::Status::ready;
        opening.reader = std::make_unique<TestReader>(std::llround(double(startUs) * rate / 1e6), gate, blockFrames, level,
                                                      endFrame);
        return opening;
    };
}

// Waits (a few seconds at most) until `done` holds.
template <typename Predicate>
bool eventually(Predicate done) {
    // At least 4 s of sleeping before giving up; the final check after the loop catches a
    // condition that came true during the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        QThread::msleep(2);
    }
    return done();
}

std::vector<float> pullFrames(AudioPcmProvider& provider, int frames) {
    // The fill value 99 is neither silence nor a likely sample, so a frame the provider failed to
    // write stands out.
    std::vector<float> out(size_t(frames) * 2, 99.0f);
    provider.pull(out.data(), frames);
    return out;
}

// A provider wired to a hand-moved clock and a gated reader. The budget starts unlimited, so a
// test that wants scarce data sets it before the first ensureCursor().
struct ProviderHarness {
    ManualClock clock;
    std::shared_ptr<DecodeGate> gate = std::make_shared<DecodeGate>();
    std::unique_ptr<AudioPcmProvider> provider;

    explicit ProviderHarness(int blockFrames = 1000, std::optional<float> level = {},
                             int64_t endFrame = std::numeric_limits<int64_t>::max()) {
        // The path need not exist, because testOpener builds its reader without looking at it.
        provider = std::make_unique<AudioPcmProvider>("s1", "/nowhere.mp4", kRate,
                                                      AudioPcmProvider::Options{clock.source(), testOpener(gate, blockFrames, level, endFrame)});
    }
    // The order matters: a decode waiting at the gate would otherwise hold up the provider's
    // destruction for up to ten seconds. The provider then goes while clock and gate still exist.
    ~ProviderHarness() {
        gate->release();
        provider.reset();
    }
};

TEST(AudioPcmProvider, DecodesBetweenAQuarterAndHalfASecondAhead) {
    ProviderHarness h;
    EXPECT_EQ(h.provider->lowWaterFrames(), 12'000);
    EXPECT_EQ(h.provider->highWaterFrames(), 24'000);
    // Construction decodes nothing by itself in these tests; it is ensureCursor() that primes the
    // provider at a source time.
    h.provider->ensureCursor(0, true);
    ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() == 24'000; }));
    // The queue can reach its mark while the decode run is still finishing, so the block count is
    // read once the run is over.
    h.provider->waitForDecodeQueue();
    // 24 blocks of 1,000 frames fill the queue to the high-water mark exactly, with none beyond
    // it.
    EXPECT_EQ(h.gate->blocks(), 24);

    pullFrames(*h.provider, 11'999);  // 12,001 left: above the low-water mark
    h.provider->waitForDecodeQueue();
    EXPECT_EQ(h.gate->blocks(), 24);
    pullFrames(*h.provider, 1);  // 12,000: a run starts and fills up again
    ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() == 24'000; }));
    // The refill brings 12,000 frames, which is 12 more blocks on top of the first 24.
    EXPECT_EQ(h.gate->blocks(), 36);
}

TEST(AudioPcmProvider, KeepsReadingNearTheCursorAndReprimesFarFromIt) {
    ProviderHarness h;
    h.provider->ensureCursor(5'000'000, true);
    ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() >= 24'000; }));
    // The generation goes up by one with each prime, so it tells whether the provider kept its
    // reader or started over.
    EXPECT_EQ(h.provider->generation(), 1u);

    // Nothing was pulled, so the cursor still stands at 5 s. An offset of 15 ms is tolerated even
    // when urgent, while 25 ms is not.
    h.provider->ensureCursor(5'015'000, true);
    EXPECT_EQ(h.provider->generation(), 1u);
    h.clock.advance(0.3);
    h.provider->ensureCursor(5'025'000, false);  // not urgent, 0.3 s after the last prime
    EXPECT_EQ(h.provider->generation(), 1u);
    // The same 25 ms offset that was put off a moment ago reprimes at once when the call is
    // urgent.
    h.provider->ensureCursor(5'025'000, true);
    EXPECT_EQ(h.provider->generation(), 2u);
    EXPECT_EQ(h.provider->cursorSourceUs(), 5'025'000);
}

TEST(AudioPcmProvider, APrimeNearAPendingOneDoesNothing) {
    ProviderHarness h;
    h.gate->setBudget(0);  // the prime stays pending
    h.provider->ensureCursor(1'000'000, true);
    // Waits until the opener has run, so the prime is really under way and stuck at the gate when
    // the next calls arrive.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(h.gate->mutex);
        return h.gate->opens == 1;
    }));
    // 19 ms from the pending prime counts as the same request; the 30 ms below replaces it
    // although nothing was decoded yet.
    h.provider->ensureCursor(1'019'000, true);
    EXPECT_EQ(h.provider->generation(), 1u);
    h.provider->ensureCursor(1'030'000, true);
    EXPECT_EQ(h.provider->generation(), 2u);
}

TEST(AudioPcmProvider, PullMovesTheCursorByTheWholeRequestAndCountsUnderruns) {
    ProviderHarness h;
    h.gate->setBudget(300);
    h.provider->ensureCursor(0, true);
    ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() == 300; }));

    const std::vector<float> out = pullFrames(*h.provider, 512);
    // The cursor moves by all 512 frames, silence included: 512 / 48,000 s is 10,666.67
    // microseconds, cut to whole ones.
    EXPECT_EQ(h.provider->cursorSourceUs(), 10'666);
    // Frame 299 is the last decoded one; the remaining 512 - 300 = 212 frames are zeros and are
    // counted as underrun.
    EXPECT_EQ(out[2 * 299], 299.0f);
    EXPECT_EQ(out[2 * 299 + 1], -299.0f);
    for (int i = 300; i < 512; ++i) ASSERT_EQ(out[size_t(2 * i)], 0.0f) << i;
    EXPECT_EQ(h.provider->underrunFrames(), 212);

    // The frames decoded late are those the silence stood for: the sound resumes at the cursor.
    h.gate->release();
    ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() >= 1000; }));
    // Frames 300 to 511 arrive late and are dropped, so the next one heard is 512, in step with
    // the cursor and without a new prime.
    EXPECT_EQ(pullFrames(*h.provider, 1)[0], 512.0f);
    EXPECT_EQ(h.provider->generation(), 1u);
}

TEST(AudioPcmProvider, AnUnderrunLongerThanTheQueueReprimesAtTheCursor) {
    ProviderHarness h;
    h.gate->setBudget(1000);
    h.provider->ensureCursor(0, true);
    ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() == 1000; }));
    pullFrames(*h.provider, 30'000);  // 29,000 frames of silence: more than the queue ever holds
    EXPECT_EQ(h.provider->underrunFrames(), 29'000);
    // 30,000 frames are 625,000 microseconds, exactly where the cursor already is. The prime comes
    // from the size of the gap: 29,000 missing frames exceed the 24,000 the queue holds.
    h.provider->ensureCursor(625'000, true);
    EXPECT_EQ(h.provider->generation(), 2u);
    h.gate->release();
    ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() >= 1000; }));
    // The new reader starts at the cursor, so its first frame is 30,000 and not the 1,000 where
    // the old one stopped.
    EXPECT_EQ(pullFrames(*h.provider, 1)[0], 30'000.0f);
}

TEST(AudioPcmProvider, LongPlaysKeepWholeMicrosecondsAndNeverReprime) {
    ProviderHarness h(4096);
    std::vector<float> out(1024);
    for (int i = 0; i < 30'000; ++i) {
        // The timeline time is computed afresh from the frame count in each round, so its own
        // rounding cannot add up.
        const int64_t timelineUs = int64_t(double(i) * 512 * 1e6 / kRate);
        h.provider->ensureCursor(timelineUs, true);
        // Pulling is much faster than real time here. Waiting whenever fewer than 512 frames are
        // queued keeps underruns out of a test about drift.
        if (i > 0 && h.provider->queuedFrames() < 512) ASSERT_TRUE(eventually([&] { return h.provider->queuedFrames() >= 512; }));
        h.provider->pull(out.data(), 512);
    }
    // 30,000 pulls of 512 frames are 320 s. Adding a truncated 10,666 per pull would end at
    // 319,980,000, which is 20 ms short and enough to approach a reprime.
    EXPECT_EQ(h.provider->cursorSourceUs(), 320'000'000);
    EXPECT_EQ(h.provider->generation(), 1u);
    // The buffer holds the last call, whose first frame is 29,999 * 512 = 15,359,488.
    EXPECT_EQ(out[0], float(29'999 * 512));
}

TEST(AudioPcmProvider, SilenceAfterTheEndOrCloseIsNotCounted) {
    ProviderHarness h(1000, {}, 1000);
    h.provider->ensureCursor(0, true);
    // The end must be known before pulling; until then the provider could not tell missing frames
    // from a finished file.
    ASSERT_TRUE(eventually([&] { return h.provider->readerExhausted(); }));
    const std::vector<float> out = pullFrames(*h.provider, 1500);
    EXPECT_EQ(out[2 * 999], 999.0f);
    EXPECT_EQ(out[2 * 1000], 0.0f);
    // The request runs 500 frames past the end. That silence is the right output, so it is not an
    // underrun.
    EXPECT_EQ(h.provider->underrunFrames(), 0);

    ProviderHarness open;
    open.provider->ensureCursor(0, true);
    ASSERT_TRUE(eventually([&] { return open.provider->queuedFrames() > 0; }));
    // Closing discards what was queued: the pull below gives zeros although frames had been
    // decoded.
    open.provider->close();
    const std::vector<float> closed = pullFrames(*open.provider, 64);
    EXPECT_TRUE(std::all_of(closed.begin(), closed.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(open.provider->underrunFrames(), 0);
}

TEST(AudioPcmProvider, ReaderFailuresAreLoggedAndFileWithoutSoundIsQuietSilence) {
    CapturedLog log;
    ManualClock clock;
    int opens = 0;
    AudioPcmProvider silent("s1", "/x.mp4", kRate, AudioPcmProvider::Options{clock.source(), [&](int64_t, double) {
                                ++opens;
                                PcmReaderOpening opening;
                                opening.status = PcmReaderOpening::Status::noAudioTrack;
                                return opening;
                            }});
    for (int i = 0; i < 5; ++i) {
        // Each round moves the cursor by 100 ms and the clock by a second, so a provider that
        // retried would have had several occasions to open the file again.
        silent.ensureCursor(i * 100'000, true);
        silent.waitForDecodeQueue();
        pullFrames(silent, 512);
        clock.advance(1);
    }
    // A missing audio track is a lasting answer, so one open serves all five rounds, and the log
    // line below also appears once.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(silent.underrunFrames(), 0);
    EXPECT_EQ(log.matching("^audio s1: no audio track, rendering silence$").size(), 1);

    AudioPcmProvider broken("s2", "/x.mp4", kRate, AudioPcmProvider::Options{clock.source(), [](int64_t, double) {
                                PcmReaderOpening opening;
                                opening.status = PcmReaderOpening::Status::openFailed;
                                opening.error = "Invalid data found when processing input";
                                return opening;
                            }});
    broken.ensureCursor(0, true);
    broken.waitForDecodeQueue();
    pullFrames(broken, 512);
    // Unlike a file without a track, a failed open counts its silence as underrun: sound was
    // expected and did not come.
    EXPECT_EQ(broken.underrunFrames(), 512);
    EXPECT_EQ(log.matching("^audio s2: reader open failed: Invalid data found").size(), 1);
}

// Real files through FFmpeg.
class AudioFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) { return dir.filePath(name); }
};

TEST_F(AudioFiles, MonoAt44kArrivesAsStereoAt48kAtTheSameLevelAndSeeksExactly) {
    const QString mono = path("mono.wav");
    // The sine source's amplitude is 1/8: about -18 dB.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac",
                                          "1", "-c:a", "pcm_f32le", mono}));
    // Without options the provider uses its real reader, so this goes through FFmpeg decoding and
    // resampling.
    AudioPcmProvider provider("s1", mono, kRate);
    provider.ensureCursor(0, true);
    ASSERT_TRUE(eventually([&] { return provider.queuedFrames() >= 24'000; }));
    std::vector<float> out = pullFrames(provider, 9600);
    float peakLeft = 0, peakRight = 0;
    for (int i = 0; i < 9600; ++i) {
        // Both channels must be identical, since a mono file is copied to each side.
        ASSERT_EQ(out[size_t(2 * i)], out[size_t(2 * i + 1)]) << i;
        peakLeft = std::max(peakLeft, std::fabs(out[size_t(2 * i)]));
        peakRight = std::max(peakRight, std::fabs(out[size_t(2 * i + 1)]));
    }
    // 9,600 frames hold 88 periods of 440 Hz, enough to meet the peak. The narrow tolerance rules
    // out a level change in the upmix, such as the 0.088 that a 3 dB cut would give.
    EXPECT_NEAR(peakLeft, 0.125, 0.004);
    EXPECT_NEAR(peakRight, 0.125, 0.004);
    EXPECT_EQ(provider.underrunFrames(), 0);

    // After a seek the first frame is the sample at that time.
    for (const int64_t t : {int64_t(1'000'000), int64_t(1'234'567)}) {
        provider.ensureCursor(t, true);
        ASSERT_TRUE(eventually([&] { return provider.queuedFrames() >= 24'000; }));
        out = pullFrames(provider, 4);
        for (int k = 0; k < 4; ++k) {
            // The expected value uses the exact time requested, also where it falls between
            // frames: 1,234,567 microseconds is frame 59,259.2.
            const double seconds = double(t) / 1e6 + k / kRate;
            // At 1 s the sine crosses zero at its steepest, where one frame changes the value by
            // about 0.0072. A seek that lands one frame off therefore exceeds the tolerance of
            // 0.006.
            EXPECT_NEAR(out[size_t(2 * k)], 0.125 * std::sin(2 * M_PI * 440 * seconds), 0.006) << t << " frame " << k;
        }
    }
}

TEST_F(AudioFiles, StereoFilesKeepTheirChannelsAndVideoWithoutSoundIsSilence) {
    const QString stereo = path("stereo.m4a");
    // amerge puts the sine on the left and digital silence on the right, so swapped or mixed
    // channels would show.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi",
                                          "-i", "anullsrc=channel_layout=mono:sample_rate=48000", "-filter_complex",
                                          "[0:a][1:a]amerge=inputs=2[a]", "-map", "[a]", "-t", "2", "-c:a", "aac", stereo}));
    AudioPcmProvider provider("s1", stereo, kRate);
    provider.ensureCursor(500'000, true);
    ASSERT_TRUE(eventually([&] { return provider.queuedFrames() >= 24'000; }));
    const std::vector<float> out = pullFrames(provider, 4800);
    float left = 0, right = 0;
    for (int i = 0; i < 4800; ++i) {
        left = std::max(left, std::fabs(out[size_t(2 * i)]));
        right = std::max(right, std::fabs(out[size_t(2 * i + 1)]));
    }
    EXPECT_GT(left, 0.1f);
    // AAC is lossy, so the silent side is checked against a small bound and not against exact
    // zero.
    EXPECT_LT(right, 0.01f);

    CapturedLog log;
    const QString video = path("video.mp4");
    // A video with no audio stream takes the same path as the noAudioTrack opener above, this time
    // reported by the real reader.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=1", "-pix_fmt", "yuv420p", video}));
    AudioPcmProvider silent("s9", video, kRate);
    silent.ensureCursor(0, true);
    silent.waitForDecodeQueue();
    pullFrames(silent, 512);
    EXPECT_EQ(silent.underrunFrames(), 0);
    EXPECT_EQ(log.matching("^audio s9: no audio track, rendering silence$").size(), 1);
}

// --- clocks ---

TEST(HostTimeSessionClock, FollowsHostTimeAtItsRate) {
    ManualClock host;
    HostTimeSessionClock clock(host.source());
    EXPECT_FALSE(clock.isPlaying());
    EXPECT_EQ(clock.currentTimelineUs(), 0);
    clock.play(5'000'000, 2.0);
    host.advance(0.5);
    // Half a second of host time at double rate adds one second to the 5 s start.
    EXPECT_EQ(clock.currentTimelineUs(), 6'000'000);
    // Seeking keeps both the rate and the playing state: a quarter second later the clock reads
    // 0.25 * 2 = 0.5 s.
    clock.seek(0);
    host.advance(0.25);
    EXPECT_EQ(clock.currentTimelineUs(), 500'000);
    EXPECT_TRUE(clock.isPlaying());
    clock.pause();
    host.advance(1);
    EXPECT_EQ(clock.currentTimelineUs(), 500'000);
    EXPECT_FALSE(clock.isPlaying());
}

// Takes whatever the renderer hands it, as played at once.
class FakeAudioOutput : public AudioOutput {
public:
    double preferredSampleRate() override { return kRate; }
    // Reports success but does not keep the render function, so nothing pulls sound by itself;
    // tests call the renderer's render() directly.
    bool start(double, RenderFunction, QString*) override { return true; }
    void stop() override { ++stops; }
    void setVolume(float v) override { level = v; }
    float volume() const override { return level; }
    float level = 1.0f;
    int stops = 0;
};

// Stands for a machine without a sound device: no rate, no start, and a reason that the renderer
// is expected to log.
class FailingAudioOutput : public FakeAudioOutput {
public:
    double preferredSampleRate() override { return 0; }
    bool start(double, RenderFunction, QString* error) override {
        *error = "no audio output device";
        return false;
    }
};

CompositionVideoLayer layerOf(const QString& id, const QString& sourceId, int64_t startUs, int64_t endUs, double opacity = 1.0) {
    CompositionVideoLayer layer;
    layer.layerId = id;
    layer.sourceId = sourceId;
    layer.timelineStartUs = startUs;
    layer.timelineEndUs = endUs;
    // The layer reads its source from 0 at normal speed, so source time equals timeline time minus
    // the layer's start.
    layer.sourceEndUs = endUs - startUs;
    // Two points of equal value make a constant opacity. With none, the layer counts as fully
    // opaque, which is the default here.
    if (opacity != 1.0) layer.opacity.points = {{startUs, opacity}, {endUs, opacity}};
    return layer;
}

CompositionSourceDescriptor sourceOf(const QString& id, const QString& path = {}) {
    CompositionSourceDescriptor source;
    source.sourceId = id;
    source.filePath = path.isEmpty() ? "/media/" + id + ".mp4" : path;
    source.sourceKind = CompositionSourceKind::flat;
    // Needed for sound: the renderer makes no provider for a source that is not available, as the
    // plan update test shows.
    source.available = true;
    return source;
}

CompositionPlan planOf(std::vector<CompositionSegment> segments, std::vector<CompositionSourceDescriptor> sources) {
    CompositionPlan plan;
    plan.sources = std::move(sources);
    plan.segments = std::move(segments);
    // The end is taken from the last segment given, so callers must pass segments in time order.
    plan.timelineEndUs = plan.segments.empty() ? 0 : plan.segments.back().endUs;
    return plan;
}

// A renderer whose sources play constant levels: "a" 1.0, "b" 2.0, anything else 0.5.
struct RendererHarness {
    std::shared_ptr<DecodeGate> gate = std::make_shared<DecodeGate>();
    std::unique_ptr<AudioMasterClockRenderer> renderer;
    // Not owned: the renderer holds the output, so this pointer is good only while the renderer
    // lives.
    FakeAudioOutput* output = nullptr;

    explicit RendererHarness(const CompositionPlan& plan) {
        auto fake = std::make_unique<FakeAudioOutput>();
        output = fake.get();
        AudioMasterClockRenderer::Options options;
        options.output = std::move(fake);
        // The lambda copies the shared gate and does not refer to the harness, so providers made
        // later by a plan update use the same gate.
        options.providerOptions = [gate = gate](const QString& sourceId, const QString&) {
            const float level = sourceId == "a" ? 1.0f : sourceId == "b" ? 2.0f : 0.5f;
            return AudioPcmProvider::Options{{}, testOpener(gate, 1024, level)};
        };
        renderer = std::make_unique<AudioMasterClockRenderer>(plan, std::move(options));
    }
    // As in ProviderHarness, the gate opens first so that no decode is left waiting while the
    // renderer takes its providers down.
    ~RendererHarness() {
        gate->release();
        renderer.reset();
    }

    // Renders `frames` in calls of `chunk`, letting the providers catch up before each call.
    std::vector<float> renderLeft(int64_t frames, int chunk = 512) {
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        for (int64_t done = 0; done < frames; done += chunk) {
            const int n = int(std::min<int64_t>(chunk, frames - done));
            for (const auto& provider : renderer->providers()) {
                // A provider that was never primed has generation 0 and would not fill, so it is
                // skipped. The result is ignored: after the timeout the render goes ahead, and
                // missing frames show up in the samples.
                eventually([&] { return provider->queuedFrames() >= n || provider->generation() == 0; });
            }
            renderer->render(n, left.data() + done, right.data() + done);
            // Rendering may start refills or primes; letting them finish keeps the next round from
            // depending on thread timing.
            for (const auto& provider : renderer->providers()) provider->waitForDecodeQueue();
        }
        return left;
    }
    // Primes every provider at the time its layer needs, as a first paused render would.
    void primeAt(int64_t timelineUs) {
        // The two-second horizon also primes sources that start shortly after the given time, at
        // their own start.
        renderer->prewarm(timelineUs, timelineUs + 2'000'000, false);
        for (const auto& provider : renderer->providers()) {
            // prewarm() leaves out layers beneath the top one, so they are primed here. The
            // timeline time is passed as source time, which is right only for layers that start at
            // 0 in both.
            if (provider->generation() == 0) provider->ensureCursor(timelineUs, true);
            eventually([&] { return provider->queuedFrames() >= 24'000; });
        }
    }
};

TEST(AudioMasterClockRenderer, ClockCountsFramesRenderedWhilePlaying) {
    CapturedLog log;
    // An empty plan has nothing to mix, which leaves the clock as the sole thing under test.
    RendererHarness h(planOf({}, {}));
    ASSERT_TRUE(h.renderer->available());
    EXPECT_EQ(log.matching("^audio clock: engine started at 48000Hz \\(audio-master contract\\)$").size(), 1);

    h.renderer->play(10'000'000, 1.0);
    EXPECT_EQ(h.renderer->currentTimelineUs(), 10'000'000);
    h.renderLeft(512);
    // 512 frames add 10,666 microseconds, truncated, to the 10 s given to play().
    EXPECT_EQ(h.renderer->currentTimelineUs(), 10'010'666);

    h.renderer->play(0, 1.0);
    h.renderLeft(48'000);
    h.renderer->pause();
    EXPECT_EQ(h.renderer->currentTimelineUs(), 1'000'000);
    // Filled with 7 so that the test can see render() writing silence while paused, and not merely
    // leaving the buffers alone.
    std::vector<float> left(512, 7.0f), right(512, 7.0f);
    h.renderer->render(512, left.data(), right.data());
    EXPECT_EQ(h.renderer->currentTimelineUs(), 1'000'000);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0; }));

    h.renderer->play(h.renderer->currentTimelineUs(), 2.0);
    EXPECT_EQ(log.matching("^audio clock: non-1x rate 2.0 not supported yet; playing 1x$").size(), 1);
    h.renderLeft(24'000);
    // The rate of 2 is refused, so 24,000 frames add half a second to the 1 s where the clock had
    // paused.
    EXPECT_EQ(h.renderer->currentTimelineUs(), 1'500'000);
}

TEST(AudioMasterClockRenderer, OneLayerFadesInAndOutAtItsSegmentEdges) {
    RendererHarness h(planOf({{0, 1'000'000, {layerOf("a#0", "a", 0, 1'000'000)}}}, {sourceOf("a")}));
    h.primeAt(0);
    h.renderer->play(0, 1.0);
    const std::vector<float> left = h.renderLeft(48'000);
    EXPECT_EQ(left[0], 0.0f);
    // The fade lasts 5 ms, or 240 frames, and follows whole microseconds: frame 60 is at 1,250, so
    // its gain is 1,250 / 5,000 = 0.25.
    for (int k : {1, 60, 120, 239}) EXPECT_NEAR(left[size_t(k)], int64_t(k * 1e6 / kRate) / 5000.0, 1e-4) << k;
    EXPECT_NEAR(left[240], 1.0f, 1e-6);
    EXPECT_NEAR(left[24'000], 1.0f, 1e-6);
    // The fade out begins 240 frames before the end, at 47,760, so this is the last frame at full
    // level. Frame 47,880 lies half way down, at about 0.5.
    EXPECT_NEAR(left[47'760 - 1], 1.0f, 1e-6);
    EXPECT_LT(left[47'880], 0.51f);
    EXPECT_LT(left[47'999], 0.01f);
    EXPECT_EQ(h.renderer->underrunFrames(), 0);
}

TEST(AudioMasterClockRenderer, LayersAreNormalisedOnlyAboveFullWeight) {
    struct Case {
        double opacityA, opacityB, expected;
    };
    // Weights of 1 and 1 add up to 2, so each is halved and the mix is 1.5. Weights of 0.3 and 0.5
    // stay as they are and give 1.3; scaling them up to a full weight would give 1.625.
    for (const Case c : {Case{1, 1, 0.5 * 1 + 0.5 * 2}, Case{0.3, 0.5, 0.3 * 1 + 0.5 * 2}}) {
        RendererHarness h(planOf({{0, 1'000'000, {layerOf("a#0", "a", 0, 1'000'000, c.opacityA), layerOf("b#0", "b", 0, 1'000'000, c.opacityB)}}},
                                 {sourceOf("a"), sourceOf("b")}));
        h.primeAt(0);
        h.renderer->play(0, 1.0);
        const std::vector<float> left = h.renderLeft(4800);
        // Frame 2,400 is 50 ms in, well past the 5 ms fade, so the layer weights alone decide the
        // level.
        EXPECT_NEAR(left[2400], c.expected, 1e-5) << c.opacityA << " " << c.opacityB;
    }
}

TEST(AudioMasterClockRenderer, GapsAreSilentAndCallsSplitAtSegmentEdges) {
    // One second of "a", a second with no segment, then "c". The render below runs from 0.9 s to
    // 2.2 s and crosses both edges.
    RendererHarness h(planOf({{0, 1'000'000, {layerOf("a#0", "a", 0, 1'000'000)}},
                              {2'000'000, 3'000'000, {layerOf("c#0", "c", 2'000'000, 3'000'000)}}},
                             {sourceOf("a"), sourceOf("c")}));
    // "c" starts at 2 s, inside the two-second horizon from 0.9 s, so it is primed before playback
    // reaches it.
    h.primeAt(900'000);
    h.renderer->play(900'000, 1.0);
    // Calls of 1,000 frames: the one starting at 0.9 + 4,800 frames straddles 1 s.
    const std::vector<float> left = h.renderLeft(48'000 + 48'000 / 10 * 3, 1000);
    // Turns a timeline time into an index of the rendered output: 950,000 is 50 ms after the
    // start, so frame 2,400.
    const auto at = [&](int64_t timelineUs) { return left[size_t(std::llround((timelineUs - 900'000) * kRate / 1e6))]; };
    EXPECT_NEAR(at(950'000), 1.0f, 1e-6);
    EXPECT_LT(at(999'900), 0.05f);
    // The edge at 1 s is frame 4,800, in the middle of the call covering frames 4,000 to 4,999.
    // Silence has to begin within that call, not at the next one.
    EXPECT_EQ(at(1'000'000), 0.0f);
    EXPECT_EQ(at(1'500'000), 0.0f);
    // The first frame of "c" is silent too, because its fade starts from 0.
    EXPECT_EQ(at(2'000'000), 0.0f);
    EXPECT_NEAR(at(2'002'500), 0.25f, 0.005f);  // "c" plays at 0.5, half way up its fade
    EXPECT_NEAR(at(2'100'000), 0.5f, 1e-6);
    // The clock counts silent frames as well: 62,400 frames are 1.3 s, so it ends at 2.2 s.
    EXPECT_EQ(h.renderer->currentTimelineUs(), 900'000 + int64_t(double(48'000 + 14'400) * 1e6 / kRate));
}

TEST(AudioMasterClockRenderer, PlanUpdatesKeepProvidersOfUnchangedFiles) {
    RendererHarness h(planOf({{0, 1'000'000, {layerOf("a#0", "a", 0, 1'000'000), layerOf("b#0", "b", 0, 1'000'000)}}},
                             {sourceOf("a"), sourceOf("b")}));
    h.primeAt(0);
    // Taken before the update, so providers can be compared by identity afterwards.
    const auto before = h.renderer->providers();
    ASSERT_EQ(before.size(), 2);
    const int64_t queued = before["a"]->queuedFrames();
    EXPECT_GT(queued, 0);

    CompositionSourceDescriptor moved = sourceOf("b", "/media/other.mp4");
    // The segments stay the same and only the path of "b" changes, which must be enough to replace
    // its provider.
    h.renderer->updatePlan(planOf({{0, 1'000'000, {layerOf("a#0", "a", 0, 1'000'000), layerOf("b#0", "b", 0, 1'000'000)}}},
                                  {sourceOf("a"), moved}));
    const auto after = h.renderer->providers();
    EXPECT_EQ(after["a"], before["a"]);
    // Nothing was pulled in between, so an equal count shows that the decoded frames of "a"
    // survived the update.
    EXPECT_EQ(after["a"]->queuedFrames(), queued);
    EXPECT_NE(after["b"], before["b"]);
    EXPECT_EQ(after["b"]->filePath(), "/media/other.mp4");
    EXPECT_EQ(before["b"]->queuedFrames(), 0);  // closed

    // A source that could not be played before and can now, at the same path, is heard from now on.
    CompositionSourceDescriptor offline = sourceOf("c");
    offline.available = false;
    // This plan has no segments, yet its sources are still looked at: providers follow the source
    // list, not the layers.
    h.renderer->updatePlan(planOf({}, {sourceOf("a"), moved, offline}));
    EXPECT_FALSE(h.renderer->providers().contains("c"));
    h.renderer->updatePlan(planOf({}, {sourceOf("a"), moved, sourceOf("c")}));
    // Only the availability changed, not the path, so comparing paths alone would leave "c"
    // silent.
    EXPECT_TRUE(h.renderer->providers().contains("c"));
}

TEST(AudioMasterClockRenderer, PrewarmPrimesTheTopLayerAndWhatStartsSoon) {
    RendererHarness h(planOf({{0, 1'000'000, {layerOf("a#0", "a", 0, 1'000'000), layerOf("b#0", "b", 0, 1'000'000)}},
                              {1'000'000, 2'500'000, {layerOf("c#0", "c", 1'000'000, 2'500'000)}},
                              {2'500'000, 4'000'000, {layerOf("d#0", "d", 2'500'000, 4'000'000)}}},
                             {sourceOf("a"), sourceOf("b"), sourceOf("c"), sourceOf("d")}));
    // The top layer has the highest zIndex.
    CompositionVideoLayer a = layerOf("a#0", "a", 0, 1'000'000), b = layerOf("b#0", "b", 0, 1'000'000);
    // Puts "b" on top, although both layers cover the same time and "b" stands second in the list.
    b.zIndex = 1;
    b.sourceStartUs = 300'000;
    h.renderer->updatePlan(planOf({{0, 1'000'000, {a, b}},
                                   {1'000'000, 2'500'000, {layerOf("c#0", "c", 1'000'000, 2'500'000)}},
                                   {2'500'000, 4'000'000, {layerOf("d#0", "d", 2'500'000, 4'000'000)}}},
                                  {sourceOf("a"), sourceOf("b"), sourceOf("c"), sourceOf("d")}));
    // The horizon ends at 2.2 s: "c" starts at 1 s and falls inside, while "d" starts at 2.5 s.
    h.renderer->prewarm(200'000, 2'200'000, false);
    const auto providers = h.renderer->providers();
    // Generation 0 means never primed: "a" is active at this time but lies below "b".
    EXPECT_EQ(providers["a"]->generation(), 0u);
    EXPECT_EQ(providers["b"]->generation(), 1u);
    // 200 ms into a layer whose source starts at 300 ms is source time 500 ms.
    EXPECT_EQ(providers["b"]->cursorSourceUs(), 500'000);
    EXPECT_EQ(providers["c"]->generation(), 1u);
    // A layer that has not begun is primed at the start of its source, not at an offset from the
    // current time.
    EXPECT_EQ(providers["c"]->cursorSourceUs(), 0);
    EXPECT_EQ(providers["d"]->generation(), 0u);  // starts beyond the horizon
}

TEST(AudioMasterClockRenderer, WithoutAnOutputItIsUnavailable) {
    CapturedLog log;
    auto failing = std::make_unique<FailingAudioOutput>();
    AudioMasterClockRenderer::Options options;
    options.output = std::move(failing);
    AudioMasterClockRenderer renderer(planOf({}, {}), std::move(options));
    EXPECT_FALSE(renderer.available());
    // The output offers a rate of 0, so the renderer falls back to one it can still calculate
    // with.
    EXPECT_EQ(renderer.sampleRate(), 48'000);
    EXPECT_EQ(log.matching("^audio clock: engine start failed, host-time fallback: no audio output device$").size(), 1);
}

}  // namespace
}  // namespace kestrovan

namespace kestrovan {
namespace {

using testkit::NullSinkServer;

TEST(SystemAudioOutput, PlaysIntoANullSinkAtRealTimeAndTheClockFollowsWhatIsHeard) {
    // Declared before the renderer, so it outlives it and the stream closes while the server is
    // still running.
    NullSinkServer server;
    if (!server.running()) GTEST_SKIP() << "no PulseAudio on this machine";
    CapturedLog log;
    AudioMasterClockRenderer renderer(CompositionPlan{});
    ASSERT_TRUE(renderer.available()) << log.lines().join("\n").toStdString();
    EXPECT_EQ(log.matching("^audio clock: engine started at 48000Hz \\(audio-master contract\\)$").size(), 1)
        << log.lines().join("\n").toStdString();

    renderer.play(0, 1.0);
    EXPECT_EQ(renderer.currentTimelineUs(), 0);  // nothing mixed is heard yet
    // A null sink that just woke up consumes its first block and then pauses for up to two seconds
    // before it runs at real time; the clock waits with it.
    for (int i = 0; i < 300 && renderer.currentTimelineUs() < 300'000; ++i) QThread::msleep(20);
    // Measuring begins once the clock has moved 0.3 s, or after at least 6 s of waiting, so the
    // sink's start-up pause does not distort the rate.
    const double start = steadyHostSeconds();
    const int64_t startUs = renderer.currentTimelineUs();
    EXPECT_GT(startUs, 0);
    double worstLeadUs = 0;
    while (steadyHostSeconds() - start < 3.0) {
        QThread::msleep(50);
        // The clock is read before the mixed count. More may be mixed in between, which only
        // widens the gap, so the comparison below cannot fail through timing alone.
        const int64_t clockUs = renderer.currentTimelineUs();
        const double mixedUs = double(renderer.framesMixed()) * 1e6 / renderer.sampleRate();
        // The clock reads what was played: it trails what was handed out, by what the sink still holds.
        EXPECT_LE(double(clockUs), mixedUs + 1);
        worstLeadUs = std::max(worstLeadUs, mixedUs - double(clockUs));
    }
    const double elapsed = steadyHostSeconds() - start;
    const double advanced = double(renderer.currentTimelineUs() - startUs) / 1e6;
    // Clock and wall time may differ by 5 percent over the three seconds.
    EXPECT_NEAR(advanced / elapsed, 1.0, 0.05);
    // A lead of zero would mean the clock counts mixed frames instead of heard ones; half a second
    // or more would mean too much sound waiting in the sink.
    EXPECT_GT(worstLeadUs, 0);
    EXPECT_LT(worstLeadUs, 500'000);

    // Pause freezes the clock where the sound stopped; playing on continues from there.
    renderer.pause();
    const int64_t pausedUs = renderer.currentTimelineUs();
    QThread::msleep(200);
    // 200 ms of wall time must not move a paused clock, even if the sink still had sound queued
    // when the pause came.
    EXPECT_EQ(renderer.currentTimelineUs(), pausedUs);
    renderer.play(pausedUs, 1.0);
    EXPECT_EQ(renderer.currentTimelineUs(), pausedUs);
    EXPECT_TRUE(eventually([&] { return renderer.currentTimelineUs() > pausedUs + 100'000; }));

    // A seek while playing drops what the sink holds: the clock starts again at the new time once
    // the first frame mixed from there is heard. It never passes what was mixed since, and it runs no
    // faster than the wall clock from the moment the seek was asked for; the room is the output's step
    // between two readings of what the sink played (20 ms) and the sampler's tick, as a loaded machine
    // may run the output thread before this one wakes up.
    const double seekAt = steadyHostSeconds();
    renderer.seek(10'000'000);
    // The new time shows at once, before any frame from there is heard.
    EXPECT_EQ(renderer.currentTimelineUs(), 10'000'000);
    EXPECT_TRUE(eventually([&] { return renderer.currentTimelineUs() > 10'000'000; }));
    // Read before the mixed count and the wall time, both of which keep growing, so the two limits
    // below can only become looser.
    const int64_t afterSeekUs = renderer.currentTimelineUs();
    const double mixedSinceSeekUs = double(renderer.framesMixed()) * 1e6 / renderer.sampleRate();
    const double wallSinceSeekUs = (steadyHostSeconds() - seekAt) * 1e6;
    EXPECT_LE(double(afterSeekUs - 10'000'000), mixedSinceSeekUs + 1);
    EXPECT_LT(double(afterSeekUs - 10'000'000), wallSinceSeekUs + 25'000);
    renderer.stop();
}

TEST(SystemAudioOutput, WithoutASoundServerTheClockIsUnavailable) {
    QTemporaryDir empty;
    qputenv("XDG_RUNTIME_DIR", empty.path().toUtf8());
    // Points at a socket inside an empty directory, so connecting fails whatever sound server the
    // machine has.
    qputenv("PULSE_SERVER", ("unix:" + empty.path() + "/pulse/native").toUtf8());
    // An earlier test may already have made Qt connect, in which case changing the environment
    // comes too late to matter.
    if (!QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "this process already found a sound device";
    CapturedLog log;
    AudioMasterClockRenderer renderer(CompositionPlan{});
    // The constructor has already tried to start the output, so the variable is removed before the
    // checks.
    qunsetenv("PULSE_SERVER");
    EXPECT_FALSE(renderer.available());
    EXPECT_EQ(renderer.sampleRate(), 48'000);
    // The reason differs between systems, so any text that is not empty is accepted after the
    // colon.
    EXPECT_EQ(log.matching("^audio clock: engine start failed, host-time fallback: .+").size(), 1);
    renderer.play(0, 1.0);
    // With no output nothing is rendered, so the clock stays at the time given to play().
    EXPECT_EQ(renderer.currentTimelineUs(), 0);
}

}  // namespace
}  // namespace kestrovan
