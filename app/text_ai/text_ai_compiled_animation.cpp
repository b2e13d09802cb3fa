/*
 * Prepares a text animation once and then answers what state a glyph or the whole block has in a
 * given frame. compile caps the spec's lists, derives a seed from the capped spec and turns each
 * phase's tracks into compiled expressions. For each glyph, unitStateAt picks the phase and unit,
 * then layers preset, tracks, behaviours and word swapping in that order. The compiled object is
 * only read after compile, and both state methods build a fresh state on each call.
 */
#include "app/text_ai/text_ai_compiled_animation.h"

#include "app/models/text_ai_preset_names.h"
#include "app/text_ai/text_ai_canonical_json.h"
#include "app/text_ai/text_ai_preset_step.h"
#include "app/text_ai/text_ai_unit_timing.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kestrovan {

namespace {

// A track with an unknown property or an expression that does not compile is dropped and the rest
// still play. Order is kept because a later track replaces an earlier one on the same property.
std::vector<TextAiCompiledTrack> compileTextAiTracks(const std::vector<TextAiTrack>& tracks) {
    std::vector<TextAiCompiledTrack> compiled;
    compiled.reserve(tracks.size());
    for (const TextAiTrack& track : tracks) {
        const auto property = textAiPropertyByName(track.prop);
        if (!property) continue;
        auto expression = tryCompileTextAiExpression(track.expr);
        if (!expression) continue;
        compiled.push_back({*property, std::move(*expression)});
    }
    return compiled;
}

TextAiCompiledPhase compileTextAiPhase(const TextAiPhase& phase, QString presetName, uint32_t animationSeed) {
    TextAiCompiledPhase compiled;
    compiled.unit = phase.unit;
    compiled.tracks = compileTextAiTracks(phase.props);
    compiled.presetName = std::move(presetName);
    compiled.stagger = phase.stagger;
    compiled.direction = phase.direction;
    compiled.order = phase.order;
    // An explicit seed wins; otherwise the phases share the animation's seed.
    compiled.seed = phase.seed ? uint32_t(*phase.seed) : animationSeed;
    compiled.falloff = phase.falloff;
    compiled.timing = phase.timing;
    return compiled;
}

// The tracks in order, each replacing what came before; a non-finite result is stored as 0.
void evaluateTextAiTracks(const std::vector<TextAiCompiledTrack>& tracks, const TextAiExpressionVariables& variables,
                          TextAiUnitState& state) {
    for (const TextAiCompiledTrack& track : tracks) {
        const double value = track.expression.evaluate(variables);
        state.set(track.prop, std::isfinite(value) ? value : 0.0);
    }
}

}  // namespace

uint32_t textAiAnimationSeed(const TextAiAnim& spec) { return textAiStableSeed(spec.toJson()); }

TextAiAnim textAiAnimatedSpec(const TextAiAnim& spec) {
    // Cuts from the end, so the first entries survive.
    const auto capped = [](auto& list, std::size_t most) {
        if (list.size() > most) list.resize(most);
    };
    TextAiAnim animated = spec;
    capped(animated.particles, kTextAiMaxParticleEntries);
    capped(animated.behaviors, kTextAiMaxBehaviors);
    capped(animated.inPhase.props, kTextAiMaxTracksPerPhase);
    capped(animated.outPhase.props, kTextAiMaxTracksPerPhase);
    if (animated.loop) capped(animated.loop->props, kTextAiMaxTracksPerPhase);
    return animated;
}

// A missing or unknown name falls back to fadeIn, so a compiled entrance always has an entrance
// preset.
QString normalizeInPresetName(const std::optional<QString>& name) {
    return name && isTextAiEntranceName(*name) ? *name : QStringLiteral("fadeIn");
}

QString normalizeOutPresetName(const std::optional<QString>& name) {
    return name && isTextAiExitName(*name) ? *name : QStringLiteral("fadeOut");
}

TextAiCompiledAnimation TextAiCompiledAnimation::compile(const TextAiAnim& spec) {
    TextAiCompiledAnimation compiled;
    compiled.spec_ = textAiAnimatedSpec(spec);
    const TextAiAnim& animated = compiled.spec_;
    // Taken from the capped spec, so entries beyond the caps do not influence the seed. Hashing
    // the uncapped spec could give another number.
    compiled.seed_ = textAiAnimationSeed(animated);
    compiled.inPhase_ = compileTextAiPhase(animated.inPhase, normalizeInPresetName(animated.inPhase.preset), compiled.seed_);
    compiled.outPhase_ = compileTextAiPhase(animated.outPhase, normalizeOutPresetName(animated.outPhase.preset), compiled.seed_);
    if (animated.loop) {
        // The loop gets no preset name, stagger, direction or timing; those members keep their
        // defaults.
        TextAiCompiledPhase loop;
        loop.unit = animated.loop->unit;
        loop.tracks = compileTextAiTracks(animated.loop->props);
        loop.order = animated.loop->order;
        loop.seed = animated.loop->seed ? uint32_t(*animated.loop->seed) : compiled.seed_;
        loop.falloff = animated.loop->falloff;
        compiled.loop_ = std::move(loop);
    }
    return compiled;
}

