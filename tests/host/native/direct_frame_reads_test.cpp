/*
 * Compares single frames read straight from media files with what the ffmpeg program decodes from
 * the same clip. The fixture makes its media once, and later files are cut or copied from earlier
 * ones, so the order of its steps matters. The tests then ask NativeSphericalStillSnapshotter and
 * LibavVideoDecoder for frames by track and time, and take the expected grey from a separate
 * ffmpeg run. The last test uses no files and copies pixels held in memory under different row
 * lengths.
 */
#include "host/native/libav_video_decoder.h"
#include "host/native/native_spherical_still_snapshotter.h"

#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/pixel_channels.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <vector>

namespace kestrovan {
namespace {

using testkit::red;
using testkit::green;
using testkit::blue;

// Files made once for the whole suite: a 2 s, 30 fps clip whose grey level tells the frame number, its
// raw H.264 stream, a two-stream camera file, a sound-only file, a cut file and a text file.
class DirectFrameReadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::ScopedSupportDir();
        // Frame N gets luma 8N mod 256, so frame 15 has 120 and frame 58 has 464 - 256 = 208. A
        // crf of 0 makes x264 lossless, so these levels survive the encoding.
        ASSERT_TRUE(testkit::runSystemFfmpeg(
            {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=30:d=2", "-vf", "format=yuv420p,geq=lum='mod(N*8,256)':cb=128:cr=128",
             "-c:v", "libx264", "-crf", "0", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mp4", path("grey.mp4")}));
        // The stream is copied, not encoded again, so frame numbers and greys match grey.mp4. The
        // bitstream filter swaps MP4's length prefixes for the start codes a raw H.264 stream
        // needs.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-i", path("grey.mp4"), "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-f",
                                              "h264", path("grey.h264")}));
        // Without the two -map options ffmpeg would keep just one video stream. Red becomes video
        // stream 0 and blue stream 1.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=30:d=1", "-f", "lavfi", "-i",
                                              "color=c=blue:s=64x48:r=30:d=1", "-map", "0", "-map", "1", "-c:v",
                                              "libx264", "-pix_fmt", "yuv420p", "-f", "mp4", path("pair.insv")}));
        ASSERT_TRUE(testkit::runSystemFfmpeg(
            {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-f", "mp4", path("sound.mp4")}));
        QFile pair(path("pair.insv"));
        ASSERT_TRUE(pair.open(QIODevice::ReadOnly));
        const QByteArray bytes = pair.readAll();
        ASSERT_GT(bytes.indexOf("moov"), bytes.indexOf("mdat"));  // the index comes last: cutting drops it
        // The four bytes before the name "moov" hold the box's size, so stopping eight bytes
        // before the name leaves nothing of that box.
        writeFile("cut.mp4", bytes.left(bytes.indexOf("moov") - 8));
        writeFile("text.mp4", "this is not a movie\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static QString path(const QString& name) { return dir_->filePath(name); }
    // ASSERT_TRUE needs a void function, and a failure returns from this helper alone, not from
    // its caller. The QFile flushes and closes when it goes out of scope.
    static void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Frame `n` of the grey clip as ffmpeg itself decodes it, as one BGRA pixel from the middle.
    static uint32_t referenceCentre(int n) {
        const QString out = path(QStringLiteral("ref%1.raw").arg(n));
        // The comma inside eq() is escaped because a bare comma would start the next filter in the
        // chain.
        EXPECT_TRUE(testkit::runSystemFfmpeg({"-i", path("grey.mp4"), "-vf", QStringLiteral("select=eq(n\\,%1)").arg(n),
                                              "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", out}));
        QFile file(out);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        const QByteArray bytes = file.readAll();
        // Row 24, column 32 of a 64 pixel wide frame, four bytes a pixel: (1536 + 32) * 4 = 6272.
        // Raw video has no header and no row padding, so this is the pixel (32, 24) the tests
        // read.
        const qsizetype offset = (24 * 64 + 32) * 4;
        if (bytes.size() < offset + 4) return 0;
        uint32_t value;
        std::memcpy(&value, bytes.constData() + offset, 4);
        return value;
    }

    static testkit::ScopedSupportDir* dir_;
};

testkit::ScopedSupportDir* DirectFrameReadsTest::dir_ = nullptr;

TEST_F(DirectFrameReadsTest, ReadsTheFrameShownAtTheTimeWithTheEndRule) {
    struct Case {
        double ms;
        int frame;
    };
    // 30 fps over 2 s: 1000 ms is frame 30 exactly, 1049 still shows frame 31 (from 1033.3 ms); the
    // end and beyond read from 1950 ms, inside frame 58.
    const std::vector<Case> cases{{-1, 0}, {0, 0}, {20, 0}, {1000, 30}, {1010, 30}, {1049, 31},
                                  {1940, 58}, {1990, 58}, {2000, 58}, {5000, 58}};
    // 1940 ms lies in frame 58 by itself (1933.3 to 1966.7 ms), but 1990 ms would fall in frame
    // 59, so that case shows the end rule at work.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        const BgraFrameBuffer frame = NativeSphericalStillSnapshotter::decodeStill(path("grey.mp4"), 0, c.ms);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.width(), 64);
        EXPECT_EQ(frame.height(), 48);
        const uint32_t expected = referenceCentre(c.frame);
        // Two levels leave room for rounding in the colour conversion. Frames 58 and 59 are 8 luma
        // steps apart, so one cannot pass for the other.
        EXPECT_NEAR(green(frame.pixel(32, 24)), green(expected), 2);
        EXPECT_NEAR(red(frame.pixel(32, 24)), red(expected), 2);
    }
}

TEST_F(DirectFrameReadsTest, ChoosesTheTrackAmongVideoStreams) {
    const BgraFrameBuffer front = NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), 0, 500);
    const BgraFrameBuffer back = NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), 1, 500);
    ASSERT_FALSE(front.isNull());
    ASSERT_FALSE(back.isNull());
    EXPECT_GT(red(front.pixel(10, 10)), 200);
    EXPECT_LT(blue(front.pixel(10, 10)), 60);
    EXPECT_GT(blue(back.pixel(10, 10)), 200);
    EXPECT_LT(red(back.pixel(10, 10)), 60);
    EXPECT_EQ(LibavVideoDecoder::videoStreamCount(path("pair.insv")), 2);
    // Track numbers start at 0, so with two streams 2 is the first number past the end. A bad
    // number gives a null frame and does not fall back to another track.
    EXPECT_TRUE(NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), 2, 500).isNull());
    EXPECT_TRUE(NativeSphericalStillSnapshotter::decodeStill(path("pair.insv"), -1, 500).isNull());
    EXPECT_EQ(NativeSphericalStillSnapshotter::readFrontStill(path("pair.insv"), 500).pixel(10, 10), front.pixel(10, 10));
}

