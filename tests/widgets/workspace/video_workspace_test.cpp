/*
 * Drives the video preview stage through real widgets: a project is loaded, the event loop turns
 * until the stage has picked a surface, and then geometry, state and grabbed pixels are checked.
 * One fixture puts the studio shell over the real libmpv player, the other over an in-process
 * engine whose hosts are scripted or real; the 360 test works on the workspace state alone,
 * without a shell. Clips enter through ProjectState, and the surface follows from them. Results
 * arrive by events, so checks come after awaitTask, waitUntil or a fixed settling time.
 * Screenshots are written for people to look at and are not compared.
 */
#include "app/widgets/workspace/video_workspace.h"

#include "app/export/export_controller.h"
#include "app/player/media_player_layer.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/widgets/common/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/state/update_state.h"
#include "app/models/clip_framing.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/shell/icon_rail.h"
#include "app/widgets/shell/studio_shell.h"
#include "tests/support/await_task.h"
#include "tests/support/qt_printers.h"
#include "tests/support/fake_program.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_preview_player.h"
#include "engine/engine.h"
#include "host/native/native_preview_bridge.h"
#include "host/composition/composition_preview_bridge.h"
#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/stored_colour_clip.h"
#include "engine/texture_view.h"
#include "tests/support/wait_until.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kestrovan;

