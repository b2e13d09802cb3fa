// The timeline's GPS staging clips, the track headers with row visibility, and imports from the
// panel (pickers, system file drops, GPX match question, AI tracks), driven through the real panel.

#include "app/account/billing_state.h"
#include "app/ai/ai_audio_state.h"
#include "app/audio/media_stream_probe.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/timeline_panel/timeline_gps_lane.h"
#include "app/widgets/timeline_panel/timeline_hover_tooltip.h"
#include "app/widgets/timeline_panel/timeline_imports.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_track_headers.h"

#include "tests/ai/ai_test_server.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_audio_probe.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::gpsClip;
using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::videoClip;

// The workspace's import callbacks, recorded.
struct ImportWorkspace final : MediaImportService, PreviewService {
    explicit ImportWorkspace(ProjectState& state) : state(state) {}
    QCoro::Task<> seekTimelineMs(double) override { co_return; }
    void requestTimelinePreviewSeek(double) override {}
    QCoro::Task<> pausePlayback() override { co_return; }
    QCoro::Task<> togglePlayPause() override { co_return; }
    // Records the call and finishes at once, so the project itself gets no video clip. A test
    // reads the paths and the placement back from here; an empty placement is what the panel
    // passes for the main track, a filled one carries the track index and the start time.
    QCoro::Task<> addVideoPaths(QStringList paths, std::optional<VideoImportPlacement> placement) override {
        videoImports.push_back({paths, placement});
        co_return;
    }
    QCoro::Task<> addAudioPaths(QStringList paths) override {
        audioImports.push_back(paths);
        co_return;
    }
    // Unlike the import callbacks, which record, this one goes through to the real state, so a
    // clip removed by way of the workspace is gone from the timeline as well.
    void removeClip(const QString& clipId) override { state.deleteVideoClip(clipId); }
    QCoro::Task<> reloadLoadedProjectMedia() override { co_return; }
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() override { co_return; }
    QCoro::Task<> requestAudioPreviewSync(bool) override { co_return; }

    // Held by reference, so the state must outlive this object. In PanelWidget the harness is
    // declared before the workspace, which gives that order.
    ProjectState& state;
    std::vector<std::pair<QStringList, std::optional<VideoImportPlacement>>> videoImports;
    std::vector<QStringList> audioImports;
};

using testkit::pinZoom;

// Yields an empty string when there is no ffmpeg on the PATH; the tests that need it check for
// that first and skip instead of failing.
QString gpsHeadersFfmpegPath() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// Blocks until the process ends, for at most 60 s. The result is true only for a normal finish in
// time with exit code 0; a process that could not start makes the wait return false too. The -y
// flag lets ffmpeg overwrite an existing file rather than ask on a console nobody reads.
bool runFfmpeg(const QStringList& args) {
    QProcess p;
    p.start(gpsHeadersFfmpegPath(), QStringList{"-y", "-loglevel", "error"} + args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// A GPX track of `count` points one second apart from `startEpochMs`.
QString writeGpx(const QString& path, int64_t startEpochMs, int count) {
    QString body = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"Test\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
        "<trk><name>ride</name><trkseg>");
    // The first and the last point are count - 1 seconds apart, so 20 points make a 19 s track and
    // a single point has no length at all. Each point lies 0.0001 degrees further north than the
    // one before: point 19 is at 47.0019.
    for (int i = 0; i < count; ++i) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(startEpochMs + i * 1000LL, Qt::UTC);
        body += QStringLiteral("<trkpt lat=\"%1\" lon=\"8.0\"><ele>400</ele><time>%2</time></trkpt>")
                    .arg(47.0 + i * 0.0001, 0, 'f', 6)
                    .arg(at.toString(Qt::ISODateWithMs));
    }
    body += QStringLiteral("</trkseg></trk></gpx>\n");
    QFile f(path);
    // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void. If the
    // file cannot be opened the test is marked as failed but runs on with the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body.toUtf8());
    return path;
}

// Holds all that a real panel needs around it. The order of the members matters: they are
// destroyed from the bottom up, so the panel goes before the workspace, the studio state, the
// timers and the project state it was given pointers or references to, and the support directory
// goes last.
struct PanelWidget {
    testkit::ScopedSupportDir support;
    testkit::ProjectStateHarness h;
    testkit::ManualDelayTimers timers;
    StudioState studio{nullptr};
    ImportWorkspace workspace{h.state};
    std::unique_ptr<TimelinePanel> widget;
    // Read by show() alone, so a change takes effect with the next call of it. The project state
    // keeps its workspace callbacks either way.
    bool withWorkspace = true;  // the panel gets the workspace's import and preview

