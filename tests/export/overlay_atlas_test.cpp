/*
 * Checks the overlay atlas from layout to painted bytes: when spread-out overlay boxes are stacked
 * into one smaller picture, how the ffmpeg graph cuts that picture apart again, and how the
 * painter fills it. Each part pairs a target rectangle in the output frame with atlasY, its first
 * row in the atlas; the parts start at column 0. The 260 × 208 atlas of a gauge and a title runs
 * through all three tests, computed in the first, written out by hand in the second and painted in
 * the third, so a change to margins or stacking order has to be carried through each.
 */
#include "app/export/composite_filter_graph.h"
#include "app/export/composite_overlay_frame.h"
#include "app/export/overlay_atlas.h"
#include "tests/support/fake_overlay_painters.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Coordinates are output pixels and may be fractional, as the gauge row's 777.6; rounding is left
// to overlayAtlasFor.
CompositeOverlayLayout box(const char* id, double x, double y, double width, double height) {
    return testkit::overlayLayoutAt(id, x, y, width, height);
}

// A bare OverlayRegion as expected converts to a one-part atlas, which is how a case says that its
// layout is not split.
struct AtlasCase {
    const char* name;
    int outputWidth, outputHeight;
    std::vector<CompositeOverlayLayout> layouts;
    OverlayAtlas expected;
};

// Takes size and parts as given, so the caller keeps them consistent: 166 + 256 rows make the
// height 422, and the wider of 772 and 830 is the width.
OverlayAtlas stacked(int width, int height, std::vector<OverlayAtlasPart> parts) {
    OverlayAtlas atlas;
    atlas.width = width;
    atlas.height = height;
    atlas.parts = std::move(parts);
    return atlas;
}

// Split parts grow and then round outwards: the gauge row's 777.6 to 1027.2 becomes 775.6 to
// 1029.2, then 774 to 1030, which is 256 rows. An unsplit region is neither grown nor aligned, so
// 101, 203 stays odd. In the last case two parts would take 502 × 906 pixels against 500 × 940 for
// the union, only about 3 percent less.
TEST(OverlayAtlas, FarApartClustersAreStackedElseTheRegionStays) {
    const std::vector<AtlasCase> cases = {
        {"title at the top, three gauges in a row at the bottom",
         1920,
         1080,
         {box("title", 576, 54, 768, 162), box("g1", 96, 777.6, 249.6, 249.6), box("g2", 384, 777.6, 249.6, 249.6),
          box("g3", 672, 777.6, 249.6, 249.6)},
         // Each part grows by two transparent pixels on even positions; the gauges join into one part.
         stacked(830, 422, {{{574, 52, 772, 166}, 0}, {{94, 774, 830, 256}, 166}})},
        {"gauge bottom left, title top right",
         640,
         360,
         {box("gauge", 32, 216, 128, 128), box("title", 352, 18, 256, 72)},
         stacked(260, 208, {{{350, 16, 260, 76}, 0}, {{30, 214, 132, 132}, 76}})},
        {"parts at the frame's corners stop at its edges",
         1920,
         1080,
         {box("a", 0, 0, 301, 101), box("b", 1619, 979, 301, 101)},
         stacked(304, 208, {{{0, 0, 304, 104}, 0}, {{1616, 976, 304, 104}, 104}})},
        {"one overlay: its own region", 1920, 1080, {box("g", 101, 203, 250, 250)}, OverlayRegion{101, 203, 250, 250}},
        {"side by side in a band: the band", 1920, 1080,
         {box("g1", 100, 800, 250, 250), box("g2", 400, 800, 250, 250), box("g3", 700, 800, 250, 250)},
         OverlayRegion{100, 800, 850, 250}},
        {"overlapping boxes: their union", 1920, 1080, {box("a", 100, 100, 400, 400), box("b", 300, 300, 400, 400)},
         OverlayRegion{100, 100, 600, 600}},
        {"one above the other with a small gap: stacking saves too little", 1000, 1000,
         {box("a", 0, 0, 500, 500), box("b", 0, 540, 500, 400)}, OverlayRegion{0, 0, 500, 940}},
    };
    for (const AtlasCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The height goes before the width here, the reverse of the order in AtlasCase.
        const OverlayAtlas atlas = overlayAtlasFor(c.layouts, c.outputHeight, c.outputWidth);
        EXPECT_EQ(atlas.width, c.expected.width);
        EXPECT_EQ(atlas.height, c.expected.height);
        // Must be fatal, since the loop below indexes both lists by the count of one.
        ASSERT_EQ(atlas.parts.size(), c.expected.parts.size());
        for (size_t i = 0; i < atlas.parts.size(); ++i) {
            const OverlayRegion& t = atlas.parts[i].target;
            const OverlayRegion& e = c.expected.parts[i].target;
            EXPECT_EQ(QRect(t.x, t.y, t.width, t.height), QRect(e.x, e.y, e.width, e.height)) << "part " << i;
            EXPECT_EQ(atlas.parts[i].atlasY, c.expected.parts[i].atlasY) << "part " << i;
        }
    }
}