namespace {

using testkit::waitUntil;

// Turns the event loop for a fixed time, for cases with no condition to wait on, such as layout
// and late paints. The deadline is read between rounds of up to 10 ms, so the call can run
// slightly over.
void settleVideoWorkspace(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds the path for a saved picture and makes the folder first, because QImage and QPixmap do
// not create missing folders on save. mkpath also succeeds when the folder already exists, so each
// call can repeat it.
QString screenshotPath(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/video_workspace";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

TEST(PreviewVideoView, CropLayoutFillsTheStageWithTheCropRectangle) {
    // The crop keeps half of each side, so the whole picture must be twice the stage: 1600 / 0.5 =
    // 3200 by 900 / 0.5 = 1800. The crop's corner at a quarter, 800 by 450, then has to land on
    // the stage's origin, hence the negative offset.
    const QRectF r = PreviewVideoView::cropLayoutRect({1600, 900}, 16.0 / 9.0, FractionRect::fromEdges(0.25, 0.25, 0.75, 0.75));
    EXPECT_EQ(r, QRectF(-800, -450, 3200, 1800));
    // The whole frame on a narrower stage: cover, centred on the excess.
    const QRectF whole = PreviewVideoView::cropLayoutRect({900, 900}, 16.0 / 9.0, FractionRect{});
    // Height decides here: 900 high at 16:9 is 1600 wide, 700 more than the stage, so 350 hangs
    // over on each side.
    EXPECT_DOUBLE_EQ(whole.height(), 900);
    EXPECT_DOUBLE_EQ(whole.width(), 1600);
    EXPECT_DOUBLE_EQ(whole.x(), -350);
    // Contain works the other way round: the full width of 1600 gives a height of 900, and the 300
    // left over is split into 150 above and below.
    EXPECT_EQ(PreviewVideoView::containRect({1600, 1200}, 16.0 / 9.0), QRectF(0, 150, 1600, 900));
}

// The studio shell in a window, with the real libmpv player (no sound) and ffmpeg-made clips: one
// upright and one stored turned by 90 degrees.
struct WorkspaceInShell {
    // The order matters: the window manager flag and the registry's factory are set before the
    // shell is built from them, and the window is attached before makeStudioShell receives the
    // manager. The closing settle lets the first layout and show events run before a test reads
    // sizes.
    WorkspaceInShell() {
        setWindowManagerReady(true);
        registry.setCreate<OverlayExportController>([this] { return new OverlayExportController(&analytics, &processes, false); });
        VideoWorkspaceState::Services services;
        // mpv's null audio output lets the real player run on a machine without a sound device.
        services.makePlayer = MpvPreviewPlayer::factory({{"ao", "null"}});
        services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
        window = new QWidget();
        windows.attach(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The services are moved into the shell, so this local must not be used afterwards.
        // Changes to the player or decoding choice belong above this call.
        shell = makeStudioShell(registry, windows, processes, window, std::move(services));
        // Adding the shell to the layout makes it a child of the window, which then owns it; the
        // shell member is only a plain pointer to it.
        layout->addWidget(shell);
        window->resize(1400, 900);
        window->show();
        settleVideoWorkspace(50);
    }
    ~WorkspaceInShell() {
        // The window goes first, taking the shell with it, while the registry, window manager and
        // subprocess registry it was built from are still alive. Left to the members' own
        // destruction it would not be deleted at all, since QPointer does not own.
        delete window;
        setWindowManagerReady(false);
    }
    // These shortcuts reach through the shell, so they hold only while the window exists.
    VideoWorkspaceState& state() { return shell->workspace()->state(); }
    PreviewVideoView* view() { return shell->workspace()->videoView(); }
    ProjectState& project() { return registry.lookup<ProjectState>(); }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    UpdateState updates{&analytics};
    AppMenuState menu;
    SubprocessRegistry processes;
    WindowManager windows;
    // Declared after the analytics, update and menu states whose addresses it takes, so that they
    // are built before it and destroyed after it. Moving it above them would break that.
    SharedStateRegistry registry{&analytics, &updates, &menu};
    QPointer<QWidget> window;
    StudioShell* shell = nullptr;
};

TEST(VideoWorkspace, ShowsTheTimelinesClipsAndTurnsTheStageAcrossACut) {
    if (!initializeMediaPlayerLayer()) GTEST_SKIP() << "libmpv is not available";
    WorkspaceInShell w;
    const QString upright = w.support.filePath("upright.mp4");
    const QString source = w.support.filePath("source.mp4");
    const QString turned = w.support.filePath("turned.mp4");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "3", "-pix_fmt", "yuv420p", upright}));
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "smptebars=size=320x180:rate=25", "-t", "3", "-pix_fmt", "yuv420p", source}));
    // The stream copy leaves the stored pixels at 320 by 180 and unturned; the turn exists only as
    // metadata in the container.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-i", source, "-c", "copy", "-metadata:s:v:0", "rotate=270", turned}));  // ffmpeg turns counterclockwise: 90 clockwise

    MediaAsset a = testkit::mediaAsset("upright", 320, 180, 3000);
    a.filePath = upright;
    MediaAsset b = testkit::mediaAsset("turned", 320, 180, 3000);
    b.filePath = turned;
    // The asset carries the turn as well, in clockwise degrees. 90 degrees is one quarter turn,
    // which is the value expected from stageQuarterTurns after the cut.
    b.containerRotation = 90;
    Project p;
    p.projectId = "p";
    p.assets = {a, b};
    // The cut lies at 2000 ms on the timeline, so the later seek to 2500 lands 500 ms inside the
    // turned clip.
    p.timeline.videoClips = {testkit::videoClip("c1", 0, 0, 2000, 0, "upright"), testkit::videoClip("c2", 2000, 500, 2500, 0, "turned")};
    // Both clips get the same centred crop of half the width and half the height, so the layout
    // sums below use the factor 0.5 for either.
    for (VideoClip& c : p.timeline.videoClips) c.framing = ClipFraming{ClipFrameMode::crop, FractionRect::fromEdges(0.25, 0.25, 0.75, 0.75)};
    w.project().loadProject(p);
    testkit::awaitTask(w.project().reloadProjectMedia());
    ASSERT_EQ(w.state().currentClipId(), QString("c1"));

    // The cast is unchecked and is right only because the fixture's makePlayer is
    // MpvPreviewPlayer's own factory. With another factory in the services this would be undefined
    // behaviour.
    auto* player = static_cast<MpvPreviewPlayer*>(w.state().player());
    // A frame rendered by the player is not yet on screen, so the wait asks for a paint of the
    // view as well.
    ASSERT_TRUE(waitUntil([&] { return player->framesRendered() > 0 && w.view()->paints() > 0; }));
    // The thumbnails arrive through the pump; the turned clip's is its poster.
    ASSERT_TRUE(waitUntil([&] { return w.project().assetById("turned")->thumbnailPath.has_value(); }));

    // The crop layout follows the stage: a side panel narrows the centre column, then the window shrinks.
    const double wideView = w.view()->width();
    const int wideStage = w.shell->workspace()->stageSpace().width();
    const QRectF widePicture = w.view()->pictureRect(w.view()->size());
    EXPECT_DOUBLE_EQ(widePicture.width(), 2 * wideView) << "the middle half of the picture fills the stage's width";
    QTest::mouseClick(w.shell->iconRail()->entry("Gauges"), Qt::LeftButton);
    // The strip is polled until it reaches its full width, because the stage is measured against
    // that final width just below.
    ASSERT_TRUE(waitUntil([&] { return w.shell->leftStrip()->width() == int(StudioShell::leftPanelWidth); }));
    settleVideoWorkspace(50);
    EXPECT_EQ(w.shell->workspace()->stageSpace().width(), wideStage - StudioShell::leftPanelWidth);
    w.window->resize(1300, 800);
    settleVideoWorkspace(100);
    const QSizeF stage = w.view()->size();
    const QRectF picture = w.view()->pictureRect(stage);
    // This is the height of the whole picture in stage pixels. The crop is 0.5 high and 0.5 * 16/9
    // wide in units of that height, and the larger ratio wins so that the crop covers the stage.
    // For a stage of 800 by 400 the ratios are 900 and 800, so the picture is 1600 by 900 and its
    // crop, 800 by 450, hangs over in height.
    const double scale = std::max(stage.width() / (0.5 * 16.0 / 9.0), stage.height() / 0.5);
    EXPECT_NEAR(picture.width(), 16.0 / 9.0 * scale, 1e-6);
    EXPECT_NEAR(picture.height(), scale, 1e-6);
    ASSERT_TRUE(waitUntil([&] { return !w.shell->workspace()->grab().toImage().isNull(); }));
    const QImage before = w.view()->grab().toImage();
    before.save(screenshotPath("1-upright-clip"));
    const QColor centre = before.pixelColor(before.width() / 2, before.height() / 2);
    EXPECT_NE(centre, QColor(Qt::black)) << "the player's picture is shown";

    // Across the cut: the poster covers the picture, then the turned clip shows turned.
    bool sawPoster = false;
    QImage during;
    // Connected before the seek, since the poster is expected to appear while the seek is still
    // being awaited. The view is the context object, so the connection ends with it.
    QObject::connect(&w.state(), &VideoWorkspaceState::changed, w.view(), [&] {
        // Only the first sighting counts; later change signals must not schedule further grabs.
        if (sawPoster || !w.view()->showsPoster()) return;
        sawPoster = true;
        // Grabbed once the switch's changes have settled, as the next paint shows them.
        QTimer::singleShot(0, w.view(), [&] {
            // The poster may have gone by the time the timer fires. Then the image stays null and
            // the check after the seek reports it, instead of a picture of the wrong moment being
            // kept.
            if (w.view()->showsPoster()) during = w.view()->grab().toImage();
        });
    });
    testkit::awaitTask(w.project().seekPreview(2500));
    ASSERT_EQ(w.state().currentClipId(), QString("c2"));
    EXPECT_TRUE(sawPoster);
    ASSERT_FALSE(during.isNull()) << "the poster was still up on the next paint";
    during.save(screenshotPath("2-switching-poster"));
    // The switch stays pending beyond the seek's own end, so the turn is read only once the flag
    // has cleared.
    ASSERT_TRUE(waitUntil([&] { return !w.state().visualSwitch().pending; }, 2000));
    EXPECT_EQ(w.state().stageQuarterTurns(), 1);
    settleVideoWorkspace(300);
    const QImage after = w.view()->grab().toImage();
    after.save(screenshotPath("3-turned-clip"));
    EXPECT_NE(after.pixelColor(after.width() / 2, after.height() / 2), QColor(Qt::black));
}

