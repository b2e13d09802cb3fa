/*
 * Builds particle frames for small animation specifications and checks what would be drawn at
 * chosen clip times. The helpers put one text box, canvas and fill into each call, so a test
 * varies just the emitters, the time, the front and the clip length. Particles are born at an
 * anchor, along the loop or on the moving front, and a frame is computed from the clip time alone,
 * so frames may be asked for in any order. The list runs from oldest to newest within an emitter,
 * which is why tests read front() or back(). Further tests cover seeds, colours, glyphs, motion
 * and the number of slots visited.
 */
#include "app/text_ai/text_ai_particles.h"

#include "app/text_ai/text_ai_particle_tables.h"

#include <gtest/gtest.h>

#include <QList>

#include <numeric>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace kestrovan;

namespace {

const QRectF kParticleBounds(400, 300, 600, 100);  // centre (700, 350)
const QSizeF kParticleCanvas(1920, 1080);
constexpr uint32_t kParticleFill = 0xFF336699;
constexpr double kParticleFontPx = 50;  // k = 1
constexpr double kParticleClipMs = 10000;

// Leaves seed, colours, charset and direction unset, so the preset's own defaults apply unless a
// test fills them in.
TextAiParticle emitter(const char* preset, TextAiParticleAt at, int count = 12) {
    TextAiParticle p;
    p.preset = QString::fromLatin1(preset);
    p.at = at;
    p.count = count;
    return p;
}

TextAiAnim particleSpec(std::vector<TextAiParticle> particles) {
    TextAiAnim spec;
    spec.particles = std::move(particles);
    return spec;
}

// The in phase is 500 ms and the exit starts at 9500 ms in a 10 s clip.
std::vector<TextAiParticleVisual> particlesAt(const TextAiAnim& spec, double clipMs, const TextAiFrontFunction& front = {},
                                              long* visits = nullptr, double clipDurationMs = kParticleClipMs) {
    // The 12 in {12, 2, 1} is the glyph count; the cramped entrance further down gets its length
    // from it.
    return buildTextAiParticleVisuals(spec, kParticleBounds, kParticleCanvas, kParticleFill, front, {clipMs, clipDurationMs},
                                      kParticleFontPx, {12, 2, 1}, visits);
}

// A front crossing the text from left to right with the progress; none outside the phases.
std::optional<QPointF> leftToRightFront(TextAiRenderPhase phase, double progress, double, double) {
    // Without a position in the loop phase, no front sparks can be born once the entrance is over.
    if (phase == TextAiRenderPhase::loop) return std::nullopt;
    // The box spans x from 400 to 1000, so progress 0.5 puts the front at x = 700, at the middle
    // height of the text.
    return QPointF(kParticleBounds.left() + progress * kParticleBounds.width(), kParticleBounds.center().y());
}

}  // namespace

TEST(TextAiParticles, NothingToEmitGivesAnEmptyList) {
    EXPECT_TRUE(particlesAt(TextAiAnim{}, 1000).empty());
    // The same valid emitter gives nothing when the clip lasts 0 ms or the canvas is 0 wide, so
    // the empty results come from those inputs and not from the preset.
    const TextAiAnim spec = particleSpec({emitter("confettiFall", TextAiParticleAt::inStart)});
    EXPECT_TRUE(particlesAt(spec, 0, {}, nullptr, 0).empty());
    EXPECT_TRUE(buildTextAiParticleVisuals(spec, kParticleBounds, {0, 1080}, kParticleFill, {}, {0, 1000}, 50, {}).empty());
    EXPECT_TRUE(particlesAt(particleSpec({emitter("noSuchPreset", TextAiParticleAt::inStart)}), 0).empty());
}

TEST(TextAiParticles, ConfettiBurstsFromTheCentreAndFallsForAMomentAndAHalf) {
    const TextAiAnim spec = particleSpec({emitter("confettiFall", TextAiParticleAt::inStart, 12)});
    const auto start = particlesAt(spec, 0);
    // A burst has its full count in the very first frame. At age 0 nothing has moved yet, so the
    // particles all share the centre of the text.
    ASSERT_EQ(start.size(), 12u);
    for (const auto& v : start) {
        EXPECT_EQ(v.kind, QString("confettiFall"));
        EXPECT_EQ(v.position, kParticleBounds.center());
        EXPECT_FALSE(v.tail || v.glyph);
        EXPECT_TRUE(v.points.empty());
        EXPECT_EQ(v.opacity, 1);
    }
    const auto later = particlesAt(spec, 1000);
    ASSERT_EQ(later.size(), 12u);
    for (const auto& v : later) EXPECT_GT(v.position.y(), kParticleBounds.center().y());  // falling, with gravity
    // The lifetime is 1400 ms with an open end: a particle aged 1399 ms is drawn and one aged
    // exactly 1400 ms is not.
    EXPECT_EQ(particlesAt(spec, 1399).size(), 12u);
    EXPECT_TRUE(particlesAt(spec, 1400).empty());
}

