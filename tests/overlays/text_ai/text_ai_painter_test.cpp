/*
 * Paints overlay text into off-screen images and checks the pixels. The first tests drive
 * paintAiUnit through UnitScene, which pairs a layout with a chosen unit state; the later ones
 * render whole frames with TextOverlayPainter at a given time. Results are read as the alpha near
 * a point, the box around visible ink, equality of whole images, or differences in
 * aiPaintCounters. Those counters keep running from one paint to the next, so a test that counts
 * passes takes a reading before it paints.
 */
#include "app/overlays/text_ai_painter.h"

#include "app/models/text_creation_presets.h"
#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/text_ai/text_ai_particle_tables.h"
#include "app/text_ai/text_ai_unit_state.h"
#include "app/overlays/text_ai_layout.h"
#include "app/overlays/text_overlay_painter.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace kestrovan;

namespace {

constexpr double kUnitPaintFontPx = 60;
const QSizeF kUnitPaintCanvas(400, 200);

QImage blankAiCanvas(QSizeF size = kUnitPaintCanvas) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the comparisons of whole images need every pixel
    // set.
    image.fill(Qt::transparent);
    return image;
}

int alphaAt(const QImage& image, QPointF p) {
    const QPoint q = p.toPoint();
    // A point outside the image counts as empty, so callers may probe around glyphs near the edge
    // without clipping first.
    if (!image.rect().contains(q)) return 0;
    return qAlpha(image.pixel(q));
}

// The largest alpha within a few pixels of a point: glyph strokes need not cross the exact centre.
int inkNear(const QImage& image, QPointF p, int reach = 4) {
    int most = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) most = std::max(most, alphaAt(image, p + QPointF(dx, dy)));
    }
    return most;
}

int inkIn(const QImage& image, const QRectF& area) {
    int most = 0;
    // Rounds the area outward to whole pixels and clips it to the image. An area wholly outside
    // leaves nothing to scan and gives 0, so callers may pass one that reaches far past the edge.
    const QRect r = area.toAlignedRect() & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, qAlpha(image.pixel(x, y)));
    }
    return most;
}

// The smallest box around all pixels with alpha above 40, which leaves out faint antialiased
// fringes. With no such pixel it stays a null QRect, which is what the "nothing drawn" checks
// compare with.
QRect inkBox(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 40) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// One laid-out text that can be painted repeatedly in different states. Keep style declared before
// layout: members are initialised in that order, and the layout is built from the stored style.
struct UnitScene {
    TextOverlayStyle style;
    AiTextLayout layout;
    QString scrambleSet = QStringLiteral("matrix");
    double clipTimeMs = 0;

    explicit UnitScene(const QString& text, TextOverlayStyle s = {}, std::optional<TextAiLayout> path = std::nullopt)
        : style(s), layout(buildAiTextLayout(text, style, kUnitPaintCanvas, path, false, kUnitPaintFontPx)) {}

    // Gives the same state to each glyph, or to the one at unitIndex alone; -1 means all of them.
    // Spaces are skipped. A single unit keeps its place from the full layout, so its position can
    // be compared between states.
    QImage paint(const TextAiUnitState& state, int unitIndex = -1) const {
        QImage image = blankAiCanvas();
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        // Made anew for each paint, so a test may change scrambleSet or clipTimeMs after building
        // the scene.
        const AiUnitPaintContext context{style, layout, kUnitPaintFontPx, clipTimeMs, scrambleSet};
        for (int i = 0; i < int(layout.units.size()); ++i) {
            if (layout.units[i].isSpace || (unitIndex >= 0 && i != unitIndex)) continue;
            paintAiUnit(canvas, context, layout.units[i], state);
        }
        return image;
    }
};

// Properties not listed keep the value they have in a fresh state, so aiState({}) and {} both
// stand for the glyph at rest.
TextAiUnitState aiState(std::initializer_list<std::pair<TextAiProperty, double>> values) {
    TextAiUnitState state;
    for (const auto& [property, value] : values) state.set(property, value);
    return state;
}

}  // namespace

