/*
 * Exercises kestrovanPlayableVideoUrl, which hands movie paths back unchanged and gives a camera
 * file an .mp4-named link in the preview folder, with a companion file beside it that holds the
 * source path. The link name is built from path, size and modification time, so the tests write
 * sources with writeFile, then pin times with setModified where the name matters. Results are read
 * back through inodes, link targets and content. The later tests cover what happens when links are
 * refused, folders are blocked, two sources map to one name, or several threads ask at once.
 */
#include "host/native/playable_video_url.h"

#include "app/insta360/insta360_source_path.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace kestrovan {
namespace {

// The test's own support folder, with its runtime folder private as a real one is: Qt ignores a
// runtime folder others can read, and the link folder would land in a shared fallback.
class ScopedSupportDir : public testkit::ScopedSupportDir {
public:
    // filePath comes from the base class, whose constructor has run by now. setPermissions
    // replaces the whole mode, so group and other lose their bits and 0700 remains.
    ScopedSupportDir() { QFile::setPermissions(filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
};

// Counts characters as a reader sees them: "e" followed by U+0301 is two code units but one
// grapheme. The finder starts at 0 and stops once at the end of each grapheme, so an empty text
// gives 0.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) count += finder.position() > 0;
    return count;
}

// The marker keeps a file that cannot be opened from comparing equal to an empty one. Opening
// follows symbolic links, so reading a link shows its source's bytes.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Truncates in place, which keeps the inode: a hard link made earlier shows the new content too. A
// failed ASSERT here leaves this helper only, and the calling test runs on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Call this after writeFile, since writing sets the modification time again. ReadWrite opens the
// file without truncating it.
void setModified(const QString& path, const QDateTime& time) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// stat follows symbolic links, so equal inodes alone do not prove a hard link; the tests check
// isSymLink as well. A path that cannot be read gives 0.
ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QString companionOf(const QString& link) { return QString::fromUtf8(contentOf(link + ".source-path")); }

TEST(PlayableVideoUrlTest, MovieFilesPassThroughWithoutTouchingTheDisk) {
    ScopedSupportDir support;
    // The extension decides, in either case of letters: /nowhere/c.M4V does not exist and still
    // comes back as it is.
    for (const QString& path : {support.filePath("a.MP4"), support.filePath("b.mov"), QStringLiteral("/nowhere/c.M4V")}) {
        EXPECT_EQ(kestrovanPlayableVideoUrl(path), path);
    }
    EXPECT_FALSE(QFileInfo::exists(nativePreviewProxyDirectoryPath()));
}

TEST(PlayableVideoUrlTest, NamesComeFromPathSizeAndTime) {
    // The key is path|size|seconds, and whole seconds keep one decimal, as in "1700000000.0". In
    // the name, the slashes, space, dots and bars all turn into "-", while the letter é stays.
    EXPECT_EQ(playableVideoLinkKey("/v/clip é.insv", 12, 1700000000.5), QStringLiteral("/v/clip é.insv|12|1700000000.5"));
    EXPECT_EQ(playableVideoLinkName(playableVideoLinkKey("/v/clip é.insv", 12, 1700000000.5)),
              QStringLiteral("-v-clip-é-insv-12-1700000000-5"));
    EXPECT_EQ(playableVideoLinkKey("/a", 0, 0), QStringLiteral("/a|0|0.0"));
    EXPECT_EQ(playableVideoLinkKey("/a", 5, 1700000000), QStringLiteral("/a|5|1700000000.0"));
    // Nanoseconds survive as the shortest text that reads back to the same double.
    const double precise = 1700000000.123456789;
    // Doubles near 1.7e9 lie about 2.4e-7 apart, and 17 significant digits identify any double:
    // ten before the point and seven after it, 18 characters with the point.
    const QString key = playableVideoLinkKey("/a", 1, precise);
    EXPECT_EQ(key.section('|', 2).toDouble(), precise);
    EXPECT_LE(key.section('|', 2).size(), 18);
    // Marks and digits of any script stay; every other character becomes "-".
    EXPECT_EQ(playableVideoLinkName(QStringLiteral("/Видео/e\u0301_٣ 中.insv")), QStringLiteral("-Видео-e\u0301-٣-中-insv"));
}

TEST(PlayableVideoUrlTest, LongKeysEndInAHashAndStayAtOneHundredEightyCharacters) {
    const QString longPath = "/" + QString(300, 'a') + ".insv";
    const QString name = playableVideoLinkName(playableVideoLinkKey(longPath, 10, 1.5));
    EXPECT_EQ(graphemeCount(name), 180);
    // One dash for the slash and 162 letters make 163 kept characters; a dash and 16 characters of
    // hash bring the name to 180.
    EXPECT_TRUE(name.startsWith("-" + QString(162, 'a') + "-"));
    // Both keys share their first 163 characters, so the differing time can show only through the
    // hash, which must therefore cover the whole key.
    EXPECT_NE(name, playableVideoLinkName(playableVideoLinkKey(longPath, 10, 2.5)));
    // Combining marks count with their letter: 175 characters in 195 code units stay whole.
    QString marked;
    for (int i = 0; i < 20; ++i) marked += QStringLiteral("e\u0301");
    EXPECT_EQ(playableVideoLinkName(marked + QString(155, 'x')), marked + QString(155, 'x'));
    // 20 marked letters and 165 plain ones are 185 characters, over the limit, so this name is
    // shortened.
    EXPECT_EQ(graphemeCount(playableVideoLinkName(marked + QString(165, 'x'))), 180);
}

TEST(PlayableVideoUrlTest, LinksTheSourceWithItsCompanion) {
    ScopedSupportDir support;
    const QString source = support.filePath("media/clip é.insv");
    writeFile(source, "front lens");
    const QString link = kestrovanPlayableVideoUrl(source);
    ASSERT_NE(link, source);
    EXPECT_TRUE(link.startsWith(support.filePath("runtime/kestrovan-insta360-native-preview/")));
    EXPECT_TRUE(link.endsWith(".mp4"));
    EXPECT_TRUE(isNativePreviewProxyPath(link));
    // Same disk: a hard link.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    // Both names lead to the same inode, so the link takes no second copy of the video.
    EXPECT_EQ(inodeOf(link), inodeOf(source));
    EXPECT_EQ(contentOf(link + ".source-path"), source.toUtf8());
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(nativePreviewProxyDirectoryPath()).constData(), &folder), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The UI's reader finds the camera file through the companion.
    EXPECT_EQ(resolveInsta360SourcePathSync(link), source);

