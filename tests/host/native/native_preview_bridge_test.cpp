/*
 * Sends method calls to the native preview bridge inside one process and checks four things: the
 * reply, the bridge's own state, pixels copied from the texture registry, and the frameAvailable
 * signals. Requests go either raw through call() or through the UI's client, both on the messenger
 * of an engine that makeBridge builds before the bridge and that teardown drops last. Frames are
 * drawn after the reply, so tests poll for a condition before they read pixels or counts. Clips
 * are generated once per suite and shared by its tests. The scheduling tests plug in a texture
 * whose passes block until released, and the closing test calls the argument readers directly,
 * without a bridge.
 */
#include "host/native/native_preview_arguments.h"
#include "host/native/native_preview_bridge.h"
#include "host/native/native_spherical_still_snapshotter.h"
#include "host/native/serial_work_queue.h"
#include "app/native_preview/host_channel_call.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "engine/engine.h"

#include "tests/support/wait_until.h"
#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/pixel_channels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestrovan {
namespace {

using testkit::red;
using testkit::green;
using testkit::blue;
// The tolerance applies to each channel on its own, so at tolerance 10 a colour that is off by 10
// in red, green and blue together still matches. Alpha is not compared.
bool nearInNativePreviewBridge(uint32_t a, uint32_t b, int tolerance) {
    return std::abs(red(a) - red(b)) <= tolerance && std::abs(green(a) - green(b)) <= tolerance &&
           std::abs(blue(a) - blue(b)) <= tolerance;
}

using testkit::waitUntil;

// Keeps the event loop turning for the whole period, where a plain sleep would hold back timers,
// queued replies and signals. Tests use it before asserting that nothing more happened, or to let
// late draws arrive before a count is cleared.
void settleInNativePreviewBridge(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Fills in all four keys, so a test that names just the yaw still sends explicit pitch, roll and
// field of view instead of leaving them to the reader's defaults.
QVariantMap viewMapInNativePreviewBridge(double yaw, double pitch = 0, double roll = 0, double fov = 90) {
    return {{"yawDeg", yaw}, {"pitchDeg", pitch}, {"rollDeg", roll}, {"fovDeg", fov}};
}

// A texture whose passes can be held at their start, to look at the scheduling around a running pass.
class HeldTexture : public NativePreviewTexture {
public:
    using NativePreviewTexture::NativePreviewTexture;

    // What a pass was asked to draw, taken when it starts and not when it is released.
    struct Pass {
        double yawDeg;
        double sourceTimeMs;
    };

    // Blocks the calling thread while the texture is held, so passes have to run on a thread other
    // than the test's, which is the one that calls release(). The real drawing follows once the
    // hold is lifted.
    bool renderVideoFrame(const SphericalViewportPayload& viewport, double sourceTimeMs,
                          const FisheyeCalibrationPayload& calibration) override {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so a test can see the view a pass started with while that pass
        // is still parked.
        passes_.push_back({viewport.yawDeg, sourceTimeMs});
        ++running_;
        changed_.notify_all();
        // The predicate lets a pass straight through when nothing is held, and keeps a parked one
        // asleep on spurious wakeups and when another pass signals its arrival on the same
        // variable.
        changed_.wait(lock, [this] { return !holding_; });
        --running_;
        // Drawing happens outside the lock; otherwise passes(), hold() and release() would block
        // the test for the length of a real render.
        lock.unlock();
        return NativePreviewTexture::renderVideoFrame(viewport, sourceTimeMs, calibration);
    }

    // Affects passes that reach the wait from now on. One that has already gone past it draws to
    // the end.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        // Wakes every waiter, because parked passes and waitForHeldPass share this variable and a
        // single notification could go to the wrong one.
        changed_.notify_all();
    }
    // While the texture is held, true means the pass really is parked: it raises running_ under
    // the mutex and gives the mutex up only by waiting. After five seconds without a pass it
    // returns false, so the test fails instead of hanging.
    bool waitForHeldPass() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return running_ > 0; });
    }
    // Returns a copy made under the lock, since another pass may append while the test is looking.
    std::vector<Pass> passes() const {
        std::lock_guard lock(mutex_);
        return passes_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    // Passes between their arrival and the end of the hold. It drops before the real drawing
    // starts, so zero does not mean that drawing has finished.
    int running_ = 0;
    std::vector<Pass> passes_;
};

// Every test gets its own engine and bridge, while the clips belong to the suite, so tests must
// leave the clip files unchanged.
class NativePreviewBridgeTest : public ::testing::Test {
protected:
    // Runs once per suite, and again for a derived fixture that inherits it, after the earlier
    // suite's teardown has deleted its directory. An ASSERT leaves the function at once, so a clip
    // that fails to generate also leaves out the ones after it.
    static void SetUpTestSuite() {
        dir_ = new testkit::ScopedSupportDir();
        fixtures_ = new testkit::SphericalPreviewFixtures(dir_->path());
        ASSERT_TRUE(fixtures_->makeLensPair("pair.insv"));
        ASSERT_TRUE(fixtures_->makeLens("front.mp4", false));
        ASSERT_TRUE(fixtures_->makeLens("back.mp4", true));
        ASSERT_TRUE(fixtures_->makeEquirectangular("equirect.mp4"));
        ASSERT_TRUE(fixtures_->makeEacPair("eac.360"));
        ASSERT_TRUE(fixtures_->makeGreyClip("grey.mp4"));
        ASSERT_TRUE(fixtures_->makeLensPair("proxy.mp4", 1));
        ASSERT_TRUE(fixtures_->makeSoundOnly("sound.mp4"));
        ASSERT_TRUE(fixtures_->makeTextFile("text.mp4"));
        // Cut from pair.insv, which therefore has to exist by now.
        ASSERT_TRUE(fixtures_->makeCutCopy("pair.insv", "cut.insv"));
        // The flat preview test looks for this same colour, as 0xff2050d0, in the middle of its
        // texture.
        ASSERT_TRUE(fixtures_->makeFlatClip("flat.mp4", 160, 90, "0x2050d0"));
    }
    static void TearDownTestSuite() {
        // Goes before the directory, whose path it was built with.
        delete fixtures_;
        delete dir_;
    }
    static QString path(const QString& name) { return fixtures_->path(name); }

