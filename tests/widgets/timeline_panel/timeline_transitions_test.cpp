// Transitions on the timeline: cuts and the nearest cut under a dragged tile, drops with their
// notices, the decoration layer (badges, readouts, "+" affordances, fade ramps and handles), length
// and removal drags, the badge, fade and cut menus, and the real panel driven with QTest.

#include "app/state/studio_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/timeline/timeline_geometry.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_transitions.h"

#include "tests/support/await_task.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolTip>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::ProjectStateHarness;
using testkit::videoClip;

// Checks transitions and fades at three levels: plain functions that find cuts and format lengths,
// the transitions state driven by direct calls, and the real panel fed with Qt events.
// TransitionsFixture holds the project; a test loads clips, calls make() to build the panel state
// and the transitions state over it, then acts and looks up decorations by string key.
// ScriptedMenus swaps the popup for a prepared answer, so menu coroutines finish without a user.
// The last group builds the widget instead of calling make(), and lets real timers, popups and
// drag events do the work.
TimelineTransition transitionOf(const QString& id, TimelineTransitionKind kind, std::optional<QString> outgoing,
                                std::optional<QString> incoming, int durationMs = 500) {
    TimelineTransition t;
    t.transitionId = id;
    t.kind = kind;
    // The outgoing clip ends at the cut and the incoming one starts there. A transition names
    // both; a fade out names only the outgoing clip and a fade in only the incoming one.
    t.outgoingClipId = std::move(outgoing);
    t.incomingClipId = std::move(incoming);
    t.durationMs = durationMs;
    return t;
}

// A zoom the project keeps: the automatic fit leaves it alone.
using testkit::pinZoom;

// Takes the answer by value, so the finished task keeps its own copy however the script changes
// afterwards.
QCoro::Task<std::optional<QString>> answerWith(std::optional<QString> value) { co_return value; }

// Menus that answer a scripted value at once and keep what they were shown.
struct ScriptedMenus {
    // One list for each menu opened, newest last. entry() and values() read the newest, so a menu
    // must have been shown before either is called.
    std::vector<std::vector<TimelineMenuEntry>> shown;
    std::optional<QString> answer;
    // Runs while the menu counts as open, which lets a test change the project or unmount the
    // panel between the opening and the choice.
    std::function<void()> beforeAnswer;

    ScriptedMenus() {
        // The presenter is global and captures this object, so the object has to stay where it is
        // and outlive every menu opened through it.
        setTimelineMenuPresenter([this](std::vector<TimelineMenuEntry> entries, QPoint, TimelineMenuOptions) {
            shown.push_back(std::move(entries));
            if (beforeAnswer) beforeAnswer();
            // Read only after the hook has run, so the hook may change the answer as well. An
            // empty answer stands for a dismissed menu.
            return answerWith(answer);
        });
    }
    // An empty function takes the scripted presenter out again; left in place, it would call into
    // a destroyed object from a later test.
    ~ScriptedMenus() { setTimelineMenuPresenter({}); }

    const TimelineMenuEntry* entry(const QString& value) const {
        // A value that is not listed gives null, which tests use to show that an entry is absent.
        for (const auto& e : shown.back())
            if (e.value == value) return &e;
        return nullptr;
    }
    std::vector<QString> values() const {
        std::vector<QString> out;
        for (const auto& e : shown.back()) out.push_back(e.divider ? QStringLiteral("|") : e.value);
        return out;
    }
};

struct TransitionsFixture {
    // Destroyed in reverse order: the transitions state goes before the panel state it refers to,
    // and that before the project, the timers and the view.
    ProjectStateHarness h;
    testkit::ManualDelayTimers timers;
    // Work the panel state puts off until after a frame is collected here and does not run by
    // itself.
    std::vector<std::function<void()>> frames;
    StudioState studio{nullptr};
    QWidget view;
    std::unique_ptr<TimelinePanelState> panel;
    std::unique_ptr<TimelineTransitionsState> transitions;

    // Call it after loading the project, since loading can bring another zoom. The panel state has
    // its size and origin before the transitions state is built on it, so the first decorations
    // come from a complete layout.
    TimelineTransitionsState& make(double pxPerMs) {
        h.bindWorkspace();
        pinZoom(h.state, pxPerMs);
        TimelinePanelEnvironment env;
        env.timers = &timers;
        env.nowUs = [this] { return timers.nowMs * 1000; };
        env.afterFrame = [this](std::function<void()> work) { frames.push_back(std::move(work)); };
        env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
        panel = std::make_unique<TimelinePanelState>(h.state, &studio, env);
        panel->setContentOriginGlobalY([] { return std::optional<double>(0.0); });
        panel->setPanelSize(1216, 400);
        transitions = std::make_unique<TimelineTransitionsState>(*panel);
        // The view is the widget that notices appear on, which is why notice() looks for a message
        // bar there.
        transitions->setView(&view);
        // Global positions are content positions here.
        transitions->setContentXForGlobal([](QPointF global) { return std::optional<double>(global.x()); });
        view.resize(400, 200);
        view.show();
        return *transitions;
    }
    double px() const { return panel->layout().pxPerMs; }
    double rowTop(int track) const {
        const auto& l = panel->layout();
        return videoRowTop(l.lanes, l.videoTracks, track);
    }
    // The y is 0 because the conversion set up in make() reads only x.
    QPointF globalAtMs(double ms) const { return {xForMs(ms, px()), 0}; }
    int undoSteps() const { return int(h.state.undoStack().size()); }
    QString notice() const {
        const MessageBar* bar = MessageBar::current(&view);
        // Empty both when there is no bar and when the bar is merely hidden, so a withdrawn notice
        // does not count.
        return bar && bar->isVisible() ? bar->text() : QString();
    }
    const TransitionDecoration& decoration(const QString& key) const {
        const auto* d = transitions->decoration(key);
        // Throws with the key instead of returning null, so a missing decoration fails the test by
        // name. The reference belongs to the transitions state; tests look the decoration up again
        // after an edit or a drag step.
        if (!d) throw std::runtime_error(("no decoration " + key).toStdString());
        return *d;
    }
};

// ---- cuts ----

