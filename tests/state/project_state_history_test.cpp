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

// Commits the present timeline with the main clip's out point changed.
void commitOutPoint(ProjectState& s, double outMs) {
    Timeline t = s.timeline();
    t.videoClips[0].sourceOutMs = outMs;
    s.applyTimeline(t);
}

TEST(ProjectStateHistory, FingerprintIsCompactJsonInTheTabledOrder) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    const auto s = h.state.captureEditSnapshot();
    const auto j = nlohmann::ordered_json::parse(s.fingerprint());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"assets", "gpsAssets", "gpsTelemetryByAssetId", "audioAssets", "timeline",
                                              "canvas", "playheadMs", "selectedClipId", "selectedOverlayClipId",
                                              "selectedGpsClipId", "selectedAudioClipId", "selectedAudioTrackId",
                                              "hiddenOverlayTracks"}));
    EXPECT_EQ(s.fingerprint(), j.dump());
    EXPECT_EQ(h.state.captureEditSnapshot().fingerprint(), s.fingerprint());
}

TEST(ProjectStateHistory, UndoStackKeepsTheLast100AndEqualCommitsAreNotStoredTwice) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 60000)});
    for (int i = 1; i <= 101; ++i) commitOutPoint(h.state, 60000 - i);
    EXPECT_EQ(h.state.undoStack().size(), 100u);
    h.state.undo();
    ASSERT_EQ(h.state.redoStack().size(), 1u);
    // A snapshot equal to the top changes neither stack.
    h.state.appendUndoSnapshot(h.state.undoStack().back());
    EXPECT_EQ(h.state.redoStack().size(), 1u);
    EXPECT_EQ(h.state.undoStack().size(), 99u);
    commitOutPoint(h.state, 500);
    EXPECT_TRUE(h.state.redoStack().empty());
    // Two unchanged commits in a row add one step at most.
    h.state.applyTimeline(h.state.timeline());
    h.state.applyTimeline(h.state.timeline());
    EXPECT_EQ(h.state.undoStack().size(), 100u);
}

TEST(ProjectStateHistory, PlayheadMoveMakesAStepButUndoKeepsThePresentPlayhead) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 5000)});
    commitOutPoint(h.state, 3000);
    const auto before = h.state.undoStack().size();
    h.state.setPlayheadMs(2500);
    h.state.applyTimeline(h.state.timeline());
    EXPECT_EQ(h.state.undoStack().size(), before + 1);
    commitOutPoint(h.state, 2000);
    h.state.setPlayheadMs(1900);
    h.state.undo();
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 1900);
    h.state.undo();  // back to the 3000 ms clip: the present playhead stays
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 1900);
}

TEST(ProjectStateHistory, UndoClampsThePlayheadToTheRestoredEnd) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    commitOutPoint(h.state, 5000);
    h.state.setPlayheadMs(4000);
    h.state.undo();
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 1000);
    EXPECT_DOUBLE_EQ(h.state.playheadNotifier.value(), 1000);
}

TEST(ProjectStateHistory, ADragIsOneStepAndOneCountedEdit) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 60000)});
    h.state.beginEditTransaction();
    for (int i = 1; i <= 50; ++i) {
        if (i == 10) h.state.beginEditTransaction();  // joins the open gesture
        commitOutPoint(h.state, 60000 - 10 * i);
    }
    h.state.endEditTransaction(false);
    h.state.endEditTransaction(true);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    EXPECT_EQ(h.state.editRevision.value(), 1);
    h.state.undo();
    EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, 60000);
}

TEST(ProjectStateHistory, AGestureThatChangesNothingRecordsNothingUnlessAssumed) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    h.state.beginEditTransaction();
    h.state.endEditTransaction();
    EXPECT_TRUE(h.state.undoStack().empty());
    EXPECT_EQ(h.notifications, 0);

    ProjectStateTestAccess::previewOverlayClipIds(h.state).insert("preview");
    h.state.beginEditTransaction();
    h.state.endEditTransaction(true);
    EXPECT_TRUE(h.state.undoStack().empty());
    ProjectStateTestAccess::previewOverlayClipIds(h.state).clear();

    h.state.beginEditTransaction();
    h.state.endEditTransaction(true);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    EXPECT_EQ(h.notifications, 1);
    EXPECT_EQ(h.state.editRevision.value(), 1);

    h.state.beginEditTransaction();
    commitOutPoint(h.state, 500);
    h.state.cancelEditTransaction();
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, 500);
}

