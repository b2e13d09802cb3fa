// The overlay lanes of the timeline panel: box look and placement, moves (to other rows and to a new
// row), trims, the once-per-frame preview and the playback throttle, commits (deferred while
// playing, also past the panel's disposal), removal during a drag, the clip menu, and the real widget
// driven with QTest.

#include "app/util/background_task.h"
#include "app/models/overlay_catalog.h"
#include "app/state/deferred_edit_commits.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_geometry.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_overlay_lane.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::ProjectStateHarness;
using testkit::videoClip;

using testkit::pinZoom;

// Drives the panel state without a widget: the test owns the clock, the frame queue and the commit
// keeper. The panel holds raw pointers and callbacks into the other members, so it is declared
// last and therefore destroyed first. The callbacks capture this, so a fixture must stay where it
// was built.
struct LaneFixture {
    ProjectStateHarness h;
    testkit::ManualDelayTimers timers;
    std::vector<std::function<void()>> frames;
    StudioState studio{nullptr};
    DeferredEditCommits keeper{&timers};
    std::unique_ptr<TimelinePanelState> panel;

    // Clock and delays come from the same manual timers, so advancing them moves the throttle's
    // idea of now and fires due timers together. Milliseconds become microseconds by the factor
    // 1000.
    TimelinePanelState::Environment environment() {
        TimelinePanelState::Environment env;
        env.timers = &timers;
        env.nowUs = [this] { return timers.nowMs * 1000; };
        // Frame work is only queued here. Nothing the panel defers to a frame happens until the
        // test calls runFrames, which lets a test look at the state between an update and its
        // publication.
        env.afterFrame = [this](std::function<void()> work) { frames.push_back(std::move(work)); };
        env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
        env.deferredCommits = &keeper;
        return env;
    }

    // A 60 s video on the main track and the given overlays, at 0.04 px/ms.
    TimelinePanelState& make(std::vector<OverlayClip> overlays, double videoMs = 60000) {
        h.bindWorkspace();
        h.loadClips({videoClip("v", 0, 0, videoMs)}, std::move(overlays));
        pinZoom(h.state, 0.04);
        panel = std::make_unique<TimelinePanelState>(h.state, &studio, environment());
        // With the content origin at 0, the global y passed to a move equals the content y, which
        // is what rowY calculates.
        panel->setContentOriginGlobalY([] { return std::optional<double>(0.0); });
        panel->setPanelSize(1216, 400);
        // Drains the frame work the setup has queued, so that a test starts with an empty queue
        // and its first runFrames belongs to its own gesture.
        runFrames();
        return *panel;
    }
    TimelineOverlayLanes& lanes() { return panel->overlayLanes(); }

    // Runs the queue in rounds: each round takes the whole queue away first, so work queued by a
    // callback lands in the next round and the loop does not walk a growing vector. After 20
    // rounds it gives up, so work that queues itself again cannot hang the test.
    void runFrames() {
        for (int guard = 0; guard < 20 && !frames.empty(); ++guard) {
            auto pending = std::move(frames);
            // A moved-from vector is valid but its contents are unspecified, so it is emptied
            // before callbacks push into it.
            frames.clear();
            for (auto& f : pending) f();
        }
    }
    // Returns a reference into the live timeline, which an edit may change or invalidate. Tests
    // that need the clip as it was at the press therefore take a copy. A missing id throws, which
    // fails the test instead of reading a wrong clip.
    const OverlayClip& overlay(const QString& id) const {
        for (const auto& c : h.state.timeline().overlayClips)
            if (c.clipId == id) return c;
        throw std::runtime_error("no overlay " + id.toStdString());
    }
    bool hasOverlay(const QString& id) const {
        for (const auto& c : h.state.timeline().overlayClips)
            if (c.clipId == id) return true;
        return false;
    }
    int undoSteps() const { return int(h.state.undoStack().size()); }
    // Global y (content origin at 0) of the middle of the overlay row with this track index.
    double rowY(int trackIndex) const {
        // The 20 is the middle of a clip box: it starts 3 px below the row's top and is 34 px
        // high, so 3 + 17. The scroll offset is subtracted because the result is a position on
        // screen, not in the scrolled content.
        return rulerHeight + overlayRowTop(panel->layout().overlayRows, trackIndex) + 20 - panel->verticalOffset();
    }
};

// Dereferences the lookup result directly, so the id must be one the catalog knows.
const OverlayDefinition& definition(const char* id) { return *overlayDefinitionById(QString::fromLatin1(id)); }

// ---- look and placement ----

TEST(TimelineOverlayLook, FillAlphaBorderGlowAndOpacityByState) {
    // The clip spans 1000 to 5000 ms, and each case places the playhead against that range. The
    // start belongs to the clip and the end does not: a playhead at 1000 makes it active, one at
    // 5000 leaves it idle.
    const OverlayClip clip = overlayClip("o", 0, 1000, 5000);
    struct Case {
        const char* name;
        bool visible, selected, ripple;
        double playheadMs;
        double alpha;
        QRgb border;
        double borderWidth;
        bool glow;
    };
    const QRgb category = 0xFF34D399;  // maps
    QColor categoryBorder = QColor::fromRgba(category);
    // The expected border passes through the same QColor alpha rounding as a real one, so the
    // borders can be compared exactly further down.
    categoryBorder.setAlphaF(0.55f);
    // The fill alpha is 0.22 idle, 0.35 selected and 0.44 active, where active wins over selected.
    // The ripple flag lowers it to 0.12 or 0.24 and turns the border red. A hidden row halves the
    // idle value to 0.11 and ignores the playhead, so there is no glow even with the playhead
    // inside.
    const Case cases[] = {
        {"idle", true, false, false, 0, 0.22, categoryBorder.rgba(), 1, false},
        {"idle doomed", true, false, true, 0, 0.12, 0xFFF87171, 2, false},
        {"selected", true, true, false, 0, 0.35, 0xFF22D3EE, 2, false},
        {"active", true, false, false, 2000, 0.44, categoryBorder.rgba(), 1, true},
        {"active doomed", true, false, true, 2000, 0.24, 0xFFF87171, 2, true},
        {"active selected", true, true, false, 1000, 0.44, 0xFF22D3EE, 2, true},
        {"hidden row, playhead inside", false, false, false, 2000, 0.11, 0xFF334155, 1, false},
        {"ends at the playhead", true, false, false, 5000, 0.22, categoryBorder.rgba(), 1, false},
    };
    for (const auto& c : cases) {
        const auto look = overlayClipBodyLook(clip, definition("map"), 160, c.visible, c.selected, c.ripple, c.playheadMs);
        // The tolerance absorbs alpha rounding: one step of an 8-bit channel is about 0.004.
        EXPECT_NEAR(look.fill.alphaF(), c.alpha, 0.005) << c.name;
        EXPECT_EQ(look.fill.rgb(), QColor::fromRgba(category).rgb()) << c.name;
        EXPECT_EQ(look.border.rgba(), c.border) << c.name;
        EXPECT_DOUBLE_EQ(look.borderWidth, c.borderWidth) << c.name;
        EXPECT_EQ(look.glow, c.glow) << c.name;
        EXPECT_DOUBLE_EQ(look.opacity, c.visible ? 1.0 : 0.56) << c.name;
    }
    EXPECT_EQ(overlayCategoryColor(OverlayCategoryId::text).rgba(), 0xFFF472B6);
    EXPECT_EQ(overlayCategoryColor(OverlayCategoryId::dirtbike).rgba(), 0xFFF97316);
}