    EXPECT_EQ(kestrovanPlayableVideoUrl(source), link);
    // Only the time changes here: 1600000000.0 becomes "1600000000-0" at the end of the name,
    // which is enough for a new link.
    setModified(source, QDateTime::fromSecsSinceEpoch(1600000000));
    const QString touched = kestrovanPlayableVideoUrl(source);
    EXPECT_NE(touched, link);
    EXPECT_TRUE(touched.contains("-1600000000-0.mp4")) << touched.toStdString();
}

TEST(PlayableVideoUrlTest, AnotherDiskGetsASymbolicLink) {
    ScopedSupportDir support;
    const QString source = support.filePath("media/VID_20240101_101010_00_001.insv");
    writeFile(source, "on disk");
    struct stat sourceInfo {}, shmInfo {};
    // A hard link cannot cross file systems, so the test needs a writable folder whose device
    // number differs from the source's.
    const bool haveSecondDisk = ::stat(QFile::encodeName(source).constData(), &sourceInfo) == 0 &&
                                ::stat("/dev/shm", &shmInfo) == 0 && shmInfo.st_dev != sourceInfo.st_dev &&
                                QFileInfo("/dev/shm").isWritable();
    if (!haveSecondDisk) GTEST_SKIP() << "no second file system; the injected cases cover the fallback";
    QTemporaryDir runtime("/dev/shm/kestrovan-link-test-XXXXXX");
    ASSERT_TRUE(runtime.isValid());
    // Declared after runtime and so destroyed before it: the variable's scope ends while the
    // folder it names still exists.
    testkit::ScopedEnvironmentVariable onShm("XDG_RUNTIME_DIR", runtime.path());
    const QString link = kestrovanPlayableVideoUrl(source);
    ASSERT_NE(link, source);
    EXPECT_TRUE(link.startsWith(runtime.path()));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), source);
    EXPECT_EQ(contentOf(link), "on disk");
    EXPECT_EQ(companionOf(link), source);
    EXPECT_EQ(kestrovanPlayableVideoUrl(source), link);
}

