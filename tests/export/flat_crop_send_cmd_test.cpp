/*
 * Checks the timed crop commands that animate a flat reframe, from the rounding to even numbers up
 * to the finished ffmpeg filter chain. The first tests call the rounding helpers, and the next
 * ones give FlatCropSendCmd::build hand-made keyframes and compare its starting crop and its
 * command text. The fixture tests then pass an asset and a clip to flatCropSendCmdFilter, which
 * also writes the commands to a file, so they work in a temporary folder. An empty result means
 * that there is no animated crop.
 */
#include "app/export/flat_crop_send_cmd.h"

#include "app/models/project_assets.h"
#include "app/timeline/timeline_clips.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// The rectangle holds fractions of the picture as x, y, width and height, so {0.5, 0.5, 0.5, 0.5}
// is its lower right quarter.
FlatReframeKeyframe keyframe(double ms, FractionRect rect, const char* interpolation = "linear") {
    FlatReframeKeyframe k;
    k.sourceTimeMs = ms;
    k.viewport.cropRect = rect;
    k.interpolation = QString::fromLatin1(interpolation);
    return k;
}

FlatClipReframeSettings settingsOf(std::vector<FlatReframeKeyframe> keyframes) {
    return FlatClipReframeSettings::defaults().withKeyframes(std::move(keyframes));
}

// The commands' keys, one per command, in order.
QStringList keysOf(const QString& commands) {
    // A command reads time, target, key, value: the third word of "0.033 crop@kvflatreframe x 2"
    // is x. For a command with fewer words value(2) gives an empty string, so bad text shows up as
    // a mismatch and not as a crash.
    QStringList keys;
    for (const QString& command : commands.split(QLatin1Char(';'))) keys << command.split(QLatin1Char(' ')).value(2);
    return keys;
}

TEST(EvenCrop, SizesAndOffsetsAreEvenAndWithinTheirLimits) {
    // Size and offset differ where the minimum size of 2 applies: n = 0 gives size 2 but offset 0.
    struct Case { int n, limit, size, offset; } cases[] = {
        {101, 1920, 102, 102},  // odd moves up
        {1920, 1920, 1920, 1920},
        {1919, 1919, 1918, 1918},  // odd at the limit moves down
        {0, 1920, 2, 0},
        {-5, 1920, 2, 0},
        {5000, 1920, 1920, 1920},
        {3, 1, 2, 0},  // a size is at least 2 even past a tiny limit; an odd limit of 1 gives offset 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evenCropSize(c.n, c.limit), c.size) << c.n << " in " << c.limit;
        EXPECT_EQ(evenCropOffset(c.n, c.limit), c.offset) << c.n << " in " << c.limit;
    }
    EXPECT_EQ(evenCropOffset(4, 0), 0);
}

TEST(FlatCropSendCmd, TwoIdenticalKeyframesGiveNoCommands) {
    const FractionRect rect{0.1, 0.1, 0.5, 0.5};
    EXPECT_FALSE(FlatCropSendCmd::build(1080, 1920, {}, settingsOf({keyframe(0, rect), keyframe(1000, rect)}), 2000, 30, 0));
}

TEST(FlatCropSendCmd, NothingWithoutTwoKeyframesOrWithoutAPicture) {
    const auto moving = settingsOf({keyframe(0, {0, 0, 0.5, 0.5}), keyframe(1000, {0.5, 0.5, 0.5, 0.5})});
    // This call succeeds with the same settings, so each refusal below comes from the one thing it
    // changes: a single keyframe, a zero picture height, a zero duration, a zero frame rate or
    // disabled settings.
    EXPECT_TRUE(FlatCropSendCmd::build(1080, 1920, {}, moving, 1000, 30, 0));
    EXPECT_FALSE(FlatCropSendCmd::build(1080, 1920, {}, settingsOf({keyframe(0, {0, 0, 0.5, 0.5})}), 1000, 30, 0));
    EXPECT_FALSE(FlatCropSendCmd::build(0, 1920, {}, moving, 1000, 30, 0));
    EXPECT_FALSE(FlatCropSendCmd::build(1080, 1920, {}, moving, 0, 30, 0));
    EXPECT_FALSE(FlatCropSendCmd::build(1080, 1920, {}, moving, 1000, 0, 0));
    FlatClipReframeSettings off = moving;
    off.enabled = false;
    EXPECT_FALSE(FlatCropSendCmd::build(1080, 1920, {}, off, 1000, 30, 0));
}

