/*
 * Checks what cutting a clip in two does to everything attached to it, for video, audio, GPS and
 * overlay clips. The tests load a timeline into a fresh harness, call a split method with a time
 * on the timeline, then read both halves back from the same state. The first half keeps the
 * original id and the second gets a new one, so the second is found by its place in the list or as
 * the clip with another id. Expected source times follow from the cut's distance to the clip's
 * start, and views that must survive a cut are read before it.
 */
#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/timeline/clip_cuts.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::ProjectStateHarness;
using testkit::reframeKeyframe;
using testkit::videoClip;

// Returns the first clip whose id differs, so it names the second half only while the timeline
// holds exactly two clips. The result refers into the state's timeline and should not be held
// across another edit. Throwing makes a split that did not happen fail the test at once.
const VideoClip& otherClip(const ProjectState& s, const QString& notId) {
    for (const auto& c : s.timeline().videoClips)
        if (c.clipId != notId) return c;
    throw std::runtime_error("no second clip");
}

// The GPS window gets the same length as the video window, so one offset maps between them: a
// video range of 2000 to 8000 with GPS from 20000 ends at GPS 26000.
ExternalTelemetryBinding binding(const QString& id, double videoIn, double videoOut, double gpsIn) {
    ExternalTelemetryBinding b;
    b.bindingId = id;
    b.gpsAssetId = "gps";
    b.videoSourceInMs = videoIn;
    b.videoSourceOutMs = videoOut;
    b.gpsSourceInMs = gpsIn;
    b.gpsSourceOutMs = gpsIn + (videoOut - videoIn);
    return b;
}

// Leaving out one of the two clip ids describes a fade at a clip's edge; a transition between two
// clips names both.
TimelineTransition transition(const QString& id, TimelineTransitionKind kind, std::optional<QString> out,
                              std::optional<QString> in, int durationMs = 500) {
    TimelineTransition t;
    t.transitionId = id;
    t.kind = kind;
    t.outgoingClipId = out;
    t.incomingClipId = in;
    t.durationMs = durationMs;
    return t;
}

TEST(ProjectStateSplits, VideoCutsNeedMoreThan50MsOnEachSide) {
    struct Case {
        double atMs;
        bool splits;
    } cases[] = {{50, false}, {9950, false}, {51, true}, {9949, true}, {10000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atMs);
        ProjectStateHarness h;
        h.bindWorkspace();
        h.loadClips({videoClip("a", 0, 0, 10000)});
        h.state.selectVideoClip("a");
        // The free function and the state's method must agree on the same limit, so both are asked
        // for each case.
        EXPECT_EQ(canSplitVideoClipAt(h.clip("a"), c.atMs), c.splits);
        h.state.splitVideoClipAt("a", c.atMs);
        ASSERT_EQ(h.state.timeline().videoClips.size(), c.splits ? 2u : 1u);
        EXPECT_EQ(h.analytics.names().contains("timeline_clip_split"), c.splits);
        EXPECT_EQ(h.playlistReloads, c.splits ? 1 : 0);
        if (!c.splits) continue;
        EXPECT_EQ(h.state.timeline().videoClips[0].clipId, "a");
        // The clip starts at 0 on the timeline and at 0 in its source, which is why the same
        // number serves as timeline and source time here.
        EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, c.atMs);
        const auto& second = h.state.timeline().videoClips[1];
        EXPECT_NE(second.clipId, "a");
        EXPECT_DOUBLE_EQ(second.timelineStartMs, c.atMs);
        EXPECT_DOUBLE_EQ(second.sourceInMs, c.atMs);
        EXPECT_DOUBLE_EQ(second.sourceOutMs, 10000);
        // A video split leaves the selection on the first half; the audio and overlay splits below
        // select the second.
        EXPECT_EQ(h.state.selectedClipId(), "a");
        h.state.undo();
        EXPECT_EQ(h.state.timeline().videoClips.size(), 1u);
        EXPECT_DOUBLE_EQ(h.clip("a").sourceOutMs, 10000);
    }
}

