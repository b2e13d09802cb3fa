/*
 * Follows what happens to a project when facts about an imported asset arrive later: 360 source
 * information or a thumbnail. The cases begin with one imported video, feed in the information,
 * and read back the canvas, the clip's 360 settings, the undo depth or the edit revision. New
 * source information is an undoable edit, while a thumbnail raises the revision without an undo
 * step. The last case goes through ProjectAssetInfoStore, which hands out the state's own asset
 * objects.
 */
#include "app/state/project_state.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/state/project_asset_info_store.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::ProjectStateHarness;

// A project after one import, which also places a clip on the timeline. The default size is 2:1,
// and the counters are cleared so they show only what happens afterwards. The undo stack is not
// cleared, so tests compare its depth with an earlier reading.
struct Imported {
    ProjectStateHarness h;
    QString assetId;
    QString clipId;

    explicit Imported(int width = 5760, int height = 2880) {
        const auto asset = h.state.addVideoAsset("/videos/VID_0001.mp4", width, height, 0, 10000, 100, 200);
        assetId = asset.assetId;
        clipId = h.state.timeline().videoClips[0].clipId;
        h.analytics.events.clear();
        h.notifications = 0;
    }
    // Looks the clip up by id each time, so it shows the current clip after an edit or undo.
    const VideoClip& clip() const { return h.clip(clipId); }
};

SphericalAssetInfo stitched() {
    SphericalAssetInfo info;
    info.kind = SphericalSourceKind::stitchedEquirectangular;
    info.isStitched = true;
    return info;
}

TEST(ProjectStateAssets, StitchedInfoSwitchesTheAutomaticCanvas) {
    Imported p;
    ASSERT_EQ(p.h.state.canvas()->presetId, "source");
    EXPECT_EQ(p.h.state.canvas()->aspectWidth, 2);
    EXPECT_EQ(p.h.state.canvas()->referenceWidth, 5760);
    // A copy, since the framing expected below is computed from the clip as it was before the
    // switch.
    const VideoClip before = p.clip();
    const int revision = p.h.state.editRevision.value();

    // Landscape keeps the reference width and derives the height: 5760 * 9 / 16 = 3240. Canvas,
    // clip and asset change in one edit, so one undo reverts all three.
    p.h.state.applySphericalAssetInfo(p.assetId, stitched());
    const auto& canvas = *p.h.state.canvas();
    EXPECT_EQ(canvas.presetId, "landscape");
    EXPECT_EQ(canvas.aspectWidth, 16);
    EXPECT_EQ(canvas.aspectHeight, 9);
    EXPECT_EQ(canvas.referenceWidth, 5760);
    EXPECT_EQ(canvas.referenceHeight, 3240);
    ASSERT_TRUE(p.clip().insta360.has_value());
    EXPECT_TRUE(p.clip().insta360->enabled);
    EXPECT_EQ(p.clip().framing.cropRect, p.h.state.fitClipFramingToCanvas(before, canvas).framing.cropRect);
    EXPECT_EQ(p.h.state.editRevision.value(), revision + 1);
    EXPECT_EQ(p.h.notifications, 1);

    p.h.state.undo();
    EXPECT_EQ(p.h.state.canvas()->presetId, "source");
    EXPECT_FALSE(p.clip().insta360.has_value());
    EXPECT_FALSE(p.h.state.assetById(p.assetId)->spherical.has_value());
}

TEST(ProjectStateAssets, AChosenCanvasStaysButClipsGet360Settings) {
    Imported p;
    // The preset is no longer "source", so the stitched information may add clip settings but must
    // not change the aspect.
    p.h.state.setCanvasAspect(9, 16, "vertical");
    p.h.state.applySphericalAssetInfo(p.assetId, stitched());
    EXPECT_EQ(p.h.state.canvas()->presetId, "vertical");
    EXPECT_EQ(p.h.state.canvas()->aspectWidth, 9);
    EXPECT_TRUE(p.clip().insta360.has_value());
}

