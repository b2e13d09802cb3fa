/*
 * Renders whole titles off screen at a chosen clip time and inspects the pixels, largely against
 * positions computed from the layout the painter itself uses. layersFor() supplies that layout for
 * a known font size, the tests place it on the canvas where the painter should, and render()
 * supplies the picture to compare. The clip time decides what is seen: 5000 ms of a 10 s clip is
 * the plain hold, times near the start fall into the entrance. Further tests cover the repaint
 * rule, the hook for AI titles and the cache of laid-out paragraphs.
 */
#include "app/overlays/text_overlay_painter.h"

#include "app/models/text_style_presets.h"
#include "app/overlays/image_blur.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kestrovan;

namespace {

constexpr double kClipMs = 10000;
constexpr double kHoldMs = 5000;  // the middle of a 10 s clip with the default fades

QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The canvas size and the painter's reference height are independent: the font size follows the
// reference height, so a test can use large letters on a small canvas or the reverse.
QImage render(const TextOverlayPainter& painter, int w, int h) {
    QImage image = blank(w, h);
    QPainter canvas(&image);
    painter.paint(canvas, QSizeF(w, h));
    return image;
}

bool anyInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) return true;
        }
    }
    return false;
}

// Largest x with ink in row y, or -1.
int rightmostInk(const QImage& image, int y, QRgb ignore = 0) {
    for (int x = image.width() - 1; x >= 0; --x) {
        const QRgb p = image.pixel(x, y);
        if (qAlpha(p) > 0 && p != ignore) return x;
    }
    return -1;
}

int inkInColumns(const QImage& image, double from, double to) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = std::max(0, int(std::ceil(from))); x < std::min(image.width(), int(std::floor(to))); ++x) {
            if (qAlpha(image.pixel(x, y)) > 64) ++count;
        }
    }
    return count;
}

TextOverlayData title(const QString& content) {
    TextOverlayData data;
    data.content = content;
    return data;
}

// Lays the title out in the neutral animation state, so its metrics are those of the resting
// title. The font size must be the one the painter under test arrives at, fontSizeFrac times its
// reference height. The default width is large enough that the short test titles do not wrap.
TextOverlayLayers layersFor(const TextOverlayData& data, double fontPx, double maxWidth = 10000) {
    const TextOverlayPainter painter(data, {kHoldMs, kClipMs}, 1000);
    return buildTextOverlayTextStyles(painter, data.style, TextAnimState{}, fontPx, maxWidth);
}

}  // namespace

TEST(TextOverlayPainter, FontSizeHasAFloorOfFourPixels) {
    // 0.07 × 40 is 2.8 px, which the floor lifts to 4; at 1080 the product of 75.6 px stands as it
    // is.
    EXPECT_EQ(textFontPx(0.07, 40), 4);
    EXPECT_NEAR(textFontPx(0.07, 1080), 75.6, 1e-9);
    EXPECT_EQ(TextOverlayPainter(title("x"), {}, 40).fontPx(), 4);
}

TEST(TextOverlayPainter, DrawsNothingForEmptyOrDegenerateInput) {
    const TextOverlayData plain = title("Hello");
    // A control: the same title does leave ink under normal conditions, so the empty pictures
    // below come from the changed input alone.
    EXPECT_TRUE(anyInk(render(TextOverlayPainter(plain, {kHoldMs, kClipMs}, 400), 200, 100)));

    EXPECT_FALSE(anyInk(render(TextOverlayPainter(title(""), {kHoldMs, kClipMs}, 400), 200, 100)));
    EXPECT_FALSE(anyInk(render(TextOverlayPainter(plain, {kHoldMs, kClipMs}, 0), 200, 100)));
    EXPECT_FALSE(anyInk(render(TextOverlayPainter(plain, {kHoldMs, kClipMs}, -5), 200, 100)));
    {
        QImage image = blank(200, 100);
        QPainter canvas(&image);
        // A zero width and a negative height are both refused, although the title and reference
        // height are valid.
        TextOverlayPainter(plain, {kHoldMs, kClipMs}, 400).paint(canvas, QSizeF(0, 100));
        TextOverlayPainter(plain, {kHoldMs, kClipMs}, 400).paint(canvas, QSizeF(200, -1));
        canvas.end();
        EXPECT_FALSE(anyInk(image));
    }
    // Opacity 0 at the start of a fade; scale 0 at the start of a pop.
    EXPECT_FALSE(anyInk(render(TextOverlayPainter(plain, {0, kClipMs}, 400), 200, 100)));
    TextOverlayData pop = plain;
    pop.animations.inAnim = {TextAnimKind::pop, 500, TextAnimDirection::up};
    // The title gets a background here because the box has to vanish together with the letters.
    pop.style.background = TextBackgroundStyle{};
    EXPECT_FALSE(anyInk(render(TextOverlayPainter(pop, {0, kClipMs}, 400), 200, 100)));
}