TEST(TransitionCuts, ClipsOfOneTrackWithinHalfAMillisecondFormACut) {
    // The first clip ends at 1000. Gaps and overlaps count alike: 1000.4 and 999.7 are within half
    // a millisecond, while 1000.6 is not. A clip on another track never forms a cut, even when the
    // times match.
    struct Case {
        const char* name;
        double secondStartMs;
        int secondTrack;
        bool cut;
    };
    const Case cases[] = {
        {"touching", 1000, 0, true},         {"0.4 ms gap", 1000.4, 0, true}, {"0.6 ms gap", 1000.6, 0, false},
        {"0.3 ms overlap", 999.7, 0, true}, {"other track", 1000, 1, false},
    };
    for (const Case& c : cases) {
        Timeline t;
        t.videoClips = {videoClip("a", 0, 0, 1000), videoClip("b", c.secondStartMs, 0, 1000, c.secondTrack)};
        EXPECT_EQ(eligibleCutsOf(t).size(), c.cut ? 1u : 0u) << c.name;
    }

    // Three in a row give two cuts; track 0's cuts come first whatever the list order, and a cut that
    // carries a transition is listed too.
    Timeline t;
    t.videoClips = {videoClip("u", 0, 0, 500, 1), videoClip("v", 500, 0, 500, 1), videoClip("c", 2000, 0, 1000),
                    videoClip("b", 1000, 0, 1000), videoClip("a", 0, 0, 1000)};
    t.transitions = {transitionOf("t", TimelineTransitionKind::wipe, QStringLiteral("a"), QStringLiteral("b"))};
    const auto cuts = eligibleCutsOf(t);
    // Clips a, b and c give two cuts on track 0, u and v one on track 1. b ends and c starts at
    // 2000, so that is the time of the second cut.
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(cuts[0].key(), "a>b");
    EXPECT_EQ(cuts[1].key(), "b>c");
    EXPECT_EQ(cuts[2].key(), "u>v");
    EXPECT_DOUBLE_EQ(cuts[1].timeMs(), 2000);
}

TEST(TransitionCuts, NearestCutWithinSixtyPixelsTiesToTheEarlierCut) {
    Timeline t;
    // The cuts lie at 10000 and 11000. With a reach of 600 ms each way they overlap between them,
    // which is what makes the tie at 10500 possible.
    t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 1000), videoClip("c", 11000, 0, 1000)};
    const auto cuts = eligibleCutsOf(t);
    // 0.1 px/ms: 600 ms is 60 px.
    EXPECT_EQ(nearestEligibleCut(cuts, 9400, 0.1)->key(), "a>b");
    EXPECT_FALSE(nearestEligibleCut(cuts, 9395, 0.1).has_value());  // 60.5 px
    EXPECT_EQ(nearestEligibleCut(cuts, 10500, 0.1)->key(), "a>b");   // equally far from both
    // One millisecond past the middle the later cut is nearer, 499 ms against 501.
    EXPECT_EQ(nearestEligibleCut(cuts, 10501, 0.1)->key(), "b>c");
    EXPECT_FALSE(nearestEligibleCut({}, 0, 0.1).has_value());
}

TEST(TransitionTexts, LengthAndReadoutTexts) {
    // Whole seconds lose the decimals, other lengths from a second up keep them, and shorter ones
    // are rounded to whole milliseconds, so 99.6 reads 100 ms. The readout always shows two
    // decimals of a second, which keeps its width steady during a drag.
    EXPECT_EQ(transitionLengthText(1000), "1 s");
    EXPECT_EQ(transitionLengthText(1500), "1.5 s");
    EXPECT_EQ(transitionLengthText(2000), "2 s");
    EXPECT_EQ(transitionLengthText(500), "500 ms");
    EXPECT_EQ(transitionLengthText(99.6), "100 ms");
    EXPECT_EQ(transitionReadoutText(800), "0.80 s");
    EXPECT_EQ(transitionReadoutText(500), "0.50 s");
}

// ---- placement ----

TEST(TransitionPlacement, DraggedTileHighlightsTheNearestCutAndClearsBeyondReach) {
    TransitionsFixture f;
    f.h.loadClips({videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000)});
    auto& s = f.make(0.1);
    s.updateTransitionDropCut(9400, f.px());
    const auto& box = f.decoration(QStringLiteral("transition-drop-highlight"));
    // The box is 70 px wide and centred on the cut. It starts 3 px below the row's top and is 66
    // px high, the same span as the badges and fades.
    EXPECT_EQ(box.rect, QRectF(xForMs(10000, 0.1) - 35, f.rowTop(0) + 3, 70, 66));
    EXPECT_EQ(s.decorations().back().key, "transition-drop-highlight");  // drawn last
    // It only shows where the drop would land; taking the pointer would put it in the way of what
    // lies underneath.
    EXPECT_FALSE(box.takesPointer());
    s.updateTransitionDropCut(9395, f.px());
    // 9395 is 60.5 px away, so both the remembered cut and its box have to go rather than linger
    // from the move before.
    EXPECT_FALSE(s.transitionDropCut().has_value());
    EXPECT_EQ(s.decoration(QStringLiteral("transition-drop-highlight")), nullptr);
}

TEST(TransitionPlacement, DropAddsReplacesOrRefusesWithTheNotice) {
    {
        // Two 150 ms clips: the window is 150 ms, so is the transition; it is selected and opened.
        TransitionsFixture f;
        f.h.loadClips({videoClip("a", 0, 0, 150), videoClip("b", 150, 0, 150)});
        auto& s = f.make(0.5);
        // The payload carries only the kind; the length comes from the clips. 150 ms is also the
        // drop position, exactly on the cut.
        s.dropTransition({TimelineTransitionKind::dipToBlack}, 150, f.px());
        ASSERT_EQ(f.h.state.timeline().transitions.size(), 1u);
        const auto& t = f.h.state.timeline().transitions[0];
        EXPECT_EQ(t.durationMs, 150);
        EXPECT_EQ(t.kind, TimelineTransitionKind::dipToBlack);
        EXPECT_EQ(f.h.state.selectedTransitionId(), t.transitionId);
        EXPECT_EQ(f.studio.rightPanel(), QStringLiteral("transition"));
        // The drop clears the highlighted cut, or its box would stay on screen after the drag.
        EXPECT_FALSE(s.transitionDropCut().has_value());
        EXPECT_TRUE(f.notice().isEmpty());

        // Dropping another kind on the same cut replaces it.
        s.updateTransitionDropCut(150, f.px());
        s.dropTransition({TimelineTransitionKind::push}, 150, f.px());
        // Still one transition: a cut holds a single one, so a second drop changes the kind
        // instead of stacking another.
        ASSERT_EQ(f.h.state.timeline().transitions.size(), 1u);
        EXPECT_EQ(f.h.state.timeline().transitions[0].kind, TimelineTransitionKind::push);
    }
    {
        // Two 80 ms clips: too short; the notice shows and nothing changes.
        TransitionsFixture f;
        f.h.loadClips({videoClip("a", 0, 0, 80), videoClip("b", 80, 0, 80)});
        auto& s = f.make(0.5);
        s.dropTransition({TimelineTransitionKind::crossDissolve}, 80, f.px());
        EXPECT_TRUE(f.h.state.timeline().transitions.empty());
        // A refusal near a cut is explained to the user, whereas the miss in the next case stays
        // silent.
        EXPECT_EQ(f.notice(), "These clips are too short for a transition.");
    }
    {
        // Far from every cut the drop is ignored silently.
        TransitionsFixture f;
        f.h.loadClips({videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000)});
        auto& s = f.make(0.1);
        // 2000 is 8000 ms from the cut, or 800 px at this zoom, far past the reach of 60.
        s.dropTransition({TimelineTransitionKind::crossDissolve}, 2000, f.px());
        EXPECT_TRUE(f.h.state.timeline().transitions.empty());
        EXPECT_TRUE(f.notice().isEmpty());
        // An ignored drop must not leave an empty step behind, or the next undo would seem to do
        // nothing.
        EXPECT_EQ(f.undoSteps(), 0);
    }
}

