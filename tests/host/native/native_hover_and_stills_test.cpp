/*
 * Drives a NativePreviewBridge through a MethodChannel, as the UI side would, and checks the
 * spherical and flat hover previews and the batches of still JPEGs. A call passes through the
 * engine's messenger to the bridge; opens then prepare their source away from the test thread, and
 * finished frames show up in the texture registry, whose signals two spies record. Latches stall
 * preparations or render passes, and a recording flat texture stalls seeks, so that a test can
 * look at the state in between. Engine and bridge are new for each fixture test, while the media
 * files are made once per suite and shared. The stills tests build on the same fixture and also
 * call the snapshotter directly to compare pixels, reads and thread priority.
 */
#include "host/native/background_priority.h"
#include "host/native/native_flat_preview_texture.h"
#include "host/native/native_preview_bridge.h"
#include "host/native/native_spherical_still_snapshotter.h"
#include "host/native/playable_video_url.h"
#include "host/native/serial_work_queue.h"
#include "engine/engine.h"
#include "engine/texture_view.h"

#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/wait_until.h"
#include "tests/support/pixel_channels.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrovan {
namespace {

// Generous waits: these tests decode real files, and the machines that run them may be busy.
template <typename Predicate>
bool waitFor(Predicate done, int timeoutMs = 15000) {
    // Gives false when the time runs out instead of failing by itself, so the result has to be
    // asserted by the caller.
    return testkit::waitUntil(done, timeoutMs);
}

using testkit::red;
using testkit::green;
using testkit::blue;
// Compares the three colour channels one by one, with the tolerance included: at tolerance 10, 200
// and 210 match and 200 and 211 do not. Alpha is left out, so opacity needs its own check.
bool near(uint32_t a, uint32_t b, int tolerance) {
    return std::abs(red(a) - red(b)) <= tolerance && std::abs(green(a) - green(b)) <= tolerance &&
           std::abs(blue(a) - blue(b)) <= tolerance;
}

// Runs the event loop for a fixed time, which lets an unwanted reply or signal turn up before a
// test checks that it is absent. For something that should happen use waitFor, which ends as soon
// as it does.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The map the viewport calls and the still entries take. viewMap(75) means yaw 75, pitch 0, roll 0
// and a field of view of 90.
QVariantMap viewMap(double yaw, double pitch = 0, double roll = 0, double fov = 90) {
    return {{"yawDeg", yaw}, {"pitchDeg", pitch}, {"rollDeg", roll}, {"fovDeg", fov}};
}

// Holds threads at a point until released; counts how many arrived.
class Latch {
public:
    // Stops threads that arrive from now on. The arrival count is not reset, so later waits must
    // ask for the running total.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Lets the waiting threads go on, and later ones straight through until the next hold().
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Counts the arrival before waiting, so the test can see a thread that is stuck here. A thread
    // that passes while nothing is held is counted too.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
    }
    // Runs the event loop meanwhile: the calls that lead here are delivered through it.
    bool waitForArrivals(int count) {
        // Polls the count under the lock rather than sleeping on changed_: a sleeping test thread
        // could not deliver the very call that is to arrive.
        return waitFor(
            [&] {
                std::lock_guard lock(mutex_);
                return arrived_ >= count;
            },
            10000);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Starts open, so a test can do its first opens normally and call hold() just before the one
    // it wants to stop.
    bool holding_ = false;
    // Grows for the whole life of the latch. After one unheld open, the next preparation is
    // arrival 2, not 1.
    int arrived_ = 0;
};

// A main preview texture whose passes wait at the latch: it holds the shared render queue.
class LatchedTexture : public NativePreviewTexture {
public:
    // Shares ownership of the latch, so it stays alive for as long as a texture may still have a
    // pass waiting on it.
    LatchedTexture(int64_t width, int64_t height, const LensClock& clock, std::shared_ptr<Latch> latch)
        : NativePreviewTexture(width, height, NativeSphericalSourceKind::dualFisheye, clock), latch_(std::move(latch)) {}
    bool renderVideoFrame(const SphericalViewportPayload& viewport, double sourceTimeMs,
                          const FisheyeCalibrationPayload& calibration) override {
        // Waits before the real drawing, on whichever thread runs the pass. Passes queued behind
        // this one cannot start until the latch is released.
        latch_->pass();
        return NativePreviewTexture::renderVideoFrame(viewport, sourceTimeMs, calibration);
    }

private:
    std::shared_ptr<Latch> latch_;
};

// A flat hover texture that records its seeks and passes, and can hold seeks until told.
class RecordingFlatTexture : public NativeFlatPreviewTexture {
public:
    using NativeFlatPreviewTexture::NativeFlatPreviewTexture;

    // Notes each asked time first. While holding, the base class is not called, so the player does
    // not move and the seek stays unfinished until releaseOneSeek() runs its completion.
    void seek(double toSourceTimeMs, std::function<void()> completion) override {
        seeks.push_back(toSourceTimeMs);
        if (holdSeeks) heldSeeks.push_back(std::move(completion));
        else NativeFlatPreviewTexture::seek(toSourceTimeMs, std::move(completion));
    }
    // Lands the oldest held seek. The completion is moved out and its entry erased before it runs,
    // because landing one seek can make the bridge start the next, which adds to heldSeeks during
    // the call.
    void releaseOneSeek() {
        if (heldSeeks.empty()) return;
        auto completion = std::move(heldSeeks.front());
        heldSeeks.erase(heldSeeks.begin());
        if (completion) completion();
    }
    void render(double sourceTimeMs) override {
        {
            // The lock covers just the note, not the drawing, so renderedTimes() does not have to
            // wait for a slow pass. A time is therefore listed slightly before its frame is
            // published.
            std::lock_guard lock(mutex_);
            renderedTimes_.push_back(sourceTimeMs);
        }
        NativeFlatPreviewTexture::render(sourceTimeMs);
    }
    // A null buffer stands for a scaler that failed, which is how render() is brought to its
    // fallback.
    BgraFrameBuffer renderSourceBuffer(const BgraFrameBuffer& source) override {
        return failScaling ? BgraFrameBuffer() : NativeFlatPreviewTexture::renderSourceBuffer(source);
    }
    // Hands out a copy, since passes on the render queue may add times while the test is reading.
    std::vector<double> renderedTimes() const {
        std::lock_guard lock(mutex_);
        return renderedTimes_;
    }

    // Looked at when a seek arrives. Tests set it after the open, so just the seeks that follow
    // are held.
    bool holdSeeks = false;
    // Atomic because a pass on the render queue may read it while the test thread sets it.
    std::atomic<bool> failScaling = false;
    std::vector<double> seeks;
    // Completions of seeks that have not landed, oldest first.
    std::vector<std::function<void()>> heldSeeks;

private:
    // Guards renderedTimes_ alone; mutable so that the const reader can lock it.
    mutable std::mutex mutex_;
    std::vector<double> renderedTimes_;
};

// A BGRA frame of one colour.
BgraFrameBuffer solidFrame(int width, int height, uint32_t pixel) {
    WritableBgraFrameBuffer frame(width, height);
    frame.fill(pixel);
    // Publishing consumes the writable frame, so it has to be filled before this and not touched
    // after.
    return std::move(frame).publish();
}

// Fixture for both suites in the document. Media files live in static members for a whole suite;
// engine, bridge, channel and spies belong to one test and can be rebuilt within it by
// makeBridge().
class NativeHoverAndStillsTest : public ::testing::Test {
protected:
    // Runs once for this suite and once more for NativeStillsTest, which inherits it. The suites
    // run one after the other, so the second set-up stores its own directory and files in the same
    // static pointers after the first has deleted its own.
    static void SetUpTestSuite() {
        dir_ = new testkit::ScopedSupportDir();
        fixtures_ = new testkit::SphericalPreviewFixtures(dir_->path());
        // Both lenses in one file: the tests read the front lens from stream 0 and the back lens
        // from stream 1.
        ASSERT_TRUE(fixtures_->makeLensPair("pair.insv"));
        // The same two lenses as separate files. Together they serve as a paired recording;
        // front.mp4 alone serves as a recording whose back lens is missing.
        ASSERT_TRUE(fixtures_->makeLens("front.mp4", false));
        ASSERT_TRUE(fixtures_->makeLens("back.mp4", true));
        ASSERT_TRUE(fixtures_->makeEquirectangular("equirect.mp4"));
        // Its grey level changes from frame to frame, so a single pixel tells which frame is being
        // shown.
        ASSERT_TRUE(fixtures_->makeGreyClip("grey.mp4"));
        ASSERT_TRUE(fixtures_->makeFlatClip("portrait.mp4", 1080, 1920, "red"));
        ASSERT_TRUE(fixtures_->makeFlatClip("wide.mp4", 1920, 1080, "blue"));
        // This file and the text file below do exist but hold no picture to decode, which
        // separates a failed decode from a missing file.
        ASSERT_TRUE(fixtures_->makeSoundOnly("sound.m4a"));
        ASSERT_TRUE(fixtures_->makeTextFile("text.mp4"));
    }
    static void TearDownTestSuite() {
        // The fixtures were built on the directory's path, so they go before it.
        delete fixtures_;
        delete dir_;
    }
    static QString path(const QString& name) { return fixtures_->path(name); }
    // The path a player opens for a fixture (camera files go through a link).
    static QString url(const QString& name) { return kestrovanPlayableVideoUrl(path(name)); }

