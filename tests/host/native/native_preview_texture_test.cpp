/*
 * Checks the preview texture from opening clips to handing out frames, with small generated clips
 * that the whole suite shares. A test builds its own texture, and those that show video install a
 * clip first, then repeat render passes until a frame arrives, because decoding runs on other
 * threads. Expected colours come from fixed pixel values or from stills decoded straight from the
 * same clip. Counters kept by the texture and its players show where a picture came from: a new
 * player frame, a kept lens frame or a separate still read. Other tests feed frames in directly,
 * without players, to pin the exact arithmetic of the processor paths and the reuse of output
 * buffers.
 */
#include "host/native/native_preview_texture.h"
#include "host/native/native_spherical_still_snapshotter.h"
#include "host/native/processor_reframe.h"
#include "host/native/reframe_kernels.h"
#include "host/native/reframe_projection.h"

#include "tests/support/wait_until.h"
#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/pixel_channels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cmath>
#include <numbers>
#include <vector>

namespace kestrovan {
namespace {

using testkit::red;
using testkit::green;
using testkit::blue;

using testkit::waitUntil;

// Switches the three renderers off for one scope, as on a machine without them.
struct RenderersOff {
    RenderersOff() { set(false); }
    ~RenderersOff() { set(true); }
    static void set(bool available) {
        FisheyeReframeRenderer::setAvailableForTesting(available);
        EquirectangularReframeRenderer::setAvailableForTesting(available);
        GoProMaxEacReframeRenderer::setAvailableForTesting(available);
    }
};

// Publishing consumes the writable buffer, hence the move: the pixels are filled first and handed
// on as a read-only frame.
BgraFrameBuffer solidFrameInNativePreviewTexture(int width, int height, uint32_t pixel) {
    WritableBgraFrameBuffer frame(width, height);
    frame.fill(pixel);
    return std::move(frame).publish();
}

const SphericalViewportPayload kAhead{};
SphericalViewportPayload looking(double yawDeg) { return {yawDeg, 0, 0, 90}; }

class NativePreviewTextureTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. An ASSERT that fails here returns at once, so
    // the clips after it are not made.
    static void SetUpTestSuite() {
        dir_ = new testkit::ScopedSupportDir();
        fixtures_ = new testkit::SphericalPreviewFixtures(dir_->path());
        ASSERT_TRUE(fixtures_->makeLensPair("pair.insv"));
        ASSERT_TRUE(fixtures_->makeLens("front.mp4", false));
        ASSERT_TRUE(fixtures_->makeLens("back.mp4", true));
        ASSERT_TRUE(fixtures_->makeEquirectangular("equirect.mp4"));
        ASSERT_TRUE(fixtures_->makeGreyClip("grey.mp4"));
        // The two colours sit on either side of the black limit: 4 + 4 + 4 = 12 and 4 + 4 + 5 =
        // 13. The threshold test compares these pixels exactly, so the clip must keep them
        // unchanged.
        ASSERT_TRUE(fixtures_->makeRawPair("threshold.nut", "040404", "040405"));
        ASSERT_TRUE(fixtures_->makeSoundOnly("sound.mp4"));
        ASSERT_TRUE(fixtures_->makeTextFile("text.mp4"));
    }
    // Deletes in reverse order of creation, since the fixtures were built on the directory's path.
    static void TearDownTestSuite() {
        delete fixtures_;
        delete dir_;
    }
    // Dereferences the shared fixtures, so it may be called only between suite set-up and
    // tear-down, not from a static initialiser.
    static QString path(const QString& name) { return fixtures_->path(name); }

    // Renders until a real frame is published (the players decode on their own threads).
    static bool renderUntilShown(NativePreviewTexture& texture, const SphericalViewportPayload& viewport = kAhead,
                                 double sourceTimeMs = 0, const FisheyeCalibrationPayload& calibration = {}) {
        // Each poll is a full render pass, so waiting also moves the pass counters. Callers assert
        // the result, because a false one means no frame was shown.
        return waitUntil([&] { return texture.renderVideoFrame(viewport, sourceTimeMs, calibration); });
    }
    // For even sizes the halves land just past the middle: 96 × 54 reads pixel (48, 27). Without a
    // published frame it gives 0, which the colour checks would take for black.
    static uint32_t centre(const NativePreviewTexture& texture) {
        const BgraFrameBuffer frame = texture.publishedFrame();
        return frame.isNull() ? 0 : frame.pixel(frame.width() / 2, frame.height() / 2);
    }
    // Compares channel by channel, so a difference in one cannot hide in another. Alpha is not
    // checked.
    static void expectColourNear(uint32_t actual, uint32_t expected, int tolerance) {
        EXPECT_NEAR(red(actual), red(expected), tolerance);
        EXPECT_NEAR(green(actual), green(expected), tolerance);
        EXPECT_NEAR(blue(actual), blue(expected), tolerance);
    }

