/*
 * Checks how overlay text is measured and placed: on straight centred lines, as words stacked for
 * swapping, or along a path, and how layouts and compiled animations are cached. The tests build
 * layouts at 40 px on an 800 by 400 canvas and read back units, counts and bounds; paths given in
 * canvas fractions also go through buildAiPath directly. Expected values come from the style, the
 * canvas or the measured widths of another layout, so no glyph width is written down. The two
 * cache tests compare running counters before and after, so their calls must stay in the order
 * written.
 */
#include "app/overlays/text_ai_layout.h"

#include "app/text_ai/text_ai_compiled_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace kestrovan;

namespace {

constexpr double kAiLayoutFontPx = 40;
const QSizeF kAiLayoutCanvas(800, 400);

// No path and no word swap, so the result depends on the text and style alone and can serve as the
// yardstick for the other modes.
AiTextLayout straightAiLayout(const QString& text, TextOverlayStyle style = {}) {
    return buildAiTextLayout(text, style, kAiLayoutCanvas, std::nullopt, false, kAiLayoutFontPx);
}

QStringList unitTexts(const AiTextLayout& layout) {
    QStringList texts;
    for (const auto& unit : layout.units) texts << unit.text;
    return texts;
}

// Three points in a row across the canvas, `length` pixels end to end.
TextAiLayout rowPath(double length, bool closed = false) {
    TextAiLayout layout;
    // Path points are fractions of the canvas. A length of 400 gives dx = 400 / 800 / 2 = 0.25, so
    // the points lie at 0.05, 0.30 and 0.55, which is 40, 240 and 440 px. Lengths above 760 would
    // run off the right edge.
    const double x0 = 0.05, dx = length / kAiLayoutCanvas.width() / 2;
    layout.path = {{x0, 0.5}, {x0 + dx, 0.5}, {x0 + 2 * dx, 0.5}};
    layout.closed = closed;
    return layout;
}

// Adds the units of all lines, spaces included, so for a text of several lines this is more than
// the block width. It is the length the text needs when laid end to end on a path.
double runWidth(const AiTextLayout& layout) {
    double run = 0;
    for (const auto& unit : layout.units) run += unit.width;
    return run;
}

}  // namespace

TEST(AiTextLayout, NumbersWordsCharsAndLines) {
    const AiTextLayout layout = straightAiLayout("ab cd\nef");
    EXPECT_EQ(unitTexts(layout), QStringList({"a", "b", " ", "c", "d", "e", "f"}));
    std::vector<int> words, chars, lines;
    for (const auto& unit : layout.units) {
        words.push_back(unit.wordIndex);
        // The -1 is this test's own marker: it keeps the charIndex of a space out of the
        // comparison, so that value is not pinned down.
        chars.push_back(unit.isSpace ? -1 : unit.charIndex);
        lines.push_back(unit.lineIndex);
    }
    // A space already belongs to the word after it: the one at index 2 has word 1, like "cd".
    EXPECT_EQ(words, std::vector<int>({0, 0, 1, 1, 1, 2, 2}));
    EXPECT_EQ(chars, std::vector<int>({0, 1, -1, 2, 3, 4, 5}));
    EXPECT_EQ(lines, std::vector<int>({0, 0, 0, 0, 0, 1, 1}));
    EXPECT_TRUE(layout.units[2].isSpace);
    EXPECT_EQ(layout.wordCount, 3);
    EXPECT_EQ(layout.charCount, 6);
    EXPECT_EQ(layout.lineCount, 2);
    EXPECT_EQ(layout.units[5].sourceOffset, 6);  // after "ab cd" and its line break

    // Two spaces in a row start a new word once, not twice, so "b" is word 1 and the count stays
    // 2.
    const AiTextLayout spaced = straightAiLayout("a  b");
    EXPECT_EQ(spaced.units[1].wordIndex, 1);
    EXPECT_EQ(spaced.units[2].wordIndex, 1);
    EXPECT_EQ(spaced.units[3].wordIndex, 1);
    EXPECT_EQ(spaced.wordCount, 2);

    const AiTextLayout gap = straightAiLayout("a\n\nb");
    // The line height is 1.2 × 40 = 48 px. The empty middle line has no unit but still takes its
    // height: the block is 144 px high and the two letters sit 96 px apart.
    const double L = 1.2 * kAiLayoutFontPx;
    EXPECT_EQ(gap.lineCount, 3);
    EXPECT_DOUBLE_EQ(gap.blockHeight, 3 * L);
    EXPECT_NEAR(gap.units[1].center.y() - gap.units[0].center.y(), 2 * L, 1e-9);
    // Offsets count both line breaks: "a" is 0, the breaks are 1 and 2, "b" is 3.
    EXPECT_EQ(gap.units[1].sourceOffset, 3);
    EXPECT_EQ(gap.units[1].lineIndex, 2);
}

