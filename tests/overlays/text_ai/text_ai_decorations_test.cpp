/*
 * Checks the drawings that accompany animated text: beams, carets, underlines and particles. The
 * decoration cases compile an animation and lay out a short text in a scene, paint one chosen
 * instant onto a transparent image and probe its pixels, so alpha found there comes from the
 * painting code. The front, a glyph in transition with its progress, gives the head point where a
 * beam ends. Two cases go through the complete overlay painter, and the last also saves a sheet of
 * frames to look at.
 */
#include "app/overlays/text_ai_decorations.h"

#include "app/models/text_creation_presets.h"
#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/text_ai/text_ai_particles.h"
#include "app/overlays/text_ai_layout.h"
#include "app/overlays/text_overlay_painter.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace kestrovan;

namespace {

constexpr double kDecorFontPx = 40;
const QSizeF kDecorCanvas(600, 300);

QImage blankDecorCanvas(QSizeF size = kDecorCanvas, QColor fill = Qt::transparent) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// A point outside the image counts as transparent, so probes near an edge never read an invalid
// pixel.
int decorAlpha(const QImage& image, QPointF p) {
    const QPoint q = p.toPoint();
    return image.rect().contains(q) ? qAlpha(image.pixel(q)) : 0;
}

bool decorBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) return false;
        }
    }
    return true;
}

// An in phase whose glyphs each take 100 ms, one starting every `intervalMs`, left to right.
TextAiAnim fixedRateAnim(int intervalMs, int transitionMs, TextAiUnit unit = TextAiUnit::character) {
    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset("fadeIn");
    anim.inPhase.unit = unit;
    // Glyph n starts at n * intervalMs and takes transitionMs: with 100 and 100, glyph 1 is
    // halfway at 150 ms. A transition longer than the interval makes neighbours overlap.
    anim.inPhase.timing = TextAiPhaseTiming{intervalMs, transitionMs};
    return anim;
}

// Members are initialised in the order they are declared, so spec and style must stay above layout
// and compiled, which read them in the constructor. The layout is made at kDecorFontPx; a test
// that changes fontPx afterwards has to rebuild it.
struct DecorScene {
    TextAiAnim spec;
    TextOverlayStyle style;
    AiTextLayout layout;
    TextAiCompiledAnimation compiled;
    double fontPx = kDecorFontPx;

    DecorScene(TextAiAnim anim, const QString& text = "ABCD")
        : spec(std::move(anim)),
          layout(buildAiTextLayout(text, style, kDecorCanvas, std::nullopt, false, kDecorFontPx)),
          compiled(TextAiCompiledAnimation::compile(spec)) {}

    // The arguments come as phase time, then clip time, while the struct takes clip time first, so
    // the swap here is needed. No member is read, so one scene's phase can serve another scene.
    TextAiFramePhase phaseAt(TextAiRenderPhase render, double phaseMs, double clipMs, double progress = 0) const {
        return {render, progress, clipMs, phaseMs};
    }

    QImage paint(const TextAiFramePhase& phase) const {
        QImage image = blankDecorCanvas();
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        paintAiDecorations(canvas, AiDecorationFrame{kDecorCanvas, layout, compiled, spec, style, fontPx, phase,
                                                     {phase.clipTimeMs, 10000}});
        return image;
    }
};

QImage particleImage(const TextAiParticleVisual& visual, QColor background = Qt::transparent) {
    QImage image = blankDecorCanvas(QSizeF(100, 100), background);
    QPainter canvas(&image);
    canvas.setRenderHint(QPainter::Antialiasing);
    paintAiParticle(canvas, visual, kDecorFontPx);
    return image;
}

}  // namespace

