// The timeline panel: its build (layout records), the video clip view, moves and trims, scrubbing with
// its throttle, zoom and scrolling, tile drops, and the real widget driven with QTest.

#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_filmstrip_view.h"
#include "app/widgets/timeline_panel/overlay_trim_handle.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include "tests/support/fixture_telemetry.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStandardPaths>
#include <QTest>

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

using testkit::audioClip;
using testkit::gpsClip;
using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::ProjectStateHarness;
using testkit::videoClip;

// The workspace callbacks, recorded with the manual clock's time.
struct RecordingWorkspace final : MediaImportService, PreviewService {
    // Both references must outlive the recorder. PanelFixture ensures that by declaring the
    // harness and the timers ahead of the workspace, since members are destroyed in reverse order.
    RecordingWorkspace(ProjectState& state, testkit::ManualDelayTimers& timers) : state(state), timers(timers) {}
    // A full seek. QCoro tasks start running when they are called, so the time is recorded at the
    // call even if the caller never awaits the task.
    QCoro::Task<> seekTimelineMs(double t) override {
        seeks.push_back(t);
        co_return;
    }
    // The light seek sent while scrubbing. It is stored with the manual clock's time so that a
    // test can measure the spacing between two requests, not just their number.
    void requestTimelinePreviewSeek(double t) override { previewSeeks.push_back({timers.nowMs, t}); }
    QCoro::Task<> pausePlayback() override {
        ++pauses;
        co_return;
    }
    QCoro::Task<> togglePlayPause() override { co_return; }
    QCoro::Task<> addVideoPaths(QStringList, std::optional<VideoImportPlacement>) override { co_return; }
    QCoro::Task<> addAudioPaths(QStringList) override { co_return; }
    // Records the id and then really deletes the clip from the project, so the panel's layout
    // afterwards matches what a real workspace would leave behind.
    void removeClip(const QString& clipId) override {
        removed.push_back(clipId);
        state.deleteVideoClip(clipId);
    }
    QCoro::Task<> reloadLoadedProjectMedia() override { co_return; }
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() override {
        ++playlistReloads;
        co_return;
    }
    QCoro::Task<> requestAudioPreviewSync(bool) override { co_return; }

    ProjectState& state;
    testkit::ManualDelayTimers& timers;
    std::vector<double> seeks;
    // Each entry pairs the manual clock's milliseconds with the requested timeline milliseconds.
    std::vector<std::pair<int64_t, double>> previewSeeks;
    std::vector<QString> removed;
    int pauses = 0;
    int playlistReloads = 0;
};

// A zoom the project keeps (as a saved one): the automatic fit leaves it alone.
using testkit::pinZoom;

// A panel state without a widget, where time and frames advance only when a test says so. Member
// order matters: the panel is declared last and so destroyed first, while the project, timers,
// frame queue and workspace it refers to are still alive.
struct PanelFixture {
    ProjectStateHarness h;
    testkit::ManualDelayTimers timers;
    // Work the panel asked to run after the next frame. It waits here until runFrames(), which
    // lets a test look at the state before and after a frame.
    std::vector<std::function<void()>> frames;
    StudioState studio{nullptr};
    RecordingWorkspace workspace{h.state, timers};
    std::unique_ptr<TimelinePanelState> panel;

    // Every call builds a fresh environment over the same fixture objects, so two panels made from
    // it share the clock, the frame queue and the workspace. Tests change single members of the
    // copy before handing it to a panel.
    TimelinePanelState::Environment environment() {
        TimelinePanelState::Environment env;
        env.imports = &workspace;
        env.preview = &workspace;
        env.timers = &timers;
        // The panel reads microseconds while the manual clock counts milliseconds, so a 16 ms step
        // is seen as 16000 us.
        env.nowUs = [this] { return timers.nowMs * 1000; };
        env.afterFrame = [this](std::function<void()> work) { frames.push_back(std::move(work)); };
        // This provider is set but returns null. Leaving the function empty is a different case:
        // the panel then has a cache of its own, as FilmstripsRestWhileTheProjectPlays checks.
        env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
        return env;
    }

    // At the default zoom of 0.04 px/ms one second is 40 px, so a 5000 ms clip spans 200 px. The
    // default width leaves 1216 - 116 = 1100 px beside the row headers. Passing nullopt for the
    // zoom leaves the project's zoom unpinned, which the tests of the automatic fit and of the
    // zoom floor need.
    TimelinePanelState& make(double width = 1216, double height = 400, std::optional<double> zoom = 0.04) {
        h.state.installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(workspace, workspace), &workspace);
        // Pinned before the panel exists, so its first build already finds a zoom it has to keep.
        if (zoom) pinZoom(h.state, *zoom);
        panel = std::make_unique<TimelinePanelState>(h.state, &studio, environment());
        // With the content origin at 0, a global y equals a y in the track area. rowMiddleY() and
        // the drag tests pass their values on that basis.
        panel->setContentOriginGlobalY([] { return std::optional<double>(0.0); });
        panel->setPanelSize(width, height);
        return *panel;
    }

    // Work run here may queue more work, which is run in the next round. The limit of 20 rounds
    // keeps a callback that requeues itself from hanging the test.
    void runFrames() {
        for (int guard = 0; guard < 20 && !frames.empty(); ++guard) {
            // The queue is taken over before it is run, because a callback may push into frames
            // and a push could invalidate the iterators of a loop over it. The clear() is needed
            // since a moved-from vector has no guaranteed content.
            auto pending = std::move(frames);
            frames.clear();
            for (auto& f : pending) f();
        }
    }

    // The size of the project's undo stack. Tests compare it to prove that a whole gesture adds
    // one step, or none.
    int undoSteps() const { return int(h.state.undoStack().size()); }
    // Global y (content origin at 0) of the middle of a video track row.
    double rowMiddleY(int track) {
        // Reads the fixture's own panel, so make() must have run. The result follows the layout of
        // the moment: once a drag adds a track, the same track index can give another y.
        const auto& l = panel->layout();
        // A video row is 72 px high, so 36 px below its top is the middle.
        return rulerHeight + videoRowTop(l.lanes, l.videoTracks, track) + 36;
    }
};

// ---- frame and geometry ----

TEST(TimelinePanelFrame, EmptyAudioOnlyAndGpsOnlyTimelines) {
    PanelFixture f;
    auto& panel = f.make();
    // No build is requested by hand here or after the loads below: the layout must follow the
    // project by itself.
    EXPECT_TRUE(panel.layout().empty);
    EXPECT_DOUBLE_EQ(panel.layout().contentWidth, 316);
    EXPECT_FALSE(panel.horizontalAttached());

    // A single kind of content is enough to leave the empty state, even without a video clip.
    Timeline audioOnly;
    AudioTrack track;
    track.id = QStringLiteral("track");
    audioOnly.audioTracks = {track};
    audioOnly.audioClips = {audioClip("a", 0, 4000)};
    f.h.load({}, audioOnly);
    EXPECT_FALSE(panel.layout().empty);
    EXPECT_NE(panel.layout().box(QStringLiteral("audio-clip-a")), nullptr);

    Timeline gpsOnly;
    gpsOnly.gpsStagingClips = {gpsClip("g", 0, 0, 5000)};
    f.h.load({}, gpsOnly);
    EXPECT_FALSE(panel.layout().empty);
    // The GPS row exists only for its staged clips, so the flag and the clip's box are checked
    // together.
    EXPECT_TRUE(panel.layout().gpsRowShown);
    ASSERT_NE(panel.layout().box(QStringLiteral("gps-clip-positioned-g")), nullptr);
}

TEST(TimelinePanelFrame, RowsStackWithTwoOverlayRowsGpsAndTwoVideoTracks) {
    PanelFixture f;
    Timeline t;
    t.videoClips = {videoClip("m", 0, 0, 5000), videoClip("u", 1000, 0, 2000, 1)};
    t.overlayClips = {overlayClip("o0", 0, 0, 1000), overlayClip("o1", 1, 0, 1000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 3000)};
    f.h.load({mediaAsset("asset")}, t);
    auto& panel = f.make();
    const auto& l = panel.layout();
    // Tracks are listed from top to bottom, the highest index first, so the main track 0 is the
    // lowest video row.
    ASSERT_EQ(l.videoTracks, (std::vector<int>{1, 0}));
    EXPECT_DOUBLE_EQ(l.background(QStringLiteral("video-row-background-1"))->rect.top(), 138);
    // The rows are 78 px apart: 72 px of row and a 6 px gap, 138 + 78 = 216.
    EXPECT_DOUBLE_EQ(l.background(QStringLiteral("video-row-background-0"))->rect.top(), 216);
    // Audio begins 8 px under the main track, at 216 + 72 + 8 = 296.
    EXPECT_DOUBLE_EQ(l.background(QStringLiteral("audio-row-background-0"))->rect.top(), 216 + 72 + 8);
    EXPECT_DOUBLE_EQ(l.videoClip(QStringLiteral("u"))->rect.top(), 138);
    EXPECT_EQ(l.background(QStringLiteral("video-row-background-0"))->fill, QColor::fromRgba(0xFF0F172A));
    EXPECT_EQ(l.background(QStringLiteral("video-row-background-1"))->fill, QColor::fromRgba(0xFF111827));
    // Rows 0 and 1 are taken and higher tracks lie further up, so a y right under the ruler means
    // a third track, 2. The last y of track 1 is 50 px below the ruler, and 51 px already belongs
    // to track 0.
    EXPECT_EQ(overlayTrackForY(rulerHeight + 5, 0, l.overlayRows, f.h.state.timeline()), 2);
    EXPECT_EQ(overlayTrackForY(rulerHeight + 50, 0, l.overlayRows, f.h.state.timeline()), 1);
    EXPECT_EQ(overlayTrackForY(rulerHeight + 51, 0, l.overlayRows, f.h.state.timeline()), 0);
    // Headers sit at the viewport's left edge, also after a horizontal scroll (which clears the hover).
    EXPECT_DOUBLE_EQ(l.box(QStringLiteral("video-row-header"))->rect.left(), 0);
    // The main clip ends at 116 + 200 = 316 px. A 200 px viewport therefore leaves more than
    // enough room for the 50 px scroll below, whereas at the default width everything fits.
    panel.setPanelSize(200, 400);
    // Set by hand only so that the scroll has a marker to clear.
    panel.hoverMarkerX.setValue(300.0);
    panel.scrollTimelineBy(50);
    EXPECT_DOUBLE_EQ(panel.horizontalOffset(), 50);
    EXPECT_DOUBLE_EQ(panel.layout().box(QStringLiteral("video-row-header-1"))->rect.left(), 50);
    EXPECT_DOUBLE_EQ(panel.layout().box(QStringLiteral("overlay-row-header-1"))->rect.left(), 50);
    EXPECT_FALSE(panel.hoverMarkerX.value());
}

