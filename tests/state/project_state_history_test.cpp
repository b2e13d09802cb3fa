/*
 * Exercises undo and redo at two levels: EditHistory alone, with steps that differ just in their
 * playhead, and ProjectState driven through the test harness. An edit stores the document as it
 * was before the change, undo swaps that step with the present, and the tests read back stacks,
 * edit revision, notifiers and harness counters. A transaction holds one baseline from its opening
 * to its end, so many commits become a single step. The last test runs seeded random edits, undoes
 * and redoes them, compares the documents as saved text and checks the timeline invariants after
 * each step.
 */
#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/state/edit_history.h"
#include "app/timeline/timeline_invariants.h"
#include "tests/support/project_state_harness.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::ProjectStateHarness;
using testkit::videoClip;

// Commits the present timeline with the main clip's out point changed.
void commitOutPoint(ProjectState& s, double outMs) {
    // Works on a copy, so the state still holds the old timeline when applyTimeline is called and
    // can store it as the step to go back to. Index 0 needs at least one video clip; the tests
    // load "a" first, so that is the clip that changes.
    Timeline t = s.timeline();
    t.videoClips[0].sourceOutMs = outMs;
    s.applyTimeline(t);
}

TEST(ProjectStateHistory, FingerprintIsCompactJsonInTheTabledOrder) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    const auto s = h.state.captureEditSnapshot();
    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json would sort them
    // by name, and the comparison below could no longer see the order.
    const auto j = nlohmann::ordered_json::parse(s.fingerprint());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"assets", "gpsAssets", "gpsTelemetryByAssetId", "audioAssets", "timeline",
                                              "canvas", "playheadMs", "selectedClipId", "selectedOverlayClipId",
                                              "selectedGpsClipId", "selectedAudioClipId", "selectedAudioTrackId",
                                              "hiddenOverlayTracks"}));
    // dump() without an indent writes no whitespace between tokens, so equality here shows that
    // the fingerprint is compact.
    EXPECT_EQ(s.fingerprint(), j.dump());
    // Nothing changes between the two captures, so their texts must match. A clock value or
    // running counter in the fingerprint would break this.
    EXPECT_EQ(h.state.captureEditSnapshot().fingerprint(), s.fingerprint());
}

TEST(ProjectStateHistory, UndoStackKeepsTheLast100AndEqualCommitsAreNotStoredTwice) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 60000)});
    // The out point goes from 59999 down to 59899, a new value each time, so 101 steps are offered
    // and the oldest, the one with 60000, falls off.
    for (int i = 1; i <= 101; ++i) commitOutPoint(h.state, 60000 - i);
    EXPECT_EQ(h.state.undoStack().size(), 100u);
    h.state.undo();
    ASSERT_EQ(h.state.redoStack().size(), 1u);
    // A snapshot equal to the top changes neither stack.
    h.state.appendUndoSnapshot(h.state.undoStack().back());
    EXPECT_EQ(h.state.redoStack().size(), 1u);
    EXPECT_EQ(h.state.undoStack().size(), 99u);
    // An edit made after an undo drops the redo steps, because they continue from a document that
    // is no longer the present one. The undo stack grows from 99 back to 100.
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
    // 1900 lies inside all three clip lengths used here, 2000, 3000 and 5000, so no clamping to
    // the end of the timeline comes into play in the two undos below.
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
    // The restored clip ends at 1000, so a playhead left at 4000 would point past the end of the
    // timeline. The notifier has to publish the clamped value too, or its listeners would show
    // another position than the state holds.
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 1000);
    EXPECT_DOUBLE_EQ(h.state.playheadNotifier.value(), 1000);
}

