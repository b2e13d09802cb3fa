#include "host/native/lens_player.h"

#include "app/util/usable_cores.h"
#include "host/native/libav_video_decoder.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace kestrovan {

namespace {

// Frame times come from container time bases and are compared to within this much.
constexpr double kLensTimeTolerance = 1e-4;
// After this many late frames in a row one is converted anyway, so a machine that cannot decode in
// real time still shows a picture now and then.
constexpr int kLateDropLimit = 30;
// Decoding this far behind the clock jumps ahead to a keyframe instead of decoding every late frame.
constexpr double kSkipAheadSeconds = 0.5;
constexpr double kMaxSkipLeadSeconds = 4.0;

// Codec threads of one lens's decoder. Each frame thread holds a whole frame of its own, and two
// lenses (and the kernels) share the cores: beyond this many, threads add memory, not speed. A flat
// picture has the machine to itself (0: one per core).
int lensDecoderThreads(bool flat) {
    if (flat) return 0;
    return std::clamp(usableCoreCount() / 2, 2, 6);
}

double lensMsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void postCompletion(std::function<void(bool)> completion, bool finished) {
    if (!completion) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, [completion = std::move(completion), finished] { completion(finished); },
                              Qt::QueuedConnection);
}

}  // namespace

LensClock steadyLensClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

struct LensPlayer::Shared {
    QString path;
    int trackIndex = 0;
    bool flat = false;
    LensClock clock;
    std::optional<double> duration;
    double frameRate = 30;

    mutable std::mutex mutex;
    std::condition_variable wake;

    // The media clock: the time at the anchor, moving at `rate` from there.
    double anchorMediaSeconds = 0;
    double anchorClockSeconds = 0;
    double rate = 0;

    // A frame is handed out for item times from `showFromSeconds` on: its own time, except for the
    // first frame after an open or a seek, which also shows at the position asked for when it starts
    // a little later (streams whose first frame is not at 0).
    struct Queued {
        LensFrame frame;
        double showFromSeconds = 0;
    };
    std::deque<Queued> queue;
    bool firstFrameAfterPosition = true;
    double lastHandedOutSeconds = -std::numeric_limits<double>::infinity();
    bool streamEnded = false;
    bool stopping = false;
    std::optional<double> pendingSeekSeconds;
    double pendingSeekToleranceSeconds = 0;
    uint64_t seekGeneration = 0;
    // Time of the frame the decoder returned last (the decode thread's own); NaN after a reopen.
    double lastDecodedSeconds = std::numeric_limits<double>::quiet_NaN();
    std::function<void(bool)> seekCompletion;
    Stats stats;

    std::unique_ptr<LibavVideoDecoder> decoder;  // the decode thread's alone once it runs
    std::thread thread;

    // The media time now; reaching the end pauses there. Called with the mutex held.
    double currentTimeLocked() {
        if (rate == 0) return anchorMediaSeconds;
        const double now = clock();
        if (!std::isfinite(now) || !std::isfinite(anchorClockSeconds)) return std::numeric_limits<double>::quiet_NaN();
        double time = anchorMediaSeconds + (now - anchorClockSeconds) * rate;
        if (duration && time >= *duration) {
            time = *duration;
            anchorMediaSeconds = time;
            rate = 0;
        }
        return time;
    }

    void anchorAt(double mediaSeconds) {
        anchorMediaSeconds = mediaSeconds;
        anchorClockSeconds = clock();
    }

