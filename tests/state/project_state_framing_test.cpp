/*
 * Checks how a project's canvas, a clip's framing and its reframe keyframes depend on each other.
 * The canvas tests follow an asset's size and rotation to an automatic canvas and on to the
 * default crop. The reframe tests store keyframes in a clip, in its 360 settings or its flat ones,
 * then edit them by source time or at the playhead and read the resulting view back. Their clips
 * start at timeline 0, so where the in point is also 0, playhead and source times are the same
 * number. Tolerances in milliseconds decide whether an edit hits an existing keyframe, and the
 * chosen times sit on either side of them.
 */
#include "app/state/project_state.h"
#include "app/timeline/reframe_keyframe_layout.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/timeline/canvas_geometry.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::mediaAsset;
using testkit::ProjectStateHarness;
using testkit::reframeKeyframe;
using testkit::videoClip;

// An empty SphericalAssetInfo is enough to mark the asset as a 360 source; the default size has
// the 2:1 shape of an equirectangular picture.
MediaAsset sphericalAsset(const QString& id, int width = 5760, int height = 2880) {
    auto a = mediaAsset(id, width, height);
    a.spherical = SphericalAssetInfo{};
    return a;
}

// A 360 clip "s" of asset "sph" from `inMs` to `outMs` at timeline 0, with these stored keyframes.
void loadSpherical(ProjectStateHarness& h, std::vector<ReframeKeyframe> keyframes, double inMs = 0,
                   double outMs = 10000) {
    auto clip = videoClip("s", 0, inMs, outMs, 0, "sph");
    // Starting from the defaults leaves the other 360 settings in their usual state, so a test
    // varies the keyframes and the source range alone.
    Insta360ClipSettings settings = Insta360ClipSettings::defaults();
    settings.keyframes = std::move(keyframes);
    clip.insta360 = settings;
    Timeline t;
    t.videoClips = {clip};
    h.load({sphericalAsset("sph")}, t);
}

// Reads through sourceTimeKeyframesOf, so the times come back as source times. The clip must
// exist, because the pointer from videoClipById is dereferenced unchecked.
std::vector<double> keyframeTimes(const ProjectState& s, const QString& clipId = "s") {
    std::vector<double> out;
    for (const auto& k : sourceTimeKeyframesOf(*s.videoClipById(clipId))) out.push_back(k.sourceTimeMs);
    return out;
}

// The container rotation of 90 turns 1920x1080 into an upright 1080x1920, hence 9:16. The clip's
// own 90 adds to it, and the total of 180 is landscape again. An asset without a size falls back
// to 16:9, with those two numbers as its reference size.
TEST(ProjectStateCanvas, OrientationDecidesTheAutomaticCanvas) {
    ProjectStateHarness h;
    auto phone = mediaAsset("phone", 1920, 1080);
    phone.containerRotation = 90;
    const auto upright = h.state.autoCanvasForAsset(phone);
    EXPECT_EQ(upright.aspectWidth, 9);
    EXPECT_EQ(upright.aspectHeight, 16);
    EXPECT_EQ(upright.presetId, "source");
    EXPECT_EQ(upright.referenceWidth, 1080);
    EXPECT_EQ(upright.referenceHeight, 1920);
    auto turned = videoClip("c", 0, 0, 1000, 0, "phone");
    turned.userRotation = 90;
    const auto landscape = h.state.autoCanvasForAsset(phone, &turned);
    EXPECT_EQ(landscape.aspectWidth, 16);
    EXPECT_EQ(landscape.referenceWidth, 1920);
    const auto unprobed = h.state.autoCanvasForAsset(mediaAsset("zero", 0, 0));
    EXPECT_EQ(unprobed.aspectWidth, 16);
    EXPECT_EQ(unprobed.referenceWidth, 16);
    EXPECT_EQ(unprobed.referenceHeight, 9);
}

