#pragma once

#include "app/models/text_ai_anim.h"
#include "app/models/text_clip_timing.h"
#include "app/models/text_overlay_data.h"
#include "app/text_ai/text_ai_frame_timing.h"

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include <optional>

class QPainter;

namespace kestrovan {

class TextAiCompiledAnimation;
struct TextAiParticleVisual;
struct AiTextLayout;

// The glyph an in or out phase is working on: among the non-space units, the one whose progress is
// nearest the middle.
struct TextAiAnimationFront {
    int index = 0;
    double progress = 0;
    bool operator==(const TextAiAnimationFront&) const = default;
};

// Everything of one frame the decorations and particles draw from.
struct AiDecorationFrame {
    QSizeF canvasSize;
    const AiTextLayout& layout;
    const TextAiCompiledAnimation& compiled;
    const TextAiAnim& spec;
    const TextOverlayStyle& style;
    double fontPx = 0;
    TextAiFramePhase phase;
    TextClipTiming timing;
};

// None in the loop, for a preset the engine has no entry for, or when no glyph's progress lies
// strictly between 0.02 and 0.98.
std::optional<TextAiAnimationFront> findAnimationFront(const TextAiCompiledAnimation& compiled,
                                                       const TextAiFramePhase& phase, int glyphCount);

// The point a front rides on: through its glyph as the glyph's progress passes the middle. None
// when the layout has no such glyph (whitespace alone).
std::optional<QPointF> frontHeadPoint(const AiTextLayout& layout, const TextAiAnimationFront& front);

// Where the front was at a moment of a phase of this frame's clip, for front-anchored particles.
std::optional<QPointF> frontPointAt(const AiDecorationFrame& frame, TextAiRenderPhase renderPhase, double progress,
                                    double phaseTimeMs);

// The underline, the blinking caret and the phase's beam.
void paintAiDecorations(QPainter& canvas, const AiDecorationFrame& frame);
// The particles of the spec's emitters at this frame.
void paintAiParticles(QPainter& canvas, const AiDecorationFrame& frame);

// One particle by its kind; an unknown kind is a plain dot.
void paintAiParticle(QPainter& canvas, const TextAiParticleVisual& visual, double fontPx);

// Ten-pointed star (five tips, the first straight up), tips at radius `size`, notches at 0.42 × size.
QPainterPath starPath(QPointF centre, double size);
QPainterPath heartPath(QPointF centre, double size);

}  // namespace kestrovan
