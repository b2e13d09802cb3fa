#include "app/diagnostics/responsiveness_detector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrovan {
namespace {

// Drives a detector like the watcher does: a tick every second, answers as the UI thread gives them.
struct DetectorRun {
    ResponsivenessDetector detector;
    std::optional<qint64> lastPing;
    std::vector<qint64> stalls;
    std::vector<std::pair<qint64, qint64>> hangs;  // (when, duration)
    int pings = 0;

    DetectorRun() { detector.setPaused(false); }
    void tickAt(qint64 nowMs) {
        if (const auto sequence = detector.tick(nowMs)) {
            lastPing = *sequence;
            ++pings;
        }
        if (const auto hang = detector.checkUnrecovered(nowMs)) hangs.emplace_back(nowMs, *hang);
    }
    void answerAt(qint64 sequence, qint64 nowMs) {
        if (const auto stall = detector.onPong(sequence, nowMs)) stalls.push_back(*stall);
    }
};

// The UI thread answers every ping at once, except that it is blocked from `blockStartMs` for
// `blockMs`; the ping sent during the block is answered when it ends.
struct BlockCase {
    std::string name;
    qint64 blockStartMs;
    qint64 blockMs;
    std::optional<std::pair<qint64, qint64>> stallRange;
    std::optional<std::pair<qint64, qint64>> hangAtRange;
};

TEST(ResponsivenessDetector, BlockedUiThreadTable) {
    const std::vector<BlockCase> cases = {
        {"12 s stall", 5'300, 12'000, std::pair<qint64, qint64>{11'000, 13'000}, std::nullopt},
        {"8.5 s is no stall", 5'300, 8'500, std::nullopt, std::nullopt},
        {"45 s hang", 5'300, 45'000, std::nullopt, std::pair<qint64, qint64>{29'000, 31'500}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRun run;
        std::optional<qint64> waiting;
        const qint64 blockEnd = c.blockStartMs + c.blockMs;
        qint64 hangAt = -1;
        for (qint64 now = 1'000; now <= 80'000; now += 1'000) {
            // The block ends between two ticks: the waiting ping is answered then.
            if (waiting && now - 1'000 < blockEnd && now >= blockEnd) {
                run.answerAt(*waiting, blockEnd);
                waiting.reset();
            }
            const int before = run.pings;
            run.tickAt(now);
            if (run.pings > before) {
                if (now >= c.blockStartMs && now < blockEnd) waiting = run.lastPing;
                else run.answerAt(*run.lastPing, now + 5);
            }
            if (!run.hangs.empty() && hangAt < 0) hangAt = run.hangs.front().first;
        }
        if (c.stallRange) {
            ASSERT_EQ(run.stalls.size(), 1u);
            EXPECT_GE(run.stalls[0], c.stallRange->first);
            EXPECT_LE(run.stalls[0], c.stallRange->second);
        } else {
            EXPECT_TRUE(run.stalls.empty());
        }
        if (c.hangAtRange) {
            ASSERT_EQ(run.hangs.size(), 1u);
            EXPECT_GE(run.hangs[0].second, 30'000);
            EXPECT_LE(run.hangs[0].second, 30'999);
            const qint64 sinceBlock = hangAt - c.blockStartMs;
            EXPECT_GE(sinceBlock, c.hangAtRange->first);
            EXPECT_LE(sinceBlock, c.hangAtRange->second);
        } else {
            EXPECT_TRUE(run.hangs.empty());
        }
    }
}

TEST(ResponsivenessDetector, AHeldUpWatcherAbandonsTheEpisode) {
    DetectorRun run;
    run.tickAt(1'000);
    const qint64 first = *run.lastPing;
    run.tickAt(2'000);  // still waiting
    EXPECT_EQ(run.pings, 1);
    // The watcher misses its ticks for 4 s: the episode is dropped and a new ping goes out.
    run.tickAt(6'500);
    EXPECT_EQ(run.pings, 2);
    EXPECT_NE(*run.lastPing, first);
    for (qint64 now = 7'500; now <= 20'000; now += 1'000) run.tickAt(now);
    run.answerAt(first, 20'100);  // the old answer counts for nothing
    EXPECT_TRUE(run.stalls.empty());
    EXPECT_TRUE(run.detector.pingOutstanding());
    // An answer that arrives after a gap of the watcher's own is no stall either.
    run.answerAt(*run.lastPing, 24'500);
    EXPECT_TRUE(run.stalls.empty());
    EXPECT_TRUE(run.hangs.empty());
}

TEST(ResponsivenessDetector, PausedSendsNoPingsAndResumingInvalidatesOldAnswers) {
    ResponsivenessDetector detector;
    EXPECT_TRUE(detector.paused());
    EXPECT_FALSE(detector.tick(1'000));
    EXPECT_FALSE(detector.checkUnrecovered(60'000));

    detector.setPaused(false);
    const auto ping = detector.tick(1'000);
    ASSERT_TRUE(ping);
    detector.setPaused(true);
    EXPECT_FALSE(detector.tick(2'000));
    detector.setPaused(false);
    EXPECT_FALSE(detector.onPong(*ping, 15'000));  // a late answer to the ping before the pause
    const auto next = detector.tick(15'100);
    ASSERT_TRUE(next);
    EXPECT_GT(*next, *ping + 1);
    EXPECT_FALSE(detector.onPong(*next, 15'200));
}

TEST(ResponsivenessDetector, AnswerAfterAHangReportsNothing) {
    DetectorRun run;
    run.tickAt(1'000);
    const qint64 ping = *run.lastPing;
    for (qint64 now = 2'000; now <= 40'000; now += 1'000) run.tickAt(now);
    ASSERT_EQ(run.hangs.size(), 1u);
    EXPECT_EQ(run.hangs[0].second, 30'000);
    run.answerAt(ping, 40'500);
    EXPECT_TRUE(run.stalls.empty());
    EXPECT_FALSE(run.detector.pingOutstanding());
}

}  // namespace
}  // namespace kestrovan
