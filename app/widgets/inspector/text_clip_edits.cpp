/*
 * Turns a choice made in the editor into a new title value; nothing here writes to a project or
 * keeps state between calls. A title can carry its classic animations and an AI animation side by
 * side, and most of the code keeps the second in step with the first. withClassicAnimations
 * compares old and new slots, sends a changed entrance or exit through aiPhaseFromClassic, and
 * swaps the loop behaviour itself. The preset and behaviour mappings are the vocabulary that both
 * paths share. The rest answers questions for display: colour names, which emphasis colours
 * matter, and how long a sequenced phase takes.
 */
#include "app/widgets/inspector/text_clip_edits.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// True when at least one track drives one of the named properties. The match is exact and
// case-sensitive, and a phase without tracks gives false.
bool phaseAnimates(const std::vector<TextAiTrack>& tracks, std::initializer_list<const char*> props) {
    return std::any_of(tracks.begin(), tracks.end(), [&](const TextAiTrack& track) {
        return std::any_of(props.begin(), props.end(), [&](const char* prop) { return track.prop == QLatin1String(prop); });
    });
}

// The loop phase is optional, so it is tested before it is dereferenced; the in and out phases are
// always there to scan.
bool animAnimates(const TextAiAnim& anim, std::initializer_list<const char*> props) {
    return phaseAnimates(anim.inPhase.props, props) || phaseAnimates(anim.outPhase.props, props) ||
           (anim.loop && phaseAnimates(anim.loop->props, props));
}

bool animBehaves(const TextAiAnim& anim, std::initializer_list<const char*> names) {
    return std::any_of(anim.behaviors.begin(), anim.behaviors.end(), [&](const TextAiBehavior& behavior) {
        return std::any_of(names.begin(), names.end(), [&](const char* name) { return behavior.name == QLatin1String(name); });
    });
}

// Asks aiBehaviorForLoop for each name, so the mapping is kept in one place. The kind `none` is
// left out because it maps to an empty name. A new loop kind must be added to this list too, or
// withClassicAnimations will not remove its behaviour when the loop changes.
bool isLoopBehavior(const QString& name) {
    for (TextLoopKind kind : {TextLoopKind::breathe, TextLoopKind::floating, TextLoopKind::pulse, TextLoopKind::wave,
                              TextLoopKind::flicker, TextLoopKind::swing}) {
        if (aiBehaviorForLoop(kind) == name) return true;
    }
    return false;
}

// Recognises exactly what aiPhaseFromClassic writes for `none`. The expression is compared as
// text, so "1.0" or a second track makes the phase count as one with content of its own.
bool isLoneOpacityTrack(const std::vector<TextAiTrack>& tracks) {
    return tracks.size() == 1 && tracks.front().prop == QLatin1String("opacity") && tracks.front().expr == QLatin1String("1");
}

}  // namespace

const std::array<TextPaletteColor, 11>& textEditorPalette() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::array<TextPaletteColor, 11> palette{{
        {"White", 0xFFFFFFFF}, {"Navy", 0xFF0F172A}, {"Black", 0xFF000000}, {"Red", 0xFFEF4444},
        {"Orange", 0xFFF97316}, {"Yellow", 0xFFFACC15}, {"Green", 0xFF22C55E}, {"Cyan", 0xFF6EE7FF},
        {"Blue", 0xFF3B82F6}, {"Violet", 0xFFA78BFA}, {"Pink", 0xFFF472B6},
    }};
    return palette;
}

QString colorName(int64_t argb) {
    // Masking drops the alpha byte, so a half-transparent 0x80EF4444 is still named "Red".
    const int64_t rgb = argb & 0xFFFFFF;
    for (const TextPaletteColor& color : textEditorPalette()) {
        if ((color.argb & 0xFFFFFF) == rgb) return QString::fromLatin1(color.name);
    }
    // Padding to six digits keeps leading zeros: 0xFF00AB12 gives "#00AB12", not "#AB12".
    return QStringLiteral("#") + QStringLiteral("%1").arg(qint64(rgb), 6, 16, QLatin1Char('0')).toUpper();
}

bool usesAccentColors(const TextOverlayData& data) {
    // Without an AI animation the answer is false even for a lowerThird background; the shape
    // counts only together with one.
    if (!data.aiAnim) return false;
    const TextAiAnim& anim = *data.aiAnim;
    return animAnimates(anim, {"accentMix", "backgroundAccentMix"}) ||
           animBehaves(anim, {"caretBlink", "wordHighlightCycle", "karaokeSweep", "markerSweep", "underlineDraw", "wordPulse"}) ||
           (data.style.background && data.style.background->shape == QLatin1String("lowerThird"));
}

bool usesHighlightColor(const TextOverlayData& data) {
    if (!data.aiAnim) return false;
    const TextAiAnim& anim = *data.aiAnim;
    // These three behaviours are in the accent list as well, so a title that has one of them uses
    // both colours.
    return animAnimates(anim, {"highlightProgress"}) || animBehaves(anim, {"caretBlink", "karaokeSweep", "underlineDraw"});
}

