// The timeline panel's tools: the split tool, the keyboard, the toolbar and ripple feedback, driven
// through the real panel widget under the offscreen platform.

#include "app/state/studio_state.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_snapping.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/timeline_panel/ripple_feedback.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_shortcuts.h"
#include "app/widgets/timeline_panel/timeline_split_tool.h"
#include "app/widgets/timeline_panel/timeline_toolbar.h"

#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/recording_analytics.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::audioClip;
using testkit::gpsClip;
using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::videoClip;

// Exercises the timeline's editing commands on a real TimelinePanel, with playback and media
// loading replaced by a recorder that finishes each request at once. Tools owns the project state,
// a hand-driven clock, the recorder and the panel. A test loads a project into the state, calls
// show() to wire the callbacks and build the panel, then sends keys, clicks or direct state edits,
// and checks the timeline, the layout and the recorded seeks, pauses and reloads. The accessors
// for the panel's layers dereference the widget, so show() has to come before them. A project
// loaded after show() needs its zoom pinned again where pixel distances matter.
struct TimelineToolsRecordingWorkspace final : MediaImportService, PreviewService {
    explicit TimelineToolsRecordingWorkspace(ProjectState& state) : state(state) {}
    // Awaits nothing, so the seek is recorded and finished within the call; a test can read
    // seeks.back() straight after the action that caused it.
    QCoro::Task<> seekTimelineMs(double t) override {
        seeks.push_back(t);
        co_return;
    }
    void requestTimelinePreviewSeek(double t) override { previewSeeks.push_back(t); }
    QCoro::Task<> pausePlayback() override {
        ++pauses;
        co_return;
    }
    QCoro::Task<> togglePlayPause() override {
        ++toggles;
        co_return;
    }
    QCoro::Task<> addVideoPaths(QStringList, std::optional<VideoImportPlacement>) override { co_return; }
    QCoro::Task<> addAudioPaths(QStringList) override { co_return; }
    // The one override that edits the project: it passes the deletion on to the state, so a delete
    // routed through this service really removes the clip from the timeline a test inspects.
    void removeClip(const QString& clipId) override { state.deleteVideoClip(clipId); }
    QCoro::Task<> reloadLoadedProjectMedia() override { co_return; }
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() override {
        // Only counts. The undo test relies on this to tell one reload from none or several.
        ++playlistReloads;
        co_return;
    }
    QCoro::Task<> requestAudioPreviewSync(bool) override { co_return; }

    // Borrowed, not owned. Tools declares its harness before the workspace, so the state outlives
    // this reference.
    ProjectState& state;
    // Kept in order of arrival. Setup steps may add entries of their own, so tests look at back()
    // or compare with a size taken just before the action.
    std::vector<double> seeks, previewSeeks;
    int pauses = 0, toggles = 0, playlistReloads = 0;
};

using testkit::pinZoom;

struct Tools {
    // Member order matters: members are destroyed in reverse, so the panel goes first, while the
    // state, timers, studio state and workspace it points to still exist. studio and workspace
    // also take addresses of members declared above them.
    testkit::ProjectStateHarness h;
    testkit::ManualDelayTimers timers;
    testkit::RecordingAnalytics studioAnalytics;
    StudioState studio{&studioAnalytics};
    TimelineToolsRecordingWorkspace workspace{h.state};
    std::unique_ptr<TimelinePanel> widget;

