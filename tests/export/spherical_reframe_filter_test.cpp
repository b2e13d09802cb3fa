/*
 * Checks how a clip's reframing settings become ffmpeg filter text and, for the host renderer,
 * per-frame views. Small builders make views, keyframes, assets and clips; the tests then follow
 * them through three layers: the v360 filter string and its projection, the interpolated view and
 * the timed sendcmd commands, and the whole chain that joins them through a command file. The
 * fixture supplies a folder for that file. The last tests cover which sources the host renders
 * itself and the views it gets.
 */
#include "app/export/spherical_reframe_filter.h"

#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_clips.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrovan {
namespace {

// The defaults match the neutral view, so a test names just the angles it is about.
SphericalViewport viewInSphericalReframeFilter(double yaw, double pitch = 0, double roll = 0, double fov = 90) {
    SphericalViewport v;
    v.yawDeg = yaw;
    v.pitchDeg = pitch;
    v.rollDeg = roll;
    v.fovDeg = fov;
    return v;
}

ReframeKeyframe keyframeInSphericalReframeFilter(double ms, SphericalViewport viewport, const char* interpolation = "linear") {
    ReframeKeyframe k;
    k.sourceTimeMs = ms;
    k.viewport = std::move(viewport);
    k.interpolation = QString::fromLatin1(interpolation);
    return k;
}

Insta360ClipSettings settingsWith(std::vector<ReframeKeyframe> keyframes) {
    Insta360ClipSettings settings;
    settings.keyframes = std::move(keyframes);
    return settings;
}

MediaAsset equirectAsset() {
    MediaAsset asset;
    asset.assetId = QStringLiteral("eq");
    asset.sourceWidth = 3840;
    asset.sourceHeight = 1920;
    SphericalAssetInfo info;
    info.isStitched = true;
    info.projection = QStringLiteral("equirectangular");
    asset.spherical = info;
    return asset;
}

VideoClip clipOf(const MediaAsset& asset, double inMs, double outMs, std::optional<Insta360ClipSettings> settings) {
    VideoClip clip;
    clip.assetId = asset.assetId;
    clip.sourceInMs = inMs;
    clip.sourceOutMs = outMs;
    clip.insta360 = std::move(settings);
    return clip;
}

TEST(V360Filter, TheDefaultViewAtFullHd) {
    // The vertical field of view follows from the horizontal one and the aspect: 2 * atan(tan(45°)
    // * 1080 / 1920) = 58.72°.
    EXPECT_EQ(v360Filter(SphericalViewport::neutral(), 1080, std::nullopt, "equirect", "flat", 1920),
              QStringLiteral("v360@reframe=input=equirect:output=flat:yaw=0.00:pitch=0.00:roll=0.00:h_fov=90.00:"
                             "v_fov=58.72:w=1920:h=1080:interp=lanczos"));
}

TEST(V360Filter, NormalizesTheViewAndNamesTheLensFieldOfView) {
    // v360 turns roll the other way from the preview: the roll is written negated.
    EXPECT_EQ(v360Filter(viewInSphericalReframeFilter(190, 95, -200, 200), 1000, 192.82, "dfisheye", "sg", 1000),
              QStringLiteral("v360@reframe=input=dfisheye:output=sg:yaw=-170.00:pitch=90.00:roll=-160.00:h_fov=170.00:"
                             "v_fov=170.00:w=1000:h=1000:interp=lanczos:ih_fov=192.82:iv_fov=192.82"));
    // No height: the aspect counts as 1.
    EXPECT_TRUE(v360Filter(viewInSphericalReframeFilter(0), 0, std::nullopt, "equirect", "flat", 1920).contains(QStringLiteral(":v_fov=90.00:")));
}

TEST(V360OutputProjection, StereographicFromTheWidestViewInRange) {
    // The switch to stereographic is inclusive at 125 degrees; 124.99 still gives the flat
    // projection. One wide keyframe in range is enough, because the projection is chosen once for
    // the whole clip.
    EXPECT_EQ(v360OutputProjection(settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(1000, viewInSphericalReframeFilter(0, 0, 0, 125))}), 0, 1000), "sg");
    EXPECT_EQ(v360OutputProjection(settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(1000, viewInSphericalReframeFilter(0, 0, 0, 124.99))}), 0, 1000),
              "flat");
    // Out of the clip's range the wide keyframe does not count.
    EXPECT_EQ(v360OutputProjection(settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(5000, viewInSphericalReframeFilter(0, 0, 0, 150))}), 0, 1000),
              "flat");
    // With no keyframes the default view decides the projection. Once the settings are disabled
    // its width no longer matters and the answer is flat.
    Insta360ClipSettings wideDefault;
    wideDefault.defaultViewport = viewInSphericalReframeFilter(0, 0, 0, 130);
    EXPECT_EQ(v360OutputProjection(wideDefault, 0, 1000), "sg");
    wideDefault.enabled = false;
    EXPECT_EQ(v360OutputProjection(wideDefault, 0, 1000), "flat");
}