    void SetUp() override { makeBridge({}); }

    // Can be called again inside a test to start over. The client, channel and bridge were built
    // on the old engine's messenger, so they are dropped before the engine is replaced.
    void makeBridge(NativePreviewBridge::Options options) {
        client_.reset();
        channel_.reset();
        bridge_.reset();
        engine_ = std::make_unique<Engine>();
        bridge_ = std::make_unique<NativePreviewBridge>(engine_->messenger(), engine_->textureRegistry(), std::move(options));
        // A bare channel on the UI's side, for arguments that the typed client would not send,
        // such as a list where a map is expected.
        channel_ = std::make_unique<MethodChannel>(engine_->messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);
        client_ = std::make_unique<MethodChannelNativePreviewBackend>(engine_->messenger());
        // A new spy for each engine, so the count of announced frames starts from zero with each
        // new bridge.
        announced_ = std::make_unique<QSignalSpy>(engine_->textureRegistry(), &TextureRegistry::frameAvailable);
    }
    void TearDown() override {
        // Reverse order of construction: the spy, both channels and the bridge use objects that
        // belong to the engine.
        announced_.reset();
        client_.reset();
        channel_.reset();
        bridge_.reset();
        engine_.reset();
    }

    // Returns once the reply is there, so the caller can inspect the bridge's state on its next
    // line. Drawing may still be under way at that point.
    MethodResult call(const QString& method, const QVariant& arguments = {}) {
        return testkit::waitForTask(channel_->invokeMethod(method, arguments));
    }
    MethodResult open(const QString& sourcePath, const QString& kind, QVariantMap extra = {}) {
        // Inserted after the extras are in place, so the explicit path and kind win over equal
        // keys in the extra map.
        extra.insert("sourcePath", sourcePath);
        extra.insert("sourceKind", kind);
        return call("open", extra);
    }
    // A reply without the key gives 0 and no failure, so check for success first when the id
    // itself matters.
    int64_t openedId(const MethodResult& result) { return result.value.toMap().value("textureId").toLongLong(); }

    // The centre of the texture's frame once it matches `expected`, or the last one seen.
    uint32_t waitForCentre(int64_t id, uint32_t expected, int tolerance) {
        // Stays 0 if no frame ever appears, which tells a missing picture from a wrong colour when
        // the caller prints the result after a timeout.
        uint32_t last = 0;
        waitUntil([&] {
            const QImage frame = engine_->textureRegistry()->copyPixelBuffer(id);
            // A texture may have no frame yet; this poll is skipped instead of reading a pixel
            // from a null image.
            if (frame.isNull()) return false;
            last = frame.pixel(frame.width() / 2, frame.height() / 2);
            return nearInNativePreviewBridge(last, expected, tolerance);
        });
        return last;
    }
    // Needs an announced frame and also statistics that report a decoded one. The signal count is
    // tested first, which saves a round trip to the bridge on each poll before something has been
    // drawn.
    bool waitForDecodedFrame() {
        return waitUntil([&] {
            return !announced_->isEmpty() && testkit::waitForTask(client_->debugFrameStats()).value("hasDecodedFrame") == true;
        });
    }
    // Takes the expected colour from the clip itself through the still decoder, not from the
    // colour the generator was asked for, so changes made by video encoding are already in the
    // expected value.
    static uint32_t decodedPixel(const QString& name, int track, int x, int y) {
        return NativeSphericalStillSnapshotter::decodeStill(path(name), track, 0).pixel(x, y);
    }

    // Static because the clips outlive a single test; set and freed by the suite functions.
    static testkit::ScopedSupportDir* dir_;
    static testkit::SphericalPreviewFixtures* fixtures_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<NativePreviewBridge> bridge_;
    std::unique_ptr<MethodChannel> channel_;
    std::unique_ptr<MethodChannelNativePreviewBackend> client_;
    // One entry per announced frame since makeBridge or the last clear(), with the texture id as
    // first argument.
    std::unique_ptr<QSignalSpy> announced_;
};

testkit::ScopedSupportDir* NativePreviewBridgeTest::dir_ = nullptr;
testkit::SphericalPreviewFixtures* NativePreviewBridgeTest::fixtures_ = nullptr;

