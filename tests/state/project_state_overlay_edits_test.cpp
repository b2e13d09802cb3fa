/*
 * Exercises overlay clips from creation to removal through the project state: default lengths,
 * places and sizes, row choice, trims, moves, stopwatch markers, text styles and AI title
 * previews. Each test loads a small timeline into a harness, makes edits, then reads the stored
 * clip again, since the stored row can differ from the one asked for. The harness also counts
 * notifications and collects analytics events, while the edit revision and undo stack show whether
 * a change was committed. Live moves, range previews and AI previews must leave those two alone
 * until a commit.
 */
#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/models/overlay_placement.h"
#include "app/models/text_creation_presets.h"
#include "app/overlays/text_overlay_box.h"
#include "app/overlays/text_overlay_painter.h"
#include "tests/support/project_state_harness.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::ProjectStateHarness;
using testkit::videoClip;

// Throws for an unknown id, so a lost clip fails the test at once. The result is a reference:
// fetch it again after an edit instead of keeping it.
const OverlayClip& overlay(const ProjectState& s, const QString& id) {
    for (const auto& c : s.timeline().overlayClips)
        if (c.clipId == id) return c;
    throw std::runtime_error("no overlay");
}

// A content end of 0 means a timeline with no video clip at all, although the asset is still there
// with a last argument of at least 1. Overlays then have no content end to stop at.
void loadContent(ProjectStateHarness& h, double contentEndMs, std::vector<OverlayClip> overlays = {},
                 std::optional<ProjectCanvas> canvas = std::nullopt) {
    Timeline t;
    if (contentEndMs > 0) t.videoClips = {videoClip("v", 0, 0, contentEndMs)};
    t.overlayClips = std::move(overlays);
    h.load({mediaAsset("asset", 1920, 1080, std::max(contentEndMs, 1.0))}, t, canvas);
}

ProjectCanvas canvas(int w, int h, const QString& preset) {
    ProjectCanvas c;
    c.aspectWidth = w;
    c.aspectHeight = h;
    c.presetId = preset;
    return c;
}

TEST(ProjectStateOverlayEdits, DefaultLengthsFollowTheContent) {
    // The default length is a quarter of the content, held between 60,000 and 300,000 ms, and then
    // cut at the content's end. So 400,000 gives 100,000; 2,000,000 would give 500,000 but is
    // capped; 30,000 is raised to 60,000 and then cut to 30,000. Without content the 60,000
    // stands.
    struct Case {
        double contentEndMs;
        double expectedEndMs;
    } cases[] = {{0, 60000}, {400000, 100000}, {2000000, 300000}, {30000, 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentEndMs);
        ProjectStateHarness h;
        loadContent(h, c.contentEndMs);
        const auto clip = h.state.addOverlayClip("speed", std::nullopt, 0, 0);
        EXPECT_DOUBLE_EQ(clip.timelineStartMs, 0);
        EXPECT_DOUBLE_EQ(clip.timelineEndMs, c.expectedEndMs);
        EXPECT_EQ(clip.surface, OverlaySurface::video);
        EXPECT_TRUE(clip.telemetryPolicy.isAutomatic());
    }
    ProjectStateHarness h;
    loadContent(h, 90000);
    // A stopwatch runs to the end of the content: from 10,000 to 90,000, where the common rule
    // would have stopped it at 70,000.
    const auto stopwatch = h.state.addOverlayClip("stopwatch", std::nullopt, 0, 10000);
    EXPECT_DOUBLE_EQ(stopwatch.timelineEndMs, 90000);
    ASSERT_TRUE(stopwatch.stopwatch.has_value());
    EXPECT_EQ(*stopwatch.stopwatch, StopwatchOverlayData::defaults());
}

TEST(ProjectStateOverlayEdits, TooShortRequestsGetUsableLengths) {
    ProjectStateHarness h;
    loadContent(h, 0);
    // A span of 30 ms is dropped in favour of the default length, whereas the 300 ms text below is
    // only stretched to 1,000.
    const auto gauge = h.state.addOverlayClip("speed", std::nullopt, 0, 1000, {.timelineEndMs = 1030});
    EXPECT_DOUBLE_EQ(gauge.timelineEndMs - gauge.timelineStartMs, 60000);
    const auto text = h.state.addOverlayClip("textOverlay", TextOverlayData{}, 1, 1000, {.timelineEndMs = 1300});
    EXPECT_DOUBLE_EQ(text.timelineEndMs - text.timelineStartMs, 1000);
}