    static testkit::ScopedSupportDir* dir_;
    static testkit::SphericalPreviewFixtures* fixtures_;
};

testkit::ScopedSupportDir* NativePreviewTextureTest::dir_ = nullptr;
testkit::SphericalPreviewFixtures* NativePreviewTextureTest::fixtures_ = nullptr;

TEST_F(NativePreviewTextureTest, PreparesTheStreamsEachKindNeeds) {
    using Kind = NativeSphericalSourceKind;
    // The front is a bare fixture name resolved in the loop, while the back is already a full path
    // or absent. The track and file of the back count only where a back stream is expected.
    struct Case {
        const char* front;
        std::optional<QString> back;
        Kind kind;
        bool prepared;
        bool hasBack;
        int backTrack;
        const char* backFile;
    };
    // Read by row: a dual fisheye or GoPro MAX source needs two video streams, from one file (back
    // track 1) or from a pair (back track 0 of the second file). A stitched source takes one and
    // leaves a second stream unused. Where no second stream can be found, preparation yields
    // nothing.
    const std::vector<Case> cases{
        {"pair.insv", std::nullopt, Kind::dualFisheye, true, true, 1, "pair.insv"},
        {"pair.insv", std::nullopt, Kind::goProMaxRaw, true, true, 1, "pair.insv"},
        {"pair.insv", std::nullopt, Kind::stitchedEquirectangular, true, false, 0, ""},
        {"front.mp4", path("back.mp4"), Kind::dualFisheye, true, true, 0, "back.mp4"},
        // A paired file without video: the back lens comes from the front file's second stream.
        {"pair.insv", path("sound.mp4"), Kind::dualFisheye, true, true, 1, "pair.insv"},
        {"front.mp4", path("sound.mp4"), Kind::dualFisheye, false, false, 0, ""},
        {"front.mp4", std::nullopt, Kind::dualFisheye, false, false, 0, ""},
        {"text.mp4", std::nullopt, Kind::stitchedEquirectangular, false, false, 0, ""},
        {"missing.mp4", std::nullopt, Kind::stitchedEquirectangular, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        // Several rows share a front file, so the kind is added to tell them apart in a failure
        // message.
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.front).arg(int(c.kind)).toStdString());
        const auto prepared = NativePreviewTexture::prepareVideoSources(path(c.front), c.back, c.kind);
        ASSERT_EQ(prepared.has_value(), c.prepared);
        if (!prepared) continue;
        EXPECT_EQ(prepared->frontUrl, path(c.front));
        EXPECT_EQ(prepared->sourceKind, c.kind);
        EXPECT_EQ(prepared->frontMedia->videoTrackIndex(), 0);
        // Fatal on purpose: the lines below dereference the back media, which must not happen when
        // it is null.
        ASSERT_EQ(prepared->backMedia != nullptr, c.hasBack);
        if (!c.hasBack) continue;
        EXPECT_EQ(prepared->backMedia->path(), path(c.backFile));
        EXPECT_EQ(prepared->backMedia->videoTrackIndex(), c.backTrack);
    }
}