TEST(FlatCropSendCmd, APanOfTwoPixelsPerFrameWritesOnlyX) {
    // 60 px in 30 frames, linear.
    const auto settings = settingsOf({keyframe(0, {0, 0, 0.5, 0.5}), keyframe(1000, {60.0 / 1920, 0, 0.5, 0.5})});
    // The picture's height is passed before its width: half of 1920 gives the width 960 and half
    // of 1080 the height 540.
    const auto cmd = FlatCropSendCmd::build(1080, 1920, {}, settings, 1000, 30, 0);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->width, 960);
    EXPECT_EQ(cmd->height, 540);
    EXPECT_EQ(cmd->x, 0);
    EXPECT_EQ(cmd->y, 0);
    const QStringList commands = cmd->commands.split(QLatin1Char(';'));
    // Sample i lies at i/30 s and has x = 2i. Sample 0 is already the starting crop, so the
    // commands run from i = 1 to i = 30; y, w and h keep their values and write nothing.
    EXPECT_EQ(commands.size(), 30);
    EXPECT_EQ(commands.front(), QStringLiteral("0.033 crop@kvflatreframe x 2"));
    EXPECT_EQ(commands.back(), QStringLiteral("1.000 crop@kvflatreframe x 60"));
    EXPECT_EQ(keysOf(cmd->commands), QStringList(30, QStringLiteral("x")));
}

TEST(FlatCropSendCmd, AZoomShrinksBeforeItMovesAndMovesBeforeItGrows) {
    const auto zoomIn = settingsOf({keyframe(0, {0, 0, 1, 1}), keyframe(1000, {0.25, 0.25, 0.5, 0.5})});
    const auto in = FlatCropSendCmd::build(1080, 1920, {}, zoomIn, 1000, 30, 0);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->width, 1920);
    // The crop must stay inside the picture after each single command. Starting from w = 1920 at x
    // = 0, any move to the right before the shrink would reach past the right edge.
    EXPECT_EQ(keysOf(in->commands).mid(0, 4), (QStringList{"w", "h", "x", "y"}));

    const auto zoomOut = settingsOf({keyframe(0, {0.25, 0.25, 0.5, 0.5}), keyframe(1000, {0, 0, 1, 1})});
    const auto out = FlatCropSendCmd::build(1080, 1920, {}, zoomOut, 1000, 30, 0);
    ASSERT_TRUE(out);
    // Growing needs the opposite order: near the end of the zoom the crop is almost 1920 wide with
    // x still above 0, and widening it before moving it left would overrun the picture.
    EXPECT_EQ(keysOf(out->commands).mid(0, 4), (QStringList{"x", "y", "w", "h"}));
}

TEST(FlatCropSendCmd, KeyframesAreSourceTimesFromTheInPoint) {
    // The clip starts at source 5 s, after the move: nothing moves within it.
    const auto settings = settingsOf({keyframe(0, {0, 0, 0.5, 0.5}), keyframe(1000, {0.5, 0.5, 0.5, 0.5})});
    // From 5000 ms on, the last keyframe holds, so every sample is the same crop and the result is
    // empty.
    EXPECT_FALSE(FlatCropSendCmd::build(1080, 1920, {}, settings, 2000, 30, 5000));
    // An in-point of 500 ms lies halfway through the move: x starts at 0.25 * 1920 = 480.
    const auto from500 = FlatCropSendCmd::build(1080, 1920, {}, settings, 2000, 30, 500);
    ASSERT_TRUE(from500);
    EXPECT_EQ(from500->x, 480);
}

TEST(FlatCropSendCmd, AClipShorterThanAFrameSamplesItsStartAndEnd) {
    const auto settings = settingsOf({keyframe(0, {0, 0, 0.5, 0.5}), keyframe(10, {0.5, 0, 0.5, 0.5})});
    // One frame at 30 fps lasts about 33 ms, longer than this clip. The end is still sampled at
    // 0.010 s, otherwise the move to x = 960 would be lost.
    const auto cmd = FlatCropSendCmd::build(1080, 1920, {}, settings, 10, 30, 0);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->commands, QStringLiteral("0.010 crop@kvflatreframe x 960"));
}

TEST(FlatCropSendCmd, VeryLongClipsAreCappedAtOneHourOfSixtyFpsSamples) {
    const double hours3 = 3 * 3600 * 1000.0;
    const auto settings = settingsOf({keyframe(0, {0, 0, 0.5, 0.5}), keyframe(hours3, {0.5, 0, 0.5, 0.5})});
    // Three hours at 60 fps are 648000 frames, against 216000 in one hour. Even with samples
    // spread that thinly, x moves far less than 2 px between two of them, so no even value is
    // skipped.
    const auto cmd = FlatCropSendCmd::build(1080, 1920, {}, settings, hours3, 60, 0);
    ASSERT_TRUE(cmd);
    // x walks 2, 4, ... 960 one even step at a time, and the samples still span the whole clip.
    const QStringList commands = cmd->commands.split(QLatin1Char(';'));
    EXPECT_EQ(commands.size(), 480);
    EXPECT_TRUE(commands.back().endsWith(QStringLiteral(" crop@kvflatreframe x 960"))) << commands.back().toStdString();
    // The last step falls close to the end at 10800 s. Sampling only the first hour would stop
    // near 3600 s.
    EXPECT_GT(commands.back().split(QLatin1Char(' ')).front().toDouble(), 10700);
}