TEST(TimelineOverlayLook, SwatchAndLabelThresholdsAndLabels) {
    const OverlayClip clip = overlayClip("o", 0, 0, 100);
    struct Case {
        double width;
        bool selected, swatch, label;
    };
    // Inset width = box - 13 - (38 selected, else 13).
    const Case cases[] = {{62, false, true, true},  {61, false, false, true}, {50, false, false, true},
                          {49, false, false, false}, {34, true, false, false}, {87, true, true, true}};
    // The cases sit on both sides of each threshold. The swatch needs an inset width of 36: a 62
    // px box gives 62 - 26 = 36 and 61 gives 35. The label needs 24: 50 gives 24 and 49 gives 23.
    // A selected box loses 51 px, so 87 is its first width with a swatch, and at 34 px the inset
    // is negative and only the close button is left.
    for (const auto& c : cases) {
        const auto look = overlayClipBodyLook(clip, definition("map"), c.width, true, c.selected, false, 0);
        EXPECT_EQ(look.swatch, c.swatch) << c.width;
        EXPECT_EQ(look.label, c.label) << c.width;
        EXPECT_EQ(look.closeButton, c.selected) << c.width;
    }
    OverlayClip title = overlayClip("t", 0, 0, 4000, "textOverlay");
    TextOverlayData text = defaultTextOverlay();
    text.content = QStringLiteral("  First line\nSecond  ");
    title.text = text;
    // Outer blanks are trimmed and the line break becomes one space, so the text fits on a single
    // line. Text made only of whitespace falls back to the definition's label, as the next case
    // checks.
    EXPECT_EQ(overlayClipLabel(title, definition("textOverlay")), QStringLiteral("First line Second"));
    text.content = QStringLiteral(" \n ");
    title.text = text;
    EXPECT_EQ(overlayClipLabel(title, definition("textOverlay")), definition("textOverlay").label);
    EXPECT_EQ(overlayClipLabel(clip, definition("map")), QStringLiteral("Map"));
}

TEST(TimelineOverlayLook, PlacementWithPaintOnlyMovesAndTrims) {
    const OverlayClip clip = overlayClip("o", 0, 1000, 3000);
    // 2000 ms at 0.04 px/ms are 80 px, of which 2 px are left as a gap, hence 78. The row argument
    // counts from the top, with 44 px per row: 6 px of pad, 2 × 44 = 88, and 3 px inside the row.
    const auto plain = placeOverlayClip(clip, 2, std::nullopt, 0.04);
    EXPECT_EQ(plain.rect, QRectF(headerColumnWidth + 40, 6 + 88 + 3, 78, 34));
    // A very short clip keeps 34 px.
    EXPECT_DOUBLE_EQ(placeOverlayClip(overlayClip("s", 0, 0, 100), 0, std::nullopt, 0.04).rect.width(), 34);
    // A move translates the box built for the committed range.
    const auto moved = placeOverlayClip(clip, 2, OverlayClipPreview{"o", 2000.0, 4000.0, true, -1}, 0.04);
    // For a paint-only move the clip keeps its committed start of 1000 and just the rectangle
    // shifts, so drawn contents stay usable. The start goes from 1000 to 2000, which is 40 px, and
    // a row delta of -1 means one row up, 44 px.
    EXPECT_TRUE(moved.paintOnly);
    EXPECT_DOUBLE_EQ(moved.clip.timelineStartMs, 1000);
    EXPECT_EQ(moved.rect, plain.rect.translated(40, -44));
    // A trim draws the live range.
    const auto trimmed = placeOverlayClip(clip, 2, OverlayClipPreview{"o", std::nullopt, 5000.0, false, 0}, 0.04);
    // A trim changes the width, so it cannot be a mere shift: 1000 to 5000 ms are 160 px, less the
    // 2 px gap. The absent start in the preview means that the committed start still holds.
    EXPECT_FALSE(trimmed.paintOnly);
    EXPECT_DOUBLE_EQ(trimmed.clip.timelineEndMs, 5000);
    EXPECT_DOUBLE_EQ(trimmed.rect.width(), 158);
}