TEST(ProjectStateAssets, OnlyNewInformationIsApplied) {
    Imported p;
    p.h.state.applySphericalAssetInfo(p.assetId, stitched());
    const size_t depth = p.h.state.undoStack().size();
    const int revision = p.h.state.editRevision.value();
    // Equal spherical information and an unknown asset id both leave the history untouched.
    p.h.state.applySphericalAssetInfo(p.assetId, stitched());
    p.h.state.applySphericalAssetInfo("missing", stitched());
    EXPECT_EQ(p.h.state.undoStack().size(), depth);
    EXPECT_EQ(p.h.state.editRevision.value(), revision);

    Insta360AssetInfo info;
    info.kind = Insta360SourceKind::sphericalInsv;
    p.h.state.applyInsta360AssetInfo(p.assetId, info);
    EXPECT_EQ(p.h.state.undoStack().size(), depth + 1);
    // Insta360 information is matched by object and not by content, unlike the spherical kind
    // above, so passing back a copy of the stored value adds an undo step.
    const Insta360AssetInfo sameContent = info;
    p.h.state.applyInsta360AssetInfo(p.assetId, sameContent);  // a new object counts as new
    EXPECT_EQ(p.h.state.undoStack().size(), depth + 2);
    const int before = p.h.state.editRevision.value();
    p.h.state.applyInsta360AssetInfo(p.assetId, *p.h.state.assetById(p.assetId)->insta360);  // the stored one
    EXPECT_EQ(p.h.state.editRevision.value(), before);
}

TEST(ProjectStateAssets, FlatInsta360InfoNeverSwitchesAndExistingSettingsStay) {
    Imported p(3840, 2160);
    Insta360AssetInfo flat;
    flat.kind = Insta360SourceKind::flatMp4;
    p.h.state.applyInsta360AssetInfo(p.assetId, flat);
    EXPECT_EQ(p.h.state.canvas()->presetId, "source");
    ASSERT_TRUE(p.clip().insta360.has_value());

    Insta360ClipSettings custom;
    custom.defaultViewport.yawDeg = 33;
    // Settings already on the clip, marked here by a yaw of 33, must not be replaced with defaults
    // by later spherical information.
    p.h.state.setClipInsta360Settings(p.clipId, custom);
    p.h.state.applySphericalAssetInfo(p.assetId, stitched());
    EXPECT_DOUBLE_EQ(p.clip().insta360->defaultViewport.yawDeg, 33);
}

// A thumbnail is stored without an undo step, so undoing an earlier edit must keep it.
TEST(ProjectStateAssets, ThumbnailsMarkTheProjectAndSurviveUndo) {
    Imported p;
    p.h.state.setProjectName("Trip");
    p.h.state.setClipRotation(p.clipId, 90);
    const size_t depth = p.h.state.undoStack().size();
    const int revision = p.h.state.editRevision.value();
    p.h.state.setAssetThumbnail(p.assetId, "/cache/thumb-1.jpg");
    EXPECT_EQ(p.h.state.undoStack().size(), depth);
    EXPECT_EQ(p.h.state.editRevision.value(), revision + 1);
    p.h.state.setAssetThumbnail(p.assetId, "/cache/thumb-1.jpg");
    EXPECT_EQ(p.h.state.editRevision.value(), revision + 1);

    // The state being restored dates from before the thumbnail, so the path has to be carried over
    // into it.
    p.h.state.undo();
    EXPECT_EQ(p.clip().userRotation, 0);
    EXPECT_EQ(p.h.state.assetById(p.assetId)->thumbnailPath, "/cache/thumb-1.jpg");
    p.h.state.redo();
    EXPECT_EQ(p.clip().userRotation, 90);
    EXPECT_EQ(p.h.state.assetById(p.assetId)->thumbnailPath, "/cache/thumb-1.jpg");
    EXPECT_EQ(p.h.state.projectThumbnailPath(), "/cache/thumb-1.jpg");
}

TEST(ProjectStateAssets, ProbesStoreThroughTheAssetInfoStore) {
    Imported p;
    ProjectAssetInfoStore store(p.h.state);
    // The pointers match because the store returns the state's own object. The repeated Insta360
    // information further down relies on that.
    EXPECT_EQ(store.assetById(p.assetId), p.h.state.assetById(p.assetId));
    EXPECT_EQ(store.assetById("missing"), nullptr);
    store.applySphericalAssetInfo(p.assetId, stitched());
    EXPECT_TRUE(p.h.state.assetById(p.assetId)->spherical.has_value());
    Insta360AssetInfo info;
    info.kind = Insta360SourceKind::sphericalInsv;
    store.applyInsta360AssetInfo(p.assetId, info);
    const size_t depth = p.h.state.undoStack().size();
    store.applyInsta360AssetInfo(p.assetId, *store.assetById(p.assetId)->insta360);  // the stored info again
    EXPECT_EQ(p.h.state.undoStack().size(), depth);
    EXPECT_EQ(storedAssetOr(store, MediaAsset{}).assetId, QString());
}

}  // namespace
}  // namespace kestrovan
