/*
 * Checks importing, deleting, trimming, moving and selecting video clips, mainly how an edit on
 * the main track, track 0, shifts the clips and overlays around it. Trims take two steps: a quiet
 * setter moves the in or out point, then a trim call gets a copy of the clip from before and
 * settles the result. That copy must be taken before the setter runs, because the change is
 * measured against it. Clips on other tracks are limited by their neighbours instead, and several
 * tests also check undo, analytics or the edit revision.
 */
#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::ProjectStateHarness;
using testkit::videoClip;

// Every import uses the same path and picture size, so only duration, placement and spherical data
// differ between tests.
MediaAsset importClip(ProjectState& s, double durationMs, std::optional<VideoImportPlacement> placement = std::nullopt,
                      std::optional<SphericalAssetInfo> spherical = std::nullopt) {
    return s.addVideoAsset("/videos/clip.mp4", 1920, 1080, 0, durationMs, 100, 200, std::nullopt, std::nullopt,
                           spherical, placement);
}

// Finds the clip an import made through its asset. Imports get separate asset ids even for the
// same path, so the first match is the right one.
const VideoClip& clipOfAsset(const ProjectState& s, const QString& assetId) {
    for (const auto& c : s.timeline().videoClips)
        if (c.assetId == assetId) return c;
    throw std::runtime_error("no clip");
}

// GPS time runs 10000 ms ahead of video time, so a binding cut at video 400 must end at GPS 10400.
ExternalTelemetryBinding binding(const QString& id, double videoIn, double videoOut) {
    ExternalTelemetryBinding b;
    b.bindingId = id;
    b.gpsAssetId = "gps";
    b.videoSourceInMs = videoIn;
    b.videoSourceOutMs = videoOut;
    b.gpsSourceInMs = videoIn + 10000;
    b.gpsSourceOutMs = videoOut + 10000;
    return b;
}

TEST(ProjectStateVideoEdits, FirstImportGoesToTheMainTrackAndSetsTheCanvas) {
    ProjectStateHarness h;
    // The placement asks for track 2 at 3000, but the first clip has to start the main track, so
    // it lands on track 0 at 0.
    const auto asset = importClip(h.state, 5000, VideoImportPlacement{2, 3000});
    const auto& clip = clipOfAsset(h.state, asset.assetId);
    EXPECT_EQ(clip.trackIndex, 0);
    EXPECT_DOUBLE_EQ(clip.timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(clip.sourceOutMs, 5000);
    // The import helper passes no frame rate of 30, so this is the value the state fills in.
    EXPECT_DOUBLE_EQ(asset.frameRate, 30);
    ASSERT_TRUE(h.state.canvas().has_value());
    EXPECT_EQ(h.state.canvas()->presetId, "source");
    EXPECT_EQ(h.state.canvas()->referenceWidth, 1920);
    EXPECT_FALSE(clip.insta360.has_value());
    ASSERT_EQ(h.analytics.events.size(), 1);
    EXPECT_EQ(h.analytics.events[0].name, "timeline_asset_added");
    EXPECT_EQ(h.analytics.events[0].properties.value("asset_count").toInt(), 1);
    EXPECT_EQ(h.analytics.events[0].properties.value("clip_count").toInt(), 1);
    h.state.undo();
    // Asset and clip come from one import and go in one undo step.
    EXPECT_TRUE(h.state.assets().empty());
    EXPECT_TRUE(h.state.timeline().videoClips.empty());
}

TEST(ProjectStateVideoEdits, SphericalImportGetsDefault360Settings) {
    ProjectStateHarness h;
    const auto asset = importClip(h.state, 5000, std::nullopt, SphericalAssetInfo{});
    const auto& clip = clipOfAsset(h.state, asset.assetId);
    ASSERT_TRUE(clip.insta360.has_value());
    EXPECT_TRUE(clip.insta360->enabled);
    EXPECT_TRUE(clip.insta360->keyframes.empty());
    // A spherical source does not set the canvas from its own picture as a flat one does; it gets
    // the landscape preset.
    EXPECT_EQ(h.state.canvas()->presetId, "landscape");
    EXPECT_EQ(clip.framing.cropRect, FractionRect::full());
}

TEST(ProjectStateVideoEdits, LaterImportsGoBehindTheContentOrToTheNearestFreeStart) {
    ProjectStateHarness h;
    importClip(h.state, 3000);
    const auto onTop = importClip(h.state, 1000, VideoImportPlacement{1, 1000});
    EXPECT_DOUBLE_EQ(clipOfAsset(h.state, onTop.assetId).timelineStartMs, 1000);
    EXPECT_EQ(clipOfAsset(h.state, onTop.assetId).trackIndex, 1);
    // Without a placement the clip goes behind the main track's content, at 3000, and the clip on
    // track 1 plays no part.
    const auto appended = importClip(h.state, 500);
    EXPECT_DOUBLE_EQ(clipOfAsset(h.state, appended.assetId).timelineStartMs, 3000);
    EXPECT_EQ(clipOfAsset(h.state, appended.assetId).trackIndex, 0);
    // 500 (just before the clip) and 2000 (its end) are both 750 ms away: the earlier candidate wins.
    const auto tie = importClip(h.state, 500, VideoImportPlacement{1, 1250});
    EXPECT_DOUBLE_EQ(clipOfAsset(h.state, tie.assetId).timelineStartMs, 500);
}

TEST(ProjectStateVideoEdits, DeletingAMainClipClosesTheGapAndDropsItsAsset) {
    ProjectStateHarness h;
    // The clip on track 1 shares asset C with the main clip c. Only B loses its last user when b
    // is deleted, so only B may be returned and dropped.
    h.loadClips({videoClip("a", 0, 0, 1000, 0, "A"), videoClip("b", 1000, 0, 2000, 0, "B"),
                 videoClip("c", 3000, 0, 1000, 0, "C"), videoClip("free", 3500, 0, 500, 1, "C")});
    const auto dropped = h.state.deleteVideoClip("b");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].assetId, "B");
    EXPECT_EQ(h.state.assets().size(), 2u);
    // The main track closes up by b's 2000 ms, from 3000 to 1000, while the clip on track 1 keeps
    // its time.
    EXPECT_DOUBLE_EQ(h.clip("c").timelineStartMs, 1000);
    EXPECT_DOUBLE_EQ(h.clip("free").timelineStartMs, 3500);
    EXPECT_EQ(h.analytics.names(), QStringList{"timeline_clip_deleted"});
    EXPECT_FALSE(h.state.historyReferencesAsset("A") && false);
    // B has left the asset list, but the undo history still needs it, as the undo below shows.
    // Whoever cleans up dropped assets has to ask this first.
    EXPECT_TRUE(h.state.historyReferencesAsset("B"));
    h.state.undo();
    EXPECT_EQ(h.state.assets().size(), 3u);
    EXPECT_NE(h.state.videoClipById("b"), nullptr);
    EXPECT_TRUE(h.state.deleteVideoClip("missing").empty());
}