TEST(AiTextLayout, OneUnitPerCodePoint) {
    // This code point takes two UTF-16 units in a QString. It makes one layout unit with a text of
    // size 2, and "b" then starts at offset 1 + 2 = 3.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    const AiTextLayout emoji = straightAiLayout("a" + smile + "b");
    ASSERT_EQ(emoji.units.size(), 3u);
    EXPECT_EQ(emoji.units[1].text.size(), 2);
    EXPECT_EQ(emoji.units[2].sourceOffset, 3);

    // A thumb and its skin tone are two code points and stay two units; they are not joined into
    // one visible character.
    const AiTextLayout toned = straightAiLayout(QString::fromUcs4(U"\U0001F44D\U0001F3FD"));
    EXPECT_EQ(toned.units.size(), 2u);

    // Half of a surrogate pair has no partner to join with. It must become a unit of its own and
    // must not swallow the "x" after it.
    const AiTextLayout lone = straightAiLayout(QString(QChar(0xD800)) + "x");
    ASSERT_EQ(lone.units.size(), 2u);
    EXPECT_EQ(lone.units[0].text.size(), 1);
    EXPECT_EQ(lone.units[1].sourceOffset, 1);

    // A carriage return counts as a space; it does not start a line as \n does.
    const AiTextLayout carriage = straightAiLayout("a\rb");
    ASSERT_EQ(carriage.units.size(), 3u);
    EXPECT_TRUE(carriage.units[1].isSpace);
    EXPECT_EQ(carriage.lineCount, 1);
}