const TextAiCompiledPhase& TextAiCompiledAnimation::phaseFor(TextAiRenderPhase renderPhase) const {
    switch (renderPhase) {
    case TextAiRenderPhase::outPhase: return outPhase_;
    // Without a loop of its own, the animation uses the entrance's unit and tracks here, though
    // unitStateAt leaves out the preset.
    case TextAiRenderPhase::loop: return loop_ ? *loop_ : inPhase_;
    case TextAiRenderPhase::inPhase: break;
    }
    return inPhase_;
}

TextAiUnitState TextAiCompiledAnimation::unitStateAt(const TextAiGlyphUnits& glyph, const TextAiFramePhase& frame,
                                                     const TextAiLayoutMetrics& metrics) const {
    const TextAiCompiledPhase& phase = phaseFor(frame.renderPhase);
    const bool wordSwap = phase.presetName == QStringLiteral("wordSwapPopIn");
    int i = 0;
    int n = 1;
    // Word swapping counts by word whatever unit the phase names. A block keeps i = 0 and n = 1,
    // and the other counts are raised to at least 1.
    switch (wordSwap ? TextAiUnit::word : phase.unit) {
    case TextAiUnit::block: break;
    case TextAiUnit::character: i = glyph.glyphIndex, n = std::max(glyph.glyphCount, 1); break;
    case TextAiUnit::word: i = glyph.wordIndex, n = std::max(glyph.wordCount, 1); break;
    case TextAiUnit::line: i = glyph.lineIndex, n = std::max(glyph.lineCount, 1); break;
    }

    TextAiUnitState state;
    const QString presetName = phase.presetName.value_or(QStringLiteral("fadeIn"));
    if (frame.renderPhase != TextAiRenderPhase::loop) {
        // With a timing the preset follows milliseconds into the phase; without one it follows the
        // phase's progress.
        state = phase.timing ? applyFixedRatePresetStep(n, i, phase, frame.phaseTimeMs)
                             : applyPresetStep(presetName, i, n, phase.stagger, phase.direction, phase.order,
                                               frame.progress, phase.seed, phase.falloff);
    }
    const double t = phase.timing ? fixedRateUnitProgress(phase, i, n, frame.phaseTimeMs)
                                  : trackUnitProgress(i, n, phase.order, phase.seed, phase.stagger, phase.falloff,
                                                      frame.progress);
    // Tracks replace what the preset set, so they must run after it; behaviours come next because
    // they add to the result.
    evaluateTextAiTracks(phase.tracks, {t, double(i), double(n), textAiUnitPosition(i, n)}, state);
    applyBehaviors(spec_.behaviors, state, frame, glyph.glyphIndex, glyph.glyphCount, metrics);
    const auto active = wordSwapActiveIndex(frame, glyph.wordCount);
    // Comes last so that no track or behaviour can make an inactive word visible again.
    if (active && glyph.wordIndex != *active) state.set(TextAiProperty::opacity, 0);
    return state;
}

TextAiUnitState TextAiCompiledAnimation::blockStateAt(const TextAiFramePhase& frame) const {
    const TextAiCompiledPhase& phase = phaseFor(frame.renderPhase);
    TextAiUnitState state;
    // Phases that animate smaller units give an empty state. For block phases only the tracks
    // count, evaluated as unit 0 of 1.
    if (phase.unit != TextAiUnit::block) return state;
    const double t = trackUnitProgress(0, 1, phase.order, phase.seed, phase.stagger, phase.falloff, frame.progress);
    evaluateTextAiTracks(phase.tracks, {t, 0, 1, 0}, state);
    return state;
}

std::optional<int> TextAiCompiledAnimation::wordSwapActiveIndex(const TextAiFramePhase& frame, int wordCount) const {
    // Tests the entrance preset in every phase, so the choice of word also holds during loop and
    // exit.
    if (spec_.inPhase.preset != QStringLiteral("wordSwapPopIn")) return std::nullopt;
    const TextAiCompiledPhase& in = inPhase_;
    const int n = std::max(wordCount, 1);
    // After the entrance, the last word in playing order stays on show.
    if (frame.renderPhase != TextAiRenderPhase::inPhase) return unitAtOrderPosition(n - 1, n, in.order, in.seed);
    if (!in.timing) return activeWordIndexByProgress(n, in.order, in.seed, frame.progress);
    const double interval = textAiPositiveMs(in.timing->intervalMs);
    // With a 200 ms interval, 450 ms gives floor(2.25) = 2, the third word in order. The clamp
    // holds the last word once all have had their turn.
    const double position = std::clamp(std::floor(frame.phaseTimeMs / interval), 0.0, double(n - 1));
    return unitAtOrderPosition(int(position), n, in.order, in.seed);
}

}  // namespace kestrovan
