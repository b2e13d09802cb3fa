/*
 * Paints one background shape at a time onto a small transparent canvas and reads pixels back to
 * see where the colour lands, how strong it is and which accent it takes. The expected positions
 * are worked out by hand from one text block, a padding in em and a font size. A name outside the
 * known list falls back to the rounded rectangle. The star outlines are checked as polygons,
 * without painting.
 */
#include "app/overlays/text_background_shapes.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace kestrovan;

namespace {

constexpr int W = 200, H = 120;

// A new QImage has undefined pixels, so it is cleared first; an alpha of 0 then means the shape
// left that pixel alone. At the default font size of 20 px, the 0.5 em padding from style() comes
// to 10 px.
QImage paintShape(const TextBackgroundStyle& background, const TextBlockGeometry& block, double fontPx = 20,
                  std::optional<int64_t> accent = std::nullopt, double opacity = 1, double accentMix = 0) {
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    paintTextBackgroundShape(canvas, QSizeF(W, H), block, background, accent, opacity, fontPx, accentMix);
    return image;
}

// The fixed 0.3 is the corner radius in em, 6 px at the default font size.
TextBackgroundStyle style(const char* shape, int64_t color = 0xFF0000FF, double paddingEm = 0.5, bool fillCanvas = false) {
    return {color, paddingEm, 0.3, fillCanvas, shape};
}

// Centred on the canvas at (100, 60). With 10 px of padding it covers x 50 to 150 and y 30 to 70,
// the box the checks below measure against.
const TextBlockGeometry kBlock{QRectF(60, 40, 80, 40), 80};

}  // namespace

TEST(TextBackgroundShapes, NamesMatchExactly) {
    const char* names[] = {"rect",     "circle", "burst",       "speech",   "ribbon",  "underline",
                           "brackets", "tag",    "highlighter", "scribble", "sticker", "callout",
                           "lowerThird", "tape", "badge",       "thought"};
    for (const char* name : names) EXPECT_EQ(normalizeTextBackgroundShape(name), QString(name));
    // Matching is case-sensitive, so the near miss lowerthird ends up as rect just as the empty
    // name does.
    for (const char* other : {"Rect", "", "lowerthird", "zigzag"}) {
        EXPECT_EQ(normalizeTextBackgroundShape(other), QString("rect")) << other;
    }
}

TEST(TextBackgroundShapes, FillCanvasAppliesToRectOnly) {
    const QImage rect = paintShape(style("rect", 0xFF0000FF, 0.5, true), kBlock);
    EXPECT_EQ(rect.pixel(W / 2, 1), 0xFF0000FFu);  // the canvas, with rounded corners
    EXPECT_EQ(rect.pixel(W - 2, H / 2), 0xFF0000FFu);
    // Far enough from the corner to be clear of its 6 px rounding.
    EXPECT_EQ(rect.pixel(10, 10), 0xFF0000FFu);

    // A circle keeps its box: the block grown by the padding.
    const QImage circle = paintShape(style("circle", 0xFF0000FF, 0.5, true), kBlock);
    EXPECT_EQ(qAlpha(circle.pixel(1, 1)), 0);
    EXPECT_EQ(circle.pixel(100, 60), 0xFF0000FFu);

    // An unknown name draws as the rounded rectangle of the padded block.
    const QImage unknown = paintShape(style("zigzag"), kBlock);
    EXPECT_EQ(unknown.pixel(100, 32), 0xFF0000FFu);   // inside the 10 px padding
    EXPECT_EQ(qAlpha(unknown.pixel(100, 28)), 0);     // outside it
}

TEST(TextBackgroundShapes, LowerThirdSpansTheCanvasWithAFullStrengthAccentBar) {
    const QImage band = paintShape(style("lowerThird", 0xFF0000FF), kBlock, 20, std::nullopt, 0.5);
    const int y = 60;
    EXPECT_NEAR(qAlpha(band.pixel(W - 2, y)), 128, 2);  // the band reaches the right edge, faded
    EXPECT_NEAR(qAlpha(band.pixel(10, y)), 128, 2);
    EXPECT_EQ(band.pixel(1, y), 0xFF22D3EEu);            // 0.12 em = 2.4 px bar, not faded
    EXPECT_EQ(qAlpha(band.pixel(100, 25)), 0);           // above the padded block

    // A given accent replaces the bar's default colour and, like it, is drawn without the 0.5
    // opacity that fades the band.
    const QImage accented = paintShape(style("lowerThird", 0xFF0000FF), kBlock, 20, 0xFFFF8800, 0.5);
    EXPECT_EQ(accented.pixel(1, y), 0xFFFF8800u);
}