    // The one workspace object serves as both the import and the preview side of the project
    // state's callbacks, whether or not the panel gets it later through its environment.
    PanelWidget() { h.state.installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(workspace, workspace), &workspace); }
    // The menu presenter is a global setting, and a test's presenter captures that test's local
    // variables by reference. Clearing it here keeps the next test from calling into variables
    // that are gone.
    ~PanelWidget() { setTimelineMenuPresenter({}); }

    // May be called again in the same test. The new panel is built before the assignment destroys
    // the old one, and whatever a test had set on the old panel's layers is lost and must be set
    // again, as must references to those layers.
    void show(QSize size = {1216, 420}) {
        TimelinePanelState::Environment env;
        if (withWorkspace) {
            env.imports = &workspace;
            env.preview = &workspace;
        }
        env.timers = &timers;
        // The panel's clock counts in microseconds and the manual timers in milliseconds. Time
        // taken from here stands still until a test moves the timers on.
        env.nowUs = [this] { return timers.nowMs * 1000; };
        // The panel asks for the cache through this function and gets null, so these tests run
        // without filmstrips. The cast gives the lambda the pointer type that a bare nullptr would
        // not.
        env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
        widget = std::make_unique<TimelinePanel>(h.state, &studio, env);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        // Layout, grabs and pointer positions below rely on a window that is really on screen, so
        // the wait comes first and the events it leaves behind are handled after it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QCoreApplication::processEvents();
    }
    // This and the layer accessors below dereference what they find without a check, so they may
    // be called only after show() and while the panel is bound to its states.
    TimelinePanelState& state() const { return *widget->state(); }
    TimelineGpsLaneLayer& gps() const { return *widget->findLayer<TimelineGpsLaneLayer>(); }
    TimelineTrackHeadersLayer& headers() const { return *widget->findLayer<TimelineTrackHeadersLayer>(); }
    TimelineImports& imports() const { return *widget->findLayer<TimelineImports>(); }
    int undoSteps() const { return int(h.state.undoStack().size()); }
    // Turns a point of the track area into panel coordinates and rounds it to whole pixels. At
    // 0.04 px/ms a pixel is 25 ms, so the rounding can shift a time by up to 12.5 ms; that is why
    // the tests allow 13 ms for drop times.
    QPoint at(QPointF trackArea) const { return widget->panelPointForTrackArea(trackArea).toPoint(); }
    // The event is built by hand so that the caller decides which buttons count as held: the left
    // one for a drag, NoButton for plain hovering.
    void moveTo(QPoint p, Qt::MouseButtons buttons = Qt::LeftButton) {
        QMouseEvent move(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, buttons, {});
        QCoreApplication::sendEvent(widget.get(), &move);
    }
    void drag(QPoint from, QPoint to, int steps = 10) {
        QTest::mousePress(widget.get(), Qt::LeftButton, {}, from);
        // Multiplying before dividing makes the last step land exactly on the end point, whatever
        // the rounding of the steps between. The release then happens where the last move was.
        for (int i = 1; i <= steps; ++i) moveTo(from + (to - from) * i / steps);
        QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, to);
        QCoreApplication::processEvents();
    }
    // An empty string stands for both no message bar and a bar without text, so a test for "no
    // message" need not tell them apart.
    QString message() const {
        MessageBar* bar = MessageBar::current(widget.get());
        return bar ? bar->text() : QString();
    }
    // A system file drag: enter and move at `p`, then optionally the drop.
    void dragFilesOver(const QStringList& paths, QPoint p) {
        // The MIME data lives only until this function returns. A test that goes on to drop the
        // files must send the drop with data of its own.
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& path : paths) urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(widget.get(), &enter);
        QDragMoveEvent move(p, Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(widget.get(), &move);
    }
    // Enter, move and drop at `p` (Qt delivers a drop only to the widget that took the drag).
    void dropFiles(const QStringList& paths, QPoint p) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& path : paths) urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        dropMime(mime, p);
    }
    // Sends the three events in the order of a real drag and with the same MIME data, which the
    // caller owns and must keep until this returns. sendEvent is synchronous, but an import
    // started by the drop may still be running afterwards.
    void dropMime(QMimeData& mime, QPoint p) {
        QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(widget.get(), &enter);
        QDragMoveEvent move(p, Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(widget.get(), &move);
        QDropEvent drop(p, Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(widget.get(), &drop);
    }
    void save(const QString& name) {
        // KESTROVAN_BINARY_DIR has to be defined by the build as a string literal, since
        // QStringLiteral takes nothing else. mkpath also succeeds when the directory is there
        // already.
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

// Leaves the start and end times of the recording at their defaults. Tests that trim towards the
// end of the data fill them in, as the limit is checked against them.
GpsAsset gpsAsset(const QString& id, const QString& name, int64_t samples) {
    GpsAsset a;
    a.assetId = id;
    a.filePath = QStringLiteral("/tracks/") + id + QStringLiteral(".gpx");
    a.displayName = name;
    a.sampleCount = samples;
    return a;
}

void loadWithGps(testkit::ProjectStateHarness& h, Timeline t, std::vector<GpsAsset> gps,
                 std::vector<MediaAsset> assets = {mediaAsset("asset")}) {
    // Replaces the whole project. The timeline comes in by value, so a test can change its own
    // copy and load it again, but must then fetch its clips anew from the state.
    Project p;
    p.projectId = QStringLiteral("project");
    p.assets = std::move(assets);
    p.gpsAssets = std::move(gps);
    p.timeline = std::move(t);
    h.state.loadProject(p);
}

// ---- GPS staging clips ----

TEST(TimelineGpsClips, DurationTextsAndAttachedLook) {
    struct Case {
        double ms;
        const char* text;
    };
    // The time is rounded to whole seconds before it is split: 90 500 ms is 90.5 s, becomes 91 s
    // and reads 1:31, while 59 499 ms stays at 0:59 and 59 500 ms tips over to 1:00. Minutes run
    // on past an hour, and a negative length reads as zero.
    const Case cases[] = {{90500, "1:31"}, {0, "0:00"}, {59499, "0:59"}, {59500, "1:00"}, {3600000, "60:00"}, {-5, "0:00"}};
    for (const auto& c : cases) EXPECT_EQ(formatClipDuration(c.ms), c.text) << c.ms;

    testkit::ProjectStateHarness h;
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 100000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 90500)};
    t.gpsStagingClips[0].assetId = QStringLiteral("ride");
    // This clip names an asset that the project does not hold. It must still be drawn: the tooltip
    // falls back to "GPS data" and drops the point count, while the length, which comes from the
    // clip itself, stays.
    auto lost = gpsClip("lost", 100000, 0, 90500);
    lost.assetId = QStringLiteral("missing");
    t.gpsStagingClips.push_back(lost);
    loadWithGps(h, t, {gpsAsset("ride", "Morning ride", 120)});
    const QRectF box(0, 0, 200, 24);
    auto unmatched = buildGpsStagingClip(h.state, h.state.timeline().gpsStagingClips[0], 0.04, box);
    EXPECT_EQ(unmatched.key, "gps-clip-g");
    EXPECT_EQ(unmatched.tooltip, "Morning ride\nUnmatched GPS · 120 pts · 1:31");
    EXPECT_FALSE(unmatched.attached);
    EXPECT_TRUE(unmatched.iconKey.isEmpty());
    const auto missing = buildGpsStagingClip(h.state, h.state.timeline().gpsStagingClips[1], 0.04, box);
    EXPECT_EQ(missing.tooltip, "GPS data\nUnmatched GPS · 1:31");

    // A disabled binding does not attach; an enabled one on any video clip does.
    ExternalTelemetryBinding binding;
    // What ties the two together is the GPS asset: the binding sits on the video clip and names
    // the same asset as the staging clip. Neither the position in time nor the clip's id plays a
    // part.
    binding.bindingId = QStringLiteral("b");
    binding.gpsAssetId = QStringLiteral("ride");
    binding.enabled = false;
    t.videoClips[0].externalTelemetryBindings = {binding};
    loadWithGps(h, t, {gpsAsset("ride", "Morning ride", 120)});
    EXPECT_FALSE(buildGpsStagingClip(h.state, h.state.timeline().gpsStagingClips[0], 0.04, box).attached);
    t.videoClips[0].externalTelemetryBindings[0].enabled = true;
    loadWithGps(h, t, {gpsAsset("ride", "Morning ride", 120)});
    const auto attached = buildGpsStagingClip(h.state, h.state.timeline().gpsStagingClips[0], 0.04, box);
    EXPECT_TRUE(attached.attached);
    EXPECT_EQ(attached.iconKey, "gps-clip-attached-g");
    EXPECT_EQ(attached.tooltip, "Morning ride\nAttached GPS · 120 pts · 1:31");
    // Attached and unmatched clips must differ in colour too. The test compares them with each
    // other and not with fixed values, so a new palette does not break it.
    EXPECT_NE(attached.gradientEnd, unmatched.gradientEnd);
}

TEST(TimelineGpsClips, IconDetailAndHandleThresholds) {
    testkit::ProjectStateHarness h;
    Timeline t;
    t.gpsStagingClips = {gpsClip("g", 0, 0, 10000)};
    loadWithGps(h, t, {});
    struct Case {
        double width;
        bool selected, icon, detail;
    };
    // Each limit is tested from both sides. Unselected, the icon appears at 64 px and the detail
    // at 170; selected, both come one pixel later, at 65 and 171. That pixel equals the wider
    // border: 1.5 px instead of 1 px on either side takes 3 px rather than 2, so the inner width
    // is 62 and 168 in both cases.
    const Case cases[] = {{63, false, false, false}, {64, false, true, false},  {64, true, false, false},
                          {65, true, true, false},   {169, false, true, false}, {170, false, true, true},
                          {170, true, true, false},  {171, true, true, true}};
    for (const auto& c : cases) {
        // Writes the selection directly into the state, so each case changes this one thing and
        // needs no reload.
        ProjectStateTestAccess::selectedGpsClipId(h.state) =
            c.selected ? std::optional<QString>(QStringLiteral("g")) : std::nullopt;
        const auto v = buildGpsStagingClip(h.state, h.state.timeline().gpsStagingClips[0], 0.04, QRectF(0, 0, c.width, 24));
        EXPECT_EQ(v.showIcon, c.icon) << c.width << c.selected;
        EXPECT_EQ(v.showDetail, c.detail) << c.width << c.selected;
        EXPECT_DOUBLE_EQ(v.borderWidth, c.selected ? 1.5 : 1);
    }
    // Handles: only selected, only from 32 px of time (10 s at 0.0032 px/ms is 32 px).
    ProjectStateTestAccess::selectedGpsClipId(h.state) = QStringLiteral("g");
    const auto& clip = h.state.timeline().gpsStagingClips[0];
    // The box is 42 px wide in both calls, so the result can only come from the clip's length
    // times the zoom: 10 000 ms give 32 px at 0.0032 and 31.9 px at 0.00319.
    EXPECT_TRUE(buildGpsStagingClip(h.state, clip, 0.0032, QRectF(0, 0, 42, 24)).handles);
    EXPECT_FALSE(buildGpsStagingClip(h.state, clip, 0.00319, QRectF(0, 0, 42, 24)).handles);
    ProjectStateTestAccess::selectedGpsClipId(h.state).reset();
    EXPECT_FALSE(buildGpsStagingClip(h.state, clip, 0.04, QRectF(0, 0, 400, 24)).handles);
}

TEST(TimelineGpsClips, MoveSnapsTheNearerEdgeAndLeavesACrossedPlayhead) {
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 3000), videoClip("b", 3400, 0, 3000), videoClip("c", 10000, 0, 2000)};
    const SnapPlayhead far{50000, std::nullopt};
    const double px = 0.04;  // 8 px = 200 ms
    struct Case {
        const char* name;
        double inMs, outMs, proposed, start0, playhead;
        double snapped;
        std::optional<double> target;
    };
    // In the first case the clip would end at 9900, 100 ms short of 10000, so it starts at 6000.
    // In the third the start is 200 ms from both 3000 and 3400: the full reach still counts and
    // the later one wins. In the fourth 3000 lies 100 ms from either edge, and the end edge takes
    // it, which puts the start at 2800. The last two differ only in where the drag began: from
    // 18000 the clip has already passed the playhead at 20000.
    const Case cases[] = {
        {"end edge within reach of a video start", 0, 4000, 5900, 5900, 50000, 6000, 10000},
        {"nothing in reach", 0, 1000, 7000, 7000, 50000, 7000, std::nullopt},
        {"equal distances go to the later candidate", 0, 5000, 3200, 3200, 50000, 3400, 3400},
        {"one candidate between both edges: the end edge", 0, 200, 2900, 2900, 50000, 2800, 3000},
        {"uncrossed playhead attracts", 0, 1000, 20050, 20050, 20000, 20000, 20000},
        {"crossed playhead no longer attracts", 0, 1000, 20050, 18000, 20000, 20050, std::nullopt},
    };
    for (const auto& c : cases) {
        GpsStagingClip clip = gpsClip("g", c.proposed, c.inMs, c.outMs);
        // The proposed start comes from the pointer, while start0 is where the clip stood when the
        // drag began; it serves to tell whether an edge has gone past the playhead since.
        const SnapResult r = snapClipMove(t, {c.playhead, std::nullopt}, clip, c.proposed, px, c.start0);
        EXPECT_DOUBLE_EQ(r.snappedMs, c.snapped) << c.name;
        EXPECT_EQ(r.targetMs, c.target) << c.name;
    }
    (void)far;
    EXPECT_FALSE(includePlayheadForMove(1000, 3000, 1000, 1500));  // the start crossed
    EXPECT_FALSE(includePlayheadForMove(0, 1000, 1000, 1500));     // the end crossed
    // The arguments are the old start, the new start, the length and the playhead. Here the edges
    // go from 0 to 100 and from 1000 to 1100, both well short of 5000, so the playhead stays a
    // snap target.
    EXPECT_TRUE(includePlayheadForMove(0, 100, 1000, 5000));
}

