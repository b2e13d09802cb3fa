/*
 * Checks the selection as a plain value: one optional id per kind of item, plus a keyframe held as
 * a clip id and a source time. Two fixtures share the same ids, so a full selection can be checked
 * against a timeline that holds its items, then against timelines where they have moved or gone.
 * Several cases compare whole selections, which also catches a field left behind. The rest cover
 * the trip through an undo snapshot and the fallback when the selected audio track disappears.
 */
#include "app/state/project_selection.h"

#include "app/state/project_edit_snapshot.h"
#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::audioClip;
using testkit::gpsClip;
using testkit::overlayClip;
using testkit::reframeKeyframe;
using testkit::videoClip;
using Item = ProjectSelection::Item;

// Sets the fields directly, because selectOnly would clear the other kinds. The ids have to match
// those in timelineWithEverything, or revalidate would drop them.
ProjectSelection everythingSelected() {
    ProjectSelection s;
    s.clipId = QStringLiteral("v");
    s.transitionId = QStringLiteral("t");
    s.overlayClipId = QStringLiteral("o");
    s.gpsClipId = QStringLiteral("g");
    s.audioClipId = QStringLiteral("a");
    s.audioTrackId = QStringLiteral("track");
    s.selectKeyframe(QStringLiteral("v"), 1000);
    return s;
}

Timeline timelineWithEverything() {
    Timeline t;
    t.videoClips = {videoClip("v", 0, 0, 4000)};
    t.videoClips[0].insta360 = Insta360ClipSettings{};
    // The clip's in point is 0, so these stored times equal source times, and the first one is the
    // keyframe everythingSelected points at.
    t.videoClips[0].insta360->keyframes = {reframeKeyframe(1000, 10), reframeKeyframe(3000, 20)};
    t.overlayClips = {overlayClip("o", 0, 0, 1000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 1000)};
    AudioTrack track;
    track.id = QStringLiteral("track");
    t.audioTracks = {track};
    t.audioClips = {audioClip("a", 0, 1000)};
    TimelineTransition transition;
    transition.transitionId = QStringLiteral("t");
    t.transitions = {transition};
    return t;
}

TEST(ProjectSelection, SelectingOneItemDropsEveryOtherKindButKeepsTheAudioTrack) {
    const struct {
        Item kind;
        std::optional<QString> ProjectSelection::*field;
    } cases[] = {
        {Item::videoClip, &ProjectSelection::clipId},       {Item::transition, &ProjectSelection::transitionId},
        {Item::overlayClip, &ProjectSelection::overlayClipId}, {Item::gpsClip, &ProjectSelection::gpsClipId},
        {Item::audioClip, &ProjectSelection::audioClipId},
    };
    // Each round starts from a full selection and expects only the chosen id and the audio track;
    // a leftover keyframe would fail the comparison too.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        ProjectSelection s = everythingSelected();
        s.selectOnly(c.kind, QStringLiteral("new"));
        ProjectSelection expected;
        expected.*c.field = QStringLiteral("new");
        expected.audioTrackId = QStringLiteral("track");
        EXPECT_EQ(s, expected);

        s.selectOnly(c.kind, std::nullopt);
        EXPECT_FALSE(s.*c.field);
        EXPECT_EQ(s.audioTrackId, QStringLiteral("track"));
    }
}

TEST(ProjectSelection, RevalidateKeepsWhatTheTimelineStillHas) {
    ProjectSelection s = everythingSelected();
    s.revalidate(timelineWithEverything());
    EXPECT_EQ(s, everythingSelected());

    // A keyframe moved a little is still the selected one; one moved away is not.
    Timeline nudged = timelineWithEverything();
    // Exactly at the edge of the window still counts as a match, and the selection keeps 1000
    // rather than following the keyframe.
    nudged.videoClips[0].insta360->keyframes[0].sourceTimeMs = 1000 + ProjectSelection::kKeyframeWindowMs;
    s.revalidate(nudged);
    EXPECT_EQ(s.keyframeSourceMs, 1000.0);
    // 1100 is 100 ms from the selected time and the other keyframe is 2000 ms away, so nothing
    // matches. Both keyframe fields go together.
    nudged.videoClips[0].insta360->keyframes[0].sourceTimeMs = 1100;
    s.revalidate(nudged);
    EXPECT_FALSE(s.keyframeClipId);
    EXPECT_FALSE(s.keyframeSourceMs);
    EXPECT_EQ(s.clipId, QStringLiteral("v"));

    s = everythingSelected();
    // With nothing on the timeline even the audio track is dropped, although selectOnly leaves it
    // alone.
    s.revalidate(Timeline{});
    EXPECT_EQ(s, ProjectSelection{});
}