TEST(ProjectStateSplits, TransitionsFollowTheHalfThatKeepsTheirCut) {
    ProjectStateHarness h;
    Timeline t;
    // The clips touch at 3000 and 6000. The cut at 4500 is 1500 ms from both ends of b, well
    // beyond half of each 500 ms transition, so all four survive and only their clip ids are in
    // question.
    t.videoClips = {videoClip("a", 0, 0, 3000), videoClip("b", 3000, 0, 3000), videoClip("c", 6000, 0, 3000)};
    t.transitions = {transition("into", TimelineTransitionKind::crossDissolve, "a", "b"),
                     transition("outof", TimelineTransitionKind::wipe, "b", "c"),
                     transition("fadein", TimelineTransitionKind::fadeIn, std::nullopt, "b"),
                     transition("fadeout", TimelineTransitionKind::fadeOut, "b", std::nullopt)};
    h.load({mediaAsset("asset")}, t);
    h.state.splitVideoClipAt("b", 4500);
    // The new half is expected at the end of the list, behind c, although it starts earlier on the
    // timeline. List order is therefore not time order after a split.
    const QString second = h.state.timeline().videoClips.back().clipId;
    ASSERT_NE(second, "b");
    // Dereferences the lookup without a check, so the number of transitions is asserted before the
    // first call.
    auto byId = [&](const QString& id) { return *h.state.timeline().transitionById(id); };
    ASSERT_EQ(h.state.timeline().transitions.size(), 4u);
    // What sits at b's start stays with b, and what sits at its end must be pointed at the new
    // half, since b now ends at 4500.
    EXPECT_EQ(byId("into").incomingClipId, "b");
    EXPECT_EQ(byId("outof").outgoingClipId, second);
    EXPECT_EQ(byId("fadein").incomingClipId, "b");
    EXPECT_EQ(byId("fadeout").outgoingClipId, second);
}

TEST(ProjectStateSplits, ACutWithinHalfATransitionOfItsEndDropsIt) {
    ProjectStateHarness h;
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 3000), videoClip("b", 3000, 0, 3000), videoClip("c", 6000, 0, 3000)};
    t.transitions = {transition("into", TimelineTransitionKind::crossDissolve, "a", "b", 500),
                     transition("outof", TimelineTransitionKind::crossDissolve, "b", "c", 1000)};
    h.load({mediaAsset("asset")}, t);
    h.state.splitVideoClipAt("b", 3200);  // 200 ms after the cut into b: inside half of 500
    // The cut at 3200 is 2800 ms before c, far outside half of the 1000 ms transition there, so
    // that one moves to the second half instead of being dropped.
    ASSERT_EQ(h.state.timeline().transitions.size(), 1u);
    EXPECT_EQ(h.state.timeline().transitions[0].transitionId, "outof");
    h.state.splitVideoClipAt(h.state.timeline().videoClips.back().clipId, 5600);  // 400 ms before c: inside 500
    EXPECT_TRUE(h.state.timeline().transitions.empty());
}