TEST(AiUnitPainting, OpacityRevealAndClips) {
    const UnitScene scene("HH");
    const QPointF first = scene.layout.units[0].center, second = scene.layout.units[1].center;
    EXPECT_GT(inkNear(scene.paint({}), first), 200);
    EXPECT_EQ(inkBox(scene.paint(aiState({{TextAiProperty::opacity, 0.004}}))), QRect());

    // reveal 0 keeps only what lies left of the block; reveal 1 all of the block but nothing past it.
    EXPECT_EQ(inkBox(scene.paint(aiState({{TextAiProperty::reveal, 0}}))), QRect());
    const QImage revealed = scene.paint(aiState({{TextAiProperty::reveal, 1}}));
    EXPECT_GT(inkNear(revealed, first), 200);
    EXPECT_GT(inkNear(revealed, second), 200);
    // The glyphs move right by 0.5 × 60 = 30 px but the clip stays with the block, so the part
    // pushed past its edge is cut off. One pixel is allowed for antialiasing.
    const QImage pushed = scene.paint(aiState({{TextAiProperty::reveal, 1}, {TextAiProperty::translateXEm, 0.5}}));
    EXPECT_LE(inkBox(pushed).right(), scene.layout.bounds.right() + 1);
    const QImage half = scene.paint(aiState({{TextAiProperty::reveal, 0.5}}));
    EXPECT_GT(inkNear(half, first), 200);
    // At one half the cut runs between the two glyphs. Probing a quarter of a width right of the
    // second centre keeps the 4 px search well away from it.
    EXPECT_EQ(inkNear(half, second + QPointF(scene.layout.units[1].width / 4, 0)), 0);

    // revealY from the top, the iris around the middle, revealLocal per glyph.
    const QImage topOnly = scene.paint(aiState({{TextAiProperty::revealY, 0.5}}));
    // The edge travels from 0.75 block heights above the block to 0.75 below it, 2.5 heights in
    // all. At 0.5 that is -0.75 + 1.25 = 0.5, the middle of the block.
    const double cut = scene.layout.bounds.top() - 0.75 * scene.layout.blockHeight + 2.5 * scene.layout.blockHeight * 0.5;
    EXPECT_LE(inkBox(topOnly).bottom(), cut + 1);
    EXPECT_GT(inkBox(topOnly).height(), 5);
    EXPECT_EQ(inkBox(scene.paint(aiState({{TextAiProperty::iris, 0}}))), QRect());
    // Unlike reveal, which makes one cut across the block, this cuts each glyph at its own middle.
    // So both glyphs show their left half and lack the right one. The second probe reaches just 1
    // px, to stay inside the hidden half.
    const QImage local = scene.paint(aiState({{TextAiProperty::revealLocal, 0.5}}));
    for (const auto& unit : scene.layout.units) {
        EXPECT_GT(inkNear(local, unit.center - QPointF(unit.width / 4, 0)), 200);
        EXPECT_EQ(inkNear(local, unit.center + QPointF(unit.width / 3, 0), 1), 0);
    }
}

TEST(AiUnitPainting, PlacementTurnsAndBends) {
    const UnitScene scene("H");
    // Turned by 90° about the vertical axis the glyph is seen edge on and leaves no visible ink.
    EXPECT_EQ(inkBox(scene.paint(aiState({{TextAiProperty::rotateYDeg, 90}}))).width(), 0);
    EXPECT_GT(inkBox(scene.paint(aiState({{TextAiProperty::rotateXDeg, 0}}))).width(), 20);

    const UnitScene row("IIIII");
    const QImage flat = row.paint({});
    // An arc this small is treated as none, so the image matches the flat one pixel for pixel.
    EXPECT_EQ(row.paint(aiState({{TextAiProperty::arcDeg, 0.4}})), flat);
    const QImage arched = row.paint(aiState({{TextAiProperty::arcDeg, 30}}), 4);
    const QImage straight = row.paint({}, 4);
    const QRect last = inkBox(arched), before = inkBox(straight);
    // The end of a 30° arch droops by R(1 − cos φ) and leans by φ.
    const double R = row.layout.blockWidth / (30 * M_PI / 180);
    const double phi = (row.layout.units[4].center.x() - row.layout.bounds.center().x()) / R;
    EXPECT_NEAR(last.center().y() - before.center().y(), R * (1 - std::cos(phi)), 2);
    // The upright stroke is narrow, so the lean shows as a wider ink box.
    EXPECT_GT(last.width(), before.width() + 4);

    // Along a vertical path a tall glyph lies down only when it follows the path.
    TextAiLayout down;
    // A straight drop through the middle of the canvas, from y = 10 to y = 190 px. The scene takes
    // the path by value, so changing `down` later leaves `upright` as it was.
    down.path = {{0.5, 0.05}, {0.5, 0.5}, {0.5, 0.95}};
    const UnitScene upright("I", {}, down);
    ASSERT_TRUE(upright.layout.path);
    const QRect standing = inkBox(upright.paint({}));
    EXPECT_GT(standing.height(), standing.width());
    down.orientToPath = true;
    const UnitScene turned("I", {}, down);
    const QRect lying = inkBox(turned.paint({}));
    EXPECT_GT(lying.width(), lying.height());
}

