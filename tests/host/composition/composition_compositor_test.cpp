/*
 * Tests a two-layer frame compositor and the texture that passes its output on to the engine. The
 * helpers build synthetic frames, run a fresh compositor over a dirty output buffer and return the
 * published pixels. These are compared either with hand-computed colours or with referencePixel, a
 * slow per-pixel model of the same sampling and blending. Further tests cover the shortcut that
 * shows a lone layer uncomposed and the cases where composing must fail. The last group publishes
 * frames into the output texture, marks them available in the registry and reads them back,
 * finally as a grabbed widget image.
 */
#include "host/composition/composition_metal_compositor.h"
#include "host/composition/composition_output_texture.h"

#include "engine/engine.h"
#include "engine/texture_registry.h"
#include "engine/texture_view.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kestrovan {
namespace {

// Pixels are 32-bit words with alpha in the top byte, then red, green and blue, so 0xff0a141e
// reads as red 10, green 20, blue 30.
int red(uint32_t p) { return int(p >> 16 & 0xff); }
int green(uint32_t p) { return int(p >> 8 & 0xff); }
int blue(uint32_t p) { return int(p & 0xff); }

// Calls pixel once for each position, row by row from y = 0. Each row is addressed through
// scanLine, so the code makes no assumption about padding between rows. Publishing consumes the
// writable buffer, hence the std::move.
BgraFrameBuffer frameOf(int width, int height, const std::function<uint32_t(int x, int y)>& pixel) {
    WritableBgraFrameBuffer frame(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(frame.scanLine(y));
        for (int x = 0; x < width; ++x) row[x] = pixel(x, y);
    }
    return std::move(frame).publish();
}

BgraFrameBuffer solid(int width, int height, uint32_t colour) {
    return frameOf(width, height, [colour](int, int) { return colour; });
}

// Smooth colour ramps with a ripple and a varying alpha that the compositor must ignore.
BgraFrameBuffer pattern(int width, int height, int seed) {
    // The seed shifts the ramps so that frames differ. The mask wraps the shifted values: with
    // seed 3, red starts at 120 and falls back to 0 once the ramp passes 135, which gives the
    // filter a hard edge as well. The std::max keeps one-pixel sizes from dividing by zero. Blue
    // stays within 28 to 228 and needs no mask.
    return frameOf(width, height, [=](int x, int y) {
        const int r = (x * 255 / std::max(width - 1, 1) + seed * 40) & 0xff;
        const int g = (y * 255 / std::max(height - 1, 1) + seed * 70) & 0xff;
        const int b = int(128 + 100 * std::sin((x + 2 * y + seed) / 5.0));
        return bgraPixel(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t((x * 7 + y) & 0xff));
    });
}

// The frame is published even when compositing reports failure, so check ok before trusting the
// pixels.
struct Composed {
    bool ok = false;
    BgraFrameBuffer frame;
    uint32_t at(int x, int y) const { return frame.pixel(x, y); }
};

// Each call builds its own compositor, so no state carries over from one composition to the next.
Composed compose(const std::vector<CompositorLayerInput>& layers, int width, int height,
                 const CompositorTransitionState& transition = CompositorTransitionState::neutral(), int threads = 0) {
    CompositionMetalCompositor compositor;
    compositor.setThreadLimit(threads);
    WritableBgraFrameBuffer output(width, height);
    output.fill(bgraPixel(1, 2, 3, 4));  // whatever was there before must not show
    Composed result;
    result.ok = compositor.composite(layers, output, transition);
    result.frame = std::move(output).publish();
    return result;
}

// Takes the buffer by value and moves it in; the other fields keep their defaults, which amount to
// an uncropped, unturned, unmoved layer.
CompositorLayerInput layerOf(BgraFrameBuffer pixels, double opacity = 1.0) {
    CompositorLayerInput layer;
    layer.pixelBuffer = std::move(pixels);
    layer.opacity = opacity;
    return layer;
}

// The kernel's definition in plain floating point: linear filtering with clamp-to-edge, source alpha
// ignored, the result rounded to 8 bits.
uint32_t referencePixel(const std::vector<CompositorLayerInput>& layers, int W, int H, const CompositorTransitionState& t,
                        int x, int y) {
    // The dip colour is the background: it stays wherever no layer covers the pixel and shows
    // through where a layer is partly transparent.
    double colour[3] = {t.dipRed, t.dipGreen, t.dipBlue};
    // Positions are taken at pixel centres as fractions of the output, so x = 0 in a width of 64
    // is 0.5 / 64, not 0.
    const double ux = (x + 0.5) / W, uy = (y + 0.5) / H;
    // Layers after the second are ignored, the rule that
    // OnlyTwoLayersOpacityClampedAndPushedLayersLeave checks on the compositor.
    const int count = int(std::min<size_t>(layers.size(), 2));
    for (int i = 0; i < count; ++i) {
        const CompositorLayerInput& layer = layers[size_t(i)];
        const BgraFrameBuffer& src = layer.pixelBuffer;
        // The rectangle comes from compositorDrawRect rather than being worked out again here, so
        // this model checks sampling and blending. The rectangle itself is pinned by numbers in
        // DrawingRectanglesFitTheContentAspect.
        const FractionRect rect = compositorDrawRect(layer, src.width(), src.height(), W, H);
        // An empty rectangle must be skipped before the divisions below.
        if (rect.width <= 0 || rect.height <= 0) continue;
        const double lx = (ux - rect.left) / rect.width, ly = (uy - rect.top) / rect.height;
        if (lx < 0 || lx > 1 || ly < 0 || ly > 1) continue;
        // The crop is applied before the turn is undone, so cropRect is measured in the picture as
        // it appears after turning, not in the stored source.
        const double rx = layer.cropRect.left + lx * layer.cropRect.width;
        const double ry = layer.cropRect.top + ly * layer.cropRect.height;
        double sx = rx, sy = ry;
        // The remainder of a negative number is negative in C++, so 4 is added and the remainder
        // taken again: -3 gives -3, then 1, the same case as one turn. In case 1 the point (0, 0)
        // reads source (0, 1), so the source's bottom left lands at the top left.
        switch (((layer.rotationQuarterTurns % 4) + 4) % 4) {
        case 1: sx = ry, sy = 1 - rx; break;
        case 2: sx = 1 - rx, sy = 1 - ry; break;
        case 3: sx = 1 - ry, sy = rx; break;
        default: break;
        }
        // Texel centres lie at half positions, so the 0.5 is removed to make whole numbers fall on
        // centres. In a source 4 wide, sx = 0.125 gives tx = 0, which is exactly texel 0.
        const double tx = sx * src.width() - 0.5, ty = sy * src.height() - 0.5;
        // It has to be floor, not truncation: near the left edge tx = -0.25 must give x0 = -1 and
        // fx = 0.75. Truncating would give x0 = 0 and a negative weight. The texel lambda then
        // clamps -1 to 0, so both neighbours are the edge texel.
        const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
        const double fx = tx - x0, fy = ty - y0;
        const auto texel = [&](int px, int py) {
            return src.pixel(std::clamp(px, 0, src.width() - 1), std::clamp(py, 0, src.height() - 1));
        };
        double sample[3];
        for (int c = 0; c < 3; ++c) {
            // Shifts of 16, 8 and 0 pick red, green and blue, in the same order as the colour
            // array.
            const int shift = 16 - 8 * c;
            const auto ch = [&](uint32_t p) { return double(p >> shift & 0xff) / 255.0; };
            const double top = ch(texel(x0, y0)) * (1 - fx) + ch(texel(x0 + 1, y0)) * fx;
            const double bottom = ch(texel(x0, y0 + 1)) * (1 - fx) + ch(texel(x0 + 1, y0 + 1)) * fx;
            sample[c] = top * (1 - fy) + bottom * fy;
        }
        double alpha = std::clamp(layer.opacity, 0.0, 1.0);
        // A wipe changes only the incoming layer's alpha; the other layer is blended as usual.
        if (t.blendMode == 1 && t.incomingIndex == i) {
            // c runs from 0 at the side where the wipe starts to 1 at the opposite side. Codes 0
            // to 3 start at the left, right, top and bottom.
            double c = (t.directionCode == 2 || t.directionCode == 3) ? uy : ux;
            if (t.directionCode == 1 || t.directionCode == 3) c = 1 - c;
            // The lower bound keeps the division below from being by zero when the feather is 0;
            // the edge is then practically hard.
            const double f = std::max(t.wipeFeather, 0.0005);
            const double s = std::clamp((c - (t.wipeEdge - f)) / (2 * f), 0.0, 1.0);
            // A smoothstep across edge ± feather: the layer is fully shown before the band and
            // gone after it. With edge 0.5 and feather 0.0625, c = 0.4375 gives a factor of 1, c =
            // 0.5 gives 0.5 and c = 0.5625 gives 0.
            alpha *= 1 - s * s * (3 - 2 * s);
        }
        for (int c = 0; c < 3; ++c) {
            // Additive keeps the colour underneath at full strength, so sums may exceed 1 here;
            // they are clamped only in the final conversion.
            if (t.blendMode == 2 && t.incomingIndex == i) colour[c] += sample[c] * alpha;
            else colour[c] = colour[c] * (1 - alpha) + sample[c] * alpha;
        }
    }
    // Clamps first, then rounds to nearest, so 0.5 becomes 127.5 and then 128.
    const auto eight = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return bgraPixel(eight(colour[0]), eight(colour[1]), eight(colour[2]));
}

TEST(CompositionCompositor, EmptyListsGiveTheOpaqueBackground) {
    const Composed black = compose({}, 64, 36);
    ASSERT_TRUE(black.ok);
    CompositorTransitionState white;
    // With no layers the dip colour fills the whole frame, so white must come out as opaque white.
    white.dipRed = white.dipGreen = white.dipBlue = 1;
    const Composed lit = compose({}, 64, 36, white);
    ASSERT_TRUE(lit.ok);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(black.at(x, y), 0xff000000u) << x << "," << y;
            ASSERT_EQ(lit.at(x, y), 0xffffffffu) << x << "," << y;
        }
    }
}