TEST(TextAiParticles, StreamsSpreadTheirParticlesOverTheNext450Ms) {
    // The requested count is limited to 10 to 30 particles, so 1 gives 10 and 40 gives 30.
    for (const auto& [count, expected] : {std::pair{1, 10u}, std::pair{40, 30u}}) {
        const TextAiAnim spec = particleSpec({emitter("bubbleRise", TextAiParticleAt::inStart, count)});
        const auto first = particlesAt(spec, 0);
        ASSERT_GE(first.size(), 1u);
        EXPECT_LT(first.size(), expected);
        // By 450 ms the last particle of the stream has been born and the first is still alive, so
        // the full count shows in one frame.
        EXPECT_EQ(particlesAt(spec, 450).size(), expected);
    }
}

TEST(TextAiParticles, ArcsAtAnAnchorAreShortZigzags) {
    for (const auto& [count, expected] : {std::pair{12, 2u}, std::pair{40, 6u}}) {
        // The inEnd anchor is the end of the entrance at 500 ms, hence nothing at 499. Count 12
        // gives 2 arcs and count 40 gives 6.
        const TextAiAnim spec = particleSpec({emitter("electricArcs", TextAiParticleAt::inEnd, count)});
        EXPECT_TRUE(particlesAt(spec, 499).empty());
        const auto arcs = particlesAt(spec, 600);
        ASSERT_EQ(arcs.size(), expected);
        for (const auto& arc : arcs) {
            EXPECT_EQ(arc.kind, QString("arc"));
            EXPECT_GE(arc.points.size(), 8u);
            EXPECT_LE(arc.points.size(), 12u);
            EXPECT_EQ(arc.points.size() % 2, 0u);
            // An arc's position is the last point of its zigzag, so the two must be kept in step
            // when the points change.
            EXPECT_EQ(arc.position, arc.points.back());
            EXPECT_EQ(arc.color, 0xFF9FE0FFu);
        }
        // 630 is 500 + 130, the first moment at which the arcs have expired.
        EXPECT_TRUE(particlesAt(spec, 630).empty());  // 130 ms each
    }
}

TEST(TextAiParticles, WeldSparksBurstAtAnAnchorAndStreamInTheLoop) {
    // The same preset draws differently by anchor: a burst keeps the preset name as its kind and
    // has no tail, while the loop emits the kind weld with a tail and its own colour.
    const auto burst = particlesAt(particleSpec({emitter("weldSparks", TextAiParticleAt::inStart, 8)}), 100);
    ASSERT_EQ(burst.size(), 8u);
    for (const auto& v : burst) {
        EXPECT_EQ(v.kind, QString("weldSparks"));
        EXPECT_FALSE(v.tail);
    }
    // Loop slots start at 500 ms and follow every 90 ms, so 770 ms is exactly the birth of slot 3.
    const auto loop = particlesAt(particleSpec({emitter("weldSparks", TextAiParticleAt::loop)}), 500 + 90 * 3);
    ASSERT_FALSE(loop.empty());
    for (const auto& v : loop) {
        EXPECT_EQ(v.kind, QString("weld"));
        ASSERT_TRUE(v.tail);
        EXPECT_EQ(v.color, 0xFFFFE9A8u);
    }
    // The newest spark is born this very frame at the text centre.
    EXPECT_EQ(loop.back().position, kParticleBounds.center());
}

TEST(TextAiParticles, LoopEmissionRunsBetweenTheEntranceAndTheExit) {
    const TextAiAnim snow = particleSpec({emitter("snowFall", TextAiParticleAt::loop)});
    EXPECT_TRUE(particlesAt(snow, 499).empty());
    // The loop opens at the end of the entrance with that instant included: slot 0 is born at 500
    // ms.
    EXPECT_FALSE(particlesAt(snow, 500).empty());
    // Born before the exit, alive in it; nothing new after 9500, only the oldest expire.
    const auto inExit = particlesAt(snow, 9800);
    EXPECT_FALSE(inExit.empty());
    // With births stopped at 9500 ms, the number alive can fall or stay the same during the exit,
    // but not grow.
    EXPECT_LE(inExit.size(), particlesAt(snow, 9500).size());
    EXPECT_NE(inExit.back(), particlesAt(snow, 9500).back());  // the newest has moved on
    // A burst-only preset never loops; a clip whose exit starts before the entrance ends has no loop.
    EXPECT_TRUE(particlesAt(particleSpec({emitter("starBurst", TextAiParticleAt::loop)}), 3000).empty());
    TextAiAnim cramped = snow;
    // The entrance takes (12 - 1) * 400 + 160 = 4560 ms, longer than the whole clip of 4000 ms, so
    // no time is left for a loop.
    cramped.inPhase.timing = TextAiPhaseTiming{400, 160};
    cramped.inPhase.unit = TextAiUnit::character;  // 12 glyphs: 4560 ms
    EXPECT_TRUE(particlesAt(cramped, 4000, {}, nullptr, 4000).empty());
}

