// Hover frames on the timeline (requests, pacing, clearing, tile geometry, the frame view), the video
// track header thumbnails, and the video clip's context menu.

#include "app/util/background_task.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/timeline_panel/timeline_hover_frames.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_video_clip_menu.h"
#include "app/widgets/timeline_panel/video_track_preview.h"
#include "app/timeline/timeline_filmstrip_painter.h"
#include "engine/engine.h"

#include "tests/support/fake_audio_probe.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::FakeHostChannel;
using testkit::mediaAsset;
using testkit::ProjectStateHarness;
using testkit::videoClip;

using testkit::waitUntil;

using testkit::pinZoom;

// A solid frame the fake host "renders" into the texture it hands out.
struct SolidTexture final : ExternalTexture {
    QImage image;
    explicit SolidTexture(QImage image) : image(std::move(image)) {}
    QImage copyPixelBuffer() override { return image; }
};

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Declaration order matters here. The host is built from the engine's messenger, so the engine
// stands before it, and the panel comes last, so it is destroyed first, while the timers, the
// frame queue and the engine that its environment points to still exist.
struct HoverFixture {
    ProjectStateHarness h;
    testkit::ManualDelayTimers timers;
    // Work the panel hands to afterFrame waits here until runFrames(), so a test can look at the
    // state between a hover event and the step that follows it.
    std::vector<std::function<void()>> frames;
    StudioState studio{nullptr};
    Engine engine;
    FakeHostChannel host{engine.messenger(), QStringLiteral("kestrovan/native_preview")};
    int64_t textureId = 0;
    int controllersMade = 0;
    std::unique_ptr<TimelinePanelState> panel;

    HoverFixture() {
        // Both open calls answer with the id of the same red 192 × 108 texture, so a frame that
        // reaches the screen is recognised by its colour.
        textureId = engine.textureRegistry()->registerTexture(std::make_shared<SolidTexture>(solid({192, 108}, Qt::red)));
        host.answer(QStringLiteral("openFlatHoverVideo"), MethodResult::success(QVariantMap{{"textureId", qint64(textureId)}}));
        host.answer(QStringLiteral("openHover"), MethodResult::success(QVariantMap{{"textureId", qint64(textureId)}}));
        h.bindWorkspace();
    }

    // The result holds raw pointers into this fixture and lambdas that capture it, so a panel
    // built from it must not outlive the fixture. With manualFrames false, afterFrame is left
    // unset and nothing lands in the frames queue.
    TimelinePanelState::Environment environment(bool manualFrames = true) {
        TimelinePanelState::Environment env;
        env.timers = &timers;
        // The clock is read from the manual timers, in microseconds, so delays and time stamps
        // move together: advance(8) also moves nowUs by 8000.
        env.nowUs = [this] { return timers.nowMs * 1000; };
        if (manualFrames) env.afterFrame = [this](std::function<void()> work) { frames.push_back(std::move(work)); };
        env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
        env.messenger = engine.messenger();
        env.textures = engine.textureRegistry();
        // Counting the calls shows when the panel first makes a controller and that it keeps that
        // one. The fallback player factory is passed empty, so these tests rest on the host
        // channel's answers.
        env.makeHoverPreview = [this] {
            ++controllersMade;
            return std::make_unique<TimelineHoverRealtimePreviewController>(engine.messenger(), HoverFallbackPlayerFactory{});
        };
        return env;
    }

    // The zoom is pinned before the panel is built, so its first layout already has the requested
    // scale. The default 0.1 px/ms makes the numbers easy to follow: 1000 ms are 100 px.
    TimelinePanelState& make(double width = 1216, double height = 400, double zoom = 0.1) {
        pinZoom(h.state, zoom);
        panel = std::make_unique<TimelinePanelState>(h.state, &studio, environment());
        panel->setContentOriginGlobalY([] { return std::optional<double>(0.0); });
        panel->setPanelSize(width, height);
        return *panel;
    }

    // Each pass takes the whole batch out first, so work queued by a running callback lands in the
    // next pass and does not change the vector being walked. The clear() puts the moved-from
    // vector into a known empty state. The limit of 20 passes ends the loop even if a step keeps
    // queueing itself; what is left then stays in the queue.
    void runFrames() {
        for (int guard = 0; guard < 20 && !frames.empty(); ++guard) {
            auto pending = std::move(frames);
            frames.clear();
            for (auto& f : pending) f();
        }
    }

    TimelineHoverFrames& hover() { return panel->hoverFrames(); }
    // A hover over the rows at a time (content x at the panel's zoom), and the step after the frame.
    void hoverAt(double timeMs) {
        // The scale comes from the current layout, not from the value given to make(), so the
        // helper still hits the wanted time after a test has zoomed.
        const double px = panel->layout().pxPerMs;
        hover().handleRowsHover(QPointF(xForMs(timeMs, px), 120), px);
        runFrames();
    }
    // Counted at the host, so this tells what really went out, whereas pendingRequest() tells what
    // is still held back.
    int seeks() const { return int(host.callsOf(QStringLiteral("seekHover")).size()); }
    // Needs at least one recorded seek, since it reads the last element of the list. Check seeks()
    // first.
    double lastSeekMs() const {
        return host.callsOf(QStringLiteral("seekHover")).last().arguments.toMap().value("sourceTimeMs").toDouble();
    }
    // Advancing the manual timers does not replace this wait. They release the request from the
    // panel, but the controller then paces itself in real time, and the channel's answers need the
    // event loop before and after that.
    void settle() {
        testkit::settleEvents();
        QTest::qWait(30);  // the controller paces its dispatches by 16 ms of real time
        testkit::settleEvents();
    }
};

// ---- requests ----

