/*
 * Tests how the stored preview decode mode and the marker file of a GPU attempt together decide
 * between GPU and CPU. Each test first creates a ScopedSupportDir, which places the preference
 * paths in a folder of its own, then writes files by hand or through the class and checks what
 * loadMode() and decide() make of them. The marker carries state from one decide() to the next: in
 * automatic mode it forces the CPU once and is used up, in off mode it is deleted, and in on mode
 * it stays until it is cleared.
 */
#include "app/preview/preview_decode_preferences.h"

#include "app/util/iso8601_date.h"
#include "tests/support/await_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrovan;

namespace {

// The failed ASSERT returns from this helper only, so the calling test runs on after it. The file
// is flushed and closed when `file` goes out of scope, so a load right after the call sees all the
// text.
void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PreviewDecodePreferences, NoFolderMeansAutoAndGpu) {
    testkit::ScopedSupportDir support;
    EXPECT_FALSE(QFileInfo::exists(PreviewDecodePreferences::baseDirectory()));
    EXPECT_EQ(PreviewDecodePreferences::loadMode(), PreviewDecodeMode::automatic);
    EXPECT_TRUE(PreviewDecodePreferences::decide().useGpu);
    EXPECT_TRUE(PreviewDecodePreferences::baseDirectory().startsWith(support.path()));
}

TEST(PreviewDecodePreferences, ModeFileContents) {
    testkit::ScopedSupportDir support;
    // Only the exact lower-case strings "on" and "off" leave automatic mode. Another letter case,
    // a number, an array instead of an object, broken JSON and an empty file all fall back to it.
    struct Case { QByteArray text; PreviewDecodeMode expected; } cases[] = {
        {R"({"mode":"on"})", PreviewDecodeMode::on},
        {R"({"mode":"off"})", PreviewDecodeMode::off},
        {R"({"mode":"auto"})", PreviewDecodeMode::automatic},
        {R"({"mode":"ON"})", PreviewDecodeMode::automatic},
        {R"({"mode":1})", PreviewDecodeMode::automatic},
        {R"(["off"])", PreviewDecodeMode::automatic},
        {"not json at all", PreviewDecodeMode::automatic},
        {"", PreviewDecodeMode::automatic},
    };
    for (const auto& c : cases) {
        writeText(PreviewDecodePreferences::modeFilePath(), c.text);
        EXPECT_EQ(PreviewDecodePreferences::loadMode(), c.expected) << c.text.constData();
    }
    // A folder where the file should be reads as auto too.
    QFile::remove(PreviewDecodePreferences::modeFilePath());
    // Works only because the file was removed just before: mkpath cannot create a folder over a
    // plain file.
    QDir().mkpath(PreviewDecodePreferences::modeFilePath());
    EXPECT_EQ(PreviewDecodePreferences::loadMode(), PreviewDecodeMode::automatic);
}

// The mode is read before the first window: what is no small regular file reads as auto at once, a FIFO
// without a writer included (reading it would block start-up for good).
TEST(PreviewDecodePreferences, WhatIsNoSmallRegularFileReadsAsAuto) {
    testkit::ScopedSupportDir support;
    const QString path = PreviewDecodePreferences::modeFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Both texts are well-formed JSON that says "off", so a result of automatic shows they were
    // turned down and not merely misread. This one is 1,048,599 bytes long; the next has 200,021
    // bytes, with arrays nested 100,000 deep.
    const QByteArray padded = R"({"mode":"off","pad":")" + QByteArray(1024 * 1024, ' ') + "\"}";
    const QByteArray deep = R"({"mode":"off","pad":)" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}";
    for (const QByteArray& text : {padded, deep}) {
        writeText(path, text);
        EXPECT_EQ(PreviewDecodePreferences::loadMode(), PreviewDecodeMode::automatic) << text.size();
    }
    // mkfifo fails when the path already exists, so the last text file has to go first.
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(PreviewDecodePreferences::loadMode(), PreviewDecodeMode::automatic);
    QFile::remove(path);
    // /dev/zero reports a size of 0 yet never reaches an end, so a check of the size alone would
    // not stop a read of it.
    ASSERT_TRUE(QFile::link("/dev/zero", path));
    EXPECT_EQ(PreviewDecodePreferences::loadMode(), PreviewDecodeMode::automatic);
}

