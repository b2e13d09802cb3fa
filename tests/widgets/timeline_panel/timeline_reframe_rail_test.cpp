// The reframe keyframe rail: its band painter, the rail view with its node gestures, and the layer
// over the timeline's video clips that decides which clips carry a rail and commits its gestures.

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/reframe_keyframe_layout.h"
#include "app/widgets/common/reduced_motion.h"
#include "app/widgets/timeline_panel/reframe_rail.h"
#include "app/widgets/timeline_panel/reframe_rail_layer.h"
#include "app/widgets/timeline_panel/reframe_rail_painter.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel.h"

#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::ProjectStateHarness;
using testkit::reframeKeyframe;
using testkit::videoClip;

// The tests compare these as plain RGB through QColor::rgb(), which drops alpha, so a pixel
// matches by hue even where the band is see-through.
constexpr QRgb kCyan = 0xFF6EE7FF;
constexpr QRgb kAmber = 0xFFF4B740;

// ---- the band painter ----

QImage paintBand(const ReframeRailPainter& painter, QSize size = {200, 72}) {
    // ARGB32 keeps colour unmultiplied, so a glow at alpha 26 still reads back with its full blue.
    // The transparent fill means that alpha found later was put there by the painter.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    return image;
}

// With the in point at 0 and 0.1 px per ms, a span time divided by ten is its x: 400 ms starts at
// 40 px. The times in the painter tests are chosen on that scale.
ReframeRailPainter bandOf(std::vector<ReframeSpanState> spans, bool active, bool animating = false, double phase = 0) {
    ReframeRailPainter p;
    // Each call makes a list of its own, so two bands from this helper differ for shouldRepaint
    // even with equal spans. Tests that need a shared list copy the painter instead.
    p.spans = std::make_shared<const std::vector<ReframeSpanState>>(std::move(spans));
    p.sourceInMs = 0;
    p.pxPerMs = 0.1;
    p.active = active;
    p.animating = animating;
    p.phase = phase;
    return p;
}

ReframeSpanState span(double startMs, double endMs, ReframeSpanKind kind, bool locked = false, bool head = false,
                      bool tail = false) {
    return ReframeSpanState{startMs, endMs, kind, locked, head, tail};
}

// Looks at alpha alone and stops at the first pixel that has some; colour under alpha 0 does not
// count as drawing.
bool blank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST(ReframeRailPainter, WholeClipSpanGlowsOnlyWhileActive) {
    // 2000 ms at 0.1 px per ms is 200 px, the full width of the test image, so x = 100 is the
    // middle of the span.
    const auto whole = span(0, 2000, ReframeSpanKind::changing, false, true, true);
    const QImage active = paintBand(bandOf({whole}, true));
    // The glow band at alpha 0.1 around the middle, no line over it, nothing above it.
    EXPECT_NEAR(alphaAt(active, 100, 36), 26, 2);
    const QRgb glow = active.pixel(100, 36);
    // Bounds rather than an exact colour, because a blend at such a low alpha loses precision in
    // rounding.
    EXPECT_TRUE(qBlue(glow) > 200 && qRed(glow) < 140) << std::hex << glow;
    EXPECT_EQ(alphaAt(active, 100, 36 - 17), 0);
    // The same span on an inactive rail leaves no pixel at all, so the glow depends on the active
    // flag and not on the span.
    EXPECT_TRUE(blank(paintBand(bandOf({whole}, false))));

    // Phase 0 while animating (a drag preview with the flow switched off): 0.13; a quarter: 0.16.
    EXPECT_NEAR(alphaAt(paintBand(bandOf({whole}, true, true, 0)), 100, 36), 33, 2);
    EXPECT_NEAR(alphaAt(paintBand(bandOf({whole}, true, true, 0.25)), 100, 36), 41, 2);
    EXPECT_DOUBLE_EQ(ReframeRailPainter::pulse(0), 0.13);
}

TEST(ReframeRailPainter, LockedSpansTicksAndBadgeByWidth) {
    struct Case {
        double widthPx;
        bool tick, badge;
    };
    // A tick at x0 + 18 only below x1 - 8; the badge from 30 px on.
    const Case cases[] = {{26, false, false}, {27, true, false}, {29.5, true, false}, {30, true, true}, {80, true, true}};
    // The widths sit on both sides of each limit. With x0 = 40 the tick is at 58: a 26 px span
    // ends at 66 and 58 is not below 58, while a 27 px span ends at 67 and 58 is below 59.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widthPx);
        const double x0 = 40;
        // Multiplying by ten turns pixels back into milliseconds for the 0.1 scale. The rail is
        // inactive here, so a locked span has to paint without the active flag.
        const QImage image = paintBand(bandOf({span(x0 * 10, (x0 + c.widthPx) * 10, ReframeSpanKind::locked, true)}, false));
        // The band fills the height at alpha 0.1; the amber line runs through the middle.
        EXPECT_NEAR(alphaAt(image, int(x0) + 2, 2), 26, 2);
        EXPECT_EQ(QColor(image.pixel(int(x0) + 6, 36)).rgb(), QColor::fromRgba(kAmber).rgb());
        // Row 31 is 5 px above the middle line, where the band alone gives about 26. An alpha
        // above 120 can therefore come from the tick and not from the background.
        const int tickAlpha = alphaAt(image, int(x0) + 18, 31);
        EXPECT_EQ(tickAlpha > 120, c.tick) << tickAlpha;
        // Probes 7 px left of the span's centre and 9 px above the middle row; for the 30 px span
        // that is x 48, y 27. The badge ground is opaque, which tells it apart from the faint
        // band.
        const QColor badge = QColor::fromRgba(image.pixel(int(x0 + c.widthPx / 2) - 7, 36 - 14 + 5));
        EXPECT_EQ(badge.alpha() == 255 && badge.rgb() == QColor::fromRgba(ReframeRailPainter::badgeGround).rgb(), c.badge);
    }
}