TEST(TextOverlayPainter, RightAlignedTextEndsInsideItsPadding) {
    TextOverlayData data = title("Hello");
    data.style.align = TextOverlayAlign::right;
    data.style.fontSizeFrac = 0.1;
    // The name zigzag is unknown and draws as the rectangle; a corner radius of 0 makes it square,
    // so that its corner pixel can be checked.
    data.style.background = TextBackgroundStyle{0xFF0000FF, 0.35, 0, false, "zigzag"};
    const int W = 400, H = 120;
    const double fontPx = 40;  // 0.1 × 400
    const QImage image = render(TextOverlayPainter(data, {kHoldMs, kClipMs}, 400), W, H);

    const TextOverlayLayers layers = layersFor(data, fontPx);
    const double padPx = 0.35 * fontPx;
    // The padding is 0.35 × 40 = 14 px, so the advance box ends at x 386 and starts one layout
    // width to the left of that.
    const double textLeft = W - padPx - layers.width();
    const QRectF ink = layers.paragraph->glyphs.boundingRect();
    // The text's ink ends where its advance box ends at W − padding (less the glyph's side bearing).
    int rightInk = -1;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QRgb p = image.pixel(x, y);
            // White letters are bright in red and green while the blue background has neither, so
            // this test picks out the text alone.
            if (qRed(p) > 128 && qGreen(p) > 128) rightInk = std::max(rightInk, x);
        }
    }
    EXPECT_NEAR(rightInk, textLeft + ink.right(), 1.5);
    EXPECT_LT(textLeft + layers.width(), W - padPx + 0.01);

    // The background is the text box grown by the padding, drawn as a plain rectangle.
    const double top = (H - layers.height()) / 2 - padPx;
    const double left = textLeft - padPx;
    EXPECT_EQ(image.pixel(int(left) + 2, H / 2), 0xFF0000FFu);
    EXPECT_EQ(qAlpha(image.pixel(int(left) - 2, H / 2)), 0);
    EXPECT_EQ(image.pixel(int(left) + 1, int(top) + 1), 0xFF0000FFu);  // square corner: radius 0
    EXPECT_EQ(qAlpha(image.pixel(W / 2 + 40, int(top) - 2)), 0);

    // fillCanvas covers the whole canvas.
    data.style.background->fillCanvas = true;
    const QImage filled = render(TextOverlayPainter(data, {kHoldMs, kClipMs}, 400), W, H);
    EXPECT_EQ(filled.pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(filled.pixel(W - 2, H - 2), 0xFF0000FFu);
}