    // Tests that need special options call makeBridge() again, which throws this plain bridge
    // away.
    void SetUp() override { makeBridge({}); }
    void TearDown() override {
        // A failed ASSERT leaves the test with the latch still held. Without this release, the
        // preparation or pass stuck in pass() could never finish while the bridge is being
        // destroyed.
        if (latch_) latch_->release();
        if (mainLatch_) mainLatch_->release();
        // Preparations still running answer into the event loop before the bridge goes.
        settle(20);
        // Users go before what they use: the spies watch the engine's registry, and the channel
        // and the bridge were given its messenger, so the engine goes last.
        unregistered_.reset();
        announced_.reset();
        channel_.reset();
        bridge_.reset();
        engine_.reset();
    }

    // Replaces everything from the engine up, in the same order as TearDown. Texture ids from an
    // earlier bridge mean nothing afterwards, and the new spies start empty. The latches and
    // flats_ are left as they are.
    void makeBridge(NativePreviewBridge::Options options) {
        unregistered_.reset();
        announced_.reset();
        channel_.reset();
        bridge_.reset();
        engine_ = std::make_unique<Engine>();
        bridge_ = std::make_unique<NativePreviewBridge>(engine_->messenger(), engine_->textureRegistry(), std::move(options));
        channel_ = std::make_unique<MethodChannel>(engine_->messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);
        // Both signals carry the texture id as their first argument, which announcedFor() and
        // wasUnregistered() search for.
        announced_ = std::make_unique<QSignalSpy>(engine_->textureRegistry(), &TextureRegistry::frameAvailable);
        unregistered_ = std::make_unique<QSignalSpy>(engine_->textureRegistry(), &TextureRegistry::textureUnregistered);
    }
    // A bridge whose hover preparations wait at `latch_` while it holds, and whose flat textures record.
    void makeLatchedBridge() {
        // Created before the bridge, because the options below capture it. It starts open, so
        // opens run normally until a test calls hold().
        latch_ = std::make_shared<Latch>();
        makeBridge({.makeFlatTexture = [this](int64_t width, int64_t height, const LensClock& clock) {
                        auto texture = std::make_shared<RecordingFlatTexture>(width, height, clock);
                        // The test keeps its own reference, so a texture can still be inspected,
                        // or a held seek landed, after the bridge has dropped it.
                        flats_.push_back(texture);
                        return texture;
                    },
                    .beforeHoverPreparation = [latch = latch_] { latch->pass(); }});
    }

    // Waits for the reply, up to 60 seconds. An open replies after its preparation, so opening
    // this way while latch_ is held would run into that limit; use send() there.
    MethodResult call(const QString& method, const QVariant& arguments = {}) {
        return testkit::waitForTask(channel_->invokeMethod(method, arguments), std::chrono::seconds(60));
    }
    // Sends a call and answers where its reply will land.
    std::shared_ptr<std::optional<MethodResult>> send(const QString& method, const QVariant& arguments) {
        // Shared between the caller and the reply handler, so a reply that comes after the test
        // has given up still has somewhere valid to land. The optional is empty until the reply is
        // in.
        auto result = std::make_shared<std::optional<MethodResult>>();
        channel_->invokeMethod(method, arguments, [result](MethodResult r) { *result = std::move(r); });
        return result;
    }
    // If no reply comes within 20 seconds this records a failure and returns an error made here,
    // so the caller's own checks fail instead of reading an empty optional.
    MethodResult await(const std::shared_ptr<std::optional<MethodResult>>& pending) {
        EXPECT_TRUE(waitFor([&] { return pending->has_value(); }, 20000));
        return pending->value_or(MethodResult::error("no_reply"));
    }
    // Opens a fixture as a spherical source and waits for the answer. The two inserts replace
    // entries of the same name in `extra`, so a test for a bad path or kind must use call()
    // itself.
    MethodResult openHover(const QString& source, const QString& kind = "originalInsv", QVariantMap extra = {}) {
        extra.insert("sourcePath", path(source));
        extra.insert("sourceKind", kind);
        return call("openHover", extra);
    }
    // The flat counterpart. `extra` carries the optional width and height.
    MethodResult openFlat(const QString& source, QVariantMap extra = {}) {
        extra.insert("sourcePath", path(source));
        return call("openFlatHoverVideo", extra);
    }
    // Gives 0 when the reply has no textureId, so check that the call succeeded first.
    static int64_t idOf(const MethodResult& result) { return result.value.toMap().value("textureId").toLongLong(); }
    // Looks through the signals since the spy was made or last cleared. To ask about new frames of
    // a texture that has already drawn, clear announced_ first.
    bool announcedFor(int64_t id) const {
        for (const QList<QVariant>& signal : *announced_)
            if (signal.value(0).toLongLong() == id) return true;
        return false;
    }
    bool wasUnregistered(int64_t id) const {
        for (const QList<QVariant>& signal : *unregistered_)
            if (signal.value(0).toLongLong() == id) return true;
        return false;
    }

    // Raw pointers, because the suite's set-up and tear-down create and delete them explicitly.
    static testkit::ScopedSupportDir* dir_;
    static testkit::SphericalPreviewFixtures* fixtures_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<NativePreviewBridge> bridge_;
    std::unique_ptr<MethodChannel> channel_;
    std::unique_ptr<QSignalSpy> announced_;
    std::unique_ptr<QSignalSpy> unregistered_;
    // Null unless makeLatchedBridge() was called; stalls hover preparations.
    std::shared_ptr<Latch> latch_;
    // Stalls passes of the main preview. It is separate from latch_, since preparations and render
    // passes have to be stopped independently.
    std::shared_ptr<Latch> mainLatch_;
    // Flat textures in the order the bridge asked for them, so back() belongs to the newest flat
    // open that needed a new one.
    std::vector<std::shared_ptr<RecordingFlatTexture>> flats_;
};

testkit::ScopedSupportDir* NativeHoverAndStillsTest::dir_ = nullptr;
testkit::SphericalPreviewFixtures* NativeHoverAndStillsTest::fixtures_ = nullptr;

// --- Spherical and flat hover opens ---

TEST_F(NativeHoverAndStillsTest, SphericalHoverOpensLaterWithItsOwnSmallTextureAndFreshPositionAndView) {
    // Calibration, view and position are all set before anything is open, but they fare
    // differently: the open below keeps this calibration, while yaw 75 falls back to the default
    // view and 900 ms to 0.
    const QVariantMap calibration{{"radiusScale", 0.45}, {"maxThetaDeg", 200}};
    ASSERT_TRUE(call("setHoverCalibration", calibration).isSuccess());
    ASSERT_TRUE(call("setHoverViewport", viewMap(75)).isSuccess());
    ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", 900.0}}).isSuccess());
    EXPECT_EQ(bridge_->hoverSourceTimeMs(), 900.0) << "stored even with nothing open";

    const MethodResult opened = openHover("pair.insv");
    ASSERT_TRUE(opened.isSuccess()) << opened.errorCode.toStdString();
    const QVariantMap reply = opened.value.toMap();
    // A QVariantMap sorts its keys, hence the alphabetical list. Comparing the whole list also
    // catches an extra key.
    EXPECT_EQ(reply.keys(), (QStringList{"backend", "prototype", "sourceTimeMs", "textureId"}));
    EXPECT_EQ(reply.value("backend"), "nativeGpu");
    // An integer 0 would pass the next check as well, so the type is checked separately.
    EXPECT_EQ(reply.value("sourceTimeMs").typeId(), QMetaType::Double);
    EXPECT_EQ(reply.value("sourceTimeMs").toDouble(), 0.0);
    EXPECT_EQ(reply.value("prototype"), false);
    const int64_t id = idOf(opened);
    EXPECT_EQ(bridge_->hoverTextureId(), id);
    EXPECT_TRUE(engine_->textureRegistry()->isRegistered(id));
    EXPECT_EQ(bridge_->hoverTexture()->outputWidth(), 320);
    EXPECT_EQ(bridge_->hoverTexture()->outputHeight(), 180);
    EXPECT_EQ(bridge_->hoverSourceTimeMs(), 0.0);
    EXPECT_EQ(bridge_->hoverViewport(), SphericalViewportPayload{});
    // The expected value goes through the same conversion as the bridge's, so whatever from() does
    // to an input applies to both sides.
    EXPECT_EQ(bridge_->hoverCalibration(), FisheyeCalibrationPayload::from(calibration));
    EXPECT_EQ(bridge_->textureId(), std::nullopt) << "the main preview is untouched";

    // Its frames are announced, and with no main preview the statistics are the hover's.
    ASSERT_TRUE(waitFor([&] { return announcedFor(id); }));
    // Asked repeatedly through the channel, because the statistics may report a decoded frame a
    // little later than the first announcement.
    ASSERT_TRUE(waitFor([&] { return call("debugFrameStats").value.toMap().value("hasDecodedFrame") == true; }));
    const QVariantMap stats = call("debugFrameStats").value.toMap();
    EXPECT_EQ(stats.value("width"), 320);
    EXPECT_EQ(stats.value("height"), 180);
    EXPECT_GT(stats.value("nonBlackPixels").toInt(), 0);

    // The readers' values are stored and drawn: yaw 180 shows the back lens.
    const uint32_t backCentre = NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), 1, 0).pixel(128, 128);
    // Turning by 180 degrees puts the back lens in the middle of the picture, and (160, 90) is the
    // middle of 320 × 180. Its colour is compared with one read directly from stream 1, within 10
    // levels.
    ASSERT_TRUE(call("setHoverViewport", viewMap(180, 0, 0, 60)).isSuccess());
    EXPECT_EQ(bridge_->hoverViewport(), (SphericalViewportPayload{180, 0, 0, 60}));
    ASSERT_TRUE(waitFor([&] {
        const QImage frame = engine_->textureRegistry()->copyPixelBuffer(id);
        return !frame.isNull() && near(frame.pixel(160, 90), backCentre, 10);
    }));
    // The expected value is built from this map alone, so the maxThetaDeg sent earlier must not
    // carry over into the new calibration.
    ASSERT_TRUE(call("setHoverCalibration", QVariantMap{{"radiusScale", 0.9}}).isSuccess());
    EXPECT_EQ(bridge_->hoverCalibration(), FisheyeCalibrationPayload::from(QVariantMap{{"radiusScale", 0.9}}));

    // A second open reuses the texture and its id.
    const MethodResult again = openHover("equirect.mp4", "stitchedEquirectangular");
    ASSERT_TRUE(again.isSuccess());
    // Same id although both file and source kind changed: a view showing this texture needs no new
    // id.
    EXPECT_EQ(idOf(again), id);
    EXPECT_EQ(bridge_->hoverTexture()->sourceKind(), NativeSphericalSourceKind::stitchedEquirectangular);
    EXPECT_FALSE(wasUnregistered(id));
}