// For each kind of source, turns the view so that a known point of the clip falls in the middle of
// the texture, then compares that pixel. A swapped lens or a wrong projection shows up as a wrong
// colour.
TEST_F(NativePreviewBridgeTest, OpensEveryKindOfSourceAndShowsTheRightPlace) {
    struct Case {
        const char* name;
        const char* source;
        const char* kind;
        QVariantMap extra;
        double yawDeg;
        uint32_t expected;
    };
    // The middle of each lens image, which should appear at yaw 0 for the front lens and at yaw
    // 180 for the back one.
    const uint32_t frontCentre = decodedPixel("pair.insv", 0, 128, 128);
    const uint32_t backCentre = decodedPixel("pair.insv", 1, 128, 128);
    // With longitude 0 in the middle of a 512 by 256 frame, longitude 90 lies at 256 + 512 × 90 /
    // 360 = column 384, and row 128 is the horizon.
    const uint32_t longitude90 = decodedPixel("equirect.mp4", 0, 384, 128);
    // The comparison ignores alpha; setting it makes the expected value an opaque colour like the
    // others when it is printed in hex.
    const uint32_t eacMiddle = testkit::kEacTopFaceColours[1] | 0xff000000u;
    // The paired rows spread over two files what the first two rows read from two streams of one
    // file, so both routes are checked at yaw 0 and at yaw 180.
    const std::vector<Case> cases{
        {"two streams, front", "pair.insv", "originalInsv", {}, 0, frontCentre},
        {"two streams, back", "pair.insv", "originalInsv", {}, 180, backCentre},
        {"paired lens, front", "front.mp4", "originalInsv", {{"pairedLensPath", path("back.mp4")}}, 0, frontCentre},
        {"paired lens, back", "front.mp4", "originalInsv", {{"pairedLensPath", path("back.mp4")}}, 180, backCentre},
        {"equirectangular", "equirect.mp4", "stitchedEquirectangular", {}, 90, longitude90},
        {"gopro max", "eac.360", "goproMaxRaw", {}, 0, eacMiddle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bridge for each case, so a frame or statistics left from the previous clip
        // cannot satisfy the waits below.
        makeBridge({});
        const MethodResult opened = open(path(c.source), c.kind, c.extra);
        ASSERT_TRUE(opened.isSuccess()) << opened.errorCode.toStdString() << " " << opened.errorMessage.toStdString();
        const QVariantMap reply = opened.value.toMap();
        // QVariantMap keeps its keys sorted, so the expected list is alphabetical, and an extra
        // key in the reply fails as well.
        EXPECT_EQ(reply.keys(), (QStringList{"backend", "prototype", "sourceTimeMs", "textureId"}));
        EXPECT_EQ(reply.value("backend"), "nativeGpu");
        EXPECT_EQ(reply.value("sourceTimeMs").typeId(), QMetaType::Double);
        EXPECT_EQ(reply.value("sourceTimeMs").toDouble(), 0.0);
        EXPECT_EQ(reply.value("prototype"), false);
        const int64_t id = openedId(opened);
        EXPECT_TRUE(engine_->textureRegistry()->isRegistered(id));

        ASSERT_TRUE(waitForDecodedFrame());
        const QVariantMap stats = testkit::waitForTask(client_->debugFrameStats());
        EXPECT_EQ(stats.value("width"), 960);
        EXPECT_EQ(stats.value("height"), 540);
        EXPECT_GT(stats.value("nonBlackPixels").toInt(), 0);

        SphericalViewport view;
        view.yawDeg = c.yawDeg;
        testkit::waitForTask(client_->setViewport(view));
        // The viewport call can be answered before the redraw is finished, so the pixel is polled
        // for.
        const uint32_t shown = waitForCentre(id, c.expected, 10);
        EXPECT_TRUE(nearInNativePreviewBridge(shown, c.expected, 10)) << std::hex << shown << " vs " << c.expected;
    }
}

TEST_F(NativePreviewBridgeTest, AnswersCapabilitiesBeforeAnyOpenAndUnknownMethodsAsNotImplemented) {
    const MethodResult capabilities = call("capabilities");
    ASSERT_TRUE(capabilities.isSuccess());
    // Compares the whole map, so adding or dropping a capability has to be matched here.
    EXPECT_EQ(capabilities.value.toMap(), (QVariantMap{{"backend", "nativeGpu"},
                                                        {"supportsOriginalInsv", true},
                                                        {"supportsLrv", true},
                                                        {"supportsHardwareDecode", true},
                                                        {"supportsStabilization", false},
                                                        {"prototype", false}}));
    EXPECT_EQ(testkit::waitForTask(client_->capabilities()).backend, NativePreviewBackendKind::nativeGpu);

    // Three of these differ from real method names, or look like them, with a capital first
    // letter: names are matched with case, so "Open" must not reach the handler of "open".
    for (const char* method : {"OpenFlatVideo", "OpenHover", "Open", "bogus"}) {
        SCOPED_TRACE(method);
        EXPECT_TRUE(call(method, QVariantMap{{"sourcePath", path("pair.insv")}}).isNotImplemented());
    }

    // The native export has its rows; a later feature adds its own to the same table.
    EXPECT_EQ(call("exportBaseVideo", QVariantMap{{"width", 7}}).errorCode, "missing_export_args");
    // Cancelling an export that was never started counts as success, not as an error.
    EXPECT_TRUE(call("cancelExportBaseVideo", QVariantMap{{"outputPath", "/nowhere.mp4"}}).isSuccess());
    // Handlers can be added after the bridge has been built, and calls over the channel then reach
    // them like the built-in ones.
    bridge_->setMethodHandler("snapshotStills", [](const MethodCall& call, MethodReply reply) {
        reply(MethodResult::success(call.arguments.toMap().value("width")));
    });
    EXPECT_EQ(call("snapshotStills", QVariantMap{{"width", 7}}).value, 7);

    // Nothing open: zeros, as integers and a boolean.
    const MethodResult stats = call("debugFrameStats");
    const QVariantMap map = stats.value.toMap();
    EXPECT_EQ(map, NativePreviewTexture::emptyFrameStats());
    // QVariant compares numbers across types, so the equality above would accept a 0 of another
    // type. These checks pin the types that go over the channel.
    EXPECT_EQ(map.value("width").typeId(), QMetaType::Int);
    EXPECT_EQ(map.value("nonBlackPixels").typeId(), QMetaType::Int);
    EXPECT_EQ(map.value("hasDecodedFrame").typeId(), QMetaType::Bool);
    // Disposing with nothing open only resets.
    EXPECT_TRUE(call("dispose").isSuccess());
    // A repeated dispose succeeds too and carries no value.
    EXPECT_FALSE(call("dispose").value.isValid());
}

TEST_F(NativePreviewBridgeTest, ChoosesTheProxyOnlyForLrvOpensWithAnExistingProxy) {
    struct Case {
        const char* kind;
        QString lrvPath;
        bool opensProxy;
    };
    // The second row falls back to the source path because the proxy file is missing. The third
    // has an existing proxy, but the kind does not ask for one, so it is ignored.
    const std::vector<Case> cases{{"lrvProxy", path("proxy.mp4"), true},
                                  {"lrvProxy", path("missing.lrv"), false},
                                  {"originalInsv", path("proxy.mp4"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(open(path("pair.insv"), c.kind, {{"lrvPath", c.lrvPath}}).isSuccess());
        // Compared with a flag so that one check covers both directions: the proxy must be in use
        // when expected and must not be otherwise.
        EXPECT_EQ(bridge_->texture()->frontUrl() == path("proxy.mp4"), c.opensProxy);
        EXPECT_EQ(bridge_->texture()->sourceKind(), NativeSphericalSourceKind::dualFisheye);
    }
}

TEST_F(NativePreviewBridgeTest, KeepsOneTextureUntilDisposeAndResetsPositionAndViewOnOpen) {
    NativeSphericalPreviewOpenRequest request;
    request.sourcePath = path("pair.insv");
    const int64_t first = testkit::waitForTask(client_->open(request)).textureId;

    // What the readers give is stored as it is: an unclamped view, a clamped calibration.
    ASSERT_TRUE(call("setViewport", viewMapInNativePreviewBridge(400, -120, 10, 5)).isSuccess());
    // Yaw 400 is not wrapped to 40, and pitch -120 is not limited to -90.
    EXPECT_EQ(bridge_->viewport(), (SphericalViewportPayload{400, -120, 10, 5}));
    ASSERT_TRUE(call("setCalibration", QVariantMap{{"radiusScale", 0.9}, {"maxThetaDeg", "wide"}, {"seamBlendWidth", 0.2}})
                    .isSuccess());
    FisheyeCalibrationPayload expectedCalibration;
    // The 0.9 that was sent comes back as 0.56, the upper limit. The text given for maxThetaDeg is
    // not a number, so that field keeps its default, while 0.2 for the seam is in range and passes
    // unchanged.
    expectedCalibration.radiusScale = 0.56;
    expectedCalibration.seamBlendWidth = 0.2;
    EXPECT_EQ(bridge_->calibration(), expectedCalibration);
    // Sent as an integer on purpose: a whole number has to be accepted and stored as a double.
    ASSERT_TRUE(call("seek", QVariantMap{{"sourceTimeMs", 700}}).isSuccess());
    EXPECT_EQ(bridge_->sourceTimeMs(), 700.0);

    const int64_t second = testkit::waitForTask(client_->open(request)).textureId;
    EXPECT_EQ(second, first);
    // Opening again resets the position and the view but keeps the calibration, which is why the
    // same expected calibration is compared a second time below.
    EXPECT_EQ(bridge_->sourceTimeMs(), 0.0);
    EXPECT_EQ(bridge_->viewport(), SphericalViewportPayload{});
    EXPECT_EQ(bridge_->calibration(), expectedCalibration);

    // Ill-formed setter arguments take the defaults.
    ASSERT_TRUE(call("setViewport", QVariantList{1, 2}).isSuccess());
    EXPECT_EQ(bridge_->viewport(), SphericalViewportPayload{});
    ASSERT_TRUE(call("setCalibration", "narrow").isSuccess());
    // Malformed arguments replace the calibration set earlier with the defaults; they do not leave
    // it standing.
    EXPECT_EQ(bridge_->calibration(), FisheyeCalibrationPayload{});

    testkit::waitForTask(client_->dispose());
    EXPECT_FALSE(engine_->textureRegistry()->isRegistered(first));
    EXPECT_EQ(bridge_->texture(), nullptr);
    const int64_t third = testkit::waitForTask(client_->open(request)).textureId;
    // A new texture after dispose gets a higher id, so the id of a disposed one does not come back
    // to mean another texture.
    EXPECT_GT(third, first);
}

TEST_F(NativePreviewBridgeTest, RefusesOpensWithoutAUsableSource) {
    // Nothing changes after a missing path or file.
    ASSERT_TRUE(open(path("pair.insv"), "originalInsv").isSuccess());
    const int64_t id = *bridge_->textureId();
    // The view and the position are moved off their defaults, so a refusal that reset either one
    // would be noticed.
    ASSERT_TRUE(call("setViewport", viewMapInNativePreviewBridge(30)).isSuccess());
    ASSERT_TRUE(call("seek", QVariantMap{{"sourceTimeMs", 250.0}}).isSuccess());

    struct Refusal {
        const char* name;
        QVariant arguments;
        const char* code;
        const char* message;
        QVariant details;
    };
    // In the third row the missing proxy falls back to the source path, which is absent, so the
    // answer is missing_path and not missing_file. In the last row the folder does exist, but only
    // a file will do.
    const std::vector<Refusal> refusals{
        {"no arguments", QVariant(), "missing_path", "Native realtime preview requires a source path.", QVariant()},
        {"path not text", QVariantMap{{"sourcePath", 5}}, "missing_path", "Native realtime preview requires a source path.",
         QVariant()},
        {"missing proxy and no source", QVariantMap{{"sourceKind", "lrvProxy"}, {"lrvPath", path("none.lrv")}}, "missing_path",
         "Native realtime preview requires a source path.", QVariant()},
        {"no file", QVariantMap{{"sourcePath", path("nowhere.insv")}}, "missing_file",
         "Native realtime preview source does not exist.", path("nowhere.insv")},
        {"a folder", QVariantMap{{"sourcePath", dir_->path()}}, "missing_file", "Native realtime preview source does not exist.",
         dir_->path()},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const MethodResult result = call("open", r.arguments);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode, r.code);
        EXPECT_EQ(result.errorMessage, r.message);
        EXPECT_EQ(result.errorDetails, r.details);
        // State is compared after each refusal, because the rows run one after another on the same
        // open texture.
        EXPECT_EQ(bridge_->sourceTimeMs(), 250.0);
        EXPECT_EQ(bridge_->viewport().yawDeg, 30.0);
        EXPECT_EQ(bridge_->textureId(), id);
    }

    // Sources that do not decode: the texture stays registered, at 0 with the default view.
    struct Undecodable {
        const char* source;
        const char* kind;
        QVariantMap extra;
        const char* message;
    };
    const char* equirectMessage = "Native spherical preview could not decode the equirectangular video.";
    const char* lensMessage = "Native Insta360 preview could not decode both lens streams.";
    // The files exist, so these opens get past the path checks and fail later: on plain text, on a
    // cut copy, on sound without picture, on a single lens without its partner, and on a partner
    // that has no picture. The message depends on the kind, with raw GoPro sources sharing the
    // lens text.
    const std::vector<Undecodable> undecodable{
        {"text.mp4", "stitchedEquirectangular", {}, equirectMessage},
        {"cut.insv", "stitchedEquirectangular", {}, equirectMessage},
        {"sound.mp4", "stitchedEquirectangular", {}, equirectMessage},
        {"front.mp4", "originalInsv", {}, lensMessage},
        {"front.mp4", "originalInsv", {{"pairedLensPath", path("sound.mp4")}}, lensMessage},
        {"cut.insv", "goproMaxRaw", {}, lensMessage},
    };
    for (const Undecodable& u : undecodable) {
        SCOPED_TRACE(u.source);
        // Set anew in each round, since a failed decode puts the view back to its default and the
        // next row would otherwise have nothing to reset.
        ASSERT_TRUE(call("setViewport", viewMapInNativePreviewBridge(30)).isSuccess());
        const MethodResult result = open(path(u.source), u.kind, u.extra);
        ASSERT_TRUE(result.isError());
        // The code is the same for equirectangular sources, so just the message tells the two
        // cases apart.
        EXPECT_EQ(result.errorCode, "missing_back_lens");
        EXPECT_EQ(result.errorMessage, u.message);
        EXPECT_EQ(result.errorDetails, path(u.source));
        EXPECT_EQ(bridge_->textureId(), id);
        EXPECT_TRUE(engine_->textureRegistry()->isRegistered(id));
        EXPECT_EQ(bridge_->sourceTimeMs(), 0.0);
        EXPECT_EQ(bridge_->viewport(), SphericalViewportPayload{});
        // The source that played before is gone as well; the texture is registered but has nothing
        // to show.
        EXPECT_EQ(bridge_->texture()->frontPlayer(), nullptr);
    }

    // Through the UI's client the refusal arrives as the host's error.
    NativeSphericalPreviewOpenRequest request;
    request.sourcePath = path("nowhere.insv");
    try {
        testkit::waitForTask(client_->open(request));
        // Reached only if the open did not throw; without it the test would pass when no error
        // came at all.
        ADD_FAILURE() << "the open should fail";
    } catch (const NativeCallError& error) {
        EXPECT_EQ(error.code(), "missing_file");
        EXPECT_EQ(error.details(), path("nowhere.insv"));
    }
}

TEST_F(NativePreviewBridgeTest, SeeksRedrawAtOnceAndAgainWhenThePlayersHaveLanded) {
    ASSERT_TRUE(open(path("grey.mp4"), "stitchedEquirectangular").isSuccess());
    const int64_t id = *bridge_->textureId();
    ASSERT_TRUE(waitForDecodedFrame());
    // Lets draws still pending from the open arrive before the count is cleared, so that the
    // announcements counted next belong to the seek.
    settleInNativePreviewBridge(50);
    announced_->clear();

    testkit::waitForTask(client_->seek(1000, "asset"));
    EXPECT_EQ(bridge_->sourceTimeMs(), 1000.0);
    // Frame 30 as ffmpeg decodes it.
    const uint32_t frame30 = testkit::ffmpegDecodedPixel(path("grey.mp4"), 30, 64, 32, 24, dir_->path());
    const uint32_t shown = waitForCentre(id, frame30, 1);
    EXPECT_EQ(green(shown), green(frame30));
    // One announcement for the immediate redraw and another once the player has reached the new
    // time.
    ASSERT_TRUE(waitUntil([&] { return announced_->count() >= 2; }));

    // Without a time the position stays, and the preview still redraws.
    settleInNativePreviewBridge(50);
    announced_->clear();
    // The time is text, not a number, so it counts as not given.
    ASSERT_TRUE(call("seek", QVariantMap{{"sourceTimeMs", "soon"}}).isSuccess());
    EXPECT_EQ(bridge_->sourceTimeMs(), 1000.0);
    ASSERT_TRUE(waitUntil([&] { return announced_->count() >= 1; }));
    // The middle of the 960 by 540 output: the frame at 1000 ms must still be showing.
    EXPECT_EQ(green(engine_->textureRegistry()->copyPixelBuffer(id).pixel(480, 270)), green(frame30));

    // Equirectangular sources have no back player: the front alone seeks and plays.
    EXPECT_EQ(bridge_->texture()->backPlayer(), nullptr);
    ASSERT_TRUE(call("seek", QVariantMap{{"sourceTimeMs", -40}}).isSuccess());
    // The player stops at the start of the clip: -40 ms becomes 0, not -0.04 s.
    EXPECT_EQ(bridge_->texture()->frontPlayer()->currentTimeSeconds(), 0.0);
}

TEST_F(NativePreviewBridgeTest, PlaysOnOneTimerThatAdvancesWithoutATexture) {
    // No texture: the timer still ticks, each tick 16.667 ms on, drawing nothing.
    testkit::waitForTask(client_->play());
    EXPECT_TRUE(bridge_->isPlaying());
    EXPECT_TRUE(bridge_->hasPlaybackTimer());
    testkit::waitForTask(client_->play());
    // Counts timers started over the bridge's life, so a second timer would show here even if it
    // had replaced the first.
    EXPECT_EQ(bridge_->playbackTimersStarted(), 1) << "a second play keeps the running timer";
    ASSERT_TRUE(waitUntil([&] { return bridge_->sourceTimeMs() > 3 * NativePreviewBridge::kTickAdvanceMs; }));
    testkit::waitForTask(client_->pause());
    EXPECT_FALSE(bridge_->isPlaying());
    EXPECT_FALSE(bridge_->hasPlaybackTimer());
    // Without a player clock each tick adds the same step, so the position must be a whole number
    // of steps: four ticks give about 66.67 ms. The small tolerance absorbs rounding in the
    // repeated addition.
    const double ticks = bridge_->sourceTimeMs() / NativePreviewBridge::kTickAdvanceMs;
    EXPECT_NEAR(ticks, std::round(ticks), 1e-6);
    EXPECT_TRUE(announced_->isEmpty());
    settleInNativePreviewBridge(60);
    // The 60 ms wait is longer than three steps, so a timer that was still running would have
    // moved the position.
    EXPECT_NEAR(bridge_->sourceTimeMs(), std::round(ticks) * NativePreviewBridge::kTickAdvanceMs, 1e-6) << "paused";

    testkit::waitForTask(client_->play());
    EXPECT_EQ(bridge_->playbackTimersStarted(), 2) << "pause then play makes a new timer";
    ASSERT_TRUE(call("dispose").isSuccess());
    EXPECT_FALSE(bridge_->isPlaying());
    EXPECT_FALSE(bridge_->hasPlaybackTimer());
}

TEST_F(NativePreviewBridgeTest, WhilePlayingThePositionFollowsTheFrontPlayersClock) {
    // Shared and atomic, because the bridge keeps a copy of the clock function that may be called
    // on another thread while the test moves the time.
    auto now = std::make_shared<std::atomic<double>>(50.0);
    makeBridge({.clock = [now] { return now->load(); }});
    ASSERT_TRUE(open(path("pair.insv"), "originalInsv").isSuccess());
    testkit::waitForTask(client_->play());
    auto texture = bridge_->texture();
    EXPECT_EQ(texture->frontPlayer()->rate(), 1.0);
    EXPECT_EQ(texture->backPlayer()->rate(), 1.0);
    now->store(now->load() + 0.5);
    // The clock goes from 50.0 to 50.5 s, so playback that began at 0 must stand at (50.5 - 50.0)
    // × 1000 = 500 ms. The starting value is not zero, so an absolute clock reading taken as the
    // position would fail.
    ASSERT_TRUE(waitUntil([&] { return std::abs(bridge_->sourceTimeMs() - 500.0) < 1e-6; }));
    testkit::waitForTask(client_->pause());
    EXPECT_EQ(texture->frontPlayer()->rate(), 0.0);
    EXPECT_EQ(texture->backPlayer()->rate(), 0.0);

    // A clock with no valid time: the position moves on by 16.667 ms per tick.
    auto invalid = std::make_shared<std::atomic<double>>(NAN);
    makeBridge({.clock = [invalid] { return invalid->load(); }});
    ASSERT_TRUE(open(path("pair.insv"), "originalInsv").isSuccess());
    testkit::waitForTask(client_->play());
    ASSERT_TRUE(waitUntil([&] { return bridge_->sourceTimeMs() > 2 * NativePreviewBridge::kTickAdvanceMs; }));
    testkit::waitForTask(client_->pause());
    const double ticks = bridge_->sourceTimeMs() / NativePreviewBridge::kTickAdvanceMs;
    // A whole number of steps shows that the position came from the ticks and not from the clock.
    EXPECT_NEAR(ticks, std::round(ticks), 1e-6);
}

// The flat main preview: one ordinary video scaled into a texture of the asked size, which seek, play,
// pause, the statistics and dispose act on; a spherical open and a flat one replace each other.
TEST_F(NativePreviewBridgeTest, OpensAFlatMainTextureThatTheTransportActsOn) {
    const MethodResult opened =
        call("openFlatVideo", QVariantMap{{"sourcePath", path("flat.mp4")}, {"width", 960}, {"height", 840}, {"useGpuSurface", false}});
    ASSERT_TRUE(opened.isSuccess()) << opened.errorMessage.toStdString();
    const QVariantMap reply = opened.value.toMap();
    EXPECT_EQ(reply.keys(), (QStringList{"backend", "prototype", "sourceTimeMs", "textureId"}));
    EXPECT_EQ(reply.value("backend"), "nativeGpuFlat");
    const int64_t id = openedId(opened);
    EXPECT_EQ(bridge_->textureId(), id);
    // A flat and a spherical texture are not open together: one accessor is null when the other is
    // set, and textureId() gives the id of whichever is open.
    ASSERT_NE(bridge_->flatTexture(), nullptr);
    EXPECT_EQ(bridge_->texture(), nullptr);

    // 160 × 90 fitted into 960 × 840: the picture across the middle, black bands above and below.
    EXPECT_TRUE(nearInNativePreviewBridge(waitForCentre(id, 0xff2050d0u, 12), 0xff2050d0u, 12));
    const QImage frame = engine_->textureRegistry()->copyPixelBuffer(id);
    EXPECT_EQ(frame.size(), QSize(960, 840));
    // The scale is the smaller of 960 / 160 = 6 and 840 / 90 = 9.33, so the picture is 960 × 540
    // with bands of (840 - 540) / 2 = 150 rows. Row 20 lies well inside the upper band.
    EXPECT_TRUE(nearInNativePreviewBridge(frame.pixel(480, 20), 0xff000000u, 4));
    const QVariantMap stats = testkit::waitForTask(client_->debugFrameStats());
    EXPECT_EQ(stats.value("width"), 960);
    EXPECT_EQ(stats.value("height"), 840);
    EXPECT_EQ(stats.value("hasDecodedFrame"), true);
    // The picture covers 960 × 540 = 518400 pixels; the tolerance of ten rows leaves room for the
    // blended edge between picture and bands.
    EXPECT_NEAR(stats.value("nonBlackPixels").toDouble(), 960.0 * 540, 960.0 * 10);

    // Held here so that the rate can be read from the same player across seek, play and pause.
    const std::shared_ptr<LensPlayer> player = bridge_->flatTexture()->player();
    testkit::waitForTask(client_->seek(500, "smoke-primary"));
    EXPECT_EQ(bridge_->sourceTimeMs(), 500.0);
    testkit::waitForTask(client_->play());
    EXPECT_EQ(player->rate(), 1.0);
    EXPECT_TRUE(bridge_->hasPlaybackTimer());
    testkit::waitForTask(client_->pause());
    EXPECT_EQ(player->rate(), 0.0);

    // The same size keeps the texture; the client's fixed size of 960 × 840 is that size.
    EXPECT_EQ(testkit::waitForTask(client_->openFlatVideo(path("flat.mp4"), true)).textureId, id);
    // Another size needs another texture, so the id changes and the old one is unregistered.
    const int64_t smaller = openedId(call("openFlatVideo", QVariantMap{{"sourcePath", path("flat.mp4")}, {"width", 1}, {"height", 64}}));
    EXPECT_NE(smaller, id);
    EXPECT_FALSE(engine_->textureRegistry()->isRegistered(id));
    // The requested width of 1 comes out as 2.
    EXPECT_EQ(bridge_->flatTexture()->outputWidth(), 2);

    // A spherical open replaces the flat texture, and a flat open the spherical one.
    const int64_t spherical = openedId(open(path("equirect.mp4"), "stitchedEquirectangular"));
    EXPECT_FALSE(engine_->textureRegistry()->isRegistered(smaller));
    EXPECT_EQ(bridge_->flatTexture(), nullptr);
    ASSERT_NE(bridge_->texture(), nullptr);
    const int64_t flatAgain = testkit::waitForTask(client_->openFlatVideo(path("flat.mp4"), false)).textureId;
    EXPECT_FALSE(engine_->textureRegistry()->isRegistered(spherical));
    EXPECT_EQ(bridge_->texture(), nullptr);

    // Refusals leave the open texture as it is.
    struct Refusal {
        QVariant arguments;
        const char* code;
    };
    // The first two rows fail on the path. The others name files that exist but hold no video to
    // decode, and get their own code, different from the one a spherical open gives.
    const Refusal refusals[] = {{QVariantMap{}, "missing_path"},
                                {QVariantMap{{"sourcePath", path("nothing.mp4")}}, "missing_file"},
                                {QVariantMap{{"sourcePath", path("text.mp4")}}, "decoder_unavailable"},
                                {QVariantMap{{"sourcePath", path("sound.mp4")}}, "decoder_unavailable"}};
    for (const Refusal& r : refusals) {
        EXPECT_EQ(call("openFlatVideo", r.arguments).errorCode, r.code);
        EXPECT_EQ(bridge_->textureId(), flatAgain);
    }

    testkit::waitForTask(client_->dispose());
    EXPECT_FALSE(engine_->textureRegistry()->isRegistered(flatAgain));
    EXPECT_EQ(bridge_->flatTexture(), nullptr);
    // After dispose the statistics are the zeros of a bridge with nothing open, not those of the
    // last flat frame.
    EXPECT_EQ(testkit::waitForTask(client_->debugFrameStats()), NativePreviewTexture::emptyFrameStats());
}

// Gives the bridge a factory that makes textures already held, so a test decides when the first
// pass may go on. SetUp replaces the base version and does not call it, as that would build a
// bridge with ordinary textures first.
class NativePreviewSchedulingTest : public NativePreviewBridgeTest {
protected:
    void SetUp() override {
        makeBridge({.makeTexture = [this](int64_t width, int64_t height, const LensClock& clock) {
            auto texture = std::make_shared<HeldTexture>(width, height, NativeSphericalSourceKind::dualFisheye, clock);
            // Held before the bridge gets hold of the texture, so the first pass cannot slip
            // through.
            texture->hold();
            textures_.push_back(texture);
            return texture;
        }});
    }
    void TearDown() override {
        // Comes before the bridge is destroyed: a test that stopped at an ASSERT may leave a pass
        // parked, and its thread would go on waiting for a release.
        for (const auto& texture : textures_) texture->release();
        NativePreviewBridgeTest::TearDown();
    }
    // In order of creation. Shared ownership keeps a texture usable here after the bridge has
    // disposed of it.
    std::vector<std::shared_ptr<HeldTexture>> textures_;
};

TEST_F(NativePreviewSchedulingTest, RequestsDuringAPassCollapseIntoOneMoreWithTheNewestState) {
    ASSERT_TRUE(open(path("pair.insv"), "originalInsv").isSuccess());
    HeldTexture& texture = *textures_.front();
    // The first pass must have started before the view changes; otherwise it could pick up one of
    // the later yaws, and the check for 0 would fail at random.
    ASSERT_TRUE(texture.waitForHeldPass());
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(call("setViewport", viewMapInNativePreviewBridge(i * 10)).isSuccess());
    texture.release();
    // Waits for the announcements too, because a pass is recorded when it starts, well before its
    // frame is announced.
    ASSERT_TRUE(waitUntil([&] { return texture.passes().size() == 2 && announced_->count() == 2; }));
    // Time for a surplus pass to show itself; the counts are then checked again.
    settleInNativePreviewBridge(150);
    const auto passes = texture.passes();
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].yawDeg, 0.0);
    // The ten calls send yaw 10 to 100, and the one follow-up pass draws the last of them, not the
    // first one that was waiting.
    EXPECT_EQ(passes[1].yawDeg, 100.0);
    EXPECT_EQ(announced_->count(), 2);
}