TEST(ReframeRailPainter, GlideLinesChevronsAndClampedStarts) {
    // Chevrons need 14 px between x0 + 8 and x1 - 8: a 29 px glide has none, a 40 px one has its
    // first chevron's upper arm at x0 + 8.
    const auto chevronPixel = [](const QImage& image, double x0) { return alphaAt(image, int(x0 + 8 - 1), 33); };
    // 400 to 690 ms is x 40 to 69. Between 48 and 61 there are 13 px, one short of the 14 a
    // chevron needs.
    const QImage narrow = paintBand(bandOf({span(400, 690, ReframeSpanKind::glide)}, true));
    EXPECT_GT(alphaAt(narrow, 50, 36), 150);  // the line
    EXPECT_EQ(chevronPixel(narrow, 40), 0);
    // 400 to 800 ms is x 40 to 80, which leaves 24 px between 48 and 72 and so room for a chevron.
    const QImage wide = paintBand(bandOf({span(400, 800, ReframeSpanKind::glide)}, true));
    EXPECT_GT(chevronPixel(wide, 40), 60);
    // Inactive rails draw the line without chevrons; a glide is never glowing.
    const QImage idle = paintBand(bandOf({span(400, 800, ReframeSpanKind::glide)}, false));
    EXPECT_EQ(chevronPixel(idle, 40), 0);
    EXPECT_EQ(alphaAt(idle, 60, 36 - 10), 0);

    // A span starting before the in point is clamped to x = 0: its line starts at 4 px.
    auto before = bandOf({span(-1000, 500, ReframeSpanKind::glide)}, false);
    const QImage clamped = paintBand(before);
    EXPECT_GT(alphaAt(clamped, 5, 36), 100);
    EXPECT_EQ(alphaAt(clamped, 1, 36), 0);
    // A rail without width draws nothing.
    QImage none(40, 72, QImage::Format_ARGB32);
    // The image is 40 px wide but the painter is told 0, so paint that strayed outside the given
    // size would show up here.
    none.fill(Qt::transparent);
    QPainter p(&none);
    before.paint(p, QSizeF(0, 72));
    // Ends painting before the pixels are read back.
    p.end();
    EXPECT_TRUE(blank(none));
}

TEST(ReframeRailPainter, RepaintsOnValuesAndANewSpanList) {
    const auto a = bandOf({span(0, 100, ReframeSpanKind::glide)}, true);
    // A copied painter shares the span list pointer with the original, so nothing differs and no
    // repaint is asked for.
    ReframeRailPainter same = a;
    EXPECT_FALSE(same.shouldRepaint(a));
    ReframeRailPainter copiedList = a;
    // The list is compared by identity and not by contents. A caller that rebuilds an equal list
    // on each update pays for a repaint each time, so an unchanged list should be handed on as the
    // same pointer.
    copiedList.spans = std::make_shared<const std::vector<ReframeSpanState>>(*a.spans);  // equal contents
    EXPECT_TRUE(copiedList.shouldRepaint(a));
    ReframeRailPainter phase = a;
    phase.phase = 0.5;
    EXPECT_TRUE(phase.shouldRepaint(a));
    ReframeRailPainter animating = a;
    animating.animating = true;
    EXPECT_TRUE(animating.shouldRepaint(a));
}

// ---- the rail view ----

struct RailCalls {
    // Each entry is the source time of the keyframe the rail passed to its callback. Commits pair
    // that time with the requested new one, and menus pair it with the global press position.
    std::vector<double> taps, starts, cancels;
    std::vector<std::pair<double, double>> commits;
    std::vector<std::pair<double, QPointF>> menus;
};

// The callbacks hold a reference to calls, so it must outlive the rail; the tests declare it first
// for that reason. The defaults give a rail of 10000 ms times 0.1, or 1000 px.
ReframeRailInputs railInputs(RailCalls& calls, std::vector<ReframeKeyframe> keyframes, double pxPerMs = 0.1,
                             double inMs = 0, double outMs = 10000) {
    ReframeRailInputs in;
    in.clip = videoClip("s", 0, inMs, outMs);
    // Sorting by time lets the tests address nodes by index from left to right.
    in.keyframes = sortedReframeKeyframes(std::move(keyframes));
    in.nodeLabel = QStringLiteral("360 keyframe");
    in.pxPerMs = pxPerMs;
    // The last argument is the playhead's source time, set here to the in point. Tests that need a
    // ghost node or another playhead position replace the affordance afterwards.
    in.affordance = reframeAffordanceFor("s", in.keyframes, std::nullopt, inMs, outMs, inMs);
    in.onNodeTap = [&calls](const ReframeKeyframe& k) { calls.taps.push_back(k.sourceTimeMs); };
    in.onNodeDragStart = [&calls](const ReframeKeyframe& k) { calls.starts.push_back(k.sourceTimeMs); };
    in.onNodeDragCommit = [&calls](const ReframeKeyframe& k, double t) { calls.commits.push_back({k.sourceTimeMs, t}); };
    in.onNodeDragCancel = [&calls](const ReframeKeyframe& k) { calls.cancels.push_back(k.sourceTimeMs); };
    in.onNodeSecondaryTapDown = [&calls](const ReframeKeyframe& k, const ReframeRailTapDetails& d) {
        calls.menus.push_back({k.sourceTimeMs, d.global});
    };
    return in;
}

// The tests steer drags through the global x. Its absolute value has no tie to a node's place on
// the rail; what counts is the travel since the press, so 500 to 520 is 20 px or 200 ms.
ReframeRailPointerEvent pointerEvent(double globalX, Qt::MouseButtons buttons = Qt::LeftButton, int pointer = 1) {
    ReframeRailPointerEvent e;
    e.pointer = pointer;
    e.buttons = buttons;
    e.global = QPointF(globalX, 300);
    e.local = QPointF(globalX, 36);
    return e;
}