TEST(AiTextLayout, WidthsAlignmentAndTheEmptyText) {
    const AiTextLayout plain = straightAiLayout("iW");
    EXPECT_GT(plain.units[1].width, plain.units[0].width);
    EXPECT_GT(plain.units[0].width, 0);
    TextOverlayStyle spaced;
    spaced.letterSpacingEm = 0.25;
    const AiTextLayout wide = straightAiLayout("iW", spaced);
    // 0.25 em at 40 px widens the unit by 10 px. The half pixel of slack allows for rounding in
    // the font measurement.
    EXPECT_NEAR(wide.units[0].width - plain.units[0].width, 0.25 * kAiLayoutFontPx, 0.5);

    // A family the title fonts do not know measures in the fallback face, not in whatever Qt picks.
    TextOverlayStyle unknown, narrow;
    unknown.fontFamily = QStringLiteral("noSuchFamily");
    narrow.fontFamily = QStringLiteral("bebasNeue");
    EXPECT_DOUBLE_EQ(straightAiLayout("iW", unknown).units[1].width, plain.units[1].width);
    EXPECT_NE(straightAiLayout("iW", narrow).units[1].width, plain.units[1].width);

    // Centred on the canvas; units touch.
    EXPECT_NEAR(plain.bounds.center().x(), 400, 1e-9);
    EXPECT_NEAR(plain.bounds.center().y(), 200, 1e-9);
    EXPECT_NEAR(plain.units[0].center.x() + plain.units[0].width / 2, plain.units[1].center.x() - plain.units[1].width / 2, 1e-9);

    TextOverlayStyle right;
    right.align = TextOverlayAlign::right;
    const AiTextLayout aligned = straightAiLayout("WWW\ni", right);
    // The block stays centred on x = 400 and alignment works inside it, so the right edge is half
    // a block width further on. Unit 3 is the "i", because the line break has no unit of its own.
    const double edge = 400 + aligned.blockWidth / 2;
    EXPECT_NEAR(aligned.units[2].center.x() + aligned.units[2].width / 2, edge, 1e-9);
    EXPECT_NEAR(aligned.units[3].center.x() + aligned.units[3].width / 2, edge, 1e-9);
    TextOverlayStyle left;
    left.align = TextOverlayAlign::left;
    const AiTextLayout leftAligned = straightAiLayout("WWW\ni", left);
    EXPECT_NEAR(leftAligned.units[3].center.x() - leftAligned.units[3].width / 2, 400 - leftAligned.blockWidth / 2, 1e-9);

    // With no units the counts and the block width are still 1, so dividing by any of them is
    // defined.
    const AiTextLayout empty = straightAiLayout("");
    EXPECT_TRUE(empty.units.empty());
    EXPECT_EQ(empty.lineCount, 1);
    EXPECT_EQ(empty.wordCount, 1);
    EXPECT_EQ(empty.charCount, 1);
    EXPECT_DOUBLE_EQ(empty.blockWidth, 1);
}

TEST(AiTextLayout, WordSwapStacksWordsOnTheCentre) {
    // The fifth argument turns word swap on. It wins over the 700 px path passed with it, and the
    // line break no longer makes a second row.
    const AiTextLayout layout =
        buildAiTextLayout("one two\nthree", {}, kAiLayoutCanvas, rowPath(700), true, kAiLayoutFontPx);
    EXPECT_FALSE(layout.path);
    EXPECT_EQ(layout.lineCount, 1);
    EXPECT_EQ(layout.wordCount, 3);
    EXPECT_DOUBLE_EQ(layout.blockHeight, 1.2 * kAiLayoutFontPx);
    for (int word = 0; word < 3; ++word) {
        // Start values far outside the canvas, so that the first unit of the word replaces both.
        // The word's span is then measured from its own glyphs, without the space before it.
        double left = 1e9, right = -1e9;
        for (const auto& unit : layout.units) {
            EXPECT_DOUBLE_EQ(unit.center.y(), 200);
            if (unit.isSpace || unit.wordIndex != word) continue;
            left = std::min(left, unit.center.x() - unit.width / 2);
            right = std::max(right, unit.center.x() + unit.width / 2);
        }
        EXPECT_NEAR((left + right) / 2, 400, 1e-9) << word;
    }
}