    // zoom is in pixels per millisecond, so the default 0.04 draws one second as 40 px. The
    // callbacks are installed and the zoom pinned before the panel is built, so its first layout
    // already uses both.
    void show(double zoom = 0.04, QSize size = {1216, 360}) {
        h.state.installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(workspace, workspace), &workspace);
        pinZoom(h.state, zoom);
        TimelinePanelEnvironment env;
        env.imports = &workspace;
        env.preview = &workspace;
        env.timers = &timers;
        // The panel's microsecond clock is read from the same manual timers that run its delays,
        // so the two cannot drift apart and time moves only when a test moves it.
        env.nowUs = [this] { return timers.nowMs * 1000; };
        // The panel gets no filmstrip cache. The cast gives the lambda a real pointer return type
        // instead of nullptr_t.
        env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
        widget = std::make_unique<TimelinePanel>(h.state, &studio, env);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        // A window that is not yet exposed may not have been laid out or painted. The events still
        // queued after that are run too, so a test starts from a settled panel.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QCoreApplication::processEvents();
    }
    // Dereferenced without a check, like the layer lookups below, so calling any of these before
    // show() is undefined behaviour.
    TimelinePanelState& state() { return *widget->state(); }
    TimelineSplitTool& tool() { return *widget->findLayer<TimelineSplitTool>(); }
    TimelineShortcuts& keys() { return *widget->findLayer<TimelineShortcuts>(); }
    TimelineToolbar& toolbar() { return *widget->findLayer<TimelineToolbarLayer>()->toolbar(); }
    const TimelinePanelLayout& layout() { return state().layout(); }

    // Content point of time t in the middle of a video track's row.
    QPointF videoPoint(double t, int track = 0) {
        // The layout is read anew on each call because loading a project, zooming or adding lanes
        // changes both the scale and the row tops.
        const auto& l = layout();
        // x follows the zoom; y goes down past the ruler to the track's row and then 36 px into
        // it, which is well inside the clip rather than on its border.
        return {xForMs(t, l.pxPerMs),
                rulerHeight + videoRowTop(l.lanes, l.videoTracks, track) + 36};
    }
    QPoint panelPoint(QPointF content) const {
        // Undoes the horizontal scroll and adds the toolbar above the content. Rounding to whole
        // pixels can move the point by half a pixel, which is 12.5 ms at 0.04 px per ms, so times
        // read back from it need a tolerance.
        return QPointF(content.x() - widget->state()->horizontalOffset(), content.y() + toolbarHeight).toPoint();
    }
    // Calls the tool directly with content coordinates instead of sending mouse events. Fractions
    // of a pixel survive, so a click can be placed to the millisecond.
    void click(QPointF content) {
        tool().handleSplitTapDown(content);
        tool().handleSplitTapUp(content);
    }
    // Hands the event straight to the shortcut handler, whatever widget has focus. The result
    // tells whether the key was consumed; false leaves it for someone else.
    bool sendKey(int key, Qt::KeyboardModifiers mods = {}, bool autoRepeat = false, QEvent::Type type = QEvent::KeyPress) {
        QKeyEvent event(type, key, mods, QString(), autoRepeat);
        return keys().handleTimelineKey(event);
    }
    // A snapshot by value of track 0, so it does not follow later edits; call it again after each
    // one.
    std::vector<VideoClip> mainTrack() const { return h.state.timeline().videoClipsOnTrack(0); }
    // Writes below the build directory, creating the folder when needed. Only the writing is
    // checked, not what the picture shows.
    void save(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

Timeline withAudioTrack(Timeline t) {
    // The timeline arrives by value, so the caller's copy keeps its own track list. The GPS band
    // test depends on that when it extends and loads the same timeline a second time.
    AudioTrack track;
    track.id = QStringLiteral("track");
    track.name = QStringLiteral("A1");
    t.audioTracks = {track};
    return t;
}

// ---- ripple feedback ----

TEST(RippleFeedback, MessagesAreComposedFromTheCounts) {
    // Only the number of ids affects the message, so these are made up: ids(2, "ro") gives ro0 and
    // ro1, and a count of 0 gives an empty list.
    const auto ids = [](int n, const char* prefix) {
        std::vector<QString> out;
        for (int i = 0; i < n; ++i) out.push_back(QString::fromLatin1(prefix) + QString::number(i));
        return out;
    };
    // The numbers are overlays, audio clips and GPS clips, first removed and then trimmed. The
    // trimmed total picks the wording: one clip is kept on "its footage", while 1 + 2 + 1 = 4
    // clips are kept on "their footage". Three kinds are joined with commas, two with "and", and a
    // kind with count 0 is left out.
    struct Case {
        int removedO, removedA, removedG, trimmedO, trimmedA, trimmedG;
        const char* text;
    } cases[] = {
        {2, 0, 0, 0, 0, 0, "Also removed 2 overlays that only covered the removed footage."},
        {1, 1, 0, 0, 0, 1,
         "Also removed 1 overlay and 1 audio clip that only covered the removed footage. Trimmed 1 GPS clip to keep it on "
         "its footage."},
        {0, 0, 0, 1, 2, 1, "Trimmed 1 overlay, 2 audio clips, and 1 GPS clip to keep them on their footage."},
        {0, 3, 2, 0, 0, 0, "Also removed 3 audio clips and 2 GPS clips that only covered the removed footage."},
        {0, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        RippleCascade cascade;
        cascade.removedOverlayIds = ids(c.removedO, "ro");
        cascade.removedAudioClipIds = ids(c.removedA, "ra");
        cascade.removedGpsClipIds = ids(c.removedG, "rg");
        cascade.trimmedOverlayIds = ids(c.trimmedO, "to");
        cascade.trimmedAudioClipIds = ids(c.trimmedA, "ta");
        cascade.trimmedGpsClipIds = ids(c.trimmedG, "tg");
        EXPECT_EQ(rippleCascadeMessage(cascade), QString::fromUtf8(c.text));
    }
    // With nothing to name there is no phrase at all, rather than an empty string, so callers can
    // skip the sentence. The dereference below is valid because one count is not zero.
    EXPECT_FALSE(joinCountPhrases(0, 0, 0));
    EXPECT_EQ(*joinCountPhrases(0, 0, 1), QStringLiteral("1 GPS clip"));
}

// Clip b's footage carries two overlays and an audio clip of its own; a third overlay straddles a and b.
void loadRippleProject(testkit::ProjectStateHarness& h) {
    // Three clips of five seconds each: a covers 0 to 5000, b 5000 to 10000 and c 10000 to 15000.
    // "doomed" starts at 6000 and lasts 2000 ms, so it ends at 8000, inside b.
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000), videoClip("c", 10000, 0, 5000)};
    t.overlayClips = {overlayClip("o1", 0, 6000, 7000), overlayClip("o2", 1, 7500, 9000), overlayClip("edge", 2, 4000, 6000),
                      overlayClip("keep", 3, 1000, 2000)};
    t.audioClips = {audioClip("doomed", 6000, 2000)};
    h.load({mediaAsset("asset")}, withAudioTrack(t));
}