TEST(TimelineHoverFrameRequests, FlatAndSphericalFields) {
    ProjectStateHarness h;
    MediaAsset flat = mediaAsset(QStringLiteral("flat"), 1920, 1080);
    // The container's 90 degrees add to the clip's own 90 below, giving 180: two quarter turns,
    // and a width and height that keep their places.
    flat.containerRotation = 90;
    flat.insta360 = Insta360AssetInfo{};
    flat.insta360->lrvProxyPath = QStringLiteral("/media/flat.lrv");
    MediaAsset insv = mediaAsset(QStringLiteral("insv"), 5760, 2880);
    insv.filePath = QStringLiteral("/media/VID_1_00_001.insv");
    insv.insta360 = Insta360AssetInfo{};
    insv.insta360->kind = Insta360SourceKind::sphericalInsv;
    insv.insta360->lrvProxyPath = QStringLiteral("/media/LRV_1.lrv");
    insv.insta360->pairedLensPath = QStringLiteral("/media/VID_1_10_001.insv");
    MediaAsset max = mediaAsset(QStringLiteral("max"), 4096, 1344);
    max.filePath = QStringLiteral("/media/GS010001.360");
    max.spherical = SphericalAssetInfo{};
    max.spherical->kind = SphericalSourceKind::goproMaxRaw;
    Timeline t;
    // The clip starts at 0 and plays the source from 1000 to 5000 ms, so timeline time 2500 is
    // source time 1000 + 2500 = 3500.
    VideoClip rotated = videoClip("f", 0, 1000, 5000, 0, QStringLiteral("flat"));
    rotated.userRotation = 90;
    t.videoClips = {rotated, videoClip("s", 6000, 0, 4000, 0, QStringLiteral("insv")),
                    videoClip("m", 10000, 500, 3500, 0, QStringLiteral("max"))};
    h.load({flat, insv, max}, t);

    NativeSphericalPreviewCalibration studioCalibration;
    // Chosen to differ from the 0.529 expected of flat video, so the checks can tell the studio's
    // calibration from the fixed one.
    studioCalibration.radiusScale = 0.55;
    HoverFrameTile tile;
    tile.previewRect = QRectF(10, 20, 30, 40);
    tile.previewTileRect = QRectF(0, 20, 60, 40);
    // One tile with the spherical fields filled in serves each kind of source. The flat request
    // has to drop both fields and the GoPro one the tolerance, while the rectangles pass through
    // unchanged.
    tile.sphericalSeekToleranceMs = 40;
    tile.sphericalTileStartSourceMs = 1000;

    // Flat: the proxy, the oriented size of 90 + 90 degrees (unswapped), two quarter turns, flat calibration.
    const auto f = hoverFrameRequestAt(h.state, studioCalibration, 2500, tile);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->clipId, "f");
    EXPECT_EQ(f->sourcePath, "/media/flat.lrv");
    EXPECT_DOUBLE_EQ(f->sourceTimeMs, 3500);
    EXPECT_EQ(f->outputWidth, 1920);
    EXPECT_EQ(f->outputHeight, 1080);
    EXPECT_EQ(f->quarterTurns, 2);
    EXPECT_NEAR(f->aspectRatio, 16.0 / 9.0, 1e-9);
    EXPECT_FALSE(f->spherical);
    EXPECT_EQ(f->sphericalSeekToleranceMs, 0);
    EXPECT_FALSE(f->sphericalTileStartSourceMs);
    EXPECT_FALSE(f->viewport);
    EXPECT_FALSE(f->lrvPath);
    EXPECT_EQ(f->calibration, (NativeSphericalPreviewCalibration{0.529, 102, 0.1, -1}));
    EXPECT_EQ(f->previewRect, tile.previewRect);
    EXPECT_EQ(f->previewTileRect, tile.previewTileRect);
    EXPECT_DOUBLE_EQ(f->sourceInMs, 1000);
    EXPECT_DOUBLE_EQ(f->sourceOutMs, 5000);

    // A user rotation alone of 90 degrees swaps the sides.
    MediaAsset upright = mediaAsset(QStringLiteral("flat"), 1920, 1080);
    // This asset has no container rotation and no proxy, so the clip's 90 degrees count alone as
    // one turn, and the source path falls back to the asset's own file.
    EXPECT_EQ(clipQuarterTurns(upright, rotated), 1);
    EXPECT_EQ(hoverSourcePath(upright), "/media/flat.mp4");

    // Insta360 360: full HD at 16/9, the file itself, lens pair and proxy, the studio's calibration.
    const auto s = hoverFrameRequestAt(h.state, studioCalibration, 7000, tile);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->spherical);
    EXPECT_EQ(s->sourcePath, "/media/VID_1_00_001.insv");
    EXPECT_EQ(s->outputWidth, 1920);
    EXPECT_EQ(s->outputHeight, 1080);
    EXPECT_EQ(s->quarterTurns, 0);
    EXPECT_EQ(s->sourceKind, NativeSphericalPreviewSourceKind::originalInsv);
    EXPECT_EQ(s->sphericalSeekToleranceMs, 40);
    EXPECT_EQ(s->sphericalTileStartSourceMs, 1000);
    EXPECT_TRUE(s->tileViewport);
    EXPECT_TRUE(s->viewport);
    EXPECT_EQ(s->lrvPath, "/media/LRV_1.lrv");
    EXPECT_EQ(s->pairedLensPath, "/media/VID_1_10_001.insv");
    EXPECT_EQ(s->calibration, studioCalibration);

    // GoPro MAX raw: no seek tolerance, no paired lens.
    const auto m = hoverFrameRequestAt(h.state, studioCalibration, 11000, tile);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sourceKind, NativeSphericalPreviewSourceKind::goproMaxRaw);
    EXPECT_EQ(m->sphericalSeekToleranceMs, 0);
    EXPECT_FALSE(m->pairedLensPath);
    // Without a tile start there is no tile viewport.
    const auto noTile = hoverFrameRequestAt(h.state, studioCalibration, 11000);
    ASSERT_TRUE(noTile);
    EXPECT_FALSE(noTile->tileViewport);

    // Beyond the clips nothing plays; a clip whose asset has no file asks for nothing.
    EXPECT_FALSE(hoverFrameRequestAt(h.state, studioCalibration, 20000));
    MediaAsset nofile = mediaAsset(QStringLiteral("nofile"));
    // The clip is found at 100 ms, so the missing request comes from the empty file path and not
    // from a miss on the timeline.
    nofile.filePath.clear();
    Timeline onlyNoFile;
    onlyNoFile.videoClips = {videoClip("n", 0, 0, 4000, 0, QStringLiteral("nofile"))};
    h.load({nofile}, onlyNoFile);
    EXPECT_FALSE(hoverFrameRequestAt(h.state, studioCalibration, 100));

    // The pairs fit half a tile step with a ceiling of 100 ms: 120 gives 60, while 250 would give
    // 125 and is held at 100. A zero or negative step gives 0, so a bad step cannot turn into a
    // negative tolerance.
    struct Tolerance {
        double step, expected;
    } tolerances[] = {{1000, 100}, {120, 60}, {250, 100}, {0, 0}, {-40, 0}};
    for (const auto& c : tolerances) EXPECT_DOUBLE_EQ(hoverSeekToleranceMs(c.step), c.expected) << c.step;
}