// The full width of the sphere is kept and the height follows from the canvas: 5760 * 9 / 16 =
// 3240. A two-track source counts both 2880-wide lenses, which gives the same 5760. Without a
// known size the result is 3840x2160.
TEST(ProjectStateCanvas, ReferenceSizeOf360Sources) {
    ProjectCanvas wide;
    EXPECT_EQ(ProjectState::canvasReferenceSize(sphericalAsset("e"), wide), std::make_pair(5760, 3240));
    auto lenses = mediaAsset("l", 2880, 2880);
    Insta360AssetInfo info;
    info.kind = Insta360SourceKind::sphericalInsv;
    // With two tracks the width is doubled; the asset's own width covers one lens.
    info.videoTrackCount = 2;
    lenses.insta360 = info;
    EXPECT_EQ(ProjectState::canvasReferenceSize(lenses, wide), std::make_pair(5760, 3240));
    EXPECT_EQ(ProjectState::canvasReferenceSize(sphericalAsset("z", 0, 0), wide), std::make_pair(3840, 2160));
}

TEST(ProjectStateCanvas, CanvasChangesAndTheirNoOps) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    // A zero or negative side gives no usable ratio, so both calls are ignored without a
    // notification.
    h.state.setCanvasAspect(0, 9, "landscape");
    h.state.setCanvasAspect(16, -1, "landscape");
    EXPECT_EQ(h.notifications, 0);
    // The shape is what counts as a canvas change: a different reference width with the same
    // aspect neither notifies nor adds an undo step.
    ProjectCanvas sameShape = *h.state.canvas();
    sameShape.referenceWidth = 640;
    h.state.setCanvas(sameShape);
    EXPECT_EQ(h.notifications, 0);
    EXPECT_TRUE(h.state.undoStack().empty());

    h.state.setCanvasAspect(9, 16, "vertical");
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    EXPECT_EQ(h.state.canvas()->presetId, "vertical");
    EXPECT_EQ(h.state.canvas()->referenceWidth, 1920);  // carried from the automatic canvas
    // The crop is refitted in the same undo step. A 9:16 window in a 16:9 picture at full height
    // takes (9/16) / (16/9) = 81/256 = 0.31640625 of the width.
    const auto& crop = h.clip("a").framing.cropRect;
    EXPECT_DOUBLE_EQ(crop.width, 0.31640625);
    EXPECT_DOUBLE_EQ(crop.height, 1);
    EXPECT_EQ(h.state.editRevision.value(), 1);
}

TEST(ProjectStateCanvas, RotationIsNormalisedAndFitThenCropResets) {
    ProjectStateHarness h;
    h.loadClips({videoClip("a", 0, 0, 1000)});
    // Rotations are brought into 0 to 359: -90 becomes 270, and 450 becomes 90. Setting 90 once
    // more is then recognised as no change and records no undo step.
    h.state.setClipRotation("a", -90);
    EXPECT_EQ(h.clip("a").userRotation, 270);
    h.state.setClipRotation("a", 450);
    EXPECT_EQ(h.clip("a").userRotation, 90);
    const auto steps = h.state.undoStack().size();
    h.state.setClipRotation("a", 90);
    EXPECT_EQ(h.state.undoStack().size(), steps);

    h.state.setClipRotation("a", 0);
    // A crop away from the default, so that the return from fit to crop can be told apart from
    // restoring the earlier rectangle. Going back gives the default crop for the effective canvas,
    // and this rectangle is lost.
    h.state.setClipCropRect("a", FractionRect{0.1, 0.1, 0.3, 0.3});
    h.state.setClipFrameMode("a", ClipFrameMode::fit);
    EXPECT_EQ(h.clip("a").framing.mode, ClipFrameMode::fit);
    h.state.setClipFrameMode("a", ClipFrameMode::crop);
    EXPECT_EQ(h.clip("a").framing.cropRect, h.state.defaultCropRect(h.clip("a"), h.state.effectiveCanvas()));
}

