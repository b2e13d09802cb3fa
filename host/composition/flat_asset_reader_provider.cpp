#include "host/composition/flat_asset_reader_provider.h"

#include "host/native/libav_video_decoder.h"
#include "host/composition/composition_log.h"
#include "app/composition/composition_plan.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

namespace kestrovan {

struct FlatAssetReaderProvider::Core {
    Core(QString id, QString path, double frameRate, int track, Options options)
        : sourceId(std::move(id)),
          filePath(std::move(path)),
          trackIndex(track),
          codecThreads(options.codecThreads),
          firstStreamStandsIn(options.firstStreamStandsIn),
          keepsDecodedPlanes(options.keepsDecodedPlanes),
          hostTime(hostTimeSourceOr(std::move(options.hostTime))) {
        state.frameDurationUs = compositionFrameDurationUs(frameRate);
    }

    const QString sourceId;
    const QString filePath;
    const int trackIndex;
    const int codecThreads;
    const bool firstStreamStandsIn;
    const bool keepsDecodedPlanes;
    const HostTimeSource hostTime;
    // Set by close(): an open or read blocked inside FFmpeg gives up.
    const MediaReadCancel cancel = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex lock;
    FlatProviderQueue state;
    bool openFailed = false;  // the file could not be read as video; its lines are logged once
    bool noStream = false;    // final: the stream is not there, cannot be decoded, or failed for good

    // Used on the decode queue only.
    std::unique_ptr<LibavVideoDecoder> decoder;
    bool streamMissing = false;  // the file opened but holds no decodable video stream: final
    bool openFailureLogged = false;
    int64_t readerStartUs = 0;