TEST(ProjectStateOverlayEdits, PreferFreeTrackTakesTheFirstRowFreeOverTheSpan) {
    ProjectStateHarness h;
    loadContent(h, 0);
    EXPECT_EQ(h.state.firstFreeOverlayRow(0, 5000), 0);
    ProjectStateHarness busy;
    loadContent(busy, 0, {overlayClip("a", 0, 0, 6000), overlayClip("b", 1, 4000, 9000), overlayClip("c", 2, 5000, 6000)});
    EXPECT_EQ(busy.state.firstFreeOverlayRow(1000, 5000), 2);  // c only touches the span
    // Row 0 is asked for, but "a" covers it and "b" starts at 4,000 on row 1, so the clip lands on
    // row 2 without changing its start.
    const auto clip = busy.state.addOverlayClip("speed", std::nullopt, 0, 1000, {.preferFreeTrack = true, .timelineEndMs = 5000});
    EXPECT_EQ(overlay(busy.state, clip.clipId).trackIndex, 2);
    EXPECT_DOUBLE_EQ(overlay(busy.state, clip.clipId).timelineStartMs, 1000);
    // From 0 to 10,000 all three rows are in use, so the answer is the index just past the last
    // one.
    EXPECT_EQ(busy.state.firstFreeOverlayRow(0, 10000), 3);
}