TEST(TimelinePanelFrame, HiddenOverlayRowIsDarkerAndMediaDropBlockWidth) {
    PanelFixture f;
    f.h.loadClips({videoClip("m", 0, 0, 5000)}, {overlayClip("o0", 0, 0, 1000), overlayClip("o1", 1, 0, 1000)});
    // Hidden before the panel is made, so the first build already draws the darker row.
    ProjectStateTestAccess::setHiddenOverlayTracks(f.h.state, {1});
    auto& panel = f.make();
    // Copies of the colours, compared by lightness only, so the exact shades may change as long as
    // the hidden row stays the darker one.
    const QColor hidden = panel.layout().background(QStringLiteral("overlay-row-background-1"))->fill;
    const QColor shown = panel.layout().background(QStringLiteral("overlay-row-background-0"))->fill;
    EXPECT_LT(hidden.lightnessF(), shown.lightnessF());

    // px is the zoom in px/ms and end the timeline's end in ms. The width is a time span times the
    // zoom, held between 96 and 360 px. For an empty timeline 30000 * 0.004 = 120 fits, 30000 *
    // 0.04 = 1200 is cut to 360, and 30000 * 0.001 = 30 is raised to 96.
    struct Case {
        double px, end, width;
    };
    const Case cases[] = {
        {0.004, 0, 120},          // empty: 30 s
        {0.04, 0, 360},           // capped
        {0.001, 0, 96},           // floored
        {0.004, 600000, 240},     // 10 minutes: 60 s
        {0.004, 20000, 96},       // 20 s: 8 s = 32 px, floored
        {0.02, 20000, 160},       // 8 s
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(mediaDropBlockWidth(c.px, c.end), c.width) << c.px << " " << c.end;
}

TEST(TimelinePanelFrame, EffectiveZoomIsNotWrittenBackUntilTheFloorRaisesIt) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 10000)});
    // Below the floor for this clip. The floor is a tenth of the track area for the whole
    // timeline: 1100 * 0.1 / 10000 ms = 0.011 px/ms.
    f.h.state.setTimelineZoom(0.001);
    auto& panel = f.make(1216, 400, std::nullopt);
    // The layout draws with the raised value while the project keeps its own, so merely opening a
    // project does not alter its saved zoom.
    EXPECT_DOUBLE_EQ(panel.layout().pxPerMs, 0.011);
    EXPECT_DOUBLE_EQ(f.h.state.timelinePxPerMs(), 0.001);
    f.runFrames();  // a saved zoom is kept on the first build
    EXPECT_DOUBLE_EQ(f.h.state.timelinePxPerMs(), 0.001);
    // A later build that finds the stored zoom under the floor raises it to the floor.
    f.h.state.selectVideoClip(QStringLiteral("a"));
    f.runFrames();
    EXPECT_DOUBLE_EQ(f.h.state.timelinePxPerMs(), 0.011);
    // Neither an infinite width nor one narrower than the 116 px header column gives a usable
    // track width. The floor then falls to a tiny positive number, so divisions by the zoom stay
    // defined.
    panel.setPanelSize(std::numeric_limits<double>::infinity(), 400);
    EXPECT_DOUBLE_EQ(panel.layout().minPxPerMs, 1e-9);
    panel.setPanelSize(100, 400);
    EXPECT_DOUBLE_EQ(panel.layout().minPxPerMs, 1e-9);
}

TEST(TimelinePanelFrame, FirstClipFitsTheZoomSecondDoesNot) {
    PanelFixture f;
    // Made while the project is empty and with the zoom unpinned. The fit is tied to the step from
    // no clip to the first one, so the clip must arrive after the panel.
    auto& panel = f.make(1216, 400, std::nullopt);
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000)};
    f.h.state.applyTimeline(t);
    f.runFrames();
    // The first clip gets a quarter of the 1100 px track area: 275 px for 10000 ms is 0.0275
    // px/ms.
    EXPECT_NEAR(f.h.state.timelinePxPerMs(), 1100 * 0.25 / 10000, 1e-12);
    EXPECT_DOUBLE_EQ(panel.horizontalOffset(), 0);
    // Taken after the fit, so an unchanged number at the end proves that the second clip did not
    // touch the view at all, not just that the zoom came out equal.
    const int revisions = f.h.state.viewRevision.value();
    t.videoClips.push_back(videoClip("b", 10000, 0, 10000));
    f.h.state.applyTimeline(t);
    f.runFrames();
    EXPECT_NEAR(f.h.state.timelinePxPerMs(), 0.0275, 1e-12);
    EXPECT_EQ(f.h.state.viewRevision.value(), revisions);
}

TEST(TimelinePanelFrame, FilmstripsRestWhileTheProjectPlays) {
    // Declared first so that the support folder outlives the cache and the panels that use it.
    testkit::ScopedSupportDir support;
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000)});
    // Owned by the test and declared ahead of the panel, because the panel only receives a raw
    // pointer to it.
    const std::unique_ptr<TimelineFilmstripCache> cache = TimelineFilmstripCache::withSystemExtractors(nullptr);
    auto env = f.environment();
    env.filmstripCache = [&] { return cache.get(); };
    TimelinePanelState panel(f.h.state, nullptr, env);
    EXPECT_EQ(panel.filmstripCache(), cache.get());
    panel.setPanelSize(1216, 300);
    EXPECT_FALSE(cache->isPaused());
    // The pause follows the project's playing flag through the panel, without a call on the panel
    // or a frame in between.
    f.h.state.setPlaying(true);
    EXPECT_TRUE(cache->isPaused());
    f.h.state.setPlaying(false);
    EXPECT_FALSE(cache->isPaused());

    // A panel given no cache rests a cache of its own, and no other panel's.
    auto aloneEnv = f.environment();
    aloneEnv.filmstripCache = {};
    TimelinePanelState alone(f.h.state, nullptr, aloneEnv);
    ASSERT_TRUE(alone.filmstripCache());
    EXPECT_NE(alone.filmstripCache(), cache.get());
    // Waveform caches are compared by address: two panels must not share one.
    EXPECT_NE(&alone.waveformCache(), &panel.waveformCache());
    f.h.state.setPlaying(true);
    // Both panels watch the same project, so one flag rests both caches, each through its own
    // panel.
    EXPECT_TRUE(alone.filmstripCache()->isPaused());
    f.h.state.setPlaying(false);
}

// ---- video clip view ----

TEST(TimelineVideoClipView, BoxCloseButtonAndDecoration) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("tiny", 5000, 0, 600)});
    auto& panel = f.make();
    const auto* a = panel.layout().videoClip(QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->key, "video-clip-positioned-a");
    // 5000 ms at 0.04 px/ms is 200 px, and the box is drawn 2 px narrower, at 198. The filmstrip
    // inside loses another 4 px and is 194 px wide.
    EXPECT_DOUBLE_EQ(a->rect.width(), 5000 * 0.04 - 2);
    EXPECT_DOUBLE_EQ(a->rect.height(), 72);
    EXPECT_DOUBLE_EQ(a->filmstripRect.width(), a->rect.width() - 4);
    EXPECT_FALSE(a->closeButton);
    EXPECT_EQ(a->label, "asset.mp4");
    f.h.state.selectVideoClip(QStringLiteral("a"));
    // The selection changes the layout, which can replace its records, so the pointer is looked up
    // again instead of reusing the old one.
    a = panel.layout().videoClip(QStringLiteral("a"));
    EXPECT_TRUE(a->closeButton);
    // The close button takes its room from the filmstrip, which shrinks from 194 to 176 px while
    // the clip's box keeps its width.
    EXPECT_DOUBLE_EQ(a->filmstripRect.width(), a->rect.width() - 22);
    EXPECT_EQ(a->handleColor, QColor::fromRgba(0xFF22D3EE));
    f.h.state.selectVideoClip(QStringLiteral("tiny"));  // 600 ms = 24 px < 28
    EXPECT_FALSE(panel.layout().videoClip(QStringLiteral("tiny"))->closeButton);
    // 24 px would be hard to hit, so a box is never narrower than 28 px. It is still too narrow
    // for a close button, even when selected.
    EXPECT_DOUBLE_EQ(panel.layout().videoClip(QStringLiteral("tiny"))->rect.width(), 28);

    // The panel hands the removal to the workspace instead of deleting the clip itself, and the
    // recorder shows that the request went that way once.
    panel.removeVideoClip(QStringLiteral("a"));
    EXPECT_EQ(f.workspace.removed, std::vector<QString>{QStringLiteral("a")});

    const auto selected = videoClipDecoration(true), plain = videoClipDecoration(false);
    // rgb() leaves the alpha out, so the colour is compared exactly and the opacity apart from it,
    // with a small tolerance.
    EXPECT_EQ(selected.fill.rgb(), QColor::fromRgba(0xFF1D4ED8).rgb());
    EXPECT_NEAR(selected.fill.alphaF(), 0.55, 0.01);
    EXPECT_NEAR(plain.fill.alphaF(), 0.32, 0.01);
    EXPECT_EQ(selected.border, QColor::fromRgba(0xFF22D3EE));
    EXPECT_DOUBLE_EQ(selected.borderWidth, 2);
    EXPECT_EQ(plain.border, QColor::fromRgba(0xFF2B3A55));
    EXPECT_DOUBLE_EQ(plain.borderWidth, 1);
}

// Both slash kinds separate folders, whatever the platform, since a project may hold paths written
// on another one. A path ending in a separator has an empty name, and one without a separator is
// returned whole.
TEST(TimelineVideoClipView, FileBaseNames) {
    const std::pair<QString, QString> cases[] = {
        {"/media/a/clip.mp4", "clip.mp4"}, {"C:\\v\\GX01.MP4", "GX01.MP4"}, {"bare.mov", "bare.mov"}, {"/media/dir/", ""}};
    for (const auto& [path, name] : cases) EXPECT_EQ(fileBaseName(path), name) << path.toStdString();
}

TEST(TimelineVideoClipView, FilmstripInputs) {
    PanelFixture f;
    auto rotated = videoClip("r", 0, 1000, 5000);
    // -270 / 90 = -3 turns, which is 1 turn when wrapped into 0..3.
    rotated.userRotation = -270;  // a quarter turn
    auto lost = videoClip("lost", 5000, 0, 3000, 0, QStringLiteral("gone"));
    Timeline t;
    t.videoClips = {rotated, lost};
    f.h.load({mediaAsset("asset", 1920, 1080)}, t);
    // Narrow enough that the content can scroll, so the visible range below depends on both the
    // offset and the viewport's width.
    auto& panel = f.make(300, 400);
    panel.scrollTimelineBy(40);
    const auto in = panel.filmstripInputsFor(*panel.layout().videoClip(QStringLiteral("r")));
    EXPECT_EQ(in.placeholderLabel, "asset.mp4");
    EXPECT_EQ(in.quarterTurns, 1);
    // A quarter turn swaps the sides: the 1920 x 1080 frame is shown 1080 wide for 1920 high.
    EXPECT_DOUBLE_EQ(in.tileWidthFactor, 1080.0 / 1920.0);
    ASSERT_TRUE(in.identity);
    EXPECT_EQ(in.identity->path, "/media/asset.mp4");
    EXPECT_FALSE(in.identity->spherical);
    EXPECT_FALSE(in.viewportAt);
    // The strip starts 2 px inside its clip. Its visible range is measured from that point, not
    // from the panel's edge.
    const double x0 = xForMs(0, panel.layout().pxPerMs) + 2;
    // The headers hide the first 116 px of the viewport, so the strip is visible from 40 + 116 + 2
    // - 118 = 40 px. Its right bound is 40 + 300 - 2 - 118 = 220 px, which lies past the end of
    // this 160 px clip: the range describes the viewport and is not cut to the strip.
    EXPECT_DOUBLE_EQ(in.visibleLeftPx, 40 + 116 + 2 - x0);
    EXPECT_DOUBLE_EQ(in.visibleRightPx, 40 + 300 - 2 - x0);
    EXPECT_DOUBLE_EQ(in.sourceInMs, 1000);

    // The clip names an asset the project does not have. The strip still gets a label and a 16:9
    // tile shape to draw with, but no identity, so there is no file to take frames from.
    const auto none = panel.filmstripInputsFor(*panel.layout().videoClip(QStringLiteral("lost")));
    EXPECT_EQ(none.placeholderLabel, "clip");
    EXPECT_DOUBLE_EQ(none.tileWidthFactor, 16.0 / 9.0);
    EXPECT_FALSE(none.identity);
    EXPECT_EQ(none.quarterTurns, 0);

    // Aspects are clamped, sizes never reach zero.
    MediaAsset wide = mediaAsset("w", 100000, 10);
    // Turned by a quarter, the frame would be 10 / 100000 = 0.0001 wide for its height, and it is
    // held at 0.125.
    EXPECT_DOUBLE_EQ(clipFrameAspect(&wide, rotated), 0.125);
    MediaAsset flat = mediaAsset("z", 0, 0);
    // Sides of 0 would give 0 / 0; each counts as at least 1, which makes a square.
    EXPECT_DOUBLE_EQ(clipFrameAspect(&flat, videoClip("z", 0, 0, 1)), 1);
    // Without an asset the 16:9 fallback is returned as it is, not swapped for the clip's
    // rotation.
    EXPECT_DOUBLE_EQ(clipFrameAspect(nullptr, rotated), 16.0 / 9.0);
}

