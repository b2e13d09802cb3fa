/*
 * Drives edits through a ProjectStateHarness and checks what the state has made of them once they
 * are committed. A timeline handed to applyTimeline comes back with its overlay rows renumbered,
 * overlapping overlays moved apart and row policies folded into clips. The static steps, such as
 * resolveOverlayOverlaps and pruneTransitions, are also called directly on local data, where their
 * bool result tells whether they changed something. The later tests watch the side effects
 * instead: undo steps, edit and view revisions, the harness's two notification counters, and which
 * workspace owns the installed callbacks.
 */
#include "app/state/project_state.h"

#include "app/util/background_task.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::overlayClip;
using testkit::ProjectStateHarness;
using testkit::videoClip;

// The clip ids are optional because a fade has one side: the fadeIn cases below name just the
// incoming clip and the fadeOut case just the outgoing one, while a dissolve or wipe names both.
TimelineTransition transition(const QString& id, TimelineTransitionKind kind, std::optional<QString> out,
                              std::optional<QString> in) {
    TimelineTransition t;
    t.transitionId = id;
    t.kind = kind;
    t.outgoingClipId = std::move(out);
    t.incomingClipId = std::move(in);
    return t;
}

// Rows 0, 2 and 5 close up to 0, 1 and 2, so the count of 7 shrinks to 3. The hidden set holds row
// numbers and has to be remapped in the same step: row 5 carried clip "c" and becomes row 2, while
// row 4 held no clip and drops out of the set.
TEST(ProjectStateCommit, OverlayRowsAreRenumberedAndHiddenRowsFollow) {
    ProjectStateHarness h;
    ProjectStateTestAccess::setHiddenOverlayTracks(h.state, {4, 5});
    Timeline t;
    t.overlayClips = {overlayClip("a", 0, 0, 100), overlayClip("b", 2, 0, 100), overlayClip("c", 5, 0, 100)};
    t.overlayTrackCount = 7;
    h.state.applyTimeline(t);
    const auto& clips = h.state.timeline().overlayClips;
    EXPECT_EQ(clips[0].trackIndex, 0);
    EXPECT_EQ(clips[1].trackIndex, 1);
    EXPECT_EQ(clips[2].trackIndex, 2);
    EXPECT_EQ(h.state.timeline().overlayTrackCount, 3);
    EXPECT_EQ(h.state.hiddenOverlayTracks(), (std::set<int>{2}));
}