// In both shapes the clip carries a flat keyframe that does not steer it, so a reset has to look
// at the keyframes in force and not just at whether the list is filled.
TEST(ProjectStateCanvas, ResetsOfStoredFlatClipsWithHiddenKeyframesEnd) {
    // Flat keyframes that are not the clip's keyframes in force: disabled flat settings, or enabled
    // 360 settings on a flat clip. Both resets fall back to the plain crop reset.
    for (int shape = 0; shape < 2; ++shape) {
        ProjectStateHarness h;
        auto clip = videoClip("a", 0, 0, 1000);
        clip.framing.cropRect = {0.2, 0.2, 0.3, 0.3};
        FlatClipReframeSettings flat;
        flat.keyframes = {FlatReframeKeyframe{100, {}}};
        // Shape 0 stores the flat settings disabled. Shape 1 enables them, but the 360 settings
        // added below then stand beside them.
        flat.enabled = shape != 0;
        clip.flatReframe = flat;
        if (shape == 1) clip.insta360 = Insta360ClipSettings::defaults();
        h.loadClips({clip});
        h.state.resetClipFraming("a");
        EXPECT_EQ(h.clip("a").framing.cropRect, h.state.defaultCropRect(h.clip("a"), h.state.effectiveCanvas()));
        // The first reset has already put the default crop back, so a different one is set again;
        // otherwise the second reset could pass by doing nothing.
        h.state.setClipCropRect("a", FractionRect{0.2, 0.2, 0.3, 0.3});
        h.state.resetClipView("a");
        EXPECT_EQ(h.clip("a").framing.mode, ClipFrameMode::crop);
        EXPECT_EQ(h.clip("a").framing.cropRect, h.state.defaultCropRect(h.clip("a"), h.state.effectiveCanvas()));
    }
}

// The stored times 0 and 2000 both lie before the in point of 5000, so they are taken as counted
// from it. Source time 6000 is then looked up at 1000, halfway between yaw 10 and yaw 30, which
// gives 20.
TEST(ProjectStateReframe, KeyframesLaidOutFromTheInPointAreReadRelativeToIt) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(0, 10, "linear"), reframeKeyframe(2000, 30, "linear")}, 5000);
    const auto& clip = h.clip("s");
    EXPECT_DOUBLE_EQ(h.state.reframeLookupTimeMs(clip, 6000), 1000);
    EXPECT_DOUBLE_EQ(h.state.sphericalViewportAt(clip, 6000).yawDeg, 20);
}

// At source time 3000 the view is 80 * 3000 / 4000 = 60 degrees. After the trim to 2000 the
// keyframes must still be read as source times; counted from the new in point, the lookup would
// land at 1000 and show 20.
TEST(ProjectStateReframe, AStartTrimKeepsTheViewAtEverySourceTime) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(0, 0, "linear"), reframeKeyframe(4000, 80, "linear")}, 0, 10000);
    const double viewBefore = h.state.sphericalViewportAt(h.clip("s"), 3000).yawDeg;
    // A copy, not a reference: rippleTrimVideoClip needs the clip as it was before the quiet
    // change of the in point on the next line.
    const VideoClip before = h.clip("s");
    h.state.setVideoClipInPointQuietly("s", false, 2000, 0);
    h.state.rippleTrimVideoClip("s", before, true, true, false);
    ASSERT_DOUBLE_EQ(h.clip("s").sourceInMs, 2000);
    EXPECT_DOUBLE_EQ(h.state.sphericalViewportAt(h.clip("s"), 3000).yawDeg, viewBefore);
    EXPECT_EQ(keyframeTimes(h.state), (std::vector<double>{0, 4000}));

    // The same view after saving to JSON and loading into a fresh state shows that the way the
    // keyframe times are read is saved as well.
    ProjectStateHarness reopened;
    reopened.state.loadProject(Project::fromJson(h.state.toProject(AviationOverlaySettings::defaults()).toJson()));
    EXPECT_DOUBLE_EQ(reopened.state.sphericalViewportAt(reopened.clip("s"), 3000).yawDeg, viewBefore);
}