TEST(TimelineGpsClips, DraggedClipSnapsToAVideoStartAndIsOneUndoStep) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 6000), videoClip("w", 10000, 0, 4000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 4000)};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    // Far from each edge the drag can reach, so that the playhead cannot take the snap from the
    // start of the second video clip.
    w.h.state.setPlayheadMs(30000);
    w.show();
    const auto* view = w.gps().clip(QStringLiteral("g"));
    ASSERT_NE(view, nullptr);

    // A press and release without motion selects the clip and records nothing.
    const QPoint body = w.at(view->rect.center());
    QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, body);
    EXPECT_EQ(w.h.state.selectedGpsClipId(), QStringLiteral("g"));
    EXPECT_EQ(w.undoSteps(), 0);
    EXPECT_FALSE(w.h.state.hasOpenTransaction());

    // 5 900 ms to the right: the end (9 900) is 4 px from w's start, so it lands at 6 000.
    w.drag(body, body + QPoint(int(5900 * 0.04), 0), 12);
    EXPECT_DOUBLE_EQ(w.h.state.timeline().gpsStagingClips[0].timelineStartMs, 6000);
    EXPECT_EQ(w.undoSteps(), 1);
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
    // The guide line belongs to the running drag and must be gone after the release, even though
    // the clip stays at the snapped place.
    EXPECT_FALSE(w.state().snapGuideMs().value());
    w.h.state.undo();
    EXPECT_DOUBLE_EQ(w.h.state.timeline().gpsStagingClips[0].timelineStartMs, 0);

    // Dragged left past 0 it stays at 0.
    QCoreApplication::processEvents();
    // The rectangle is fetched again because the undo has moved the clip back; the events handled
    // just before let the panel lay it out at its old place. The 60 px to the left would be 1500
    // ms before time 0.
    const QPoint again = w.at(w.gps().clip(QStringLiteral("g"))->rect.center());
    w.drag(again, again - QPoint(60, 0), 4);
    EXPECT_DOUBLE_EQ(w.h.state.timeline().gpsStagingClips[0].timelineStartMs, 0);
}

TEST(TimelineGpsClips, TrimsKeepTheShortestLengthAndTheSourceStart) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 60000)};
    t.gpsStagingClips = {gpsClip("g", 2000, 1000, 9000), gpsClip("tiny", 30000, 0, 40)};
    t.gpsStagingClips[0].assetId = QStringLiteral("ride");
    GpsAsset ride = gpsAsset("ride", "Ride", 20);
    // These two times give the asset 20 s of data, the limit for the right edge. The clip uses
    // only 1 to 9 s of it, which leaves room to trim in both directions.
    ride.startEpochMs = 0;
    ride.endEpochMs = 20000;
    loadWithGps(w.h, t, {ride});
    pinZoom(w.h.state, 0.04);
    w.h.state.setPlayheadMs(50000);
    w.show();
    // Returns a copy of the clip as it is now, so each check sees the latest trim. An unknown id
    // gives a default clip instead of a failure.
    auto gps = [&](const QString& id) {
        for (const auto& c : w.h.state.timeline().gpsStagingClips)
            if (c.clipId == id) return c;
        return GpsStagingClip{};
    };

    // Left edge far left: the in point stops at 0 and the start moves with it (never below 0).
    w.gps().beginTrim(QStringLiteral("g"));
    w.gps().updateTrimStart(-4000);
    EXPECT_DOUBLE_EQ(gps("g").sourceInMs, 0);
    // The in point could go back by only 1000 ms, from 1000 to 0, and the start moves by the same
    // amount, from 2000 to 1000. Both must move together, or the remaining data would slide along
    // the timeline.
    EXPECT_DOUBLE_EQ(gps("g").timelineStartMs, 1000);
    // Far right: 50 ms are left.
    w.gps().updateTrimStart(+8000);
    EXPECT_NEAR(gps("g").sourceOutMs - gps("g").sourceInMs, 50, 0.001);
    w.gps().endLaneDrag();
    // The edge went left and then far right within one gesture. All updates between beginTrim and
    // endLaneDrag make a single undo step, and that undo restores the values from before the first
    // one.
    EXPECT_EQ(w.undoSteps(), 1);
    w.h.state.undo();
    EXPECT_DOUBLE_EQ(gps("g").sourceInMs, 1000);

    // Right edge far left: 50 ms after the in point; far right: the end of the GPS data.
    w.gps().beginTrim(QStringLiteral("g"));
    w.gps().updateTrimEnd(-8000);
    EXPECT_NEAR(gps("g").sourceOutMs - gps("g").sourceInMs, 50, 0.001);
    w.gps().updateTrimEnd(+16000);
    // The upper limit is the asset's 20 000 ms. The second check makes sure that the edge really
    // went past its old place at 9000 and was not merely held back.
    EXPECT_LE(gps("g").sourceOutMs, 20000);
    EXPECT_GT(gps("g").sourceOutMs, 9000);
    w.gps().endLaneDrag();
    EXPECT_EQ(w.undoSteps(), 1);
    w.h.state.undo();
    EXPECT_DOUBLE_EQ(gps("g").sourceOutMs, 9000);

    // A clip already under 50 ms: the start trim has crossed bounds and changes nothing.
    w.gps().beginTrim(QStringLiteral("tiny"));
    // With 40 ms of length and a minimum of 50, the latest in point allowed would be 40 - 50 =
    // -10, which lies before the earliest one, 0. Clamping between such bounds would throw the
    // clip about, so both directions must leave it as it is, and a gesture without a change
    // records no undo step.
    w.gps().updateTrimStart(-100);
    w.gps().updateTrimStart(+100);
    EXPECT_DOUBLE_EQ(gps("tiny").timelineStartMs, 30000);
    EXPECT_DOUBLE_EQ(gps("tiny").sourceInMs, 0);
    w.gps().endLaneDrag();
    EXPECT_EQ(w.undoSteps(), 0);
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
}

TEST(TimelineGpsClips, VanishedClipAndPanelGoneMidDrag) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 60000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 10000), gpsClip("k", 20000, 0, 5000)};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    w.h.state.setPlayheadMs(50000);
    w.show();

    // The clip is deleted while it is dragged: later updates do nothing, the end closes the transaction.
    w.gps().beginMove(QStringLiteral("g"));
    // Opens the drag with a real change before the clip is deleted, so the later update meets a
    // gesture whose clip no longer exists. The layer must look the clip up by its id each time and
    // not hold on to a reference.
    w.gps().updateMove(40);
    w.h.state.deleteGpsClip(QStringLiteral("g"));
    w.gps().updateMove(40);
    w.gps().endLaneDrag();
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
    ASSERT_EQ(w.h.state.timeline().gpsStagingClips.size(), 1u);

    // The panel goes away mid-move: the moves so far are one undo step and count as an edit.
    const int undo = w.undoSteps();
    // Taken after the first half of the test, so the checks below count only what the second drag
    // adds.
    const int revision = w.h.state.editRevision.value();
    const QPoint body = w.at(w.gps().clip(QStringLiteral("k"))->rect.center());
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, body);
    for (int i = 1; i <= 4; ++i) w.moveTo(body + QPoint(10 * i, 0));
    EXPECT_TRUE(w.h.state.hasOpenTransaction());
    // No release is sent: destroying the panel has to end the gesture itself. A transaction left
    // open would otherwise outlive the panel inside the project state.
    w.widget.reset();
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
    EXPECT_EQ(w.undoSteps(), undo + 1);
    EXPECT_GT(w.h.state.editRevision.value(), revision);
    // Four moves of 10 px make 40 px, which is 1000 ms at 0.04 px/ms: 20 000 becomes 21 000. The
    // clip is at index 0 because the other one was deleted above.
    EXPECT_NEAR(w.h.state.timeline().gpsStagingClips[0].timelineStartMs, 21000, 1);
}