TEST(AiAnimationFront, NearestToTheMiddleAmongGlyphsInTransition) {
    const DecorScene scene(fixedRateAnim(100, 100));
    const auto at = [&](double ms, TextAiRenderPhase render = TextAiRenderPhase::inPhase) {
        return findAnimationFront(scene.compiled, scene.phaseAt(render, ms, ms), 4);
    };
    // Glyph 1 started at 100, so at 150 it is 50 / 100 done. At 260 glyph 2, started at 200, is at
    // 0.6.
    EXPECT_EQ(at(150), (TextAiAnimationFront{1, 0.5}));
    EXPECT_EQ(at(260), (TextAiAnimationFront{2, 0.6}));
    EXPECT_FALSE(at(0));     // nothing has started
    EXPECT_FALSE(at(2000));  // everything has finished
    EXPECT_FALSE(at(150, TextAiRenderPhase::loop));
    EXPECT_FALSE(findAnimationFront(scene.compiled, scene.phaseAt(TextAiRenderPhase::inPhase, 150, 150), 0));
    // Exactly 0.02 and 0.98 take no part.
    EXPECT_FALSE(findAnimationFront(DecorScene(fixedRateAnim(1000, 100)).compiled,
                                    scene.phaseAt(TextAiRenderPhase::inPhase, 2, 2), 4));

    // Two glyphs equally far from the middle: the first wins.
    const DecorScene overlapping(fixedRateAnim(100, 200));
    // Glyph 0 is at 150 / 200 = 0.75 and glyph 1 at 50 / 200 = 0.25, both 0.25 from the middle.
    EXPECT_EQ(findAnimationFront(overlapping.compiled, scene.phaseAt(TextAiRenderPhase::inPhase, 150, 150), 4),
              (TextAiAnimationFront{0, 0.75}));

    // The front runs over the glyphs whatever unit the phase animates.
    const DecorScene byWord(fixedRateAnim(100, 100, TextAiUnit::word));
    EXPECT_EQ(findAnimationFront(byWord.compiled, scene.phaseAt(TextAiRenderPhase::inPhase, 150, 150), 4),
              (TextAiAnimationFront{1, 0.5}));

    // Preset stagger: a left-to-right preset's front moves right as the phase runs.
    TextAiAnim typed;
    typed.inPhase = TextAiPhase::withPreset("fadeIn");
    // Without fixed timing the phase progress decides which glyph moves, so both times can stay 0
    // below.
    typed.inPhase.stagger = 0.6;
    const DecorScene staggered(typed);
    const auto early = findAnimationFront(staggered.compiled, scene.phaseAt(TextAiRenderPhase::inPhase, 0, 0, 0.3), 4);
    const auto late = findAnimationFront(staggered.compiled, scene.phaseAt(TextAiRenderPhase::inPhase, 0, 0, 0.7), 4);
    ASSERT_TRUE(early && late);
    EXPECT_LT(early->index, late->index);
}

TEST(AiDecorations, LaserBeamRunsFromAboveTheFrameToTheFront) {
    TextAiAnim anim = fixedRateAnim(100, 100);
    anim.inPhase.beam = TextAiBeam{"laser", 0xFFFF0000};
    const DecorScene scene(anim);
    const auto head = [&](double ms) {
        // The time has to fall inside a transition, or there is no front to dereference; 150 and
        // 250 are each the middle of one.
        const auto front = findAnimationFront(scene.compiled, scene.phaseAt(TextAiRenderPhase::inPhase, ms, ms), 4);
        return frontHeadPoint(scene.layout, *front);
    };
    const QPointF h1 = *head(150), h2 = *head(250);
    EXPECT_NEAR(h1.x(), scene.layout.units[1].center.x(), 1e-9);  // progress 0.5: the glyph's middle
    EXPECT_GT(h2.x(), h1.x());

    const QImage image = scene.paint(scene.phaseAt(TextAiRenderPhase::inPhase, 150, 150));
    // The beam starts 6 px above the frame at 85 % of its width, here (510, -6). The probe sits 60
    // % of the way to the head, clear of the head's glow.
    const QPointF S(0.85 * kDecorCanvas.width(), -6);
    const QPointF along = S + (h1 - S) * 0.6;
    EXPECT_GT(decorAlpha(image, along), 15);
    const QRgb beam = image.pixel(along.toPoint());
    EXPECT_GT(qRed(beam), 2 * qGreen(beam) + 5);
    EXPECT_EQ(decorAlpha(image, along + QPointF(0, 60)), 0);
    EXPECT_GT(decorAlpha(image, h1), 200);  // the head glow, white at its centre
    EXPECT_GT(qGreen(image.pixel(h1.toPoint())), 200);

    // No beam at the phase's start, none for a style it does not know, none in the loop.
    EXPECT_TRUE(decorBlank(scene.paint(scene.phaseAt(TextAiRenderPhase::inPhase, 0, 0))));
    anim.inPhase.beam = TextAiBeam{"sparkler", std::nullopt};
    EXPECT_TRUE(decorBlank(DecorScene(anim).paint(scene.phaseAt(TextAiRenderPhase::inPhase, 150, 150))));
    EXPECT_TRUE(decorBlank(scene.paint(scene.phaseAt(TextAiRenderPhase::loop, 0, 3000))));
}