TEST(TextOverlayPainter, TypewriterRevealsWholeCodeUnits) {
    TextOverlayData data = title("MMMMM");
    data.style.align = TextOverlayAlign::left;
    // No padding and left alignment put the text at x 0, so the layout's letter boxes can be used
    // directly as image columns.
    data.style.background = TextBackgroundStyle{0xFF0000FF, 0, 0, false, "rect"};
    data.animations.inAnim = {TextAnimKind::typewriter, 1000, TextAnimDirection::up};
    const double fontPx = 28;  // 0.07 × 400
    const TextOverlayLayers layers = layersFor(data, fontPx);
    const QList<QRectF> boxes = layers.paragraph->boxes(0, 5);
    ASSERT_EQ(boxes.size(), 5);

    // Counts letter pixels through the green channel, which the blue background lacks. The callers
    // trim 2 px off the letter boxes so that an edge spilling over from a neighbour does not
    // count.
    auto whiteInColumns = [](const QImage& image, double from, double to) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = int(std::ceil(from)); x < int(std::floor(to)); ++x)
                if (qGreen(image.pixel(x, y)) > 128) ++count;
        return count;
    };
    // 0.5 × 5 units is 2.5, rounded down to 2: the third letter must not show, not even in part.
    const QImage half = render(TextOverlayPainter(data, {500, kClipMs}, 400), 300, 80);  // reveal 0.5 → 2 units
    EXPECT_GT(whiteInColumns(half, boxes[0].left() + 2, boxes[0].right() - 2), 0);
    EXPECT_GT(whiteInColumns(half, boxes[1].left() + 2, boxes[1].right() - 2), 0);
    EXPECT_EQ(whiteInColumns(half, boxes[2].left() + 2, 300), 0);

    // 0.19 × 5 is 0.95, still short of the first whole unit.
    const QImage none = render(TextOverlayPainter(data, {190, kClipMs}, 400), 300, 80);  // 0.19 → 0 units
    EXPECT_EQ(whiteInColumns(none, 0, 300), 0);
    // The sample sits under the third letter, so the background has the size of the complete title
    // rather than of the part revealed so far.
    EXPECT_EQ(none.pixel(int(boxes[2].center().x()), 40), 0xFF0000FFu);  // the background still shows
}

TEST(TextOverlayPainter, WaveMovesOnlyTheFirst120CodeUnits) {
    QString content;
    for (int line = 0; line < 10; ++line) {
        if (line) content += '\n';
        content += QString(19, QLatin1Char('H'));
    }
    // The count matters because the limit is in code units and a line break is one of them; each
    // of the first nine lines therefore takes 20 units.
    ASSERT_EQ(content.length(), 199 + 0);  // 10 × 19 + 9 separators
    content += 'H';                        // 200 code units
    TextOverlayData still = title(content);
    still.style.fontSizeFrac = 0.05;
    TextOverlayData wave = still;
    wave.animations.loopAnim = {TextLoopKind::wave, TextLoopSpeed::normal};

    const int W = 500, H = 400;
    // By now the 500 ms entrance is over, so the loop runs at full strength and both pictures are
    // otherwise the same held title.
    const double at = 1500;  // hold, strength 1, phase 1.5π
    const QImage a = render(TextOverlayPainter(still, {at, kClipMs}, 400), W, H);
    const QImage b = render(TextOverlayPainter(wave, {at, kClipMs}, 400), W, H);
    const TextOverlayLayers layers = layersFor(still, 20);
    const double top = (H - layers.height()) / 2;

    // Counts the pixels in the rows of a range of lines whose alpha differs by more than 40
    // between the still and the waving picture. The rows come from the layout of the still title,
    // moved down by its centring offset.
    auto differing = [&](int firstLine, int lastLine) {
        int count = 0;
        const auto& lines = layers.paragraph->lines;
        for (int y = int(top + lines[firstLine].top); y < int(top + lines[lastLine].top + lines[lastLine].height); ++y)
            for (int x = 0; x < W; ++x)
                if (std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 40) ++count;
        return count;
    };
    // Units 0..119 are lines 0..5 (each 20 units with its separator); line 6 starts at 120.
    EXPECT_GT(differing(0, 5), 200);
    EXPECT_EQ(differing(7, 9), 0);
}