// ---- The stage's surfaces in the shell

// A texture of one colour, as a host fills it.
class SolidTexture final : public ExternalTexture {
public:
    explicit SolidTexture(QColor colour) : image_(320, 180, QImage::Format_ARGB32) { image_.fill(colour); }
    // QImage shares its pixels implicitly, so handing it out by value copies no pixel data until
    // someone writes to it.
    QImage copyPixelBuffer() override { return image_; }

private:
    QImage image_;
};

// The shell over an in-process engine with hosts played by the test: a composition host that opens
// a session on a solid texture, and a native host without 360 support on this machine's GPU.
struct StageInShell {
    // Selects who answers on the composition side: nobody, a scripted channel with a solid
    // texture, or the real bridge. The native 360 channel is scripted in all three cases.
    enum class Composition { none, fake, host };
    explicit StageInShell(Composition kind) {
        const bool compositionHost = kind == Composition::fake;
        if (kind == Composition::host) {
            CompositionPreviewBridge::Options options;
            // The session then keeps time by the host's clock, which the playback test relies on
            // to move the playhead without sound.
            options.session.forceHostTimeClock = true;
            bridge = std::make_unique<CompositionPreviewBridge>(engine.messenger(), engine.textureRegistry(), options);
        }
        setWindowManagerReady(true);
        registry.setCreate<OverlayExportController>([this] { return new OverlayExportController(&analytics, &processes, false); });
        if (compositionHost) {
            // Both channels are in place before the shell gets the messenger, so a question asked
            // while the shell is being built already finds its answer.
            composition = std::make_unique<testkit::FakeHostChannel>(engine.messenger(), "kestrovan/composition_preview");
            composition->answer("capabilities", MethodResult::success(QVariantMap{{"supportsFlat", true}}));
            // Runs when the stage opens a session, not here. It keeps the id of the texture it
            // registers, so a test can check that the view shows that very one; a second open
            // would replace the id.
            composition->answers.insert("open", [this](const MethodCall&) {
                textureId = engine.textureRegistry()->registerTexture(std::make_shared<SolidTexture>(QColor(0x20, 0xA0, 0x60)));
                // The cast picks an exact QVariant type: int64_t is long on some platforms, while
                // qint64 is long long.
                return MethodResult::success(QVariantMap{{"sessionId", 1}, {"textureId", qint64(textureId)}});
            });
        }
        native = std::make_unique<testkit::FakeHostChannel>(engine.messenger(), "kestrovan/native_preview");
        native->answer("capabilities", MethodResult::success(QVariantMap{{"backend", "nativeGpu"}, {"prototype", false}}));
        // The capabilities promise a working backend and only the open fails. That brings the
        // stage to the failure path for a clip, not to the one for a machine without native
        // support.
        native->answer("open", MethodResult::error("missing_back_lens", "Native Insta360 preview could not decode both lens streams."));
        VideoWorkspaceState::Services services;
        services.messenger = engine.messenger();
        services.textures = engine.textureRegistry();
        services.makePlayer = [] { return std::unique_ptr<PreviewPlayer>(std::make_unique<testkit::FakePreviewPlayer>()); };
        // An empty pointer means that no timeline audio player exists in these tests.
        services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
        services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
        services.printLine = [](const QString&) {};
        window = new QWidget();
        windows.attach(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        shell = makeStudioShell(registry, windows, processes, window, std::move(services));
        layout->addWidget(shell);
        window->resize(1400, 900);
        window->show();
        settleVideoWorkspace(50);
    }
    ~StageInShell() {
        delete window;
        setWindowManagerReady(false);
    }
    VideoWorkspace* workspace() { return shell->workspace(); }
    ProjectState& project() { return registry.lookup<ProjectState>(); }

    // "Imports" one clip by loading a project that holds it, as the import flow leaves the state.
    void importClip(MediaAsset asset) {
        QFile file(asset.filePath);
        file.open(QIODevice::WriteOnly);
        // One byte makes the path exist but cannot be decoded, so this helper suits the scripted
        // hosts and the fake player, not the real composition host.
        file.write("x");
        file.close();
        Project p;
        p.projectId = "p";
        p.assets = {asset};
        p.timeline.videoClips = {testkit::videoClip("c1", 0, 0, 3000, 0, asset.assetId)};
        project().loadProject(p);
        testkit::awaitTask(project().reloadProjectMedia());
    }

    // Declared first and so destroyed last, after the bridge and the fake channels that were given
    // its messenger and texture registry.
    Engine engine;
    std::unique_ptr<CompositionPreviewBridge> bridge;
    std::unique_ptr<testkit::FakeHostChannel> composition, native;
    int64_t textureId = 0;
    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    UpdateState updates{&analytics};
    AppMenuState menu;
    SubprocessRegistry processes;
    WindowManager windows;
    SharedStateRegistry registry{&analytics, &updates, &menu};
    QPointer<QWidget> window;
    StudioShell* shell = nullptr;
};

TEST(VideoWorkspace, TheEmptyStageOpensThePickerThenShowsTheCompositionThroughATimelineResize) {
    StageInShell w(StageInShell::Composition::fake);
    int picks = 0;
    // Replaces the real file dialog, which would block the test, with a counter.
    w.workspace()->state().openVideoPicker = [&] { ++picks; };
    ASSERT_TRUE(waitUntil([&] { return w.workspace()->surface().kind == StageSurfaceKind::emptyCard; }));
    PreviewStageMessage* card = w.workspace()->stageMessage();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->title(), "Upload a video to preview telemetry overlays.");
    EXPECT_EQ(card->detail(), "You can still enable overlays and drag them into this canvas now.");
    // Clicked where a user clicks: through whatever the stage lays over the card.
    const QPoint centre = card->mapTo(w.window.data(), card->rect().center());
    // Asking the window for the child at this point finds the widget that would really get the
    // click. Clicking the card directly would pass even if a layer above it swallowed the mouse.
    QWidget* hit = w.window->childAt(centre);
    ASSERT_NE(hit, nullptr);
    // The click position must be in the coordinates of the widget that was hit, which need not be
    // the card.
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(w.window.data(), centre));
    EXPECT_EQ(picks, 1);
    w.workspace()->grab().save(screenshotPath("4-empty-card"));

    MediaAsset asset = testkit::mediaAsset("flat", 1280, 720, 3000);
    asset.filePath = w.support.filePath("flat.mp4");
    w.importClip(asset);
    ASSERT_TRUE(waitUntil([&] { return w.workspace()->surface().kind == StageSurfaceKind::composition; }, 5000));
    TextureView* view = w.workspace()->textureView();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->textureId(), w.textureId);
    settleVideoWorkspace(50);
    // The composition's picture itself; on the stage the frame's shading lies over it.
    w.workspace()->grab().save(screenshotPath("5-composed-stage"));
    QImage composed = view->grab().toImage();
    EXPECT_EQ(composed.pixelColor(composed.width() / 2, composed.height() / 2), QColor(0x20, 0xA0, 0x60));

    // Dragging the timeline's handle re-lays the stage; the texture stays.
    TimelineResizeHandle* handle = w.shell->resizeHandle();
    ASSERT_EQ(handle->objectName(), "timeline-resize-handle");
    const int heightBefore = w.workspace()->height();
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Six moves of 20 pixels end 120 above the grip, the same point at which the button is
    // released below. sendEvent delivers each move at once without turning the event loop, so
    // posted layout work waits for the settle after the release.
    for (int step = 1; step <= 6; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(grip.x(), grip.y() - 20 * step), handle->mapToGlobal(QPointF(grip.x(), grip.y() - 20 * step)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &move);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 120));
    settleVideoWorkspace(100);
    EXPECT_LT(w.workspace()->height(), heightBefore) << "the timeline grew";
    EXPECT_EQ(w.workspace()->surface().kind, StageSurfaceKind::composition);
    EXPECT_EQ(view->textureId(), w.textureId);
    // The frame may lie on fractions of a pixel while widgets cannot, so the view takes the
    // smallest whole rectangle around it. An edge pair of 10.4 and 20.2 becomes 10 and 21.
    EXPECT_EQ(view->geometry(), w.workspace()->frameRect().toAlignedRect()) << "the texture follows the stage's frame";
    w.workspace()->grab().save(screenshotPath("6-composed-stage-after-resize"));
    composed = view->grab().toImage();
    EXPECT_EQ(composed.pixelColor(composed.width() / 2, composed.height() / 2), QColor(0x20, 0xA0, 0x60));
}