// ---- pacing ----

TEST(TimelineHoverFrames, FirstRequestAfterTheDwellLaterOnesWithinEightMs) {
    HoverFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 10000)});
    auto& panel = f.make();

    // Each hover event only stores x: the marker moves, the time waits for the frame.
    const double px = panel.layout().pxPerMs;
    // Called directly and not through hoverAt(), which would run the queued frame at once and hide
    // the state in between.
    f.hover().handleRowsHover(QPointF(xForMs(2000, px), 120), px);
    EXPECT_DOUBLE_EQ(*panel.hoverMarkerX.value(), xForMs(2000, px));
    EXPECT_FALSE(panel.hoverMs.value());
    EXPECT_TRUE(f.hover().stepScheduled());
    // Compared with the count after the first event rather than with 1, so other work the panel
    // may have queued does not disturb the check.
    const size_t queued = f.frames.size();
    f.hover().handleRowsHover(QPointF(xForMs(2000, px) + 0.05, 120), px);  // under 0.1 px: the marker stays
    EXPECT_DOUBLE_EQ(*panel.hoverMarkerX.value(), xForMs(2000, px));
    f.hover().handleRowsHover(QPointF(xForMs(3000, px), 120), px);
    EXPECT_EQ(f.frames.size(), queued);  // one step per frame
    // The step reads the x stored last. The pointer passed 2000 and rested at 3000 before the
    // frame, so 2000 is never requested.
    f.runFrames();
    EXPECT_NEAR(*panel.hoverMs.value(), 3000, 1e-6);
    ASSERT_TRUE(f.hover().pendingRequest());
    EXPECT_EQ(f.controllersMade, 0);  // made on first use

    // Nothing leaves before 100 ms after the last hover step.
    f.timers.advance(99);
    EXPECT_EQ(f.controllersMade, 0);
    f.timers.advance(1);
    f.settle();
    EXPECT_TRUE(f.hover().warm());
    ASSERT_EQ(f.seeks(), 1);
    EXPECT_NEAR(f.lastSeekMs(), 3000, 1e-6);
    EXPECT_EQ(f.host.callsOf(QStringLiteral("openFlatHoverVideo")).size(), 1);

    // Warm: the next one leaves 8 ms later.
    f.hoverAt(4000);
    f.timers.advance(7);
    EXPECT_TRUE(f.hover().pendingRequest());
    f.timers.advance(1);
    // The request counts as pending until it is handed to the controller. The seek itself reaches
    // the host later, hence the settle before counting.
    EXPECT_FALSE(f.hover().pendingRequest());
    f.settle();
    ASSERT_EQ(f.seeks(), 2);
    EXPECT_NEAR(f.lastSeekMs(), 4000, 1e-6);

    // A time within 0.5 ms of the shown one changes nothing; the same request starts no new work.
    f.hoverAt(4000.3);
    EXPECT_FALSE(f.hover().pendingRequest());
    const int dispatches = f.hover().controller()->dispatchCount();
    // The sample supplies the same rectangles the hover itself would use, so the direct request
    // below differs from the last one by just 0.2 ms of time.
    const auto sample = f.hover().hoverSampleAt(4000, px);
    ASSERT_TRUE(sample);
    // Asks without a pointer event, so it does not depend on the time check of the hover step. The
    // dispatch count then shows that the request adds no work in the controller either.
    f.hover().requestHoverFrameAt(4000.2, HoverFrameTile{sample->previewRect, sample->previewTileRect, 0, std::nullopt});
    f.timers.advance(8);
    f.settle();
    EXPECT_EQ(f.hover().controller()->dispatchCount(), dispatches);
    EXPECT_EQ(f.seeks(), 2);
    EXPECT_EQ(f.controllersMade, 1);
}