TEST(TimelineOverlaySnap, PlayheadPullsFromEightPixelsOthersFromFour) {
    // The snap targets in play are the edges of "other" at 10000 and 12000 and the playhead at
    // 20000. The clip "me" is the one being dragged.
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 60000)};
    t.overlayClips = {overlayClip("other", 0, 10000, 12000), overlayClip("me", 1, 0, 2000)};
    const SnapPlayhead playhead{20000, std::nullopt};
    // 0.04 px/ms: 8 px = 200 ms, 4 px = 100 ms.
    EXPECT_EQ(overlayTrimSnap(t, playhead, "me", 19850, 0.04, 15000, 0).targetMs, 20000.0);
    // 12150 is 150 ms from the edge at 12000. That would be near enough for the playhead's 200 ms
    // but is outside the 100 ms of a clip edge, so the two radii are told apart here.
    EXPECT_EQ(overlayTrimSnap(t, playhead, "me", 12150, 0.04, 15000, 0).targetMs, std::nullopt);
    EXPECT_EQ(overlayTrimSnap(t, playhead, "me", 12080, 0.04, 15000, 0).targetMs, 12000.0);
    // Past the upper bound, or passed in this gesture: skipped.
    EXPECT_EQ(overlayTrimSnap(t, playhead, "me", 12080, 0.04, 15000, 0, 11000.0).targetMs, std::nullopt);
    // The value after the scale is where the edge stood at the press. From 13000 to 11950 the edge
    // has already crossed 12000, so that target no longer pulls it back, although it is only 50 ms
    // away.
    EXPECT_EQ(overlayTrimSnap(t, playhead, "me", 11950, 0.04, 13000, 0).targetMs, std::nullopt);
    EXPECT_EQ(overlayTrimSnap(t, playhead, "me", 19850, 0.04, 19000, 0).targetMs, 20000.0);
    // The same rule holds for the playhead: from 19000 the edge is still short of 20000 at 19850
    // and snaps, but at 20150 it has crossed and stays free.
    EXPECT_EQ(overlayTrimSnap(t, playhead, "me", 20150, 0.04, 19000, 0).targetMs, std::nullopt);
    // The scrub preview time stands for the playhead.
    EXPECT_EQ(overlayTrimSnap(t, {20000, 30000.0}, "me", 29850, 0.04, 25000, 0).targetMs, 30000.0);
    // A move snaps either edge; the end edge gives start = target - length.
    const SnapResult byEnd = overlayMoveSnap(t, playhead, "me", 7950, 2000, 0.04, 58000, 5000);
    // A start of 7950 with a length of 2000 puts the end at 9950, 50 ms from the edge at 10000.
    // The result names the target the edge met, while snappedMs is the start to use: 10000 - 2000
    // = 8000.
    EXPECT_EQ(byEnd.targetMs, 10000.0);
    EXPECT_DOUBLE_EQ(byEnd.snappedMs, 8000);
    // Here the start edge is the near one, 60 ms from 12000, and coming from 13000 it has not
    // crossed it yet. The 58000 is the latest start that fits: 60000 of video less the length of
    // 2000.
    const SnapResult byStart = overlayMoveSnap(t, playhead, "me", 12060, 2000, 0.04, 58000, 13000);
    EXPECT_DOUBLE_EQ(byStart.snappedMs, 12000);
}

// ---- moves ----

TEST(TimelineOverlayMove, PressAndReleaseSelectsOpensThePanelAndRecordsNothing) {
    LaneFixture f;
    f.make({overlayClip("o", 0, 1000, 5000)});
    const int revision = f.h.state.editRevision.value();
    // A press already opens a gesture, so the release has to close it even when nothing moved. The
    // checks below prove that such an empty gesture leaves no undo step, no open transaction and
    // no new edit revision, while the selection stays.
    f.lanes().beginOverlayMove(f.overlay("o"));
    f.lanes().finishOverlayEdit("o");
    EXPECT_EQ(f.h.state.selectedOverlayClipId(), QStringLiteral("o"));
    EXPECT_EQ(f.studio.rightPanel(), QStringLiteral("overlay"));
    EXPECT_EQ(f.undoSteps(), 0);
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
    EXPECT_EQ(f.h.state.editRevision.value(), revision);
}

TEST(TimelineOverlayMove, PreviewPublishesOncePerFrameAndCommitsOneStep) {
    LaneFixture f;
    f.make({overlayClip("o", 0, 1000, 5000)});
    auto& lanes = f.lanes();
    const OverlayClip o = f.overlay("o");
    lanes.beginOverlayMove(o);
    // Counted after the press, so that a build caused by the selection does not blur the check
    // that the move itself builds nothing.
    const int builds = f.panel->buildCount();
    const int revision = f.h.state.overlayPreviewRevision.value();
    for (int i = 0; i < 5; ++i) lanes.updateOverlayMove(o, 16, {300, f.rowY(0)});  // 5 × 400 ms
    // The updates only gather a pending position. The five of them share one frame callback, so a
    // fast pointer costs one publication per frame.
    EXPECT_EQ(lanes.publications(), 0);
    f.runFrames();
    EXPECT_EQ(lanes.publications(), 1);
    EXPECT_EQ(f.panel->buildCount(), builds);  // same row: no build
    const auto preview = lanes.previewOf("o");
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->paintOnlyMove);
    EXPECT_DOUBLE_EQ(*preview->timelineStartMs, 3000);
    // The video picture sees the drag; the project does not change.
    ASSERT_TRUE(f.h.state.overlayPreviewClips());
    EXPECT_DOUBLE_EQ(f.h.state.overlayPreviewClips()->front().timelineStartMs, 3000);
    EXPECT_GT(f.h.state.overlayPreviewRevision.value(), revision);
    // The drag lives in the preview list alone. The project keeps 1000 until the release, which is
    // what allows one undo step for the whole gesture.
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineStartMs, 1000);
    lanes.finishOverlayEdit("o");
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineStartMs, 3000);
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineEndMs, 7000);
    EXPECT_EQ(f.undoSteps(), 1);
    // The release must take the preview away as well, or the picture would go on showing dragged
    // clips over the committed ones.
    EXPECT_FALSE(f.h.state.overlayPreviewClips());
    EXPECT_FALSE(lanes.previewOf("o"));
    f.h.state.undo();
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineStartMs, 1000);
}