TEST(TextOverlayPainter, GlitchCopiesAppearAboveOnePercent) {
    const TextOverlayData data = title("III");
    const double fontPx = 300;
    const TextOverlayLayers layers = layersFor(data, fontPx);
    // Paints the layers directly with a hand-made state, so the glitch amount is exact and does
    // not depend on a clip time or an easing curve. The letters are white, so a pixel with one
    // channel 30 above another can only come from a tinted copy.
    auto tinted = [&](double amount) {
        QImage image = blank(700, 500);
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        const TextAnimState state = TextAnimState{}.copyWith({.glitchAmount = amount});
        paintTextLayers(canvas, layers, QPointF(50, 50), state, fontPx, 1234);
        canvas.end();
        int red = 0, cyan = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Very faint edge pixels are skipped, as their channels are too small to tell a
                // tint.
                if (c.alpha() < 20) continue;
                if (c.red() > c.green() + 30 && c.red() > c.blue() + 30) ++red;
                if (c.blue() > c.red() + 30 && c.green() > c.red() + 30) ++cyan;
            }
        }
        return std::pair{red, cyan};
    };
    // The limit itself still counts as no glitch; the copies need an amount above 0.01.
    EXPECT_EQ(tinted(0.01), std::pair(0, 0));
    const auto [red, cyan] = tinted(0.02);
    EXPECT_GT(red, 0);
    EXPECT_GT(cyan, 0);
}

TEST(TextOverlayPainter, TransparentFillWithOutlineDrawsBodiesInTheStrokeColour) {
    TextOverlayStyle style;
    style.strokeWidthEm = 0.05;
    style.strokeColor = 0xFF00FF00;
    // 0x0C is an alpha of 12, about 4.7 %, and counts as transparent, so the stroke colour takes
    // over. One step up, 0x0D or 13 is about 5.1 % and the fill colour is kept, faint as it is.
    style.fillColor = 0x0CFF0000;
    EXPECT_EQ(layersFor(title("A").copyWith({.style = style}), 20).effectsColor, QColor(0, 255, 0));
    style.fillColor = 0x0DFF0000;
    EXPECT_EQ(layersFor(title("A").copyWith({.style = style}), 20).effectsColor, QColor::fromRgba(0x0DFF0000));

    // The "outline" preset's letters come out white.
    TextOverlayData outline = title("I");
    // Fetches the preset by position, so this test depends on the order of the list returned by
    // textStylePresets().
    outline.style = textStylePresets()[5].style;
    outline.style.fontSizeFrac = 0.5;
    const QImage image = render(TextOverlayPainter(outline, {kHoldMs, kClipMs}, 400), 300, 300);
    const TextOverlayLayers layers = layersFor(outline, 200);
    // The layout measures glyphs from its own origin; adding the centring offset turns the middle
    // of the letter into a canvas position.
    const QPointF centre = layers.paragraph->glyphs.boundingRect().center() +
                           QPointF((300 - layers.width()) / 2, (300 - layers.height()) / 2);
    EXPECT_EQ(image.pixel(centre.toPoint()), 0xFFFFFFFFu);
}

TEST(TextOverlayPainter, LinesRiseOneAfterAnother) {
    // At half the phase the three lines stand 0.4 apart: 0.9, 0.5 and 0.1. The last one still
    // arrives exactly when the phase ends, and a single line simply follows the phase.
    EXPECT_NEAR(riseLineProgress(0.5, 0, 3), 0.9, 1e-12);
    EXPECT_NEAR(riseLineProgress(0.5, 1, 3), 0.5, 1e-12);
    EXPECT_NEAR(riseLineProgress(0.5, 2, 3), 0.1, 1e-12);
    EXPECT_EQ(riseLineProgress(1, 2, 3), 1);
    EXPECT_EQ(riseLineProgress(0.3, 0, 1), 0.3);

    // Each line is composited at its own progress.
    TextOverlayData data = title(QString::fromUtf16(u"\u2588\n\u2588\n\u2588"));
    data.style.fontSizeFrac = 0.1;
    data.animations.inAnim = {TextAnimKind::riseByLine, 1000, TextAnimDirection::up};
    const QImage image = render(TextOverlayPainter(data, {500, kClipMs}, 400), 200, 200);
    const TextOverlayLayers layers = layersFor(data, 40);
    const double top = (200 - layers.height()) / 2;
    const double progress[] = {0.9, 0.5, 0.1};
    for (int i = 0; i < 3; ++i) {
        const auto& line = layers.paragraph->lines[i];
        // Samples 40 px, one font size, below the top of each line at the middle of the canvas.
        // For the first line the expected alpha is 0.9 × 255, about 230.
        const QPoint at(100, int(top + line.top + 40));
        EXPECT_NEAR(qAlpha(image.pixel(at)), progress[i] * 255, 3) << i;
    }
}

