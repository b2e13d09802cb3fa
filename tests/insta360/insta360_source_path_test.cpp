/*
 * Checks how a 360 preview proxy is traced back to the camera file behind it. The fixture gives
 * each test its own runtime folder, proxy folder and home tree, and the tests put tiny files there
 * before asking for the source. A sidecar beside the proxy is tried first, then a search of the
 * home folders by name and size. When neither gives a file, the proxy's own path comes back.
 */
#include "app/insta360/insta360_source_path.h"

#include "tests/support/await_task.h"
#include "tests/support/mp4_box_builder.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

// A whole camera path with its slashes, underscores and dot turned into dashes. The search has to
// match VID_20240501_102030_00_001.insv against it.
const QString kProxyName =
    QStringLiteral("-home-rider-Videos-trip-VID-20240501-102030-00-001-insv-preview.mp4");

class Insta360SourcePath : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(support_.filePath("runtime"));
        QFile::setPermissions(support_.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        proxyDir_ = nativePreviewProxyDirectoryPath();
        ASSERT_TRUE(QDir().mkpath(proxyDir_));
        // Sidecars count only while the folder is closed to other users, and mkpath alone would
        // leave the mode to the umask.
        QFile::setPermissions(proxyDir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString home(const QString& relative) const { return support_.filePath("home/" + relative); }
    QString put(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
        return path;
    }

    ScopedSupportDir support_;
    QString proxyDir_;
};

TEST_F(Insta360SourcePath, PathsOutsideTheProxyFolderComeBackAsTheyAre) {
    EXPECT_EQ(awaitTask(resolveInsta360SourcePath(QStringLiteral("/nowhere/clip.mp4"))), QStringLiteral("/nowhere/clip.mp4"));
    EXPECT_TRUE(isNativePreviewProxyPath(QStringLiteral("C:\\x\\kestrovan-insta360-native-preview\\a.MP4")));
    EXPECT_FALSE(isNativePreviewProxyPath(QStringLiteral("/x/kestrovan-insta360-native-preview/a.mov")));
}

TEST_F(Insta360SourcePath, SidecarInOurProxyFolderNamesTheCameraFile) {
    // Elsewhere is no search root, and name and size differ from the proxy's, so only the sidecar
    // can lead here.
    const QString camera = put(home("Elsewhere/cam.insv"), "camera");
    const QString proxy = put(proxyDir_ + "/" + kProxyName, "proxy");
    put(proxy + ".source-path", (camera + "\n").toUtf8());
    EXPECT_EQ(awaitTask(resolveInsta360SourcePath(proxy)), camera);
}

TEST_F(Insta360SourcePath, StaleSidecarLeadsToTheSearchByNameAndSize) {
    const QString proxy = put(proxyDir_ + "/" + kProxyName, "proxy");
    put(proxy + ".source-path", "/gone/VID_20240501_102030_00_001.insv");
    // Right name, but 10 bytes against the proxy's 5, so it is passed over. The 5-byte file added
    // below is accepted.
    put(home("Desktop/a/VID_20240501_102030_00_001.insv"), "other size");
    EXPECT_EQ(resolveInsta360SourcePathSync(proxy), proxy);
    const QString moved = put(home("Videos/trips/may/VID_20240501_102030_00_001.insv"), "12345");
    EXPECT_EQ(resolveInsta360SourcePathSync(proxy), moved);
}

TEST_F(Insta360SourcePath, SidecarInAFolderOthersCanWriteIsIgnored) {
    const QString planted = put(home("Documents/secret.txt"), "12345");
    // Our own folder, opened to everybody.
    const QString proxy = put(proxyDir_ + "/" + kProxyName, "proxy");
    put(proxy + ".source-path", planted.toUtf8());
    // Read, write and execute for owner, user, group and others.
    QFile::setPermissions(proxyDir_, QFileDevice::Permissions(0x7777));
    EXPECT_EQ(resolveInsta360SourcePathSync(proxy), proxy);

    // A folder of the same name somewhere else.
    QTemporaryDir shared;
    const QString foreign = put(shared.filePath("kestrovan-insta360-native-preview/" + kProxyName), "proxy");
    put(foreign + ".source-path", planted.toUtf8());
    EXPECT_EQ(resolveInsta360SourcePathSync(foreign), foreign);
}

TEST_F(Insta360SourcePath, SearchRootsFollowHomeAndTheProxyName) {
    for (const char* folder : {"Desktop", "Downloads", "Movies", "Documents", "Videos"}) QDir().mkpath(home(folder));
    // The name points at another user's Desktop, which must add neither a foreign root nor a
    // second Desktop.
    const QStringList roots = movedMediaSearchRoots(QStringLiteral("-Users-nobody-Desktop-VID-x.mp4"));
    EXPECT_EQ(roots, (QStringList{home("Desktop"), home("Downloads"), home("Movies"), home("Documents"), home("Videos")}));
}

TEST_F(Insta360SourcePath, TreeSearchStaysWithinFiveLevels) {
    // The file name counts as a level: this one lies six below Movies, the nearer one exactly
    // five.
    put(home("Movies/1/2/3/4/5/VID.insv"), "12345");
    EXPECT_FALSE(findFileInTree(home("Movies"), "VID.insv", 5).has_value());
    const QString near = put(home("Movies/1/2/3/4/VID.insv"), "12345");
    EXPECT_EQ(findFileInTree(home("Movies"), "VID.insv", 5), near);
    EXPECT_FALSE(findFileInTree(home("Missing"), "VID.insv", 5).has_value());
}

}  // namespace