// The marks name only what would vanish altogether. For b that is o1 (6000 to 7000), o2 (7500 to
// 9000) and doomed (6000 to 8000), while "edge" starts at 4000, before b. For a it is "keep" (1000
// to 2000), since "edge" runs on past 5000.
TEST(RippleFeedback, SelectedClipMarksWhatItsDeletionWouldRemove) {
    Tools t;
    loadRippleProject(t.h);
    t.show();
    EXPECT_TRUE(t.layout().rippleHighlightIds.empty());
    t.h.state.selectVideoClip(QStringLiteral("b"));
    // At once, through the build; the overlay only partly over b would be trimmed and is not marked.
    EXPECT_EQ(t.layout().rippleHighlightIds, (std::set<QString>{"o1", "o2", "doomed"}));
    t.h.state.selectVideoClip(QStringLiteral("a"));
    EXPECT_EQ(t.layout().rippleHighlightIds, (std::set<QString>{"keep"}));
    // The marks are drawn red over the doomed audio clip.
    t.h.state.selectVideoClip(QStringLiteral("b"));
    QCoreApplication::processEvents();
    t.save(QStringLiteral("timeline_ripple_highlight.png"));
    const QImage shot = t.widget->grab().toImage();
    // The box is found by a prefix plus the clip id, and is null when the clip is not laid out;
    // the assertion below stops the test before it is dereferenced.
    const auto* box = t.layout().box(QStringLiteral("audio-clip-doomed"));
    ASSERT_NE(box, nullptr);
    // The border's rows at the box's top edge.
    QColor red;
    // Samples seven points down the top edge instead of trusting one, because rounding and the
    // pixel ratio decide which row the border lands on. The reddest sample wins, measured as red
    // minus green; a default QColor reads 0 for both, so it loses to anything reddish.
    for (double dy = 0; dy <= 3; dy += 0.5) {
        const QPointF p = t.widget->panelPointForTrackArea(QPointF(box->rect.center().x(), box->rect.top() + dy));
        // The grab has physical pixels while p is in widget coordinates, so p is scaled by the
        // device pixel ratio before the lookup.
        const QColor c = shot.pixelColor((p * shot.devicePixelRatio()).toPoint());
        if (c.red() - c.green() > red.red() - red.green()) red = c;
    }
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 150);
}