TEST(AiDecorations, EveryBeamStyleDrawsWithItsHeadGlow) {
    for (const char* style : {"laser", "scanBar", "caret", "marker", "penNib", "brush", "chalk", "stamp", "spotlight",
                              "magnifier"}) {
        TextAiAnim anim = fixedRateAnim(100, 100);
        anim.inPhase.beam = TextAiBeam{style, std::nullopt};
        const DecorScene scene(anim);
        const QImage image = scene.paint(scene.phaseAt(TextAiRenderPhase::inPhase, 150, 150));
        const QPointF h = scene.layout.units[1].center;
        EXPECT_GT(decorAlpha(image, h), 200) << style;
        EXPECT_GT(qGreen(image.pixel(h.toPoint())), 200) << style;  // the default beam colour 0xFF39FF14 and white
    }
}

TEST(AiDecorations, CaretBlinksAndUnderlineDraws) {
    TextAiAnim anim;
    anim.behaviors = {TextAiBehavior{"caretBlink"}};
    DecorScene scene(anim, "AB");
    scene.fontPx = 10;  // 0.07 em is under 2 px
    // The constructor laid the text out at 40 px, so glyph widths and centres must be computed
    // again for 10 px.
    scene.layout = buildAiTextLayout("AB", scene.style, kDecorCanvas, std::nullopt, false, scene.fontPx);
    const AiGlyphUnit& last = scene.layout.units[1];
    // The caret stands 0.08 em, here 0.8 px, past the right edge of the last glyph.
    const QPointF caret = last.center + QPointF(last.width / 2 + 0.08 * 10, 0);
    const auto visible = [&](double ms) {
        const QImage image = scene.paint(scene.phaseAt(TextAiRenderPhase::loop, 0, ms));
        int alphaSum = 0;
        // Antialiasing may spread the caret over three columns, so the alphas of nine are summed:
        // a 2 px caret gives about 510 wherever it falls between pixels.
        for (int x = int(caret.x()) - 4; x <= int(caret.x()) + 4; ++x) alphaSum += qAlpha(image.pixel(x, int(caret.y())));
        return alphaSum;
    };
    for (double ms : {0.0, 499.0, 1000.0, 1499.0}) EXPECT_NEAR(visible(ms), 2 * 255, 30) << ms;  // 2 px wide
    for (double ms : {500.0, 999.0}) EXPECT_EQ(visible(ms), 0) << ms;

    // A beam in the current phase takes the caret's place.
    TextAiAnim beamed = fixedRateAnim(100, 100);
    beamed.behaviors = anim.behaviors;
    beamed.inPhase.beam = TextAiBeam{"nothingKnown", std::nullopt};
    const DecorScene withBeam(beamed, "AB");
    // The unknown style draws nothing, yet the caret stays away, although at clip time 0 it would
    // be in its visible half.
    EXPECT_TRUE(decorBlank(withBeam.paint(withBeam.phaseAt(TextAiRenderPhase::inPhase, 150, 0))));

    TextAiAnim underlined;
    underlined.behaviors = {TextAiBehavior{"underlineDraw"}};
    const DecorScene line(underlined, "Underline");
    const QRectF b = line.layout.bounds;
    // Probes the line's row, which lies 0.08 em below the text box, 3.2 px here, plus 1 px to land
    // inside the stroke.
    const double y = b.bottom() + 0.08 * kDecorFontPx + 1;
    for (double ms : {0.0, 700.0, 2600.0}) {
        // The line's end swings with the clip time: g is 0.5 at 0 ms, sin(0.84) / 2 + 0.5 = 0.87
        // at 700, and about 0.51 at 2600. The probes 3 px before and after that end tell a moving
        // end from a fixed one.
        const double g = std::clamp(std::sin(ms * 1.2 / 1000) * 0.5 + 0.5, 0.0, 1.0);
        const QImage image = line.paint(line.phaseAt(TextAiRenderPhase::loop, 0, ms));
        EXPECT_GT(decorAlpha(image, QPointF(b.left() + b.width() * g - 3, y)), 200) << ms;
        EXPECT_EQ(decorAlpha(image, QPointF(b.left() + b.width() * g + 3, y)), 0) << ms;
        EXPECT_EQ(image.pixel(QPoint(int(b.left() + 2), int(y))), 0xFF22D3EE);
    }
    EXPECT_TRUE(decorBlank(line.paint(line.phaseAt(TextAiRenderPhase::outPhase, 100, 9000, 0.3))));
}