TEST_F(NativeHoverAndStillsTest, FlatHoverTakesTheAskedSizeAndKeepsItsTextureForTheSameSize) {
    struct Case {
        const char* name;
        QVariantMap size;
        int64_t width, height;
    };
    // Width and height are treated separately. A value that is absent or not a number gives the
    // default, 192 or 108; a number below 2 is raised to 2; a fraction is cut off, so 36.9 becomes
    // 36.
    const std::vector<Case> cases{
        {"no size", {}, 192, 108},
        {"width 0", {{"width", 0}}, 2, 108},
        {"width 1", {{"width", 1}}, 2, 108},
        {"width -5", {{"width", -5}}, 2, 108},
        {"width 2", {{"width", 2}}, 2, 108},
        {"width text", {{"width", "abc"}}, 192, 108},
        {"both", {{"width", 64}, {"height", 36.9}}, 64, 36},
        {"height only", {{"height", 1}}, 192, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bridge for each case, so no texture of a matching size is left over to be
        // reused.
        makeBridge({});
        const MethodResult opened = openFlat("wide.mp4", c.size);
        ASSERT_TRUE(opened.isSuccess()) << opened.errorCode.toStdString();
        EXPECT_EQ(opened.value.toMap().value("backend"), "nativeGpuFlatHover");
        EXPECT_EQ(opened.value.toMap().value("sourceTimeMs").toDouble(), 0.0);
        EXPECT_EQ(opened.value.toMap().value("prototype"), false);
        ASSERT_NE(bridge_->hoverFlatTexture(), nullptr);
        EXPECT_EQ(bridge_->hoverFlatTexture()->outputWidth(), c.width);
        EXPECT_EQ(bridge_->hoverFlatTexture()->outputHeight(), c.height);
        EXPECT_EQ(bridge_->hoverFlatTextureId(), idOf(opened));
    }

    makeBridge({});
    const int64_t first = idOf(openFlat("wide.mp4"));
    // The file differs, but 192 × 108 is also the default size of the first open, so the texture
    // stays.
    const int64_t same = idOf(openFlat("portrait.mp4", {{"width", 192}, {"height", 108}}));
    EXPECT_EQ(same, first);
    EXPECT_TRUE(unregistered_->isEmpty());
    // The height falls back to 108, so the new size is 96 × 108. A different size needs a new
    // texture, and the old one is unregistered.
    const int64_t other = idOf(openFlat("portrait.mp4", {{"width", 96}}));
    EXPECT_NE(other, first);
    EXPECT_TRUE(wasUnregistered(first));
    EXPECT_FALSE(engine_->textureRegistry()->isRegistered(first));
    EXPECT_TRUE(engine_->textureRegistry()->isRegistered(other));
    // A flat open leaves the position at 0 with no seek waiting.
    EXPECT_EQ(bridge_->hoverSourceTimeMs(), 0.0);
    EXPECT_FALSE(bridge_->hoverFlatSeekInFlight());
    EXPECT_EQ(bridge_->hoverFlatPendingSourceTimeMs(), std::nullopt);
}

TEST_F(NativeHoverAndStillsTest, OpeningOneKindRemovesTheOtherAtOnceAndAReusedTextureShowsItsOldSourceMeanwhile) {
    makeLatchedBridge();
    const MethodResult flat = openFlat("wide.mp4");
    ASSERT_TRUE(flat.isSuccess());
    const int64_t flatId = idOf(flat);

    // Held after the flat open has finished, so just the spherical preparation is stopped.
    latch_->hold();
    auto spherical = send("openHover", QVariantMap{{"sourcePath", path("pair.insv")}});
    // The flat open was arrival 1, so this preparation is the second. The two further opens in
    // this test are the third and fourth.
    ASSERT_TRUE(latch_->waitForArrivals(2));
    // Gives a reply sent too early time to arrive; otherwise the next check could pass merely
    // because nothing had been delivered yet.
    settle(20);
    EXPECT_FALSE(spherical->has_value());
    EXPECT_TRUE(wasUnregistered(flatId)) << "before the spherical source is ready";
    EXPECT_EQ(bridge_->hoverFlatTexture(), nullptr);
    EXPECT_EQ(bridge_->hoverFlatTextureId(), std::nullopt);
    // The new spherical texture already has its id while its source is still being prepared.
    ASSERT_NE(bridge_->hoverTextureId(), std::nullopt);
    latch_->release();
    const MethodResult opened = await(spherical);
    ASSERT_TRUE(opened.isSuccess());
    const int64_t sphericalId = idOf(opened);
    EXPECT_EQ(bridge_->hoverTexture()->frontUrl(), url("pair.insv"));

    // A second spherical open keeps showing the first source until its own is installed.
    latch_->hold();
    auto reopened = send("openHover", QVariantMap{{"sourcePath", path("equirect.mp4")}, {"sourceKind", "stitchedEquirectangular"}});
    ASSERT_TRUE(latch_->waitForArrivals(3));
    settle(20);
    // The preparation for equirect.mp4 has started but is stuck, so the reused texture must still
    // name the earlier recording.
    EXPECT_EQ(bridge_->hoverTexture()->frontUrl(), url("pair.insv"));
    latch_->release();
    ASSERT_TRUE(await(reopened).isSuccess());
    EXPECT_EQ(bridge_->hoverTexture()->frontUrl(), url("equirect.mp4"));

    // And the flat open removes the spherical texture at once.
    latch_->hold();
    auto flatAgain = send("openFlatHoverVideo", QVariantMap{{"sourcePath", path("wide.mp4")}});
    ASSERT_TRUE(latch_->waitForArrivals(4));
    settle(20);
    // Checked while the flat preparation is held, so the removal comes from the request itself and
    // not from its completion.
    EXPECT_TRUE(wasUnregistered(sphericalId));
    EXPECT_EQ(bridge_->hoverTexture(), nullptr);
    EXPECT_EQ(bridge_->hoverTextureId(), std::nullopt);
    latch_->release();
    ASSERT_TRUE(await(flatAgain).isSuccess());
}

TEST_F(NativeHoverAndStillsTest, OnlyTheNewestOpenInstallsAndADisposeSupersedesAPreparation) {
    makeLatchedBridge();
    const char* sphericalSuperseded = "Native spherical hover preview was reopened or disposed while loading.";
    const char* flatSuperseded = "Native flat hover preview was reopened or disposed while loading.";

    // Two spherical opens in quick succession, both preparations held until the second has been asked.
    latch_->hold();
    // Sent without waiting: the reply cannot come while the latch is held.
    auto first = send("openHover", QVariantMap{{"sourcePath", path("pair.insv")}});
    ASSERT_TRUE(latch_->waitForArrivals(1));
    // Both preparations are now under way and get released together, so either may finish first.
    // The older open has to lose in both orders.
    auto second = send("openHover", QVariantMap{{"sourcePath", path("equirect.mp4")}, {"sourceKind", "stitchedEquirectangular"}});
    ASSERT_TRUE(latch_->waitForArrivals(2));
    latch_->release();
    const MethodResult firstResult = await(first);
    const MethodResult secondResult = await(second);
    ASSERT_TRUE(firstResult.isError());
    EXPECT_EQ(firstResult.errorCode, "hover_open_superseded");
    EXPECT_EQ(firstResult.errorMessage, sphericalSuperseded);
    // The details name the source of the open that lost, which tells its reply apart from the
    // other's.
    EXPECT_EQ(firstResult.errorDetails, path("pair.insv"));
    ASSERT_TRUE(secondResult.isSuccess());
    EXPECT_EQ(bridge_->hoverTexture()->frontUrl(), url("equirect.mp4"));

    // Two flat opens of different sizes: the first's texture was replaced, so it installs nothing.
    latch_->hold();
    // This asks for 50 × 108 and the next open for the default 192 × 108, so the second cannot
    // reuse the first one's texture.
    auto flatFirst = send("openFlatHoverVideo", QVariantMap{{"sourcePath", path("wide.mp4")}, {"width", 50}});
    auto flatSecond = send("openFlatHoverVideo", QVariantMap{{"sourcePath", path("portrait.mp4")}});
    ASSERT_TRUE(latch_->waitForArrivals(4));
    latch_->release();
    const MethodResult flatFirstResult = await(flatFirst);
    ASSERT_TRUE(flatFirstResult.isError());
    EXPECT_EQ(flatFirstResult.errorCode, "hover_open_superseded");
    EXPECT_EQ(flatFirstResult.errorMessage, flatSuperseded);
    ASSERT_TRUE(await(flatSecond).isSuccess());
    // Both textures were made although the first open was superseded: a texture is created when
    // the open is asked for, and its player comes after the preparation.
    ASSERT_EQ(flats_.size(), 2u);
    EXPECT_EQ(flats_[0]->player(), nullptr) << "a superseded open installs nothing";
    EXPECT_EQ(flats_[1]->player()->path(), path("portrait.mp4"));

    // "disposeHover" during a preparation: superseded, and nothing is left.
    for (const char* method : {"openHover", "openFlatHoverVideo"}) {
        SCOPED_TRACE(method);
        latch_->hold();
        // Four preparations have passed the latch by now, two spherical and two flat, so these are
        // numbers 5 and 6.
        const int arrivals = std::string(method) == "openHover" ? 5 : 6;
        auto pending = send(method, QVariantMap{{"sourcePath", path("pair.insv")}});
        ASSERT_TRUE(latch_->waitForArrivals(arrivals));
        // Answered while the preparation is still stuck, so disposing does not wait for it. The
        // released preparation must then find that it is out of date.
        ASSERT_TRUE(call("disposeHover").isSuccess());
        latch_->release();
        const MethodResult result = await(pending);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode, "hover_open_superseded");
        EXPECT_EQ(bridge_->hoverTexture(), nullptr);
        EXPECT_EQ(bridge_->hoverFlatTexture(), nullptr);
    }
}

