#include "app/overlays/text_overlay_box.h"

#include "app/models/text_creation_presets.h"
#include "app/overlays/text_ai_layout.h"
#include "app/overlays/text_overlay_painter.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>

namespace kestrovan {
namespace {

TextOverlayData aiDesignTitle(const QString& content, double fontSizeFrac) {
    TextOverlayData design;
    design.content = content;
    design.style = design.style.copyWith({.fontFamily = "anton", .fontSizeFrac = fontSizeFrac, .fontWeightIndex = 700});
    design.aiAnim = std::make_shared<const TextAiAnim>();
    return design;
}

// The columns of the box that hold ink, drawn as the stage and the export draw a title: the frame's
// height is the reference, the box a fraction of the frame.
std::pair<int, int> boxInkColumns(const TextOverlayData& title, QSizeF box, QSize frame) {
    const QSize pixels(qRound(box.width() * frame.width()), qRound(box.height() * frame.height()));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    TextOverlayPainter(title, {2500, 5000}, frame.height()).paint(canvas, QSizeF(pixels));
    canvas.end();
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) > 0) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// A saved design or a draft carries no box; the one it gets shows the whole text at the design's own
// size, where the old default box cut it to its middle letters.
TEST(TextOverlayBox, ADesignGetsABoxThatShowsItsWholeText) {
    struct Case {
        const char* content;
        double fontSizeFrac;
        QSize frame;
    } cases[] = {
        {"Coast Loop Day One", 0.12, {1920, 1080}},
        {"Coast Loop Day One", 0.04, {1080, 1920}},
        {"Summit\nDay Two", 0.1, {1280, 720}},
        {"Go", 0.07, {1920, 1080}},
    };
    const QSizeF smallest(0.12, 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const TextOverlayData title = aiDesignTitle(QString::fromUtf8(c.content), c.fontSizeFrac);
        const double aspect = double(c.frame.width()) / c.frame.height();
        const QSizeF box = textOverlayBoxFitting(title, smallest, aspect);
        EXPECT_GE(box.width(), smallest.width());
        EXPECT_GE(box.height(), smallest.height());
        EXPECT_LE(box.width(), 1.0);
        const auto [first, last] = boxInkColumns(title, box, c.frame);
        const int width = qRound(box.width() * c.frame.width());
        EXPECT_GT(first, 2) << "nothing cut on the left";
        EXPECT_LT(last, width - 3) << "nothing cut on the right";
        // The box is snug: it leaves less than a few letters' room either side.
        EXPECT_LT(width - (last - first), 2.5 * c.fontSizeFrac * c.frame.height());
    }
}

// A box the text has outgrown (the old default box of a dropped design, or a text wider than the
// whole frame) sets it smaller to fit, as a classic title keeps inside its box, never cut at both ends.
TEST(TextOverlayBox, AnOutgrownBoxFitsItsTextSmallerInsteadOfCuttingIt) {
    struct Case {
        const char* content;
        QSizeF box;
    } cases[] = {
        {"Coast Loop Day One", {0.5, 0.18}},
        {"ALPHA COAST ROAD TRIP - DAY ONE - NORTH SHORE", {1.0, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const TextOverlayData title = aiDesignTitle(QString::fromUtf8(c.content), 0.12);
        const auto [first, last] = boxInkColumns(title, c.box, {1920, 1080});
        const int width = qRound(c.box.width() * 1920);
        EXPECT_GT(first, 0) << "nothing cut on the left";
        EXPECT_LT(last, width - 1) << "nothing cut on the right";
        EXPECT_GT(last - first, width / 2) << "it fills the box's width";
    }
    // A box that holds the text leaves it at its own size.
    const TextOverlayData go = aiDesignTitle(QStringLiteral("Go"), 0.12);
    const FittedAiTextLayout own = fittedAiTextLayout(go.content, go.style, {960, 200}, std::nullopt, false, 129.6);
    EXPECT_DOUBLE_EQ(own.fontPx, 129.6);
}

// A preset's placement is where the box starts: kept where its text fits, grown where the frame's shape
// leaves the text too little room; a title along a path scales with its box and keeps it.
TEST(TextOverlayBox, APresetKeepsItsPlacementUnlessItsTextNeedsMore) {
    for (const TextCreationPreset& preset : textCreationPresets()) {
        SCOPED_TRACE(preset.id.toStdString());
        const QSizeF wide = textOverlayBoxFitting(preset.data, preset.placement.size, 16.0 / 9.0);
        if (preset.data.aiAnim && preset.data.aiAnim->layout) {
            EXPECT_EQ(wide, preset.placement.size);
            continue;
        }
        EXPECT_GE(wide.width(), preset.placement.size.width());
        EXPECT_GE(wide.height(), preset.placement.size.height());
        const QSizeF tall = textOverlayBoxFitting(preset.data, preset.placement.size, 9.0 / 16.0);
        EXPECT_GE(tall.width(), wide.width());
    }
    const TextCreationPreset& endCard = textCreationPresets().back();
    ASSERT_EQ(endCard.id, "endCard");
    EXPECT_EQ(textOverlayBoxFitting(endCard.data, endCard.placement.size, 16.0 / 9.0), endCard.placement.size);
    EXPECT_GT(textOverlayBoxFitting(endCard.data, endCard.placement.size, 9.0 / 16.0).width(), endCard.placement.size.width());

    TextOverlayData empty = aiDesignTitle(QString(), 0.12);
    EXPECT_EQ(textOverlayBoxFitting(empty, QSizeF(0.3, 0.2), 16.0 / 9.0), QSizeF(0.3, 0.2));
    // Text wider than the frame gets the frame's width, no more.
    const TextOverlayData banner = aiDesignTitle(QString(80, QLatin1Char('W')), 0.12);
    EXPECT_DOUBLE_EQ(textOverlayBoxFitting(banner, QSizeF(0.3, 0.2), 16.0 / 9.0).width(), 1.0);
}

}  // namespace
}  // namespace kestrovan
