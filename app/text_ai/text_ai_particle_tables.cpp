/*
 * Holds the fixed particle presets and glyph sets and derives emission figures from them. Callers
 * look up a preset by name and pass its row to the functions for anchor count, spacing and
 * look-back, where an empty result means the preset has no such value. Unknown glyph set names
 * fall back to the first set, unknown preset names to null. The random functions keep no state, so
 * the same arguments always give the same number.
 */
#include "app/text_ai/text_ai_particle_tables.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

using PF = TextAiParticleFamily;

// Names are the lookup keys and must stay unique, because the search stops at the first match.
// More rows than kTextAiParticlePresetCount do not compile, so a new row needs the count raised
// with it.
constexpr std::array<TextAiParticlePresetRow, kTextAiParticlePresetCount> kParticlePresetRows{{
    {"burstRadial", PF::radialBurst, false},
    {"confettiFall", PF::confetti, false},
    {"sparkle", PF::sparkle, true, 500, 3, 800},
    {"glyphRain", PF::glyphRain, true, 90, 0, 6000},
    {"glyphFloat", PF::glyphFloat, true, 700, 3, 8000},
    {"fireRise", PF::fire, true, 320, 4, 620},
    {"emberSparks", PF::ember, true, 900, 4, 900},
    {"smokeRise", PF::smoke, true, 1200, 3, 2400},
    {"snowFall", PF::snow, true, 1300, 4, 8000},
    {"rainFall", PF::rain, true, 450, 6, 3000},
    {"bubbleRise", PF::bubble, true, 1000, 4, 4500},
    {"electricArcs", PF::arc, false, 260, 0, 130},
    {"weldSparks", PF::weld, false, 90, 0, 540},
    {"heartFloat", PF::risingIcon, true, 700, 3, 5000},
    {"heartBurst", PF::radialBurst, false},
    {"heartOrbit", PF::orbit, true, 260, 0, 1400},
    {"heartTrail", PF::risingIcon, true, 700, 3, 5000},
    {"starBurst", PF::radialBurst, false},
    {"starOrbit", PF::orbit, true, 260, 0, 1400},
    {"shootingStar", PF::streak, true, 420, 0, 1800},
    {"musicNotesFloat", PF::risingIcon, true, 700, 3, 5000},
    {"arrowPulse", PF::orbit, true, 260, 0, 1400},
    {"checkBurst", PF::radialBurst, false},
    {"questionFloat", PF::risingIcon, true, 700, 3, 5000},
    {"exclamationBurst", PF::radialBurst, false},
    {"likeBurst", PF::radialBurst, false},
    {"emojiReactionFloat", PF::risingIcon, true, 700, 3, 5000},
    {"speedLines", PF::streak, true, 420, 0, 1800},
    {"locationPinPulse", PF::orbit, true, 260, 0, 1400},
    {"routeDots", PF::risingIcon, true, 700, 3, 5000},
    {"planeTrail", PF::streak, true, 420, 0, 1800},
}};