TEST_F(NativeHoverAndStillsTest, RefusesHoverOpensWithTheirCodesAndAFailedPreparationInstallsNothing) {
    struct Refusal {
        const char* name;
        const char* method;
        QVariant arguments;
        const char* code;
        const char* message;
        QVariant details;
    };
    const QString missing = path("nowhere.insv");
    // Requests are refused in stages: no usable path, then no such file, then a source that cannot
    // be decoded. The first stage has no details and the others carry the path. An undecodable
    // equirectangular file shares the code missing_back_lens with a one-lens recording; the
    // message tells them apart.
    const std::vector<Refusal> refusals{
        {"spherical, no arguments", "openHover", QVariant(), "missing_path", "Native hover preview requires a source path.", {}},
        {"spherical, path not text", "openHover", QVariantMap{{"sourcePath", 3}}, "missing_path",
         "Native hover preview requires a source path.", {}},
        {"spherical, no file", "openHover", QVariantMap{{"sourcePath", missing}}, "missing_file",
         "Native hover preview source does not exist.", missing},
        {"spherical, equirect undecodable", "openHover",
         QVariantMap{{"sourcePath", path("text.mp4")}, {"sourceKind", "stitchedEquirectangular"}}, "missing_back_lens",
         "Native spherical hover preview could not decode the equirectangular video.", path("text.mp4")},
        {"spherical, one lens", "openHover", QVariantMap{{"sourcePath", path("front.mp4")}}, "missing_back_lens",
         "Native Insta360 hover preview could not decode both lens streams.", path("front.mp4")},
        {"flat, not a map", "openFlatHoverVideo", QVariantList{path("wide.mp4")}, "missing_path",
         "Native flat hover preview requires a source path.", {}},
        {"flat, path not text", "openFlatHoverVideo", QVariantMap{{"sourcePath", 1}}, "missing_path",
         "Native flat hover preview requires a source path.", {}},
        {"flat, no file", "openFlatHoverVideo", QVariantMap{{"sourcePath", missing}}, "missing_file",
         "Native flat hover preview source does not exist.", missing},
        {"flat, sound only", "openFlatHoverVideo", QVariantMap{{"sourcePath", path("sound.m4a")}}, "decoder_unavailable",
         "Native flat hover preview could not decode this video.", path("sound.m4a")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // The cases share one bridge, so a refused open must also leave it able to answer the next
        // one.
        const MethodResult result = call(r.method, r.arguments);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode, r.code);
        EXPECT_EQ(result.errorMessage, r.message);
        EXPECT_EQ(result.errorDetails, r.details);
    }

    // A reused spherical texture keeps its old source after a failed preparation, and stays registered.
    ASSERT_TRUE(openHover("pair.insv").isSuccess());
    const int64_t id = *bridge_->hoverTextureId();
    // front.mp4 holds one lens, so preparing it as a two-lens recording fails after the existing
    // texture has been picked for reuse.
    ASSERT_EQ(openHover("front.mp4").errorCode, "missing_back_lens");
    EXPECT_EQ(bridge_->hoverTextureId(), id);
    EXPECT_TRUE(engine_->textureRegistry()->isRegistered(id));
    EXPECT_EQ(bridge_->hoverTexture()->frontUrl(), url("pair.insv"));

    // A new flat texture stays empty and registered until the next open or disposal.
    ASSERT_EQ(openFlat("sound.m4a").errorCode, "decoder_unavailable");
    ASSERT_NE(bridge_->hoverFlatTexture(), nullptr);
    EXPECT_EQ(bridge_->hoverFlatTexture()->player(), nullptr);
    EXPECT_TRUE(engine_->textureRegistry()->isRegistered(*bridge_->hoverFlatTextureId()));
}

// --- Seeking ---

TEST_F(NativeHoverAndStillsTest, FlatSeeksRunOneAtATimeAndOnlyTheNewestWaits) {
    makeLatchedBridge();
    ASSERT_TRUE(openFlat("wide.mp4").isSuccess());
    // Refers to the texture itself, which flats_ keeps alive, so it stays valid when a later open
    // adds another entry to the vector.
    RecordingFlatTexture& flat = *flats_.back();
    // From here a seek stays in flight until the test lands it, which makes the order of seeks
    // exact instead of a matter of timing.
    flat.holdSeeks = true;

    const MethodResult first = call("seekHover", QVariantMap{{"sourceTimeMs", 100.0}});
    EXPECT_TRUE(first.isSuccess());
    EXPECT_FALSE(first.value.isValid()) << "empty reply, at once";
    EXPECT_TRUE(bridge_->hoverFlatSeekInFlight());
    // All five arrive while the seek to 100 is in flight. Each replaces the waiting time, so 200
    // to 500 are dropped and 600 is left.
    for (double time : {200.0, 300.0, 400.0, 500.0, 600.0}) ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", time}}).isSuccess());
    EXPECT_EQ(flat.seeks, std::vector<double>{100.0});
    EXPECT_EQ(bridge_->hoverFlatPendingSourceTimeMs(), 600.0);

    // The completion runs inside this call, so the follow-up seek is already recorded when it
    // returns and the checks below need no waiting.
    flat.releaseOneSeek();
    EXPECT_EQ(flat.seeks, (std::vector<double>{100.0, 600.0})) << "exactly one more, to the newest time";
    EXPECT_EQ(bridge_->hoverFlatPendingSourceTimeMs(), std::nullopt);
    EXPECT_EQ(bridge_->hoverSourceTimeMs(), 100.0) << "the landed seek's time is drawn";
    // Nothing is waiting this time, so landing the second seek must not start a third.
    flat.releaseOneSeek();
    EXPECT_EQ(flat.seeks.size(), 2u);
    EXPECT_FALSE(bridge_->hoverFlatSeekInFlight());
    EXPECT_EQ(bridge_->hoverSourceTimeMs(), 600.0);
    // The draw runs on the render queue, so unlike the bridge's state it has to be waited for.
    ASSERT_TRUE(waitFor([&] {
        const auto times = flat.renderedTimes();
        return !times.empty() && times.back() == 600.0;
    }));

    // Without a time the current one is sought again.
    ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", "later"}}).isSuccess());
    EXPECT_EQ(flat.seeks.back(), 600.0);
    flat.releaseOneSeek();

    // A flat texture whose source is not installed yet: the seek completes at once and draws.
    latch_->hold();
    // A width of 40 forces a new texture, and with the latch held that texture has no player yet.
    auto pending = send("openFlatHoverVideo", QVariantMap{{"sourcePath", path("wide.mp4")}, {"width", 40}});
    ASSERT_TRUE(latch_->waitForArrivals(2));
    announced_->clear();
    // The new texture does not hold seeks, so this one goes to the base class, which has nothing
    // to seek and completes at once.
    ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", 750.0}}).isSuccess());
    EXPECT_EQ(bridge_->hoverSourceTimeMs(), 750.0);
    EXPECT_FALSE(bridge_->hoverFlatSeekInFlight());
    // The re-seek to 600 above may still land and announce after the clear: wait for the 750 frame itself.
    ASSERT_TRUE(waitFor([&] {
        const auto times = flats_.back()->renderedTimes();
        return announcedFor(*bridge_->hoverFlatTextureId()) && !times.empty() && times.back() == 750.0;
    }));
    latch_->release();
    ASSERT_TRUE(await(pending).isSuccess());
}

