/*
 * Drives TimelineHoverRealtimePreviewController with hover requests and checks which host calls it
 * makes, in which order, and what frame it publishes. HoverFixture joins the controller to a fake
 * host channel and to a factory of logging fallback players. A test scripts or holds host answers,
 * sends requests, lets the event loop run until the controller stops draining, and then reads the
 * recorded calls and logs. Requests finish through the event loop, so results can be read only
 * after idle() or waitUntil(). The last test uses a real libmpv player and a generated clip
 * instead of the fakes.
 */
#include "app/timeline/timeline_hover_preview.h"

#include "app/player/media_player_layer.h"
#include "engine/engine.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kestrovan;
using testkit::FakeHostChannel;

namespace {

using testkit::waitUntil;

// Keeps the event loop turning for the given time even when nothing seems left to do, so that a
// late host call or frame change still lands before a test asserts that it did not happen.
void settle(int ms = 60) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// Each coroutine logs its call and finishes without suspending, so the log shows the order in
// which the controller made the calls. The log belongs to the fixture and must outlive the player.
struct FakeFallback : HoverFallbackPlayer {
    QStringList* log;
    std::shared_ptr<HoverVideoSurface> surface_ = std::make_shared<HoverVideoSurface>();
    explicit FakeFallback(QStringList* log) : log(log) {}
    std::shared_ptr<HoverVideoSurface> surface() const override { return surface_; }
    QCoro::Task<void> open(QString path) override {
        log->append("open " + path);
        co_return;
    }
    QCoro::Task<void> setVolume(double v) override {
        log->append(QStringLiteral("volume %1").arg(v));
        co_return;
    }
    QCoro::Task<void> seek(int64_t ms) override {
        log->append(QStringLiteral("seek %1").arg(ms));
        co_return;
    }
    QCoro::Task<void> dispose() override {
        log->append("dispose");
        co_return;
    }
};

// The ids and the path are fixed, so two flat requests differ just by time, size and turns.
// aspectRatio ignores the turns, and h must not be 0 if it is to be finite.
TimelineHoverFrameRequest flatRequest(double timeMs, int w = 1920, int h = 1080, int turns = 0) {
    TimelineHoverFrameRequest r;
    r.clipId = "clip-1";
    r.assetId = "asset-1";
    r.sourcePath = "/m/a.mp4";
    r.sourceTimeMs = timeMs;
    r.outputWidth = w;
    r.outputHeight = h;
    r.quarterTurns = turns;
    r.aspectRatio = double(w) / h;
    r.previewRect = QRectF(10, 10, 160, 90);
    return r;
}

// The tile viewport and the precise viewport get different yaws, 10 and 20, so the recorded host
// calls tell which of the two a step has sent.
TimelineHoverFrameRequest sphericalRequest(double timeMs, double tileStartMs) {
    TimelineHoverFrameRequest r = flatRequest(timeMs);
    r.spherical = true;
    r.sourcePath = "/m/VID_1.insv";
    r.sphericalTileStartSourceMs = tileStartMs;
    r.tileViewport = SphericalViewport{.yawDeg = 10};
    r.viewport = SphericalViewport{.yawDeg = 20};
    r.calibration.radiusScale = 0.55;
    r.sphericalSeekToleranceMs = 40;
    r.previewTileRect = QRectF(100, 0, 60, 40);
    return r;
}

// Member order matters: host and controller are built from the engine's messenger, and the
// controller's callbacks write to the logs and counters. Declared last, the controller is
// destroyed first, while the members its callbacks touch still exist.
struct HoverFixture {
    Engine engine;
    FakeHostChannel host{engine.messenger(), QStringLiteral("kestrovan/native_preview")};
    QStringList fallbackLog;
    QStringList debugLog;
    int presentationWaits = 0;
    int frameChanges = 0;
    TimelineHoverRealtimePreviewController controller{
        engine.messenger(), [this] { return std::make_unique<FakeFallback>(&fallbackLog); },
        [this]() -> QCoro::Task<void> {
            ++presentationWaits;
            co_return;
        }};