// The button undoes the newest step in the history, so the offer must end when another step
// arrives. Otherwise pressing it here would move "keep" back to 1000 and leave b deleted.
TEST(RippleFeedback, BarOffersUndoOnlyWhileTheRippleIsTheNewestStep) {
    Tools t;
    loadRippleProject(t.h);
    t.show();
    t.h.state.deleteVideoClip(QStringLiteral("b"));
    // Guarded because the bar is deleted some time after it is withdrawn; the pointer then turns
    // null, and the late press below is skipped instead of using a dead object.
    QPointer<MessageBar> bar = MessageBar::current(t.widget.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->persistent());
    EXPECT_EQ(bar->actionButton()->text(), QStringLiteral("Undo"));
    EXPECT_EQ(bar->text(), QStringLiteral("Also removed 2 overlays and 1 audio clip that only covered the removed footage."));

    // Another edit: the bar goes and its undo can no longer take that edit back.
    t.h.state.moveOverlayClip(QStringLiteral("keep"), 1500.0, std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(MessageBar::current(t.widget.get()), nullptr);
    if (bar) bar->actionButton()->click();  // a stale press (the bar is only hidden until deleted)
    for (const auto& o : t.h.state.timeline().overlayClips)
        if (o.clipId == QStringLiteral("keep")) EXPECT_DOUBLE_EQ(o.timelineStartMs, 1500);
    // "keep" and "edge" are left of the four overlays; o1 and o2 are still gone, so the late press
    // brought nothing back.
    EXPECT_EQ(t.h.state.timeline().overlayClips.size(), 2u);
    // A ripple undo reloads the playlist, as the next test shows, so zero reloads confirms that
    // none ran.
    EXPECT_EQ(t.workspace.playlistReloads, 0);
}

TEST(RippleFeedback, UndoRestoresTheClipAndReloadsThePlaylistOnce) {
    Tools t;
    loadRippleProject(t.h);
    t.show();
    t.h.state.deleteVideoClip(QStringLiteral("b"));
    MessageBar* bar = MessageBar::current(t.widget.get());
    ASSERT_NE(bar, nullptr);
    // One press brings back the clip together with the overlays its deletion took, so all of them
    // belong to a single undo step.
    bar->actionButton()->click();
    EXPECT_NE(t.h.state.videoClipById(QStringLiteral("b")), nullptr);
    EXPECT_EQ(t.h.state.timeline().overlayClips.size(), 4u);
    EXPECT_EQ(t.workspace.playlistReloads, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(MessageBar::current(t.widget.get()), nullptr);
}

TEST(RippleFeedback, EmptyCascadeShowsNothingAndASecondRippleReplacesTheBar) {
    Tools t;
    loadRippleProject(t.h);
    t.show();
    // The clips are deleted from the back, so the footage of those still to be deleted keeps its
    // place on the timeline.
    t.h.state.deleteVideoClip(QStringLiteral("c"));  // nothing lay over c
    EXPECT_EQ(MessageBar::current(t.widget.get()), nullptr);
    t.h.state.deleteVideoClip(QStringLiteral("b"));
    MessageBar* first = MessageBar::current(t.widget.get());
    ASSERT_NE(first, nullptr);
    t.h.state.deleteVideoClip(QStringLiteral("a"));  // "keep" and what is left of "edge" go with a
    MessageBar* second = MessageBar::current(t.widget.get());
    ASSERT_NE(second, nullptr);
    // The second ripple gets a bar of its own rather than new text in the old one. The first
    // pointer is only compared, never dereferenced, as its bar may already be on the way out.
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->text().startsWith(QStringLiteral("Also removed 2 overlays")));
    // Loading another project withdraws the offer.
    t.h.load({mediaAsset("asset")}, Timeline{});
    EXPECT_EQ(MessageBar::current(t.widget.get()), nullptr);
}

// ---- split tool ----

TEST(SplitTool, SnapsToThePlayheadWithinTenPixels) {
    Tools t;
    t.h.loadClips({videoClip("long", 0, 0, 20000)});
    t.h.state.setPlayheadMs(10000);
    t.show(0.1);
    ASSERT_DOUBLE_EQ(t.layout().pxPerMs, 0.1);
    // At 0.1 px per ms the reach of ten pixels is 100 ms. 10100 lies exactly on the limit and
    // still snaps; 10110 is 11 px away and finds no target.
    EXPECT_DOUBLE_EQ(t.tool().snapSplitTime(10100).snappedMs, 10000);  // exactly 10 px
    EXPECT_FALSE(t.tool().snapSplitTime(10110).targetMs);

    struct Case {
        double clickMs, cutMs;
    } cases[] = {{10090, 10000}, {10110, 10110}};
    // Each round loads the project again, since the cut of the round before has already split the
    // clip.
    for (const auto& c : cases) {
        t.h.loadClips({videoClip("long", 0, 0, 20000)});
        pinZoom(t.h.state, 0.1);  // a loaded project brings its own zoom
        t.h.state.setPlayheadMs(10000);
        t.tool().enterSplitTool();
        t.click(t.videoPoint(c.clickMs));
        const auto clips = t.mainTrack();
        ASSERT_EQ(clips.size(), 2u) << c.clickMs;
        // Clicking at 10090 is 9 px from the playhead and cuts at 10000; at 10110 the cut stays
        // where the click was. The tolerance covers the trip from time to pixels and back.
        EXPECT_NEAR(clips[1].timelineStartMs, c.cutMs, 1e-6) << c.clickMs;
        EXPECT_FALSE(t.state().splitToolActive.value());
    }
}

// The clip plays source 1000 to 5000 from time 0, so it is 4000 ms long. A cut at 40 leaves 40 ms
// on the left and is refused, 60 leaves enough, and 3950 leaves 50 ms before the end and is
// refused too.
TEST(SplitTool, CutsKeepFiftyMillisecondsOfSourceOnEachSide) {
    Tools t;
    t.show(0.1);
    struct Case {
        double atMs;
        bool splits;
    } cases[] = {{40, false}, {60, true}, {3950, false}, {2000, true}};
    for (const auto& c : cases) {
        t.h.loadClips({videoClip("v", 0, 1000, 5000)});
        pinZoom(t.h.state, 0.1);
        // Parked far beyond the clip: the snap reach is 100 ms at this zoom, and a playhead near 0
        // would pull the clicks at 40 and 60 onto itself.
        t.h.state.setPlayheadMs(20000);
        t.tool().enterSplitTool();
        t.click(t.videoPoint(c.atMs));
        EXPECT_EQ(t.mainTrack().size(), c.splits ? 2u : 1u) << c.atMs;
        // The mode ends after a refused cut as well as after a successful one, so each round has
        // to enter it again.
        EXPECT_FALSE(t.state().splitToolActive.value()) << c.atMs;
    }
}

TEST(SplitTool, RulerOtherClipsBandsAndTitles) {
    Tools t;
    Timeline tl;
    tl.videoClips = {videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)};
    OverlayClip title = overlayClip("title", 0, 0, 5000, QStringLiteral("textOverlay"));
    title.text = TextOverlayData{};
    tl.overlayClips = {title};
    t.h.load({mediaAsset("asset")}, tl);
    // More than 100 ms from every time clicked below, so no cut snaps to it, and a value of its
    // own, so the returning seek can be told from the others.
    t.h.state.setPlayheadMs(9900);
    t.show(0.1);

    // The ruler: nothing, the tool goes off, the preview returns to the playhead.
    t.tool().enterSplitTool();
    // Counted after the tool is on, so a seek made while entering it is not mistaken for the one
    // that leaving causes.
    const size_t seeks = t.workspace.seeks.size();
    t.click({xForMs(2000, 0.1), 10});
    EXPECT_EQ(t.mainTrack().size(), 2u);
    EXPECT_FALSE(t.state().splitToolActive.value());
    ASSERT_EQ(t.workspace.seeks.size(), seeks + 1);
    EXPECT_DOUBLE_EQ(t.workspace.seeks.back(), 9900);

    // Pressed on a, released over b: a is cut at the pressed time.
    t.tool().enterSplitTool();
    t.tool().handleSplitTapDown(t.videoPoint(2000));
    t.tool().handleSplitTapUp(t.videoPoint(7000));
    ASSERT_EQ(t.mainTrack().size(), 3u);
    // The left half keeps the id a and now ends at 2000. b still ends at 5000, so the release
    // position had no say in the cut.
    EXPECT_DOUBLE_EQ(t.h.clip("a").sourceOutMs, 2000);
    EXPECT_DOUBLE_EQ(t.h.clip("b").sourceOutMs, 5000);

    // The overlay band without a clip at the time: no line, no fall-through to the rows below.
    t.tool().enterSplitTool();
    const double overlayY = rulerHeight + overlayRowTopAt(0) + 20;
    // Asks for the target directly first, then through hovering. Video clip b lies at 6000 in a
    // row below, so a lookup that fell through would find it.
    EXPECT_FALSE(t.tool().cutTargetAt({xForMs(6000, 0.1), overlayY}, 6000));
    t.tool().handleSplitHover({xForMs(6000, 0.1), overlayY});
    EXPECT_FALSE(t.tool().cutPreviewMs());
    t.tool().handleSplitHover(t.videoPoint(6000));
    EXPECT_DOUBLE_EQ(*t.tool().cutPreviewMs(), 6000);

    // A title within 1,000 ms of an edge is refused; 2,500 ms in it is cut.
    t.click({xForMs(800, 0.1), overlayY});
    // The tool was still on from the hover checks, so this refused click used it up; it has to be
    // entered again before the next one.
    EXPECT_EQ(t.h.state.timeline().overlayClips.size(), 1u);
    EXPECT_FALSE(t.state().splitToolActive.value());
    t.tool().enterSplitTool();
    t.click({xForMs(2500, 0.1), overlayY});
    EXPECT_EQ(t.h.state.timeline().overlayClips.size(), 2u);
}