TEST(VideoWorkspace, A360ClipWhoseNativeOpenFailsShowsTheUnavailablePanel) {
    StageInShell w(StageInShell::Composition::none);
    MediaAsset asset = testkit::mediaAsset("dual", 2880, 1440, 3000);
    asset.filePath = w.support.filePath("dual.insv");
    SphericalAssetInfo info;
    info.kind = SphericalSourceKind::insta360DualFisheye;
    asset.spherical = info;
    // Waits for the host's capabilities before importing, so the clip meets a known backend and
    // the stage's answer comes from the failed open.
    ASSERT_TRUE(waitUntil([&] { return w.workspace()->state().nativeCapabilitiesLoaded(); }));
    w.importClip(asset);
    ASSERT_TRUE(waitUntil([&] { return w.workspace()->surface().kind == StageSurfaceKind::statusPanel; }, 5000));
    PreviewStageMessage* panel = w.workspace()->stageMessage();
    EXPECT_EQ(panel->title(), "360 preview unavailable");
    EXPECT_EQ(panel->detail(), "Kestrovan could not open native preview for this 360 video.");
    // The failure is recorded under the asset's id, not the clip's.
    EXPECT_TRUE(w.workspace()->state().nativeFailedAssetIds().contains("dual"));
    settleVideoWorkspace(50);
    w.workspace()->grab().save(screenshotPath("7-360-preview-unavailable"));
    const QImage shot = panel->grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::black));
}