TEST(TextAiParticles, FrontSparksFollowTheFrontAndFadeInTheHold) {
    const TextAiAnim spec = particleSpec({emitter("sparkle", TextAiParticleAt::inFront)});
    long visits = 0;
    const auto during = particlesAt(spec, 400, leftToRightFront, &visits);
    // Without this check the loop over the kinds would pass on an empty frame.
    ASSERT_FALSE(during.empty());
    EXPECT_LE(visits, 11);
    for (const auto& v : during) EXPECT_EQ(v.kind, QString("weld"));
    // Nothing without a front, and all gone 540 ms after the entrance ended.
    EXPECT_TRUE(particlesAt(spec, 400, [](auto...) { return std::optional<QPointF>(); }).empty());
    // Sparks get 540 ms after the entrance ends at 500 ms; at 1040 ms exactly the frame is already
    // empty.
    EXPECT_TRUE(particlesAt(spec, 500 + 540, leftToRightFront).empty());

    TextAiParticle hearts = emitter("heartTrail", TextAiParticleAt::inFront);
    const auto heartFrames = particlesAt(particleSpec({hearts}), 1030, leftToRightFront);
    for (const auto& v : heartFrames) EXPECT_EQ(v.kind, QString("heartTrail"));
    EXPECT_TRUE(particlesAt(particleSpec({hearts}), 1040, leftToRightFront).empty());  // hearts outlive 540 ms but vanish
}

TEST(TextAiParticles, TheSameInputsGiveTheSameFramesInAnyOrder) {
    // The four emitters cover two loops, an anchor and the front, with a direction and a second
    // colour set, so that many paths are compared at once.
    TextAiParticle glyphs = emitter("glyphFloat", TextAiParticleAt::loop, 40);
    glyphs.direction = TextAiDirection::left;
    TextAiParticle fire = emitter("fireRise", TextAiParticleAt::loop, 20);
    fire.secondaryColor = 0xFF00FF00;
    const TextAiAnim spec = particleSpec({glyphs, fire, emitter("confettiFall", TextAiParticleAt::inEnd),
                                          emitter("sparkle", TextAiParticleAt::inFront)});
    std::vector<double> times;
    // Steps of 333 ms give 31 frames, from 0 to 9990 ms, reaching into the entrance, the loop and
    // the exit.
    for (double t = 0; t < 10000; t += 333) times.push_back(t);
    std::vector<std::vector<TextAiParticleVisual>> forwards;
    for (double t : times) forwards.push_back(particlesAt(spec, t, leftToRightFront));
    std::vector<std::size_t> order(times.size());
    std::iota(order.begin(), order.end(), 0);
    std::reverse(order.begin(), order.end());
    // Frames must be exactly equal, not merely close. State carried from one call to the next
    // would show up when the times run backwards.
    for (std::size_t i : order) EXPECT_EQ(particlesAt(spec, times[i], leftToRightFront), forwards[i]);
    // The fixed generator seed keeps the shuffled order the same in repeated runs with one
    // standard library.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (std::size_t i : order) EXPECT_EQ(particlesAt(spec, times[i], leftToRightFront), forwards[i]);
}

