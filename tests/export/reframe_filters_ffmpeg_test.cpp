// The reframe chains run through a real ffmpeg: each frame a command file produces must be the frame
// the equivalent static filter gives for that instant's view.

#include "app/export/ffmpeg_capabilities.h"
#include "app/export/flat_crop_send_cmd.h"
#include "app/export/spherical_reframe_filter.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_clips.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrovan {
namespace {

// Ten frames at ten a second make frame n the instant n × 100 ms. The tests write that step, and
// the sources their rate and duration, as plain numbers, so these have to change together.
constexpr int kWidth = 160, kHeight = 90, kFps = 10, kFrames = 10;
constexpr qsizetype kFrameBytes = kWidth * kHeight * 3;

// Both tests render an animated chain once and then static chains over the same generated source,
// comparing frames of equal index. The source itself moves, so a frame can only be compared with
// the one at its own index.
struct FfmpegRun : ::testing::Test {
    testkit::ScopedSupportDir support;
    QString folder;  // holds a space, a colon and a comma, which the chains must escape

    void SetUp() override {
        folder = QDir(support.path()).filePath(QStringLiteral("work dir: a,b"));
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // The chain over a generated one-second clip, as raw RGB frames of the output size.
    QByteArray render(const QString& source, QString chain) {
        // A chain may end in a comma, ready for another filter to follow; alone in -vf it has to
        // go.
        if (chain.endsWith(QLatin1Char(','))) chain.chop(1);
        const QString out = QDir(folder).filePath(QStringLiteral("frames.rgb"));
        // Every render writes the same file, so a failed run must not leave the previous frames to
        // be read as its own.
        QFile::remove(out);
        QProcess ffmpeg;
        // The arguments go to the process as a list without a shell, so only ffmpeg's own filter
        // escaping applies to the chain.
        ffmpeg.start(resolveFfmpegPath(),
                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source, "-vf", chain, "-frames:v",
                      QString::number(kFrames), "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", out});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString() << "\n" << chain.toStdString();
        QFile file(out);
        // An empty result fails the callers' size checks on the animated frames.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }

    // Mean absolute difference per colour byte, from 0 to 255. A buffer too short for the frame
    // counts as 255, so a closeness check fails instead of reading past the end.
    static double meanDifference(const QByteArray& a, const QByteArray& b, int frame) {
        if (a.size() < (frame + 1) * kFrameBytes || b.size() < (frame + 1) * kFrameBytes) return 255;
        double sum = 0;
        // Bytes are compared unsigned: where char is signed, 127 and 128 would otherwise come out
        // 255 apart instead of 1.
        for (qsizetype i = frame * kFrameBytes; i < (frame + 1) * kFrameBytes; ++i)
            sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
        return sum / kFrameBytes;
    }
};

SphericalViewport view(double yaw, double pitch, double roll, double fov = 90) {
    SphericalViewport v;
    v.yawDeg = yaw;
    v.pitchDeg = pitch;
    v.rollDeg = roll;
    v.fovDeg = fov;
    return v;
}

ReframeKeyframe keyframe(double ms, SphericalViewport viewport) {
    ReframeKeyframe k;
    k.sourceTimeMs = ms;
    k.viewport = std::move(viewport);
    k.interpolation = QStringLiteral("linear");
    return k;
}

TEST_F(FfmpegRun, AKeyframed360ClipMatchesTheStaticViewOfEveryInstant) {
    const QString source = QStringLiteral("testsrc2=size=512x256:rate=10:duration=1");
    MediaAsset asset;
    asset.spherical = SphericalAssetInfo{};
    asset.spherical->isStitched = true;
    asset.spherical->projection = QStringLiteral("equirectangular");
    VideoClip clip;
    clip.sourceOutMs = 1000;
    // A pan, a tilt and a roll, then all of them back the other way, then a zoom.
    clip.insta360 = Insta360ClipSettings{};
    // The last keyframe lies past the last frame at 900 ms, so frame 9 sees the zoom halfway,
    // between 90 and 110 degrees.
    clip.insta360->keyframes = {keyframe(0, view(0, 0, 0)), keyframe(400, view(60, 25, 15)),
                                keyframe(800, view(-40, -15, -20)), keyframe(1000, view(-10, 10, 5, 110))};

    const QString commandFile = QDir(folder).filePath(QStringLiteral("kestrovan_reframe_1.cmd"));
    const QString chain = sphericalReframeFilter(asset, NativeSphericalPreviewCalibration::defaults(), clip, kFps,
                                                 commandFile, kHeight, kWidth);
    // Proves that the keyframes took the animated route. The filter call has to come before the
    // render, as nothing else here writes the command file that ffmpeg reads.
    ASSERT_TRUE(chain.startsWith(QStringLiteral("sendcmd=")));
    const QByteArray animated = render(source, chain);
    ASSERT_EQ(animated.size(), kFrames * kFrameBytes);

    // Frames 0, 4 and 8 fall on keyframes, while 2, 6 and 9 lie halfway between two of them, so
    // both the set views and the interpolated ones are checked.
    for (int frame : {0, 2, 4, 6, 8, 9}) {
        const SphericalViewport v = exportViewportAt(*clip.insta360, frame * 100.0);
        const QByteArray still = render(source, v360Filter(v, kHeight, std::nullopt, "equirect", "flat", kWidth));
        EXPECT_LT(meanDifference(animated, still, frame), 2.0) << "frame " << frame;
        // The comparison can tell views apart: another instant's view is far off.
        const SphericalViewport other = exportViewportAt(*clip.insta360, (frame + 4) % 10 * 100.0);
        // The other instant is four frames on, wrapping at ten: frame 8 is held against the view
        // at 200 ms.
        const QByteArray wrong = render(source, v360Filter(other, kHeight, std::nullopt, "equirect", "flat", kWidth));
        EXPECT_GT(meanDifference(animated, wrong, frame), 8.0) << "frame " << frame;
    }
}

TEST_F(FfmpegRun, AMovingFlatCropMatchesTheStaticCropOfEveryInstant) {
    const QString source = QStringLiteral("testsrc2=size=320x180:rate=10:duration=1");
    MediaAsset asset;
    asset.sourceWidth = 320;
    asset.sourceHeight = 180;
    VideoClip clip;
    clip.sourceOutMs = 1000;
    // The crop is given in fractions of the source. Half of 320 × 180 is exactly the 160 × 90
    // output, so it slides from the top left quarter to the bottom right one without scaling.
    FlatReframeKeyframe from, to;
    from.viewport.cropRect = {0, 0, 0.5, 0.5};
    from.interpolation = to.interpolation = QStringLiteral("linear");
    to.sourceTimeMs = 1000;
    to.viewport.cropRect = {0.5, 0.5, 0.5, 0.5};
    clip.flatReframe = FlatClipReframeSettings::defaults().withKeyframes({from, to});

    const QString commandFile = QDir(folder).filePath(QStringLiteral("kestrovan_reframe_flat_1.cmd"));
    const auto chain = flatCropSendCmdFilter(asset, clip, kFps, commandFile, kHeight, kWidth);
    // Checked before it is dereferenced below, because the function can return no chain.
    ASSERT_TRUE(chain);
    const QByteArray animated = render(source, *chain);
    ASSERT_EQ(animated.size(), kFrames * kFrameBytes);

    for (int frame : {0, 3, 7, 9}) {
        // Half the frame in ten steps is 0.05 a frame, or 16 columns and 9 rows. Frame 3 gives 48
        // and 27, and rows such as 27 are odd, so the offsets pass through evenCropOffset before
        // the static crop uses them.
        const int x = evenCropOffset(qRound(320 * 0.05 * frame), 160);
        const int y = evenCropOffset(qRound(180 * 0.05 * frame), 90);
        const QByteArray still = render(source, QStringLiteral("crop=160:90:%1:%2").arg(x).arg(y));
        // A plain crop resamples nothing, so the limit is tighter than for the 360 views.
        EXPECT_LT(meanDifference(animated, still, frame), 1.0) << "frame " << frame;
    }
}

}  // namespace
}  // namespace kestrovan
