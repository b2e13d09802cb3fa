/*
 * Checks the saved-projects dialog against a real library folder: its notices, its tiles, and what
 * opening, closing or deleting gives back. Library saves projects to a temporary folder, and
 * Window supplies the main window that the dialog stands over. ProjectLibraryDialog::ask returns a
 * task that ends when the dialog closes, with the chosen entry or with nullopt. The dialog starts
 * a refresh by itself after it is shown, so tests that touch tiles set up a RefreshWatch before
 * asking and wait for it. Results of deletions are read from the message bar of the main window.
 */
#include "app/widgets/dialogs/project_library_dialog.h"

#include "app/project/project_library_texts.h"
#include "app/state/project_library_state.h"
#include "app/widgets/common/elided_label.h"
#include "app/widgets/common/message_bar.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/sample_projects.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QAbstractButton>

#include <gtest/gtest.h>

#include <ctime>

using namespace kestrovan;

namespace {

QString screenshotPathInProjectLibraryDialog(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/project_library_dialog";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Tile times read in one fixed zone, UTC+9 all year.
class FixedTimeZone {
public:
    // Remembers whether TZ was set apart from its value, because qgetenv gives an empty result
    // both for an unset variable and for an empty one.
    FixedTimeZone() {
        old_ = qgetenv("TZ");
        had_ = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Asia/Tokyo");
        // The C library keeps the zone it last read, so it has to be told to read TZ again after
        // each change.
        tzset();
    }
    ~FixedTimeZone() {
        // An unset TZ is removed again rather than set to empty, which the C library can take as
        // UTC instead of the system's zone.
        if (had_) qputenv("TZ", old_);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray old_;
    bool had_ = false;
};

QString writePng(const QString& path, QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A library on its own folder in a support directory, with projects saved into it.
struct Library {
    // Passes root() and the address of mapCache to the repository, so `support` and `mapCache`
    // must come before `state` in the member list below; members are initialized in that order and
    // destroyed in reverse.
    Library() : state(std::make_unique<ProjectRepository>(ProjectRepository::Options{root(), &mapCache})) {}
    QString root() const { return support.filePath("projects"); }
    // Returns once the queued save has finished, so the project is on disk by then. A test still
    // calls refresh() before it relies on the library's list.
    SavedProjectInfo save(const QString& id, const QString& name, int videos = 1, std::optional<QString> thumbnail = std::nullopt) {
        Project project = testkit::sampleProject(id, name, videos);
        project.thumbnailPath = std::move(thumbnail);
        const std::optional<SavedProjectInfo> saved = testkit::waitForTask(state.queueSave(project));
        EXPECT_TRUE(saved.has_value());
        return *saved;
    }
    void refresh() { testkit::waitForTask(state.refresh()); }

    testkit::ScopedSupportDir support;
    testkit::FakeCrashReporting crashReporting;
    testkit::FakeMapCacheRegistry mapCache;
    ProjectLibraryState state;
};

// Waits until the refresh a dialog starts on its own has run.
struct RefreshWatch {
    // Has to be made before the dialog is asked for, or the start of the refresh could be missed
    // and wait() would run out.
    explicit RefreshWatch(ProjectLibraryState& library) : library(library) {
        QObject::connect(&library, &ProjectLibraryState::changed, &library, [this] { sawBusy = sawBusy || this->library.busy(); });
    }
    // Not being busy is no proof by itself, since that also holds before the refresh starts; the
    // busy phase must have been seen first.
    bool wait() { return testkit::waitUntil([this] { return sawBusy && !library.busy(); }); }
    ProjectLibraryState& library;
    bool sawBusy = false;
};

// A main window the dialog stands over.
struct Window {
    Window() {
        widget.resize(1100, 760);
        widget.show();
    }
    ProjectLibraryDialog* dialog() const { return widget.findChild<ProjectLibraryDialog*>(); }
    QWidget widget;
};

QString bodyTitle(ProjectLibraryDialog* dialog) {
    return dialog->findChild<MessageState*>("project-library-message")->title();
}
// The pages used by the tests are 0 for the spinner, 1 for a notice (empty library or load error)
// and 2 for the list of tiles.
int bodyPage(ProjectLibraryDialog* dialog) { return dialog->findChild<QStackedWidget*>()->currentIndex(); }
QList<ProjectTile*> visibleTiles(ProjectLibraryDialog* dialog) {
    QList<ProjectTile*> tiles;
    for (ProjectTile* tile : dialog->findChildren<ProjectTile*>()) {
        // isHidden() tells whether a tile was hidden on purpose, so tiles scrolled out of view
        // still count.
        if (!tile->isHidden()) tiles << tile;
    }
    return tiles;
}
// Gives an empty string when there is no bar, so comparing with "" checks that no message is
// shown.
QString messageText(QWidget* window) {
    MessageBar* bar = MessageBar::current(window);
    return bar ? bar->text() : QString();
}

}  // namespace

TEST(ProjectLibraryTexts, SubtitleCountsAndLocalTime) {
    // Must exist before a time is formatted, and restores the former zone when the test ends.
    FixedTimeZone zone;
    SavedProjectInfo entry;
    entry.videoCount = 1;
    entry.overlayClipCount = 0;
    // 12:05 UTC plus nine hours is 21:05, shown as "9:05 PM". One video takes the singular and
    // zero overlay clips the plural.
    entry.modifiedAt = QDateTime(QDate(2025, 3, 7), QTime(12, 5), Qt::UTC);
    EXPECT_EQ(projectTileSubtitle(entry), "1 video • 0 overlay clips • 3/7/2025 9:05 PM");
    entry.videoCount = 2;
    entry.overlayClipCount = 1;
    EXPECT_TRUE(projectTileSubtitle(entry).startsWith("2 videos • 1 overlay clip • "));
    // The edges of the 12-hour clock: 15:07 becomes 00:07 on the next day, so the date moves to
    // 3/8 and the hour reads 12 AM; 03:30 becomes 12:30 PM; 02:59 becomes 11:59 AM.
    const struct {
        QTime utc;
        const char* text;
    } times[] = {{QTime(15, 7), "3/8/2025 12:07 AM"}, {QTime(3, 30), "3/7/2025 12:30 PM"}, {QTime(2, 59), "3/7/2025 11:59 AM"}};
    for (const auto& c : times) {
        EXPECT_EQ(formatProjectModifiedTime(QDateTime(QDate(2025, 3, 7), c.utc, Qt::UTC)), c.text);
    }
    // A time already local is not moved.
    EXPECT_EQ(formatProjectModifiedTime(QDateTime(QDate(2024, 12, 31), QTime(0, 0), Qt::LocalTime)), "12/31/2024 12:00 AM");
}

TEST(ProjectThumbnailView, ShowsTheImageOrTheFilmIcon) {
    QTemporaryDir dir;
    // Wider in proportion than the 72 by 44 box, so covering it means scaling by height, 44/90, to
    // about 156 by 44 and cutting off the sides.
    const QString wide = writePng(dir.filePath("wide.png"), {320, 90}, Qt::red);
    QFile corrupt(dir.filePath("corrupt.png"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // Starts like a PNG signature but holds no picture, so the file exists and has the right
    // extension and still fails to decode.
    corrupt.write("\x89PNG not really");
    corrupt.close();
    const struct {
        std::optional<QString> path;
        bool image;
    } cases[] = {{wide, true}, {std::nullopt, false}, {QString(), false}, {dir.filePath("missing.png"), false},
                 {corrupt.fileName(), false}, {dir.path(), false}};
    for (const auto& c : cases) {
        ProjectThumbnail thumbnail(c.path);
        EXPECT_EQ(thumbnail.size(), QSize(72, 44));
        EXPECT_EQ(thumbnail.showsImage(), c.image) << c.path.value_or("none").toStdString();
        // The fallback icon is created exactly when there is no picture, so the two are never
        // present together.
        EXPECT_EQ(thumbnail.findChild<ProjectThumbnailFallback*>() != nullptr, !c.image);
        // Scaled to cover: the red picture fills the middle of the box.
        if (c.image) EXPECT_EQ(thumbnail.grab().toImage().pixelColor(36, 22), QColor(Qt::red));
    }
}

TEST(ProjectLibraryDialogScreen, AnEmptyLibraryShowsTheSpinnerThenTheEmptyNotice) {
    Library library;
    Window window;
    bool spinnerWhileBusy = false;
    QCoro::Task<std::optional<SavedProjectInfo>> asking = ProjectLibraryDialog::ask(&window.widget, library.state);
    ProjectLibraryDialog* dialog = window.dialog();
    ASSERT_NE(dialog, nullptr);
    // Connected after ask() returned, which is early enough because the dialog's refresh starts
    // later. Both conditions are tested inside the signal, as the busy phase may be over before a
    // polling wait looks.
    QObject::connect(&library.state, &ProjectLibraryState::changed, dialog, [&] {
        if (library.state.busy() && bodyPage(dialog) == 0) spinnerWhileBusy = true;
    });
    EXPECT_EQ(dialog->windowTitle(), "Projects");
    EXPECT_EQ(dialog->size(), QSize(560, 520));
    EXPECT_EQ(dialog->findChild<QAbstractButton*>("project-library-close")->toolTip(), "Close");
    // The dialog refreshes on its own after it is shown.
    ASSERT_TRUE(testkit::waitUntil([&] { return spinnerWhileBusy; }));
    dialog->grab().save(screenshotPathInProjectLibraryDialog("1-loading"));
    ASSERT_TRUE(testkit::waitUntil([&] { return !library.state.busy(); }));
    EXPECT_EQ(bodyPage(dialog), 1);
    EXPECT_EQ(bodyTitle(dialog), "No saved projects yet");
    EXPECT_EQ(dialog->findChild<MessageState*>()->subtitle(), "Save this project to add it to your library.");
    dialog->grab().save(screenshotPathInProjectLibraryDialog("2-empty"));

    // The close button answers none.
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("project-library-close"), Qt::LeftButton);
    EXPECT_EQ(testkit::waitForTask(std::move(asking)), std::nullopt);
}

TEST(ProjectLibraryDialogScreen, ARefreshErrorShowsOnlyWithoutEntries) {
    for (const bool withEntries : {false, true}) {
        Library library;
        if (withEntries) {
            library.save("p1", "Coast ride");
            library.refresh();
        }
        // The library folder becomes a file: listing it fails.
        QDir(library.root()).removeRecursively();
        QFile blocker(library.root());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        Window window;
        QCoro::Task<std::optional<SavedProjectInfo>> asking = ProjectLibraryDialog::ask(&window.widget, library.state);
        ProjectLibraryDialog* dialog = window.dialog();
        // Waits for the error and for the end of the refresh, since the body is checked in its
        // final state.
        ASSERT_TRUE(testkit::waitUntil([&] { return library.state.errorText().has_value() && !library.state.busy(); }));
        if (withEntries) {
            // The error is set in this round too, but the entry from the earlier refresh stays
            // visible in place of the error notice.
            EXPECT_EQ(bodyPage(dialog), 2);
            EXPECT_EQ(visibleTiles(dialog).size(), 1);
        } else {
            EXPECT_EQ(bodyPage(dialog), 1);
            EXPECT_EQ(bodyTitle(dialog), "Could not load projects");
            EXPECT_EQ(dialog->findChild<MessageState*>()->subtitle(), *library.state.errorText());
            EXPECT_EQ(dialog->findChild<MessageState*>()->iconName(), "warning");
            dialog->grab().save(screenshotPathInProjectLibraryDialog("3-load-error"));
        }
        dialog->reject();
        EXPECT_EQ(testkit::waitForTask(std::move(asking)), std::nullopt);
    }
}

TEST(ProjectLibraryDialogScreen, OpenAnswersItsEntryAndAClickBesideTheDialogAnswersNone) {
    FixedTimeZone zone;
    Library library;
    const QString thumbnail = writePng(library.support.filePath("thumb.png"), {160, 90}, QColor(30, 140, 220));
    library.save("p1", "Mountain \"loop\" with a very long name that does not fit on one line of the tile", 1, thumbnail);
    library.save("p2", "Coast ride", 2);
    library.refresh();

    for (const bool open : {true, false}) {
        Window window;
        RefreshWatch refresh(library.state);
        QCoro::Task<std::optional<SavedProjectInfo>> asking = ProjectLibraryDialog::ask(&window.widget, library.state);
        ProjectLibraryDialog* dialog = window.dialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        ASSERT_TRUE(refresh.wait());
        ASSERT_EQ(visibleTiles(dialog).size(), 2);
        const QList<ProjectTile*> tiles = visibleTiles(dialog);
        for (ProjectTile* tile : tiles) {
            const auto* subtitle = tile->findChild<ElidedLabel*>("project-subtitle");
            EXPECT_EQ(subtitle->text(), projectTileSubtitle(tile->entry()));
            EXPECT_EQ(tile->findChild<QAbstractButton*>("project-delete")->toolTip(), "Delete project");
        }
        const auto* name = tiles.first()->findChild<ElidedLabel*>("project-name");
        // Whether the name fits depends on the fonts at hand and on which tile comes first, so
        // either a text ending in the ellipsis U+2026 or the full name is accepted.
        EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026)) || name->shownText() == name->text());
        if (!open) {
            dialog->grab().save(screenshotPathInProjectLibraryDialog("4-list"));
            // A click on the window around the dialog closes it without an entry.
            QWidget* barrier = window.widget.findChild<QWidget*>("dialog-barrier");
            ASSERT_NE(barrier, nullptr);
            // Clicks near the corner of the barrier, clear of the dialog that stands over it.
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(20, 20));
            EXPECT_EQ(testkit::waitForTask(std::move(asking)), std::nullopt);
            continue;
        }
        ProjectTile* second = nullptr;
        // Looks for the entry by its id, so the test doesn't depend on the order in which the
        // tiles are listed.
        for (ProjectTile* tile : tiles) {
            if (tile->entry().projectId == "p1") second = tile;
        }
        ASSERT_NE(second, nullptr);
        QTest::mouseClick(second->findChild<QAbstractButton*>("project-open"), Qt::LeftButton);
        const std::optional<SavedProjectInfo> chosen = testkit::waitForTask(std::move(asking));
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->projectId, "p1");
        EXPECT_EQ(chosen->thumbnailPath, thumbnail);
        // The barrier goes away some time after the answer arrives, so its removal is waited for
        // and not checked at once.
        ASSERT_TRUE(testkit::waitUntil([&] { return window.widget.findChild<QWidget*>("dialog-barrier") == nullptr; }));
    }
}