TEST(TextAiParticles, SeedsReshuffleUnlessTheEmitterHasItsOwn) {
    TextAiParticle own = emitter("starBurst", TextAiParticleAt::inStart);
    own.seed = 42;
    // The unknown preset draws nothing but still takes index 0, so heartBurst has index 1 and the
    // seeded starBurst index 2.
    const TextAiAnim spec = particleSpec({emitter("noSuchPreset", TextAiParticleAt::inStart),
                                          emitter("heartBurst", TextAiParticleAt::inStart), own});
    TextAiAnim changed = spec;
    // A longer entrance leaves bursts at the clip start where they are in time. What changes is
    // the specification, from which emitters without a seed get their numbers.
    changed.inPhase.durationMs = 900;
    const auto a = particlesAt(spec, 300);
    const auto b = particlesAt(changed, 300);
    // Two bursts of 12 make 24; the list follows emitter order, so the first 12 belong to
    // heartBurst and the rest to the emitter with seed 42.
    ASSERT_EQ(a.size(), 24u);
    ASSERT_EQ(b.size(), 24u);
    EXPECT_NE(std::vector(a.begin(), a.begin() + 12), std::vector(b.begin(), b.begin() + 12));
    EXPECT_EQ(std::vector(a.begin() + 12, a.end()), std::vector(b.begin() + 12, b.end()));
    // The skipped emitter still counts: moving the seeded one to index 1 changes its numbers.
    const auto moved = particlesAt(particleSpec({emitter("heartBurst", TextAiParticleAt::inStart), own}), 300);
    EXPECT_NE(std::vector(moved.begin() + 12, moved.end()), std::vector(a.begin() + 12, a.end()));
}

TEST(TextAiParticles, ColoursComeFromTheEmitterThePaletteOrTheFill) {
    // Needs at least one particle at time t, because front() on an empty vector is undefined.
    auto firstColour = [](TextAiParticle p, double t) { return particlesAt(particleSpec({p}), t).front().color; };
    // Three sources without an emitter colour: emberSparks and fireRise start with a colour of
    // their own, and heartBurst takes the fill.
    EXPECT_EQ(firstColour(emitter("emberSparks", TextAiParticleAt::inStart), 0), 0xFFFFCF6Eu);
    EXPECT_EQ(firstColour(emitter("heartBurst", TextAiParticleAt::inStart), 0), kParticleFill);
    EXPECT_EQ(firstColour(emitter("fireRise", TextAiParticleAt::inStart), 0), 0xFFFFF3B0u);
    TextAiParticle coloured = emitter("emberSparks", TextAiParticleAt::inStart);
    // The emitter's colour wins over the preset's, and its alpha of 0x80 is passed on unchanged.
    coloured.color = 0x80123456;
    EXPECT_EQ(firstColour(coloured, 0), 0x80123456u);
    coloured.secondaryColor = 0xFF00FF00;
    std::set<uint32_t> both;
    for (const auto& v : particlesAt(particleSpec({coloured}), 450)) both.insert(v.color);
    // With a second colour set, particles take one of the two and nothing from the preset's
    // palette. The set comparison also demands that both occur.
    EXPECT_EQ(both, (std::set<uint32_t>{0x80123456u, 0xFF00FF00u}));
}

TEST(TextAiParticles, GlyphsComeFromTheNamedSet) {
    auto glyphsOf = [](TextAiParticle p) {
        std::set<QString> glyphs;
        // Nine frames from 600 to 8600 ms are pooled, so that more glyphs are seen than one frame
        // would show.
        for (double t = 600; t < 9000; t += 1000)
            for (const auto& v : particlesAt(particleSpec({p}), t)) glyphs.insert(v.glyph.value_or("none"));
        return glyphs;
    };
    TextAiParticle arrows = emitter("glyphFloat", TextAiParticleAt::loop, 20);
    arrows.charset = "arrows";
    const std::u32string_view arrowSet = U"←→↑↓↗↘➜";
    for (const QString& g : glyphsOf(arrows)) {
        // toUcs4 joins surrogate pairs, so a glyph counts as one code point. A particle without a
        // glyph would arrive here as "none", which has four, and fail the size check.
        const auto ucs4 = g.toUcs4();
        ASSERT_EQ(ucs4.size(), 1);
        EXPECT_NE(arrowSet.find(char32_t(ucs4[0])), std::u32string_view::npos);
    }
    // Without a charset, glyphFloat draws from the hearts set.
    const std::u32string_view hearts = textAiGlyphSetGlyphs(QString("hearts"));
    for (const QString& g : glyphsOf(emitter("glyphFloat", TextAiParticleAt::loop, 20)))
        EXPECT_NE(hearts.find(char32_t(g.toUcs4()[0])), std::u32string_view::npos);
    TextAiParticle unlisted = emitter("glyphRain", TextAiParticleAt::loop, 20);
    // A name missing from the table falls back to matrix.
    unlisted.charset = "klingon";
    const std::u32string_view matrix = textAiGlyphSetGlyphs(QString("matrix"));
    for (const QString& g : glyphsOf(unlisted)) EXPECT_NE(matrix.find(char32_t(g.toUcs4()[0])), std::u32string_view::npos);
}

