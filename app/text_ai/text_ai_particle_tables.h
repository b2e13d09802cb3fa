#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kestrovan {

// How a particle preset generates its particles.
enum class TextAiParticleFamily {
    radialBurst, confetti, sparkle, glyphRain, glyphFloat, fire, ember, smoke, snow, rain, bubble, arc,
    weld, risingIcon, orbit, streak,
};

// One row of the particle preset table: its family, how many particles it emits at a single anchor
// (a burst at once, or a stream over the following 450 ms), and its continuous emission.
struct TextAiParticlePresetRow {
    std::string_view name;
    TextAiParticleFamily family;
    bool streamAtAnchor;             // else a burst
    double loopSpacingBase = 0;      // ms; 0 = no continuous emission
    int loopSpacingMinCount = 0;     // spacing = base / max(count, this); 0 = a fixed spacing
    double lookBackMs = 0;           // how far back continuous slots are replayed
};

inline constexpr std::size_t kTextAiParticlePresetCount = 31;
const std::array<TextAiParticlePresetRow, kTextAiParticlePresetCount>& textAiParticlePresets();
const TextAiParticlePresetRow* textAiParticlePreset(QStringView name);

// Particles at a single anchor for an emitter's count: bursts clamp(count, 4, 60), streams
// clamp(count, 10, 30), arcs clamp(round(count / 6), 2, 6).
int particleAnchorCount(const TextAiParticlePresetRow& preset, int count);
// The continuous spacing in ms, none for a preset that only bursts.
std::optional<double> particleSpacingMs(const TextAiParticlePresetRow& preset, int count);
std::optional<double> particleLookBackMs(const TextAiParticlePresetRow& preset);

// The 21 glyph sets shared by the particles and the scramble property, each a string of code points.
struct TextAiGlyphSet {
    std::string_view name;
    std::u32string_view glyphs;
};
inline constexpr std::size_t kTextAiGlyphSetCount = 21;
const std::array<TextAiGlyphSet, kTextAiGlyphSetCount>& textAiGlyphSets();

// The name when it is one of the 21 sets (exact), else "matrix".
QString normalizeParticleCharset(const std::optional<QString>& name);
// The code points of a set by name, "matrix" for any other name.
std::u32string_view textAiGlyphSetGlyphs(const std::optional<QString>& name);

// The emitter's random numbers: slot j, channel c, seed S (the emitter's own, else the animation
// seed) and emitter index P; in [0, 1).
double particleRandom(double seed, int emitterIndex, double j, double c);
double particleRandomRange(double seed, int emitterIndex, double j, double c, double lo, double hi);

}  // namespace kestrovan