TEST(AiDecorations, WhitespaceAloneHasNoCaretNoBeamButItsBox) {
    TextOverlayData data;
    data.content = "   ";
    data.style.background = TextBackgroundStyle{};
    data.style.background->color = 0xFF0000FF;
    TextAiAnim anim = fixedRateAnim(100, 100);
    anim.inPhase.beam = TextAiBeam{"laser", std::nullopt};
    anim.behaviors = {TextAiBehavior{"caretBlink"}};
    TextAiParticle front;
    front.preset = "starBurst";
    front.at = TextAiParticleAt::inFront;
    anim.particles = {front};
    data.aiAnim = std::make_shared<const TextAiAnim>(anim);
    // With 100 ms per glyph the first two times fall mid-transition, where a beam and front
    // particles would appear; 5000 is well past that, in the visible half of the caret's blink.
    for (double t : {50.0, 150.0, 5000.0}) {
        QImage image = blankDecorCanvas();
        {
            QPainter canvas(&image);
            TextOverlayPainter(data, {t, 10000}, 300).paint(canvas, kDecorCanvas);
        }
        // The box is pure blue, and at any coverage its red and green stay 0. A pixel with either
        // counts as other, which is how a glow or a caret would give itself away.
        int blue = 0, other = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                if (qAlpha(px) == 0) continue;
                (qRed(px) == 0 && qGreen(px) == 0 ? blue : other)++;
            }
        }
        EXPECT_GT(blue, 100) << t;
        EXPECT_EQ(other, 0) << t;
    }
}

TEST(AiParticles, KindsDrawAsTheirShapes) {
    TextAiParticleVisual bullet;
    bullet.kind = "glyph";
    bullet.position = QPointF(50, 50);
    bullet.size = 30;
    bullet.color = 0xFFFFFFFF;
    TextAiParticleVisual named = bullet;
    named.glyph = QStringLiteral("•");
    EXPECT_EQ(particleImage(bullet), particleImage(named));
    EXPECT_GT(qAlpha(particleImage(bullet).pixel(50, 50)), 200);

    TextAiParticleVisual sparkle;
    sparkle.kind = "sparkle";
    sparkle.position = QPointF(50, 50);
    sparkle.size = 6;
    const QImage dot = particleImage(sparkle);
    EXPECT_EQ(qAlpha(dot.pixel(50, 50)), 255);
    // Size acts as a radius: with 6 the dot covers 4 px to the right of its centre and has ended
    // by 8.
    EXPECT_GT(qAlpha(dot.pixel(54, 50)), 200);
    EXPECT_EQ(qAlpha(dot.pixel(58, 50)), 0);
    sparkle.size = 0.1;  // at least half a pixel
    EXPECT_GT(qAlpha(particleImage(sparkle).pixel(50, 50)), 0);

    TextAiParticleVisual arc;
    arc.kind = "arc";
    arc.size = 4;
    arc.points = {QPointF(20, 20)};
    EXPECT_TRUE(decorBlank(particleImage(arc)));
    arc.points.push_back(QPointF(80, 80));
    EXPECT_GT(qAlpha(particleImage(arc).pixel(50, 50)), 20);

    // Fire and embers add light to what is beneath rather than covering it.
    for (const char* kind : {"fire", "ember"}) {
        TextAiParticleVisual hot;
        hot.kind = kind;
        hot.position = QPointF(50, 50);
        hot.tail = QPointF(50, 40);
        hot.size = 8;
        hot.color = 0xFFFF0000;
        // The pixel lies between the position and the tail. Plain red painted over the grey would
        // pull green below 0x40; adding light raises red and leaves green at least where it was.
        const QRgb lit = particleImage(hot, QColor(0x40, 0x40, 0x40)).pixel(50, 47);
        EXPECT_GT(qRed(lit), 0x60) << kind;
        EXPECT_GE(qGreen(lit), 0x40) << kind;
    }

    // Every named kind draws something around its point.
    for (const char* kind : {"smoke", "bubble", "heartFloat", "heartBurst", "heartOrbit", "heartTrail", "starBurst",
                             "starOrbit", "shootingStar", "musicNotesFloat", "arrowPulse", "checkBurst", "questionFloat",
                             "exclamationBurst", "likeBurst", "emojiReactionFloat", "speedLines", "planeTrail",
                             "locationPinPulse", "routeDots", "confettiFall"}) {
        // Only kind, position and size are set, so each kind must draw something with the other
        // fields at their defaults.
        TextAiParticleVisual v;
        v.kind = kind;
        v.position = QPointF(50, 50);
        v.size = 10;
        EXPECT_FALSE(decorBlank(particleImage(v))) << kind;
    }
}

