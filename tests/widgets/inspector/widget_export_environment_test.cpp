/*
 * Drives the widget side of an export run against a real window, an in-memory credential store and
 * a fake update state. The folder tests start the chooser coroutine and let the event loop carry
 * it, while a zero-delay timer queued beforehand acts on the open dialog or destroys its window.
 * The message test looks for bars on the view's window before and after the view is deleted. The
 * last test changes the shared account and update states and reads the outcome back through the
 * environment, which is given pointers to them, so each test declares the harness first and lets
 * it outlive the environment.
 */
#include "app/widgets/inspector/widget_export_environment.h"

#include "app/account/billing_state.h"
#include "app/widgets/common/message_bar.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_update_state.h"
#include "tests/support/stored_session.h"
#include "tests/support/wait_for_task.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kestrovan;

namespace {

// A window with the view that starts the run inside it.
struct ViewHarness {
    // The window owns the view through Qt's parent link. Resetting window therefore deletes the
    // view too, and the QPointer turns null by itself, which the tests rely on when they tear
    // things down midway.
    ViewHarness() {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        view = new QWidget(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(view);
        window->show();
    }
    std::unique_ptr<QWidget> window;
    QPointer<QWidget> view;
    std::shared_ptr<testkit::MemoryCredentialStore> store = std::make_shared<testkit::MemoryCredentialStore>();
    // Members are initialised in declaration order and this initialiser reads store, so store has
    // to stay declared above account.
    BillingState account{nullptr, BillingState::Services{.store = store, .supportDirectory = QDir::tempPath() + "/no-such-support"}};
    testkit::FakeUpdateState updates;
};

int shownBars(const QWidget* window) {
    int shown = 0;
    // The search covers nested children as well. isHidden() looks at the bar's own state, so a bar
    // still counts when only a parent is invisible.
    for (const MessageBar* bar : window->findChildren<MessageBar*>()) shown += bar->isHidden() ? 0 : 1;
    return shown;
}

// Returns the first visible file dialog among the top-level widgets, or null. The chooser test
// uses it both to reach the open dialog and to prove that none stays behind.
QFileDialog* openFolderDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

}  // namespace

TEST(WidgetExportEnvironment, FolderChooserIsADirectoryDialogLabelledForExportAndAnswersThePickedFolder) {
    struct Case {
        const char* name;
        bool accept;
    };
    for (const Case& c : {Case{"accepted", true}, Case{"closed", false}}) {
        SCOPED_TRACE(c.name);
        ViewHarness h;
        WidgetExportEnvironment environment(h.view, &h.account, &h.updates);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());

        struct Seen {
            bool found = false;
            QString acceptLabel;
            QFileDialog::FileMode mode = QFileDialog::AnyFile;
            bool dirsOnly = false, nonNative = false;
        } seen;
        // The timer is queued before the chooser starts but cannot fire until events are
        // processed, which happens inside waitForTask. By then chooseExportFolder has had its
        // chance to open the dialog. If no dialog is found, seen.found stays false and the test
        // reports it.
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = openFolderDialog();
            if (!dialog) return;
            seen = {true, dialog->labelText(QFileDialog::Accept), dialog->fileMode(),
                    dialog->testOption(QFileDialog::ShowDirsOnly), dialog->testOption(QFileDialog::DontUseNativeDialog)};
            if (c.accept) {
                dialog->setDirectory(folder.path());
                // accept() is protected in QFileDialog but public in QDialog. It is virtual, so
                // the call through the base pointer still runs the file dialog's override.
                static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept checks the folder
            } else {
                dialog->reject();
            }
        });
        QCoro::Task<std::optional<QString>> choosing = environment.chooseExportFolder();
        // The chooser waits on the running event loop; it has not answered yet.
        EXPECT_FALSE(choosing.isReady());
        const std::optional<QString> picked = testkit::waitForTask(std::move(choosing));

        EXPECT_TRUE(seen.found);
        EXPECT_EQ(seen.acceptLabel, "Select Export Folder");
        EXPECT_EQ(seen.mode, QFileDialog::Directory);
        EXPECT_TRUE(seen.dirsOnly);
        EXPECT_TRUE(seen.nonNative);
        if (c.accept) {
            ASSERT_TRUE(picked.has_value());
            // Canonical paths are compared because the temporary folder may be reached through a
            // symbolic link, which would make two spellings of one folder differ.
            EXPECT_EQ(QFileInfo(*picked).canonicalFilePath(), QFileInfo(folder.path()).canonicalFilePath());
        } else {
            EXPECT_EQ(picked, std::nullopt);
        }
        QApplication::processEvents();
        // A dialog left open here would also be the one the next case finds, mixing the two cases
        // up.
        EXPECT_EQ(openFolderDialog(), nullptr);
    }
}