TEST(TextAiParticles, GlyphRainFallsInColumns) {
    // Count 1 is raised to 4 columns, each 1920 / 4 = 480 px wide, and count 40 is cut to 24
    // columns of 80 px.
    for (const auto& [count, columns] : {std::pair{1, 4}, std::pair{40, 24}}) {
        const TextAiAnim spec = particleSpec({emitter("glyphRain", TextAiParticleAt::loop, count)});
        const double width = kParticleCanvas.width() / columns;
        std::set<int> used;
        // Sampling at 500 + 90j hits a birth each time, up to 500 + 9000 = 9500 ms. That makes
        // back() the newborn drop, before it has moved.
        for (int j = 0; j <= 100; ++j) {  // births up to the exit at 9500 ms
            // In the frame of its birth a drop sits at its column's centre, give or take 5 px.
            const auto visuals = particlesAt(spec, 500 + 90.0 * j);
            ASSERT_FALSE(visuals.empty());
            const double x = visuals.back().position.x();
            // The shift of 5 px is far below half the narrowest column, 40 px, so rounding down
            // still finds the right column.
            const double column = std::floor(x / width);
            EXPECT_LE(std::abs(x - (column + 0.5) * width), 5.0 + 1e-9) << count;
            used.insert(int(column));
        }
        // The 101 drops must between them reach each column; a hash that favoured some columns
        // would leave gaps.
        EXPECT_EQ(int(used.size()), columns) << count;
    }
}

TEST(TextAiParticles, SlotVisitsStayBounded) {
    long visits = 0;
    particlesAt(particleSpec({emitter("burstRadial", TextAiParticleAt::inStart, 40)}), 100, {}, &visits);
    // A burst looks at one slot per particle.
    EXPECT_EQ(visits, 40);
    // Resetting keeps one case's count out of the next.
    visits = 0;
    particlesAt(particleSpec({emitter("glyphFloat", TextAiParticleAt::loop, 40)}), 9000, {}, &visits);
    // The band is narrow on both sides: too few visits could miss particles that are still alive,
    // too many would mean scanning slots that expired long ago.
    EXPECT_GE(visits, 455);
    EXPECT_LE(visits, 462);
    visits = 0;
    particlesAt(particleSpec({emitter("sparkle", TextAiParticleAt::inFront)}), 499, leftToRightFront, &visits);
    EXPECT_LE(visits, 11);
}

TEST(TextAiParticles, AnUpDirectionDriftsSparklesUpUnderDrag) {
    TextAiParticle still = emitter("sparkle", TextAiParticleAt::inStart, 10);
    still.seed = 5;  // the same numbers for both, though the specifications differ
    TextAiParticle rising = still;
    rising.direction = TextAiDirection::up;
    const auto a = particlesAt(particleSpec({still}), 100);
    const auto b = particlesAt(particleSpec({rising}), 100);
    // Equal sizes and equal random numbers let particle 0 of one frame be compared with particle 0
    // of the other.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    // 0.75m px/s at speed 1, slowed by 0.96 per 16.6667 ms of age.
    const double age = 0.1;
    // 0.75 * 50 px gives 37.5 px/s, so 3.75 px after 0.1 s; drag over six steps, 0.96^6 = 0.783,
    // leaves about 2.94 px. Up means a smaller y, so the rising particle is the one subtracted.
    EXPECT_NEAR(a[0].position.y() - b[0].position.y(), 37.5 * age * std::pow(0.96, 100 / 16.6667), 1e-9);
}

TEST(TextAiParticles, OrbitsFollowTheClipTimeAroundTheirEllipse) {
    TextAiParticle orbit = emitter("heartOrbit", TextAiParticleAt::loop);
    orbit.spread = 0.5;
    orbit.speed = 2;  // as stored, unclamped here
    const auto visuals = particlesAt(particleSpec({orbit}), 3000);
    ASSERT_FALSE(visuals.empty());
    // Slots every 260 ms from 500 ms; the oldest alive (under 1400 ms) is slot 5.
    const double theta = (3000.0 / 900 + 5 * 2.399) * 2;
    const QPointF centre = kParticleBounds.center();
    // Slot 5 is born at 1800 ms and is 1200 ms old, while slot 4 has reached 1460 ms and is gone.
    // With spread 0.5 the radii are 600 * 0.705 = 423 px and 100 * 0.9 = 90 px.
    EXPECT_NEAR(visuals[0].position.x(), centre.x() + 600 * (0.58 + 0.125) * std::cos(theta), 1e-9);
    EXPECT_NEAR(visuals[0].position.y(), centre.y() + 100 * (0.7 + 0.2) * std::sin(theta), 1e-9);
    EXPECT_EQ(visuals[0].kind, QString("heartOrbit"));
}
