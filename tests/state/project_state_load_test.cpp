/*
 * Checks that a project survives being saved, read back and replaced, with the state's own values
 * as the evidence. Most tests build a project or timeline, hand it to a fresh harness, and then
 * read the state back. Loading is more than a copy: it clamps the zoom, trims history, separates
 * overlapping clips and derives a canvas, so several tests load deliberately irregular data. The
 * overlap repair is also called directly on bare timelines.
 */
#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::ProjectStateHarness;
using testkit::videoClip;

// Goes through dumped text, not just a JSON object, so values must survive printing and parsing as
// well.
Project roundTrip(const Project& p) { return Project::fromJson(nlohmann::ordered_json::parse(p.toJson().dump())); }

// An unknown id gives -1, which cannot pass for a real track such as 0.
int trackOf(const Timeline& t, const QString& id) {
    for (const auto& c : t.videoClips)
        if (c.clipId == id) return c.trackIndex;
    return -1;
}

TEST(ProjectStateLoad, SavedProjectLoadsBackTheSame) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 3000), videoClip("b", 3000, 0, 2000)}, {overlayClip("o", 0, 100, 900)});
    h.state.setTimelineZoom(0.5);
    h.state.setCanvasAspect(4, 3, "classic");
    // Deleting and then undoing leaves a redo entry, which the comparison of redoStack()[0] below
    // depends on.
    h.state.deleteVideoClip("a");
    h.state.undo();
    const Project saved = h.state.toProject(AviationOverlaySettings::defaults());
    EXPECT_EQ(saved.schemaVersion, 7);

    ProjectStateHarness other;
    // Taken before loading: a load notifies once but must not count as an edit.
    const int revision = other.state.editRevision.value();
    other.state.loadProject(roundTrip(saved));
    EXPECT_EQ(other.notifications, 1);
    EXPECT_EQ(other.state.editRevision.value(), revision);
    EXPECT_EQ(other.state.projectId(), h.state.projectId());
    EXPECT_EQ(other.state.timeline().toJson(), h.state.timeline().toJson());
    EXPECT_EQ(other.state.canvas()->toJson(), h.state.canvas()->toJson());
    EXPECT_DOUBLE_EQ(other.state.timelinePxPerMs(), 0.5);
    // The sizes must match before the entries are compared by index.
    ASSERT_EQ(other.state.undoStack().size(), h.state.undoStack().size());
    ASSERT_EQ(other.state.redoStack().size(), h.state.redoStack().size());
    for (size_t i = 0; i < h.state.undoStack().size(); ++i)
        EXPECT_EQ(other.state.undoStack()[i].fingerprint(), h.state.undoStack()[i].fingerprint());
    EXPECT_EQ(other.state.redoStack()[0].fingerprint(), h.state.redoStack()[0].fingerprint());
    EXPECT_EQ(other.state.toProject(AviationOverlaySettings::defaults()).toJson().dump(), saved.toJson().dump());
}

TEST(ProjectStateLoad, ZoomIsClampedAndRemembered) {
    ProjectStateHarness h;
    // A project without a zoom loads at 0.04 and counts as not set; 5 is cut to 2.0 and counts as
    // set.
    Project p;
    h.state.loadProject(p);
    EXPECT_DOUBLE_EQ(h.state.timelinePxPerMs(), 0.04);
    EXPECT_FALSE(h.state.timelineZoomSet());
    p.timelinePxPerMs = 5;
    h.state.loadProject(p);
    EXPECT_DOUBLE_EQ(h.state.timelinePxPerMs(), 2.0);
    EXPECT_TRUE(h.state.timelineZoomSet());
    h.state.resetToNewProject();
    EXPECT_EQ(h.state.toProject(AviationOverlaySettings::defaults()).timelinePxPerMs, 0.04);
}

TEST(ProjectStateLoad, OnlyTheLast100SavedSnapshotsAreKept) {
    Project p;
    for (int i = 0; i < 150; ++i) {
        // The playhead serves as a serial number. Of 0 to 149 the oldest fifty go, leaving 50 at
        // the front and 149 at the back.
        ProjectEditSnapshotData d;
        d.playheadMs = i;
        p.editHistory.undoStack.push_back(d);
    }
    ProjectStateHarness h;
    h.state.loadProject(p);
    ASSERT_EQ(h.state.undoStack().size(), 100u);
    EXPECT_DOUBLE_EQ(h.state.undoStack().front().playheadMs, 50);
    EXPECT_DOUBLE_EQ(h.state.undoStack().back().playheadMs, 149);
}