TEST(ReframeRailView, NodesKeysTooltipsAndHitAreas) {
    RailCalls calls;
    auto in = railInputs(calls, {reframeKeyframe(2000, 0), reframeKeyframe(4000, 0, "smooth", true)});
    // 30 ms away from the keyframe at 4000 and still expected to select it: the selection is
    // matched with a tolerance and not by equality.
    in.selectedSourceMs = 4030;
    ReframeRail rail(in);
    const auto& l = rail.layout();
    ASSERT_EQ(l.nodes.size(), 2u);
    EXPECT_DOUBLE_EQ(l.width, 1000);
    EXPECT_EQ(l.nodes[0].key, "reframe-keyframe-node-s-2000");
    EXPECT_EQ(l.nodes[0].tooltip, "360 keyframe");
    EXPECT_EQ(l.nodes[1].tooltip, "360 keyframe · locked");
    EXPECT_FALSE(l.nodes[0].selected);
    EXPECT_TRUE(l.nodes[1].selected && l.nodes[1].locked);
    // 2000 ms sits at x = 200. The drawn box is 18 px wide around it, 191 to 209, and the hit area
    // 44 px wide, 178 to 222, both over the full row height of 72.
    EXPECT_EQ(l.nodes[0].visualRect, QRectF(191, 0, 18, 72));
    EXPECT_EQ(*l.nodes[0].hitRect, QRectF(178, 0, 44, 72));
    EXPECT_EQ(rail.nodeAt({200, 5})->keyframe.sourceTimeMs, 2000);
    EXPECT_EQ(rail.nodeAt({300, 5}), nullptr);
    // 14 px is the resting size and 18 px the selected one. A rail built with a selection starts
    // at the full size instead of easing towards it.
    EXPECT_DOUBLE_EQ(rail.nodeDiameter(l.nodes[0]), 14);
    EXPECT_DOUBLE_EQ(rail.nodeDiameter(l.nodes[1]), 18);
    EXPECT_FALSE(l.ghostRect);  // not active

    // Edge nodes keep inside the rail; a rail of 20 px has nodes without hit areas.
    in.keyframes = {reframeKeyframe(0, 0)};
    rail.setInputs(in);
    EXPECT_EQ(rail.layout().nodes[0].visualRect.left(), 0);
    EXPECT_EQ(rail.layout().nodes[0].hitRect->left(), 10);
    // Makes the whole 10000 ms clip 20 px wide, or 0.002 px per ms. The node is still laid out and
    // drawn, but it can no longer be grabbed.
    in.pxPerMs = 20.0 / 10000;
    rail.setInputs(in);
    ASSERT_EQ(rail.layout().nodes.size(), 1u);
    EXPECT_FALSE(rail.layout().nodes[0].hitRect);
    // A scale of zero must give an empty layout, not nodes piled up at x = 0.
    in.pxPerMs = 0;
    rail.setInputs(in);
    EXPECT_TRUE(rail.layout().empty);
    EXPECT_TRUE(rail.layout().nodes.empty());
}

TEST(ReframeRailView, GhostNodeWhileActiveAndPending) {
    RailCalls calls;
    auto in = railInputs(calls, {reframeKeyframe(2000, 0)});
    in.active = true;
    in.affordance = reframeAffordanceFor("s", in.keyframes, std::nullopt, 0, 10000, 6000);
    ReframeRail rail(in);
    ASSERT_TRUE(rail.layout().ghostRect);
    // The playhead at 6000 ms is x = 600, and the 20 px ghost is centred on it: 590 to 610.
    EXPECT_EQ(*rail.layout().ghostRect, QRectF(590, 0, 20, 72));
    in.affordance = reframeAffordanceFor("s", in.keyframes, std::nullopt, 0, 10000, 9999);
    rail.setInputs(in);
    // 9999 ms is x = 999.9, which would put the ghost's right edge near 1010. It is pushed back to
    // end at the rail's width of 1000, so its left edge is 980.
    EXPECT_EQ(rail.layout().ghostRect->left(), 980);  // kept inside the rail
    // The playhead is 10 ms from the keyframe at 2000, close enough to count as standing on it, so
    // no new keyframe is offered there.
    in.affordance = reframeAffordanceFor("s", in.keyframes, 2000.0, 0, 10000, 2010);
    rail.setInputs(in);
    EXPECT_FALSE(rail.layout().ghostRect);  // on a keyframe
}

TEST(ReframeRailView, PressWithoutTravelIsATap) {
    RailCalls calls;
    ReframeRail rail(railInputs(calls, {reframeKeyframe(2000, 0)}));
    const auto k = rail.layout().nodes[0].keyframe;
    rail.handleNodePointerDown(k, pointerEvent(500));
    // 1.9 px of travel stays below the 2 px at which a press turns into a drag.
    rail.handleNodePointerMove(pointerEvent(501.9));
    rail.handleNodePointerUp(pointerEvent(501.9));
    EXPECT_EQ(calls.taps, std::vector<double>{2000});
    EXPECT_TRUE(calls.starts.empty() && calls.commits.empty());
    // The release has to let go of the pointer, or the next press would find the rail still busy
    // with the old one.
    EXPECT_FALSE(rail.activePointer());
    // A press that is cancelled is no tap and no drag.
    rail.handleNodePointerDown(k, pointerEvent(500));
    rail.handleNodePointerCancel(pointerEvent(500));
    EXPECT_EQ(calls.taps.size(), 1u);
    EXPECT_TRUE(calls.cancels.empty());
}