// The second clip starts at 500 while the first runs to 1000, so it is pushed to 1000 and keeps
// its length of 1000 ms, ending at 2000. The policy stored for row 0 moves into the clips and the
// row map is left empty.
TEST(ProjectStateCommit, OverlappingOverlaysMoveApartAndPoliciesFoldIntoClips) {
    ProjectStateHarness h;
    Timeline t;
    t.overlayClips = {overlayClip("first", 0, 0, 1000), overlayClip("second", 0, 500, 1500)};
    t.overlayTelemetryPolicies.insert(0, OverlayTelemetryPolicy::preferred(OverlayTelemetrySourceKind::gpsAsset, "g1"));
    h.state.applyTimeline(t);
    const auto& clips = h.state.timeline().overlayClips;
    EXPECT_DOUBLE_EQ(clips[0].timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(clips[1].timelineStartMs, 1000);
    EXPECT_DOUBLE_EQ(clips[1].timelineEndMs, 2000);
    EXPECT_TRUE(h.state.timeline().overlayTelemetryPolicies.isEmpty());
    // Looking at the second clip shows that the row's policy reaches beyond the first clip of the
    // row.
    EXPECT_EQ(clips[1].telemetryPolicy.preferredSourceId, QString("g1"));
}

TEST(ProjectStateCommit, OverlapIsFoundInAnyOrderAndAmongOddLengths) {
    struct Case {
        const char* name;
        std::vector<OverlayClip> clips;
        // The expected return value, true when the function had to move something.
        bool overlap;
    };
    // Spans that merely touch, with one ending at 1000 where the other starts, do not overlap. The
    // long clip is listed last, so comparing neighbours in list order would miss that 3000 to 3100
    // lies inside 0 to 5000. An empty or reversed span counts when it lies inside another clip,
    // but not when it is empty and sits exactly at the other's start. A start that is not a number
    // is left alone.
    const std::vector<Case> cases = {
        {"touching", {overlayClip("a", 0, 1000, 2000), overlayClip("b", 0, 0, 1000)}, false},
        {"other rows", {overlayClip("a", 1, 0, 1000), overlayClip("b", 0, 500, 1500)}, false},
        {"inside a long one, listed first",
         {overlayClip("c", 0, 3000, 3100), overlayClip("b", 0, 1500, 1600), overlayClip("a", 0, 0, 5000)}, true},
        {"same start", {overlayClip("a", 0, 0, 10), overlayClip("b", 0, 0, 2000)}, true},
        {"zero length inside", {overlayClip("a", 0, 0, 1000), overlayClip("b", 0, 500, 500)}, true},
        {"zero length at a start", {overlayClip("a", 0, 0, 1000), overlayClip("b", 0, 0, 0)}, false},
        {"reversed inside", {overlayClip("a", 0, 0, 1000), overlayClip("b", 0, 600, 400)}, true},
        {"not a number", {overlayClip("a", 0, 0, 1000), overlayClip("b", 0, std::nan(""), 500)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function edits the vector in place, so it works on a copy and c.clips stays as the
        // reference for the comparison below.
        auto clips = c.clips;
        EXPECT_EQ(ProjectState::resolveOverlayOverlaps(clips), c.overlap);
        if (!c.overlap) EXPECT_EQ(Timeline{.overlayClips = clips}.toJson(), Timeline{.overlayClips = c.clips}.toJson());
    }
}

// Clip "x" takes 400 to 600. A clip of 100 ms wanted at 450 could go to 300 or to 600, both 150 ms
// away, and the earlier one wins. With no length it fits where it was asked, a negative wish is
// raised to 0, and a clip already in the row does not block itself.
TEST(ProjectStateCommit, NearestFreeOverlayStart) {
    const std::vector<OverlayClip> row{overlayClip("x", 0, 400, 600)};
    EXPECT_DOUBLE_EQ(ProjectState::nearestFreeOverlayStartMs("new", 0, 100, 450, row), 300);
    EXPECT_DOUBLE_EQ(ProjectState::nearestFreeOverlayStartMs("new", 0, 0, 450, row), 450);
    EXPECT_DOUBLE_EQ(ProjectState::nearestFreeOverlayStartMs("new", 0, 0, -20, row), 0);
    EXPECT_DOUBLE_EQ(ProjectState::nearestFreeOverlayStartMs("x", 0, 100, 450, row), 450);
}

// Two clips may be joined across a small gap: "a" ends at 1000 and "b" starts at 1000.5, so
// "touch" stays, while "b" ends at 2000.5 and "c" starts at 2001.1, so "apart" goes. The wipe
// falls because its clips are on different tracks, "gone" because no clip is called "zz", and
// "fade2" because "fade1" already gives the same clip a fade in.
TEST(ProjectStateCommit, TransitionsThatNoLongerApplyArePruned) {
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 1000), videoClip("b", 1000.5, 0, 1000), videoClip("c", 2001.1, 0, 1000),
                    videoClip("up", 1000, 0, 1000, 1)};
    t.transitions = {transition("fade1", TimelineTransitionKind::fadeIn, std::nullopt, "a"),
                     transition("fade2", TimelineTransitionKind::fadeIn, std::nullopt, "a"),
                     transition("touch", TimelineTransitionKind::crossDissolve, "a", "b"),
                     transition("apart", TimelineTransitionKind::crossDissolve, "b", "c"),
                     transition("tracks", TimelineTransitionKind::wipe, "a", "up"),
                     transition("gone", TimelineTransitionKind::fadeOut, "zz", std::nullopt)};
    EXPECT_TRUE(ProjectState::pruneTransitions(t));
    std::vector<QString> kept;
    for (const auto& x : t.transitions) kept.push_back(x.transitionId);
    EXPECT_EQ(kept, (std::vector<QString>{"fade1", "touch"}));
    // A second run finds nothing more to remove, so pruning settles in one pass.
    EXPECT_FALSE(ProjectState::pruneTransitions(t));
}

// A timeline already in order must pass through unchanged: rows 0 and 1 have no gap and match the
// count of 2, nothing overlaps, and the fade names an existing clip. A step that reported a change
// here would make untouched timelines look edited.
TEST(ProjectStateCommit, ANormalTimelineIsHandedBackByEveryStep) {
    ProjectStateHarness h;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 1000), videoClip("b", 1000, 0, 1000, 1)};
    t.overlayClips = {overlayClip("o", 0, 0, 100), overlayClip("p", 1, 0, 100)};
    t.overlayTrackCount = 2;
    t.transitions = {transition("f", TimelineTransitionKind::fadeIn, std::nullopt, "a")};
    EXPECT_FALSE(h.state.normalizeOverlayTracks(t));
    EXPECT_FALSE(ProjectState::resolveOverlayOverlaps(t.overlayClips));
    EXPECT_FALSE(ProjectState::pruneTransitions(t));
    EXPECT_EQ(h.state.normalizeTimeline(t).toJson(), t.toJson());
}