TEST_F(NativePreviewSchedulingTest, APassForADisposedOrReplacedTextureAnnouncesNothing) {
    ASSERT_TRUE(open(path("pair.insv"), "originalInsv").isSuccess());
    const int64_t first = *bridge_->textureId();
    ASSERT_TRUE(textures_.front()->waitForHeldPass());
    ASSERT_TRUE(call("dispose").isSuccess());
    // The pass now runs to its end on a texture that is no longer registered, and its frame must
    // not be announced.
    textures_.front()->release();
    settleInNativePreviewBridge(100);
    EXPECT_TRUE(announced_->isEmpty()) << "dispose during a pass";

    // Open again and replace that texture while its pass is held.
    ASSERT_TRUE(open(path("pair.insv"), "originalInsv").isSuccess());
    const int64_t second = *bridge_->textureId();
    ASSERT_NE(second, first);
    // back() is the second texture, made by the open just above.
    ASSERT_TRUE(textures_.back()->waitForHeldPass());
    ASSERT_TRUE(call("dispose").isSuccess());
    ASSERT_TRUE(open(path("pair.insv"), "originalInsv").isSuccess());
    const int64_t third = *bridge_->textureId();
    // The disposed texture is released before the current one, so its late pass has every chance
    // to announce itself under the old id.
    textures_[1]->release();
    textures_[2]->release();
    ASSERT_TRUE(waitUntil([&] { return !announced_->isEmpty(); }));
    settleInNativePreviewBridge(100);
    // The first signal argument is the texture id. More than one announcement is fine as long as
    // each belongs to the texture that is open.
    for (const QList<QVariant>& signal : *announced_) EXPECT_EQ(signal.value(0).toLongLong(), third);
}