TEST(TimelineVideoClipView, SphericalTileKeysFollowSettingsAndCalibration) {
    auto a = videoClip("a", 0, 0, 1000);
    auto b = videoClip("b", 0, 0, 1000);
    a.insta360 = Insta360ClipSettings{};
    b.insta360 = Insta360ClipSettings{};
    const auto& calibration = NativeSphericalPreviewCalibration::defaults();
    const QString seed = sphericalTileKeySeed(a, calibration);
    // The seed is 40 characters long and in lower case, which keeps the keys built from it
    // uniform.
    EXPECT_EQ(seed.size(), 40);
    EXPECT_EQ(seed, seed.toLower());
    // Clips a and b differ in their ids but have equal settings, so they share a key and with it
    // their rendered tiles.
    EXPECT_EQ(seed, sphericalTileKeySeed(b, calibration));
    NativeSphericalPreviewCalibration other = calibration;
    // A changed calibration alters the picture even if the clip stays the same, so it must alter
    // the key too; otherwise stale tiles would be found under it.
    other.radiusScale = 0.6;
    EXPECT_NE(seed, sphericalTileKeySeed(a, other));
    // Only b gets the keyframe. a keeps the seed computed above, which the spec check below relies
    // on.
    b.insta360->keyframes = {testkit::reframeKeyframe(100, 30)};
    EXPECT_NE(seed, sphericalTileKeySeed(b, calibration));
    EXPECT_NE(seed, sphericalTileKeySeed(videoClip("c", 0, 0, 1000), calibration));  // settings null

    MediaAsset gopro = mediaAsset("g");
    gopro.spherical = SphericalAssetInfo{};
    gopro.spherical->kind = SphericalSourceKind::goproMaxRaw;
    const auto spec = sphericalTileSpecFor(gopro, a, calibration);
    ASSERT_TRUE(spec);
    // The key joins the settings' seed with a tag for the source kind, so the same settings on
    // another kind of source do not find these tiles.
    EXPECT_EQ(spec->viewportKey, seed + "|gopro-max-eac-v4");
    EXPECT_EQ(spec->sourceKind, NativeSphericalPreviewSourceKind::goproMaxRaw);
    EXPECT_FALSE(spec->pairedLensPath);
    // An asset without spherical data gets no spec, even when the clip carries spherical settings.
    EXPECT_FALSE(sphericalTileSpecFor(mediaAsset("flat"), a, calibration));
}

TEST(TimelineVideoClipView, KeyframeNodesFadesAndTransitionsBetween) {
    PanelFixture f;
    auto clip = videoClip("a", 0, 1000, 9000);
    Insta360ClipSettings settings;
    // Keyframes are stored in source time. The clip starts at source 1000, so at 0.04 px/ms they
    // lie at (1500 - 1000) * 0.04 = 20 px and (2000 - 1000) * 0.04 = 40 px from its left edge.
    settings.keyframes = {testkit::reframeKeyframe(1500, 0), testkit::reframeKeyframe(2000, 10)};
    clip.insta360 = settings;
    Timeline t;
    // a lasts 8000 ms, so b begins exactly where a ends: a cut for the transition to sit on.
    t.videoClips = {clip, videoClip("b", 8000, 0, 4000)};
    TimelineTransition fadeIn;
    fadeIn.transitionId = QStringLiteral("fi");
    fadeIn.kind = TimelineTransitionKind::fadeIn;
    fadeIn.incomingClipId = QStringLiteral("a");
    TimelineTransition cut;
    cut.transitionId = QStringLiteral("x");
    cut.kind = TimelineTransitionKind::crossDissolve;
    cut.outgoingClipId = QStringLiteral("a");
    cut.incomingClipId = QStringLiteral("b");
    t.transitions = {fadeIn, cut};
    f.h.load({mediaAsset("asset")}, t);
    auto& panel = f.make();
    // Nodes at 20 px and 40 px at 0.04 px/ms: 30 px is a tie and goes to the later one.
    EXPECT_DOUBLE_EQ(panel.keyframeNodeAt(clip, 0.04, 30)->sourceTimeMs, 2000);
    // A node can be hit from some distance: 9 px is 11 px away from the node at 20 and finds it,
    // while 53 px is 13 px away from the node at 40 and finds nothing.
    EXPECT_DOUBLE_EQ(panel.keyframeNodeAt(clip, 0.04, 9)->sourceTimeMs, 1500);
    EXPECT_FALSE(panel.keyframeNodeAt(clip, 0.04, 53));
    // With no zoom every node would fall on the same pixel, so none is returned.
    EXPECT_FALSE(panel.keyframeNodeAt(clip, 0, 20));
    // The flag picks the side: true asks for the fade at the clip's start, false for the one at
    // its end.
    EXPECT_EQ(panel.clipFade(clip, true)->transitionId, "fi");
    EXPECT_FALSE(panel.clipFade(clip, false));
    const Timeline& now = f.h.state.timeline();
    // Loading may drop the cross dissolve, so the lookups are checked only when the project kept
    // it.
    if (now.transitionById(QStringLiteral("x"))) {
        // The incoming clip comes first and the outgoing one second; the swapped order finds
        // nothing.
        EXPECT_EQ(now.transitionBetween(QStringLiteral("b"), QStringLiteral("a"))->transitionId, "x");
        EXPECT_FALSE(now.transitionBetween(QStringLiteral("a"), QStringLiteral("b")));
    }
    EXPECT_FALSE(now.transitionBetween(QStringLiteral("a"), QString()));  // fades never count
}

// ---- video clip move ----

TEST(TimelineVideoClipMove, ShortDragOnlySelectsAndPausesPlayback) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)});
    auto& panel = f.make();
    f.h.state.setPlaying(true);
    // A copy taken before the gesture. The project's clip can change during a drag, while the
    // handlers keep receiving the clip as it was at the press.
    const VideoClip b = f.h.clip("b");
    // Playback stops at the press, before it is known whether the gesture becomes a drag or stays
    // a click.
    panel.beginClipMove(b);
    EXPECT_FALSE(f.h.state.isPlaying());
    EXPECT_EQ(f.workspace.pauses, 1);
    // The steps add up to (3, 3.9), about 4.9 px of travel, which is still too little to arm the
    // move. The 6 px of the next test are enough.
    panel.updateClipMove(b, {3, 0}, f.rowMiddleY(0));
    panel.updateClipMove(b, {0, 3.9}, f.rowMiddleY(0));
    EXPECT_FALSE(panel.moveArmed());
    panel.endClipMove(b);
    EXPECT_EQ(f.h.state.selectedClipId(), QStringLiteral("b"));
    EXPECT_DOUBLE_EQ(f.h.clip("b").timelineStartMs, 5000);
    // A click changes the selection only, and that is not an undo step.
    EXPECT_EQ(f.undoSteps(), 0);
}

TEST(TimelineVideoClipMove, DragAboveAllRowsCreatesATrackInOneUndoStep) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)});
    auto& panel = f.make();
    const VideoClip b = f.h.clip("b");
    panel.beginClipMove(b);
    panel.updateClipMove(b, {6, 0}, f.rowMiddleY(0));  // armed, still on its row
    ASSERT_TRUE(panel.moveArmed());
    EXPECT_EQ(panel.videoDragPreview.value()->label, "Move to V1 Main");
    // Builds are counted to hold down the cost of a drag: pointer moves that keep the target must
    // not lay the panel out again.
    const int buildsArmed = panel.buildCount();
    panel.updateClipMove(b, {4, 0}, f.rowMiddleY(0));
    EXPECT_EQ(panel.buildCount(), buildsArmed);  // same target: no build
    // 5 px below the ruler is above all the rows, which asks for a new track.
    panel.updateClipMove(b, {0, -80}, rulerHeight + 5);
    EXPECT_EQ(panel.buildCount(), buildsArmed + 1);
    EXPECT_EQ(panel.videoDragPreview.value()->label, "Create V2");
    // The row for the new track is already part of the layout during the preview, before the
    // project has such a track.
    EXPECT_EQ(panel.layout().videoTracks, (std::vector<int>{1, 0}));
    const auto drag = panel.buildVideoDragLayer();
    EXPECT_TRUE(drag.newTrack);
    EXPECT_EQ(drag.rowKey, "video-drag-new-track-row");
    EXPECT_EQ(drag.newTrackHeaderText, "Create V2");
    EXPECT_DOUBLE_EQ(drag.rowRect.top(), 14);
    // Creating the track, moving the clip and laying out the track it left all land in one step,
    // so a single undo brings back both the track index and the start.
    panel.endClipMove(b);
    EXPECT_EQ(f.h.clip("b").trackIndex, 1);
    EXPECT_DOUBLE_EQ(f.h.clip("a").timelineStartMs, 0);
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_FALSE(panel.videoDragPreview.value());
    f.h.state.undo();
    EXPECT_EQ(f.h.clip("b").trackIndex, 0);
    EXPECT_DOUBLE_EQ(f.h.clip("b").timelineStartMs, 5000);
}

TEST(TimelineVideoClipMove, TargetsStartsAndOutcomes) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 4000), videoClip("b", 4000, 0, 4000), videoClip("c", 8000, 0, 4000),
                   videoClip("u", 0, 0, 6000, 1)});
    auto& panel = f.make();
    // Below the rows targets the main track; left past 0 previews 0.
    const VideoClip u = f.h.clip("u");
    panel.beginClipMove(u);
    // y 1000 is far below the last row. -1000 px is -25000 ms at this zoom, and the previewed
    // start stops at 0.
    panel.updateClipMove(u, {-1000, 0}, 1000);
    EXPECT_EQ(panel.editPreviewTrackIndex(), 0);
    EXPECT_DOUBLE_EQ(*panel.editPreviewStartMs(), 0);
    // Cancelling drops the preview and leaves neither an edit nor a history entry.
    panel.cancelClipMove();
    EXPECT_EQ(f.undoSteps(), 0);

    // Released within 0.5 ms of its start on its own track: nothing is edited.
    const VideoClip b = f.h.clip("b");
    panel.beginClipMove(b);
    panel.updateClipMove(b, {8, 0}, f.rowMiddleY(0));
    // The first step arms the move; the second one leaves 0.01 px of travel, 0.25 ms at 0.04
    // px/ms. That is under the 0.5 ms limit.
    panel.updateClipMove(b, {-8 + 0.01, 0}, f.rowMiddleY(0));
    panel.endClipMove(b);
    EXPECT_EQ(f.undoSteps(), 0);

    // Dropped between the starts of a and b... reorders the main track, which stays gapless.
    const VideoClip c = f.h.clip("c");
    panel.beginClipMove(c);
    // c goes from 8000 to 2000, between the starts of a (0) and b (4000). The order becomes a, c,
    // b, and closing the gaps gives the starts 0, 4000 and 8000.
    panel.updateClipMove(c, {-6000 * 0.04, 0}, f.rowMiddleY(0));  // start 2000
    panel.endClipMove(c);
    EXPECT_DOUBLE_EQ(f.h.clip("a").timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(f.h.clip("c").timelineStartMs, 4000);
    EXPECT_DOUBLE_EQ(f.h.clip("b").timelineStartMs, 8000);
    EXPECT_EQ(f.undoSteps(), 1);

    // Dropped onto an occupied span of an upper track: the nearest free start.
    const VideoClip a = f.h.clip("a");
    panel.beginClipMove(a);
    // Moves the pointer onto the upper row and arms the drag, with no sideways travel yet.
    panel.updateClipMove(a, {0, -6}, f.rowMiddleY(1));
    // a is 4000 ms long and u occupies 0..6000, so there is no room at or before the wanted 1000.
    // The nearest start that fits is u's end at 6000.
    panel.updateClipMove(a, {1000 * 0.04, 0}, f.rowMiddleY(1));  // wanted 1000, u covers 0..6000
    EXPECT_EQ(panel.videoDragPreview.value()->label, "Move to V2");
    panel.endClipMove(a);
    EXPECT_EQ(f.h.clip("a").trackIndex, 1);
    EXPECT_DOUBLE_EQ(f.h.clip("a").timelineStartMs, 6000);
}

