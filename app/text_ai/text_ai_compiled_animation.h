#pragma once

#include "app/models/text_ai_anim.h"
#include "app/text_ai/text_ai_behaviors.h"
#include "app/text_ai/text_ai_expression.h"
#include "app/text_ai/text_ai_frame_timing.h"
#include "app/text_ai/text_ai_unit_state.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

// What one title animates at most. A specification from a project file or the AI service may list
// any number of particle entries, behaviours and tracks, and each of them costs on every frame; the
// entries past these counts are kept in the document but never animated.
inline constexpr std::size_t kTextAiMaxParticleEntries = 6;
inline constexpr std::size_t kTextAiMaxBehaviors = 8;
inline constexpr std::size_t kTextAiMaxTracksPerPhase = 24;

// The part of a specification that is animated: its first particle entries, behaviours and tracks of
// each phase and of the loop, within the counts above; a specification within them comes back unchanged.
TextAiAnim textAiAnimatedSpec(const TextAiAnim& spec);

// A property track whose name was resolved to its slot and whose expression compiled.
struct TextAiCompiledTrack {
    TextAiProperty prop = TextAiProperty::opacity;
    TextAiCompiledExpression expression;
};

// One phase ready for painting. The loop has no preset, stagger, direction or timing.
struct TextAiCompiledPhase {
    TextAiUnit unit = TextAiUnit::block;
    std::vector<TextAiCompiledTrack> tracks;
    std::optional<QString> presetName;  // normalised, for the in and out phases
    std::optional<double> stagger;
    std::optional<TextAiDirection> direction;
    TextAiOrder order = TextAiOrder::forward;
    uint32_t seed = 0;  // the phase's own seed, else the animation seed
    std::optional<TextAiFalloff> falloff;
    std::optional<TextAiPhaseTiming> timing;
};

// The three unit pairs of one drawn glyph: among the non-blank glyphs, the words and the lines.
struct TextAiGlyphUnits {
    int glyphIndex = 0;
    int glyphCount = 1;
    int wordIndex = 0;
    int wordCount = 1;
    int lineIndex = 0;
    int lineCount = 1;
};

// A specification compiled once per specification object: tracks parsed, preset names normalised and
// the seed that makes every random choice a function of the specification alone.
class TextAiCompiledAnimation {
public:
    using CompiledPhase = TextAiCompiledPhase;
    using CompiledTrack = TextAiCompiledTrack;

    // Never fails: tracks naming an unknown property or holding a bad expression are left out, and so
    // is whatever lies past the animated counts (textAiAnimatedSpec).
    static TextAiCompiledAnimation compile(const TextAiAnim& spec);

    // The animated part of the compiled specification: what every frame of it draws from.
    const TextAiAnim& spec() const { return spec_; }
    uint32_t seed() const { return seed_; }
    const TextAiCompiledPhase& inPhase() const { return inPhase_; }
    const TextAiCompiledPhase& outPhase() const { return outPhase_; }
    const std::optional<TextAiCompiledPhase>& loop() const { return loop_; }

    // The state of one glyph: the preset's base values, then the tracks, the behaviours and the word-swap mask.
    TextAiUnitState unitStateAt(const TextAiGlyphUnits& glyph, const TextAiFramePhase& frame,
                                const TextAiLayoutMetrics& metrics) const;
    // The state of the text block as a whole: the tracks alone, and only for a block phase.
    TextAiUnitState blockStateAt(const TextAiFramePhase& frame) const;
    // The word on show when the in phase is the word swap as written; none otherwise.
    std::optional<int> wordSwapActiveIndex(const TextAiFramePhase& frame, int wordCount) const;
    // The compiled phase that a render phase draws with.
    const TextAiCompiledPhase& phaseFor(TextAiRenderPhase renderPhase) const;

private:
    TextAiAnim spec_;
    uint32_t seed_ = 0;
    TextAiCompiledPhase inPhase_;
    TextAiCompiledPhase outPhase_;
    std::optional<TextAiCompiledPhase> loop_;
};

// The animation seed of a specification: the stable seed of its JSON form.
uint32_t textAiAnimationSeed(const TextAiAnim& spec);

// A name the preset table holds: the name itself when it is one of the entrance (exit) names,
// matched exactly, else the role's fade.
QString normalizeInPresetName(const std::optional<QString>& name);
QString normalizeOutPresetName(const std::optional<QString>& name);

}  // namespace kestrovan