TEST(TransitionPlacement, FreeCutsHaveAnAffordanceButNoneWhileTheSplitToolIsOn) {
    TransitionsFixture f;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000), videoClip("c", 20000, 0, 10000)};
    t.transitions = {transitionOf("t", TimelineTransitionKind::crossDissolve, QStringLiteral("b"), QStringLiteral("c")),
                     transitionOf("f", TimelineTransitionKind::fadeOut, QStringLiteral("a"), std::nullopt)};
    f.h.load({testkit::mediaAsset("asset")}, t);
    auto& s = f.make(0.02);
    const auto& plus = f.decoration(QStringLiteral("transition-affordance-a>b"));
    // A square of 22 px centred on the cut and set at the top of the row, so most of the clip
    // below stays free for other presses.
    EXPECT_EQ(plus.rect, QRectF(xForMs(10000, 0.02) - 11, f.rowTop(0) + 3, 22, 22));
    EXPECT_TRUE(plus.takesPointer());
    // The cut with a transition has its badge instead (a fade on the outgoing clip is no transition).
    EXPECT_EQ(s.decoration(QStringLiteral("transition-affordance-b>c")), nullptr);
    EXPECT_NE(s.decoration(QStringLiteral("transition-badge-t")), nullptr);

    f.panel->splitToolActive.setValue(true);
    EXPECT_EQ(s.decoration(QStringLiteral("transition-affordance-a>b")), nullptr);
    s.dropTransition({TimelineTransitionKind::wipe}, 10000, f.px());
    // The two loaded transitions and the new one: the split tool hides the "+" but does not block
    // a dropped tile.
    EXPECT_EQ(f.h.state.timeline().transitions.size(), 3u);
}

// ---- badges ----

TEST(TransitionBadges, WidthTextAndIconFollowTheZoom) {
    // The width is the length in pixels with a floor of 30: 1000 ms gives 100 px at 0.1, 50 px at
    // 0.05, and 10 px raised to 30 at 0.01. The text shows at 100 px and is dropped at 50.
    struct Case {
        double pxPerMs, width;
        QString text;
    };
    const Case cases[] = {{0.1, 100, QStringLiteral("1 s")}, {0.05, 50, QString()}, {0.01, 30, QString()}};
    for (const Case& c : cases) {
        TransitionsFixture f;
        Timeline t;
        t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000)};
        t.transitions = {transitionOf("t", TimelineTransitionKind::crossDissolve, QStringLiteral("a"), QStringLiteral("b"), 1000)};
        f.h.load({testkit::mediaAsset("asset")}, t);
        f.make(c.pxPerMs);
        const auto& badge = f.decoration(QStringLiteral("transition-badge-t"));
        EXPECT_DOUBLE_EQ(badge.rect.width(), c.width) << c.pxPerMs;
        // Centred on the cut even when raised to the floor, so half the badge lies over each clip.
        EXPECT_DOUBLE_EQ(badge.rect.center().x(), xForMs(10000, c.pxPerMs));
        EXPECT_DOUBLE_EQ(badge.rect.top(), f.rowTop(0) + 3);
        EXPECT_DOUBLE_EQ(badge.rect.height(), 66);
        EXPECT_EQ(badge.text, c.text) << c.pxPerMs;
        EXPECT_EQ(badge.icon, "gradient");
        EXPECT_FALSE(badge.tooShort);
        // The tooltip gives kind and length at each zoom, including those where the badge has no
        // room for text.
        EXPECT_EQ(badge.tooltip, QStringLiteral("Cross dissolve · 1 s"));
    }
}

TEST(TransitionBadges, MediaTooShortForTheLengthWarns) {
    TransitionsFixture f;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 200), videoClip("b", 200, 0, 200)};
    // The stored length is 500 ms but each clip has only 200 ms, so 200 is all that can play. The
    // badge warns and leaves the stored value alone.
    t.transitions = {transitionOf("t", TimelineTransitionKind::crossDissolve, QStringLiteral("a"), QStringLiteral("b"), 500)};
    f.h.load({testkit::mediaAsset("asset")}, t);
    f.h.state.selectTransition(QStringLiteral("t"));
    auto& s = f.make(0.5);
    const auto& badge = f.decoration(QStringLiteral("transition-badge-t"));
    EXPECT_TRUE(badge.tooShort);
    EXPECT_TRUE(badge.selected);
    EXPECT_DOUBLE_EQ(badge.playableMs, 200);
    EXPECT_EQ(badge.icon, "warning");
    EXPECT_EQ(badge.tooltip, QStringLiteral("Cross dissolve — not enough trailing media: playing 200 ms of 500 ms"));

    // The settings panel's slider preview drives the badge and shows the readout.
    f.h.state.setTransitionDurationPreview(QStringLiteral("t"), 180);
    // 180 ms fits the 200 ms available, so the warning goes. The badge follows the previewed
    // length while the project still holds 500.
    EXPECT_FALSE(f.decoration(QStringLiteral("transition-badge-t")).tooShort);
    EXPECT_EQ(f.decoration(QStringLiteral("transition-duration-readout-t")).text, "0.18 s");
    // Clearing the preview takes the readout away, as it is shown only while a length is being
    // changed.
    f.h.state.setTransitionDurationPreview(std::nullopt, std::nullopt);
    EXPECT_EQ(s.decoration(QStringLiteral("transition-duration-readout-t")), nullptr);
}

// ---- length and removal drags ----

struct DragFixture : TransitionsFixture {
    // One cut at 10000 with a 500 ms dissolve, drawn 50 px wide at 0.1 px per ms. make() comes
    // last because it pins the zoom on the loaded project.
    DragFixture() {
        Timeline t;
        t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000)};
        t.transitions = {transitionOf("t", TimelineTransitionKind::crossDissolve, QStringLiteral("a"), QStringLiteral("b"), 500)};
        h.load({testkit::mediaAsset("asset")}, t);
        make(0.1);
    }
    // The length held by the project, as opposed to the live one of a drag. The pointer is
    // dereferenced, so t must still exist.
    int stored() const { return h.state.timeline().transitionById(QStringLiteral("t"))->durationMs; }
};