TEST_F(NativePreviewTextureTest, AFailedInstallLeavesTheTextureClearedAndEveryInstallUnpublishes) {
    NativePreviewTexture texture(96, 54, NativeSphericalSourceKind::dualFisheye);
    // The kind passed to the constructor is only a starting value; installing a source replaces
    // it.
    ASSERT_TRUE(texture.configureVideo(path("pair.insv"), std::nullopt, NativeSphericalSourceKind::goProMaxRaw));
    EXPECT_EQ(texture.sourceKind(), NativeSphericalSourceKind::goProMaxRaw);
    ASSERT_TRUE(renderUntilShown(texture));
    EXPECT_FALSE(texture.copyPixelBuffer().isNull());

    ASSERT_TRUE(texture.configureVideo(path("equirect.mp4"), std::nullopt, NativeSphericalSourceKind::stitchedEquirectangular));
    EXPECT_TRUE(texture.copyPixelBuffer().isNull()) << "a new source shows nothing until its first pass";
    EXPECT_FALSE(texture.hasDecodedFrame());
    EXPECT_EQ(texture.backPlayer(), nullptr);
    // Gets a frame on show again, so that the failed install below has something to take down.
    ASSERT_TRUE(renderUntilShown(texture));

    EXPECT_FALSE(texture.configureVideo(path("front.mp4"), path("sound.mp4"), NativeSphericalSourceKind::dualFisheye));
    EXPECT_TRUE(texture.copyPixelBuffer().isNull());
    EXPECT_EQ(texture.frontPlayer(), nullptr);
    // The refused install still leaves its requested kind behind, although the players and the
    // front URL are gone.
    EXPECT_EQ(texture.sourceKind(), NativeSphericalSourceKind::dualFisheye);
    EXPECT_TRUE(texture.frontUrl().isEmpty());
    EXPECT_FALSE(texture.renderVideoFrame(kAhead, 0, {})) << "no players, nothing to render";
}

TEST_F(NativePreviewTextureTest, SeeksBothPlayersAndCompletesOnTheMainLoop) {
    NativePreviewTexture texture(96, 54, NativeSphericalSourceKind::dualFisheye);
    // Without players the completion comes on the next turn.
    bool done = false;
    texture.seek(500, [&] { done = true; });
    // The completion must not run inside the seek call itself, even with nothing to seek. The
    // callback writes to a local by reference, so the test waits for it before going on.
    EXPECT_FALSE(done);
    ASSERT_TRUE(waitUntil([&] { return done; }));

    ASSERT_TRUE(texture.configureVideo(path("pair.insv"), std::nullopt, NativeSphericalSourceKind::dualFisheye));
    for (const double target : {1000.0, -20.0, double(NAN)}) {
        SCOPED_TRACE(target);
        done = false;
        texture.seek(target, [&] { done = true; });
        EXPECT_FALSE(done);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // Milliseconds become seconds, with zero as the floor: 1000 gives 1.0 and -20 gives 0. NaN
        // compares false with everything, so it also takes the 0 branch.
        const double expected = target > 0 ? target / 1000 : 0.0;
        EXPECT_NEAR(texture.frontPlayer()->currentTimeSeconds(), expected, 1e-9);
        EXPECT_NEAR(texture.backPlayer()->currentTimeSeconds(), expected, 1e-9);
    }
    texture.play();
    EXPECT_EQ(texture.frontPlayer()->rate(), 1.0);
    EXPECT_EQ(texture.backPlayer()->rate(), 1.0);
    texture.pause();
    EXPECT_EQ(texture.frontPlayer()->rate(), 0.0);
    EXPECT_EQ(texture.backPlayer()->rate(), 0.0);
}

TEST_F(NativePreviewTextureTest, ShowsTheBlackPlaceholderUntilTheFirstRealFrame) {
    // Larger than the 640 × 360 placeholder, so the reported size shows which of the two pictures
    // the statistics describe.
    NativePreviewTexture texture(960, 540, NativeSphericalSourceKind::dualFisheye);
    EXPECT_EQ(texture.debugFrameStats(), NativePreviewTexture::emptyFrameStats());
    EXPECT_FALSE(texture.renderVideoFrame(kAhead, 0, {}));
    texture.renderBlackFrame();
    QVariantMap stats = texture.debugFrameStats();
    EXPECT_EQ(stats.value("width"), 640);
    EXPECT_EQ(stats.value("height"), 360);
    EXPECT_EQ(stats.value("nonBlackPixels"), 0);
    EXPECT_EQ(stats.value("hasDecodedFrame"), false);
    // The placeholder is not handed to the screen, which keeps whatever it showed before.
    EXPECT_TRUE(texture.copyPixelBuffer().isNull());

    ASSERT_TRUE(texture.configureVideo(path("pair.insv"), std::nullopt, NativeSphericalSourceKind::dualFisheye));
    ASSERT_TRUE(renderUntilShown(texture));
    stats = texture.debugFrameStats();
    EXPECT_EQ(stats.value("width"), 960);
    EXPECT_EQ(stats.value("height"), 540);
    EXPECT_GT(stats.value("nonBlackPixels").toInt(), 0);
    EXPECT_EQ(stats.value("hasDecodedFrame"), true);
    // QVariant compares numbers across types, so an integer 1 would pass as true above. The stored
    // types are therefore checked on their own.
    EXPECT_EQ(stats.value("width").typeId(), QMetaType::Int);
    EXPECT_EQ(stats.value("hasDecodedFrame").typeId(), QMetaType::Bool);
}