namespace {

// Presses the delete button of the tile of `projectId` and answers its question with `answer`.
QDialog* askToDelete(ProjectLibraryDialog* dialog, const QString& projectId) {
    for (ProjectTile* tile : visibleTiles(dialog)) {
        // The question belongs to the tile whose button is pressed; with no tile of that id
        // nothing is pressed and the wait below runs out.
        if (tile->entry().projectId == projectId) QTest::mouseClick(tile->findChild<QAbstractButton*>("project-delete"), Qt::LeftButton);
    }
    QDialog* question = nullptr;
    // Looks the question up anew at each try and waits until it is visible, as clicks and keys are
    // sent to it next. It is returned still open, and the caller gives the answer; it is null if
    // no question turned up.
    testkit::waitUntil([&] { return (question = dialog->findChild<QDialog*>("delete-project-dialog")) && question->isVisible(); });
    return question;
}

}  // namespace

TEST(ProjectLibraryDialogScreen, DeleteAsksFirstAndTellsHowItWent) {
    Library library;
    // The quotes in the name check that it goes into the question and the messages as it is,
    // inside the quotes these add themselves.
    library.save("p1", "Say \"cheese\"");
    library.save("p2", "Second");
    library.refresh();
    Window window;
    RefreshWatch refresh(library.state);
    QCoro::Task<std::optional<SavedProjectInfo>> asking = ProjectLibraryDialog::ask(&window.widget, library.state);
    ProjectLibraryDialog* dialog = window.dialog();
    ASSERT_TRUE(refresh.wait());
    ASSERT_EQ(visibleTiles(dialog).size(), 2);

    // Cancel, Escape and a click beside the question delete nothing.
    for (int way = 0; way < 3; ++way) {
        QDialog* question = askToDelete(dialog, "p1");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->findChild<QLabel*>("delete-project-question")->text(),
                  "Delete \"Say \"cheese\"\" from your saved projects? This cannot be undone.");
        if (way == 0) {
            question->grab().save(screenshotPathInProjectLibraryDialog("6-delete-question"));
            QTest::mouseClick(question->findChild<QPushButton*>("delete-project-cancel"), Qt::LeftButton);
        } else if (way == 1) {
            QTest::keyClick(question, Qt::Key_Escape);
        } else {
            // This barrier is looked up under the dialog and not under the window: the question
            // has its own, so a click on it closes the question and leaves the library dialog
            // open.
            QWidget* barrier = dialog->findChild<QWidget*>("dialog-barrier");
            ASSERT_NE(barrier, nullptr);
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        }
        ASSERT_TRUE(testkit::waitUntil([&] { return dialog->findChild<QDialog*>("delete-project-dialog") == nullptr; })) << way;
        // The condition can't come true, so this just lets events run for a short while; a
        // deletion or message that came late would then be caught by the checks below.
        testkit::waitUntil([] { return false; }, 50);
        EXPECT_EQ(library.state.projects().size(), 2u);
        EXPECT_EQ(messageText(&window.widget), "");
        EXPECT_TRUE(dialog->isVisible());
    }

    // A failed deletion keeps the entry and says so.
    library.mapCache.failing = {testkit::FakeMapCacheRegistry::Operation::remove};
    QDialog* question = askToDelete(dialog, "p1");
    QTest::mouseClick(question->findChild<QPushButton*>("delete-project-confirm"), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return !messageText(&window.widget).isEmpty(); }));
    EXPECT_EQ(messageText(&window.widget), "Could not delete \"Say \"cheese\"\".");
    EXPECT_EQ(visibleTiles(dialog).size(), 2);
    // Takes the old message away, since the next wait looks for a text that isn't empty and would
    // otherwise be met by this one.
    MessageBar::current(&window.widget)->dismiss();

    library.mapCache.failing.clear();
    for (const QString& id : {QStringLiteral("p1"), QStringLiteral("p2")}) {
        question = askToDelete(dialog, id);
        QTest::mouseClick(question->findChild<QPushButton*>("delete-project-confirm"), Qt::LeftButton);
        ASSERT_TRUE(testkit::waitUntil([&] { return !messageText(&window.widget).isEmpty(); }));
        EXPECT_EQ(messageText(&window.widget), id == "p1" ? "Deleted \"Say \"cheese\"\"." : "Deleted \"Second\".");
        MessageBar::current(&window.widget)->dismiss();
    }
    // The last one gone, the empty notice shows.
    ASSERT_TRUE(testkit::waitUntil([&] { return bodyPage(dialog) == 1; }));
    EXPECT_EQ(bodyTitle(dialog), "No saved projects yet");
    EXPECT_TRUE(visibleTiles(dialog).isEmpty());
    window.widget.grab().save(screenshotPathInProjectLibraryDialog("7-after-deleting-all"));
    dialog->reject();
    EXPECT_EQ(testkit::waitForTask(std::move(asking)), std::nullopt);
}