// ---- The native 360 preview against the host's own service

int brightPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (qGray(image.pixel(x, y)) > 24) ++count;
    return count;
}

TEST(VideoWorkspace, TheHostsNativePreviewShows360ClipsOfEveryKind) {
    struct Case {
        QString file;
        SphericalSourceKind kind;
    };
    testkit::ScopedSupportDir support;
    // The files are made once and shared, while each case below gets its own engine, bridge and
    // state, so nothing opened for one kind carries over to the next.
    testkit::SphericalPreviewFixtures fixtures(support.path());
    ASSERT_TRUE(fixtures.makeEquirectangular("equirect.mp4"));
    ASSERT_TRUE(fixtures.makeLensPair("dual.insv"));
    ASSERT_TRUE(fixtures.makeEacPair("max.360", 2));
    for (const Case& c : {Case{"equirect.mp4", SphericalSourceKind::stitchedEquirectangular},
                          Case{"dual.insv", SphericalSourceKind::insta360DualFisheye},
                          Case{"max.360", SphericalSourceKind::goproMaxRaw}}) {
        SCOPED_TRACE(c.file.toStdString());
        Engine engine;
        NativePreviewBridge bridge(engine.messenger(), engine.textureRegistry());
        testkit::RecordingAnalytics analytics;
        StudioState studio(&analytics);
        TelemetryState telemetry(&analytics);
        ProjectState project(&analytics, &telemetry);
        VideoWorkspaceState::Services services;
        services.messenger = engine.messenger();
        services.textures = engine.textureRegistry();
        services.makePlayer = [] { return std::unique_ptr<PreviewPlayer>(std::make_unique<testkit::FakePreviewPlayer>()); };
        services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
        services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
        QStringList traces;
        services.debugTrace = [&](const QString& line) { traces << line; };
        // Declared after everything its callbacks refer to, so it is destroyed first: the trace
        // line writes to the local list and the dependencies point at the local states.
        VideoWorkspaceState state(std::move(services), [&] {
            VideoWorkspaceState::Dependencies d;
            d.studio = &studio;
            d.telemetry = &telemetry;
            d.project = &project;
            return d;
        });
        ASSERT_TRUE(waitUntil([&] { return state.nativeCapabilitiesLoaded(); }));
        // Stops here if the GPU backend is missing, instead of letting the later waits run out
        // without a clear reason.
        ASSERT_EQ(state.nativeCapabilities().backend, NativePreviewBackendKind::nativeGpu);

        MediaAsset asset = testkit::mediaAsset("s", 512, 256, 2000);
        asset.filePath = fixtures.path(c.file);
        SphericalAssetInfo info;
        info.kind = c.kind;
        // A stitched source holds the whole sphere in one video track and names its projection;
        // the other two kinds spread it over two tracks and leave the projection at its default.
        info.isStitched = c.kind == SphericalSourceKind::stitchedEquirectangular;
        if (info.isStitched) info.projection = "equirectangular";
        info.videoTrackCount = c.kind == SphericalSourceKind::stitchedEquirectangular ? 1 : 2;
        asset.spherical = info;
        Project p;
        p.projectId = "p";
        p.assets = {asset};
        p.timeline.videoClips = {testkit::videoClip("c1", 0, 0, 2000, 0, "s")};
        project.loadProject(p);
        testkit::awaitTask(project.reloadProjectMedia());
        // The stage's build opens the native preview after the frame.
        EXPECT_EQ(state.buildPreviewSurface().kind, StageSurfaceKind::native);
        // A texture id alone is not enough, as the opening seek may still be running; the traces
        // are printed if the wait fails.
        ASSERT_TRUE(waitUntil([&] { return state.nativeTextureId().has_value() && !state.nativeSeekPumpActive(); }, 10000))
            << traces.join("\n").toStdString();
        const int64_t texture = *state.nativeTextureId();
        // The texture can be registered before it holds a picture, so its pixels are polled until
        // something bright turns up.
        ASSERT_TRUE(waitUntil([&] { return brightPixels(engine.textureRegistry()->copyPixelBuffer(texture)) > 0; }, 10000));
        EXPECT_TRUE(state.nativeFailedAssetIds().isEmpty());

        // A paused seek inside the clip moves the native picture, not the player's.
        testkit::awaitTask(state.seekTimelineMs(1500));
        ASSERT_TRUE(waitUntil([&] { return !state.nativeSeekPumpActive(); }));
        // The seek must reuse the open session; a new texture id would mean that the preview had
        // been reopened.
        EXPECT_EQ(state.nativeTextureId(), texture);
        // Awaited while the engine and bridge are still alive, so the native side is closed before
        // the case's locals go.
        testkit::awaitTask(state.disposeSphericalPreview("widget_dispose"));
        EXPECT_FALSE(state.nativeTextureId());
    }
}

