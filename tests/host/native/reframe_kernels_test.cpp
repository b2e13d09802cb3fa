/*
 * Checks how equirectangular, dual fisheye and GoPro MAX frames are turned into a flat view, from
 * the view maths through the single-ray samplers to the kernels and renderer classes. The
 * synthetic sources carry their own coordinates or a colour per stream, so an output pixel tells
 * where it was read. The samplers serve as the reference for the GoPro MAX row loop, and single
 * reads as the reference for eight reads at a time. The availability and vector-read switches
 * outlive a test, so whoever turns one off turns it on again. The last tests cover ownership of
 * pixels as a writable buffer becomes a published frame and then a QImage.
 */
#include "host/native/bgra_frame_buffer.h"
#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/gopro_max_eac_reframe_renderer.h"
#include "host/native/reframe_kernels.h"
#include "host/native/reframe_projection.h"
#include "host/native/reframe_uniforms.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace kestrovan {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// Calls pixelAt row by row, left to right; NoiseSource relies on this order because its generator
// advances with each call. The writable buffer is given up by publish(), so the pixels cannot
// change through it afterwards.
BgraFrameBuffer makeFrame(int width, int height, const std::function<uint32_t(int, int)>& pixelAt) {
    WritableBgraFrameBuffer frame(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = frame.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = pixelAt(x, y);
            std::memcpy(row + x * 4, &pixel, 4);
        }
    }
    return std::move(frame).publish();
}

// Every pixel names its own column (low 12 bits) and row (next 12 bits); alpha tells the streams apart.
BgraFrameBuffer coordinateFrame(int width, int height, uint8_t alpha = 255) {
    // Twelve bits hold 0 to 4095, so a side may be at most 4096 pixels. Pixel (5, 2) is
    // 0xFF002005. Blending would mix the packed fields, so the coordinates can be decoded only
    // from pixels read whole.
    return makeFrame(width, height, [alpha](int x, int y) { return uint32_t(x) | uint32_t(y) << 12 | uint32_t(alpha) << 24; });
}
int columnOf(uint32_t pixel) { return int(pixel & 0xFFF); }
int rowOf(uint32_t pixel) { return int((pixel >> 12) & 0xFFF); }
int alphaOf(uint32_t pixel) { return int(pixel >> 24); }

// Tells where a bilinear read landed, to half a pixel, within 60 pixels of (column, row): blue climbs
// two steps a column and green two a row, from 128 there; alpha tells the streams apart.
struct RampCentre {
    int column, row;
};
BgraFrameBuffer rampFrame(int width, int height, RampCentre centre, uint8_t alpha = 255) {
    return makeFrame(width, height, [centre, alpha](int x, int y) {
        // Two steps a column make a half-and-half mix land on a whole number: columns c - 1 and c
        // hold 126 and 128, their mean 127 reads back as c - 0.5. Past about 63 columns from the
        // centre the value is clamped and says nothing more.
        const auto step = [](int offset) { return uint32_t(std::clamp(128 + 2 * offset, 0, 255)); };
        return step(x - centre.column) | step(y - centre.row) << 8 | uint32_t(alpha) << 24;
    });
}
double readColumnOf(uint32_t pixel, RampCentre centre) { return centre.column + (int(pixel & 0xFF) - 128) / 2.0; }
double readRowOf(uint32_t pixel, RampCentre centre) { return centre.row + (int((pixel >> 8) & 0xFF) - 128) / 2.0; }

// Copies width * 4 bytes of each row and leaves out the padding, whose content is not part of the
// picture and would spoil comparisons.
std::vector<uint8_t> pixelsOf(const WritableBgraFrameBuffer& frame) {
    std::vector<uint8_t> bytes;
    const auto view = frame.view();
    for (int y = 0; y < view.height; ++y) bytes.insert(bytes.end(), view.scanLine(y), view.scanLine(y) + view.width * 4);
    return bytes;
}

// Works in double and rounds to float at the end. The vector must not be zero, as its length is
// the divisor.
ReframeRay unit(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    return {float(x / length), float(y / length), float(z / length)};
}

// --- View parameters and projection ---

TEST(ReframeProjectionTest, FieldOfViewIsLimitedAndTheGlobeBlendEasesIn) {
    // The horizontal field of view is held to 20 to 170 degrees.
    EXPECT_NEAR(reframeViewParameters({.fovDeg = 10}, 960, 540).hFov, 20 * kDeg, 1e-12);
    EXPECT_NEAR(reframeViewParameters({.fovDeg = 180}, 960, 540).hFov, 170 * kDeg, 1e-12);
    EXPECT_NEAR(reframeViewParameters({.fovDeg = 200}, 960, 540).hFov, 170 * kDeg, 1e-12);
    const auto view = reframeViewParameters({.fovDeg = 90}, 1920, 1080);
    // The vertical angle is 2·atan(tan(hFov / 2) / aspect). At 90 degrees the tangent is 1, so
    // 16:9 gives 2·atan(0.5625), about 58.7 degrees.
    EXPECT_NEAR(view.vFov, 2 * std::atan(1.0 / (16.0 / 9.0)), 1e-12);
    // Without a height the aspect is the width.
    EXPECT_NEAR(reframeViewParameters({.fovDeg = 90}, 960, 0).vFov, 2 * std::atan(1.0 / 960), 1e-12);

    // A smoothstep from 125 to 165 degrees: 135 lies a quarter of the way, and 0.25² · (3 - 2 ·
    // 0.25) = 0.15625.
    const std::pair<double, double> blends[] = {{90, 0}, {125, 0}, {135, 0.15625}, {145, 0.5}, {165, 1}, {170, 1}};
    for (const auto& [fov, blend] : blends) {
        EXPECT_NEAR(reframeViewParameters({.fovDeg = fov}, 960, 540).globeProjectionBlend, blend, 1e-9) << fov;
    }
}