QString aiPresetForClassic(TextAnimKind kind, bool isIn) {
    switch (kind) {
    // `none` shares the fade presets. What keeps such a text from fading is the constant opacity
    // track that aiPhaseFromClassic adds, not the preset name.
    case TextAnimKind::none:
    case TextAnimKind::fade: return isIn ? QStringLiteral("fadeIn") : QStringLiteral("fadeOut");
    case TextAnimKind::slide: return isIn ? QStringLiteral("slideIn") : QStringLiteral("slideOut");
    case TextAnimKind::wipe: return isIn ? QStringLiteral("wipeIn") : QStringLiteral("wipeOut");
    case TextAnimKind::zoom: return isIn ? QStringLiteral("pushIn") : QStringLiteral("zoomBlurOut");
    case TextAnimKind::pop: return isIn ? QStringLiteral("popIn") : QStringLiteral("popOut");
    case TextAnimKind::blur: return isIn ? QStringLiteral("blurFadeIn") : QStringLiteral("blurFadeOut");
    case TextAnimKind::typewriter: return isIn ? QStringLiteral("typeOnIn") : QStringLiteral("typeOffOut");
    case TextAnimKind::riseByLine: return isIn ? QStringLiteral("lineFadeIn") : QStringLiteral("lineFadeOut");
    case TextAnimKind::expand: return isIn ? QStringLiteral("trackingIn") : QStringLiteral("trackingOut");
    case TextAnimKind::spin: return isIn ? QStringLiteral("spinIn") : QStringLiteral("spinOut");
    case TextAnimKind::shake: return isIn ? QStringLiteral("slamIn") : QStringLiteral("yankOut");
    case TextAnimKind::glitch: return isIn ? QStringLiteral("glitchIn") : QStringLiteral("glitchOut");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks a case.
    return isIn ? QStringLiteral("fadeIn") : QStringLiteral("fadeOut");
}

QString aiBehaviorForLoop(TextLoopKind kind) {
    switch (kind) {
    // The empty name is no behaviour to play, so withClassicAnimations checks for `none` before it
    // adds one.
    case TextLoopKind::none: return {};
    case TextLoopKind::breathe: return QStringLiteral("breatheSoft");
    case TextLoopKind::floating: return QStringLiteral("floatDrift");
    case TextLoopKind::pulse: return QStringLiteral("heartbeatThump");
    case TextLoopKind::wave: return QStringLiteral("flagRipple");
    case TextLoopKind::flicker: return QStringLiteral("neonFlicker");
    case TextLoopKind::swing: return QStringLiteral("pendulumSwing");
    }
    return {};
}

double loopSpeedFactor(TextLoopSpeed speed) {
    switch (speed) {
    case TextLoopSpeed::slow: return 0.6;
    case TextLoopSpeed::normal: return 1;
    case TextLoopSpeed::fast: return 1.6;
    }
    return 1;
}

TextAiPhaseTiming defaultPhaseTiming(TextAiUnit unit, const std::optional<QString>& preset) {
    switch (unit) {
    case TextAiUnit::word:
        // The preset matters for words only. An absent preset compares unequal to the name and
        // falls through to the general word timing.
        if (preset == QStringLiteral("wordSwapPopIn")) return {400, 160};
        return {333, 220};
    case TextAiUnit::line: return {800, 340};
    default: return {70, 70};
    }
}

TextAiPhase aiPhaseFromClassic(const TextAnimSpec& spec, const TextAiPhase& phase, bool isIn,
                               const std::optional<TextAnimKind>& previousKind) {
    // Only two kinds sequence the text in parts, by line or by character; every other kind moves
    // it as one block.
    const TextAiUnit unit = spec.kind == TextAnimKind::riseByLine   ? TextAiUnit::line
                            : spec.kind == TextAnimKind::typewriter ? TextAiUnit::character
                                                                    : TextAiUnit::block;
    // Existing tracks survive a change of kind unless one of the two branches below replaces or
    // empties them.
    std::vector<TextAiTrack> props = phase.props;
    // `none` discards the phase's own tracks for a single opacity fixed at 1, which keeps the text
    // visible throughout the phase.
    if (spec.kind == TextAnimKind::none) {
        props = {TextAiTrack{QStringLiteral("opacity"), QStringLiteral("1")}};
    } else if (previousKind == TextAnimKind::none && isLoneOpacityTrack(phase.props)) {
        // The track "none" put there would hold the text fully visible through the new entrance or exit.
        props.clear();
    }
    // Timing starts as an explicit clear, because a block has no units to space out. The two
    // sequencing kinds keep a timing the phase already has and fall back to the fixed numbers only
    // when it has none.
    Replacement<TextAiPhaseTiming> timing = clearValue<TextAiPhaseTiming>();
    if (spec.kind == TextAnimKind::typewriter) timing = setValue(phase.timing.value_or(TextAiPhaseTiming{70, 70}));
    if (spec.kind == TextAnimKind::riseByLine) timing = setValue(phase.timing.value_or(TextAiPhaseTiming{800, 340}));
    // The direction is carried over by its number, so the classic direction enum and
    // TextAiDirection must list their values in the same order. Reordering one of them alone would
    // silently turn slides and wipes the wrong way.
    return phase.copyWith({
        .durationMs = spec.durationMs,
        .unit = unit,
        .props = std::move(props),
        .preset = setValue(aiPresetForClassic(spec.kind, isIn)),
        .direction = setValue(TextAiDirection(int(spec.direction))),
        .timing = timing,
    });
}

TextOverlayData withClassicAnimations(const TextOverlayData& data, const TextOverlayAnimations& animations) {
    if (!data.aiAnim) return data.copyWith({.animations = animations});
    const TextOverlayAnimations& current = data.animations;
    TextAiAnim anim = *data.aiAnim;
    // Each slot is carried over only when it really differs. Rewriting an unchanged one would
    // overwrite the preset, unit and timing its AI phase may have been given separately.
    if (!(animations.inAnim == current.inAnim)) {
        anim.inPhase = aiPhaseFromClassic(animations.inAnim, anim.inPhase, true, current.inAnim.kind);
    }
    if (!(animations.outAnim == current.outAnim)) {
        anim.outPhase = aiPhaseFromClassic(animations.outAnim, anim.outPhase, false, current.outAnim.kind);
    }
    if (!(animations.loopAnim == current.loopAnim)) {
        // Drops each behaviour that stands for a classic loop and keeps the others in order. With
        // caretBlink and breatheSoft present, choosing a fast swing leaves caretBlink followed by
        // pendulumSwing at speed 1.6.
        std::vector<TextAiBehavior> behaviors;
        for (const TextAiBehavior& behavior : anim.behaviors) {
            if (!isLoopBehavior(behavior.name)) behaviors.push_back(behavior);
        }
        // For `none` the removal above is the whole edit.
        if (animations.loopAnim.kind != TextLoopKind::none) {
            behaviors.push_back(TextAiBehavior{.name = aiBehaviorForLoop(animations.loopAnim.kind),
                                               .intensity = 1,
                                               .speed = loopSpeedFactor(animations.loopAnim.speed)});
        }
        anim.behaviors = std::move(behaviors);
    }
    return data.copyWith({.animations = animations, .aiAnim = setValue(std::move(anim))});
}

// Changes the two durations directly instead of going through withClassicAnimations, which would
// also replace the AI phase's preset, unit and timing for what is only a change of length.
TextOverlayData withAnimationDuration(const TextOverlayData& data, int durationMs, bool isIn) {
    TextOverlayAnimations animations = data.animations;
    (isIn ? animations.inAnim : animations.outAnim).durationMs = durationMs;
    if (!data.aiAnim) return data.copyWith({.animations = animations});
    TextAiAnim anim = *data.aiAnim;
    (isIn ? anim.inPhase : anim.outPhase).durationMs = durationMs;
    return data.copyWith({.animations = animations, .aiAnim = setValue(std::move(anim))});
}

int countSequenceUnits(const QString& content, TextAiUnit unit) {
    switch (unit) {
    // Empty pieces count, so "a\n\nb" has three lines and empty content has one.
    case TextAiUnit::line: return int(content.split(QLatin1Char('\n')).size());
    // Runs of whitespace, line breaks included, separate words, and empty pieces are skipped, so
    // blank content has no words.
    case TextAiUnit::word: return int(content.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
    default: {
        int count = 0;
        // Walking UCS-4 counts an emoji stored as a surrogate pair once. A code point that trims
        // to nothing is whitespace and is not counted. Block units land here too.
        for (char32_t codePoint : content.toUcs4()) {
            if (!QString::fromUcs4(&codePoint, 1).trimmed().isEmpty()) ++count;
        }
        return count;
    }
    }
}

QString sequenceUnitWord(TextAiUnit unit) {
    switch (unit) {
    case TextAiUnit::word: return QStringLiteral("word");
    case TextAiUnit::line: return QStringLiteral("line");
    default: return QStringLiteral("character");
    }
}

QString sequenceNote(int units, TextAiUnit unit, const TextAiPhaseTiming& timing) {
    // The last unit starts after units - 1 intervals and then needs its own transition. Three
    // units with an interval of 300 and a transition of 200 take (2 × 300 + 200) / 1000 = 0.80
    // seconds. The max keeps zero units from giving a negative wait, and the double avoids integer
    // division.
    const double seconds = (std::max(units - 1, 0) * double(timing.intervalMs) + timing.transitionMs) / 1000;
    return QString::number(units) + QLatin1Char(' ') + sequenceUnitWord(unit) + (units == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" \u00B7 completes in ") + QString::number(seconds, 'f', 2) +
           QStringLiteral(" sec. A shorter overlay cuts off remaining units.");
}

}  // namespace kestrovan