TEST_F(NativePreviewTextureTest, CountsPixelsAboveTwelveAsNotBlackAndShowsTheRawTopStreamWithoutItsRenderer) {
    // Declared before the texture and so destroyed after it: the renderers stay off for the
    // texture's whole life.
    RenderersOff off;
    NativePreviewTexture texture(96, 54, NativeSphericalSourceKind::dualFisheye);
    // Left half blue + green + red = 12, right half 13; GoPro MAX without its renderer publishes the
    // top stream's frame as it is.
    ASSERT_TRUE(texture.configureVideo(path("threshold.nut"), std::nullopt, NativeSphericalSourceKind::goProMaxRaw));
    ASSERT_TRUE(renderUntilShown(texture));
    const QVariantMap stats = texture.debugFrameStats();
    EXPECT_EQ(stats.value("width"), 64);
    EXPECT_EQ(stats.value("height"), 32);
    // The frame is 64 × 32 and only its right half, 32 columns by 32 rows, exceeds the limit. A
    // sum of exactly 12 still counts as black, otherwise this would be 2048.
    EXPECT_EQ(stats.value("nonBlackPixels"), 32 * 32);
    EXPECT_EQ(texture.publishedFrame().pixel(10, 10), bgraPixel(4, 4, 4));
    EXPECT_EQ(texture.publishedFrame().pixel(50, 10), bgraPixel(4, 4, 5));
}

TEST_F(NativePreviewTextureTest, APausedDualFisheyePreviewReframesItsLastLensFramesForEachView) {
    NativePreviewTexture texture(96, 54, NativeSphericalSourceKind::dualFisheye);
    ASSERT_TRUE(texture.configureVideo(path("pair.insv"), std::nullopt, NativeSphericalSourceKind::dualFisheye));
    ASSERT_TRUE(renderUntilShown(texture, looking(0)));
    // The reference colours are the middle pixels of stream 0 and stream 1 at time 0, decoded
    // without the texture, so the check does not rest on the path it tests.
    const uint32_t frontCentre = NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), 0, 0).pixel(128, 128);
    const uint32_t backCentre = NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), 1, 0).pixel(128, 128);
    expectColourNear(centre(texture), frontCentre, 8);

    // No new frames while paused: every new view is drawn from the lens frames already there.
    ASSERT_TRUE(texture.renderVideoFrame(looking(180), 0, {}));
    expectColourNear(centre(texture), backCentre, 8);
    ASSERT_TRUE(texture.renderVideoFrame(looking(0), 0, {}));
    expectColourNear(centre(texture), frontCentre, 8);
    // However many passes ran, a single one brought in a new front frame. Together with zero still
    // reads this proves that the turned views reused the kept lens frames.
    EXPECT_EQ(texture.renderStats().passesWithNewFrontFrame, 1u);
    EXPECT_EQ(texture.renderStats().stillReads, 0u);
}