// ---- The composition preview with the host's own composition

// Two generated clips with a tone, joined by a crossfade, played by the host's composition session
// on its silent host-time clock.
TEST(VideoWorkspace, TheHostsCompositionPlaysTheTimelineOnTheStage) {
    StageInShell w(StageInShell::Composition::host);
    const QString a = w.support.filePath("a.mp4");
    const QString b = w.support.filePath("b.mp4");
    for (const auto& [path, source] : {std::pair{a, QString("testsrc2=size=320x180:rate=30")}, std::pair{b, QString("smptebars=size=320x180:rate=30")}}) {
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                              "-t", "3", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "30", "-c:a", "aac", "-shortest", path}));
    }
    MediaAsset assetA = testkit::mediaAsset("a", 320, 180, 3000);
    assetA.filePath = a;
    MediaAsset assetB = testkit::mediaAsset("b", 320, 180, 3000);
    assetB.filePath = b;
    Project p;
    p.projectId = "p";
    p.assets = {assetA, assetB};
    p.timeline.videoClips = {testkit::videoClip("c1", 0, 0, 2000, 0, "a"), testkit::videoClip("c2", 2000, 0, 2000, 0, "b")};
    // The transition names its clips by id, and these must match two clips that meet on the
    // timeline, here at 2000 ms. Each clip uses 2000 of its file's 3000 ms.
    TimelineTransition fade;
    fade.transitionId = "t1";
    fade.outgoingClipId = "c1";
    fade.incomingClipId = "c2";
    fade.durationMs = 500;
    p.timeline.transitions = {fade};
    w.project().loadProject(p);
    testkit::awaitTask(w.project().reloadProjectMedia());

    ASSERT_TRUE(waitUntil([&] { return w.workspace()->surface().kind == StageSurfaceKind::composition; }, 15000));
    TextureView* view = w.workspace()->textureView();
    EXPECT_TRUE(view->isVisible());
    // The surface kind can change before the first composed frame arrives, so the stage's own
    // pixels are polled. A grey value above 16 rules out a stage that is still black or nearly so.
    ASSERT_TRUE(waitUntil([&] {
        const QImage shot = w.workspace()->grab().toImage();
        return !shot.isNull() && qGray(shot.pixel(shot.width() / 2, shot.height() / 2)) > 16;
    }, 15000)) << "the composed picture shows";
    w.workspace()->grab().save(screenshotPath("8-host-composed-stage"));

    VideoWorkspaceState& state = w.workspace()->state();
    testkit::awaitTask(state.togglePlayPause());
    // Asking for more than 300 ms shows that the playhead really advances; the playing flag alone
    // could be set with no position events coming in.
    ASSERT_TRUE(waitUntil([&] { return state.playerPlaying() && w.project().playheadMs() > 300; }, 15000))
        << "position events move the playhead";
    testkit::awaitTask(state.togglePlayPause());
    ASSERT_TRUE(waitUntil([&] { return !state.playerPlaying(); }, 5000));
    // Position events already under way when playback stopped may still arrive, so they are let
    // through before the resting position is read.
    settleVideoWorkspace(200);
    const double stoppedAt = w.project().playheadMs();
    settleVideoWorkspace(300);
    // Exact comparison is right here: with no further position event nothing rewrites the value,
    // and even a tiny change would mean that playback goes on.
    EXPECT_EQ(w.project().playheadMs(), stoppedAt) << "pause stops the playhead";

    // With both clips gone the timeline is empty, so the stage must return to the upload card and
    // the composition must shut down.
    state.removeClip("c1");
    state.removeClip("c2");
    ASSERT_TRUE(waitUntil([&] { return w.workspace()->surface().kind == StageSurfaceKind::emptyCard; }, 10000));
    EXPECT_FALSE(state.compositionActive());
}