TEST(ProjectStateHistory, UndoReloadsMediaOnlyWhenVideoClipsChanged) {
    ProjectStateHarness h;
    h.bindWorkspace();
    h.loadClips({videoClip("a", 0, 0, 1000)}, {overlayClip("o", 0, 0, 500)});
    commitOutPoint(h.state, 800);
    Timeline t = h.state.timeline();
    t.overlayClips[0].timelineStartMs = 100;
    t.overlayClips[0].timelineEndMs = 600;
    h.state.applyTimeline(t);
    h.state.undo();
    EXPECT_EQ(h.seeks, 1);
    EXPECT_EQ(h.reloads, 0);
    h.state.undo();
    EXPECT_EQ(h.reloads, 1);
}

TEST(ProjectStateHistory, UndoRestoresSelectionsClearsMissingOnesAndTheKeyframeSelection) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000), videoClip("b", 1000, 0, 1000)});
    h.state.selectVideoClip("b");
    commitOutPoint(h.state, 900);
    h.state.selectVideoClip("a");
    h.state.deleteVideoClip("b");
    h.state.undo();
    EXPECT_EQ(h.state.selectedClipId(), QString("a"));
    h.state.undo();
    EXPECT_EQ(h.state.selectedClipId(), QString("b"));
    EXPECT_FALSE(h.state.selectedKeyframeClipId().has_value());
    EXPECT_EQ(h.state.editRevision.value(), 4);
}

TEST(ProjectStateHistory, RelinkRewritesThePathsInEverySnapshot) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    commitOutPoint(h.state, 900);
    const int revision = h.state.editRevision.value();

    Project relinked = h.state.toProject(AviationOverlaySettings::defaults());
    relinked.assets[0] = relinked.assets[0].copyWith({.filePath = "/moved/asset.mp4", .fileSizeBytes = 42});
    Project other = relinked;
    other.projectId = "another";
    EXPECT_FALSE(h.state.relinkMedia(other, revision));
    EXPECT_FALSE(h.state.relinkMedia(relinked, revision + 1));
    EXPECT_EQ(h.state.assets()[0].filePath, "/media/asset.mp4");

    EXPECT_TRUE(h.state.relinkMedia(relinked, revision));
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    h.state.undo();
    EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, 1000);
    EXPECT_EQ(h.state.assets()[0].filePath, "/moved/asset.mp4");
    EXPECT_EQ(h.state.assets()[0].fileSizeBytes, 42);
}

TEST(ProjectStateHistory, GpsDocumentsSurviveUndoIntoASavedSnapshot) {
    ProjectStateHarness h;
    Project p;
    p.projectId = "p";
    p.assets = {mediaAsset("asset")};
    p.timeline.videoClips = {videoClip("a", 0, 0, 1000)};
    GpsAsset gps;
    gps.assetId = "gps1";
    gps.filePath = "/tracks/ride.gpx";
    p.gpsAssets = {gps};
    const auto doc = nlohmann::ordered_json::parse(R"({"streams":{"gps":[]}})");
    p.gpsTelemetryByAssetId.insert("gps1", doc);
    ProjectEditSnapshotData saved;
    saved.assets = p.assets;
    saved.gpsAssets = p.gpsAssets;
    saved.timeline = p.timeline;
    saved.timeline.videoClips[0].sourceOutMs = 700;
    p.editHistory.undoStack = {saved};
    h.state.loadProject(p);

    const int revision = h.state.gpsTelemetryRevision();
    h.state.undo();
    EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, 700);
    EXPECT_EQ(h.state.gpsTelemetryRevision(), revision + 1);
    h.state.redo();
    const Project out = h.state.toProject(AviationOverlaySettings::defaults());
    ASSERT_TRUE(out.gpsTelemetryByAssetId.contains("gps1"));
    EXPECT_EQ(out.gpsTelemetryByAssetId.value("gps1"), doc);
}

}  // namespace
}  // namespace kestrovan