TEST(AiUnitPainting, UnitLayersOnlyWhenTheyChangeSomething) {
    const UnitScene scene("H");
    // Each state comes with the number of extra layers it should cost for one glyph. Values that
    // are neutral or too small to see must cost none. The blur limit is in pixels, so the small
    // case divides by the font size to arrive at 0.0009 px.
    const struct {
        TextAiUnitState state;
        long layers;
    } cases[] = {
        {{}, 0},
        {aiState({{TextAiProperty::opacity, 0.999}, {TextAiProperty::saturation, 1}, {TextAiProperty::hueShiftDeg, 0}}), 0},
        {aiState({{TextAiProperty::blurEm, 0.0009 / kUnitPaintFontPx}}), 0},
        {aiState({{TextAiProperty::opacity, 0.5}}), 1},
        {aiState({{TextAiProperty::blurEm, 0.1}}), 1},
        {aiState({{TextAiProperty::saturation, 0.5}}), 1},
        {aiState({{TextAiProperty::hueShiftDeg, 30}}), 1},
    };
    for (const auto& c : cases) {
        const long before = aiPaintCounters().unitLayers;
        scene.paint(c.state);
        EXPECT_EQ(aiPaintCounters().unitLayers - before, c.layers);
    }
    // Half opacity: the same glyph at half the alpha.
    const QPointF centre = scene.layout.units[0].center;
    // The centre of the H need not fall on a fully opaque pixel, so the loop looks along its row
    // for the first one. A null point means that none was found yet.
    QPointF solid;
    const QImage full = scene.paint({});
    for (int dx = -20; dx <= 20 && solid.isNull(); ++dx) {
        if (alphaAt(full, centre + QPointF(dx, 0)) == 255) solid = centre + QPointF(dx, 0);
    }
    ASSERT_FALSE(solid.isNull());
    // Half of 255 is about 128; the slack covers rounding in the layer.
    EXPECT_NEAR(alphaAt(scene.paint(aiState({{TextAiProperty::opacity, 0.5}})), solid), 128, 3);
    // Saturation 0 turns a red glyph grey.
    TextOverlayStyle red;
    red.fillColor = 0xFFFF0000;
    // The point found with the default fill serves here too, because the fill colour does not move
    // the glyph.
    const QRgb grey = UnitScene("H", red).paint(aiState({{TextAiProperty::saturation, 0}})).pixel(solid.toPoint());
    EXPECT_NEAR(qRed(grey), qGreen(grey), 2);
    // Without saturation the three channels become the weighted brightness. Pure red has the
    // weight 0.213, so each channel ends near 54.
    EXPECT_NEAR(qRed(grey), 0.213 * 255, 3);
}