TEST(CompositionCompositor, DrawingRectanglesFitTheContentAspect) {
    CompositorLayerInput layer;
    FractionRect r = compositorDrawRect(layer, 1920, 1080, 1280, 720);
    EXPECT_NEAR(r.left, 0, 1e-9);
    EXPECT_NEAR(r.top, 0, 1e-9);
    EXPECT_NEAR(r.width, 1, 1e-9);
    EXPECT_NEAR(r.height, 1, 1e-9);

    // After a quarter turn the content is 1080 by 1920, aspect 0.5625. At full height it takes
    // 0.5625 / 1.7778 = 0.3164 of the width, and centring leaves (1 - 0.3164) / 2 = 0.3418 on the
    // left.
    layer.rotationQuarterTurns = 1;
    r = compositorDrawRect(layer, 1920, 1080, 1280, 720);
    EXPECT_NEAR(r.width, 0.5625 / (1280.0 / 720.0), 1e-9);
    EXPECT_NEAR(r.width, 0.3164, 1e-4);
    EXPECT_NEAR(r.left, 0.3418, 1e-4);
    EXPECT_NEAR(r.top, 0, 1e-9);
    EXPECT_NEAR(r.height, 1, 1e-9);
    layer.rotationQuarterTurns = -3;  // the same turn
    EXPECT_EQ(compositorDrawRect(layer, 1920, 1080, 1280, 720), r);

    layer.rotationQuarterTurns = 0;
    // Half the width of a 1920 by 1080 source is 960 by 1080, aspect 0.8889, which fills half the
    // output's width.
    layer.cropRect = {0.25, 0, 0.5, 1};
    r = compositorDrawRect(layer, 1920, 1080, 1280, 720);
    EXPECT_NEAR(r.width * 1280 / 720, 0.8889, 1e-4);  // content aspect
    EXPECT_NEAR(r.height, 1, 1e-9);
    EXPECT_GT(r.left, 0);

    // A crop of zero height has no usable aspect. The result must still be a finite rectangle, so
    // the content is treated as square.
    layer.cropRect = {0, 0, 1, 0};
    r = compositorDrawRect(layer, 1920, 1080, 1280, 720);
    EXPECT_NEAR(r.width, 1.0 / (1280.0 / 720.0), 1e-9);  // aspect 1

    layer.cropRect = {};
    // Offsets are fractions of the output added to the fitted position. They are not clamped, so a
    // layer may lie partly or wholly outside the frame.
    layer.drawOffsetX = 0.25;
    layer.drawOffsetY = -0.5;
    r = compositorDrawRect(layer, 1920, 1080, 1280, 720);
    EXPECT_NEAR(r.left, 0.25, 1e-9);
    EXPECT_NEAR(r.top, -0.5, 1e-9);
}

