/*
 * Checks timeline thumbnails at two levels. The helpers that choose the frame time, the cache name
 * and the ffmpeg arguments are compared with fixed values, while timelineThumbnailFor is awaited
 * to its end against the system's ffmpeg or a scripted one. Tests that need a cache entry's
 * location rebuild it from the thumbnail directory and the name made of the source's path, size
 * and modification time, so the source must be complete before that name is computed. A system
 * ffmpeg that can't run fails the tests that create videos; they are not skipped.
 */
#include "app/widgets/timeline_panel/timeline_thumbnails.h"

#include "tests/support/await_task.h"
#include "tests/support/qt_printers.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// A file that can't be opened reads as empty, so a log that was never written counts as zero runs.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(TimelineThumbnails, FrameTimeIs15PercentWithinItsBounds) {
    // 15% of 10000 ms is 1.5 s and of 4000 ms 0.6 s, both used as they are. 600000 ms would give
    // 90 s and is held at 3; 1000 ms would give 0.15 s and is raised to 0.25, where zero and
    // negative durations end up too.
    struct Case {
        double durationMs, seconds;
    } cases[] = {{600000, 3.0}, {10000, 1.5}, {1000, 0.25}, {0, 0.25}, {-5, 0.25}, {4000, 0.6}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(timelineThumbnailFrameSeconds(c.durationMs), c.seconds) << c.durationMs;
}

TEST(TimelineThumbnails, TheNameIsTheDigestOfTheFilesIdentity) {
    // The literal digest pins how path, size and time are joined and hashed; changing that would
    // rename existing cache entries, which would then no longer be found.
    EXPECT_EQ(timelineThumbnailFileName("clips/a.mp4", 1048576, 1700000000000LL), "3d26eba7aae5562b5ec4d18a377a08d52d4fc1f2.jpg");
    // One millisecond is enough for a new name, so the time must not be rounded to seconds.
    EXPECT_NE(timelineThumbnailFileName("clips/a.mp4", 1048576, 1700000000001LL),
              timelineThumbnailFileName("clips/a.mp4", 1048576, 1700000000000LL));
}

TEST(TimelineThumbnails, ArgumentsAsFfmpegGetsThem) {
    // Order matters to ffmpeg: options before -i apply to the input, so the seek, the pixel limit
    // and the protocol list must stay ahead of it, and the output path comes last.
    EXPECT_EQ(timelineThumbnailArguments("/v/a.mp4", 1.5, "/c/x.jpg"),
              QStringList({"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", "1.500", "-max_pixels", "67108864", "-protocol_whitelist", "file", "-i", "/v/a.mp4", "-an", "-sn",
                           "-dn", "-frames:v", "1", "-vf", "scale=360:-1:force_original_aspect_ratio=decrease", "-threads",
                           "1", "-q:v", "4", "/c/x.jpg"}));
}

TEST(TimelineThumbnails, AReal360PixelThumbnailIsMadeOnceAndANewOneAfterATouch) {
    ScopedSupportDir support;
    const QString video = support.filePath("clip.mp4");
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-t", "2", "-pix_fmt", "yuv420p", video}));
    const std::optional<QString> first = awaitTask(timelineThumbnailFor(video, 2000));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->startsWith(timelineThumbnailDirectory() + "/"));
    const QImage image(*first);
    EXPECT_EQ(image.width(), 360);
    EXPECT_NEAR(image.height(), 202.5, 1) << "height follows the aspect";
    // The same path alone wouldn't prove a cache hit, since a second run would produce the same
    // name; the unchanged write time does.
    const QDateTime written = QFileInfo(*first).lastModified();
    EXPECT_EQ(awaitTask(timelineThumbnailFor(video, 2000)), first);
    EXPECT_EQ(QFileInfo(*first).lastModified(), written) << "served from the cache";

    // ReadWrite keeps the content, so the size stays equal and only the modification time can
    // change the name. Setting the time needs an open file.
    QFile touched(video);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    touched.close();
    const std::optional<QString> second = awaitTask(timelineThumbnailFor(video, 2000));
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(QFileInfo::exists(*first)) << "the old one stays for the sweep";
    EXPECT_FALSE(awaitTask(timelineThumbnailFor(support.filePath("missing.mp4"), 1000)).has_value());
}