TEST(TimelineOverlayMove, ClampsToTheVideoAndLandsOnTheNearestFreeStart) {
    LaneFixture f;
    f.make({overlayClip("o", 0, 1000, 5000), overlayClip("busy", 1, 20000, 30000)}, 40000);
    auto& lanes = f.lanes();
    // A copy, because the commit at the end changes the clip in the timeline that overlay returns
    // a reference to.
    const OverlayClip o = f.overlay("o");
    lanes.beginOverlayMove(o);
    lanes.updateOverlayMove(o, 5000, {300, f.rowY(0)});  // far right
    f.runFrames();
    EXPECT_DOUBLE_EQ(*lanes.overlayLiveStartMs(), 36000);  // 40 s of video - 4 s
    // Movement adds up unclamped, and the limits apply to the resulting start. 5000 - 10000 px
    // leave -5000 px, which is clamped to 0. The next update brings the sum to 840 px, or 21000
    // ms, and so asks for 1000 + 21000 = 22000. If the clamped start were carried along, that wish
    // would be a different one.
    lanes.updateOverlayMove(o, -10000, {300, f.rowY(0)});
    f.runFrames();
    EXPECT_DOUBLE_EQ(*lanes.overlayLiveStartMs(), 0);
    // Onto the other row where 20..30 s is taken: the nearest free start.
    lanes.updateOverlayMove(o, 5000 + 21000 * 0.04, {300, f.rowY(1)});  // the start wanted at 22 s
    f.runFrames();
    EXPECT_EQ(lanes.overlayDragTargetRow(), 1);
    // A 4 s clip wanted at 22000 can end where the busy range begins, at 20000 - 4000 = 16000, or
    // start after it at 30000. The first is 6 s away and the second 8 s.
    EXPECT_DOUBLE_EQ(*lanes.overlayLiveStartMs(), 16000);  // nearer than 30 s
    EXPECT_EQ(lanes.previewOf("o")->rowDelta, -1);
    lanes.finishOverlayEdit("o");
    // Compared with the other clip's row instead of a fixed index, because the row that "o" left
    // disappears and the remaining row may be numbered anew.
    EXPECT_EQ(f.overlay("o").trackIndex, f.overlay("busy").trackIndex);  // the emptied row goes
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineStartMs, 16000);
}

TEST(TimelineOverlayMove, AboveTheTopRowCreatesARowWithItsBandHeaderAndLabel) {
    LaneFixture f;
    // Higher track indexes are drawn further up, so index 1 is the top row. The clip "stays" keeps
    // row 0 occupied: without it the row would vanish on commit and the new row would not end up
    // as index 2.
    auto& panel = f.make({overlayClip("top", 1, 0, 4000), overlayClip("low", 0, 1000, 5000),
                          overlayClip("stays", 0, 9000, 12000)});
    auto& lanes = f.lanes();
    const OverlayClip low = f.overlay("low");
    lanes.beginOverlayMove(low);
    // No frame is run before the checks below: a change of target row shows in the layout at once,
    // unlike the moved start, which waits for the frame. The label counts from 1, so index 2 reads
    // O3.
    lanes.updateOverlayMove(low, 0, {300, rulerHeight + 2});  // over the top pad
    EXPECT_EQ(lanes.overlayDragTargetRow(), 2);
    EXPECT_EQ(lanes.pendingOverlayRow(), 2);
    const auto& l = panel.layout();
    ASSERT_EQ(l.overlayRows.size(), 3u);
    ASSERT_NE(l.box(QStringLiteral("overlay-row-header-2")), nullptr);
    EXPECT_EQ(l.box(QStringLiteral("overlay-row-header-2"))->label, QStringLiteral("Create O3"));
    ASSERT_TRUE(l.overlayMovePill);
    EXPECT_EQ(l.overlayMovePill->text, QStringLiteral("Creates O3"));
    EXPECT_DOUBLE_EQ(l.overlayMovePill->rect.width(), 118);
    // The target row has the accent band; the row the clip came from does not.
    const auto* target = l.background(QStringLiteral("overlay-row-background-2"));
    const auto* from = l.background(QStringLiteral("overlay-row-background-0"));
    EXPECT_DOUBLE_EQ(target->borderWidth, 1.4);
    EXPECT_NEAR(target->fill.alphaF(), 0.07, 0.005);
    EXPECT_EQ(target->border.rgb(), QColor::fromRgba(0xFF22D3EE).rgb());
    // Row 0 is where the dragged clip still lives in the project, so this tells the drop target's
    // band apart from the source row.
    EXPECT_DOUBLE_EQ(from->borderWidth, 1);
    lanes.finishOverlayEdit("low");
    EXPECT_EQ(f.overlay("low").trackIndex, 2);
    EXPECT_EQ(f.undoSteps(), 1);
    // The pending row and its pill belong to the gesture. After the commit the row is a real one
    // and the hint has to be gone.
    EXPECT_FALSE(panel.layout().overlayMovePill);
}

TEST(TimelineOverlayMove, RowTargetsOnTheirOwnRowLoneTopClipAndBelowTheLowest) {
    LaneFixture f;
    auto& panel = f.make({overlayClip("top", 1, 0, 4000), overlayClip("low", 0, 1000, 5000)});
    auto& lanes = f.lanes();
    // Staying on its own row: no band anywhere.
    const OverlayClip low = f.overlay("low");
    lanes.beginOverlayMove(low);
    lanes.updateOverlayMove(low, 4, {300, f.rowY(0)});
    // A border 1.4 px wide is the mark of the drop band, so its absence on every background shows
    // that no row is offered as a target.
    for (const auto& b : panel.layout().backgrounds) EXPECT_NE(b.borderWidth, 1.4) << b.key.toStdString();
    // Below the lowest row: the lowest row.
    lanes.updateOverlayMove(low, 4, {300, f.rowY(0) + 200});
    EXPECT_EQ(lanes.overlayDragTargetRow(), 0);
    lanes.finishOverlayEdit("low");
    // The lone clip of the top row cannot open a row above itself.
    const OverlayClip top = f.overlay("top");
    lanes.beginOverlayMove(top);
    lanes.updateOverlayMove(top, 0, {300, rulerHeight + 2});
    // Leaving the top row would empty it, so a row above would give the same arrangement again.
    // The target therefore stays the clip's own row, index 1.
    EXPECT_EQ(lanes.overlayDragTargetRow(), 1);
    EXPECT_FALSE(lanes.pendingOverlayRow());
    lanes.finishOverlayEdit("top");
    EXPECT_EQ(f.overlay("top").trackIndex, 1);
}