TEST(ProjectStateHistory, ADragIsOneStepAndOneCountedEdit) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 60000)});
    h.state.beginEditTransaction();
    for (int i = 1; i <= 50; ++i) {
        if (i == 10) h.state.beginEditTransaction();  // joins the open gesture
        // Inside the open transaction these commits store no steps of their own; the out point
        // ends at 59500 after fifty of them.
        commitOutPoint(h.state, 60000 - 10 * i);
    }
    // One end closes the gesture although begin was called twice, as transactions do not nest. The
    // second end finds nothing open, so even with true it adds neither a step nor a revision.
    h.state.endEditTransaction(false);
    h.state.endEditTransaction(true);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    EXPECT_EQ(h.state.editRevision.value(), 1);
    // The single step is the baseline from the first begin. Had the begin at i == 10 replaced it,
    // undo would give 59910 instead of 60000.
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

    // While a preview overlay id is present, even an end that is told to assume a change records
    // nothing. The set is emptied again below so that the next case differs in this one point.
    ProjectStateTestAccess::previewOverlayClipIds(h.state).insert("preview");
    h.state.beginEditTransaction();
    h.state.endEditTransaction(true);
    EXPECT_TRUE(h.state.undoStack().empty());
    ProjectStateTestAccess::previewOverlayClipIds(h.state).clear();

    h.state.beginEditTransaction();
    // The document is the same as at the begin, but true makes the end count as an edit: one step,
    // one notification, one revision. The counters are totals, so they also show that the two
    // gestures before this one notified nobody.
    h.state.endEditTransaction(true);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    EXPECT_EQ(h.notifications, 1);
    EXPECT_EQ(h.state.editRevision.value(), 1);

    h.state.beginEditTransaction();
    commitOutPoint(h.state, 500);
    // Cancelling drops the baseline without rolling the edit back: the stack stays at one step and
    // the clip keeps its out point of 500.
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
    // Start and end move together by 100 ms, because an overlay clip stores both; a video clip's
    // end is computed from its other fields by timelineEndMs().
    t.overlayClips[0].timelineStartMs = 100;
    t.overlayClips[0].timelineEndMs = 600;
    h.state.applyTimeline(t);
    // This undo takes back the overlay move alone. The video clips are equal on both sides, so a
    // seek is enough and the media stays loaded.
    h.state.undo();
    EXPECT_EQ(h.seeks, 1);
    EXPECT_EQ(h.reloads, 0);
    // Now the out point goes from 800 back to 1000, which changes a video clip and therefore calls
    // for a reload.
    h.state.undo();
    EXPECT_EQ(h.reloads, 1);
}

TEST(ProjectStateHistory, UndoRestoresSelectionsClearsMissingOnesAndTheKeyframeSelection) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000), videoClip("b", 1000, 0, 1000)});
    h.state.selectVideoClip("b");
    // The step stored here was captured with "b" selected, and the one stored by the delete below
    // with "a" selected. The undos meet them in reverse, so "a" comes back first and then "b".
    commitOutPoint(h.state, 900);
    h.state.selectVideoClip("a");
    h.state.deleteVideoClip("b");
    h.state.undo();
    EXPECT_EQ(h.state.selectedClipId(), QString("a"));
    h.state.undo();
    EXPECT_EQ(h.state.selectedClipId(), QString("b"));
    EXPECT_FALSE(h.state.selectedKeyframeClipId().has_value());
    // Four counted edits: the out point commit, the delete and the two undos. Selecting a clip
    // does not raise the revision.
    EXPECT_EQ(h.state.editRevision.value(), 4);
}

TEST(ProjectStateHistory, RelinkRewritesThePathsInEverySnapshot) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    commitOutPoint(h.state, 900);
    // relinkMedia takes the revision the caller started from and refuses when it is not the
    // current one, so a result worked out for an older document cannot overwrite newer edits.
    const int revision = h.state.editRevision.value();

    Project relinked = h.state.toProject(AviationOverlaySettings::defaults());
    relinked.assets[0] = relinked.assets[0].copyWith({.filePath = "/moved/asset.mp4", .fileSizeBytes = 42});
    Project other = relinked;
    other.projectId = "another";
    // Both refusals must leave the state as it was, which the old path checked after them
    // confirms.
    EXPECT_FALSE(h.state.relinkMedia(other, revision));
    EXPECT_FALSE(h.state.relinkMedia(relinked, revision + 1));
    EXPECT_EQ(h.state.assets()[0].filePath, "/media/asset.mp4");

    EXPECT_TRUE(h.state.relinkMedia(relinked, revision));
    // Relinking adds no step of its own: the one step is still the commit above. Undo then brings
    // back the old out point with the new path, since the stored step was rewritten as well.
    // Otherwise undo would return to a file path that has moved.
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
    // The saved step carries assets and a timeline but no telemetry. Undoing into it and redoing
    // out again must still leave the GPS document of the loaded project in place.
    ProjectEditSnapshotData saved;
    saved.assets = std::make_shared<const std::vector<MediaAsset>>(p.assets);
    saved.gpsAssets = std::make_shared<const std::vector<GpsAsset>>(p.gpsAssets);
    Timeline savedTimeline = p.timeline;
    savedTimeline.videoClips[0].sourceOutMs = 700;
    saved.timeline = std::make_shared<const Timeline>(std::move(savedTimeline));
    // Putting the step straight on the loaded undo stack gives the first undo a target before any
    // edit has been made.
    p.editHistory.undoStack = {saved};
    h.state.loadProject(p);

    const int revision = h.state.gpsTelemetryRevision();
    h.state.undo();
    EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, 700);
    // The revision rises with the undo, so readers that remember it can tell that telemetry has to
    // be read again.
    EXPECT_EQ(h.state.gpsTelemetryRevision(), revision + 1);
    h.state.redo();
    const Project out = h.state.toProject(AviationOverlaySettings::defaults());
    ASSERT_TRUE(out.gpsTelemetryByAssetId.contains("gps1"));
    EXPECT_EQ(out.gpsTelemetryByAssetId.value("gps1"), doc);
}