TEST(PlayableVideoUrlTest, RefusedLinksFallBackToASymbolicLinkThenToTheSource) {
    ScopedSupportDir support;
    const QString source = support.filePath("clip.insv");
    writeFile(source, "x");
    PlayableVideoLinkCalls calls = PlayableVideoLinkCalls::system();
    // Sets errno as link() does across file systems; the other calls stay those of the system.
    calls.hardLink = [](const QByteArray&, const QByteArray&) {
        errno = EXDEV;
        return false;
    };
    const QString link = kestrovanPlayableVideoUrl(source, calls);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), source);

    calls.symbolicLink = [](const QByteArray&, const QByteArray&) {
        errno = EPERM;
        return false;
    };
    // A fresh source is needed, because clip.insv already has a link that could be reused without
    // calling either function. The refusing hardLink is still in place, so both ways now fail.
    const QString other = support.filePath("other.insv");
    writeFile(other, "y");
    EXPECT_EQ(kestrovanPlayableVideoUrl(other, calls), other);
}

TEST(PlayableVideoUrlTest, AMissingFileGetsADanglingLinkNamedWithZeros) {
    ScopedSupportDir support;
    const QString missing = support.filePath("gone/VID.insv");
    const QString link = kestrovanPlayableVideoUrl(missing);
    ASSERT_NE(link, missing);
    // Mapping the path alone gives the start of the link name as long as the full name stays
    // within 180 characters. Size 0 and time 0.0 then add "-0-0-0".
    const QString mappedPath = playableVideoLinkName(missing);
    EXPECT_EQ(QFileInfo(link).fileName(), mappedPath + "-0-0-0.mp4");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // exists() follows the link and reports false for a dangling one, so the repeated call below
    // has to recognise the entry by other means.
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_EQ(companionOf(link), missing);
    EXPECT_EQ(kestrovanPlayableVideoUrl(missing), link);
}

TEST(PlayableVideoUrlTest, BadFoldersAndCompanionsDoNotStopThePreview) {
    ScopedSupportDir support;
    const QString source = support.filePath("clip.insv");
    writeFile(source, "x");
    // A companion that cannot be written: the link still comes back.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &info), 0);
    // Repeats the time formula, whole seconds plus nanoseconds / 1e9 in double; another rounding
    // would give another name and the expected path would miss.
    const QString name = playableVideoLinkName(playableVideoLinkKey(
        source, info.st_size, double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9));
    const QString expected = nativePreviewProxyDirectoryPath() + "/" + name + ".mp4";
    // A folder in the companion's place cannot be opened as a file for writing. mkpath also
    // creates the link folder on the way.
    ASSERT_TRUE(QDir().mkpath(expected + ".source-path"));
    EXPECT_EQ(kestrovanPlayableVideoUrl(source), expected);
    EXPECT_EQ(inodeOf(expected), inodeOf(source));

    // A folder that cannot be made: the source itself.
    ScopedSupportDir other;
    // Makes the parent only, so that a plain file can take the link folder's own name.
    QDir().mkpath(QFileInfo(nativePreviewProxyDirectoryPath()).path());
    writeFile(nativePreviewProxyDirectoryPath(), "not a folder");
    EXPECT_EQ(kestrovanPlayableVideoUrl(source), source);
}

