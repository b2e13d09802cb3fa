/*
 * Exercises the overlays, crop editor, 360 reframing and canvas-shape bar of the preview stage,
 * first as pure geometry and naming functions and then through a harness that joins the widgets to
 * real project and studio state. In the harness tests a gesture enters a card or tool, shows as a
 * preview, is delivered to the project and from there reaches the undo stack and the autosave.
 * Time comes from manual timers, so a delivery or save happens when a test advances them, while
 * widget rebuilds need the event loop to run. Several tests therefore depend on the exact order of
 * advancing, settling and rebuilding. Some also write screenshots, which no expectation reads
 * back.
 */
#include "app/widgets/stage/stage_overlays.h"

#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/canvas_geometry.h"
#include "app/timeline/project_storage.h"
#include "app/widgets/stage/canvas_shape_bar.h"
#include "app/widgets/stage/crop_editor.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/stage/preview_stage_layers.h"
#include "app/widgets/stage/stage_overlay_layer.h"
#include "app/overlays/text_ai_layout.h"
#include "app/widgets/stage/video_overlay_card.h"
#include "app/widgets/timeline_panel/timeline_shortcuts.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "app/widgets/common/window_manager.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/placeholder_media.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stage_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// Creates the folder on each call, because QImage and QPixmap saving does not create missing
// directories. The name must be unique within this file, or a later screenshot overwrites an
// earlier one.
QString screenshotPathInStageOverlays(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/stage_overlays";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Runs several passes because handling one event can post another, such as a state change that
// queues a rebuild which then queues a layout. It does not advance the manual timers, so a move
// waiting for its delivery delay still waits after this.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// ---- Which overlays, when and where

TEST(StageOverlayPlacements, ActiveClipsByRowWithoutHiddenRowsOrUnknownIds) {
    RecordingAnalytics analytics;
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    Project p;
    p.projectId = "p";
    // Same time span and a valid overlay id as the drawn clips, so the tray surface is the one
    // reason for it to be missing from the results.
    OverlayClip tray = overlayClip("on-the-tray", 4, 0, 3000, "heading");
    tray.surface = OverlaySurface::tray;
    // The clips are listed out of row order on purpose: row2 comes second here but must come last
    // in the result. The spans are half open, so at 1000 the clip 0..1000 has gone and the clip
    // 1000..2000 has begun, and the two never show together on row 0.
    p.timeline.overlayClips = {overlayClip("ends-at-t", 0, 0, 1000, "airspeed"),  overlayClip("row2", 2, 500, 3000, "altitude"),
                               overlayClip("starts-at-t", 0, 1000, 2000, "map"),  overlayClip("unknown", 3, 0, 3000, "notAnOverlay"),
                               overlayClip("row1", 1, 900, 1500, "heading"), tray};
    project.loadProject(p);
    // Returns the ids in drawing order, so the comparisons below check the stacking as well as the
    // membership.
    auto ids = [&](double t) {
        QStringList out;
        for (const TimelineOverlayPlacement& placement : overlayPlacementsAt(project, t)) out << placement.clip.clipId;
        return out;
    };
    EXPECT_EQ(ids(1000), QStringList({"starts-at-t", "row1", "row2"}))
        << "a clip ending at t is not drawn, row 2 draws last, a clip on the tray is not drawn (nor exported)";
    EXPECT_EQ(ids(999), QStringList({"ends-at-t", "row1", "row2"}));
    project.toggleOverlayRowHidden(1);
    EXPECT_EQ(ids(1000), QStringList({"starts-at-t", "row2"}));
    // The timeline panel's preview list wins while it is set.
    project.setOverlayPreviewClips(std::vector<OverlayClip>{overlayClip("dragged", 0, 0, 5000, "airspeed")});
    // The preview list replaces the project's clips altogether instead of being merged with them:
    // starts-at-t and row2 are still active at 1000 but are not returned.
    EXPECT_EQ(ids(1000), QStringList({"dragged"}));
}

TEST(StageOverlayPlacements, EffectivePlayheadFollowsScrubThenPlayheadThenClampedTimelineTime) {
    RecordingAnalytics analytics;
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    Project p;
    p.projectId = "p";
    // The asset is longer than the part of it in use, so a clamp to the asset's 10000 ms would
    // give a different answer from the clamp to the timeline's end.
    p.assets = {mediaAsset("asset", 1280, 720, 10000)};
    // The second clip plays its source from 6 s: the player's position there is no timeline time.
    p.timeline.videoClips = {videoClip("c", 0, 0, 4000), videoClip("d", 4000, 6000, 8000)};
    project.loadProject(p);
    project.setPlayheadMs(1500);
    // Clip d starts at 4000 and plays source 6000 to 8000, which is 2000 ms, so the timeline ends
    // at 6000 and a timeline time of 9000 is cut to that.
    EXPECT_EQ(effectivePlayheadMs(project, {.positionMs = 1000, .timelineMs = 9000}), 6000) << "clamped to the timeline's end";
    // Source position 6500 is 500 ms into clip d, which is 4000 + 500 = 4500 on the timeline.
    // Using the position directly would look up overlays two seconds too late.
    EXPECT_EQ(effectivePlayheadMs(project, {.positionMs = 6500, .timelineMs = 4500}), 4500) << "the timeline time, not the position";
    project.setScrubbing(true);
    // The stored playhead of 1500 wins over the player's 2500 during a scrub, since the player may
    // still be catching up with the pointer.
    EXPECT_EQ(effectivePlayheadMs(project, {.positionMs = 2500, .timelineMs = 2500}), 1500) << "while scrubbing the playhead leads";
    project.setScrubPreviewMs(3200);
    // An explicit scrub preview time goes before the stored playhead, which is still 1500 here.
    EXPECT_EQ(effectivePlayheadMs(project, {.positionMs = 2500, .timelineMs = 2500}), 3200);
}

TEST(StageOverlayPlacements, CardLayoutSquaresGaugesAndClipsTheOutsidePart) {
    // The offsets and sizes are fractions of a 1000 x 500 frame that starts 32 px in from the
    // stage's corner. The left edge is 32 + 0.1 * 1000 = 132 and the top is 32 + 0.2 * 500 = 132.
    // The plain size would be 200 x 50, but a gauge takes the larger side for both, hence 200 x
    // 200.
    const OverlayCardLayout gauge = overlayCardLayout({0.1, 0.2}, {0.2, 0.1}, u"airspeed", 1000, 500);
    EXPECT_DOUBLE_EQ(gauge.width, 200);
    EXPECT_DOUBLE_EQ(gauge.height, 200);
    EXPECT_DOUBLE_EQ(gauge.left, 132);
    EXPECT_DOUBLE_EQ(gauge.top, 132);
    // A map is not squared, so the same size fractions keep their 200 x 50 pixels.
    const OverlayCardLayout map = overlayCardLayout({0, 0}, {0.2, 0.1}, u"map", 1000, 500);
    EXPECT_DOUBLE_EQ(map.width, 200);
    EXPECT_DOUBLE_EQ(map.height, 50);
    // A quarter outside on the left and the bottom: those parts are clipped away.
    const OverlayCardLayout outside = overlayCardLayout({-0.05, 0.95}, {0.2, 0.2}, u"map", 1000, 500);
    // The box is 200 x 100 px. Its left edge lies at -0.05 * 1000 = -50, so 50 px are cut there;
    // its bottom lies at 475 + 100 = 575 in a 500 px frame, so 75 px are cut there. What remains
    // is 150 x 25, starting at x = 50.
    EXPECT_EQ(outside.clipInsets, QMarginsF(50, 0, 0, 75));
    EXPECT_EQ(insetClipRect({200, 100}, outside.clipInsets), QRectF(50, 0, 150, 25));
    // A left inset of 300 on a 200 px box stops at 200, and the right edge may not pass it. The
    // result is an empty rectangle with width 0 rather than one with a negative width.
    EXPECT_EQ(insetClipRect({200, 100}, QMarginsF(300, 0, 300, 0)), QRectF(200, 0, 0, 100)) << "insets never cross";
}

TEST(VideoOverlayCardRules, CursorNamesAndWordSelection) {
    EXPECT_EQ(overlayCursorName(std::nullopt, false), "move");
    // Dragging changes the cursor when the pointer is on the body of the card, but a resize handle
    // keeps its diagonal cursor whether or not it is being dragged. Opposite corners share the
    // same diagonal.
    EXPECT_EQ(overlayCursorName(std::nullopt, true), "grabbing");
    EXPECT_EQ(overlayCursorName(OverlayResizeHandle::topLeft, false), "resizeUpLeftDownRight");
    EXPECT_EQ(overlayCursorName(OverlayResizeHandle::bottomRight, true), "resizeUpLeftDownRight");
    EXPECT_EQ(overlayCursorName(OverlayResizeHandle::bottomLeft, false), "resizeUpRightDownLeft");
    const QString text = "ride the\nridge";
    // Ranges are start and exclusive end. The word "the" occupies 5 to 7, giving (5, 8), and the
    // line break at 8 ends a word just as a space does. Offset 99 is cut to 13, the last
    // character, which lies in "ridge" at 9 to 13.
    EXPECT_EQ(wordSelectionAt(text, 6), std::make_pair(5, 8));
    EXPECT_EQ(wordSelectionAt(text, 0), std::make_pair(0, 4));
    EXPECT_EQ(wordSelectionAt(text, 99), std::make_pair(9, 14)) << "clamped to the last character";
    EXPECT_EQ(wordSelectionAt("", 3), std::make_pair(0, 0));
}

// ---- Crop and 360 geometry

void expectRect(const FractionRect& r, double l, double t, double w, double h, const char* what) {
    EXPECT_NEAR(r.left, l, 1e-9) << what;
    EXPECT_NEAR(r.top, t, 1e-9) << what;
    EXPECT_NEAR(r.width, w, 1e-9) << what;
    EXPECT_NEAR(r.height, h, 1e-9) << what;
}

TEST(CropEditorGeometry, RightHandleKeepsTheShapeRecentresAndStopsAtTheEdge) {
    const double a = 16.0 / 9.0;
    // Gives a height of 0.225, so the rectangle's width to height ratio is 16:9 when measured in
    // source fractions. That ratio is what the handles must keep, not the ratio in source pixels.
    const FractionRect start{0.2, 0.3, 0.4, 0.4 / a * 1};  // aspect a in source fractions
    const double sa = start.width / start.height;
    // 100 px right on a 1000 px frame is a tenth of the start width.
    const FractionRect grown = cropHandleDragRect(CropResizeHandle::right, start, {100, 0}, 1000, 562.5);
    // The drag counts relative to the rectangle's own width: 100 / 1000 of 0.4 is 0.04, so the
    // width becomes 0.44 and not 0.5. The left edge, opposite the handle, stays at 0.2, while the
    // height grows with the ratio and is shared evenly above and below the old centre.
    EXPECT_NEAR(grown.width, 0.44, 1e-9);
    EXPECT_NEAR(grown.width / grown.height, sa, 1e-9) << "the shape is kept";
    EXPECT_NEAR(grown.top + grown.height / 2, start.top + start.height / 2, 1e-9) << "re-centred vertically";
    EXPECT_NEAR(grown.left, 0.2, 1e-9);
    // With the left edge fixed at 0.2 the width can reach 0.8 at most. The matching height of 0.45
    // around the centre 0.4125 still fits, so here the right edge is what limits the drag.
    const FractionRect edge = cropHandleDragRect(CropResizeHandle::right, start, {5000, 0}, 1000, 562.5);
    EXPECT_NEAR(edge.right(), 1.0, 1e-9) << "stops at the source's right edge";
    const FractionRect tiny = cropHandleDragRect(CropResizeHandle::left, start, {5000, 0}, 1000, 562.5);
    // Both sides must keep the 0.05 minimum, and the shorter one decides. At 16:9 the height
    // reaches 0.05 first, when the width is still about 0.089. The small slack allows for rounding
    // at the exact limit.
    EXPECT_GE(tiny.width, 0.05 - 1e-12);
    EXPECT_GE(tiny.height, 0.05 - 1e-12);
    // Corners follow the weighted projection and keep the opposite corner.
    const FractionRect corner = cropHandleDragRect(CropResizeHandle::bottomRight, start, {100, 0}, 1000, 562.5);
    EXPECT_NEAR(corner.left, start.left, 1e-9);
    EXPECT_NEAR(corner.top, start.top, 1e-9);
    EXPECT_NEAR(corner.width / corner.height, sa, 1e-9);
    EXPECT_GT(corner.width, start.width);
    const FractionRect topLeft = cropHandleDragRect(CropResizeHandle::topLeft, start, {100, 100}, 1000, 562.5);
    // Dragging this corner inwards moves the left and top edges, so the right and bottom edges are
    // the ones that must stand still.
    EXPECT_NEAR(topLeft.right(), start.right(), 1e-9);
    EXPECT_NEAR(topLeft.bottom(), start.bottom(), 1e-9);
    // The minimum width is chosen so that the height is not below 0.05 either: a ratio of 4 needs
    // 4 * 0.05 = 0.2. For a ratio of 0.5 the width itself is the shorter side, so plain 0.05
    // holds.
    EXPECT_NEAR(cropMinWidth(4.0), 0.2, 1e-12);
    EXPECT_NEAR(cropMinWidth(0.5), 0.05, 1e-12);
    // These four handles have no exact expectations above. They are pulled far out in both
    // directions to show that the result stays inside the source and above the minimum width,
    // whichever edge or corner is anchored.
    for (auto handle : {CropResizeHandle::top, CropResizeHandle::bottom, CropResizeHandle::topRight, CropResizeHandle::bottomLeft}) {
        for (QPointF drag : {QPointF(-9000, -9000), QPointF(9000, 9000)}) {
            const FractionRect r = cropHandleDragRect(handle, start, drag, 1000, 562.5);
            EXPECT_GE(r.left, -1e-12);
            EXPECT_GE(r.top, -1e-12);
            EXPECT_LE(r.right(), 1 + 1e-12);
            EXPECT_LE(r.bottom(), 1 + 1e-12);
            EXPECT_GE(r.width, 0.05 - 1e-12);
        }
    }
}

TEST(CropEditorGeometry, PinchScalesAroundTheCentreAndPans) {
    const FractionRect start{0.2, 0.2, 0.6, 0.6};
    // The centre 0.5 is kept: the size falls from 0.6 to 0.3, so the left and top edges move to
    // 0.5 - 0.15 = 0.35.
    expectRect(cropPinchRect(start, 2, {}, 1000, 500), 0.35, 0.35, 0.3, 0.3, "scale 2 halves");
    // A scale of zero or less has no usable reciprocal, so it must leave the rectangle unchanged
    // instead of producing an infinite or mirrored crop.
    expectRect(cropPinchRect(start, 0, {}, 1000, 500), 0.2, 0.2, 0.6, 0.6, "scale 0 counts as 1");
    expectRect(cropPinchRect(start, -3, {}, 1000, 500), 0.2, 0.2, 0.6, 0.6, "negative counts as 1");
    // A one-finger drag right by a tenth of the frame moves the crop left by a tenth of its width.
    expectRect(cropPinchRect(start, 1, {100, 0}, 1000, 500), 0.14, 0.2, 0.6, 0.6, "pan");
    // The size would be 0.6 / 100 = 0.006 and is raised to 0.05, still centred: 0.5 - 0.025 =
    // 0.475.
    expectRect(cropPinchRect(start, 100, {}, 1000, 500), 0.475, 0.475, 0.05, 0.05, "never below 0.05");
    // The picture lies so that the crop covers the frame.
    const QRectF picture = cropPictureRect(QRectF(32, 32, 1000, 500), 2.0, FractionRect{0.25, 0.25, 0.5, 0.5});
    // A crop of half the source must fill the 1000 x 500 frame, so the whole picture is drawn at
    // 2000 x 1000. It is shifted back by a quarter of that, 500 and 250 px, so that the crop's
    // corner meets the frame's corner.
    EXPECT_EQ(picture, QRectF(32 - 500, 32 - 250, 2000, 1000));
    // The first crop is the one filling the frame and the second is the one being edited. The
    // edited one has half the width and the full height of the first, so it covers 500 of the 1000
    // px across and all 500 px down.
    EXPECT_EQ(cropEditRect(QRectF(32, 32, 1000, 500), FractionRect{0, 0, 0.5, 0.5}, FractionRect{0, 0, 0.25, 0.5}),
              QRectF(32, 32, 500, 500));
}

TEST(ReframeGeometry, DragTurnsShiftRollsPinchZooms) {
    SphericalViewport start;
    start.fovDeg = 90;
    const SphericalViewport turned = reframeDragViewport(start, {100, 0}, 1, false);
    // 100 px turn the view by 20 degrees here, against the direction of the drag, so the picture
    // seems to follow the pointer. With the roll flag the same movement goes entirely into the
    // roll, with the opposite sign, and leaves the yaw alone.
    EXPECT_NEAR(turned.yawDeg, -20, 1e-9);
    EXPECT_NEAR(turned.rollDeg, 0, 1e-9);
    const SphericalViewport rolled = reframeDragViewport(start, {100, 0}, 1, true);
    EXPECT_NEAR(rolled.rollDeg, 20, 1e-9);
    EXPECT_NEAR(rolled.yawDeg, 0, 1e-9);
    // The field of view is divided by the scale: 90 / 2 = 45. The result is held between 20 and
    // 170 degrees, so 90 / 100 stops at 20 and 90 / 0.5 = 180 stops at 170.
    EXPECT_NEAR(reframeDragViewport(start, {}, 2, false).fovDeg, 45, 1e-9);
    EXPECT_NEAR(reframeDragViewport(start, {}, 100, false).fovDeg, 20, 1e-9);
    EXPECT_NEAR(reframeDragViewport(start, {}, 0.001, false).fovDeg, 90, 1e-9) << "a tiny scale counts as 1";
    EXPECT_NEAR(reframeDragViewport(start, {}, 0.5, false).fovDeg, 170, 1e-9);
    EXPECT_EQ(reframeStatusText(std::nullopt), "Setting the whole-clip view");
    EXPECT_EQ(reframeStatusText(reframeKeyframe(0, 0)), "Adjusting this move");
    // The last argument locks the keyframe, and that changes the text; without a keyframe the
    // adjustment applies to the clip as a whole.
    EXPECT_EQ(reframeStatusText(reframeKeyframe(0, 0, "smooth", true)), "Adjusting locked shot");
}

TEST(CanvasShapeLabels, LabelsAndChecks) {
    struct Case {
        int w, h;
        QString preset, label;
        QStringList checked;
    };
    // The label goes by the preset id while the check marks can match more than one entry: a 16:9
    // source canvas marks both Original and 16:9. The 47:20 row has the same ratio as 235:100, yet
    // as a custom shape it keeps its own numbers and marks nothing, so an equal ratio alone is not
    // a match.
    const Case cases[] = {
        {16, 9, "source", "Original", {"Original", "16:9"}},
        {235, 100, "cinemaWide", "2.35:1", {"2.35:1"}},
        {47, 20, "custom", "47:20", {}},
        {5, 4, "custom", "5:4", {}},
        {9, 16, "vertical", "9:16", {"9:16"}},
    };
    for (const Case& c : cases) {
        ProjectCanvas canvas;
        canvas.aspectWidth = c.w;
        canvas.aspectHeight = c.h;
        canvas.presetId = c.preset;
        EXPECT_EQ(canvasShapeLabel(canvas), c.label);
        QStringList checked;
        // Collects the labels in the order of the preset list, so the expected lists must follow
        // that order too.
        for (const CanvasPreset& p : canvasPresets())
            if (canvasPresetChecked(p, canvas)) checked << p.label;
        EXPECT_EQ(checked, c.checked) << c.label.toStdString();
    }
}

// ---- The stage with its state objects

using Stage = StageHarness;

// The offset and the size are fractions of the stage frame, not pixels. On the 1000 x 500 frame of
// the harness, a size of 0.2 x 0.2 is a 200 x 100 box before any squaring.
OverlayClip placed(OverlayClip c, QPointF offset, QSizeF size) {
    c.offset = offset;
    c.size = size;
    return c;
}

// The clip is put on row 0 and gets a box of 500 x 150 px on the 1000 x 500 frame. The card
// coordinates used in the text tests, such as (250, 75) for the middle, rely on this size. Clips
// made here lie on top of each other unless a test moves them.
OverlayClip textClip(const QString& id, double start, double end, const QString& content) {
    OverlayClip c = overlayClip(id, 0, start, end, "textOverlay");
    TextOverlayData text = defaultTextOverlay();
    text.content = content;
    c.text = text;
    c.offset = {0.1, 0.1};
    c.size = {0.5, 0.3};
    return c;
}

TEST(StageOverlayLayer, DraggingAGaugeIsOneUndoStepOfItsOwn180MsAfterRelease) {
    Stage s;
    s.load({placed(overlayClip("g", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.2}),
            placed(overlayClip("gone", 1, 0, 10000, "altitude"), {0.6, 0.1}, {0.2, 0.2})});
    // Leaves an older undo entry on the stack, so the undo further down can show whether it took
    // back the move or wrongly merged the move into this removal.
    s.project.removeOverlayClipsOf("altitude");  // the edit before the move
    s.at(1000);
    VideoOverlayCard* card = s.card("g");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->objectName(), "video-overlay-card-hit-airspeed");
    const QPoint before = card->geometry().topLeft();
    // The box starts at 32 + 0.1 * 1000 = 132 and 32 + 0.1 * 500 = 82. The widget begins 8 px
    // further out on each side, which is why the tests convert their points with boxToWidget.
    EXPECT_EQ(before, QPoint(132 - 8, 82 - 8));
    // Both counters are read after the setup and before the gesture, so the differences below
    // belong to the drag alone.
    const size_t undoBefore = s.project.undoStack().size();
    const int revision = s.project.editRevision.value();
    const QPoint centre = card->boxToWidget({100, 100});
    Stage::drag(card, centre, centre + QPoint(100, 0));
    EXPECT_DOUBLE_EQ(s.overlay("g")->offset.x(), 0.1) << "not delivered yet";
    EXPECT_TRUE(card->movePending());
    s.timers.advance(179);
    EXPECT_DOUBLE_EQ(s.overlay("g")->offset.x(), 0.1);
    // Completes the 180 ms wait. The check at 179 together with this one pins the delay exactly,
    // and shows that the move arrives through the timer and not through the release itself.
    s.timers.advance(1);
    EXPECT_NEAR(s.overlay("g")->offset.x(), 0.2, 1e-9) << "grew by 100 / W";
    EXPECT_NEAR(s.overlay("g")->offset.y(), 0.1, 1e-9);
    EXPECT_EQ(s.project.selectedOverlayClipId(), QString("g")) << "the drag selected it";
    EXPECT_EQ(s.project.undoStack().size(), undoBefore + 1) << "the move is an undo step of its own";
    EXPECT_GT(s.project.editRevision.value(), revision) << "counted for the autosave at once";
    EXPECT_FALSE(s.layer().overlayCommitPending());
    s.timers.advance(900);
    ASSERT_FALSE(s.saves.empty()) << "saved one autosave delay after the delivery";
    // The removed clip is no longer in the saved list, so index 0 is the gauge.
    EXPECT_NEAR(s.saves.back().timeline.overlayClips[0].offset.x(), 0.2, 1e-9);
    // The drag consists of several mouse moves but must be reported as a single event, at its
    // delivery.
    int moved = 0;
    for (const auto& e : s.analytics.events) moved += e.name == "overlay_moved";
    EXPECT_EQ(moved, 1);
    settle();
    s.host->grab().save(screenshotPathInStageOverlays("1-selected-gauge-card"));

    // Ctrl+Z takes back the move, not the removal before it: the stage and the saved file agree.
    EXPECT_TRUE(applyUndoRedoKey(s.project, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_NEAR(s.overlay("g")->offset.x(), 0.1, 1e-9);
    EXPECT_FALSE(s.overlay("gone")) << "the edit before the move stays";
    settle();
    // The card object must survive the undo, since the pointer taken at the start is read again
    // below. Cards are updated in place while their clip stays on the stage.
    ASSERT_EQ(s.card("g"), card);
    EXPECT_EQ(card->geometry().topLeft(), before) << "the stage draws the project's rectangle";
    // Drops the save made for the move, so the next entry can only come from the undo.
    s.saves.clear();
    s.timers.advance(900);
    ASSERT_FALSE(s.saves.empty());
    ASSERT_EQ(s.saves.back().timeline.overlayClips.size(), 1u);
    EXPECT_NEAR(s.saves.back().timeline.overlayClips[0].offset.x(), 0.1, 1e-9);
    s.project.redo();
    settle();
    EXPECT_NEAR(s.overlay("g")->offset.x(), 0.2, 1e-9);
    EXPECT_EQ(card->geometry().topLeft(), before + QPoint(100, 0));
}

// An undo that comes before the delivery (or before the stage rebuilt) still takes back the gesture,
// and the card never keeps drawing a place the project no longer holds.
TEST(StageOverlayLayer, AnUndoRightAfterTheGestureTakesBackThatGesture) {
    Stage s;
    s.load({placed(overlayClip("g", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.2}),
            placed(overlayClip("gone", 1, 0, 10000, "altitude"), {0.6, 0.1}, {0.2, 0.2})});
    s.project.removeOverlayClipsOf("altitude");
    s.at(1000);
    VideoOverlayCard* card = s.card("g");
    const QPoint before = card->geometry().topLeft();
    Stage::drag(card, card->boxToWidget({100, 100}), card->boxToWidget({100, 150}));
    s.timers.advance(50);
    ASSERT_TRUE(card->movePending());
    // The undo comes 50 ms after the release, before the project has received the move. The
    // waiting move has to be settled first and then taken back; otherwise the key would undo the
    // removal of "gone" instead.
    EXPECT_TRUE(applyUndoRedoKey(s.project, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_FALSE(card->movePending());
    EXPECT_NEAR(s.overlay("g")->offset.y(), 0.1, 1e-9);
    EXPECT_FALSE(s.overlay("gone"));
    // Runs well past the 180 ms delay to show that the earlier timer does not bring the undone
    // move back.
    s.timers.advance(500);
    settle();
    EXPECT_NEAR(s.overlay("g")->offset.y(), 0.1, 1e-9) << "nothing delivered later";
    EXPECT_EQ(card->geometry().topLeft(), before);

    // Delivered, undone before the stage rebuilt: the card still shows the project's place.
    Stage::drag(card, card->boxToWidget({100, 100}), card->boxToWidget({100, 150}));
    s.timers.advance(180);
    // No settling between the delivery and this undo, so the stage has not been rebuilt with the
    // moved place. The card must drop its own dragged position even though the project's rectangle
    // ends up the same as the stage last drew.
    s.project.undo();
    settle();
    EXPECT_NEAR(s.overlay("g")->offset.y(), 0.1, 1e-9);
    EXPECT_EQ(card->geometry().topLeft(), before);

    // A first gesture of a fresh history is taken back too.
    Stage f;
    f.load({placed(overlayClip("g", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.2})});
    f.at(1000);
    VideoOverlayCard* first = f.card("g");
    // With an empty history, the shortcut could easily decide there is nothing to undo and ignore
    // the key while a move is still waiting.
    ASSERT_FALSE(f.project.canUndo());
    Stage::drag(first, first->boxToWidget({50, 50}), first->boxToWidget({150, 50}));
    EXPECT_TRUE(applyUndoRedoKey(f.project, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_NEAR(f.overlay("g")->offset.x(), 0.1, 1e-9);
    // Being able to redo shows that the gesture was recorded and then undone, not simply thrown
    // away.
    EXPECT_TRUE(f.project.canRedo());
}

TEST(StageOverlayLayer, AMoveDuringPlaybackIsAStepAtOnceAndReachesTheFile700MsAfterTheStop) {
    Stage s;
    s.load({placed(overlayClip("g", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.2})});
    s.at(1000);
    s.project.setPlaying(true);
    VideoOverlayCard* card = s.card("g");
    // Read after playback has started, so that starting it cannot account for a later change.
    const int revision = s.project.editRevision.value();
    const size_t undoBefore = s.project.undoStack().size();
    Stage::drag(card, card->boxToWidget({100, 100}), card->boxToWidget({100, 150}));
    s.timers.advance(180);
    EXPECT_NEAR(s.overlay("g")->offset.y(), 0.2, 1e-9);
    EXPECT_EQ(s.project.undoStack().size(), undoBefore + 1) << "the step is recorded while playing";
    // Three times the commit delay passes during playback without a commit. The wait is counted
    // from the stop, so time spent playing does not use it up.
    s.timers.advance(700 * 3);
    EXPECT_EQ(s.project.editRevision.value(), revision) << "held while playing";
    EXPECT_TRUE(s.layer().overlayCommitPending());
    s.project.setPlaying(false);
    s.timers.advance(699);
    EXPECT_EQ(s.project.editRevision.value(), revision);
    s.timers.advance(1);
    EXPECT_GT(s.project.editRevision.value(), revision);
    // The commit that follows the stop only counts the edit for saving. The undo step was made at
    // the delivery and must not be made twice.
    EXPECT_EQ(s.project.undoStack().size(), undoBefore + 1);
}

TEST(StageOverlayLayer, ResizingASquareGaugeKeepsItSquareAndTheOppositeCorner) {
    Stage s;
    s.load({placed(overlayClip("g", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.4})});
    s.at(0);
    VideoOverlayCard* card = s.card("g");
    s.project.selectOverlayClip(QString("g"));
    // Rebuilds at once so that the card learns it is selected; its handles and close button cannot
    // be used before the controls are shown.
    s.layer().rebuild();
    ASSERT_TRUE(card->controlsShown());
    const QPoint handle = card->handleRect(OverlayResizeHandle::bottomRight).center().toPoint();
    Stage::drag(card, handle, handle + QPoint(100, 20), 1);
    // The new size lives in the card's preview until the delivery, so the project still holds the
    // old one at this point.
    ASSERT_TRUE(card->previewGeometry());
    s.timers.advance(180);
    const OverlayClip* c = s.overlay("g");
    EXPECT_NEAR(c->offset.x(), 0.1, 1e-9);
    EXPECT_NEAR(c->offset.y(), 0.1, 1e-9);
    EXPECT_NEAR(c->size.width(), c->size.height(), 1e-9) << "stays square";
    // The width alone would become 0.2 + 100 / 1000 = 0.3 and the height 0.4 + 20 / 500 = 0.44.
    // The larger one is stored for both sides, as fractions, and the unchanged offset keeps the
    // top-left corner where it was.
    EXPECT_NEAR(c->size.width(), 0.44, 1e-9) << "the larger of the two sides (0.4 + 20 / 500)";
    int resized = 0;
    for (const auto& e : s.analytics.events) resized += e.name == "overlay_resized";
    EXPECT_EQ(resized, 1);
    settle();
    s.host->grab().save(screenshotPathInStageOverlays("2-resized-gauge"));
}

TEST(StageOverlayLayer, MinimumSizesDependOnWhereTheOverlayLives) {
    Stage s;
    s.load({placed(overlayClip("speed", 0, 0, 10000, "dirtbikeSpeed"), {0.3, 0.3}, {0.3, 0.3}),
            placed(overlayClip("air", 1, 0, 10000, "airspeed"), {0.3, 0.3}, {0.3, 0.3})});
    s.at(0);
    struct Case {
        QString key;
        QSizeF minimum;
    };
    // Cards of timeline clips are looked up by clip id. The huge negative drag asks for a size
    // below zero, so what is left is the minimum of that overlay kind.
    for (const Case& c : {Case{"speed", {0.12, 0.08}}, Case{"air", {0.1, 0.1}}}) {
        VideoOverlayCard* card = s.card(c.key);
        card->handleResizeUpdate({-5000, -5000}, OverlayResizeHandle::bottomRight);
        EXPECT_NEAR(card->previewGeometry()->size.width(), c.minimum.width(), 1e-9) << c.key.toStdString();
        EXPECT_NEAR(card->previewGeometry()->size.height(), c.minimum.height(), 1e-9) << c.key.toStdString();
        // Each update starts from the preview: moving back grows at once.
        card->handleResizeUpdate({100, 100}, OverlayResizeHandle::bottomRight);
        EXPECT_GT(card->previewGeometry()->size.width(), c.minimum.width());
        card->handleResizeUpdate({90000, 90000}, OverlayResizeHandle::bottomRight);
        EXPECT_LE(card->previewGeometry()->size.width(), 1.25 + 1e-12);
        // Drops the preview, so nothing is left of it when the zero-frame check at the end expects
        // the "air" card to have none.
        card->resetResizePreview();
    }
    // The surface uses the larger minimums.
    Stage surface;
    surface.load({});
    // With no overlay clips on the timeline, the stage draws the overlays that the studio state
    // places on the video, and the cards are then found by overlay id instead of clip id.
    surface.studio.moveOverlayToVideo("dirtbikeSpeed", {0.5, 0.5});
    surface.studio.moveOverlayToVideo("airspeed", {0.5, 0.5});
    surface.layer().rebuild();
    for (const Case& c : {Case{"dirtbikeSpeed", {0.12, 0.1}}, Case{"airspeed", {0.16, 0.16}}}) {
        VideoOverlayCard* card = surface.card(c.key);
        ASSERT_NE(card, nullptr) << c.key.toStdString();
        card->handleResizeUpdate({-5000, -5000}, OverlayResizeHandle::bottomRight);
        // The same two overlays have other limits here: the speed card's minimum height is 0.1
        // instead of 0.08, and the gauge's minimum is 0.16 instead of 0.1 on both sides.
        EXPECT_NEAR(card->previewGeometry()->size.width(), c.minimum.width(), 1e-9) << c.key.toStdString();
        EXPECT_NEAR(card->previewGeometry()->size.height(), c.minimum.height(), 1e-9) << c.key.toStdString();
    }
    // A frame of size zero makes resizes do nothing.
    s.layers->setFrameSize(QSizeF(0, 0));
    s.card("air")->handleResizeUpdate({100, 100}, OverlayResizeHandle::bottomRight);
    EXPECT_FALSE(s.card("air")->previewGeometry());
}

TEST(StageOverlayLayer, SelectionByPressAndDeselectionOutside) {
    Stage s;
    s.load({placed(overlayClip("g", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.2}),
            placed(overlayClip("hidden", 1, 0, 10000, "altitude"), {0.6, 0.1}, {0.2, 0.2}),
            placed(overlayClip("bad", 2, 0, 10000, "noSuchOverlay"), {0.6, 0.5}, {0.2, 0.2})});
    s.project.toggleOverlayRowHidden(1);
    s.at(0);
    EXPECT_EQ(s.layer().cards().size(), 1u) << "hidden rows and unknown ids are not drawn";
    VideoOverlayCard* card = s.card("g");
    // Besides selecting the clip, a press on a card opens the overlay panel on the right.
    QTest::mouseClick(card, Qt::LeftButton, {}, card->boxToWidget({50, 50}));
    EXPECT_EQ(s.project.selectedOverlayClipId(), QString("g"));
    EXPECT_EQ(s.studio.rightPanel(), QString("overlay"));
    // Passes the selection on to the layer first, because a press outside the cards only has
    // something to clear when a drawn card is selected.
    s.layer().rebuild();
    QTest::mouseClick(&s.layer(), Qt::LeftButton, {}, QPoint(900, 500));
    EXPECT_FALSE(s.project.selectedOverlayClipId());
    // The selection may name a hidden clip; it does not count, so a press outside does nothing.
    s.project.selectOverlayClip(QString("hidden"));
    s.layer().rebuild();
    EXPECT_FALSE(s.card("g")->config().someCardSelected);

    // Surface mode: the workspace's own selection.
    Stage surface;
    surface.load({});
    surface.studio.moveOverlayToVideo("heading", {0.5, 0.5});
    surface.layer().rebuild();
    VideoOverlayCard* heading = surface.card("heading");
    ASSERT_NE(heading, nullptr);
    QTest::mouseClick(heading, Qt::LeftButton, {}, heading->boxToWidget({20, 20}));
    // Without timeline clips the selection is kept by the workspace and repeated in the studio
    // state; the project's clip selection is not involved.
    EXPECT_EQ(surface.state->selectedStageOverlayId(), QString("heading"));
    EXPECT_EQ(surface.studio.selectedOverlayId(), QString("heading"));
    surface.layer().rebuild();
    QTest::mouseClick(&surface.layer(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_FALSE(surface.state->selectedStageOverlayId());
}

TEST(StageOverlayLayer, ClosingATextCardRemovesOnlyItsClipAndAGaugeGoesEverywhere) {
    Stage s;
    s.load({textClip("t1", 0, 5000, "one"), textClip("t2", 6000, 9000, "two"),
            placed(overlayClip("g1", 1, 0, 5000, "airspeed"), {0.6, 0.1}, {0.2, 0.2}),
            placed(overlayClip("g2", 1, 6000, 9000, "airspeed"), {0.6, 0.1}, {0.2, 0.2})});
    // Turns the gauge on in the studio state as well, so the last two expectations can see closing
    // the card turn it off and return it to the tray.
    s.studio.moveOverlayToVideo("airspeed", {0.5, 0.5});
    s.at(1000);
    s.project.selectOverlayClip(QString("t1"));
    s.layer().rebuild();
    VideoOverlayCard* text = s.card("t1");
    ASSERT_TRUE(text->controlsShown());
    settle();
    s.host->grab().save(screenshotPathInStageOverlays("3-text-card-with-controls"));
    QTest::mouseClick(text, Qt::LeftButton, {}, text->closeButtonRect().center().toPoint());
    EXPECT_FALSE(s.overlay("t1"));
    // Both titles share one overlay id, so removing by that id, as is done for a gauge, would also
    // delete this second title.
    EXPECT_TRUE(s.overlay("t2"));
    settle();
    s.project.selectOverlayClip(QString("g1"));
    s.layer().rebuild();
    VideoOverlayCard* gauge = s.card("g1");
    QTest::mouseClick(gauge, Qt::LeftButton, {}, gauge->closeButtonRect().center().toPoint());
    EXPECT_FALSE(s.overlay("g1"));
    // This clip is not at the playhead and has no card, which shows that the removal goes through
    // the whole timeline and not just the drawn cards.
    EXPECT_FALSE(s.overlay("g2")) << "every clip of the gauge goes";
    EXPECT_FALSE(s.studio.overlayState("airspeed").enabled);
    EXPECT_EQ(s.studio.overlayState("airspeed").surface, OverlaySurface::tray);
}

TEST(StageOverlayLayer, ClickTypeEscapeChangesTheTextInOneUndoStep) {
    Stage s;
    s.load({textClip("t", 0, 5000, "Hello")});
    s.at(1000);
    VideoOverlayCard* card = s.card("t");
    const size_t undoBefore = s.project.undoStack().size();
    // A drag of 19 px moves instead of editing.
    Stage::drag(card, card->boxToWidget({100, 75}), card->boxToWidget({119, 75}));
    EXPECT_FALSE(card->editing());
    s.timers.advance(180);
    EXPECT_NEAR(s.overlay("t")->offset.x(), 0.1 + 19.0 / 1000, 1e-9);
    const size_t afterMove = s.project.undoStack().size();
    EXPECT_EQ(afterMove, undoBefore + 1) << "the move is a step of its own";

    QTest::mouseClick(card, Qt::LeftButton, {}, card->boxToWidget({245, 75}));
    ASSERT_TRUE(card->editing());
    settle();
    ASSERT_TRUE(card->editor()->hasFocus());
    EXPECT_EQ(card->editor()->objectName(), "inline-video-text-editor");
    // Puts the caret at the end whatever position the click gave it, since that position depends
    // on the font.
    QTest::keyClick(card->editor(), Qt::Key_End);
    QTest::keyClicks(card->editor(), " world");
    // The keystrokes reach the project straight away, so the stage can draw them, but they share
    // one open transaction. That is why leaving the editor adds a single undo step.
    EXPECT_EQ(s.overlay("t")->text->content, "Hello world") << "each keystroke previews";
    QTest::keyClick(card->editor(), Qt::Key_Return);
    EXPECT_TRUE(card->editing()) << "plain Enter is a line break";
    settle();
    s.host->grab().save(screenshotPathInStageOverlays("4-inline-text-editor"));
    QTest::keyClick(card->editor(), Qt::Key_Escape);
    EXPECT_FALSE(card->editing());
    EXPECT_EQ(s.overlay("t")->text->content, "Hello world\n");
    EXPECT_EQ(s.project.undoStack().size(), afterMove + 1) << "one undo step for the whole edit";
    s.project.undo();
    // The undo takes back the typing, including the line break, and leaves the earlier move as its
    // own entry.
    EXPECT_EQ(s.overlay("t")->text->content, "Hello");
}

TEST(StageOverlayLayer, WordSelectionShiftClickAndDeselectionFromTheTimeline) {
    Stage s;
    s.load({textClip("t", 0, 5000, "ride the ridge")});
    s.at(1000);
    VideoOverlayCard* card = s.card("t");
    // A double click selects the word under the pointer (the middle of the card is inside "the").
    const QPoint middle = card->boxToWidget({250, 75});
    QTest::mouseDClick(card, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(card->editing());
    settle();
    const QTextCursor selected = card->editor()->textCursor();
    // The expected word is worked out from the card's own caret position instead of fixed numbers,
    // so the test does not depend on the exact widths of the font in use.
    const auto [start, end] = wordSelectionAt("ride the ridge", card->caretOffsetAt({250, 75}));
    EXPECT_EQ(selected.selectionStart(), start);
    EXPECT_EQ(selected.selectionEnd(), end);
    EXPECT_EQ(selected.selectedText(), QString("ride the ridge").mid(start, end - start));
    // Shift-click extends from the selection's base to the end of the text.
    QTest::mouseClick(card, Qt::LeftButton, Qt::ShiftModifier, card->boxToWidget({499, 75}));
    EXPECT_EQ(card->editor()->textCursor().anchor(), start);
    EXPECT_EQ(card->editor()->textCursor().position(), 14);
    // Replaces the selection, which now runs from the word's start to the end, so the text becomes
    // what stood before the word plus "X".
    QTest::keyClicks(card->editor(), "X");
    // The timeline deselects the clip: the typed text is committed after the frame.
    s.project.selectOverlayClip(std::nullopt);
    // The card may not close its editor in the middle of a rebuild, so the commit is left to the
    // event loop; the settle that follows is needed before checking the result.
    s.layer().rebuild();
    settle();
    EXPECT_FALSE(card->editing());
    EXPECT_EQ(s.overlay("t")->text->content, QString("ride the ridge").left(start) + "X");
    // An open transaction left behind would take later, unrelated edits into the same undo step.
    EXPECT_FALSE(s.project.hasOpenTransaction());
}

// An AI title's glyphs lie where its layout puts them, so the caret is read from its units.
TEST(StageOverlayLayer, CaretsOfAiTitlesFollowTheirGlyphs) {
    int row = 0;
    const auto aiTitle = [&row](const QString& id, const QString& content, const TextAiAnim& anim) {
        OverlayClip c = textClip(id, 0, 5000, content);
        // Counts up through the captured row, so each title made here lies on the next row and
        // gets its own card at the same time.
        c.trackIndex = row++;  // one title per row, all at the playhead
        c.text->aiAnim = std::make_shared<const TextAiAnim>(anim);
        return c;
    };
    const QSizeF box(500, 150);  // the card of a 0.5 × 0.3 title on the 1000 × 500 frame
    // The default text size is 0.07 of the frame height, which is 35 px. Box and pixel size must
    // match what the card uses, or the unit centres computed below would not lie on the glyphs it
    // draws.
    const double px = 0.07 * 500;
    TextAiAnim fade;
    TextAiAnim swap;
    swap.inPhase = TextAiPhase::withPreset("wordSwapPopIn");
    TextAiAnim vertical;
    // Three points straight down the middle of the box make a vertical path, so letters follow
    // each other in y and not in x.
    vertical.layout = TextAiLayout{{{0.5, 0.05}, {0.5, 0.5}, {0.5, 0.95}}, false, true, {}};
    Stage s;
    s.load({aiTitle("plain", "Hello", fade), aiTitle("gap", "a     b", fade), aiTitle("swap", "one two", swap),
            aiTitle("path", "ab", vertical)});
    s.at(1000);

    const AiTextLayout hello = buildAiTextLayout("Hello", TextOverlayData().style, box, std::nullopt, false, px);
    VideoOverlayCard* plain = s.card("plain");
    ASSERT_NE(plain, nullptr);
    // The centre of a glyph divides its two caret positions: 2 px before the centre of the "e"
    // gives 1, and 2 px after it gives 2. A point beyond the last glyph gives 5, the end, even
    // when it lies below the line.
    EXPECT_EQ(plain->caretOffsetAt(hello.units[1].center - QPointF(2, 0)), 1);
    EXPECT_EQ(plain->caretOffsetAt(hello.units[1].center + QPointF(2, 0)), 2);
    EXPECT_EQ(plain->caretOffsetAt(hello.units[4].center + QPointF(40, 30)), 5);

    const AiTextLayout gap = buildAiTextLayout("a     b", TextOverlayData().style, box, std::nullopt, false, px);
    const int atSpace = s.card("gap")->caretOffsetAt(gap.units[3].center);
    // The blanks run from offset 1 to 6. A point in the middle of them goes to one end of the run,
    // next to a letter, and either end is accepted because the middle is equally far from both.
    EXPECT_TRUE(atSpace == 1 || atSpace == 6) << atSpace;

    // Both words lie on the centre; only "two", on show after the entrance, takes the caret.
    const int swapped = s.card("swap")->caretOffsetAt(QPointF(250, 75));
    // "two" occupies offsets 4 to 7, so any caret position from its start to its end is accepted;
    // a result from 0 to 3 would mean that the word no longer shown had taken the click.
    EXPECT_GE(swapped, 4);
    EXPECT_LE(swapped, 7);

    // Down a vertical path "after" means further down, whatever the sideways offset.
    const AiTextLayout onPath = buildAiTextLayout("ab", TextOverlayData().style, box, vertical.layout, false, px);
    ASSERT_TRUE(onPath.path);
    VideoOverlayCard* path = s.card("path");
    // The sideways offset points the opposite way to the vertical one in both checks. Deciding by
    // x would swap the two answers.
    EXPECT_EQ(path->caretOffsetAt(onPath.units[0].center + QPointF(6, -2)), 0);
    EXPECT_EQ(path->caretOffsetAt(onPath.units[0].center + QPointF(-6, 2)), 1);
}

// Gestures reach the overlay they were made on, even when the set of overlays at the playhead changes.
TEST(StageOverlayLayer, APendingMoveAndAnOpenEditFollowTheirOwnClipWhenTheLayerChanges) {
    Stage s;
    s.load({placed(overlayClip("first", 0, 0, 2000, "airspeed"), {0.1, 0.1}, {0.2, 0.2}),
            placed(overlayClip("second", 1, 0, 9000, "altitude"), {0.6, 0.1}, {0.2, 0.2})});
    s.at(1000);
    VideoOverlayCard* second = s.card("second");
    Stage::drag(second, second->boxToWidget({50, 50}), second->boxToWidget({50, 100}));
    // Changes the set of cards while the move is still waiting. A delivery that remembered the
    // card's place in the list instead of the clip would now write to the wrong overlay.
    s.at(2500);  // the first one leaves; the second now holds the first place
    EXPECT_EQ(s.layer().cards().size(), 1u);
    s.timers.advance(180);
    EXPECT_NEAR(s.overlay("second")->offset.y(), 0.2, 1e-9);
    EXPECT_NEAR(s.overlay("first")->offset.y(), 0.1, 1e-9) << "untouched";
    EXPECT_NEAR(s.overlay("first")->offset.x(), 0.1, 1e-9);

    Stage t;
    t.load({textClip("a", 0, 2000, "alpha"), textClip("b", 0, 9000, "beta")});
    // Both titles start at the same place, so b is moved down to 0.6. The box of a ends at 0.1 +
    // 0.3 = 0.4, and the click below then hits a and not the title above it.
    t.project.moveOverlayLive("b", {0.1, 0.6});
    t.at(1000);
    VideoOverlayCard* a = t.card("a");
    QTest::mouseClick(a, Qt::LeftButton, {}, a->boxToWidget({250, 75}));
    ASSERT_TRUE(a->editing());
    settle();
    QTest::keyClicks(a->editor(), "!");
    // The clip a ends at 2000, so its card disappears with the editor still open. The typed
    // character must be committed to a, and the transaction must be closed.
    t.at(2500);
    settle();
    const QString aText = t.overlay("a")->text->content;
    // Checks only that the character is there, because where the click put the caret depends on
    // the font.
    EXPECT_TRUE(aText.contains("!")) << aText.toStdString();
    EXPECT_EQ(t.overlay("b")->text->content, "beta");
    EXPECT_FALSE(t.project.hasOpenTransaction());
}

TEST(StageOverlayLayer, AMoveJustBeforeTheWindowClosesIsSaved) {
    Stage s;
    s.load({placed(overlayClip("g", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.2})});
    s.at(1000);
    VideoOverlayCard* card = s.card("g");
    Stage::drag(card, card->boxToWidget({50, 50}), card->boxToWidget({150, 50}));
    s.timers.advance(50);
    // Only 50 of the 180 ms have passed, and the timers are not advanced again. Closing the
    // workspace must therefore deliver the waiting move and save by itself.
    s.state->dispose();
    // The save arrives through the event loop, so the loop waits for it, with a limit so that a
    // missing save fails the test instead of hanging it.
    for (int i = 0; i < 50 && s.saves.empty(); ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(s.saves.empty());
    const auto& clips = s.saves.back().timeline.overlayClips;
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_NEAR(clips[0].offset.x(), 0.2, 1e-9);
}

TEST(StageOverlayLayer, CursorNamesAreSentOncePerChangeAndFailuresOnlyLogged) {
    Stage s;
    FakeHostChannel host(&s.messenger, "kestrovan/cursor");
    // The bridge is shared by the whole process and remembers the last name it sent. A name left
    // over from another test would suppress the first one here.
    MacCursorBridge::instance().reset();
    s.load({placed(overlayClip("a", 0, 0, 10000, "airspeed"), {0.1, 0.1}, {0.2, 0.2}),
            placed(overlayClip("b", 1, 0, 10000, "altitude"), {0.5, 0.1}, {0.2, 0.2})});
    s.at(0);
    settle();
    // Discards whatever loading and the first layout sent, so the list below starts with the
    // pointer's first move.
    host.calls.clear();
    VideoOverlayCard* a = s.card("a");
    VideoOverlayCard* b = s.card("b");
    // Three moves over the same card must send one "move" between them, because the cursor's name
    // does not change.
    QTest::mouseMove(a, a->boxToWidget({60, 60}));
    QTest::mouseMove(a, a->boxToWidget({70, 60}));
    QTest::mouseMove(a, a->boxToWidget({80, 60}));
    // Onto the bottom-right handle (controls show while hovered and nothing is selected), and back.
    QTest::mouseMove(a, a->handleRect(OverlayResizeHandle::bottomRight).center().toPoint());
    QTest::mouseMove(a, a->boxToWidget({60, 60}));
    QTest::mouseMove(b, b->boxToWidget({60, 60}));
    QTest::mouseMove(b, b->boxToWidget({61, 60}));
    settle();
    // Turns each "set" call into its cursor name and keeps other methods by their own name, so
    // leaving card a appears as "reset" before the "move" for card b.
    QStringList sent;
    for (const MethodCall& call : host.calls)
        sent << (call.method == "set" ? call.arguments.toMap().value("cursor").toString() : call.method);
    EXPECT_EQ(sent, QStringList({"move", "resizeUpLeftDownRight", "move", "reset", "move"}));
    for (int i = 1; i < sent.size(); ++i) EXPECT_NE(sent[i], sent[i - 1]) << "never the same name twice in a row";
    // A failing host is only logged; the bridge forgets the name all the same.
    host.answer("reset", MethodResult::error("broken", "no cursor"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    settle();
    EXPECT_EQ(host.methods().last(), "reset");
    // The remembered name must be cleared even though the host refused. If it stayed, entering a
    // card again would count as no change and send nothing.
    EXPECT_FALSE(MacCursorBridge::instance().lastName());
}

TEST(StageOverlayLayer, DropGhostDrawsOnlyCatalogueIds) {
    Stage s;
    s.load({});
    s.state->dropPreview.setValue(OverlayDropPreview{"airspeed", {0.1, 0.2}, {0.2, 0.1}});
    OverlayDropGhost* ghost = s.layers->dropGhost();
    EXPECT_TRUE(ghost->isVisible());
    // Uses the same layout as the cards: left 32 + 100 = 132, top 32 + 100 = 132, and the gauge's
    // 200 x 50 px squared to 200 x 200. Unlike a card's widget, the ghost has no 8 px margin.
    EXPECT_EQ(ghost->geometry(), QRect(132, 132, 200, 200));
    // The ghost appears under the pointer while something is being dragged, so it must let the
    // mouse events through to the widgets below.
    EXPECT_TRUE(ghost->testAttribute(Qt::WA_TransparentForMouseEvents));
    s.state->dropPreview.setValue(OverlayDropPreview{"nope", {0.1, 0.2}, {0.2, 0.1}});
    EXPECT_FALSE(ghost->isVisible());
}

// ---- Crop editor

struct CropStage : Stage {
    // The clip has to be at the playhead with a crop frame before the editor is opened for it, and
    // the final settle lets the handles be created and laid out. The tests can then use them
    // straight away.
    CropStage() {
        VideoClip clip = videoClip("c", 0, 0, 10000);
        clip.framing = ClipFraming{ClipFrameMode::crop, FractionRect{0.2, 0.2, 0.5, 0.5}};
        load({}, {clip});
        project.setPlayheadMs(1000);
        at(1000);
        state->setCropEditorClipId(QString("c"));
        settle();
    }
    // Reads the crop stored in the project. During a gesture the preview in the workspace state
    // can differ from it.
    FractionRect crop() { return project.videoClipById("c")->framing.cropRect; }
};

TEST(CropEditor, DraggingTheRightHandleIsOneUndoStepAndAnUnchangedReleaseNone) {
    CropStage s;
    StageFramingTools& tools = s.layers->framingTools();
    ASSERT_TRUE(tools.cropEditingShown());
    CropHandleTarget* right = s.layers->cropHandle(CropResizeHandle::right);
    ASSERT_TRUE(right->isVisible());
    const FractionRect before = s.crop();
    const size_t undo = s.project.undoStack().size();
    const QPoint centre = right->rect().center();
    QTest::mousePress(right, Qt::LeftButton, {}, centre);
    for (int i = 1; i <= 4; ++i) {
        // Built by hand so that each move states that the left button is held. The moves go 25 px
        // further left each time, and the release below is at the last of these points, 100 px
        // from the press.
        QMouseEvent move(QEvent::MouseMove, centre + QPoint(-25 * i, 0), right->mapToGlobal(centre + QPoint(-25 * i, 0)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(right, &move);
    }
    ASSERT_TRUE(s.state->cropPreview.value());
    // The picture keeps the crop from before the drag and only the edit rectangle shrinks. If the
    // picture were rescaled on the way, the handle would move away from the pointer.
    EXPECT_EQ(tools.shownCropRect(), before) << "the picture stands still during a handle drag";
    EXPECT_LT(tools.editRect().width(), 1000) << "the edit rectangle follows the handle";
    settle();
    s.host->grab().save(screenshotPathInStageOverlays("5-crop-editor-handle-drag"));
    QTest::mouseRelease(right, Qt::LeftButton, {}, centre + QPoint(-100, 0));
    EXPECT_LT(s.crop().width, before.width);
    EXPECT_EQ(s.project.undoStack().size(), undo + 1);
    EXPECT_FALSE(s.state->cropPreview.value());
    s.project.undo();
    EXPECT_EQ(s.crop(), before);

    // A release without change makes no undo entry.
    const size_t undo2 = s.project.undoStack().size();
    tools.handleDragStart(CropResizeHandle::left);
    tools.handleDragUpdate(CropResizeHandle::left, {0, 0});
    tools.handleDragEnd();
    EXPECT_EQ(s.project.undoStack().size(), undo2);
    EXPECT_FALSE(s.project.hasOpenTransaction());
}

TEST(CropEditor, PinchAndPanAndCommitWhilePlaying) {
    CropStage s;
    StageFramingTools& tools = s.layers->framingTools();
    const FractionRect before = s.crop();
    tools.pinchStart({500, 250});
    tools.pinchUpdate({500, 250}, 2);
    ASSERT_TRUE(s.state->cropPreview.value());
    const FractionRect pinched = s.state->cropPreview.value()->rect;
    EXPECT_NEAR(pinched.width, before.width / 2, 1e-9);
    EXPECT_NEAR(pinched.left + pinched.width / 2, before.left + before.width / 2, 1e-9);
    // Playback starts in the middle of the gesture, so the end of the pinch falls under the rule
    // that saving waits for the stop.
    s.project.setPlaying(true);
    const size_t undo = s.project.undoStack().size();
    const int revision = s.project.editRevision.value();
    tools.pinchEnd();
    EXPECT_EQ(s.project.undoStack().size(), undo + 1) << "the undo step at once";
    EXPECT_EQ(s.project.editRevision.value(), revision) << "nothing saved while playing";
    // The preview stays until the edit is finally committed, which happens 700 ms after playback
    // stops; the checks below see it cleared then.
    EXPECT_TRUE(s.state->cropPreview.value()) << "the new crop is shown meanwhile";
    s.timers.advance(2100);
    EXPECT_EQ(s.project.editRevision.value(), revision);
    s.project.setPlaying(false);
    s.timers.advance(700);
    EXPECT_GT(s.project.editRevision.value(), revision);
    settle();
    EXPECT_FALSE(s.state->cropPreview.value());

    // A one-finger pan through the pinch target.
    CropPinchTarget* target = s.layers->pinchTarget();
    ASSERT_TRUE(target->isVisible());
    const FractionRect beforePan = s.crop();
    Stage::drag(target, QPoint(500, 250), QPoint(400, 250));
    EXPECT_NEAR(s.crop().width, beforePan.width, 1e-9);
    // Dragging the picture to the left brings more of its right side into view, so the crop's left
    // edge increases while its size stays the same.
    EXPECT_GT(s.crop().left, beforePan.left) << "the picture follows the pointer";
}

TEST(CropEditor, AClipRemovedMidGestureCancelsItsTransaction) {
    CropStage s;
    StageFramingTools& tools = s.layers->framingTools();
    tools.handleDragStart(CropResizeHandle::right);
    tools.handleDragUpdate(CropResizeHandle::right, {-50, 0});
    ASSERT_TRUE(s.project.hasOpenTransaction());
    // Puts the preview on a clip id that the project does not hold, as if the clip had disappeared
    // during the drag. There is nothing to write the crop to, so the commit must at least close
    // the transaction opened by the drag's start.
    s.state->cropPreview.setValue(CropPreview{"gone", FractionRect{0.1, 0.1, 0.3, 0.3}});
    tools.commitCrop(QString("gone"));
    EXPECT_FALSE(s.project.hasOpenTransaction());
}

// ---- 360 gestures

struct SphericalStage : Stage {
    SphericalStage() {
        Project p;
        p.projectId = "project";
        MediaAsset asset = mediaAsset("pano", 3840, 1920, 60000);
        asset.filePath = support.filePath("pano.mp4");
        // Creates the file at the asset's path, so the project refers to a file that exists.
        touchMediaFile(asset.filePath);
        // An asset counts as 360 footage when this info is present, even with default contents;
        // the stage then offers reframing.
        asset.spherical = SphericalAssetInfo{};
        p.assets = {asset};
        p.timeline.videoClips = {videoClip("s", 0, 0, 10000, 0, "pano")};
        project.loadProject(p);
        project.setPlayheadMs(2000);
        at(2000);
    }
    // Dereferences the lookup without a check, which holds as long as a test does not remove clip
    // "s". The reference points into the project, so take it anew after each edit.
    const VideoClip& clip() { return *project.videoClipById("s"); }
};

TEST(ReframeGestures, ADragWritesAKeyframeAtThePlayheadInOneStepAndScrollsAreStepsOfTheirOwn) {
    SphericalStage s;
    StageFramingTools& tools = s.layers->framingTools();
    const size_t undo = s.project.undoStack().size();
    tools.reframeStart();
    ASSERT_TRUE(s.state->dragOverride());
    tools.reframeUpdate({100, 0}, 1, false);
    EXPECT_NEAR(s.state->dragOverride()->viewport.yawDeg, -20, 1e-9);
    // The distance is the total since the start of the gesture, not a step. Switching to roll with
    // the same 100 px sets the yaw back to 0, and switching back gives -20 again, not -40.
    tools.reframeUpdate({100, 0}, 1, true);
    EXPECT_NEAR(s.state->dragOverride()->viewport.rollDeg, 20, 1e-9);
    EXPECT_NEAR(s.state->dragOverride()->viewport.yawDeg, 0, 1e-9);
    tools.reframeUpdate({100, 0}, 1, false);
    tools.reframeEnd();
    EXPECT_FALSE(s.state->dragOverride());
    EXPECT_EQ(s.project.undoStack().size(), undo + 1);
    const std::optional<ReframeKeyframe> key = s.project.currentReframeKeyframe(s.clip());
    ASSERT_TRUE(key);
    // The clip starts at 0 on the timeline and at 0 in its source, so the playhead's 2000 ms is
    // also the source time of the keyframe.
    EXPECT_NEAR(key->sourceTimeMs, 2000, 1e-9);
    EXPECT_NEAR(key->viewport.yawDeg, -20, 1e-9);

    // A second drag changes that keyframe in place.
    tools.reframeStart();
    tools.reframeUpdate({-50, 0}, 1, false);
    tools.reframeEnd();
    // The second drag starts from the stored -20 and adds 10 for the 50 px to the left. A gesture
    // that started from the clip's default view would give 10.
    EXPECT_NEAR(s.project.currentReframeKeyframe(s.clip())->viewport.yawDeg, -10, 1e-9);

    const double fov = s.project.currentReframeKeyframe(s.clip())->viewport.fovDeg;
    const size_t beforeScroll = s.project.undoStack().size();
    tools.reframeScroll(10);
    tools.reframeScroll(10);
    // Each scroll of 10 widens the field of view by half a degree, so two of them add 1.0.
    EXPECT_NEAR(s.project.currentReframeKeyframe(s.clip())->viewport.fovDeg, fov + 1.0, 1e-9);
    EXPECT_EQ(s.project.undoStack().size(), beforeScroll + 2) << "each scroll one undo step";
}

// ---- Canvas-shape bar

TEST(CanvasShapeBar, MenuChoiceClipGroupAndReset) {
    Stage s;
    VideoClip clip = videoClip("c", 0, 0, 10000);
    clip.framing = ClipFraming{ClipFrameMode::fit, FractionRect{}};
    s.load({}, {clip});
    s.project.setPlayheadMs(500);
    CanvasShapeBar bar(*s.state);
    bar.show();
    settle();
    EXPECT_EQ(bar.clipCaption(), "CLIP FRAME");
    EXPECT_TRUE(bar.clipButton("Show full clip")->isChecked());
    // In fit mode there is no crop to tighten, so the button stays disabled until the crop mode is
    // chosen further down.
    EXPECT_FALSE(bar.clipButton("Crop tighter")->isEnabled());

    // The menu: Original, Custom (disabled), divider, six, divider, four.
    QMenu* menu = bar.presetMenu();
    QStringList entries;
    for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QString("--") : a->text());
    EXPECT_EQ(entries, QStringList({"Original", "Custom", "--", "16:9", "4:3", "2.35:1", "21:9", "2:1", "1.85:1", "--", "9:16",
                                    "3:4", "4:5", "1:1"}));
    EXPECT_FALSE(menu->actions()[1]->isEnabled());
    QTest::mouseClick(bar.presetButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(menu->isVisible());
    QAction* vertical = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "9:16") vertical = a;
    ASSERT_NE(vertical, nullptr);
    // The menu entries are widget actions that draw their own row with a shape glyph. The static
    // cast relies on this, and the separators are already ruled out by the search for the text.
    auto* item = static_cast<QWidgetAction*>(vertical)->defaultWidget();
    ASSERT_NE(item, nullptr);
    const AspectGlyph* glyph = item->findChild<AspectGlyph*>();
    // A 9:16 outline 28 px high is 15.75 px wide, which rounds to 16.
    EXPECT_EQ(glyph->outlineSize(), QSize(16, 28));
    s.host->grab();
    menu->grab().save(screenshotPathInStageOverlays("6-canvas-menu"));
    // Triggers the action directly instead of clicking in the popup, so the choice does not depend
    // on where the menu was placed on the screen.
    vertical->trigger();
    const ProjectCanvas canvas = s.project.effectiveCanvas();
    EXPECT_EQ(canvas.aspectWidth, 9);
    EXPECT_EQ(canvas.aspectHeight, 16);
    EXPECT_EQ(canvas.presetId, "vertical");
    settle();
    EXPECT_TRUE(bar.presetButton()->text().endsWith("9:16"));
    // Counted after the menu's choice has taken effect, so choosing the same preset again must
    // leave this number unchanged.
    const size_t undo = s.project.undoStack().size();
    CanvasShapeActions(*s.state).choosePreset("vertical");
    EXPECT_EQ(s.project.undoStack().size(), undo) << "the preset in force records nothing";

    // Crop opens the crop editor and the reframe panel; tighter zooms by 0.88.
    QTest::mouseClick(bar.clipButton("crop"), Qt::LeftButton);
    EXPECT_EQ(s.project.videoClipById("c")->framing.mode, ClipFrameMode::crop);
    EXPECT_EQ(s.state->cropEditorClipId(), QString("c"));
    EXPECT_EQ(s.studio.rightPanel(), QString("insta360"));
    settle();
    EXPECT_EQ(bar.clipButton("crop")->toolTip(), "Close crop controls");
    const FractionRect before = s.project.videoClipById("c")->framing.cropRect;
    QTest::mouseClick(bar.clipButton("Crop tighter"), Qt::LeftButton);
    const FractionRect after = s.project.videoClipById("c")->framing.cropRect;
    EXPECT_LT(after.width, before.width);
    bar.grab().save(screenshotPathInStageOverlays("7-canvas-shape-bar"));

    // Reset shows the persistent bar whose Undo undoes.
    QTest::mouseClick(bar.clipButton("reset"), Qt::LeftButton);
    MessageBar* message = MessageBar::current(s.host.get());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Framing reset.");
    EXPECT_TRUE(message->persistent());
    // Keeps the rectangle as it is right after the reset. The message's button must then change
    // it, which shows that the button really undoes the reset.
    const FractionRect reset = s.project.videoClipById("c")->framing.cropRect;
    message->actionButton()->click();
    EXPECT_NE(s.project.videoClipById("c")->framing.cropRect, reset);

    // Without a clip at the playhead every clip button is disabled and none selected.
    s.project.setPlayheadMs(50000);
    bar.rebuild();
    EXPECT_EQ(bar.clipCaption(), "CLIP FRAME");
    for (const QString& name : {"Show full clip", "crop", "Show more source", "Crop tighter", "reset"}) {
        EXPECT_FALSE(bar.clipButton(name)->isEnabled()) << name.toStdString();
        EXPECT_FALSE(bar.clipButton(name)->isChecked()) << name.toStdString();
    }
}

}  // namespace

// A seek while paused moves only the playhead; the clip group still follows the clip under it.
TEST(CanvasShapeBar, TheClipGroupFollowsASeekWhilePaused) {
    Stage s;
    Project p;
    p.projectId = "mixed";
    MediaAsset flat = mediaAsset("flat", 1920, 1080, 60000);
    MediaAsset pano = mediaAsset("pano", 3840, 1920, 60000);
    pano.spherical = SphericalAssetInfo{};
    for (MediaAsset* a : {&flat, &pano}) {
        a->filePath = s.support.filePath(a->assetId + ".mp4");
        touchMediaFile(a->filePath);
    }
    p.assets = {flat, pano};
    p.timeline.videoClips = {videoClip("f", 0, 0, 10000, 0, "flat"), videoClip("v", 10000, 0, 10000, 0, "pano")};
    s.project.loadProject(p);
    s.project.setPlayheadMs(500);
    CanvasShapeBar bar(*s.state);
    bar.show();
    settle();
    ASSERT_EQ(bar.clipCaption(), "CLIP FRAME");
    // isHidden reports the button's own state, whereas isVisible would also be false whenever a
    // parent widget is not on screen.
    EXPECT_TRUE(bar.clipButton("reframe")->isHidden());

    struct Seek {
        double ms;
        const char* caption;
        bool reframeShown;
    };
    // The order goes between two points in one clip, back to the other clip and past the end at
    // 30000, where the group falls back to the plain frame. The last seek lands exactly on 10000,
    // which belongs to the clip that starts there.
    for (const Seek& seek : {Seek{15000, "CLIP REFRAME", true}, Seek{12000, "CLIP REFRAME", true}, Seek{3000, "CLIP FRAME", false},
                             Seek{30000, "CLIP FRAME", false}, Seek{10000, "CLIP REFRAME", true}}) {
        // The event loop is not run between the seek and the checks, so the bar has to follow the
        // playhead at once.
        s.project.setPlayheadMs(seek.ms);  // as the ruler's seek does: no change announced
        EXPECT_EQ(bar.clipCaption(), seek.caption) << seek.ms;
        EXPECT_EQ(!bar.clipButton("reframe")->isHidden(), seek.reframeShown) << seek.ms;
        EXPECT_EQ(bar.clipButton("Show full clip")->isHidden(), seek.reframeShown) << seek.ms;
    }
}