// Steps told apart by their playhead alone.
ProjectEditSnapshot stepAt(double playheadMs) {
    // Each call allocates new, empty containers. Two steps with the same playhead therefore share
    // no pointers, and the test below that stores stepAt(1) once depends on equality by content.
    ProjectEditSnapshot s;
    s.assets = std::make_shared<const std::vector<MediaAsset>>();
    s.gpsAssets = std::make_shared<const std::vector<GpsAsset>>();
    s.gpsTelemetryByAssetId = std::make_shared<const GpsTelemetryMap>();
    s.audioAssets = std::make_shared<const std::vector<AudioAsset>>();
    s.timeline = std::make_shared<const Timeline>();
    s.playheadMs = playheadMs;
    return s;
}

TEST(EditHistory, StepsSwapThePresentWithTheTopStepAndNewStepsClearRedo) {
    EditHistory history;
    history.append(stepAt(1));
    history.append(stepAt(1));  // equal to the top: stored once
    history.append(stepAt(2));
    ASSERT_EQ(history.undoStack().size(), 2u);

    double present = 3;
    std::vector<double> restored;
    bool restoringSeen = false;
    // Captures by reference, so it reads the value that present has when undo or redo calls it,
    // including the value the last restore wrote.
    const auto capture = [&] { return stepAt(present); };
    const auto restore = [&](const ProjectEditSnapshot& s) {
        // Read from inside the callback, since the flag is up just while a restore runs. Edits
        // triggered by the restore must not be stored as new steps.
        restoringSeen = history.isRestoring() && !history.recordsSteps();
        restored.push_back(s.playheadMs);
        present = s.playheadMs;
    };
    // The stack is 1, 2 and the present 3. Undo restores 2 and puts 3 on the redo stack; the redo
    // restores 3 and puts 2 back on the undo stack.
    EXPECT_TRUE(history.undo(capture, restore));
    EXPECT_TRUE(restoringSeen);
    EXPECT_FALSE(history.isRestoring());
    EXPECT_TRUE(history.redo(capture, restore));
    EXPECT_EQ(restored, (std::vector<double>{2, 3}));
    EXPECT_TRUE(history.undo(capture, restore));
    history.append(stepAt(9));
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(history.redo(capture, restore));  // nothing to redo: nothing captured or restored
    // Three restores in all: undo to 2, redo to 3, undo to 2. The refused redo adds none.
    EXPECT_EQ(restored.size(), 3u);
}