TEST(TextBackgroundShapes, AccentMixTintsTowardsTheDefaultAccent) {
    EXPECT_EQ(defaultTextAccentColor(0xFFFFFFFF), 0xFF0F172A);
    EXPECT_EQ(defaultTextAccentColor(0xFF000000), 0xFF6EE7FF);
    // The dark accent would vanish on a background of its own colour, so this one gets the light
    // accent.
    EXPECT_EQ(defaultTextAccentColor(0xFF0F172A), 0xFF6EE7FF);

    // A mix of 1 replaces the background colour entirely with the accent; a given accent wins over
    // the one derived from the background.
    EXPECT_EQ(paintShape(style("rect", 0xFFFFFFFF), kBlock, 20, std::nullopt, 1, 1).pixel(100, 60), 0xFF0F172Au);
    EXPECT_EQ(paintShape(style("rect", 0xFF101010), kBlock, 20, std::nullopt, 1, 1).pixel(100, 60), 0xFF6EE7FFu);
    EXPECT_EQ(paintShape(style("rect", 0xFF101010), kBlock, 20, 0xFFFF0000, 1, 1).pixel(100, 60), 0xFFFF0000u);
    // Alpha is the background's alpha times the opacity, whatever the mix.
    const QRgb faded = paintShape(style("rect", 0x80FFFFFF), kBlock, 20, std::nullopt, 0.5, 1).pixel(100, 60);
    // 0x80 is 128, and half of that is 64.
    EXPECT_NEAR(qAlpha(faded), 64, 2);
}

TEST(TextBackgroundShapes, BracketsKeepAVisibleStrokeAroundTinyBlocks) {
    const TextBlockGeometry tiny{QRectF(50, 50, 4, 4), 4};
    const QImage image = paintShape(style("brackets", 0xFF00FF00, 0), tiny, 10);
    // 0.09 em would be 0.9 px; the stroke is 2 px wide, centred on the box edge.
    EXPECT_EQ(qAlpha(image.pixel(50, 49)), 255);
    EXPECT_EQ(qAlpha(image.pixel(50, 50)), 255);
    // The left stroke ends at x 51 and the right one starts at 53, so a 2 px gap remains.
    EXPECT_EQ(qAlpha(image.pixel(52, 52)), 0);  // the middle stays open
}

TEST(TextBackgroundShapes, UnderlineSitsBelowTheBlockWhateverThePadding) {
    for (double paddingEm : {0.0, 0.35, 1.0}) {
        TextBackgroundStyle underline = style("underline", 0xFF0000FF, paddingEm);
        underline.cornerRadiusEm = 5;  // ignored
        const QImage image = paintShape(underline, kBlock, 50);
        // At 1.0 em the padding is 50 px and the bar runs from x 35 to 165; at 0.35 em it is 17.5
        // px and the bar starts at 51.25. The end checks stay 2 px off the edge to avoid partly
        // covered pixels.
        const double pad = paddingEm * 50;
        // Bar from y 86 to 92.5 (0.12 em and 0.13 em of 50 px), x from 60 − pad/2 over 80 + pad.
        EXPECT_EQ(image.pixel(100, 89), 0xFF0000FFu) << paddingEm;
        EXPECT_EQ(qAlpha(image.pixel(100, 84)), 0) << paddingEm;
        EXPECT_EQ(qAlpha(image.pixel(100, 95)), 0) << paddingEm;
        EXPECT_EQ(image.pixel(int(60 - pad / 2) + 2, 89), 0xFF0000FFu) << paddingEm;
        EXPECT_EQ(qAlpha(image.pixel(int(60 - pad / 2) - 2, 89)), 0) << paddingEm;
    }
}

TEST(TextBackgroundShapes, StarsHaveTheirPointCounts) {
    const QRectF box(0, 0, 100, 50);
    const QPolygonF burst = textBackgroundStar("burst", box);
    ASSERT_EQ(burst.size(), 28);
    EXPECT_NEAR(burst[0].x(), 50, 1e-9);
    // Vertex 0 points straight up and may leave the box: 100 / 1.55 × 0.72 is about 46.5, which
    // puts it near y −21.5.
    EXPECT_NEAR(burst[0].y(), 25 - 100 / 1.55 * 0.72, 1e-9);
    const QPolygonF badge = textBackgroundStar("badge", box);
    ASSERT_EQ(badge.size(), 12);
    EXPECT_NEAR(badge[0].y(), 25 - 0.56 * 50, 1e-9);
    // Tips and notches alternate: vertex 0 is 28 from the centre, vertex 1 only 22.5.
    EXPECT_NEAR(std::hypot(badge[1].x() - 50, badge[1].y() - 25), 0.45 * 50, 1e-9);
    EXPECT_TRUE(textBackgroundStar("rect", box).isEmpty());
}

TEST(TextBackgroundShapes, EveryShapeDrawsAroundTheBlock) {
    // The other four known names, rect, lowerThird, underline and brackets, have their own tests
    // above.
    const char* names[] = {"circle", "burst",    "speech",  "ribbon",  "tag",  "highlighter",
                           "scribble", "sticker", "callout", "tape",  "badge", "thought"};
    for (const char* name : names) {
        const QImage image = paintShape(style(name, 0xFF0000FF, 0.3), kBlock);
        int inked = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (qAlpha(image.pixel(x, y)) > 0) ++inked;
        // A low bar on purpose: the bare block already covers 80 × 40 = 3200 pixels, so 400 proves
        // that something was drawn without fixing the outline.
        EXPECT_GT(inked, 400) << name;
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << name;
    }
}