TEST(CompositionCompositor, AQuarterTurnShowsTheSourcesBottomLeftAtTheTopLeft) {
    const uint32_t topLeft = bgraPixel(255, 0, 0), topRight = bgraPixel(0, 255, 0);
    const uint32_t bottomLeft = bgraPixel(0, 0, 255), bottomRight = bgraPixel(255, 255, 0);
    // Four solid quadrants give each corner its own colour, so both the direction of the turn and
    // any mirroring show up.
    CompositorLayerInput layer = layerOf(frameOf(192, 108, [&](int x, int y) {
        return y < 54 ? (x < 96 ? topLeft : topRight) : (x < 96 ? bottomLeft : bottomRight);
    }));
    layer.rotationQuarterTurns = 1;
    const Composed out = compose({layer}, 128, 72);
    ASSERT_TRUE(out.ok);
    const FractionRect r = out.frame.isNull() ? FractionRect{} : compositorDrawRect(layer, 192, 108, 128, 72);
    // The turned layer spans 43.75 to 84.25 of 128 pixels, so the first and last columns wholly
    // inside it are 44 and 83. The checks step inwards from these for the layer and outwards for
    // the background, which keeps them clear of the partly covered columns.
    const int left = int(std::ceil(r.left * 128)), right = int(std::floor((r.left + r.width) * 128)) - 1;
    EXPECT_EQ(out.at(left + 1, 1), bottomLeft);
    EXPECT_EQ(out.at(right - 1, 1), topLeft);
    EXPECT_EQ(out.at(left + 1, 70), bottomRight);
    EXPECT_EQ(out.at(right - 1, 70), topRight);
    EXPECT_EQ(out.at(left - 2, 36), 0xff000000u);  // pillarbox
    EXPECT_EQ(out.at(right + 2, 36), 0xff000000u);
}