TEST(ProjectLibraryDialogScreen, ADialogClosedWhileItsDeletionRunsShowsNothing) {
    Library library;
    library.save("p1", "Only");
    library.refresh();
    Window window;
    RefreshWatch refresh(library.state);
    QCoro::Task<std::optional<SavedProjectInfo>> asking = ProjectLibraryDialog::ask(&window.widget, library.state);
    ProjectLibraryDialog* dialog = window.dialog();
    ASSERT_TRUE(refresh.wait());
    ASSERT_EQ(visibleTiles(dialog).size(), 1);
    // The dialog closes as soon as the deletion starts.
    QObject::connect(&library.state, &ProjectLibraryState::changed, dialog, [&] {
        if (library.state.busy()) dialog->reject();
    });
    QDialog* question = askToDelete(dialog, "p1");
    QTest::mouseClick(question->findChild<QPushButton*>("delete-project-confirm"), Qt::LeftButton);
    // Closed without a choice, so the answer is nullopt even though the deletion is still going
    // on.
    EXPECT_EQ(testkit::waitForTask(std::move(asking)), std::nullopt);
    ASSERT_TRUE(testkit::waitUntil([&] { return !library.state.busy(); }));
    // Closing the dialog doesn't stop the deletion: the entry is gone from the library once it is
    // idle, and only the message is left out.
    EXPECT_TRUE(library.state.projects().empty());
    testkit::waitUntil([] { return false; }, 50);
    EXPECT_EQ(messageText(&window.widget), "");
}