TEST(TimelineOverlayMove, PutBackLeavesNothingAndARowChangeAloneCommits) {
    LaneFixture f;
    f.make({overlayClip("top", 1, 0, 4000), overlayClip("o", 0, 10000, 14000), overlayClip("stays", 0, 0, 2000)});
    auto& lanes = f.lanes();
    // Compared after the gesture, to show that a clip put back does not even count as an edit to
    // be saved.
    const int revision = f.h.state.editRevision.value();
    const OverlayClip o = f.overlay("o");
    lanes.beginOverlayMove(o);
    lanes.updateOverlayMove(o, 40, {300, f.rowY(0)});
    // The sum is -0.01 px, which is -0.25 ms. The start would be 9999.75, close enough to count as
    // unmoved, so the exact 10000 survives and no step is recorded.
    lanes.updateOverlayMove(o, -40.01, {300, f.rowY(0)});  // back within 0.5 ms
    f.runFrames();
    lanes.finishOverlayEdit("o");
    EXPECT_EQ(f.undoSteps(), 0);
    EXPECT_EQ(f.h.state.editRevision.value(), revision);
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineStartMs, 10000);

    lanes.beginOverlayMove(f.overlay("o"));
    // With a movement of 0 px the row is the only difference. Row 1 is taken from 0 to 4000 only,
    // so 10000 is free there and the start does not have to give way.
    lanes.updateOverlayMove(f.overlay("o"), 0, {300, f.rowY(1)});
    f.runFrames();
    lanes.finishOverlayEdit("o");
    EXPECT_EQ(f.overlay("o").trackIndex, 1);
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineStartMs, 10000);
    EXPECT_EQ(f.undoSteps(), 1);
}

// ---- trims ----

TEST(TimelineOverlayTrim, MinimumLengthsLeftEdgeNeighbourAndStopwatchMarkers) {
    LaneFixture f;
    OverlayClip title = overlayClip("title", 0, 2000, 5000, "textOverlay");
    title.text = defaultTextOverlay();
    OverlayClip watch = overlayClip("watch", 1, 4000, 20000, "stopwatch");
    StopwatchOverlayData data;
    data.markers = {{3000, StopwatchAction::start, 0, false}};
    watch.stopwatch = data;
    // "map" and "next" share row 2, so the end of "map" can run into a neighbour. The title and
    // the stopwatch have rows to themselves and meet only their own limits.
    f.make({title, overlayClip("map", 2, 1000, 6000), overlayClip("next", 2, 8000, 12000), watch});
    auto& lanes = f.lanes();
    struct Case {
        const char* clip;
        bool right;
        double dxPx;
        double start, end;
    };
    // 1000 px are 25000 ms, far past any limit here, so each result is the limit itself. The cases
    // run in order and each one commits: the third starts from the map clip of 1000 to 1050 and
    // the fourth from 0 to 1050.
    const Case cases[] = {
        {"title", true, -1000, 2000, 3000},  // a title keeps 1000 ms
        {"map", true, -1000, 1000, 1050},    // others 50 ms
        {"map", false, -1000, 0, 1050},      // the left edge never below 0 (from the previous case)
        {"map", true, 1000, 0, 8000},        // into the next clip: the neighbour's start
    };
    for (const auto& c : cases) {
        // Read again for every case, so that the gesture starts from what the case before has
        // committed.
        const OverlayClip clip = f.overlay(c.clip);
        lanes.beginOverlayTrim(clip);
        if (c.right) lanes.updateOverlayTrimEnd(clip, c.dxPx);
        else lanes.updateOverlayTrimStart(clip, c.dxPx);
        f.runFrames();
        lanes.finishOverlayEdit(c.clip);
        EXPECT_DOUBLE_EQ(f.overlay(c.clip).timelineStartMs, c.start) << c.clip;
        EXPECT_DOUBLE_EQ(f.overlay(c.clip).timelineEndMs, c.end) << c.clip;
    }
    // The stopwatch's start 2 s later: its marker keeps its timeline instant (7 s).
    lanes.beginOverlayTrim(f.overlay("watch"));
    lanes.updateOverlayTrimStart(f.overlay("watch"), 2000 * 0.04);
    // No frame ran since the update, so nothing was published. The release still commits the last
    // position and does not depend on the preview having been shown.
    lanes.finishOverlayEdit("watch");
    EXPECT_DOUBLE_EQ(f.overlay("watch").timelineStartMs, 6000);
    // Marker times count from the clip's start. 4000 + 3000 is 7000 on the timeline, and with the
    // start at 6000 the same instant is 1000.
    EXPECT_DOUBLE_EQ(f.overlay("watch").stopwatch->markers.front().timeMs, 1000);
    // One step for each of the four cases and one for the stopwatch trim.
    EXPECT_EQ(f.undoSteps(), 5);
}

TEST(TimelineOverlayTrim, DuringPlaybackThrottlesCommitsAtOnceAndAnnouncesAfterTheStop) {
    LaneFixture f;
    f.make({overlayClip("o", 0, 1000, 5000)});
    auto& lanes = f.lanes();
    // Playback changes both halves of the gesture: previews are spaced by time and no longer by
    // frame alone, and the release puts off announcing the edit.
    f.h.state.setPlaying(true);
    const OverlayClip o = f.overlay("o");
    lanes.beginOverlayTrim(o);
    // One update every 10 ms for 100 ms: published at 0, 33, 66, 99 ms.
    for (int i = 0; i < 10; ++i) {
        lanes.updateOverlayTrimEnd(o, 0.4);
        // Frames run on both sides of the clock step: first for work the update itself queued,
        // then for work queued by a throttle timer that came due in the step.
        f.runFrames();
        f.timers.advance(10);
        f.runFrames();
    }
    // A range, because the last publication is due right at the end of the 100 ms and may fall
    // outside the loop.
    EXPECT_GE(lanes.publications(), 3);
    EXPECT_LE(lanes.publications(), 4);
    EXPECT_FALSE(lanes.previewOf("o")->paintOnlyMove);
    const int revision = f.h.state.editRevision.value();
    const int notifications = f.h.notifications;
    lanes.finishOverlayEdit("o");
    // Ten updates of 0.4 px are 4 px, or 100 ms, so the end goes from 5000 to 5100. Updates that
    // were throttled away still count in the sum.
    EXPECT_DOUBLE_EQ(f.overlay("o").timelineEndMs, 5100);
    EXPECT_EQ(f.undoSteps(), 1);  // undo is there at once
    // The project has changed and can be undone, but neither the revision nor the listeners know
    // yet. Only the pending commit tells that an announcement is owed.
    EXPECT_EQ(f.h.state.editRevision.value(), revision);
    EXPECT_EQ(f.h.notifications, notifications);
    EXPECT_TRUE(lanes.deferredCommitPending());
    EXPECT_DOUBLE_EQ(*lanes.previewOf("o")->timelineEndMs, 5100);  // the box keeps its new end
    // Time alone must not release the commit: as long as playback runs, the timers may fire
    // without announcing anything.
    f.timers.advance(1400);
    EXPECT_EQ(f.h.state.editRevision.value(), revision);
    f.h.state.setPlaying(false);
    f.timers.advance(700);
    EXPECT_GT(f.h.state.editRevision.value(), revision);
    EXPECT_GT(f.h.notifications, notifications);
    f.runFrames();
    EXPECT_FALSE(lanes.previewOf("o"));
}