TEST(CompositionCompositor, OnlyTwoLayersOpacityClampedAndPushedLayersLeave) {
    const BgraFrameBuffer grey = solid(32, 18, bgraPixel(100, 100, 100));
    const BgraFrameBuffer green = solid(32, 18, bgraPixel(0, 200, 0));
    const BgraFrameBuffer red = solid(32, 18, bgraPixel(255, 0, 0));

    const Composed two = compose({layerOf(grey), layerOf(green, 0.5)}, 64, 36);
    const Composed three = compose({layerOf(grey), layerOf(green, 0.5), layerOf(red)}, 64, 36);
    // The wipe names the third layer, which is not drawn, so it must have no effect. The columns
    // tested lie on both sides of the 0.5 edge, so a wipe applied to a drawn layer would be
    // noticed.
    CompositorTransitionState wipeOfThird;
    wipeOfThird.blendMode = CompositorTransitionState::wipe;
    wipeOfThird.wipeEdge = 0.5;
    wipeOfThird.incomingIndex = 2;
    const Composed ignored = compose({layerOf(grey), layerOf(green, 0.5), layerOf(red)}, 64, 36, wipeOfThird);
    for (int x : {0, 20, 63}) {
        EXPECT_EQ(three.at(x, 10), two.at(x, 10));
        EXPECT_EQ(ignored.at(x, 10), two.at(x, 10));
    }
    // Half of grey 100 plus half of (0, 200, 0) gives (50, 150, 50).
    EXPECT_EQ(two.at(5, 5), bgraPixel(50, 150, 50));

    // Without the clamp, an opacity of 1.4 would give green 100 × -0.4 + 200 × 1.4 = 240 instead
    // of 200.
    EXPECT_EQ(compose({layerOf(grey), layerOf(green, 1.4)}, 64, 36).at(5, 5), bgraPixel(0, 200, 0));
    EXPECT_EQ(compose({layerOf(grey), layerOf(green, -0.2)}, 64, 36).at(5, 5), bgraPixel(100, 100, 100));

    CompositorLayerInput pushed = layerOf(green);
    // An offset of 1 moves the layer by a whole output width, just past the last column. At 0.5 it
    // starts at column 32, so column 31 is still background.
    pushed.drawOffsetX = 1.0;
    const Composed gone = compose({pushed}, 64, 36);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(gone.at(x, y), 0xff000000u) << x << "," << y;
    pushed.drawOffsetX = 0.5;
    const Composed half = compose({pushed}, 64, 36);
    EXPECT_EQ(half.at(31, 18), 0xff000000u);
    EXPECT_EQ(half.at(33, 18), bgraPixel(0, 200, 0));
}

