/*
 * Runs the cache pruning code against real files in a temporary support folder. The tests plant
 * files of chosen name, size and age, start a prune or a sweep, wait for the coroutine to end and
 * then read the folder back to see what survived. Two tests go below that level: one calls the
 * scan directly, and one hands the deleting step a hand-made scan result. Pins live in the
 * maintenance object, which the fixture builds anew for each test, so they don't carry over.
 */
#include "app/util/app_support_paths.h"
#include "app/util/cache_maintenance.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"

#include <qcoro/qcorotimer.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrovan;
using testkit::waitForTask;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Repeats one character, so digestName('a', 3, "json") gives "aaa.json". Tests give each file its
// own character and can then tell from the name which one is left.
QString digestName(char digit, int length, const QString& extension) { return QString(length, QLatin1Char(digit)) + "." + extension; }

// Scales milliseconds to microseconds, the unit modifiedUs() returns, so that an age can be
// computed by plain subtraction.
qint64 nowUs() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// A file of `size` bytes (sparse, so large budgets cost no disk) last modified `ageSeconds` ago.
QString makeFile(const QString& folder, const QString& name, qint64 size, qint64 ageSeconds) {
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    file.close();
    // The first entry is the access time and the second the modification time. Only the second is
    // moved back, so an age taken from access times would make every file look new. This has to
    // follow the resize and close, because changing the file's size sets its modification time to
    // now.
    const timespec times[2] = {{time(nullptr), 0}, {time(nullptr) - ageSeconds, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    return path;
}

// Joins whole seconds and the nanosecond part into microseconds: 2 s and 3500 ns give 2'000'003.
// The remainder below a microsecond is cut off.
qint64 modifiedUs(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return qint64(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000;
}

// Occupies every thread of the global pool, so a scan stays queued (and its sweep running)
// until release().
QCoro::Task<void> sweepsFinished(CacheMaintenance* maintenance) {
    while (maintenance->isSweeping()) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

// Members are built in declaration order and destroyed in reverse, so the temporary support folder
// exists before the maintenance object and outlives it. The cache folder itself is not created
// here; makeFile() creates it on first use.
class CacheMaintenanceTest : public ::testing::Test {
protected:
    QString folder() const { return support.filePath("cache"); }
    QString pattern() const { return CacheMaintenance::cacheFilePattern("json"); }
    // Gives the path only for the 40-character json names; it neither creates the file nor checks
    // that it exists.
    QString file(char digit) const { return folder() + "/" + digestName(digit, 40, "json"); }

    testkit::ScopedSupportDir support;
    CacheMaintenance maintenance;
};

}  // namespace

TEST_F(CacheMaintenanceTest, EveryTableFolderKeepsItsBudgetCountingOnlyDigestNames) {
    for (const CacheBudget& row : CacheMaintenance::budgets()) {
        const QString dir = appSupportSubdirectory(row.folder);
        // The budget is a whole number of MiB, so halving it loses nothing. For 1 MiB the two
        // cache files below take 524289 and 524288 bytes, 1048577 together; deleting the older one
        // leaves half the budget.
        const qint64 budget = row.budgetMiB * MiB;
        // Oldest of all, huge, but not a cache file name: never counted, never deleted.
        makeFile(dir, digestName('A', 40, row.extension), budget, 4000);
        // Lengths 39 and 65 lie just outside the 40 and 64 used for the real cache names, so a
        // pattern that is too loose by one character at either end would delete these files.
        makeFile(dir, digestName('a', 39, row.extension), budget, 4000);
        makeFile(dir, digestName('a', 65, row.extension), budget, 4000);
        // The extra letter after the extension checks that the pattern matches up to the end of
        // the name and not just a leading part of it.
        makeFile(dir, digestName('a', 40, row.extension + "x"), budget, 4000);
        makeFile(dir, "notes.txt", budget, 4000);
        // Two cache files one byte over the budget together: the older one goes.
        makeFile(dir, digestName('1', 40, row.extension), budget / 2 + 1, 1000);
        makeFile(dir, digestName('2', 64, row.extension), budget / 2, 500);
    }
    // All folders are filled before this single sweep, so it must work through every row of the
    // table and not stop after the first one.
    waitForTask(maintenance.sweep());
    for (const CacheBudget& row : CacheMaintenance::budgets()) {
        const QStringList left = QDir(appSupportSubdirectory(row.folder)).entryList(QDir::Files, QDir::Name);
        const QStringList expected = QStringList{digestName('2', 64, row.extension), digestName('A', 40, row.extension),
                                                 digestName('a', 39, row.extension), digestName('a', 65, row.extension),
                                                 digestName('a', 40, row.extension + "x"), "notes.txt"};
        // The list above is not in name order: the 40-character name with the longer extension
        // sorts before the 65-character one, since '.' at index 40 comes before 'a'. Sorting keeps
        // the comparison with the name-ordered directory listing independent of how the list was
        // written.
        QStringList sortedExpected = expected;
        sortedExpected.sort();
        EXPECT_EQ(left, sortedExpected) << row.folder.toStdString();
    }
    EXPECT_FALSE(maintenance.isSweeping());
}

// The sizes add up to 600 + 400 = 1000. A budget of 1000 is therefore met exactly and nothing
// goes, while 999 is exceeded by one byte and costs the older 600-byte file.
TEST_F(CacheMaintenanceTest, AFolderExactlyAtItsBudgetLosesNothing) {
    makeFile(folder(), digestName('a', 40, "json"), 600, 1000);
    makeFile(folder(), digestName('b', 40, "json"), 400, 900);
    waitForTask(maintenance.prune(folder(), 1000, pattern()));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 2);
    waitForTask(maintenance.prune(folder(), 999, pattern()));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{digestName('b', 40, "json")});
}

// Five files of 100 bytes make 500. With a budget of 300, deleting a leaves 400 and deleting b
// leaves 300, where the walk stops. The second prune asks for 0, which can't be reached: the two
// files aged 60 and 30 seconds are too young to delete, so 200 bytes remain.
TEST_F(CacheMaintenanceTest, PruningDeletesOldestFirstDownToTheBudget) {
    makeFile(folder(), digestName('a', 40, "json"), 100, 3000);
    makeFile(folder(), digestName('b', 40, "json"), 100, 2000);
    makeFile(folder(), digestName('c', 40, "json"), 100, 1000);
    makeFile(folder(), digestName('d', 40, "json"), 100, 60);  // young
    makeFile(folder(), digestName('e', 40, "json"), 100, 30);  // young
    waitForTask(maintenance.prune(folder(), 300, pattern()));
    EXPECT_FALSE(QFile::exists(file('a')));
    EXPECT_FALSE(QFile::exists(file('b')));
    EXPECT_TRUE(QFile::exists(file('c')));  // the total fits after two

    // Over budget with only young files left besides c: c goes, the young ones stay.
    waitForTask(maintenance.prune(folder(), 0, pattern()));
    EXPECT_FALSE(QFile::exists(file('c')));
    EXPECT_TRUE(QFile::exists(file('d')));
    EXPECT_TRUE(QFile::exists(file('e')));
}

TEST_F(CacheMaintenanceTest, TheWalkSkipsYoungChangedAndNewlyPinnedFilesAndGoesOn) {
    const QString young = makeFile(folder(), digestName('a', 40, "json"), 100, 10);
    const QString changed = makeFile(folder(), digestName('b', 40, "json"), 100, 2000);
    const QString pinnedMeanwhile = makeFile(folder(), digestName('c', 40, "json"), 100, 1900);
    const QString old = makeFile(folder(), digestName('d', 40, "json"), 100, 1800);
    const QString spare = makeFile(folder(), digestName('e', 40, "json"), 100, 1700);
    // Building the scan by hand allows files to differ from what the scan recorded, as happens
    // when they change between scanning and deleting. Candidates are listed oldest first except
    // for the young one, which is put in front to show that skipping it doesn't end the walk.
    CacheScanResult scan;
    scan.totalBytes = 500;
    scan.candidates = {{young, modifiedUs(young), 100},
                       {changed, modifiedUs(changed) - 5'000'000, 100},  // the scan saw an older version
                       {pinnedMeanwhile, modifiedUs(pinnedMeanwhile), 100},
                       {old, modifiedUs(old), 100},
                       {spare, modifiedUs(spare), 100}};
    // The pin comes after the scan listed this file as a candidate, so the deleting step has to
    // check pins again itself.
    const auto release = maintenance.pin(pinnedMeanwhile);
    // The total of 500 is 100 over the budget. The first three candidates are passed over without
    // lowering the total, the fourth brings it to 400, and the fifth is never needed.
    EXPECT_EQ(maintenance.deleteOldest(scan, 400, nowUs()), 1);
    for (const QString& kept : {young, changed, pinnedMeanwhile, spare}) EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
    EXPECT_FALSE(QFile::exists(old));
    release();
}

// The sizes total 5000 + 3 * 10 + 10 = 5040 against a budget of 1000. Since the pinned file
// counts, even deleting b, c and d leaves 5010, so all three go; the young file stays although the
// folder is still over budget.
TEST_F(CacheMaintenanceTest, PinnedFilesCountButAreNeverDeleted) {
    const QString pinned = makeFile(folder(), digestName('a', 40, "json"), 5000, 9000);  // alone over budget
    for (char digit : {'b', 'c', 'd'}) makeFile(folder(), digestName(digit, 40, "json"), 10, 1000);
    makeFile(folder(), digestName('f', 40, "json"), 10, 5);  // young
    const auto release = maintenance.pin(pinned);
    waitForTask(maintenance.prune(folder(), 1000, pattern()));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files, QDir::Name),
              (QStringList{digestName('a', 40, "json"), digestName('f', 40, "json")}));
    release();
}