TEST(ReframeProjectionTest, RotatesRollThenPitchThenYaw) {
    // 961 × 541: pixel (480, 270) lies exactly on the view axis.
    const auto axisRay = [](double yaw, double pitch, double roll) {
        return ReframeProjection(961, 541, float(90 * kDeg), float(60 * kDeg), float(yaw * kDeg), float(pitch * kDeg),
                                 float(roll * kDeg), 0)
            .worldRay(480, 270);
    };
    const ReframeRay forward = axisRay(0, 0, 0);
    EXPECT_EQ(forward.x, 0.0f);
    EXPECT_EQ(forward.y, 0.0f);
    EXPECT_EQ(forward.z, 1.0f);
    // Positive yaw turns the view towards +x, and positive pitch below turns it towards +y.
    const ReframeRay right = axisRay(90, 0, 0);
    EXPECT_NEAR(right.x, 1, 1e-6);
    EXPECT_NEAR(right.z, 0, 1e-6);
    const ReframeRay up = axisRay(0, 30, 0);
    EXPECT_NEAR(up.y, 0.5, 1e-6);
    EXPECT_NEAR(up.z, std::sqrt(0.75), 1e-6);

    // Roll 90: what lay to the right of the axis now lies above it; then pitch and yaw act on that.
    const ReframeProjection rolled(961, 541, float(90 * kDeg), float(60 * kDeg), float(90 * kDeg), float(20 * kDeg),
                                   float(90 * kDeg), 0);
    const ReframeRay ray{0.6f, 0, 0.8f};
    const ReframeRay turned = rolled.rotate(ray);
    // Roll takes (0.6, 0, 0.8) to (0, 0.6, 0.8). Pitch of 20 degrees then gives y = 0.837 and z =
    // 0.547, and yaw of 90 degrees moves that z into x. Another order of the three turns would
    // give other numbers.
    const double y1 = 0.6, z2 = -y1 * std::sin(20 * kDeg) + 0.8 * std::cos(20 * kDeg);
    EXPECT_NEAR(turned.y, y1 * std::cos(20 * kDeg) + 0.8 * std::sin(20 * kDeg), 1e-6);
    EXPECT_NEAR(turned.x, z2, 1e-6);  // x1 = 0, so x3 = z2·sin(yaw)
    EXPECT_NEAR(turned.z, 0, 1e-6);
    // The turned ray keeps the length it came with: nothing normalises it again.
    const ReframeRay longRay = rolled.rotate({2, 0, 0});
    EXPECT_NEAR(std::sqrt(longRay.x * longRay.x + longRay.y * longRay.y + longRay.z * longRay.z), 2, 1e-5);
}

TEST(ReframeProjectionTest, WideFieldsOfViewMixInTheGlobeProjection) {
    // The two projections differ in the last argument alone, the globe blend: 0 is pure
    // perspective and 1 is pure globe.
    const ReframeProjection perspective(200, 100, float(150 * kDeg), float(120 * kDeg), 0, 0, 0, 0);
    const ReframeProjection globe(200, 100, float(150 * kDeg), float(120 * kDeg), 0, 0, 0, 1);
    const ReframeRay edgePerspective = perspective.viewRay(0, 50);
    const ReframeRay edgeGlobe = globe.viewRay(0, 50);
    // At the left edge ndcX = -(199/200)·tan(75°): the globe ray bends back beyond 90 degrees.
    EXPECT_GT(edgePerspective.z, 0);
    EXPECT_LT(edgeGlobe.z, 0);
    // The centre of column 0 lies at 0.5 of 200 pixels, which is -199/200 in a range of -1 to 1,
    // scaled by the tangent of half the field of view.
    const double ndc = -(199.0 / 200.0) * std::tan(75 * kDeg);
    const double ndcY = (0.5 - 50.5 / 100) * 2 * std::tan(60 * kDeg);
    // The globe ray is the inverse stereographic projection (2x, 2y, 1 - x² - y²), normalised.
    // Here x is about -3.71, so z is negative and the ray points about 150 degrees away from the
    // axis.
    const ReframeRay expected = unit(2 * ndc, 2 * ndcY, 1 - (ndc * ndc + ndcY * ndcY));
    EXPECT_NEAR(edgeGlobe.x, expected.x, 1e-5);
    EXPECT_NEAR(edgeGlobe.z, expected.z, 1e-5);
}

// --- Renderers: frames through the three classes ---

TEST(ReframeRendererTest, FieldsOfViewBeyondTheLimitsRenderAsTheLimits) {
    const BgraFrameBuffer source = coordinateFrame(1024, 512);
    EquirectangularReframeRenderer renderer;
    const auto frameAt = [&](double fov) {
        WritableBgraFrameBuffer out(321, 181);
        EXPECT_TRUE(renderer.render(source, out, {.yawDeg = 20, .pitchDeg = 10, .fovDeg = fov}));
        return pixelsOf(out);
    };
    EXPECT_EQ(frameAt(5), frameAt(20));
    EXPECT_EQ(frameAt(170), frameAt(200));
    // Guards the two equalities above, which would also hold for a renderer that ignored the field
    // of view.
    EXPECT_NE(frameAt(20), frameAt(30));
}

TEST(ReframeRendererTest, TheAxisPixelReadsTheMiddleOfEachSource) {
    WritableBgraFrameBuffer out(961, 541);
    EquirectangularReframeRenderer equirectangular;
    const RampCentre equirectangularMiddle{2048, 1024};
    ASSERT_TRUE(equirectangular.render(rampFrame(4096, 2048, equirectangularMiddle), out, {}));
    uint32_t axis = out.view().pixel(480, 270);
    // Between the two middle columns (column c spans c..c + 1 of 0..4096) and the two middle rows (0.5·2047).
    EXPECT_EQ(readColumnOf(axis, equirectangularMiddle), 2047.5);
    EXPECT_EQ(readRowOf(axis, equirectangularMiddle), 1023.5);

    // The optical axis of a 2880-pixel lens lies between its two middle pixels, read half and half.
    FisheyeReframeRenderer fisheye;
    const RampCentre lensMiddle{1440, 1440};
    // The back lens gets alpha 128, so alpha 255 in the result shows that the front lens alone was
    // read.
    ASSERT_TRUE(fisheye.render(rampFrame(2880, 2880, lensMiddle), rampFrame(2880, 2880, lensMiddle, 128), out, {}, {}));
    axis = out.view().pixel(480, 270);
    EXPECT_EQ(readColumnOf(axis, lensMiddle), 1439.5);
    EXPECT_EQ(readRowOf(axis, lensMiddle), 1439.5);
    EXPECT_EQ(alphaOf(axis), 255);

    GoProMaxEacReframeRenderer eac;
    // The GoPro MAX read on the axis returns one whole source pixel, so packed coordinates can be
    // decoded: 4096 / 2 = 2048 and 1344 / 2 = 672, in the top stream.
    ASSERT_TRUE(eac.render(coordinateFrame(4096, 1344), coordinateFrame(4096, 1344, 128), out, {}));
    axis = out.view().pixel(480, 270);
    EXPECT_EQ(columnOf(axis), 2048);
    EXPECT_EQ(rowOf(axis), 672);
    EXPECT_EQ(alphaOf(axis), 255);
}

