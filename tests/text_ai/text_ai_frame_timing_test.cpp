/*
 * Checks how a clip's time is mapped to a render phase, a progress and a phase time. First the
 * clip is divided into an entrance, a middle and an exit; then a moment is placed in one of them.
 * Without a loop the middle holds the finished entrance, and with one it repeats by its mode.
 * Phases have either a plain duration or a length that follows from the number of characters,
 * words or lines.
 */
#include "app/text_ai/text_ai_frame_timing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

TextAiAnim frameTimingSpec(const char* json) { return TextAiAnim::fromJson(ordered_json::parse(json)); }

// Phases must match exactly; the numbers may differ by 1e-9, since they come from divisions. The
// label tells which table case failed.
void expectFramePhase(const TextAiFramePhase& actual, TextAiRenderPhase phase, double progress, double clipTimeMs,
                      double phaseTimeMs, const std::string& label) {
    EXPECT_EQ(actual.renderPhase, phase) << label;
    EXPECT_NEAR(actual.progress, progress, 1e-9) << label;
    EXPECT_NEAR(actual.clipTimeMs, clipTimeMs, 1e-9) << label;
    EXPECT_NEAR(actual.phaseTimeMs, phaseTimeMs, 1e-9) << label;
}

}  // namespace

TEST(TextAiFrameTiming, ClassicWindowsKeepAMiddleAndScaleShortClips) {
    const TextAiAnim spec;  // in 500, out 500, no timing
    // The three numbers are the entrance length, the exit length and the exit's start: 4000 - 500
    // = 3500.
    EXPECT_EQ(TextAiPhaseWindows::forClip(spec, {0, 4000}, {}), (TextAiPhaseWindows{500, 500, 3500}));
    // 500 + 500 does not leave enough of a 1000 ms clip, so both are scaled to a sixth of it and
    // together take a third, which keeps two thirds for the middle.
    const auto shortClip = TextAiPhaseWindows::forClip(spec, {0, 1000}, {});
    EXPECT_NEAR(shortClip.inLengthMs, 166.6667, 1e-3);
    EXPECT_NEAR(shortClip.outLengthMs, 166.6667, 1e-3);
    EXPECT_NEAR(shortClip.outStartMs, 833.3333, 1e-3);

    using P = TextAiRenderPhase;
    // From 500 to 3500 ms the entrance stays at progress 1 with its phase time held at 500 while
    // the clip time runs on. The moment 3500 already belongs to the exit. Times outside the clip
    // are clamped, so 9000 reads as 4000 and -300 as 0.
    struct Case {
        double t;
        P phase;
        double progress, clipTime, phaseTime;
    } cases[] = {{0, P::inPhase, 0, 0, 0},         {250, P::inPhase, 0.5, 250, 250},
                 {500, P::inPhase, 1, 500, 500},   {2000, P::inPhase, 1, 2000, 500},
                 {3500, P::outPhase, 0, 3500, 0},  {3750, P::outPhase, 0.5, 3750, 250},
                 {4000, P::outPhase, 1, 4000, 500}, {9000, P::outPhase, 1, 4000, 500},
                 {-300, P::inPhase, 0, 0, 0}};
    for (const auto& c : cases)
        expectFramePhase(textAiFramePhaseAt(spec, {c.t, 4000}, {}), c.phase, c.progress, c.clipTime, c.phaseTime,
                         "T " + std::to_string(c.t));
}

TEST(TextAiFrameTiming, AClipOfNoLengthShowsTheEnteredState) {
    const TextAiAnim spec = frameTimingSpec(R"({"loop": {}})");
    // Even a specification with a loop shows the finished entrance here, for moments before, at
    // and after the start.
    for (double t : {-5.0, 0.0, 300.0}) {
        expectFramePhase(textAiFramePhaseAt(spec, {t, 0}, {}), TextAiRenderPhase::inPhase, 1, 0, 0, "zero");
        expectFramePhase(textAiFramePhaseAt(spec, {t, -100}, {}), TextAiRenderPhase::inPhase, 1, 0, 0, "negative");
    }
}

