// ffmpeg's v360 road and the host's native export show the same view of a 360 clip: the base-video
// chain of the export (called directly) against the host's frame, on the smooth test pattern. Both
// end in 4:2:0 as every exported picture does; the kernels read the nearest pixel where v360 uses
// lanczos, which keeps a small difference.

#include "app/export/composite_filter_graph.h"
#include "app/export/spherical_reframe_filter.h"
#include "host/native/native_insta360_exporter.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/timeline/timeline_model.h"
#include "tests/support/fake_program.h"
#include "tests/support/raw_bgra_frames.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrovan {
namespace {

using testkit::runSystemFfmpeg;

// Raw frames carry no size of their own, so both are read back with these numbers. hostFrame sets
// no size in its request, so the exporter's default has to match them.
constexpr int kWidth = 1920, kHeight = 1080;

// The mean absolute difference in 8-bit levels over blue, green and red. Both frames must be
// non-null and kWidth x kHeight, which is why the tests check isNull() first.
double meanDifference(const BgraFrameBuffer& a, const BgraFrameBuffer& b) {
    double total = 0;
    qint64 count = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            // Shifts 0, 8 and 16 pick the three colours and leave out alpha at 24. For 0xFF102030
            // against 0xFF112030 only shift 16 differs, adding 1 to the total and 3 to the count.
            for (int shift = 0; shift < 24; shift += 8) {
                total += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
                ++count;
            }
        }
    }
    return total / double(count);
}

SphericalViewport viewOf(double yaw, double pitch, double roll, double fov) {
    SphericalViewport v;
    v.yawDeg = yaw;
    v.pitchDeg = pitch;
    v.rollDeg = roll;
    v.fovDeg = fov;
    return v;
}

class V360HostAgreementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An equirectangular picture is twice as wide as high. CRF 0 in 4:4:4 is lossless in x264,
        // so the source adds no coding error to the comparison. At 10 fps, 0.5 s gives five
        // frames.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=2048x1024:r=10:d=0.5", "-vf",
                                     QString(testkit::kReframePatternFilter) + ",format=yuv444p", "-c:v", "libx264", "-crf",
                                     "0", path("equirect.mp4")}));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The first frame of the export road's base chain for this clip.
    BgraFrameBuffer v360Frame(const QString& source, const MediaAsset& asset, const VideoClip& clip) {
        const NativeSphericalPreviewCalibration calibration;
        // The reframe part is joined straight to "scale", so it has to end with its own separator.
        // The rate of 10 matches the test source and the host's request.
        const QString chain = sphericalReframeFilter(asset, calibration, clip, 10, path("reframe.cmd"), kHeight, kWidth) +
                              QStringLiteral("scale=%1:%2").arg(kWidth).arg(kHeight);
        // The graph must leave its picture on the pad [base], which the added step takes up to
        // bring it to 4:2:0.
        QString graph = baseVideoFilter(&asset, chain, &clip, calibration, QString());
        graph.chop(1);  // the trailing ";"
        graph += QStringLiteral(";[base]format=yuv420p[out]");
        if (!runSystemFfmpeg({"-i", source, "-filter_complex", graph, "-map", "[out]", "-frames:v", "1", "-pix_fmt", "bgra", "-f",
                              "rawvideo", path("v360.bgra")})) {
            // An empty buffer, which the tests report through their isNull() checks.
            return {};
        }
        return testkit::readRawBgraFrame(path("v360.bgra"), kWidth, kHeight);
    }

    // The host's first frame of the same clip.
    BgraFrameBuffer hostFrame(const QString& source, NativeSphericalSourceKind kind, const SphericalViewport& view) {
        NativeInsta360ExportRequest request;
        request.sourcePath = source;
        request.outputPath = path("host.mp4");
        request.sourceKind = kind;
        // At 10 fps a frame lasts 0.1 s, so seeking to 0.1 s before the end lands on the last one.
        request.fps = 10;
        request.durationMs = 1000;
        // A single sample, yaw, pitch, roll and field of view in that order, keeps the view fixed
        // for the whole export. That is what makes a late host frame comparable with the chain's
        // first.
        request.viewportSamples = {{view.yawDeg, view.pitchDeg, view.rollDeg, view.fovDeg}};
        // The file must be complete when this returns, as ffmpeg opens it next.
        NativeInsta360Exporter::exportVideo(request, {});
        // Read back as the chain's frame is: by ffmpeg. The picture holds still; the last frame is the
        // encoder's settled one.
        if (!runSystemFfmpeg({"-sseof", "-0.1", "-i", request.outputPath, "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo",
                              path("host.bgra")})) {
            return {};
        }
        return testkit::readRawBgraFrame(path("host.bgra"), kWidth, kHeight);
    }

    // Carries the view as the clip's default viewport, while hostFrame gets the same angles as a
    // sample. Both roads must be given the same view or the comparison means nothing.
    static VideoClip clipShowing(const MediaAsset& asset, const SphericalViewport& view) {
        VideoClip clip;
        clip.assetId = asset.assetId;
        // The whole length of the 0.5 s test source.
        clip.sourceOutMs = 500;
        Insta360ClipSettings settings;
        settings.defaultViewport = view;
        clip.insta360 = settings;
        return clip;
    }

    testkit::ScopedSupportDir dir_;
};