TEST_F(NativeHoverAndStillsTest, FlatSeeksLandNearTheirTimeAndShowThatFrame) {
    ASSERT_TRUE(call("openFlatHoverVideo", QVariantMap{{"sourcePath", path("grey.mp4")}, {"width", 64}, {"height", 48}}).isSuccess());
    const int64_t id = *bridge_->hoverFlatTextureId();
    // Jumps forwards and backwards, and takes one step from frame 12 to 13.
    for (const int frame : {45, 12, 13, 50}) {
        SCOPED_TRACE(frame);
        // Frames last 1000 / 30 ms, so frame 45 starts at 1500 ms and the seek goes to 1502. The
        // extra 2 ms keeps the time off the border between two frames.
        ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", frame * 1000.0 / 30 + 2}}).isSuccess());
        // The reference comes from a separate decode of the same frame, compared at (32, 24), the
        // middle of 64 × 48. A tolerance of 9 admits a neighbouring frame, eight levels off, but
        // not one two frames away.
        const uint32_t expected = testkit::ffmpegDecodedPixel(path("grey.mp4"), frame, 64, 32, 24, dir_->path());
        // Within the 1/30 s tolerance: this frame or a neighbour (eight grey levels apart).
        ASSERT_TRUE(waitFor([&] {
            const QImage image = engine_->textureRegistry()->copyPixelBuffer(id);
            // The landed seek is required as well: on the step from frame 12 to 13 the old picture
            // would already be within the tolerance.
            return !bridge_->hoverFlatSeekInFlight() && !image.isNull() && near(image.pixel(32, 24), expected, 9);
        })) << std::hex << engine_->textureRegistry()->copyPixelBuffer(id).pixel(32, 24) << " vs " << expected;
    }
}

TEST_F(NativeHoverAndStillsTest, SphericalSeeksDrawAtOnceAndAgainOnLanding) {
    ASSERT_TRUE(openHover("grey.mp4", "stitchedEquirectangular").isSuccess());
    const int64_t id = *bridge_->hoverTextureId();
    ASSERT_TRUE(waitFor([&] { return announcedFor(id); }));
    // Lets draws left over from the open finish, so that the count after clear() reflects the
    // seek.
    settle(50);
    announced_->clear();
    ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", 1000.0}}).isSuccess());
    // A spherical seek moves the position as soon as it is asked for, whereas a flat seek moves it
    // on landing.
    EXPECT_EQ(bridge_->hoverSourceTimeMs(), 1000.0);
    // 1000 ms at 30 frames a second is frame 30.
    const uint32_t frame30 = testkit::ffmpegDecodedPixel(path("grey.mp4"), 30, 64, 32, 24, dir_->path());
    ASSERT_TRUE(waitFor([&] {
        const QImage image = engine_->textureRegistry()->copyPixelBuffer(id);
        // An exact match on green, so a neighbouring frame eight levels off is not enough here.
        return !image.isNull() && green(image.pixel(160, 90)) == green(frame30);
    }));
    // At least two: one draw for the request itself and another once the decoder has reached the
    // time.
    ASSERT_TRUE(waitFor([&] { return announced_->count() >= 2; }));
}

// --- Scaling ---

TEST(NativeFlatPreviewTextureTest, ScalesToFitWithBlackBandsAndFillsAMatchingAspectExactly) {
    const uint32_t picture = bgraPixel(240, 30, 20);
    // Used without a bridge or a player, since renderSourceBuffer() takes its source frame as an
    // argument.
    NativeFlatPreviewTexture texture(192, 108);

    // 1080 × 1920 at 0.05625 is 60.75 × 108, drawn from x = 65.625.
    const BgraFrameBuffer portrait = texture.renderSourceBuffer(solidFrame(1080, 1920, picture));
    ASSERT_FALSE(portrait.isNull());
    ASSERT_EQ(portrait.width(), 192);
    ASSERT_EQ(portrait.height(), 108);
    // First, middle and last row: the picture fills the full height, so the bands stand at the
    // sides and not above or below.
    for (const int y : {0, 54, 107}) {
        // The picture runs from 65.625 to 65.625 + 60.75 = 126.375. Columns up to 64 and from 127
        // lie outside it and must be black. The colour is checked from 67 to 124, which leaves out
        // the columns next to the edges, where smoothing may mix in some black.
        for (int x = 0; x < 192; ++x) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            const uint32_t pixel = portrait.pixel(x, y);
            EXPECT_EQ(pixel >> 24, 0xffu) << "opaque";
            if (x <= 64 || x >= 127) EXPECT_EQ(pixel & 0xffffff, 0u);
            else if (x >= 67 && x <= 124) EXPECT_TRUE(near(pixel, picture, 2)) << std::hex << pixel;
        }
        // The edge columns are partly covered.
        EXPECT_GT(red(portrait.pixel(65, y)), 20);
        // Column 65 is covered from 65.625 on and column 126 up to 126.375, about 0.375 of a pixel
        // each. The wide limits accept any reasonable blend but neither plain black nor the full
        // colour.
        EXPECT_LT(red(portrait.pixel(65, y)), 200);
        EXPECT_GT(red(portrait.pixel(126, y)), 20);
        EXPECT_LT(red(portrait.pixel(126, y)), 200);
    }

    // 1920 × 1080 at 0.1 fills every pixel.
    const BgraFrameBuffer wide = texture.renderSourceBuffer(solidFrame(1920, 1080, picture));
    // The aspect ratios are equal, so a black or mixed pixel anywhere, the borders included, is an
    // error.
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 192; ++x) ASSERT_TRUE(near(wide.pixel(x, y), picture, 2)) << x << ", " << y;

    // Small sources are scaled up.
    const BgraFrameBuffer small = texture.renderSourceBuffer(solidFrame(16, 9, picture));
    // 16 × 9 enlarged 12 times is exactly 192 × 108, so even the corners carry the picture's
    // colour.
    EXPECT_TRUE(near(small.pixel(0, 0), picture, 2));
    EXPECT_TRUE(near(small.pixel(191, 107), picture, 2));

    EXPECT_TRUE(texture.renderSourceBuffer(BgraFrameBuffer()).isNull());
    // An output without width has nothing to draw into and gives a null buffer, just as a null
    // source does.
    NativeFlatPreviewTexture empty(0, 108);
    EXPECT_TRUE(empty.renderSourceBuffer(solidFrame(16, 9, picture)).isNull());
}

TEST_F(NativeHoverAndStillsTest, FlatHoverShowsThePortraitClipFittedAndKeepsTheLastFrame) {
    const MethodResult opened = openFlat("portrait.mp4");
    ASSERT_TRUE(opened.isSuccess());
    const int64_t id = idOf(opened);
    // Waits for a picture as well as the announcement, since the registry may have nothing to copy
    // yet.
    ASSERT_TRUE(waitFor([&] { return announcedFor(id) && !engine_->textureRegistry()->copyPixelBuffer(id).isNull(); }));
    const QImage frame = engine_->textureRegistry()->copyPixelBuffer(id);
    ASSERT_EQ(frame.size(), QSize(192, 108));
    // The fitted portrait clip covers roughly columns 66 to 126, so 10 and 150 lie in the black
    // bands and 96 is in the middle of the red picture.
    EXPECT_EQ(frame.pixel(10, 54) & 0xffffff, 0u);
    EXPECT_EQ(frame.pixel(150, 54) & 0xffffff, 0u);
    EXPECT_GT(qRed(frame.pixel(96, 54)), 200);
    EXPECT_LT(qGreen(frame.pixel(96, 54)), 40);

    // A pass with nothing new from the player shows the last decoded frame again.
    auto flat = bridge_->hoverFlatTexture();
    const BgraFrameBuffer before = flat->publishedFrame();
    // Posted to the bridge's own queue, so it cannot run at the same time as a pass of the bridge.
    // drain() then waits until it is done.
    bridge_->renderQueue().post([flat] { flat->render(0); });
    bridge_->renderQueue().drain();
    EXPECT_FALSE(flat->publishedFrame().isNull());
    // A different buffer with the same pixel in the middle: the pass published anew and did not
    // simply return for lack of a new frame.
    EXPECT_NE(flat->publishedFrame(), before) << "rendered again";
    EXPECT_EQ(flat->publishedFrame().pixel(96, 54), before.pixel(96, 54));

    // When scaling fails, the source frame is shown at its own size.
    auto recording = std::make_shared<RecordingFlatTexture>(192, 108);
    // This texture belongs to no bridge, so the test installs the source itself and may draw on
    // its own thread.
    recording->adoptVideoSource(NativeFlatPreviewTexture::prepareVideoSource(path("wide.mp4")));
    recording->failScaling = true;
    recording->render(0);
    // The size of wide.mp4 rather than the 192 × 108 of the texture.
    EXPECT_EQ(recording->publishedFrame().width(), 1920);
    EXPECT_EQ(recording->publishedFrame().height(), 1080);
}

