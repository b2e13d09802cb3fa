/*
 * Checks the preview stage of the studio with a real player. One test works through the pure crop
 * and contain arithmetic; the other builds a complete shell, loads a project with two generated
 * clips and seeks across the cut between them. The shell is driven through the project state and
 * the rail's button, and the results are read back from widget geometry and grabbed pixels.
 * Layout, decoding and thumbnails finish only while Qt events are pumped, so the checks come after
 * waitUntil or settle.
 */
#include "app/widgets/video_workspace.h"

#include "app/export/export_controller.h"
#include "app/util/media_player_layer.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/widgets/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/models/clip_framing.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/icon_rail.h"
#include "app/widgets/studio_shell.h"
#include "tests/support/await_task.h"
#include "tests/support/qt_printers.h"
#include "tests/support/fake_program.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrovan;

namespace {

// Pumps events in slices of up to 10 ms until the condition holds or the time is up. The condition
// is evaluated once more for the result, so it has to tolerate being asked again after it was
// true.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Runs the event loop for the whole time given. It serves where a layout or repaint has no single
// condition to poll.
void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString screenshotPath(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/video_workspace";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

TEST(PreviewVideoView, CropLayoutFillsTheStageWithTheCropRectangle) {
    // The crop is the middle half of the picture each way, so the picture has to be twice the
    // stage, 3200 by 1800. Its left and top quarters, 800 and 450, then lie outside the stage,
    // hence the negative origin.
    const QRectF r = PreviewVideoView::cropLayoutRect({1600, 900}, 16.0 / 9.0, FractionRect::fromEdges(0.25, 0.25, 0.75, 0.75));
    EXPECT_EQ(r, QRectF(-800, -450, 3200, 1800));
    // The whole frame on a narrower stage: cover, centred on the excess.
    const QRectF whole = PreviewVideoView::cropLayoutRect({900, 900}, 16.0 / 9.0, FractionRect{});
    // Height decides here: 900 high at 16:9 is 1600 wide, 700 more than the stage, and half of
    // that excess gives x = -350.
    EXPECT_DOUBLE_EQ(whole.height(), 900);
    EXPECT_DOUBLE_EQ(whole.width(), 1600);
    EXPECT_DOUBLE_EQ(whole.x(), -350);
    EXPECT_EQ(PreviewVideoView::containRect({1600, 1200}, 16.0 / 9.0), QRectF(0, 150, 1600, 900));
}

// The studio shell in a window, with the real libmpv player (no sound) and ffmpeg-made clips: one
// upright and one stored turned by 90 degrees.
struct WorkspaceInShell {
    // The services are filled before makeStudioShell takes them by move, and the export
    // controller's creator is registered before the registry is handed over. The closing settle
    // lets the first layout and show events run before a test measures widgets.
    WorkspaceInShell() {
        setWindowManagerReady(true);
        registry.setCreate<OverlayExportController>([this] { return new OverlayExportController(&analytics, &processes, false); });
        VideoWorkspaceState::Services services;
        services.makePlayer = MpvPreviewPlayer::factory({{"ao", "null"}});
        services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
        window = new QWidget();
        windows.attach(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        shell = makeStudioShell(registry, windows, processes, window, std::move(services));
        layout->addWidget(shell);
        window->resize(1400, 900);
        window->show();
        settle(50);
    }
    // The window goes first and takes the shell with it, while the registry, processes and window
    // manager the shell was given still exist; members are destroyed after this body.
    ~WorkspaceInShell() {
        delete window;
        setWindowManagerReady(false);
    }
    VideoWorkspaceState& state() { return shell->workspace()->state(); }
    PreviewVideoView* view() { return shell->workspace()->videoView(); }
    ProjectState& project() { return registry.lookup<ProjectState>(); }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    UpdateState updates{&analytics};
    AppMenuState menu;
    SubprocessRegistry processes;
    WindowManager windows;
    // Takes the addresses of three members above it, so it has to stay declared after them;
    // destruction then runs in reverse and ends the registry first.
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
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-i", source, "-c", "copy", "-metadata:s:v:0", "rotate=270", turned}));  // ffmpeg turns counterclockwise: 90 clockwise

    MediaAsset a = testkit::mediaAsset("upright", 320, 180, 3000);
    a.filePath = upright;
    MediaAsset b = testkit::mediaAsset("turned", 320, 180, 3000);
    b.filePath = turned;
    b.containerRotation = 90;
    Project p;
    p.projectId = "p";
    p.assets = {a, b};
    // The second clip starts at 2000 ms on the timeline, so the later seek to 2500 lands 500 ms
    // past the cut.
    p.timeline.videoClips = {testkit::videoClip("c1", 0, 0, 2000, 0, "upright"), testkit::videoClip("c2", 2000, 500, 2500, 0, "turned")};
    for (VideoClip& c : p.timeline.videoClips) c.framing = ClipFraming{ClipFrameMode::crop, FractionRect::fromEdges(0.25, 0.25, 0.75, 0.75)};
    w.project().loadProject(p);
    testkit::awaitTask(w.project().reloadProjectMedia());
    ASSERT_EQ(w.state().currentClipId(), QString("c1"));

    auto* player = static_cast<MpvPreviewPlayer*>(w.state().player());
    // Both counters are needed: a frame rendered by the player does not yet prove that the view
    // has painted.
    ASSERT_TRUE(waitUntil([&] { return player->framesRendered() > 0 && w.view()->paints() > 0; }));
    // The thumbnails arrive through the pump; the turned clip's is its poster.
    ASSERT_TRUE(waitUntil([&] { return w.project().assetById("turned")->thumbnailPath.has_value(); }));

    // The crop layout follows the stage: a side panel narrows the centre column, then the window shrinks.
    const double wideStage = w.view()->width();
    const QRectF widePicture = w.view()->pictureRect(w.view()->size());
    // Twice the stage width holds while the width sets the scale, that is, while the stage is at
    // least as wide as 16:9. The narrower stages below need the general formula.
    EXPECT_DOUBLE_EQ(widePicture.width(), 2 * wideStage) << "the middle half of the picture fills the stage's width";
    QTest::mouseClick(w.shell->iconRail()->entry("Gauges"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return w.shell->leftStrip()->width() == int(StudioShell::leftPanelWidth); }));
    settle(50);
    EXPECT_EQ(w.view()->width(), wideStage - StudioShell::leftPanelWidth);
    w.window->resize(1300, 800);
    settle(100);
    const QSizeF stage = w.view()->size();
    const QRectF picture = w.view()->pictureRect(stage);
    // The scale is the height of the whole picture in pixels. The crop is half of it each way, and
    // the larger ratio covers the stage: 800 by 600 gives 900 and 1200, so the picture is 1200
    // high and about 2133 wide.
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
    // Connected before the seek, because the poster can come and go while the seek is awaited. The
    // flag is set first, so later changes do not schedule another grab.
    QObject::connect(&w.state(), &VideoWorkspaceState::changed, w.view(), [&] {
        if (sawPoster || !w.view()->showsPoster()) return;
        sawPoster = true;
        // Grabbed once the switch's changes have settled, as the next paint shows them.
        QTimer::singleShot(0, w.view(), [&] {
            // Asked again when the timer fires. If the poster is gone by then, the image stays
            // null and the assertion after the seek fails.
            if (w.view()->showsPoster()) during = w.view()->grab().toImage();
        });
    });
    testkit::awaitTask(w.project().seekPreview(2500));
    ASSERT_EQ(w.state().currentClipId(), QString("c2"));
    EXPECT_TRUE(sawPoster);
    ASSERT_FALSE(during.isNull()) << "the poster was still up on the next paint";
    during.save(screenshotPath("2-switching-poster"));
    ASSERT_TRUE(waitUntil([&] { return !w.state().visualSwitch().pending; }, 2000));
    EXPECT_EQ(w.state().stageQuarterTurns(), 1);
    settle(300);
    const QImage after = w.view()->grab().toImage();
    after.save(screenshotPath("3-turned-clip"));
    EXPECT_NE(after.pixelColor(after.width() / 2, after.height() / 2), QColor(Qt::black));
}

}  // namespace