TEST(ExportViewport, PansTheShortWayThroughOneEighty) {
    const auto settings = settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(170)), keyframeInSphericalReframeFilter(1000, viewInSphericalReframeFilter(-170))});
    // From 170 to -170 the short way is +20 degrees, not -340, so a quarter of the way is 170 + 5
    // = 175. Past the last keyframe the view stays at 190, which is -170 on the unwrapped path,
    // and before the first one it stays at 170.
    EXPECT_DOUBLE_EQ(exportViewportAt(settings, 250).yawDeg, 175);
    EXPECT_DOUBLE_EQ(exportViewportAt(settings, 500).yawDeg, 180);
    EXPECT_DOUBLE_EQ(exportViewportAt(settings, 750).yawDeg, 185);  // not normalized
    EXPECT_DOUBLE_EQ(exportViewportAt(settings, 5000).yawDeg, 190);
    EXPECT_DOUBLE_EQ(exportViewportAt(settings, -10).yawDeg, 170);
    // The commands do carry wrapped angles. At 4 frames per second the fourth sample falls at
    // 0.750 s, where 185 is written as -175, while 180 itself stays positive.
    const auto commands = sphericalSendCommands(settings, 1000, 0, 4, 16.0 / 9);
    ASSERT_TRUE(commands);
    EXPECT_TRUE(commands->contains(QStringLiteral("0.500 v360@reframe yaw 180.000")));
    EXPECT_TRUE(commands->contains(QStringLiteral("0.750 v360@reframe yaw -175.000")));
}

TEST(ExportViewport, HoldAndLockKeepTheEarlierViewUntilTheLaterKeyframe) {
    auto locked = keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(10));
    // The lock overrides the linear interpolation of both keyframes, so the view jumps from 10 to
    // 50 exactly at 1000 ms instead of panning there.
    locked.lockAfter = true;
    const auto settings = settingsWith({locked, keyframeInSphericalReframeFilter(1000, viewInSphericalReframeFilter(50))});
    EXPECT_DOUBLE_EQ(exportViewportAt(settings, 999).yawDeg, 10);
    EXPECT_DOUBLE_EQ(exportViewportAt(settings, 1000).yawDeg, 50);
    // The easing is taken from the later keyframe of the pair; the first one here is linear. At t
    // = 0.25 the smooth curve 3t² - 2t³ gives 0.1875 - 0.03125 = 0.15625.
    const auto smooth = settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(1000, viewInSphericalReframeFilter(100), "smooth")});
    EXPECT_NEAR(exportViewportAt(smooth, 250).yawDeg, 100 * 0.15625, 1e-9);
}