// A movie stating a frame beyond the pixel limit in a few kilobytes, and a name that ffmpeg would read
// as a protocol joining two files: neither gets a thumbnail, and the big frame is never allocated.
TEST(TimelineThumbnails, FramesBeyondThePixelLimitAndProtocolNamesGetNone) {
    ScopedSupportDir support;
    const QString huge = support.filePath("huge.mov");
    // 8200 x 8200 is 67,240,000 pixels, just over the limit of 67,108,864 passed to ffmpeg.
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=8200x8200:r=1:d=1", "-pix_fmt", "gray", "-c:v", "png",
                                 "-f", "mov", huge}));
    EXPECT_FALSE(awaitTask(timelineThumbnailFor(huge, 1000)).has_value());

    // The name has to be relative: an absolute path starts with a slash and would not be read as a
    // protocol.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(support.path()));
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "1", "-pix_fmt", "yuv420p", "a.mp4"}));
    // A file of that very name exists, so the path passes the existence check.
    ASSERT_TRUE(QFile::copy("a.mp4", "concat:a.mp4|a.mp4"));
    EXPECT_FALSE(awaitTask(timelineThumbnailFor(QStringLiteral("concat:a.mp4|a.mp4"), 1000)).has_value());
    // The control case: a plain relative name works, so the refusal above is due to the name's
    // form.
    EXPECT_TRUE(awaitTask(timelineThumbnailFor(QStringLiteral("a.mp4"), 1000)).has_value());
    QDir::setCurrent(previous);
}

TEST(TimelineThumbnails, AnInterruptedRunLeavesNothingAndTheNextCallTriesAgain) {
    ScopedSupportDir support;
    const QString video = support.filePath("clip.mp4");
    QFile f(video);
    // Any bytes will do, because the scripted ffmpeg never reads its input; the file supplies only
    // existence, size and time.
    f.open(QIODevice::WriteOnly);
    f.write("not really a video");
    f.close();
    const QString log = support.filePath("runs.log");
    // Records its arguments, writes half an image to its output and dies of a signal.
    const QString fake = writeFakeProgram(support.filePath("ffmpeg"),
                                          QString("echo \"$*\" >> '%1'\n"
                                                  "for last; do :; done\n"
                                                  "printf '\\377\\330\\377\\340half' > \"$last\"\n"
                                                  "kill -9 $$\n")
                                              .arg(log));
    ScopedFfmpegBinaryPath path(fake);
    EXPECT_FALSE(awaitTask(timelineThumbnailFor(video, 10000)).has_value());
    const QFileInfo source(video);
    const QString cachePath = timelineThumbnailDirectory() + "/" +
                              timelineThumbnailFileName(video, source.size(), source.lastModified().toMSecsSinceEpoch());
    EXPECT_FALSE(QFileInfo::exists(cachePath));
    EXPECT_EQ(QDir(timelineThumbnailDirectory()).entryList(QDir::Files), QStringList()) << "no partial file is left";
    const QStringList runs = readText(log).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(runs.size(), 2) << "a failed niced run is run once more";
    // 10000 ms gives 1.5 s, written with three decimals.
    EXPECT_TRUE(runs[0].contains("-ss 1.500 -max_pixels 67108864 -protocol_whitelist file -i " + video));
    // The temporary name keeps the extension, from which ffmpeg picks the output format.
    EXPECT_TRUE(runs[0].endsWith(".jpg"));
    EXPECT_FALSE(runs[0].endsWith(cachePath)) << "ffmpeg never writes to the final name";

    EXPECT_FALSE(awaitTask(timelineThumbnailFor(video, 10000)).has_value());
    // Two more runs join the first two in the log, so a failure is not remembered.
    EXPECT_EQ(readText(log).split('\n', Qt::SkipEmptyParts).size(), 4) << "the next call tries again";
}

TEST(TimelineThumbnails, AnEmptyCacheFileIsReplaced) {
    ScopedSupportDir support;
    const QString video = support.filePath("clip.mp4");
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "1", "-pix_fmt", "yuv420p", video}));
    const QFileInfo source(video);
    // No thumbnail has been made yet, so the directory may not exist and the empty file could not
    // be created in it.
    QDir().mkpath(timelineThumbnailDirectory());
    const QString cachePath = timelineThumbnailDirectory() + "/" +
                              timelineThumbnailFileName(video, source.size(), source.lastModified().toMSecsSinceEpoch());
    // The temporary QFile closes at the end of the statement, leaving a file of zero bytes under
    // the final name.
    QFile(cachePath).open(QIODevice::WriteOnly);
    ASSERT_EQ(QFileInfo(cachePath).size(), 0);
    EXPECT_EQ(awaitTask(timelineThumbnailFor(video, 1000)), cachePath);
    // A new QFileInfo is needed here, since an existing one may hold a cached size.
    EXPECT_GT(QFileInfo(cachePath).size(), 0);
}

}  // namespace