TEST(EditHistory, KeepsTheLastHundredAndATransactionKeepsItsFirstBaseline) {
    EditHistory history;
    for (int i = 0; i < 130; ++i) history.append(stepAt(i));
    ASSERT_EQ(history.undoStack().size(), EditHistory::kLimit);
    // Steps 0 to 129 went in and the last hundred stay, so the oldest one left is 130 - 100 = 30.
    EXPECT_EQ(history.undoStack().front().playheadMs, 30);

    history.beginTransaction(stepAt(500));
    history.beginTransaction(stepAt(600));  // already open: the first baseline stays
    EXPECT_FALSE(history.recordsSteps());
    int changed = 0;
    // With true the visit includes the open baseline: 100 steps plus 1. With false it covers just
    // the 100 stored steps, which brings the running count to 201.
    history.forEachStep([&](ProjectEditSnapshot&) { ++changed; }, true);
    EXPECT_EQ(changed, 101);
    history.forEachStep([&](ProjectEditSnapshot&) { ++changed; }, false);
    EXPECT_EQ(changed, 201);
    const auto baseline = history.endTransaction();
    ASSERT_TRUE(baseline);
    EXPECT_EQ(baseline->playheadMs, 500);
    EXPECT_FALSE(history.endTransaction());
    EXPECT_TRUE(history.recordsSteps());
}