// ---- The stage's colours against the file's

using testkit::kStoredColour;
using testkit::StoredColour;

// The one thing the stage lays over the picture where no card is: the frame box's shading, black
// from 8 % at the frame's top to 25 % at its bottom.
QColor shadedByTheFrame(QColor picture, double fractionDown) {
    // The two ends are cut to whole 8-bit alpha values first, 20 and 63, and only then blended.
    // Halfway down, alpha is 41.5 / 255, about 0.163, so a channel of 200 comes out as 167.
    const double alpha = (int(0.08 * 255) + (int(0.25 * 255) - int(0.08 * 255)) * fractionDown) / 255.0;
    const auto shade = [&](int channel) { return int(std::lround(channel * (1 - alpha))); };
    return QColor(shade(picture.red()), shade(picture.green()), shade(picture.blue()));
}

// The surface widget shows the stored colour, and the stage as painted (the workspace with all its
// layers) shows it under the frame's shading only, from the frame's top to its bottom.
void expectTheStageShowsTheStoredColour(QWidget* surface, QWidget* workspace, QRectF frame) {
    // The tolerance of 4 leaves room for rounding in video coding and colour conversion.
    const auto near = [](QColor got, QColor want) { return testkit::coloursWithin(got, want, 4); };
    // The surface is grabbed alone first, so a wrong picture can be told apart from a wrong layer
    // above it.
    const QImage picture = surface->grab().toImage();
    const QColor shown = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_TRUE(near(shown, kStoredColour)) << "the picture shows " << testkit::channelsOf(shown).toStdString();
    const QImage stage = workspace->grab().toImage();
    for (const double down : {0.05, 0.25, 0.5, 0.75, 0.95}) {
        // The frame must be given in the workspace's own coordinates, which are also the grab's
        // pixel positions at a device pixel ratio of 1. For a frame with its top at 100 and a
        // height of 400, 0.25 down reads row 200. Reading several heights catches a layer that
        // covers only part of the frame.
        const QColor painted = stage.pixelColor(int(frame.center().x()), int(frame.top() + down * frame.height()));
        const QColor wanted = shadedByTheFrame(kStoredColour, down);
        EXPECT_TRUE(near(painted, wanted)) << down << " down the frame the stage shows " << testkit::channelsOf(painted).toStdString()
                                           << ", not " << testkit::channelsOf(wanted).toStdString();
    }
}