TEST_F(CacheMaintenanceTest, AtMost256FilesGoPerFolderAndSweep) {
    // Names are the number padded with zeros to 40 digits, and a higher number means an older
    // file. With 256 deletions allowed, numbers 299 down to 44 go and 0 to 43 stay.
    for (int i = 0; i < 300; ++i) makeFile(folder(), QStringLiteral("%1.json").arg(i, 40, 10, QLatin1Char('0')), 1, 1000 + i);
    waitForTask(maintenance.prune(folder(), 0, pattern()));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 300 - 256);
    // The oldest went first: the newest ones are what is left.
    EXPECT_TRUE(QFile::exists(folder() + "/" + QStringLiteral("%1.json").arg(0, 40, 10, QLatin1Char('0'))));
    EXPECT_FALSE(QFile::exists(folder() + "/" + QStringLiteral("%1.json").arg(299, 40, 10, QLatin1Char('0'))));
}

TEST_F(CacheMaintenanceTest, ScanningCountsPlainMatchingFilesAndLeavesPinnedOnesOut) {
    const QString pinned = makeFile(folder(), digestName('a', 40, "json"), 7, 100);
    const QString oldest = makeFile(folder(), digestName('b', 40, "json"), 11, 300);
    const QString newer = makeFile(folder(), digestName('c', 40, "json"), 13, 200);
    QDir(folder()).mkdir(digestName('d', 40, "json"));  // a folder is no cache file
    QFile::link(oldest, folder() + "/" + digestName('e', 40, "json"));  // nor is a link
    // The total is 7 + 11 + 13 = 31: the pinned file adds its size but is no candidate. Following
    // the link would count the 11 bytes twice and give 42. The candidates come back oldest first,
    // the order the deleting step relies on.
    const CacheScanResult scan = scanCache(folder(), pattern(), {QDir::cleanPath(pinned)});
    EXPECT_EQ(scan.totalBytes, 31);
    ASSERT_EQ(scan.candidates.size(), 2);
    EXPECT_EQ(scan.candidates[0].path, oldest);
    EXPECT_EQ(scan.candidates[1].path, newer);
    EXPECT_EQ(scan.candidates[0].sizeBytes, 11);

    const CacheScanResult missing = scanCache(support.filePath("no-such-folder"), pattern(), {});
    EXPECT_EQ(missing.totalBytes, 0);
    EXPECT_TRUE(missing.candidates.isEmpty());
    waitForTask(maintenance.prune(support.filePath("no-such-folder"), 0, pattern()));  // swallowed
}