    HoverFixture() {
        // The texture ids differ, 7 for the flat open and 9 for the spherical one, so a published
        // frame shows which open it came from.
        host.answer("openFlatHoverVideo", MethodResult::success(QVariantMap{{"textureId", 7}}));
        host.answer("openHover", MethodResult::success(QVariantMap{{"textureId", 9}}));
        controller.setDebugLog([this](const QString& text) { debugLog.append(text); });
        QObject::connect(&controller.frameNotifier(), &ValueNotifierBase::changed, [this] { ++frameChanges; });
    }
    QList<QVariantMap> argumentsOf(const QString& method) const {
        QList<QVariantMap> out;
        for (const auto& call : host.callsOf(method)) out.append(call.arguments.toMap());
        return out;
    }
    // The extra 40 ms are longer than the 16 ms between dispatches, so a dispatch that comes late
    // or by mistake still shows up in the recorded calls.
    void idle() {
        waitUntil([this] { return !controller.isDraining(); });
        settle(40);
    }
};

TEST(TimelineHoverRequest, SameRequestAndTileSizes) {
    const auto a = flatRequest(1000);
    auto b = a;
    // The time tolerance ends below 0.5 ms: 0.3 ms apart is the same request, exactly 0.5 ms apart
    // is another one.
    b.sourceTimeMs += 0.3;
    EXPECT_TRUE(a.sameAs(b));
    b.sourceTimeMs = a.sourceTimeMs + 0.5;
    EXPECT_FALSE(a.sameAs(b));
    b = a;
    b.aspectRatio += 0.00005;
    EXPECT_TRUE(a.sameAs(b));
    b.calibration.seamBlendWidth = 0.2;
    EXPECT_FALSE(a.sameAs(b));
    b = a;
    b.previewTileRect = QRectF(0, 0, 1, 1);
    EXPECT_FALSE(a.sameAs(b));

    // The longer side is capped at 192 and the ratio kept: 1920x1080 scales by 0.1 to 192x108, and
    // one quarter turn swaps that to 108x192. Smaller sources are not enlarged, and a side is at
    // least 1: 10 * 192 / 100000 is about 0.02 and becomes 1, as do 0 and -5.
    struct Case { int w, h, turns; QSize expected; } cases[] = {
        {1920, 1080, 1, {108, 192}}, {160, 90, 0, {160, 90}}, {1920, 1080, 0, {192, 108}},
        {0, -5, 0, {1, 1}},          {100000, 10, 0, {192, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(hoverTileSize(c.w, c.h, c.turns), c.expected) << c.w << "x" << c.h;
}

TEST(TimelineHoverPreview, NativeFlatOpensOnceSeeksAndPublishes) {
    HoverFixture f;
    f.controller.request(flatRequest(1000, 1920, 1080, 1));
    f.idle();
    ASSERT_EQ(f.argumentsOf("openFlatHoverVideo").size(), 1);
    const QVariantMap open = f.argumentsOf("openFlatHoverVideo").first();
    EXPECT_EQ(open.value("width").toInt(), 108);
    EXPECT_EQ(open.value("height").toInt(), 192);
    EXPECT_EQ(open.value("useGpuSurface").toBool(), true);
    EXPECT_EQ(open.value("sourcePath").toString(), "/m/a.mp4");
    ASSERT_EQ(f.argumentsOf("seekHover").size(), 1);
    EXPECT_EQ(f.argumentsOf("seekHover").first().value("sourceTimeMs").toDouble(), 1000);
    EXPECT_FALSE(f.argumentsOf("seekHover").first().contains("toleranceMs"));
    ASSERT_TRUE(f.controller.frame().has_value());
    EXPECT_EQ(f.controller.frame()->textureId, 7);
    EXPECT_EQ(f.controller.frame()->textureWidth, 108);
    EXPECT_EQ(f.controller.frame()->textureHeight, 192);
    EXPECT_EQ(f.controller.frame()->previewRect, QRectF(10, 10, 160, 90));

    // The presented request again (even 0.3 ms off) is dropped, with nothing pending.
    const int dispatches = f.controller.dispatchCount();
    f.controller.request(flatRequest(1000.3, 1920, 1080, 1));
    f.idle();
    EXPECT_EQ(f.controller.dispatchCount(), dispatches);

    // The same source and size reuse the texture: only a seek.
    f.controller.request(flatRequest(2000, 1920, 1080, 1));
    f.idle();
    EXPECT_EQ(f.argumentsOf("openFlatHoverVideo").size(), 1);
    EXPECT_EQ(f.argumentsOf("seekHover").size(), 2);
    // A small source keeps its size.
    f.controller.request(flatRequest(2000, 160, 90));
    f.idle();
    EXPECT_EQ(f.argumentsOf("openFlatHoverVideo").last().value("width").toInt(), 160);
    EXPECT_EQ(f.argumentsOf("openFlatHoverVideo").last().value("height").toInt(), 90);
    EXPECT_TRUE(f.fallbackLog.isEmpty());
    EXPECT_TRUE(f.debugLog.isEmpty());
}

TEST(TimelineHoverPreview, OnlyTheNewestPendingRequestIsServedAtMostEvery16Ms) {
    HoverFixture f;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> seekTimesUs;
    f.host.answers.insert("seekHover", [&](const MethodCall&) {
        seekTimesUs.push_back(clock.nsecsElapsed() / 1000);
        return MethodResult::success();
    });
    f.controller.request(flatRequest(1000));
    // Draining must have ended too: a request sent earlier would just be the pending one of the
    // running drain, and the spacing between two separate drains would go untested.
    ASSERT_TRUE(waitUntil([&] { return seekTimesUs.size() == 1 && !f.controller.isDraining(); }));
    // A request right after a dispatch waits for the rest of the 16 ms.
    f.controller.request(flatRequest(2000));
    ASSERT_TRUE(waitUntil([&] { return seekTimesUs.size() == 2; }));
    // The bound is 15,000 microseconds, 1 ms under the interval, which leaves room for timer
    // rounding.
    EXPECT_GE(seekTimesUs[1] - seekTimesUs[0], 15'000);
    f.idle();

    // While a seek is in flight, newer requests only replace the pending one.
    f.host.hold("seekHover");
    f.controller.request(flatRequest(3000));
    // The seek to 3000 has to be at the host before newer requests arrive; while still pending it
    // could itself be replaced and would then be missing from the list below.
    ASSERT_TRUE(waitUntil([&] { return !f.host.heldReplies.value("seekHover").isEmpty(); }));
    f.controller.request(flatRequest(3100));
    f.controller.request(flatRequest(3200));
    f.controller.request(flatRequest(3300));
    f.host.release("seekHover");  // later seeks are answered at once
    f.idle();
    const auto seeks = f.argumentsOf("seekHover");
    QList<double> times;
    for (const auto& seek : seeks) times.append(seek.value("sourceTimeMs").toDouble());
    EXPECT_EQ(times, (QList<double>{1000, 2000, 3000, 3300}));
    EXPECT_EQ(f.controller.frame()->textureId, 7);
}

TEST(TimelineHoverPreview, FailedFlatOpenSwitchesToTheFallbackPlayer) {
    HoverFixture f;
    // An open overtaken by a newer one is no sign that native preview is broken, so this error
    // code neither disables it nor writes to the debug log.
    f.host.answer("openFlatHoverVideo", MethodResult::error("hover_open_superseded", "newer open"));
    f.controller.request(flatRequest(1000));
    f.idle();
    EXPECT_FALSE(f.controller.nativeFlatDisabled());
    EXPECT_TRUE(f.debugLog.isEmpty());

    f.host.answer("openFlatHoverVideo", MethodResult::error("gpu_unavailable", "no surface"));
    // The fallback player takes whole milliseconds, so 1500.4 reaches it as 1500.
    f.controller.request(flatRequest(1500.4));
    f.idle();
    EXPECT_TRUE(f.controller.nativeFlatDisabled());
    ASSERT_EQ(f.debugLog.size(), 1);
    EXPECT_TRUE(f.debugLog[0].startsWith("Timeline native flat hover preview failed: ")) << f.debugLog[0].toStdString();
    EXPECT_EQ(f.fallbackLog.filter("seek").last(), "seek 1500");
    EXPECT_TRUE(f.fallbackLog.contains("volume 0"));
    EXPECT_TRUE(f.fallbackLog.contains("open /m/a.mp4"));
    ASSERT_TRUE(f.controller.frame().has_value());
    EXPECT_EQ(f.controller.frame()->videoSurface, f.controller.fallbackPlayer()->surface());
    EXPECT_FALSE(f.controller.frame()->textureId.has_value());

    const int opens = f.argumentsOf("openFlatHoverVideo").size();
    f.controller.request(flatRequest(2000));
    f.idle();
    EXPECT_EQ(f.argumentsOf("openFlatHoverVideo").size(), opens);
    EXPECT_EQ(f.fallbackLog.filter("seek").last(), "seek 2000");
    EXPECT_EQ(f.fallbackLog.filter("open").size(), 1);  // the same file stays open

    testkit::awaitTask(f.controller.dispose());
    EXPECT_EQ(f.fallbackLog.last(), "dispose");
    EXPECT_EQ(f.host.methods().last(), "disposeHover");
}

// A spherical hover runs two passes over one open texture. The first goes to the tile's start,
// 2000, with the tile viewport and no tolerance; the second goes to the hovered 2300 with the
// request's own viewport and the 40 ms tolerance. Calibration and viewport go out before the seek
// in both passes.
TEST(TimelineHoverPreview, SphericalTileThenPreciseSeek) {
    HoverFixture f;
    f.controller.request(sphericalRequest(2300, 2000));
    f.idle();
    EXPECT_EQ(f.host.methods(), (QStringList{"openHover", "setHoverCalibration", "setHoverViewport", "seekHover",
                                             "setHoverCalibration", "setHoverViewport", "seekHover"}));
    const auto seeks = f.argumentsOf("seekHover");
    EXPECT_EQ(seeks[0].value("sourceTimeMs").toDouble(), 2000);
    EXPECT_FALSE(seeks[0].contains("toleranceMs"));
    EXPECT_EQ(seeks[1].value("sourceTimeMs").toDouble(), 2300);
    EXPECT_EQ(seeks[1].value("toleranceMs").toDouble(), 40);
    const auto viewports = f.argumentsOf("setHoverViewport");
    EXPECT_EQ(viewports[0].value("yawDeg").toDouble(), 10);
    EXPECT_EQ(viewports[1].value("yawDeg").toDouble(), 20);
    EXPECT_EQ(f.argumentsOf("setHoverCalibration")[0].value("radiusScale").toDouble(), 0.55);
    // The source is opened from its beginning although 2300 is hovered; the seeks do the
    // positioning.
    EXPECT_EQ(f.argumentsOf("openHover")[0].value("sourceInMs").toDouble(), 0);
    EXPECT_EQ(f.presentationWaits, 1);
    ASSERT_TRUE(f.controller.frame().has_value());
    EXPECT_EQ(f.controller.frame()->textureId, 9);
    EXPECT_FALSE(f.controller.frame()->textureWidth.has_value());

    // A new tile whose start is the hovered time (within 0.5 ms): one seek only.
    f.host.calls.clear();
    // 4000.3 and 4000 are 0.3 ms apart, so a second pass would add nothing and is left out.
    // openHover is missing as well, since the source has not changed.
    f.controller.request(sphericalRequest(4000.3, 4000));
    f.idle();
    EXPECT_EQ(f.host.methods(), (QStringList{"setHoverCalibration", "setHoverViewport", "seekHover"}));

    // Without a viewport the preview is cleared.
    auto bare = sphericalRequest(5000, 4000);
    bare.viewport.reset();
    f.controller.request(bare);
    f.idle();
    EXPECT_FALSE(f.controller.frame().has_value());
    EXPECT_TRUE(f.fallbackLog.isEmpty());
}

TEST(TimelineHoverPreview, CancelDuringASeekPublishesNothingAndDisposeIgnoresHostFailure) {
    HoverFixture f;
    f.host.hold("seekHover");
    f.controller.request(flatRequest(1000));
    ASSERT_TRUE(waitUntil([&] { return !f.host.heldReplies.value("seekHover").isEmpty(); }));
    // The seek is already at the host and still completes; cancel makes the controller discard the
    // result when the reply comes.
    f.controller.cancel();
    f.host.release("seekHover");
    f.idle();
    EXPECT_FALSE(f.controller.frame().has_value());
    EXPECT_EQ(f.frameChanges, 0);
    EXPECT_EQ(f.argumentsOf("seekHover").size(), 1);  // the seek itself completed

    // awaitTask passes on an exception from the task, as the libmpv test relies on, so the test
    // fails if the host's error escapes dispose().
    f.host.answer("disposeHover", MethodResult::error("gone", "host is gone"));
    testkit::awaitTask(f.controller.dispose());
    f.controller.request(flatRequest(2000));  // ignored after dispose
    f.idle();
    EXPECT_EQ(f.argumentsOf("seekHover").size(), 1);
}

TEST(TimelineHoverPreview, LibmpvFallbackRendersASeekedFrame) {
    if (!initializeMediaPlayerLayer()) GTEST_SKIP() << "libmpv is not available";
    testkit::ScopedSupportDir support;
    const QString clip = support.filePath("clip.mp4");
    // Four seconds at 10 frames per second, so the seek to 2000 ms below falls well inside the
    // clip. This needs an ffmpeg program on the machine.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=4", "-pix_fmt", "yuv420p", clip}));
    MpvHoverFallbackPlayer player;
    EXPECT_EQ(player.property("video-sync"), "display-vdrop");
    EXPECT_EQ(player.property("interpolation"), "no");
    EXPECT_EQ(player.property("framedrop"), "vo");
    EXPECT_EQ(player.property("hwdec"), "auto-safe");
    testkit::awaitTask(player.setVolume(0));
    testkit::awaitTask(player.open(clip));
    testkit::awaitTask(player.seek(2000));
    ASSERT_TRUE(waitUntil([&] { return !player.surface()->image().isNull(); }));
    const QImage image = player.surface()->image();
    // The surface's picture has its own size: the 320x180 clip appears scaled by 1.2, as 384x216.
    EXPECT_EQ(image.size(), QSize(384, 216));
    EXPECT_EQ(player.property("volume").toDouble(), 0.0);
    image.save(QStringLiteral(KESTROVAN_BINARY_DIR "/hover_fallback_frame.png"));
    // testsrc is colourful: not a single flat colour.
    EXPECT_NE(image.pixelColor(40, 108), image.pixelColor(340, 108));
    // A file that can't be opened must surface as an exception from open(), and the player must
    // still accept dispose() afterwards.
    EXPECT_ANY_THROW(testkit::awaitTask(player.open(support.filePath("missing.mp4"))));
    testkit::awaitTask(player.dispose());
}

}  // namespace