TEST(ProjectStateSplits, BindingsAreSharedByTheHalvesTheyCover) {
    ProjectStateHarness h;
    VideoClip clip = videoClip("a", 0, 0, 10000);
    // The first binding ends at 3000 and lies wholly before the cut at 5000, while the other runs
    // from 2000 to 8000 and has to be divided.
    clip.externalTelemetryBindings = {binding("first", 0, 3000, 10000), binding("span", 2000, 8000, 20000)};
    clip.preferredTelemetryBindingId = "span";
    h.loadClips({clip});
    h.state.splitVideoClipAt("a", 5000);
    const auto& first = h.clip("a");
    const auto& second = otherClip(h.state, "a");
    ASSERT_EQ(first.externalTelemetryBindings.size(), 2u);
    EXPECT_EQ(first.externalTelemetryBindings[0].bindingId, "first");
    // A binding that ends before the cut goes to the first half with its GPS range untouched, and
    // the second half gets no copy.
    EXPECT_DOUBLE_EQ(first.externalTelemetryBindings[0].gpsSourceInMs, 10000);
    EXPECT_DOUBLE_EQ(first.externalTelemetryBindings[0].gpsSourceOutMs, 13000);
    EXPECT_DOUBLE_EQ(first.externalTelemetryBindings[1].videoSourceOutMs, 5000);
    // The cut falls 3000 ms into the divided binding's video range, so its GPS range is cut at
    // 20000 + 3000 = 23000. The second half goes on from there to 26000, leaving neither gap nor
    // overlap.
    EXPECT_DOUBLE_EQ(first.externalTelemetryBindings[1].gpsSourceOutMs, 23000);
    ASSERT_EQ(second.externalTelemetryBindings.size(), 1u);
    EXPECT_EQ(second.externalTelemetryBindings[0].bindingId, "span");
    EXPECT_DOUBLE_EQ(second.externalTelemetryBindings[0].videoSourceInMs, 5000);
    EXPECT_DOUBLE_EQ(second.externalTelemetryBindings[0].gpsSourceInMs, 23000);
    EXPECT_DOUBLE_EQ(second.externalTelemetryBindings[0].gpsSourceOutMs, 26000);
    // Both parts of a divided binding keep the same binding id, so the preferred id still finds
    // its binding in the second half.
    EXPECT_EQ(second.preferredTelemetryBindingId, "span");
}

MediaAsset sphericalAsset() {
    MediaAsset a = mediaAsset("asset", 5760, 2880, 60000);
    // A default value is enough: having the field set at all is what sets this asset apart from a
    // flat one.
    a.spherical = SphericalAssetInfo{};
    return a;
}