TEST(SphericalSendCommands, EachTurnUndoesTheLastOrientationBeforeWritingTheNext) {
    const auto settings = settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(100, viewInSphericalReframeFilter(30, 30, 30))});
    // v360 adds a commanded turn to the orientation it already has, so the previous turn must be
    // taken back first. Rotations do not commute, which is why the undo runs in reverse order,
    // roll, pitch, yaw, with opposite signs. The 70 ms cover frames at 0, 33.3 and 66.7 ms, a
    // third of the 30 degree move apart. Frame 1 has nothing to undo, as frame 0 was all zero, and
    // the unchanged field of view is not sent again.
    EXPECT_EQ(sphericalSendCommands(settings, 70, 0, 30, 16.0 / 9),
              QStringLiteral("0.000 v360@reframe yaw 0.000;0.000 v360@reframe pitch 0.000;0.000 v360@reframe roll 0.000;"
                             "0.000 v360@reframe h_fov 90.000;0.000 v360@reframe v_fov 58.716;"
                             "0.033 v360@reframe yaw 10.000;0.033 v360@reframe pitch 10.000;0.033 v360@reframe roll -10.000;"
                             "0.067 v360@reframe roll 10.000;0.067 v360@reframe pitch -10.000;0.067 v360@reframe yaw -10.000;"
                             "0.067 v360@reframe yaw 20.000;0.067 v360@reframe pitch 20.000;0.067 v360@reframe roll -20.000"));
}

TEST(SphericalSendCommands, AZoomWritesOnlyTheFieldOfView) {
    const auto settings = settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(100, viewInSphericalReframeFilter(0, 0, 0, 120))});
    // Two frames start within 40 ms. The second is a third of the way from 90 to 120, hence 100,
    // and the aspect of 1 makes both fields of view equal.
    const auto commands = sphericalSendCommands(settings, 40, 0, 30, 1.0);
    ASSERT_TRUE(commands);
    EXPECT_TRUE(commands->endsWith(QStringLiteral("0.033 v360@reframe h_fov 100.000;0.033 v360@reframe v_fov 100.000")));
}

TEST(SphericalSendCommands, NoneWithoutMovementOrTime) {
    // 370.005 is the same direction as 10.005, so the views differ by 0.005 degrees, too little to
    // count as movement. Comparing the raw angles would see a full turn.
    const auto still = settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(10)), keyframeInSphericalReframeFilter(1000, viewInSphericalReframeFilter(370.005))});
    EXPECT_FALSE(sphericalSendCommands(still, 1000, 0, 30, 1));
    const auto moving = settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(1000, viewInSphericalReframeFilter(40))});
    EXPECT_TRUE(sphericalSendCommands(moving, 1000, 0, 30, 1));
    // A zero duration or a zero frame rate leaves no frames to sample, so the result is an empty
    // optional rather than an empty command list.
    EXPECT_FALSE(sphericalSendCommands(moving, 0, 0, 30, 1));
    EXPECT_FALSE(sphericalSendCommands(moving, 1000, 0, 0, 1));
    EXPECT_FALSE(sphericalSendCommands(moving, 20, 0, 30, 1));  // shorter than one frame: a single sample
    // A single keyframe holds its view throughout, so nothing moves.
    EXPECT_FALSE(sphericalSendCommands(settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0))}), 1000, 0, 30, 1));
}

TEST(ClipRelativeKeyframes, KeyframesBeforeTheInPointCountFromTheClipStart) {
    const MediaAsset asset = equirectAsset();
    const auto early = settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(2000, viewInSphericalReframeFilter(90))});
    // Keyframes at 0 and 2000 lie before the in point at 60000, so they cannot be source times
    // within this clip and are read from its start.
    EXPECT_TRUE(keyframesAreClipRelative(clipOf(asset, 60000, 64000, early)));
    // With the in point at 0 both readings give the same times, and the answer is false.
    EXPECT_FALSE(keyframesAreClipRelative(clipOf(asset, 0, 4000, early)));
    // These keyframes lie inside the source range and stay source times.
    EXPECT_FALSE(keyframesAreClipRelative(
        clipOf(asset, 60000, 64000, settingsWith({keyframeInSphericalReframeFilter(60000, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(62000, viewInSphericalReframeFilter(90))}))));
    EXPECT_FALSE(keyframesAreClipRelative(clipOf(asset, 60000, 64000, std::nullopt)));
}