// 1030 lies 30 ms from the keyframe at 1000, so that one is rewritten and keeps its time. 1041
// lies 41 ms away and becomes a keyframe of its own.
TEST(ProjectStateReframe, UpsertRewritesWithin40MsAndAddsBeyond) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 10)});
    SphericalViewport v;
    v.yawDeg = 200;
    h.state.upsertSphericalKeyframe("s", v, 1030);
    EXPECT_EQ(keyframeTimes(h.state), std::vector<double>{1000});
    // Yaw is wrapped on storing: 200 - 360 = -160.
    EXPECT_DOUBLE_EQ(h.clip("s").insta360->keyframes[0].viewport.yawDeg, -160);
    h.state.upsertSphericalKeyframe("s", v, 1041);
    EXPECT_EQ(keyframeTimes(h.state), (std::vector<double>{1000, 1041}));
}

// On a clip that has keyframes, a target of 2000 is out of reach of both 1000 and 3000, so nothing
// is written, announced or selected. On a clip without keyframes the call creates the first one,
// moves the target of 100 up to the in point at 500 and selects it.
TEST(ProjectStateReframe, SetClipViewportWithATarget) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 10), reframeKeyframe(3000, 10)});
    SphericalViewport v;
    v.yawDeg = 45;
    h.state.setClipViewport("s", v, 2000);
    EXPECT_EQ(h.notifications, 0);
    EXPECT_FALSE(h.state.selectedKeyframeClipId().has_value());

    ProjectStateHarness fresh;
    loadSpherical(fresh, {}, 500, 5000);
    fresh.state.setClipViewport("s", v, 100);
    EXPECT_EQ(keyframeTimes(fresh.state), std::vector<double>{500});
    EXPECT_EQ(fresh.state.selectedKeyframeSourceMs(), 500);
}

// From the playhead at 1010 the keyframes are 10, 40 and 190 ms away, so the first two go and 1200
// stays.
TEST(ProjectStateReframe, DeleteAtThePlayheadRemovesEverythingWithin80Ms) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 0), reframeKeyframe(1050, 0), reframeKeyframe(1200, 0)});
    h.state.setPlayheadMs(1010);
    h.state.deleteReframeKeyframeAtPlayhead("s");
    EXPECT_EQ(keyframeTimes(h.state), std::vector<double>{1200});
}

// A selected keyframe takes precedence over the playhead's wider reach: 1060 lies close to 1000
// yet survives. The deletion also clears the selection, which would otherwise point at a missing
// keyframe, and is undone in one step.
TEST(ProjectStateReframe, DeleteWithASelectionTakesOnlyTheSelectedKeyframe) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 0), reframeKeyframe(1060, 0)});
    h.state.selectReframeKeyframe("s", 1000, false);
    h.state.deleteReframeKeyframeAtPlayhead("s");
    EXPECT_EQ(keyframeTimes(h.state), std::vector<double>{1060});
    EXPECT_FALSE(h.state.selectedKeyframeClipId());
    EXPECT_EQ(h.state.undoStack().size(), 1u);
    h.state.undo();
    EXPECT_EQ(keyframeTimes(h.state), (std::vector<double>{1000, 1060}));

    // Selected within 40 ms of 1060 while the playhead stands near 1000: 1060 goes, 1000 stays.
    h.state.setPlayheadMs(1000);
    // 1090 need not match a keyframe exactly: it is 30 ms from 1060 and 90 ms from 1000, so the
    // selection stands for 1060.
    h.state.selectReframeKeyframe("s", 1090, false);
    h.state.deleteReframeKeyframeAtPlayhead("s");
    EXPECT_EQ(keyframeTimes(h.state), std::vector<double>{1000});

    // Without a selection the playhead's 80 ms reach takes both.
    ProjectStateHarness fresh;
    loadSpherical(fresh, {reframeKeyframe(1000, 0), reframeKeyframe(1060, 0)});
    fresh.state.setPlayheadMs(1010);
    fresh.state.deleteReframeKeyframeAtPlayhead("s");
    EXPECT_TRUE(keyframeTimes(fresh.state).empty());
}