TEST(TransitionLengthDrags, BadgeEdgeFollowsThePointerAroundTheCut) {
    DragFixture f;
    auto& s = *f.transitions;
    s.beginTransitionDurationDrag(QStringLiteral("t"));
    // One transaction spans the whole drag, so that however many moves it has, the commit can
    // become a single undo step.
    EXPECT_TRUE(f.panel->gestureTransactionOpen());
    EXPECT_DOUBLE_EQ(s.transitionDragStartMs(), 500);
    // The badge is centred on the cut, so the length is twice the pointer's distance from it: 400
    // ms to either side gives 800. At 10040 the result of 80 is raised to 100, and at 13000 the
    // result of 6000 is cut to 5000.
    const struct {
        double pointerMs, live;
    } cases[] = {{10400, 800}, {9600, 800}, {10040, 100}, {13000, 5000}};
    for (const auto& c : cases) {
        s.updateBadgeDurationDrag(f.globalAtMs(c.pointerMs), 10000);
        EXPECT_NEAR(*s.liveTransitionDurationMs(), c.live, 1e-6) << c.pointerMs;
    }
    s.updateBadgeDurationDrag(f.globalAtMs(10400), 10000);
    // The badge, its width and the readout use the live length.
    EXPECT_NEAR(f.decoration(QStringLiteral("transition-badge-t")).rect.width(), 80, 1e-6);
    // The readout sits just above the badge, 68 px wide and centred on the cut, and is held at 0
    // when the row is too near the top for it.
    EXPECT_EQ(f.decoration(QStringLiteral("transition-duration-readout-t")).text, "0.80 s");
    EXPECT_EQ(f.decoration(QStringLiteral("transition-duration-readout-t")).rect,
              QRectF(xForMs(10000, 0.1) - 34, std::max(0.0, f.rowTop(0) - 17), 68, 18));

    // A pointer that cannot be converted leaves the live length alone.
    s.setContentXForGlobal([](QPointF) { return std::optional<double>(); });
    s.updateBadgeDurationDrag(f.globalAtMs(13000), 10000);
    // The last good value stays, so a moment without a conversion does not make the badge jump or
    // alter what is stored.
    EXPECT_NEAR(*s.liveTransitionDurationMs(), 800, 1e-6);

    s.commitTransitionDurationDrag(QStringLiteral("t"));
    EXPECT_EQ(f.stored(), 800);
    // Five pointer updates, one step: only the commit writes to the history, so a single undo
    // returns to 500.
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_FALSE(f.panel->gestureTransactionOpen());
    EXPECT_FALSE(s.draggedTransitionId().has_value());
    EXPECT_EQ(s.decoration(QStringLiteral("transition-duration-readout-t")), nullptr);
    f.h.state.undo();
    EXPECT_EQ(f.stored(), 500);
}

TEST(TransitionLengthDrags, EndingWithinAMillisecondStoresNothing) {
    // The live length is twice the offset. 250.3 gives 500.6, less than a millisecond from the
    // stored 500, so nothing is written and no step is made. 250.6 gives 501.2 and stores 501;
    // 300.3 gives 600.6 and rounds to 601.
    const struct {
        double pointerOffsetMs;
        int stored;
        int undoSteps;
    } cases[] = {{250.3, 500, 0}, {250.6, 501, 1}, {300.3, 601, 1}};
    for (const auto& c : cases) {
        // A new fixture for each row, so both the stored length and the undo count start clean.
        DragFixture f;
        auto& s = *f.transitions;
        s.beginTransitionDurationDrag(QStringLiteral("t"));
        s.updateBadgeDurationDrag(f.globalAtMs(10000 + c.pointerOffsetMs), 10000);
        s.commitTransitionDurationDrag(QStringLiteral("t"));
        EXPECT_EQ(f.stored(), c.stored) << c.pointerOffsetMs;
        EXPECT_EQ(f.undoSteps(), c.undoSteps) << c.pointerOffsetMs;
        EXPECT_FALSE(f.h.state.hasOpenTransaction());
    }
    // Ended without any update: nothing stored.
    DragFixture f;
    // A press and release without movement still opens and closes a transaction; it must leave no
    // step and nothing open.
    f.transitions->beginTransitionDurationDrag(QStringLiteral("t"));
    f.transitions->commitTransitionDurationDrag(QStringLiteral("t"));
    EXPECT_EQ(f.undoSteps(), 0);
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
}

TEST(TransitionLengthDrags, PanelGoneMidDragLeavesNothingOpenAndStoresNothing) {
    DragFixture f;
    auto& s = *f.transitions;
    s.beginTransitionDurationDrag(QStringLiteral("t"));
    s.updateBadgeDurationDrag(f.globalAtMs(10900), 10000);
    // The live length is 1800 at this point. Unmounting has to drop it and close the transaction,
    // since no release will arrive to do so.
    f.panel->setMounted(false);
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
    EXPECT_EQ(f.stored(), 500);
    EXPECT_EQ(f.undoSteps(), 0);
}

TEST(TransitionLengthDrags, VerticalDragBeyondTwentySixPixelsRemoves) {
    // The steps add up, and the sum must pass 26 px in either direction. 13 + 13 is exactly 26 and
    // keeps the badge, three steps of 9 make 27 and remove it, and 40 - 14 comes back to 26, so
    // the user can change their mind before letting go.
    const std::vector<std::vector<double>> drags{{13, 13}, {-9, -9, -9}, {9, 9, 9}, {40, -14}};
    for (const auto& steps : drags) {
        DragFixture f;
        auto& s = *f.transitions;
        s.beginRemovalDrag(QStringLiteral("t"));
        double dy = 0;
        for (double step : steps) {
            s.updateRemovalDrag(step);
            dy += step;
        }
        // The faded badge tells the user that letting go now would remove it; it uses the same
        // limit as the release.
        EXPECT_DOUBLE_EQ(f.decoration(QStringLiteral("transition-badge-t")).opacity, std::abs(dy) > 26 ? 0.45 : 1.0);
        s.endRemovalDrag();
        EXPECT_EQ(f.h.state.timeline().transitions.empty(), std::abs(dy) > 26) << dy;
        // Reset after either outcome, so the next drag does not start from this one's distance.
        EXPECT_DOUBLE_EQ(s.removalDragDy(), 0);
    }
}

// ---- fades ----