TEST(TimelineHoverFrames, HeaderColumnGapsSplitToolAndGesturesClearIt) {
    HoverFixture f;
    // The clips cover 0 to 4000 and 6000 to 10000, which leaves a gap around the 5000 used below.
    f.h.loadClips({videoClip("a", 0, 0, 4000), videoClip("b", 6000, 0, 4000)});
    auto& panel = f.make(700, 400, 0.1);  // narrower than the content: it scrolls sideways
    auto showFrame = [&](double t) {
        f.hoverAt(t);
        // 100 ms is enough in both states: it covers the first dwell when the hover is cold and
        // the 8 ms when it is warm. The frame itself arrives through the channel, so it is polled
        // for.
        f.timers.advance(100);
        f.settle();
        return waitUntil([&] { return f.hover().controller() && f.hover().controller()->frame(); });
    };
    ASSERT_TRUE(showFrame(1000));

    // A gap: the controller is cancelled (the frame goes), the hover time stays.
    f.hoverAt(5000);
    EXPECT_FALSE(f.hover().controller()->frame());
    EXPECT_NEAR(*panel.hoverMs.value(), 5000, 1e-6);

    // The header column clears time, marker and warmth.
    ASSERT_TRUE(showFrame(1500));
    f.hover().handleRowsHover(QPointF(headerColumnWidth - 1, 120), panel.layout().pxPerMs);
    EXPECT_FALSE(panel.hoverMs.value());
    EXPECT_FALSE(panel.hoverMarkerX.value());
    EXPECT_FALSE(f.hover().warm());
    EXPECT_FALSE(f.hover().controller()->frame());

    // A move, a trim, a scrub, a zoom, a sideways scroll and the split tool each clear at once, also a
    // request still waiting.
    const VideoClip b = f.h.clip("b");
    // Each action runs with a frame on show and a newer request waiting, then its undo restores
    // the panel for the next round. The split tool has to stay last: its undo is empty because the
    // checks after the loop need the tool on, and with it on showFrame() could not succeed.
    struct Case {
        const char* name;
        std::function<void()> act, undo;
    } cases[] = {
        {"move", [&] { panel.beginClipMove(b); }, [&] { panel.cancelClipMove(); }},
        {"trim", [&] { panel.beginClipTrim(b); }, [&] { panel.endOutPointTrim(); }},
        {"scrub", [&] { panel.beginScrub(100); }, [&] { panel.cancelScrub(); }},
        {"zoom", [&] { panel.zoomIn(); }, [&] { pinZoom(f.h.state, 0.1); }},
        {"scroll", [&] { panel.scrollTimelineBy(40); }, [&] { panel.scrollTimelineBy(-40); }},
        {"split tool", [&] { panel.splitToolActive.setValue(true); }, [] {}},
    };
    for (const auto& c : cases) {
        // The index in the array gives each round its own time, 2000, 2100 and so on up to 2500,
        // which stays inside the first clip and apart from the 3000 requested next.
        ASSERT_TRUE(showFrame(2000 + 100 * (&c - cases))) << c.name;
        // The hover is warm now, so this request waits for 8 ms. No time is advanced before act(),
        // which keeps it waiting when the action comes.
        f.hoverAt(3000);
        ASSERT_TRUE(f.hover().pendingRequest()) << c.name;
        c.act();
        EXPECT_FALSE(panel.hoverMs.value()) << c.name;
        EXPECT_FALSE(panel.hoverMarkerX.value()) << c.name;
        EXPECT_FALSE(f.hover().pendingRequest()) << c.name;
        EXPECT_FALSE(f.hover().warm()) << c.name;
        EXPECT_FALSE(f.hover().controller()->frame()) << c.name;
        const int seeks = f.seeks();
        // 200 ms is beyond both the 8 ms and the 100 ms delay, so an unchanged seek count means
        // that the waiting request was dropped and not merely put off.
        f.timers.advance(200);
        f.settle();
        EXPECT_EQ(f.seeks(), seeks) << c.name;
        c.undo();
    }

    // With the split tool on, hovering requests nothing from this path.
    ASSERT_TRUE(panel.splitToolActive.value());
    f.hoverAt(1000);
    EXPECT_FALSE(panel.hoverMs.value());
    EXPECT_FALSE(f.hover().pendingRequest());
    EXPECT_FALSE(f.hover().stepScheduled());
}

TEST(TimelineHoverFrames, DisposalCancelsTimersAndTellsTheHost) {
    HoverFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 4000)});
    f.make();
    f.hoverAt(1000);
    f.timers.advance(100);
    f.settle();
    ASSERT_EQ(f.seeks(), 1);
    // Leaves a warm request on its timer, the one pending timer counted below, so that unmounting
    // has something to cancel.
    f.hoverAt(2000);
    ASSERT_EQ(f.timers.pending(), 1);
    // Unmounting alone must stop the timer, before the state is destroyed. A timer that outlived
    // it would call into a deleted panel.
    f.panel->setMounted(false);
    EXPECT_EQ(f.timers.pending(), 0);
    // Destroying the state is what makes the controller tell the host. The message goes through
    // the channel, so the test waits for it instead of reading it at once.
    f.panel.reset();
    EXPECT_TRUE(waitUntil([&] { return !f.host.callsOf(QStringLiteral("disposeHover")).isEmpty(); }));
    EXPECT_EQ(f.seeks(), 1);
}

// ---- tile geometry ----