    // Places the decoder on the frame shown at `seconds`, converted; none when nothing shows there.
    std::optional<LibavVideoDecoder::Frame> seekDecoder(double seconds, double tolerance) {
        if (tolerance > 0) {
            if (auto near = decodeForwardTo(seconds, tolerance)) return near;
        }
        lastDecodedSeconds = std::numeric_limits<double>::quiet_NaN();
        if (!decoder->seekToKeyframeBefore(seconds)) {
            // A container that cannot seek is read again from its start.
            auto reopened = LibavVideoDecoder::open(path, trackIndex, static_cast<LibavVideoDecoder::OpenFailure*>(nullptr),
                                                    lensDecoderThreads(flat));
            if (!reopened) return std::nullopt;
            reopened->setKeepsDecodedPlanes(true);
            decoder = std::move(reopened);
        }
        if (tolerance > 0) {
            lastDecodedSeconds = -std::numeric_limits<double>::infinity();
            if (auto near = decodeForwardTo(seconds, tolerance)) return near;
            lastDecodedSeconds = std::numeric_limits<double>::quiet_NaN();
            decoder->seekToKeyframeBefore(seconds);
        }
        auto landed = decoder->decodeToFrameShownAt(seconds, std::numeric_limits<double>::infinity());
        if (landed) lastDecodedSeconds = landed->timeSeconds;
        return landed;
    }

    // The first frame from `seconds - tolerance` on, decoded onwards from where the decoder stands,
    // when that is before the target and no keyframe lies between (a keyframe seek is cheaper then).
    // None when the decoder stands elsewhere or the stream ends first.
    std::optional<LibavVideoDecoder::Frame> decodeForwardTo(double seconds, double tolerance) {
        const double from = seconds - tolerance - kLensTimeTolerance;
        if (!(lastDecodedSeconds < from)) return std::nullopt;  // also NaN: position unknown
        if (std::isfinite(lastDecodedSeconds)) {
            const auto keyframe = decoder->keyframeTimeAtOrBefore(seconds);
            if (!keyframe || *keyframe > lastDecodedSeconds + kLensTimeTolerance) return std::nullopt;
        }
        while (auto next = decoder->nextFrame(false)) {
            lastDecodedSeconds = next->timeSeconds;
            if (next->timeSeconds < from) continue;
            next->pixels = decoder->convertLastFrame();
            if (next->pixels.isNull()) return std::nullopt;
            return next;
        }
        return std::nullopt;
    }