TEST(TimelineGpsClips, HandlesDriveTheTrimThroughThePointer) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 60000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 10000)};
    t.gpsStagingClips[0].assetId = QStringLiteral("ride");
    GpsAsset ride = gpsAsset("ride", "Ride", 40);
    ride.startEpochMs = 0;
    ride.endEpochMs = 40000;
    loadWithGps(w.h, t, {ride});
    pinZoom(w.h.state, 0.04);
    w.h.state.setPlayheadMs(50000);
    // Only a selected clip has handles, so it is selected before the panel is shown and its layers
    // are built.
    w.h.state.selectGpsClip(QStringLiteral("g"));
    w.show();
    const auto* view = w.gps().clip(QStringLiteral("g"));
    ASSERT_TRUE(view && view->handles);
    const QPoint right = w.at(view->rightHandleRect.center());
    w.drag(right, right + QPoint(200, 0), 8);  // 5 s later
    // 200 px at 0.04 px/ms are 5000 ms, so the out point goes from 10 000 to 15 000. The asset
    // holds 40 s, so the end of the data does not limit this drag.
    EXPECT_NEAR(w.h.state.timeline().gpsStagingClips[0].sourceOutMs, 15000, 1);
    EXPECT_EQ(w.undoSteps(), 1);
    w.h.state.undo();
    EXPECT_DOUBLE_EQ(w.h.state.timeline().gpsStagingClips[0].sourceOutMs, 10000);
}

TEST(TimelineGpsClips, ContextMenuSelectsFirstAndRemovesTheClip) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 60000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 10000)};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    w.h.state.selectVideoClip(QStringLiteral("v"));
    w.show();
    std::vector<TimelineMenuEntry> shown;
    std::optional<QString> answer;
    // Takes the place of the real menu: it keeps the entries and answers with whatever the
    // variable holds at that moment. An empty answer is a dismissed menu. Both variables are
    // captured by reference, so the test changes the outcome without installing the presenter
    // again.
    setTimelineMenuPresenter([&](std::vector<TimelineMenuEntry> entries, QPoint, TimelineMenuOptions) -> QCoro::Task<std::optional<QString>> {
        shown = entries;
        co_return answer;
    });
    const QPoint body = w.at(w.gps().clip(QStringLiteral("g"))->rect.center());

    // Dismissed: only the selection changed.
    QTest::mousePress(w.widget.get(), Qt::RightButton, {}, body);
    QTest::mouseRelease(w.widget.get(), Qt::RightButton, {}, body);
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].value, "remove");
    EXPECT_EQ(shown[0].text, "Remove GPS clip");
    EXPECT_EQ(w.h.state.selectedGpsClipId(), QStringLiteral("g"));
    EXPECT_EQ(w.h.state.timeline().gpsStagingClips.size(), 1u);
    EXPECT_FALSE(w.h.state.hasOpenTransaction());

    // Chosen: the clip goes, even with another item selected before.
    w.h.state.selectVideoClip(QStringLiteral("v"));
    answer = QStringLiteral("remove");
    QTest::mousePress(w.widget.get(), Qt::RightButton, {}, body);
    QTest::mouseRelease(w.widget.get(), Qt::RightButton, {}, body);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.h.state.timeline().gpsStagingClips.empty());
}

TEST(TimelineGpsClips, TooltipShowsAfterTheRest) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 60000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 90500)};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    w.show();
    const QPoint body = w.at(w.gps().clip(QStringLiteral("g"))->rect.center());
    w.moveTo(body, Qt::NoButton);
    // Hovering only notes which clip is meant. The text stays empty until the pointer has rested
    // for the delay, which keeps tooltips from flashing up while the pointer crosses the timeline.
    EXPECT_EQ(w.gps().tooltip().pendingKey(), "gps-clip-g");
    EXPECT_TRUE(w.gps().tooltip().shownText().isEmpty());
    // The rest is waited out in real time, with 150 ms to spare; nothing here moves the manual
    // timers on.
    QTest::qWait(TimelineHoverTooltip::restDelayMs + 150);
    EXPECT_EQ(w.gps().tooltip().shownText(), "GPS data\nUnmatched GPS · 1:31");
    // Leaving the clip hides it.
    w.moveTo(w.at({xForMs(20000, 0.04), w.gps().clip(QStringLiteral("g"))->rect.bottom() + 40}), Qt::NoButton);
    EXPECT_TRUE(w.gps().tooltip().shownText().isEmpty());
}

// ---- track headers ----

TEST(TimelineTrackHeaders, OverlayRowsHiddenPendingAndTheToggle) {
    PanelWidget w;
    w.h.loadClips({videoClip("m", 0, 0, 10000)}, {overlayClip("o0", 0, 0, 3000), overlayClip("o1", 1, 0, 3000)});
    // Hidden before the panel is built, so the headers come up in that state. Rows count from 0
    // and their names from 1: the hidden row 1 is the one that reads O2.
    ProjectStateTestAccess::setHiddenOverlayTracks(w.h.state, {1});
    pinZoom(w.h.state, 0.04);
    w.show();
    const auto* shown = w.headers().header(QStringLiteral("overlay-row-header-0"));
    const auto* hidden = w.headers().header(QStringLiteral("overlay-row-header-1"));
    ASSERT_TRUE(shown && hidden);
    EXPECT_EQ(shown->text, "O1");
    EXPECT_EQ(hidden->text, "O2");
    EXPECT_DOUBLE_EQ(shown->textOpacity, 1);
    EXPECT_DOUBLE_EQ(hidden->textOpacity, 0.5);
    EXPECT_LT(hidden->background.lightnessF(), shown->background.lightnessF());
    ASSERT_EQ(w.headers().toggles().size(), 2u);
    const TimelineOverlayRowToggle* toggle1 = nullptr;
    // Found by its row index and not by its place in the list, so the order in which the layer
    // keeps its buttons does not matter.
    for (const auto& t : w.headers().toggles())
        if (t.index == 1) toggle1 = &t;
    ASSERT_NE(toggle1, nullptr);
    EXPECT_EQ(toggle1->tooltip, "Show overlay row");
    EXPECT_EQ(toggle1->rect.size(), QSizeF(30, 30));
    EXPECT_DOUBLE_EQ(toggle1->rect.top(), hidden->rect.top() + 5);

    // Pressing the button shows the row again, as one undo step; its tooltip turns.
    QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, w.at(toggle1->rect.center()));
    EXPECT_TRUE(w.h.state.isOverlayRowVisible(1));
    EXPECT_EQ(w.undoSteps(), 1);
    // Looked up afresh: the click changes the row and with it the list of buttons, so the pointer
    // from before the click must not be used any more.
    for (const auto& t : w.headers().toggles())
        if (t.index == 1) EXPECT_EQ(t.tooltip, "Hide overlay row");
    EXPECT_DOUBLE_EQ(w.headers().header(QStringLiteral("overlay-row-header-1"))->textOpacity, 1);
    w.h.state.undo();
    EXPECT_FALSE(w.h.state.isOverlayRowVisible(1));

    // The pending row of an overlay move: "Create O" + n, no button.
    const OverlayRow pending{2, {}};
    const auto header = buildOverlayRowHeader(w.h.state, pending, QRectF(0, 6, 116, 40));
    EXPECT_EQ(header.text, "Create O3");
    EXPECT_TRUE(header.pending);
    EXPECT_FALSE(buildOverlayRowToggle(w.h.state, pending, QRectF(0, 6, 116, 40)));
}