TEST(TransitionFades, RampsAndHandlesSitOnTheFadedEdges) {
    TransitionsFixture f;
    Timeline t;
    // a is only 600 ms long so that half a clip is shorter than its fade, while b has room for the
    // whole of its own.
    t.videoClips = {videoClip("a", 0, 0, 600), videoClip("b", 5000, 0, 10000), videoClip("c", 20000, 0, 1000)};
    t.transitions = {transitionOf("in", TimelineTransitionKind::fadeIn, std::nullopt, QStringLiteral("a"), 500),
                     transitionOf("out", TimelineTransitionKind::fadeOut, QStringLiteral("b"), std::nullopt, 1000),
                     transitionOf("tiny", TimelineTransitionKind::fadeIn, std::nullopt, QStringLiteral("c"), 100)};
    f.h.load({testkit::mediaAsset("asset")}, t);
    f.h.state.selectTransition(QStringLiteral("out"));
    auto& s = f.make(0.02);
    const double top = f.rowTop(0) + 3;
    // Half of the 600 ms clip, not the fade's 500 ms: 300 ms of pixels.
    const auto& in = f.decoration(QStringLiteral("fade-overlay-in"));
    EXPECT_EQ(in.rect, QRectF(xForMs(0, 0.02), top, 10, 66));  // 6 px raised to the 10 px floor
    // The handle is an 18 px square centred on the inner end of the ramp, so it follows the width
    // that is drawn, not the stored length.
    EXPECT_EQ(f.decoration(QStringLiteral("fade-handle-in")).rect, QRectF(xForMs(0, 0.02) + 10 - 9, top, 18, 18));
    const auto& out = f.decoration(QStringLiteral("fade-overlay-out"));
    // b ends at 15000 and the ramp runs left from there: 1000 ms is 20 px. Half of b is 5000 ms,
    // so that limit does not apply.
    EXPECT_EQ(out.rect, QRectF(xForMs(15000, 0.02) - 20, top, 20, 66));
    EXPECT_TRUE(out.selected);
    EXPECT_FALSE(in.selected);
    EXPECT_EQ(f.decoration(QStringLiteral("fade-handle-out")).rect, QRectF(xForMs(15000, 0.02) - 20 - 9, top, 18, 18));
    EXPECT_FALSE(out.takesPointer());
    // The ramp lets presses through to the clip under it; only the handle can be grabbed.
    EXPECT_TRUE(f.decoration(QStringLiteral("fade-handle-out")).takesPointer());

    // At 0.5 px/ms the 600 ms clip gives its half: 150 px, not the 250 px of the fade.
    pinZoom(f.h.state, 0.5);
    EXPECT_DOUBLE_EQ(f.decoration(QStringLiteral("fade-overlay-in")).rect.width(), 150);

    // A fade whose clip is gone is not drawn.
    Timeline gone = f.h.state.timeline();
    // The clip id matches nothing in the project. Such an entry gets neither a ramp nor a handle,
    // and the rest of the timeline is still laid out.
    gone.transitions.push_back(transitionOf("lost", TimelineTransitionKind::fadeOut, QStringLiteral("zz"), std::nullopt));
    f.h.load({testkit::mediaAsset("asset")}, gone);
    EXPECT_EQ(s.decoration(QStringLiteral("fade-overlay-lost")), nullptr);
    EXPECT_EQ(s.decoration(QStringLiteral("fade-handle-lost")), nullptr);
}

TEST(TransitionFades, HandleDragsLengthenIntoTheClipAndStopAtTheLimits) {
    TransitionsFixture f;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000)};
    t.transitions = {transitionOf("out", TimelineTransitionKind::fadeOut, QStringLiteral("a"), std::nullopt, 500),
                     transitionOf("in", TimelineTransitionKind::fadeIn, std::nullopt, QStringLiteral("a"), 500)};
    f.h.load({testkit::mediaAsset("asset")}, t);
    auto& s = f.make(0.1);
    // A fade out lengthens to the left.
    s.beginTransitionDurationDrag(QStringLiteral("out"));
    s.updateFadeDurationDrag(-20, false);
    EXPECT_DOUBLE_EQ(*s.liveTransitionDurationMs(), 700);
    // Pixel steps accumulate on the live length: -20 px adds 200 ms to 500 and gives 700, then
    // +100 px would give -300 and stops at 100. The next -5 px starts from 100 and gives 150, so
    // overshoot is forgotten and the handle responds at once.
    s.updateFadeDurationDrag(+100, false);  // 1000 ms to the right: never below 100
    EXPECT_DOUBLE_EQ(*s.liveTransitionDurationMs(), 100);
    s.updateFadeDurationDrag(-5, false);
    EXPECT_DOUBLE_EQ(*s.liveTransitionDurationMs(), 150);
    s.commitTransitionDurationDrag(QStringLiteral("out"));
    EXPECT_EQ(f.h.state.timeline().transitionById(QStringLiteral("out"))->durationMs, 150);
    // A fade in lengthens to the right, at most to 5000 ms.
    s.beginTransitionDurationDrag(QStringLiteral("in"));
    // The flag says which edge is dragged: true for a fade in, where moving right lengthens, false
    // for a fade out, where moving left does.
    s.updateFadeDurationDrag(30, true);
    EXPECT_DOUBLE_EQ(*s.liveTransitionDurationMs(), 800);
    s.updateFadeDurationDrag(1000, true);
    EXPECT_DOUBLE_EQ(*s.liveTransitionDurationMs(), 5000);
    s.cancelTransitionDurationDrag();
    EXPECT_EQ(f.h.state.timeline().transitionById(QStringLiteral("in"))->durationMs, 500);
    EXPECT_FALSE(f.h.state.hasOpenTransaction());
    // Only the committed fade out made a step; the cancelled fade in left none.
    EXPECT_EQ(f.undoSteps(), 1);
}

// ---- menus ----

TEST(TransitionMenus, BadgeMenuEntriesAndTicks) {
    // Declared before the fixture, so it is destroyed after it and the presenter stays valid for
    // as long as the fixture could open a menu.
    ScriptedMenus menus;
    TransitionsFixture f;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000), videoClip("c", 20000, 0, 10000)};
    auto wipe = transitionOf("w", TimelineTransitionKind::wipe, QStringLiteral("a"), QStringLiteral("b"), 1000);
    auto dissolve = transitionOf("d", TimelineTransitionKind::crossDissolve, QStringLiteral("b"), QStringLiteral("c"), 500);
    // Set to linear to contrast with the wipe, which keeps the default curve and so shows the
    // toggle ticked.
    dissolve.curve = TimelineTransitionCurve::linear;
    t.transitions = {wipe, dissolve};
    f.h.load({testkit::mediaAsset("asset")}, t);
    auto& s = f.make(0.02);

    // No answer is scripted, so the menu opens, is recorded and is dismissed; the task ends
    // without changing the transition.
    testkit::awaitTask(s.showTransitionMenu(wipe, {10, 10}));
    EXPECT_EQ(f.h.state.selectedTransitionId(), QStringLiteral("w"));  // selected before the menu opens
    const std::vector<QString> expected{"kind:crossDissolve", "kind:dipToBlack", "kind:dipToWhite", "kind:additiveDissolve",
                                        "kind:wipe", "kind:push", "|", "dur:250", "dur:500", "dur:1000", "dur:2000", "|",
                                        "curve:toggle", "|", "dir:left", "dir:right", "dir:up", "dir:down", "|", "remove"};
    // Each "|" is a divider, so this fixes the grouping as well as the order: kinds, lengths,
    // curve, directions, removal.
    EXPECT_EQ(menus.values(), expected);
    EXPECT_TRUE(menus.entry("kind:wipe")->checked);
    EXPECT_FALSE(menus.entry("kind:push")->checked);
    // The kind entries bring their own widget as content in addition to the text.
    EXPECT_TRUE(menus.entry("kind:push")->content != nullptr);
    EXPECT_EQ(menus.entry("kind:push")->text, "Push");
    EXPECT_EQ(menus.entry("dur:250")->text, "250 ms");
    EXPECT_EQ(menus.entry("dur:1000")->text, "1 s");
    EXPECT_EQ(menus.entry("dur:2000")->text, "2 s");
    EXPECT_TRUE(menus.entry("dur:1000")->checked);
    EXPECT_FALSE(menus.entry("dur:500")->checked);
    EXPECT_TRUE(menus.entry("curve:toggle")->checked);
    EXPECT_EQ(menus.entry("dir:left")->text, "Direction: Left");
    // This wipe has no stored direction, and the menu ticks none rather than presenting a default
    // as if it had been chosen.
    for (const char* dir : {"dir:left", "dir:right", "dir:up", "dir:down"}) EXPECT_FALSE(menus.entry(dir)->checked) << dir;
    EXPECT_EQ(menus.entry("remove")->text, "Remove transition");
    EXPECT_EQ(menus.entry("remove")->icon, "delete");

    testkit::awaitTask(s.showTransitionMenu(dissolve, {10, 10}));
    EXPECT_EQ(menus.entry("dir:left"), nullptr);  // no directions for a cross dissolve
    EXPECT_FALSE(menus.entry("curve:toggle")->checked);
    // The dissolve lasts 500 ms; the tick from the wipe's menu must not carry over.
    EXPECT_FALSE(menus.entry("dur:1000")->checked);
}

