/*
 * Pins the planning behind a composite export: bitrates, codec arguments, filter graphs and the
 * concat list, compared as exact values and without starting ffmpeg. Each expectation follows from
 * plain inputs such as frame rate, output size, rotation and a clip's framing. The functions under
 * test take height before width while ffmpeg's text puts width first, so a swapped pair shows up
 * as a wrong string. A deliberate change to a filter or option has to be repeated here.
 */
#include "app/export/composite_codec_plan.h"
#include "app/export/composite_filter_graph.h"
#include "app/export/composite_overlay_frame.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/overlay_frame_pipe.h"
#include "app/export/timeline_segment_encoder.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(CompositeCodecPlans, BitratesFollowThePixelRate) {
    struct Case {
        double fps;
        int height, width;
        // Target, maximum and buffer size in kbit/s; the last two are 1.35 and 2 times the first.
        // The target grows more slowly than the pixel rate: 4K at 30 fps has four times the pixels
        // of 1080p but gets 29599, about 3.5 times 8500. The 8K row stops at the 45000 ceiling and
        // the 16x16 row at the 900 floor.
        BitrateProfile expected;
    } cases[] = {
        {30, 1080, 1920, {8500, 11475, 17000}}, {30, 2160, 3840, {29599, 39959, 59198}},
        {30, 720, 1280, {4097, 5531, 8194}},    {60, 4320, 7680, {45000, 60750, 90000}},
        {30, 16, 16, {900, 1215, 1800}},
    };
    for (const Case& c : cases) EXPECT_EQ(bitrateProfileFor(c.fps, c.height, c.width), c.expected) << c.width;
}

TEST(CompositeCodecPlans, HardwareFirstThenAlwaysLibx264) {
    const auto software = compositeCodecPlans(FfmpegCapabilities{}, 30, 1080, 1920);
    ASSERT_EQ(software.size(), 1u);
    EXPECT_EQ(software[0].codec, QStringLiteral("libx264"));
    EXPECT_FALSE(software[0].hardware);
    EXPECT_EQ(software[0].args, (QStringList{"-c:v", "libx264", "-preset", "faster", "-threads", "0", "-b:v", "8500k",
                                             "-maxrate", "11475k", "-bufsize", "17000k"}));
    EXPECT_EQ(software[0].pixelFormatArgs(), (QStringList{"-pix_fmt", "yuv420p"}));

    const auto nvenc = compositeCodecPlans(FfmpegCapabilities{QStringLiteral("h264_nvenc")}, 30, 1080, 1920);
    // The software plan stays behind the hardware one, so a caller walking the list in order still
    // has an encoder left when the hardware one fails.
    ASSERT_EQ(nvenc.size(), 2u);
    EXPECT_TRUE(nvenc[0].hardware);
    EXPECT_EQ(nvenc[0].args.mid(0, 2), (QStringList{"-c:v", "h264_nvenc"}));
    EXPECT_TRUE(nvenc[0].deviceArgs.isEmpty());
    EXPECT_EQ(nvenc[1].codec, QStringLiteral("libx264"));

    // vaapi names its device before the inputs and uploads at the end of the graph.
    const auto vaapi = compositeCodecPlans(FfmpegCapabilities{QStringLiteral("h264_vaapi")}, 30, 1080, 1920,
                                           QStringLiteral("/dev/dri/renderD128"));
    ASSERT_EQ(vaapi.size(), 2u);
    EXPECT_EQ(vaapi[0].deviceArgs, (QStringList{"-vaapi_device", "/dev/dri/renderD128"}));
    EXPECT_EQ(vaapi[0].outputFilterTail, QStringLiteral(",format=nv12,hwupload"));
    // The graph already ends in nv12 frames uploaded to the device, so a yuv420p output option
    // would contradict it.
    EXPECT_TRUE(vaapi[0].pixelFormatArgs().isEmpty());
}

TEST(OverlayFramePipe, FlushThresholdAndLogTail) {
    // The threshold is two frames, held between 8 MiB and 64 MiB. A 1080p frame has 8294400 bytes
    // and gives 16588800, while this 40000-byte frame is raised to the floor. One 8K frame has
    // 132710400 bytes, so there the cap lies below a single frame.
    EXPECT_EQ(stdinFlushThreshold(100 * 100 * 4), 8 * 1024 * 1024);
    EXPECT_EQ(stdinFlushThreshold(1920LL * 1080 * 4), 16588800);
    EXPECT_EQ(stdinFlushThreshold(3840LL * 2160 * 4), 66355200);
    EXPECT_EQ(stdinFlushThreshold(7680LL * 4320 * 4), 64 * 1024 * 1024);
    // 603 characters go in and the last 500 come out, because the end of the log holds the reason
    // for a failure.
    EXPECT_EQ(ffmpegLogTail(QString(600, QLatin1Char('x')) + QStringLiteral("end")).size(), 500);
    EXPECT_TRUE(ffmpegLogTail(QString(600, QLatin1Char('x')) + QStringLiteral("end")).endsWith(QStringLiteral("end")));
    EXPECT_EQ(ffmpegLogTail(QStringLiteral("short")), QStringLiteral("short"));
}