TEST(TimelineTrackHeaders, VideoTracksBadgeNamesAndTheNewTrackOfHoveringFiles) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("m", 0, 0, 10000), videoClip("u", 0, 0, 4000, 1), videoClip("x", 0, 0, 4000, 2)};
    // The clip names an asset that the project lacks, so its header has no file name to show and
    // falls back to "Video".
    t.videoClips[2].assetId = QStringLiteral("gone");
    MediaAsset asset = mediaAsset("asset");
    // A Windows path on purpose: the name must be cut at the backslash on every platform, where a
    // function that knows only the local separator would return the whole path.
    asset.filePath = QStringLiteral("C:\\rides\\day1.mp4");
    loadWithGps(w.h, t, {}, {asset});
    pinZoom(w.h.state, 0.04);
    w.show();
    const auto* main = w.headers().header(QStringLiteral("video-row-header"));
    const auto* upper = w.headers().header(QStringLiteral("video-row-header-1"));
    const auto* missing = w.headers().header(QStringLiteral("video-row-header-2"));
    ASSERT_TRUE(main && upper && missing);
    EXPECT_TRUE(main->mainBadge);
    EXPECT_EQ(main->badgeTooltip, "Main video track");
    EXPECT_EQ(main->badgeKey, "video-row-main-badge");
    EXPECT_EQ(main->thumbnailName, "day1.mp4");
    EXPECT_EQ(upper->text, "V2");
    EXPECT_FALSE(upper->mainBadge);
    EXPECT_EQ(missing->thumbnailName, "Video");
    EXPECT_EQ(main->thumbnailRect.size(), QSizeF(56, 34));

    // Files hovering above the tracks: the new track reads "Create V4"; track 0 keeps its badge.
    const auto& l = w.state().layout();
    const double top = videoRowTop(l.lanes, l.videoTracks, 2);
    // Four pixels above the topmost row, which is track 2, and so outside the existing tracks. The
    // offered track is therefore 3, and as names count from 1 it reads V4.
    const QPoint above = w.at({400, top - 4});
    w.dragFilesOver({QStringLiteral("/media/new.mp4")}, above);
    ASSERT_EQ(w.state().mediaDropPreview().newTrack, 3);
    const auto* create = w.headers().header(QStringLiteral("video-file-drop-create-track-header"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->text, "Create V4");
    EXPECT_TRUE(create->create);
    EXPECT_TRUE(w.headers().header(QStringLiteral("video-row-header"))->mainBadge);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(w.widget.get(), &leave);
    EXPECT_EQ(w.headers().header(QStringLiteral("video-file-drop-create-track-header")), nullptr);

    // An empty project track shows "Video" with its plain number.
    const auto empty = buildVideoTrackHeader(w.h.state, 5, false, QRectF(0, 0, 116, 72));
    EXPECT_EQ(empty.thumbnailName, "Video");
    EXPECT_EQ(empty.text, "V6");

    struct Case {
        const char* path;
        const char* name;
    };
    // The name is what follows the last separator of either kind. In the mixed path that is the
    // backslash, a path without one is returned whole, and one that ends in a separator gives an
    // empty name.
    const Case names[] = {{"C:\\a\\b.mov", "b.mov"}, {"/x/y/z.mp4", "z.mp4"}, {"bare.mp4", "bare.mp4"},
                          {"/trailing/", ""},       {"mixed/a\\b.insv", "b.insv"}};
    for (const auto& c : names) EXPECT_EQ(fileBaseName(QString::fromUtf8(c.path)), c.name) << c.path;
}

TEST(TimelineTrackHeaders, ThumbnailPosterAndItsPlaceholderWhenDeleted) {
    PanelWidget w;
    const QString poster = w.support.filePath(QStringLiteral("poster.png"));
    // Exactly twice the 56 x 34 px of the thumbnail, so the picture has the same proportions and
    // covers it without a margin at the point that is sampled.
    QImage red(112, 68, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(poster));
    MediaAsset asset = mediaAsset("asset");
    asset.thumbnailPath = poster;
    Timeline t;
    t.videoClips = {videoClip("m", 0, 0, 10000)};
    loadWithGps(w.h, t, {}, {asset});
    pinZoom(w.h.state, 0.04);
    w.show();
    const auto* main = w.headers().header(QStringLiteral("video-row-header"));
    ASSERT_NE(main, nullptr);
    const QPoint centre = w.at(main->thumbnailRect.center());
    QImage shot = w.widget->grab().toImage();
    // A grab is measured in device pixels while widget positions are logical ones. At a ratio of 2
    // the pixel for x = 50 is at 100, so each position is multiplied before it is read.
    const double ratio = shot.devicePixelRatio();
    // The poster fills the thumbnail under its bottom shade: red, somewhat darkened at the centre.
    const auto posterShown = [&](const QImage& image) {
        // Loose limits instead of an exact colour, since the shade over the poster darkens the red
        // by an amount that the test does not want to fix.
        const QColor c = image.pixelColor(int(centre.x() * ratio), int(centre.y() * ratio));
        return c.red() > 150 && c.green() < 40 && c.blue() < 40;
    };
    EXPECT_TRUE(posterShown(shot));

    QFile::remove(poster);
    // Rebuilding must notice that the file is gone. A picture kept from the first build would
    // still show red here.
    w.state().build();
    shot = w.widget->grab().toImage();
    EXPECT_FALSE(posterShown(shot));
}

// ---- imports ----

TEST(TimelineImports, ClassifiesDroppedPathsAndTexts) {
    // The extension alone decides here and its case does not matter; the files need not exist. A
    // name without an extension is unsupported, and webm counts as audio. Within each group the
    // paths keep the order in which they were dropped.
    const auto g = classifyDroppedPaths({"/a/track.GPX", "/a/clip.mp4", "/a/take.MOV", "/a/song.mp3", "/a/x.insv",
                                         "/a/notes.txt", "/a/noext", "/a/voice.opus", "/a/loop.webm"});
    EXPECT_EQ(g.gpsPaths, QStringList({"/a/track.GPX"}));
    EXPECT_EQ(g.videoPaths, QStringList({"/a/clip.mp4", "/a/take.MOV", "/a/x.insv"}));
    EXPECT_EQ(g.audioPaths, QStringList({"/a/song.mp3", "/a/voice.opus", "/a/loop.webm"}));
    EXPECT_EQ(g.unsupportedPaths, QStringList({"/a/notes.txt", "/a/noext"}));

    EXPECT_EQ(gpsMatchQuestion(1), "Use this GPS file for 1 matching video clip?");
    EXPECT_EQ(gpsMatchQuestion(2), "Use this GPS file for 2 matching video clips?");
    EXPECT_EQ(gpsCombinedMessage(1), "GPS combined with 1 video clip.");
    EXPECT_EQ(gpsCombinedMessage(2), "GPS combined with 2 video clips.");
    EXPECT_EQ(userFacingFailure("Exception: Download failed (404)"), "Download failed (404)");
    // Only the first "Exception: " is taken out, wherever it stands in the text; a second one is
    // left as part of the message.
    EXPECT_EQ(userFacingFailure("Bad: Exception: x Exception: y"), "Bad: x Exception: y");
    EXPECT_EQ(userFacingFailure("plain"), "plain");
}

TEST(TimelineImports, AudioAreaProbesMp4AndMovFiles) {
    if (gpsHeadersFfmpegPath().isEmpty()) GTEST_SKIP() << "ffmpeg not found";
    testkit::ScopedSupportDir dir;
    const QString audioOnly = dir.filePath(QStringLiteral("tone.mp4"));
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    // Two mp4 files that their names cannot tell apart: this one holds only a sound stream, the
    // next one only a picture. Sorting them right takes a look inside.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", audioOnly}));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=15", "-t", "2", video}));
    const auto groups = testkit::awaitTask(classifyDroppedPathsForAudioArea(
        {audioOnly, video, "/missing/gone.mov", "/a/x.gpx", "/a/s.wav", "/a/c.insv", "/a/n.txt"},
        [](QString p) { return MediaStreamProbe::probe(std::move(p)); }));
    // The order of the input is kept although some of the files are probed and others are sorted
    // by name: the tone comes first and the wav after it.
    EXPECT_EQ(groups.audioPaths, QStringList({audioOnly, "/a/s.wav"}));
    EXPECT_EQ(groups.videoPaths, QStringList({video, "/missing/gone.mov", "/a/c.insv"}));  // a failed probe: video
    EXPECT_EQ(groups.gpsPaths, QStringList({"/a/x.gpx"}));
    EXPECT_EQ(groups.unsupportedPaths, QStringList({"/a/n.txt"}));
}

struct ImportFixture : PanelWidget {
    std::vector<QString> questions;
    bool acceptMatches = true;