TEST(SplitTool, GpsBandExistsOnlyWithGpsClipsAndAudioBandsComeLast) {
    Tools t;
    Timeline tl;
    tl.videoClips = {videoClip("v", 0, 0, 8000)};
    tl.overlayClips = {overlayClip("o", 0, 0, 8000)};
    tl.audioClips = {audioClip("a", 0, 8000)};
    t.h.load({mediaAsset("asset")}, withAudioTrack(tl));
    t.show(0.1);
    // One overlay row: without GPS clips the video band starts at 44 + 14 = 58.
    const double x = xForMs(3000, 0.1);
    // The same point, 60 px below the ruler, is probed twice in this test. It hits the video clip
    // while there is no GPS band and the GPS clip once there is one.
    auto target = t.tool().cutTargetAt({x, rulerHeight + 60}, 3000);
    ASSERT_TRUE(target);
    EXPECT_TRUE(std::holds_alternative<VideoClip>(*target));
    // The lane stack is told that there is no GPS band. After GPS clips are loaded the audio
    // position is worked out again with the flag on, because that band pushes the audio rows down.
    const double audioY = rulerHeight + audioBlockTop(TimelineLaneStack({1, false, 1, 0})) + 20;
    target = t.tool().cutTargetAt({x, audioY}, 3000);
    ASSERT_TRUE(target);
    EXPECT_TRUE(std::holds_alternative<AudioClip>(*target));

    tl.gpsStagingClips = {gpsClip("g", 0, 0, 8000)};
    t.h.load({mediaAsset("asset")}, withAudioTrack(tl));
    target = t.tool().cutTargetAt({x, rulerHeight + 60}, 3000);
    ASSERT_TRUE(target);
    EXPECT_TRUE(std::holds_alternative<GpsStagingClip>(*target));
    t.tool().enterSplitTool();
    t.click({x, rulerHeight + 60});
    EXPECT_EQ(t.h.state.timeline().gpsStagingClips.size(), 2u);
    t.tool().enterSplitTool();
    t.click({x, rulerHeight + audioBlockTop(TimelineLaneStack({1, true, 1, 0})) + 20});
    EXPECT_EQ(t.h.state.timeline().audioClips.size(), 2u);
}