TEST_F(NativePreviewTextureTest, APausedStitchedPreviewReadsOneStillPerRequestedTime) {
    struct Case {
        double first, second;
        uint64_t stills;
    };
    // The second time decides the count: 0.4 ms away from the first shares its still, 0.6 ms away
    // needs another read.
    const std::vector<Case> cases{{1000.0, 1000.0, 1}, {1000.0, 1000.4, 1}, {1000.0, 1000.6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        // A fresh texture for each case starts the still counter at zero.
        NativePreviewTexture texture(96, 54, NativeSphericalSourceKind::dualFisheye);
        ASSERT_TRUE(texture.configureVideo(path("grey.mp4"), std::nullopt, NativeSphericalSourceKind::stitchedEquirectangular));
        bool landed = false;
        texture.seek(c.first, [&] { landed = true; });
        ASSERT_TRUE(waitUntil([&] { return landed; }));
        // The player's frame at the time comes first; after it the player has nothing new.
        ASSERT_TRUE(renderUntilShown(texture, kAhead, c.first));
        ASSERT_EQ(texture.renderStats().stillReads, 0u);
        // The player's only frame was used up by the pass before, so this one reads the first
        // still. The next pass either reuses it or reads a second.
        ASSERT_TRUE(texture.renderVideoFrame(kAhead, c.first, {}));
        ASSERT_TRUE(texture.renderVideoFrame(kAhead, c.second, {}));
        EXPECT_EQ(texture.renderStats().stillReads, c.stills);
        // The still is the frame at the time: frame 30 of the grey clip.
        EXPECT_NEAR(green(centre(texture)), green(NativeSphericalStillSnapshotter::decodeStill(path("grey.mp4"), 0, 1000).pixel(32, 24)), 1);
    }
}

TEST_F(NativePreviewTextureTest, PausedPassesPullAtThePlayersTimeAndPlayingOnesAtItsClock) {
    // The test moves this clock by hand, in seconds. It is shared with the texture's callback and
    // atomic, so it can be read from another thread while the test changes it.
    auto now = std::make_shared<std::atomic<double>>(10.0);
    NativePreviewTexture texture(96, 54, NativeSphericalSourceKind::dualFisheye, [now] { return now->load(); });
    ASSERT_TRUE(texture.configureVideo(path("grey.mp4"), std::nullopt, NativeSphericalSourceKind::stitchedEquirectangular));
    const auto greyOfFrame = [&](int ms) {
        return green(NativeSphericalStillSnapshotter::decodeStill(path("grey.mp4"), 0, ms).pixel(32, 24));
    };
    // Paused at 0, a pass asked for 1500 ms still pulls the player's frame at 0.
    ASSERT_TRUE(waitUntil([&] { return texture.frontPlayer()->stats().convertedFrames > 0; }));
    ASSERT_TRUE(texture.renderVideoFrame(kAhead, 1500, {}));
    EXPECT_NEAR(green(centre(texture)), greyOfFrame(0), 1);

    // Playback has to start before the clock moves. From 10 to 11 then counts as one second
    // played; the other way round no time would have passed.
    texture.play();
    now->store(now->load() + 1.0);
    // Playing, the pass's own time means nothing: the clock says 1 s.
    ASSERT_TRUE(waitUntil([&] {
        texture.renderVideoFrame(kAhead, 0, {});
        return std::abs(green(centre(texture)) - greyOfFrame(1000)) <= 1;
    }));
    EXPECT_EQ(texture.renderStats().stillReads, 0u);
}

TEST_F(NativePreviewTextureTest, ProcessorPathsStandInForTheRenderers) {
    RenderersOff off;
    // Equirectangular: a picture whose pixels name their column and row.
    WritableBgraFrameBuffer coded(360, 180);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 360; ++x) {
            // The column takes the low 12 bits and the row the next 12, below the opaque alpha.
            // The codes read back only if one source pixel is taken, since blending neighbours
            // would mix them.
            const uint32_t pixel = uint32_t(x) | uint32_t(y) << 12 | 0xff000000u;
            std::memcpy(coded.scanLine(y) + x * 4, &pixel, 4);
        }
    const BgraFrameBuffer source = std::move(coded).publish();
    NativePreviewTexture equirect(9, 5, NativeSphericalSourceKind::stitchedEquirectangular);
    const BgraFrameBuffer ahead = equirect.renderSphericalFrame(source, {}, kAhead, {});
    ASSERT_FALSE(ahead.isNull());
    // Longitude 0 lies in the middle of the picture: 360 / 2 = 180. Turning by 90 degrees adds a
    // quarter of the width, which gives the 270 checked below.
    EXPECT_EQ(ahead.pixel(4, 2) & 0xfff, 180u) << "the middle column";
    EXPECT_EQ(ahead.pixel(4, 2) >> 12 & 0xfff, 90u) << "the middle row";
    const BgraFrameBuffer right = equirect.renderSphericalFrame(source, {}, looking(90), {});
    EXPECT_EQ(right.pixel(4, 2) & 0xfff, 270u) << "longitude 90 degrees";

    // Just short of +180 degrees the processor clamps to the last column; the kernel reads across the wrap into column 0.
    const double longitude = std::numbers::pi - 1e-4;
    const Ray3 ray{std::sin(longitude), 0, std::cos(longitude)};
    // This longitude falls at column 359.994, which gives pixel 359 in row 90. The channels are
    // packed again to compare the low 24 bits, without alpha.
    EXPECT_EQ(sampleEquirectangular(source.view(), ray).red << 16 | sampleEquirectangular(source.view(), ray).green << 8 |
                  sampleEquirectangular(source.view(), ray).blue,
              (source.pixel(359, 90) & 0xffffff));
    const ReframeRay floatRay{float(ray.x), float(ray.y), float(ray.z)};
    // Blue holds the low byte of the column: 103 for the last one, 0 for column 0, which the kernel's read
    // takes 0.494 of.
    EXPECT_NEAR(double(sampleEquirectangularRay(source.view(), floatRay) & 0xff), 103 * (0.5 + 360e-4 / (2 * std::numbers::pi)), 1.0);

    // Dual fisheye: red front, blue back; the centre of a 3 × 3 view at yaw 90 lies on the seam.
    const BgraFrameBuffer frontLens = solidFrameInNativePreviewTexture(64, 64, bgraPixel(255, 0, 0));
    const BgraFrameBuffer backLens = solidFrameInNativePreviewTexture(64, 64, bgraPixel(0, 0, 255));
    // An odd size gives the view a true centre pixel, (1, 1), which looks exactly along the
    // requested yaw.
    NativePreviewTexture fisheye(3, 3, NativeSphericalSourceKind::dualFisheye);
    FisheyeCalibrationPayload hardSeam;
    hardSeam.seamBlendWidth = 0;
    EXPECT_EQ(fisheye.renderSphericalFrame(frontLens, backLens, looking(90), hardSeam).pixel(1, 1), bgraPixel(255, 0, 0))
        << "without a seam width the front lens wins on the seam";
    const uint32_t mixed = fisheye.renderSphericalFrame(frontLens, backLens, looking(90), {}).pixel(1, 1);
    EXPECT_EQ(mixed, bgraPixel(127, 0, 127)) << "half and half, 127.5 truncated";
    EXPECT_EQ(fisheye.renderSphericalFrame(frontLens, {}, looking(180), {}).pixel(1, 1), bgraPixel(0, 0, 0))
        << "beyond the front lens without a back lens: black";

    // GoPro MAX has no processor path: no frame.
    RenderersOff::set(false);
    NativePreviewTexture eac(9, 5, NativeSphericalSourceKind::goProMaxRaw);
    // Both lens frames are supplied, so the empty result comes from the absent path and not from
    // absent input.
    EXPECT_TRUE(eac.renderSphericalFrame(source, source, kAhead, {}).isNull());
}