TEST(AiTextLayout, PathsAreSampledIntoPolylines) {
    // Three points make two open segments or three closed ones. At 32 steps each, plus the first
    // point, that is 65 and 97 samples. The last sample is 0.9 × 800 = 720 by 0.3 × 400 = 120.
    const auto open = buildAiPath(TextAiLayout{{{0.1, 0.2}, {0.5, 0.8}, {0.9, 0.3}}, false, false, {}}, kAiLayoutCanvas);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->points.size(), 65u);
    EXPECT_EQ(open->points.back(), QPointF(720, 120));
    EXPECT_EQ(open->points.front(), QPointF(80, 80));
    // Past the end an open path holds its last point, while the closed one below wraps, so 1.2
    // there means 0.2.
    EXPECT_EQ(open->sampleAt(1.2).position, QPointF(720, 120));
    EXPECT_EQ(open->cumulativeLengths.front(), 0);
    EXPECT_DOUBLE_EQ(open->cumulativeLengths.back(), open->length);

    const auto closed = buildAiPath(TextAiLayout{{{0.1, 0.2}, {0.5, 0.8}, {0.9, 0.3}}, true, false, {}}, kAiLayoutCanvas);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->points.size(), 97u);
    EXPECT_EQ(closed->points.back(), closed->points.front());
    const QPointF wrapped = closed->sampleAt(1.2).position, direct = closed->sampleAt(0.2).position;
    EXPECT_NEAR(wrapped.x(), direct.x(), 1e-9);
    EXPECT_NEAR(wrapped.y(), direct.y(), 1e-9);

    // The angle is the direction of the segment the sample lies on.
    const auto row = buildAiPath(rowPath(400), kAiLayoutCanvas);
    ASSERT_TRUE(row);
    EXPECT_NEAR(row->sampleAt(0.5).angle, 0, 1e-9);
    EXPECT_NEAR(row->length, 400, 1e-6);

    // Two points are too few for a path. Three equal points are enough in number but have no
    // length, so they give none either, and a layout asked to use them falls back to straight
    // lines.
    EXPECT_FALSE(buildAiPath(TextAiLayout{{{0.1, 0.2}, {0.5, 0.8}}, false, false, {}}, kAiLayoutCanvas));
    const TextAiLayout still{{{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}}, false, false, {}};
    EXPECT_FALSE(buildAiPath(still, kAiLayoutCanvas));
    EXPECT_FALSE(buildAiTextLayout("abc", {}, kAiLayoutCanvas, still, false, kAiLayoutFontPx).path);
}

TEST(AiTextLayout, TextGoesOnThePathOnlyWhenItFits) {
    const double run = runWidth(straightAiLayout("Hello"));
    const auto onPath = [&](double length) {
        return buildAiTextLayout("Hello", {}, kAiLayoutCanvas, rowPath(length), false, kAiLayoutFontPx);
    };
    // Text goes on the path when its run takes up at most 95% of the length: a run of 95 px needs
    // 100 px. The tiny surplus keeps rounding in the path length from tipping the limit case over.
    const AiTextLayout fits = onPath(run / 0.95 * (1 + 1e-9));
    ASSERT_TRUE(fits.path);
    for (const auto& unit : fits.units) ASSERT_TRUE(unit.pathT);
    // pathT is the place of the unit's centre as a fraction of the path, so half a width is taken
    // off to find where the text begins. The spare length is split evenly: a 95 px run on 100 px
    // begins at 2.5 px.
    EXPECT_NEAR(*fits.units.front().pathT * fits.path->length - fits.units.front().width / 2,
                (fits.path->length - run) / 2, 1e-6);
    // The bounds leave room for glyphs around the path: 0.7 × 40 = 28 px on each side. This row is
    // flat, so they are 56 px high.
    const double grow = 0.7 * kAiLayoutFontPx;
    EXPECT_NEAR(fits.bounds.left(), fits.path->bounds.left() - grow, 1e-9);
    EXPECT_NEAR(fits.bounds.height(), fits.path->bounds.height() + 2 * grow, 1e-9);
    EXPECT_NEAR(fits.blockHeight, fits.path->bounds.height() + kAiLayoutFontPx, 1e-9);

    const AiTextLayout tooLong = onPath(run / 0.95 * (1 - 1e-3));
    EXPECT_FALSE(tooLong.path);
    EXPECT_FALSE(tooLong.units.front().pathT);
}