// Black streams with one red pixel and one green pixel in row 672 of the top stream.
struct OverlapFixture {
    int redColumn, greenColumn;
};

TEST(ReframeRendererTest, GoProMaxSideFacesMixTheirOverlapBandHalfAndHalf) {
    // Each pair lies 32 columns to either side of its face's middle: 3408 for the right face (2720
    // to 4096) and 688 for the left one (0 to 1376). The distance of 64 equals the overlap passed
    // to the sampler below, so one ray hits both pixels.
    const OverlapFixture cases[] = {{3376, 3440}, {656, 720}};
    const double yaws[] = {90, -90};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(yaws[i]);
        const auto [red, green] = cases[i];
        const BgraFrameBuffer top = makeFrame(4096, 1344, [red, green](int x, int y) {
            if (y == 672 && x == red) return bgraPixel(200, 0, 0);
            if (y == 672 && x == green) return bgraPixel(0, 200, 0);
            return bgraPixel(0, 0, 0);
        });
        // Blue appears in this stream alone, so a read from the wrong stream would show in the
        // result.
        const BgraFrameBuffer bottom = makeFrame(4096, 1344, [](int, int) { return bgraPixel(0, 0, 255); });
        GoProMaxEacReframeRenderer eac;
        WritableBgraFrameBuffer out(961, 541);
        ASSERT_TRUE(eac.render(top, bottom, out, {.yawDeg = yaws[i]}));
        // The mean of (200, 0, 0) and (0, 200, 0). Reading one side of the band would give 200 in
        // a single channel.
        EXPECT_EQ(out.view().pixel(480, 270), bgraPixel(100, 100, 0));
        // The same through the per-ray step.
        EXPECT_EQ(sampleGoProMaxEacRay(top.view(), bottom.view(), 64, {float(yaws[i] > 0 ? 1 : -1), 0, 0}),
                  bgraPixel(100, 100, 0));
    }
    GoProMaxEacReframeRenderer eac;
    WritableBgraFrameBuffer out(961, 541);
    // Looking back lands in the middle face of the bottom stream, which its alpha of 128 tells
    // apart from the same place in the top one.
    ASSERT_TRUE(eac.render(coordinateFrame(4096, 1344), coordinateFrame(4096, 1344, 128), out, {.yawDeg = 180}));
    const uint32_t behind = out.view().pixel(480, 270);
    EXPECT_EQ(alphaOf(behind), 128);
    EXPECT_EQ(columnOf(behind), 2048);
    EXPECT_EQ(rowOf(behind), 672);
}

// One colour per packed face: left face x < 1376, middle face below 2720, right face after it.
BgraFrameBuffer faceColourStream(uint8_t base) {
    // The first channel names the stream and the second the face: 0, 100 or 200 from left to
    // right.
    return makeFrame(4096, 1344, [base](int x, int) {
        const int face = x < 1376 ? 0 : x < 2720 ? 1 : 2;
        return bgraPixel(base, uint8_t(face * 100), 0);
    });
}

TEST(ReframeKernelTest, GoProMaxFacesAreChosenByTheLargestComponent) {
    const BgraFrameBuffer top = faceColourStream(10), bottom = faceColourStream(20);
    const auto face = [&](ReframeRay ray) { return sampleGoProMaxEacRay(top.view(), bottom.view(), 64, ray); };
    EXPECT_EQ(face({0, -1, 0}), bgraPixel(20, 0, 0));     // straight down: bottom stream, left face
    EXPECT_EQ(face({0, 1, 0}), bgraPixel(20, 200, 0));    // straight up: bottom stream, right face
    EXPECT_EQ(face({0, 0, 1}), bgraPixel(10, 100, 0));    // forward: top middle
    EXPECT_EQ(face({0, 0, -1}), bgraPixel(20, 100, 0));   // back: bottom middle
    // Ties of |x| and |y| go to the x faces.
    EXPECT_EQ(face(unit(1, -1, 0.5)), bgraPixel(10, 200, 0));
    EXPECT_EQ(face(unit(-1, 1, 0.5)), bgraPixel(10, 0, 0));
    // Here |y| is the largest, just ahead of z at 0.9, so the ray reads the same face as straight
    // down.
    EXPECT_EQ(face(unit(0.5, -1, 0.9)), bgraPixel(20, 0, 0));

    // Through the renderer: looking down and up.
    GoProMaxEacReframeRenderer eac;
    WritableBgraFrameBuffer out(961, 541);
    // A pitch of -90 degrees turns the axis pixel's ray to (0, -1, 0), the straight-down case
    // above.
    ASSERT_TRUE(eac.render(top, bottom, out, {.pitchDeg = -90}));
    EXPECT_EQ(out.view().pixel(480, 270), bgraPixel(20, 0, 0));
    ASSERT_TRUE(eac.render(top, bottom, out, {.pitchDeg = 90}));
    EXPECT_EQ(out.view().pixel(480, 270), bgraPixel(20, 200, 0));
}

