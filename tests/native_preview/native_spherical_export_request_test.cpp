/*
 * Checks the map that an export request becomes for the host, and the test that decides whether an
 * asset is a stitched equirectangular source. The map test fills a request without a partner lens,
 * checks its exact keys and nested values, then adds the partner and converts again. The source
 * test starts from an asset that passes and spoils one property at a time.
 */
#include "app/native_preview/native_spherical_export_request.h"

#include "app/models/spherical_models.h"

#include <QVariantList>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(NativeSphericalExportRequest, ItsMapCarriesEveryFieldAndLeavesOutAMissingPartner) {
    NativeSphericalExportRequest request;
    request.sourcePath = QStringLiteral("/media/VID_00_001.insv");
    request.sourceKind = NativeSphericalPreviewSourceKind::stitchedEquirectangular;
    request.outputPath = QStringLiteral("/run/kestrovan/kestrovan_insta360_native_1.mp4");
    request.width = 1920;
    request.height = 1080;
    request.fps = 30;
    request.sourceInMs = 1500;
    request.durationMs = 4000;
    SphericalViewport wide;
    wide.yawDeg = 12;
    wide.fovPresetId = QStringLiteral("megaview");
    wide.distortion = 0.5;
    request.viewportSamples = {SphericalViewport::neutral(), wide};

    const QVariantMap map = request.toMap();
    // QVariantMap sorts its keys, hence the alphabetical list. The unset partner path has no key
    // at all, rather than an empty value.
    EXPECT_EQ(map.keys(), (QStringList{"calibration", "durationMs", "fps", "height", "outputPath", "sourceInMs",
                                       "sourceKind", "sourcePath", "viewportSamples", "width"}));
    EXPECT_EQ(map.value("sourceKind").toString(), QStringLiteral("stitchedEquirectangular"));
    EXPECT_EQ(map.value("width").toInt(), 1920);
    EXPECT_EQ(map.value("durationMs").toDouble(), 4000);
    const QVariantList samples = map.value("viewportSamples").toList();
    ASSERT_EQ(samples.size(), 2);
    // The neutral sample carries just the four angles; the preset and the distortion appear for
    // the sample that sets them.
    EXPECT_EQ(samples[0].toMap().keys(), (QStringList{"fovDeg", "pitchDeg", "rollDeg", "yawDeg"}));
    EXPECT_EQ(samples[1].toMap().value("fovPresetId").toString(), QStringLiteral("megaview"));
    EXPECT_EQ(samples[1].toMap().value("distortion").toDouble(), 0.5);
    const QVariantMap calibration = map.value("calibration").toMap();
    // The request never sets a calibration, so these are the defaults that go out with it.
    EXPECT_EQ(calibration.value("radiusScale").toDouble(), 0.529);
    EXPECT_EQ(calibration.value("maxThetaDeg").toDouble(), 102.0);
    EXPECT_EQ(calibration.value("seamBlendWidth").toDouble(), 0.1);
    EXPECT_EQ(calibration.value("backRotationDeg").toDouble(), -1.0);

    request.pairedLensPath = QStringLiteral("/media/VID_10_001.insv");
    EXPECT_EQ(request.toMap().value("pairedLensPath").toString(), QStringLiteral("/media/VID_10_001.insv"));
}

TEST(StitchedEquirectangularSource, NeedsTheKindTheStitchedFlagAndTheProjection) {
    // The kind is left at its default, which is one that passes.
    SphericalAssetInfo info;
    info.isStitched = true;
    info.projection = QStringLiteral("equirectangular");
    EXPECT_TRUE(isStitchedEquirectangularSource(info));
    // Each variant is a copy of the passing asset with one field changed, so a false result can
    // come from that field alone.
    SphericalAssetInfo unstitched = info;
    unstitched.isStitched = false;
    EXPECT_FALSE(isStitchedEquirectangularSource(unstitched));
    SphericalAssetInfo cubemap = info;
    cubemap.projection = QStringLiteral("equiangular-cubemap");
    EXPECT_FALSE(isStitchedEquirectangularSource(cubemap));
    SphericalAssetInfo noProjection = info;
    // An unknown projection counts as a mismatch; the stitched flag does not make up for it.
    noProjection.projection.reset();
    EXPECT_FALSE(isStitchedEquirectangularSource(noProjection));
    SphericalAssetInfo raw = info;
    raw.kind = SphericalSourceKind::goproMaxRaw;
    EXPECT_FALSE(isStitchedEquirectangularSource(raw));
}

}  // namespace
}  // namespace kestrovan