// --- Scheduling ---

TEST_F(NativeHoverAndStillsTest, AQueuedFlatPassThatFindsNoTextureStillLetsTheSphericalHoverDraw) {
    // Hover opens have to complete in this test, so just the main preview's passes are latched,
    // through a latch of their own.
    mainLatch_ = std::make_shared<Latch>();
    makeBridge({.makeTexture = [latch = mainLatch_](int64_t width, int64_t height, const LensClock& clock)
                    -> std::shared_ptr<NativePreviewTexture> {
        // The factory makes main and hover textures alike, and the width is what tells them apart
        // here.
        if (width == NativePreviewBridge::kMainWidth) return std::make_shared<LatchedTexture>(width, height, clock, latch);
        return std::make_shared<NativePreviewTexture>(width, height, NativeSphericalSourceKind::dualFisheye, clock);
    }});
    // A main pass holds the shared render queue.
    mainLatch_->hold();
    // Succeeds although the pass it leads to is stuck, because the reply does not wait for a draw.
    ASSERT_TRUE(call("open", QVariantMap{{"sourcePath", path("pair.insv")}}).isSuccess());
    ASSERT_TRUE(mainLatch_->waitForArrivals(1));

    // The flat hover's pass waits behind it...
    const MethodResult flat = openFlat("wide.mp4");
    ASSERT_TRUE(flat.isSuccess());
    const int64_t flatId = idOf(flat);
    // Stays set while the pass is queued. Further draw requests meet this flag, which is what
    // makes the replacement below delicate.
    EXPECT_TRUE(bridge_->hoverRenderScheduled());
    // ...while a spherical open replaces the flat texture and asks for its own draw.
    const MethodResult spherical = openHover("pair.insv");
    // Preparing the source does not need the render queue, so the open completes while the main
    // pass still blocks it.
    ASSERT_TRUE(spherical.isSuccess());
    const int64_t sphericalId = idOf(spherical);
    EXPECT_FALSE(announcedFor(flatId)) << "hover passes never overlap a main pass";

    mainLatch_->release();
    // The queued pass was meant for the flat texture, which is gone. If it ended without clearing
    // the flag or drawing what is there now, the spherical hover would stay blank.
    ASSERT_TRUE(waitFor([&] { return announcedFor(sphericalId); })) << "the spherical hover draws";
    EXPECT_FALSE(announcedFor(flatId));
    ASSERT_TRUE(waitFor([&] { return !bridge_->hoverRenderScheduled(); }));

    // And later draws run as usual.
    announced_->clear();
    ASSERT_TRUE(call("setHoverViewport", viewMap(90)).isSuccess());
    ASSERT_TRUE(waitFor([&] { return announcedFor(sphericalId); }));
}

TEST_F(NativeHoverAndStillsTest, DisposeHoverUnregistersBothTexturesAndClearsTheHoverState) {
    // Used for its recording flat textures; the latch itself is never held in this test.
    makeLatchedBridge();
    ASSERT_TRUE(openHover("pair.insv").isSuccess());
    const int64_t sphericalId = *bridge_->hoverTextureId();
    ASSERT_TRUE(openFlat("wide.mp4").isSuccess());
    const int64_t flatId = *bridge_->hoverFlatTextureId();
    EXPECT_TRUE(wasUnregistered(sphericalId));
    flats_.back()->holdSeeks = true;
    // This seek stays in flight and the next one waits behind it, so there is both a running and a
    // waiting seek to clear.
    ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", 100.0}}).isSuccess());
    ASSERT_TRUE(call("seekHover", QVariantMap{{"sourceTimeMs", 200.0}}).isSuccess());
    // Taken after both opens, so the checks below count disposals alone.
    const uint64_t generation = bridge_->hoverOpenGeneration();

    ASSERT_TRUE(call("disposeHover").isSuccess());
    EXPECT_TRUE(wasUnregistered(flatId));
    EXPECT_EQ(bridge_->hoverTexture(), nullptr);
    EXPECT_EQ(bridge_->hoverTextureId(), std::nullopt);
    EXPECT_EQ(bridge_->hoverFlatTexture(), nullptr);
    EXPECT_EQ(bridge_->hoverFlatTextureId(), std::nullopt);
    EXPECT_FALSE(bridge_->hoverFlatSeekInFlight());
    EXPECT_EQ(bridge_->hoverFlatPendingSourceTimeMs(), std::nullopt);
    EXPECT_FALSE(bridge_->hoverRenderScheduled());
    // A disposal moves the generation on just as a new open does, which lets a preparation that is
    // still running see that it is out of date.
    EXPECT_EQ(bridge_->hoverOpenGeneration(), generation + 1);
    // The held seek landing afterwards changes nothing.
    flats_.back()->releaseOneSeek();
    // Still one seek: the waiting time of 200 was dropped, so the late completion must not send it
    // to the disposed texture.
    EXPECT_EQ(flats_.back()->seeks.size(), 1u);
    EXPECT_FALSE(bridge_->hoverFlatSeekInFlight());

    // Nothing open: disposing only resets.
    EXPECT_TRUE(call("disposeHover").isSuccess());
    // Moves on even with nothing open, so an extra disposal is harmless but not invisible.
    EXPECT_EQ(bridge_->hoverOpenGeneration(), generation + 2);
}

// --- Still snapshots ---

class NativeStillsTest : public NativeHoverAndStillsTest {
protected:
    MethodResult stills(QVariantMap arguments) { return call("snapshotStills", arguments); }
    // One true or false per requested frame, in the order of the request. A reply without results
    // gives an empty list.
    QVariantList results(const MethodResult& result) { return result.value.toMap().value("results").toList(); }
    // The folder is shared by the whole suite and not created in advance. The first test expects
    // it to be missing and the second lists its files, so tests that write directly into it have
    // to come after those two.
    QString out(const QString& name) const { return QDir(dir_->path()).filePath("stills/" + name); }
};

TEST_F(NativeStillsTest, AnswersEmptyBatchesAtOnceAndRefusesRequestsWithoutSourceOrFrames) {
    const MethodResult empty = stills({{"sourcePath", path("pair.insv")}, {"frames", QVariantList{}}});
    ASSERT_TRUE(empty.isSuccess());
    // Compared as a whole map, so the reply holds the empty list and nothing else.
    EXPECT_EQ(empty.value.toMap(), (QVariantMap{{"results", QVariantList{}}}));
    EXPECT_FALSE(QDir(out("")).exists());

    // An empty list of frames is fine with a source but refused without one, so the arguments are
    // checked before the shortcut for empty batches.
    const std::vector<std::pair<const char*, QVariant>> refusals{
        {"not a map", QVariantList{path("pair.insv")}},
        {"no source", QVariantMap{{"frames", QVariantList{}}}},
        {"source not text", QVariantMap{{"sourcePath", 4}, {"frames", QVariantList{}}}},
        {"no frames", QVariantMap{{"sourcePath", path("pair.insv")}}},
        {"frames as a map", QVariantMap{{"sourcePath", path("pair.insv")}, {"frames", QVariantMap{{"0", 1}}}}},
    };
    for (const auto& [name, arguments] : refusals) {
        SCOPED_TRACE(name);
        const MethodResult result = call("snapshotStills", arguments);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode, "missing_args");
        EXPECT_EQ(result.errorMessage, "snapshotStills requires sourcePath and frames.");
        EXPECT_FALSE(result.errorDetails.isValid());
    }
}

TEST_F(NativeStillsTest, WritesOneJpegPerValidEntryAtTheDefaultOrAskedSize) {
    const QVariantList frames{
        QVariantMap{{"sourceTimeMs", 500}, {"outputPath", out("a/b/c/one.jpg")}, {"viewport", viewMap(30)}},
        QVariantMap{{"sourceTimeMs", 600}, {"outputPath", ""}},
        QVariantMap{{"sourceTimeMs", 700}, {"outputPath", out("three.jpg")}},
        QVariantMap{{"outputPath", 5}},
        QVariant("not a map"),
    };
    const MethodResult result = stills({{"sourcePath", path("pair.insv")}, {"frames", frames}});
    ASSERT_TRUE(result.isSuccess());
    // A bad entry costs its own place and no other. The third has no viewport and is still
    // written; the second, fourth and fifth have no usable output path.
    EXPECT_EQ(results(result), (QVariantList{true, false, true, false, false}));
    EXPECT_EQ(QDir(out("")).entryList(QDir::Files), QStringList{"three.jpg"}) << "the empty path wrote nothing";
    const QImage one(out("a/b/c/one.jpg"));
    ASSERT_FALSE(one.isNull()) << "the missing folders were made";
    // The default still size, used when the request names neither width nor height.
    EXPECT_EQ(one.size(), QSize(228, 128));

    const MethodResult small = stills({{"sourcePath", path("pair.insv")},
                                       {"width", 1},
                                       {"height", 40},
                                       {"frames", QVariantList{QVariantMap{{"outputPath", out("small.jpg")}}}}});
    EXPECT_EQ(results(small), QVariantList{true});
    // The width of 1 is raised to 2, while the height of 40 is kept as asked.
    EXPECT_EQ(QImage(out("small.jpg")).size(), QSize(2, 40));

    // A recording that does not exist fails every still without an error.
    const MethodResult none = stills({{"sourcePath", path("nowhere.insv")},
                                      {"frames", QVariantList{QVariantMap{{"outputPath", out("x.jpg")}},
                                                              QVariantMap{{"outputPath", out("y.jpg")}}}}});
    ASSERT_TRUE(none.isSuccess());
    // One false per entry: a missing source counts against each still and not against the call,
    // unlike a hover open, which answers missing_file.
    EXPECT_EQ(results(none), (QVariantList{false, false}));
    EXPECT_FALSE(QFile::exists(out("x.jpg")));
}

