/*
 * Tracks one outstanding ping and derives both reports from its waiting time. The caller runs tick
 * regularly, sends the number it returns, passes the answer to onPong and polls checkUnrecovered.
 * Raising sequence_ makes answers to earlier pings stale.
 */
#include "app/diagnostics/responsiveness_detector.h"

namespace kestrovan {

void ResponsivenessDetector::setPaused(bool paused) {
    paused_ = paused;
    lastTickMs_.reset();
    pendingSinceMs_.reset();
    ++sequence_;
    hangReported_ = false;
}

std::optional<qint64> ResponsivenessDetector::tick(qint64 nowMs) {
    if (paused_) return std::nullopt;
    if (lastTickMs_ && nowMs - *lastTickMs_ > thresholds_.watcherGapMs) {
        // The watcher itself was held up: whatever it measured in this episode is unreliable.
        pendingSinceMs_.reset();
        ++sequence_;
        hangReported_ = false;
    }
    lastTickMs_ = nowMs;
    // No new ping until the previous one is answered or discarded, so the elapsed time covers the
    // whole block.
    if (pendingSinceMs_) return std::nullopt;
    pendingSinceMs_ = nowMs;
    hangReported_ = false;
    return ++sequence_;
}

std::optional<qint64> ResponsivenessDetector::onPong(qint64 sequence, qint64 nowMs) {
    if (paused_ || sequence != sequence_ || !pendingSinceMs_) return std::nullopt;
    const qint64 elapsed = nowMs - *pendingSinceMs_;
    const bool gap = !lastTickMs_ || nowMs - *lastTickMs_ > thresholds_.watcherGapMs;
    pendingSinceMs_.reset();
    // With the default limits and regular ticks, a ping from 0 answered at 12,000 gives 12,000;
    // after a hang report at 30,000 its late answer gives nothing.
    if (!hangReported_ && !gap && elapsed >= thresholds_.stallMs) return elapsed;
    return std::nullopt;
}

std::optional<qint64> ResponsivenessDetector::checkUnrecovered(qint64 nowMs) {
    if (paused_ || hangReported_ || !pendingSinceMs_ || !lastTickMs_ || nowMs - *lastTickMs_ > thresholds_.watcherGapMs)
        return std::nullopt;
    const qint64 waited = nowMs - *pendingSinceMs_;
    if (waited < thresholds_.hangMs) return std::nullopt;
    hangReported_ = true;
    return waited;
}

}  // namespace kestrovan