TEST(EditHistory, AFailedRestoreLeavesTheRestoringFlagDown) {
    EditHistory history;
    history.append(stepAt(1));
    // The exception passes through undo to the caller, yet the flag must come down on the way out.
    // Left up, it would keep later edits from being recorded.
    EXPECT_THROW(history.undo([] { return stepAt(2); }, [](const ProjectEditSnapshot&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_FALSE(history.isRestoring());
}

// A long run of random edits with undos and redos mixed in, as an editor sees in a day: after every
// step the timeline keeps its invariants, and undoing a round back to its start gives the document the
// round began with, byte for byte. KESTROVAN_EDIT_SEED picks one seed to replay.
class RandomEdits {
public:
    explicit RandomEdits(uint32_t seed) : random_(seed) {}

    // The document without its history, as saved.
    static std::string documentText(const ProjectState& s) {
        // The history is emptied because the stacks differ after an undo and a redo even when the
        // document is the same. Default overlay settings keep that part of the text constant.
        Project p = s.toProject(AviationOverlaySettings{});
        p.editHistory = {};
        return p.toJson().dump();
    }

    void load(ProjectStateHarness& h) {
        // v1 fills 0 to 8000 and v2 follows at once with 9000 - 1000 = 8000 ms, so track 0 has a
        // cut without a gap, while v3 lies across it on track 1.
        Timeline t;
        t.videoClips = {videoClip("v1", 0, 0, 8000, 0, "a1"), videoClip("v2", 8000, 1000, 9000, 0, "a2"),
                        videoClip("v3", 2000, 0, 5000, 1, "a1")};
        t.overlayClips = {overlayClip("o1", 0, 0, 4000, "airspeed"), overlayClip("o2", 1, 3000, 9000, "textOverlay")};
        t.overlayTrackCount = 2;
        AudioTrack track;
        track.id = "track";
        t.audioTracks = {track};
        t.audioClips = {testkit::audioClip("s1", 0, 6000)};
        h.load({mediaAsset("a1"), mediaAsset("a2")}, t);
        AudioAsset sound;
        sound.id = "audio";
        sound.sourcePath = "/media/sound.m4a";
        sound.durationMs = 60000;
        // The harness load takes media assets and a timeline; the audio asset is added by
        // exporting the project and loading it again.
        Project p = h.state.toProject(AviationOverlaySettings{});
        p.audioAssets = {sound};
        h.state.loadProject(p);
    }

    // One random edit; its name for the failure message.
    QString step(ProjectState& s) {
        // A copy, so the clips and ranges picked from it stay valid while the edit replaces the
        // state's timeline. When a list is empty the edit is skipped and its name returned all the
        // same.
        const Timeline t = s.timeline();
        const double end = std::max(1000.0, t.endMs());
        // Drawn on each call, even for edits that do not use it. Adding, removing or reordering
        // draws changes the run that a given seed replays.
        const double at = uniform(0, end);
        switch (pick(15)) {
        case 0: {
            static const QStringList kinds{"airspeed", "altitude", "heading", "textOverlay", "stopwatch"};
            s.addOverlayClip(kinds[pick(kinds.size())], std::nullopt, pick(3), at);
            return "add overlay";
        }
        case 1:
            if (const auto c = any(t.overlayClips)) s.moveOverlayClip(c->clipId, uniform(0, end), pick(3));
            return "move overlay";
        case 2:
            if (const auto c = any(t.overlayClips)) s.setOverlayClipRange(c->clipId, c->timelineStartMs, c->timelineStartMs + uniform(200, 5000));
            return "trim overlay";
        case 3:
            if (const auto c = any(t.overlayClips)) s.removeOverlayClip(c->clipId);
            return "remove overlay";
        case 4:
            if (const auto c = any(t.overlayClips)) s.splitOverlayClip(c->clipId, uniform(c->timelineStartMs, c->timelineEndMs));
            return "split overlay";
        case 5:
            if (const auto c = any(t.videoClips)) s.splitVideoClipAt(c->clipId, uniform(c->timelineStartMs, c->timelineEndMs()));
            return "split video";
        case 6:
            // Skipped for a single clip, so this edit cannot remove the last video clip.
            if (const auto c = any(t.videoClips); c && t.videoClips.size() > 1) s.deleteVideoClip(c->clipId);
            return "ripple delete";
        case 7:
            if (const auto c = any(t.videoClips)) s.moveVideoClipToTrack(c->clipId, pick(3), uniform(0, end));
            return "move video";
        case 8:
            if (const auto c = any(t.videoClips)) {
                // A drag of one edge, as the timeline drives it: one transaction, quiet steps while the
                // edge moves, the trim when it is let go.
                const VideoClip& before = *c;
                // Each path below must reach endEditTransaction before it returns. A transaction
                // left open would swallow the steps of the edits that follow.
                s.beginEditTransaction();
                if (pick(2)) {
                    // The new out point leaves at least 100 ms of clip and may lie up to 3000 ms
                    // beyond the old one. The trim below is given the clip as it was before the
                    // drag.
                    s.setVideoClipOutPointQuietly(before.clipId, uniform(before.sourceInMs + 100, before.sourceOutMs + 3000));
                    s.trimVideoClip(before.clipId, before, true, true, false);
                    s.endEditTransaction();
                    return "trim video end";
                }
                const double in = uniform(std::max(0.0, before.sourceInMs - 2000), before.sourceOutMs - 100);
                // The timeline start moves by as much as the in point, so the end stays put: for
                // v2, an in point of 1500 instead of 1000 moves the start from 8000 to 8500.
                s.setVideoClipInPointQuietly(before.clipId, false, in, before.timelineStartMs + (in - before.sourceInMs));
                s.rippleTrimVideoClip(before.clipId, before, true, true, false);
                s.endEditTransaction();
                return "trim video start";
            }
            return "trim video";
        case 9: {
            const std::vector<VideoClip> main = t.videoClipsOnTrack(0);
            if (main.size() > 1) {
                // Leaves out the last index so that i + 1 exists: with three clips, i is 0 or 1.
                // The size check above also keeps pick from being called with 0.
                const size_t i = pick(main.size() - 1);
                s.addTransition(main[i + 1].clipId, main[i].clipId);
            }
            return "add transition";
        }
        case 10:
            if (const auto tr = any(t.transitions)) s.removeTransition(tr->transitionId);
            return "remove transition";
        case 11:
            if (const auto c = any(t.audioClips)) {
                if (pick(2))
                    s.setAudioClipVolume(c->id, uniform(0, 2));
                else
                    s.splitAudioClip(c->id, uniform(c->timelineStartMs, c->timelineStartMs + c->durationMs));
            }
            return "audio edit";
        case 12:
            if (const auto c = any(t.videoClips)) {
                s.setPlayheadMs(uniform(c->timelineStartMs, c->timelineEndMs()));
                s.setKeyframeAtPlayhead(c->clipId);
            }
            return "keyframe";
        case 13:
            // The test compares the names "undo" and "redo" to skip its own undo check for these
            // two steps, so the strings have to stay as they are.
            s.undo();
            return "undo";
        default:
            s.redo();
            return "redo";
        }
    }

private:
    // n must be at least 1: for 0 the unsigned n - 1 wraps to the largest size_t and the result is
    // no valid index.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    // Rounds to whole numbers, so a volume from 0 to 2 becomes 0, 1 or 2. The std::max keeps the
    // range valid when high falls below low: with 0 and -40 the result is 0.
    double uniform(double low, double high) { return std::round(std::uniform_real_distribution<double>(low, std::max(low, high))(random_)); }
    // A copy: an edit replaces the timeline the clip came from.
    template <typename T>
    std::optional<T> any(const std::vector<T>& list) {
        return list.empty() ? std::nullopt : std::optional<T>(list[pick(list.size())]);
    }

    // The one source of chance for the edits. The standard fixes the numbers of mt19937 but not
    // how the distributions use them, so a seed replays the same run just with the same standard
    // library.
    std::mt19937 random_;
};

TEST(ProjectStateHistory, RandomEditsKeepTheTimelineSoundAndUndoBackToEachRoundsStart) {
    std::vector<uint32_t> seeds{20261217u, 7u, 1234567u};
    // The variable replaces the whole list with one seed. toUInt gives 0 for text that is not a
    // number, so such a value runs seed 0.
    if (const QByteArray chosen = qgetenv("KESTROVAN_EDIT_SEED"); !chosen.isEmpty()) seeds = {chosen.toUInt()};
    constexpr int kRounds = 20, kStepsPerRound = 60;  // a round stays below the undo limit
    for (const uint32_t seed : seeds) {
        SCOPED_TRACE(::testing::Message() << "KESTROVAN_EDIT_SEED=" << seed);
        ProjectStateHarness h;
        RandomEdits edits(seed);
        edits.load(h);
        // Checks the starting document first, so that a violation found later can be put down to
        // an edit.
        ASSERT_TRUE(timelineInvariantViolations(h.state.timeline(), h.state.assets()).isEmpty());
        for (int round = 0; round < kRounds; ++round) {
            // Without this, undoing to the end would run past the start of this round into the
            // steps of earlier ones.
            h.state.clearHistory();
            const std::string start = RandomEdits::documentText(h.state);
            for (int i = 0; i < kStepsPerRound; ++i) {
                const std::string before = RandomEdits::documentText(h.state);
                const size_t depth = h.state.undoStack().size();
                const QString edit = edits.step(h.state);
                // An edit that changed the document is as many undo steps away from where it began as it
                // recorded (one when its step equalled the one on top), and as many redo steps back.
                const std::string after = RandomEdits::documentText(h.state);
                // An undo step shortens the stack, and the unsigned subtraction below would wrap.
                // At 100 steps a new one pushes out the oldest, so the difference in size would no
                // longer count what the edit recorded.
                if (edit != "undo" && edit != "redo" && after != before && depth < 100) {
                    const size_t steps = std::max<size_t>(1, h.state.undoStack().size() - depth);
                    for (size_t n = 0; n < steps; ++n) h.state.undo();
                    ASSERT_EQ(RandomEdits::documentText(h.state), before) << "round " << round << ", step " << i << " (" << edit.toStdString() << ")";
                    // Besides checking redo, this returns the document to where the edit left it,
                    // so the round goes on as if nothing had been undone.
                    for (size_t n = 0; n < steps; ++n) h.state.redo();
                    ASSERT_EQ(RandomEdits::documentText(h.state), after) << "round " << round << ", step " << i << " (" << edit.toStdString() << ")";
                }
                // Stands outside the condition above, so it also covers undo, redo and edits that
                // changed nothing.
                const QStringList broken = timelineInvariantViolations(h.state.timeline(), h.state.assets());
                ASSERT_TRUE(broken.isEmpty()) << "round " << round << ", step " << i << " (" << edit.toStdString()
                                              << "): " << broken.join("; ").toStdString();
            }
            ASSERT_LE(h.state.undoStack().size(), 100u);
            while (h.state.canUndo()) h.state.undo();
            ASSERT_EQ(RandomEdits::documentText(h.state), start) << "round " << round;
            // Redo all the way and back again lands on the same start.
            while (h.state.canRedo()) h.state.redo();
            while (h.state.canUndo()) h.state.undo();
            ASSERT_EQ(RandomEdits::documentText(h.state), start) << "round " << round << " after redo";
            // Leave the round on a random redo depth, so the next round starts mid-history.
            std::mt19937 depth(seed + round);
            // Takes zero to five steps forward, fewer if redo runs out. The separate generator
            // leaves the sequence of edits untouched by this draw.
            for (size_t n = std::uniform_int_distribution<size_t>(0, 5)(depth); n > 0 && h.state.canRedo(); --n) h.state.redo();
        }
    }
}

}  // namespace
}  // namespace kestrovan