TEST_F(NativeStillsTest, TheJpegIsTaggedSrgbAtQuality82AndReadsBackCloseToTheRenderedFrame) {
    // Size, source kind and calibration keep their defaults, which the channel request further
    // down also relies on. The two must agree for the bytes to match.
    NativeSphericalStillBatch batch;
    batch.sourceUrl = path("pair.insv");
    NativeSphericalStillSnapshotFrame frame;
    frame.sourceTimeMs = 400;
    // Yaw, pitch, roll and field of view: the same values as viewMap(45, 10) below with its
    // default roll of 0 and field of view of 90.
    frame.viewport = {45, 10, 0, 90};
    NativePreviewTexture texture(batch.width, batch.height, batch.sourceKind);
    const BgraFrameBuffer rendered = NativeSphericalStillSnapshotter::renderStill(batch, frame, texture);
    ASSERT_FALSE(rendered.isNull());

    const MethodResult result = stills({{"sourcePath", path("pair.insv")},
                                        {"frames", QVariantList{QVariantMap{{"sourceTimeMs", 400},
                                                                            {"outputPath", out("tagged.jpg")},
                                                                            {"viewport", viewMap(45, 10)}}}}});
    ASSERT_EQ(results(result), QVariantList{true});
    QFile file(out("tagged.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains("ICC_PROFILE")) << "an ICC profile is embedded";
    const QImage image = QImage::fromData(bytes, "JPEG");
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));

    // The same bytes as Qt's writer gives at quality 82.
    QImage expected = rendered.toImage();
    // Set before writing, because the profile becomes part of the file and the comparison is byte
    // for byte.
    expected.setColorSpace(QColorSpace(QColorSpace::SRgb));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(82);
    ASSERT_TRUE(writer.write(expected));
    // Holds only if rendering the same still twice gives the same pixels and quality and colour
    // tag agree. A change to either in the snapshotter has to be repeated here.
    EXPECT_EQ(bytes, buffer.data());

    // Sums the channel differences over the picture; dividing by width × height × 3 gives the mean
    // per channel. At 228 × 128 that is 87,552 values, so a mean below 4 means a sum below
    // 350,208.
    double difference = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y);
            const uint32_t b = rendered.pixel(x, y);
            difference += std::abs(qRed(a) - red(b)) + std::abs(qGreen(a) - green(b)) + std::abs(qBlue(a) - blue(b));
        }
    EXPECT_LT(difference / (image.width() * image.height() * 3), 4.0);
}

TEST_F(NativeStillsTest, TakesTheFirstFrameForEarlyTimesAndTheLastForTimesPastTheEnd) {
    struct Case {
        const char* name;
        QVariantMap entry;
        int frameIndex;
    };
    // Times that are negative, absent or not a number count as 0. 1000 ms at 30 frames a second is
    // frame 30. 60000 ms is pulled back to 1.95 s, and 1.95 × 30 = 58.5 lies within frame 58.
    const std::vector<Case> cases{
        {"negative", {{"sourceTimeMs", -500}}, 0},
        {"missing", {}, 0},
        {"not a number", {{"sourceTimeMs", "soon"}}, 0},
        {"middle", {{"sourceTimeMs", 1000}}, 30},
        {"past the end", {{"sourceTimeMs", 60000}}, 58},  // 0.05 s before the 2 s end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap entry = c.entry;
        entry.insert("outputPath", out(QStringLiteral("grey-%1.jpg").arg(c.name)));
        const MethodResult result = stills({{"sourcePath", path("grey.mp4")},
                                            {"sourceKind", "stitchedEquirectangular"},
                                            {"frames", QVariantList{entry}}});
        ASSERT_EQ(results(result), QVariantList{true});
        const QImage image(entry.value("outputPath").toString());
        const uint32_t expected = testkit::ffmpegDecodedPixel(path("grey.mp4"), c.frameIndex, 64, 32, 24, dir_->path());
        // (114, 64) is the middle of 228 × 128. Three levels leave room for JPEG loss but are
        // fewer than the eight between neighbouring frames, so the exact frame is required.
        EXPECT_NEAR(qGreen(image.pixel(114, 64)), green(expected), 3);
    }
}

TEST_F(NativeStillsTest, BackFramesComeFromThePairedFileOrTheSecondStreamAndNeverForStitchedSources) {
    // One decode request: which file and which of its video streams.
    struct Read {
        QString path;
        int track;
    };
    std::vector<Read> reads;
    std::mutex readsLock;
    // Passed to renderStill() in place of its usual decoder: it notes the request and then decodes
    // for real, so the rendered picture can be checked as well.
    const NativeSphericalStillSnapshotter::FrameDecoder counting = [&](const QString& file, int track, double time) {
        {
            // The two lenses may be decoded on different threads. The lock is dropped before
            // decoding so that the two can overlap.
            std::lock_guard lock(readsLock);
            reads.push_back({file, track});
        }
        return NativeSphericalStillSnapshotter::decodeStill(file, track, time);
    };
    const auto run = [&](NativeSphericalStillBatch batch) {
        reads.clear();
        NativeSphericalStillSnapshotFrame frame;
        // Looks straight at the back lens, so a missing or wrong back frame shows in the middle of
        // the still.
        frame.viewport.yawDeg = 180;
        NativePreviewTexture texture(batch.width, batch.height, batch.sourceKind);
        BgraFrameBuffer rendered = NativeSphericalStillSnapshotter::renderStill(batch, frame, texture, counting);
        // The front read first, whichever thread finished first.
        std::stable_sort(reads.begin(), reads.end(), [&](const Read& a, const Read& b) {
            // The front read is stream 0 of the source itself. The path has to match too, because
            // a paired back file is also read from stream 0.
            return a.path == batch.sourceUrl && a.track == 0 && !(b.path == batch.sourceUrl && b.track == 0);
        });
        return rendered;
    };
    const uint32_t backCentre = NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), 1, 0).pixel(128, 128);

    NativeSphericalStillBatch stitched;
    stitched.sourceUrl = path("equirect.mp4");
    stitched.sourceKind = NativeSphericalSourceKind::stitchedEquirectangular;
    // A stitched picture already covers the whole sphere, so this pair must be ignored and one
    // read is expected.
    stitched.pairedUrl = path("back.mp4");
    ASSERT_FALSE(run(stitched).isNull());
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].track, 0);

    // No paired file is given, so the back lens has to come from stream 1 of the same recording.
    NativeSphericalStillBatch twoStreams;
    twoStreams.sourceUrl = path("pair.insv");
    const BgraFrameBuffer fromStream = run(twoStreams);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].path, path("pair.insv"));
    EXPECT_EQ(reads[1].track, 1);
    EXPECT_TRUE(near(fromStream.pixel(114, 64), backCentre, 10));

    NativeSphericalStillBatch paired;
    paired.sourceUrl = path("front.mp4");
    paired.pairedUrl = path("back.mp4");
    // Two source kinds are tried with the same pair. This one is checked by its reads alone;
    // dualFisheye below is checked by its picture.
    paired.sourceKind = NativeSphericalSourceKind::goProMaxRaw;
    run(paired);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].path, path("back.mp4"));
    EXPECT_EQ(reads[1].track, 0);
    paired.sourceKind = NativeSphericalSourceKind::dualFisheye;
    EXPECT_TRUE(near(run(paired).pixel(114, 64), backCentre, 10));

    // No back frame: rendered without it rather than failed.
    NativeSphericalStillBatch oneLens;
    oneLens.sourceUrl = path("front.mp4");
    EXPECT_FALSE(run(oneLens).isNull());
    // Through the channel, the paired file is taken when it exists.
    const MethodResult result = stills({{"sourcePath", path("front.mp4")},
                                        {"pairedLensPath", path("back.mp4")},
                                        {"frames", QVariantList{QVariantMap{{"outputPath", out("paired.jpg")},
                                                                            {"viewport", viewMap(180)}}}}});
    ASSERT_EQ(results(result), QVariantList{true});
    // Two levels more than for the rendered buffers above, since this picture has been through
    // JPEG.
    EXPECT_TRUE(near(QImage(out("paired.jpg")).pixel(114, 64), backCentre, 12));
}