    void showWithSeams(QSize size = {1216, 420}) {
        show(size);
        // Answers the match question without a dialog and keeps its wording. The hook belongs to
        // the imports layer, so it is set here after each show(). The answer is read when the
        // question comes, which lets a test change acceptMatches after showing the panel.
        imports().askGpsMatch = [this](std::vector<GpsTelemetryMatch>, QString question) -> QCoro::Task<bool> {
            questions.push_back(question);
            co_return acceptMatches;
        };
    }
    // Track-area y just above the highest video track, and over the main track.
    double aboveTracksY() const {
        const auto& l = state().layout();
        // The list of tracks starts with the topmost one. All three helpers read the layout at the
        // moment of the call: while a new track is offered the rows below it are pushed down, so a
        // height taken earlier no longer points at the same track.
        return videoRowTop(l.lanes, l.videoTracks, l.videoTracks.front()) - 4;
    }
    double mainTrackY() const {
        const auto& l = state().layout();
        // Half of a 72 px video row, so the point lies in the middle of the main track.
        return videoRowTop(l.lanes, l.videoTracks, 0) + 36;
    }
    double audioLaneY(int lane) const {
        const auto& l = state().layout();
        // Lanes are 48 px apart and 20 px leads well into one. With lane equal to the number of
        // audio tracks, the point lies in the free lane below the last of them.
        return audioBlockTop(l.lanes) + 48 * lane + 20;
    }
    void settle() {
        // Several rounds, because one event may post the next as a started import goes on step by
        // step. It returns early when nothing is pending, so it suits work that needs no waiting;
        // slower results need qWaitFor.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Waits until the message bar shows `text`.
    bool waitForMessage(const QString& text) {
        return QTest::qWaitFor([&] { return message() == text; }, 10000);
    }
};

TEST(TimelineImports, GpxVideoAndTextDroppedAboveTheTracks) {
    ImportFixture w;
    const int64_t recorded = 1700000000000;
    MediaAsset asset = mediaAsset("asset");
    asset.recordingStartEpochMs = recorded;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 20000, 30000)};
    loadWithGps(w.h, t, {}, {asset});
    pinZoom(w.h.state, 0.04);
    w.showWithSeams();
    // Twenty points from 5 s to 24 s into the recording. Clip a shows 0 to 10 s of it and clip b
    // 20 to 30 s, so the track touches both, although the clips sit side by side on the timeline.
    const QString gpx = writeGpx(w.support.filePath(QStringLiteral("ride.gpx")), recorded + 5000, 20);
    const QString mp4 = QStringLiteral("/media/new.mp4");
    const QString txt = w.support.filePath(QStringLiteral("notes.txt"));

    const QPoint above = w.at({xForMs(4000, 0.04), w.aboveTracksY()});
    w.dragFilesOver({gpx, mp4, txt}, above);
    EXPECT_TRUE(w.state().mediaDropPreview().hovering);
    ASSERT_EQ(w.state().mediaDropPreview().newTrack, 1);
    ASSERT_TRUE(w.state().layout().mediaDropBlock);
    EXPECT_EQ(w.state().layout().mediaDropBlock->label, "Create V2");
    EXPECT_EQ(w.state().layout().mediaDropBlock->rect.height(), 64);
    // The top border turns into the 2 px accent line.
    const QImage shot = w.widget->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    EXPECT_EQ(QColor(shot.pixel(int(600 * ratio), int(1 * ratio))).rgb(), QColor::fromRgba(0xFF22D3EE).rgb());
    w.save(QStringLiteral("timeline_media_drop_preview.png"));

    // Declining keeps the track as a plain staging clip, which is what the checks below look at;
    // accepting would go on to combine it with the clips.
    w.acceptMatches = false;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(gpx), QUrl::fromLocalFile(mp4), QUrl::fromLocalFile(txt)});
    // Only the drop is sent, since dragFilesOver has already entered and moved at the same point.
    // It comes with its own MIME data because that of the hover is gone.
    QDropEvent drop(above, Qt::CopyAction, &mime, Qt::NoButton, {});
    QCoreApplication::sendEvent(w.widget.get(), &drop);
    // The drop returns before its imports are done. The test waits for the video import and then
    // checks the GPS results at once, so it relies on the GPX file being handled before the
    // videos.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.workspace.videoImports.empty(); }, 10000));
    EXPECT_FALSE(w.state().mediaDropPreview().hovering);
    ASSERT_EQ(w.h.state.gpsAssets().size(), 1u);
    ASSERT_EQ(w.h.state.timeline().gpsStagingClips.size(), 1u);
    EXPECT_NEAR(w.h.state.timeline().gpsStagingClips[0].timelineStartMs, 4000, 13);
    // The 19 s track is staged within the 20 s programme: cut at its end, the timeline no longer.
    EXPECT_DOUBLE_EQ(w.h.state.timeline().gpsStagingClips[0].timelineStartMs + w.h.state.timeline().gpsStagingClips[0].sourceOutMs,
                     20000);
    // From 4000 the 19 s track would reach 23 000 ms. It is cut to end at 20 000, and the
    // programme keeps its length, so a staged track adds no empty tail.
    EXPECT_DOUBLE_EQ(w.h.state.timeline().endMs(), 20000);
    // The track overlaps both clips' recording time (a: 0..10 s, b: 20..30 s of the recording); declined.
    ASSERT_EQ(w.questions.size(), 1u);
    EXPECT_EQ(w.questions[0], "Use this GPS file for 2 matching video clips?");
    EXPECT_TRUE(w.message().isEmpty());  // no "Unsupported file type." beside a video
    ASSERT_EQ(w.workspace.videoImports.size(), 1u);
    EXPECT_EQ(w.workspace.videoImports[0].first, QStringList({mp4}));
    ASSERT_TRUE(w.workspace.videoImports[0].second);
    EXPECT_EQ(w.workspace.videoImports[0].second->trackIndex, 1);
    EXPECT_NEAR(w.workspace.videoImports[0].second->timelineStartMs, 4000, 13);
}

TEST(TimelineImports, MatchesOfTwoClipsTextAloneMainTrackAndTheLastPreview) {
    ImportFixture w;
    const int64_t recorded = 1700000000000;
    MediaAsset asset = mediaAsset("asset");
    asset.recordingStartEpochMs = recorded;
    Timeline t;
    // Both clips come from the same recording, a from its first ten seconds and b from the next
    // ten. A short track can thus match one and not the other.
    t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 10000, 20000)};
    loadWithGps(w.h, t, {}, {asset});
    pinZoom(w.h.state, 0.04);
    w.showWithSeams();

    // Over the first clip's recording time only: one clip in the question and the message.
    const QString gpx = writeGpx(w.support.filePath(QStringLiteral("one.gpx")), recorded + 2000, 6);
    const QPoint main = w.at({xForMs(2000, 0.04), w.mainTrackY()});
    w.dropFiles({gpx}, main);
    ASSERT_TRUE(w.waitForMessage("GPS combined with 1 video clip."));
    ASSERT_EQ(w.questions.size(), 1u);
    EXPECT_EQ(w.questions[0], "Use this GPS file for 1 matching video clip?");
    ASSERT_FALSE(w.h.state.timeline().videoClips.empty());
    bool bound = false;
    // Looks through all clips and not at a fixed index, since combining may change how the clips
    // are arranged.
    for (const auto& c : w.h.state.timeline().videoClips)
        bound = bound || !c.externalTelemetryBindings.empty();
    EXPECT_TRUE(bound);

    // A GPX of one point is not imported.
    const QString lone = writeGpx(w.support.filePath(QStringLiteral("lone.gpx")), recorded, 1);
    w.dropFiles({lone}, main);
    EXPECT_TRUE(w.waitForMessage(kGpsImportFailedMessage));

    // A text file alone, and empty paths skipped.
    w.dropFiles({w.support.filePath(QStringLiteral("notes.txt"))}, main);
    EXPECT_TRUE(w.waitForMessage(kUnsupportedFileMessage));

    // A video on the main track passes no placement.
    w.dropFiles({QStringLiteral("/media/more.mov")}, main);
    w.settle();
    // The count also shows that neither the GPX files nor the text file was handed to the video
    // import before.
    ASSERT_EQ(w.workspace.videoImports.size(), 1u);
    EXPECT_FALSE(w.workspace.videoImports[0].second);

    // A drop whose preview was cleared by a leave uses the last preview's track and time.
    const QPoint above = w.at({xForMs(6000, 0.04), w.aboveTracksY()});
    w.dragFilesOver({QStringLiteral("/media/late.mp4")}, above);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(w.widget.get(), &leave);
    EXPECT_FALSE(w.state().mediaDropPreview().hovering);
    EXPECT_EQ(w.imports().lastMediaDropNewTrack(), 1);
    // Called directly with a point on the main track at about 2000 ms. The result still lies on
    // track 1 at 6000 ms, which proves that the remembered preview decided and not the point.
    testkit::awaitTask(w.imports().handleMediaDrop({QStringLiteral("/media/late.mp4")}, main));
    ASSERT_EQ(w.workspace.videoImports.size(), 2u);
    ASSERT_TRUE(w.workspace.videoImports[1].second);
    EXPECT_EQ(w.workspace.videoImports[1].second->trackIndex, 1);
    EXPECT_NEAR(w.workspace.videoImports[1].second->timelineStartMs, 6000, 13);
    // The remembered preview serves for one drop only. If it stayed, a later drop could land on a
    // track that was offered for other files.
    EXPECT_FALSE(w.imports().lastMediaDropNewTrack());
}

