/*
 * Picks frames for requested source times out of a time-ordered queue and decides when reading
 * must go on or begin elsewhere. ensureCoverage asks reprimeReason whether the reader's position
 * still fits, then answers with nothing, a decode run or a re-prime for the caller to carry out.
 * takeFrame serves from what is queued. A re-prime raises the generation, which also stops the old
 * held frame from being served.
 */
#include "host/composition/flat_provider_queue.h"

#include <cstdlib>

namespace kestrovan {

std::optional<ProviderFrame> FlatProviderQueue::takeFrame(int64_t t) {
    if (closed) return std::nullopt;
    const auto heldServes = [&] {
        return heldFrame && heldFrame->generation == generation &&
               std::llabs(heldFrame->sourceUs - t) <= kHeldFrameToleranceUs;
    };
    // Half a frame of slack picks the nearest frame: with frames of 33,333 us at 0, 33,333 and
    // 66,666, a request for 40,000 reaches up to 56,666, so the second is taken and the first
    // dropped.
    size_t due = 0;
    while (due < frames.size() && frames[due].sourceUs <= t + frameDurationUs / 2) ++due;
    std::optional<ProviderFrame> taken;
    if (due > 0) {
        taken = std::move(frames[due - 1]);
        frames.erase(frames.begin(), frames.begin() + std::ptrdiff_t(due));
    } else if (!frames.empty() && frames.front().sourceUs <= t + 2 * frameDurationUs && !heldServes()) {
        taken = std::move(frames.front());
        frames.pop_front();
    }
    if (taken) {
        heldFrame = taken;
        return taken;
    }
    if (heldServes()) return heldFrame;
    return std::nullopt;
}

std::optional<QString> FlatProviderQueue::reprimeReason(int64_t t, int64_t w) const {
    int64_t oldest = queueHeadUs;
    if (!frames.empty()) oldest = frames.front().sourceUs;
    else if (heldFrame) oldest = heldFrame->sourceUs;
    if (!hasReader) return QStringLiteral("closed");
    if (t + 2 * frameDurationUs < oldest) return QStringLiteral("backward");
    if (!frames.empty()) {
        if (frames.back().sourceUs + w < t && !readerExhausted) return QStringLiteral("forward-jump");
        return std::nullopt;
    }
    if (!readerExhausted) return std::nullopt;
    // At the end of the stream, a held frame within w of t keeps the last picture without
    // restarting the reader on each request.
    if (!heldFrame || std::llabs(heldFrame->sourceUs - t) > w) return QStringLiteral("exhausted");
    return std::nullopt;
}

FlatProviderQueue::Coverage FlatProviderQueue::ensureCoverage(int64_t t, int64_t w, bool urgent, double now) {
    Coverage coverage;
    if (closed) return coverage;
    // A prime under way has no reader, which reprimeReason would report as closed, so this test
    // comes first. With w at 500,000, a pending target of 1,000,000 covers requests from 983,334
    // to 1,500,000.
    if (pendingPrimeTargetUs && t - w <= *pendingPrimeTargetUs && *pendingPrimeTargetUs <= t + frameDurationUs / 2) {
        return coverage;
    }
    const std::optional<QString> reason = reprimeReason(t, w);
    if (!reason) {
        if (!decodeScheduled && int(frames.size()) <= kRefillThreshold && !readerExhausted && hasReader) {
            decodeScheduled = true;
            coverage.action = Coverage::decode;
        }
        return coverage;
    }
    // After a failure at 2,000,000 with frames of 33,333 us, a request for 1,900,000 forgets it,
    // 2,010,000 is refused outright, and 2,100,000 must wait out the retry interval.
    if (failedPrimeTargetUs) {
        const int64_t failed = *failedPrimeTargetUs;
        if (t + frameDurationUs < failed) {
            failedPrimeTargetUs.reset();
        } else {
            if (std::llabs(t - failed) <= frameDurationUs / 2) return coverage;
            if (now - lastFailedPrimeHostSeconds < kEmptyPrimeRetrySeconds) return coverage;
        }
    }
    if (!urgent && now - lastPrimeHostSeconds < kNonUrgentReprimeIntervalSeconds) return coverage;

    coverage.action = Coverage::reprime;
    coverage.reason = *reason;
    // Both values are read before the lines below move the head and empty the queue.
    coverage.previousHeadUs = queueHeadUs;
    coverage.newestUs = newestQueuedUs();
    lastPrimeHostSeconds = now;
    coverage.generation = ++generation;
    queueHeadUs = t;
    pendingPrimeTargetUs = t;
    frames.clear();
    readerExhausted = false;
    hasReader = false;
    return coverage;
}

bool FlatProviderQueue::setQueueBoost(bool on) {
    const bool turnedOn = on && !queueBoost;
    queueBoost = on;
    // The refill threshold is not consulted, so a queue filled to the normal depth still gets a
    // run when the boost comes on.
    if (!turnedOn || closed || decodeScheduled || readerExhausted || !hasReader) return false;
    decodeScheduled = true;
    return true;
}

QString FlatProviderQueue::debugState(const QString& sourceId) const {
    const auto number = [](int64_t value) { return QString::number(value); };
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("id=") + sourceId + QStringLiteral(" head=") + number(queueHeadUs) +
           QStringLiteral(" newest=") + number(newestQueuedUs()) + QStringLiteral(" count=") +
           number(int64_t(frames.size())) + QStringLiteral(" exhausted=") + flag(readerExhausted) +
           QStringLiteral(" pending=") + number(pendingPrimeTargetUs.value_or(-1)) + QStringLiteral(" held=") +
           number(heldFrame ? heldFrame->sourceUs : -1) + QStringLiteral(" gen=") + QString::number(generation) +
           QStringLiteral(" readerNil=") + flag(!hasReader) + QStringLiteral(" failedPrime=") +
           number(failedPrimeTargetUs.value_or(-1));
}

}  // namespace kestrovan