TEST(ProjectStateSplits, SphericalHalvesMeetAtAKeyframeOnTheCut) {
    ProjectStateHarness h;
    VideoClip clip = videoClip("a", 0, 0, 10000);
    Insta360ClipSettings settings;
    // The keyframes are given out of order on purpose, and the halves must come back sorted. The
    // one at 5000.3 lies 0.3 ms after the cut and is absorbed by the keyframe placed at 5000;
    // otherwise the second half would hold three.
    settings.keyframes = {reframeKeyframe(8000, 80), reframeKeyframe(1000, 0), reframeKeyframe(5000.3, 40)};
    clip.insta360 = settings;
    Timeline t;
    t.videoClips = {clip};
    h.load({sphericalAsset()}, t);
    // Must be read before the split, because the split rewrites the clip's keyframes.
    const SphericalViewport atCut = h.state.sphericalViewportAt(h.clip("a"), 5000);
    h.state.splitVideoClipAt("a", 5000);
    const auto& first = h.clip("a");
    const auto& second = otherClip(h.state, "a");
    ASSERT_EQ(first.insta360->keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(first.insta360->keyframes[0].sourceTimeMs, 1000);
    EXPECT_DOUBLE_EQ(first.insta360->keyframes[1].sourceTimeMs, 5000);
    ASSERT_EQ(second.insta360->keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(second.insta360->keyframes[0].sourceTimeMs, 5000);
    EXPECT_DOUBLE_EQ(second.insta360->keyframes[1].sourceTimeMs, 8000);
    EXPECT_EQ(first.insta360->keyframes[1].viewport, atCut);
    // The second half also takes the view at the cut as its default, in addition to its keyframe
    // at 5000.
    EXPECT_EQ(second.insta360->defaultViewport, atCut);
    EXPECT_EQ(h.state.sphericalViewportAt(second, 5000), atCut);
}

TEST(ProjectStateSplits, DisabledSphericalSettingsAreCopiedUnchanged) {
    ProjectStateHarness h;
    VideoClip clip = videoClip("a", 0, 0, 10000);
    Insta360ClipSettings settings;
    // With the settings switched off the split adds no keyframe at 5000 and sorts nothing out
    // between the halves: each keeps both keyframes, even the one outside its own range.
    settings.enabled = false;
    settings.keyframes = {reframeKeyframe(1000, 10), reframeKeyframe(9000, 90)};
    clip.insta360 = settings;
    Timeline t;
    t.videoClips = {clip};
    h.load({sphericalAsset()}, t);
    h.state.splitVideoClipAt("a", 5000);
    for (const auto* c : {&h.clip("a"), &otherClip(h.state, "a")}) {
        ASSERT_TRUE(c->insta360.has_value());
        EXPECT_FALSE(c->insta360->enabled);
        EXPECT_EQ(c->insta360->toJson(), settings.toJson());
    }
}

// Keyframes stored from the clip's in point are read through that rule: both halves show what the
// clip showed at the cut and at its keyframes.
TEST(ProjectStateSplits, KeyframesStoredFromTheInPointKeepTheirViews) {
    ProjectStateHarness h;
    VideoClip clip = videoClip("a", 0, 10000, 20000);
    Insta360ClipSettings settings;
    // The clip's source range is 10000 to 20000, so a keyframe at 0 lies before it and the times
    // are taken as offsets from the in point. Yaw is then 0 at source 10000, 90 at 20000 and 45
    // halfway, at 15000.
    settings.keyframes = {reframeKeyframe(0, 0), reframeKeyframe(10000, 90)};
    clip.insta360 = settings;
    Timeline t;
    t.videoClips = {clip};
    h.load({sphericalAsset()}, t);
    const auto before = [&](double s) { return h.state.sphericalViewportAt(h.clip("a"), s); };
    const SphericalViewport at10 = before(10000), at15 = before(15000), at20 = before(20000);
    ASSERT_NEAR(at15.yawDeg, 45, 1e-9);
    // The split takes timeline time. The clip starts at 0 with source 10000, so 5000 here is
    // source 15000.
    h.state.splitVideoClipAt("a", 5000);
    const VideoClip first = h.clip("a");
    const VideoClip second = otherClip(h.state, "a");
    EXPECT_DOUBLE_EQ(second.sourceInMs, 15000);
    EXPECT_EQ(h.state.sphericalViewportAt(first, 10000), at10);
    EXPECT_EQ(h.state.sphericalViewportAt(first, 15000), at15);
    EXPECT_EQ(h.state.sphericalViewportAt(second, 15000), at15);
    EXPECT_EQ(h.state.sphericalViewportAt(second, 20000), at20);
    // And the halves survive a save and reload unchanged.
    const Project saved = h.state.toProject(AviationOverlaySettings{});
    ProjectStateHarness reloaded;
    reloaded.state.loadProject(Project::fromJson(saved.toJson()));
    // The check goes through the second half because its in point, 15000, differs from the one its
    // keyframes were first stored against. Reading them from the wrong origin would show up as
    // another view.
    EXPECT_EQ(reloaded.state.sphericalViewportAt(*reloaded.state.videoClipById(second.clipId), 15000), at15);
}

// The crop is half the frame wide and full height, so left may go up to 0.5 before the right edge
// passes 1.
FlatReframeKeyframe flatKeyframe(double timeMs, double left) {
    FlatReframeKeyframe k;
    k.sourceTimeMs = timeMs;
    k.viewport.cropRect = FractionRect::fromEdges(left, 0, left + 0.5, 1);
    return k;
}

TEST(ProjectStateSplits, AFlatKeyframeJustBeforeTheCutServesOnlyTheFirstHalf) {
    ProjectStateHarness h;
    VideoClip clip = videoClip("a", 0, 0, 10000);
    // 4970 is 30 ms before the cut. The first half keeps that keyframe as its last and gets no
    // further one at 5000, but the second half still needs its own at 5000 to open with.
    clip.flatReframe = FlatClipReframeSettings{true, {flatKeyframe(8000, 0.5), flatKeyframe(1000, 0), flatKeyframe(4970, 0.2)}};
    h.loadClips({clip});
    h.state.splitVideoClipAt("a", 5000);
    const auto& first = h.clip("a").flatReframe->keyframes;
    const auto& second = otherClip(h.state, "a").flatReframe->keyframes;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_DOUBLE_EQ(first[0].sourceTimeMs, 1000);
    EXPECT_DOUBLE_EQ(first[1].sourceTimeMs, 4970);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_DOUBLE_EQ(second[0].sourceTimeMs, 5000);
    EXPECT_DOUBLE_EQ(second[1].sourceTimeMs, 8000);
}

TEST(ProjectStateSplits, AudioHalvesKeepTheFadeOfTheirOwnEnd) {
    ProjectStateHarness h;
    Timeline t;
    AudioTrack track;
    track.id = "track";
    t.audioTracks = {track};
    // The clip starts at 1000 and lasts 10000 ms, so it ends at 11000.
    AudioClip clip = testkit::audioClip("x", 1000, 10000);
    clip.fadeInMs = 500;
    clip.fadeOutMs = 700;
    clip.sourceStartMs = 2000;
    t.audioClips = {clip};
    h.load({}, t);
    // 1050 is exactly 50 ms after the start, which is refused just as for video.
    EXPECT_FALSE(canSplitAudioClipAt(clip, 1050));
    h.state.splitAudioClip("x", 6000);
    ASSERT_EQ(h.state.timeline().audioClips.size(), 2u);
    const auto& first = *h.state.audioClipById("x");
    const auto& second = h.state.timeline().audioClips[1];
    EXPECT_DOUBLE_EQ(first.durationMs, 5000);
    EXPECT_EQ(first.fadeInMs, 500);
    // The fades belong to the outer ends: the cut edge gets 0 on both sides, so the sound does not
    // dip where the halves meet.
    EXPECT_EQ(first.fadeOutMs, 0);
    EXPECT_DOUBLE_EQ(second.timelineStartMs, 6000);
    // The cut at 6000 is 5000 ms into the clip, which gives source 2000 + 5000 = 7000.
    EXPECT_DOUBLE_EQ(second.sourceStartMs, 7000);
    EXPECT_DOUBLE_EQ(second.durationMs, 5000);
    EXPECT_EQ(second.fadeInMs, 0);
    EXPECT_EQ(second.fadeOutMs, 700);
    EXPECT_EQ(second.trackId, "track");
    EXPECT_EQ(h.state.selectedAudioClipId(), second.id);
    EXPECT_EQ(h.analytics.names(), QStringList{"audio_clip_split"});
    h.state.undo();
    EXPECT_EQ(h.state.timeline().audioClips.size(), 1u);
    // The split had selected the second half, which undo removes, so the selection has to go with
    // it or it would name a clip that is no longer there.
    EXPECT_FALSE(h.state.selectedAudioClipId().has_value());
}

TEST(ProjectStateSplits, GpsSplitsReportNothing) {
    ProjectStateHarness h;
    Timeline t;
    // The clip starts at 1000 on the timeline and uses source 5000 to 15000. A cut at 5000 is 4000
    // ms in, so the halves meet at source 9000.
    t.gpsStagingClips = {testkit::gpsClip("g", 1000, 5000, 15000)};
    h.load({}, t);
    h.state.splitGpsClip("g", 1040);  // 40 ms in: too close
    EXPECT_EQ(h.state.timeline().gpsStagingClips.size(), 1u);
    h.state.splitGpsClip("g", 5000);
    ASSERT_EQ(h.state.timeline().gpsStagingClips.size(), 2u);
    EXPECT_DOUBLE_EQ(h.state.gpsStagingClipById("g")->sourceOutMs, 9000);
    const auto& second = h.state.timeline().gpsStagingClips[1];
    EXPECT_DOUBLE_EQ(second.timelineStartMs, 5000);
    EXPECT_DOUBLE_EQ(second.sourceInMs, 9000);
    EXPECT_DOUBLE_EQ(second.sourceOutMs, 15000);
    // Neither the refused nor the successful split may record an analytics event, unlike the other
    // clip kinds.
    EXPECT_TRUE(h.analytics.events.isEmpty());
}

TEST(ProjectStateSplits, OverlayCutsKeepASecondOfTextAndAMarginOfGauges) {
    struct Case {
        bool text;
        // Offsets count from the overlay's start. The overlay is 3000 ms long, so a text cut at
        // 2000 leaves exactly 1000 ms and is refused while 1999 leaves 1001 and passes. Gauges
        // need more than 50 ms on each side, hence 2949 and 2950.
        double offsetMs;
        bool splits;
    } cases[] = {{true, 1000, false}, {true, 1001, true}, {true, 2000, false}, {true, 1999, true},
                 {false, 50, false},  {false, 51, true},  {false, 2949, true}, {false, 2950, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.offsetMs);
        ProjectStateHarness h;
        OverlayClip clip = testkit::overlayClip("o", 0, 5000, 8000, c.text ? "textOverlay" : "speed");
        if (c.text) clip.text = TextOverlayData{};
        h.loadClips({}, {clip});
        h.state.splitOverlayClip("o", 5000 + c.offsetMs);
        ASSERT_EQ(h.state.timeline().overlayClips.size(), c.splits ? 2u : 1u);
        if (!c.splits) {
            // A refused split must not notify listeners, since nothing changed.
            EXPECT_EQ(h.notifications, 0);
            continue;
        }
        const auto& second = h.state.timeline().overlayClips[1];
        EXPECT_EQ(h.state.selectedOverlayClipId(), second.clipId);
        EXPECT_DOUBLE_EQ(second.timelineStartMs, 5000 + c.offsetMs);
        ASSERT_EQ(h.analytics.events.size(), 1);
        EXPECT_EQ(h.analytics.events[0].name, "timeline_overlay_split");
        // The event carries the overlay's overlayId, which is a separate field from the clipId
        // used to address the split.
        EXPECT_EQ(h.analytics.events[0].properties.value("overlay_id").toString(), clip.overlayId);
        EXPECT_EQ(h.analytics.events[0].properties.value("track_index").toInt(), 0);
    }
}

TEST(ProjectStateSplits, StopwatchMarkersKeepTheirTimelineTimeAndPreviewsStayPreviews) {
    ProjectStateHarness h;
    OverlayClip clip = testkit::overlayClip("w", 0, 2000, 12000, "stopwatch");
    // Marker times count from the clip's start. With the clip at 2000, the markers at 1000 and
    // 5000 stand at 3000 and 7000 on the timeline.
    clip.stopwatch = StopwatchOverlayData::defaults().withMarkerAt(StopwatchAction::start, 1000).withMarkerAt(StopwatchAction::stop, 5000);
    h.loadClips({}, {clip});
    // Marks the overlay as a preview directly in the state, which decides how the split below
    // treats history.
    ProjectStateTestAccess::previewOverlayClipIds(h.state).insert("w");
    h.state.splitOverlayClip("w", 6000);
    const auto& second = h.state.timeline().overlayClips[1];
    ASSERT_EQ(second.stopwatch->markers.size(), 2u);
    // The second half starts at 6000, so timeline 3000 becomes -3000 and 7000 becomes 1000. The
    // negative marker has to stay: without it the second half would have a stop and no start.
    EXPECT_DOUBLE_EQ(second.stopwatch->markers[0].timeMs, -3000);
    EXPECT_DOUBLE_EQ(second.stopwatch->markers[1].timeMs, 1000);
    // The first half keeps both markers too, although the second, at 5000, lies past its new
    // length of 4000.
    EXPECT_EQ(h.state.timeline().overlayClips[0].stopwatch->markers.size(), 2u);
    EXPECT_TRUE(h.state.isPreviewOverlay(second.clipId));
    // Splitting a preview leaves no undo step and no new edit revision, and the new half is a
    // preview as well.
    EXPECT_FALSE(h.state.canUndo());
    EXPECT_EQ(h.state.editRevision.value(), 0);
}

}  // namespace
}  // namespace kestrovan
