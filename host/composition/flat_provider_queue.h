#pragma once

// The bookkeeping of a flat provider's decode-ahead queue and the rules that decide, for a requested
// source time, which frame to hand out and whether the reader must start again elsewhere (a
// "re-prime"). Plain data with no lock and no I/O: the provider keeps one under its lock, and tests
// set up any queue they need.

#include "host/composition/frame_provider.h"

#include <QString>

#include <deque>
#include <optional>

namespace kestrovan {

struct FlatProviderQueue {
    static constexpr int kDecodeAheadDepth = 8;
    static constexpr int kBoostedDecodeAheadDepth = 16;
    static constexpr int kRefillThreshold = 4;
    static constexpr double kNonUrgentReprimeIntervalSeconds = 0.5;
    static constexpr double kEmptyPrimeRetrySeconds = 1.0;
    static constexpr int64_t kHeldFrameToleranceUs = 500'000;

    int64_t frameDurationUs = 33'333;
    bool hasReader = false;        // a reader is installed (absent before the first prime, while priming, after a failure)
    bool readerExhausted = false;  // the reader has delivered its last frame
    bool decodeScheduled = false;  // a decode run is queued or running
    bool closed = false;
    bool queueBoost = false;
    uint64_t generation = 0;
    int64_t queueHeadUs = 0;  // where the current reading range starts
    std::deque<ProviderFrame> frames;  // oldest first
    std::optional<ProviderFrame> heldFrame;  // the last frame handed out
    std::optional<int64_t> pendingPrimeTargetUs;
    double lastPrimeHostSeconds = 0;
    std::optional<int64_t> failedPrimeTargetUs;  // a prime that produced no frame
    double lastFailedPrimeHostSeconds = 0;

    int decodeAheadDepth() const { return queueBoost ? kBoostedDecodeAheadDepth : kDecodeAheadDepth; }
    int64_t newestQueuedUs() const { return frames.empty() ? -1 : frames.back().sourceUs; }

    // The frame for the time: the newest due frame (earlier due ones are dropped), an early first frame
    // after a jump, or the held frame of this generation when it lies within half a second.
    std::optional<ProviderFrame> takeFrame(int64_t sourceUs);

    // Why the reader should start again at the time, or nothing.
    std::optional<QString> reprimeReason(int64_t sourceUs, int64_t catchUpWindowUs) const;

    struct Coverage {
        enum Action { nothing, decode, reprime };
        Action action = nothing;
        QString reason;           // for a re-prime
        int64_t previousHeadUs = 0;  // queueHeadUs before the re-prime
        int64_t newestUs = -1;       // newest queued frame before the re-prime
        uint64_t generation = 0;     // the re-prime's generation
    };
    // Applies the coverage rules at host time `nowSeconds`: nothing, a decode run to top the queue up
    // (marked scheduled), or a re-prime, whose state change (new generation, empty queue, no reader,
    // pending target) is made here.
    Coverage ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs, bool urgent, double nowSeconds);

    // Whether turning the boost on or off should start a decode run (marked scheduled).
    bool setQueueBoost(bool on);

    // "id=… head=… newest=… count=… exhausted=… pending=… held=… gen=… readerNil=… failedPrime=…".
    QString debugState(const QString& sourceId) const;
};

}  // namespace kestrovan