TEST(ReframeRailView, DragPreviewsAsIfThePlayheadStoodOnTheNodeAndCommitsOnce) {
    RailCalls calls;
    auto in = railInputs(calls, {reframeKeyframe(2000, 0), reframeKeyframe(4000, 0), reframeKeyframe(7000, 0)});
    ReframeRail rail(in);
    const auto k = rail.layout().nodes[1].keyframe;
    // The node at 4000 ms sits at x = 400 while the press is at 500. The node must not jump to the
    // pointer, so the first move is measured from the press.
    rail.handleNodePointerDown(k, pointerEvent(500));
    rail.handleNodePointerMove(pointerEvent(520));  // +200 ms
    // The start callback names the keyframe by its time before the drag, since the stored keyframe
    // has not moved yet.
    EXPECT_EQ(calls.starts, std::vector<double>{4000});
    ASSERT_TRUE(rail.dragToMs());
    EXPECT_DOUBLE_EQ(*rail.dragToMs(), 4200);
    const auto& l = rail.layout();
    EXPECT_TRUE(l.previewing);
    // The preview must equal what would be computed if the drag were already committed: 4000
    // replaced by 4200, with both the selection and the playhead on 4200.
    EXPECT_EQ(l.affordance, reframeAffordanceFor("s",
                                                 {reframeKeyframe(2000, 0), reframeKeyframe(4200, 0), reframeKeyframe(7000, 0)},
                                                 4200.0, 0, 10000, 4200));
    EXPECT_FALSE(l.affordance.pending);
    ASSERT_EQ(l.nodes.size(), 3u);
    EXPECT_DOUBLE_EQ(l.nodes[1].keyframe.sourceTimeMs, 4200);
    EXPECT_TRUE(l.nodes[1].selected);
    EXPECT_EQ(l.nodes[1].key, "reframe-keyframe-node-s-4000");  // keeps its key while it moves
    EXPECT_TRUE(rail.bandPainter().animating);

    // Past the clip's end the node stops at the out point, and the release commits exactly that.
    rail.handleNodePointerMove(pointerEvent(5000));
    // 4500 px would be 45000 ms of travel, so the time is clamped to 10000. That passes the
    // keyframe at 7000, and because the preview is sorted again the dragged node is now the last
    // one.
    EXPECT_DOUBLE_EQ(rail.layout().nodes.back().keyframe.sourceTimeMs, 10000);
    rail.handleNodePointerUp(pointerEvent(5000));
    ASSERT_EQ(calls.commits.size(), 1u);
    // The commit carries the original time, by which the owner finds the stored keyframe, together
    // with the new time.
    EXPECT_DOUBLE_EQ(calls.commits[0].first, 4000);
    EXPECT_DOUBLE_EQ(calls.commits[0].second, 10000);
    EXPECT_TRUE(calls.taps.empty());
    // Both the drag position and the preview are dropped on release. The rail returns to drawing
    // its inputs, which the owner is expected to update from the commit.
    EXPECT_FALSE(rail.dragToMs());
    EXPECT_FALSE(rail.layout().previewing);
}

TEST(ReframeRailView, OtherPointersSecondaryPressesAndCancels) {
    RailCalls calls;
    // 2030 lies 30 ms from the dragged keyframe at 2000 and so within its 40 ms reach, while 6000
    // lies far outside it.
    ReframeRail rail(railInputs(calls, {reframeKeyframe(2000, 0), reframeKeyframe(2030, 0), reframeKeyframe(6000, 0)}));
    const auto k = rail.layout().nodes[0].keyframe;

    // A secondary press only asks for the menu; a primary drag afterwards works as usual.
    rail.handleNodePointerDown(k, pointerEvent(500, Qt::RightButton));
    ASSERT_EQ(calls.menus.size(), 1u);
    EXPECT_EQ(calls.menus[0].second, QPointF(500, 300));
    EXPECT_FALSE(rail.activePointer());
    // A middle press is ignored altogether: it neither opens the menu nor captures the pointer.
    rail.handleNodePointerDown(k, pointerEvent(500, Qt::MiddleButton));
    EXPECT_FALSE(rail.activePointer());

    rail.handleNodePointerDown(k, pointerEvent(500));
    // Pointer 2 travels 100 px, far more than the drag threshold, yet the gesture belongs to
    // pointer 1, which made the press.
    rail.handleNodePointerMove(pointerEvent(600, Qt::NoButton, 2));  // another pointer
    EXPECT_FALSE(rail.dragging());
    // 100 px to the right is 1000 ms, so the nodes at 2000 and 2030 are both shown at 3000.
    rail.handleNodePointerMove(pointerEvent(600));
    // Both keyframes within 40 ms of the dragged one follow the preview.
    const auto& nodes = rail.layout().nodes;
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_DOUBLE_EQ(nodes[0].keyframe.sourceTimeMs, 3000);
    EXPECT_DOUBLE_EQ(nodes[1].keyframe.sourceTimeMs, 3000);
    // Neither a release nor a cancel from the other pointer may end the drag; without the pointer
    // check a second finger could commit it early.
    rail.handleNodePointerUp(pointerEvent(600, Qt::NoButton, 2));
    rail.handleNodePointerCancel(pointerEvent(600, Qt::NoButton, 2));
    EXPECT_TRUE(rail.dragging());
    rail.handleNodePointerCancel(pointerEvent(600));
    // A cancel after the drag began reports the original keyframe, so that the owner can close
    // what it opened on the start callback.
    EXPECT_EQ(calls.cancels, std::vector<double>{2000});
    EXPECT_TRUE(calls.commits.empty());
    EXPECT_EQ(rail.layout().nodes[1].keyframe.sourceTimeMs, 2030);  // the preview is gone
}

TEST(ReframeRailView, FlowRunsWhileFlowingOrDraggingUnlessMotionIsReduced) {
    RailCalls calls;
    auto in = railInputs(calls, {reframeKeyframe(2000, 0)});
    ReframeRail rail(in);
    EXPECT_FALSE(rail.flowRunning());
    // Both flags are set because flowing alone is not enough: the rail also has to be active, as
    // the layer test with the playhead off the clip shows.
    in.active = in.flowing = true;
    rail.setInputs(in);
    EXPECT_TRUE(rail.flowRunning());
    EXPECT_TRUE(rail.bandPainter().animating);
    // The flow runs on real time, so the test waits for the value to leave 0 instead of expecting
    // it at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rail.flowValue() > 0; }, 3000));
    in.flowing = false;
    rail.setInputs(in);
    EXPECT_FALSE(rail.flowRunning());
    // Stopping puts the phase back to 0, so the next flow starts from the beginning and a still
    // band does not freeze halfway through a pulse.
    EXPECT_DOUBLE_EQ(rail.flowValue(), 0);

    // A drag starts the flow and its end stops it again.
    const auto k = rail.layout().nodes[0].keyframe;
    rail.handleNodePointerDown(k, pointerEvent(500));
    rail.handleNodePointerMove(pointerEvent(530));
    EXPECT_TRUE(rail.flowRunning());
    rail.handleNodePointerUp(pointerEvent(530));
    EXPECT_FALSE(rail.flowRunning());

    // Reduced motion: never flows; a drag preview still animates, standing at phase 0.
    in.reduceMotion = true;
    in.flowing = true;
    rail.setInputs(in);
    EXPECT_FALSE(rail.flowRunning());
    rail.handleNodePointerDown(k, pointerEvent(500));
    // This drag is left unfinished on purpose of the check below; calls was declared before the
    // rail and is still there when the rail is destroyed.
    rail.handleNodePointerMove(pointerEvent(530));
    EXPECT_FALSE(rail.flowRunning());
    const auto band = rail.bandPainter();
    EXPECT_TRUE(band.animating);
    EXPECT_DOUBLE_EQ(band.phase, 0);
}