TEST(TimelineHoverTiles, WorkedGeometry) {
    HoverFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000)});
    auto& panel = f.make(2400, 400, 0.1);
    const double top = videoRowTop(TimelineLaneStack(), {0}, 0);

    // 0.1 px/ms, 16:9 tiles of 66 px height (117.3 px): 1200 ms steps.
    auto s = f.hover().hoverSampleAt(5000, 0.1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tileStepMs, 1200);
    EXPECT_EQ(s->tileStartSourceMs, 4800);
    // The tile starts 480 px into the strip. The strip begins after 116 px of header, 1 px of
    // border and 2 px of padding, so the left edge is 599.
    EXPECT_NEAR(s->previewTileRect.left(), 480 + 116 + 1 + 2, 1e-9);
    EXPECT_DOUBLE_EQ(s->previewTileRect.top(), top + 3);
    EXPECT_DOUBLE_EQ(s->previewTileRect.width(), 120);
    EXPECT_DOUBLE_EQ(s->previewTileRect.height(), 66);
    EXPECT_EQ(s->previewRect, s->previewTileRect);

    // The last, partly cut tile shows only up to the inner box: 998 − 2 − 2 − 2 = 992 px.
    s = f.hover().hoverSampleAt(9900, 0.1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tileStartSourceMs, 9600);
    EXPECT_NEAR(s->previewRect.right(), 119 + 992, 1e-9);
    EXPECT_LT(s->previewRect.width(), s->previewTileRect.width());

    // Selected: a 2 px border and the 20 px close-button room, so the last 22 px of the box stay free.
    f.h.state.selectVideoClip(QStringLiteral("a"));
    s = f.hover().hoverSampleAt(9990, 0.1);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->previewTileRect.top(), top + 4);
    EXPECT_DOUBLE_EQ(s->previewTileRect.height(), 64);
    EXPECT_NEAR(s->previewRect.right(), 116 + 998 - 22, 1e-9);

    // A clip scrolled half out of view is clipped at the visible edge; a sliver under 4 px shows nothing.
    panel.setPanelSize(800, 400);
    // The second clip starts at 116 + 1000 = 1116 and its first tile spans 1119 to 1239. Scrolling
    // by 1050 puts the visible edge at 1166, so 73 px of that tile remain.
    panel.scrollTimelineBy(1050);
    ASSERT_DOUBLE_EQ(panel.visibleContentLeft(), 1166);
    s = f.hover().hoverSampleAt(10500, 0.1);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->previewTileRect.left(), 1119);
    EXPECT_DOUBLE_EQ(s->previewRect.left(), 1166);
    EXPECT_DOUBLE_EQ(s->previewRect.right(), 1239);
    // The visible edge is now 1237 and the tile ends at 1239, which leaves 2 px, under the 4 px
    // minimum. The time 11190 is 1190 ms into the clip and so still belongs to this first tile.
    panel.scrollTimelineBy(71);
    ASSERT_DOUBLE_EQ(panel.visibleContentLeft(), 1237);
    EXPECT_FALSE(f.hover().hoverSampleAt(11190, 0.1));

    // A pinch zoom makes the tiles as coarse as the filmstrip's (never under 250 ms).
    HoverFixture g;
    g.h.loadClips({videoClip("a", 0, 0, 60000)});
    auto& zoomed = g.make(1216, 400, 1.0);
    // At 1 px/ms the 117.3 px tile is 117.3 ms long and rounds up to a step of 120, below the
    // floor that holds during a pinch.
    ASSERT_EQ(g.hover().hoverSampleAt(500, 1.0)->tileStepMs, 120);
    zoomed.handlePanZoomStart(400);
    zoomed.handlePanZoomUpdate(1.05, 0, 0);
    ASSERT_TRUE(zoomed.pinchZooming());
    // The scale passed in is still 1.0, so the coarser step comes from the pinch being under way
    // and not from the changed zoom.
    EXPECT_GE(g.hover().hoverSampleAt(500, 1.0)->tileStepMs, 250);
    zoomed.handlePanZoomEnd();

    // Nothing in a gap, and nothing for a clip whose inner box is under 4 px.
    EXPECT_FALSE(f.hover().hoverSampleAt(25000, 0.1));
    HoverFixture n;
    n.h.loadClips({videoClip("tiny", 0, 0, 200)});
    // 200 ms at 0.1 px/ms would be 20 px, but the clip's box is 28 px, so very short clips are
    // laid out wider than their time. The selection alone then decides whether room for a tile is
    // left.
    n.make(1216, 400, 0.1);
    EXPECT_TRUE(n.hover().hoverSampleAt(100, 0.1));  // a 28 px box: 28 − 2 − 2 − 2 = 22 px inside
    n.h.state.selectVideoClip(QStringLiteral("tiny"));
    EXPECT_FALSE(n.hover().hoverSampleAt(100, 0.1));  // selected: 28 − 4 − 2 − 20 = 2 px
}

// ---- the frame view ----

TEST(TimelineHoverFrameView, CoverGeometryClippingAndTurns) {
    TimelineHoverRealtimeFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    // The larger of the two scales wins, 100 / 1080, so the height fits exactly and the width
    // becomes 1920 × 100 / 1080 = 177.8 px. Centring it leaves (100 − 177.8) / 2 = −38.9 on the
    // left.
    const QRectF cover = realtimeVideoFrameRect(frame, QSizeF(100, 100));
    EXPECT_NEAR(cover.width(), 177.777, 0.01);
    EXPECT_DOUBLE_EQ(cover.height(), 100);
    EXPECT_NEAR(cover.left(), -38.888, 0.01);
    EXPECT_DOUBLE_EQ(cover.top(), 0);
    frame.width = 0;  // no nominal size: the box's own aspect
    EXPECT_EQ(realtimeVideoFrameRect(frame, QSizeF(120, 60)), QRectF(0, 0, 120, 60));

    // A red texture over a 60 × 40 tile of which only 30 px show: nothing is drawn outside the shown
    // part, and its corners are rounded.
    TextureRegistry registry;
    // Red on the left and blue on the right make a shift or a turn of the picture visible from
    // single pixels.
    QImage halves(40, 20, QImage::Format_ARGB32_Premultiplied);
    halves.fill(Qt::red);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) halves.setPixelColor(x, y, Qt::blue);
    const int64_t id = registry.registerTexture(std::make_shared<SolidTexture>(halves));
    frame.width = 60;
    frame.height = 40;
    frame.textureId = id;
    frame.textureWidth = 40;
    frame.textureHeight = 20;
    frame.previewTileRect = QRectF(10, 10, 60, 40);
    frame.previewRect = QRectF(40, 10, 30, 40);
    QImage canvas(100, 60, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        // The painter has its own block so that it has finished with the canvas before the pixels
        // are read and before the canvas is filled again.
        QPainter painter(&canvas);
        paintHoverFrameView(painter, frame, &registry);
    }
    // The 2:1 picture covers the 3:2 tile: 80 px wide from x 0, so the shown part is its blue half.
    EXPECT_EQ(canvas.pixelColor(20, 30), QColor(Qt::white));  // tile, but not shown
    EXPECT_EQ(canvas.pixelColor(65, 30), QColor(Qt::blue));
    EXPECT_EQ(canvas.pixelColor(42, 30), QColor(Qt::blue));
    EXPECT_EQ(canvas.pixelColor(40, 10), QColor(Qt::white));  // the rounded corner
    EXPECT_EQ(canvas.pixelColor(75, 30), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(5, 30), QColor(Qt::white));  // the cut-off part left of the tile
    // With the whole tile shown, its left part must be red. The picture would start at x 0, so the
    // white pixel at x 5 proves that the tile's edge at 10 cuts it off.
    frame.previewRect = frame.previewTileRect;
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        paintHoverFrameView(painter, frame, &registry);
    }
    EXPECT_EQ(canvas.pixelColor(12, 30), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(5, 30), QColor(Qt::white));

    // A quarter turn puts the left half on top.
    frame.quarterTurns = 1;
    frame.width = 20;
    frame.height = 40;
    frame.previewRect = frame.previewTileRect = QRectF(0, 0, 20, 40);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        paintHoverFrameView(painter, frame, &registry);
    }
    EXPECT_EQ(canvas.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(10, 30), QColor(Qt::blue));

    // No preview rectangle (a split tool request): nothing anywhere.
    frame.previewRect.reset();
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        paintHoverFrameView(painter, frame, &registry);
    }
    EXPECT_EQ(canvas.pixelColor(10, 10), QColor(Qt::white));
}