TEST_F(DirectFrameReadsTest, RawStreamsReadAWindowFromTheTime) {
    // A raw stream states no duration: no end rule, a window of 2 s (1 s for the preview's read).
    const auto decoder = LibavVideoDecoder::open(path("grey.h264"), 0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(decoder->durationSeconds().has_value());
    const BgraFrameBuffer frame = NativeSphericalStillSnapshotter::decodeStill(path("grey.h264"), 0, 500);
    ASSERT_FALSE(frame.isNull());
    // 500 ms at 30 fps is frame 15.
    EXPECT_NEAR(green(frame.pixel(32, 24)), green(referenceCentre(15)), 2);
    // The same time on grey.mp4 gives frame 58. Here no duration pulls the time back, and a window
    // starting at 5 s holds none of the 2 s of frames.
    EXPECT_TRUE(NativeSphericalStillSnapshotter::decodeStill(path("grey.h264"), 0, 5000).isNull());
    EXPECT_TRUE(NativeSphericalStillSnapshotter::readFrontStill(path("grey.h264"), 5000).isNull());
}

TEST_F(DirectFrameReadsTest, UnreadableFilesGiveNoFrame) {
    for (const char* name : {"sound.mp4", "cut.mp4", "text.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(NativeSphericalStillSnapshotter::decodeStill(path(name), 0, 0).isNull());
        EXPECT_EQ(LibavVideoDecoder::open(path(name), 0), nullptr);
    }
    EXPECT_TRUE(NativeSphericalStillSnapshotter::readFrontStill(QString(), 0).isNull());
}

TEST(CopyPixelBufferTest, CopiesIdenticalPixelsWhateverTheRowPadding) {
    for (const int bytesPerRow : {7 * 4, 7 * 4 + 12, 200}) {
        SCOPED_TRACE(bytesPerRow);
        // The padding keeps the value 0xee, so a copy that took it for pixels would differ from
        // the source.
        std::vector<uchar> bytes(size_t(bytesPerRow) * 5, 0xee);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                // The largest values are 6 * 30 = 180, 4 * 40 = 160 and 10, so nothing wraps in a
                // byte, and no two positions share a colour. A shifted or swapped row therefore
                // shows.
                const uint32_t value = bgraPixel(uint8_t(x * 30), uint8_t(y * 40), uint8_t(x + y), 255);
                std::memcpy(bytes.data() + y * bytesPerRow + x * 4, &value, 4);
            }
        const BgraPixelsView source{bytes.data(), 7, 5, bytesPerRow};
        const BgraFrameBuffer copy = NativeSphericalStillSnapshotter::copyPixelBuffer(source);
        ASSERT_FALSE(copy.isNull());
        // The copy's row length differs from the source's in each of the three cases, so one block
        // copy of the whole buffer could not give matching pixels.
        EXPECT_NE(copy.bytesPerRow(), bytesPerRow);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(copy.pixel(x, y), source.pixel(x, y)) << x << "," << y;
    }
    EXPECT_TRUE(NativeSphericalStillSnapshotter::copyPixelBuffer(BgraPixelsView{}).isNull());
}

}  // namespace
}  // namespace kestrovan