TEST(CompositeFilterGraph, FramingChains) {
    MediaAsset asset = testkit::mediaAsset(QStringLiteral("a"), 1920, 1080);
    VideoClip clip = testkit::videoClip(QStringLiteral("c"), 0, 0, 4000, 0, QStringLiteral("a"));
    // The edges are fractions of the 1920x1080 source: 0.8 of each side gives 1536x864, starting
    // at 192,108. Crop mode then scales up until the frame is covered and cuts off the excess.
    clip.framing = ClipFraming{ClipFrameMode::crop, FractionRect::fromEdges(0.1, 0.1, 0.9, 0.9)};
    EXPECT_EQ(framingFilter(std::nullopt, asset, clip, QString(), 1080, 1920),
              QStringLiteral("crop=1536:864:192:108,scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080"));

    // The rectangle from above is still set, but fit mode shows the whole picture and emits no
    // source crop.
    clip.framing.mode = ClipFrameMode::fit;
    EXPECT_EQ(framingFilter(std::nullopt, asset, clip, QString(), 720, 1280),
              QStringLiteral("scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=black"));

    // Flat keyframes whose moving crop could not be written: the first frame's crop, fitted and padded.
    FlatReframeKeyframe key;
    key.sourceTimeMs = 0;
    key.viewport.cropRect = FractionRect::fromEdges(0, 0, 0.5, 0.5);
    clip.flatReframe = FlatClipReframeSettings{true, {key}};
    EXPECT_EQ(framingFilter(std::nullopt, asset, clip, QString(), 1080, 1920),
              QStringLiteral("crop=960:540:0:0,scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black"));
    // A moving crop that could be written is returned as it stands, ahead of the keyframes still
    // set on the clip. Without one, a projection filter also goes ahead of them and is followed by
    // a plain scale.
    EXPECT_EQ(framingFilter(QStringLiteral("moving"), asset, clip, QString(), 1080, 1920), QStringLiteral("moving"));
    EXPECT_EQ(framingFilter(std::nullopt, asset, clip, QStringLiteral("v360=x,"), 1080, 1920), QStringLiteral("v360=x,scale=1920:1080"));
}

TEST(CompositeFilterGraph, SegmentGraphTurnsFramesAndLaysOverlaysOver) {
    const MediaAsset asset = testkit::mediaAsset(QStringLiteral("a"), 1920, 1080);
    VideoClip clip = testkit::videoClip(QStringLiteral("c"), 0, 0, 4000, 0, QStringLiteral("a"));
    clip.framing = ClipFraming{ClipFrameMode::fit, FractionRect{}};
    const OverlayRegion region{10, 20, 300, 200};
    const QString graph = soloSegmentFilterGraph(std::nullopt, asset, tpadTail(0, 300), clip,
                                                 NativeSphericalPreviewCalibration::defaults(), QString(), region, 30, 180, 360,
                                                 640, false);
    // The half turn comes before the scaling, so the fit sees the upright picture. Only the
    // region's x and y reach the graph; its size is that of the piped frames.
    EXPECT_EQ(graph, QStringLiteral("[0:v]setpts=PTS-STARTPTS,hflip,vflip,scale=640:360:force_original_aspect_ratio=decrease,"
                                    "pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black,tpad=stop_mode=clone:stop_duration=0.300000[base];"
                                    "[1:v]fps=30[atlas];[base][atlas]overlay=x=10:y=20:format=yuv420[out]"));
    EXPECT_EQ(rotationFilterPrefix(90), QStringLiteral("transpose=1,"));
    EXPECT_EQ(rotationFilterPrefix(270), QStringLiteral("transpose=2,"));
    // Only quarter turns have a filter; another angle leaves the picture as it is.
    EXPECT_EQ(rotationFilterPrefix(45), QString());
    EXPECT_EQ(tpadTail(250, 0), QStringLiteral(",tpad=start_mode=clone:start_duration=0.250000"));
    EXPECT_EQ(tpadTail(), QString());
}

TEST(TimelineSegmentEncoder, ConcatListQuotesApostrophes) {
    // Nothing can be escaped inside single quotes, so an apostrophe closes the quote, adds an
    // escaped one and opens it again.
    EXPECT_EQ(concatListText({QStringLiteral("/tmp/it's/timeline_0.ts"), QStringLiteral("/tmp/b/timeline_1.ts")}),
              QStringLiteral("file '/tmp/it'\\''s/timeline_0.ts'\nfile '/tmp/b/timeline_1.ts'"));
}

}  // namespace
}  // namespace kestrovan