// Here the widget makes its own panel state, so f.panel stays null, and hover(), hoverAt() and the
// other helpers that go through it must not be used. The widget is declared last so that it goes
// before the fixture whose environment it uses.
struct HoverFramesWidgetFixture {
    testkit::ScopedSupportDir support;
    HoverFixture f;
    std::unique_ptr<TimelinePanel> widget;

    void show(QSize size = {1216, 320}, bool systemTimers = true) {
        auto env = f.environment(false);
        // Without manual timers nothing has to be advanced, so tests that use this widget wait for
        // results with waitUntil().
        if (systemTimers) env.timers = nullptr;
        // Replaces the function that returns null with an empty one, so the widget is not told to
        // go without a filmstrip cache as the bare panels are.
        env.filmstripCache = {};
        widget = std::make_unique<TimelinePanel>(f.h.state, &f.studio, env);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QCoreApplication::processEvents();
    }
    // The layout speaks in track area coordinates, while mouse events and grabbed pictures use the
    // widget's. The result is rounded to whole pixels.
    QPoint at(QPointF trackArea) const { return widget->panelPointForTrackArea(trackArea).toPoint(); }
    void save(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

TEST(TimelineHoverFrameView, PointerRestingOverAClipShowsTheFrameInItsTile) {
    HoverFramesWidgetFixture w;
    w.f.h.loadClips({videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 6000)});
    pinZoom(w.f.h.state, 0.06);
    w.show();
    const auto* a = w.widget->state()->layout().videoClip(QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    const QPoint over = w.at({a->rect.left() + 200, a->rect.top() + 36});
    QTest::mouseMove(w.widget.get(), over);
    // This second move leaves the pointer 201 px into the clip, the spot that the shown rectangle
    // must contain below.
    QTest::mouseMove(w.widget.get(), over + QPoint(1, 0));
    TimelineHoverFrames& hover = w.widget->state()->hoverFrames();
    ASSERT_TRUE(waitUntil([&] { return hover.controller() && hover.controller()->frame(); }));
    const auto rect = hover.controller()->frame()->previewRect;
    ASSERT_TRUE(rect);
    EXPECT_TRUE(rect->contains(QPointF(a->rect.left() + 201, a->rect.top() + 36)));
    QCoreApplication::processEvents();
    const QImage shot = w.widget->grab().toImage();
    // The grabbed image is in device pixels while the panel's points are logical ones. At a ratio
    // of 2, the point (100, 50) is found at (200, 100).
    const double ratio = shot.devicePixelRatio();
    const QPointF centre = w.widget->panelPointForTrackArea(rect->center());
    EXPECT_EQ(shot.pixelColor((centre * ratio).toPoint()), QColor(Qt::red));
    w.save(QStringLiteral("timeline_hover_frame.png"));

    // Over the header column the frame goes.
    QTest::mouseMove(w.widget.get(), QPoint(40, over.y()));
    EXPECT_FALSE(hover.controller()->frame());
    EXPECT_FALSE(w.widget->state()->hoverMs.value());
}

// ---- header thumbnails ----

TEST(TimelineTrackThumbnails, PosterPlaceholderAndNewTrack) {
    QTemporaryDir dir;
    const QString poster = dir.path() + QStringLiteral("/poster.png");
    ASSERT_TRUE(solid({72, 40}, QColor(0, 200, 0)).save(poster));

    // Paints at the 56 × 34 thumbnail size and reads back one pixel. The painter is ended first,
    // so that the drawing is complete when the colour is read.
    auto paintAt = [](auto&& painter, QPoint probe) {
        QImage canvas(56, 34, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        painter.paint(p, QRectF(0, 0, 56, 34));
        p.end();
        return canvas.pixelColor(probe);
    };
    const VideoTrackPreviewPainter withPoster(QStringLiteral("ride.mp4"), poster);
    EXPECT_FALSE(withPoster.image().showsPlaceholder());
    const QColor shown = paintAt(withPoster, {20, 4});
    EXPECT_NEAR(shown.green(), 200, 8);
    EXPECT_LT(shown.red() + shown.blue(), 8);

    // The poster file deleted: the placeholder in the label's colour.
    ASSERT_TRUE(QFile::remove(poster));
    // A new painter is made after the file is gone, with the same label and path as before, so the
    // missing file is the one difference.
    const VideoTrackPreviewPainter deleted(QStringLiteral("ride.mp4"), poster);
    EXPECT_TRUE(deleted.image().showsPlaceholder());
    // The expected colour is looked up from the label through the painter's own palette, so
    // changing the palette's colours does not break the test.
    const QColor start =
        QColor::fromRgba(VideoThumbnailPlaceholderPainter::palette[VideoThumbnailPlaceholderPainter::paletteIndexFor("ride.mp4")]);
    const QColor corner = paintAt(deleted, {3, 3});
    EXPECT_NEAR(corner.red(), start.red(), 24);
    EXPECT_NEAR(corner.green(), start.green(), 24);
    EXPECT_NEAR(corner.blue(), start.blue(), 24);
    EXPECT_TRUE(TimelineVideoImagePainter(QStringLiteral("x"), std::nullopt).showsPlaceholder());
    EXPECT_TRUE(TimelineVideoImagePainter(QStringLiteral("x"), QString()).showsPlaceholder());

    // The new track: a light plus on deep blue.
    const NewVideoTrackPreviewPainter plus;
    EXPECT_EQ(paintAt(plus, {10, 8}), QColor::fromRgba(0xFF082F49));
    // (28, 17) is the centre of the 56 × 34 canvas, where the arms of the plus cross, and (28, 21)
    // lies 4 px lower, still on the upright arm.
    EXPECT_EQ(paintAt(plus, {28, 17}), QColor::fromRgba(0xFFE0F2FE));
    EXPECT_EQ(paintAt(plus, {28, 21}), QColor::fromRgba(0xFFE0F2FE));
}

// ---- the video clip menu ----

// Answers menus with a scripted choice and records what they showed.
struct HoverFramesMenuScript {
    std::vector<std::vector<TimelineMenuEntry>> shown;
    std::vector<QPoint> positions;
    std::optional<QString> answer;
    HoverFramesMenuScript() {
        // The presenter is global and captures this object, so the destructor has to take it out
        // again, and the script must stay where it was built. The coroutine never suspends: it
        // reads the answer when the menu is asked for, so a test sets the answer before it clicks.
        setTimelineMenuPresenter([this](std::vector<TimelineMenuEntry> entries, QPoint at,
                                        TimelineMenuOptions) -> QCoro::Task<std::optional<QString>> {
            shown.push_back(std::move(entries));
            positions.push_back(at);
            co_return answer;
        });
    }
    ~HoverFramesMenuScript() { setTimelineMenuPresenter({}); }
    const TimelineMenuEntry* entry(const QString& value) const {
        for (const auto& e : shown.back())
            if (e.value == value) return &e;
        return nullptr;
    }
};

TEST(TimelineVideoClipMenu, EntriesAndEnableRules) {
    HoverFixture f;
    MediaAsset silent = mediaAsset(QStringLiteral("silent"));
    silent.hasAudioStream = false;
    Timeline t;
    VideoClip first = videoClip("a", 0, 0, 4000);
    // Even a binding with no fields filled in counts, and it switches on both the show and the
    // detach entry.
    first.externalTelemetryBindings.push_back(ExternalTelemetryBinding{});
    t.videoClips = {first, videoClip("b", 4000, 0, 4000), videoClip("c", 8000, 0, 4000, 0, QStringLiteral("silent"))};
    TimelineTransition fade;
    fade.transitionId = QStringLiteral("fade");
    fade.kind = TimelineTransitionKind::fadeIn;
    // A fade in names just an incoming clip, while the cut below names both of its neighbours. The
    // middle clip therefore has a fade to remove at its start and a transition to remove at its
    // end.
    fade.incomingClipId = QStringLiteral("b");
    TimelineTransition cut;
    cut.transitionId = QStringLiteral("cut");
    cut.outgoingClipId = QStringLiteral("b");
    cut.incomingClipId = QStringLiteral("c");
    t.transitions = {fade, cut};
    f.h.load({mediaAsset(QStringLiteral("asset")), silent}, t);
    auto& panel = f.make();

    auto entries = [&](const QString& id) {
        return videoClipMenuEntries(videoClipMenuFacts(f.h.state, panel, f.h.clip(id)));
    };
    const auto a = entries(QStringLiteral("a"));
    ASSERT_EQ(a.size(), 8u);
    const QStringList values{"show_gps", "unlink", "detach_gps", "transition_start_add", "transition_end_add",
                             "fade_in_add", "fade_out_add", "remove"};
    // The actions are matched by position as well as by value, since the later checks pick entries
    // by index.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, values[int(i)]);
    EXPECT_EQ(a[0].text, "Show GPS Source");
    EXPECT_TRUE(a[0].enabled);  // a binding
    EXPECT_TRUE(a[2].enabled);
    EXPECT_EQ(a[1].text, "Unlink Audio");  // unknown audio counts as present
    EXPECT_TRUE(a[1].enabled);
    EXPECT_EQ(a[3].text, "Add cross dissolve at start");
    EXPECT_FALSE(a[3].enabled);  // the first clip of its track
    EXPECT_TRUE(a[4].enabled);
    EXPECT_EQ(a[5].text, "Fade in from black");
    EXPECT_EQ(a[6].text, "Fade out to black");
    EXPECT_EQ(a[7].text, "Remove video");
    EXPECT_EQ(a[7].icon, "delete");

    const auto b = entries(QStringLiteral("b"));
    EXPECT_FALSE(b[0].enabled);
    EXPECT_FALSE(b[2].enabled);
    // The fade in does not take the place of a cross dissolve: the start entry still offers to add
    // one, because a clip stands before this one.
    EXPECT_EQ(b[3].value, "transition_start_add");
    EXPECT_TRUE(b[3].enabled);
    EXPECT_EQ(b[4].value, "transition_end_remove");
    EXPECT_EQ(b[4].text, "Remove transition at end");
    EXPECT_EQ(b[5].value, "fade_in_remove");
    EXPECT_EQ(b[5].text, "Remove fade in");

    const auto c = entries(QStringLiteral("c"));
    EXPECT_EQ(c[1].text, "Unlink Audio (no audio found)");
    EXPECT_FALSE(c[1].enabled);
    EXPECT_EQ(c[3].value, "transition_start_remove");
    EXPECT_FALSE(c[4].enabled);  // the last clip
    // The change is made on a copy and not in the state, so the disabled entry shows that the
    // facts are read from the clip passed in.
    VideoClip unlinked = f.h.clip("b");
    unlinked.linkedAudioEnabled = false;
    EXPECT_FALSE(videoClipMenuEntries(videoClipMenuFacts(f.h.state, panel, unlinked))[1].enabled);
}

TEST(TimelineVideoClipMenu, SecondaryClickOpensItAndChoicesAct) {
    HoverFramesWidgetFixture w;
    // The probe decides which files have audio, so the unlink choices below do not need real
    // media.
    testkit::FakeAudioProbe probe;
    w.f.h.state.audioProbe = probe.function();
    GpsAsset gps;
    gps.assetId = QStringLiteral("gps");
    gps.filePath = QStringLiteral("/tracks/ride.gpx");
    Project project;
    project.projectId = QStringLiteral("project");
    project.assets = {mediaAsset(QStringLiteral("asset")), mediaAsset(QStringLiteral("loud"))};
    project.gpsAssets = {gps};
    VideoClip a = videoClip("a", 0, 0, 4000);
    ExternalTelemetryBinding binding;
    binding.gpsAssetId = QStringLiteral("gps");
    binding.videoSourceInMs = 0;
    binding.videoSourceOutMs = 4000;
    binding.gpsSourceInMs = 0;
    binding.gpsSourceOutMs = 4000;
    a.externalTelemetryBindings = {binding};
    // The two 80 ms clips touch at 4080, so they are neighbours that could take a transition if
    // they were longer.
    project.timeline.videoClips = {a, videoClip("b", 4000, 0, 80), videoClip("c", 4080, 0, 80), videoClip("d", 6000, 0, 4000, 0, QStringLiteral("loud"))};
    w.f.h.state.loadProject(project);
    pinZoom(w.f.h.state, 0.06);
    w.show();
    HoverFramesMenuScript menu;
    // The layout is looked up afresh on each call, since earlier choices may have changed it. The
    // click lands 4 px inside the clip's box, and the count must grow by exactly one menu. The
    // settle at the end lets the chosen action run before the caller checks its result.
    auto rightClick = [&](const QString& id, std::optional<QString> choice) {
        menu.answer = std::move(choice);
        const auto* box = w.widget->state()->layout().videoClip(id);
        EXPECT_NE(box, nullptr) << id.toStdString();
        if (!box) return;
        const size_t before = menu.shown.size();
        QTest::mouseClick(w.widget.get(), Qt::RightButton, {}, w.at({box->rect.left() + 4, box->rect.top() + 36}));
        EXPECT_TRUE(waitUntil([&] { return menu.shown.size() == before + 1; })) << id.toStdString();
        testkit::settleEvents();
    };

    // A secondary click selects the clip and shows its eight entries at the pointer; closing does nothing.
    rightClick(QStringLiteral("d"), std::nullopt);
    EXPECT_EQ(w.f.h.state.selectedClipId(), "d");
    ASSERT_EQ(menu.shown.back().size(), 8u);
    EXPECT_EQ(w.f.h.state.timeline().videoClips.size(), 4u);

    // Fade in: added and selected.
    rightClick(QStringLiteral("d"), QStringLiteral("fade_in_add"));
    // The same lookup with true finds the fade after adding it and must find nothing once it is
    // removed.
    const auto fadeIn = w.widget->state()->clipFade(w.f.h.clip("d"), true);
    ASSERT_TRUE(fadeIn);
    EXPECT_EQ(w.f.h.state.selectedTransitionId(), fadeIn->transitionId);
    rightClick(QStringLiteral("d"), QStringLiteral("fade_in_remove"));
    EXPECT_FALSE(w.widget->state()->clipFade(w.f.h.clip("d"), true));

    // Two 80 ms clips are too short for a cross dissolve.
    rightClick(QStringLiteral("c"), QStringLiteral("transition_start_add"));
    ASSERT_NE(MessageBar::current(w.widget.get()), nullptr);
    EXPECT_EQ(MessageBar::current(w.widget.get())->text(), kTransitionTooShortMessage);
    // The list is empty only because the fade added above was removed again, so the order of these
    // steps matters.
    EXPECT_TRUE(w.f.h.state.timeline().transitions.empty());

    // Unlinking a clip without audio says so; with audio the audio panel opens.
    rightClick(QStringLiteral("a"), QStringLiteral("unlink"));
    // The bar may still show the message about the short clips, and the probe's answer can come
    // later, so the wait compares the text and not just the presence of a bar.
    EXPECT_TRUE(waitUntil([&] {
        auto* bar = MessageBar::current(w.widget.get());
        return bar && bar->text() == kNoAudioStreamMessage;
    }));
    EXPECT_TRUE(w.f.h.clip("a").linkedAudioEnabled);
    // Registered after the first unlink, for the file of the other asset, so the same menu choice
    // now takes the path with audio.
    probe.give(QStringLiteral("/media/loud.mp4"), 60000);
    rightClick(QStringLiteral("d"), QStringLiteral("unlink"));
    EXPECT_TRUE(waitUntil([&] { return w.f.studio.rightPanel() == QStringLiteral("audio"); }));
    EXPECT_FALSE(w.f.h.clip("d").linkedAudioEnabled);

    // Detaching GPS makes a staging clip and says so.
    rightClick(QStringLiteral("a"), QStringLiteral("detach_gps"));
    EXPECT_EQ(w.f.h.state.timeline().gpsStagingClips.size(), 1u);
    // The binding moves: it leaves the clip as the staging clip appears, so the GPS section is not
    // used in two places.
    EXPECT_TRUE(w.f.h.clip("a").externalTelemetryBindings.empty());
    EXPECT_EQ(MessageBar::current(w.widget.get())->text(), kGpsDetachedMessage);

    // Remove goes through the workspace.
    rightClick(QStringLiteral("d"), QStringLiteral("remove"));
    EXPECT_EQ(w.f.h.state.videoClipById(QStringLiteral("d")), nullptr);
}

TEST(TimelineVideoClipMenu, ChoiceAfterThePanelWentAwayDoesNothing) {
    HoverFramesWidgetFixture w;
    w.f.h.loadClips({videoClip("a", 0, 0, 4000)});
    w.show();
    // A menu that answers only when the test says so.
    std::optional<QString> answer;
    bool answered = false;
    bool asked = false;
    // The lambda captures this test's locals by reference and stays suspended between 5 ms sleeps.
    // The presenter and the locals must therefore live until the loop has ended.
    setTimelineMenuPresenter([&](std::vector<TimelineMenuEntry>, QPoint, TimelineMenuOptions) -> QCoro::Task<std::optional<QString>> {
        asked = true;
        while (!answered) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return answer;
    });
    runInBackground(showVideoClipMenu(w.widget->layerContext(), w.f.h.clip("a"), QPoint(10, 10)), "Showing the menu");
    // The menu has to be open before the widget goes, otherwise the test would not cover a choice
    // that arrives too late.
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    w.widget.reset();
    // The text is stored before the flag that ends the loop, so the coroutine cannot return
    // without it.
    answer = QStringLiteral("remove");
    answered = true;
    // 30 ms spans several 5 ms polls. The coroutine can thus return its answer and the menu code
    // can act on it before the presenter is taken out.
    QTest::qWait(30);
    setTimelineMenuPresenter({});
    // The state outlives the panel, so a late removal would show here as a missing clip.
    EXPECT_NE(w.f.h.state.videoClipById(QStringLiteral("a")), nullptr);
}

}  // namespace
}  // namespace kestrovan