TEST(TextOverlayPainter, RepaintsOnlyWhenSomethingDiffers) {
    // The default title fades in and out over 500 ms each (in a clip long enough to hold it between).
    const TextOverlayPainter a(title("Hi"), {100, 2000}, 720);
    EXPECT_FALSE(TextOverlayPainter(title("Hi"), {100, 2000}, 720).shouldRepaint(a));
    EXPECT_TRUE(TextOverlayPainter(title("Hi"), {101, 2000}, 720).shouldRepaint(a));
    EXPECT_TRUE(TextOverlayPainter(title("Hi"), {100, 2000}, 360).shouldRepaint(a));
    EXPECT_TRUE(TextOverlayPainter(title("Ho"), {100, 2000}, 720).shouldRepaint(a));
    // Held between its fades, the title shows one picture whatever the time; the clip's length
    // matters once the fade out is under way.
    const TextOverlayPainter held(title("Hi"), {600, 4000}, 720);
    EXPECT_FALSE(TextOverlayPainter(title("Hi"), {3400, 4000}, 720).shouldRepaint(held));
    EXPECT_FALSE(TextOverlayPainter(title("Hi"), {600, 4001}, 720).shouldRepaint(held));
    EXPECT_TRUE(TextOverlayPainter(title("Hi"), {3600, 4000}, 720).shouldRepaint(held));
    // At 3800 ms there are 200 ms left of the fade; a clip one millisecond longer leaves 201, so
    // the opacity differs.
    const TextOverlayPainter fadingOut(title("Hi"), {3800, 4000}, 720);
    EXPECT_TRUE(TextOverlayPainter(title("Hi"), {3800, 4001}, 720).shouldRepaint(fadingOut));

    // Held titles whose picture moves with the clip time itself repaint at every other time.
    TextOverlayData wave = title("Hi");
    wave.animations.loopAnim.kind = TextLoopKind::wave;
    EXPECT_TRUE(TextOverlayPainter(wave, {1400, 4000}, 720).shouldRepaint(TextOverlayPainter(wave, {1200, 4000}, 720)));
    TextOverlayData ai = title("Hi");
    ai.aiAnim = std::make_shared<const TextAiAnim>();
    EXPECT_TRUE(TextOverlayPainter(ai, {1400, 4000}, 720).shouldRepaint(TextOverlayPainter(ai, {1200, 4000}, 720)));
    // The moving title is still compared by its time: the same time needs no repaint, even for an
    // AI title.
    EXPECT_FALSE(TextOverlayPainter(ai, {1400, 4000}, 720).shouldRepaint(TextOverlayPainter(ai, {1400, 4000}, 720)));

    // What the rule keeps is what a repaint would draw.
    EXPECT_EQ(render(TextOverlayPainter(title("Hi"), {3400, 4000}, 720), 200, 80),
              render(TextOverlayPainter(title("Hi"), {600, 4000}, 720), 200, 80));
}

TEST(TextOverlayPainter, AiTitlesGoToTheAiRoad) {
    struct Call {
        QSizeF size;
        TextAiAnim anim;
    };
    std::vector<Call> calls;
    // The replacement records its arguments and draws nothing, so an empty picture shows that no
    // other code painted the title. It stays in place for later painters until it is reset.
    setTextAiPaintRoad([&](const TextOverlayPainter& painter, QPainter&, QSizeF size, const TextAiAnim& anim) {
        calls.push_back({size, anim});
    });
    TextOverlayData data = title("AI");
    TextAiAnim anim;
    // An unusual duration marks this animation, so the check below can tell that it reached the
    // hook unchanged.
    anim.inPhase.durationMs = 777;
    data.aiAnim = std::make_shared<const TextAiAnim>(anim);
    const QImage image = render(TextOverlayPainter(data, {kHoldMs, kClipMs}, 400), 120, 60);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size, QSizeF(120, 60));
    EXPECT_EQ(calls[0].anim.inPhase.durationMs, 777);
    EXPECT_FALSE(anyInk(image));  // the classic road was skipped

    // An empty text and a reference height of 0 are turned away before the hook is reached, so the
    // number of calls stays at 1.
    render(TextOverlayPainter(data.copyWith({.content = QString()}), {kHoldMs, kClipMs}, 400), 120, 60);
    render(TextOverlayPainter(data, {kHoldMs, kClipMs}, 0), 120, 60);
    EXPECT_EQ(calls.size(), 1u);

    // The replacement refers to the local vector, so it must be removed before the test ends;
    // later tests would otherwise call into a dead object.
    setTextAiPaintRoad(nullptr);  // back to the AI painter itself
    EXPECT_TRUE(anyInk(render(TextOverlayPainter(data, {kHoldMs, kClipMs}, 400), 120, 60)));
}