    void run() {
        int lateInARow = 0;
        double skipLeadSeconds = kSkipAheadSeconds;
        bool landingAfterSkip = false;
        bool skippingNonReference = false;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] {
                return stopping || pendingSeekSeconds || (!streamEnded && int(queue.size()) < kQueuedFrameLimit);
            });
            if (stopping) return;

            if (pendingSeekSeconds) {
                const double target = *pendingSeekSeconds;
                const double tolerance = pendingSeekToleranceSeconds;
                pendingSeekSeconds.reset();
                const uint64_t generation = seekGeneration;
                lock.unlock();
                // A seek lands on the very frame asked for, whatever kind it is.
                if (skippingNonReference) {
                    decoder->setSkipsNonReferenceFrames(false);
                    skippingNonReference = false;
                }
                const auto seekStarted = std::chrono::steady_clock::now();
                auto landed = seekDecoder(target, tolerance);
                const double seekMs = lensMsSince(seekStarted);
                lock.lock();
                stats.decodeMs += seekMs;
                if (generation != seekGeneration) continue;  // cut short; its completion has gone out
                if (landed) {
                    ++stats.decodedFrames;
                    ++stats.convertedFrames;
                    const double showFrom = std::min(landed->timeSeconds, target);
                    queue.push_back({{std::move(landed->pixels), landed->timeSeconds}, showFrom});
                    firstFrameAfterPosition = false;
                } else {
                    streamEnded = true;
                }
                lateInARow = 0;
                landingAfterSkip = false;
                postCompletion(std::exchange(seekCompletion, {}), true);
                continue;
            }

            const uint64_t generation = seekGeneration;
            lock.unlock();
            const auto decodeStarted = std::chrono::steady_clock::now();
            auto next = decoder->nextFrame(false);
            if (next) lastDecodedSeconds = next->timeSeconds;
            const double decodeMs = lensMsSince(decodeStarted);
            lock.lock();
            stats.decodeMs += decodeMs;
            if (generation != seekGeneration) continue;
            if (!next) {
                // The end, or a decoder error: the frames so far stay, no more come.
                streamEnded = true;
                continue;
            }
            ++stats.decodedFrames;
            const bool playing = rate > 0;
            const double now = currentTimeLocked();
            const bool late = playing && std::isfinite(now) && next->timeSeconds + next->durationSeconds <= now;
            // Behind the clock, the frames nothing refers to are skipped in the decoder; in time, all decode.
            if (late != skippingNonReference) {
                skippingNonReference = late;
                decoder->setSkipsNonReferenceFrames(late);
            }
            if (landingAfterSkip) {
                // Decoding restarts slowly after a jump: aim further ahead next time when the first
                // frame still came too late, closer again when it was in time.
                skipLeadSeconds = late ? std::min(skipLeadSeconds * 2, kMaxSkipLeadSeconds)
                                       : std::max(skipLeadSeconds * 0.75, kSkipAheadSeconds);
                landingAfterSkip = false;
            }
            if (late) {
                ++stats.droppedLateFrames;
                // Far behind: jump to the last keyframe before where the clock will be once decoding
                // has restarted, when that lies ahead of the frames still to decode.
                if (now - next->timeSeconds > kSkipAheadSeconds && duration) {
                    const double target = std::min(now + skipLeadSeconds, *duration);
                    const auto keyframe = decoder->keyframeTimeAtOrBefore(target);
                    if (keyframe && *keyframe > next->timeSeconds + 1.0 / frameRate) {
                        lock.unlock();
                        decoder->seekToKeyframeBefore(*keyframe);
                        lastDecodedSeconds = std::numeric_limits<double>::quiet_NaN();
                        lock.lock();
                        ++stats.skipsAhead;
                        landingAfterSkip = true;
                        continue;
                    }
                }
                // Without an index to jump with, a picture still shows now and then.
                if (++lateInARow < kLateDropLimit) continue;
            }
            lateInARow = 0;
            lock.unlock();
            const auto started = std::chrono::steady_clock::now();
            BgraFrameBuffer pixels = decoder->convertLastFrame();
            const double convertMs = lensMsSince(started);
            lock.lock();
            stats.conversionMs += convertMs;
            if (generation != seekGeneration) continue;
            if (pixels.isNull()) {
                streamEnded = true;
                continue;
            }
            ++stats.convertedFrames;
            double showFrom = next->timeSeconds;
            if (firstFrameAfterPosition) showFrom = std::min(showFrom, anchorMediaSeconds);
            firstFrameAfterPosition = false;
            queue.push_back({{std::move(pixels), next->timeSeconds}, showFrom});
        }
    }
};

LensPlayer::LensPlayer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    shared_->thread = std::thread([shared = shared_.get()] { shared->run(); });
}

std::shared_ptr<LensPlayer> LensPlayer::open(const QString& path, int videoTrackIndex, LensClock clock, bool flat) {
    if (videoTrackIndex < 0) return nullptr;
    auto decoder = LibavVideoDecoder::open(path, videoTrackIndex, static_cast<LibavVideoDecoder::OpenFailure*>(nullptr),
                                           lensDecoderThreads(flat));
    if (!decoder) return nullptr;
    // The reframe kernels read the decoded planes where they lie; a flat picture is converted only
    // when it is shown.
    decoder->setKeepsDecodedPlanes(true);
    auto shared = std::make_shared<Shared>();
    shared->flat = flat;
    shared->path = path;
    shared->trackIndex = videoTrackIndex;
    shared->clock = clock ? std::move(clock) : steadyLensClock();
    shared->duration = decoder->durationSeconds();
    shared->frameRate = decoder->frameRate();
    // The first frame is decoded here, so a source is installed with a picture in every stream: a
    // pass right after the open never finds one lens ready and the other not.
    auto first = decoder->nextFrame();
    if (!first) return nullptr;
    ++shared->stats.decodedFrames;
    ++shared->stats.convertedFrames;
    shared->queue.push_back({{std::move(first->pixels), first->timeSeconds}, std::min(first->timeSeconds, 0.0)});
    shared->firstFrameAfterPosition = false;
    shared->decoder = std::move(decoder);
    shared->anchorAt(0);
    return std::shared_ptr<LensPlayer>(new LensPlayer(std::move(shared)));
}