struct SphericalClipFixture : ::testing::Test {
    testkit::ScopedSupportDir support;
    MediaAsset asset = equirectAsset();
    // Builds the path without creating the file, so a test can tell from the file's existence
    // whether the filter wrote it.
    QString commandPath() const { return QDir(support.path()).filePath(QStringLiteral("kestrovan_reframe_1.cmd")); }
};

TEST_F(SphericalClipFixture, AKeyframedClipStartsUnrotatedAndMovesThroughItsCommandFile) {
    // The keyframes are clip relative here: 0 and 2000 cover the two seconds that start 60 s into
    // the source.
    const auto clip = clipOf(asset, 60000, 62000, settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(30)), keyframeInSphericalReframeFilter(2000, viewInSphericalReframeFilter(90))}));
    const QString chain = sphericalReframeFilter(asset, NativeSphericalPreviewCalibration::defaults(), clip, 30,
                                                 commandPath(), 1080, 1920);
    // The filter itself starts at yaw 0 although the first view is at 30. The command at 0.000
    // turns it by 30, and a filter already built at 30 would end up at 60. The closing comma lets
    // the caller append further filters directly.
    EXPECT_EQ(chain, QStringLiteral("sendcmd=f='") + commandPath() + QStringLiteral("',") +
                         v360Filter(viewInSphericalReframeFilter(0), 1080, std::nullopt, "equirect", "flat", 1920) + QLatin1Char(','));
    QFile file(commandPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("0.000 v360@reframe yaw 30.000;"));
}

TEST_F(SphericalClipFixture, StaticViewsWithoutMovementOrWithoutAUsablePath) {
    // Without keyframes the default view holds for the whole clip, so it goes straight into the
    // filter and no command file is written.
    auto settings = settingsWith({});
    settings.defaultViewport = viewInSphericalReframeFilter(45, 10);
    const auto still = clipOf(asset, 0, 2000, settings);
    const QString expected = v360Filter(viewInSphericalReframeFilter(45, 10), 1080, std::nullopt, "equirect", "flat", 1920) + QLatin1Char(',');
    EXPECT_EQ(sphericalReframeFilter(asset, {}, still, 30, commandPath(), 1080, 1920), expected);
    EXPECT_FALSE(QFile::exists(commandPath()));

    // The first keyframe has the same view as the still clip above, so both share one expected
    // string. When the command file cannot be used, the clip falls back to a static filter at its
    // first view.
    const auto moving = clipOf(asset, 0, 2000, settingsWith({keyframeInSphericalReframeFilter(0, viewInSphericalReframeFilter(45, 10)), keyframeInSphericalReframeFilter(2000, viewInSphericalReframeFilter(90))}));
    const QString quoted = QDir(support.path()).filePath(QStringLiteral("it's.cmd"));
    // The path sits between single quotes in the sendcmd argument, so an apostrophe in it would
    // end the argument early.
    EXPECT_EQ(sphericalReframeFilter(asset, {}, moving, 30, quoted, 1080, 1920), expected);
    // The folder does not exist, so the command file cannot be written there; the export goes on
    // without movement instead of failing.
    EXPECT_EQ(sphericalReframeFilter(asset, {}, moving, 30, support.path() + "/missing/x.cmd", 1080, 1920), expected);
}

TEST_F(SphericalClipFixture, DualFisheyeNeedsBothLensStreams) {
    MediaAsset dual;
    dual.insta360 = Insta360AssetInfo{};
    dual.insta360->kind = Insta360SourceKind::sphericalInsv;
    const auto clip = clipOf(dual, 0, 1000, std::nullopt);
    // FAIL returns from the test, so the two-track checks below run only after the exception was
    // thrown and its whole message compared.
    try {
        sphericalReframeFilter(dual, {}, clip, 30, commandPath(), 1080, 1920);
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Insta360 export requires a two-lens .insv source. This file does not expose both video tracks.");
    }
    dual.insta360->videoTrackCount = 2;
    // The lens field of view comes from the default calibration: 102 / 0.529 = 192.817, written
    // with two decimals as 192.82. A clip without settings gets the neutral view.
    EXPECT_EQ(sphericalReframeFilter(dual, {}, clip, 30, commandPath(), 1080, 1920),
              v360Filter(viewInSphericalReframeFilter(0), 1080, 102 / 0.529, "dfisheye", "flat", 1920) + QLatin1Char(','));
    EXPECT_TRUE(sphericalReframeFilter(dual, {}, clip, 30, commandPath(), 1080, 1920).contains(":ih_fov=192.82:iv_fov=192.82"));
}