TEST(TransitionMenus, BadgeMenuChoicesChangeTheTransition) {
    ScriptedMenus menus;
    TransitionsFixture f;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000), videoClip("b", 10000, 0, 10000)};
    t.transitions = {transitionOf("w", TimelineTransitionKind::wipe, QStringLiteral("a"), QStringLiteral("b"), 500)};
    f.h.load({testkit::mediaAsset("asset")}, t);
    auto& s = f.make(0.02);
    // Looks the transition up again and copies it, so each check sees the latest edit. It
    // dereferences the result, so it cannot be used once w is removed.
    const auto current = [&] { return *f.h.state.timeline().transitionById(QStringLiteral("w")); };
    const auto choose = [&](const char* value) {
        menus.answer = QString::fromLatin1(value);
        // Passes the transition as it is now, as the panel would when opening a menu on a badge.
        testkit::awaitTask(s.showTransitionMenu(current(), {0, 0}));
    };
    choose("dur:2000");
    EXPECT_EQ(current().durationMs, 2000);
    choose("curve:toggle");
    EXPECT_EQ(current().curve, TimelineTransitionCurve::linear);
    choose("curve:toggle");
    EXPECT_EQ(current().curve, TimelineTransitionCurve::smoothstep);
    choose("dir:up");
    EXPECT_EQ(current().direction, TimelineTransitionDirection::up);
    choose("kind:crossDissolve");
    EXPECT_EQ(current().kind, TimelineTransitionKind::crossDissolve);
    // A dissolve has no direction, so "up" is dropped here. Returning to the wipe below therefore
    // gives the default left, not the earlier choice.
    EXPECT_FALSE(current().direction.has_value());
    choose("kind:wipe");
    EXPECT_EQ(current().direction, TimelineTransitionDirection::left);
    choose("kind:sparkle");  // an unknown kind gives the cross dissolve
    EXPECT_EQ(current().kind, TimelineTransitionKind::crossDissolve);

    // A dismissed menu does nothing; a removal removes; a choice naming a transition that is gone
    // changes nothing.
    const auto before = current();
    // Clears the last choice, so the next menu returns nothing, as when the user clicks elsewhere.
    menus.answer.reset();
    testkit::awaitTask(s.showTransitionMenu(before, {0, 0}));
    EXPECT_EQ(current().kind, before.kind);
    menus.answer = QStringLiteral("remove");
    testkit::awaitTask(s.showTransitionMenu(before, {0, 0}));
    EXPECT_TRUE(f.h.state.timeline().transitions.empty());
    const int steps = f.undoSteps();
    menus.answer = QStringLiteral("dur:250");
    // "before" still names the removed transition. The choice finds nothing to change, and the
    // unchanged undo count shows that it wrote no empty step.
    testkit::awaitTask(s.showTransitionMenu(before, {0, 0}));
    EXPECT_EQ(f.undoSteps(), steps);
}

TEST(TransitionMenus, FadeMenuRemovesTheFade) {
    ScriptedMenus menus;
    TransitionsFixture f;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 10000)};
    const auto fade = transitionOf("in", TimelineTransitionKind::fadeIn, std::nullopt, QStringLiteral("a"));
    t.transitions = {fade};
    f.h.load({testkit::mediaAsset("asset")}, t);
    auto& s = f.make(0.02);
    // Opening the menu selects the fade even though it is dismissed here; the fade itself stays
    // until "remove" is chosen.
    testkit::awaitTask(s.showFadeMenu(fade, {0, 0}));
    ASSERT_EQ(menus.shown.back().size(), 1u);
    EXPECT_EQ(menus.shown.back()[0].text, "Remove fade");
    EXPECT_EQ(f.h.state.selectedTransitionId(), QStringLiteral("in"));
    EXPECT_EQ(f.h.state.timeline().transitions.size(), 1u);
    menus.answer = QStringLiteral("remove");
    testkit::awaitTask(s.showFadeMenu(fade, {0, 0}));
    EXPECT_TRUE(f.h.state.timeline().transitions.empty());
}