TEST(ReframeRailView, SelectedNodesEaseToTheirSize) {
    RailCalls calls;
    auto in = railInputs(calls, {reframeKeyframe(2000, 0)});
    ReframeRail rail(in);
    EXPECT_DOUBLE_EQ(rail.nodeDiameter(rail.layout().nodes[0]), 14);
    in.selectedSourceMs = 2000;
    rail.setInputs(in);
    // Read straight after the change, the size must still be on its way to 18. A value of 18 here
    // would mean that the node jumped.
    EXPECT_LT(rail.nodeDiameter(rail.layout().nodes[0]), 18);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rail.nodeDiameter(rail.layout().nodes[0]) == 18; }, 3000));
}

// ---- the layer over the timeline's clips ----

MediaAsset sphericalAsset(const QString& id) {
    // Twice as wide as high, the shape of equirectangular footage that covers the full sphere.
    auto a = mediaAsset(id, 5760, 2880);
    a.spherical = SphericalAssetInfo{};
    return a;
}

// The clip refers to its asset by the fixed id "sph", so the project must hold an asset of that
// id; RailPanel::load adds it. With enabled false the keyframes stay on the clip but the reframe
// is off.
VideoClip sphericalClip(const QString& id, double startMs, double inMs, double outMs, std::vector<ReframeKeyframe> keyframes,
                        bool enabled = true) {
    auto clip = videoClip(id, startMs, inMs, outMs, 0, "sph");
    Insta360ClipSettings settings = Insta360ClipSettings::defaults();
    settings.enabled = enabled;
    settings.keyframes = std::move(keyframes);
    clip.insta360 = settings;
    return clip;
}

// A zoom the project keeps (as a saved one): the automatic fit leaves it alone.
using testkit::pinZoom;

// Reads the stored keyframes and not a rail's preview, which is how the tests tell a drag in
// progress from a committed one. The clip must exist, since the lookup is dereferenced unchecked.
std::vector<double> keyframeTimes(const ProjectState& s, const QString& clipId = "s") {
    std::vector<double> out;
    for (const auto& k : sourceTimeKeyframesOf(*s.videoClipById(clipId))) out.push_back(k.sourceTimeMs);
    return out;
}

struct MenuCall {
    // The arguments of one menu request, kept so that a test can check its entries, position and
    // options without a real popup.
    std::vector<TimelineMenuEntry> entries;
    QPoint at;
    TimelineMenuOptions options;
};

// A real timeline panel over a project and studio state, with the context menu replaced by a
// recorder. Call load first, then set the playhead or open a side panel, then show, which creates
// the widget; the rail helpers dereference that widget and fail without it. The states are
// declared before the widget so that they outlive it.
struct RailPanel {
    testkit::ScopedSupportDir support;  // the filmstrip cache's folder
    ProjectStateHarness h;
    StudioState studio{nullptr};
    std::unique_ptr<TimelinePanel> widget;
    std::vector<MenuCall> menus;
    // The answer the next menu gives. Empty stands for a menu closed without a choice.
    std::optional<QString> menuChoice;

    RailPanel() {
        // The presenter is shared beyond this object and captures this, so the destructor has to
        // take it out again. The coroutine finishes without suspending, so a choice is already
        // there when the menu call returns.
        setTimelineMenuPresenter([this](std::vector<TimelineMenuEntry> entries, QPoint at,
                                        TimelineMenuOptions options) -> QCoro::Task<std::optional<QString>> {
            menus.push_back({std::move(entries), at, options});
            co_return menuChoice;
        });
    }
    ~RailPanel() {
        // The widget goes first, while the states it was built on still exist. The menu presenter
        // and the motion override are then reset, so that neither carries over into the next test.
        widget.reset();
        setTimelineMenuPresenter({});
        setReducedMotionForTesting(std::nullopt);
    }