TEST(TextAiFrameTiming, FixedRatePhasesLastUntilTheirLastUnitEnds) {
    const TextAiUnitCounts tenGlyphs{.chars = 10, .words = 2, .lines = 1};
    const TextAiAnim spec = frameTimingSpec(
        R"({"in": {"unit": "char", "timing": {"mode": "fixedRate", "intervalMs": 400, "transitionMs": 160}}})");
    // The tenth glyph starts after nine intervals and then needs its transition: 9 * 400 + 160 =
    // 3760.
    EXPECT_EQ(textAiPhaseLengthMs(spec.inPhase, tenGlyphs), 3760);
    EXPECT_EQ(textAiPhaseLengthMs(spec.outPhase, tenGlyphs), 500);
    // 3760 + 500 does not fit 4000: the exit goes, the entrance stays whole.
    EXPECT_EQ(TextAiPhaseWindows::forClip(spec, {0, 4000}, tenGlyphs), (TextAiPhaseWindows{3760, 0, 4000}));
    // With the exit gone, the last moment still shows the finished entrance, its phase time held
    // at 3760.
    expectFramePhase(textAiFramePhaseAt(spec, {3999, 4000}, tenGlyphs), TextAiRenderPhase::inPhase, 1, 3999, 3760,
                     "hold");
    // 3760 + 500 = 4260 fits into 5000, so neither phase is changed and 740 ms are left between
    // them.
    EXPECT_EQ(TextAiPhaseWindows::forClip(spec, {0, 5000}, tenGlyphs), (TextAiPhaseWindows{3760, 500, 4500}));

    // The word swap counts words whatever its unit.
    const TextAiAnim swap = frameTimingSpec(
        R"({"in": {"preset": "wordSwapPopIn", "unit": "char", "timing": {"mode": "fixedRate"}}})");
    // Two words give one interval and one transition, 560 ms, although the unit says char; the ten
    // glyphs would give 3760.
    EXPECT_EQ(textAiPhaseLengthMs(swap.inPhase, tenGlyphs), 400 + 160);
    // Counts below 1 count as 1; the block is one unit.
    EXPECT_EQ(textAiPhaseLengthMs(spec.inPhase, {}), 160);
    TextAiPhase block = spec.inPhase;
    block.unit = TextAiUnit::block;
    EXPECT_EQ(textAiPhaseLengthMs(block, tenGlyphs), 160);
    TextAiPhase lines = spec.inPhase;
    lines.unit = TextAiUnit::line;
    // Three lines give 2 * 400 + 160 = 960.
    EXPECT_EQ(textAiPhaseLengthMs(lines, {.chars = 10, .words = 2, .lines = 3}), 960);
}

TEST(TextAiFrameTiming, AFixedRateEntranceLongerThanTheClipNeverFinishes) {
    const TextAiAnim spec = frameTimingSpec(
        R"({"in": {"unit": "char", "timing": {"mode": "fixedRate", "intervalMs": 400, "transitionMs": 160}},
            "loop": {}})");
    // The entrance needs 3760 ms but the clip has 3000, so the progress ends near 0.798 and
    // neither the loop nor the exit gets a turn.
    const TextAiUnitCounts counts{.chars = 10};
    for (double t : {0.0, 1000.0, 2000.0, 3000.0}) {
        expectFramePhase(textAiFramePhaseAt(spec, {t, 3000}, counts), TextAiRenderPhase::inPhase, t / 3760, t, t,
                         std::to_string(t));
    }
}

TEST(TextAiFrameTiming, TheLoopRunsBetweenEntranceAndExitByItsMode) {
    // At 3000 ms the loop has run for 2500 ms, or 1.25 periods. wrap keeps the fraction 0.25;
    // pingPong goes up and back within one period, so a quarter of it gives 0.5; hold stays at 1
    // after the first period.
    struct Case {
        const char* mode;
        double progress;
    } cases[] = {{"wrap", 0.25}, {"pingPong", 0.5}, {"hold", 1}};
    for (const auto& c : cases) {
        const TextAiAnim spec = frameTimingSpec(
            (std::string(R"({"loop": {"periodMs": 2000, "loopMode": ")") + c.mode + R"("}})").c_str());
        expectFramePhase(textAiFramePhaseAt(spec, {3000, 10000}, {}), TextAiRenderPhase::loop, c.progress, 3000, 2500,
                         c.mode);
        // The loop starts exactly where the entrance ends and is cut wherever the exit begins.
        expectFramePhase(textAiFramePhaseAt(spec, {500, 10000}, {}), TextAiRenderPhase::loop, 0, 500, 0, c.mode);
        // The exit begins at 10000 - 500 = 9500, even when that falls in the middle of a period.
        EXPECT_EQ(textAiFramePhaseAt(spec, {9500, 10000}, {}).renderPhase, TextAiRenderPhase::outPhase) << c.mode;
    }
    const TextAiAnim wrap = frameTimingSpec(R"({"loop": {"periodMs": 2000}})");
    // 1999 of 2000 ms gives 0.9995, and one millisecond later the progress is back at 0 and does
    // not touch 1.
    EXPECT_NEAR(textAiFramePhaseAt(wrap, {2499, 10000}, {}).progress, 0.9995, 1e-12);
    EXPECT_EQ(textAiFramePhaseAt(wrap, {2500, 10000}, {}).progress, 0);
    const TextAiAnim pingPong = frameTimingSpec(R"({"loop": {"periodMs": 2000, "loopMode": "pingPong"}})");
    // 1500 ms into the loop is three quarters of the period, on the way back down: 2 * (1 - 0.75)
    // = 0.5.
    EXPECT_NEAR(textAiFramePhaseAt(pingPong, {2000, 10000}, {}).progress, 0.5, 1e-12);

    // A period built in code as 0 counts as 1 ms.
    TextAiAnim zero = wrap;
    zero.loop->periodMs = 0;
    // 500.25 ms after the entrance, a period of 1 ms leaves the fraction 0.25, where dividing by 0
    // would give no usable progress.
    const auto phase = textAiFramePhaseAt(zero, {1000.25, 10000}, {});
    EXPECT_EQ(phase.renderPhase, TextAiRenderPhase::loop);
    EXPECT_NEAR(phase.progress, 0.25, 1e-9);
}