TEST(TimelineImports, AVideoDroppedOnTheMainTrackLandsThereAfterPassingAboveTheTracks) {
    ImportFixture w;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 10000, 20000)};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    w.showWithSeams();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/media/next.mp4"))});
    // Sends single events with the same MIME data, so each part of the test can leave out or
    // reorder steps that dropFiles would always send together.
    auto send = [&](QEvent::Type type, QPoint p) {
        if (type == QEvent::Drop) {
            QDropEvent drop(p, Qt::CopyAction, &mime, Qt::NoButton, {});
            QCoreApplication::sendEvent(w.widget.get(), &drop);
        } else if (type == QEvent::DragEnter) {
            QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::NoButton, {});
            QCoreApplication::sendEvent(w.widget.get(), &enter);
        } else {
            QDragMoveEvent move(p, Qt::CopyAction, &mime, Qt::NoButton, {});
            QCoreApplication::sendEvent(w.widget.get(), &move);
        }
    };
    const double x = xForMs(15000, 0.04);
    // Fixed before any drag, so it keeps the place of the main track without the offered row. Once
    // the offer pushes the tracks down, this point no longer lies where the main track is drawn,
    // which is the case to be tested.
    const QPoint onMain = w.at({x, w.mainTrackY()});  // where the main track is drawn without a preview
    const QPoint above = w.at({x, w.aboveTracksY()});

    // Coming in over the rows above offers a new track, whose row pushes the main track down; going on
    // to the main track takes the offer back instead of finding the new row there.
    send(QEvent::DragEnter, above);
    ASSERT_EQ(w.state().mediaDropPreview().newTrack, 1);
    send(QEvent::DragMove, onMain);
    EXPECT_FALSE(w.state().mediaDropPreview().newTrack);
    send(QEvent::Drop, onMain);
    w.settle();
    ASSERT_EQ(w.workspace.videoImports.size(), 1u);
    EXPECT_FALSE(w.workspace.videoImports[0].second);  // the main track: appended to it

    // A drop that no move announced: the track drawn under the drop point takes it.
    send(QEvent::DragEnter, above);
    ASSERT_EQ(w.state().mediaDropPreview().newTrack, 1);
    // mainTrackY() is asked again here while the new row is on offer, so this point lies lower
    // than onMain and hits the main track where it is drawn now.
    send(QEvent::Drop, w.at({x, w.mainTrackY()}));
    w.settle();
    ASSERT_EQ(w.workspace.videoImports.size(), 2u);
    EXPECT_FALSE(w.workspace.videoImports[1].second);

    // On the offered row itself: the new track, at the drop time.
    send(QEvent::DragEnter, above);
    const auto& l = w.state().layout();
    // The layout was read after the drag entered, so it contains the offered track 1, and 36 px is
    // the middle of its row.
    send(QEvent::Drop, w.at({x, videoRowTop(l.lanes, l.videoTracks, 1) + 36}));
    w.settle();
    ASSERT_EQ(w.workspace.videoImports.size(), 3u);
    ASSERT_TRUE(w.workspace.videoImports[2].second);
    EXPECT_EQ(w.workspace.videoImports[2].second->trackIndex, 1);
    EXPECT_NEAR(w.workspace.videoImports[2].second->timelineStartMs, 15000, 13);
}

TEST(TimelineImports, AudioOnlyMp4OnAnAudioTrackAndTheNewTrackLane) {
    if (gpsHeadersFfmpegPath().isEmpty()) GTEST_SKIP() << "ffmpeg not found";
    ImportFixture w;
    testkit::FakeAudioProbe probe;
    // Length and decodability come from the fake probe, which knows only the files given to it.
    // The tone must nevertheless be a real file, as sorting an mp4 for the audio area looks at its
    // streams.
    w.h.state.audioProbe = probe.function();
    const QString tone = w.support.filePath(QStringLiteral("tone.mp4"));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", tone}));
    probe.give(tone, 2000);
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000)};
    AudioTrack music;
    music.id = QStringLiteral("music");
    music.name = QStringLiteral("Music");
    t.audioTracks = {music};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    w.showWithSeams();

    w.dropFiles({tone}, w.at({xForMs(3000, 0.04), w.audioLaneY(0)}));
    (void)QTest::qWaitFor([&] { return !w.h.state.timeline().audioClips.empty(); }, 10000);
    ASSERT_EQ(w.h.state.timeline().audioClips.size(), 1u);
    EXPECT_EQ(w.h.state.timeline().audioClips[0].trackId, "music");
    EXPECT_NEAR(w.h.state.timeline().audioClips[0].timelineStartMs, 3000, 13);
    // A successful audio import also opens the audio panel on the right.
    EXPECT_EQ(w.studio.rightPanel(), QStringLiteral("audio"));
    EXPECT_TRUE(w.workspace.videoImports.empty());

    // The lane below the last track makes a new track.
    w.settle();
    // There is one track, so lane 1 is the free one below it. The drop adds a second track next to
    // the second clip instead of putting both on the first.
    w.dropFiles({tone}, w.at({xForMs(3000, 0.04), w.audioLaneY(1)}));
    (void)QTest::qWaitFor([&] { return w.h.state.timeline().audioClips.size() == 2; }, 10000);
    EXPECT_EQ(w.h.state.timeline().audioTracks.size(), 2u);

    // The same file dropped on the video tracks goes to the video import.
    w.dropFiles({tone}, w.at({xForMs(3000, 0.04), w.mainTrackY()}));
    w.settle();
    ASSERT_EQ(w.workspace.videoImports.size(), 1u);
    EXPECT_EQ(w.workspace.videoImports[0].first, QStringList({tone}));

    // A file without decodable audio on an audio track gives the audio message.
    w.dropFiles({w.support.filePath(QStringLiteral("silent.wav"))}, w.at({xForMs(3000, 0.04), w.audioLaneY(0)}));
    EXPECT_TRUE(w.waitForMessage(kAudioImportFailedMessage));
}

TEST(TimelineImports, PickersCancelledFailedAndImported) {
    ImportFixture w;
    testkit::FakeAudioProbe probe;
    w.h.state.audioProbe = probe.function();
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000)};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    w.showWithSeams();
    QStringList answer;
    std::vector<std::vector<MediaFileTypeGroup>> asked;
    // Stands in for the file dialog and returns the answer set at that moment; an empty list means
    // cancelled. The groups it was asked for are kept to check the filters.
    const auto picker = [&](std::vector<MediaFileTypeGroup> groups) -> QCoro::Task<QStringList> {
        asked.push_back(groups);
        co_return answer;
    };
    w.imports().openMediaFiles = picker;

    // Cancelled: nothing, no message.
    testkit::awaitTask(w.imports().importGpsFromPicker());
    testkit::awaitTask(w.imports().importAudioFromPicker());
    EXPECT_TRUE(w.message().isEmpty());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0][0].label, "GPS");
    EXPECT_EQ(asked[0][0].extensions, QStringList({"gpx"}));
    EXPECT_EQ(asked[1][0].label, "audio");
    EXPECT_TRUE(asked[1][0].extensions.contains("opus"));

    // A missing GPX file: the GPS message. A good one lands at the playhead.
    answer = {QString(), w.support.filePath(QStringLiteral("missing.gpx"))};
    testkit::awaitTask(w.imports().importGpsFromPicker());
    EXPECT_EQ(w.message(), kGpsImportFailedMessage);
    w.h.state.setPlayheadMs(2500);
    // Without a drop point the playhead gives the start, 2500 ms. The track has five points and so
    // lasts 4 s, which fits into the 10 s programme and is not cut.
    answer = {writeGpx(w.support.filePath(QStringLiteral("ok.gpx")), 1000, 5)};
    testkit::awaitTask(w.imports().importGpsFromPicker());
    ASSERT_EQ(w.h.state.timeline().gpsStagingClips.size(), 1u);
    EXPECT_DOUBLE_EQ(w.h.state.timeline().gpsStagingClips[0].timelineStartMs, 2500);
    EXPECT_TRUE(w.questions.empty());  // no recording times, no matches

    // Audio with the workspace attached: handed over at once.
    answer = {QStringLiteral("/music/a.mp3"), QString()};
    testkit::awaitTask(w.imports().importAudioFromPicker());
    ASSERT_EQ(w.workspace.audioImports.size(), 1u);
    EXPECT_EQ(w.workspace.audioImports[0], QStringList({"/music/a.mp3"}));

    // Without a workspace: imported here; a failure gives the audio message, a clip opens the panel.
    w.withWorkspace = false;
    w.showWithSeams();
    w.imports().openMediaFiles = picker;
    const QString wav = w.support.filePath(QStringLiteral("voice.wav"));
    // Creates an empty file, which the temporary closes at once. Its content is of no account,
    // because the fake probe reports the 1500 ms given for this path.
    QFile(wav).open(QIODevice::WriteOnly);
    answer = {w.support.filePath(QStringLiteral("nothing.wav"))};
    testkit::awaitTask(w.imports().importAudioFromPicker());
    EXPECT_EQ(w.message(), kAudioImportFailedMessage);
    probe.give(wav, 1500);
    answer = {wav};
    testkit::awaitTask(w.imports().importAudioFromPicker());
    EXPECT_EQ(w.h.state.timeline().audioClips.size(), 1u);
    EXPECT_EQ(w.studio.rightPanel(), QStringLiteral("audio"));
}