    void load(std::vector<VideoClip> clips, double pxPerMs = 0.1) {
        Timeline t;
        t.videoClips = std::move(clips);
        h.load({sphericalAsset("sph"), mediaAsset("flat")}, t);
        h.bindWorkspace();
        // A fixed scale is what lets the tests turn milliseconds into pixels; an automatic fit
        // would change it with the length of the timeline.
        pinZoom(h.state, pxPerMs);
    }
    void show(QSize size = {1216, 320}) {
        widget = std::make_unique<TimelinePanel>(h.state, &studio);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        // Lets work queued by showing the panel finish before a test reads positions from the
        // layout.
        QCoreApplication::processEvents();
    }
    ReframeRailLayer& layer() const { return *widget->findLayer<ReframeRailLayer>(); }
    // Null while the clip has no rail, which several tests check for. Ask again after a change to
    // the clips or the side panel, since the rail may be gone by then.
    const ReframeRailLayer::Rail* rail(const QString& clipId = "s") const { return layer().railFor(clipId); }
    // The widget point over a node's hit area.
    QPoint nodePoint(double sourceMs, const QString& clipId = "s") const {
        // Node positions are relative to the rail and the rail's rectangle to the track area, so
        // the sum still has to be mapped to the widget. The height of 36 is the middle of the 72
        // px row.
        const auto* r = rail(clipId);
        for (const auto& node : r->view->layout().nodes)
            if (std::abs(node.keyframe.sourceTimeMs - sourceMs) < 0.5)
                return widget->panelPointForTrackArea(r->placement.rect.topLeft() + QPointF(node.x, 36)).toPoint();
        // Marks the test as failed but lets it run on with a null point, so later failures in the
        // same test may merely follow from this one.
        ADD_FAILURE() << "no node at " << sourceMs;
        return {};
    }
    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton) { QTest::mousePress(widget.get(), button, {}, at); }
    void moveTo(QPoint p) {
        // A move has no button of its own, hence NoButton, but it reports the left one as held,
        // which makes it part of a drag. It is sent directly, so the result can be checked on the
        // next line.
        QMouseEvent move(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(widget.get(), &move);
    }
    void release(QPoint at) {
        QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    void drag(QPoint from, QPoint to, int steps = 6) {
        press(from);
        // Moves in even steps, and the last one, with i equal to steps, lands exactly on the
        // target, so the release adds no travel of its own.
        for (int i = 1; i <= steps; ++i) moveTo(from + (to - from) * i / steps);
        release(to);
    }
    void save(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        // Creates missing folders and also succeeds when the path exists, so repeated runs simply
        // overwrite the picture.
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

TEST(ReframeRailLayer, WhichClipsGetARailAndWhere) {
    RailPanel w;
    auto flatClip = videoClip("f", 10000, 0, 4000, 0, "flat");
    FlatClipReframeSettings flat = FlatClipReframeSettings::defaults();
    FlatReframeKeyframe fk;
    fk.sourceTimeMs = 1000;
    // A keyframe that locks what follows it gets the "locked" suffix in its tooltip, checked below
    // for a flat clip as well.
    fk.lockAfter = true;
    flat.keyframes = {fk};
    flatClip.flatReframe = flat;
    w.load({sphericalClip("s", 0, 1000, 11000, {reframeKeyframe(2000, 0)}),
            sphericalClip("bare", 14000, 0, 100, {}),                           // 10 px at 0.1 px/ms
            sphericalClip("off", 20000, 0, 4000, {reframeKeyframe(500, 0)}, false),  // both reframes off
            flatClip});
    w.show();
    const auto& l = w.widget->state()->layout();

    const auto* s = w.rail("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->placement.key, "insta360-reframe-overlay-s");
    const auto* box = l.videoClip(QStringLiteral("s"));
    // The clip runs from 1000 to 11000 in its source, 10000 ms or 1000 px. The rail is 2 px
    // narrower, 998 px, and starts at the clip box's own left and top edges.
    EXPECT_EQ(s->placement.rect, QRectF(box->rect.left(), box->rect.top(), 10000 * 0.1 - 2, 72));
    EXPECT_EQ(s->view->layout().nodes[0].tooltip, "360 keyframe");
    const auto* f = w.rail("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->view->layout().nodes[0].tooltip, "Reframe keyframe · locked");
    EXPECT_EQ(w.rail("bare"), nullptr);  // no keyframes, panel closed
    EXPECT_EQ(w.rail("off"), nullptr);

    // With the 360 panel open a reframe that is on is enough; the narrow clip's rail is 28 px.
    w.studio.openInsta360Panel();
    const auto* bare = w.rail("bare");
    ASSERT_NE(bare, nullptr);
    // 100 ms would give 10 px, or 8 after the 2 px are taken off, so the width here comes from a
    // minimum and not from the clip's length.
    EXPECT_DOUBLE_EQ(bare->placement.rect.width(), 28);
    EXPECT_EQ(w.rail("off"), nullptr);
    w.studio.closeRightPanel();
    EXPECT_EQ(w.rail("bare"), nullptr);
}

TEST(ReframeRailLayer, FollowsThePlayheadAndTheViewDragWithoutAPanelBuild) {
    RailPanel w;
    w.load({sphericalClip("s", 0, 0, 10000, {}), videoClip("after", 10000, 0, 5000, 0, "flat")});
    w.studio.openInsta360Panel();
    w.h.state.setPlayheadMs(3000);
    w.show();
    const auto* s = w.rail("s");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->view->inputs().active);
    // One span over the whole clip with the ghost node at the playhead.
    ASSERT_EQ(s->view->layout().affordance.spans.size(), 1u);
    ASSERT_TRUE(s->view->layout().ghostRect);
    // 3000 ms is x = 300, and the ghost is 20 px wide around it.
    EXPECT_DOUBLE_EQ(s->view->layout().ghostRect->left(), 290);

    // Remembered before the changes and compared at the end: playhead moves and the preview flag
    // have to reach the rail without the whole panel being built again.
    const int builds = w.widget->state()->buildCount();
    w.h.state.setPlayheadMs(4000);
    EXPECT_DOUBLE_EQ(w.rail("s")->view->layout().ghostRect->left(), 390);
    w.h.state.setPreviewFlag(true);  // the view is dragged on the stage
    EXPECT_TRUE(w.rail("s")->view->inputs().flowing);
    EXPECT_TRUE(w.rail("s")->view->flowRunning());
    w.h.state.setPlayheadMs(12000);  // off the clip: not active, no flow
    EXPECT_FALSE(w.rail("s")->view->inputs().active);
    // The preview flag is still set at this point, so it is the playhead leaving the clip that
    // stops the flow.
    EXPECT_FALSE(w.rail("s")->view->flowRunning());
    EXPECT_EQ(w.widget->state()->buildCount(), builds);
    // The playhead was moved twice and the preview flag set once since the count above, and each
    // of these has to refresh the rails.
    EXPECT_GE(w.layer().railRefreshCount(), 3);

    // The same drag with the panel closed does not flow; reduced motion never does.
    w.h.state.setPlayheadMs(4000);
    w.studio.closeRightPanel();
    w.h.state.setPreviewFlag(false);
    w.h.state.setPreviewFlag(true);
    EXPECT_EQ(w.rail("s"), nullptr);  // no keyframes: no rail without the panel
    setReducedMotionForTesting(true);
    w.studio.openInsta360Panel();
    ASSERT_NE(w.rail("s"), nullptr);
    // The layer still passes on that the view is being dragged; the rail itself holds the
    // animation back under reduced motion.
    EXPECT_TRUE(w.rail("s")->view->inputs().flowing);
    EXPECT_FALSE(w.rail("s")->view->flowRunning());
}

TEST(ReframeRailLayer, TapSelectsSeeksAndOpensThe360Panel) {
    RailPanel w;
    w.load({sphericalClip("s", 2000, 1000, 11000, {reframeKeyframe(3000, 0), reframeKeyframe(6000, 0)})});
    w.show();
    // Loading and showing may already have caused seeks, so the tap is measured against this count
    // and not against zero.
    const int seeks = w.h.seeks;
    const QPoint node = w.nodePoint(6000);
    w.press(node);
    w.moveTo(node + QPoint(1, 0));  // under 2 px: still a tap
    w.release(node + QPoint(1, 0));
    EXPECT_EQ(w.h.state.selectedKeyframeClipId(), QString("s"));
    EXPECT_EQ(w.h.state.selectedKeyframeSourceMs(), 6000);
    // Source time becomes timeline time by adding the clip's start and taking off its in point:
    // 2000 + 6000 - 1000 is 7000.
    EXPECT_DOUBLE_EQ(w.h.state.playheadMs(), 2000 + 6000 - 1000);
    EXPECT_GT(w.h.seeks, seeks);
    EXPECT_EQ(w.studio.rightPanel(), QString("insta360"));
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{3000, 6000}));
    // Selecting and seeking are not edits, so a tap must leave no undo step behind.
    EXPECT_TRUE(w.h.state.undoStack().empty());
    // The tapped node is drawn selected.
    const auto& nodes = w.rail("s")->view->layout().nodes;
    EXPECT_TRUE(nodes[1].selected);
    EXPECT_FALSE(nodes[0].selected);
}

TEST(ReframeRailLayer, DragCommitsOnceOntoANeighbourAndPastTheEnd) {
    RailPanel w;
    // The two yaw values identify the keyframes, so that the test can tell which one survives when
    // they meet.
    w.load({sphericalClip("s", 0, 0, 10000, {reframeKeyframe(2000, 11), reframeKeyframe(4000, 22)})});
    w.show();
    // 2000 dragged 1980 ms right lands within 40 ms of 4000, which is dropped.
    const QPoint from = w.nodePoint(2000);
    w.press(from);
    w.moveTo(from + QPoint(100, 0));
    // The transaction is opened when the drag starts and stays open until it ends, so the whole
    // gesture becomes one undo step.
    EXPECT_TRUE(w.widget->state()->gestureTransactionOpen());
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{2000, 4000}));  // previewed only
    EXPECT_TRUE(w.rail("s")->view->layout().previewing);
    w.moveTo(from + QPoint(198, 0));
    w.release(from + QPoint(198, 0));
    // 198 px is 1980 ms, so 2000 lands on 3980, 20 ms from 4000. The dragged keyframe keeps its
    // exact new time instead of snapping to its neighbour.
    EXPECT_EQ(keyframeTimes(w.h.state), std::vector<double>{3980});
    // Yaw 11 belongs to the dragged keyframe: it replaces the one it lands on, not the other way
    // round.
    EXPECT_DOUBLE_EQ(sourceTimeKeyframesOf(w.h.clip("s"))[0].viewport.yawDeg, 11);
    EXPECT_EQ(w.h.state.undoStack().size(), 1u);
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
    EXPECT_EQ(w.h.state.selectedKeyframeSourceMs(), 3980);
    EXPECT_DOUBLE_EQ(w.h.state.playheadMs(), 3980);  // the playhead follows the moved keyframe
    w.h.state.undo();
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{2000, 4000}));

    // Past the clip's end the keyframe lands exactly on the out point.
    QCoreApplication::processEvents();
    w.drag(w.nodePoint(4000), w.nodePoint(4000) + QPoint(900, 0));
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{2000, 10000}));
}