TEST(TimelineVideoClipMove, OnlyMainClipStaysAndGhostPublishesOncePerFrame) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000)});
    auto& panel = f.make();
    const VideoClip a = f.h.clip("a");
    panel.beginClipMove(a);
    // The pointer is above the rows, which would normally create a track. The only clip of the
    // main track may not leave it, so the target stays track 0.
    panel.updateClipMove(a, {0, -10}, rulerHeight + 2);
    EXPECT_EQ(panel.editPreviewTrackIndex(), 0);
    EXPECT_EQ(panel.videoDragPreview.value()->label, "Move to V1 Main");
    // The ghost's offset at the moment of arming, the base for the 20 px checked below.
    const QPointF armed = *panel.videoDragOffset.value();
    int published = 0;
    QObject::connect(&panel.videoDragOffset, &ValueNotifierBase::changed, [&] { ++published; });
    // Two moves within one frame only add up. Publishing waits for the frame, so a fast pointer
    // causes one ghost update per frame rather than one per event.
    panel.updateClipMove(a, {10, 0}, rulerHeight + 2);
    panel.updateClipMove(a, {10, 0}, rulerHeight + 2);
    EXPECT_EQ(published, 0);
    f.runFrames();
    EXPECT_EQ(published, 1);
    EXPECT_DOUBLE_EQ(panel.videoDragOffset.value()->x(), armed.x() + 20);
    // A shift this small would not be visible, so it is left out even when a frame passes.
    panel.updateClipMove(a, {0.2, 0}, rulerHeight + 2);  // under 0.25 px
    f.runFrames();
    EXPECT_EQ(published, 1);
    panel.endClipMove(a);
    EXPECT_DOUBLE_EQ(f.h.clip("a").timelineStartMs, 0);  // the main track starts at 0
    EXPECT_EQ(f.h.clip("a").trackIndex, 0);
}

TEST(TimelineVideoClipMove, LayoutsKeepTheMovedClipAndShowMainTrackExtensions) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 4000), videoClip("b", 4000, 2000, 6000), videoClip("u", 1000, 0, 2000, 1),
                   videoClip("w", 9000, 0, 1000, 1)});
    auto& panel = f.make();
    const VideoClip a = f.h.clip("a");
    panel.beginClipMove(a);
    panel.updateClipMove(a, {80, 0}, f.rowMiddleY(0));
    // A build in the middle of a move must leave the clip at its original start. The ghost shows
    // the travel, and moving the record as well would count it twice.
    panel.build();
    EXPECT_DOUBLE_EQ(panel.layout().videoClip(QStringLiteral("a"))->layout.startMs, 0);
    panel.cancelClipMove();

    // Pulling b's left edge out by 1 s draws earlier clips (every track) 1 s left; later ones stay.
    const VideoClip b = f.h.clip("b");
    panel.beginClipTrim(b);
    // b showed source 2000..6000 from 4000 on. Pulled out by 1000 ms it shows 1000..6000, so it is
    // drawn 5000 ms long from 3000, with its end still at 8000.
    panel.updateInPointTrim(b, -1000 * 0.04);
    f.runFrames();
    const auto& l = panel.layout();
    EXPECT_DOUBLE_EQ(l.videoClip(QStringLiteral("b"))->layout.startMs, 3000);
    EXPECT_DOUBLE_EQ(l.videoClip(QStringLiteral("b"))->layout.durationMs, 5000);
    // A drawn start can be negative: these are preview positions, not values written to the
    // project.
    EXPECT_DOUBLE_EQ(l.videoClip(QStringLiteral("a"))->layout.startMs, -1000);
    EXPECT_DOUBLE_EQ(l.videoClip(QStringLiteral("u"))->layout.startMs, 0);
    EXPECT_DOUBLE_EQ(l.videoClip(QStringLiteral("w"))->layout.startMs, 9000);
    // The flag tells that the extension needs room made for it, unlike an extension blocked on an
    // upper track (see the trims below).
    EXPECT_TRUE(panel.pushFollowingClipsRight());
    panel.endInPointTrim();
    // Brings the original clips back, so the second half starts from the same timeline.
    f.h.state.undo();

    // Pushed inward only the clip's new start is drawn.
    const VideoClip b2 = f.h.clip("b");
    panel.beginClipTrim(b2);
    panel.updateInPointTrim(b2, 1000 * 0.04);
    f.runFrames();
    EXPECT_DOUBLE_EQ(panel.layout().videoClip(QStringLiteral("b"))->layout.startMs, 5000);
    EXPECT_DOUBLE_EQ(panel.layout().videoClip(QStringLiteral("a"))->layout.startMs, 0);
    EXPECT_DOUBLE_EQ(panel.layout().videoClip(QStringLiteral("w"))->layout.startMs, 9000);
    panel.endInPointTrim();
}

// ---- video clip trims ----

TEST(TimelineVideoClipTrims, LimitsOfBothEdges) {
    PanelFixture f;
    Timeline t;
    t.videoClips = {videoClip("m", 0, 0, 20000), videoClip("x", 0, 0, 2000, 1), videoClip("y", 3000, 500, 2500, 1),
                    videoClip("z", 6000, 0, 1000, 1)};
    f.h.load({mediaAsset("asset", 1920, 1080, 30000)}, t);
    // Far from every edge used here, since trims snap to the playhead and that would bend the
    // limits under test.
    f.h.state.setPlayheadMs(25000);
    auto& panel = f.make();
    const VideoClip y = f.h.clip("y");
    // dxMs is the pull in milliseconds and is multiplied by the zoom to get pixels. y covers
    // 3000..5000 and shows source 500..2500. Its out point may go from 500 + 50 = 550 to 500 +
    // (6000 - 3000) = 3500, and its start from 3000 - 500 = 2500 to 5000 - 50 = 4950.
    struct Case {
        bool left;
        double dxMs;
        double expectedStart, expectedIn, expectedOut;
    };
    const Case cases[] = {
        {false, -5000, 3000, 500, 550},   // never below 50 ms
        {false, 9000, 3000, 500, 3500},   // stops at z's start (6000)
        {true, -5000, 2500, 0, 2500},     // in point never below 0 (x ends at 2000, source 0 lies at 2500)
        {true, 5000, 4950, 2450, 2500},   // never below 50 ms
    };
    for (const auto& c : cases) {
        panel.beginClipTrim(y);
        if (c.left) panel.updateInPointTrim(y, c.dxMs * 0.04);
        else panel.updateOutPointTrim(y, c.dxMs * 0.04);
        if (c.left) {
            EXPECT_DOUBLE_EQ(*panel.editPreviewStartMs(), c.expectedStart) << c.dxMs;
            EXPECT_DOUBLE_EQ(*panel.editPreviewSourceInMs(), c.expectedIn) << c.dxMs;
            panel.endInPointTrim();
        } else {
            EXPECT_DOUBLE_EQ(*panel.editPreviewSourceOutMs(), c.expectedOut) << c.dxMs;
            panel.endOutPointTrim();
        }
        // The committed clip must equal the last preview: releasing the handle may not move an
        // edge again.
        const VideoClip now = f.h.clip("y");
        EXPECT_DOUBLE_EQ(now.timelineStartMs, c.expectedStart) << c.dxMs;
        EXPECT_DOUBLE_EQ(now.sourceInMs, c.expectedIn) << c.dxMs;
        EXPECT_DOUBLE_EQ(now.sourceOutMs, c.expectedOut) << c.dxMs;
        // Each case starts from the untouched clip, so the copy of y taken before the loop stays
        // valid for the next one.
        f.h.state.undo();
        EXPECT_DOUBLE_EQ(f.h.clip("y").sourceOutMs, 2500);
    }
    // The media's end bounds the out point.
    const VideoClip m = f.h.clip("m");
    panel.beginClipTrim(m);
    // Asks for an out point of 40000. m is the only clip on its track, so the 30000 ms of the
    // asset is the limit left.
    panel.updateOutPointTrim(m, 20000 * 0.04);
    EXPECT_DOUBLE_EQ(*panel.editPreviewSourceOutMs(), 30000);
    panel.endOutPointTrim();
    EXPECT_DOUBLE_EQ(f.h.clip("m").sourceOutMs, 30000);
}

TEST(TimelineVideoClipTrims, MainTrackOutPointClosesGapsAndCannotGrowIntoTheNext) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)});
    // Kept away from the clips so that no edge snaps to the playhead.
    f.h.state.setPlayheadMs(30000);
    auto& panel = f.make();
    const VideoClip a = f.h.clip("a");
    panel.beginClipTrim(a);
    // 40 px would be 1000 ms more, but b starts right at a's end, so the out point stays at 5000.
    panel.updateOutPointTrim(a, 40);
    EXPECT_DOUBLE_EQ(*panel.editPreviewSourceOutMs(), 5000);
    panel.endOutPointTrim();
    // The gesture opened a transaction. As nothing changed, it must close without leaving an empty
    // undo step.
    EXPECT_EQ(f.undoSteps(), 0);
    EXPECT_FALSE(f.h.state.hasOpenTransaction());

    panel.beginClipTrim(a);
    panel.updateOutPointTrim(a, -2000 * 0.04);
    panel.endOutPointTrim();
    EXPECT_DOUBLE_EQ(f.h.clip("a").sourceOutMs, 3000);
    // Shortening a by 2000 ms pulls b from 5000 to 3000, within the same undo step as the trim.
    EXPECT_DOUBLE_EQ(f.h.clip("b").timelineStartMs, 3000);
    EXPECT_EQ(f.undoSteps(), 1);
}