TEST(TextOverlayPainter, CentredTextIsCentredOnTheOrigin) {
    const TextOverlayTextStyle style = textOverlayFontStyle("inter", 0xFFFFFFFF, 700, false, 60);
    QImage image = blank(300, 200);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.translate(150, 100);
        paintCentredText(canvas, "HH", style);
    }
    const auto paragraph = layoutTextParagraph("HH", style, TextOverlayAlign::left, 1e6);
    // Moves the glyph bounds by half the advance width and half the line height, which is what
    // centring on (150, 100) has to do.
    const QRectF ink = paragraph->glyphs.boundingRect().translated(150 - paragraph->width / 2, 100 - paragraph->height / 2);
    // The advance box is centred: H's side bearings are equal, so its ink is centred too.
    EXPECT_NEAR(ink.center().x(), 150, 1.5);
    // Three pixels inside the left edge lies the solid stem of the first H. The other three points
    // sit 2 px outside the ink on the left, top and right and must be clear.
    EXPECT_EQ(qAlpha(image.pixel(QPoint(int(ink.left()) + 3, int(ink.center().y())))), 255);
    EXPECT_EQ(qAlpha(image.pixel(QPoint(int(ink.left()) - 2, int(ink.center().y())))), 0);
    EXPECT_EQ(qAlpha(image.pixel(QPoint(int(ink.center().x()), int(ink.top()) - 2))), 0);
    EXPECT_EQ(qAlpha(image.pixel(QPoint(int(ink.right()) + 2, int(ink.center().y())))), 0);
}

TEST(TextOverlayPainter, WipeUncoversFromTheNamedSide) {
    const QRectF r(10, 20, 100, 50);
    // The direction is the way the uncovering edge travels. With left, the visible quarter hugs
    // the right side: 110 − 25 = 85. With up, the visible half is the lower one and starts at 20 +
    // 25 = 45.
    EXPECT_EQ(wipeClipRect(r, TextAnimDirection::left, 0.25), QRectF(85, 20, 25, 50));
    EXPECT_EQ(wipeClipRect(r, TextAnimDirection::right, 0.25), QRectF(10, 20, 25, 50));
    EXPECT_EQ(wipeClipRect(r, TextAnimDirection::up, 0.5), QRectF(10, 45, 100, 25));
    // A fraction above 1 is cut to 1, so the clip never grows beyond the rectangle.
    EXPECT_EQ(wipeClipRect(r, TextAnimDirection::down, 2), r);
}