// The first set is the fallback of textAiGlyphSetGlyphs and has to remain "matrix", the name that
// normalizeParticleCharset falls back to. The U prefix stores one code point per element, so an
// emoji counts as a single glyph.
constexpr std::array<TextAiGlyphSet, kTextAiGlyphSetCount> kGlyphSets{{
    {"matrix", U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホ0123456789Zｦｱｳｴｵｶｷｹｺ"},
    {"digits", U"0123456789"},
    {"binary", U"01"},
    {"symbols", U"!<>-_\\/[]{}=+*^?#$%&@~"},
    {"latin", U"ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"hearts", U"♥♡❤❣💕"},
    {"stars", U"✦✧★☆✶·*"},
    {"snow", U"❄❅❆*·"},
    {"music", U"♪♫♩♬♭"},
    {"currency", U"$€£¥¢"},
    {"boom", U"!?*#@✱"},
    {"arrows", U"←→↑↓↗↘➜"},
    {"checks", U"✓✔☑"},
    {"warning", U"!⚠△"},
    {"weather", U"☀☁☂☃"},
    {"travel", U"⌖✈➜◎"},
    {"gaming", U"◆◇▲▼+"},
    {"science", U"∆∑πλΩ"},
    {"sports", U"●○★#"},
    {"celebration", U"✦★*+"},
    {"flowers", U"✿❀❁"},
}};

// Matches the exact name, case included. The pointer refers to the constant table, so it stays
// valid and is not the caller's to free.
const TextAiGlyphSet* glyphSetNamed(const std::optional<QString>& name) {
    if (!name) return nullptr;
    for (const TextAiGlyphSet& set : kGlyphSets) {
        if (*name == QLatin1String(set.name.data(), qsizetype(set.name.size()))) return &set;
    }
    return nullptr;
}

}  // namespace

const std::array<TextAiParticlePresetRow, kTextAiParticlePresetCount>& textAiParticlePresets() { return kParticlePresetRows; }

const TextAiParticlePresetRow* textAiParticlePreset(QStringView name) {
    for (const TextAiParticlePresetRow& row : kParticlePresetRows) {
        if (name == QLatin1String(row.name.data(), qsizetype(row.name.size()))) return &row;
    }
    return nullptr;
}

int particleAnchorCount(const TextAiParticlePresetRow& preset, int count) {
    // Arcs need far fewer anchors: a count of 20 gives 20 / 6, rounded to 3, and a count of 60
    // gives 10, cut to 6.
    if (preset.family == PF::arc) return std::clamp(int(std::round(count / 6.0)), 2, 6);
    return preset.streamAtAnchor ? std::clamp(count, 10, 30) : std::clamp(count, 4, 60);
}

std::optional<double> particleSpacingMs(const TextAiParticlePresetRow& preset, int count) {
    if (preset.loopSpacingBase <= 0) return std::nullopt;
    if (preset.loopSpacingMinCount == 0) return preset.loopSpacingBase;
    // The base is shared among the particles, so a higher count shortens the spacing: a base of
    // 700 with 10 particles gives 70 ms. The minimum count caps the spacing for small counts and
    // keeps the divisor above zero.
    return preset.loopSpacingBase / std::max(count, preset.loopSpacingMinCount);
}

std::optional<double> particleLookBackMs(const TextAiParticlePresetRow& preset) {
    if (preset.lookBackMs <= 0) return std::nullopt;
    return preset.lookBackMs;
}

const std::array<TextAiGlyphSet, kTextAiGlyphSetCount>& textAiGlyphSets() { return kGlyphSets; }

QString normalizeParticleCharset(const std::optional<QString>& name) {
    // The name is dereferenced only after a set was found, which implies that it holds a value.
    return glyphSetNamed(name) ? *name : QStringLiteral("matrix");
}

std::u32string_view textAiGlyphSetGlyphs(const std::optional<QString>& name) {
    const TextAiGlyphSet* set = glyphSetNamed(name);
    return set ? set->glyphs : kGlyphSets[0].glyphs;
}

double particleRandom(double seed, int emitterIndex, double j, double c) {
    // Left to right in double precision, as the seed's look depends on every rounding.
    const double h = seed * 7.13 + emitterIndex * 100003.0 + j * 101 + c * 17 + 0.123;
    const double y = std::sin(h * 127.1) * 43758.5453;
    // The fractional part is taken with floor, so a negative y also gives a non-negative result:
    // -0.25 becomes 0.75.
    return y - std::floor(y);
}

double particleRandomRange(double seed, int emitterIndex, double j, double c, double lo, double hi) {
    // Scales linearly from lo: a random value of 0.25 between 10 and 30 gives 15.
    return lo + particleRandom(seed, emitterIndex, j, c) * (hi - lo);
}

}  // namespace kestrovan