TEST(AiParticles, StarAndHeartShapes) {
    const QPainterPath star = starPath(QPointF(10, 20), 5);
    ASSERT_GE(star.elementCount(), 10);
    // The star starts at its top point, 5 above the centre, since y grows downwards.
    EXPECT_NEAR(star.elementAt(0).x, 10, 1e-9);
    EXPECT_NEAR(star.elementAt(0).y, 15, 1e-9);
    for (int k = 0; k < 10; ++k) {
        const double r = std::hypot(star.elementAt(k).x - 10, star.elementAt(k).y - 20);
        // Even corners lie on the outer radius 5, odd ones on the inner one, 0.42 * 5 = 2.1.
        EXPECT_NEAR(r, k % 2 == 0 ? 5 : 2.1, 1e-9) << k;
    }
    const QPainterPath heart = heartPath(QPointF(0, 0), 10);
    EXPECT_EQ(heart.elementAt(0).type, QPainterPath::MoveToElement);
    EXPECT_NEAR(heart.elementAt(0).y, 10, 1e-9);
    EXPECT_TRUE(heart.contains(QPointF(-5, -3)));
    EXPECT_TRUE(heart.contains(QPointF(5, -3)));
    EXPECT_FALSE(heart.contains(QPointF(0, -4)));  // the notch between the lobes
}

TEST(AiTitleSheet, TwelveInstantsOfOneTitle) {
    TextOverlayData data = textCreationPresets().front().data;
    for (const auto& preset : textCreationPresets()) {
        if (preset.id == "flightPath") data = preset.data;
    }
    ASSERT_TRUE(data.aiAnim);
    // The animation behind data is const and shared, so a copy is edited and put back as a new
    // object.
    TextAiAnim anim = *data.aiAnim;
    for (const auto& preset : textCreationPresets()) {
        if (preset.id != "typewriterCursor") continue;
        anim.inPhase = preset.data.aiAnim->inPhase;  // glyph by glyph, in and out
        anim.outPhase = preset.data.aiAnim->outPhase;
    }
    // Must follow the loop, which replaces both phases whole and would drop the duration and beams
    // set here.
    anim.inPhase.durationMs = 1200;
    anim.inPhase.beam = TextAiBeam{"laser", 0xFF39FF14};
    anim.outPhase.beam = TextAiBeam{"scanBar", 0xFFFACC15};
    TextAiParticle sparks;
    sparks.preset = "starBurst";
    sparks.at = TextAiParticleAt::inFront;
    anim.particles.push_back(sparks);
    data.aiAnim = std::make_shared<const TextAiAnim>(anim);
    const QSizeF cell(480, 270);
    const double clipMs = 6000;
    QImage sheet(int(cell.width()) * 4, int(cell.height()) * 3, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x20, 0x24, 0x30));
    int inked = 0;
    for (int i = 0; i < 12; ++i) {
        // Five frames cover the in phase at 0 to 1200 ms, three the middle at 1500, 2700 and 3900,
        // and four the last half second at 5500, 5660, 5820 and 5980, all before the clip's end at
        // 6000.
        const double t = i < 5 ? i * 300.0 : i < 8 ? 1500 + (i - 5) * 1200.0 : clipMs - 500 + (i - 8) * 160.0;
        QImage frame = blankDecorCanvas(cell, QColor(0x20, 0x24, 0x30));
        {
            QPainter canvas(&frame);
            TextOverlayPainter(data, {t, clipMs}, cell.height()).paint(canvas, cell);
            canvas.setPen(Qt::white);
            canvas.drawText(QPointF(8, 18), QString("%1 ms").arg(t));
        }
        if (frame != blankDecorCanvas(cell, QColor(0x20, 0x24, 0x30))) ++inked;
        // Frames fill the sheet row by row, four to a row: frame 6 goes to column 2, row 1, at
        // (960, 270).
        QPainter(&sheet).drawImage(QPointF((i % 4) * cell.width(), (i / 4) * cell.height()), frame);
    }
    EXPECT_EQ(inked, 12);
    EXPECT_TRUE(sheet.save(QDir(KESTROVAN_BINARY_DIR).filePath("ai_title_sheet.png")));
}