TEST(AiUnitPainting, GlyphPassesActOnlyPastTheirThresholds) {
    const UnitScene scene("H");
    // idle is the value, or close to it, at which a pass must still stay out; acting is one at
    // which it must run. The counter is a pointer to a member, so a single loop can check a
    // different field for each row.
    struct Case {
        TextAiProperty property;
        double idle, acting;
        long AiPaintCounters::*counter;
    };
    // A value exactly on the limit does not count: 0.01 is idle and 0.011 acts. Brightness has its
    // rest point at 1 and a limit on each side, so both 0.97 and 1.03 must act.
    const Case cases[] = {
        {TextAiProperty::fireTint, 0.01, 0.011, &AiPaintCounters::fireTints},
        {TextAiProperty::charTint, 0.01, 0.011, &AiPaintCounters::charTints},
        {TextAiProperty::trailStrength, 0.01, 0.011, &AiPaintCounters::trails},
        {TextAiProperty::highlightProgress, 0.001, 0.0011, &AiPaintCounters::highlights},
        {TextAiProperty::backgroundAccentMix, 0.001, 0.0011, &AiPaintCounters::accentPills},
        {TextAiProperty::brightness, 1.01, 1.03, &AiPaintCounters::brightnessOverlays},
        {TextAiProperty::brightness, 0.99, 0.97, &AiPaintCounters::brightnessOverlays},
        {TextAiProperty::brightness, 1.0, 0.5, &AiPaintCounters::brightnessOverlays},
    };
    for (const Case& c : cases) {
        const std::string name(textAiPropertyName(c.property));
        long before = aiPaintCounters().*c.counter;
        scene.paint(aiState({{c.property, c.idle}}));
        EXPECT_EQ(aiPaintCounters().*c.counter, before) << name << " at " << c.idle;
        scene.paint(aiState({{c.property, c.acting}}));
        // The scene has one glyph, so a pass that runs adds exactly one. The idle paint before it
        // added nothing, which is why the first reading still serves.
        EXPECT_EQ(aiPaintCounters().*c.counter, before + 1) << name << " at " << c.acting;
    }

    // Any of these boosts draws two passes. A third joins somewhere above 1.0, so 1.5 has it and
    // 1.0 does not.
    for (const auto& [boost, passes] : {std::pair{1.5, 3L}, std::pair{1.0, 2L}, std::pair{0.2, 2L}}) {
        const long before = aiPaintCounters().glowPasses;
        scene.paint(aiState({{TextAiProperty::glowBoost, boost}}));
        EXPECT_EQ(aiPaintCounters().glowPasses - before, passes) << boost;
    }
    const long beforeGlow = aiPaintCounters().glowPasses;
    scene.paint({});
    EXPECT_EQ(aiPaintCounters().glowPasses, beforeGlow);
    // The halo reaches well past the glyph, in a layer too, where it fades with the unit.
    const QPointF beside = scene.layout.units[0].center + QPointF(0, -0.6 * kUnitPaintFontPx);
    EXPECT_EQ(alphaAt(scene.paint({}), beside), 0);
    const int halo = alphaAt(scene.paint(aiState({{TextAiProperty::glowBoost, 1}})), beside);
    EXPECT_GT(halo, 20);
    // The halo is drawn into the same layer as the glyph, so half opacity halves it too. Drawn
    // outside the layer it would keep its full alpha.
    EXPECT_NEAR(alphaAt(scene.paint(aiState({{TextAiProperty::glowBoost, 1}, {TextAiProperty::opacity, 0.5}})), beside),
                halo / 2.0, 3);

    scene.paint(aiState({{TextAiProperty::chromaticSplitEm, 0.5}}));
    // 0.5 em would be 30 px, but the split that is used is 0.25 em, 15 px. This field holds the
    // last value and not a sum, so it needs no reading beforehand.
    EXPECT_DOUBLE_EQ(aiPaintCounters().lastChromaticSplitPx, 0.25 * kUnitPaintFontPx);

    // The sheen shows only on glyphs near its position across the block.
    const UnitScene wide("HHHHHHHH");
    const long beforeSheen = aiPaintCounters().sheens;
    // Sheen 0 places the shine at the left end of the block. One or two of the eight glyphs are
    // close enough; the others must skip the pass.
    wide.paint(aiState({{TextAiProperty::sheen, 0}}));
    const long nearLeft = aiPaintCounters().sheens - beforeSheen;
    EXPECT_GE(nearLeft, 1);
    EXPECT_LE(nearLeft, 2);

    // Brightening a red glyph whitens it; a white one stays white.
    TextOverlayStyle red;
    red.fillColor = 0xFFFF0000;
    const UnitScene redScene("H", red);
    const QImage plain = redScene.paint({}), bright = redScene.paint(aiState({{TextAiProperty::brightness, 1.5}}));
    int whitened = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // Pure red has no green, so green above 120 can come only from the white laid over it.
            // Edge pixels are left out by requiring full alpha in the plain image.
            if (qAlpha(plain.pixel(x, y)) == 255 && qGreen(bright.pixel(x, y)) > 120) ++whitened;
        }
    }
    EXPECT_GT(whitened, 50);
}