TEST(AiTextLayout, EveryLineOfAMultiLineTextFindsItsOwnPlaceOnThePath) {
    const double run = runWidth(straightAiLayout("abc\ndef"));
    const AiTextLayout layout = buildAiTextLayout("abc\ndef", {}, kAiLayoutCanvas, rowPath(run / 0.9), false, kAiLayoutFontPx);
    ASSERT_TRUE(layout.path);
    std::set<std::pair<double, double>> positions;
    for (const auto& unit : layout.units) {
        ASSERT_TRUE(unit.pathT);
        EXPECT_GE(*unit.pathT, 0);
        EXPECT_LE(*unit.pathT, 1);
        // Rounded to a thousandth of a pixel, so that two units in the same place make one entry.
        // Six entries mean that the second line does not start over on top of the first.
        positions.insert({std::round(unit.center.x() * 1000), std::round(unit.center.y() * 1000)});
    }
    EXPECT_EQ(positions.size(), 6u);
    // The widest line alone would fit; the two together do not.
    EXPECT_FALSE(buildAiTextLayout("abc\ndef", {}, kAiLayoutCanvas, rowPath(run / 0.95 * 0.6), false, kAiLayoutFontPx).path);
}

TEST(AiTextLayout, CacheRebuildsOnlyForWhatChangesMeasurement) {
    TextOverlayStyle style;
    const auto get = [&](const QString& text, const TextOverlayStyle& s, QSizeF canvas, double px) {
        return cachedAiTextLayout(text, s, canvas, std::nullopt, false, px);
    };
    // Other tests in the same process may have built layouts already, so the checks use
    // differences from this reading.
    const long before = aiTextLayoutBuilds();
    const auto first = get("cache me", style, kAiLayoutCanvas, 40);
    EXPECT_EQ(aiTextLayoutBuilds(), before + 1);
    EXPECT_EQ(get("cache me", style, kAiLayoutCanvas, 40), first);
    TextOverlayStyle recoloured = style;
    // Colour and stroke width do not alter the measured layout, so the cached one is returned. The
    // font size and the canvas do, as the next two builds show.
    recoloured.fillColor = 0xFFFF0000;
    recoloured.strokeWidthEm = 0.1;
    EXPECT_EQ(get("cache me", recoloured, kAiLayoutCanvas, 40), first);
    EXPECT_EQ(aiTextLayoutBuilds(), before + 1);
    get("cache me", style, kAiLayoutCanvas, 41);
    EXPECT_EQ(aiTextLayoutBuilds(), before + 2);
    get("cache me", style, QSizeF(801, 400), 40);
    EXPECT_EQ(aiTextLayoutBuilds(), before + 3);

    // Thirty-two more push the first ones out, oldest first, however recently they were used.
    for (int i = 0; i < 32; ++i) get(QString("evict %1").arg(i), style, kAiLayoutCanvas, 40);
    // The cache now holds exactly the 32 "evict" entries. Asking for "evict 0" is a hit but does
    // not renew its place, so "evict 32" pushes it out and the last call builds it again: two
    // builds in all. Eviction by last use would give one.
    const long filled = aiTextLayoutBuilds();
    get("evict 0", style, kAiLayoutCanvas, 40);
    EXPECT_EQ(aiTextLayoutBuilds(), filled);
    get("evict 32", style, kAiLayoutCanvas, 40);
    get("evict 0", style, kAiLayoutCanvas, 40);
    EXPECT_EQ(aiTextLayoutBuilds(), filled + 2);
}

TEST(AiTextLayout, AnimationsCompileOncePerSpecificationObject) {
    TextAiAnim anim;
    anim.inPhase.durationMs = 900;
    auto spec = std::make_shared<const TextAiAnim>(anim);
    const long before = aiAnimationCompiles();
    const auto compiled = compiledAiAnimation(spec);
    EXPECT_EQ(compiledAiAnimation(spec), compiled);
    EXPECT_EQ(aiAnimationCompiles(), before + 1);
    EXPECT_EQ(compiled->spec().inPhase.durationMs, 900);
    // The cache goes by the object and not by its contents, so an equal copy is compiled again.
    const auto copy = std::make_shared<const TextAiAnim>(*spec);
    EXPECT_NE(compiledAiAnimation(copy), compiled);
    EXPECT_EQ(aiAnimationCompiles(), before + 2);
}