TEST(ProjectStateLoad, OverlappingClipsMoveUpATrack) {
    Timeline t;
    // "second" overlaps "first" from 500 to 1000 and moves to track 1. "up" shifts to 2 although
    // its 0 to 100 would not collide there. "touch" starts after "first" has ended and stays.
    t.videoClips = {videoClip("first", 0, 0, 1000), videoClip("second", 500, 0, 1000), videoClip("up", 0, 0, 100, 1),
                    videoClip("touch", 1500, 0, 100)};
    ASSERT_TRUE(repairOverlappingVideoClips(t));
    EXPECT_EQ(trackOf(t, "first"), 0);
    EXPECT_EQ(trackOf(t, "second"), 1);
    EXPECT_EQ(trackOf(t, "up"), 2);
    EXPECT_EQ(trackOf(t, "touch"), 0);

    Timeline same;
    // With equal starts, "a", listed first, is the one that moves up.
    same.videoClips = {videoClip("a", 0, 0, 1000), videoClip("b", 0, 0, 1000)};
    ASSERT_TRUE(repairOverlappingVideoClips(same));
    EXPECT_EQ(trackOf(same, "b"), 0);
    EXPECT_EQ(trackOf(same, "a"), 1);

    Timeline clean;
    // An end at 1000 meeting a start at 1000 is no overlap, so nothing is repaired and the result
    // is false.
    clean.videoClips = {videoClip("a", 0, 0, 1000), videoClip("b", 1000, 0, 1000)};
    EXPECT_FALSE(repairOverlappingVideoClips(clean));
}

TEST(ProjectStateLoad, LoadingRepairsAndDerivesACanvas) {
    ProjectStateHarness h;
    Project p;
    p.assets = {mediaAsset("asset", 1280, 720)};
    // The project has no canvas, so its width must come from the 1280 asset. The repair of "b"
    // leaves no undo step.
    p.timeline.videoClips = {videoClip("a", 0, 0, 1000), videoClip("b", 500, 0, 1000)};
    h.state.loadProject(p);
    EXPECT_EQ(trackOf(h.state.timeline(), "b"), 1);
    ASSERT_TRUE(h.state.canvas().has_value());
    EXPECT_EQ(h.state.canvas()->referenceWidth, 1280);
    EXPECT_TRUE(h.state.undoStack().empty());
}

TEST(ProjectStateLoad, ThumbnailComesFromTheFirstClipInTimelineOrder) {
    ProjectStateHarness h;
    auto early = mediaAsset("early");
    early.thumbnailPath = "/thumbs/early.jpg";
    auto late = mediaAsset("late");
    late.thumbnailPath = "/thumbs/late.jpg";
    auto none = mediaAsset("none");
    Timeline t;
    // By start time the order is y, z, x. The asset of y has no thumbnail, so z supplies it, not
    // x, which is listed first.
    t.videoClips = {videoClip("x", 2000, 0, 1000, 0, "early"), videoClip("y", 0, 0, 1000, 0, "none"),
                    videoClip("z", 1000, 0, 1000, 0, "late")};
    h.load({early, late, none}, t);
    EXPECT_EQ(h.state.projectThumbnailPath(), QString("/thumbs/late.jpg"));
}

TEST(ProjectStateLoad, NewProjectStartsClean) {
    ProjectStateHarness h;
    // The overlay sits on track 3 so that the reset has extra rows to drop back to one.
    h.loadClips({videoClip("a", 0, 0, 1000)}, {overlayClip("o", 3, 0, 100)});
    h.state.setTimelineZoom(1);
    h.state.setPlayheadMs(500);
    h.state.deleteVideoClip("a");
    const QString oldId = h.state.projectId();
    h.state.resetToNewProject();
    EXPECT_NE(h.state.projectId(), oldId);
    EXPECT_EQ(h.state.projectName(), "Untitled Project");
    EXPECT_TRUE(h.state.assets().empty());
    EXPECT_FALSE(h.state.canUndo());
    EXPECT_DOUBLE_EQ(h.state.timelinePxPerMs(), 0.04);
    EXPECT_FALSE(h.state.timelineZoomSet());
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 0);
    EXPECT_EQ(h.state.timeline().overlayTrackCount, 1);
    EXPECT_EQ(h.telemetry.resets, 1);
    EXPECT_FALSE(h.state.canvas().has_value());
}

}  // namespace
}  // namespace kestrovan