// The same rule for keyframes kept in the flat settings. The playhead is not moved here and is far
// from 1060, so the selection alone decides what is deleted.
TEST(ProjectStateReframe, DeleteWithASelectionOnAFlatClip) {
    ProjectStateHarness h;
    auto clip = videoClip("f", 0, 0, 10000, 0, "flat");
    FlatClipReframeSettings settings = FlatClipReframeSettings::defaults();
    for (double t : {1000.0, 1060.0}) {
        FlatReframeKeyframe k;
        k.sourceTimeMs = t;
        settings.keyframes.push_back(k);
    }
    clip.flatReframe = settings;
    Timeline t;
    t.videoClips = {clip};
    h.load({mediaAsset("flat")}, t);
    h.state.selectReframeKeyframe("f", 1060, false);
    h.state.deleteReframeKeyframeAtPlayhead("f");
    EXPECT_EQ(keyframeTimes(h.state, "f"), std::vector<double>{1000});
    EXPECT_FALSE(h.state.selectedKeyframeClipId());
}

// Moving 1000 to 1990 lands 10 ms from the keyframe at 2000, which is dropped, and the moved one
// keeps its yaw of 11. A target of 9000 is held at the out point, 5000. With no keyframe near 100
// the move returns false.
TEST(ProjectStateReframe, MovingOntoANeighbourReplacesIt) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 11), reframeKeyframe(2000, 22)}, 0, 5000);
    EXPECT_TRUE(h.state.moveReframeKeyframe("s", 1000, 1990));
    EXPECT_EQ(keyframeTimes(h.state), std::vector<double>{1990});
    EXPECT_DOUBLE_EQ(h.clip("s").insta360->keyframes[0].viewport.yawDeg, 11);
    EXPECT_EQ(h.state.selectedClipId(), QString("s"));
    EXPECT_TRUE(h.state.moveReframeKeyframe("s", 1990, 9000));
    EXPECT_EQ(keyframeTimes(h.state), std::vector<double>{5000});
    EXPECT_FALSE(h.state.moveReframeKeyframe("s", 100, 200));
}

// Asking for the lock state the keyframe already has leaves the undo stack empty. A time 20 ms
// away still finds the keyframe at 1000.
TEST(ProjectStateReframe, LockWithTheSameValueRecordsNothing) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 0)});
    h.state.setReframeKeyframeLock("s", false, 1000);
    EXPECT_TRUE(h.state.undoStack().empty());
    h.state.setReframeKeyframeLock("s", true, 1020);
    EXPECT_TRUE(h.clip("s").insta360->keyframes[0].lockAfter);
    EXPECT_EQ(h.state.undoStack().size(), 1u);
}

// At 2000.5 the playhead counts as standing on the keyframe at 2000. Stepping back therefore goes
// to 1000, where a strict comparison would return 2000 and seem stuck.
TEST(ProjectStateReframe, StepToAdjacentKeyframesSkipsOneHalfMillisecondAway) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 0), reframeKeyframe(2000, 0), reframeKeyframe(3000, 0)});
    h.state.setPlayheadMs(2000.5);
    EXPECT_TRUE(h.state.selectAdjacentReframeKeyframe("s", true));
    EXPECT_EQ(h.state.selectedKeyframeSourceMs(), 1000);
    EXPECT_DOUBLE_EQ(h.state.playheadMs(), 1000);
    // Stepping moved the playhead along to 1000, so it is put back before trying the other
    // direction.
    h.state.setPlayheadMs(2000.5);
    EXPECT_TRUE(h.state.selectAdjacentReframeKeyframe("s", false));
    EXPECT_EQ(h.state.selectedKeyframeSourceMs(), 3000);
}

