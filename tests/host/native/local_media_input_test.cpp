/*
 * Checks which names and movies the media readers accept. The same list of names goes to
 * openLocalMediaInput itself and to the video decoder, the preview probe and the PCM opener, and
 * each must report a refusal in its own way. Ordinary files then go through the same calls and
 * must open. Further tests stop an open by a cancel flag or a deadline and check the frame size
 * limit, which the lens player and the export reader must keep too.
 */
#include "host/native/lens_frame_reader.h"
#include "host/native/lens_player.h"
#include "host/native/libav_video_decoder.h"
#include "host/native/native_export_failure.h"
#include "host/native/local_media_input.h"
#include "host/composition/audio_pcm_provider.h"
#include "host/composition/composition_preview_bridge.h"

#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <sys/stat.h>

extern "C" {
#include <libavutil/error.h>
}

namespace kestrovan {
namespace {

// Media names that a project or plan could carry: a clip with sound, a copy whose name holds a colon,
// and a FIFO that would block whoever opens it for reading.
class LocalMediaInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::ScopedSupportDir();
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=30:d=1", "-f", "lavfi", "-i",
                                              "sine=d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                              "-shortest", "-f", "mp4", path("clip.mp4")}));
        // The colon must not make an ordinary file name count as a protocol name.
        ASSERT_TRUE(QFile::copy(path("clip.mp4"), path("take:1.mp4")));
        // 16400 × 16 states a side beyond the limit in a few kilobytes.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16400x16:r=1:d=1", "-c:v", "png", "-f",
                                              "mov", path("wide.mov")}));
        // encodeName gives the path in the bytes the file system uses. The temporary it returns
        // lives until the call ends, so the pointer stays valid for mkfifo.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("blocking.mp4")).constData(), 0600), 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString path(const QString& name) { return dir_->filePath(name); }

    static testkit::ScopedSupportDir* dir_;
};
testkit::ScopedSupportDir* LocalMediaInputTest::dir_ = nullptr;