TEST(ProjectStateCommit, CommitRevalidatesSelectionsAndCountsTheEdit) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000), videoClip("b", 1000, 0, 1000)});
    h.state.selectVideoClip("b");
    // Read after loading and selecting, so the difference below measures the commit alone.
    const int revision = h.state.editRevision.value();
    // A copy, so removing "b" does not touch the state until applyTimeline. That one commit also
    // has to drop the selection, which would otherwise name a clip that is gone.
    Timeline t = h.state.timeline();
    t.videoClips.pop_back();
    h.state.applyTimeline(t);
    EXPECT_FALSE(h.state.selectedClipId().has_value());
    EXPECT_EQ(h.state.editRevision.value(), revision + 1);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
}

TEST(ProjectStateCommit, PlayheadScrubAndZoomSetters) {
    ProjectStateHarness h;
    // Negative positions are clamped to 0. Of this call and the move to 100, one counts as a
    // playhead notification and neither as a general one.
    h.state.setPlayheadMs(-5);
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 0);
    h.state.setPlayheadMs(100);
    EXPECT_EQ(h.notifications, 0);
    EXPECT_EQ(h.playheadNotifications, 1);
    h.state.setScrubPreviewMs(40);
    EXPECT_EQ(h.notifications, 1);
    // A move of 0.3 ms is too small to shift the playhead, which stays at 100 and sends no
    // playhead notification. The call still ends the scrub preview, and that is what raises the
    // general count to 2.
    h.state.setPlayheadMs(100.3);
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 100);
    EXPECT_FALSE(h.state.scrubPreviewMs().has_value());
    EXPECT_EQ(h.notifications, 2);
    EXPECT_EQ(h.playheadNotifications, 1);

    // This differs too little from the zoom in force to count, so neither the zoom flag nor the
    // view revision moves.
    h.state.setTimelineZoom(0.04 + 1e-7);
    EXPECT_FALSE(h.state.timelineZoomSet());
    EXPECT_EQ(h.state.viewRevision.value(), 0);
    // The zoom is held between 1e-9 and 2.0 pixels per millisecond, so asking for 5 gives 2.0 and
    // asking for 0 still leaves a positive scale. Both calls change the value, which makes the
    // view revision 2.
    h.state.setTimelineZoom(5);
    EXPECT_DOUBLE_EQ(h.state.timelinePxPerMs(), 2.0);
    EXPECT_TRUE(h.state.timelineZoomSet());
    h.state.setTimelineZoom(0);
    EXPECT_DOUBLE_EQ(h.state.timelinePxPerMs(), 1e-9);
    EXPECT_EQ(h.state.viewRevision.value(), 2);
}

// Source 200 to 1200 fills timeline 0 to 1000. The end itself still belongs to the clip and maps
// to 200 + 1000 = 1200, so a playhead parked there shows a picture; half a millisecond later there
// is no clip.
TEST(ProjectStateCommit, ActiveSampleAtTheVeryEndShowsTheLastFrame) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 200, 1200)});
    const auto atEnd = h.state.activeSampleAt(1000);
    ASSERT_NE(atEnd.clip, nullptr);
    EXPECT_EQ(atEnd.clip->clipId, "a");
    EXPECT_DOUBLE_EQ(atEnd.sourceTimeMs, 1200);
    EXPECT_EQ(h.state.activeSampleAt(1000.5).clip, nullptr);
}