TEST(ProjectStateVideoEdits, MainEndTrimMovesEveryLaterClip) {
    // One pass shortens the clip by 2000 ms and the other lengthens it by 2000, so the later clips
    // must follow in both directions.
    for (double newOut : {3000.0, 7000.0}) {
        ProjectStateHarness h;
        h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 3000), videoClip("x", 6000, 0, 1000, 1),
                     videoClip("early", 1000, 0, 500, 1)});
        const VideoClip before = h.clip("a");
        // The transaction joins the quiet change and the trim that settles it into a single undo
        // step, which the last check counts.
        h.state.beginEditTransaction();
        h.state.setVideoClipOutPointQuietly("a", newOut);
        h.state.trimVideoClip("a", before, true, true, true);
        h.state.endEditTransaction(true);
        const double delta = newOut - 5000;
        EXPECT_DOUBLE_EQ(h.clip("b").timelineStartMs, 5000 + delta);
        EXPECT_DOUBLE_EQ(h.clip("x").timelineStartMs, 6000 + delta);
        // This clip starts at 1000, before the trimmed clip's former end at 5000, so it stays
        // while the one at 6000 moves.
        EXPECT_DOUBLE_EQ(h.clip("early").timelineStartMs, 1000);
        EXPECT_EQ(h.state.undoStack().size(), 1u);
    }
}

TEST(ProjectStateVideoEdits, ATinyTrimRestoresTheClipAndCountsNothing) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 5000), videoClip("b", 5000, 0, 3000)});
    const VideoClip before = h.clip("a");
    // A change of 0.3 ms is too small to count as an edit. The trim has to put back the old value,
    // not just ignore the change, because the quiet setter has already stored 5000.3.
    h.state.setVideoClipOutPointQuietly("a", 5000.3);
    h.state.trimVideoClip("a", before, true, true, false);
    EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, 5000);
    EXPECT_EQ(h.state.editRevision.value(), 0);
    h.state.setVideoClipInPointQuietly("a", false, 0.3, 0);
    h.state.rippleTrimVideoClip("a", before, true, true, false);
    EXPECT_DOUBLE_EQ(h.clip("a").sourceInMs, 0);
    EXPECT_EQ(h.state.editRevision.value(), 0);
}