TEST_F(LocalMediaInputTest, OnlyLocalRegularFilesReachTheReaders) {
    QTcpServer server;
    // With no port named the system picks a free one, which the http case below puts into its
    // address.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // Relative protocol names resolve against the working folder: the files they join exist there.
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process, so the old one is kept and put back after
    // the loop.
    ASSERT_TRUE(QDir::setCurrent(dir_->path()));
    // Both parts of the concat name exist, so a refusal cannot come from a missing file.
    ASSERT_TRUE(QFile::copy(path("clip.mp4"), path("a.mp4")));
    ASSERT_TRUE(QFile::copy(path("clip.mp4"), path("b.mp4")));
    const struct {
        const char* name;
        QString path;
    } refused[] = {
        {"http", QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(server.serverPort())},
        {"concat", QStringLiteral("concat:a.mp4|b.mp4")},
        {"pipe", QStringLiteral("pipe:0")},
        {"file protocol with a FIFO", QStringLiteral("file:") + path("blocking.mp4")},
        {"FIFO", path("blocking.mp4")},
        {"folder", dir_->path()},
        {"device", QStringLiteral("/dev/zero")},
        {"missing", path("gone.mp4")},
        {"empty", QString()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const LocalMediaInput input = openLocalMediaInput(c.path);
        EXPECT_FALSE(input);
        // Each kind of refused name gives the same code, also the missing file, so callers cannot
        // tell the reasons apart by it.
        EXPECT_EQ(input.averror, AVERROR(EINVAL));
        // Starts as none, so the check below shows that open() filled it in.
        LibavVideoDecoder::OpenError error = LibavVideoDecoder::OpenError::none;
        EXPECT_EQ(LibavVideoDecoder::open(c.path, 0, &error, 1), nullptr);
        EXPECT_EQ(error, LibavVideoDecoder::OpenError::unreadable);
        EXPECT_EQ(LibavVideoDecoder::videoStreamCount(c.path), 0);
        EXPECT_FALSE(CompositionPreviewBridge::probeMediaFile(c.path).isValid());
        // The opener is only a callable, and the refusal shows in the status it returns when
        // called.
        EXPECT_EQ(libavPcmReaderOpener(c.path)(0, 48'000).status, PcmReaderOpening::Status::openFailed);
    }
    // Asked after the readers have had their turn and without waiting: a connection made by one of
    // them would already be pending on the server.
    EXPECT_FALSE(server.waitForNewConnection(0)) << "FFmpeg fetched the http source";
    QDir::setCurrent(previous);

    // The counterpart to the refusals: these names must pass the same calls, so a gate that
    // refused everything would fail here.
    for (const QString& name : {QStringLiteral("clip.mp4"), QStringLiteral("take:1.mp4")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(openLocalMediaInput(path(name)));
        EXPECT_NE(LibavVideoDecoder::open(path(name), 0), nullptr);
        EXPECT_EQ(LibavVideoDecoder::videoStreamCount(path(name)), 1);
        EXPECT_TRUE(CompositionPreviewBridge::probeMediaFile(path(name)).isValid());
        EXPECT_EQ(libavPcmReaderOpener(path(name))(0, 48'000).status, PcmReaderOpening::Status::ready);
    }
}

TEST_F(LocalMediaInputTest, AStoppedOrLateOpenEndsInsideFFmpeg) {
    // The flag is set before the open begins, so FFmpeg is told to stop when it first asks, and
    // the open ends with AVERROR_EXIT.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const LocalMediaInput stopped = openLocalMediaInput(path("clip.mp4"), {.cancel = cancel});
    EXPECT_FALSE(stopped);
    EXPECT_EQ(stopped.averror, AVERROR_EXIT);
    // A deadline of -1 ms has already passed when the open starts.
    const LocalMediaInput late = openLocalMediaInput(path("clip.mp4"), {.openDeadline = std::chrono::milliseconds(-1)});
    EXPECT_FALSE(late);
    EXPECT_EQ(late.averror, AVERROR_EXIT);
    LibavVideoDecoder::OpenError error = LibavVideoDecoder::OpenError::none;
    EXPECT_EQ(LibavVideoDecoder::open(path("clip.mp4"), 0, &error, 1, cancel), nullptr);
    // The decoder has no separate error for a cancelled open and reports the file as unreadable.
    EXPECT_EQ(error, LibavVideoDecoder::OpenError::unreadable);
}

TEST(LibavFrameSizeLimit, SidesAndAreaBeyondTheLimitAreRefused) {
    const struct {
        int width, height;
        bool allowed;
    } cases[] = {{7680, 4320, true},  {16384, 4096, true}, {8192, 8192, true},   {16385, 16, false},
                 {16, 16385, false},  {8193, 8193, false}, {16384, 4097, false}, {0, 0, true}};
    // A side may be 16384 at most and the area 8192 * 8192 = 67108864, which 16384 * 4096 meets
    // exactly. One more row, 16384 * 4097 = 67125248, is refused, while 16385x16 fails by its side
    // alone.
    for (const auto& c : cases)
        EXPECT_EQ(LibavVideoDecoder::frameSizeAllowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
}

TEST_F(LocalMediaInputTest, FramesBeyondTheLimitAreRefusedByEveryReader) {
    LibavVideoDecoder::OpenError error = LibavVideoDecoder::OpenError::none;
    // The width of 16400 is 16 over the limit while the area is tiny, so the side rule alone
    // refuses this movie.
    EXPECT_EQ(LibavVideoDecoder::open(path("wide.mov"), 0, &error, 1), nullptr);
    EXPECT_EQ(error, LibavVideoDecoder::OpenError::frameTooLarge);
    EXPECT_EQ(LensPlayer::open(path("wide.mov"), 0), nullptr);
    try {
        // This reader reports a refusal by throwing from its constructor, so the next line is
        // reached only if the movie was opened.
        LensFrameReader reader(path("wide.mov"), 0, 0);
        ADD_FAILURE() << "the export reader opened the movie";
    } catch (const NativeExportFailure& failure) {
        EXPECT_TRUE(failure.message().contains(QStringLiteral("larger than 16384"))) << failure.message().toStdString();
    }
}

}  // namespace
}  // namespace kestrovan