TEST(AiUnitPainting, AccentAndColourMatrix) {
    TextOverlayStyle light, dark;
    light.fillColor = 0xFFFFFFFF;
    dark.fillColor = 0xFF101010;
    // With no accent set, the choice follows the fill: a light text gets the dark accent and a
    // dark text the light one. An accent in the style comes before both.
    EXPECT_EQ(aiTextAccentColor(light), 0xFF0F172A);
    EXPECT_EQ(aiTextAccentColor(dark), 0xFF6EE7FF);
    dark.accentColor = 0xFF123456;
    EXPECT_EQ(aiTextAccentColor(dark), 0xFF123456);

    // Four rows of five values, one row after the other, so row r and column c are at r * 5 + c.
    // No turn and full saturation must leave colours alone: ones on the diagonal and zeros
    // elsewhere, the fifth column included.
    const auto identity = hueSaturationMatrix(0, 1);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) EXPECT_NEAR(identity[r * 5 + c], r == c ? 1 : 0, 1e-9) << r << "," << c;
    }
    // At saturation 0 the three colour rows are equal, so the output channels are too. The weights
    // add up to 1, which keeps white white.
    const auto grey = hueSaturationMatrix(0, 0);
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(grey[r * 5 + 0], 0.213, 1e-9);
        EXPECT_NEAR(grey[r * 5 + 1], 0.715, 1e-9);
        EXPECT_NEAR(grey[r * 5 + 2], 0.072, 1e-9);
    }
    // Half a turn mirrors a colour about its grey value: twice the grey row minus the identity.
    // For the first row that is 2 × 0.213 - 1 = -0.574, 2 × 0.715 = 1.430 and 2 × 0.072 = 0.144.
    const auto turned = hueSaturationMatrix(180, 1);
    EXPECT_NEAR(turned[0], -0.574, 1e-9);
    EXPECT_NEAR(turned[1], 1.430, 1e-9);
    EXPECT_NEAR(turned[2], 0.144, 1e-9);
    // Hue first, then saturation: at saturation 0 the hue no longer matters for the first row.
    const auto both = hueSaturationMatrix(90, 0.5);
    const auto hue = hueSaturationMatrix(90, 1), sat = hueSaturationMatrix(0, 0.5);
    for (int c = 0; c < 3; ++c) {
        double expected = 0;
        // The first row of the product saturation × hue, where the factor on the right is applied
        // first. Matrix products depend on their order, so swapping the two would change the
        // result.
        for (int k = 0; k < 3; ++k) expected += sat[0 * 5 + k] * hue[k * 5 + c];
        EXPECT_NEAR(both[c], expected, 1e-12);
    }
}

TEST(AiUnitPainting, ScrambleShowsCharactersOfTheSet) {
    const auto digits = textAiGlyphSetGlyphs(QStringLiteral("digits"));
    std::set<QString> seen;
    // 0 and 54 lie in the same step and must give the same character; the other times follow 55 ms
    // apart. Asking for three different characters out of five steps leaves room for a step to
    // repeat one.
    for (double t : {0.0, 54.0, 55.0, 110.0, 165.0, 220.0}) {
        const QString c = scrambleGlyph("digits", 3, t);
        ASSERT_EQ(c.size(), 1);
        EXPECT_NE(std::u32string_view(digits).find(char32_t(c.at(0).unicode())), std::u32string_view::npos);
        seen.insert(c);
    }
    EXPECT_EQ(scrambleGlyph("digits", 3, 0), scrambleGlyph("digits", 3, 54));
    EXPECT_GE(seen.size(), 3u);
    // An unknown set name falls back to the matrix set instead of giving nothing.
    EXPECT_EQ(scrambleGlyph("noSuchSet", 5, 700), scrambleGlyph("matrix", 5, 700));

    const auto symbols = textAiGlyphSetGlyphs(QStringLiteral("symbols"));
    EXPECT_EQ(symbols.size(), 22u);
    // The backslash must be one character of the set, not an escape sequence that was stored as
    // two.
    EXPECT_EQ(symbols[5], U'\\');

    // A fully scrambled unit draws exactly the set's character in its place.
    UnitScene scene("H");
    scene.scrambleSet = "digits";
    scene.clipTimeMs = 1234;
    const QImage scrambled = scene.paint(aiState({{TextAiProperty::scramble, 1}}));
    // The scrambled character depends on the set, the unit index and the clip time: here "digits",
    // 0 and 1234. Laid out as a text of its own it is centred on the canvas just like the H, so
    // the two images can be compared whole.
    UnitScene shown(scrambleGlyph("digits", 0, 1234));
    EXPECT_EQ(scrambled, shown.paint({}));
    // Painting again gives the same picture, so the choice of character keeps no state between
    // paints.
    EXPECT_EQ(scrambled, scene.paint(aiState({{TextAiProperty::scramble, 1}})));
    EXPECT_EQ(scene.paint(aiState({{TextAiProperty::scramble, 0}})), scene.paint({}));
}