TEST_F(V360HostAgreementTest, StitchedEquirectangular) {
    MediaAsset asset;
    asset.assetId = QStringLiteral("eq");
    asset.filePath = path("equirect.mp4");
    SphericalAssetInfo info;
    info.kind = SphericalSourceKind::stitchedEquirectangular;
    info.isStitched = true;
    info.projection = QStringLiteral("equirectangular");
    asset.spherical = info;
    // Yaw, pitch and roll are all far from zero, so a wrong sign or a different order of rotations
    // would show in the difference.
    const SphericalViewport view = viewOf(-120, -35, 30, 110);
    const BgraFrameBuffer theirs = v360Frame(asset.filePath, asset, clipShowing(asset, view));
    const BgraFrameBuffer ours = hostFrame(asset.filePath, NativeSphericalSourceKind::stitchedEquirectangular, view);
    ASSERT_FALSE(theirs.isNull());
    ASSERT_FALSE(ours.isNull());
    const double difference = meanDifference(ours, theirs);
    std::printf("equirect mean difference %.3f\n", difference);
    // On average less than 1.5 of 255 levels for each colour value.
    EXPECT_LT(difference, 1.5);
}

TEST_F(V360HostAgreementTest, TwoLensStreams) {
    // The lenses as the default calibration sees them: 102° of the sphere at 0.529 of the frame.
    const double lensFov = 102 / 0.529;
    // v360 lays the two lenses side by side in 4096 x 2048. The right half becomes the first video
    // stream and the left half the second, and swapping the maps would swap the lenses. The
    // container is named outright because ffmpeg can't tell it from the .insv ending.
    ASSERT_TRUE(runSystemFfmpeg(
        {"-i", path("equirect.mp4"), "-filter_complex",
         QStringLiteral("[0:v]v360=input=equirect:output=dfisheye:h_fov=%1:v_fov=%1:w=4096:h=2048:interp=lanczos,split[a][b];"
                        "[a]crop=2048:2048:2048:0[front];[b]crop=2048:2048:0:0[back]")
             .arg(lensFov, 0, 'f', 4),
         "-map", "[front]", "-map", "[back]", "-c:v", "libx264", "-crf", "0", "-pix_fmt", "yuv444p", "-f", "mp4",
         path("lenses.insv")}));
    MediaAsset asset;
    asset.assetId = QStringLiteral("dual");
    asset.filePath = path("lenses.insv");
    Insta360AssetInfo insta;
    insta.kind = Insta360SourceKind::sphericalInsv;
    // Matches the two streams mapped into the file above.
    insta.videoTrackCount = 2;
    asset.insta360 = insta;
    // Yaw, pitch and roll change sign between the two views, so a mirrored axis can't pass in
    // both.
    for (const SphericalViewport& view : {viewOf(20, 15, 10, 80), viewOf(-30, -10, -25, 70)}) {
        SCOPED_TRACE(view.yawDeg);
        const BgraFrameBuffer theirs = v360Frame(asset.filePath, asset, clipShowing(asset, view));
        const BgraFrameBuffer ours = hostFrame(asset.filePath, NativeSphericalSourceKind::dualFisheye, view);
        ASSERT_FALSE(theirs.isNull());
        ASSERT_FALSE(ours.isNull());
        const double difference = meanDifference(ours, theirs);
        std::printf("two lenses mean difference %.3f\n", difference);
        EXPECT_LT(difference, 1.5);
    }
}

}  // namespace
}  // namespace kestrovan