TEST(TransitionMenus, CutMenuListsTheCatalogueAndAddsTheChosenKind) {
    ScriptedMenus menus;
    TransitionsFixture f;
    // On track 1, where a move leaves the gap it makes.
    f.h.loadClips({videoClip("m", 0, 0, 30000), videoClip("a", 0, 0, 10000, 1), videoClip("b", 10000, 0, 10000, 1)});
    auto& s = f.make(0.02);
    ASSERT_EQ(s.eligibleCuts().size(), 1u);
    // A copy, used again for the menus below, including one opened on it after the clips have
    // moved apart.
    const EligibleCut cut = s.eligibleCuts().at(0);

    // A choice made after the panel went away does nothing.
    menus.answer = QStringLiteral("dipToBlack");
    // Simulates the panel closing while the menu is still up: the answer does arrive, and the
    // mounted state has to be checked again after the wait.
    menus.beforeAnswer = [&] { f.panel->setMounted(false); };
    testkit::awaitTask(s.showCutMenu(cut, {0, 0}));
    EXPECT_TRUE(f.h.state.timeline().transitions.empty());
    f.panel->setMounted(true);

    menus.beforeAnswer = {};
    testkit::awaitTask(s.showCutMenu(cut, {0, 0}));
    const std::vector<QString> expected{"crossDissolve", "dipToBlack", "dipToWhite", "additiveDissolve", "wipe", "push"};
    // The bare kind names, without the "kind:" prefix or the dividers of the badge menu, because
    // this menu offers nothing else.
    EXPECT_EQ(menus.values(), expected);
    EXPECT_EQ(menus.entry("dipToWhite")->text, "Dip to white");
    EXPECT_TRUE(menus.entry("dipToWhite")->content != nullptr);
    ASSERT_EQ(f.h.state.timeline().transitions.size(), 1u);
    // The answer is the same one that was ignored while the panel was unmounted, so the difference
    // comes from mounting alone.
    EXPECT_EQ(f.h.state.timeline().transitions[0].kind, TimelineTransitionKind::dipToBlack);
    EXPECT_EQ(f.h.state.selectedTransitionId(), f.h.state.timeline().transitions[0].transitionId);
    EXPECT_EQ(f.studio.rightPanel(), QStringLiteral("transition"));
    EXPECT_TRUE(f.notice().isEmpty());

    // The clips moved apart while the menu was open: refused with the notice.
    menus.answer = QStringLiteral("wipe");
    // Moves b from 10000 to 12000 after the menu opened, leaving a gap of 2000 ms. The choice must
    // be tested against the clips as they are then, not against the cut it was opened on.
    menus.beforeAnswer = [&] { ASSERT_TRUE(f.h.state.moveVideoClipToTrack(QStringLiteral("b"), 1, 12000)); };
    testkit::awaitTask(s.showCutMenu(cut, {0, 0}));
    EXPECT_EQ(f.notice(), "These clips are too short for a transition.");
    for (const auto& t : f.h.state.timeline().transitions) EXPECT_NE(t.kind, TimelineTransitionKind::wipe);
}

// ---- the panel ----

struct PanelWidgetFixture {
    // Declared first so that it is destroyed last, after the project and the panel that run inside
    // it.
    testkit::ScopedSupportDir support;
    // Used for its project and studio state only. make() is not called, because the widget builds
    // its own panel and transitions state.
    TransitionsFixture f;
    std::unique_ptr<TimelinePanel> widget;
    TimelineTransitionsLayer* layer = nullptr;

    void show(QSize size = {1216, 320}) {
        f.h.bindWorkspace();
        // Left at its defaults, so delays, animations and menus are the real ones; tests have to
        // wait for them with QTRY checks instead of moving a clock.
        TimelinePanelEnvironment env;
        widget = std::make_unique<TimelinePanel>(f.h.state, &f.studio, env);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        widget->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QCoreApplication::processEvents();
        // Owned by the widget. It is null if the layer is not found, which the first panel test
        // asserts before using it.
        layer = widget->findLayer<TimelineTransitionsLayer>();
    }
    // From track area to widget coordinates, rounded to whole pixels, so positions can shift by up
    // to half a pixel.
    QPoint at(QPointF trackArea) const { return widget->panelPointForTrackArea(trackArea).toPoint(); }
    const TransitionDecoration* decoration(const QString& key) const { return layer->transitions().decoration(key); }
    void moveTo(QPoint p, Qt::MouseButtons buttons = Qt::NoButton) {
        // A move event carries no button of its own; the ones held go in the second argument,
        // which is what makes the panel see a drag rather than a hover.
        QMouseEvent move(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, buttons, {});
        QCoreApplication::sendEvent(widget.get(), &move);
    }
    void save(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

TEST(TransitionPanelWidget, PlusMenuByKeysThenBadgeEdgeDragAndScreenshot) {
    PanelWidgetFixture w;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 8000), videoClip("c", 16000, 0, 6000)};
    t.transitions = {transitionOf("fi", TimelineTransitionKind::fadeIn, std::nullopt, QStringLiteral("a"), 1500),
                     transitionOf("w", TimelineTransitionKind::wipe, QStringLiteral("b"), QStringLiteral("c"), 1500)};
    w.f.h.load({testkit::mediaAsset("asset")}, t);
    // After loading, because a project brings its own zoom, and before show(), so that the first
    // layout has it. One second is 50 px here.
    pinZoom(w.f.h.state, 0.05);
    w.show();
    ASSERT_NE(w.layer, nullptr);

    // Hovering the cut's "+" fades it in.
    const QString plusKey = QStringLiteral("transition-affordance-a>b");
    ASSERT_NE(w.decoration(plusKey), nullptr);
    const QPoint plus = w.at(w.decoration(plusKey)->rect.center());
    // The "+" exists and can be hit before it can be seen; the layer keeps the opacity apart from
    // the decoration.
    EXPECT_DOUBLE_EQ(w.layer->affordanceOpacity(plusKey), 0);
    w.moveTo(plus);
    QTRY_COMPARE(w.layer->affordanceOpacity(plusKey), 1.0);

    // Pressing it opens the kind menu; "Dip to black" is chosen with the keys.
    QTimer::singleShot(0, [] {
        // The popup shows after the press; pick the second row and confirm.
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
        // Fetched again because the wait above only proved that a popup exists; it did not keep
        // the pointer.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // In a menu opened without a current row, the first Down picks the first row and the
        // second Down the second, "Dip to black".
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The popup takes the press's release: the panel never sees it.
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, plus);
    // The choice is applied by a coroutine after the popup closes, so the test waits until the two
    // loaded transitions have become three.
    QTRY_COMPARE(w.f.h.state.timeline().transitions.size(), size_t(3));
    // A copy, because the later edits may move the project's list of transitions.
    const auto added = w.f.h.state.timeline().transitions.back();
    EXPECT_EQ(added.kind, TimelineTransitionKind::dipToBlack);
    EXPECT_EQ(w.f.h.state.selectedTransitionId(), added.transitionId);
    EXPECT_EQ(w.f.studio.rightPanel(), QStringLiteral("transition"));
    QCoreApplication::processEvents();

    // Drag the new badge's right edge 20 px outwards and release: one stored length, one undo step.
    const QString badgeKey = QStringLiteral("transition-badge-") + added.transitionId;
    ASSERT_NE(w.decoration(badgeKey), nullptr);
    const QRectF badge = w.decoration(badgeKey)->rect;
    const int steps = int(w.f.h.state.undoStack().size());
    // 3 px inside the right edge, which grabs the edge; a press at the badge's middle would start
    // a removal drag or select it.
    const QPoint edge = w.at({badge.right() - 3, badge.center().y()});
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, edge);
    // Several small moves, as a real pointer makes, ending 20 px to the right, where the release
    // also happens.
    for (int i = 1; i <= 5; ++i) w.moveTo(edge + QPoint(4 * i, 0), Qt::LeftButton);
    ASSERT_NE(w.decoration(QStringLiteral("transition-duration-readout-") + added.transitionId), nullptr);
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, edge + QPoint(20, 0));
    // Worked out from the release pixel with the panel's own conversion, so rounding to pixels
    // does not matter. The cut is at 8000 and the length is twice the distance from it; 20 px is
    // 400 ms here, which adds 800 ms to the length.
    const int expectedMs = int(std::lround(std::abs(w.widget->state()->msForLocalDx(w.widget->contentPointForPanel(edge + QPoint(20, 0)).x()) - 8000) * 2));
    EXPECT_EQ(w.f.h.state.timeline().transitionById(added.transitionId)->durationMs, expectedMs);
    EXPECT_GT(expectedMs, 500);
    // The five moves and the release together add exactly one step.
    EXPECT_EQ(int(w.f.h.state.undoStack().size()), steps + 1);
    EXPECT_FALSE(w.f.h.state.hasOpenTransaction());

    // A further press on the panel still works after the popup: a tap on the badge selects it.
    w.f.h.state.selectVideoClip(QStringLiteral("a"));
    const QPoint body = w.at(w.decoration(QStringLiteral("transition-badge-w"))->rect.center());
    QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, body);
    EXPECT_EQ(w.f.h.state.selectedTransitionId(), QStringLiteral("w"));

    QCoreApplication::processEvents();
    w.save(QStringLiteral("timeline_transitions_badges_and_fade.png"));
}