LensPlayer::~LensPlayer() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        postCompletion(std::exchange(shared_->seekCompletion, {}), false);
    }
    shared_->wake.notify_all();
    if (shared_->thread.joinable()) shared_->thread.join();
}

const QString& LensPlayer::path() const { return shared_->path; }
int LensPlayer::videoTrackIndex() const { return shared_->trackIndex; }
std::optional<double> LensPlayer::durationSeconds() const { return shared_->duration; }
double LensPlayer::frameRate() const { return shared_->frameRate; }

void LensPlayer::setRate(double rate) {
    if (!(rate > 0)) rate = 0;
    std::lock_guard lock(shared_->mutex);
    const double now = shared_->currentTimeLocked();
    if (rate == shared_->rate) return;
    // A clock without a valid time leaves the position where it was last known.
    shared_->anchorAt(std::isfinite(now) ? now : shared_->anchorMediaSeconds);
    if (rate > 0 && shared_->duration && shared_->anchorMediaSeconds >= *shared_->duration) rate = 0;  // at the end
    shared_->rate = rate;
    shared_->wake.notify_all();
}

double LensPlayer::rate() const {
    std::lock_guard lock(shared_->mutex);
    shared_->currentTimeLocked();  // notices the end
    return shared_->rate;
}

double LensPlayer::currentTimeSeconds() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->currentTimeLocked();
}

void LensPlayer::seek(double seconds, std::function<void(bool)> completion, double toleranceSeconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    if (!(toleranceSeconds > 0)) toleranceSeconds = 0;
    std::lock_guard lock(shared_->mutex);
    if (shared_->duration && seconds > *shared_->duration) seconds = *shared_->duration;
    postCompletion(std::exchange(shared_->seekCompletion, {}), false);
    auto& queue = shared_->queue;
    if (toleranceSeconds > 0 && !shared_->pendingSeekSeconds) {
        // A frame decoded ahead lands the seek at once; the frames after it stay queued, and the
        // decode thread carries on behind them.
        const auto near = std::find_if(queue.begin(), queue.end(), [&](const Shared::Queued& queued) {
            return std::abs(queued.frame.timeSeconds - seconds) <= toleranceSeconds + kLensTimeTolerance;
        });
        if (near != queue.end()) {
            queue.erase(queue.begin(), near);
            queue.front().showFromSeconds = std::min(queue.front().frame.timeSeconds, seconds);
            shared_->anchorAt(seconds);
            shared_->lastHandedOutSeconds = -std::numeric_limits<double>::infinity();
            shared_->wake.notify_all();
            postCompletion(std::move(completion), true);
            return;
        }
    }
    shared_->seekCompletion = std::move(completion);
    ++shared_->seekGeneration;
    shared_->pendingSeekSeconds = seconds;
    shared_->pendingSeekToleranceSeconds = toleranceSeconds;
    shared_->anchorAt(seconds);
    shared_->queue.clear();
    shared_->firstFrameAfterPosition = true;
    shared_->lastHandedOutSeconds = -std::numeric_limits<double>::infinity();
    shared_->streamEnded = false;
    shared_->wake.notify_all();
}

std::optional<LensFrame> LensPlayer::frameForItemTime(double itemSeconds) {
    if (!std::isfinite(itemSeconds)) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    auto& queue = shared_->queue;
    int newest = -1;
    for (int i = 0; i < int(queue.size()); ++i) {
        if (queue[size_t(i)].showFromSeconds > itemSeconds + kLensTimeTolerance) break;
        newest = i;
    }
    if (newest < 0) return std::nullopt;
    LensFrame frame = std::move(queue[size_t(newest)].frame);
    queue.erase(queue.begin(), queue.begin() + newest + 1);
    shared_->stats.droppedUnshownFrames += uint64_t(newest);
    shared_->wake.notify_all();
    if (frame.timeSeconds <= shared_->lastHandedOutSeconds + kLensTimeTolerance) return std::nullopt;
    shared_->lastHandedOutSeconds = frame.timeSeconds;
    return frame;
}

LensPlayer::Stats LensPlayer::stats() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stats;
}

}  // namespace kestrovan
