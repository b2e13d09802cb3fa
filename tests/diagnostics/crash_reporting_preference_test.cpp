/*
 * Checks how the saved choice about crash reporting is read and what loading it does. The read
 * tests put files of different content, kind and size at the preference path and compare the
 * answer. The load test starts with no preference file, then writes one that says off, and follows
 * the change from starting reporting to deleting old diagnostics. The last test calls that
 * deletion directly with symbolic links in its way. Each test opens its own support folder scope
 * before asking for the folder path, and two small helpers write the files.
 */
#include "app/diagnostics/crash_reporting_preference.h"

#include "app/util/app_support_paths.h"
#include "app/util/settings_file.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrovan;

namespace {

// Opening for writing truncates, so a second call on the same path replaces the content, which the
// case loop below relies on. Parent folders are made first because QFile does not create them. A
// failed open returns from this helper but not from the calling test.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void writeLeftovers(const QString& support) {
    writeFile(support + "/native-diagnostics/report-1/minidump.dmp", "x");
    writeFile(support + "/diagnostic-queue/event.json", "{}");
    writeFile(support + "/native-crash-checkpoint.json", "{}");
}

}  // namespace

TEST(CrashReportingPreference, ReadsTheFileOrTurnsReportingOff) {
    testkit::ScopedSupportDir dir;
    const QString support = appSupportDirectoryPath();
    const QString file = support + "/crash-reporting.json";
    EXPECT_TRUE(CrashReportingPreference::read(support)) << "no file: a new user gets reporting";

    // The type must match as well as the value: "version": "1" has the right digit but is text, so
    // the answer is off, just as for "enabled": "yes".
    struct Case {
        QByteArray content;
        bool enabled;
    };
    const Case cases[] = {
        {R"({"version": 1, "enabled": true})", true},
        {R"({"version": 1, "enabled": false})", false},
        {R"({"version": 2, "enabled": true})", false},
        {R"({"version": "1", "enabled": true})", false},
        {R"({"version": 1, "enabled": "yes"})", false},
        {R"({"version": 1})", false},
        {R"([1, true])", false},
        {"not json", false},
        {"", false},
    };
    for (const Case& c : cases) {
        writeFile(file, c.content);
        EXPECT_EQ(CrashReportingPreference::read(support), c.enabled) << c.content.toStdString();
    }
    // A file-system error other than "no such file" is off, not a new user.
    QFile::remove(file);
    // A folder now stands at the file's path, so the path exists but cannot be read as a file. The
    // last case's file had to go first, or mkpath would fail.
    QDir().mkpath(file);
    EXPECT_FALSE(CrashReportingPreference::read(support));
}

TEST(CrashReportingPreference, ReadsOnlyASmallRegularFile) {
    testkit::ScopedSupportDir dir;
    const QString support = appSupportDirectoryPath();
    QDir().mkpath(support);
    const QString file = support + "/crash-reporting.json";
    const QByteArray enabled = R"({"version": 1, "enabled": true})";

    // A FIFO would block start-up forever, a link to /dev/zero would read without end, and a huge
    // file would be read whole: each is left unread and reporting stays off.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_FALSE(CrashReportingPreference::read(support));
    QFile::remove(file);

    ASSERT_TRUE(QFile::link("/dev/zero", file));
    EXPECT_FALSE(CrashReportingPreference::read(support));
    QFile::remove(file);

    // Trailing spaces keep the JSON valid, so size alone can turn the answer to off. The text is
    // 31 bytes long, which puts the file 31 bytes over the limit.
    writeFile(file, enabled + QByteArray(kMaxSettingsFileBytes, ' '));
    EXPECT_FALSE(CrashReportingPreference::read(support));
    ASSERT_TRUE(QFile::resize(file, 200LL * 1024 * 1024));  // sparse: nothing is written
    EXPECT_FALSE(CrashReportingPreference::read(support));

    // Up to the limit, and through a link to a regular file, it is read as before.
    QFile::remove(file);
    // Here the padding is shorter by the length of the text, so the file is exactly
    // kMaxSettingsFileBytes long: the limit itself is still accepted.
    writeFile(file, enabled + QByteArray(kMaxSettingsFileBytes - enabled.size(), ' '));
    EXPECT_TRUE(CrashReportingPreference::read(support));
    const QString target = support + "/elsewhere.json";
    QFile::rename(file, target);
    ASSERT_TRUE(QFile::link(target, file));
    EXPECT_TRUE(CrashReportingPreference::read(support));
}

TEST(CrashReportingPreference, LoadStartsReportingOrRemovesLeftovers) {
    testkit::ScopedSupportDir dir;
    testkit::FakeCrashReporting reporting;
    const QString support = appSupportDirectoryPath();
    writeLeftovers(support);

    EXPECT_TRUE(reporting.loadPreference());
    EXPECT_EQ(reporting.starts, 1);
    EXPECT_TRUE(QFile::exists(support + "/native-crash-checkpoint.json"));

    writeFile(support + "/crash-reporting.json", R"({"version": 1, "enabled": false})");
    EXPECT_FALSE(reporting.loadPreference());
    EXPECT_EQ(reporting.starts, 1);
    EXPECT_FALSE(QFileInfo::exists(support + "/native-diagnostics"));
    EXPECT_FALSE(QFileInfo::exists(support + "/diagnostic-queue"));
    EXPECT_FALSE(QFileInfo::exists(support + "/native-crash-checkpoint.json"));
    // The preference must survive the removal; without it the next load would find no file and
    // turn reporting on again.
    EXPECT_TRUE(QFile::exists(support + "/crash-reporting.json"));

    // Nothing left to remove is fine as well.
    EXPECT_FALSE(reporting.loadPreference());
}

TEST(CrashReportingPreference, LeftoverRemovalNeverFollowsLinks) {
    testkit::ScopedSupportDir dir;
    QTemporaryDir outside;
    const QString support = appSupportDirectoryPath();
    QDir().mkpath(support);
    writeFile(outside.filePath("keep/a.txt"), "a");
    writeFile(outside.filePath("inner/b.txt"), "b");
    writeFile(outside.filePath("checkpoint.json"), "c");
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), support + "/native-diagnostics"));
    QDir().mkpath(support + "/diagnostic-queue");
    ASSERT_TRUE(QFile::link(outside.filePath("inner"), support + "/diagnostic-queue/linked"));
    ASSERT_TRUE(QFile::link(outside.filePath("checkpoint.json"), support + "/native-crash-checkpoint.json"));

    CrashReportingPreference::removeLeftovers(support);

    // isSymLink looks at the entry itself. exists would follow the link, and would also say false
    // for a link left behind with its target gone.
    EXPECT_FALSE(QFileInfo(support + "/native-diagnostics").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(support + "/diagnostic-queue"));
    EXPECT_FALSE(QFileInfo(support + "/native-crash-checkpoint.json").isSymLink());
    EXPECT_TRUE(QFile::exists(outside.filePath("keep/a.txt")));
    EXPECT_TRUE(QFile::exists(outside.filePath("inner/b.txt")));
    EXPECT_TRUE(QFile::exists(outside.filePath("checkpoint.json")));
}
