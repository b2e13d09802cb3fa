// Where the pickers open: the folder last used for the kind, else the Videos folder, else home.
#include "app/util/picker_folders.h"

#include "app/util/app_support_paths.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrovan {
namespace {

TEST(PickerFolders, TheStartFolderIsTheRememberedOneThenVideosThenHome) {
    testkit::ScopedSupportDir support;
    const QString remembered = support.filePath("footage");
    const QString videos = support.filePath("Videos");
    const QString home = support.path();
    QDir().mkpath(remembered);
    QDir().mkpath(videos);
    const QString gone = support.filePath("moved-away");
    const QString file = support.filePath("a.mp4");
    QFile(file).open(QIODevice::WriteOnly);
    const struct {
        std::optional<QString> remembered;
        QString videos;
        QString expected;
    } cases[] = {
        {remembered, videos, remembered},
        {std::nullopt, videos, videos},
        {gone, videos, videos},        // a folder that went is not offered
        {file, videos, videos},        // nor a file
        {std::nullopt, gone, home},    // no Videos folder
        {QString(), QString(), home},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pickerStartFolder(c.remembered, c.videos, home), c.expected) << c.remembered.value_or("none").toStdString();
    }
}

TEST(PickerFolders, EachKindRemembersItsOwnFolderAcrossReads) {
    testkit::ScopedSupportDir support;
    const QString first = pickerStartFolder(QStringLiteral("audio"));
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    EXPECT_EQ(first, QDir(videos).exists() ? videos : QDir::homePath());
    const QString music = support.filePath("music");
    const QString tracks = support.filePath("tracks");
    QDir().mkpath(music);
    QDir().mkpath(tracks);
    rememberPickerFolder(QStringLiteral("audio"), music + "/song.wav");   // a picked file: its folder
    rememberPickerFolder(QStringLiteral("gps"), tracks);                  // a picked folder: itself
    EXPECT_EQ(pickerStartFolder(QStringLiteral("audio")), music);
    EXPECT_EQ(pickerStartFolder(QStringLiteral("gps")), tracks);
    EXPECT_EQ(pickerStartFolder(QStringLiteral("video")), first) << "a kind never picked is not changed by the others";
    EXPECT_TRUE(QFile::exists(appSupportSubdirectory("preferences") + "/picker_folders.json"));

    // A damaged settings file reads as nothing remembered and is replaced by the next pick.
    QFile damaged(appSupportSubdirectory("preferences") + "/picker_folders.json");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("[not an object");
    damaged.close();
    EXPECT_EQ(pickerStartFolder(QStringLiteral("audio")), first);
    rememberPickerFolder(QStringLiteral("audio"), music + "/other.wav");
    EXPECT_EQ(pickerStartFolder(QStringLiteral("audio")), music);
}

// A stored file too large to read may still hold other kinds' folders: a pick leaves it as it is
// instead of replacing it with one kind.
TEST(PickerFolders, AStoredFileThatCannotBeReadIsNotReplacedByOneKind) {
    testkit::ScopedSupportDir support;
    QDir().mkpath(appSupportSubdirectory("preferences"));
    const QString path = appSupportSubdirectory("preferences") + "/picker_folders.json";
    QByteArray big = "{\"video\": \"" + support.filePath("clips").toUtf8() + "\", \"padding\": \"";
    big += QByteArray(70 * 1024, 'x');
    big += "\"}";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(big);
    file.close();
    const QString music = support.filePath("music");
    QDir().mkpath(music);
    rememberPickerFolder(QStringLiteral("audio"), music + "/song.wav");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), big);
}

// A remembered folder the user may not list is no start folder.
TEST(PickerFolders, AnUnreadableRememberedFolderIsSkipped) {
    testkit::ScopedSupportDir support;
    if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder whatever its permissions";
    const QString locked = support.filePath("locked");
    const QString videos = support.filePath("Videos");
    QDir().mkpath(locked);
    QDir().mkpath(videos);
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions{}));
    EXPECT_EQ(pickerStartFolder(locked, videos, support.path()), videos);
    EXPECT_EQ(pickerStartFolder(std::nullopt, locked, support.path()), support.path());
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
}  // namespace kestrovan
