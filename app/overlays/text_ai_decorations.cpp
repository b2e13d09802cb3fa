/*
 * Paints what surrounds animated text in one frame: a breathing underline, a blinking caret, the
 * beam of an in or out phase, and particles. The beam and the front-anchored particles share one
 * idea of where the animation stands: a front glyph is picked by its progress, then turned into a
 * point on the layout. The beam is drawn at that point directly, while particles are first built
 * as a list of visuals, with a callback that looks up the front at other moments, and then painted
 * in turn. Style and kind strings choose the shapes. No frame state is kept between calls.
 */
#include "app/overlays/text_ai_decorations.h"

#include "app/models/text_overlay_fonts.h"
#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/text_ai/text_ai_particles.h"
#include "app/text_ai/text_ai_presets.h"
#include "app/text_ai/text_ai_unit_timing.h"
#include "app/overlays/text_ai_layout.h"
#include "app/overlays/text_overlay_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

// Stands in when a beam names no colour. The top byte is the alpha, so the fallback is opaque.
constexpr uint32_t kAiBeamDefaultColor = 0xFF39FF14;
constexpr uint32_t kAiDecorationAccent = 0xFF22D3EE;

// Replaces the alpha instead of scaling it: a half transparent colour passed with 0.55 comes out
// at 0.55. The colour is taken by value, so the caller's copy keeps its own alpha.
QColor decorationAlpha(QColor c, double alpha) {
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

bool hasAiBehavior(const TextAiAnim& spec, const QString& name) {
    return std::any_of(spec.behaviors.begin(), spec.behaviors.end(), [&](const TextAiBehavior& b) { return b.name == name; });
}

// The result points into the spec and must not outlive it. The loop phase yields null, so a beam
// shows up in the in and out phases alone.
const TextAiBeam* frameBeam(const TextAiAnim& spec, TextAiRenderPhase phase) {
    if (phase == TextAiRenderPhase::inPhase && spec.inPhase.beam) return &*spec.inPhase.beam;
    if (phase == TextAiRenderPhase::outPhase && spec.outPhase.beam) return &*spec.outPhase.beam;
    return nullptr;
}

// Searches from the end so that trailing whitespace is passed over: for "Hi  " this is the "i".
// Null when the text is whitespace alone.
const AiGlyphUnit* lastGlyph(const AiTextLayout& layout) {
    for (auto it = layout.units.rbegin(); it != layout.units.rend(); ++it) {
        if (!it->isSpace) return &*it;
    }
    return nullptr;
}

// A drawing blurred as a whole, as a mask filter blurs what it paints.
void paintMaskBlurred(QPainter& canvas, const QRectF& bounds, double sigma, const std::function<void(QPainter&)>& draw) {
    // A Gaussian blur has all but faded three sigmas out, so the offscreen area grows by that much
    // plus two units of slack; a sigma of 20 gives 62 on each side. With less, the blur would end
    // in a hard edge.
    const double reach = 3 * sigma + 2;
    if (const auto layer = renderOffscreen(canvas, bounds.adjusted(-reach, -reach, reach, reach), sigma, std::nullopt, draw)) {
        compositeOffscreen(canvas, *layer, 1);
    }
}

// Qt's own default is a square cap, which adds half the pen width at both ends. The flat default
// here ends a line exactly on its end points unless the caller asks for a round cap.
QPen decorationPen(const QColor& c, double width, Qt::PenCapStyle cap = Qt::FlatCap) {
    QPen pen(c, width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Draws a beam's style up to its head glow; false for a style it does not know.
bool paintBeamStyle(QPainter& canvas, const QString& style, const QColor& c, QPointF H, const AiDecorationFrame& frame) {
    const double em = frame.fontPx;
    if (style == QLatin1String("laser")) {
        // The ray enters from just above the top edge, at 85 percent of the canvas width, so its
        // source stays out of sight.
        const QPointF S(0.85 * frame.canvasSize.width(), -6);
        QLinearGradient gradient(S, H);
        // Transparent at the source, full colour at 65 percent of the way and white at the head,
        // so the ray seems to heat up towards the text.
        gradient.setColorAt(0, decorationAlpha(c, 0));
        gradient.setColorAt(0.65, c);
        gradient.setColorAt(1, Qt::white);
        const QPen pen(QBrush(gradient), 0.08 * em);
        // The head may lie to the left of the source, which would give the rectangle a negative
        // width; normalizing it keeps the offscreen area valid. The margin added for the blur also
        // covers half the pen width.
        paintMaskBlurred(canvas, QRectF(S, H).normalized(), 0.2 * em, [=](QPainter& p) {
            p.setPen(pen);
            p.drawLine(S, H);
        });
        return true;
    }
    // The shapes from here on are fills without an outline; the magnifier sets its own pens again.
    canvas.setPen(Qt::NoPen);
    if (style == QLatin1String("scanBar")) {
        // Follows the head sideways but is centred on the text block in height, so it sweeps every
        // line at once. A block 100 high gets a bar 280 high, reaching 140 above and below the
        // middle.
        const QRectF bar(H.x() - 0.18 * em, frame.layout.bounds.center().y() - 1.4 * frame.layout.blockHeight, 0.36 * em,
                         2.8 * frame.layout.blockHeight);
        QLinearGradient gradient(QPointF(bar.left(), bar.center().y()), QPointF(bar.right(), bar.center().y()));
        gradient.setColorAt(0, decorationAlpha(c, 0));
        gradient.setColorAt(0.5, decorationAlpha(c, 0.55));
        gradient.setColorAt(1, decorationAlpha(c, 0));
        canvas.fillRect(bar, gradient);
        return true;
    }
    if (style == QLatin1String("caret")) {
        canvas.setBrush(c);
        // Sits a little to the right of the head. At a font size of 100 it covers 8.5 to 15.5
        // units beyond the head and is 105 high, centred on it.
        canvas.drawRoundedRect(QRectF(H.x() + 0.12 * em - 0.035 * em, H.y() - 0.525 * em, 0.07 * em, 1.05 * em), 0.03 * em,
                               0.03 * em);
        return true;
    }
    // These five styles share one drawing, a rounded tip above and to the right of the head. The
    // list is static so that it is built once and not on each frame.
    static const QStringList tips{"marker", "penNib", "brush", "chalk", "stamp"};
    if (tips.contains(style)) {
        const QPointF centre = H + QPointF(0.18 * em, -0.24 * em);
        canvas.setBrush(c);
        canvas.drawRoundedRect(QRectF(centre.x() - 0.21 * em, centre.y() - 0.12 * em, 0.42 * em, 0.24 * em), 0.06 * em,
                               0.06 * em);
        return true;
    }
    if (style == QLatin1String("spotlight")) {
        QPainterPath cone;
        cone.moveTo(H);
        cone.lineTo(H + QPointF(-1.4 * em, -1.8 * em));
        cone.lineTo(H + QPointF(1.4 * em, -1.8 * em));
        cone.closeSubpath();
        // The gradient ends at 1.8 font sizes above the head, the same height as the open side of
        // the cone, so the light has faded fully where the shape stops.
        QLinearGradient gradient(H, H - QPointF(0, 1.8 * em));
        gradient.setColorAt(0, decorationAlpha(c, 0.45));
        gradient.setColorAt(1, decorationAlpha(c, 0));
        canvas.fillPath(cone, gradient);
        return true;
    }
    if (style == QLatin1String("magnifier")) {
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(decorationPen(c, 0.07 * em));
        canvas.drawEllipse(H, 0.42 * em, 0.42 * em);
        canvas.setPen(decorationPen(c, 0.09 * em));
        // The handle starts on the rim of the lens: 0.3 across and 0.3 down is about 0.424 from
        // the centre, against a radius of 0.42. Changing the radius means moving this point too.
        canvas.drawLine(H + QPointF(0.3 * em, 0.3 * em), H + QPointF(0.68 * em, 0.68 * em));
        return true;
    }
    // The caller takes false as a sign to leave out the head glow as well, so an unknown style
    // draws nothing at all.
    return false;
}

}  // namespace

// The shapes are given in multiples of the particle's size around its position, with y pointing
// down, so at(0, -1) is one size above it. The font size is used just for the rain, bubble, ember,
// weld and arc details that should keep step with the text instead of the particle.
void paintAiParticle(QPainter& canvas, const TextAiParticleVisual& v, double em) {
    // Building from an RGB value ignores its alpha byte and starts out opaque; the opacity on the
    // next line alone decides the transparency.
    QColor C = QColor::fromRgb(static_cast<QRgb>(v.color));
    C.setAlphaF(float(std::clamp(v.opacity, 0.0, 1.0)));
    const QPointF p = v.position;
    // Kinds that stretch between two points use the tail as the far end. Without one, both ends
    // fall on the position.
    const QPointF q = v.tail.value_or(p);
    const double s = v.size;
    const QString& kind = v.kind;
    const auto at = [&](double x, double y) { return p + QPointF(x * s, y * s); };
    const auto dot = [&](QPointF centre, double radius) {
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(C);
        canvas.drawEllipse(centre, radius, radius);
    };
    const auto ring = [&](double radius, double width) {
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(decorationPen(C, width));
        canvas.drawEllipse(p, radius, radius);
    };
    const auto strokePath = [&](const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::FlatCap) {
        canvas.strokePath(path, decorationPen(C, width, cap));
    };
    const auto line = [&](QPointF a, QPointF b, double width, Qt::PenCapStyle cap = Qt::FlatCap) {
        QPainterPath path(a);
        path.lineTo(b);
        strokePath(path, width, cap);
    };
    const auto radialFill = [&](const QRectF& oval, double r) {
        QRadialGradient gradient(p, r);
        gradient.setColorAt(0, C);
        gradient.setColorAt(1, decorationAlpha(C, 0));
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(gradient);
        canvas.drawEllipse(oval);
    };

    // The branches change pen, brush and sometimes the composition mode. Restoring at the end
    // keeps additive blending from leaking into the next particle.
    canvas.save();
    if (kind == QLatin1String("glyph")) {
        // The floor of 0.5 keeps the font size above zero for a vanishing particle. The paragraph
        // width of 1e6 below leaves no reason to wrap the glyph.
        const TextOverlayTextStyle style =
            textOverlayFontStyle(QStringLiteral("jetbrainsMono"), static_cast<int64_t>(C.rgba()), 500, false, std::max(s, 0.5));
        const auto paragraph = layoutTextParagraph(v.glyph.value_or(QStringLiteral("•")), style, TextOverlayAlign::left, 1e6);
        // Moves the paragraph so that its middle, not its top left corner, falls on the particle's
        // position.
        const QPointF origin = p - QPointF(paragraph->width / 2, paragraph->height / 2);
        const double sigma = shadowSigma(0.5 * s);
        const double reach = 3 * sigma + 2;
        const auto draw = [&](QPainter& target, const QBrush& brush) {
            target.save();
            target.translate(origin);
            for (const QPainterPath& piece : paragraph->glyphPieces) target.fillPath(piece, brush);
            target.restore();
        };
        // The shadow is laid down first so that the sharp glyph lands on top of it. Its area is
        // the glyph's ink grown by the reach of the blur.
        if (sigma > 0) {
            const QRectF ink = paragraph->inkBounds.translated(origin).adjusted(-reach, -reach, reach, reach);
            if (const auto shadow = renderOffscreen(canvas, ink, sigma, C, [&](QPainter& t) { draw(t, Qt::black); })) {
                compositeOffscreen(canvas, *shadow, 1);
            }
        }
        draw(canvas, C);
    } else if (kind == QLatin1String("fire")) {
        const double r = std::max(0.5, s);
        // Adds the colours, so overlapping flames brighten each other instead of covering one
        // another.
        canvas.setCompositionMode(QPainter::CompositionMode_Plus);
        radialFill(QRectF(QPointF(p.x() - r, p.y() - 1.9 * r), QPointF(p.x() + r, p.y() + 1.9 * r)), r);
    } else if (kind == QLatin1String("ember") || kind == QLatin1String("weld")) {
        canvas.setCompositionMode(QPainter::CompositionMode_Plus);
        const QPen pen = decorationPen(C, s, Qt::RoundCap);
        // The rectangle between the ends has no height or width for a level or upright streak.
        // Growing it by the pen width leaves room for the round caps.
        paintMaskBlurred(canvas, QRectF(p, q).normalized().adjusted(-s, -s, s, s), 0.1 * em, [=](QPainter& t) {
            t.setPen(pen);
            t.drawLine(p, q);
        });
    } else if (kind == QLatin1String("smoke")) {
        const double r = std::max(0.5, s);
        radialFill(QRectF(p.x() - r, p.y() - r, 2 * r, 2 * r), r);
    } else if (kind == QLatin1String("rain")) {
        line(p, q, 0.02 * em);
    } else if (kind == QLatin1String("bubble")) {
        ring(s, 0.024 * em);
    } else if (kind == QLatin1String("arc")) {
        // A single point makes no line, so fewer than two points draw nothing.
        if (v.points.size() >= 2) {
            QPainterPath path(v.points.front());
            for (std::size_t i = 1; i < v.points.size(); ++i) path.lineTo(v.points[i]);
            const QPen pen = decorationPen(C, s);
            paintMaskBlurred(canvas, path.boundingRect().adjusted(-s, -s, s, s), 0.16 * em, [=](QPainter& t) {
                t.strokePath(path, pen);
            });
        }
    } else if (kind == QLatin1String("heartFloat") || kind == QLatin1String("heartBurst") ||
               kind == QLatin1String("heartOrbit") || kind == QLatin1String("heartTrail")) {
        canvas.fillPath(heartPath(p, s), C);
    } else if (kind == QLatin1String("starBurst") || kind == QLatin1String("starOrbit") ||
               kind == QLatin1String("shootingStar")) {
        canvas.fillPath(starPath(p, s), C);
        // The shooting star drags a line five sizes to the left and two up: at size 10 it ends 50
        // left and 20 above. The floor of 1 keeps strokes from thinning out on small particles;
        // 0.35 times 2 would be 0.7.
        if (kind == QLatin1String("shootingStar")) line(p, at(-5, -2), std::max(1.0, 0.35 * s));
    } else if (kind == QLatin1String("musicNotesFloat")) {
        dot(p, 0.42 * s);
        line(at(0.35, 0), at(0.35, -1.7), std::max(1.0, 0.22 * s));
    } else if (kind == QLatin1String("arrowPulse")) {
        QPainterPath arrow(at(-1, -0.55));
        arrow.lineTo(at(1, 0));
        arrow.lineTo(at(-1, 0.55));
        arrow.closeSubpath();
        canvas.fillPath(arrow, C);
    } else if (kind == QLatin1String("checkBurst")) {
        QPainterPath check(at(-1, 0));
        check.lineTo(at(-0.2, 1));
        check.lineTo(at(1, -1));
        strokePath(check, std::max(1.0, 0.28 * s), Qt::RoundCap);
    } else if (kind == QLatin1String("questionFloat")) {
        QPainterPath mark(at(-0.55, -0.55));
        // The hook takes two curves, over the top and back to the middle, then a short stem; the
        // dot below it is a separate fill.
        mark.quadTo(at(0, -1.25), at(0.55, -0.55));
        mark.quadTo(at(0.5, 0), at(0, 0.18));
        mark.lineTo(at(0, 0.45));
        strokePath(mark, std::max(1.0, 0.28 * s), Qt::RoundCap);
        dot(at(0, 0.92), 0.16 * s);
    } else if (kind == QLatin1String("exclamationBurst")) {
        line(at(0, -1), at(0, 0.35), std::max(1.0, 0.35 * s), Qt::RoundCap);
        dot(at(0, 0.9), 0.18 * s);
    } else if (kind == QLatin1String("likeBurst")) {
        QPainterPath thumb(at(-1, 0.75));
        thumb.lineTo(at(-1, -0.25));
        thumb.lineTo(at(-0.25, -0.25));
        thumb.lineTo(at(0, -1));
        thumb.quadTo(at(0.45, -1.1), at(0.35, -0.25));
        thumb.lineTo(at(1, -0.25));
        thumb.lineTo(at(0.72, 0.75));
        thumb.closeSubpath();
        canvas.fillPath(thumb, C);
    } else if (kind == QLatin1String("emojiReactionFloat")) {
        ring(s, std::max(1.0, 0.16 * s));
        dot(at(-0.35, -0.2), 0.1 * s);
        dot(at(0.35, -0.2), 0.1 * s);
        QPainterPath mouth(at(-0.45, 0.25));
        mouth.quadTo(at(0, 0.72), at(0.45, 0.25));
        strokePath(mouth, std::max(1.0, 0.14 * s), Qt::RoundCap);
    } else if (kind == QLatin1String("speedLines") || kind == QLatin1String("planeTrail")) {
        line(p, at(-10, 0), std::max(1.0, s));
    } else if (kind == QLatin1String("locationPinPulse")) {
        ring(s, std::max(1.0, 0.22 * s));
        dot(p, 0.25 * s);
    } else if (kind == QLatin1String("routeDots")) {
        dot(p, std::max(1.0, 0.42 * s));
    } else {
        dot(p, std::max(0.5, s));
    }
    canvas.restore();
}

std::optional<TextAiAnimationFront> findAnimationFront(const TextAiCompiledAnimation& compiled,
                                                       const TextAiFramePhase& phase, int glyphCount) {
    if (phase.renderPhase == TextAiRenderPhase::loop || glyphCount <= 0) return std::nullopt;
    const TextAiCompiledPhase& compiledPhase = compiled.phaseFor(phase.renderPhase);
    const TextAiPresetDefinition* preset = textAiPresetDefinition(compiledPhase.presetName.value_or(QString()));
    if (!preset) return std::nullopt;
    std::optional<TextAiAnimationFront> front;
    for (int i = 0; i < glyphCount; ++i) {
        // A phase with its own timing reads the time in milliseconds, any other reads the overall
        // progress. A caller therefore has to fill both fields of the phase.
        const double progress =
            compiledPhase.timing
                ? fixedRateUnitProgress(compiledPhase, i, glyphCount, phase.phaseTimeMs)
                : staggeredUnitProgress(preset->overlap, preset->order, i, glyphCount, compiledPhase.stagger,
                                        compiledPhase.falloff, compiledPhase.order, phase.progress, compiledPhase.seed);
        // Written as a negation so that a progress that is not a number is skipped too.
        if (!(progress > 0.02 && progress < 0.98)) continue;
        // The strict comparison keeps the earlier glyph when two are equally near the middle.
        if (!front || std::abs(progress - 0.5) < std::abs(front->progress - 0.5)) front = TextAiAnimationFront{i, progress};
    }
    return front;
}

// The index counts non-space units, so spaces are stepped over without being counted: in "a b"
// index 1 is the "b". The point crosses the glyph from left to right; with a centre at 100, a
// width of 40 and a progress of 0.25 it is at 90.
std::optional<QPointF> frontHeadPoint(const AiTextLayout& layout, const TextAiAnimationFront& front) {
    int seen = 0;
    for (const AiGlyphUnit& unit : layout.units) {
        if (unit.isSpace) continue;
        if (seen++ == front.index) return QPointF(unit.center.x() + (front.progress - 0.5) * unit.width, unit.center.y());
    }
    return std::nullopt;
}

std::optional<QPointF> frontPointAt(const AiDecorationFrame& frame, TextAiRenderPhase renderPhase, double progress,
                                    double phaseTimeMs) {
    // Takes the clip time from the current frame, while phase, progress and phase time come from
    // the caller, so a particle can ask about an earlier moment.
    const TextAiFramePhase phase{renderPhase, progress, frame.phase.clipTimeMs, phaseTimeMs};
    const auto front = findAnimationFront(frame.compiled, phase, frame.layout.charCount);
    if (!front) return std::nullopt;
    return frontHeadPoint(frame.layout, *front);
}

void paintAiDecorations(QPainter& canvas, const AiDecorationFrame& frame) {
    const bool underline = hasAiBehavior(frame.spec, QStringLiteral("underlineDraw"));
    const bool caret = hasAiBehavior(frame.spec, QStringLiteral("caretBlink"));
    const TextAiBeam* beam = frameBeam(frame.spec, frame.phase.renderPhase);
    if (!beam && !underline && !caret) return;
    const double em = frame.fontPx;
    const double t = frame.phase.clipTimeMs;
    const QColor accent = argbColor(frame.style.accentColor.value_or(kAiDecorationAccent));
    const QRectF& bounds = frame.layout.bounds;

    canvas.save();
    canvas.setPen(Qt::NoPen);
    if (underline && frame.phase.renderPhase != TextAiRenderPhase::outPhase) {
        // Swings between 0 and 1 about every 5.2 seconds, starting from 0.5. The left end stays
        // put and the right end moves, so the line grows to the full text width and shrinks away
        // again.
        const double g = std::clamp(std::sin(t / 1000 * 1.2) * 0.5 + 0.5, 0.0, 1.0);
        canvas.setBrush(accent);
        canvas.drawRoundedRect(QRectF(bounds.left(), bounds.bottom() + 0.08 * em, bounds.width() * g, std::max(2.0, 0.07 * em)),
                               0.04 * em, 0.04 * em);
    }
    // Visible in even half seconds and hidden in odd ones: at 1200 ms the quotient is 2, so it
    // shows. A beam in the current phase takes its place.
    if (caret && !beam && static_cast<long long>(std::floor(t / 500)) % 2 == 0) {
        if (const AiGlyphUnit* u = lastGlyph(frame.layout)) {
            const QPointF centre = u->center + QPointF(u->width / 2 + 0.08 * em, 0);
            const double w = std::max(2.0, 0.07 * em);
            canvas.setBrush(accent);
            canvas.drawRoundedRect(QRectF(centre.x() - w / 2, centre.y() - 0.525 * em, w, 1.05 * em), 0.03 * em, 0.03 * em);
        }
    }
    if (beam) {
        const auto front = findAnimationFront(frame.compiled, frame.phase, frame.layout.charCount);
        // No front, or a layout without a visible glyph, means no beam in this frame.
        const auto head = front ? frontHeadPoint(frame.layout, *front) : std::nullopt;
        if (head) {
            const QColor c = argbColor(beam->color.value_or(kAiBeamDefaultColor));
            canvas.save();
            if (paintBeamStyle(canvas, beam->style, c, *head, frame)) {
                // Painted after the beam so that the white core covers the point where the beam
                // ends.
                QRadialGradient glow(*head, 0.5 * em);
                glow.setColorAt(0, Qt::white);
                glow.setColorAt(0.35, c);
                glow.setColorAt(1, decorationAlpha(c, 0));
                canvas.setPen(Qt::NoPen);
                canvas.setBrush(glow);
                canvas.drawEllipse(*head, 0.5 * em, 0.5 * em);
            }
            canvas.restore();
        }
    }
    canvas.restore();
}

void paintAiParticles(QPainter& canvas, const AiDecorationFrame& frame) {
    if (frame.spec.particles.empty()) return;
    // Holds the frame by reference, so it must not be kept beyond this call. The last argument
    // plays no part in finding the front.
    const TextAiFrontFunction front = [&frame](TextAiRenderPhase phase, double progress, double phaseTimeMs, double) {
        return frontPointAt(frame, phase, progress, phaseTimeMs);
    };
    const TextAiUnitCounts counts{frame.layout.charCount, frame.layout.wordCount, frame.layout.lineCount};
    const auto visuals = buildTextAiParticleVisuals(frame.spec, frame.layout.bounds, frame.canvasSize,
                                                    static_cast<uint32_t>(frame.style.fillColor), front, frame.timing,
                                                    frame.fontPx, counts);
    for (const TextAiParticleVisual& visual : visuals) paintAiParticle(canvas, visual, frame.fontPx);
}

QPainterPath starPath(QPointF centre, double size) {
    QPainterPath path;
    for (int k = 0; k < 10; ++k) {
        // Steps of 36 degrees starting at -90, which is straight up because y points down. Even
        // steps are tips and odd ones notches.
        const double angle = (k * 36.0 - 90.0) * std::numbers::pi / 180;
        const double radius = k % 2 == 0 ? size : 0.42 * size;
        const QPointF point = centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
        if (k == 0) path.moveTo(point);
        else path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

QPainterPath heartPath(QPointF centre, double size) {
    const auto at = [&](double x, double y) { return centre + QPointF(x * size, y * size); };
    // Starts at the bottom tip, climbs the left side to the notch at a quarter size above the
    // centre, and comes back down the mirrored right side. The other points passed are curve
    // controls and do not lie on the outline.
    QPainterPath path(at(0, 1));
    path.cubicTo(at(-1.5, 0), at(-1, -1), at(0, -0.25));
    path.cubicTo(at(1, -1), at(1.5, 0), at(0, 1));
    path.closeSubpath();
    return path;
}

}  // namespace kestrovan