TEST(TimelineVideoClipTrims, BlockedUpperTrackExtensionStopsAtTheNeighbour) {
    PanelFixture f;
    Timeline t;
    t.videoClips = {videoClip("main", 0, 0, 20000), videoClip("A", 0, 0, 4000, 1), videoClip("B", 5000, 3000, 6000, 1),
                    videoClip("C", 9000, 0, 1000, 1), videoClip("top", 6000, 0, 3000, 2)};
    f.h.load({mediaAsset("asset")}, t);
    f.h.state.setPlayheadMs(30000);
    auto& panel = f.make();
    const VideoClip B = f.h.clip("B");
    panel.beginClipTrim(B);
    // 2000 ms are asked for, but A ends at 4000 and B starts at 5000, which leaves 1000. The start
    // and the in point move together by that amount, to 4000 and 2000.
    panel.updateInPointTrim(B, -2000 * 0.04);
    EXPECT_DOUBLE_EQ(*panel.editPreviewStartMs(), 4000);
    EXPECT_DOUBLE_EQ(*panel.editPreviewSourceInMs(), 2000);
    EXPECT_FALSE(panel.pushFollowingClipsRight());
    panel.endInPointTrim();
    EXPECT_DOUBLE_EQ(f.h.clip("B").timelineStartMs, 4000);
    EXPECT_DOUBLE_EQ(f.h.clip("B").sourceInMs, 2000);
    EXPECT_DOUBLE_EQ(f.h.clip("B").sourceOutMs, 6000);
    // On an upper track the extension only fills the free space, so the later clip, the track
    // above and the main track all keep their places.
    EXPECT_DOUBLE_EQ(f.h.clip("C").timelineStartMs, 9000);
    EXPECT_DOUBLE_EQ(f.h.clip("top").timelineStartMs, 6000);
    EXPECT_DOUBLE_EQ(f.h.clip("main").timelineStartMs, 0);
    EXPECT_EQ(f.undoSteps(), 1);
    f.h.state.undo();
    EXPECT_DOUBLE_EQ(f.h.clip("B").timelineStartMs, 5000);
    EXPECT_DOUBLE_EQ(f.h.clip("B").sourceInMs, 3000);
}

TEST(TimelineVideoClipTrims, MainTrackExtensionMovesOnlyLaterClipsAndTheirOverlays) {
    PanelFixture f;
    f.h.loadClips({videoClip("A", 0, 2000, 12000), videoClip("B", 10000, 0, 10000), videoClip("U", 5000, 0, 3000, 1)},
                  {overlayClip("over-b", 0, 12000, 14000)});
    f.h.state.setPlayheadMs(30000);
    auto& panel = f.make();
    const VideoClip A = f.h.clip("A");
    panel.beginClipTrim(A);
    // A already starts at 0 and cannot be drawn further left. The 2000 ms gained at its head make
    // it longer instead, from 10000 to 12000 ms, and what follows on the main track is pushed
    // right.
    panel.updateInPointTrim(A, -2000 * 0.04);
    EXPECT_DOUBLE_EQ(*panel.editPreviewSourceInMs(), 0);
    panel.endInPointTrim();
    EXPECT_DOUBLE_EQ(f.h.clip("A").timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(f.h.clip("A").sourceInMs, 0);
    EXPECT_DOUBLE_EQ(f.h.clip("B").timelineStartMs, 12000);  // right after A: the main track stays gapless
    EXPECT_DOUBLE_EQ(f.h.clip("U").timelineStartMs, 5000);   // lay over A: stays
    ASSERT_EQ(f.h.state.timeline().overlayClips.size(), 1u);
    // The overlay lay 2000 ms into B and keeps that distance: 12000 + 2000 = 14000.
    EXPECT_DOUBLE_EQ(f.h.state.timeline().overlayClips[0].timelineStartMs, 14000);  // follows B
    EXPECT_EQ(f.undoSteps(), 1);
    f.h.state.undo();
    EXPECT_DOUBLE_EQ(f.h.clip("B").timelineStartMs, 10000);
    EXPECT_DOUBLE_EQ(f.h.state.timeline().overlayClips[0].timelineStartMs, 12000);
}

TEST(TimelineVideoClipTrims, SnapToThePlayheadUntilCrossedAndTheGuide) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 20000)});
    f.h.state.setPlayheadMs(12000);
    auto& panel = f.make();
    const VideoClip b = f.h.clip("b");
    panel.beginClipTrim(b);
    // b ends at 25000, and 12900 less is 12100. The end is attracted to the playhead at 12000, so
    // the out point becomes 12000 - 5000 = 7000.
    panel.updateOutPointTrim(b, -12900 * 0.04);  // end 12100: 100 ms from the playhead
    EXPECT_DOUBLE_EQ(*panel.editPreviewSourceOutMs(), 7000);
    // The edge snaps at once, but the guide line is published with the next frame.
    EXPECT_FALSE(panel.snapGuideMs().value());
    f.runFrames();
    EXPECT_EQ(panel.snapGuideMs().value(), 12000.0);
    // Pointer steps add up from the unsnapped position: 12100 - 400 = 11700, hence 6700. Counting
    // from the snapped 12000 would give 6600.
    panel.updateOutPointTrim(b, -400 * 0.04);  // 11700: crossed, no longer attracted
    EXPECT_DOUBLE_EQ(*panel.editPreviewSourceOutMs(), 6700);
    panel.updateOutPointTrim(b, 100 * 0.04);  // 11800: still past it, within reach but ignored
    EXPECT_DOUBLE_EQ(*panel.editPreviewSourceOutMs(), 6800);
    // Ending the gesture also withdraws the guide, again with a frame.
    panel.endOutPointTrim();
    f.runFrames();
    EXPECT_FALSE(panel.snapGuideMs().value());

    EXPECT_DOUBLE_EQ(f.h.clip("b").sourceOutMs, 6800);
    // Brought back within 0.5 ms: no undo step.
    f.h.state.setPlayheadMs(50000);
    const int steps = f.undoSteps();
    const VideoClip b2 = f.h.clip("b");
    panel.beginClipTrim(b2);
    // 0.004 px is 0.1 ms, which counts as unchanged.
    panel.updateOutPointTrim(b2, 0.004);
    panel.endOutPointTrim();
    EXPECT_EQ(f.undoSteps(), steps);
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
}

TEST(TimelineVideoClipTrims, ReleaseDuringPlaybackWaitsForTheStop) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)});
    f.h.state.setPlayheadMs(30000);
    auto& panel = f.make();
    f.h.state.setPlaying(true);
    const int edits = f.h.state.editRevision.value();
    const VideoClip b = f.h.clip("b");
    // A trim, unlike a move, leaves playback running, so its release has to cope with a project
    // that still plays.
    panel.beginClipTrim(b);
    panel.updateOutPointTrim(b, -1000 * 0.04);
    panel.endOutPointTrim();
    EXPECT_DOUBLE_EQ(f.h.clip("b").sourceOutMs, 4000);  // changed at once
    // The clip is already shorter, but the edit is not announced yet: an announcement would reload
    // the playlist under the running playback.
    EXPECT_EQ(f.h.state.editRevision.value(), edits);
    EXPECT_EQ(f.workspace.playlistReloads, 0);
    EXPECT_TRUE(panel.deferredCommitPending());
    // The timer fires while the project still plays, so the commit must stay pending rather than
    // go through or be lost.
    f.timers.advance(700);
    EXPECT_EQ(f.h.state.editRevision.value(), edits);  // still playing
    f.h.state.setPlaying(false);
    // After the stop the next turn of the timer commits, exactly once: one revision and one
    // playlist reload.
    f.timers.advance(700);
    EXPECT_EQ(f.h.state.editRevision.value(), edits + 1);
    EXPECT_EQ(f.workspace.playlistReloads, 1);
    EXPECT_FALSE(panel.deferredCommitPending());
}

TEST(TimelineVideoClipTrims, HandleRecognisesHorizontalDrags) {
    OverlayTrimHandle handle;
    std::vector<QString> calls;
    // Records which edge a callback belongs to. The edge's name is captured by value because the
    // handle keeps the callbacks after this helper has returned.
    const auto grabEdge = [&](bool left, QPointF at) {
        const QString edge = left ? "left " : "right ";
        handle.grab(
            left, at, [&, edge] { calls.push_back(edge + "start"); },
            [&, edge](double dx) { calls.push_back(edge + QString::number(dx)); }, [&, edge] { calls.push_back(edge + "end"); });
    };
    grabEdge(true, {10, 5});
    EXPECT_EQ(handle.alignment, OverlayTrimHandle::Alignment::left);
    // 1 px is not a drag yet, so the start callback is not called, and the release then has
    // nothing to end.
    handle.pointerMove({11, 5});
    handle.pointerUp();  // a press without a drag ends nothing
    EXPECT_TRUE(calls.empty());
    // The next press on the other edge carries only its own edits.
    grabEdge(false, {10, 5});
    EXPECT_EQ(handle.alignment, OverlayTrimHandle::Alignment::right);
    // 3 px starts the drag and reports the full distance from the press. Later moves report only
    // the step since the previous one, so going back to x 10 gives -3, not 0.
    handle.pointerMove({13, 5});
    handle.pointerMove({10, 5});
    // Cancelling ends a running drag through the same end callback as a release, so the edit is
    // always closed.
    handle.cancel();
    EXPECT_EQ(calls, (std::vector<QString>{"right start", "right 3", "right -3", "right end"}));
    handle.pointerMove({20, 5});  // released: further moves drag nothing
    EXPECT_EQ(calls.size(), 4u);
}

// ---- scrubbing ----

TEST(TimelineScrubbing, ThrottleSendsFirstThenOnePerWindowAndATrailingRequest) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 60000)});
    auto& panel = f.make();
    // The first request leaves at once, at time 0, so the picture reacts to the press without
    // waiting for a window.
    panel.beginScrub(1000);
    EXPECT_TRUE(f.h.state.isScrubbing());
    // The project is not playing, and a pause is requested all the same. During playback the
    // request is left out, as the next test shows.
    EXPECT_EQ(f.workspace.pauses, 1);
    for (int i = 1; i <= 10; ++i) {
        f.timers.advance(4);
        panel.previewScrub(1000 + 100 * i);
    }
    // Events at 4..40 ms: sent at 0, then by the trailing timer at 16 and 32, each with the newest time.
    f.timers.advance(100);
    ASSERT_GE(f.workspace.previewSeeks.size(), 3u);
    EXPECT_EQ(f.workspace.previewSeeks.front(), (std::pair<int64_t, double>{0, 1000}));
    // No two requests may be closer than the 16 ms window, whether an event or the trailing timer
    // sent them.
    for (size_t i = 1; i < f.workspace.previewSeeks.size(); ++i)
        EXPECT_GE(f.workspace.previewSeeks[i].first - f.workspace.previewSeeks[i - 1].first, 16);
    EXPECT_DOUBLE_EQ(f.workspace.previewSeeks.back().second, 2000);  // the last time, without a further event
    EXPECT_DOUBLE_EQ(f.h.state.playheadMs(), 2000);

    // Ending drops a pending trailing request and seeks fully once.
    const size_t sent = f.workspace.previewSeeks.size();
    // After 100 idle ms the window is open, so 2500 is sent directly. 2600 falls into the window
    // it opens and waits for the timer, until the commit replaces it with a full seek.
    panel.previewScrub(2500);
    panel.previewScrub(2600);
    panel.commitScrub();
    f.timers.advance(100);
    EXPECT_EQ(f.workspace.previewSeeks.size(), sent + 1);
    EXPECT_EQ(f.workspace.seeks, std::vector<double>{2600});
    EXPECT_FALSE(f.h.state.isScrubbing());
}

TEST(TimelineScrubbing, CancelClickAndPlaybackPauseRules) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 60000)});
    auto& panel = f.make();
    panel.cancelScrub();  // nothing runs
    EXPECT_TRUE(f.workspace.seeks.empty());
    panel.beginScrub(1000);
    panel.previewScrub(3000);
    // Cancelling does not take the playhead back to where the scrub began: it stays at the last
    // time, and one full seek brings the preview there.
    panel.cancelScrub();
    EXPECT_DOUBLE_EQ(f.h.state.playheadMs(), 3000);
    EXPECT_EQ(f.workspace.seeks, std::vector<double>{3000});
    EXPECT_FALSE(f.h.state.isScrubbing());

    const int pauses = f.workspace.pauses;
    // Without a beginScrub() the commit is a plain click. It sets the time it is given and seeks
    // fully, and it requests no pause. The x is 116 + 5000 * 0.04 = 316 px.
    panel.commitScrub(panel.msForLocalDx(116 + 5000 * panel.layout().pxPerMs));  // a click
    EXPECT_DOUBLE_EQ(f.h.state.playheadMs(), 5000);
    EXPECT_EQ(f.workspace.seeks.back(), 5000);
    EXPECT_EQ(f.workspace.pauses, pauses);
    panel.commitScrub(panel.msForLocalDx(40));  // left of the header column: 0
    EXPECT_DOUBLE_EQ(f.h.state.playheadMs(), 0);

    f.h.state.setPlaying(true);
    panel.beginScrub(100);
    EXPECT_EQ(f.workspace.pauses, pauses);  // playing: no pause requested
    panel.commitScrub();
}