// The same name for different files: each call must still show its own file.
TEST(PlayableVideoUrlTest, AnEntryAtTheLinkPathIsReusedOnlyForTheSameFile) {
    ScopedSupportDir support;
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);

    // Long paths sharing their first 180 mapped characters.
    const QString deep = support.filePath(QString(90, 'd') + "/" + QString(90, 'e') + "/" + QString(60, 'f'));
    const QString first = deep + "/first.insv", second = deep + "/second.insv";
    // Both contents are 13 bytes long and get the same time, which leaves the path as the sole
    // difference, and it lies beyond the part of the name that is kept.
    writeFile(first, "first picture");
    writeFile(second, "other picture");
    setModified(first, time);
    setModified(second, time);
    const QString firstLink = kestrovanPlayableVideoUrl(first);
    const QString secondLink = kestrovanPlayableVideoUrl(second);
    EXPECT_NE(firstLink, secondLink);
    EXPECT_EQ(contentOf(firstLink), "first picture");
    EXPECT_EQ(contentOf(secondLink), "other picture");
    EXPECT_EQ(companionOf(secondLink), second);
    EXPECT_EQ(graphemeCount(QFileInfo(firstLink).completeBaseName()), 180);

    // A long-path file rewritten gets a new link with the new picture.
    writeFile(first, "rewritten picture");
    // Size 17 instead of 13 and a time 60 seconds later change the key, and with it the hash.
    setModified(first, time.addSecs(60));
    const QString rewrittenLink = kestrovanPlayableVideoUrl(first);
    EXPECT_NE(rewrittenLink, firstLink);
    EXPECT_EQ(contentOf(rewrittenLink), "rewritten picture");

    // Short names that map alike, with equal size and time (as after "touch -r").
    const QString spaced = support.filePath("a b.insv"), underscored = support.filePath("a_b.insv");
    // Six bytes in each file: with equal times and both " " and "_" mapped to "-", the two names
    // are identical.
    writeFile(spaced, "spaced");
    writeFile(underscored, "under!");
    setModified(spaced, time);
    setModified(underscored, time);
    const QString spacedLink = kestrovanPlayableVideoUrl(spaced);
    EXPECT_EQ(contentOf(spacedLink), "spaced");
    const QString underscoredLink = kestrovanPlayableVideoUrl(underscored);
    EXPECT_EQ(underscoredLink, spacedLink);  // short names keep the plain form the UI reads back
    EXPECT_EQ(contentOf(underscoredLink), "under!");
    EXPECT_EQ(companionOf(underscoredLink), underscored);
    // The entry changes hands again: a shared link path shows the file that was asked for last.
    EXPECT_EQ(contentOf(kestrovanPlayableVideoUrl(spaced)), "spaced");

    // A stale plain file at the link path is replaced.
    const QString lone = support.filePath("lone.insv");
    writeFile(lone, "lone");
    const QString loneLink = kestrovanPlayableVideoUrl(lone);
    // Must come before the write: the link shares its inode with lone.insv, and writing through it
    // would overwrite the source.
    QFile::remove(loneLink);
    writeFile(loneLink, "stale");
    EXPECT_EQ(kestrovanPlayableVideoUrl(lone), loneLink);
    EXPECT_EQ(contentOf(loneLink), "lone");
}

TEST(PlayableVideoUrlTest, NamesTooLongInBytesForTheDiskStillLink) {
    ScopedSupportDir support;
    const QString source = support.filePath(QString(110, QChar(0x0416)) + ".insv");  // 110 × "Ж", two bytes each
    writeFile(source, "cyrillic");
    const QString link = kestrovanPlayableVideoUrl(source);
    ASSERT_NE(link, source);
    // A file name may take 255 bytes on common Linux file systems, and the companion adds the 12
    // bytes of ".source-path". The 110 letters alone take 220 bytes.
    EXPECT_LE(QFileInfo(link).fileName().toUtf8().size(), 255 - 12);
    EXPECT_EQ(contentOf(link), "cyrillic");
    EXPECT_EQ(companionOf(link), source);
}

TEST(PlayableVideoUrlTest, SimultaneousFirstCallsAgreeOrFallBackToTheSource) {
    ScopedSupportDir support;
    const QString source = support.filePath("race.insv");
    writeFile(source, "race");
    std::vector<std::future<QString>> calls;
    // The async policy forces a thread per call; the default policy could run them one after
    // another inside get().
    for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return kestrovanPlayableVideoUrl(source); }));
    std::set<QString> links;
    for (auto& call : calls) {
        const QString result = call.get();
        // A call that loses the race may return the source. The set merges equal links, so size 1
        // means at least one call got a link and no two links differ.
        if (result != source) links.insert(result);
    }
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(contentOf(*links.begin()), "race");
    EXPECT_EQ(companionOf(*links.begin()), source);
}

}  // namespace
}  // namespace kestrovan