TEST(NativePreviewArguments, ReadNumbersTextsAndKindsWithoutFailing) {
    const QVariantMap map{{"i", 7},         {"l", qint64(1) << 40}, {"d", -2.9}, {"big", 1e300}, {"nan", double(NAN)},
                          {"t", "3"},       {"b", true},            {"n", QVariant()}};
    EXPECT_EQ(channelIntegerEntry(map, "i"), 7);
    EXPECT_EQ(channelIntegerEntry(map, "l"), qint64(1) << 40);
    EXPECT_EQ(channelIntegerEntry(map, "d"), -2) << "fraction dropped towards zero";
    // Far beyond 64 bits, so no exact value can be expected; the reader has to give some integer
    // and neither fail nor return nothing.
    EXPECT_TRUE(channelIntegerEntry(map, "big").has_value());
    EXPECT_EQ(channelIntegerEntry(map, "nan"), std::nullopt);
    // Text is not parsed even when it looks like a number, a boolean is not taken as 1, and a null
    // entry counts the same as an absent one.
    for (const char* key : {"t", "b", "n", "absent"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(channelIntegerEntry(map, key), std::nullopt);
        EXPECT_EQ(channelNumberEntry(map, key), std::nullopt);
    }
    EXPECT_EQ(channelNumberEntry(map, "i"), 7.0);
    EXPECT_EQ(channelNumberEntry(map, "d"), -2.9);
    EXPECT_EQ(channelIntegerEntry(QVariantList{7}, "i"), std::nullopt) << "not a map";

    EXPECT_EQ(sphericalSourceKind(QVariantMap{{"sourceKind", "stitchedEquirectangular"}}),
              NativeSphericalSourceKind::stitchedEquirectangular);
    EXPECT_EQ(sphericalSourceKind(QVariantMap{{"sourceKind", "goproMaxRaw"}}), NativeSphericalSourceKind::goProMaxRaw);
    // An lrvProxy source is dual fisheye like the original. The same kind is the fallback for a
    // value that is not text and for arguments that are not a map.
    EXPECT_EQ(sphericalSourceKind(QVariantMap{{"sourceKind", "lrvProxy"}}), NativeSphericalSourceKind::dualFisheye);
    EXPECT_EQ(sphericalSourceKind(QVariantMap{{"sourceKind", 2}}), NativeSphericalSourceKind::dualFisheye);
    EXPECT_EQ(sphericalSourceKind("stitchedEquirectangular"), NativeSphericalSourceKind::dualFisheye);

    testkit::ScopedSupportDir dir;
    QFile paired(dir.filePath("back.mp4"));
    ASSERT_TRUE(paired.open(QIODevice::WriteOnly));
    // One byte that is no video at all: the readers look at whether the file exists and leave
    // decoding to the open.
    paired.write("x");
    paired.close();
    EXPECT_EQ(pairedVideoUrl(QVariantMap{{"pairedLensPath", dir.filePath("back.mp4")}}), dir.filePath("back.mp4"));
    EXPECT_EQ(pairedVideoUrl(QVariantMap{{"pairedLensPath", dir.filePath("gone.mp4")}}), std::nullopt);
    EXPECT_EQ(pairedVideoUrl(QVariantMap{{"pairedLensPath", 3}}), std::nullopt);
    // The existing proxy wins over the source path when the kind asks for it.
    EXPECT_EQ(videoPath(QVariantMap{{"sourcePath", "a.insv"}, {"sourceKind", "lrvProxy"}, {"lrvPath", dir.filePath("back.mp4")}}),
              dir.filePath("back.mp4"));
    // The path comes back although no such file was made here, so checking that a source exists is
    // left to the caller.
    EXPECT_EQ(videoPath(QVariantMap{{"sourcePath", "a.insv"}, {"sourceKind", "lrvProxy"}, {"lrvPath", 4}}), "a.insv");
    EXPECT_EQ(videoPath("a.insv"), std::nullopt);
}

}  // namespace
}  // namespace kestrovan