TEST(ProjectStateOverlayEdits, AnAddedClipLandsAtItsTimeOnAFreeRowNeverPastTheVideo) {
    // A 17.6 s video with a stopwatch over its last 3.6 s on row 0.
    struct Case {
        // Row, start and end are the request; the expected values are what is stored. Without an
        // end, the default span runs to 17,600 and so meets the stopwatch at 14,000, which sends
        // the title starting at 1,000 up a row. The gauge ending at 9,000 stays clear of it and
        // keeps row 0. Starting at 20,000, beyond the video, there is nothing to cut the 60,000 ms
        // default, giving 80,000.
        const char* name;
        QString overlayId;
        std::optional<TextOverlayData> text;
        int row;
        double atMs;
        std::optional<double> endMs;
        int expectedRow;
        double expectedStartMs, expectedEndMs;
    } cases[] = {
        {"a title over the stopwatch goes up a row", "textOverlay", std::nullopt, 0, 1000, std::nullopt, 1, 1000, 17600},
        {"a saved design dropped where the stopwatch sits", "textOverlay", TextOverlayData{}, 0, 14500, std::nullopt, 1, 14500, 17600},
        {"a gauge on the free row above stays there", "speed", std::nullopt, 1, 2000, std::nullopt, 1, 2000, 17600},
        {"a clip that fits before the stopwatch stays on its row", "speed", std::nullopt, 0, 2000, 9000, 0, 2000, 9000},
        {"a stopwatch runs to the video's end", "stopwatch", std::nullopt, 0, 5000, std::nullopt, 1, 5000, 17600},
        {"past the video's end, on purpose", "speed", std::nullopt, 0, 20000, std::nullopt, 0, 20000, 80000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectStateHarness h;
        OverlayClip stopwatch = overlayClip("watch", 0, 14000, 17600);
        stopwatch.overlayId = "stopwatch";
        loadContent(h, 17600, {stopwatch});
        const auto clip = h.state.addOverlayClip(c.overlayId, c.text, c.row, c.atMs, {.timelineEndMs = c.endMs});
        const OverlayClip& placed = overlay(h.state, clip.clipId);
        EXPECT_EQ(placed.trackIndex, c.expectedRow);
        EXPECT_DOUBLE_EQ(placed.timelineStartMs, c.expectedStartMs);
        EXPECT_DOUBLE_EQ(placed.timelineEndMs, c.expectedEndMs);
        // The clip already there must not be pushed aside to make room.
        EXPECT_DOUBLE_EQ(overlay(h.state, "watch").timelineStartMs, 14000);
        // The case that starts past the video is left out because it lengthens the timeline on
        // purpose.
        if (c.atMs < 17600) EXPECT_DOUBLE_EQ(h.state.timeline().endMs(), 17600);
    }
    // A hidden row free over the span is passed over: the clip would vanish from the picture.
    ProjectStateHarness h;
    // The new clip spans 5,000 to 17,600: row 0 is taken from 14,000, and row 1 is free but
    // hidden, so row 2 is used.
    loadContent(h, 17600, {overlayClip("watch", 0, 14000, 17600), overlayClip("hidden", 1, 0, 2000)});
    h.state.toggleOverlayRowHidden(1);
    const auto clip = h.state.addOverlayClip("speed", std::nullopt, 0, 5000);
    EXPECT_EQ(overlay(h.state, clip.clipId).trackIndex, 2);
    EXPECT_DOUBLE_EQ(overlay(h.state, clip.clipId).timelineStartMs, 5000);
}

TEST(ProjectStateOverlayEdits, StopwatchDefaultsWinOverTheCallersDefaults) {
    // The stopwatch box is square in pixels, so its height share depends on the canvas: 0.18 x
    // 16/9 = 0.32 in landscape and 0.34 x 9/16 = 0.19125 in portrait.
    struct Case {
        ProjectCanvas canvas;
        double width, height;
    } cases[] = {{canvas(16, 9, "landscape"), 0.18, 0.32}, {canvas(9, 16, "vertical"), 0.34, 0.19125}};
    for (const auto& c : cases) {
        ProjectStateHarness h;
        loadContent(h, 10000, {}, c.canvas);
        // The offset and size passed here are replaced by the stopwatch's own, while the gauge
        // added below keeps the offset it was given.
        const auto clip = h.state.addOverlayClip("stopwatch", std::nullopt, 0, 0, {.offset = {0.08, 0.08}, .size = {0.24, 0.24}});
        EXPECT_DOUBLE_EQ(clip.offset.x(), 0.06);
        EXPECT_DOUBLE_EQ(clip.offset.y(), 0.2);
        EXPECT_NEAR(clip.size.width(), c.width, 1e-12);
        EXPECT_NEAR(clip.size.height(), c.height, 1e-12);
        const auto placed = h.state.addOverlayClip("speed", std::nullopt, 1, 0, {.offset = {0.3, 0.4}});
        EXPECT_DOUBLE_EQ(placed.offset.x(), 0.3);
        EXPECT_DOUBLE_EQ(placed.size.width(), 0.24);
    }
}

TEST(ProjectStateOverlayEdits, TextClipsStartWithTheirOwnPlaceSizeAndContent) {
    ProjectStateHarness h;
    loadContent(h, 10000);
    // The same 0.08 and 0.24 values as in the stopwatch test give way to the text's own place and
    // size. The call further down, with other values, shows that a real choice is kept.
    const auto text = h.state.addOverlayClip("textOverlay", std::nullopt, 0, 0, {.offset = {0.08, 0.08}, .size = {0.24, 0.24}});
    EXPECT_EQ(text.offset, QPointF(0.25, 0.72));
    EXPECT_EQ(text.size, QSizeF(0.5, 0.18));
    ASSERT_TRUE(text.text);
    EXPECT_FALSE(text.stopwatch);
    // A kind with no starting size of its own gives an empty result.
    EXPECT_FALSE(h.state.newOverlayClipSize(QStringLiteral("airspeed")));
    // A place the caller chose stays.
    const auto placed = h.state.addOverlayClip("textOverlay", std::nullopt, 1, 0, {.offset = {0.3, 0.4}, .size = {0.2, 0.1}});
    EXPECT_EQ(placed.offset, QPointF(0.3, 0.4));
    EXPECT_EQ(placed.size, QSizeF(0.2, 0.1));
}

TEST(ProjectStateOverlayEdits, SwitchingToAndFromTheStripResizes) {
    ProjectStateHarness h;
    OverlayClip compact = overlayClip("w", 0, 0, 5000, "stopwatch");
    compact.stopwatch = StopwatchOverlayData::defaults();
    compact.size = {0.18, 0.32};
    // Already a strip, and so narrow that switching it back has to run into the smallest width.
    OverlayClip strip = overlayClip("s", 1, 0, 5000, "stopwatch");
    strip.stopwatch = StopwatchOverlayData::defaults().copyWith({.design = StopwatchDesign::strip});
    strip.size = {0.06, 0.02};
    loadContent(h, 10000, {compact, strip}, canvas(16, 9, "landscape"));

    // Becoming a strip widens the clip by half, 0.18 to 0.27. The height follows from a 2.6 to 1
    // shape in pixels: 0.27 x 16/9 / 2.6, about 0.185.
    h.state.updateStopwatch("w", compact.stopwatch->copyWith({.design = StopwatchDesign::strip}), "design");
    EXPECT_NEAR(overlay(h.state, "w").size.width(), 0.27, 1e-12);
    EXPECT_NEAR(overlay(h.state, "w").size.height(), 0.27 * (16.0 / 9.0) / 2.6, 1e-12);
    // The expected width is 0.08, not the 0.04 that undoing the factor of 1.5 would give. The
    // height follows from the square shape, 0.08 x 16/9, about 0.142.
    h.state.updateStopwatch("s", StopwatchOverlayData::defaults(), "design");
    EXPECT_NEAR(overlay(h.state, "s").size.width(), 0.08, 1e-12);
    EXPECT_NEAR(overlay(h.state, "s").size.height(), 0.08 * 16.0 / 9.0, 1e-12);

    ASSERT_EQ(h.analytics.events.size(), 2);
    const auto props = h.analytics.events[0].properties;
    EXPECT_EQ(props.value("overlay_id").toString(), "stopwatch");
    EXPECT_EQ(props.value("overlay_category").toString(), "carTrack");
    EXPECT_EQ(props.value("setting").toString(), "design");
    EXPECT_EQ(props.value("value").toString(), "strip");

    // The same content again changes nothing; a non-stopwatch clip is never touched.
    h.notifications = 0;
    h.state.updateStopwatch("s", StopwatchOverlayData::defaults(), "design");
    h.state.updateStopwatch("missing", StopwatchOverlayData::defaults(), "clear");
    EXPECT_EQ(h.notifications, 0);
    // For a design change the event's value is the design's name; for the background it is the
    // setting's name, not the 0.5.
    h.state.updateStopwatch("w", overlay(h.state, "w").stopwatch->copyWith({.backgroundOpacity = 0.5}), "background");
    EXPECT_EQ(h.analytics.events.last().properties.value("value").toString(), "background");
}

TEST(ProjectStateOverlayEdits, NewTextOverlaysStartFromTheLastStyle) {
    ProjectStateHarness h;
    loadContent(h, 0);
    // Asks for row 3 on an empty timeline. The event reports the row asked for, while the stored
    // clip ends up on row 0.
    const auto fresh = h.state.addOverlayClip("textOverlay", std::nullopt, 3, 0);
    EXPECT_EQ(fresh.text, defaultTextOverlay());
    EXPECT_EQ(fresh.text->presetId, "clean");
    EXPECT_DOUBLE_EQ(fresh.offset.x(), 0.25);
    EXPECT_DOUBLE_EQ(fresh.size.height(), 0.18);
    ASSERT_EQ(h.analytics.events.size(), 1);
    EXPECT_EQ(h.analytics.events[0].properties.value("track_index").toInt(), 3);
    EXPECT_EQ(overlay(h.state, fresh.clipId).trackIndex, 0);  // rows are renumbered densely

    TextOverlayData styled = *fresh.text;
    styled.content = "Summit";
    styled.style.fillColor = 0xFFFF0000;
    // Updating a text also remembers it, words included, as the last style. The next new clip
    // takes over the red fill but starts with the placeholder words, so "Summit" is not repeated.
    h.state.updateTextOverlay(fresh.clipId, styled);
    EXPECT_EQ(h.state.lastTextOverlayStyle(), styled);
    const auto next = h.state.addOverlayClip("textOverlay", std::nullopt, 1, 0);
    EXPECT_EQ(next.text->content, "Your text");
    EXPECT_EQ(next.text->style.fillColor, 0xFFFF0000);

    TextOverlayData given;
    given.content = "Given";
    given.creationPresetId = "neon";
    // Text handed in is used as it is, not merged with the last style. Its creation preset id
    // leads to an event of its own, which is the last one sent.
    const auto explicitText = h.state.addOverlayClip("textOverlay", given, 2, 0);
    EXPECT_EQ(explicitText.text->content, "Given");
    EXPECT_EQ(h.analytics.names().last(), "text_creation_preset_added");
    EXPECT_EQ(h.analytics.events.last().properties.value("preset_id").toString(), "neon");
}

TEST(ProjectStateOverlayEdits, TrimsKeepTextReadableAndStopwatchMarkersInPlace) {
    ProjectStateHarness h;
    OverlayClip text = overlayClip("t", 0, 0, 3000, "textOverlay");
    text.text = TextOverlayData{};
    OverlayClip next = overlayClip("n", 0, 3500, 6000);
    OverlayClip stopwatch = overlayClip("w", 1, 1000, 9000, "stopwatch");
    // Marker times count from the clip's start: 3,000 here is 4,000 on the timeline.
    stopwatch.stopwatch = StopwatchOverlayData::defaults().withMarkerAt(StopwatchAction::start, 3000);
    loadContent(h, 0, {text, next, stopwatch});

    // A text clip does not shrink below 1,000 ms, so an end of 500 becomes 1,000.
    h.state.setOverlayClipRange("t", std::nullopt, 500);
    EXPECT_DOUBLE_EQ(overlay(h.state, "t").timelineEndMs, 1000);
    // The whole request is refused, leaving both ends as they were, instead of moving the start
    // part of the way.
    h.state.setOverlayClipRange("t", 3000, std::nullopt);  // 1,000 ms from 3,000 would overrun "n"
    EXPECT_DOUBLE_EQ(overlay(h.state, "t").timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(overlay(h.state, "t").timelineEndMs, 1000);
    h.state.setOverlayClipRange("t", std::nullopt, 9000);  // stops at the neighbour
    EXPECT_DOUBLE_EQ(overlay(h.state, "t").timelineEndMs, 3500);

    // The start moves by 2,000, so the marker goes from 3,000 to 1,000 and still falls on 4,000 of
    // the timeline.
    h.state.setOverlayClipRange("w", 3000, std::nullopt);
    EXPECT_DOUBLE_EQ(overlay(h.state, "w").timelineStartMs, 3000);
    EXPECT_DOUBLE_EQ(overlay(h.state, "w").stopwatch->markers[0].timeMs, 1000);

    const int revision = h.state.editRevision.value();
    // Setting the range the clip already has must not count as an edit.
    h.state.setOverlayClipRange("w", 3000, 9000);
    EXPECT_EQ(h.state.editRevision.value(), revision);
}

TEST(ProjectStateOverlayEdits, MovesLandOnTheNearestFreeStart) {
    ProjectStateHarness h;
    loadContent(h, 0, {overlayClip("a", 0, 0, 2000), overlayClip("b", 0, 5000, 8000), overlayClip("c", 1, 0, 1000)});
    // "c" is 1,000 ms long. At 1,500 it would overlap "a", so it lands at 2,000, where the gap
    // before "b" has room for it.
    EXPECT_DOUBLE_EQ(h.state.overlayLandingStartMs("c", 0, 1500), 2000);
    // An unknown id still gets an answer, and a negative start is raised to 0.
    EXPECT_DOUBLE_EQ(h.state.overlayLandingStartMs("missing", 0, -20), 0);
    h.state.moveOverlayClip("c", 1500, 0);
    EXPECT_EQ(overlay(h.state, "c").trackIndex, 0);
    EXPECT_DOUBLE_EQ(overlay(h.state, "c").timelineStartMs, 2000);
    // "c" was alone on row 1, so moving it away removes that row.
    EXPECT_EQ(h.state.timeline().overlayTrackCount, 1);
    // Row 4 is asked for, but rows leave no gaps, so the clip ends on row 1 and the count is 2.
    h.state.moveOverlayClip("c", std::nullopt, 4);
    EXPECT_EQ(overlay(h.state, "c").trackIndex, 1);
    EXPECT_EQ(h.state.timeline().overlayTrackCount, 2);
}

TEST(ProjectStateOverlayEdits, RemovalsUnhideEmptiedRowsAndClearTheSelection) {
    ProjectStateHarness h;
    // "b" and "c" share row 1 and the kind "speed", so the row can be emptied in two steps: one by
    // id, one by kind.
    loadContent(h, 0, {overlayClip("a", 0, 0, 2000), overlayClip("b", 1, 0, 2000, "speed"), overlayClip("c", 1, 3000, 4000, "speed")});
    h.state.toggleOverlayRowHidden(1);
    EXPECT_FALSE(h.state.isOverlayRowVisible(1));
    h.state.selectOverlayClip(QString("b"));
    h.state.removeOverlayClip("b");
    EXPECT_FALSE(h.state.isOverlayRowVisible(1));  // "c" still uses the row
    EXPECT_FALSE(h.state.selectedOverlayClipId().has_value());
    // With "c" gone nothing uses row 1, and its hidden mark goes too. Otherwise a clip put there
    // later would start out invisible.
    h.state.removeOverlayClipsOf("speed");
    EXPECT_TRUE(h.state.isOverlayRowVisible(1));
    EXPECT_EQ(h.state.timeline().overlayClips.size(), 1u);
    // One undo brings back both "c" and the hidden mark, so the two belong to the same step.
    h.state.undo();
    EXPECT_EQ(h.state.timeline().overlayClips.size(), 2u);
    EXPECT_FALSE(h.state.isOverlayRowVisible(1));
}

TEST(ProjectStateOverlayEdits, MarkersNeedThePlayheadOnTheClipEndsIncluded) {
    ProjectStateHarness h;
    OverlayClip clip = overlayClip("w", 0, 1000, 5000, "stopwatch");
    clip.stopwatch = StopwatchOverlayData::defaults();
    loadContent(h, 10000, {clip});
    // The playhead is exactly on the clip's end, which still counts. The marker is stored from the
    // clip's start: 5,000 - 1,000 = 4,000.
    h.state.setPlayheadMs(5000);
    h.state.addStopwatchMarker("w", StopwatchAction::stop);
    ASSERT_EQ(overlay(h.state, "w").stopwatch->markers.size(), 1u);
    EXPECT_DOUBLE_EQ(overlay(h.state, "w").stopwatch->markers[0].timeMs, 4000);
    EXPECT_EQ(h.analytics.events.last().properties.value("setting").toString(), "stop");
    // 1,000 ms past the end the call does nothing, so the marker count stays at one.
    h.state.setPlayheadMs(6000);
    h.state.addStopwatchMarker("w", StopwatchAction::start);
    EXPECT_EQ(overlay(h.state, "w").stopwatch->markers.size(), 1u);
}

TEST(ProjectStateOverlayEdits, LiveMovesStayQuietUntilCommitted) {
    ProjectStateHarness h;
    loadContent(h, 10000, {overlayClip("a", 0, 0, 2000)});
    const auto segments = h.state.resolver().videoSegments();
    // Kept to show that the live move leaves the revision alone and the commit raises it by
    // exactly one.
    const int revision = h.state.editRevision.value();
    h.state.moveOverlayLive("a", {0.4, 0.5}, QSizeF(0.3, 0.3));
    EXPECT_DOUBLE_EQ(overlay(h.state, "a").offset.x(), 0.4);
    EXPECT_DOUBLE_EQ(overlay(h.state, "a").size.width(), 0.3);
    EXPECT_EQ(h.state.resolver().videoSegments().size(), segments.size());
    // The resolver must see the new place at once even though nothing has been notified; its
    // number of video segments stays the same.
    EXPECT_DOUBLE_EQ(h.state.resolver().timeline().overlayClips[0].offset.x(), 0.4);
    EXPECT_EQ(h.notifications, 0);
    EXPECT_EQ(h.state.editRevision.value(), revision);
    EXPECT_FALSE(h.state.canUndo());
    // Takes no clip id or position: the live move has already written them, and this call
    // announces and counts the change.
    h.state.commitOverlayChange();
    EXPECT_EQ(h.notifications, 1);
    EXPECT_EQ(h.state.editRevision.value(), revision + 1);
}

// The first and last columns of a title's box that hold ink, drawn as the stage and the export draw
// it on a 1920 x 1080 frame; (-1, -1) for none.
std::pair<int, int> titleInkColumns(const OverlayClip& clip) {
    // The box is stored as shares of the frame, so it is scaled and rounded to whole pixels. The
    // caller's right edge check rounds the same way.
    const QSize pixels(qRound(clip.size.width() * 1920), qRound(clip.size.height() * 1080));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Without clearing it, leftover alpha could be taken for
    // ink.
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    TextOverlayPainter(*clip.text, {2500, 5000}, 1080).paint(canvas, QSizeF(pixels));
    // Drawing has to be finished before the pixels are read.
    canvas.end();
    // Columns are scanned from left to right: the first with ink is kept, while the last is
    // overwritten by each later one. One inked pixel settles a column, and a blank image leaves
    // both at -1.
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) > 0) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// A saved AI title made longer keeps showing its whole text: its box grows around its centre, in
// the project (so in the saved file and the export) and on the stage alike; one undo takes both back.
TEST(ProjectStateOverlayEdits, ALongerAiTitleGrowsItsBoxAroundItsCentre) {
    TextOverlayData design;
    design.content = "ALPHA COAST";
    design.style = design.style.copyWith({.fontFamily = "anton", .fontSizeFrac = 0.1, .fontWeightIndex = 700});
    // Even an empty animation object marks the title as an AI one; the classic copy below differs
    // by having none.
    design.aiAnim = std::make_shared<const TextAiAnim>();
    OverlayClip ai = overlayClip("ai", 0, 0, 5000, "textOverlay");
    ai.text = design;
    ai.size = textOverlayBoxFitting(design, {0.12, 0.1}, 16.0 / 9.0);
    // The offset is the top left corner, so half the size is taken off to put the centre at (0.5,
    // 0.3).
    ai.offset = QPointF(0.5, 0.3) - QPointF(ai.size.width(), ai.size.height()) / 2;
    OverlayClip classic = overlayClip("classic", 1, 0, 5000, "textOverlay");
    TextOverlayData plain = design;
    plain.aiAnim.reset();
    classic.text = plain;
    classic.size = {0.3, 0.2};
    classic.offset = {0.1, 0.7};
    ProjectStateHarness h;
    loadContent(h, 10000, {ai, classic});
    // A first column above 0 also rules out the -1 of a blank image.
    ASSERT_GT(titleInkColumns(overlay(h.state, "ai")).first, 0) << "the saved title shows whole";

    TextOverlayData longer = design;
    longer.content = "ALPHA COAST ROAD TRIP - DAY ONE";
    h.state.updateTextOverlay("ai", longer);
    const OverlayClip& grown = overlay(h.state, "ai");
    EXPECT_EQ(grown.text->content, longer.content);
    EXPECT_GT(grown.size.width(), ai.size.width());
    const auto [first, last] = titleInkColumns(grown);
    // A blank column on each side shows that the box does not cut the text.
    EXPECT_GT(first, 0) << "not cut at the left";
    EXPECT_LT(last, qRound(grown.size.width() * 1920) - 1) << "not cut at the right";
    EXPECT_NEAR(grown.offset.x() + grown.size.width() / 2, 0.5, 1e-9) << "grown around its centre";
    EXPECT_NEAR(grown.offset.y() + grown.size.height() / 2, 0.3, 1e-9);

    TextOverlayData classicLonger = plain;
    classicLonger.content = longer.content;
    h.state.updateTextOverlay("classic", classicLonger);
    EXPECT_EQ(overlay(h.state, "classic").size, QSizeF(0.3, 0.2)) << "a classic title wraps in its own box";

    // The first undo takes back the classic title's edit, the second the AI title's, restoring
    // words, size and offset together.
    h.state.undo();
    h.state.undo();
    EXPECT_EQ(overlay(h.state, "ai").text->content, "ALPHA COAST");
    EXPECT_EQ(overlay(h.state, "ai").size, ai.size);
    EXPECT_EQ(overlay(h.state, "ai").offset, ai.offset);
}

TEST(ProjectStateOverlayEdits, RangePreviewsComeAndGo) {
    ProjectStateHarness h;
    loadContent(h, 0, {overlayClip("a", 0, 1000, 2000)});
    h.state.previewOverlayClipRange("a", 1000, 3000);
    // The preview is held apart from the timeline: it ends at 3,000 while the committed clip still
    // ends at 2,000.
    ASSERT_TRUE(h.state.overlayPreviewClips().has_value());
    EXPECT_DOUBLE_EQ((*h.state.overlayPreviewClips())[0].timelineEndMs, 3000);
    EXPECT_DOUBLE_EQ(overlay(h.state, "a").timelineEndMs, 2000);
    const int revision = h.state.overlayPreviewRevision.value();
    h.state.previewOverlayClipRange("a", 1000, 3000.2);  // within half a millisecond
    EXPECT_EQ(h.state.overlayPreviewRevision.value(), revision);
    h.state.previewOverlayClipRange("a", 1000.2, 2000);  // back on the committed range
    EXPECT_FALSE(h.state.overlayPreviewClips().has_value());
    // Starts a fresh preview, since the one before has just ended by itself and clearing needs
    // something to remove.
    h.state.previewOverlayClipRange("a", 0, 500);
    h.state.clearOverlayClipRangePreview();
    EXPECT_FALSE(h.state.overlayPreviewClips().has_value());
}

TEST(ProjectStateOverlayEdits, DataRangeChangesCommitOnce) {
    ProjectStateHarness h;
    loadContent(h, 0, {overlayClip("a", 0, 0, 2000)});
    // The clip already uses this range, so no undo step is made. Only the change to the full
    // recording makes one.
    h.state.setOverlayClipDataRange("a", OverlayDataRange::overlaySpan);
    EXPECT_FALSE(h.state.canUndo());
    h.state.setOverlayClipDataRange("a", OverlayDataRange::fullRecording);
    EXPECT_EQ(overlay(h.state, "a").dataRange, OverlayDataRange::fullRecording);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
}

TextOverlayData aiText(int inMs, int outMs) {
    TextOverlayData t;
    t.content = "AI";
    TextAiAnim anim;
    // The animation is filled in as a local copy first, because the text holds it as a shared
    // const object that cannot be changed afterwards.
    anim.inPhase.durationMs = inMs;
    anim.outPhase.durationMs = outMs;
    t.aiAnim = std::make_shared<const TextAiAnim>(anim);
    return t;
}

TEST(ProjectStateOverlayEdits, AiPreviewsAreNeverSavedOrRecordedUntilCommitted) {
    ProjectStateHarness h;
    loadContent(h, 60000, {overlayClip("a", 0, 0, 60000)});
    // The length is the two phases plus 2,000 ms: 700 + 800 + 2,000 = 3,500. Ending at 62,500
    // would pass the content's end, so the start becomes 60,000 - 3,500. Row 0 is full, which puts
    // the preview on row 1.
    const auto preview = h.state.showAiTextPreview(aiText(700, 800), "draft", 59000);
    EXPECT_DOUBLE_EQ(preview.timelineEndMs - preview.timelineStartMs, 3500);
    EXPECT_DOUBLE_EQ(preview.timelineStartMs, 56500);  // pulled back inside the content
    EXPECT_EQ(overlay(h.state, preview.clipId).trackIndex, 1);
    EXPECT_EQ(h.state.selectedOverlayClipId(), preview.clipId);
    EXPECT_TRUE(h.state.isPreviewOverlay(preview.clipId));
    EXPECT_FALSE(h.state.canUndo());
    EXPECT_EQ(h.state.editRevision.value(), 0);
    // The saved project holds only "a", although the timeline also has the preview at this point.
    EXPECT_EQ(h.state.toProject(AviationOverlaySettings{}).timeline.overlayClips.size(), 1u);
    EXPECT_TRUE(h.analytics.events.isEmpty());

    TextOverlayData classic;
    classic.animations.inAnim.durationMs = 300;
    classic.animations.outAnim.durationMs = 400;
    // Without an AI animation the length comes from the in and out animations: 300 + 400 + 2,000 =
    // 2,700.
    const auto second = h.state.showAiTextPreview(classic, "draft2", 0);
    EXPECT_DOUBLE_EQ(second.timelineEndMs - second.timelineStartMs, 2700);
    EXPECT_EQ(h.state.timeline().overlayClips.size(), 2u);  // the first preview went away
    EXPECT_EQ(h.state.previewDraftId(), "draft2");

    // Removing a preview discards the draft and its id, with no step to undo.
    h.state.removeOverlayClip(second.clipId);
    EXPECT_FALSE(h.state.canUndo());
    EXPECT_FALSE(h.state.previewDraftId().has_value());
}

// A draft's preview clip and a title from the text panel start in a box that fits their text, placed
// inside the frame; a preset's placement is only grown where its text needs more.
TEST(ProjectStateOverlayEdits, TitlesStartInABoxThatFitsTheirTextInsideTheFrame) {
    ProjectStateHarness h;
    loadContent(h, 60000);
    TextOverlayData coast = aiText(700, 800);
    coast.content = QStringLiteral("Coast Loop Day One");
    coast.style = coast.style.copyWith({.fontFamily = "anton", .fontSizeFrac = 0.12});
    const auto preview = h.state.showAiTextPreview(coast, "draft", 1000);
    // No preset size is passed, so the text alone decides, down to the smallest size for this
    // kind.
    const QSizeF fitted = h.state.newTextOverlayClipSize(coast, std::nullopt);
    EXPECT_EQ(preview.size, fitted);
    EXPECT_EQ(fitted, textOverlayBoxFitting(coast, minOverlaySizeOnVideo(QStringLiteral("textOverlay")), 16.0 / 9.0));
    EXPECT_GT(fitted.width(), 0.5) << "wider than the kind's own box, which cut this text";
    // The kind's own box starts at 0.25 and is 0.5 wide, which puts its centre at 0.5.
    EXPECT_NEAR(preview.offset.x() + fitted.width() / 2, 0.5, 1e-9) << "centred where the kind's box is";
    EXPECT_GE(preview.offset.y(), 0);
    EXPECT_LE(preview.offset.y() + fitted.height(), 1 + 1e-9);

    // A refined draft keeps a box that shows it whole, about the same centre.
    const TextOverlayData bigger = coast.copyWith({.style = coast.style.copyWith({.fontSizeFrac = 0.16})});
    h.state.updateAiTextPreview(bigger);
    const OverlayClip& refined = overlay(h.state, preview.clipId);
    EXPECT_EQ(refined.size, h.state.newTextOverlayClipSize(bigger, std::nullopt));
    EXPECT_GT(refined.size.width(), fitted.width());
    EXPECT_NEAR(refined.offset.x() + refined.size.width() / 2, 0.5, 1e-9);

    // On a portrait canvas the same text needs a wider share of the frame.
    ProjectStateHarness portrait;
    loadContent(portrait, 60000, {}, canvas(9, 16, "vertical"));
    EXPECT_GT(portrait.state.newTextOverlayClipSize(coast, std::nullopt).width(), fitted.width());
    const TextCreationPreset& simple = textCreationPresets().front();
    // This preset's text already fits its placement, so the size comes back unchanged.
    EXPECT_EQ(h.state.newTextOverlayClipSize(simple.data, simple.placement.size), simple.placement.size);

    // Any new clip asked for by an edge is moved in whole.
    const auto corner = h.state.addOverlayClip("speed", std::nullopt, 2, 0, {.offset = {0.95, -0.05}, .size = {0.2, 0.2}});
    EXPECT_EQ(corner.offset, QPointF(0.8, 0));
}

TEST(ProjectStateOverlayEdits, ACommittedPreviewIsOneUndoStep) {
    ProjectStateHarness h;
    loadContent(h, 60000);
    const auto preview = h.state.showAiTextPreview(aiText(500, 500), "draft", 1000);
    h.state.updateAiTextPreview(aiText(500, 600));
    EXPECT_EQ(overlay(h.state, preview.clipId).text->aiAnim->outPhase.durationMs, 600);
    // The id is not that of the draft on show, so the call is ignored and the clip remains a
    // preview.
    h.state.commitAiTextPreview("other", TextOverlayData{});
    EXPECT_TRUE(h.state.isPreviewOverlay(preview.clipId));

    TextOverlayData saved;
    saved.sourceAiMediaId = "media-7";
    // The media id is taken over from the saved text, but the words stay those of the preview:
    // "AI", not the empty default content.
    h.state.commitAiTextPreview("draft", saved);
    EXPECT_FALSE(h.state.isPreviewOverlay(preview.clipId));
    EXPECT_EQ(overlay(h.state, preview.clipId).text->sourceAiMediaId, "media-7");
    EXPECT_EQ(overlay(h.state, preview.clipId).text->content, "AI");
    // Showing and refining the draft did not count as edits; the commit is the first.
    EXPECT_EQ(h.state.editRevision.value(), 1);
    ASSERT_EQ(h.analytics.events.size(), 1);
    EXPECT_EQ(h.analytics.events[0].properties.value("source").toString(), "ai_studio_preview");
    EXPECT_EQ(h.analytics.events[0].properties.value("overlay_id").toString(), "textOverlay");
    ASSERT_EQ(h.state.undoStack().size(), 1u);
    // The step goes back to before the draft was shown, so undo removes the clip instead of
    // turning it into a preview again.
    h.state.undo();
    EXPECT_TRUE(h.state.timeline().overlayClips.empty());
}

}  // namespace
}  // namespace kestrovan