TEST(AiTextRoad, OnlyTheFirst120UnitsAreDrawn) {
    TextOverlayData data;
    // 0.02 of the 400 px height is 8 px, the size passed to buildAiTextLayout below. The two must
    // agree, or the probe areas would miss the painted glyphs.
    data.style.fontSizeFrac = 0.02;
    TextAiAnim anim;
    data.aiAnim = std::make_shared<const TextAiAnim>(anim);
    const auto render = [&](const QString& content) {
        TextOverlayData d = data;
        d.content = content;
        QImage image = blankAiCanvas(QSizeF(1200, 400));
        QPainter canvas(&image);
        TextOverlayPainter(d, {5000, 10000}, 400).paint(canvas, QSizeF(1200, 400));
        canvas.end();
        return std::pair{image, buildAiTextLayout(content, d.style, QSizeF(1200, 400), std::nullopt, false, 8)};
    };
    const auto [dense, denseLayout] = render(QString(130, QLatin1Char('H')));
    // Everything from a unit's left edge onward. The first 1.5 px are skipped because the glyph
    // before may bleed into them, and inkIn clips the huge width to the image.
    const auto after = [](const AiTextLayout& layout, int unit) {
        const AiGlyphUnit& u = layout.units[unit];
        return QRectF(u.center.x() - u.width / 2 + 1.5, layout.bounds.top(), 1e4, layout.bounds.height());
    };
    const auto glyph = [](const AiTextLayout& layout, int unit) {
        const AiGlyphUnit& u = layout.units[unit];
        return QRectF(u.center.x() - u.width / 2, layout.bounds.top(), u.width, layout.bounds.height());
    };
    // Indices start at 0, so unit 119 is the 120th and the last to be drawn; unit 120 must leave
    // nothing.
    EXPECT_GT(inkIn(dense, glyph(denseLayout, 119)), 100);
    EXPECT_EQ(inkIn(dense, after(denseLayout, 120)), 0);

    // Spaces use up the limit although they draw nothing. The glyphs sit at even indices, so the
    // first 120 units hold 60 of them, the last at index 118.
    QString spaced;
    for (int i = 0; i < 70; ++i) spaced += "H ";
    const auto [sparse, sparseLayout] = render(spaced);
    EXPECT_GT(inkIn(sparse, glyph(sparseLayout, 118)), 100);  // the 60th glyph
    EXPECT_EQ(inkIn(sparse, after(sparseLayout, 120)), 0);    // from the 61st on
}