TEST(TextOverlayPainter, ShadowsAndGlowsLieBehindTheText) {
    TextOverlayData data = title("I");
    data.style.fontSizeFrac = 0.5;  // 100 px
    // No blur and an offset of 0.3 em, 30 px at this size, straight to the right: the shadow is a
    // sharp copy whose colour can be compared exactly.
    data.style.shadow = TextShadowStyle{0xFF00FF00, 0, 0.3, 0.0};
    const int W = 300, H = 200;
    const TextOverlayLayers layers = layersFor(data, 100);
    const QRectF ink = layers.paragraph->glyphs.boundingRect().translated((W - layers.width()) / 2, (H - layers.height()) / 2);
    const int y = int(ink.center().y());

    const QImage hard = render(TextOverlayPainter(data, {kHoldMs, kClipMs}, 200), W, H);
    EXPECT_EQ(hard.pixel(int(ink.center().x()), y), 0xFFFFFFFFu);      // the text on top
    EXPECT_EQ(hard.pixel(int(ink.center().x()) + 30, y), 0xFF00FF00u);  // its shadow 30 px to the right
    EXPECT_EQ(qAlpha(hard.pixel(int(ink.left()) - 5, y)), 0);

    // A glow fades out with distance from the glyph.
    data.style.shadow.reset();
    data.style.glow = TextGlowStyle{0xFFFF0000, 0.1};
    const QImage glow = render(TextOverlayPainter(data, {kHoldMs, kClipMs}, 200), W, H);
    // Measured along the row through the middle of the letter, 3, 30 and 100 px away from its
    // right edge, for a glow of 0.1 em or 10 px.
    const int near = qAlpha(glow.pixel(int(ink.right()) + 3, y));
    const int far = qAlpha(glow.pixel(int(ink.right()) + 30, y));
    EXPECT_GT(near, 60);
    EXPECT_LT(far, near);
    EXPECT_EQ(qAlpha(glow.pixel(int(ink.right()) + 100, y)), 0);
    // pixelColor() divides the alpha back out, so the faint glow reads as its full red; the raw
    // premultiplied value would look dark.
    const QColor glowColour = glow.pixelColor(int(ink.right()) + 3, y);
    EXPECT_GT(glowColour.red(), 240);
    EXPECT_LT(glowColour.green(), 15);

    // Half-way through a fade the whole title, glow included, is at half strength.
    const QImage faded = render(TextOverlayPainter(data, {250, kClipMs}, 200), W, H);
    // Fading the glow and the letter one by one would let the glow show through the
    // half-transparent letter and push the alpha above one half. A value of 128 shows that they
    // are faded together as one picture.
    EXPECT_NEAR(qAlpha(faded.pixel(int(ink.center().x()), y)), 128, 3);
}

namespace {

// The title's shadows and glows done the slow way: each blurred at full resolution from the glyphs
// moved by its offset, then the letters over them.
QImage fullResolutionShadows(const TextOverlayData& data, int W, int H, double referenceHeight) {
    const double fontPx = textFontPx(data.style.fontSizeFrac, referenceHeight);
    const TextOverlayLayers layers = layersFor(data, fontPx, W);
    const QPointF origin((W - layers.width()) / 2, (H - layers.height()) / 2);
    QImage out = blank(W, H);
    QPainter canvas(&out);
    canvas.setRenderHint(QPainter::Antialiasing);
    for (const auto& shadow : layers.shadows) {
        // The glyphs are drawn in opaque black because only their coverage is wanted; the shadow's
        // colour is applied after the blur.
        QImage drawn = blank(W, H);
        {
            QPainter p(&drawn);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(layers.paragraph->glyphs.translated(origin + shadow.offset), Qt::black);
        }
        QImage coverage = drawn.convertToFormat(QImage::Format_Alpha8);
        // Turns the shadow's blur radius into the strength handed to the blur: a radius of 10
        // gives about 6.27.
        gaussianBlurImage(coverage, shadow.blurRadius * 0.57735 + 0.5);
        QImage tinted = blank(W, H);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                QColor c = shadow.color;
                // Scales the shadow's own alpha by the blurred coverage: an alpha of 179 with a
                // coverage of 128 gives about 90.
                c.setAlphaF(c.alphaF() * coverage.constScanLine(y)[x] / 255.0);
                // setPixel() stores the value as it is given, and the image's format is
                // premultiplied, so the colour has to be multiplied by its alpha first.
                tinted.setPixel(x, y, qPremultiply(c.rgba()));
            }
        }
        canvas.drawImage(0, 0, tinted);
    }
    // The letters are filled twice, first in effectsColor and then with the fill brush. With
    // opaque colours an edge pixel half covered by both passes ends up 75 % opaque, so leaving one
    // out would change the edges.
    canvas.fillPath(layers.paragraph->glyphs.translated(origin), layers.effectsColor);
    canvas.fillPath(layers.paragraph->glyphs.translated(origin), layers.fillBrush);
    return out;
}

}  // namespace