TEST(OverlayAtlas, FilterGraphCutsEachPartAndLaysItAtItsPlace) {
    // Parts on the chroma grid come converted by the editor and are only cut.
    const OverlayAtlas atlas = stacked(260, 208, {{{350, 16, 260, 76}, 0}, {{30, 214, 132, 132}, 76}});
    // Chroma has one row for two picture rows, so a cut is exact only on even rows; here the
    // second part starts at 76.
    EXPECT_EQ(atlas.pipeFormat(), OverlayFrameFormat::yuva420p);
    // The crop takes its row from atlasY and the overlay its place from target: part two is cut at
    // 0:76 and laid at 30, 214.
    EXPECT_EQ(overlayCompositeGraph(QStringLiteral("[0:v]null[base];"), atlas, 30, QStringLiteral(",format=nv12,hwupload")),
              QStringLiteral("[0:v]null[base];[1:v]fps=30,split=2[atlas0][atlas1];"
                             "[atlas0]crop=260:76:0:0[ovl0];[atlas1]crop=132:132:0:76[ovl1];"
                             "[base][ovl0]overlay=x=350:y=16:format=yuv420[over1];"
                             "[over1][ovl1]overlay=x=30:y=214:format=yuv420,format=nv12,hwupload[out]"));
    // A part on an odd row is cut in RGBA before it is converted.
    const OverlayAtlas odd = stacked(260, 209, {{{350, 16, 260, 77}, 0}, {{30, 214, 132, 132}, 77}});
    // Row 77 would fall inside the chroma row shared by 76 and 77. One such part decides the
    // format of the whole stream, so the first part also gets its conversion after the crop.
    EXPECT_EQ(odd.pipeFormat(), OverlayFrameFormat::straightRgba);
    EXPECT_EQ(odd.frameBytes(), 260 * 209 * 4);
    EXPECT_EQ(overlayCompositeGraph(QStringLiteral("[0:v]null[base];"), odd, 60, QString()),
              QStringLiteral("[0:v]null[base];[1:v]fps=60,split=2[atlas0][atlas1];"
                             "[atlas0]crop=260:77:0:0,format=yuva420p[ovl0];[atlas1]crop=132:132:0:77,format=yuva420p[ovl1];"
                             "[base][ovl0]overlay=x=350:y=16:format=yuv420[over1];"
                             "[over1][ovl1]overlay=x=30:y=214:format=yuv420[out]"));
    // One part, even of an odd size and place, is the region converted whole, laid straight over.
    EXPECT_EQ(overlayCompositeGraph(QStringLiteral("[0:v]null[base];"), OverlayRegion{11, 21, 301, 201}, 25),
              QStringLiteral("[0:v]null[base];[1:v]fps=25[atlas];[base][atlas]overlay=x=11:y=21:format=yuv420[out]"));
    // Odd sizes do not force RGBA by themselves: with a single part nothing is cut.
    const OverlayAtlas region = OverlayRegion{11, 21, 301, 201};
    EXPECT_EQ(region.pipeFormat(), OverlayFrameFormat::yuva420p);
    // Full-size luma and alpha, chroma rounded up: what ffmpeg reads for a 301 × 201 yuva420p frame.
    EXPECT_EQ(region.frameBytes(), 2 * 301 * 201 + 2 * 151 * 101);
}

TEST(OverlayAtlas, EachOverlayIsPaintedIntoItsPartAndCutAtItsEdges) {
    testkit::FakeOverlayPainters factory;
    // Paints a little past its box on every side.
    factory.define(QStringLiteral("spill"), [](QPainter& p, QSizeF size, const OverlayPainterRequest&) {
        // The box sits two pixels inside its part, so painting from -4 would start two pixels
        // outside the part on each side.
        p.fillRect(QRectF(-4, -4, size.width() + 8, size.height() + 8), QColor(255, 0, 0, 128));
    });
    factory.define(QStringLiteral("blue"), [](QPainter& p, QSizeF size, const OverlayPainterRequest&) {
        p.fillRect(QRectF(QPointF(0, 0), size), Qt::blue);
    });
    TimelineCompositeFrame frame;
    frame.layouts = {box("blue", 352, 18, 256, 72), box("spill", 32, 216, 128, 128)};
    OverlayFramePainter painter(AviationOverlaySettings::defaults(), overlayAtlasFor(frame.layouts, 360, 640), {}, factory.maker());
    ASSERT_EQ(painter.atlas().parts.size(), 2u);
    // The painter returns straight RGBA even though this atlas has yuva420p as its pipe format,
    // hence four bytes a pixel.
    const QByteArray bytes = paintCompositeOverlayFrame(painter, frame);
    ASSERT_EQ(bytes.size(), 260 * 208 * 4);
    // Rows are packed without padding, so the stride is 260 × 4; the size check above keeps the
    // reads in range.
    const auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + (y * 260 + x) * 4;
        return QColor(p[0], p[1], p[2], p[3]);
    };
    // The title's part: its margin is transparent, its box blue.
    EXPECT_EQ(pixel(0, 0).alpha(), 0);
    EXPECT_EQ(pixel(2, 2), QColor(Qt::blue));
    // The last pixel of the box: columns 2 to 257 and rows 2 to 73 are 256 × 72.
    EXPECT_EQ(pixel(257, 73), QColor(Qt::blue));
    EXPECT_EQ(pixel(259, 75).alpha(), 0);
    // The gauge's part starts at row 76; its spill fills the margin (straight alpha) and stops at the
    // part's edges instead of reaching into the title's rows or past the part's width.
    EXPECT_EQ(pixel(0, 76), QColor(255, 0, 0, 128));
    EXPECT_EQ(pixel(131, 207), QColor(255, 0, 0, 128));
    // Column 132 is past the gauge's part but still inside the 260-wide atlas, so only clipping to
    // the part keeps it empty.
    EXPECT_EQ(pixel(132, 100).alpha(), 0);
    // Without clipping the spill would begin at row 74, two above its part, which is why rows 74
    // and 75 are probed.
    EXPECT_EQ(pixel(2, 74).alpha(), 0);
    EXPECT_EQ(pixel(2, 75).alpha(), 0);
}

}  // namespace
}  // namespace kestrovan