TEST(ProjectLibraryDialogScreen, ALongLibraryMakesTheTilesThatComeIntoView) {
    Library library;
    // No project is saved through the library here, so the folder has to be made before files can
    // be written into it.
    QDir().mkpath(library.root());
    for (int i = 0; i < 40; ++i) {
        Project project = testkit::sampleProject(QStringLiteral("p%1").arg(i), QStringLiteral("Ride %1").arg(i));
        // Each file closes at the end of its round, which writes out its contents before the
        // refresh reads them.
        QFile file(library.root() + "/" + project.projectId + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(project.toJson().dump()));
    }
    library.refresh();
    ASSERT_EQ(library.state.projects().size(), 40u);
    Window window;
    RefreshWatch refresh(library.state);
    QCoro::Task<std::optional<SavedProjectInfo>> asking = ProjectLibraryDialog::ask(&window.widget, library.state);
    ProjectLibraryDialog* dialog = window.dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_TRUE(refresh.wait());
    // Counts the tiles that exist at all, hidden or not. Between 6 and 14 for 40 entries means
    // that those near the view are made and the rest are not.
    const int madeAtFirst = static_cast<int>(dialog->findChildren<ProjectTile*>().size());
    EXPECT_GT(madeAtFirst, 5);
    EXPECT_LT(madeAtFirst, 15);

    // Scrolled to the end, the last entry's tile is made in its place and opens its entry.
    auto* scroll = dialog->findChild<QScrollArea*>("project-library-list");
    // The tiles for the new position are made while the scroll bar moves, so they are looked up
    // right after it without a wait.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    auto* list = dialog->findChild<ProjectTileList*>();
    ProjectTile* last = nullptr;
    for (ProjectTile* tile : list->findChildren<ProjectTile*>()) {
        if (tile->entry() == library.state.projects().back()) last = tile;
    }
    ASSERT_NE(last, nullptr);
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the edge. With the
    // padding it must reach the list's full height, which shows that the list is sized for its 40
    // entries although few tiles exist.
    EXPECT_EQ(last->geometry().bottom() + 1 + ProjectTileList::padding, list->height());
    // Being created isn't enough: some part of the tile must lie inside the scrolled view for the
    // click below to be a real one.
    EXPECT_TRUE(last->visibleRegion().boundingRect().height() > 0);
    QTest::mouseClick(last->findChild<QAbstractButton*>("project-open"), Qt::LeftButton);
    const std::optional<SavedProjectInfo> chosen = testkit::waitForTask(std::move(asking));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->projectId, library.state.projects().back().projectId);
}