TEST(SplitTool, ModeStopsPlaybackTakesThePointerAndEndsAfterOneClick) {
    Tools t;
    t.h.loadClips({videoClip("a", 0, 0, 20000)});
    t.h.state.setPlayheadMs(1000);
    t.show(0.04);
    t.h.state.setPlaying(true);
    // A leftover marker from ordinary hovering, planted so that the check below can see the mode
    // clear it.
    t.state().hoverMarkerX.setValue(300.0);
    const int pauses = t.workspace.pauses;
    // From the toolbar.
    QTest::mouseClick(t.toolbar().splitButton(), Qt::LeftButton);
    EXPECT_TRUE(t.state().splitToolActive.value());
    EXPECT_FALSE(t.h.state.isPlaying());
    EXPECT_GT(t.workspace.pauses, pauses);
    EXPECT_FALSE(t.state().hoverMarkerX.value());
    EXPECT_EQ(t.widget->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(t.toolbar().splitButton()->toolTip(), QStringLiteral("Exit split tool"));

    // Hovering draws the cut line, no hover marker, and previews the frame at the cut.
    const QPoint over = t.panelPoint(t.videoPoint(5000));
    // Sent as an event without buttons, so it takes the panel's own hover path; sendEvent returns
    // only after it has been handled.
    QMouseEvent move(QEvent::MouseMove, over, t.widget->mapToGlobal(over), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(t.widget.get(), &move);
    EXPECT_FALSE(t.state().hoverMarkerX.value());
    ASSERT_TRUE(t.tool().cutPreviewMs());
    // One pixel is 25 ms at 0.04 px per ms, and the pointer sits on whole pixels.
    EXPECT_NEAR(*t.tool().cutPreviewMs(), 5000, 25);
    EXPECT_EQ(t.h.state.scrubPreviewMs(), t.tool().cutPreviewMs());
    t.save(QStringLiteral("timeline_split_tool_line.png"));

    // The click (a press and release over a clip body, which would otherwise move it) splits once.
    QTest::mouseClick(t.widget.get(), Qt::LeftButton, {}, over);
    EXPECT_EQ(t.mainTrack().size(), 2u);
    EXPECT_FALSE(t.state().splitToolActive.value());
    EXPECT_NE(t.widget->cursor().shape(), Qt::CrossCursor);
    EXPECT_FALSE(t.h.state.scrubPreviewMs());
    // The preview had been at the hovered frame; leaving the mode seeks back to the playhead,
    // which the split did not move.
    EXPECT_DOUBLE_EQ(t.workspace.seeks.back(), 1000);
    EXPECT_EQ(t.toolbar().splitButton()->toolTip(), QStringLiteral("Split tool"));
}

// ---- keyboard ----

TEST(TimelineKeys, UndoRedoAreConsumedEvenWithEmptyHistories) {
    // With nothing to undo the keys still return true, so they do not travel on to another
    // handler. A bare Z is no shortcut and is left alone.
    Tools t;
    t.h.loadClips({videoClip("a", 0, 0, 5000)});
    t.show();
    EXPECT_TRUE(t.sendKey(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_TRUE(t.sendKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(t.sendKey(Qt::Key_Y, Qt::MetaModifier));
    EXPECT_FALSE(t.sendKey(Qt::Key_Z));
    t.h.state.selectVideoClip(QStringLiteral("a"));
    t.h.state.splitVideoClipAt(QStringLiteral("a"), 2000);
    ASSERT_EQ(t.mainTrack().size(), 2u);
    // The rows form one sequence, each starting from the result of the last: the split gives 2
    // clips, then undo 1, redo 2, undo 1 and redo 2. Reordering them breaks the expected counts.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        size_t clips;
    } cases[] = {
        {Qt::Key_Z, Qt::MetaModifier, 1},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 2},
        {Qt::Key_Z, Qt::ControlModifier, 1},
        {Qt::Key_Y, Qt::ControlModifier, 2},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(t.sendKey(c.key, c.mods));
        EXPECT_EQ(t.mainTrack().size(), c.clips);
    }
    // Key-up and auto-repeat do nothing.
    EXPECT_FALSE(t.sendKey(Qt::Key_Z, Qt::ControlModifier, true));
    EXPECT_FALSE(t.sendKey(Qt::Key_Z, Qt::ControlModifier, false, QEvent::KeyRelease));
    EXPECT_EQ(t.mainTrack().size(), 2u);
}

TEST(TimelineKeys, DeleteTakesTheFirstSelectionInOrder) {
    Tools t;
    Timeline tl;
    tl.videoClips = {videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 5000)};
    tl.overlayClips = {overlayClip("o", 0, 0, 1000)};
    tl.audioClips = {audioClip("s", 0, 1000)};
    tl.gpsStagingClips = {gpsClip("g", 0, 0, 1000)};
    t.h.load({mediaAsset("asset")}, withAudioTrack(tl));
    t.show();
    EXPECT_FALSE(t.sendKey(Qt::Key_Delete));
    EXPECT_FALSE(t.sendKey(Qt::Key_Backspace));

    const auto transition = t.h.state.addTransition(QStringLiteral("b"), QStringLiteral("a"));
    ASSERT_TRUE(transition);
    t.h.state.selectVideoClip(QStringLiteral("b"));
    // Written past the normal selection call so that the transition and clip b are selected
    // together; only then does the order of precedence show.
    ProjectStateTestAccess::selectedTransitionId(t.h.state) = *transition;
    EXPECT_TRUE(t.sendKey(Qt::Key_Delete));
    EXPECT_TRUE(t.h.state.timeline().transitions.empty());
    EXPECT_NE(t.h.state.videoClipById(QStringLiteral("b")), nullptr);
    ASSERT_EQ(t.h.state.selectedClipId(), std::optional<QString>(QStringLiteral("b")));
    // The first press took the transition and left b selected, so a second press is needed for the
    // clip. Holding Shift does not stop it.
    EXPECT_TRUE(t.sendKey(Qt::Key_Backspace, Qt::ShiftModifier));
    EXPECT_EQ(t.h.state.videoClipById(QStringLiteral("b")), nullptr);

    t.h.state.selectAudioClip(QStringLiteral("s"));
    EXPECT_TRUE(t.sendKey(Qt::Key_Delete));
    EXPECT_TRUE(t.h.state.timeline().audioClips.empty());
    t.h.state.selectOverlayClip(QStringLiteral("o"));
    EXPECT_TRUE(t.sendKey(Qt::Key_Delete));
    EXPECT_TRUE(t.h.state.timeline().overlayClips.empty());
    t.h.state.selectGpsClip(QStringLiteral("g"));
    EXPECT_TRUE(t.sendKey(Qt::Key_Delete));
    EXPECT_TRUE(t.h.state.timeline().gpsStagingClips.empty());
}

TEST(TimelineKeys, EscapeSpaceAndOtherFocus) {
    Tools t;
    t.h.loadClips({videoClip("a", 0, 0, 5000)});
    t.show();
    // Escape is consumed only when there is a mode to leave.
    EXPECT_FALSE(t.sendKey(Qt::Key_Escape));
    t.tool().enterSplitTool();
    EXPECT_TRUE(t.sendKey(Qt::Key_Escape));
    EXPECT_FALSE(t.state().splitToolActive.value());
    EXPECT_EQ(t.toolbar().splitButton()->toolTip(), QStringLiteral("Split tool"));

    EXPECT_TRUE(t.sendKey(Qt::Key_Space, Qt::ControlModifier));
    EXPECT_EQ(t.workspace.toggles, 1);

    // A track name field inside the panel has the keyboard: keys are left to it.
    auto* field = new QLineEdit(t.widget.get());
    field->show();
    QApplication::setActiveWindow(t.widget.get());
    field->setFocus();
    QCoreApplication::processEvents();
    if (QApplication::focusWidget() != field) GTEST_SKIP() << "the platform gives no keyboard focus";
    EXPECT_TRUE(t.keys().otherNodeHasFocus());
    EXPECT_FALSE(t.sendKey(Qt::Key_Space));
    // The real key event types a space into the field, and the toggle count stays at 1, so one key
    // press is not acted on twice.
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(t.workspace.toggles, 1);
    EXPECT_EQ(field->text(), QStringLiteral(" "));
}

TEST(TimelineKeys, ArrowsStepOneFrameOfTheClipUnderThePlayhead) {
    Tools t;
    MediaAsset thirty = mediaAsset("thirty");
    thirty.frameRate = 30;
    MediaAsset pal = mediaAsset("pal");
    pal.frameRate = 25;
    Timeline tl;
    tl.videoClips = {videoClip("p", 0, 0, 4000, 0, QStringLiteral("pal")), videoClip("t", 6000, 0, 4000, 0, QStringLiteral("thirty")),
                     videoClip("lost", 10000, 0, 2000, 0, QStringLiteral("missing"))};
    t.h.load({thirty, pal}, tl);
    t.show();
    // A step is 1000 ms divided by the frame rate: 40 ms at 25 fps and about 33.33 ms at 30. At
    // 5000 there is only the gap between p, ending at 4000, and t, starting at 6000, so p's rate
    // gives 4960. Steps past 12000 or below 0 stop at that limit.
    struct Case {
        double from;
        int direction;
        double to;
    } cases[] = {
        {7000, +1, 7000 + 1000.0 / 30},  // 30 fps
        {1000, +1, 1040},                // 25 fps
        {5000, -1, 4960},                // a gap: the first clip's rate
        {11000, +1, 11000 + 1000.0 / 30}, // no asset: 30
        {12000, +1, 12000},              // the end
        {0, -1, 0},
    };
    for (const auto& c : cases) {
        t.h.state.setPlayheadMs(c.from);
        EXPECT_TRUE(t.sendKey(c.direction > 0 ? Qt::Key_Right : Qt::Key_Left));
        EXPECT_NEAR(t.h.state.playheadMs(), c.to, 1e-6) << c.from;
        EXPECT_NEAR(t.workspace.seeks.back(), c.to, 1e-6);
    }
    t.h.state.setPlaying(true);
    t.h.state.setPlayheadMs(1000);
    // During playback the arrows are not consumed and the playhead stays where it is.
    EXPECT_FALSE(t.sendKey(Qt::Key_Right));
    EXPECT_DOUBLE_EQ(t.h.state.playheadMs(), 1000);
}

// ---- toolbar ----

TEST(TimelineToolbar, SummaryTexts) {
    // The time rounds to whole seconds, so 59500 becomes 1:00 while 59400 stays 0:59. Minutes run
    // on instead of turning into hours: 5000000 ms is 5000 s, or 83:20. Only a count of 1 takes
    // the singular.
    struct Case {
        int clips;
        double endMs;
        const char* text;
    } cases[] = {{0, 0, "0 clips · 0:00"},     {1, 7000, "1 clip · 0:07"},     {0, 65000, "0 clips · 1:05"},
                 {12, 5000000, "12 clips · 83:20"}, {2, 59500, "2 clips · 1:00"}, {2, 59400, "2 clips · 0:59"}};
    for (const auto& c : cases) EXPECT_EQ(timelineSummaryText(c.clips, c.endMs), QString::fromUtf8(c.text));
}

TEST(TimelineToolbar, FollowsTheProjectAndRunsItsCommands) {
    Tools t;
    t.show();
    EXPECT_EQ(t.toolbar().summary()->text(), QString::fromUtf8("0 clips · 0:00"));
    EXPECT_FALSE(t.toolbar().splitButton()->isEnabled());
    EXPECT_FALSE(t.toolbar().undoButton()->isEnabled());
    EXPECT_FALSE(t.toolbar().redoButton()->isEnabled());

    Timeline audioOnly;
    // Audio lengthens the project without counting as a clip: 65000 ms gives 1:05 next to "0
    // clips".
    audioOnly.audioClips = {audioClip("s", 0, 65000)};
    t.h.load({}, withAudioTrack(audioOnly));
    EXPECT_EQ(t.toolbar().summary()->text(), QString::fromUtf8("0 clips · 1:05"));

    t.h.loadClips({videoClip("a", 0, 0, 7000)});
    EXPECT_EQ(t.toolbar().summary()->text(), QString::fromUtf8("1 clip · 0:07"));
    EXPECT_TRUE(t.toolbar().splitButton()->isEnabled());
    t.h.state.splitVideoClipAt(QStringLiteral("a"), 3000);
    EXPECT_TRUE(t.toolbar().undoButton()->isEnabled());
    QTest::mouseClick(t.toolbar().undoButton(), Qt::LeftButton);
    EXPECT_EQ(t.mainTrack().size(), 1u);
    EXPECT_FALSE(t.toolbar().undoButton()->isEnabled());
    EXPECT_TRUE(t.toolbar().redoButton()->isEnabled());
    QTest::mouseClick(t.toolbar().redoButton(), Qt::LeftButton);
    EXPECT_EQ(t.mainTrack().size(), 2u);

    // Zoom steps stop at the floor and at 2 px per ms.
    for (int i = 0; i < 60; ++i) QTest::mouseClick(t.toolbar().zoomOutButton(), Qt::LeftButton);
    // Sixty presses are far more than the way down needs, so this also shows that presses at the
    // limit change nothing.
    EXPECT_NEAR(t.h.state.timelinePxPerMs(), t.layout().minPxPerMs, 1e-12);
    const double floor = t.h.state.timelinePxPerMs();
    QTest::mouseClick(t.toolbar().zoomInButton(), Qt::LeftButton);
    // Each press multiplies the scale by 1.3, so the climb to the upper limit depends on where the
    // floor lies; eighty presses leave ample room.
    EXPECT_NEAR(t.h.state.timelinePxPerMs(), floor * 1.3, 1e-9);
    for (int i = 0; i < 80; ++i) QTest::mouseClick(t.toolbar().zoomInButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(t.h.state.timelinePxPerMs(), 2);

    // The split button shows the tool's state however it was switched.
    QToolButton* split = t.toolbar().splitButton();
    EXPECT_EQ(split->property("iconColor").value<QColor>(), QColor::fromRgba(0xFF94A3B8));
    t.tool().enterSplitTool();
    EXPECT_EQ(split->toolTip(), QStringLiteral("Exit split tool"));
    EXPECT_EQ(split->property("iconColor").value<QColor>(), QColor::fromRgba(0xFF22D3EE));
    // The background is the active icon colour at 12 percent opacity, built with the same calls so
    // that the comparison of colours is exact.
    QColor tint = QColor::fromRgba(0xFF22D3EE);
    tint.setAlphaF(0.12f);
    EXPECT_EQ(split->property("backgroundColor").value<QColor>(), tint);
    t.save(QStringLiteral("timeline_toolbar_split_on.png"));
    t.sendKey(Qt::Key_Escape);
    EXPECT_EQ(split->toolTip(), QStringLiteral("Split tool"));
    EXPECT_EQ(split->property("backgroundColor").value<QColor>(), QColor(Qt::transparent));

    // Record audio opens the record panel and keeps it open; no analytics.
    const auto events = t.studioAnalytics.events.size();
    QTest::mouseClick(t.toolbar().recordButton(), Qt::LeftButton);
    EXPECT_EQ(t.studio.rightPanel(), std::optional<QString>(QStringLiteral("record")));
    QTest::mouseClick(t.toolbar().recordButton(), Qt::LeftButton);
    EXPECT_EQ(t.studio.rightPanel(), std::optional<QString>(QStringLiteral("record")));
    EXPECT_EQ(t.studioAnalytics.events.size(), events);
}

// ---- the screen test's share ----

TEST(TimelineToolsWidget, DeleteRemovesTheSelectedTransitionThenTheSplitToolCutsAClip) {
    Tools t;
    t.h.loadClips({videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 8000)});
    t.show(0.04);
    const auto transition = t.h.state.addTransition(QStringLiteral("b"), QStringLiteral("a"));
    ASSERT_TRUE(transition);
    t.h.state.selectTransition(*transition);
    t.widget->setFocus();
    // A real key event through the panel widget, unlike sendKey, which calls the handler directly.
    QTest::keyClick(t.widget.get(), Qt::Key_Delete);
    EXPECT_TRUE(t.h.state.timeline().transitions.empty());
    EXPECT_EQ(t.mainTrack().size(), 2u);

    QTest::mouseClick(t.toolbar().splitButton(), Qt::LeftButton);
    ASSERT_TRUE(t.state().splitToolActive.value());
    const QPoint at = t.panelPoint(t.videoPoint(4000));
    // The pointer hovers first, as it would in use, then clicks the same pixel; 4000 ms is the
    // middle of clip a, so two clips become three.
    QMouseEvent move(QEvent::MouseMove, at, t.widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(t.widget.get(), &move);
    QTest::mouseClick(t.widget.get(), Qt::LeftButton, {}, at);
    EXPECT_EQ(t.mainTrack().size(), 3u);
    EXPECT_FALSE(t.state().splitToolActive.value());
    QCoreApplication::processEvents();
    t.save(QStringLiteral("timeline_tools_after_split.png"));
}

}  // namespace
}  // namespace kestrovan