TEST(CompositionCompositor, WipesRevealTheIncomingLayerFromTheirEdge) {
    const BgraFrameBuffer outgoing = solid(64, 36, bgraPixel(255, 0, 0));
    const BgraFrameBuffer incoming = solid(64, 36, bgraPixel(0, 0, 255));
    CompositorTransitionState wipe;
    wipe.blendMode = CompositorTransitionState::wipe;
    wipe.incomingIndex = 1;
    wipe.wipeEdge = 0.5;
    // The blend band runs from 0.5 - 0.0625 = 0.4375 to 0.5625; outside it the colours must be
    // exact.
    wipe.wipeFeather = 0.0625;
    const int W = 256, H = 144;
    const Composed out = compose({layerOf(outgoing), layerOf(incoming)}, W, H, wipe);
    ASSERT_TRUE(out.ok);
    // Starts above any byte value, so the first column passes the comparison.
    int previousBlue = 256;
    for (int x = 0; x < W; ++x) {
        const double u = (x + 0.5) / W;
        const uint32_t p = out.at(x, 70);
        if (u < 0.4375) EXPECT_EQ(p, bgraPixel(0, 0, 255)) << x;
        if (u > 0.5625) EXPECT_EQ(p, bgraPixel(255, 0, 0)) << x;
        EXPECT_LE(blue(p), previousBlue) << x;  // a ramp, never back
        // The two weights add up to 1, so red and blue share 255 between them; the tolerance of 1
        // allows for each being rounded separately.
        EXPECT_NEAR(red(p) + blue(p), 255, 1) << x;
        previousBlue = blue(p);
    }
    EXPECT_GT(blue(out.at(W / 2, 70)), 60);
    EXPECT_LT(blue(out.at(W / 2, 70)), 200);

    struct Mirror {
        int code;
        int x, y;  // a point that shows the incoming layer (well before the edge along the axis)
        int ox, oy;  // one that shows the outgoing layer
    };
    // The points lie about 10 pixels from either end of the wipe's axis, well outside the band.
    // For code 2, y = 10 is at 10.5 / 144 = 0.07, long before the edge at 0.5.
    for (const Mirror& m : {Mirror{1, W - 10, 70, 10, 70}, Mirror{2, 128, 10, 128, H - 10}, Mirror{3, 128, H - 10, 128, 10}}) {
        wipe.directionCode = m.code;
        const Composed mirrored = compose({layerOf(outgoing), layerOf(incoming)}, W, H, wipe);
        EXPECT_EQ(mirrored.at(m.x, m.y), bgraPixel(0, 0, 255)) << m.code;
        EXPECT_EQ(mirrored.at(m.ox, m.oy), bgraPixel(255, 0, 0)) << m.code;
    }
}

TEST(CompositionCompositor, AdditiveAddsTheIncomingLight) {
    CompositorTransitionState add;
    add.blendMode = CompositorTransitionState::additive;
    add.incomingIndex = 1;
    const BgraFrameBuffer grey = solid(32, 18, bgraPixel(100, 150, 200));
    const Composed out = compose({layerOf(grey), layerOf(grey, 0.5)}, 64, 36, add);
    // Half of the incoming layer is added on top: 100 + 50, 150 + 75, and 200 + 100, which is
    // capped at 255.
    EXPECT_EQ(out.at(10, 10), bgraPixel(150, 225, 255));  // clamped at white
}

