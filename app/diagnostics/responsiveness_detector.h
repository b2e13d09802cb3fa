#pragma once

#include <QtGlobal>

#include <optional>

namespace kestrovan {

// Decides, from the watcher's ticks and the UI thread's answers, when the UI thread stalled (an answer
// came late) or hangs (no answer at all). Times are the watcher's stopwatch in milliseconds, handed
// in by the caller. One episode yields at most one report, and none when the watcher itself was held
// up. Starts paused.
struct ResponsivenessThresholds {
    qint64 watcherGapMs = 3'000;  // longer between ticks (or a tick and an answer): the watcher fell behind
    qint64 stallMs = 10'000;      // an answer this late is a stall
    qint64 hangMs = 30'000;       // this long without an answer is an unrecovered hang
};

class ResponsivenessDetector {
public:
    using Thresholds = ResponsivenessThresholds;

    explicit ResponsivenessDetector(Thresholds thresholds = {}) : thresholds_(thresholds) {}

    // Pausing or resuming starts afresh: an answer to an earlier ping no longer counts.
    void setPaused(bool paused);
    // The sequence number of a ping to send now, if any.
    std::optional<qint64> tick(qint64 nowMs);
    // The stall's duration when this answer reveals one.
    std::optional<qint64> onPong(qint64 sequence, qint64 nowMs);
    // The hang's duration the first time the outstanding ping has waited too long.
    std::optional<qint64> checkUnrecovered(qint64 nowMs);

    bool paused() const { return paused_; }
    qint64 sequence() const { return sequence_; }
    bool pingOutstanding() const { return pendingSinceMs_.has_value(); }

private:
    Thresholds thresholds_;
    bool paused_ = true;
    std::optional<qint64> lastTickMs_;
    std::optional<qint64> pendingSinceMs_;
    qint64 sequence_ = 0;
    bool hangReported_ = false;
};

}  // namespace kestrovan
