/*
 * Follows the save bar through a failed save, a later success and a notice about a vanished
 * folder. The bar listens to a real project library over a temporary folder, so each change of the
 * bar comes from a queued save that the test waits for. The steps build on each other: the failure
 * of "p1" has to stand while "p2" is saved, and the folder is removed only after the bar has gone
 * away.
 */
#include "app/widgets/workspace/project_save_bar.h"

#include "app/state/project_library_state.h"
#include "app/timeline/project_storage.h"
#include "app/util/durable_files.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/sample_projects.h"
#include "tests/support/wait_for_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>

using namespace kestrovan;
using namespace kestrovan::testkit;

TEST(ProjectSaveBar, AFailedSaveShowsWithItsReasonUntilASaveOfItSucceedsAndAVanishedFolderIsTold) {
    QTemporaryDir dir;
    FakeCrashReporting crash;
    FakeMapCacheRegistry mapCache;
    ProjectLibraryState library(std::make_unique<ProjectRepository>(ProjectRepository::Options{dir.path(), &mapCache}));
    QWidget host;
    host.resize(900, 600);
    ProjectSaveBar bar(&host);
    int tries = 0;
    bar.onTryAgain = [&] { ++tries; };
    int shownChanges = 0;
    QObject::connect(&bar, &ProjectSaveBar::shownChanged, [&] { ++shownChanges; });
    bar.setLibrary(&library);
    host.show();
    EXPECT_TRUE(bar.isHidden());

    setProjectWriteStepHookForTesting([](int step) {
        // The full-disk error code is what the bar's text turns into "The disk is full." The hook
        // is not tied to this library, so it is emptied right after the failed save; otherwise the
        // following saves would fail as well.
        if (step == 7) throw FileSystemError("/injected", ENOSPC);
    });
    EXPECT_FALSE(waitForTask(library.queueSave(sampleProject("p1", "Ride"))).has_value());
    setProjectWriteStepHookForTesting({});
    ASSERT_FALSE(bar.isHidden());
    EXPECT_GT(shownChanges, 0);
    EXPECT_TRUE(bar.showsFailure());
    EXPECT_EQ(bar.text(), "Could not save \"Ride\". The disk is full. Your changes stay open here, and Kestrovan keeps "
                          "trying to save them.");
    ASSERT_FALSE(bar.tryAgainButton()->isHidden());
    EXPECT_TRUE(bar.closeButton()->isHidden()) << "a failure cannot be waved away";
    QTest::mouseClick(bar.tryAgainButton(), Qt::LeftButton);
    EXPECT_EQ(tries, 1);
    bar.grab().save(QDir(QCoreApplication::applicationDirPath()).filePath("project_save_bar_failure.png"));

    // A save of another project leaves the bar; one of this project ends it.
    ASSERT_TRUE(waitForTask(library.queueSave(sampleProject("p2", "Other"))).has_value());
    EXPECT_FALSE(bar.isHidden());
    // The bar's try-again handler only counts clicks in this test, so the failure ends through
    // this explicit save and not through the click above.
    ASSERT_TRUE(waitForTask(library.queueSave(sampleProject("p1", "Ride"))).has_value());
    EXPECT_TRUE(bar.isHidden());

    // The folder removed from outside: the next save writes it all again and the bar says so.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    ASSERT_TRUE(waitForTask(library.queueSave(sampleProject("p1", "Ride"))).has_value());
    ASSERT_FALSE(bar.isHidden());
    EXPECT_FALSE(bar.showsFailure());
    EXPECT_TRUE(bar.text().startsWith("The projects folder was removed while \"Ride\" was open. Kestrovan made it again"))
        << bar.text().toStdString();
    EXPECT_TRUE(bar.tryAgainButton()->isHidden());
    bar.grab().save(QDir(QCoreApplication::applicationDirPath()).filePath("project_save_bar_notice.png"));
    // Closing has to clear the notice in the library too, not just hide the widget, which the last
    // check confirms.
    QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_FALSE(library.saveNotice().has_value());
}
