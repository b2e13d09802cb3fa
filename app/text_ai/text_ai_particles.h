#pragma once

#include "app/models/text_ai_anim.h"
#include "app/models/text_clip_timing.h"
#include "app/text_ai/text_ai_frame_timing.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrovan {

// One particle to draw this frame, in canvas pixels. The painter takes red, green and blue from
// `color` and the alpha from `opacity`.
struct TextAiParticleVisual {
    QString kind;  // "fire", "ember", "weld", "glyph", "arc" … or the emitter's preset name
    QPointF position;
    std::optional<QPointF> tail;  // rain, ember and weld only
    double size = 0;
    uint32_t color = 0xFFFFFFFF;
    double opacity = 1;
    std::optional<QString> glyph;  // one code point, for the glyph kinds
    std::vector<QPointF> points;   // the zigzag of an arc
    bool operator==(const TextAiParticleVisual&) const = default;
};

// Where the animation front is at a moment of the in or out phase; none when no glyph is in transition.
using TextAiFrontFunction =
    std::function<std::optional<QPointF>(TextAiRenderPhase phase, double progress, double phaseTimeMs, double phaseLengthMs)>;

// The particles of every emitter alive at the clip time, emitter by emitter and slot by slot. A pure
// function of its arguments, so frames drawn in any order agree. `slotVisits`, when given, counts the
// emission slots looked at.
std::vector<TextAiParticleVisual> buildTextAiParticleVisuals(const TextAiAnim& spec, const QRectF& textBounds,
                                                             const QSizeF& canvasSize, uint32_t fillColor,
                                                             const TextAiFrontFunction& front,
                                                             const TextClipTiming& timing, double fontPx,
                                                             const TextAiUnitCounts& counts, long* slotVisits = nullptr);

}  // namespace kestrovan