TEST(TransitionPanelWidget, VerticalBadgeDragRemovesAndTileDropHighlights) {
    PanelWidgetFixture w;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 8000), videoClip("b", 8000, 0, 8000), videoClip("c", 16000, 0, 6000)};
    t.transitions = {transitionOf("x", TimelineTransitionKind::crossDissolve, QStringLiteral("a"), QStringLiteral("b"), 1000)};
    w.f.h.load({testkit::mediaAsset("asset")}, t);
    pinZoom(w.f.h.state, 0.05);
    w.show();
    const QPoint body = w.at(w.decoration(QStringLiteral("transition-badge-x"))->rect.center());
    // While the split tool is on, its layer takes the pointer, not the badge.
    w.widget->state()->splitToolActive.setValue(true);
    // Returning false means that the press was not claimed, so the split tool's layer can have it.
    // It is called directly so that no other layer hides the answer.
    EXPECT_FALSE(w.layer->press(w.widget->pointerAt(body, w.widget->mapToGlobal(body), Qt::LeftButton)));
    w.widget->state()->splitToolActive.setValue(false);
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, body);
    // Moves of 9, 18 and 27 px from the press; only the last passes the limit of 26, and the badge
    // is then drawn faded.
    for (int i = 1; i <= 3; ++i) w.moveTo(body + QPoint(0, 9 * i), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(w.decoration(QStringLiteral("transition-badge-x"))->opacity, 0.45);
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, body + QPoint(0, 27));
    EXPECT_TRUE(w.f.h.state.timeline().transitions.empty());

    // A transition tile dragged near the b>c cut highlights it; the drop adds the tile's kind there.
    QMimeData mime;
    // The payload is written to the mime data and read back by the panel, as in a real drag from
    // the tile list.
    TransitionTimelineDragPayload{TimelineTransitionKind::push}.writeTo(mime);
    // 20 px to the right of the cut, inside the reach of 60; the drag enters 200 px away, so the
    // highlight can only come from the move that follows.
    const QPoint near = w.at({xForMs(16000, 0.05) + 20, 40});
    // The application routes moves and the drop to the widget that accepted the drag's entry.
    QDragEnterEvent enter(w.at({xForMs(16000, 0.05) + 200, 40}), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.widget.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(w.decoration(QStringLiteral("transition-drop-highlight")), nullptr);  // 200 px away
    QDragMoveEvent move(near, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.widget.get(), &move);
    EXPECT_TRUE(move.isAccepted());
    const auto* highlight = w.decoration(QStringLiteral("transition-drop-highlight"));
    ASSERT_NE(highlight, nullptr);
    EXPECT_EQ(highlight->outgoingClipId, "b");
    QDropEvent drop(near, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.widget.get(), &drop);
    // The earlier removal left the list empty, so this one entry is the dropped tile.
    ASSERT_EQ(w.f.h.state.timeline().transitions.size(), 1u);
    EXPECT_EQ(w.f.h.state.timeline().transitions[0].kind, TimelineTransitionKind::push);
    EXPECT_EQ(w.f.h.state.timeline().transitions[0].outgoingClipId, QStringLiteral("b"));
    EXPECT_EQ(w.decoration(QStringLiteral("transition-drop-highlight")), nullptr);
    // The drop gives the panel the keyboard focus, so that Delete or undo afterwards goes to the
    // timeline.
    EXPECT_TRUE(w.widget->hasFocus());
}

TEST(TransitionPanelWidget, EscapeCancelsALengthDragAndTheTooltipFollowsTheHover) {
    PanelWidgetFixture w;
    Timeline t;
    // The clips are shorter than the 500 ms transition on purpose, so that the tooltip takes the
    // longer warning form.
    t.videoClips = {videoClip("a", 0, 0, 200), videoClip("b", 200, 0, 200)};
    t.transitions = {transitionOf("x", TimelineTransitionKind::dipToWhite, QStringLiteral("a"), QStringLiteral("b"), 500)};
    w.f.h.load({testkit::mediaAsset("asset")}, t);
    pinZoom(w.f.h.state, 0.2);
    w.show();
    const QRectF badge = w.decoration(QStringLiteral("transition-badge-x"))->rect;

    // Resting on the badge shows its tooltip after half a second: the short clip cannot fill it.
    w.moveTo(w.at(badge.center()));
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(),
                              QStringLiteral("Dip to white — not enough trailing media: playing 200 ms of 500 ms"), 3000);

    const QPoint edge = w.at({badge.right() - 3, badge.center().y()});
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, edge);
    for (int i = 1; i <= 4; ++i) w.moveTo(edge + QPoint(5 * i, 0), Qt::LeftButton);
    // Checked before Escape, otherwise the test would also pass if the press had missed the edge
    // and no drag had begun.
    ASSERT_TRUE(w.layer->transitions().draggedTransitionId().has_value());
    // The button is still down. The release that follows must not commit the cancelled length, so
    // the stored 500 stays and the history remains empty.
    QTest::keyClick(w.widget.get(), Qt::Key_Escape);
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, edge + QPoint(20, 0));
    EXPECT_FALSE(w.layer->transitions().draggedTransitionId().has_value());
    EXPECT_EQ(w.f.h.state.timeline().transitionById(QStringLiteral("x"))->durationMs, 500);
    EXPECT_TRUE(w.f.h.state.undoStack().empty());
    EXPECT_FALSE(w.f.h.state.hasOpenTransaction());
}

}  // namespace
}  // namespace kestrovan