TEST(CompositionCompositor, MatchesTheFloatingPointDefinition) {
    const BgraFrameBuffer wide = pattern(97, 53, 1);    // shrunk or enlarged, odd sizes
    const BgraFrameBuffer tall = pattern(40, 71, 2);
    const BgraFrameBuffer large = pattern(320, 180, 3);
    struct Case {
        const char* name;
        std::vector<CompositorLayerInput> layers;
        CompositorTransitionState transition;
        int width, height;
    };
    std::vector<Case> cases;
    // Starting at -1 and giving the second layer one turn more covers a negative count, every
    // quarter turn and a full turn of 4.
    for (int turns = -1; turns <= 3; ++turns) {
        CompositorLayerInput a = layerOf(wide);
        a.rotationQuarterTurns = turns;
        a.cropRect = {0.1, 0.2, 0.7, 0.6};
        CompositorLayerInput b = layerOf(tall, 0.6);
        b.rotationQuarterTurns = turns + 1;
        cases.push_back({"turns", {a, b}, {}, 120, 68});
    }
    {
        CompositorLayerInput a = layerOf(large);
        a.cropRect = {-0.1, 0.05, 1.2, 0.5};  // reaches outside the frame: clamp to its edge
        CompositorLayerInput b = layerOf(wide, 0.35);
        b.drawOffsetX = 0.2;
        b.drawOffsetY = -0.1;
        CompositorTransitionState dip;
        // Both layers are wider in aspect than this output, so the dip colour stays visible above
        // and below them.
        dip.dipRed = 0.2, dip.dipGreen = 0.4, dip.dipBlue = 0.9;
        cases.push_back({"crop offset dip", {a, b}, dip, 101, 77});
    }
    for (int code = 0; code < 4; ++code) {
        CompositorTransitionState wipe;
        wipe.blendMode = CompositorTransitionState::wipe;
        // Alternates between wiping the bottom layer, which is revealed over the dip colour, and
        // wiping the top one.
        wipe.incomingIndex = code % 2;
        wipe.wipeEdge = 0.3 + 0.1 * code;
        // A feather of 0 exercises the smallest band width instead of a division by zero.
        wipe.wipeFeather = code == 3 ? 0 : 0.08;
        wipe.directionCode = code;
        CompositorLayerInput a = layerOf(large, 0.9);
        CompositorLayerInput b = layerOf(tall, 0.8);
        b.rotationQuarterTurns = code;
        cases.push_back({"wipe", {a, b}, wipe, 128, 72});
    }
    {
        CompositorTransitionState add;
        add.blendMode = CompositorTransitionState::additive;
        add.incomingIndex = 1;
        CompositorLayerInput b = layerOf(large, 0.4);
        b.rotationQuarterTurns = 2;
        cases.push_back({"additive", {layerOf(wide, 0.7), b}, add, 96, 160});
    }
    for (const Case& c : cases) {
        // Both thread limits are held to the same reference, so the limit must not change the
        // picture.
        for (int threads : {1, 3}) {
            const Composed out = compose(c.layers, c.width, c.height, c.transition, threads);
            ASSERT_TRUE(out.ok) << c.name;
            int worst = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const uint32_t want = referencePixel(c.layers, c.width, c.height, c.transition, x, y);
                    const uint32_t got = out.at(x, y);
                    // The patterns carry varying alpha, so this also shows that source alpha does
                    // not leak into the output.
                    ASSERT_EQ(got >> 24, 0xffu);
                    worst = std::max({worst, std::abs(red(got) - red(want)), std::abs(green(got) - green(want)),
                                      std::abs(blue(got) - blue(want))});
                }
            }
            // Worst is the largest difference in any single channel over the whole frame, out of
            // 255.
            EXPECT_LE(worst, 2) << c.name << " threads " << threads;
        }
    }
}