TEST_F(NativePreviewTextureTest, ThePoolIsRemadeOnlyWhenTheSizeChangesAndReusesFreedFrames) {
    NativePreviewTexture texture(16, 8, NativeSphericalSourceKind::dualFisheye);
    // The pool is made on first use, not by the constructor.
    EXPECT_EQ(texture.outputPoolCreations(), 0);
    const uchar* firstBits = nullptr;
    {
        WritableBgraFrameBuffer first = texture.makeOutputBuffer(16, 8);
        // Kept only to compare addresses; it is never read through, because the frame behind it is
        // released at the end of the block.
        firstBits = first.bits();
        BgraFrameBuffer published = std::move(first).publish();
        WritableBgraFrameBuffer second = texture.makeOutputBuffer(16, 8);
        EXPECT_NE(second.bits(), firstBits) << "a frame still on show is not written again";
    }
    // Both buffers are free by now, and the one handed out first is expected back. The temporary
    // returns it again at the end of the statement.
    EXPECT_EQ(texture.makeOutputBuffer(16, 8).bits(), firstBits) << "a frame nobody holds is filled again";
    EXPECT_EQ(texture.outputPoolCreations(), 1);
    const WritableBgraFrameBuffer wide = texture.makeOutputBuffer(32, 8);
    EXPECT_EQ(wide.width(), 32);
    EXPECT_EQ(texture.outputPoolCreations(), 2);
    (void)texture.makeOutputBuffer(32, 8);
    // The first wide buffer is still held, so a second one of the same size has to come from the
    // existing pool.
    EXPECT_EQ(texture.outputPoolCreations(), 2);
    EXPECT_TRUE(texture.makeOutputBuffer(0, 8).isNull());
}

}  // namespace
}  // namespace kestrovan