// ---- the panel going away and clips removed mid-drag ----

TEST(TimelineOverlayMend, DeferredOverlayTrimOutlivesThePanel) {
    LaneFixture f;
    f.make({overlayClip("o", 0, 1000, 5000)});
    f.h.state.setPlaying(true);
    // This reference dies with the panel, so it is not used after the reset below.
    auto& lanes = f.lanes();
    lanes.beginOverlayTrim(f.overlay("o"));
    lanes.updateOverlayTrimEnd(f.overlay("o"), 40);
    f.runFrames();
    lanes.finishOverlayEdit("o");
    const int revision = f.h.state.editRevision.value();
    f.panel.reset();  // the panel goes at once
    // The keeper belongs to the fixture and not to the panel, so the owed announcement survives
    // the panel that made it.
    EXPECT_TRUE(f.keeper.pending());
    f.timers.advance(700);
    EXPECT_EQ(f.h.state.editRevision.value(), revision);  // still playing
    f.h.state.setPlaying(false);
    const int notifications = f.h.notifications;
    f.timers.advance(700);
    EXPECT_GT(f.h.state.editRevision.value(), revision);
    // Exactly one notification: handing the commit over must neither lose it nor announce it
    // twice. An overlay trim leaves the video playlist alone, hence no reload.
    EXPECT_EQ(f.h.notifications, notifications + 1);
    EXPECT_EQ(f.h.playlistReloads, 0);
    EXPECT_FALSE(f.keeper.pending());
}

TEST(TimelineOverlayMend, DeferredVideoTrimOutlivesThePanelWithOnePlaylistReload) {
    LaneFixture f;
    f.make({});
    f.h.state.setPlaying(true);
    const VideoClip v = *f.h.state.videoClipById("v");
    f.panel->beginClipTrim(v);
    // The trim takes 80 px, or 2000 ms, off the end of the only video clip. The video content
    // changes, so this deferred commit owes a playlist reload too, which an overlay trim does not.
    f.panel->updateOutPointTrim(v, -2000 * 0.04);
    f.panel->endOutPointTrim();
    ASSERT_TRUE(f.panel->deferredCommitPending());
    const int revision = f.h.state.editRevision.value();
    f.panel->setMounted(false);
    f.panel.reset();
    f.h.state.setPlaying(false);
    f.timers.advance(700);
    EXPECT_GT(f.h.state.editRevision.value(), revision);
    EXPECT_EQ(f.h.playlistReloads, 1);
    // More time passes to show that the reload was a one-off and that no timer is left to repeat
    // it.
    f.timers.advance(3000);
    EXPECT_EQ(f.h.playlistReloads, 1);
}

TEST(TimelineOverlayMend, ClipDeletedWhileDraggedEndsTheDragInOneStep) {
    LaneFixture f;
    auto& panel = f.make({overlayClip("o", 0, 1000, 5000), overlayClip("p", 1, 0, 3000)});
    auto& lanes = f.lanes();
    lanes.beginOverlayMove(f.overlay("o"));
    lanes.updateOverlayMove(f.overlay("o"), 40, {300, f.rowY(0)});
    f.runFrames();
    ASSERT_TRUE(f.h.state.overlayPreviewClips());
    // The removal goes through the project state and not through the lanes, so the panel learns of
    // it only by building again. That build must close the transaction and clear the preview, or
    // later edits would fall into the dead gesture.
    f.h.state.removeOverlayClip("o");  // the next build finds the drag gone
    EXPECT_FALSE(lanes.overlayDragClipId());
    EXPECT_FALSE(panel.gestureTransactionOpen());
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
    EXPECT_FALSE(f.h.state.overlayPreviewClips());
    EXPECT_EQ(f.undoSteps(), 1);
    // A following edit is its own step and counted for saving.
    const int revision = f.h.state.editRevision.value();
    // Had the transaction stayed open, this edit would have joined it: the step count would stay
    // at 1 and the revision would not rise.
    f.h.state.setOverlayClipRange("p", 0, 2000);
    EXPECT_EQ(f.undoSteps(), 2);
    EXPECT_GT(f.h.state.editRevision.value(), revision);
    // Steps come back in reverse order: first the range of "p", then the deleted clip.
    f.h.state.undo();
    EXPECT_DOUBLE_EQ(f.overlay("p").timelineEndMs, 3000);
    f.h.state.undo();
    EXPECT_TRUE(f.hasOverlay("o"));
}

TEST(TimelineOverlayMend, RemovedFromThePanelDuringItsDragIsOneStep) {
    LaneFixture f;
    f.make({overlayClip("o", 0, 1000, 5000)});
    auto& lanes = f.lanes();
    lanes.beginOverlayTrim(f.overlay("o"));
    lanes.updateOverlayTrimEnd(f.overlay("o"), 40);
    f.runFrames();
    // Here the lanes themselves remove the clip while its trim is still open. The unfinished trim
    // and the removal end up in one step, so one undo brings the clip back.
    lanes.removeOverlayClipFromTimeline("o");
    EXPECT_FALSE(f.hasOverlay("o"));
    EXPECT_FALSE(lanes.overlayDragClipId());
    EXPECT_FALSE(f.h.state.overlayPreviewClips());
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
    EXPECT_EQ(f.undoSteps(), 1);
    // The release that follows changes nothing.
    lanes.finishOverlayEdit("o");
    // The mouse button is still down when the clip goes, so a release for a clip that no longer
    // exists is a normal event and has to be harmless.
    EXPECT_EQ(f.undoSteps(), 1);
    f.h.state.undo();
    EXPECT_TRUE(f.hasOverlay("o"));
}

// ---- the clip menu ----

struct OverlayLaneMenuScript {
    std::vector<std::vector<TimelineMenuEntry>> shown;
    std::optional<QString> answer;
    // Replaces the global menu presenter for the object's lifetime and records the entries each
    // time a menu is asked for. The lambda captures this, so the destructor has to take it out
    // again. Tests declare the script before the fixture, so it outlives the panel that calls it.
    // An empty answer stands for a menu closed without a choice.
    OverlayLaneMenuScript() {
        setTimelineMenuPresenter([this](std::vector<TimelineMenuEntry> entries, QPoint, TimelineMenuOptions)
                                     -> QCoro::Task<std::optional<QString>> {
            shown.push_back(std::move(entries));
            co_return answer;
        });
    }
    ~OverlayLaneMenuScript() { setTimelineMenuPresenter({}); }
};