// The block's opacity is the background box's alone: the decorations of the same frame still draw.
TEST(AiTextRoad, ABlockFadedOutHidesOnlyItsBox) {
    TextOverlayData data;
    data.content = QStringLiteral("Box");
    data.style.background = TextBackgroundStyle{};
    data.style.background->color = 0xFF0000FF;
    data.style.background->paddingEm = 0.02;  // the underline lies below the box
    const QSizeF size(400, 200);
    // The pixels of each colour, and how often each alpha occurs among the box pixels.
    struct Counts {
        int box = 0, underline = 0;
        std::map<int, int> boxAlphas;
    };
    const auto render = [&](const QString& opacity) {
        TextAiAnim anim;
        anim.inPhase.durationMs = 1000;
        // The track's expression is a constant, so the opacity is the same throughout the phase.
        // The frame at 500 ms lies halfway through its 1000 ms.
        anim.inPhase.props = {TextAiTrack{QStringLiteral("opacity"), opacity}};
        anim.behaviors = {TextAiBehavior{QStringLiteral("underlineDraw")}};
        TextOverlayData d = data;
        d.aiAnim = std::make_shared<const TextAiAnim>(anim);
        QImage image = blankAiCanvas(size);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter canvas(&image);
            TextOverlayPainter(d, {500, 5000}, 400).paint(canvas, size);
        }
        Counts counts;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Colours are stored multiplied by their alpha: blue at half opacity is stored as
                // about 128 and would fail the test for more than 200. Dividing the alpha out
                // gives 255 again, so the same limits work for any opacity.
                const QRgb px = qUnpremultiply(image.pixel(x, y));
                if (qAlpha(px) == 0) continue;
                if (qRed(px) < 20 && qGreen(px) < 20 && qBlue(px) > 200) {
                    ++counts.box;
                    ++counts.boxAlphas[qAlpha(px)];
                }
                if (qRed(px) < 60 && qGreen(px) > 180 && qBlue(px) > 200) ++counts.underline;
            }
        }
        return counts;
    };
    const Counts hidden = render(QStringLiteral("0.004"));
    EXPECT_EQ(hidden.box, 0);
    EXPECT_GT(hidden.underline, 20);
    const Counts half = render(QStringLiteral("0.5"));
    EXPECT_GT(half.box, 200);
    // Glyphs over the box and its soft edges give other alphas, so the most frequent one is taken
    // as that of the plain box area. At opacity 0.5 it is about 128.
    const auto commonest = std::max_element(half.boxAlphas.begin(), half.boxAlphas.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_NEAR(commonest->first, 128, 2);
    EXPECT_GT(half.underline, 20);
}

TEST(AiTextRoad, CreationPresetsAnimateThroughTheEngine) {
    for (const auto& preset : textCreationPresets()) {
        // Presets without an animation have nothing to compare between two times.
        if (!preset.data.aiAnim) continue;
        const QSizeF size(640, 360);
        QImage early = blankAiCanvas(size), hold = blankAiCanvas(size);
        {
            QPainter a(&early), b(&hold);
            // One frame 10 ms after the start and one at 3000 of 6000 ms. They must differ, or the
            // preset does not move; the second must also show ink, so that a blank frame cannot
            // pass.
            TextOverlayPainter(preset.data, {10, 6000}, 360).paint(a, size);
            TextOverlayPainter(preset.data, {3000, 6000}, 360).paint(b, size);
        }
        EXPECT_FALSE(inkBox(hold).isEmpty()) << preset.id.toStdString();
        EXPECT_NE(early, hold) << preset.id.toStdString();
        QImage again = blankAiCanvas(size);
        {
            QPainter c(&again);
            TextOverlayPainter(preset.data, {3000, 6000}, 360).paint(c, size);
        }
        EXPECT_EQ(again, hold) << preset.id.toStdString();  // the same frame, the same picture
    }
}