// With no keyframe yet, the preset adds one at the playhead. The second preset finds that keyframe
// and changes its field of view from 170 to 90.
TEST(ProjectStateReframe, FovPresetsCreateAKeyframeAtThePlayhead) {
    ProjectStateHarness h;
    loadSpherical(h, {});
    h.state.setPlayheadMs(1500);
    h.state.applyFovPreset("s", "globe");
    ASSERT_EQ(keyframeTimes(h.state), std::vector<double>{1500});
    EXPECT_DOUBLE_EQ(h.clip("s").insta360->keyframes[0].viewport.fovDeg, 170);
    EXPECT_EQ(h.clip("s").insta360->keyframes[0].viewport.fovPresetId, "globe");
    h.state.applyFovPreset("s", "linear");
    EXPECT_DOUBLE_EQ(h.clip("s").insta360->keyframes[0].viewport.fovDeg, 90);
}

// At 1500 the view is halfway between 10 and 30, so yaw 20 is written to the default viewport
// before the keyframes go. The picture at the playhead does not jump, and the same view now holds
// at source time 0 too.
TEST(ProjectStateReframe, ClearingKeepsTheShownViewAsTheDefault) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 10, "linear"), reframeKeyframe(2000, 30, "linear")});
    h.state.setPlayheadMs(1500);
    h.state.clearReframeKeyframes("s");
    EXPECT_TRUE(h.clip("s").insta360->keyframes.empty());
    EXPECT_DOUBLE_EQ(h.clip("s").insta360->defaultViewport.yawDeg, 20);
    EXPECT_DOUBLE_EQ(h.state.sphericalViewportAt(h.clip("s"), 0).yawDeg, 20);
}

// 1250 is a quarter of the way from 1000 to 2000, so the new keyframe takes 10 + 20 * 0.25 = 15,
// the view already shown there. It is inserted in time order and becomes the selected one.
TEST(ProjectStateReframe, KeyframeAtThePlayheadFreezesTheShownView) {
    ProjectStateHarness h;
    loadSpherical(h, {reframeKeyframe(1000, 10, "linear"), reframeKeyframe(2000, 30, "linear")});
    h.state.setPlayheadMs(1250);
    h.state.setKeyframeAtPlayhead("s");
    EXPECT_EQ(keyframeTimes(h.state), (std::vector<double>{1000, 1250, 2000}));
    EXPECT_DOUBLE_EQ(h.state.sphericalViewportAt(h.clip("s"), 1250).yawDeg, 15);
    EXPECT_EQ(h.state.selectedKeyframeSourceMs(), 1250);
    EXPECT_EQ(h.state.currentReframeKeyframe(h.clip("s"))->sourceTimeMs, 1250);
}

TEST(ProjectStateReframe, FlatCropsGoIntoKeyframes) {
    ProjectStateHarness h;
    h.loadClips({videoClip("f", 0, 0, 4000)});
    h.state.setPlayheadMs(1000);
    h.state.setKeyframeAtPlayhead("f");
    // Stops the test if no keyframe was made, since the lines below index the list.
    ASSERT_EQ(h.clip("f").flatReframe->keyframes.size(), 1u);
    h.state.setClipCropRect("f", FractionRect{0, 0, 0.5, 0.5});
    const auto& k = h.clip("f").flatReframe->keyframes[0];
    EXPECT_DOUBLE_EQ(k.viewport.cropRect.width, 0.5);
    // A single keyframe holds over the whole clip, so the crop written at 1000 also applies at
    // 3000.
    EXPECT_EQ(h.state.framingAtSourceMs(h.clip("f"), 3000).cropRect, k.viewport.cropRect);
}

}  // namespace
}  // namespace kestrovan