// The row loop works on many rays at once; every pixel must be what its own ray reads, on every face,
// across the overlap bands and the face edges, with and without the globe projection (333 columns:
// the loop's tail too).
TEST(ReframeKernelTest, GoProMaxFramesReadWhatEachPixelsRayReads) {
    // Different alpha and packed coordinates make any two pixels of these sources differ, so a
    // read that is off by one pixel counts as a mismatch.
    const BgraFrameBuffer top = coordinateFrame(4096, 1344), bottom = coordinateFrame(4096, 1344, 128);
    struct View {
        float yawDeg, pitchDeg, rollDeg, hFovDeg, vFovDeg, globeBlend;
    };
    const View views[] = {{0, 0, 0, 100, 70, 0},   {90, 10, 0, 120, 90, 0},  {-90, -20, 15, 90, 60, 0},
                          {180, 45, 0, 150, 120, 0.5f}, {35, -89, 0, 170, 140, 1}, {-135, 80, -30, 160, 130, 1}};
    for (const View& view : views) {
        SCOPED_TRACE(view.yawDeg);
        // The order is width, height, horizontal and vertical field of view, yaw, pitch, roll,
        // globe blend and overlap. The projection below takes entries 2 to 7 from this block, so
        // both sides start from the same rounded floats.
        const GoProMaxEacReframeUniforms uniforms{333,
                                                  187,
                                                  float(view.hFovDeg * kDeg),
                                                  float(view.vFovDeg * kDeg),
                                                  float(view.yawDeg * kDeg),
                                                  float(view.pitchDeg * kDeg),
                                                  float(view.rollDeg * kDeg),
                                                  view.globeBlend,
                                                  64};
        WritableBgraFrameBuffer out(333, 187);
        reframeGoProMaxEacKernel(top.view(), bottom.view(), out.target(), uniforms);
        const ReframeProjection projection(333, 187, uniforms[2], uniforms[3], uniforms[4], uniforms[5], uniforms[6],
                                           uniforms[7]);
        // Counting keeps a failure to one message per view instead of up to 62,271, one for each
        // pixel of 333 × 187.
        int mismatches = 0, fromBottom = 0;
        for (int y = 0; y < 187; ++y) {
            for (int x = 0; x < 333; ++x) {
                const uint32_t expected = sampleGoProMaxEacRay(top.view(), bottom.view(), 64, projection.worldRay(x, y));
                mismatches += out.view().pixel(x, y) != expected;
                fromBottom += alphaOf(expected) == 128;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The widest views reach both streams.
        if (view.globeBlend == 1) EXPECT_GT(fromBottom, 0);
    }
}

TEST(ReframeKernelTest, EquirectangularColumnsWrapAndRowsStopAtThePoles) {
    // Longitude 180° lies on the edge between the last column and the first: the read mixes them half and
    // half; just short of it, a little more of the last column.
    const BgraFrameBuffer firstColumnWhite =
        makeFrame(4096, 2048, [](int x, int) { return x == 0 ? bgraPixel(255, 255, 255) : bgraPixel(0, 0, 0); });
    // Half of 255 is 127.5, which rounds to 128.
    EXPECT_EQ(sampleEquirectangularRay(firstColumnWhite.view(), unit(0, 0, -1)), bgraPixel(128, 128, 128));
    const double justBelowPi = std::numbers::pi - 0.0001;
    const uint32_t wrapped =
        sampleEquirectangularRay(firstColumnWhite.view(), unit(std::sin(justBelowPi), 0, std::cos(justBelowPi)));
    // 0.0001 radians is 0.065 of a column at 4096 columns per turn, taken from the half share that
    // the first column has at 180 degrees. That leaves a value of about 111.
    const double shareOfFirst = 0.5 - 0.0001 / (2 * std::numbers::pi) * 4096;  // 0.435
    EXPECT_NEAR(int(wrapped & 0xFF), 255 * shareOfFirst, 1.0);

    // Straight left is a quarter of the way across: 4096 / 4 = 1024 is the edge between columns
    // 1023 and 1024, so the mix reads as 1023.5.
    const RampCentre quarter{1024, 1024};
    const uint32_t left = sampleEquirectangularRay(rampFrame(4096, 2048, quarter).view(), unit(-1, 0, 0));
    EXPECT_EQ(readColumnOf(left, quarter), 1023.5);
    // The ramps are centred on the first and last rows, as a ramp is readable only near its
    // centre. A read that wrapped or mixed in a row from the far side would not give exactly 0 or
    // 2047. A vertical ray has no longitude, so the column is not checked.
    const RampCentre topEdge{2048, 0}, bottomEdge{2048, 2047};
    EXPECT_EQ(readRowOf(sampleEquirectangularRay(rampFrame(4096, 2048, topEdge).view(), unit(0, 1, 0)), topEdge), 0);
    EXPECT_EQ(readRowOf(sampleEquirectangularRay(rampFrame(4096, 2048, bottomEdge).view(), unit(0, -1, 0)), bottomEdge),
              2047);
}

TEST(ReframeKernelTest, DualFisheyeLensesMixAcrossTheSeamAndGoBlackBeyondReach) {
    const BgraFrameBuffer front = makeFrame(1000, 1000, [](int, int) { return bgraPixel(255, 255, 255, 255); });
    const BgraFrameBuffer back = makeFrame(1000, 1000, [](int, int) { return bgraPixel(0, 0, 0, 0); });
    // seamBlend is measured on the ray's z: the front lens's share rises from 0 at z = -0.1 to 1
    // at z = 0.1. With maxTheta at 102 degrees both lenses reach across that whole band.
    FisheyeLensModel lens{.hasBack = true, .radiusScale = 0.5f, .maxTheta = float(102 * kDeg), .seamBlend = 0.1f};
    const auto sample = [&](ReframeRay ray) { return sampleDualFisheyeRay(front.view(), back.view(), lens, ray); };

    // On the seam plane both lenses see the ray and mix half and half, alpha included.
    EXPECT_EQ(sample({1, 0, 0}), bgraPixel(128, 128, 128, 128));
    // smoothstep(-0.1, 0.1, -0.05) = 0.15625: 39.84 rounds to 40, on all four channels.
    EXPECT_EQ(sample(unit(1, 0, -0.05 / std::sqrt(1 - 0.0025) )), bgraPixel(40, 40, 40, 40));
    EXPECT_EQ(sample({0, 0, 1}), bgraPixel(255, 255, 255, 255));
    EXPECT_EQ(sample({0, 0, -1}), bgraPixel(0, 0, 0, 0));

    // Beyond maxTheta of both lenses: opaque black.
    lens.maxTheta = float(85 * kDeg);
    EXPECT_EQ(sample({1, 0, 0}), kOpaqueBlackPixel);
    // Without a back lens everything beyond the front lens's reach is black.
    lens.maxTheta = float(102 * kDeg);
    // The back frame is still passed in, so black below shows that this flag alone keeps it out.
    lens.hasBack = false;
    EXPECT_EQ(sample(unit(1, 0, -0.1)), bgraPixel(255, 255, 255, 255));  // 95.7° is still in reach
    // This ray lies about 116.6 degrees from the front axis, beyond the 102 degrees the lens
    // reaches.
    EXPECT_EQ(sample(unit(1, 0, -0.5)), kOpaqueBlackPixel);
    EXPECT_EQ(sample({0, 0, -1}), kOpaqueBlackPixel);
}

TEST(ReframeKernelTest, TheBackLensIsTurnedHalfAroundThenByItsRotation) {
    const ReframeRay ray = unit(0.3, 0.4, -0.8);
    // The equalities are exact because so small a turn is skipped. Applied, it would move x by
    // about 4e-7, more than ten float steps. The 0.00001 tried further down is already applied, so
    // the limit lies between the two.
    const ReframeRay halfTurned = backLensRay(ray, 0.000001f);
    EXPECT_EQ(halfTurned.x, -ray.x);
    EXPECT_EQ(halfTurned.y, ray.y);
    EXPECT_EQ(halfTurned.z, -ray.z);
    const ReframeRay turned = backLensRay(ray, float(90 * kDeg));
    EXPECT_NEAR(turned.x, -ray.y, 1e-6);  // (-x, y) turned by 90°: (-y, -x)
    EXPECT_NEAR(turned.y, -ray.x, 1e-6);
    EXPECT_NE(backLensRay(ray, 0.00001f).x, halfTurned.x);

    // Looking straight back reads the back lens's middle pixel (500 of 0..1000: the optical axis lies at the
    // frame's true centre); a ray to the right of that reads left of it.
    const FisheyeLensModel lens{.hasBack = true, .radiusScale = 0.5f, .maxTheta = float(90 * kDeg), .seamBlend = 0.1f};
    // Three centres are needed, because a ramp reads back only within about 60 pixels while the
    // expected columns are 500, about 333 and about 667.
    const RampCentre middle{500, 500}, leftOfMiddle{333, 500}, rightOfMiddle{667, 500};
    const BgraFrameBuffer front = rampFrame(1001, 1001, rightOfMiddle, 255);
    const uint32_t centre =
        sampleDualFisheyeRay(front.view(), rampFrame(1001, 1001, middle, 128).view(), lens, {0, 0, -1});
    EXPECT_EQ(alphaOf(centre), 128);
    EXPECT_EQ(readColumnOf(centre, middle), 500);
    EXPECT_EQ(readRowOf(centre, middle), 500);
    // The distance from the centre grows evenly with the angle: 30 of 90 degrees is a third of the
    // lens radius, which is radiusScale 0.5 times 1001 pixels, 500.5.
    const double offAxis = 30.0 / 90.0 * 500.5;  // 166.83 pixels
    const uint32_t right = sampleDualFisheyeRay(front.view(), rampFrame(1001, 1001, leftOfMiddle, 128).view(), lens,
                                                unit(std::sin(30 * kDeg), 0, -std::cos(30 * kDeg)));
    EXPECT_EQ(alphaOf(right), 128);
    EXPECT_NEAR(readColumnOf(right, leftOfMiddle), 500 - offAxis, 0.5);
    EXPECT_EQ(readRowOf(right, leftOfMiddle), 500);
    // The front lens at the same angle on its own side reads right of its centre.
    const auto frontSample = sampleFisheyeLens(front.view(), unit(std::sin(30 * kDeg), 0, std::cos(30 * kDeg)), 0.5f,
                                               float(90 * kDeg));
    ASSERT_TRUE(frontSample.has_value());
    EXPECT_NEAR(readColumnOf(*frontSample, rightOfMiddle), 500 + offAxis, 0.5);
}

TEST(ReframeRendererTest, ParameterBlocksFollowTheViewAndCalibration) {
    // 145 degrees gives a globe blend of exactly 0.5, so that entry can be compared without a
    // tolerance.
    const SphericalViewportPayload viewport{.yawDeg = 30, .pitchDeg = -10, .rollDeg = 5, .fovDeg = 145};
    // The zero seam width comes out as 0.0001 in the block below, so the blend never has a width
    // of zero to divide by.
    const FisheyeCalibrationPayload calibration{.radiusScale = 0.5, .maxThetaDeg = 95, .seamBlendWidth = 0, .backRotationDeg = -1};
    const BgraFrameBuffer lens = coordinateFrame(64, 64);
    WritableBgraFrameBuffer out(960, 540);

    FisheyeReframeRenderer fisheye;
    // A null back frame is allowed and sets entry 7 to 0; the second render, with a back frame,
    // sets it to 1.
    ASSERT_TRUE(fisheye.render(lens, BgraFrameBuffer(), out, viewport, calibration));
    const auto view = reframeViewParameters(viewport, 960, 540);
    const FisheyeReframeUniforms expected{960, 540, float(view.hFov), float(view.vFov), float(30 * kDeg), float(-10 * kDeg),
                                          float(5 * kDeg), 0.0f, 0.5f, float(95 * kDeg), 0.0001f, float(-1 * kDeg), 0.5f};
    EXPECT_EQ(fisheye.lastUniforms(), expected);
    ASSERT_TRUE(fisheye.render(lens, lens, out, viewport, calibration));
    EXPECT_EQ(fisheye.lastUniforms()[7], 1.0f);

    GoProMaxEacReframeRenderer eac;
    ASSERT_TRUE(eac.render(coordinateFrame(192, 64), coordinateFrame(192, 64), out, viewport));
    EXPECT_EQ(eac.lastUniforms()[7], 0.5f);
    // The overlap is 64 even for streams of 192 × 64 pixels.
    EXPECT_EQ(eac.lastUniforms()[8], 64.0f);
    EXPECT_EQ(eac.lastUniforms()[2], float(view.hFov));

    EquirectangularReframeRenderer equirectangular;
    ASSERT_TRUE(equirectangular.render(lens, out, viewport));
    EXPECT_EQ(equirectangular.lastUniforms()[3], float(view.vFov));
    EXPECT_EQ(equirectangular.lastUniforms()[7], 0.5f);
}

TEST(ReframeRendererTest, WritesEveryPixelOfTheDestinationAndNothingBeyondItsRows) {
    constexpr uint8_t sentinel = 0xA5;
    const BgraFrameBuffer lens = coordinateFrame(501, 499);
    const auto check = [&](const std::function<bool(WritableBgraFrameBuffer&)>& render) {
        WritableBgraFrameBuffer out(961, 541);
        // Fills the rows with their padding, so that the loops below can tell both skipped pixels
        // and writes past a row's end.
        std::memset(out.bits(), sentinel, size_t(out.bytesPerRow()) * 541);
        ASSERT_TRUE(render(out));
        int untouchedPixels = 0, touchedPadding = 0;
        for (int y = 0; y < 541; ++y) {
            const uchar* row = out.scanLine(y);
            // A rendered pixel cannot look like the sentinel: the sources and the black fill have
            // alpha 255, while the sentinel's alpha is 0xA5.
            for (int x = 0; x < 961; ++x) untouchedPixels += out.view().pixel(x, y) == 0xA5A5A5A5u;
            // 961 pixels take 3844 bytes; the rest of the row, up to 3904, is padding.
            for (qsizetype b = 961 * 4; b < out.bytesPerRow(); ++b) touchedPadding += row[b] != sentinel;
        }
        EXPECT_EQ(untouchedPixels, 0);
        EXPECT_EQ(touchedPadding, 0);
    };
    // Turned mostly away from the front lens, so that pixels out of its reach are tested as well:
    // they must be written too, not left as they were.
    const SphericalViewportPayload view{.yawDeg = 150, .pitchDeg = 40, .rollDeg = 10, .fovDeg = 160};
    FisheyeReframeRenderer fisheye;
    check([&](WritableBgraFrameBuffer& out) { return fisheye.render(lens, BgraFrameBuffer(), out, view, {}); });
    EquirectangularReframeRenderer equirectangular;
    check([&](WritableBgraFrameBuffer& out) { return equirectangular.render(lens, out, view); });
    GoProMaxEacReframeRenderer eac;
    check([&](WritableBgraFrameBuffer& out) { return eac.render(coordinateFrame(192, 64), coordinateFrame(192, 64), out, view); });
}

TEST(ReframeRendererTest, RefusesMissingFramesAndTheTestOutage) {
    const BgraFrameBuffer lens = coordinateFrame(64, 64);
    WritableBgraFrameBuffer out(32, 18), none;
    GoProMaxEacReframeRenderer eac;
    // This renderer needs both streams, unlike the fisheye one, which takes a null back frame.
    EXPECT_FALSE(eac.render(lens, BgraFrameBuffer(), out, {}));
    EXPECT_FALSE(eac.render(BgraFrameBuffer(), lens, out, {}));
    EXPECT_FALSE(eac.render(lens, lens, none, {}));
    EquirectangularReframeRenderer equirectangular;
    EXPECT_FALSE(equirectangular.render(BgraFrameBuffer(), out, {}));
    EXPECT_FALSE(equirectangular.render(lens, none, {}));
    // A frame with no width counts as missing, even after publish().
    EXPECT_FALSE(equirectangular.render(WritableBgraFrameBuffer(0, 10).publish(), out, {}));
    FisheyeReframeRenderer fisheye;
    EXPECT_FALSE(fisheye.render(BgraFrameBuffer(), lens, out, {}, {}));
    EXPECT_FALSE(fisheye.render(lens, lens, none, {}, {}));

    // Without a back lens, looking backwards shows only black.
    ASSERT_TRUE(fisheye.render(lens, BgraFrameBuffer(), out, {.yawDeg = 180}, {}));
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(out.view().pixel(x, y), kOpaqueBlackPixel);

    // The switch is static and reaches beyond this renderer object. It goes back on right after
    // the check, which is an EXPECT so that a failure does not leave the test before that.
    FisheyeReframeRenderer::setAvailableForTesting(false);
    EXPECT_FALSE(fisheye.render(lens, lens, out, {}, {}));
    FisheyeReframeRenderer::setAvailableForTesting(true);
    EquirectangularReframeRenderer::setAvailableForTesting(false);
    EXPECT_FALSE(equirectangular.render(lens, out, {}));
    EquirectangularReframeRenderer::setAvailableForTesting(true);
    GoProMaxEacReframeRenderer::setAvailableForTesting(false);
    EXPECT_FALSE(eac.render(lens, lens, out, {}));
    GoProMaxEacReframeRenderer::setAvailableForTesting(true);
    EXPECT_TRUE(eac.render(coordinateFrame(192, 64), coordinateFrame(192, 64), out, {}));
}

TEST(ReframeRendererTest, ViewsThatAreNotNumbersRenderWithoutReadingOutsideTheSource) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const BgraFrameBuffer lens = coordinateFrame(64, 64);
    // Each view spoils one field in turn: yaw, pitch, roll, field of view. Converting NaN or
    // infinity to an integer is undefined in C++, so such values must be bounded before they
    // become a pixel index.
    const SphericalViewportPayload views[] = {{nan, 0, 0, 90}, {0, inf, 0, 90}, {0, 0, -inf, 90}, {0, 0, 0, nan}};
    for (const auto& view : views) {
        WritableBgraFrameBuffer out(33, 17);
        FisheyeReframeRenderer fisheye;
        // Adds a calibration that is not a number, so the lens radius and the seam width are
        // affected as well as the view.
        EXPECT_TRUE(fisheye.render(lens, lens, out, view, {.radiusScale = nan, .maxThetaDeg = 102, .seamBlendWidth = nan}));
        EquirectangularReframeRenderer equirectangular;
        EXPECT_TRUE(equirectangular.render(lens, out, view));
        GoProMaxEacReframeRenderer eac;
        EXPECT_TRUE(eac.render(coordinateFrame(192, 64), coordinateFrame(192, 64), out, view));
    }
}

TEST(ReframeRendererTest, OverlappingRendersFromSeveralThreadsAgree) {
    const BgraFrameBuffer front = coordinateFrame(720, 720), back = coordinateFrame(720, 720, 128);
    const SphericalViewportPayload view{.yawDeg = 70, .pitchDeg = 12, .fovDeg = 100};
    WritableBgraFrameBuffer reference(640, 360);
    FisheyeReframeRenderer single;
    ASSERT_TRUE(single.render(front, back, reference, view, {}));
    const auto expected = pixelsOf(reference);
    // One counter per thread, so the threads write to separate elements and need no lock. The sum
    // is read after the joins.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop goes on changing it. The source frames are
        // shared and only read, while the renderer and the output belong to the thread.
        threads.emplace_back([&, t] {
            FisheyeReframeRenderer renderer;
            for (int i = 0; i < 8; ++i) {
                WritableBgraFrameBuffer out(640, 360);
                renderer.render(front, back, out, view, {});
                mismatches[size_t(t)] += pixelsOf(out) != expected;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

// --- Eight reads at a time ---

// Noise, so that any pixel read from the wrong place or mixed by other weights shows, as BGRA and as
// 8-bit yuv420p planes (odd sizes: the planes' last chroma column covers a single pixel).
struct NoiseSource {
    // The seed is a copy that the lambda advances by reference, so the planes filled in the body
    // continue the sequence where the pixels stopped. The planes are noise of their own, not a
    // conversion of the BGRA picture.
    NoiseSource(int width, int height, uint32_t seed)
        : bgra(makeFrame(width, height, [&seed](int, int) { return next(seed); })),
          luma(size_t(width) * height), cb(size_t((width + 1) / 2) * ((height + 1) / 2)), cr(cb.size()),
          planes{.luma = luma.data(), .cb = cb.data(), .cr = cr.data(), .lumaBytesPerRow = width,
                 .chromaBytesPerRow = (width + 1) / 2, .width = width, .height = height,
                 .colour = YuvToRgbFactors::of(YuvToRgbFactors::Matrix::bt709, false, 8)} {
        for (auto* plane : {&luma, &cb, &cr}) {
            // Gives values from 16 to 240.
            for (auto& sample : *plane) sample = uint8_t(16 + next(seed) % 225);
        }
    }
    // A linear congruential step that wraps at 32 bits. The low bits of such a sequence repeat
    // quickly, so the high ones are mixed in. The same seed gives the same noise on every run.
    static uint32_t next(uint32_t& seed) {
        seed = seed * 1664525u + 1013904223u;
        return seed ^ (seed >> 15);
    }
    // The order of these members matters: planes takes its pointers and strides from luma, cb and
    // cr during construction, so they must be declared before it. A copied object's planes would
    // still point into the original.
    BgraFrameBuffer bgra;
    std::vector<uint8_t> luma, cb, cr;
    YuvPixelsView planes;
};

// An encoder's 4:2:0 frame of odd size.
struct Yuv420Frame {
    // The three planes lie in one block without padding: 203 × 117 takes 23,751 bytes of luma and
    // 102 × 59 = 6,018 for each chroma plane. The halves round up, so the last odd column and row
    // have chroma too.
    Yuv420Frame(int width, int height)
        : bytes(size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2)),
          target{bytes.data(), bytes.data() + size_t(width) * height,
                 bytes.data() + size_t(width) * height + size_t((width + 1) / 2) * ((height + 1) / 2), width,
                 (width + 1) / 2, width, height} {}
    // Must stay ahead of target, which points into it.
    std::vector<uint8_t> bytes;
    Yuv420Target target;
};

// Renders every kernel on every road (BGRA or planes in, BGRA or 4:2:0 out) into one byte string.
std::vector<uint8_t> renderEveryRoad(const SphericalViewportPayload& view, int width, int height) {
    // Static, so the noise is built once for all calls. The seeds differ, so reading from the
    // wrong source changes the result.
    static const NoiseSource front(301, 301, 1), back(301, 301, 2), equirect(403, 201, 3);
    // GoPro MAX streams of unequal sizes: a lane whose point lies in one must not read beyond the other.
    static const NoiseSource top(600, 200, 4), bottom(522, 174, 5);
    // The wide seam gives many pixels a share of both lenses, and the back rotation keeps the step
    // that turns back-lens rays from being skipped.
    const FisheyeCalibrationPayload calibration{.seamBlendWidth = 0.3, .backRotationDeg = 7};
    const auto fisheye = fisheyeReframeUniforms(view, calibration, true, width, height);
    const auto oneLens = fisheyeReframeUniforms(view, calibration, false, width, height);
    const auto equirectangular = equirectangularReframeUniforms(view, width, height);
    const auto eac = goProMaxEacReframeUniforms(view, width, height);
    std::vector<uint8_t> all;
    // The roads run in a fixed order, so the same index in two results means the same pixel of the
    // same road.
    for (const bool planes : {false, true}) {
        for (const bool yuvOut : {false, true}) {
            // One frame serves all four kernels of a road, so keep must copy it out after each
            // run, before the next kernel overwrites it.
            const auto into = [&](const auto& target, const auto& keep) {
                const auto run = [&](auto kernel) {
                    kernel();
                    keep();
                };
                if (planes) {
                    run([&] { reframeFisheyeKernel(front.planes, back.planes, target, fisheye); });
                    // The oneLens block has no back lens; the front view is passed again to fill
                    // the second parameter.
                    run([&] { reframeFisheyeKernel(front.planes, front.planes, target, oneLens); });
                    run([&] { reframeEquirectangularKernel(equirect.planes, target, equirectangular); });
                    run([&] { reframeGoProMaxEacKernel(top.planes, bottom.planes, target, eac); });
                } else {
                    run([&] { reframeFisheyeKernel(front.bgra.view(), back.bgra.view(), target, fisheye); });
                    run([&] { reframeFisheyeKernel(front.bgra.view(), front.bgra.view(), target, oneLens); });
                    run([&] { reframeEquirectangularKernel(equirect.bgra.view(), target, equirectangular); });
                    run([&] { reframeGoProMaxEacKernel(top.bgra.view(), bottom.bgra.view(), target, eac); });
                }
            };
            if (yuvOut) {
                Yuv420Frame frame(width, height);
                into(frame.target, [&] { all.insert(all.end(), frame.bytes.begin(), frame.bytes.end()); });
            } else {
                WritableBgraFrameBuffer frame(width, height);
                into(frame.target(), [&] {
                    // The BGRA rows have padding, so the pixels are copied through pixelsOf,
                    // whereas the 4:2:0 block can be taken whole.
                    const auto bytes = pixelsOf(frame);
                    all.insert(all.end(), bytes.begin(), bytes.end());
                });
            }
        }
    }
    return all;
}

TEST(ReframeKernelTest, EightReadsAtATimeGiveTheBytesOfSingleReads) {
    // Without vector reads both runs would take the same path and the comparison would prove
    // nothing.
    if (!reframeVectorReadsInUse()) GTEST_SKIP() << "this processor reads one pixel at a time only";
    struct Case {
        SphericalViewportPayload view;
        int width, height;
    };
    const Case cases[] = {
        {{.yawDeg = 0, .pitchDeg = 0, .fovDeg = 90}, 203, 117},     // odd sizes: single reads end each row
        {{.yawDeg = 90, .pitchDeg = 10, .fovDeg = 120}, 160, 90},   // across the lenses' seam and EAC faces
        {{.yawDeg = 178, .pitchDeg = -5, .fovDeg = 60}, 97, 55},    // the equirectangular wrap, the back lens
        {{.yawDeg = 45, .pitchDeg = 85, .rollDeg = 30, .fovDeg = 170}, 128, 72},  // the pole, beyond both lenses
        {{.yawDeg = -120, .pitchDeg = -40, .rollDeg = -15, .fovDeg = 100}, 9, 5},  // one vector read a row
    };
    for (const auto& c : cases) {
        const auto vector = renderEveryRoad(c.view, c.width, c.height);
        setReframeVectorReads(false);
        const auto single = renderEveryRoad(c.view, c.width, c.height);
        // Turned on again before the ASSERT below, which would otherwise leave the test with
        // single reads still set for the tests that follow.
        setReframeVectorReads(true);
        ASSERT_EQ(vector.size(), single.size());
        // One count per view stands for what could be thousands of separate failures.
        size_t differing = 0;
        for (size_t i = 0; i < vector.size(); ++i) differing += vector[i] != single[i];
        EXPECT_EQ(differing, 0u) << "yaw " << c.view.yawDeg << ", " << c.width << " x " << c.height;
    }
}

// --- Frame buffers ---

TEST(BgraFrameBufferTest, RowsArePaddedAndImagesShareThePixels) {
    WritableBgraFrameBuffer writable(961, 3);
    // 961 × 4 = 3844 bytes, rounded up to the next multiple of 64, which is 61 × 64 = 3904.
    // Sixteen pixels fill 64 bytes exactly and get no padding.
    EXPECT_EQ(writable.bytesPerRow(), 3904);
    EXPECT_EQ(WritableBgraFrameBuffer::bytesPerRowFor(16), 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(writable.bits()) % 64, 0u);
    writable.fill(bgraPixel(10, 20, 30));
    const uchar* pixels = writable.bits();
    const BgraFrameBuffer frame = std::move(writable).publish();
    // publish() hands the pixels over and leaves the writable handle null, so nothing can be
    // written through it afterwards. The address checked next shows that they were not copied.
    EXPECT_TRUE(writable.isNull());
    EXPECT_EQ(frame.constBits(), pixels);

    QImage image = frame.toImage();
    EXPECT_EQ(image.constBits(), pixels);  // no copy
    EXPECT_EQ(image.bytesPerLine(), 3904);
    // The last pixel of the last row comes out right only if the image uses the padded row length.
    EXPECT_EQ(image.pixel(960, 2), qRgba(10, 20, 30, 255));
    // One reference for the frame and one for the image. The copy in the block below adds a third,
    // which is gone when the block ends.
    EXPECT_EQ(frame.useCount(), 2);
    {
        BgraFrameBuffer dropped = frame;
    }
    const QImage copy = image;  // copies of the image share the one reference
    EXPECT_EQ(frame.useCount(), 2);
    // The copy still holds the shared image data, so clearing this one does not release the frame.
    image = QImage();
    EXPECT_EQ(frame.useCount(), 2);
    {
        QImage last = copy;
    }
    EXPECT_TRUE(BgraFrameBuffer().toImage().isNull());
    EXPECT_TRUE(WritableBgraFrameBuffer(0, 5).isNull());
}

TEST(BgraFrameBufferTest, AnImageKeepsTheFrameAliveAfterItsLastHandle) {
    QImage image;
    {
        WritableBgraFrameBuffer writable(4, 4);
        writable.fill(bgraPixel(1, 2, 3));
        // Both the writable buffer and the temporary frame are gone after this block, which leaves
        // the image as the sole owner of the pixels.
        image = std::move(writable).publish().toImage();
    }
    EXPECT_EQ(image.pixel(3, 3), qRgba(1, 2, 3, 255));
    // Writing to the image detaches it instead of changing the shared frame.
    WritableBgraFrameBuffer writable(2, 2);
    writable.fill(bgraPixel(9, 9, 9));
    const BgraFrameBuffer frame = std::move(writable).publish();
    QImage editable = frame.toImage();
    editable.setPixel(0, 0, qRgba(0, 0, 0, 255));
    EXPECT_EQ(frame.pixel(0, 0), bgraPixel(9, 9, 9));
}

}  // namespace
}  // namespace kestrovan