TEST(TimelineOverlayMenu, RemoveOverlaySelectsFirstAndActsAlsoWithoutThePanel) {
    OverlayLaneMenuScript menu;
    LaneFixture f;
    f.make({overlayClip("o", 0, 1000, 5000), overlayClip("p", 1, 0, 3000)});
    // QCoro tasks start running at the call and this presenter does not suspend, so the recorded
    // entries can be checked on the next line without an event loop.
    runInBackground(f.lanes().showOverlayClipMenu("o", {10, 10}), "Showing the menu");
    ASSERT_EQ(menu.shown.size(), 1u);
    ASSERT_EQ(menu.shown[0].size(), 1u);
    EXPECT_EQ(menu.shown[0][0].value, QStringLiteral("remove"));
    EXPECT_EQ(menu.shown[0][0].text, QStringLiteral("Remove overlay"));
    EXPECT_EQ(f.h.state.selectedOverlayClipId(), QStringLiteral("o"));
    EXPECT_EQ(f.studio.rightPanel(), QStringLiteral("overlay"));
    EXPECT_TRUE(f.hasOverlay("o"));  // closed without a choice

    // The choice arrives after the panel has gone.
    setTimelineMenuPresenter([&](std::vector<TimelineMenuEntry>, QPoint, TimelineMenuOptions)
                                 -> QCoro::Task<std::optional<QString>> {
        // Even with 0 ms the timer fires only once the event loop turns, so the coroutine suspends
        // here and the caller gets to destroy the panel before the answer is given.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await qCoro(timer).waitForTimeout();
        co_return QStringLiteral("remove");
    });
    runInBackground(f.lanes().showOverlayClipMenu("p", {10, 10}), "Showing the menu");
    f.panel.reset();
    // Runs the event loop so that the timer fires and the menu coroutine resumes. From there on
    // the removal must not touch the lanes, which are gone, and it still has to reach the project
    // as one undo step.
    QTest::qWait(20);
    EXPECT_FALSE(f.hasOverlay("p"));
    EXPECT_EQ(f.undoSteps(), 1);
}

// ---- the widget ----

struct LaneWidget {
    // Comes first so that it is in place before the project state is built and remains until
    // everything else has been destroyed.
    testkit::ScopedSupportDir support;
    LaneFixture f;
    std::unique_ptr<TimelinePanel> widget;

    void show(std::vector<OverlayClip> overlays, QSize size = {1216, 360}, double videoMs = 60000) {
        f.h.bindWorkspace();
        f.h.loadClips({videoClip("v", 0, 0, videoMs)}, std::move(overlays));
        pinZoom(f.h.state, 0.04);
        auto env = f.environment();
        // Clears the fixture's frame hook, because no widget test calls runFrames and work queued
        // there would never run. The delay timers stay manual, so the clock stands still here
        // unless a test advances it.
        env.afterFrame = {};
        env.filmstripCache = {};
        widget = std::make_unique<TimelinePanel>(f.h.state, &f.studio, env);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QCoreApplication::processEvents();
    }
    // Rounds to a whole pixel, which is worth 25 ms at this zoom. Tests that turn a time into a
    // point have to allow for that.
    QPoint at(QPointF trackArea) const { return widget->panelPointForTrackArea(trackArea).toPoint(); }
    // fx counts pixels from the box's left edge, and the y is the box's middle. The placement is
    // looked up on every call, so the point follows the clip after an edit. The clip must exist,
    // since the optional is not checked.
    QPoint boxPoint(const QString& id, double fx) const {
        const auto placed = widget->state()->overlayLanes().placement(id);
        return at({placed->rect.left() + fx, placed->rect.center().y()});
    }
    void drag(QPoint from, QPoint to, int steps = 8) {
        QTest::mousePress(widget.get(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i) {
            // Worked out from the start point each time and not from the step before, so rounding
            // does not add up and the last step lands exactly on the target.
            const QPoint p = from + (to - from) * i / steps;
            // Built by hand so that the event reports the left button as held down while no button
            // causes the event, which is how Qt describes movement during a drag.
            QMouseEvent move(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(widget.get(), &move);
            QTest::qWait(1);
        }
        QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, to);
        QCoreApplication::processEvents();
    }
    void save(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

TEST(TimelineOverlayWidget, DragOfTheLowerRowsClipAboveTheTopRowMakesANewRow) {
    LaneWidget w;
    w.show({overlayClip("top", 1, 0, 6000), overlayClip("low", 0, 8000, 14000, "airspeed"),
            overlayClip("stays", 0, 20000, 26000, "stopwatch")});
    auto* layer = w.widget->findLayer<TimelineOverlayLaneLayer>();
    ASSERT_NE(layer, nullptr);
    const QPoint from = w.boxPoint("low", 80);
    // Panel coordinates include the toolbar, so its height is added before the ruler's. In the
    // tests without a widget the content begins at 0 and the ruler height is enough.
    const QPoint to(from.x() + 40, int(toolbarHeight + rulerHeight + 2));
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, from);
    w.widget->grab();  // the selected box drawn once
    // Taken after the press and one paint, because selecting the clip changes its look and rightly
    // draws the contents again. The check that follows makes sure the count is a real one and not
    // 0 for a box that was never drawn.
    const int builds = layer->contentBuilds("low");
    ASSERT_GE(builds, 1);
    const QPoint mid(from.x() + 20, from.y());
    QMouseEvent move(QEvent::MouseMove, mid, w.widget->mapToGlobal(mid), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.widget.get(), &move);
    QTest::qWait(5);
    // Grabbing forces a paint of the moved box, without which an unchanged count would prove
    // nothing.
    w.widget->grab();
    EXPECT_EQ(layer->contentBuilds("low"), builds);  // a move only translates the box
    QMouseEvent up(QEvent::MouseMove, to, w.widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.widget.get(), &up);
    QTest::qWait(5);
    EXPECT_EQ(w.widget->state()->layout().box(QStringLiteral("overlay-row-header-2"))->label, QStringLiteral("Create O3"));
    w.save(QStringLiteral("timeline_overlay_new_row_drag.png"));
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, to);
    QCoreApplication::processEvents();
    // "stays" holds on to row 0, so nothing is renumbered and the new row above index 1 is 2.
    EXPECT_EQ(w.f.overlay("low").trackIndex, 2);
    EXPECT_EQ(w.f.undoSteps(), 1);
    EXPECT_EQ(w.f.h.state.selectedOverlayClipId(), QStringLiteral("low"));
}

TEST(TimelineOverlayWidget, ATileDroppedOverAClipLandsAtTheDropTimeOnAFreeRow) {
    // A 17.6 s video whose last 3.6 s hold a stopwatch on row 0; a title and a saved design dropped
    // at 1 s and 15 s on that row.
    struct Case {
        const char* name;
        std::optional<TextOverlayData> text;
        double atMs;
    } cases[] = {{"a title", std::nullopt, 1000}, {"a saved design", TextOverlayData{}, 15000}};
    // Both clips would reach to the end of the video and so overlap the stopwatch, which starts at
    // 14000: 1000 to 17600 as well as 15000 to 17600. Row 0 cannot take them at the dropped time,
    // so they go to row 1 with their time kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaneWidget w;
        w.show({overlayClip("watch", 0, 14000, 17600, "stopwatch")}, {1216, 360}, 17600);
        OverlayTimelineDragPayload payload;
        payload.overlayId = QStringLiteral("textOverlay");
        payload.text = c.text;
        // Lives on the stack beyond both events, which hold only a pointer to it.
        QMimeData mime;
        payload.writeTo(mime);
        const auto watch = w.widget->state()->overlayLanes().placement("watch");
        ASSERT_TRUE(watch);
        const QPoint point = w.at({xForMs(c.atMs, 0.04), watch->rect.center().y()});
        QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(w.widget.get(), &enter);
        QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(w.widget.get(), &drop);
        QCoreApplication::processEvents();
        const auto& clips = w.f.h.state.timeline().overlayClips;
        ASSERT_EQ(clips.size(), 2u);
        // Picks the new clip by exclusion, since its id is made during the drop and its place in
        // the list is not assumed.
        const OverlayClip& title = clips[0].clipId == "watch" ? clips[1] : clips[0];
        EXPECT_NEAR(title.timelineStartMs, c.atMs, 26);  // a pixel is 25 ms
        EXPECT_DOUBLE_EQ(title.timelineEndMs, 17600);
        EXPECT_EQ(title.trackIndex, 1);
        EXPECT_DOUBLE_EQ(w.f.overlay("watch").timelineStartMs, 14000);
        // The drop must not lengthen the project: the new clip is cut at the end of the video,
        // even when only 2600 ms are left for it.
        EXPECT_DOUBLE_EQ(w.f.h.state.timeline().endMs(), 17600);
        EXPECT_EQ(w.f.h.state.selectedOverlayClipId(), title.clipId);
    }
}

