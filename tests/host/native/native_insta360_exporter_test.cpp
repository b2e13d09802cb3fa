// The host's native base-video export: the channel method's arguments and replies, the file it
// writes (checked with ffprobe and by decoding it again), the frames it picks and its cancel.

#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/lens_frame_reader.h"
#include "host/native/libav_video_decoder.h"
#include "host/native/native_base_video_export_service.h"
#include "host/native/native_export_failure.h"
#include "host/native/native_insta360_exporter.h"

#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/pixel_channels.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

#include <sys/resource.h>

extern "C" {
#include <libavutil/error.h>
}

namespace kestrovan {
namespace {

using testkit::ffprobeJson;
using testkit::runSystemFfmpeg;

using testkit::red;
using testkit::green;

// One export through the channel method, with everything the host sent back.
struct ExportRun {
    QList<QVariantMap> progress;  // the "exportProgress" arguments, in order
    // Stays empty until the reply callback runs, so an empty value after run() means that the wait
    // timed out.
    std::optional<MethodResult> reply;
    // Counts the "exportProgress" events that came in when the reply was already stored. Tests
    // expect 0, since the reply has to be the last thing the host sends for an export.
    int progressAfterReply = 0;
};

// The source clips are made once for the whole suite and shared, so a test must not write over
// them. Outputs go into the same folder, and several tests use one output name for case after
// case.
class NativeExportTest : public ::testing::Test {
protected:
    // The grey clip runs from luma 16 at frame 0 to 16+19*10=206 at frame 19, ten steps apart and
    // coded without loss, so that a frame can be told by its level. Its keyframes come every five
    // frames, so a start in between needs decoding from an earlier one. In the equirect picture a
    // column X of 512 has red X*256/512, so column 256 has red 128.
    static void SetUpTestSuite() {
        // Must come first: path() reads dir_, and the ffmpeg commands below name their outputs
        // through it.
        dir_ = new testkit::ScopedSupportDir();
        // A 2 s, 10 fps clip whose grey level tells the frame number.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x32:r=10:d=2", "-vf",
                                     "format=yuv420p,geq=lum='16+N*10':cb=128:cr=128", "-c:v", "libx264", "-crf", "0", "-g",
                                     "5", "-f", "mp4", path("grey.mp4")}));
        // An equirect picture whose red follows longitude and green latitude.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=512x256:r=10:d=1", "-vf",
                                     "format=gbrp,geq=r='X*256/W':g='Y*256/H':b=128,format=yuv420p", "-c:v", "libx264",
                                     "-crf", "0", "-f", "mp4", path("equirect.mp4")}));
        // Two lens streams, red front and blue back, and a sound-only file.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:r=10:d=1", "-f", "lavfi", "-i",
                                     "color=c=blue:s=64x64:r=10:d=1", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt",
                                     "yuv420p", "-f", "mp4", path("pair.insv")}));
        // One video stream only, so a back lens for this source can come only from a paired file.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:r=10:d=1", "-c:v", "libx264", "-pix_fmt",
                                     "yuv420p", "-f", "mp4", path("front.insv")}));
        // Opens as proper media but has no video stream, which leads to the "missingVideoTrack"
        // failure rather than to an open error.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-f", "mp4", path("sound.mp4")}));
        // Lenses of 2 s and of 0.5 s: as two files, and as two streams of one file either way round.
        for (const auto& [name, color, seconds] : {std::tuple{"front_2s.insv", "red", "2"}, std::tuple{"back_half_s.insv", "blue", "0.5"}}) {
            // At 10 fps the 0.5 s clip has five frames, at 0, 0.1, 0.2, 0.3 and 0.4 s. That last
            // time is the 0.4 s which the short-lens messages quote.
            ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=64x64:r=10:d=%2").arg(QString::fromLatin1(color), QString::fromLatin1(seconds)), "-c:v",
                                         "libx264", "-pix_fmt", "yuv420p", "-f", "mp4", path(QString::fromLatin1(name))}));
        }
        // The order of the -map options makes red the first stream and blue the second in both
        // files; only the lengths change places.
        for (const auto& [name, front, back] : {std::tuple{"short_back.insv", "2", "0.5"}, std::tuple{"short_front.insv", "0.5", "2"}}) {
            ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=red:s=64x64:r=10:d=%1").arg(QString::fromLatin1(front)), "-f", "lavfi",
                                         "-i", QStringLiteral("color=c=blue:s=64x64:r=10:d=%1").arg(QString::fromLatin1(back)), "-map", "0", "-map", "1",
                                         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mp4", path(QString::fromLatin1(name))}));
        }
        // Exists on disk but is no media, so it passes the check for a missing source and fails
        // when it is opened. The text is written out when the QFile closes at the end of this
        // function.
        QFile text(path("notes.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a movie\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Works only between SetUpTestSuite and TearDownTestSuite, because dir_ is null outside them.
    static QString path(const QString& name) { return dir_->filePath(name); }

    // Sends "exportBaseVideo" and waits for its reply, keeping what came back.
    static ExportRun run(const QVariant& arguments, std::function<void(NativeBaseVideoExportService&)> whileRunning = {}) {
        // Declared before the service because both callbacks hold a reference to it: locals are
        // destroyed in reverse order, so the service is gone before the object its callbacks write
        // to.
        ExportRun result;
        NativeBaseVideoExportService service([&result](const QString& method, const QVariant& value) {
            if (method != QStringLiteral("exportProgress")) return;
            result.progress << value.toMap();
            if (result.reply) ++result.progressAfterReply;
        });
        // handle() returns true for a method the service knows. The reply may come during this
        // call or later from the event loop; the loop below copes with both, as it looks at the
        // stored reply first.
        EXPECT_TRUE(service.handle({QStringLiteral("exportBaseVideo"), arguments}, [&result](MethodResult reply) {
            EXPECT_FALSE(result.reply) << "replied twice";
            result.reply = std::move(reply);
        }));
        bool helped = false;
        QElapsedTimer clock;
        clock.start();
        // Progress and replies need the event loop of this thread, so it is pumped here in slices
        // of up to 5 ms. After 120 s the wait ends with no reply, which the callers assert on.
        while (!result.reply && clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The hook runs once, after the first pass of events, and may pump events itself while
            // it waits for something. It is not called if the reply was there before the loop
            // began.
            if (whileRunning && !helped) {
                helped = true;
                whileRunning(service);
            }
        }
        // One more pass delivers what is still queued, so that a progress event sent after the
        // reply gets counted, and only then is the service asked whether an export is still
        // running.
        QCoreApplication::processEvents();
        EXPECT_EQ(service.runningExports(), 0);
        return result;
    }

    // `more` is a copy, so the caller's map stays as it was. The two paths are inserted last and
    // replace entries of the same name in it.
    static QVariantMap arguments(const QString& source, const QString& output, QVariantMap more = {}) {
        more.insert(QStringLiteral("sourcePath"), source);
        more.insert(QStringLiteral("outputPath"), output);
        return more;
    }

    // An event without a "progress" number would show up as 0, which the comparisons in the tests
    // would notice.
    static std::vector<double> progressValues(const ExportRun& run) {
        std::vector<double> values;
        for (const QVariantMap& event : run.progress) values.push_back(event.value(QStringLiteral("progress")).toDouble());
        return values;
    }

    // Every frame of a written file, decoded by our own reader.
    static std::vector<BgraFrameBuffer> decodeAll(const QString& file) {
        // A file that can't be opened gives an empty list instead of a failure here; the callers'
        // checks of count or content then fail.
        std::vector<BgraFrameBuffer> frames;
        auto decoder = LibavVideoDecoder::open(file, 0);
        if (!decoder) return frames;
        while (auto frame = decoder->nextFrame()) frames.push_back(frame->pixels);
        return frames;
    }

    static testkit::ScopedSupportDir* dir_;
};

testkit::ScopedSupportDir* NativeExportTest::dir_ = nullptr;

// With no size, rate or duration given, the request falls back to 1920x1080 at 30 fps and a
// duration of 0, which still gives one frame.
TEST_F(NativeExportTest, TwoPathsAloneGiveOneFullHdFrameAtThirtyFps) {
    const QString out = path("defaults.mp4");
    const ExportRun result = run(arguments(path("grey.mp4"), out));
    ASSERT_TRUE(result.reply);
    ASSERT_TRUE(result.reply->isSuccess()) << result.reply->errorMessage.toStdString();
    // Success carries no value; what was written is learnt from the file itself.
    EXPECT_FALSE(result.reply->value.isValid());
    // The first 1.0 is frame 1 of 1, the second is the closing event sent once the export is done.
    EXPECT_EQ(progressValues(result), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(result.progressAfterReply, 0);

    // -count_frames makes ffprobe decode the stream and fill in nb_read_frames, so the count comes
    // from real frames and not from the header. ffprobe gives it as a string, hence the quoted
    // numbers.
    const nlohmann::json probe = ffprobeJson(out, {"-count_frames", "-show_streams", "-show_format"});
    ASSERT_EQ(probe["streams"].size(), 1u);
    const auto& stream = probe["streams"][0];
    EXPECT_EQ(stream["codec_type"], "video");
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["profile"], "High");
    EXPECT_EQ(stream["width"], 1920);
    EXPECT_EQ(stream["height"], 1080);
    EXPECT_EQ(stream["avg_frame_rate"], "30/1");
    EXPECT_EQ(stream["nb_read_frames"], "1");
}

TEST_F(NativeExportTest, SizesAndRatesBelowTheirFloorsAreRaised) {
    const QString out = path("tiny.mp4");
    // Width 1 is raised to 2 and fps 0 to 1, while height 2 already sits on its floor. 2000 ms at
    // 1 fps then gives the two frames expected below.
    const ExportRun result = run(arguments(path("grey.mp4"), out,
                                           {{"width", 1}, {"height", 2}, {"fps", 0}, {"durationMs", 2000.0}}));
    ASSERT_TRUE(result.reply && result.reply->isSuccess()) << result.reply->errorMessage.toStdString();
    const nlohmann::json probe = ffprobeJson(out, {"-count_frames", "-show_streams"});
    const auto& stream = probe["streams"][0];
    EXPECT_EQ(stream["width"], 2);
    EXPECT_EQ(stream["height"], 2);
    EXPECT_EQ(stream["avg_frame_rate"], "1/1");
    EXPECT_EQ(stream["nb_read_frames"], "2");
}

// Checks three things that depend on each other: how many frames a duration gives, how often
// progress is reported for that many, and that the written file really holds them.
TEST_F(NativeExportTest, FrameCountsAndProgressFollowTheDuration) {
    struct Case {
        double durationMs;
        int frames;
        int events;
    };
    // The rate is the default 30 fps, and a started frame counts as a whole one: 1001 ms is 30.03
    // frames, so 31. Short exports report each frame plus a closing event: 30+1=31. With 300
    // frames the stride is 2, so frame 1, the 150 even frames and the closing event make 152.
    const Case cases[] = {{1000, 30, 31}, {10000, 300, 152}, {1001, 31, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.durationMs);
        const QString out = path(QStringLiteral("count_%1.mp4").arg(c.durationMs));
        const ExportRun result = run(arguments(path("grey.mp4"), out,
                                               {{"width", 32}, {"height", 16}, {"durationMs", c.durationMs},
                                                {"sourceKind", "stitchedEquirectangular"}}));
        ASSERT_TRUE(result.reply && result.reply->isSuccess()) << result.reply->errorMessage.toStdString();
        const std::vector<double> values = progressValues(result);
        EXPECT_EQ(int(values.size()), c.events);
        // The first frame is reported whatever the stride is, so the user sees movement at once.
        EXPECT_DOUBLE_EQ(values.front(), 1.0 / c.frames);
        EXPECT_DOUBLE_EQ(values.back(), 1.0);
        // The last frame reports 1.0 by itself, before the closing event repeats it.
        EXPECT_DOUBLE_EQ(values[values.size() - 2], 1.0);
        const nlohmann::json probe = ffprobeJson(out, {"-count_frames", "-show_streams", "-show_entries", "packet=pts_time"});
        EXPECT_EQ(probe["streams"][0]["nb_read_frames"], std::to_string(c.frames));
    }
    // The four results agree with frames/120 rounded down and kept between 1 and 30: 6000/120=50
    // becomes 30, 300/120=2.5 becomes 2, 30/120 becomes 1, and 3599/120=29.99 stays at 29.
    EXPECT_EQ(nativeExportProgressStride(nativeExportRawFrames(200000, 30), 6000), 30);
    EXPECT_EQ(nativeExportProgressStride(nativeExportRawFrames(10000, 30), 300), 2);
    EXPECT_EQ(nativeExportProgressStride(nativeExportRawFrames(1000, 30), 30), 1);
    EXPECT_EQ(nativeExportProgressStride(3599, 3599), 29);
}

TEST_F(NativeExportTest, BitRateHasAFloorOfTwentyMegabits) {
    // These agree with 12 bits per pixel: 1920*1080*12 is 24,883,200, above the floor, while
    // 1280*720*12 is 11,059,200 and so is raised to 20,000,000.
    EXPECT_EQ(nativeExportBitRate(1920, 1080), 24'883'200);
    EXPECT_EQ(nativeExportBitRate(1280, 720), 20'000'000);
}

// Which grey frame of the source each output frame shows (by nearest grey level).
std::vector<int> sourceFramesShown(const std::vector<BgraFrameBuffer>& output, const std::vector<BgraFrameBuffer>& source) {
    // Each source frame is one flat grey, so its centre pixel stands for the whole picture. The
    // levels lie far enough apart that a small coding loss still leaves the right frame nearest.
    std::vector<int> shown;
    for (const BgraFrameBuffer& frame : output) {
        const int level = green(frame.pixel(frame.width() / 2, frame.height() / 2));
        // 1000 is more than two 8-bit levels can differ by, so the first source frame is always
        // taken to begin with. On a tie the earlier frame stays, and an empty source gives -1.
        int best = -1, bestDistance = 1000;
        for (size_t n = 0; n < source.size(); ++n) {
            const int distance = std::abs(green(source[n].pixel(source[n].width() / 2, source[n].height() / 2)) - level);
            if (distance < bestDistance) {
                best = int(n);
                bestDistance = distance;
            }
        }
        shown.push_back(best);
    }
    return shown;
}

TEST_F(NativeExportTest, FramesAreTakenFromTheRangeAndHoldAtItsEnd) {
    const std::vector<BgraFrameBuffer> source = decodeAll(path("grey.mp4"));
    // 2 s at 10 fps. The expected indices below rest on this count, so stop here if the clip is
    // not as planned.
    ASSERT_EQ(source.size(), 20u);
    struct Case {
        double sourceInMs, durationMs;
        int fps;
        std::vector<int> expected;
    };
    // An output frame shows the latest source frame that has begun by its time. Starting at 1050
    // ms with 20 fps, the times are 1050, 1100, 1150 and 1200 ms, and source frames begin every
    // 100 ms, which gives 10, 11, 11 and 12.
    const Case cases[] = {
        {0, 500, 10, {0, 1, 2, 3, 4}},
        // Starting between two source frames: the one on screen at the start, then the next.
        {150, 300, 10, {1, 2, 3}},
        {1050, 200, 20, {10, 11, 11, 12}},
        // Past the last source frame the last one repeats.
        {1800, 500, 10, {18, 19, 19, 19, 19}},
        // The whole clip: many more frames than the export keeps in flight, each in its place.
        {0, 2000, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceInMs);
        // The first and the last case both start at 0 and share a name. That works because each
        // output is decoded before the next case replaces it.
        const QString out = path(QStringLiteral("range_%1.mp4").arg(c.sourceInMs));
        // The single viewport sample holds for every output frame, and a flat grey looks the same
        // from any view, so the level depends on the chosen source frame alone.
        const ExportRun result = run(arguments(path("grey.mp4"), out,
                                               {{"width", 32}, {"height", 16}, {"fps", c.fps}, {"sourceInMs", c.sourceInMs},
                                                {"durationMs", c.durationMs}, {"sourceKind", "stitchedEquirectangular"},
                                                {"viewportSamples", QVariantList{QVariantMap{{"fovDeg", 10.0}}}}}));
        ASSERT_TRUE(result.reply && result.reply->isSuccess()) << result.reply->errorMessage.toStdString();
        EXPECT_EQ(sourceFramesShown(decodeAll(out), source), c.expected);
    }
}

// Expected colours are not written down but rendered here from the same picture, so the test is
// about which sample a frame gets, not about the projection itself.
TEST_F(NativeExportTest, EachFrameTakesItsOwnViewportSample) {
    auto decoder = LibavVideoDecoder::open(path("equirect.mp4"), 0);
    ASSERT_TRUE(decoder);
    // The clip repeats one still picture, so its first frame serves as the reference for each
    // output frame.
    const BgraFrameBuffer picture = decoder->nextFrame()->pixels;
    const auto expectedRed = [&](double yawDeg) {
        // Same size as the exported frames, so pixel (32, 16) is the centre in both.
        WritableBgraFrameBuffer view(64, 32);
        EquirectangularReframeRenderer renderer;
        EXPECT_TRUE(renderer.render(picture, view, {yawDeg, 0, 0, 40}));
        return red(view.view().pixel(32, 16));
    };
    const auto samples = [](int count) {
        QVariantList list;
        // Sample i looks 10*i degrees to the side: samples(3) gives yaws 0, 10 and 20. The 40
        // degree field matches the one used for the reference view.
        for (int i = 0; i < count; ++i) list << QVariantMap{{"yawDeg", 10.0 * i}, {"fovDeg", 40.0}};
        return list;
    };
    struct Case {
        const char* name;
        QVariant samples;
        std::vector<double> yaws;  // expected per output frame
    };
    // 600 ms at 10 fps is six output frames, so there are six yaws in each case however many
    // samples are sent. A value that isn't a list counts as no samples and doesn't fail the
    // export.
    const Case cases[] = {
        {"one per frame", samples(6), {0, 10, 20, 30, 40, 50}},
        {"fewer: the last holds", samples(3), {0, 10, 20, 20, 20, 20}},
        {"more: extras ignored", samples(9), {0, 10, 20, 30, 40, 50}},
        {"none: neutral", QVariantList(), {0, 0, 0, 0, 0, 0}},
        {"not a list: neutral", QStringLiteral("yaw"), {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = path(QStringLiteral("views.mp4"));
        const ExportRun result = run(arguments(path("equirect.mp4"), out,
                                               {{"width", 64}, {"height", 32}, {"fps", 10}, {"durationMs", 600.0},
                                                {"sourceKind", "stitchedEquirectangular"}, {"viewportSamples", c.samples}}));
        ASSERT_TRUE(result.reply && result.reply->isSuccess()) << result.reply->errorMessage.toStdString();
        const std::vector<BgraFrameBuffer> frames = decodeAll(out);
        ASSERT_EQ(frames.size(), c.yaws.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            // Ten degrees of yaw move red by about 256*10/360=7 levels. A tolerance of 4 leaves
            // room for coding loss but still catches a frame that took its neighbour's sample.
            const double yaw = c.yaws[i];
            // The neutral view has a 90° field; the samples 40°: only the centre is compared.
            EXPECT_NEAR(red(frames[i].pixel(32, 16)), expectedRed(yaw), 4) << "frame " << i;
        }
    }
}

TEST_F(NativeExportTest, LensReaderMovesForwardHoldingAtMostTwoFrames) {
    LensFrameReader reader(path("grey.mp4"), 0, 0);
    EXPECT_LE(reader.heldFrames(), 2);
    // Steps of 33.3 ms ask for each 100 ms source frame about three times, as a 30 fps export
    // would, and go on for half a second past the end of the 2 s clip. The reader must still
    // return a picture there and must not pile up frames on the way.
    for (double t = 0; t < 2500; t += 33.3) {
        EXPECT_FALSE(reader.frame(t).isNull());
        EXPECT_LE(reader.heldFrames(), 2);
    }
    EXPECT_TRUE(reader.didFinish());
    // A time before the current one gives the frame it is at, never an earlier one.
    const BgraFrameBuffer last = reader.frame(2500);
    // The reader doesn't seek back: after 2500 ms it stands on the last frame, so asking for 0
    // returns that frame again. Callers therefore have to ask in rising order of time.
    EXPECT_EQ(reader.frame(0), last);
}

// Goes through the ways a back lens can be found or be absent. Each must export without an error
// and with its full number of frames.
TEST_F(NativeExportTest, BackLensSourcesByKindAndPairedFile) {
    struct Case {
        const char* name;
        QString source;
        QVariantMap more;
    };
    // Without a "sourceKind" the source is treated as dual fisheye. A paired path that doesn't
    // exist is dropped when the request is read, so the second case ends up the same as the first.
    const Case cases[] = {
        {"one stream, no paired file: front lens alone", path("front.insv"), {}},
        {"paired file that does not exist is no paired file", path("front.insv"), {{"pairedLensPath", path("missing_10_.insv")}}},
        {"two streams", path("pair.insv"), {}},
        {"paired file", path("front.insv"), {{"pairedLensPath", path("pair.insv")}}},
        {"equirect reads one stream", path("pair.insv"), {{"sourceKind", "stitchedEquirectangular"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap more = c.more;
        more.insert("width", 64);
        more.insert("height", 32);
        more.insert("durationMs", 200.0);
        const ExportRun result = run(arguments(c.source, path("lenses.mp4"), more));
        ASSERT_TRUE(result.reply && result.reply->isSuccess()) << result.reply->errorMessage.toStdString();
        // 200 ms at the default 30 fps is six frames.
        EXPECT_EQ(decodeAll(path("lenses.mp4")).size(), 6u);
    }
}

// A lens that ends while the other goes on would freeze its half of the picture: the export fails
// and says which lens ends when. Lenses that end together hold their last frames past their end.
TEST_F(NativeExportTest, ALensEndingBeforeTheOtherFailsTheExportInWords) {
    struct Case {
        const char* name;
        QString source;
        QVariantMap more;
        QString message;  // empty: the export succeeds
    };
    // 0.4 s is the time of the short lens's last frame, not its length of 0.5 s; 2.0 s is both the
    // requested span and the length of the other lens.
    const QString backShort = QStringLiteral(
        "The back lens video of this clip ends after 0.4 s, but the clip runs 2.0 s. Its file may be incomplete: copy the "
        "recording from the camera again, then export.");
    // What counts is one lens ending before the other within the exported span. In pair.insv both
    // end at 1 s of a 2 s span, so both hold. With a span of 500 ms the short lens's last frame,
    // from 400 to 500 ms, still covers the end.
    const Case cases[] = {
        {"back lens file of 0.5 s", path("front_2s.insv"), {{"pairedLensPath", path("back_half_s.insv")}}, backShort},
        {"second stream of 0.5 s", path("short_back.insv"), {}, backShort},
        {"first stream of 0.5 s", path("short_front.insv"), {},
         QStringLiteral("The front lens video of this clip ends after 0.4 s, but the clip runs 2.0 s. Its file may be incomplete: "
                        "copy the recording from the camera again, then export.")},
        {"both lenses end before the span", path("pair.insv"), {}, {}},
        {"the span ends where the short lens does", path("short_back.insv"), {{"durationMs", 500.0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap more = c.more;
        more.insert("width", 64);
        more.insert("height", 32);
        if (!more.contains("durationMs")) more.insert("durationMs", 2000.0);
        // One name serves all cases. The failing ones come first, so no file of an earlier success
        // is there when the check below expects none.
        const QString out = path("short_lens.mp4");
        const ExportRun result = run(arguments(c.source, out, more));
        ASSERT_TRUE(result.reply);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(result.reply->isSuccess()) << result.reply->errorMessage.toStdString();
            continue;
        }
        ASSERT_TRUE(result.reply->isError());
        EXPECT_EQ(result.reply->errorCode, "native_export_failed");
        EXPECT_EQ(result.reply->errorMessage, c.message);
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// The output path takes a detour through "..", so an event that carried a tidied path instead of
// the string sent would be noticed. The sender needs its own string back to match events to its
// export.
TEST_F(NativeExportTest, AnExistingOutputIsReplacedAndProgressNamesTheOutputAsSent) {
    QDir(dir_->path()).mkpath("a");
    const QString out = dir_->path() + "/a/../a/out.mp4";
    QFile old(path("a/out.mp4"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    // Closed before the export starts, so the old text is really on disk and has to be replaced.
    old.close();
    const ExportRun result = run(arguments(path("grey.mp4"), out, {{"width", 32}, {"height", 16}, {"durationMs", 500.0}}));
    ASSERT_TRUE(result.reply && result.reply->isSuccess());
    ASSERT_FALSE(result.progress.isEmpty());
    for (const QVariantMap& event : result.progress) EXPECT_EQ(event.value("outputPath").toString(), out);
    EXPECT_EQ(result.progressAfterReply, 0);
    const nlohmann::json probe = ffprobeJson(path("a/out.mp4"), {"-count_frames", "-show_streams"});
    // 500 ms at 30 fps is 15 frames, which also shows that the old text is gone.
    EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "15");
}

TEST_F(NativeExportTest, IllFormedRequestsAreRefusedAtOnce) {
    const QString message = QStringLiteral("Native Insta360 export requires sourcePath and outputPath.");
    // No value, a list, either path missing, and either path of the wrong type. The number 3 is
    // not turned into a string: a path counts only if it was sent as one.
    const QVariant refused[] = {QVariant(), QVariantList{path("grey.mp4")}, QVariantMap{{"sourcePath", path("grey.mp4")}},
                                QVariantMap{{"outputPath", path("x.mp4")}},
                                QVariantMap{{"sourcePath", 3}, {"outputPath", path("x.mp4")}},
                                QVariantMap{{"sourcePath", path("grey.mp4")}, {"outputPath", QVariantList()}}};
    // The loop variable hides the arguments() helper inside the loop, so the raw value goes to
    // run() as it is.
    for (const QVariant& arguments : refused) {
        const ExportRun result = run(arguments);
        ASSERT_TRUE(result.reply && result.reply->isError());
        EXPECT_EQ(result.reply->errorCode, "missing_export_args");
        EXPECT_EQ(result.reply->errorMessage, message);
        EXPECT_FALSE(result.reply->errorDetails.isValid());
        EXPECT_TRUE(result.progress.isEmpty());
    }
    // Both paths are well formed here, so the request gets further and fails on the missing
    // source. That has its own code and, unlike the refusals above, carries the path as its
    // details.
    const ExportRun missing = run(arguments(path("nothing.mp4"), path("x.mp4")));
    ASSERT_TRUE(missing.reply && missing.reply->isError());
    EXPECT_EQ(missing.reply->errorCode, "missing_source");
    EXPECT_EQ(missing.reply->errorMessage, "Native Insta360 export source does not exist.");
    EXPECT_EQ(missing.reply->errorDetails, QVariant(path("nothing.mp4")));
    EXPECT_FALSE(QFileInfo::exists(path("x.mp4")));
}

TEST_F(NativeExportTest, ArgumentsOutOfRangeTakeTheirDefaults) {
    // Reads the arguments without starting an export, so x.mp4 is never written. The source has to
    // name a real file and both paths must be present, as the result is dereferenced unchecked.
    const auto request = [&](QVariantMap more) {
        return *NativeBaseVideoExportService::requestFromArguments(arguments(path("grey.mp4"), path("x.mp4"), more));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A negative start and a duration that is not a number both become 0, and a duration of 0
    // means a single frame.
    EXPECT_EQ(request({{"sourceInMs", -5.0}, {"durationMs", nan}}).sourceInMs, 0);
    EXPECT_EQ(request({{"sourceInMs", -5.0}, {"durationMs", nan}}).durationMs, 0);
    EXPECT_EQ(request({{"sourceInMs", 250}}).sourceInMs, 250);
    // A fractional number is cut, not rounded: 1279.9 gives 1279. The string "720" is not parsed
    // as a number, so the height takes its default of 1080.
    EXPECT_EQ(request({{"width", 1279.9}, {"height", "720"}}).width, 1279);
    EXPECT_EQ(request({{"width", 1279.9}, {"height", "720"}}).height, 1080);
    // A calibration that isn't a map is replaced as a whole by the default one, whereas a map sets
    // the fields it names.
    EXPECT_EQ(request({{"calibration", QVariantList{1, 2}}}).calibration, FisheyeCalibrationPayload());
    EXPECT_EQ(request({{"calibration", QVariantMap{{"maxThetaDeg", 95.0}}}}).calibration.maxThetaDeg, 95);
    EXPECT_TRUE(request({{"viewportSamples", QVariantMap{{"yawDeg", 3.0}}}}).viewportSamples.empty());
    EXPECT_EQ(request({{"sourceKind", "goproMaxRaw"}}).sourceKind, NativeSphericalSourceKind::goProMaxRaw);
    EXPECT_EQ(request({{"sourceKind", "lrvProxy"}}).sourceKind, NativeSphericalSourceKind::dualFisheye);
    // The path is dropped while the request is read, so the later steps see a paired file only if
    // it exists.
    EXPECT_FALSE(request({{"pairedLensPath", path("nothing.insv")}}).pairedLensPath);
}

TEST_F(NativeExportTest, FailuresAfterAcceptanceCarryTheirReasonAndLeaveNoFile) {
    struct Case {
        const char* name;
        QString source;
        QVariantMap more;
        QString message;  // empty: FFmpeg's own text
        QVariantMap details;
    };
    // Shared by the cases that the writer can't start with. The comparison below is exact, so
    // these failures must not carry a system error code next to the reason.
    const QVariantMap writerStart{{"native_export_reason", "writerStartFailed"}};
    // The numbers sit just or far past a limit: fps 2^31 is one more than a signed 32-bit integer
    // holds, 1e300 ms gives about 3e298 frames, and 2^40 by 2^30 pixels is 2^70. Such values must
    // end as a failure to start, not wrap round. Width 33 is above the floor and isn't rounded to
    // an even number.
    const Case cases[] = {
        {"paired file without video", path("pair.insv"), {{"pairedLensPath", path("sound.mp4")}},
         "The Insta360 source does not expose the requested video track.", {{"native_export_reason", "missingVideoTrack"}}},
        {"source without video", path("sound.mp4"), {}, "The Insta360 source does not expose the requested video track.",
         {{"native_export_reason", "missingVideoTrack"}}},
        {"odd width", path("grey.mp4"), {{"width", 33}}, "Could not start the native Insta360 export writer.", writerStart},
        {"rate past 32 bits", path("grey.mp4"), {{"fps", qlonglong(1) << 31}}, "Could not start the native Insta360 export writer.",
         writerStart},
        {"frame count past 64 bits", path("grey.mp4"), {{"durationMs", 1e300}},
         "Could not start the native Insta360 export writer.", writerStart},
        {"bit rate past 64 bits", path("grey.mp4"), {{"width", qlonglong(1) << 40}, {"height", qlonglong(1) << 30}},
         "Could not start the native Insta360 export writer.", writerStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap more = c.more;
        // Fills in a small size only where the case brings none, so that its own extreme values
        // stay.
        if (!more.contains("width")) more.insert("width", 32);
        more.insert("height", more.value("height", 16));
        const QString out = path("failed.mp4");
        const ExportRun result = run(arguments(c.source, out, more));
        ASSERT_TRUE(result.reply && result.reply->isError());
        EXPECT_EQ(result.reply->errorCode, "native_export_failed");
        EXPECT_EQ(result.reply->errorMessage, c.message);
        EXPECT_EQ(result.reply->errorDetails.toMap(), c.details);
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // Both paths exist, so they pass the check for a missing source and fail on opening. The
    // wording is FFmpeg's or the system's, so the test asks only that there is some.
    for (const QString& notMedia : {path("notes.txt"), dir_->path()}) {
        SCOPED_TRACE(notMedia.toStdString());
        const ExportRun result = run(arguments(notMedia, path("failed.mp4"), {{"width", 32}, {"height", 16}}));
        ASSERT_TRUE(result.reply && result.reply->isError());
        EXPECT_EQ(result.reply->errorCode, "native_export_failed");
        EXPECT_FALSE(result.reply->errorMessage.isEmpty());
        EXPECT_FALSE(result.reply->errorDetails.toMap().contains("native_export_reason"));
        // The details are a map even when there is nothing to put in it, so the receiver can look
        // up keys without checking the type first.
        EXPECT_EQ(result.reply->errorDetails.typeId(), QMetaType::QVariantMap);
    }
}

TEST_F(NativeExportTest, AFolderThatCannotBeWrittenGivesThePosixError) {
    // The parent folder doesn't exist, so creating the output fails with ENOENT. The receiver gets
    // it as an error domain and a number, next to the worded message.
    const ExportRun result = run(arguments(path("grey.mp4"), path("no/such/folder/out.mp4"), {{"width", 32}, {"height", 16}}));
    ASSERT_TRUE(result.reply && result.reply->isError());
    EXPECT_EQ(result.reply->errorCode, "native_export_failed");
    const QVariantMap details = result.reply->errorDetails.toMap();
    EXPECT_EQ(details.value("native_error_domain"), "NSPOSIXErrorDomain");
    EXPECT_EQ(details.value("native_error_code").toInt(), ENOENT);
}

TEST_F(NativeExportTest, CancelStopsTheExportAndRemovesItsFile) {
    const QString out = path("long.mp4");
    QElapsedTimer clock;
    qint64 canceledAt = -1;
    // Starts out as an error, so the success checked below proves that the cancel call was really
    // answered.
    MethodResult cancelReply = MethodResult::error("none");
    // 60 s at 30 fps is 1800 frames, so the export is still busy when the cancel arrives. The hook
    // waits until the output exists, because removing it proves nothing unless it was there.
    const ExportRun result = run(arguments(path("grey.mp4"), out,
                                           {{"width", 640}, {"height", 360}, {"durationMs", 60000.0}}),
                                 [&](NativeBaseVideoExportService& service) {
                                     // Wait for the first frames, then cancel.
                                     while (!QFileInfo::exists(out)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                                     // Started right before the cancel and read after run()
                                     // returns, so the 2 s limit covers the whole way from the
                                     // request to the export's own reply.
                                     clock.start();
                                     service.handle({"cancelExportBaseVideo", QVariantMap{{"outputPath", out}}},
                                                    [&](MethodResult reply) { cancelReply = reply; });
                                     // Marks that the hook got this far. It is asserted first,
                                     // since the clock has no meaningful value unless it was
                                     // started.
                                     canceledAt = 0;
                                 });
    ASSERT_EQ(canceledAt, 0);
    EXPECT_TRUE(cancelReply.isSuccess());
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_TRUE(result.reply && result.reply->isError());
    EXPECT_EQ(result.reply->errorCode, "native_export_failed");
    EXPECT_EQ(result.reply->errorMessage, "Native Insta360 export was canceled.");
    // The canceled export answers its own call with an error, while the cancel call is answered
    // with success: two separate replies.
    EXPECT_EQ(result.reply->errorDetails.toMap(), (QVariantMap{{"native_export_reason", "canceled"}}));
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(NativeExportTest, CancelOfNothingRepliesEmpty) {
    NativeBaseVideoExportService service({});
    std::optional<MethodResult> reply;
    EXPECT_TRUE(service.handle({"cancelExportBaseVideo", QVariantMap{{"outputPath", path("idle.mp4")}}},
                               [&](MethodResult r) { reply = r; }));
    // No events are pumped here, so the reply must have come before handle() returned. Cancelling
    // an output that isn't being exported is no error.
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isSuccess());
    // For a method that isn't its own the service returns false, which lets a caller tell it from
    // one that was handled.
    EXPECT_FALSE(service.handle({"open", QVariant()}, [](MethodResult) {}));
}

TEST_F(NativeExportTest, DestroyingTheServiceStopsRunningExports) {
    const QString out = path("abandoned.mp4");
    {
        // The inner block sets the moment of destruction: the service goes at its closing brace,
        // with the export still running.
        NativeBaseVideoExportService service({});
        service.handle({"exportBaseVideo", arguments(path("grey.mp4"), out, {{"width", 640}, {"height", 360}, {"durationMs", 60000.0}})},
                       [](MethodResult) {});
        QElapsedTimer clock;
        // Waits up to 10 s for the output to appear, so that the service is destroyed in the
        // middle of writing and not before the export has begun.
        clock.start();
        while (!QFileInfo::exists(out) && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Checked right after the block without pumping events, so the destructor itself must have
    // stopped the export and removed the file before it returned.
    EXPECT_FALSE(QFileInfo::exists(out));
}

// What the user reads for a failure of the system is the system error table's sentence, never the
// system's own text; one of the exporter's own cases caused by one says both.
TEST(NativeExportFailureWords, SystemCausesReadAsWords) {
    struct Case {
        const char* name;
        NativeExportFailure failure;
        QString message;
        QVariantMap details;
    };
    const QVariantMap posix{{"native_error_domain", "NSPOSIXErrorDomain"}};
    // Builds the expected details for a failure with a system code: the domain and the code,
    // joined with whatever the case adds, such as the exporter's own reason.
    const auto withCode = [&](int code, QVariantMap more = {}) {
        more.insert(posix);
        more.insert("native_error_code", code);
        return more;
    };
    // AVERROR(x) wraps an errno value, so it gives a sentence and a code. AVERROR_EXTERNAL and
    // AVERROR_INVALIDDATA are FFmpeg's own tags without an errno, so no system code appears in the
    // details. The EACCES message names the folder, /media/card, and not the file in it.
    const Case cases[] = {
        {"encoder out of memory", NativeExportFailure(NativeInsta360ExportError::appendFailed, AVERROR(ENOMEM)),
         "Could not append a rendered Insta360 frame. There is not enough memory.",
         withCode(ENOMEM, {{"native_export_reason", "appendFailed"}})},
        {"encoder failing in its library", NativeExportFailure(NativeInsta360ExportError::appendFailed, AVERROR_EXTERNAL),
         "Could not append a rendered Insta360 frame.", {{"native_export_reason", "appendFailed"}}},
        {"a full disk", NativeExportFailure::fromAverror(AVERROR(ENOSPC)), "The disk is full.", withCode(ENOSPC)},
        {"a folder it may not write", NativeExportFailure::fromErrno(EACCES, "/media/card/out.mp4"),
         "Kestrovan can't write to /media/card.", withCode(EACCES)},
        {"FFmpeg's own code", NativeExportFailure::fromAverror(AVERROR_INVALIDDATA), "Invalid data found when processing input", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.failure.message(), c.message);
        // what() must give the same words in UTF-8, because code that catches the failure as a
        // plain exception, or prints it as the child below does, sees only that.
        EXPECT_EQ(QString::fromUtf8(c.failure.what()), c.message);
        EXPECT_EQ(nativeExportFailureDetails(c.failure), c.details);
    }
}

// Both the switch and the input of the child test: the parent sets it to the two paths, and in an
// ordinary run it is unset.
constexpr const char* kFileLimitChildVariable = "KESTROVAN_TEST_NATIVE_EXPORT_FILE_LIMIT";

// The child of the file-size test: exports `source` into `output` (joined by a newline) with every
// file limited to 64 KiB, and prints what the failure says.
TEST(NativeExportFileLimitChild, Run) {
    // Splitting an empty string gives one empty part, not two, so an ordinary run of the test
    // program skips this test.
    const QStringList paths = qEnvironmentVariable(kFileLimitChildVariable).split(QLatin1Char('\n'));
    if (paths.size() != 2) GTEST_SKIP() << "runs only as the child of the file-size test";
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, and an ordinary process can't raise its hard limit
    // again, so this must not run among the other tests. With SIGXFSZ ignored, a write past 65,536
    // bytes fails with EFBIG instead of ending the process.
    const struct rlimit limit{64 * 1024, 64 * 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    NativeInsta360ExportRequest request;
    request.sourcePath = paths[0];
    request.outputPath = paths[1];
    request.width = 320;
    request.height = 160;
    request.fps = 10;
    request.durationMs = 2000;
    request.sourceKind = NativeSphericalSourceKind::stitchedEquirectangular;
    try {
        // Calls the exporter directly, without the service or an event loop: it returns or throws
        // on this thread, so the outcome can be printed right away.
        NativeInsta360Exporter::exportVideo(request, {});
        std::printf("exported\n");
    } catch (const NativeExportFailure& failure) {
        std::printf("failed: %s\n", failure.what());
    }
    // Pushes the buffered text into the pipe, where the parent looks for it.
    std::fflush(stdout);
}

// A real file system refusing the export's writes (a file-size limit, EFBIG): the failure reads as
// the table's sentence and the partial file is gone.
TEST_F(NativeExportTest, AFileSizeLimitReadsAsWordsAndLeavesNoFile) {
    // Noise, so that the encoded frames pass the limit long before the file is finished.
    const QString noise = path("noise.mp4");
    // Noise hardly compresses, and the 20 Mbit/s floor allows about 5 MB for 2 s, so the 64 KiB
    // limit is sure to be met.
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=320x160:r=10:d=2", "-vf", "geq=lum='random(1)*255':cb=128:cr=128",
                                 "-c:v", "libx264", "-crf", "0", "-pix_fmt", "yuv420p", "-f", "mp4", noise}));
    const QString out = path("limited.mp4");
    QProcess child;
    // Starts from the current environment so that the child still finds its libraries and tools;
    // only the one variable is added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kFileLimitChildVariable, noise + QLatin1Char('\n') + out);
    child.setProcessEnvironment(environment);
    // Starts this same test program again, with a filter that runs the child test alone.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NativeExportFileLimitChild.Run"});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // gtest prints its own lines around the message, so it is searched for. The newline at the end
    // makes sure that nothing follows the sentence, such as a system text.
    EXPECT_TRUE(output.contains(QStringLiteral("failed: The file is larger than the disk allows.\n"))) << output.toStdString();
    // Looked at once the child has ended, so the exporter must have removed the partial file
    // itself.
    EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
}  // namespace kestrovan