TEST(WidgetExportEnvironment, FolderChooserAnswersNoneWhenItsWindowGoesWhileItIsOpen) {
    ViewHarness h;
    WidgetExportEnvironment environment(h.view, &h.account, &h.updates);
    // Destroying the window takes the view with it while the coroutine is still waiting. The task
    // must then finish with no folder instead of waiting forever, and the environment, which
    // outlives both, must notice that its view is gone.
    QTimer::singleShot(0, [&] { h.window.reset(); });
    EXPECT_EQ(testkit::waitForTask(environment.chooseExportFolder()), std::nullopt);
    EXPECT_FALSE(environment.mounted());
}

TEST(WidgetExportEnvironment, MessagesAppearOnTheViewsWindowOnlyWhileTheViewExists) {
    ViewHarness h;
    WidgetExportEnvironment environment(h.view, &h.account, &h.updates);
    EXPECT_TRUE(environment.mounted());

    environment.showMessage("Export canceled.");
    MessageBar* bar = MessageBar::current(h.window.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), "Export canceled.");
    EXPECT_FALSE(bar->persistent());
    EXPECT_EQ(bar->parentWidget(), h.window.get());

    // A bar with an action replaces the shown one, stays, and runs its action once pressed.
    int installs = 0;
    environment.showMessage("Please update.", QStringLiteral("Install now"), [&installs] { ++installs; });
    QApplication::processEvents();
    MessageBar* action = MessageBar::current(h.window.get());
    ASSERT_NE(action, nullptr);
    EXPECT_NE(action, bar);
    EXPECT_EQ(shownBars(h.window.get()), 1);
    ASSERT_NE(action->actionButton(), nullptr);
    EXPECT_EQ(action->actionButton()->text(), "Install now");
    EXPECT_TRUE(action->persistent());
    action->actionButton()->click();
    EXPECT_EQ(installs, 1);
    // The bar is looked up again only after pending events have run, so its removal need not
    // happen inside the click itself.
    QApplication::processEvents();
    EXPECT_EQ(MessageBar::current(h.window.get()), nullptr);

    // Only the view is deleted. The window is still there and could show a bar, so the empty
    // results below come from the missing view and not from a missing window.
    delete h.view;
    EXPECT_FALSE(environment.mounted());
    environment.showMessage("Export failed: Exception: boom");
    environment.showMessage("Please update.", QStringLiteral("Install now"), [] {});
    QApplication::processEvents();
    EXPECT_EQ(MessageBar::current(h.window.get()), nullptr);
    EXPECT_EQ(shownBars(h.window.get()), 0);
}

TEST(WidgetExportEnvironment, AccountAndUpdateGateComeFromTheSharedStates) {
    ViewHarness h;
    WidgetExportEnvironment environment(h.view, &h.account, &h.updates);
    EXPECT_FALSE(environment.signedIn());
    // The session is written to the same store the account was built on, and loadSession then
    // picks it up from there.
    testkit::storeSession(*h.store, testkit::sessionWithToken("token"));
    testkit::awaitTask(h.account.loadSession());
    EXPECT_TRUE(environment.signedIn());
    testkit::awaitTask(h.account.signOut());
    EXPECT_FALSE(environment.signedIn());

    // No update status yet: the export is allowed.
    EXPECT_FALSE(environment.compositeExportGate().blocked);
    UpdateStatusSnapshot status;
    // A block on another feature must not leak into the export gate. The same status object is
    // extended afterwards, so the second snapshot carries both blocks and the gate has to pick out
    // the export's reason.
    status.featureGates[UpdateFeature::telemetryRepair] = {.feature = UpdateFeature::telemetryRepair, .blocked = true};
    h.updates.nextSnapshot = status;
    testkit::waitForTask(h.updates.checkNow());
    EXPECT_FALSE(environment.compositeExportGate().blocked);
    status.featureGates[UpdateFeature::exportComposite] = {
        .feature = UpdateFeature::exportComposite, .blocked = true, .reason = QStringLiteral("Update to export.")};
    h.updates.nextSnapshot = status;
    testkit::waitForTask(h.updates.checkNow());
    const ExportFeatureGate gate = environment.compositeExportGate();
    EXPECT_TRUE(gate.blocked);
    EXPECT_EQ(gate.reason, QStringLiteral("Update to export."));

    environment.installUpdate();
    QApplication::processEvents();
    EXPECT_EQ(h.updates.installs, 1);
}