// ---- zoom and scrolling ----

TEST(TimelineZoom, ButtonsKeepThePlayheadUnderItsScreenX) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 100000)});
    auto& panel = f.make(1216, 400);
    f.h.state.setPlayheadMs(20000);
    // The playhead is drawn at 116 + 20000 * 0.04 = 916 px, so an offset of 516 puts it at screen
    // x 400.
    panel.scrollTimelineBy(xForMs(20000, 0.04) - 400);  // the playhead at screen x 400
    const int undo = f.undoSteps();
    const int revision = f.h.state.viewRevision.value();
    panel.zoomIn();
    // One step multiplies the zoom by 1.3. The playhead then lies at 116 + 1040 = 1156 px, and the
    // offset has to grow to 756 to keep it at 400.
    EXPECT_NEAR(f.h.state.timelinePxPerMs(), 0.052, 1e-12);
    EXPECT_NEAR(xForMs(20000, f.h.state.timelinePxPerMs()) - panel.horizontalOffset(), 400, 1e-6);
    // Zoom is part of the saved view but not of the edit history, so the view revision rises and
    // the undo stack stays.
    EXPECT_GT(f.h.state.viewRevision.value(), revision);
    EXPECT_EQ(f.undoSteps(), undo);
    panel.zoomOut();
    EXPECT_NEAR(xForMs(20000, f.h.state.timelinePxPerMs()) - panel.horizontalOffset(), 400, 1e-6);
    // Near the start the left edge forbids keeping the playhead's x: the offset stops at 0.
    f.h.state.setPlayheadMs(1000);
    // An excessive scroll is cut at the left end. The playhead then sits at 156 px, and shrinking
    // the content would need a negative offset to hold it there.
    panel.scrollTimelineBy(-1e9);
    panel.zoomOut();
    EXPECT_DOUBLE_EQ(panel.horizontalOffset(), 0);
    // More steps than needed to reach the floor; the stored zoom must stop exactly at it.
    for (int i = 0; i < 20; ++i) panel.zoomOut();
    EXPECT_DOUBLE_EQ(f.h.state.timelinePxPerMs(), panel.layout().minPxPerMs);
}

TEST(TimelineZoom, WheelTrackpadAndPinch) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 100000)});
    auto& panel = f.make(1216, 400);
    // Tracks fit: a vertical wheel scrolls sideways, a trackpad vertical swipe does nothing.
    panel.handlePointerScroll(0, 60);
    EXPECT_DOUBLE_EQ(panel.horizontalOffset(), 60);
    panel.handlePanZoomStart(500);
    // The scale differs from 1 by 0.0005 only, so this counts as a two-finger scroll and not as a
    // pinch.
    panel.handlePanZoomUpdate(1.0005, 0, -40);
    EXPECT_DOUBLE_EQ(panel.horizontalOffset(), 60);
    EXPECT_DOUBLE_EQ(panel.verticalOffset(), 0);
    // Fingers moving 30 px to the left carry the content with them, which raises the offset from
    // 60 to 90.
    panel.handlePanZoomUpdate(1.0005, -30, 5);  // within 0.001: a scroll
    EXPECT_DOUBLE_EQ(panel.horizontalOffset(), 90);
    EXPECT_DOUBLE_EQ(f.h.state.timelinePxPerMs(), 0.04);
    // A larger step zooms around the time under the fingers at the start.
    const double anchorMs = (500 + 60 - 116) / 0.04;
    // The scale is relative to the zoom at the start of the gesture: 0.04 * 1.5 = 0.06.
    panel.handlePanZoomUpdate(1.5, 0, 0);
    EXPECT_TRUE(panel.pinchZooming());
    EXPECT_NEAR(f.h.state.timelinePxPerMs(), 0.06, 1e-12);
    EXPECT_NEAR(xForMs(anchorMs, 0.06) - panel.horizontalOffset(), 500, 1e-6);
    panel.handlePanZoomEnd();
    EXPECT_FALSE(panel.pinchZooming());

    // Taller than the viewport: the wheel scrolls the tracks.
    panel.setPanelSize(1216, 100);
    ASSERT_GT(panel.verticalMaxExtent(), 0);
    const double h = panel.horizontalOffset();
    panel.handlePointerScroll(0, 30);
    // The rows may overflow by less than 30 px, so the expected offset is capped like the real
    // one.
    EXPECT_DOUBLE_EQ(panel.verticalOffset(), std::min(30.0, panel.verticalMaxExtent()));
    EXPECT_DOUBLE_EQ(panel.horizontalOffset(), h);
}

// ---- drops ----

TEST(TimelineDrops, TilesAreRefusedWithoutEnoughVideo) {
    PanelFixture f;
    auto& panel = f.make();
    QMimeData overlay;
    // The payloads write themselves into the mime data, so the test uses the same format that the
    // drag sources and the panel share.
    OverlayTimelineDragPayload{QStringLiteral("speed")}.writeTo(overlay);
    QMimeData transition;
    TransitionTimelineDragPayload{}.writeTo(transition);
    QMimeData other;
    other.setText(QStringLiteral("hello"));
    // An empty timeline refuses an overlay both while hovering and on the drop itself, so a drop
    // cannot slip past the hover check.
    EXPECT_FALSE(panel.willAcceptDrop(overlay));
    EXPECT_FALSE(panel.acceptDrop(overlay, {300, 40}));
    f.h.loadClips({videoClip("a", 0, 0, 5000)});
    EXPECT_TRUE(panel.willAcceptDrop(overlay));
    // A transition joins two clips, so a single clip is not enough, though it is for an overlay.
    EXPECT_FALSE(panel.willAcceptDrop(transition));
    EXPECT_FALSE(panel.willAcceptDrop(other));
    EXPECT_FALSE(panel.acceptDrop(other, {300, 40}));
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)});
    EXPECT_TRUE(panel.willAcceptDrop(transition));
    EXPECT_FALSE(panel.acceptDrop(transition, {300, 40}));  // placed on cuts by the transition placement
    EXPECT_TRUE(f.h.state.timeline().overlayClips.empty());
}

TEST(TimelineDrops, OverlayTilesSnapWithTheirPlaceAndOpenTheOverlayPanel) {
    // Without a place in the payload the overlay takes the offset and size that the studio state
    // holds for its kind. The cases alternate to cover both. The snap reach lies between the 150
    // ms that attract and the 250 ms that do not.
    struct Case {
        double dropMs, expectedStartMs;
        bool withPlace;
    };
    const Case cases[] = {
        {5150, 5000, true},    // 150 ms after a clip's end
        {5250, 5250, false},   // 250 ms after it: no snap
        {6150, 6150, false},   // the music ends at 6100: audio edges do not attract
        {19900, 20000, true},  // the playhead
    };
    for (const auto& c : cases) {
        PanelFixture f;
        Timeline t;
        // The far clip stretches the timeline to 35000 ms. Without it, drops near 6150 or 19900
        // would be clamped to the end of a and test nothing.
        t.videoClips = {videoClip("a", 0, 0, 5000), videoClip("far", 30000, 0, 5000, 1)};  // drops clamp to the end
        AudioTrack track;
        track.id = QStringLiteral("track");
        t.audioTracks = {track};
        // The music covers 5100..6100, so the drop at 6150 is only 50 ms from its end and would
        // snap if audio edges counted.
        t.audioClips = {audioClip("music", 5100, 1000)};
        f.h.load({mediaAsset("asset")}, t);
        f.h.state.setPlayheadMs(20000);
        // Chosen to differ from the place in the payload, so the checks can tell which of the two
        // was used.
        f.studio.setOverlayGeometry(QStringLiteral("speed"), QPointF(0.5, 0.6), QSizeF(0.3, 0.3));
        const OverlayUiState ui = f.studio.overlayState(QStringLiteral("speed"));
        auto& panel = f.make();
        QMimeData mime;
        OverlayTimelineDragPayload payload{QStringLiteral("speed")};
        if (c.withPlace) {
            payload.offset = QPointF(0.3, 0.4);
            payload.size = QSizeF(0.2, 0.1);
        }
        payload.writeTo(mime);
        ASSERT_TRUE(panel.acceptDrop(mime, {xForMs(c.dropMs, panel.layout().pxPerMs), rulerHeight + 10})) << c.dropMs;
        ASSERT_EQ(f.h.state.timeline().overlayClips.size(), 1u);
        const OverlayClip& added = f.h.state.timeline().overlayClips[0];
        EXPECT_DOUBLE_EQ(added.timelineStartMs, c.expectedStartMs) << c.dropMs;
        // The new overlay is selected and the right panel switched to overlays, so it can be
        // edited right after the drop.
        EXPECT_EQ(f.h.state.selectedOverlayClipId(), added.clipId);
        EXPECT_NEAR(added.offset.x(), c.withPlace ? 0.3 : ui.offset.x(), 1e-9) << c.dropMs;
        EXPECT_NEAR(added.size.width(), c.withPlace ? 0.2 : ui.size.width(), 1e-9) << c.dropMs;
        EXPECT_EQ(f.studio.rightPanel(), std::optional<QString>(QStringLiteral("overlay")));
    }
}

// A title dropped from the text panel: a saved design (no place) gets the box that fits its text
// where the kind's box would be; a preset keeps its place, grown about its centre where the text
// needs more room.
TEST(TimelinePanelDrops, TitlesGetABoxThatFitsTheirText) {
    TextOverlayData design;
    // Long text in a large font, so that the kind's usual box is too small and has to grow.
    design.content = QStringLiteral("Coast Loop Day One");
    design.style = design.style.copyWith({.fontFamily = "anton", .fontSizeFrac = 0.16});
    design.aiAnim = std::make_shared<const TextAiAnim>();
    struct Case {
        std::optional<QPointF> offset;
        std::optional<QSizeF> size;
    } cases[] = {{std::nullopt, std::nullopt}, {QPointF(0.18, 0.38), QSizeF(0.64, 0.22)}};
    for (const Case& c : cases) {
        PanelFixture f;
        f.h.loadClips({videoClip("a", 0, 0, 5000)});
        auto& panel = f.make();
        QMimeData mime;
        OverlayTimelineDragPayload{QStringLiteral("textOverlay"), design, c.offset, c.size}.writeTo(mime);
        ASSERT_TRUE(panel.acceptDrop(mime, {xForMs(1000, panel.layout().pxPerMs), rulerHeight + 10}));
        ASSERT_EQ(f.h.state.timeline().overlayClips.size(), 1u);
        const OverlayClip& added = f.h.state.timeline().overlayClips[0];
        // The expected size comes from the project's own measuring, so the check does not depend
        // on the metrics of the font used on this machine.
        const QSizeF fitted = f.h.state.newTextOverlayClipSize(design, c.size);
        EXPECT_EQ(added.size, fitted);
        EXPECT_GT(added.size.width(), c.size ? c.size->width() : 0.5);
        // Both cases are centred on 0.5: the preset's box runs from 0.18 over a width of 0.64, so
        // its centre is 0.18 + 0.32.
        const double centreX = c.offset ? c.offset->x() + c.size->width() / 2 : 0.5;
        EXPECT_NEAR(added.offset.x() + added.size.width() / 2, centreX, 1e-9);
        // Growing about the centre must not push the box out of the picture.
        EXPECT_GE(added.offset.x(), 0);
        EXPECT_LE(added.offset.y() + added.size.height(), 1 + 1e-9);
    }
}