TEST(ReframeRailLayer, CancelledOrTornDownDragsChangeNothing) {
    RailPanel w;
    w.load({sphericalClip("s", 0, 0, 10000, {reframeKeyframe(2000, 0), reframeKeyframe(4000, 0)})});
    w.show();
    const QPoint from = w.nodePoint(2000);
    w.press(from);
    w.moveTo(from + QPoint(60, 0));
    ASSERT_TRUE(w.h.state.hasOpenTransaction());
    QTest::keyClick(w.widget.get(), Qt::Key_Escape);  // the system cancels the pointer
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
    EXPECT_FALSE(w.rail("s")->view->dragging());
    // The button is still down when the cancel comes, so a release follows later. It must neither
    // commit the dropped drag nor count as a tap.
    w.release(from + QPoint(60, 0));
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{2000, 4000}));
    EXPECT_TRUE(w.h.state.undoStack().empty());

    // The panel goes away mid-drag: its state closes the transaction the rail opened.
    w.press(w.nodePoint(4000));
    // The node is looked up before the move is sent, so its position is still the one at 4000; 80
    // px to the left previews 3200.
    w.moveTo(w.nodePoint(4000) + QPoint(-80, 0));
    ASSERT_TRUE(w.h.state.hasOpenTransaction());
    w.widget.reset();
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{2000, 4000}));
    EXPECT_TRUE(w.h.state.undoStack().empty());
}

TEST(ReframeRailLayer, ClipRemovedMidDragClosesTheRailsTransaction) {
    RailPanel w;
    w.load({sphericalClip("s", 0, 0, 10000, {reframeKeyframe(2000, 0)}), videoClip("b", 10000, 0, 4000, 0, "flat")});
    w.show();
    const QPoint from = w.nodePoint(2000);
    w.press(from);
    w.moveTo(from + QPoint(50, 0));
    ASSERT_TRUE(w.h.state.hasOpenTransaction());
    w.h.state.deleteVideoClip(QStringLiteral("s"));  // the rail goes with its clip
    EXPECT_EQ(w.rail("s"), nullptr);
    EXPECT_FALSE(w.h.state.hasOpenTransaction());
    w.release(from + QPoint(50, 0));
    // The one step is the deletion. The interrupted drag must not add a step of its own or swallow
    // the deletion into its transaction.
    ASSERT_EQ(w.h.state.undoStack().size(), 1u);
    w.h.state.undo();
    ASSERT_NE(w.h.state.videoClipById(QStringLiteral("s")), nullptr);
    // The undone deletion brings the clip back with the keyframe at its place before the drag, so
    // the preview never reached the project.
    EXPECT_EQ(keyframeTimes(w.h.state), std::vector<double>{2000});
}