    void openReader(int64_t targetUs, uint64_t generation);
    // Decodes until the queue is deep enough, the reader ends or `frameLimit` frames were added.
    void decodeAhead(int frameLimit = std::numeric_limits<int>::max());
    std::optional<ProviderFrame> nextFrame(uint64_t generation);
    bool openDecoder();
    void logOpenFailureOnce(const QString& line);
    // Ends the source for good after a failure no retry mends (memory ran out for its frames).
    void fail(const QString& reason);
};

namespace {

QString us(int64_t value) { return QString::number(value) + QStringLiteral("us"); }

int64_t microsecondsOf(double seconds) {
    // Container time bases give values like 0.0699999…: a hair of slack keeps whole microseconds whole.
    return int64_t(std::trunc(seconds * 1e6 + (seconds >= 0 ? 1e-3 : -1e-3)));
}

}  // namespace

void FlatAssetReaderProvider::Core::logOpenFailureOnce(const QString& line) {
    if (!openFailureLogged) compositionLog(line);
    openFailureLogged = true;
    std::lock_guard guard(lock);
    openFailed = true;
    noStream = noStream || streamMissing;
}

void FlatAssetReaderProvider::Core::fail(const QString& reason) {
    decoder.reset();
    streamMissing = true;
    openFailureLogged = false;
    logOpenFailureOnce(QStringLiteral("provider %1: decoding stopped: %2").arg(sourceId, reason));
    std::lock_guard guard(lock);
    state.hasReader = false;
    state.readerExhausted = true;
    state.decodeScheduled = false;
    state.pendingPrimeTargetUs.reset();
}

bool FlatAssetReaderProvider::Core::openDecoder() {
    if (decoder) return true;
    if (streamMissing) {
        logOpenFailureOnce(QStringLiteral("provider %1: no video track").arg(sourceId));
        return false;
    }
    LibavVideoDecoder::OpenError error = LibavVideoDecoder::OpenError::none;
    decoder = LibavVideoDecoder::open(filePath, trackIndex, &error, codecThreads, cancel);
    if (!decoder && error == LibavVideoDecoder::OpenError::noSuchStream && trackIndex != 0 && firstStreamStandsIn) {
        decoder = LibavVideoDecoder::open(filePath, 0, &error, codecThreads, cancel);
    }
    if (decoder) {
        decoder->setKeepsDecodedPlanes(keepsDecodedPlanes);
        return true;
    }
    switch (error) {
    case LibavVideoDecoder::OpenError::noSuchStream:
        streamMissing = true;
        logOpenFailureOnce(QStringLiteral("provider %1: no video track").arg(sourceId));
        break;
    case LibavVideoDecoder::OpenError::frameTooLarge:
        streamMissing = true;
        logOpenFailureOnce(QStringLiteral("provider %1: reader open failed: the frames are larger than %2 × %2 or %3 megapixels")
                               .arg(sourceId, QString::number(LibavVideoDecoder::kMaxFrameSide),
                                    QString::number(LibavVideoDecoder::kMaxFramePixels / (1024 * 1024))));
        break;
    case LibavVideoDecoder::OpenError::decoderUnavailable:
        streamMissing = true;
        logOpenFailureOnce(QStringLiteral("provider %1: reader open failed: no decoder for the video stream").arg(sourceId));
        break;
    default:
        logOpenFailureOnce(QStringLiteral("provider %1: reader open failed: cannot read %2").arg(sourceId, filePath));
        break;
    }
    return false;
}

void FlatAssetReaderProvider::Core::openReader(int64_t targetUs, uint64_t generation) {
    const double entry = hostTime();
    const auto finish = [&] {
        std::lock_guard guard(lock);
        if (state.generation == generation) state.pendingPrimeTargetUs.reset();
    };
    // A file that cannot be opened counts as a prime that found nothing: it is not opened again at
    // every tick, only after the pause for empty primes.
    const auto markOpenFailure = [&] {
        {
            std::lock_guard guard(lock);
            if (state.generation == generation) {
                state.failedPrimeTargetUs = targetUs;
                state.lastFailedPrimeHostSeconds = hostTime();
            }
        }
        finish();
    };
    if (!openDecoder()) return markOpenFailure();
    const int64_t startUs = targetUs < 1 ? 0 : targetUs;
    if (!decoder->seekToKeyframeBefore(double(startUs) / 1e6)) {
        // A stream that cannot seek is read again from its start.
        decoder.reset();
        if (!openDecoder()) return markOpenFailure();
    }
    readerStartUs = startUs;
    {
        std::lock_guard guard(lock);
        // Superseded or closed: nothing to clear (`finish` would take the lock this scope holds).
        if (state.closed || state.generation != generation) return;
        state.hasReader = true;
        state.readerExhausted = false;
        openFailed = false;
    }
    // The first fill: while the tick takes frames as they come, the queue may never fill up, and the
    // prime is over once it has decoded a queue's worth.
    decodeAhead(FlatProviderQueue::kDecodeAheadDepth);
    {
        std::lock_guard guard(lock);
        if (state.generation == generation) {
            if (!state.frames.empty()) {
                state.failedPrimeTargetUs.reset();
            } else if (state.readerExhausted) {
                state.failedPrimeTargetUs = targetUs;
                state.lastFailedPrimeHostSeconds = hostTime();
            }
        }
    }
    const double latencyMs = (hostTime() - entry) * 1000.0;
    compositionLog(QStringLiteral("provider %1: primed gen %2 at %3 openLatency=%4ms")
                       .arg(sourceId, QString::number(generation), us(targetUs), QString::number(latencyMs, 'f', 0)));
    finish();
}

std::optional<ProviderFrame> FlatAssetReaderProvider::Core::nextFrame(uint64_t generation) {
    while (auto decoded = decoder->nextFrame(false)) {
        if (!decoded->timed) continue;  // without a time there is no source time to show it at
        const double endUs = (decoded->timeSeconds + decoded->durationSeconds) * 1e6;
        if (endUs <= double(readerStartUs) + 0.5) continue;  // ended before the reader's start
        BgraFrameBuffer pixels = decoder->convertLastFrame();
        // A frame that cannot be converted (too big, out of memory) would fail again: the source ends.
        if (pixels.isNull()) throw std::runtime_error("a frame could not be converted");
        return ProviderFrame{microsecondsOf(decoded->timeSeconds), std::move(pixels), generation};
    }
    return std::nullopt;
}

void FlatAssetReaderProvider::Core::decodeAhead(int frameLimit) {
    for (int added = 0; added < frameLimit; ++added) {
        uint64_t generation = 0;
        {
            std::lock_guard guard(lock);
            if (state.closed || !state.hasReader || int(state.frames.size()) >= state.decodeAheadDepth() ||
                state.readerExhausted || !decoder) {
                state.decodeScheduled = false;
                return;
            }
            generation = state.generation;
        }
        std::optional<ProviderFrame> decoded = nextFrame(generation);
        std::lock_guard guard(lock);
        if (!decoded) {
            if (state.generation == generation) state.readerExhausted = true;
            state.decodeScheduled = false;
            return;
        }
        if (state.closed || state.generation != generation) {
            state.decodeScheduled = false;
            return;
        }
        state.frames.push_back(std::move(*decoded));
    }
    std::lock_guard guard(lock);
    state.decodeScheduled = false;
}

FlatAssetReaderProvider::FlatAssetReaderProvider(const QString& sourceId, const QString& filePath, double frameRate,
                                                 int trackIndex, Options options)
    : core_(std::make_shared<Core>(sourceId, filePath, frameRate, trackIndex, options)),
      decodeQueue_((options.workers ? options.workers : DecodeWorkerPool::shared())->makeStrand()) {}

// Work on the decode queue holds the provider's state weakly: a provider gone meanwhile does nothing.
void FlatAssetReaderProvider::post(std::function<void(Core&)> work, bool urgent) {
    decodeQueue_->post(
        [weak = std::weak_ptr<Core>(core_), work = std::move(work)] {
            const auto core = weak.lock();
            if (!core) return;
            try {
                work(*core);
            } catch (const std::bad_alloc&) {
                core->fail(QStringLiteral("out of memory for its frames"));
            } catch (const std::exception& error) {
                core->fail(QString::fromUtf8(error.what()));
            }
        },
        urgent);
}

FlatAssetReaderProvider::~FlatAssetReaderProvider() { close(); }

const QString& FlatAssetReaderProvider::sourceId() const { return core_->sourceId; }

int64_t FlatAssetReaderProvider::frameDurationUs() const { return core_->state.frameDurationUs; }

void FlatAssetReaderProvider::ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs, bool urgent) {
    FlatProviderQueue::Coverage coverage;
    bool quiet = false;
    {
        std::lock_guard guard(core_->lock);
        coverage = core_->state.ensureCoverage(sourceUs, catchUpWindowUs, urgent, core_->hostTime());
        quiet = core_->openFailed;
    }
    if (coverage.action == FlatProviderQueue::Coverage::decode) {
        post([](Core& core) { core.decodeAhead(); });
        return;
    }
    if (coverage.action != FlatProviderQueue::Coverage::reprime) return;
    // A file that cannot be read is tried again on every prime; its line would repeat every tick.
    if (!quiet) {
        compositionLog(QStringLiteral("provider %1: reprime reason=%2 requested=%3 queueHead=%4 newest=%5")
                           .arg(core_->sourceId, coverage.reason, us(sourceUs), us(coverage.previousHeadUs),
                                us(coverage.newestUs)));
    }
    post([sourceUs, generation = coverage.generation](Core& core) { core.openReader(sourceUs, generation); }, urgent);
}

