/*
 * Decodes one file's sound ahead of need on a strand and hands it out through pull. ensureCursor
 * names the source time wanted; if the cursor is too far off, it raises the generation, empties
 * the queue and posts openReader, which installs a reader and runs decodeAhead up to highWater.
 * pull drains the chunks and posts decodeAhead again once lowWater is reached. Core's lock guards
 * the state both sides share and is released while a file is opened or a block decoded, so pull
 * does not wait for either.
 */
#include "host/composition/audio_pcm_provider.h"

#include "host/composition/composition_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrovan {

struct AudioPcmProvider::Core {
    // Members are initialised in the order they are declared, so filePath and sampleRate must stay
    // ahead of the opener and the marks that read them. At 48 kHz the marks are 12,000 and 24,000
    // frames.
    Core(QString id, QString path, double rate, Options options)
        : sourceId(std::move(id)),
          filePath(std::move(path)),
          sampleRate(rate > 0 ? rate : 48'000.0),
          hostTime(hostTimeSourceOr(std::move(options.hostTime))),
          opener(options.opener ? std::move(options.opener) : libavPcmReaderOpener(filePath)),
          lowWater(int64_t(sampleRate * 0.25)),
          highWater(int64_t(sampleRate * 0.5)) {}

    struct Chunk {
        std::vector<float> samples;  // interleaved left, right
        // Frames at the front already pulled or skipped; queuedFrames counts only those behind
        // them.
        int64_t consumedFrames = 0;
        int64_t frames() const { return int64_t(samples.size() / 2); }
    };

    const QString sourceId;
    const QString filePath;
    const double sampleRate;
    const HostTimeSource hostTime;
    const PcmReaderOpener opener;
    const int64_t lowWater;
    const int64_t highWater;

    mutable std::mutex lock;
    std::shared_ptr<PcmReader> reader;  // used outside the lock on the decode queue only
    // Raised by each prime. Decoding work remembers the number it started with and discards its
    // block when the two differ.
    uint64_t generation = 0;
    // Set while a prime is under way, so repeated calls for nearly the same time do not start
    // another.
    std::optional<int64_t> pendingPrimeTargetUs;
    double lastPrimeHostSeconds = 0;
    int64_t primeTargetUs = 0;
    int64_t framesSincePrime = 0;
    std::deque<Chunk> chunks;
    int64_t queuedFrames = 0;
    bool readerExhausted = false;
    bool noAudioTrack = false;  // final: the file is silence
    bool lastOpenFailed = false;
    // Set before decodeAhead is posted or called and cleared when it returns, so pull does not
    // post a second pass meanwhile.
    bool decodeScheduled = false;
    bool closed = false;
    int64_t underrunFrames = 0;
    int64_t silenceDebtFrames = 0;  // silence handed out for frames still to be decoded

    // Used on the decode queue only.
    bool noAudioLogged = false;

    // Silence counts as well: 24,000 frames pulled at 48 kHz after a prime at 2,000,000 put the
    // cursor at 2,500,000.
    int64_t cursorUsLocked() const { return primeTargetUs + int64_t(double(framesSincePrime) * 1e6 / sampleRate); }
    bool wantsDecodeLocked() const {
        return !decodeScheduled && !readerExhausted && !closed && reader && queuedFrames <= lowWater;
    }

    void openReader(int64_t targetUs, uint64_t g);
    void decodeAhead();
    void finishPrime(uint64_t g) {
        std::lock_guard guard(lock);
        // A prime that has been overtaken must not clear the target of the newer one.
        if (generation == g) pendingPrimeTargetUs.reset();
    }
};

AudioPcmProvider::AudioPcmProvider(const QString& sourceId, const QString& filePath, double sampleRate, Options options)
    : core_(std::make_shared<Core>(sourceId, filePath, sampleRate, std::move(options))),
      decodeQueue_(DecodeWorkerPool::sharedForSound()->makeStrand()) {}

AudioPcmProvider::~AudioPcmProvider() {
    // close posts the reader's release, so it has to run while the queue is still there.
    close();
    decodeQueue_.reset();
}

void AudioPcmProvider::post(std::function<void(Core&)> work) {
    // Posted work holds Core weakly, so work that runs after the provider is gone does nothing,
    // and work already running keeps Core alive until it ends.
    decodeQueue_->post([weak = std::weak_ptr<Core>(core_), work = std::move(work)] {
        if (const auto core = weak.lock()) work(*core);
    });
}

void AudioPcmProvider::Core::openReader(int64_t targetUs, uint64_t g) {
    PcmReaderOpening opening = opener(targetUs < 1 ? 0 : targetUs, sampleRate);
    switch (opening.status) {
    case PcmReaderOpening::Status::noAudioTrack: {
        {
            std::lock_guard guard(lock);
            readerExhausted = true;
            // From now on ensureCursor returns at once, and with readerExhausted set, pull's
            // silence is not counted as an underrun.
            noAudioTrack = true;
        }
        if (!noAudioLogged) compositionLog(QStringLiteral("audio %1: no audio track, rendering silence").arg(sourceId));
        noAudioLogged = true;
        return finishPrime(g);
    }
    case PcmReaderOpening::Status::openFailed:
    case PcmReaderOpening::Status::startFailed: {
        {
            std::lock_guard guard(lock);
            // No reader is installed, so a later ensureCursor tries again; this flag holds even
            // urgent calls to the slower pace.
            lastOpenFailed = true;
        }
        const bool open = opening.status == PcmReaderOpening::Status::openFailed;
        compositionLog(QStringLiteral("audio %1: %2 failed: %3")
                           .arg(sourceId, open ? QStringLiteral("reader open") : QStringLiteral("startReading"),
                                opening.error.isEmpty() ? QStringLiteral("nil") : opening.error));
        return finishPrime(g);
    }
    case PcmReaderOpening::Status::ready:
        break;
    }
    std::shared_ptr<PcmReader> opened(std::move(opening.reader));
    {
        std::lock_guard guard(lock);
        if (closed || generation != g || !opened) {
            pendingPrimeTargetUs.reset();
            return;  // the reader goes here, on the decode queue
        }
        reader = opened;
        readerExhausted = false;
        lastOpenFailed = false;
        decodeScheduled = true;
    }
    decodeAhead();
    compositionLog(QStringLiteral("audio %1: primed gen %2 at %3us").arg(sourceId, QString::number(g), QString::number(targetUs)));
    finishPrime(g);
}

void AudioPcmProvider::Core::decodeAhead() {
    for (;;) {
        std::shared_ptr<PcmReader> current;
        uint64_t g = 0;
        {
            std::lock_guard guard(lock);
            if (closed || !reader || queuedFrames >= highWater || readerExhausted) {
                decodeScheduled = false;
                return;
            }
            current = reader;
            g = generation;
        }
        // Decoded without the lock. The local pointer keeps the reader alive if ensureCursor or
        // close detaches it meanwhile, and the check below then throws the block away.
        std::optional<std::vector<float>> block = current->nextBlock();
        std::lock_guard guard(lock);
        if (closed || generation != g) {
            decodeScheduled = false;
            return;
        }
        if (!block) {
            readerExhausted = true;
            decodeScheduled = false;
            return;
        }
        Chunk chunk{std::move(*block), 0};
        // A stray last sample would shift left and right in everything copied after it.
        if (chunk.samples.size() % 2) chunk.samples.pop_back();
        // Frames whose time the cursor has already passed in silence are not heard late.
        const int64_t dropped = std::min(silenceDebtFrames, chunk.frames());
        // A debt of 1,000 against a block of 4,096 frames skips 1,000 and queues 3,096. A debt of
        // 5,000 uses up the whole block and leaves 904 for the next.
        silenceDebtFrames -= dropped;
        chunk.consumedFrames = dropped;
        if (chunk.frames() > dropped) {
            queuedFrames += chunk.frames() - dropped;
            chunks.push_back(std::move(chunk));
        }
    }
}

void AudioPcmProvider::ensureCursor(int64_t sourceUs, bool urgent) {
    std::shared_ptr<PcmReader> detached;
    uint64_t g = 0;
    {
        Core& c = *core_;
        std::lock_guard guard(c.lock);
        if (c.closed || c.noAudioTrack) return;
        if (c.pendingPrimeTargetUs && std::llabs(*c.pendingPrimeTargetUs - sourceUs) <= kCursorToleranceUs) return;
        // With more than highWater frames owed, decoding on would mostly yield sound to be
        // skipped, so a new prime at the wanted time replaces it.
        const bool inDebt = c.silenceDebtFrames > c.highWater;
        if (c.reader && !inDebt && std::llabs(c.cursorUsLocked() - sourceUs) <= kCursorToleranceUs) {
            if (c.wantsDecodeLocked()) {
                c.decodeScheduled = true;
                post([](Core& core) { core.decodeAhead(); });
            }
            return;
        }
        const double now = c.hostTime();
        // A file that failed to open is retried at the non-urgent pace, not on every callback.
        if ((!urgent || c.lastOpenFailed) && now - c.lastPrimeHostSeconds < kReprimeIntervalSeconds) return;
        c.lastPrimeHostSeconds = now;
        // Blocks begun under the old number are now void, so the queue and counts can be reset
        // here without waiting for the decode queue.
        g = ++c.generation;
        c.pendingPrimeTargetUs = sourceUs;
        c.primeTargetUs = sourceUs;
        c.framesSincePrime = 0;
        c.chunks.clear();
        c.queuedFrames = 0;
        c.readerExhausted = false;
        c.silenceDebtFrames = 0;
        detached = std::move(c.reader);
        c.reader.reset();
    }
    // The old reader travels with the work and is released on the decode queue, after any block it
    // is still decoding and before the new one opens.
    post([detached = std::move(detached), sourceUs, g](Core& core) mutable {
        detached.reset();
        core.openReader(sourceUs, g);
    });
}

void AudioPcmProvider::pull(float* out, int frameCount) {
    if (frameCount <= 0) return;
    Core& c = *core_;
    std::lock_guard guard(c.lock);
    int64_t copied = 0;
    while (copied < frameCount && !c.chunks.empty()) {
        Core::Chunk& chunk = c.chunks.front();
        const int64_t left = chunk.frames() - chunk.consumedFrames;
        if (left <= 0) {
            c.chunks.pop_front();
            continue;
        }
        const int64_t take = std::min<int64_t>(left, frameCount - copied);
        std::memcpy(out + copied * 2, chunk.samples.data() + chunk.consumedFrames * 2, size_t(take) * 2 * sizeof(float));
        chunk.consumedFrames += take;
        if (chunk.consumedFrames >= chunk.frames()) c.chunks.pop_front();
        copied += take;
    }
    c.queuedFrames -= copied;
    if (copied < frameCount) {
        std::fill(out + copied * 2, out + int64_t(frameCount) * 2, 0.0f);
        // Silence past the end of the file is expected; only frames still to be decoded count as
        // missing.
        if (!c.readerExhausted && !c.closed) {
            c.underrunFrames += frameCount - copied;
            // If 512 frames are asked for and 200 are queued, 312 are zeros and owed; decodeAhead
            // skips as many later, which keeps the sound in step with the cursor.
            c.silenceDebtFrames += frameCount - copied;
        }
    }
    // The full request counts, silence included, because the listener's time moves on either way.
    c.framesSincePrime += frameCount;
    if (c.wantsDecodeLocked()) {
        c.decodeScheduled = true;
        post([](Core& core) { core.decodeAhead(); });
    }
}

void AudioPcmProvider::close() {
    std::shared_ptr<PcmReader> detached;
    {
        std::lock_guard guard(core_->lock);
        if (core_->closed) return;
        // Once set, decodeAhead stops at its next check, ensureCursor does nothing, and pull gives
        // silence without counting underruns.
        core_->closed = true;
        detached = std::move(core_->reader);
        core_->reader.reset();
        core_->chunks.clear();
        core_->queuedFrames = 0;
    }
    post([detached = std::move(detached)](Core&) mutable { detached.reset(); });
}

const QString& AudioPcmProvider::sourceId() const { return core_->sourceId; }
const QString& AudioPcmProvider::filePath() const { return core_->filePath; }
double AudioPcmProvider::sampleRate() const { return core_->sampleRate; }

int64_t AudioPcmProvider::underrunFrames() const {
    std::lock_guard guard(core_->lock);
    return core_->underrunFrames;
}

int64_t AudioPcmProvider::cursorSourceUs() const {
    std::lock_guard guard(core_->lock);
    return core_->cursorUsLocked();
}

int64_t AudioPcmProvider::queuedFrames() const {
    std::lock_guard guard(core_->lock);
    return core_->queuedFrames;
}

uint64_t AudioPcmProvider::generation() const {
    std::lock_guard guard(core_->lock);
    return core_->generation;
}

// Also true for a file with no audio track, not just at the end of one; a new prime clears it in
// the latter case.
bool AudioPcmProvider::readerExhausted() const {
    std::lock_guard guard(core_->lock);
    return core_->readerExhausted;
}

void AudioPcmProvider::waitForDecodeQueue() { decodeQueue_->drain(); }

int64_t AudioPcmProvider::lowWaterFrames() const { return core_->lowWater; }
int64_t AudioPcmProvider::highWaterFrames() const { return core_->highWater; }

}  // namespace kestrovan