TEST(TextOverlayPainter, ReducedResolutionShadowsMatchFullResolutionBlurs) {
    // Wide blurs are drawn on fewer pixels; what reaches the canvas must still be the blur it stands for,
    // in the right place. A shadow with an offset and both glow passes, at sizes that reduce 2, 6 and 14 times.
    TextOverlayData data = title("Ridge 4,212 m\nDay three");
    data.style.fontSizeFrac = 0.2;
    data.style.fontWeightIndex = 700;
    data.style.shadow = TextShadowStyle{0xB3000000, 0.08, 0.05, 0.08};
    data.style.glow = TextGlowStyle{0xFF6EE7FF, 0.25};
    // Without an entrance or exit the title stands at full strength, as the reference assumes.
    data.animations.inAnim.kind = TextAnimKind::none;
    data.animations.outAnim.kind = TextAnimKind::none;
    const int W = 640, H = 360;
    const QImage painted = render(TextOverlayPainter(data, {kHoldMs, kClipMs}, H), W, H);
    const QImage expected = fullResolutionShadows(data, W, H, H);
    int worst = 0;
    double total = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QRgb p = painted.pixel(x, y), q = expected.pixel(x, y);
            // The difference of a pixel is that of its worst channel, so an error in one colour is
            // not averaged away by the others.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            worst = std::max(worst, d);
            total += d;
        }
    }
    // The two limits catch different faults: the largest difference reveals a shifted or broken
    // edge, the mean over all 230400 pixels a slight error spread across the whole blur.
    EXPECT_LE(worst, 16);
    EXPECT_LT(total / (W * H), 1.5);
}

TEST(TextOverlayPainter, LaysOutATitleOnceForManyFrames) {
    const TextOverlayTextStyle style = textOverlayFontStyle(QString(), 0xFFFFFFFF, 700, false, 40, 1.2, 1.0);
    const auto first = layoutTextParagraph(QStringLiteral("Summit"), style, TextOverlayAlign::center, 500);
    // The colour plays no part in the layout.
    TextOverlayTextStyle recoloured = style;
    recoloured.color = 0xFF112233;
    // Compares the pointers, not the contents: being handed the same object shows that the title
    // was not laid out again.
    EXPECT_EQ(layoutTextParagraph(QStringLiteral("Summit"), recoloured, TextOverlayAlign::center, 500), first);
    // Anything the layout depends on gives another.
    TextOverlayTextStyle spaced = style;
    spaced.letterSpacingPx = 3.0;
    TextOverlayTextStyle bigger = style;
    bigger.fontSizePx = 41;
    // Each entry changes one input: the text, the letter spacing, the font size, the alignment or
    // the width. Even 499 instead of 500 px must give a separate layout, as it could break lines
    // differently.
    for (const auto& other : {layoutTextParagraph(QStringLiteral("Summit!"), style, TextOverlayAlign::center, 500),
                              layoutTextParagraph(QStringLiteral("Summit"), spaced, TextOverlayAlign::center, 500),
                              layoutTextParagraph(QStringLiteral("Summit"), bigger, TextOverlayAlign::center, 500),
                              layoutTextParagraph(QStringLiteral("Summit"), style, TextOverlayAlign::left, 500),
                              layoutTextParagraph(QStringLiteral("Summit"), style, TextOverlayAlign::center, 499)}) {
        EXPECT_NE(other, first);
    }
    // A bounded cache: after many other titles the first is laid out afresh, to the same result.
    for (int i = 0; i < 100; ++i) layoutTextParagraph(QString::number(i), style, TextOverlayAlign::center, 500);
    const auto again = layoutTextParagraph(QStringLiteral("Summit"), style, TextOverlayAlign::center, 500);
    // The test still holds the first layout, so its address cannot be reused, and a different
    // pointer does mean a new object. The width and glyphs must nevertheless come out equal.
    EXPECT_NE(again, first);
    EXPECT_EQ(again->width, first->width);
    EXPECT_EQ(again->glyphs, first->glyphs);
}