// A lone whole layer of the output's size is shown as it is: that must be exactly what composing it
// draws, and every other case must still be composed.
TEST(CompositionCompositor, OnlyALoneWholeOpaqueLayerOfTheOutputsSizeIsShownAsItIs) {
    const int w = 64, h = 36;
    // Alpha is forced to 0xff because the comparison below takes whole pixels and composed output
    // is opaque; the pattern's own alpha would count as a difference.
    const BgraFrameBuffer opaque = frameOf(w, h, [&](int x, int y) { return pattern(w, h, 3).pixel(x, y) | 0xff000000u; });
    const auto layer = [&](const BgraFrameBuffer& pixels) { return CompositorLayerInput{pixels, 0, FractionRect{}, 1.0, 0, 0}; };
    CompositorTransitionState wipe;
    wipe.blendMode = CompositorTransitionState::wipe;
    wipe.wipeEdge = 0.5;
    wipe.incomingIndex = 0;
    // The full-size opaque layer would hide this colour completely, yet the shortcut must still
    // decline: it requires a neutral transition, not merely an invisible one.
    CompositorTransitionState dip;
    dip.dipRed = 0.3;
    struct Case {
        const char* name;
        std::vector<CompositorLayerInput> layers;
        CompositorTransitionState transition;
        bool shownAsItIs;
    };
    std::vector<Case> cases{
        {"a lone whole layer", {layer(opaque)}, CompositorTransitionState::neutral(), true},
        {"a whole turn", {layer(opaque)}, CompositorTransitionState::neutral(), true},
        {"two layers", {layer(opaque), layer(opaque)}, CompositorTransitionState::neutral(), false},
        {"see-through", {layer(opaque)}, CompositorTransitionState::neutral(), false},
        {"cropped", {layer(opaque)}, CompositorTransitionState::neutral(), false},
        {"turned", {layer(opaque)}, CompositorTransitionState::neutral(), false},
        {"moved", {layer(opaque)}, CompositorTransitionState::neutral(), false},
        {"another size", {layer(solid(w * 2, h * 2, bgraPixel(9, 8, 7)))}, CompositorTransitionState::neutral(), false},
        {"in a wipe", {layer(opaque)}, wipe, false},
        {"over a dip colour", {layer(opaque)}, dip, false},
    };
    // These changes address the table by index, so keep them in step when adding or reordering
    // cases. Four quarter turns equal none, which is why that case still qualifies.
    cases[1].layers[0].rotationQuarterTurns = 4;
    cases[3].layers[0].opacity = 0.99;
    cases[4].layers[0].cropRect = FractionRect{0.1, 0, 0.9, 1};
    cases[5].layers[0].rotationQuarterTurns = 2;
    cases[6].layers[0].drawOffsetX = 0.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BgraFrameBuffer* shown = CompositionMetalCompositor::unchangedLayer(c.layers, c.transition, w, h);
        ASSERT_EQ(shown != nullptr, c.shownAsItIs);
        if (!shown) continue;
        // The result points into the caller's own layer list, not to a copy, so it is valid only
        // while that list lives unchanged.
        EXPECT_EQ(shown, &c.layers.front().pixelBuffer);
        const Composed composed = compose(c.layers, w, h, c.transition);
        ASSERT_TRUE(composed.ok);
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) differing += composed.at(x, y) != shown->pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(CompositionCompositor, WithoutItsPipelineItDrawsNothing) {
    // The switch is static and read when a compositor is constructed: broken keeps its missing
    // pipeline after the switch is restored. Restoring it at once keeps the other tests
    // unaffected.
    CompositionMetalCompositor::setPipelineAvailableForTesting(false);
    CompositionMetalCompositor broken;
    CompositionMetalCompositor::setPipelineAvailableForTesting(true);
    EXPECT_FALSE(broken.hasPipeline());
    WritableBgraFrameBuffer output(16, 9);
    EXPECT_FALSE(broken.composite({}, output, CompositorTransitionState::neutral()));
    EXPECT_TRUE(CompositionMetalCompositor().hasPipeline());

    CompositionMetalCompositor working;
    // A default-constructed buffer has no pixels to write to, so even an empty layer list must
    // fail.
    WritableBgraFrameBuffer none;
    EXPECT_FALSE(working.composite({}, none, {}));
    EXPECT_FALSE(working.composite({CompositorLayerInput{}}, output, {}));  // a layer without pixels
}

TEST(CompositionOutputTexture, HandsOutTheNewestFrameWithoutCopying) {
    CompositionOutputTexture texture;
    EXPECT_TRUE(texture.copyPixelBuffer().isNull());
    const BgraFrameBuffer first = solid(8, 4, bgraPixel(10, 20, 30));
    texture.publish(first);
    const QImage a = texture.copyPixelBuffer();
    const QImage b = texture.copyPixelBuffer();
    ASSERT_FALSE(a.isNull());
    // Equal data pointers show that both images share the published frame's memory.
    EXPECT_EQ(a.constBits(), first.constBits());
    EXPECT_EQ(b.constBits(), first.constBits());
    EXPECT_EQ(a.pixel(3, 2), 0xff0a141eu);
    // Opaque, so drawing it needs no conversion to premultiplied pixels first.
    EXPECT_FALSE(a.hasAlphaChannel());

    const BgraFrameBuffer second = solid(8, 4, bgraPixel(200, 0, 0));
    texture.publish(second);
    EXPECT_EQ(texture.latestFrame(), second);
    EXPECT_EQ(texture.copyPixelBuffer().constBits(), second.constBits());
    EXPECT_EQ(a.constBits(), first.constBits());  // an image handed out earlier keeps its frame
}