// While a transaction is open the edit is applied and announced, but the undo stack and the edit
// revision stay as they were.
TEST(ProjectStateCommit, CommitInsideATransactionStillNotifies) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    h.state.beginEditTransaction();
    Timeline t = h.state.timeline();
    t.videoClips[0].sourceOutMs = 900;
    h.state.applyTimeline(t);
    EXPECT_TRUE(h.state.undoStack().empty());
    EXPECT_EQ(h.state.editRevision.value(), 0);
    EXPECT_EQ(h.notifications, 1);
}

// Before a workspace is bound the state has no callbacks to forward to, and these calls must still
// return tasks that can be run.
TEST(ProjectStateCommit, ForwardersWithEmptySlotsDoNothing) {
    ProjectStateHarness h;
    runInBackground(h.state.seekPreview(10), "Seeking");
    h.state.requestTimelinePreviewSeek(10);
    runInBackground(h.state.pausePreview(), "Pausing");
    runInBackground(h.state.togglePlayback(), "Playing");
    runInBackground(h.state.syncAudioPreview(), "Synchronising the audio");
    runInBackground(h.state.reloadProjectMedia(), "Reloading the media");
    runInBackground(h.state.reloadPreviewPlaylist(), "Reloading the playlist");
    runInBackground(h.state.addVideoPaths({"x.mp4"}), "Adding videos");
    runInBackground(h.state.addAudioPaths({"x.wav"}), "Adding audio");
    // From here the same call reaches the harness's workspace, and leaving out the argument asks
    // for a hard sync.
    h.bindWorkspace();
    runInBackground(h.state.syncAudioPreview(), "Synchronising the audio");
    EXPECT_EQ(h.workspace.lastAudioSyncHard, std::optional<bool>(true));
    EXPECT_EQ(h.notifications, 0);
}

TEST(ProjectStateCommit, WorkspaceOperationsBelongToWhoeverInstalledThem) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000), videoClip("b", 0, 1000, 1000)});
    h.bindWorkspace();
    // Its address serves as the owner token, so the value does not matter.
    const int otherOwner = 0;
    h.state.clearWorkspaceCallbacks(&otherOwner);  // not the installer: nothing is cleared
    runInBackground(h.state.seekPreview(5), "Seeking");
    EXPECT_EQ(h.seeks, 1);

    // A second workspace installs its own; the first one's disposal leaves them alone.
    int otherSeeks = 0;
    ProjectState::WorkspaceCallbacks other;
    other.seekTimelineMsCallback = [&otherSeeks](double) -> QCoro::Task<> {
        ++otherSeeks;
        co_return;
    };
    h.state.installWorkspaceCallbacks(std::move(other), &otherOwner);
    // The first owner's token no longer matches the installed callbacks, so the second workspace
    // keeps its seek. The counts below prove it: the other counter goes up and h.seeks stays at 1.
    h.state.clearWorkspaceCallbacks(&h.workspace);
    runInBackground(h.state.seekPreview(5), "Seeking");
    EXPECT_EQ(otherSeeks, 1);
    EXPECT_EQ(h.seeks, 1);

    // It installed no clip removal: the state deletes the clip itself.
    h.state.removeVideoClip("a");
    EXPECT_EQ(h.state.videoClipById("a"), nullptr);
    h.state.clearWorkspaceCallbacks(&otherOwner);
    EXPECT_FALSE(h.state.workspaceAttached());
}

// Setting the name the project already has is a no-op. A real rename notifies and raises the edit
// revision but leaves the undo stack empty. Calls with an unknown clip id return without notifying
// or recording a step.
TEST(ProjectStateCommit, ProjectNameAndIdsThatMatchNothing) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    h.state.setProjectName("Untitled Project");
    EXPECT_EQ(h.notifications, 0);
    h.state.setProjectName("Ride");
    EXPECT_EQ(h.notifications, 1);
    EXPECT_EQ(h.state.editRevision.value(), 1);
    h.state.setClipRotation("nope", 90);
    h.state.deleteVideoClip("nope");
    h.state.setClipViewport("nope", SphericalViewport::neutral());
    EXPECT_FALSE(h.state.moveVideoClipToTrack("nope", 1, 0));
    EXPECT_EQ(h.notifications, 1);
    EXPECT_TRUE(h.state.undoStack().empty());
}

}  // namespace
}  // namespace kestrovan