TEST(TimelineOverlayWidget, HandlesTrimCloseRemovesAndSecondaryPressOpensTheMenu) {
    OverlayLaneMenuScript menu;
    LaneWidget w;
    w.show({overlayClip("o", 0, 2000, 12000), overlayClip("hidden", 1, 0, 4000)});
    ProjectStateTestAccess::setHiddenOverlayTracks(w.f.h.state, {1});
    // Inside the 2000 to 12000 of "o", so its box is drawn as active, with the stronger fill that
    // the pixel check below relies on.
    w.f.h.state.setPlayheadMs(3000);
    // Built by hand so that the layout takes in the hidden row and the playhead before placements
    // are read from it.
    w.widget->state()->build();
    // Right edge 2 s to the right.
    const auto placed = *w.widget->state()->overlayLanes().placement("o");
    // 6 px inside the right edge, where the press must catch the trim handle and not start a move.
    // The 80 px of the drag are 2000 ms, from 12000 to 14000.
    const QPoint edge = w.at({placed.rect.right() - 6, placed.rect.center().y()});
    w.drag(edge, edge + QPoint(80, 0));
    EXPECT_NEAR(w.f.overlay("o").timelineEndMs, 14000, 1);
    EXPECT_EQ(w.f.h.state.selectedOverlayClipId(), QStringLiteral("o"));
    QCoreApplication::processEvents();
    const QImage shot = w.widget->grab().toImage();
    w.save(QStringLiteral("timeline_overlay_lanes.png"));
    // The active clip's box is drawn in its category colour (maps, green).
    const auto body = *w.widget->state()->overlayLanes().placement("o");
    // The grabbed image is measured in device pixels and the panel in logical ones, so the point
    // is scaled by the pixel ratio. On a display with ratio 2 the unscaled point would hit another
    // spot.
    const QPoint inside = (w.widget->panelPointForTrackArea({body.rect.left() + 60, body.rect.bottom() - 4}) *
                           shot.devicePixelRatio()).toPoint();
    const QColor pixel = shot.pixelColor(inside);
    // Compares channels instead of an exact colour, because the fill is translucent and mixes with
    // what lies behind it.
    EXPECT_GT(pixel.green(), pixel.red());
    EXPECT_GT(pixel.green(), pixel.blue());

    // A secondary press opens the menu; closing it changes nothing.
    QTest::mousePress(w.widget.get(), Qt::RightButton, {}, w.boxPoint("hidden", 40));
    QTest::mouseRelease(w.widget.get(), Qt::RightButton, {}, w.boxPoint("hidden", 40));
    ASSERT_EQ(menu.shown.size(), 1u);
    // A clip in a hidden row can still be selected and offers its menu, although it is drawn
    // faded.
    EXPECT_EQ(w.f.h.state.selectedOverlayClipId(), QStringLiteral("hidden"));
    EXPECT_TRUE(w.f.hasOverlay("hidden"));

    // The selected clip's close button removes it.
    const auto selected = *w.widget->state()->overlayLanes().placement("hidden");
    // The close button exists only on a selected box. The secondary press has selected this clip,
    // so a single click is enough to remove it.
    const QPoint close = w.at(overlayCloseRect(selected.rect).center());
    QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, close);
    EXPECT_FALSE(w.f.hasOverlay("hidden"));
}

}  // namespace
}  // namespace kestrovan