// One clip over the full 2000 ms and with no framing set. The asset's 320 by 180 must match the
// size the callers write the clip in.
Project solidColourProject(const QString& clip) {
    MediaAsset a = testkit::mediaAsset("solid", 320, 180, 2000);
    a.filePath = clip;
    Project p;
    p.projectId = "p";
    p.assets = {a};
    p.timeline.videoClips = {testkit::videoClip("c1", 0, 0, 2000, 0, "solid")};
    return p;
}

// The player's road: libmpv reads the file's colour description itself.
TEST(StageColour, ThePlayersStageShowsTheFilesColoursUnderTheFramesShadingOnly) {
    if (!initializeMediaPlayerLayer()) GTEST_SKIP() << "libmpv is not available";
    for (const StoredColour& c : testkit::storedColours()) {
        SCOPED_TRACE(c.name);
        // A new shell for each colour, so neither the player nor a frame from the previous file
        // can leak into the check.
        WorkspaceInShell w;
        const QString clip = w.support.filePath(QString(c.name) + ".mp4");
        ASSERT_TRUE(testkit::writeStoredColourClip(clip, c, 320, 180));
        w.project().loadProject(solidColourProject(clip));
        testkit::awaitTask(w.project().reloadProjectMedia());
        auto* player = static_cast<MpvPreviewPlayer*>(w.state().player());
        ASSERT_TRUE(waitUntil([&] { return player->framesRendered() > 0 && w.view()->framePaints() > 0; }));
        settleVideoWorkspace(100);
        // This fixture passes no messenger or texture registry to the services, and the check
        // confirms that the picture really comes from the player.
        ASSERT_EQ(w.shell->workspace()->surface().kind, StageSurfaceKind::player);
        w.shell->workspace()->grab().save(screenshotPath(QString("9-player-colour-") + c.name));
        expectTheStageShowsTheStoredColour(w.view(), w.shell->workspace(), w.shell->workspace()->frameRect());
    }
}

// The host composition's road: the host decodes and converts the frames itself.
TEST(StageColour, TheCompositionsStageShowsTheFilesColoursUnderTheFramesShadingOnly) {
    for (const StoredColour& c : testkit::storedColours()) {
        SCOPED_TRACE(c.name);
        StageInShell w(StageInShell::Composition::host);
        const QString clip = w.support.filePath(QString(c.name) + ".mp4");
        ASSERT_TRUE(testkit::writeStoredColourClip(clip, c, 320, 180));
        w.project().loadProject(solidColourProject(clip));
        testkit::awaitTask(w.project().reloadProjectMedia());
        ASSERT_TRUE(waitUntil([&] { return w.workspace()->surface().kind == StageSurfaceKind::composition; }, 15000));
        TextureView* view = w.workspace()->textureView();
        // The stage can choose the composition before a frame has reached the view, so the grab
        // waits until one has been presented.
        ASSERT_TRUE(waitUntil([&] { return view->presentedFrames() > 0; }, 15000));
        settleVideoWorkspace(100);
        w.workspace()->grab().save(screenshotPath(QString("10-composition-colour-") + c.name));
        expectTheStageShowsTheStoredColour(view, w.workspace(), w.workspace()->frameRect());
    }
}

}  // namespace