TEST_F(NativeStillsTest, ABatchDecodesBothLensesBelowNormalPriorityAndLeavesItsCallerAsItWas) {
    // Noted first, because runBatch() is called on this very thread and must not leave it with a
    // lower priority.
    const int callerNice = currentThreadNice();
    std::vector<int> readNices;
    std::mutex readsLock;
    // Notes the priority of whichever thread does the decoding, at the moment of the read.
    const NativeSphericalStillSnapshotter::FrameDecoder recording = [&](const QString& file, int track, double time) {
        {
            std::lock_guard lock(readsLock);
            readNices.push_back(currentThreadNice());
        }
        return NativeSphericalStillSnapshotter::decodeStill(file, track, time);
    };
    NativeSphericalStillBatch batch;
    batch.sourceUrl = path("pair.insv");
    for (const char* name : {"low-a.jpg", "low-b.jpg"}) {
        NativeSphericalStillSnapshotFrame frame;
        frame.outputPath = out(name);
        batch.frames.push_back(frame);
    }
    EXPECT_EQ(NativeSphericalStillSnapshotter::runBatch(batch, recording), (std::vector<bool>{true, true}));
    // Two stills with two lenses each make four reads. Without this count the loop below could
    // pass on an empty list.
    ASSERT_EQ(readNices.size(), 4u) << "front and back of each still";
    // A higher nice value means a lower priority. The larger of the two is the bound, because a
    // caller that already runs nicer than kBackgroundNice should not have its work raised above
    // itself.
    for (const int nice : readNices) EXPECT_GE(nice, std::max(callerNice, kBackgroundNice));
    EXPECT_EQ(currentThreadNice(), callerNice);
}

TEST_F(NativeStillsTest, AStillMatchesTheMainPreviewForTheSameTimeViewAndCalibration) {
    // Values that are sent to the preview and also put into the batch below; time and view are
    // repeated by hand and have to be kept equal.
    const QVariantMap calibration{{"radiusScale", 0.52}, {"seamBlendWidth", 0.1}};
    ASSERT_TRUE(call("open", QVariantMap{{"sourcePath", path("pair.insv")}}).isSuccess());
    ASSERT_TRUE(call("setCalibration", calibration).isSuccess());
    ASSERT_TRUE(call("setViewport", viewMap(120, -15, 5, 80)).isSuccess());
    ASSERT_TRUE(call("seek", QVariantMap{{"sourceTimeMs", 1200.0}}).isSuccess());

    NativeSphericalStillBatch batch;
    batch.sourceUrl = path("pair.insv");
    // The comparison is pixel by pixel, so the still is given the main preview's size instead of
    // its own small default.
    batch.width = 960;
    batch.height = 540;
    batch.calibration = FisheyeCalibrationPayload::from(calibration);
    NativeSphericalStillSnapshotFrame frame;
    frame.sourceTimeMs = 1200;
    frame.viewport = {120, -15, 5, 80};
    NativePreviewTexture texture(batch.width, batch.height, batch.sourceKind);
    const BgraFrameBuffer still = NativeSphericalStillSnapshotter::renderStill(batch, frame, texture);
    ASSERT_FALSE(still.isNull());

    // The seek's reply does not mean it has landed, and earlier frames may be published first, so
    // the comparison is repeated until it holds.
    ASSERT_TRUE(waitFor([&] {
        const BgraFrameBuffer shown = bridge_->texture()->publishedFrame();
        if (shown.isNull() || shown.width() != 960) return false;
        // Every seventh row from 0 to 539 is compared, 960 × 4 bytes each and without tolerance:
        // both paths must give identical pixels.
        for (int y = 0; y < 540; y += 7)
            if (std::memcmp(shown.constScanLine(y), still.constScanLine(y), 960 * 4) != 0) return false;
        return true;
    })) << "the preview shows the still's pixels once its seek has landed";
}

TEST_F(NativeStillsTest, AJpegThatCannotBeWrittenFailsAndLeavesNothing) {
    QDir().mkpath(out("blocked/taken.jpg"));  // a folder where the file should go
    // A plain file used as if it were a folder, so the folder for under.jpg cannot be created.
    QFile blocker(out("blocked/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Two paths that cannot be written come before a good one, which shows that a failure does not
    // stop the batch.
    const MethodResult result = stills({{"sourcePath", path("pair.insv")},
                                        {"frames", QVariantList{QVariantMap{{"outputPath", out("blocked/taken.jpg")}},
                                                                QVariantMap{{"outputPath", out("blocked/file/under.jpg")}},
                                                                QVariantMap{{"outputPath", out("blocked/fine.jpg")}}}}});
    EXPECT_EQ(results(result), (QVariantList{false, false, true}));
    EXPECT_TRUE(QFileInfo(out("blocked/taken.jpg")).isDir());
    // Hidden files are listed too, so a temporary file left behind by a failed write would show up
    // here.
    EXPECT_EQ(QDir(out("blocked")).entryList(QDir::Files | QDir::Hidden), (QStringList{"file", "fine.jpg"}));

    // A good file is never replaced by a failed write.
    EXPECT_FALSE(NativeSphericalStillSnapshotter::writeJpeg(BgraFrameBuffer(), out("blocked/fine.jpg")));
    EXPECT_FALSE(QImage(out("blocked/fine.jpg")).isNull());
}

TEST_F(NativeStillsTest, SeveralBatchesRunAtOnceAndEachAnswersForItself) {
    // Replies are collected without waiting, so the later batches are sent before the first is
    // known to be done.
    std::vector<std::shared_ptr<std::optional<MethodResult>>> pending;
    // Batch 0 has one still, batch 1 two and batch 2 three, so a reply that reached the wrong
    // caller would have the wrong length.
    for (int batch = 0; batch < 3; ++batch) {
        QVariantList frames;
        for (int i = 0; i <= batch; ++i)
            frames.push_back(QVariantMap{{"sourceTimeMs", 300 * i}, {"outputPath", out(QStringLiteral("batch%1-%2.jpg").arg(batch).arg(i))}});
        pending.push_back(send("snapshotStills", QVariantMap{{"sourcePath", path("pair.insv")}, {"frames", frames}}));
    }
    for (int batch = 0; batch < 3; ++batch) {
        const MethodResult result = await(pending[size_t(batch)]);
        // A list of batch + 1 entries, all true.
        EXPECT_EQ(results(result), QVariantList(batch + 1, true));
    }
}

// --- A picture for people to look at ---

TEST_F(NativeStillsTest, SavesTheFlatHoverAndASheetOfStillsAsOnePicture) {
    const MethodResult flat = openFlat("portrait.mp4");
    ASSERT_TRUE(flat.isSuccess());
    const int64_t id = idOf(flat);
    ASSERT_TRUE(waitFor([&] { return !engine_->textureRegistry()->copyPixelBuffer(id).isNull(); }));

    QVariantList frames;
    // Six views 60 degrees apart, from yaw 0 to 300, so the sheet goes once around the recording
    // at a single moment.
    for (int i = 0; i < 6; ++i)
        frames.push_back(QVariantMap{{"sourceTimeMs", 500}, {"outputPath", out(QStringLiteral("sheet-%1.jpg").arg(i))},
                                     {"viewport", viewMap(i * 60)}});
    ASSERT_EQ(results(stills({{"sourcePath", path("pair.insv")}, {"frames", frames}})), QVariantList(6, true));

    QWidget window;
    window.setStyleSheet("background: #202020; color: white;");
    auto* row = new QHBoxLayout(&window);
    // Shows the hover through the same registry the bridge publishes to. Once in the layout, the
    // widgets belong to the window and are deleted with it.
    auto* hover = new TextureView(engine_->textureRegistry());
    hover->setFixedSize(192, 108);
    hover->setTextureId(id);
    row->addWidget(hover, 0, Qt::AlignTop);
    auto* sheet = new QGridLayout;
    for (int i = 0; i < 6; ++i) {
        auto* still = new QLabel;
        still->setPixmap(QPixmap(out(QStringLiteral("sheet-%1.jpg").arg(i))));
        auto* caption = new QLabel(QStringLiteral("yaw %1").arg(i * 60));
        // Three stills to a row, each with its caption in the grid row beneath. Still 4, at yaw
        // 240, goes to row 2, column 1, and its caption to row 3.
        sheet->addWidget(still, (i / 3) * 2, i % 3);
        sheet->addWidget(caption, (i / 3) * 2 + 1, i % 3);
    }
    row->addLayout(sheet);
    // The window is never shown, so it gets its size here, before grab() draws it off screen.
    window.resize(window.sizeHint());
    const QImage picture = window.grab().toImage();
    // Written to the build folder and not to the suite's temporary directory, so the picture is
    // still there after the run.
    const QString saved = QStringLiteral(KESTROVAN_BINARY_DIR) + "/hover_and_stills.png";
    ASSERT_TRUE(picture.save(saved));
    // The hover's 192 and three stills of 228 make 876 pixels. With margins and spacing the
    // picture must be wider; stills that failed to load would leave it narrower.
    EXPECT_GT(picture.width(), 192 + 3 * 228);
}

}  // namespace
}  // namespace kestrovan