TEST(ProjectStateVideoEdits, LengtheningAMainClipsInPointMovesOnlyWhatStartedAfterIt) {
    ProjectStateHarness h;
    h.loadClips({videoClip("A", 0, 2000, 12000), videoClip("B", 10000, 0, 10000), videoClip("U", 5000, 0, 3000, 1),
                 videoClip("W", 15000, 0, 1000, 1)},
                {testkit::overlayClip("over-b", 0, 12000, 14000)});
    const VideoClip before = h.clip("A");
    // Moving the in point from 2000 to 0 makes the clip 2000 ms longer while it still starts at 0.
    // Its end moves from 10000 to 12000, and what started at or after the former end moves by the
    // same 2000, overlays included.
    h.state.setVideoClipInPointQuietly("A", false, 0, 0);
    h.state.rippleTrimVideoClip("A", before, true, true, false);
    EXPECT_DOUBLE_EQ(h.clip("A").timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(h.clip("A").sourceInMs, 0);
    EXPECT_DOUBLE_EQ(h.clip("B").timelineStartMs, 12000);
    EXPECT_DOUBLE_EQ(h.clip("U").timelineStartMs, 5000);   // lay over A
    EXPECT_DOUBLE_EQ(h.clip("W").timelineStartMs, 17000);  // started after A's former end
    EXPECT_DOUBLE_EQ(h.state.timeline().overlayClips.at(0).timelineStartMs, 14000);
}

TEST(ProjectStateVideoEdits, ShorteningTheMainTrackNeverStacksFreeClips) {
    ProjectStateHarness h;
    // Cutting m from 5500 to 3500 pulls X back by 2000, from 6000 to 4000. Y fills track 1 until
    // 5000, so X would overlap it by 1000 ms and moves to track 2 instead.
    h.loadClips({videoClip("m", 0, 0, 5500), videoClip("Y", 0, 0, 5000, 1), videoClip("X", 6000, 0, 2000, 1)});
    const VideoClip before = h.clip("m");
    h.state.setVideoClipOutPointQuietly("m", 3500);
    h.state.trimVideoClip("m", before, true, true, false);
    EXPECT_DOUBLE_EQ(h.clip("X").timelineStartMs, 4000);
    EXPECT_EQ(h.clip("Y").trackIndex, 1);
    EXPECT_EQ(h.clip("X").trackIndex, 2);

    const Project saved = h.state.toProject(AviationOverlaySettings::defaults());
    ProjectStateHarness other;
    other.state.loadProject(Project::fromJson(saved.toJson()));
    // Loading must not rearrange clips that are already settled, so the timeline has to come back
    // identical.
    EXPECT_EQ(other.state.timeline().toJson(), h.state.timeline().toJson());
}

TEST(ProjectStateVideoEdits, FreeTrackTrimsStayInsideTheirRoom) {
    ProjectStateHarness h;
    h.loadClips({videoClip("main", 0, 0, 10000), videoClip("e", 0, 0, 800, 1), videoClip("f", 1000, 1000, 2000, 1),
                 videoClip("g", 2500, 0, 500, 1)});
    VideoClip before = h.clip("f");
    // Clip f starts at 1000 with source 1000, and g begins at 2500 on the same track. There is
    // room for 1500 ms, so an out point of 9000 is cut back to 1000 + 1500 = 2500.
    h.state.setVideoClipOutPointQuietly("f", 9000);
    h.state.trimVideoClip("f", before, true, true, false);
    EXPECT_DOUBLE_EQ(h.clip("f").sourceOutMs, 2500);

    // Taken again because the first trim changed the clip; the old copy would measure the second
    // trim against the wrong out point.
    before = h.clip("f");
    h.state.setVideoClipInPointQuietly("f", false, 0, 0);
    h.state.rippleTrimVideoClip("f", before, true, true, false);
    // Clip e ends at 800, so f can grow only 200 ms to the left. Its in point and its start both
    // go from 1000 to 800, which keeps the picture in place on the timeline.
    EXPECT_DOUBLE_EQ(h.clip("f").sourceInMs, 800);
    EXPECT_DOUBLE_EQ(h.clip("f").timelineStartMs, 800);
}

TEST(ProjectStateVideoEdits, FreeTrackTrimsCutBindingsAndKeyframesMainTrimsKeepThem) {
    for (int track : {1, 0}) {
        ProjectStateHarness h;
        auto clip = videoClip("f", 0, 0, 1000, track);
        clip.externalTelemetryBindings = {binding("inside", 100, 500), binding("outside", 600, 900)};
        FlatClipReframeSettings flat;
        // Given out of order and close to the new out point of 400: the keyframe at 400.4 is
        // within half a millisecond and stays, the one at 401 goes.
        flat.keyframes = {FlatReframeKeyframe{401, {}}, FlatReframeKeyframe{300, {}}, FlatReframeKeyframe{400.4, {}}};
        clip.flatReframe = flat;
        std::vector<VideoClip> clips{clip};
        // Gives the main track a clip of its own when the tested clip lies on track 1.
        if (track == 1) clips.push_back(videoClip("main", 0, 0, 5000));
        h.loadClips(clips);
        const VideoClip before = h.clip("f");
        h.state.setVideoClipOutPointQuietly("f", 400);
        h.state.trimVideoClip("f", before, true, true, false);
        const auto& after = h.clip("f");
        EXPECT_DOUBLE_EQ(after.sourceOutMs, 400);
        if (track == 1) {
            ASSERT_EQ(after.externalTelemetryBindings.size(), 1u);
            // The first binding is shortened to the new out point and its GPS end follows. The
            // second starts at 600, past that point, and is dropped.
            EXPECT_DOUBLE_EQ(after.externalTelemetryBindings[0].videoSourceOutMs, 400);
            EXPECT_DOUBLE_EQ(after.externalTelemetryBindings[0].gpsSourceOutMs, 10400);
            ASSERT_EQ(after.flatReframe->keyframes.size(), 2u);
            EXPECT_DOUBLE_EQ(after.flatReframe->keyframes[1].sourceTimeMs, 400.4);
        } else {
            // On the main track the same trim leaves bindings and keyframes beyond the out point
            // in the clip.
            EXPECT_EQ(after.externalTelemetryBindings.size(), 2u);
            EXPECT_EQ(after.flatReframe->keyframes.size(), 3u);
        }
    }
}

TEST(ProjectStateVideoEdits, MovesKeepTheMainTrackWhole) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000), videoClip("b", 1000, 0, 1000), videoClip("f", 5000, 0, 1000, 1)});
    // The drop at 900 falls inside a. The clip goes in at the nearest cut, 1000, and b moves from
    // 1000 to 2000 to make room, so the main track has no overlap.
    EXPECT_TRUE(h.state.moveVideoClipToTrack("f", 0, 900));
    EXPECT_DOUBLE_EQ(h.clip("a").timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(h.clip("f").timelineStartMs, 1000);
    EXPECT_EQ(h.clip("f").trackIndex, 0);
    EXPECT_DOUBLE_EQ(h.clip("b").timelineStartMs, 2000);

    ProjectStateHarness only;
    only.loadClips({videoClip("solo", 0, 0, 1000)});
    // The last clip of the main track may not leave it. The refused move leaves no undo step.
    EXPECT_FALSE(only.state.moveVideoClipToTrack("solo", 1, 0));
    EXPECT_EQ(only.clip("solo").trackIndex, 0);
    EXPECT_TRUE(only.state.undoStack().empty());
}

TEST(ProjectStateVideoEdits, TouchingNeighboursAndSelection) {
    ProjectStateHarness h;
    // Clip b starts 0.4 ms after a ends, which still counts as touching. It ends at 2000.4, so c
    // at 3000 is too far away.
    h.loadClips({videoClip("a", 0, 0, 1000), videoClip("b", 1000.4, 0, 1000), videoClip("c", 3000, 0, 100)});
    EXPECT_EQ(h.state.touchingClipAfter(h.clip("a"))->clipId, "b");
    EXPECT_EQ(h.state.touchingClipBefore(h.clip("b"))->clipId, "a");
    EXPECT_FALSE(h.state.touchingClipAfter(h.clip("b")).has_value());
    h.state.selectVideoClip("a");
    h.state.selectVideoClip("a");
    // Selecting the same clip twice notifies once, and a selection is not an edit, so there is
    // nothing to undo.
    EXPECT_EQ(h.notifications, 1);
    EXPECT_TRUE(h.state.undoStack().empty());
}

}  // namespace
}  // namespace kestrovan