// ---- life cycle ----

TEST(TimelinePanelFrame, QueuedWorkAfterThePanelIsGoneDoesNothing) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)});
    f.h.state.setPlayheadMs(30000);
    auto& panel = f.make();
    f.h.state.setPlaying(true);
    const VideoClip b = f.h.clip("b");
    panel.beginClipTrim(b);
    panel.updateOutPointTrim(b, -1000 * 0.04);
    // Released while playing, so the commit waits on a timer. Together with the steps below, this
    // leaves one piece of each kind of delayed work behind: a deferred commit, a trailing preview
    // seek and a snap guide waiting for its frame.
    panel.endOutPointTrim();
    panel.beginScrub(100);
    f.timers.advance(1);
    // 1 ms after the first request, so this one is held back for the trailing timer.
    panel.previewScrub(200);
    panel.showSnapGuide(300.0);
    const size_t seeks = f.workspace.previewSeeks.size();
    const int edits = f.h.state.editRevision.value();
    // Destroys the panel while that work is still queued; the reference `panel` must not be used
    // from here on.
    f.panel.reset();
    f.h.state.setPlaying(false);
    f.runFrames();
    // Longer than both the 700 ms commit wait and the 16 ms scrub window, so any timer that
    // survived the panel would fire.
    f.timers.advance(2000);
    EXPECT_EQ(f.workspace.previewSeeks.size(), seeks);
    EXPECT_EQ(f.h.state.editRevision.value(), edits);
}

// ---- the widget ----

QString timelinePanelFfmpegPath() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// The real widget over the same recording workspace. The widget is declared last and so goes
// first, before the project it shows and before the folder its filmstrip cache writes to.
struct TimelinePanelWidgetFixture {
    testkit::ScopedSupportDir support;  // the filmstrip cache's folder
    PanelFixture f;
    std::unique_ptr<TimelinePanel> widget;

    // Load a project and pin its zoom before calling this if the test counts pixels; unlike
    // PanelFixture::make(), it pins nothing.
    void show(QSize size = {1216, 320}) {
        f.h.state.installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(f.workspace, f.workspace), &f.workspace);
        auto env = f.environment();
        // The fixture's frame queue stays empty here, so tests let events run instead of calling
        // runFrames(). The delay timers are still the manual ones.
        env.afterFrame = {};  // real post-frame callbacks
        env.filmstripCache = {};
        widget = std::make_unique<TimelinePanel>(f.h.state, &f.studio, env);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QCoreApplication::processEvents();
    }
    // Converts a point of the track area, the coordinates the layout uses, into widget coordinates
    // for mouse events.
    QPoint at(QPointF trackArea) const { return widget->panelPointForTrackArea(trackArea).toPoint(); }
    // A point fx px from the clip's left edge and dy px below its top; the default dy is the
    // middle of the 72 px row. The clip must be in the current layout.
    QPoint clipPoint(const QString& id, double fx, double dy = 36) const {
        const auto* box = widget->state()->layout().videoClip(id);
        return at({box->rect.left() + fx, box->rect.top() + dy});
    }
    // The moves are built by hand so that they carry the held left button. They split the way into
    // equal steps, the last of which lands on `to`: 80 px in 8 steps is 10 px each.
    void drag(QPoint from, QPoint to, int steps = 8) {
        QTest::mousePress(widget.get(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            QMouseEvent move(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(widget.get(), &move);
        }
        QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, to);
        QCoreApplication::processEvents();
    }
    // Writes the picture to the build folder for people to look at. Only the saving is checked,
    // not the picture.
    void save(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

// The ghost, playhead and hover marker repaint only where they were and where they go: what is on
// screen during a drag is what a whole paint of the panel draws.
TEST(TimelinePanelWidget, ADragInProgressOnScreenIsWhatAWholePaintDraws) {
    TimelinePanelWidgetFixture w;
    w.f.h.loadClips({videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 8000), videoClip("c", 16000, 0, 8000)});
    w.show();
    const QPoint from = w.clipPoint(QStringLiteral("b"), 40);
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 12; ++i) {
        // Uneven small steps, so the old and new ghost rectangles overlap and also shift a little
        // up and down.
        const QPoint p = from + QPoint(9 * i, i % 3);
        QMouseEvent move(QEvent::MouseMove, p, w.widget->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(w.widget.get(), &move);
        // The playhead and the hover marker move in the same round as the ghost, so all three
        // partial repaints have to work together.
        w.f.h.state.setPlayheadMs(500.0 * i);
        w.widget->state()->hoverMarkerX.setValue(300.0 + 7 * i);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(w.widget->state()->videoDragOffset.value()) << "the ghost is shown";
    // grabWindow() reads what is on screen, the sum of the partial repaints, while grab() below
    // draws the widget anew. Both are converted to one format without alpha, so pixels can be
    // compared directly.
    const QImage onScreen =
        w.widget->screen()->grabWindow(w.widget->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = w.widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(onScreen.size(), whole.size());
    // Counts every differing pixel. Even one means that a region was left unpainted, such as a
    // trail behind the ghost.
    int differing = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) differing += onScreen.pixel(x, y) != whole.pixel(x, y);
    EXPECT_EQ(differing, 0);
    w.save(QStringLiteral("timeline_panel_drag_in_progress.png"));
    // Ends the gesture at the last pointer position, 9 * 12 = 108 px from the press, before the
    // fixture is torn down.
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, from + QPoint(108, 0));
}

TEST(TimelinePanelWidget, EmptyPanelShowsTheMessage) {
    TimelinePanelWidgetFixture w;
    w.show();
    EXPECT_TRUE(w.widget->state()->layout().empty);
    const QImage image = w.widget->grab().toImage();
    // The grabbed picture is measured in device pixels, so the logical size is scaled by the ratio
    // of the screen.
    EXPECT_EQ(image.size(), QSize(1216, 320) * image.devicePixelRatio());
    w.save(QStringLiteral("timeline_panel_empty.png"));
}

TEST(TimelinePanelWidget, DragTrimAndClickDriveTheProject) {
    TimelinePanelWidgetFixture w;
    w.f.h.loadClips({videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 8000)});
    pinZoom(w.f.h.state, 0.04);
    // Past both clips, so the trim below cannot snap to it.
    w.f.h.state.setPlayheadMs(60000);
    w.show();
    ASSERT_FALSE(w.widget->state()->layout().empty);

    // The second clip's body, dragged above all rows: a new track V2 holds it.
    const QPoint body = w.clipPoint(QStringLiteral("b"), 100);
    // 4 px below the ruler is above the rows, the same target as in the panel state's test, here
    // reached through real mouse events.
    w.drag(body, QPoint(body.x() + 20, int(toolbarHeight + rulerHeight + 4)));
    EXPECT_EQ(w.f.h.clip("b").trackIndex, 1);
    EXPECT_DOUBLE_EQ(w.f.h.clip("a").timelineStartMs, 0);
    EXPECT_EQ(w.f.undoSteps(), 1);

    // Put it back behind a, then trim a's right edge inward: the gap closes.
    w.f.h.state.undo();
    ASSERT_EQ(w.f.h.clip("b").trackIndex, 0);
    // Lets the widget settle after the undo before positions are read from its layout.
    QCoreApplication::processEvents();
    const auto* a = w.widget->state()->layout().videoClip(QStringLiteral("a"));
    // 4 px inside the right edge, where a press takes the trim handle instead of moving the clip.
    const QPoint edge = w.at({a->rect.right() - 4, a->rect.top() + 36});
    w.drag(edge, edge - QPoint(80, 0));  // 2 s at 0.04 px/ms
    // 80 px / 0.04 = 2000 ms, from 8000 down to 6000. The 1 ms of slack covers rounding to whole
    // pixels.
    EXPECT_NEAR(w.f.h.clip("a").sourceOutMs, 6000, 1);
    EXPECT_NEAR(w.f.h.clip("b").timelineStartMs, w.f.h.clip("a").timelineEndMs(), 0.001);

    // A click on the ruler moves the playhead and seeks fully once.
    const size_t seeks = w.f.workspace.seeks.size();
    const QPoint ruler(int(116 + 5000 * 0.04), int(toolbarHeight + 10));
    QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, ruler);
    // Mouse positions are whole pixels, and one pixel at 0.04 px/ms is 25 ms.
    EXPECT_NEAR(w.f.h.state.playheadMs(), 5000, 25);
    EXPECT_EQ(w.f.workspace.seeks.size(), seeks + 1);
}

TEST(TimelinePanelWidget, ScrollBarsFollowAndMoveTheContent) {
    TimelinePanelWidgetFixture w;
    w.f.h.loadClips({videoClip("a", 0, 0, 60000)});
    pinZoom(w.f.h.state, 0.04);
    // The clip alone takes 2400 px beside the headers, so an 800 px window has to scroll sideways.
    w.show({800, 320});
    QScrollBar* bar = w.widget->horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_FALSE(w.widget->verticalScrollBar()->isVisible());  // the tracks fit
    // Scroll bars count in whole numbers. Rounding up keeps the last fraction of a pixel
    // reachable.
    EXPECT_EQ(bar->maximum(), int(std::ceil(w.widget->state()->horizontalMaxExtent())));
    bar->setValue(300);
    EXPECT_DOUBLE_EQ(w.widget->state()->horizontalOffset(), 300);
    // The headers' left edge follows the offset, which is what keeps them in place on screen.
    EXPECT_DOUBLE_EQ(w.widget->state()->layout().headerLeft, 300);
    // A wheel turn over tracks that fit scrolls sideways, and the bar follows.
    QWheelEvent wheel(QPointF(400, 150), w.widget->mapToGlobal(QPointF(400, 150)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // One wheel notch, an angle of 120, moves the content by 60 px: 300 becomes 360.
    QCoreApplication::sendEvent(w.widget.get(), &wheel);
    EXPECT_DOUBLE_EQ(w.widget->state()->horizontalOffset(), 360);
    EXPECT_EQ(bar->value(), 360);
}

TEST(TimelinePanelWidget, ScreenshotOfAThreeTrackProjectWithASelectedClip) {
    TimelinePanelWidgetFixture w;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 6000), videoClip("b", 6000, 0, 6000), videoClip("u", 2000, 0, 4000, 1),
                    videoClip("v", 5000, 0, 3000, 2)};
    t.overlayClips = {overlayClip("o", 0, 1000, 5000)};
    w.f.h.load({mediaAsset("asset")}, t);
    pinZoom(w.f.h.state, 0.06);
    w.f.h.state.selectVideoClip(QStringLiteral("u"));
    w.f.h.state.setPlayheadMs(3000);
    w.show({1216, 360});
    const auto* u = w.widget->state()->layout().videoClip(QStringLiteral("u"));
    ASSERT_TRUE(u && u->selected && u->closeButton);
    // The playhead is painted in its accent colour over the rows.
    const QImage image = w.widget->grab().toImage();
    // 3000 * 0.06 = 180 px beside the headers and 4 px below the top of the track area.
    const QPoint playhead = w.widget->panelPointForTrackArea({xForMs(3000, 0.06), 4}).toPoint();
    const double ratio = image.devicePixelRatio();
    // The point is in logical pixels and the picture in device pixels, so the coordinates are
    // scaled before reading the colour.
    EXPECT_EQ(QColor(image.pixel(int(playhead.x() * ratio), int(playhead.y() * ratio))).rgb(),
              QColor::fromRgba(0xFF22D3EE).rgb());
    w.save(QStringLiteral("timeline_panel_three_tracks.png"));
}