TEST(ProjectSelection, KeyframesStoredFromTheInPointAreReadInSourceTime) {
    // Stored relative to the in point at 5000 ms: the keyframe at 1000 lies at 6000 ms of the source.
    Timeline t;
    t.videoClips = {videoClip("v", 0, 5000, 9000)};
    t.videoClips[0].insta360 = Insta360ClipSettings{};
    t.videoClips[0].insta360->keyframes = {reframeKeyframe(1000, 10)};
    ProjectSelection s;
    s.selectKeyframe(QStringLiteral("v"), 6000);
    s.revalidate(t);
    EXPECT_EQ(s.keyframeSourceMs, 6000.0);
    // 1000 is the stored value, not a source time: it lies 5000 ms from the keyframe's 6000, so it
    // finds nothing.
    s.selectKeyframe(QStringLiteral("v"), 1000);
    s.revalidate(t);
    EXPECT_FALSE(s.keyframeClipId);
}

TEST(ProjectSelection, KeyframeSelectionIsClearedOnlyForItsOwnClip) {
    ProjectSelection s;
    s.selectKeyframe(QStringLiteral("v"), 1000);
    s.clearKeyframeOf(QStringLiteral("other"));
    EXPECT_EQ(s.keyframeClipId, QStringLiteral("v"));
    s.clearKeyframeOf(QStringLiteral("v"));
    EXPECT_FALSE(s.keyframeClipId);
    EXPECT_FALSE(s.keyframeSourceMs);
}

TEST(ProjectSelection, UndoStepsCarryFiveIdsAndNeverTheKeyframeOrTransition) {
    const ProjectSelection s = everythingSelected();
    ProjectEditSnapshot snapshot;
    s.writeInto(snapshot);
    EXPECT_EQ(snapshot.selectedClipId, QStringLiteral("v"));
    EXPECT_EQ(snapshot.selectedOverlayClipId, QStringLiteral("o"));
    EXPECT_EQ(snapshot.selectedGpsClipId, QStringLiteral("g"));
    EXPECT_EQ(snapshot.selectedAudioClipId, QStringLiteral("a"));
    EXPECT_EQ(snapshot.selectedAudioTrackId, QStringLiteral("track"));

    ProjectSelection restored;
    // Neither field is in the snapshot, yet restoring treats them differently: the transition
    // stays and the keyframe is cleared.
    restored.transitionId = QStringLiteral("kept");
    restored.selectKeyframe(QStringLiteral("v"), 2000);
    restored.restoreFrom(snapshot);
    ProjectSelection expected = s;
    expected.transitionId = QStringLiteral("kept");
    expected.clearKeyframe();
    EXPECT_EQ(restored, expected);

    // Clears the same five ids that writeInto stores, so the transition is all that remains.
    restored.clearSnapshotIds();
    ProjectSelection onlyTransition;
    onlyTransition.transitionId = QStringLiteral("kept");
    EXPECT_EQ(restored, onlyTransition);
}

TEST(ProjectSelection, AGoneAudioTrackMovesToTheLastTrack) {
    ProjectSelection s;
    s.audioTrackId = QStringLiteral("gone");
    AudioTrack a, b;
    a.id = QStringLiteral("a");
    b.id = QStringLiteral("b");
    // The id is in neither track, so the last one listed is taken; the second call finds b and
    // changes nothing.
    s.keepAudioTrackIn({a, b});
    EXPECT_EQ(s.audioTrackId, QStringLiteral("b"));
    s.keepAudioTrackIn({a, b});
    EXPECT_EQ(s.audioTrackId, QStringLiteral("b"));
    s.keepAudioTrackIn({});
    EXPECT_FALSE(s.audioTrackId);
    s.keepAudioTrackIn({a});  // nothing selected stays nothing
    EXPECT_FALSE(s.audioTrackId);
}

}  // namespace
}  // namespace kestrovan