TEST(ReframeRailLayer, NodeMenuLocksAndDeletesOnlyTheChosenKeyframe) {
    RailPanel w;
    // 1000 and 1060 are 6 px apart, so their hit areas overlap, but 60 ms is beyond the 40 ms
    // reach, so they remain separate keyframes.
    w.load({sphericalClip("s", 0, 0, 10000, {reframeKeyframe(1000, 0), reframeKeyframe(1060, 0), reframeKeyframe(5000, 0)})});
    w.show();

    // The menu of the node at 1000 (1060 sits over it at this zoom, so press its own left edge).
    const auto* rail = w.rail("s");
    const auto& nodes = rail->view->layout().nodes;
    ASSERT_EQ(nodes.size(), 3u);
    w.menuChoice = QStringLiteral("lock");
    w.press(w.nodePoint(5000), Qt::RightButton);
    QTest::mouseRelease(w.widget.get(), Qt::RightButton, {}, w.nodePoint(5000));
    ASSERT_EQ(w.menus.size(), 1u);
    ASSERT_EQ(w.menus[0].entries.size(), 2u);
    EXPECT_EQ(w.menus[0].entries[0].value, "lock");
    EXPECT_EQ(w.menus[0].entries[0].text, "Lock position");
    EXPECT_EQ(w.menus[0].entries[0].icon, "lock");
    EXPECT_EQ(w.menus[0].entries[1].text, "Delete keyframe");
    EXPECT_TRUE(w.menus[0].options.compactRows);
    EXPECT_EQ(w.menus[0].at, w.widget->mapToGlobal(w.nodePoint(5000)));
    EXPECT_TRUE(sourceTimeKeyframesOf(w.h.clip("s"))[2].lockAfter);
    // Opening a node's menu also selects its keyframe and clip and brings up the 360 panel.
    EXPECT_EQ(w.h.state.selectedKeyframeSourceMs(), 5000);
    EXPECT_EQ(w.studio.rightPanel(), QString("insta360"));
    EXPECT_TRUE(w.h.state.selectedClipId() == QString("s"));

    // Now "Unlock position"; a closed menu changes nothing.
    w.menuChoice.reset();
    w.press(w.nodePoint(5000), Qt::RightButton);
    QTest::mouseRelease(w.widget.get(), Qt::RightButton, {}, w.nodePoint(5000));
    ASSERT_EQ(w.menus.size(), 2u);
    EXPECT_EQ(w.menus[1].entries[0].text, "Unlock position");
    EXPECT_EQ(w.menus[1].entries[0].icon, "lock_open");
    EXPECT_TRUE(sourceTimeKeyframesOf(w.h.clip("s"))[2].lockAfter);

    // "Delete keyframe" on 1000 takes 1000 alone; one undo brings it back.
    const size_t steps = w.h.state.undoStack().size();
    w.menuChoice = QStringLiteral("delete");
    const auto* r = w.rail("s");
    const auto& n0 = r->view->layout().nodes[0];
    // With 44 px hit areas, the node at x = 100 reaches from 78 to 122 and the one at 106 from 84
    // to 128. Two pixels inside the first edge, x = 80, belongs to the keyframe at 1000 alone.
    const QPoint leftOf1000 = w.widget->panelPointForTrackArea(r->placement.rect.topLeft() + QPointF(n0.hitRect->left() + 2, 36)).toPoint();
    ASSERT_EQ(r->view->nodeAt(QPointF(n0.hitRect->left() + 2, 36))->keyframe.sourceTimeMs, 1000);
    w.press(leftOf1000, Qt::RightButton);
    QTest::mouseRelease(w.widget.get(), Qt::RightButton, {}, leftOf1000);
    // 1060 must survive although its node overlaps the pressed one; the menu acts on the keyframe
    // it was opened for.
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{1060, 5000}));
    EXPECT_EQ(w.h.state.undoStack().size(), steps + 1);
    w.h.state.undo();
    EXPECT_EQ(keyframeTimes(w.h.state), (std::vector<double>{1000, 1060, 5000}));
}

TEST(ReframeRailLayer, ScreenshotOfAPanelWithARail) {
    RailPanel w;
    w.load({sphericalClip("s", 0, 0, 10000,
                          {reframeKeyframe(1000, 0), reframeKeyframe(3000, 40, "smooth", true), reframeKeyframe(6000, 90),
                           reframeKeyframe(8500, 120)}),
            videoClip("b", 10000, 0, 3000, 0, "flat")},
           0.1);
    w.studio.openInsta360Panel();
    w.h.state.setPlayheadMs(7000);
    w.show({1216, 320});
    const auto* r = w.rail("s");
    ASSERT_NE(r, nullptr);
    const QImage shot = w.widget->grab().toImage();
    // The grabbed image is in device pixels, so on a high density screen widget points have to be
    // scaled before a pixel is looked up.
    const double ratio = shot.devicePixelRatio();
    // The locked span from 3000 to 6000 paints its amber line through the row's middle.
    const QPoint locked = w.widget->panelPointForTrackArea(r->placement.rect.topLeft() + QPointF(450, 36)).toPoint();
    EXPECT_EQ(shot.pixelColor((QPointF(locked) * ratio).toPoint()).rgb(), QColor::fromRgba(kAmber).rgb());
    // A node's centre dot in its colour.
    const QPoint node = w.nodePoint(1000);
    EXPECT_EQ(shot.pixelColor((QPointF(node) * ratio).toPoint()).rgb(), QColor::fromRgba(kCyan).rgb());
    w.save(QStringLiteral("timeline_reframe_rail.png"));
}

}  // namespace
}  // namespace kestrovan