TEST(PreviewDecodePreferences, AutoWithMarkerDecidesCpuOnceThenGpu) {
    testkit::ScopedSupportDir support;
    PreviewDecodePreferences::markGpuAttempt();
    ASSERT_TRUE(QFileInfo::exists(PreviewDecodePreferences::markerFilePath()));
    // decide() is no plain query: this call finds the marker, answers CPU and deletes it. The
    // second call below then finds none and answers GPU.
    EXPECT_FALSE(PreviewDecodePreferences::decide().useGpu);
    EXPECT_FALSE(QFileInfo::exists(PreviewDecodePreferences::markerFilePath()));
    EXPECT_TRUE(PreviewDecodePreferences::decide().useGpu);
}

TEST(PreviewDecodePreferences, OffDeletesAnOldMarkerAndOnLeavesIt) {
    testkit::ScopedSupportDir support;
    testkit::awaitTask(PreviewDecodePreferences::saveMode(PreviewDecodeMode::off));
    PreviewDecodePreferences::markGpuAttempt();
    EXPECT_FALSE(PreviewDecodePreferences::decide().useGpu);
    EXPECT_FALSE(QFileInfo::exists(PreviewDecodePreferences::markerFilePath()));

    testkit::awaitTask(PreviewDecodePreferences::saveMode(PreviewDecodeMode::on));
    PreviewDecodePreferences::markGpuAttempt();
    // In on mode the marker neither changes the answer nor is deleted, which leaves it in place
    // for clearGpuAttemptSync() to remove.
    EXPECT_TRUE(PreviewDecodePreferences::decide().useGpu);
    EXPECT_TRUE(QFileInfo::exists(PreviewDecodePreferences::markerFilePath()));
    PreviewDecodePreferences::clearGpuAttemptSync();
    EXPECT_FALSE(QFileInfo::exists(PreviewDecodePreferences::markerFilePath()));
    PreviewDecodePreferences::markGpuAttempt();
    testkit::awaitTask(PreviewDecodePreferences::clearGpuAttempt());
    EXPECT_FALSE(QFileInfo::exists(PreviewDecodePreferences::markerFilePath()));
    PreviewDecodePreferences::clearGpuAttemptSync();  // nothing to delete: no error
}

TEST(PreviewDecodePreferences, SavedFileAndMarkerContents) {
    testkit::ScopedSupportDir support;
    testkit::awaitTask(PreviewDecodePreferences::saveMode(PreviewDecodeMode::off));
    EXPECT_EQ(readText(PreviewDecodePreferences::modeFilePath()), QByteArray(R"({"mode":"off"})"));
    // The switch turned on stores automatic and not on, so a leftover marker still counts after
    // the user has enabled it.
    testkit::awaitTask(PreviewDecodePreferences::saveMode(PreviewDecodePreferences::modeForSwitch(true)));
    EXPECT_EQ(readText(PreviewDecodePreferences::modeFilePath()), QByteArray(R"({"mode":"auto"})"));
    EXPECT_EQ(PreviewDecodePreferences::modeForSwitch(false), PreviewDecodeMode::off);

    PreviewDecodePreferences::markGpuAttempt();
    const QString stamp = QString::fromUtf8(readText(PreviewDecodePreferences::markerFilePath()));
    EXPECT_FALSE(stamp.endsWith('Z')) << stamp.toStdString();
    EXPECT_FALSE(stamp.contains('+')) << stamp.toStdString();
    const auto ms = parseIso8601EpochMs(stamp);  // no zone: read as local time
    ASSERT_TRUE(ms.has_value()) << stamp.toStdString();
    // A local stamp wrongly read as UTC would be off by the zone's offset, 3,600,000 ms for one
    // hour, far beyond the 5,000 ms allowed here.
    EXPECT_NEAR(*ms, double(QDateTime::currentMSecsSinceEpoch()), 5000.0);
}

TEST(PreviewDecodePreferences, SaveReportsAFolderThatCannotBeMade) {
    testkit::ScopedSupportDir support;
    // A plain file where the support folder should be.
    const QString supportDir = QFileInfo(PreviewDecodePreferences::baseDirectory()).absolutePath();
    QDir().mkpath(QFileInfo(supportDir).absolutePath());
    writeText(supportDir, "x");
    // With a plain file in the folder's place no subfolder can be created, and the failure
    // surfaces when the save task is awaited.
    EXPECT_ANY_THROW(testkit::awaitTask(PreviewDecodePreferences::saveMode(PreviewDecodeMode::off)));
    PreviewDecodePreferences::markGpuAttempt();  // swallowed
    // Neither a mode file nor a marker could be written, so this is the same as a first start:
    // automatic mode and GPU.
    EXPECT_TRUE(PreviewDecodePreferences::decide().useGpu);
}

}  // namespace