TEST_F(SphericalClipFixture, FlatAndDisabledClipsGetNoChain) {
    // A default asset has neither spherical nor Insta360 information. The result is an empty
    // string, which joins a longer chain without leaving a stray comma.
    MediaAsset flat;
    EXPECT_EQ(sphericalReframeFilter(flat, {}, clipOf(flat, 0, 1000, std::nullopt), 30, commandPath(), 1080, 1920), "");
    Insta360ClipSettings off;
    off.enabled = false;
    EXPECT_EQ(sphericalReframeFilter(asset, {}, clipOf(asset, 0, 1000, off), 30, commandPath(), 1080, 1920), "");
}

TEST(NativeBaseVideo, WhichSourcesTheHostRenders) {
    const MediaAsset equirect = equirectAsset();
    MediaAsset maxRaw;
    maxRaw.spherical = SphericalAssetInfo{};
    maxRaw.spherical->kind = SphericalSourceKind::goproMaxRaw;
    // No track count is set, and the source still qualifies below: this choice looks at the source
    // kind, not at the two lens streams that the ffmpeg chain insists on.
    MediaAsset insv;
    insv.insta360 = Insta360AssetInfo{};
    insv.insta360->kind = Insta360SourceKind::sphericalInsv;
    MediaAsset dualFisheye;
    dualFisheye.spherical = SphericalAssetInfo{};
    dualFisheye.spherical->kind = SphericalSourceKind::insta360DualFisheye;
    MediaAsset flat;
    Insta360ClipSettings off;
    off.enabled = false;

    EXPECT_TRUE(usesNativeBaseVideo(equirect, clipOf(equirect, 0, 1000, std::nullopt)));
    EXPECT_TRUE(usesNativeBaseVideo(maxRaw, clipOf(maxRaw, 0, 1000, std::nullopt)));
    EXPECT_TRUE(usesNativeBaseVideo(insv, clipOf(insv, 0, 1000, std::nullopt)));
    // Dual fisheye recorded as a spherical kind is not rendered by the host, unlike the .insv kind
    // above.
    EXPECT_FALSE(usesNativeBaseVideo(dualFisheye, clipOf(dualFisheye, 0, 1000, std::nullopt)));
    EXPECT_FALSE(usesNativeBaseVideo(flat, clipOf(flat, 0, 1000, std::nullopt)));
    // Disabled settings win over a source that would otherwise qualify.
    EXPECT_FALSE(usesNativeBaseVideo(equirect, clipOf(equirect, 0, 1000, off)));
}

TEST(NativeBaseVideo, OneNormalizedViewPerOutputFrame) {
    const MediaAsset asset = equirectAsset();
    const auto settings = settingsWith({keyframeInSphericalReframeFilter(10000, viewInSphericalReframeFilter(0)), keyframeInSphericalReframeFilter(11000, viewInSphericalReframeFilter(300))});
    // The four views belong to 0, 250, 500 and 750 ms into the clip; its end is not sampled.
    const auto samples = nativeViewportSamples(clipOf(asset, 10000, 11000, settings), 4);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_DOUBLE_EQ(samples[0].yawDeg, 0);
    EXPECT_NEAR(samples[2].yawDeg, -30, 1e-9);  // halfway the short way round: -60 / 2
    // A clip of 10 ms is shorter than one frame at 30 per second, yet it still yields one view.
    EXPECT_EQ(nativeViewportSamples(clipOf(asset, 0, 10, settings), 30).size(), 1u);
}

}  // namespace
}  // namespace kestrovan