// A 1920x1080 asset and a one second clip whose crop moves from the upper left to the lower right
// quarter. Tests copy or adjust these before calling the filter builder.
struct FlatClipFixture : ::testing::Test {
    testkit::ScopedSupportDir support;
    MediaAsset asset;
    VideoClip clip;

    void SetUp() override {
        asset.assetId = QStringLiteral("a");
        asset.sourceWidth = 1920;
        asset.sourceHeight = 1080;
        clip.assetId = asset.assetId;
        clip.sourceOutMs = 1000;
        clip.flatReframe = settingsOf({keyframe(0, {0, 0, 0.5, 0.5}), keyframe(1000, {0.5, 0.5, 0.5, 0.5})});
    }
    // Creates the folder but not the file, so a test can tell from the file's existence whether
    // the builder wrote it.
    QString pathIn(const QString& folderName) {
        QDir dir(support.path());
        dir.mkpath(folderName);
        return dir.filePath(folderName + QStringLiteral("/kestrovan_reframe_flat_1.cmd"));
    }
};

TEST_F(FlatClipFixture, TheChainNamesItsEscapedCommandFileAndFitsTheCrop) {
    const QString path = pathIn(QStringLiteral("a b:c"));
    const auto chain = flatCropSendCmdFilter(asset, clip, 30, path, 720, 1280);
    ASSERT_TRUE(chain);
    QString escaped = path;
    // The whole path is escaped, the temporary folder's part included, because the filter syntax
    // gives colons and spaces a meaning. Neither replacement adds a character that the other one
    // looks for.
    escaped.replace(QLatin1Char(':'), QStringLiteral("\\:")).replace(QLatin1Char(' '), QStringLiteral("\\ "));
    EXPECT_EQ(*chain, QStringLiteral("sendcmd=f='") + escaped +
                          QStringLiteral("',crop@kvflatreframe=960:540:0:0,scale=1280:720:force_original_aspect_ratio="
                                         "decrease:eval=frame,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=black:eval=frame"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first step is a thirtieth of the way: 960 / 30 = 32 for x and 540 / 30 = 18 for y.
    EXPECT_TRUE(file.readAll().startsWith("0.033 crop@kvflatreframe x 32;0.033 crop@kvflatreframe y 18"));
}

TEST_F(FlatClipFixture, ARotatedSourceIsCroppedInItsUprightSize) {
    asset.containerRotation = 90;
    const QString path = pathIn(QStringLiteral("rotated"));
    const auto chain = flatCropSendCmdFilter(asset, clip, 30, path, 720, 1280);
    ASSERT_TRUE(chain);
    // Turned by 90 degrees the picture is 1080 wide and 1920 high, so half of each side gives
    // 540:960.
    EXPECT_TRUE(chain->contains(QStringLiteral("crop@kvflatreframe=540:960:0:0,")));
}

TEST_F(FlatClipFixture, NoAnimationWhenTheFileCannotBeNamedOrWritten) {
    // The filter puts the path between single quotes, which an apostrophe in the name would end
    // early. Such a path is refused before anything is written.
    const QString quoted = pathIn(QStringLiteral("it's"));
    EXPECT_FALSE(flatCropSendCmdFilter(asset, clip, 30, quoted, 720, 1280));
    EXPECT_FALSE(QFile::exists(quoted));
    // Here the name is fine but its folder does not exist, so the command file cannot be created.
    EXPECT_FALSE(flatCropSendCmdFilter(asset, clip, 30, support.path() + QStringLiteral("/missing/dir/x.cmd"), 720, 1280));
}

TEST_F(FlatClipFixture, NoAnimationForDisabledSettingsOrReframed360Clips) {
    const QString path = pathIn(QStringLiteral("plain"));
    VideoClip off = clip;
    off.flatReframe->enabled = false;
    EXPECT_FALSE(flatCropSendCmdFilter(asset, off, 30, path, 720, 1280));
    MediaAsset spherical = asset;
    // The clip still has its flat keyframes; the spherical info on the asset is enough to rule out
    // the flat crop.
    spherical.spherical = SphericalAssetInfo{};
    EXPECT_FALSE(flatCropSendCmdFilter(spherical, clip, 30, path, 720, 1280));
    // Both refusals came before the file was written, so no stray command file remains.
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace kestrovan