TEST(TimelineImports, AiTrackDropImportsGeneratedAudioOrShowsTheFailure) {
    ImportFixture w;
    testkit::FakeAudioProbe probe;
    w.h.state.audioProbe = probe.function();
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000)};
    loadWithGps(w.h, t, {});
    pinZoom(w.h.state, 0.04);
    w.showWithSeams();
    // A track made by the stand-in for a signed-in account, fetched through the real AI music state.
    testkit::AiTestServer server;
    // Uses the signed-in account of the local test server, so generating and fetching take the
    // real code path without leaving the machine.
    AiAudioState ai(server.account.get());
    const std::optional<AiMedia> made =
        testkit::awaitTask(ai.generate(nlohmann::ordered_json::object(), false, QString::fromLatin1(kAiClipModel),
                                       QStringLiteral("calm synths"), QStringLiteral("Sunrise")));
    ASSERT_TRUE(made.has_value());
    const AiMedia media = *made;
    // The fake probe goes by the full path, so this has to match the name under which the state
    // stores the fetched track: its id with the mp3 extension in the library directory.
    probe.give(AiAudioState::audioLibraryDirectory() + "/" + media.id + ".mp3", 3000);
    w.imports().setAiAudioState(&ai);

    // Dropped through the panel with the payload, left of time 0: imported at 0.
    {
        // Owned here and kept alive for the whole of dropMime, as the drag events only point to
        // it.
        std::unique_ptr<QMimeData> mime(AiAudioDragPayload{media}.toMimeData());
        w.dropMime(*mime, w.at({60, w.mainTrackY()}));
    }
    (void)QTest::qWaitFor([&] { return !w.h.state.timeline().audioClips.empty(); }, 10000);
    ASSERT_EQ(w.h.state.timeline().audioClips.size(), 1u);
    const AudioClip clip = w.h.state.timeline().audioClips[0];
    EXPECT_DOUBLE_EQ(clip.timelineStartMs, 0);
    EXPECT_EQ(clip.name, "Sunrise");  // the title, not the file named by the track's id
    const AudioAsset* asset = w.h.state.audioAssetById(clip.assetId);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->kind, AudioAssetKind::generatedAi);
    EXPECT_EQ(asset->aiMediaId, media.id);
    EXPECT_EQ(asset->aiPrompt, QStringLiteral("calm synths"));
    EXPECT_EQ(w.message(), "Added \"Sunrise\" to the timeline.");
    // Fetched once, then the local file is reused.
    testkit::awaitTask(w.imports().dropAiTrack(media, 5000));
    // The track was placed twice but requested once: the second drop found the file in the
    // library.
    EXPECT_EQ(server.requests("/files/ai/").size(), 1u);

    // A failed download: its text, even when the panel was rebuilt meanwhile.
    AiMedia other = media;
    other.id = QStringLiteral("m2");
    // QCoro tasks start at once, so the download is already under way when the call returns. The
    // task is kept in a variable while the layers that began it are taken away, and the message
    // must then appear without them.
    auto dropping = w.imports().dropAiTrack(other, 1000);
    w.widget->bindStates(nullptr, nullptr);  // the panel's layers go
    (void)QTest::qWaitFor([&] { return w.message() == "No such track."; }, 10000);
    EXPECT_EQ(w.message(), "No such track.");
}

TEST(TimelineImports, ThePanelKeepsItsAiMusicStateAcrossBindings) {
    ImportFixture w;
    w.showWithSeams();
    AiAudioState ai(nullptr);
    // Set on the panel and not on the imports layer, because binding replaces the layers. The
    // panel has to hand the state to each new imports layer, which is why imports() is called only
    // after the second binding.
    w.widget->setAiAudioState(&ai);
    w.widget->bindStates(nullptr, nullptr);
    w.widget->bindStates(&w.h.state, &w.studio);
    AiMedia media;
    media.id = QStringLiteral("x");
    // Without a signed-in account the state answers, rather than "not available".
    testkit::awaitTask(w.imports().dropAiTrack(media, 0));
    EXPECT_EQ(w.message(), "Not signed in.");
}

// ---- the screen ----

TEST(TimelineGpsHeadersScreen, OverlayRowsGpsRowTwoVideoTracksAndAudioLanes) {
    PanelWidget w;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 6000), videoClip("u", 2000, 0, 5000, 1)};
    t.overlayClips = {overlayClip("o0", 0, 0, 4000), overlayClip("o1", 1, 2000, 7000)};
    t.gpsStagingClips = {gpsClip("g", 1000, 0, 9000), gpsClip("h", 11000, 0, 2500)};
    t.gpsStagingClips[0].assetId = QStringLiteral("ride");
    t.gpsStagingClips[1].assetId = QStringLiteral("ride");
    ExternalTelemetryBinding binding;
    binding.bindingId = QStringLiteral("b");
    binding.gpsAssetId = QStringLiteral("ride");
    // The binding is used with its default settings here, and the clip below counts as attached,
    // so a binding is enabled unless it is switched off.
    t.videoClips[0].externalTelemetryBindings = {binding};
    AudioTrack music;
    music.id = QStringLiteral("track");
    music.name = QStringLiteral("Music");
    AudioTrack voice;
    voice.id = QStringLiteral("voice");
    voice.name = QStringLiteral("Voice");
    t.audioTracks = {music, voice};
    t.audioClips = {testkit::audioClip("s", 0, 9000)};
    loadWithGps(w.h, t, {gpsAsset("ride", "Morning ride", 512)});
    ProjectStateTestAccess::setHiddenOverlayTracks(w.h.state, {1});
    pinZoom(w.h.state, 0.06);
    w.h.state.selectGpsClip(QStringLiteral("g"));
    w.h.state.setPlayheadMs(3000);
    // Taller than in the other tests, to make room for overlay rows, the GPS row, two video tracks
    // and two audio lanes in one picture.
    w.show({1216, 520});
    ASSERT_NE(w.gps().clip(QStringLiteral("g")), nullptr);
    EXPECT_TRUE(w.gps().clip(QStringLiteral("g"))->attached);
    // The clip lasts 9000 ms, which is 540 px at 0.06 px/ms and far above the 32 px that handles
    // need; being selected does the rest.
    EXPECT_TRUE(w.gps().clip(QStringLiteral("g"))->handles);
    ASSERT_NE(w.headers().header(QStringLiteral("gps-row-header")), nullptr);
    const QImage shot = w.widget->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    // The GPS header's box colour shows right of its icon and text.
    const auto* gpsHeader = w.headers().header(QStringLiteral("gps-row-header"));
    const QPoint inHeader = w.at({gpsHeader->rect.right() - 12, gpsHeader->rect.center().y()});
    EXPECT_EQ(QColor(shot.pixel(int(inHeader.x() * ratio), int(inHeader.y() * ratio))).rgb(),
              QColor::fromRgba(0xFF0B2D28).rgb());
    w.save(QStringLiteral("timeline_gps_headers.png"));
}

}  // namespace
}  // namespace kestrovan