std::optional<ProviderFrame> FlatAssetReaderProvider::frame(int64_t sourceUs) {
    std::lock_guard guard(core_->lock);
    return core_->state.takeFrame(sourceUs);
}

void FlatAssetReaderProvider::setQueueBoost(bool on) {
    bool decode = false;
    {
        std::lock_guard guard(core_->lock);
        decode = core_->state.setQueueBoost(on);
    }
    if (decode) post([](Core& core) { core.decodeAhead(); });
}

void FlatAssetReaderProvider::close() {
    {
        std::lock_guard guard(core_->lock);
        if (core_->state.closed) return;
        FlatProviderQueue& state = core_->state;
        state.closed = true;
        state.hasReader = false;
        state.frames.clear();
        state.heldFrame.reset();
    }
    core_->cancel->store(true);
    post([](Core& core) { core.decoder.reset(); });
}

bool FlatAssetReaderProvider::hasNoStream() const {
    std::lock_guard guard(core_->lock);
    return core_->noStream;
}

QString FlatAssetReaderProvider::debugQueueState() const {
    std::lock_guard guard(core_->lock);
    return core_->state.debugState(core_->sourceId);
}

void FlatAssetReaderProvider::waitForDecodeQueue() { decodeQueue_->drain(); }

}  // namespace kestrovan
