/*
 * Checks the lookup tables behind the particle emitters: glyph sets by name, preset rows with
 * their counts, spacings and look-backs, and the hash that supplies random numbers. The particle
 * builder's frames depend on these values, so a changed row or hash constant changes what is
 * drawn. Lookups are exact: an unknown charset falls back to matrix, while an unknown preset gives
 * a null pointer.
 */
#include "app/text_ai/text_ai_particle_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace kestrovan;

TEST(TextAiParticleTables, GlyphSetsHoldTheirCodePoints) {
    struct Count {
        const char* name;
        std::size_t glyphs;
    } counts[] = {{"matrix", 50}, {"digits", 10}, {"binary", 2}, {"symbols", 22}, {"latin", 26}, {"hearts", 5},
                  {"stars", 7},   {"snow", 5},    {"music", 5},  {"currency", 5}, {"boom", 6},  {"arrows", 7},
                  {"checks", 3},  {"warning", 3}, {"weather", 4}, {"travel", 4},  {"gaming", 5}, {"science", 5},
                  {"sports", 4},  {"celebration", 4}, {"flowers", 3}};
    ASSERT_EQ(textAiGlyphSets().size(), std::size(counts));
    for (std::size_t s = 0; s < std::size(counts); ++s) {
        // Rows are compared by position, so the order of the sets is fixed as well as their sizes.
        EXPECT_EQ(textAiGlyphSets()[s].name, counts[s].name);
        EXPECT_EQ(textAiGlyphSets()[s].glyphs.size(), counts[s].glyphs) << counts[s].name;
    }
    const std::u32string_view symbols = textAiGlyphSetGlyphs(QString("symbols"));
    EXPECT_EQ(std::count(symbols.begin(), symbols.end(), U'\\'), 1);
    // This heart lies above U+FFFF; the sets hold whole code points, so it counts as one glyph.
    EXPECT_EQ(textAiGlyphSetGlyphs(QString("hearts")).back(), U'\U0001F495');
    EXPECT_EQ(textAiGlyphSetGlyphs(QString("nope")), textAiGlyphSetGlyphs(QString("matrix")));
}

TEST(TextAiParticleTables, CharsetsNormaliseToAListedName) {
    EXPECT_EQ(normalizeParticleCharset(QString("arrows")), QString("arrows"));
    EXPECT_EQ(normalizeParticleCharset(QString("Arrows")), QString("matrix"));
    EXPECT_EQ(normalizeParticleCharset(QString("")), QString("matrix"));
    EXPECT_EQ(normalizeParticleCharset(std::nullopt), QString("matrix"));
}

TEST(TextAiParticleTables, PresetRowsGiveCountsSpacingsAndLookBacks) {
    EXPECT_EQ(textAiParticlePresets().size(), 31u);
    std::set<std::string_view> names;
    for (const auto& row : textAiParticlePresets()) names.insert(row.name);
    // A set drops repeats, so 31 entries here mean that no two rows share a name.
    EXPECT_EQ(names.size(), 31u);

    const auto& sparkle = *textAiParticlePreset(u"sparkle");
    // Counts outside the preset's range are pulled in: 1 becomes 10 and 40 becomes 30.
    EXPECT_EQ(particleAnchorCount(sparkle, 1), 10);
    EXPECT_EQ(particleAnchorCount(sparkle, 40), 30);
    // Both spacings fit 500 ms divided by the count, with 1 treated as 3: 500 / 40 = 12.5.
    EXPECT_NEAR(*particleSpacingMs(sparkle, 1), 500.0 / 3, 1e-12);
    EXPECT_NEAR(*particleSpacingMs(sparkle, 40), 12.5, 1e-12);
    EXPECT_EQ(particleLookBackMs(sparkle), 800);
    const auto& arcs = *textAiParticlePreset(u"electricArcs");
    EXPECT_EQ(particleAnchorCount(arcs, 12), 2);
    EXPECT_EQ(particleAnchorCount(arcs, 15), 3);  // 2.5 rounds away from zero
    // 40 / 6 would round to 7, so the result 6 shows the upper limit.
    EXPECT_EQ(particleAnchorCount(arcs, 40), 6);
    EXPECT_EQ(particleSpacingMs(arcs, 12), 260);
    const auto& burst = *textAiParticlePreset(u"confettiFall");
    EXPECT_EQ(particleAnchorCount(burst, 1), 4);
    EXPECT_EQ(particleAnchorCount(burst, 12), 12);
    // A burst-only preset has no spacing and no look-back, which is why both come back empty.
    EXPECT_FALSE(particleSpacingMs(burst, 12));
    EXPECT_FALSE(particleLookBackMs(burst));
    // These two keep 90 ms even at count 40, where sparkle's spacing shrinks.
    EXPECT_EQ(particleSpacingMs(*textAiParticlePreset(u"glyphRain"), 40), 90);
    EXPECT_EQ(particleSpacingMs(*textAiParticlePreset(u"weldSparks"), 40), 90);
    EXPECT_EQ(textAiParticlePreset(u"SPARKLE"), nullptr);
}

TEST(TextAiParticleTables, RandomNumbersHashSeedEmitterSlotAndChannel) {
    // The seed contributes 21393765937.66; channel 1 adds 17 and the constant 0.123.
    const double h = 3000528182.0 * 7.13 + 0 * 100003.0 + 0 * 101 + 1 * 17 + 0.123;
    EXPECT_NEAR(h, 21393765954.783, 1e-3);
    EXPECT_NEAR(particleRandom(3000528182.0, 0, 0, 1), 0.25484454, 1e-8);
    EXPECT_NE(particleRandom(3000528182.0, 1, 0, 1), particleRandom(3000528182.0, 0, 0, 1));
    // The range form scales the same random number: 10 + r * (20 - 10).
    EXPECT_EQ(particleRandomRange(5, 2, 3, 4, 10, 20), 10 + particleRandom(5, 2, 3, 4) * 10);
}