// A design may list any number of particle entries, behaviours, tracks and glyphs (a project file or
// an AI answer); a frame animates only the first of each, so it costs what a small design costs.
TEST(AiTextRoad, AHugeDesignIsAnimatedOnlyUpToItsCaps) {
    // Builds a design of the given size whose entries follow from their index alone. A larger
    // design therefore begins with the same entries as a smaller one, which is what lets the two
    // be compared.
    const auto design = [](std::size_t particles, std::size_t behaviors, std::size_t tracks) {
        TextAiAnim anim;
        for (std::size_t i = 0; i < particles; ++i) {
            TextAiParticle particle;
            particle.preset = i % 2 ? QStringLiteral("confettiFall") : QStringLiteral("sparkle");
            particle.at = i % 2 ? TextAiParticleAt::inStart : TextAiParticleAt::loop;
            particle.count = 40;
            anim.particles.push_back(particle);
        }
        for (std::size_t i = 0; i < behaviors; ++i)
            anim.behaviors.push_back({i % 2 ? QStringLiteral("impactShake") : QStringLiteral("glowBreathe"), 1, 1, std::nullopt});
        for (std::size_t i = 0; i < tracks; ++i) {
            anim.inPhase.props.push_back({QStringLiteral("opacity"), QStringLiteral("0.5 + 0.5 * t")});
            anim.outPhase.props.push_back({QStringLiteral("scale"), QStringLiteral("1")});
        }
        anim.loop = TextAiLoop{};
        anim.loop->props.assign(tracks, TextAiTrack{QStringLiteral("rotationDeg"), QStringLiteral("sin(t * 6.28) * 3")});
        return std::make_shared<const TextAiAnim>(std::move(anim));
    };
    const auto huge = design(25000, 5000, 5000);
    const auto compiled = compiledAiAnimation(huge);
    // The compiled animation works on a shortened copy of the specification, and each list is cut
    // to its own limit.
    EXPECT_EQ(compiled->spec().particles.size(), kTextAiMaxParticleEntries);
    EXPECT_EQ(compiled->spec().behaviors.size(), kTextAiMaxBehaviors);
    EXPECT_EQ(compiled->spec().inPhase.props.size(), kTextAiMaxTracksPerPhase);
    EXPECT_EQ(compiled->spec().outPhase.props.size(), kTextAiMaxTracksPerPhase);
    EXPECT_EQ(compiled->spec().loop->props.size(), kTextAiMaxTracksPerPhase);
    EXPECT_EQ(compiled->inPhase().tracks.size(), kTextAiMaxTracksPerPhase);
    EXPECT_EQ(huge->particles.size(), 25000u);  // the document keeps what it was given

    // A design within the caps is animated as it is.
    const auto capped = design(kTextAiMaxParticleEntries, kTextAiMaxBehaviors, kTextAiMaxTracksPerPhase);
    EXPECT_EQ(textAiAnimatedSpec(*capped), *capped);
    // Equal seeds mean that the entries past the caps do not enter into the seed either. If they
    // did, seeded effects could differ between the two designs and the images below would not
    // match.
    EXPECT_EQ(compiledAiAnimation(capped)->seed(), compiled->seed());

    // The entries past the caps change no pixel of any frame.
    QString words;
    for (int i = 0; i < 12500; ++i) words += QStringLiteral("Coast Loop ");  // 137,500 code points
    const QSizeF size(640, 360);
    // Near the start, before the middle, and 100 ms before the end of 4000 ms, so that the in,
    // loop and out lists each get a chance to show a difference.
    for (const double atMs : {200.0, 1500.0, 3900.0}) {
        QImage a = blankAiCanvas(size), b = blankAiCanvas(size);
        TextOverlayData data;
        data.content = words;
        data.aiAnim = huge;
        QPainter pa(&a);
        TextOverlayPainter(data, {atMs, 4000}, 360).paint(pa, size);
        // Ends the painter before the image is compared; the same holds for pb below.
        pa.end();
        data.aiAnim = capped;
        // The second frame gets the short design and the short text, so one comparison covers the
        // caps on both. left() counts UTF-16 units, which for this plain text is the same as code
        // points.
        data.content = words.left(kAiMaxLaidOutCodePoints);
        QPainter pb(&b);
        TextOverlayPainter(data, {atMs, 4000}, 360).paint(pb, size);
        pb.end();
        EXPECT_EQ(a, b) << atMs;
        // Two blank images would be equal as well, so there must be some ink.
        EXPECT_GT(inkIn(a, QRectF(QPointF(0, 0), size)), 0) << atMs;
    }

    // Only the first glyphs are measured and laid out.
    const AiTextLayout layout = buildAiTextLayout(words, TextOverlayStyle{}, size, std::nullopt, false, 20);
    EXPECT_EQ(layout.units.size(), std::size_t(kAiMaxLaidOutCodePoints));
    // The text is cut at its end: the units kept are the first ones, and with one QChar per unit
    // the last offset is one less than the limit.
    EXPECT_EQ(layout.units.back().sourceOffset, kAiMaxLaidOutCodePoints - 1);
}