TEST_F(CacheMaintenanceTest, PinsCountAndEachReleaseActsOnce) {
    const QString path = folder() + "/" + digestName('a', 40, "json");
    const auto first = maintenance.pin(path);
    const auto second = maintenance.pin(path);
    first();
    first();  // only its first call counts
    // Two pins were taken and one handle was called twice. If the repeated call counted, the file
    // would already be unpinned here.
    EXPECT_TRUE(maintenance.isPinned(path));
    second();
    EXPECT_FALSE(maintenance.isPinned(path));

    // A relative path is pinned by its absolute form.
    const QString oldCwd = QDir::currentPath();
    // The folder must exist before it can become the working directory, and this test has created
    // no file in it.
    QDir().mkpath(folder());
    QDir::setCurrent(folder());
    const auto relative = maintenance.pin(digestName('b', 40, "json"));
    // Going back to the old directory before the check shows that the name was made absolute when
    // it was pinned, not when it is looked up.
    QDir::setCurrent(oldCwd);
    EXPECT_TRUE(maintenance.isPinned(folder() + "/" + digestName('b', 40, "json")));
    relative();
}

TEST_F(CacheMaintenanceTest, StartMakesOneTimerAndSweepsAtOnce) {
    const QString dir = appSupportSubdirectory("waveform_cache");
    // Together the files take 200 MiB, and the checks below expect one to go and one to stay,
    // which ties this test to a budget of at least 100 and less than 200 MiB for this folder.
    const QString older = makeFile(dir, digestName('a', 40, "json"), 100 * MiB, 2000);
    const QString newer = makeFile(dir, digestName('b', 40, "json"), 100 * MiB, 1000);
    // The first sweep waits for its scan on a worker and resumes only through the event loop, so it is
    // still running when the calls below are made.
    maintenance.start();
    const QTimer* timer = maintenance.sweepTimer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 120'000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(maintenance.isSweeping());

    // A tick while the sweep runs does nothing.
    auto skipped = maintenance.sweep();
    // A task that is ready at once never suspended, so the call returned without queuing a second
    // sweep behind the running one.
    EXPECT_TRUE(skipped.isReady());

    waitForTask(sweepsFinished(&maintenance));
    EXPECT_FALSE(QFile::exists(older));
    EXPECT_TRUE(QFile::exists(newer));

    maintenance.start();
    EXPECT_EQ(maintenance.sweepTimer(), timer);
    EXPECT_EQ(maintenance.findChildren<QTimer*>().size(), 1);
    // Lets any sweep begun by the second start() finish before the fixture destroys the
    // maintenance object and its folder.
    waitForTask(sweepsFinished(&maintenance));
}