// A 320 × 180 test pattern of `seconds` made by ffmpeg; false when it could not be made.
bool makePatternClip(const QString& ffmpeg, const QString& path, int seconds) {
    QProcess p;
    // "-y" lets ffmpeg overwrite an existing file instead of stopping to ask, which would block
    // the test.
    p.start(ffmpeg, {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-t",
                     QString::number(seconds), path});
    // waitForFinished() also returns false when the program could not start or took longer than a
    // minute.
    return p.waitForFinished(60000) && QFileInfo::exists(path);
}

TEST(TimelinePanelWidget, ImportedClipShowsItsNameAndFilmstrip) {
    const QString ffmpeg = timelinePanelFfmpegPath();
    // The test needs a decodable file that it makes itself, so a machine without ffmpeg skips it
    // rather than failing.
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg not found";
    TimelinePanelWidgetFixture w;
    const QString path = w.support.path() + QStringLiteral("/ride.mp4");
    ASSERT_TRUE(makePatternClip(ffmpeg, path, 2));
    w.show();
    const QFileInfo info(path);
    // The size and modification time are read from the generated file, so they describe the very
    // file the filmstrip opens.
    w.f.h.state.addVideoAsset(path, 320, 180, 0, 2000, info.size(), info.lastModified().toMSecsSinceEpoch());
    QCoreApplication::processEvents();
    const auto& clips = w.f.h.state.timeline().videoClips;
    ASSERT_EQ(clips.size(), 1u);
    const auto* box = w.widget->state()->layout().videoClip(clips[0].clipId);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->label, "ride.mp4");
    auto* strip = w.widget->filmstripFor(clips[0].clipId);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->inputs().placeholderLabel, "ride.mp4");
    // An identity means that the strip knows which file to take frames from; the missing asset in
    // FilmstripInputs has none.
    ASSERT_TRUE(strip->inputs().identity);
    EXPECT_EQ(strip->inputs().identity->path, path);
    w.save(QStringLiteral("timeline_panel_imported.png"));
}

TEST(TimelinePanelWidget, FixtureVideoSetsTheFirstClipZoom) {
    TimelinePanelWidgetFixture w;
    w.show({1216, 320});
    const QString path = testkit::fixtureVideoPath();
    w.f.h.state.addVideoAsset(path, 1920, 1080, 0, 12078.73, QFileInfo(path).size(), 0);
    // The fit is written in a real post-frame callback, so the event loop has to run for a moment.
    QTest::qWait(20);
    // The first clip takes a quarter of 1216 - 116 = 1100 px, that is 275 px, for its 12078.73 ms.
    EXPECT_NEAR(w.f.h.state.timelinePxPerMs(), 275 / 12078.73, 1e-9);
    EXPECT_DOUBLE_EQ(w.widget->state()->horizontalOffset(), 0);
}

// ---- lanes registered on the panel and gestures torn down midway ----

struct RecordingLayer final : TimelinePanelLayer {
    explicit RecordingLayer(TimelinePanelContext& panel, QRectF claim) : TimelinePanelLayer(panel), claim(claim) {}
    QRectF claim;  // track-area rectangle this layer takes presses in
    std::vector<QString> calls;
    // Returning true claims the whole gesture: the moves and the release then come to this layer.
    // Returning false leaves the press to the panel.
    bool press(const TimelinePointer& p) override {
        if (!claim.contains(p.track)) return false;
        calls.push_back(QStringLiteral("press"));
        return true;
    }
    void move(const TimelinePointer&) override { calls.push_back(QStringLiteral("move")); }
    void release(const TimelinePointer&) override { calls.push_back(QStringLiteral("release")); }
    // Fills the claim with a colour that is easy to find in a screenshot, and records the call.
    void paintChrome(QPainter& painter) override {
        painter.fillRect(claim, Qt::magenta);
        calls.push_back(QStringLiteral("paint"));
    }
};

TEST(TimelinePanelWidget, RegisteredLayerOwnsItsGestureAndPaintsOverTheClips) {
    TimelinePanelWidgetFixture w;
    w.f.h.loadClips({videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 8000)});
    pinZoom(w.f.h.state, 0.04);
    w.show();
    const auto* b = w.widget->state()->layout().videoClip(QStringLiteral("b"));
    // Well inside b, away from its edges, so the press would start a clip move if the layer did
    // not take it.
    const QRectF claim(b->rect.left() + 40, b->rect.top() + 20, 60, 30);
    auto owned = std::make_unique<RecordingLayer>(w.widget->layerContext(), claim);
    // The widget takes ownership of the layer below. The raw pointer stays good for as long as the
    // widget keeps the layer.
    RecordingLayer* layer = owned.get();
    w.widget->addLayer(std::move(owned), 10);
    EXPECT_EQ(w.widget->findLayer<RecordingLayer>(), layer);
    EXPECT_EQ(w.widget->layerContext().findLayer<RecordingLayer>(), layer);

    // A drag starting inside the claim goes to the layer only: the clip under it stays put.
    const QPoint from = w.at(claim.center());
    // 120 px upwards would carry the clip off its row if the panel saw the drag. The 4 steps are
    // the 4 moves counted below.
    w.drag(from, from + QPoint(0, -120), 4);
    ASSERT_GE(layer->calls.size(), 3u);
    EXPECT_EQ(layer->calls.front(), QStringLiteral("press"));
    EXPECT_EQ(std::count(layer->calls.begin(), layer->calls.end(), QStringLiteral("move")), 4);
    EXPECT_EQ(layer->calls.back(), QStringLiteral("release"));
    EXPECT_EQ(w.f.h.clip("b").trackIndex, 0);
    EXPECT_EQ(w.f.undoSteps(), 0);

    // Outside the claim the panel's own clip move runs.
    layer->calls.clear();
    // 200 px into the clip is to the right of the claim, which covers 40 to 100 px.
    const QPoint body = w.clipPoint(QStringLiteral("b"), 200);
    w.drag(body, QPoint(body.x() + 20, int(toolbarHeight + rulerHeight + 4)));
    EXPECT_EQ(w.f.h.clip("b").trackIndex, 1);
    EXPECT_EQ(std::count(layer->calls.begin(), layer->calls.end(), QStringLiteral("press")), 0);

    // The layer paints in the chrome pass, over the clip it sits on.
    layer->calls.clear();
    const QImage shot = w.widget->grab().toImage();
    EXPECT_NE(std::find(layer->calls.begin(), layer->calls.end(), QStringLiteral("paint")), layer->calls.end());
    const QPointF centre = w.widget->panelPointForTrackArea(claim.center());
    // Checks the middle of the claim, away from any blending along its edges.
    EXPECT_EQ(shot.pixelColor((centre * shot.devicePixelRatio()).toPoint()), QColor(Qt::magenta));
}

TEST(TimelineVideoClipTrims, PanelGoneMidTrimClosesItsTransaction) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 8000)});
    auto& panel = f.make();
    const VideoClip a = f.h.clip("a");
    // Taken before the gesture, so a higher number afterwards shows that the teardown announced
    // the edit.
    const int revision = f.h.state.editRevision.value();
    panel.beginClipTrim(a);
    ASSERT_TRUE(panel.gestureTransactionOpen());
    // The trim's preview runs live on the project while the gesture is open.
    f.h.state.setVideoClipOutPointQuietly(a.clipId, 5000);
    f.panel.reset();  // the panel goes away mid-gesture
    // An open transaction left behind would swallow later edits into the abandoned gesture.
    // Closing it keeps the trim as one step that can be undone.
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_GT(f.h.state.editRevision.value(), revision);
    // A later edit is its own undo step.
    f.h.state.pushHistory();
    f.h.state.setVideoClipOutPointQuietly(QStringLiteral("b"), 6000);
    EXPECT_EQ(f.undoSteps(), 2);
    f.h.state.undo();
    // The first undo takes back b's change, the second the trim of a, which returns to 8000.
    f.h.state.undo();
    EXPECT_DOUBLE_EQ(f.h.clip("a").sourceOutMs, 8000);
}

TEST(TimelineVideoClipTrims, UnchangedGestureTornDownRecordsNothing) {
    PanelFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 8000)});
    f.h.state.selectVideoClip(QStringLiteral("a"));
    auto& panel = f.make();
    panel.beginClipTrim(f.h.clip("a"));
    // Drops the gesture without a release. The transaction must close, but with nothing changed it
    // may not add an undo step.
    panel.resetDragState();
    EXPECT_FALSE(panel.gestureTransactionOpen());
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
    EXPECT_EQ(f.undoSteps(), 0);
}

// The clip's name stays on its filmstrip through an edit and its undo, without selecting it again.
TEST(TimelinePanelWidget, TheClipNameStaysAfterAnUndo) {
    const QString ffmpeg = timelinePanelFfmpegPath();
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg not found";
    TimelinePanelWidgetFixture w;
    const QString path = w.support.path() + QStringLiteral("/max.mp4");
    ASSERT_TRUE(makePatternClip(ffmpeg, path, 4));
    w.show();
    const QFileInfo info(path);
    w.f.h.state.addVideoAsset(path, 320, 180, 0, 4000, info.size(), info.lastModified().toMSecsSinceEpoch());
    QTest::qWait(50);
    // The id is copied, because the edits and undos below can replace the clips in the list.
    const QString id = w.f.h.state.timeline().videoClips.at(0).clipId;
    // Checks the layout's label first and then the painted pixels, as a correct record does not
    // prove that the strip drew it. It is polled, since thumbnails and repaints arrive later.
    const auto labelShown = [&] {
        const auto* box = w.widget->state()->layout().videoClip(id);
        if (!box || box->label != QLatin1String("max.mp4")) return false;
        // The label's dark plate sits 6 px below the clip's top, 8 px in.
        const QImage image = w.widget->grab().toImage();
        const QPoint plate = w.at({box->rect.left() + 10, box->rect.top() + 12});
        const QColor seen = image.pixelColor(plate);
        // The thresholds ask for a dark, perhaps bluish colour rather than an exact one, because
        // the picture may shine through the plate.
        return seen.red() < 40 && seen.green() < 40 && seen.blue() < 60;
    };
    ASSERT_TRUE(testkit::waitUntil(labelShown)) << "the name is shown after the import";
    // The edits run one after another on the same clip, and each is undone before the next, so
    // every one starts from the imported clip. Two of them select the clip first, so the label is
    // checked with that change of selection as well.
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"rotate", [&] { w.f.h.state.setClipRotation(id, 90); }},
        {"split", [&] { w.f.h.state.splitVideoClipAt(id, 2000); }},
        {"select then split", [&] {
             w.f.h.state.selectVideoClip(id);
             w.f.h.state.splitVideoClipAt(id, 1500);
         }},
        {"select then rotate", [&] {
             w.f.h.state.selectVideoClip(id);
             w.f.h.state.setClipRotation(id, 180);
         }},
    };
    for (const auto& e : edits) {
        e.edit();
        QTest::qWait(30);
        // Proves that the edit took effect. Otherwise the undo would do nothing and the label
        // check would pass without testing anything.
        ASSERT_TRUE(w.f.h.state.canUndo()) << e.what;
        w.f.h.state.undo();
        QTest::qWait(30);
        EXPECT_TRUE(testkit::waitUntil(labelShown)) << e.what << ": the name is gone after the undo";
    }
    w.save(QStringLiteral("timeline_panel_name_after_undo.png"));
}

}  // namespace
}  // namespace kestrovan
