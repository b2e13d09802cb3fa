/*
 * Overlay repair is checked in two ways: against hand-worked tables, and by running the sweep and
 * the candidate rule on the same lists and requiring identical results. Both repairs change the
 * vector they are given and return a flag, so each helper works on copies and keeps the input for
 * the next comparison. The random test builds many small rows and some longer ones, while the last
 * test covers rows that the sweep hands over to the rule.
 */
#include "app/timeline/timeline_repairs.h"

#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kestrovan {
namespace {

using testkit::overlayClip;

// Keeps the list order, so comparing two results also checks that a repair leaves each overlay at
// its index. The pairs are compared as exact doubles, with no tolerance.
std::vector<std::pair<double, double>> spans(const std::vector<OverlayClip>& clips) {
    std::vector<std::pair<double, double>> out;
    for (const auto& c : clips) out.emplace_back(c.timelineStartMs, c.timelineEndMs);
    return out;
}

// Both repairs on the same list: the sweep must land every overlay where the candidate rule does.
void expectSameRepair(const std::vector<OverlayClip>& clips) {
    // Each repair edits its argument in place, so the second one needs its own untouched copy.
    std::vector<OverlayClip> swept = clips, tried = clips;
    const bool sweptMoved = resolveOverlayOverlaps(swept);
    const bool triedMoved = resolveOverlayOverlapsByCandidates(tried);
    EXPECT_EQ(sweptMoved, triedMoved);
    EXPECT_EQ(spans(swept), spans(tried));
}

TEST(TimelineRepairs, OverlapsMoveToTheNearestFreeStartOfTheirRow) {
    // The expected spans are in input order. In the gap case c wants 4000 with length 1000: after
    // b it would start at 9000, 5000 away, but before b it fits at 2000, only 2000 away. In the
    // first tie b wants 3000: starts 1000 and 5000 are both 2000 away, and 1000 wins.
    struct Case {
        const char* name;
        // The rounded tie relies on 4096 - 2^-42 rounding to 4096 in a double. The starts 0 and
        // 2^-42 then look equally far from 4096, and 0 must win.
        std::vector<OverlayClip> clips;
        // In the zero-length case d is 1500 long. The 2000 ms between 1000 and 3000 would hold it,
        // but z at 2000 leaves two pieces of 1000, so d goes to 6000.
        std::vector<std::pair<double, double>> expected;
    } cases[] = {
        {"a pile at one time stacks end to end",
         {overlayClip("a", 0, 1000, 2000), overlayClip("b", 0, 1000, 3000), overlayClip("c", 0, 1000, 2500)},
         {{1000, 2000}, {2000, 4000}, {4000, 5500}}},
        {"a short one fits before the pile",
         {overlayClip("a", 0, 1000, 2000), overlayClip("b", 0, 1000, 3000), overlayClip("c", 0, 1000, 1500)},
         {{1000, 2000}, {2000, 4000}, {500, 1000}}},
        {"a gap before the run is nearer than its end",
         {overlayClip("a", 0, 0, 1000), overlayClip("b", 0, 3000, 9000), overlayClip("c", 0, 4000, 5000)},
         {{0, 1000}, {3000, 9000}, {2000, 3000}}},
        {"a tie goes to the candidate the rule meets first: the gap's end",
         {overlayClip("a", 0, 2000, 5000), overlayClip("b", 0, 3000, 4000)},
         {{2000, 5000}, {1000, 2000}}},
        {"a tie at time 0 goes to 0",
         {overlayClip("a", 0, 1000, 3000), overlayClip("b", 0, 1500, 2500)},
         {{1000, 3000}, {0, 1000}}},
        {"a tie only in the rounded distance also goes to the candidate met first",
         {overlayClip("a", 0, 1 + std::ldexp(1.0, -42), 10000), overlayClip("b", 0, 4096, 4097)},
         {{1 + std::ldexp(1.0, -42), 10000}, {0, 1}}},
        {"rows do not meet",
         {overlayClip("a", 0, 0, 4000), overlayClip("b", 1, 1000, 2000), overlayClip("c", 0, 1000, 2000)},
         {{0, 4000}, {1000, 2000}, {4000, 5000}}},
        {"a zero-length overlay splits the gap it sits in",
         {overlayClip("a", 0, 0, 1000), overlayClip("z", 0, 2000, 2000), overlayClip("c", 0, 3000, 6000),
          overlayClip("d", 0, 3500, 5000)},
         {{0, 1000}, {2000, 2000}, {3000, 6000}, {6000, 7500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OverlayClip> clips = c.clips;
        // In each case of the table at least one overlay moves, so the flag must be true.
        EXPECT_TRUE(resolveOverlayOverlaps(clips));
        EXPECT_EQ(spans(clips), c.expected);
        // Takes the unrepaired list from the table, since clips has already been changed above.
        expectSameRepair(c.clips);
    }
}

TEST(TimelineRepairs, TheSweepKeepsToTheCandidateRuleOnSmallRows) {
    // A fixed seed with plain modulo instead of a library distribution gives the same rows on each
    // run, so a reported round can be replayed.
    std::mt19937 random(77);
    // A coarse grid makes equal starts, touching ends and ties in distance frequent, and these are
    // the cases where the two repairs could part.
    const double grid[] = {0, 250, 500, 1000, 1500, 2000, 2500, 3000, 4000, 6000};
    const double lengths[] = {0, 250, 500, 750, 1000, 1250, 2000, 3000};
    auto pick = [&](const auto& values) { return values[random() % std::size(values)]; };
    for (int round = 0; round < 4500; ++round) {
        std::vector<OverlayClip> clips;
        // The first 4000 rounds have 2 to 10 overlays, the last 500 have 20 to 59.
        const int count = round < 4000 ? 2 + int(random() % 9) : 20 + int(random() % 40);
        const int rows = 1 + int(random() % 3);
        for (int i = 0; i < count; ++i) {
            double start = pick(grid);
            double length = pick(lengths);
            // Sevenths and elevenths have no exact binary form, so these rounds test that both
            // repairs round alike, since the spans are compared exactly.
            if (round % 4 == 1) start += (random() % 1000) / 7.0;  // times off any grid
            if (round % 4 == 2) length = (random() % 30000) / 11.0;
            // One overlay begins before time 0, where the repairs must still agree.
            if (round % 4 == 3 && i == 0) start = -400;
            // Ids count down while the index goes up, so list order and id order differ. They stay
            // unique within a round, because a repeated id would take the row away from the sweep.
            clips.push_back(overlayClip(QStringLiteral("o%1").arg(count - i), int(random() % rows), start, start + length));
        }
        SCOPED_TRACE(round);
        expectSameRepair(clips);
        // EXPECT does not end the test, so without this a single fault could be reported for
        // thousands of rounds.
        if (HasFailure()) break;
    }
}

TEST(TimelineRepairs, RowsTheSweepDoesNotTakeStillGetRepaired) {
    // An id twice, a reversed clip and one too short to sweep: the rule itself places these rows.
    const std::vector<OverlayClip> clips{overlayClip("a", 0, 0, 2000), overlayClip("a", 0, 500, 1500),
                                         overlayClip("r", 1, 3000, 1000), overlayClip("s", 1, 0, 2000),
                                         overlayClip("t", 2, 0, 1000), overlayClip("u", 2, 500, 500.001)};
    std::vector<OverlayClip> repaired = clips;
    EXPECT_TRUE(resolveOverlayOverlaps(repaired));
    std::vector<OverlayClip> tried = clips;
    // Only the positions are compared here; the returned flag is dropped.
    resolveOverlayOverlapsByCandidates(tried);
    EXPECT_EQ(spans(repaired), spans(tried));
    EXPECT_DOUBLE_EQ(repaired[1].timelineStartMs, 500);  // its own id is no obstacle to it
    // The overlay of 0.001 ms starts inside the one at 0 to 1000 and has no room before it, so it
    // lands on that one's end.
    EXPECT_DOUBLE_EQ(repaired[5].timelineStartMs, 1000);
}

}  // namespace
}  // namespace kestrovan