TEST(CompositionOutputTexture, AnnouncesComposedFramesThroughTheRegistry) {
    TextureRegistry registry;
    auto texture = std::make_shared<CompositionOutputTexture>();
    const int64_t id = registry.registerTexture(texture);
    // The spy must be connected before the frame is marked, or the signal would be missed.
    QSignalSpy announced(&registry, &TextureRegistry::frameAvailable);
    // Registering alone gives no picture; until the first publish the result is a null image.
    EXPECT_TRUE(registry.copyPixelBuffer(id).isNull());

    CompositionMetalCompositor compositor;
    WritableBgraFrameBuffer output(64, 36);
    ASSERT_TRUE(compositor.composite({layerOf(solid(16, 9, bgraPixel(0, 255, 0)))}, output, {}));
    texture->publish(std::move(output).publish());
    registry.markTextureFrameAvailable(id);
    // Exactly one signal after both calls: publishing stores the frame, and marking it available
    // announces it.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toLongLong(), id);
    const QImage shown = registry.copyPixelBuffer(id);
    ASSERT_EQ(shown.size(), QSize(64, 36));
    EXPECT_EQ(shown.pixel(32, 18), 0xff00ff00u);
}

// What the stage shows: composed frames through the registry into the engine's texture view.
TEST(CompositionOutputTexture, ComposedFramesAppearInTheTextureView) {
    Engine engine;
    auto texture = std::make_shared<CompositionOutputTexture>();
    const int64_t id = engine.textureRegistry()->registerTexture(texture);
    // Declared after the engine, so the view is destroyed first, while the registry it was given
    // still exists.
    TextureView view(engine.textureRegistry());
    view.setTextureId(id);
    view.resize(320, 180);
    view.show();

    CompositionMetalCompositor compositor;
    // Frames must be published before they are marked available, so that whoever reacts to the
    // signal finds the new one. A failed ASSERT inside this lambda leaves only the lambda, not the
    // test.
    const auto composeAndPublish = [&](uint32_t colour) {
        WritableBgraFrameBuffer output(160, 90);
        CompositorLayerInput layer = layerOf(solid(32, 18, colour));
        // Half of a 32 by 18 source has aspect 8:9, so in the 160 by 90 frame it covers columns 40
        // to 120.
        layer.cropRect = {0, 0, 0.5, 1};  // pillarboxed in the composed frame
        ASSERT_TRUE(compositor.composite({layer}, output, {}));
        texture->publish(std::move(output).publish());
        engine.textureRegistry()->markTextureFrameAvailable(id);
    };
    composeAndPublish(bgraPixel(255, 0, 0));
    EXPECT_EQ(view.grab().toImage().pixelColor(160, 90), QColor(Qt::red));

    composeAndPublish(bgraPixel(0, 0, 255));
    view.resize(400, 300);
    // Runs the event loop briefly so that events pending after the resize are handled before the
    // grab.
    QTest::qWait(10);
    const QImage shown = view.grab().toImage();
    // The macro must expand to a string literal, since it is joined with the file name at compile
    // time. The saved picture can be inspected when one of the colour checks fails.
    ASSERT_TRUE(shown.save(QStringLiteral(KESTROVAN_BINARY_DIR "/composition_texture_view.png")));
    // A grab is measured in device pixels, so this also requires a display scale of 1, on which
    // the coordinates below depend.
    ASSERT_EQ(shown.size(), QSize(400, 300));
    // The 16:9 frame fills 400 × 225 in the middle; inside it the layer is pillarboxed to 8:9.
    EXPECT_EQ(shown.pixelColor(200, 150), QColor(Qt::blue));
    // The frame covers rows 37.5 to 262.5 and the layer columns 100 to 300. Row 45 and column 110
    // are therefore just inside the layer, while row 30 and column 20 are outside.
    EXPECT_EQ(shown.pixelColor(200, 45), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(200, 30), QColor(Qt::black));   // above the frame
    EXPECT_EQ(shown.pixelColor(20, 150), QColor(Qt::black));   // the frame's own pillarbox
    EXPECT_EQ(shown.pixelColor(110, 150), QColor(Qt::blue));
}

}  // namespace
}  // namespace kestrovan
